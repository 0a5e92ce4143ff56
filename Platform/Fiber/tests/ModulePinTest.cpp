// A module unloaded while one of its fibers still waits stays mapped until that fiber has
// ended; then it goes.
#include "FiberTestSupport.h"
#include "Platform/Sync/KernelObjects.h"

#include <dlfcn.h>

namespace {

using FiberModulePinTest = FiberTesting::RuntimeFixture;
using Platform::Sync::Event;

bool Mapped(const char* path)
{
    void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

TEST_F(FiberModulePinTest, AModuleStaysUntilItsWaitingFiberHasEnded)
{
    const char* path = FIBER_PIN_PROBE;
    ASSERT_FALSE(Mapped(path));
    void* probe = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    using StartFn = int (*)(Event*, const Event*, Event*);
    auto start = reinterpret_cast<StartFn>(dlsym(probe, "FiberPinProbeStart"));
    ASSERT_NE(start, nullptr);

    Event started, release, finished;
    for (Event* e : {&started, &release, &finished}) ASSERT_EQ(Event::Create(true, false, "", *e), Platform::S_OK);
    ASSERT_EQ(start(&started, &release, &finished), Platform::S_OK);
    ASSERT_EQ(Platform::Sync::Wait(started, 10000), Platform::Sync::WAIT_OBJECT_0);
    ASSERT_TRUE(Platform::Fiber::WaitIdle());

    // The module's last user lets go while its fiber waits in the module's code.
    dlclose(probe);
    EXPECT_TRUE(Mapped(path));

    // The fiber resumes in code that is still there and ends; the module goes with it.
    ASSERT_EQ(release.Set(), Platform::S_OK);
    ASSERT_EQ(Platform::Sync::Wait(finished, 10000), Platform::Sync::WAIT_OBJECT_0);
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    EXPECT_FALSE(Mapped(path));
}

} // namespace
