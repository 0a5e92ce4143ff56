// The module skeleton: stop-event names, registry-script replacements, self-registration
// through the class registry, server locks and the process's stop event, unloading.
#include "Components/Common/Module/Diagnostics.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleVersion.h"
#include "Components/Common/tests/TestInterfaces.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Registry/Key.h"
#include "Testing/ChildProcess.h"
#include "Testing/FakeLocales.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace Platform;
using namespace ModuleTest;
namespace Reg = Platform::Registry;

// Each hex digit of the id becomes a letter, A for 0 up to P for 15, lowest digit first. 0x1234
// gives E, D, C, B for 4, 3, 2, 1, then four A's for the leading zeros, so the part is always
// eight letters long.
TEST(StopEvent, NamesFollowTheProcessIdDigitByDigit)
{
    struct {
        std::uint32_t pid;
        const char* name;
    } cases[] = {
        {0x1234, "Global\\EDCBAAAA-F3F0BD5C666137bdCE508BD151D64D64"},
        {0, "Global\\AAAAAAAA-F3F0BD5C666137bdCE508BD151D64D64"},
        {0xFFFFFFFF, "Global\\PPPPPPPP-F3F0BD5C666137bdCE508BD151D64D64"},
        {0x89ABCDEF, "Global\\PONMLKJI-F3F0BD5C666137bdCE508BD151D64D64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(KELvo::FormatProcessStopEventName(c.pid), c.name);
        // The name has 7 + 8 + 1 + 32 = 48 characters, and the terminator makes 49. The fill keeps
        // a zero that happens to be in the buffer from standing in for a terminator that was not
        // written.
        char16_t buffer[49];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        KELvo::FormatProcessStopEventName(c.pid, buffer);
        EXPECT_EQ(std::u16string(buffer), Utf8ToUtf16(c.name));
        EXPECT_EQ(std::u16string(buffer).size(), KELvo::kProcessStopEventNameLength);
    }
}

TEST(RegistryReplacements, TableOfCases)
{
    using R = std::vector<KELvo::RegistryReplacement>;
    // Joins each pair into one string, so a single vector comparison checks names, values and
    // order together.
    auto names = [](const R& r) {
        std::vector<std::string> n;
        for (const auto& x : r) n.push_back(x.name + "=" + x.value);
        return n;
    };
    const KELvo::VersionStrings v{"VORQUEN", "Kelvo Communications Suite", "4.0.636.0"};
    // Records the ids asked for, which shows below that no text is loaded beyond the tenth.
    std::vector<unsigned> loaded;
    auto load = [&](unsigned id) {
        loaded.push_back(id);
        return "text " + std::to_string(id);
    };

    // The apostrophe is doubled for %MODULE% only.
    EXPECT_EQ(names(KELvo::RegistryReplacements("/opt/O'Brien/lib/libX.so", v, {}, load)),
              (std::vector<std::string>{"Module=/opt/O''Brien/lib/libX.so", "MODULE_FULL=/opt/O'Brien/lib/libX.so",
                                        "MODULE_NAME=libX.so", "COMPANY_NAME=VORQUEN",
                                        "PRODUCT_NAME=Kelvo Communications Suite", "PRODUCT_VERSION=4.0"}));
    // A short product version is used whole; no version leaves the three out.
    for (const char* shortVersion : {"4", "4.", ""}) {
        // Three entries come from the path and three from the version, so index 5 is the product
        // version. A path without a slash is its own file name.
        auto r = KELvo::RegistryReplacements("libX.so", KELvo::VersionStrings{"C", "P", shortVersion}, {}, load);
        ASSERT_EQ(r.size(), 6u);
        EXPECT_EQ(r[2].value, "libX.so");
        EXPECT_EQ(r[5].value, shortVersion);
    }
    EXPECT_EQ(KELvo::RegistryReplacements("/a/b", std::nullopt, {}, load).size(), 3u);

    // Eleven string ids give ten replacements, "STRING 0" to "STRING 9".
    const std::vector<unsigned> ids = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    auto r = KELvo::RegistryReplacements("/a/b", std::nullopt, ids, load);
    ASSERT_EQ(r.size(), 13u);
    EXPECT_EQ(r[3].name, "STRING 0");
    EXPECT_EQ(r[3].value, "text 11");
    EXPECT_EQ(r[12].name, "STRING 9");
    EXPECT_EQ(r[12].value, "text 20");
    // Id 21 was never loaded, and the earlier calls with no ids added nothing to the record.
    EXPECT_EQ(loaded, std::vector<unsigned>(ids.begin(), ids.begin() + 10));

    const KELvo::VersionStrings build = KELvo::BuildVersionStrings();
    EXPECT_EQ(build.companyName, "VORQUEN");
    EXPECT_EQ(build.productName, "Kelvo Communications Suite");
    EXPECT_EQ(build.productVersion, KELVO_PRODUCT_VERSION);
}

// A temporary machine: settings under a temporary root, class registration in memory,
// no Locales key, and the test module registered.
class ModuleFixture : public Testing::TempStateRootTest {
protected:
    // The memory store has to be in place before RegisterModule, or the module's classes would be
    // written to whichever store was set before.
    void SetUp() override
    {
        SetRegistrationStore(MakeMemoryRegistrationStore());
        EventLog::SetLocaleSource(std::make_shared<Testing::FakeLocales>(EventLog::LocalesSnapshot{}));
        ASSERT_EQ(RegisterModule(KELVO_MODULE_TEST_MODULE), S_OK);
    }
    void TearDown() override
    {
        // Lets go of the module while the store still exists. The language is chosen when the
        // module is loaded, so the next test needs a fresh load.
        CoFreeUnusedLibraries();
        SetRegistrationStore(nullptr);
    }

    static bool Loaded()
    {
        // RTLD_NOLOAD gives a handle only if the library is already in memory, but that handle
        // still counts as a reference. Without the dlclose the check itself would keep the module
        // loaded.
        void* h = dlopen(KELVO_MODULE_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
        if (h) dlclose(h);
        return h != nullptr;
    }

    // The module's English texts, whatever locale the program runs in.
    Testing::ScopedEnv locale_{"LC_ALL", "C"};
};

TEST_F(ModuleFixture, RegistersItselfAndIsCreatedByProgId)
{
    auto store = GetRegistrationStore();
    const std::string key = "CLSID\\{3E1F0B6A-5D2C-4C7B-8A11-2B6D9E0F4A20}";
    // The module registers its resolved path, so the build's path is resolved too before the
    // comparison.
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(KELVO_MODULE_TEST_MODULE, real));
    EXPECT_EQ(store->GetValue(key + "\\InprocServer32", ""), std::string(real));
    EXPECT_EQ(store->GetValue(key + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(store->GetValue(key, "ModuleName"), std::filesystem::path(real).filename().string());
    EXPECT_TRUE(ClassImplementsCategory(CLSID_TestTexts, CATID_KelvoModuleTests));
    // The settings key is built from the version values.
    Reg::Key settings;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Open("SOFTWARE\\VORQUEN\\Kelvo Communications Suite\\" +
                            KELvo::BuildVersionStrings().productVersion.substr(0, 3) + "\\ModuleTest",
                        settings, Reg::KEY_READ),
              Reg::ERROR_SUCCESS);
    std::uint32_t enabled = 0;
    EXPECT_EQ(settings.QueryDword("Enabled", enabled), Reg::ERROR_SUCCESS);
    EXPECT_EQ(enabled, 1u);

    for (const char16_t* name : {u"KELvo.ModuleTest.Texts", u"KELvo.ModuleTest.Texts.1"}) {
        ComPtr<ITestTexts> texts;
        ASSERT_EQ(CreateInstanceByName(name, nullptr, ITestTexts::iid, texts.PutVoid()), S_OK);
        Bstr text;
        ASSERT_EQ(texts->Text(200, &text), S_OK);
        EXPECT_EQ(text.Utf8(), "It's mine");
        std::int32_t language = 0;
        texts->Language(&language);
        EXPECT_EQ(language, 1033) << "no Locales key: the module's own texts";
    }

    // Removal takes the class's own key but leaves its parent CLSID, which other classes share.
    ASSERT_EQ(UnregisterModule(KELVO_MODULE_TEST_MODULE), S_OK);
    EXPECT_FALSE(store->KeyExists(key));
    EXPECT_TRUE(store->KeyExists("CLSID"));
    EXPECT_FALSE(ClassImplementsCategory(CLSID_TestTexts, CATID_KelvoModuleTests));
    ComPtr<IUnknown> p;
    // This error means that the ProgID itself is no longer known, so the lookup stops before any
    // class is tried.
    EXPECT_EQ(CreateInstanceByName(u"KELvo.ModuleTest.Texts", nullptr, IID_IUnknown, p.PutVoid()), CO_E_CLASSSTRING);
    EXPECT_TRUE(Reg::Key::Root(Reg::RootKey::LocalMachine)
                    .Open("SOFTWARE\\VORQUEN\\Kelvo Communications Suite", settings, Reg::KEY_READ) ==
                Reg::ERROR_SUCCESS)
        << "NoRemove keys stay";
}

TEST_F(ModuleFixture, StringResourcesInScriptsAtMostTen)
{
    // The handle is held until the end of the test because the update function lives in this
    // library.
    void* h = dlopen(KELVO_MODULE_TEST_MODULE, RTLD_NOW);
    ASSERT_NE(h, nullptr);
    auto update = reinterpret_cast<UpdateStringsFn>(dlsym(h, "ModuleTestUpdateStrings"));
    ASSERT_NE(update, nullptr);
    auto store = GetRegistrationStore();

    ASSERT_EQ(update(kStringsScript, 1, 11), S_OK);
    // Placeholders count from 0 but the string ids from 1, so S0 holds String 1 and S9 holds
    // String 10.
    EXPECT_EQ(store->GetValue("KelvoModuleTestStrings", "S0"), "String 1");
    EXPECT_EQ(store->GetValue("KelvoModuleTestStrings", "S1"), "String 2");
    EXPECT_EQ(store->GetValue("KelvoModuleTestStrings", "S9"), "String 10");
    // The eleventh id gives no "STRING 10"; too few ids leave the others unmade.
    EXPECT_EQ(update(kTooManyStrings, 1, 11), DISP_E_EXCEPTION);
    EXPECT_EQ(update(kStringsScript, 1, 1), DISP_E_EXCEPTION);
    // With 0 as the second argument the same script is run as a removal, and the key it made goes
    // again.
    ASSERT_EQ(update(kStringsScript, 0, 11), S_OK);
    EXPECT_FALSE(store->KeyExists("KelvoModuleTestStrings"));
    // A script the module does not carry.
    EXPECT_EQ(update(999, 1, 0), HRESULT_FROM_WIN32(1814));
    dlclose(h);
}

TEST_F(ModuleFixture, LanguageChosenWhenTheModuleIsLoaded)
{
    // The languages are changed before the instance is created, because a module that is already
    // loaded keeps the language it chose.
    EventLog::SetLocaleSource(std::make_shared<Testing::FakeLocales>(Testing::Locales("1049", {"1033", "1049"})));
    ComPtr<ITestTexts> texts;
    ASSERT_EQ(CreateInstanceByName(u"KELvo.ModuleTest.Texts", nullptr, ITestTexts::iid, texts.PutVoid()), S_OK);
    std::int32_t language = 0;
    texts->Language(&language);
    EXPECT_EQ(language, 1049);
    Bstr text;
    texts->Text(1, &text);
    EXPECT_EQ(text.Utf8(), "Строка 1");
    texts->Text(2, &text);
    EXPECT_EQ(text.Utf8(), "String 2") << "a string without a Russian text is the module's own";
    // An id with no text in either language gives an empty string in place of the text left from
    // the call before.
    texts->Text(4242, &text);
    EXPECT_EQ(text.Utf8(), "");
}

TEST_F(ModuleFixture, FreeUnusedLibrariesKeepsAModuleInUse)
{
    ComPtr<ITestTexts> texts;
    ASSERT_EQ(CreateInstanceByName(u"KELvo.ModuleTest.Texts", nullptr, ITestTexts::iid, texts.PutVoid()), S_OK);
    // Succeeds only because creating the object has loaded the module.
    void* h = dlopen(KELVO_MODULE_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllCanUnloadNow"));
    auto locks = reinterpret_cast<LockCountFn>(dlsym(h, "ModuleTestLockCount"));
    ASSERT_TRUE(canUnload && locks);
    // S_FALSE tells the caller to keep the library: one live object holds one lock.
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(locks(), 1);
    // This handle has to go before the checks below, or it would keep the library in memory after
    // the object is released.
    dlclose(h);

    KELvo::FreeUnusedLibraries();
    EXPECT_TRUE(Loaded());
    texts = nullptr;
    KELvo::FreeUnusedLibraries();
    EXPECT_FALSE(Loaded());
}

TEST_F(ModuleFixture, LastServerReferenceOfAProcessSetsItsStopEvent)
{
    // The work runs in a process of its own, so the last server reference to go is the child's and
    // not this test program's. The letters make the two sides take turns, and each return value
    // from 2 to 5 names the step that failed.
    Testing::ChildProcess server([](int channel) {
        // A server process: it holds a server reference of its own while it works.
        CoAddRefServerProcess();
        ComPtr<ITestTexts> texts;
        if (FAILED(CreateInstanceByName(u"KELvo.ModuleTest.Texts", nullptr, ITestTexts::iid, texts.PutVoid())))
            return 2;
        Testing::ChildSend(channel, 'a');
        if (Testing::ChildReceive(channel) != 'b') return 3;
        texts = nullptr; // the module has no lock left, the process still has its own
        Testing::ChildSend(channel, 'c');
        if (Testing::ChildReceive(channel) != 'd') return 4;
        // The new object adds a second server reference, so the release after it brings the
        // process's count from 2 to 1. Dropping the object then takes it to 0, which is when the
        // event is set.
        if (FAILED(CreateInstanceByName(u"KELvo.ModuleTest.Texts", nullptr, ITestTexts::iid, texts.PutVoid())))
            return 5;
        CoReleaseServerProcess();
        texts = nullptr; // now the last server reference of the process goes
        return 0;
    });
    ASSERT_EQ(server.Receive(), 'a');
    const pid_t pid = server.Pid();
    Sync::Event stop;
    // Made while the child still waits for 'b', so the event exists before the child's last
    // reference can go. The child's id in the name is what links the two processes.
    ASSERT_EQ(KELvo::CreateProcessStopEvent(static_cast<std::uint32_t>(pid), stop), S_OK);
    EXPECT_EQ(stop.Name(), KELvo::FormatProcessStopEventName(static_cast<std::uint32_t>(pid)));
    server.Send('b');
    ASSERT_EQ(server.Receive(), 'c');
    // A wait of 0 only polls. The child sent 'c' after dropping its object, so an event set too
    // early would already show here.
    EXPECT_EQ(Sync::Wait(stop, 0), Sync::WAIT_TIMEOUT) << "the module's count reached 0, the process's did not";
    server.Send('d');
    // The child is still running down its references at this point, so the wait allows up to ten
    // seconds and ends as soon as the event is set.
    EXPECT_EQ(Sync::Wait(stop, 10000), Sync::WAIT_OBJECT_0);
    EXPECT_EQ(server.Join(), 0);

    // This process's own event is another one, and untouched.
    Sync::Event own;
    // Opens and does not create, so success would mean that something had made an event for this
    // process's id.
    EXPECT_NE(KELvo::OpenProcessStopEvent(static_cast<std::uint32_t>(getpid()), own), S_OK);
}

} // namespace
