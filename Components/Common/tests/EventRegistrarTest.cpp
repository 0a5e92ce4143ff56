// The event-log registrar as the modules reach it: which library the DllFileName setting
// names, what a registrar that cannot be loaded or lacks its exports gives, and a source
// registered and removed again through the fake registrar.
#include "Components/Common/Module/EventRegistrar.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/TempStateRoot.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace KELvo::Tests {
namespace {

namespace Reg = Platform::Registry;
using Platform::HRESULT;
using Platform::S_OK;

constexpr HRESULT kModNotFound = static_cast<HRESULT>(0x8007007E);
constexpr HRESULT kProcNotFound = static_cast<HRESULT>(0x8007007F);
constexpr const char* kModule = "/opt/kelvo/lib/Module.so";

struct RegistrarCase {
    const char* name;
    enum Setting { None, String, Dword } setting;
    std::string value;
    std::string fileName;  // the library the setting names
    HRESULT refusal;       // what the fake registrar is told to answer
    HRESULT result;        // of registration and of removal alike
    std::uint32_t categories;
    bool parameterFile;
};
void PrintTo(const RegistrarCase& c, std::ostream* os) { *os << c.name; }

// The fake registrar, made to answer `hr` to every call while the object lives.
class RegistrarRefusal {
public:
    explicit RegistrarRefusal(HRESULT hr) : library_(dlopen(KELVO_FAKE_EVENT_REGISTRAR, RTLD_NOW | RTLD_LOCAL))
    {
        if (library_) failWith_ = reinterpret_cast<void (*)(HRESULT)>(dlsym(library_, "FakeEventRegistrarFailWith"));
        if (failWith_) failWith_(hr);
    }
    ~RegistrarRefusal()
    {
        if (failWith_) failWith_(S_OK);
        if (library_) dlclose(library_);
    }
    RegistrarRefusal(const RegistrarRefusal&) = delete;
    RegistrarRefusal& operator=(const RegistrarRefusal&) = delete;
    bool Ready() const { return failWith_ != nullptr; }

private:
    void* library_;
    void (*failWith_)(HRESULT) = nullptr;
};

std::string Text(const Reg::Key& key, const char* name)
{
    std::string value;
    return key.QueryString(name, value) == 0 ? value : "<none>";
}

std::uint32_t Number(const Reg::Key& key, const char* name)
{
    std::uint32_t value = 0;
    return key.QueryDword(name, value) == 0 ? value : 0xFFFFFFFFu;
}

// Whether the call left an error object on the thread.
bool ErrorInfoSet()
{
    Platform::IErrorInfo* info = nullptr;
    const bool set = Platform::GetErrorInfo(0, &info) == S_OK && info;
    if (info) info->Release();
    return set;
}

class EventRegistrarTest : public Testing::TempStateRootTest, public ::testing::WithParamInterface<RegistrarCase> {};

TEST_P(EventRegistrarTest, TheSettingNamesTheLibraryThatRegistersAndRemovesTheSource)
{
    const RegistrarCase& c = GetParam();
    if (c.setting != RegistrarCase::None) {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(Testing::kEventLogSettingsKey, key), 0);
        if (c.setting == RegistrarCase::String)
            ASSERT_EQ(key.SetString("DllFileName", c.value), 0);
        else
            ASSERT_EQ(key.SetDword("DllFileName", 7), 0);
    }
    EXPECT_EQ(EventRegistrarFileName(), c.fileName);

    RegistrarRefusal refusal(c.refusal);
    ASSERT_TRUE(refusal.Ready());
    Platform::SetErrorInfo(0, nullptr);
    ASSERT_EQ(RegisterModuleEventSource(kModule, u"Test Source", 0x40040001u, 7, c.categories, c.parameterFile),
              c.result);
    EXPECT_FALSE(ErrorInfoSet()) << "a caller that wants error information sets it itself";

    Reg::Key source = Testing::RegisteredEventSource("Test Source");
    ASSERT_EQ(source.IsOpen(), c.result == S_OK);
    if (source.IsOpen()) {
        EXPECT_EQ(Text(source, "EventMessageFile"), kModule);
        EXPECT_EQ(Text(source, "DisplayNameFile"), kModule);
        EXPECT_EQ(Number(source, "DisplayNameID"), 0x40040001u);
        EXPECT_EQ(Number(source, "TypesSupported"), 7u);
        EXPECT_EQ(Text(source, "CategoryMessageFile"), c.categories ? kModule : "<none>");
        EXPECT_EQ(Number(source, "CategoryCount"), c.categories ? c.categories : 0xFFFFFFFFu);
        EXPECT_EQ(Text(source, "ParameterMessageFile"), c.parameterFile ? kModule : "<none>");
    }
    source.Close();

    EXPECT_EQ(UnregisterModuleEventSource(u"Test Source"), c.result);
    EXPECT_FALSE(ErrorInfoSet());
    EXPECT_FALSE(Testing::RegisteredEventSource("Test Source").IsOpen());
}

// The fake is linked as "EventRegistrar.dll" in a folder on the program's library search
// path, so the default name reaches it just as a bare name reaches an installed library.
INSTANTIATE_TEST_SUITE_P(
    DllFileName, EventRegistrarTest,
    ::testing::Values(
        RegistrarCase{"NoSetting", RegistrarCase::None, "", "EventRegistrar.dll", S_OK, S_OK, 0, false},
        RegistrarCase{"NotAString", RegistrarCase::Dword, "", "EventRegistrar.dll", S_OK, S_OK, 7, false},
        RegistrarCase{"Empty", RegistrarCase::String, "", "EventRegistrar.dll", S_OK, S_OK, 0, true},
        RegistrarCase{"TooLong", RegistrarCase::String, "/" + std::string(259, 'r'), "EventRegistrar.dll", S_OK,
                      S_OK, 0, false},
        RegistrarCase{"AbsolutePath", RegistrarCase::String, KELVO_FAKE_EVENT_REGISTRAR, KELVO_FAKE_EVENT_REGISTRAR,
                      S_OK, S_OK, 7, true},
        RegistrarCase{"LongestName", RegistrarCase::String, "/" + std::string(258, 'r'), "/" + std::string(258, 'r'),
                      S_OK, kModNotFound, 0, false},
        RegistrarCase{"MissingLibrary", RegistrarCase::String, "/nonexistent/EventRegistrar.dll",
                      "/nonexistent/EventRegistrar.dll", S_OK, kModNotFound, 0, false},
        RegistrarCase{"NameNotOnTheSearchPath", RegistrarCase::String, "NoSuchRegistrar.so", "NoSuchRegistrar.so",
                      S_OK, kModNotFound, 0, false},
        RegistrarCase{"LibraryWithoutTheExports", RegistrarCase::String, "libc.so.6", "libc.so.6", S_OK,
                      kProcNotFound, 0, false},
        RegistrarCase{"RegistrarRefuses", RegistrarCase::String, KELVO_FAKE_EVENT_REGISTRAR,
                      KELVO_FAKE_EVENT_REGISTRAR, Platform::E_ACCESSDENIED, Platform::E_ACCESSDENIED, 7, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace KELvo::Tests
