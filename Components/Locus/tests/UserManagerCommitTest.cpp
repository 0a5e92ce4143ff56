// The dispatcher behind the toolkit: users imported into and removed from a store seeded
// with the base configuration reach the components of the category once the commit
// succeeded, through the UserManager the Locus module registers; a rollback reaches none
// of them. The user directory and the user properties database are the toolkit's fakes.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Locus/tests/UserComponentFakes.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::Locus::Tests {
namespace {

using namespace Platform;
namespace Log = Platform::EventLog;

// The ids ascend from kRefusing through kFailingDelete to kWilling, while SetUp installs the three
// in the opposite order. The expected call lists follow the ascending ids, so changing a leading
// digit here can reorder them.
constexpr GUID kRefusing = MakeGuid("{10000000-0000-0000-0000-00000000000A}");
constexpr GUID kFailingDelete = MakeGuid("{30000000-0000-0000-0000-00000000000C}");
constexpr GUID kWilling = MakeGuid("{50000000-0000-0000-0000-00000000000E}");
// These ids tie three places together: the account book entry, the argument of AddNew or Remove,
// and the tail of each logged call, as in "KELvo.Test.Willing.1 create a11ce-0001".
constexpr const char16_t* kAliceId = u"a11ce-0001";
constexpr const char16_t* kBobId = u"b0b-0002";

// GoogleTest builds a new fixture for each test, so the call log, the events and the seeded store
// start afresh. The tests change users through connection_ and read the outcome on two channels:
// components_ records calls that arrived, events_ records what was reported about those that
// failed.
class UserManagerCommitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(RegisterModule(KELVO_SETTINGS_STORE_MODULE), S_OK);
        ASSERT_EQ(RegisterModule(KELVO_LOCUS_MODULE), S_OK);
        ComPtr<IConfiguration> provider;
        ASSERT_EQ(CoCreateInstance(CLSID_Configuration, nullptr, CLSCTX_ALL, IID_IConfiguration, provider.PutVoid()),
                  S_OK);
        ComPtr<IConfigConnection> seeding;
        ASSERT_EQ(provider->get_Connection(CFG_MODE_READWRITE, Bstr(u"Seed"), seeding.Put()), S_OK);
        // The seed goes in through a connection of its own and is committed before the toolkit's
        // connection is opened below.
        ASSERT_NO_THROW(ConfigLayout::LoadSeedFile(seeding.Get(), KELVO_BASE_CONFIGURATION));
        ASSERT_EQ(seeding->CommitTransaction(), S_OK);
        // The values after the ProgID are, in order, the answers to construction, CreateUser and
        // DeleteUser; omitted ones stay S_OK. So kFailingDelete accepts a create and fails only
        // the delete, while kRefusing fails in its class factory, before a component exists that
        // could log a call or count as live.
        components_.Install({kWilling, u"KELvo.Test.Willing.1"});
        components_.Install({kFailingDelete, u"KELvo.Test.FailingDelete.1", S_OK, S_OK, E_FAIL});
        components_.Install({kRefusing, u"KELvo.Test.Refusing.1", E_FAIL});
        // The sink joins after seeding and installation, so events from those steps are not
        // collected. The rest of SetUp is, and must stay silent: the rollback test expects no
        // events whatever.
        events_ = std::make_shared<Log::MemorySink>();
        Log::AddSink(events_);
        ASSERT_EQ(CSettingsKit::Make()->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
        // The suite's own accounts, as the installer leaves them in the identities map.
        namespace Reg = Platform::Registry;
        Reg::Key identities;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Identities"), identities), 0);
        // Registry calls report success as 0, hence the comparison with 0 instead of S_OK.
        for (const auto& [name, sid] : {std::pair{"KelvoUsers", "S-1-5-21-7-7-7-1001"},
                                        {"KelvoAdmins", "S-1-5-21-7-7-7-1002"},
                                        {"KelvoServer", "S-1-5-21-7-7-7-1003"},
                                        {"KelvoInternalAnonymous", "S-1-5-21-7-7-7-1004"},
                                        {"KelvoExternalAnonymous", "S-1-5-21-7-7-7-1005"}})
            ASSERT_EQ(identities.SetString(name, sid), 0);
        accounts_.Table().Add({kAliceId, u"S-1-5-21-1-2-3-1101", u"Alice Archer", u"LAB\\alice"});
        accounts_.Table().Add({kBobId, u"S-1-5-21-1-2-3-1102", u"Bob Baker", u"LAB\\bob"});
        // The services the default profile gives every new user a line of, each with what it
        // runs: a line is bound only to a service that runs something.
        ComPtr<ICtkServices> services;
        ASSERT_EQ(connection_->get_Services(services.Put()), S_OK) << Testing::ErrorDescription();
        for (const char16_t* type : {u"PersonalAttendant", u"PersonalAttendantAdmin", u"VoiceMail"}) {
            ComPtr<ICtkService> service;
            ASSERT_EQ(services->AddNew(Variant(Bstr(type)), service.Put()), S_OK) << Testing::ErrorDescription();
            ComPtr<IConfigObject> config, block;
            ASSERT_EQ(GetCtkObjectConfigObject(service.Get(), config.Put()), S_OK);
            ASSERT_EQ(config->CreateObject(Bstr(u"ServiceBlock"), Bstr(u""), Bstr(), block.Put()), S_OK);
            ASSERT_EQ(PutConfigPropertyString(block.Get(), u"Script", Bstr(type)), S_OK);
        }
        // Committing here leaves the tests with a transaction that holds only their own user
        // changes. Otherwise the rollback test would discard these services together with the
        // user.
        ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    }
    // The sink list is shared by the process, so the sink has to leave it before the next test
    // adds its own.
    void TearDown() override { Log::RemoveSink(events_); }

