// The library as modules load it: its settings appear when it is loaded, its four
// functions work, and unloading it ends every thread it started.
#include "Components/Crew/Crew.h"
#include "Components/Crew/tests/CrewTestSupport.h"

#include <dirent.h>
#include <dlfcn.h>

using namespace CrewTest;
namespace Registry = Platform::Registry;

namespace {

std::size_t ThreadsOfThisProcess()
{
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
    }
    return n;
}

class CrewLibrary : public TempRootTest {
protected:
    void TearDown() override
    {
        if (handle_)
            ::dlclose(handle_);
    }
    void Load()
    {
        handle_ = ::dlopen(KELVO_CREW_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        queue_ = reinterpret_cast<decltype(queue_)>(::dlsym(handle_, "Kelvo_QueueWorkItem"));
        register_ = reinterpret_cast<decltype(register_)>(::dlsym(handle_, "Kelvo_RegisterWorkItemSource"));
        unregister_ = reinterpret_cast<decltype(unregister_)>(::dlsym(handle_, "Kelvo_UnregisterWorkItemSource"));
        size_ = reinterpret_cast<decltype(size_)>(::dlsym(handle_, "Kelvo_GetCrewSize"));
        ASSERT_TRUE(queue_ && register_ && unregister_ && size_);
    }
    void Unload()
    {
        ASSERT_EQ(::dlclose(handle_), 0);
        handle_ = nullptr;
        EXPECT_EQ(::dlopen(KELVO_CREW_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
    }

    void* handle_ = nullptr;
    Platform::BOOL (*queue_)(LPTHREAD_START_ROUTINE, void*) = nullptr;
    Platform::BOOL (*register_)() = nullptr;
    Platform::BOOL (*unregister_)() = nullptr;
    std::uint32_t (*size_)() = nullptr;
};

TEST_F(CrewLibrary, LoadingCreatesTheSettingsWithTheirDefaults)
{
    // A value stored as a string is replaced by the DWORD default.
    ASSERT_EQ(CrewKey().SetString("MaxThreads", "12"), Platform::ERROR_SUCCESS);
    ASSERT_EQ(CrewKey().SetDword("AnalyzeTimeout", 250), Platform::ERROR_SUCCESS);
    Load();

    struct Expected {
        const char* name;
        std::uint32_t value;
    };
    const Expected loadTime[] = {
        {"ThreadIdleTimeout", 10000}, {"AnalyzeTimeout", 250},        {"MaxThreads", 1024},
        {"Concurrency", 0xFFFFFFFFu}, {"ThreadStackSize", 0x20000},
    };
    Registry::Key key = CrewKey();
    for (const Expected& e : loadTime) {
        std::uint32_t value = 0;
        EXPECT_EQ(key.QueryDword(e.name, value), Platform::ERROR_SUCCESS) << e.name;
        EXPECT_EQ(value, e.value) << e.name;
    }
    std::uint32_t enabled = 0;
    EXPECT_EQ(key.QueryDword("PoolEnabled", enabled), Platform::ERROR_FILE_NOT_FOUND)
        << "read at registration, not at load";
    EXPECT_EQ(register_(), 0);
    EXPECT_EQ(key.QueryDword("PoolEnabled", enabled), Platform::ERROR_SUCCESS);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(unregister_(), 1);
    Unload();
}

TEST_F(CrewLibrary, JobsRunAndUnloadingEndsEveryThreadItStarted)
{
    const std::size_t before = ThreadsOfThisProcess();
    Load();
    EXPECT_EQ(size_(), 0u) << "no thread before the first job or source";
    EXPECT_EQ(register_(), 0);
    Counter ran;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(queue_(&CountJob, &ran), 1);
    EXPECT_EQ(queue_(nullptr, &ran), 0);
    ASSERT_TRUE(ran.WaitFor(10));
    EXPECT_GE(size_(), 1u);
    EXPECT_GT(ThreadsOfThisProcess(), before);
    EXPECT_EQ(unregister_(), 1);
    Unload();
    EXPECT_EQ(ThreadsOfThisProcess(), before);
    EXPECT_EQ(ran.Value(), 10);
}

} // namespace
