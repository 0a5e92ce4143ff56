// Users' SIP phones in the media server's configuration: the phone added and removed for an
// address, the changes a connection queues and applies only after the store took them, and
// the reload control the media service receives for each new phone. The phones are compared
// as the export of the settings tool shows them.
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"
#include "Components/Configuration/SettingsKit/CtkUserPhoneRecords.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Components/Configuration/tests/ToolkitPhoneRecordsTest.h"
#include "Testing/FakeMediaService.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::DWORD;
using Platform::S_FALSE;
using Platform::S_OK;

const std::vector<DWORD> kNoControls;
const std::vector<DWORD> kOneReload{158};

// A phone an administrator made for a number, as the media-server console leaves it.
void AdministratorsPhone(const char* label, const char* number)
{
    msc::sip_phone phone = msc::new_sip_phone(label);
    phone.dpattern = number;
    phone.account.name = "front-desk";
    msc::add_sip_phone(msc::sip_phones_directory(msc::open_configuration_root()), phone);
}

bool HasPhone(const char* label)
{
    msc::reg_record phone;
    return msc::find_record(msc::sip_phones_directory(msc::open_configuration_root()), label, phone);
}

class ToolkitPhoneRecordsTest : public SettingsStoreTest {
protected:
    void SetUp() override
    {
        SettingsStoreTest::SetUp();
        kit_ = CSettingsKit::Make();
        // Hosted in the store fixture's state root, where the toolkit looks for it.
        media_.emplace();
        MakePhonesDirectory();
        ASSERT_EQ(kit_->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
    }
    void TearDown() override
    {
        connection_ = nullptr;
        media_.reset();
        SettingsStoreTest::TearDown();
    }
    CtkConnection& Core() { return static_cast<CtkConnection&>(*CtkCoreOf(connection_.Get())); }
    void Queue(const char16_t* oldPrimary, const char16_t* newPrimary, const char16_t* user = u"ivan.petrov")
    {
        QueueUserPhoneRecordChange(Core(), Bstr(oldPrimary), Bstr(newPrimary), Bstr(user), Bstr(u"KELVO"));
    }
    // A change of the store itself, for a commit to carry.
    void ChangeStore(const char16_t* name)
    {
        CCtkObjectBase* core = nullptr;
        Core().GetOrCreateCtkObjectFromProperty(Core().Config(), u"Bag", &g_ctkEnumerationClass, &core);
        static_cast<CCtkCollectionBase&>(*core).InsertEntry(
            -1, MakeNamedEntry(name, Core().NewCtkObject(g_ctkKVPairClass)));
    }

    std::optional<Testing::FakeMediaService> media_;
    ComPtr<CSettingsKit> kit_;
    ComPtr<ICtkConnection> connection_;
};
INSTANTIATE_TEST_SUITE_P(Sqlite, ToolkitPhoneRecordsTest, ::testing::Values(Backend::Sqlite), BackendName);

TEST_P(ToolkitPhoneRecordsTest, AddingAndRemovingAUsersPhone)
{
    EXPECT_EQ(AddUserPhoneRecord(u"201", u"ivan.petrov", u"KELVO"), S_OK);
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecords201.reg"));
    EXPECT_EQ(media_->Controls(), kOneReload);

    EXPECT_EQ(AddUserPhoneRecord(u"201", u"someone.else", u"OTHER"), S_FALSE) << "the phone exists";
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecords201.reg")) << "and is left as it was";
    EXPECT_EQ(media_->Controls(), kOneReload);

    EXPECT_EQ(RemoveUserPhoneRecord(u"999"), S_OK) << "no phone of that number";
    EXPECT_EQ(RemoveUserPhoneRecord(u"201"), S_OK);
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsNone.reg"));
    EXPECT_EQ(media_->Controls(), kOneReload) << "a removal sends no reload";
}

TEST_P(ToolkitPhoneRecordsTest, APhoneProvisionedIntoAnEmptyTreeLeavesACompleteDialPlan)
{
    const msc::reg_record root = msc::open_configuration_root();
    ASSERT_EQ(msc::reg_delete_subkey(root, "dialplan"), S_OK);
    ASSERT_EQ(AddUserPhoneRecord(u"201", u"ivan.petrov", u"KELVO"), S_OK);
    // The media service's reload reads the dial plan's switch, which a new node carries.
    const msc::reg_record dialplan = msc::node<msc::schema::dialplan_tag>(root);
    ASSERT_TRUE(msc::test<msc::schema::allow_anonymous_calls_tag>(dialplan));
    EXPECT_FALSE(msc::read<msc::schema::allow_anonymous_calls_tag>(dialplan));
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecords201.reg"));
}

TEST_P(ToolkitPhoneRecordsTest, AnAdministratorsPhoneOfTheNumberIsLeftAloneUnlessItIsTheNumbersRecord)
{
    // The console's phone with the number as its pattern is not the user's: removal keeps it.
    // The number's own record is, also when an administrator gave it its secret (the users'
    // command does): the add finds it taken, and it goes when the number stops being the
    // user's, so that no phone outlives its number's owner.
    AdministratorsPhone("0f1e2d3c4b5a69788796a5b4c3d2e1f0", "201");
    AdministratorsPhone("softphone-202", "202");
    EXPECT_EQ(AddUserPhoneRecord(u"202", u"ivan.petrov", u"KELVO"), S_FALSE);
    EXPECT_EQ(RemoveUserPhoneRecord(u"201"), S_OK);
    EXPECT_EQ(RemoveUserPhoneRecord(u"202"), S_OK);
    EXPECT_TRUE(HasPhone("0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
    EXPECT_FALSE(HasPhone("softphone-202"));
    EXPECT_EQ(media_->Controls(), kNoControls);
}

TEST_P(ToolkitPhoneRecordsTest, AddressesThatCannotBePhonesAreRefusedWithoutATrace)
{
    // An empty pattern would take every number; a backslash would make a key path.
    for (const char16_t* address : {u"", u"20*1", u"2 01", u"softphone", u"..\\201", u"201\\x"}) {
        EXPECT_EQ(AddUserPhoneRecord(address, u"ivan.petrov", u"KELVO"), Platform::E_FAIL);
        EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsNone.reg"));
    }
    EXPECT_EQ(media_->Controls(), kNoControls);
}

TEST_P(ToolkitPhoneRecordsTest, QueuedChangesReachThePhonesOnlyAfterACommitOrRefresh)
{
    Queue(nullptr, u"201");
    Queue(u"201", u"201"); // no change of address: nothing to do
    ChangeStore(u"First");
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsNone.reg")) << "nothing before the commit";
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecords201.reg"));
    EXPECT_EQ(media_->Controls(), kOneReload);

    // In order: the phone follows the user to 203 and then to 202, under another account name.
    Queue(u"201", u"203");
    Queue(u"203", u"202", u"\x0438\x0432\x0430\x043d \x043f");
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecords202.reg"));
    EXPECT_EQ(media_->Controls(), (std::vector<DWORD>{158, 158, 158})) << "one reload per phone added";

    // The user leaves: its phone goes, and the media service is not asked to reload.
    Queue(u"202", nullptr);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsNone.reg"));
    EXPECT_EQ(media_->Controls().size(), 3u);
}

TEST_P(ToolkitPhoneRecordsTest, ARollbackOrAFailedCommitDropsTheQueue)
{
    Queue(nullptr, u"201");
    ASSERT_EQ(connection_->RollbackTransaction(), S_OK);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsNone.reg")) << "the rolled-back change is gone";

    auto veto = CRecordingSubscriber::Make();
    veto->vote = Platform::VARIANT_FALSE;
    {
        Subscription subscription(provider_.Get(), veto.Get());
        Queue(nullptr, u"201");
        ChangeStore(u"Refused");
        EXPECT_TRUE(Platform::FAILED(connection_->CommitTransaction()));
    }
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    EXPECT_EQ(ExportedPhones(), GoldenPhones("ToolkitPhoneRecordsNone.reg")) << "the refused change is gone";
    EXPECT_EQ(media_->Controls(), kNoControls);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