    // The dispatcher's events as "<id> <code> <component>".
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const Log::EventEntry& e : events_->Entries()) {
            char id[16];
            // Eight hex digits and the terminator take 9 of the 16 bytes. An entry with id
            // 0x80040402 and inserts "0X80004005" and "KELvo.Test.FailingDelete.1" becomes
            // "80040402 0X80004005 KELvo.Test.FailingDelete.1".
            std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(e.id));
            std::string line = id;
            for (const std::string& insert : e.inserts) line += " " + insert;
            out.push_back(line);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the connection goes first, while the fakes still
    // exist. The components then withdraw their class registrations, and the store goes last.
    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    Testing::ScopedFakeAccountBook accounts_;
    Testing::ScopedFakePropertyManager properties_;
    FakeUserComponents components_;
    std::shared_ptr<Log::MemorySink> events_;
    ComPtr<ICtkConnection> connection_;
};

TEST_F(UserManagerCommitTest, ImportedAndRemovedUsersReachEveryComponentAfterTheCommit)
{
    ComPtr<ICtkUsers> users;
    ASSERT_EQ(connection_->get_Users(users.Put()), S_OK) << Testing::ErrorDescription();
    for (const char16_t* id : {kAliceId, kBobId}) {
        ComPtr<ICtkUser> user;
        ASSERT_EQ(users->AddNew(UT_NORMAL_USER, Bstr(id), user.Put()), S_OK) << Testing::ErrorDescription();
    }
    EXPECT_TRUE(components_.Calls().empty()) << "nothing before the commit";
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    // Users form the outer order and components the inner one: two users times two components
    // gives four calls. The refusing component is missing because its construction fails before
    // any call can be made on it.
    EXPECT_EQ(components_.Calls(), (std::vector<std::string>{
                                       "KELvo.Test.FailingDelete.1 create a11ce-0001",
                                       "KELvo.Test.Willing.1 create a11ce-0001",
                                       "KELvo.Test.FailingDelete.1 create b0b-0002",
                                       "KELvo.Test.Willing.1 create b0b-0002",
                                   }));

    ASSERT_EQ(users->Remove(Variant(Bstr(kAliceId))), S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(connection_->CommitTransaction(), S_OK) << "failures of components are not the commit's";
    // Calls() returns a copy, so both iterators below must come from this one vector. The size
    // check keeps begin() + 4, which skips the four creates, within range.
    const auto calls = components_.Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.end()),
              (std::vector<std::string>{"KELvo.Test.FailingDelete.1 delete a11ce-0001",
                                        "KELvo.Test.Willing.1 delete a11ce-0001"}));
    // The refusing component yields one event per user change: Alice's create, Bob's create and
    // Alice's delete. The fourth event has another code because that component was made and its
    // DeleteUser then returned E_FAIL, 0x80004005.
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "80040400 0X80004005 KELvo.Test.Refusing.1",
                            "80040400 0X80004005 KELvo.Test.Refusing.1",
                            "80040400 0X80004005 KELvo.Test.Refusing.1",
                            "80040402 0X80004005 KELvo.Test.FailingDelete.1",
                        }));
    // The count rises in a component's constructor and falls in its destructor, so zero means that
    // each one made was released, including the one whose delete failed.
    EXPECT_EQ(components_.Live(), 0);
}

TEST_F(UserManagerCommitTest, ARolledBackImportReachesNoComponent)
{
    ComPtr<ICtkUsers> users;
    ASSERT_EQ(connection_->get_Users(users.Put()), S_OK) << Testing::ErrorDescription();
    ComPtr<ICtkUser> user;
    ASSERT_EQ(users->AddNew(UT_NORMAL_USER, Bstr(kAliceId), user.Put()), S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(connection_->RollbackTransaction(), S_OK);
    // The second commit shows that the rolled back user was dropped, not kept waiting for the next
    // successful commit.
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    EXPECT_TRUE(components_.Calls().empty());
    // The call log alone would miss an attempt to make the refusing component, which never logs a
    // call; such an attempt would show up here as an event.
    EXPECT_TRUE(Events().empty());
}

} // namespace
} // namespace KELvo::Locus::Tests
