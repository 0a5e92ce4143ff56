// The SettingsKit module as its clients load it: the keys its registration writes and
// removes, the root created by its ProgID, its message texts in English and Russian, and
// the words it puts before a user's name.
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/ChildProcess.h"
#include "Testing/FakeLocales.h"

#include <dlfcn.h>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::S_OK;

constexpr char kClassKey[] = "CLSID\\{FCF6B474-5491-429D-8CFA-20F92D466327}";
constexpr char kAppIdKey[] = "AppID\\{20F8D440-72FF-4032-9DB0-A38526E56199}";

// A session whose root object cannot be read: the connection made over it has no root.
class RootlessSession final
    : public Platform::ComObject<RootlessSession, Platform::DispatchImpl<IConfigConnection>> {
public:
    // Clears the caller's pointer before failing, so no stale value can pass for a root object. A
    // null out pointer is tolerated and gives the same error.
    HRESULT get_RootObject(IConfigObject** out) override
    {
        if (out) *out = nullptr;
        return E_CFG_OBJECT_NOT_FOUND;
    }
    HRESULT get_Object(const Bstr&, IConfigObject** out) override
    {
        if (out) *out = nullptr;
        return E_CFG_OBJECT_NOT_FOUND;
    }
    // Both transaction calls succeed, so an error seen through this session comes from looking up
    // an object or the configuration, not from ending a transaction.
    HRESULT CommitTransaction() override { return S_OK; }
    HRESULT RollbackTransaction() override { return S_OK; }
    HRESULT get_SessionID(std::int32_t* out) override
    {
        *out = 1;
        return S_OK;
    }
    // Fails with a different code from the object getters, so an error that came from here could
    // be told apart from the missing root.
    HRESULT get_Configuration(IConfiguration** out) override
    {
        if (out) *out = nullptr;
        return Platform::E_NOTIMPL;
    }
};

class ToolkitModuleTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no module is registered unless
    // the fake event registrar is in place.
    void SetUp() override { ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR)); }

    // Constructed with the fixture, before SetUp runs, and destroyed only after the test body and
    // TearDown.
    Testing::ConfigStoreFixture store_;
};

TEST_F(ToolkitModuleTest, RegistrationWritesTheClassItsProgIdsAndTheAppId)
{
    // The store module is registered too because this test opens a connection without handing in a
    // session. The address group test only creates objects and registers the kit alone.
    ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE), S_OK);
    ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_KIT_MODULE), S_OK);
    auto keys = Platform::GetRegistrationStore();
    // An empty name stands for the default value of the key.
    const struct {
        std::string key, name, value;
    } values[] = {
        {"KELvo.Configuration.Toolkit.1", "", "SettingsKit Class"},
        {"KELvo.Configuration.Toolkit.1\\CLSID", "", "{FCF6B474-5491-429D-8CFA-20F92D466327}"},
        {"KELvo.Configuration.Toolkit", "", "SettingsKit Class"},
        {"KELvo.Configuration.Toolkit\\CLSID", "", "{FCF6B474-5491-429D-8CFA-20F92D466327}"},
        {"KELvo.Configuration.Toolkit\\CurVer", "", "KELvo.Configuration.Toolkit.1"},
        {kClassKey, "", "SettingsKit Class"},
        {std::string(kClassKey) + "\\ProgID", "", "KELvo.Configuration.Toolkit.1"},
        {std::string(kClassKey) + "\\VersionIndependentProgID", "", "KELvo.Configuration.Toolkit"},
        {std::string(kClassKey) + "\\InprocServer32", "", KELVO_SETTINGS_KIT_MODULE},
        {std::string(kClassKey) + "\\InprocServer32", "ThreadingModel", "Free"},
        {std::string(kClassKey) + "\\TypeLib", "", "{B8610196-624B-4B3E-8550-EB8688934401}"},
        {kClassKey, "AppID", "{20F8D440-72FF-4032-9DB0-A38526E56199}"},
        {kAppIdKey, "", "KELvo Configuration Toolkit"},
        {kAppIdKey, "DllSurrogate", ""},
    };
    // A non-fatal check lets one run report every wrong entry, and the streamed key and name say
    // which row it was.
    for (const auto& v : values) EXPECT_EQ(keys->GetValue(v.key, v.name), v.value) << v.key << " " << v.name;
    EXPECT_TRUE(keys->KeyExists(std::string(kClassKey) + "\\Programmable"));
    EXPECT_TRUE(Platform::ClassImplementsCategory(CLSID_SettingsKit, CATID_KelvoComponents));

    ComPtr<ISettingsKit> kit;
    Platform::CLSID clsid{};
    // Creation goes through the keys just checked: the version-independent ProgID leads to its
    // CLSID subkey, and that class ID leads to the InprocServer32 path of the module.
    ASSERT_EQ(Platform::CLSIDFromProgID(u"KELvo.Configuration.Toolkit", &clsid), S_OK);
    ASSERT_EQ(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, IID_ISettingsKit, kit.PutVoid()), S_OK);
    ComPtr<ICtkConnection> connection;
    EXPECT_EQ(kit->get_Connection(CM_MODE_READONLY, nullptr, connection.Put()), S_OK);
    // The connection and then the kit are released before the module is unregistered, so the test
    // holds no object of the module at that point.
    connection = nullptr;
    kit = nullptr;

    ASSERT_EQ(Platform::UnregisterModule(KELVO_SETTINGS_KIT_MODULE), S_OK);
    EXPECT_FALSE(keys->KeyExists(kClassKey));
    EXPECT_FALSE(keys->KeyExists(kAppIdKey));
    EXPECT_FALSE(keys->KeyExists("KELvo.Configuration.Toolkit.1"));
    Bstr category;
    EXPECT_EQ(Platform::GetCategoryDescription(CATID_KelvoComponents, &category), S_OK) << "never removed";
}

