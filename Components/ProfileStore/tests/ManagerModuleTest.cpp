// The module as a server runs it: the database's settings from the configuration store
// (its session limit, the guard refusing changes of its settings object, the event written
// when the database cannot be reached), and the module's registration and class object.
#include "Components/ProfileStore/tests/ManagerFixture.h"

#ifdef KELVO_SETTINGS_STORE_MODULE
#include "Components/ProfileStore/ConfigurationGuard.h"
#include "Components/ProfileStore/DatabaseSettings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"

namespace KELvo::ProfileStore::Tests {
namespace {

using namespace Platform;
namespace Log = Platform::EventLog;

// ConnectionEvents picks entries by this id, so events of other kinds written during a case don't
// disturb its counts.
constexpr std::uint32_t kConnectionEvent = 0xC0040100u;

// A configuration store with the database's settings object, and the module's settings
// taken from it as the module takes them.
class ManagerModule : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>(GetParam());
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(RegisterModule(KELVO_SETTINGS_STORE_MODULE), S_OK);
        // This must follow the registration above, because CoCreateInstance finds the class
        // through what the registration wrote.
        ASSERT_EQ(CoCreateInstance(CLSID_Configuration, nullptr, CLSCTX_ALL, IID_IConfiguration, provider_.PutVoid()),
                  S_OK);
        // From here on a database object that opens asks this factory for its settings, so the
        // session limit and the guard come from the configuration store and not from a fake.
        SetPropertyDatabaseSettingsFactory(&MakeConfigurationSettings);
        events_ = std::make_shared<Log::MemorySink>();
        Log::AddSink(events_);
    }
    void TearDown() override
    {
        // The sink comes off the log and the factory is cleared before the provider is let go. The
        // store fixture goes last, as a member destroyed after TearDown, so it outlasts the
        // provider taken from it.
        Log::RemoveSink(events_);
        SetPropertyDatabaseSettingsFactory(nullptr);
        provider_ = nullptr;
    }

    // Each call asks for a connection of its own, so an uncommitted or refused change in one
    // helper call isn't carried into the next through a shared connection.
    ComPtr<IConfigConnection> Connect()
    {
        ComPtr<IConfigConnection> connection;
        EXPECT_EQ(provider_->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), connection.Put()), S_OK);
        return connection;
    }
    // Creates the settings object with the value given, or sets the value of the one there.
    HRESULT SetConnections(const Variant& value)
    {
        ComPtr<IConfigConnection> connection = Connect();
        ComPtr<IConfigObject> settings;
        // The settings object has a fixed identity, so it is created once per case and looked up
        // by that identity afterwards; a second CreateObject would ask for the same identity
        // again.
        if (settingsMade_) {
            EXPECT_EQ(connection->get_Object(Bstr(kSettingsObjectId), settings.Put()), S_OK);
        } else {
            settingsMade_ = true;
            ComPtr<IConfigObject> root;
            EXPECT_EQ(connection->get_RootObject(root.Put()), S_OK);
            EXPECT_EQ(root->CreateObject(Bstr(u"User Properties Database"), Bstr(u"Settings"), Bstr(kSettingsObjectId),
                                         settings.Put()),
                      S_OK);
        }
        EXPECT_EQ(settings->put_Property(Bstr(u"Connections"), value), S_OK) << LastErrorDescription();
        // The commit's result is handed back unchecked because some callers expect a refusal; the
        // steps before it are expected to succeed even while the guard is active.
        return connection->CommitTransaction();
    }
    std::vector<Log::EventEntry> ConnectionEvents() const
    {
        std::vector<Log::EventEntry> found;
        for (const auto& entry : events_->Entries())
            if (entry.id == kConnectionEvent) found.push_back(entry);
        return found;
    }
    // On failure the code goes to hr and the returned pointer is null. The caller's pointer
    // matters on success too: the cases use its lifetime to keep the database open and the guard
    // in force.
    static ComPtr<IPropertyManager> MakeManager(HRESULT* hr)
    {
        ComPtr<IPropertyManager> manager;
        *hr = CPropertiesManager::CreateInstance(nullptr, IID_IPropertyManager, manager.PutVoid());
        return manager;
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    ComPtr<IConfiguration> provider_;
    std::shared_ptr<Log::MemorySink> events_;
    bool settingsMade_ = false;
};