// The address groups are creatable by their ProgIDs; the version-independent key is spelled
// with the product word as "Kelvo".
TEST_F(ToolkitModuleTest, RegistrationWritesTheAddressGroupClasses)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_KIT_MODULE), S_OK);
    auto keys = Platform::GetRegistrationStore();
    // The kind is the varying part of each name. For Prefix, the loop builds the
    // version-independent ProgID KELvo.Configuration.SwitchboardAddressPrefix, the versioned one
    // by adding .1, and the class name Switchboard Address Prefix.
    const struct {
        const char* kind;
        const char* clsid;
        const char16_t* progId;
        Platform::GUID iid;
    } classes[] = {
        {"Prefix", "{C0E3CE3C-4FBA-4F5D-88F1-7773BB401E16}", u"KELvo.Configuration.SwitchboardAddressPrefix.1",
         IID_ICtkSwitchboardAddressPrefix},
        {"Range", "{871DF6D2-B1AE-4CE4-9846-27746BBC4D6E}", u"KELvo.Configuration.SwitchboardAddressRange.1",
         IID_ICtkSwitchboardAddressRange},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(c.kind);
        const std::string key = std::string("CLSID\\") + c.clsid;
        const std::string vi = std::string("KELvo.Configuration.SwitchboardAddress") + c.kind;
        EXPECT_EQ(keys->GetValue(key, ""), std::string("Switchboard Address ") + c.kind);
        EXPECT_EQ(keys->GetValue(key + "\\ProgID", ""), vi + ".1");
        EXPECT_EQ(keys->GetValue(key + "\\VersionIndependentProgID", ""), vi);
        // The address groups register as Both, while the root class in the test above registers as
        // Free.
        EXPECT_EQ(keys->GetValue(key + "\\InprocServer32", "ThreadingModel"), "Both");
        EXPECT_EQ(keys->GetValue(key, "AppID"), "{20F8D440-72FF-4032-9DB0-A38526E56199}");
        // The key is put together by hand because its spelling differs from vi; the value stored
        // under CurVer keeps the spelling of vi.
        EXPECT_EQ(keys->GetValue("Kelvo.Configuration.SwitchboardAddress" + std::string(c.kind) + "\\CurVer", ""), vi + ".1");
        Platform::CLSID clsid{};
        ASSERT_EQ(Platform::CLSIDFromProgID(c.progId, &clsid), S_OK);
        ComPtr<ICtkSwitchboardAddressGroup> group;
        // The object is asked for its specific interface but held through the group interface,
        // which relies on both specific interfaces deriving from it.
        ASSERT_EQ(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, c.iid, group.PutVoid()), S_OK);
        // Starting at -1 shows that the 0 expected below was written by the call and was not left
        // over.
        std::int32_t length = -1;
        EXPECT_EQ(group->get_Length(&length), S_OK);
        EXPECT_EQ(length, 0);
    }
    ASSERT_EQ(Platform::UnregisterModule(KELVO_SETTINGS_KIT_MODULE), S_OK);
    EXPECT_FALSE(keys->KeyExists(std::string("CLSID\\") + classes[0].clsid));
}

TEST_F(ToolkitModuleTest, TheModulesTexts)
{
    // RTLD_NOW resolves all symbols at once, so a library with an unresolved symbol fails here
    // with a dlerror text and not later in a call.
    void* loaded = dlopen(KELVO_SETTINGS_KIT_MODULE, RTLD_NOW);
    ASSERT_NE(loaded, nullptr) << dlerror();
    namespace Log = Platform::EventLog;
    // Looks the module up by the same path that was just loaded; the handle is used until the
    // library is closed at the end of the test.
    Log::ModuleHandle module = Log::FindModule(KELVO_SETTINGS_KIT_MODULE);
    ASSERT_NE(module, nullptr);
    const struct {
        std::uint32_t id;
        const char* english;
        const char* russian;
    } texts[] = {
        {0x80040800, "Configuration object not found or has been deleted.", "Объект конфигурации не найден или был удалён."},
        {0x80040801, "Configuration object already exists.", "Объект конфигурации уже существует."},
        {0x80040802, "Prefix is already used or conflicts with existing prefixes.",
         "Префикс уже используется или конфликтует с существующими префиксами."},
        {0x80040803, "The specified resource is busy.", "Указанный ресурс занят."},
        {0x80040804, "This user is a special account and cannot be imported.",
         "Этот пользователь является специальной учётной записью и не может быть импортирован."},
        {0x80040805, "This user is a special account that cannot be removed.",
         "Этот пользователь является специальной учётной записью, которую нельзя удалить."},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.id);
        // The entry is compared raw: the %0 marker is not expanded and the line break follows it.
        // The table above leaves out this common ending, and the error description checked in the
        // next test contains neither part.
        EXPECT_EQ(Log::LoadMessage(module, t.id, Log::LANG_ENGLISH_US), std::string(t.english) + "%0\r\n");
        EXPECT_EQ(Log::LoadMessage(module, t.id, Log::LANG_RUSSIAN), std::string(t.russian) + "%0\r\n");
    }
    // The trailing space belongs to the text, because a user's name is appended directly after it.
    EXPECT_EQ(Log::LoadString(module, 102, Log::LANG_ENGLISH_US), "Phone set of ");
    EXPECT_EQ(Log::LoadString(module, 103, Log::LANG_ENGLISH_US), "Remote phone set of ");
    EXPECT_EQ(Log::LoadString(module, 102, Log::LANG_RUSSIAN), "Телефон пользователя ");
    dlclose(loaded);
}

// The description a client gets with the code, in the language the machine's Locales choose.
TEST_F(ToolkitModuleTest, ErrorsCarryTheTextOfTheChosenLanguage)
{
    const struct {
        const char* language;
        const char* text;
    } cases[] = {
        {"1033", "Configuration object not found or has been deleted."},
        {"1049", "Объект конфигурации не найден или был удалён."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // A process of its own: a module chooses its language once, when it is loaded.
        Testing::ChildProcess child([&](int) {
            // The order matters: the locale is set first, then earlier language choices are
            // dropped, and only then does registration bring in the module.
            Testing::ScopedLocales locales(Testing::Locales(c.language, {c.language}));
            Platform::EventLog::ResetLanguageChoices();
            // Each step returns its own code, so the value from Join names the step that failed: 1
            // registration, 2 creation, 3 connection, 4 the error code, 5 the text.
            if (Platform::RegisterModule(KELVO_SETTINGS_KIT_MODULE) != S_OK) return 1;
            ComPtr<ISettingsKit> kit;
            if (Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_ALL, IID_ISettingsKit,
                                           kit.PutVoid()) != S_OK)
                return 2;
            ComPtr<ICtkConnection> connection;
            ComPtr<IConfigConnection> rootless = RootlessSession::Make();
            // Connecting over a session without a root succeeds. The missing root shows only when
            // a property is read, as the next call does.
            if (kit->get_Connection(CM_MODE_READWRITE, rootless.Get(), connection.Put()) != S_OK) return 3;
            std::int32_t logging = 0;
            // The cast is needed because 0x80040800 does not fit a positive signed 32-bit value,
            // while an HRESULT is signed. It is the ID of the first message in the table of the
            // previous test.
            if (connection->get_LoggingOn(&logging) != static_cast<HRESULT>(0x80040800u)) return 4;
            return ErrorDescription().Utf8() == c.text ? 0 : 5;
        });
        // Joining inside the loop ends one child before the next language starts.
        EXPECT_EQ(child.Join(), 0);
    }
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