TEST_P(ManagerModule, TheSessionLimitComesFromTheSettingsObjectWhichIsGuardedWhileInUse)
{
    ASSERT_EQ(SetConnections(Variant(std::int32_t{1})), S_OK);
    HRESULT hr = E_FAIL;
    {
        // The block bounds the manager's life. Leaving it releases the only manager, which closes
        // the database and ends the guard, so the same kind of commit is refused inside and
        // accepted after.
        ComPtr<IPropertyManager> manager = MakeManager(&hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(CPropertyDatabase::Instance().SessionLimit(), 1);
        EXPECT_NE(SetConnections(Variant(std::int32_t{4})), S_OK) << "a change while the database is open";
    }
    EXPECT_EQ(SetConnections(Variant(std::int32_t{-3})), S_OK) << "no guard once the database is gone";
    // A new manager reads the settings afresh: the limit was 1, the refused 4 never reached the
    // store, and the committed -3 is now read as 0.
    ComPtr<IPropertyManager> manager = MakeManager(&hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(CPropertyDatabase::Instance().SessionLimit(), 0) << "a negative limit is no limit";
    // Neither the refused commit nor the reopening counts as a failure to reach the database.
    EXPECT_TRUE(ConnectionEvents().empty());
}

TEST_P(ManagerModule, CommitsLeavingTheSettingsObjectAloneAreApproved)
{
    ASSERT_EQ(SetConnections(Variant(std::int32_t{2})), S_OK);
    HRESULT hr = E_FAIL;
    // The manager has to stay alive through the commit below; without it no guard would be asked,
    // and the approval would prove nothing.
    ComPtr<IPropertyManager> manager = MakeManager(&hr);
    ASSERT_EQ(hr, S_OK);
    ComPtr<IConfigConnection> connection = Connect();
    ComPtr<IConfigObject> root, made;
    ASSERT_EQ(connection->get_RootObject(root.Put()), S_OK);
    ASSERT_EQ(root->CreateObject(Bstr(u"Other"), Bstr(u"Item"), Bstr(), made.Put()), S_OK);
    EXPECT_EQ(connection->CommitTransaction(), S_OK);
}

TEST_P(ManagerModule, ADatabaseThatCannotBeReachedFailsCreationAndIsReportedOnce)
{
    // The settings object is in place first, so the failures below come from the connection string
    // and not from absent settings.
    ASSERT_EQ(SetConnections(Variant(std::int32_t{0})), S_OK);
    struct Case {
        const char* what;
        std::optional<std::string> connectString;
        std::string description; // empty: any
    } cases[] = {
        {"no connection string", std::nullopt,
         "Assertion failed - m_regConnectStringReader.GetStringValue( CONNECT_STRING, connectString )"},
        {"unreachable server", "postgresql://kelvo@127.0.0.1:1/none?connect_timeout=5", ""},
    };
    for (const auto& c : cases) {
        // Clearing per round makes the count of one below refer to this round's failure alone.
        events_->Clear();
        Testing::ConfigStoreFixture::SetConnectString(c.connectString);
        HRESULT hr = S_OK;
        ComPtr<IPropertyManager> manager = MakeManager(&hr);
        EXPECT_TRUE(FAILED(hr)) << c.what;
        EXPECT_FALSE(manager) << c.what;
        const auto events = ConnectionEvents();
        // This is an ASSERT because the lines below index events[0]; the exact count also catches
        // a failure reported twice on its way out.
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].source, "User Properties Database");
        EXPECT_EQ(events[0].type, Log::EventType::Error);
        EXPECT_EQ(events[0].category, Log::CategoryStartup);
        ASSERT_EQ(events[0].inserts.size(), 2u);
        // The text is "0x" and eight upper-case digits, ten characters and a terminator, so 16
        // bytes are enough; E_FAIL, for one, gives 0x80004005. The first insert must match the
        // code the caller received.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        EXPECT_EQ(events[0].inserts[0], code) << c.what;
        if (!c.description.empty()) { EXPECT_EQ(events[0].inserts[1], c.description) << c.what; }
        EXPECT_NE(events[0].text.find("during connection to database. Check connection string"), std::string::npos);
    }
}

TEST_P(ManagerModule, RegistrationWritesTheClassAndTheEventSource)
{
    // The manager created by name further down opens the database, which takes its settings from
    // this object.
    ASSERT_EQ(SetConnections(Variant(std::int32_t{0})), S_OK);
    ASSERT_EQ(RegisterModule(KELVO_PROFILE_STORE_MODULE), S_OK);
    namespace Reg = Platform::Registry;
    const auto value = [](const std::string& path, const std::string& name) {
        Reg::Key key;
        if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != 0) return std::string("<none>");
        std::string text;
        return key.QueryString(name, text) == 0 ? text : std::string("<none>");
    };
    const std::string clsid = "CLSID\\{D8F4BEEB-3DD1-4551-8E69-590C9C8E6428}";
    EXPECT_EQ(value(clsid, ""), "User Properties Manager");
    EXPECT_EQ(value(clsid + "\\InprocServer32", "ThreadingModel"), "free");
    EXPECT_EQ(value(clsid + "\\ProgID", ""), "KELvo.ProfileStore.PropertiesManager.1");
    EXPECT_EQ(value("KELvo.ProfileStore.PropertiesManager\\CurVer", ""), "KELvo.ProfileStore.PropertiesManager.1");
    EXPECT_EQ(value("Component Categories\\{C62EDA8D-9D81-4823-82FC-1BF75015FC6D}", "409"), "KELvo User Management");
    // Membership in the category is shown by the key's existence, so opening it with result 0 is
    // the whole check.
    Reg::Key category;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                  .Open(clsid + "\\Implemented Categories\\{C62EDA8D-9D81-4823-82FC-1BF75015FC6D}", category,
                        Reg::KEY_READ),
              0);
    EXPECT_TRUE(Testing::RegisteredEventSource("User Properties Database").IsOpen());

    // The class object makes managers by ProgID, as clients make them.
    CLSID byName{};
    // The name carries no version; it leads to the class through the registration written above,
    // not through a compiled-in CLSID.
    ASSERT_EQ(CLSIDFromProgID(u"KELvo.ProfileStore.PropertiesManager", &byName), S_OK);
    ComPtr<IUserManagement> users;
    ASSERT_EQ(CoCreateInstance(byName, nullptr, CLSCTX_INPROC_SERVER, IID_IUserManagement, users.PutVoid()), S_OK);
    // Creating a user shows that the object made this way works against the database and isn't
    // merely constructed.
    EXPECT_EQ(users->CreateUser(Bstr(u"Someone")), S_OK);
    // The manager is released while its module is still registered, before the registration is
    // taken away.
    users = nullptr;

    ASSERT_EQ(UnregisterModule(KELVO_PROFILE_STORE_MODULE), S_OK);
    EXPECT_EQ(value(clsid, ""), "<none>");
    EXPECT_FALSE(Testing::RegisteredEventSource("User Properties Database").IsOpen());
}

KELVO_PROFILE_STORE_ON_BOTH_BACKENDS(ManagerModule);

} // namespace
} // namespace KELvo::ProfileStore::Tests
#endif
