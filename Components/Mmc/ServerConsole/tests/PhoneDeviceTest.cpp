// A phone account over the provisioning library: what Save writes to the media server, the
// device record and the toolkit, what it refuses before writing anything, what Load re-applies
// and what Delete takes away.
#include "Components/Mmc/ServerConsole/Phones/PhoneDevice.h"

#include "Components/MediaServer/msc/store.h"
#include "Components/Mmc/ServerConsole/tests/PhoneServicesFake.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace KELvo::ServerConsole {
namespace {

// One desk phone of up to four lines, without a MAC parameter.
constexpr const char* kDeskPhones = R"(<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <line type="configurable">
    <group name="Line $" description="Settings of line $">
      <param id="{extension.$}" name="Extension $" description="Extension of line $"><value type="string" default=""/></param>
      <param id="{auth_name.$}" name="Name $" description="Authentication name of line $"><value type="string" default=""/></param>
      <param id="{auth_password.$}" name="Password $" description="Password of line $"><value type="string" default=""/></param>
      <param id="{registration_id.$}" name="Registration $" description="Record of line $"><value type="string" default=""/></param>
      <param id="{workstation_name.$}" name="Workstations $" description="Workstations of line $"><value type="string" default=""/></param>
      <param id="{kelvo_user_name.$}" name="User $" description="User of line $"><value type="action" default="">select_user_name</value></param>
    </group>
  </line>
  <model id="desk" name="Desk phone" enable="true" lines="4:configurable">
    <group name="General" description="General settings">
      <param id="{number_lines}" name="Lines" description="Number of lines"><value type="int" default="1"/></param>
    </group>
  </model>
</configuration>
)";

// Each case starts the provisioning library on kDeskPhones, builds accounts with Fill, and then
// judges them through the static helpers, which read the media server's configuration and the
// provisioning store directly. What is checked is therefore what was stored, not what the account
// object holds in memory.
class ServerConsolePhoneDeviceTest : public Tests::ProvisioningTest {
protected:
    void SetUp() override
    {
        Tests::ProvisioningTest::SetUp();
        CProvisioning& p = Start(kDeskPhones);
        // Fill dereferences desk without a check. A fatal failure here makes gtest skip the test
        // body, so no case runs with a null model.
        ASSERT_TRUE(p.FindModel("desk", desk));
    }
    void Fill(SipPhoneAccount& account, const std::string& lines, const std::string& extension,
        const std::string& user = {})
    {
        // The model goes in first, because the values below are set in account.Model().
        account.SetModel(*desk);
        CProvModel& m = account.Model();
        m.SetParamValue("{number_lines}", 1, lines);
        m.SetParamValue("{extension.1}", 1, extension);
        m.SetParamValue("{auth_name.1}", 1, user.empty() ? extension : "");
        m.SetParamValue("{auth_password.1}", 1, user.empty() ? "secret" : "");
        m.SetParamValue("{workstation_name.1}", 1, "desk-1");
        m.SetParamValue("{kelvo_user_name.1}", 1, user);
    }
    // Opens the configuration anew on each call, so a call after Save or Load sees the new state.
    // A missing record gives nullopt, which has to be ruled out before the result is dereferenced.
    static std::optional<msc::sip_phone> Record(const std::string& key)
    {
        msc::reg_record record;
        if (!msc::find_record(msc::sip_phones_directory(msc::open_configuration_root()), key, record)) return std::nullopt;
        return msc::load_sip_phone(record);
    }
    static std::vector<std::string> RecordKeys()
    {
        std::vector<std::string> keys;
        msc::list_subkeys(msc::sip_phones_directory(msc::open_configuration_root()), keys);
        return keys;
    }
    static bool DeviceStored(const std::string& key)
    {
        ProvDeviceRecord record;
        // ReadDeviceRecord takes the key to look up from the record it is given.
        record.key = key;
        return CProvisioning::GetInstance()->Store().ReadDeviceRecord(record);
    }
    static std::string Text(const CProvDevice& device, const char* id)
    {
        std::string text;
        device.Model().GetParamText(id, ParamWhat::Text, text);
        return text;
    }

    const CProvModel* desk = nullptr;
    // One fake serves all accounts of a case, so its counts add up over several saves. gtest
    // builds a new fixture for each test, which starts them afresh.
    PhoneFakes::FakePhoneServices services;
};

TEST_F(ServerConsolePhoneDeviceTest, AFreeOneLinePhoneIsItsRecordItsTerminalAndItsDevice)
{
    SipPhoneAccount account(services);
    Fill(account, "1", "7101");
    ASSERT_TRUE(account.Save());
    const std::optional<msc::sip_phone> record = Record("hardphone-7101");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->dpattern, "7101");
    // The hash covers the authentication name, the realm "PBX" and the password, so a change to
    // any of the three needs a new hash.
    EXPECT_EQ(record->account.hash, DigestHA1("7101", "PBX", "secret"));
    EXPECT_TRUE(record->authenticate_invite);
    // Save puts the record's key back into the line's own parameter, so the account itself names
    // the record that belongs to it.
    EXPECT_EQ(Text(account, "{registration_id.1}"), "hardphone-7101");
    EXPECT_TRUE(DeviceStored(account.GetDeviceKey()));
    ASSERT_EQ(services.added.size(), 1u);
    EXPECT_EQ(services.added[0].displayName, "terminal_7101");
    EXPECT_EQ(services.added[0].workstations, "desk-1");
    EXPECT_EQ(services.reloads, 1);

    // Loaded again and applied unchanged: the registration stays, the media server reloads.
    msc::sip_phone registered = *record;
    // The contact is written into the stored record behind the account's back, as a registering
    // phone would leave it. No account parameter holds it, so a Save that rebuilt the record from
    // the parameters alone would lose it.
    registered.contact = "sip:7101@127.0.0.1:5070";
    msc::reg_record stored;
    ASSERT_TRUE(msc::find_record(msc::sip_phones_directory(msc::open_configuration_root()), "hardphone-7101", stored));
    msc::save_sip_phone(registered, stored);
    SipPhoneAccount again(services);
    // The new object gets just the key and the model; everything else has to come from Load.
    again.SetDeviceKey(account.GetDeviceKey());
    again.SetModel(*desk);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.FreeLineExtensions(), std::vector<std::string>{"7101"});
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(Record("hardphone-7101")->contact, registered.contact);
    // One reload came from the first Save and one from Load and the second Save together, so
    // loading an unchanged account adds none of its own.
    EXPECT_EQ(services.reloads, 2);

    // Deleted: terminal, record and device go.
    ASSERT_TRUE(again.Delete());
    EXPECT_EQ(services.removed, std::vector<std::string>{"7101"});
    EXPECT_TRUE(RecordKeys().empty());
    EXPECT_FALSE(DeviceStored(account.GetDeviceKey()));
}

TEST_F(ServerConsolePhoneDeviceTest, AUsersLineTakesTheUsersNumberAndANewPasswordAndNoTerminal)
{
    SipPhoneAccount account(services);
    // The extension, name and password are all blank here; alice's number 7201 comes from the fake
    // directory.
    Fill(account, "1", "", "alice");
    ASSERT_TRUE(account.Save());
    EXPECT_EQ(Text(account, "{extension.1}"), "7201");
    EXPECT_EQ(Text(account, "{auth_name.1}"), "7201");
    const std::string password = Text(account, "{auth_password.1}");
    EXPECT_EQ(password.size(), 16u);
    ASSERT_TRUE(Record("hardphone-7201"));
    // The password is made during Save and can't be known beforehand, so the hash is compared with
    // one computed from the text read back.
    EXPECT_EQ(Record("hardphone-7201")->account.hash, DigestHA1("7201", "PBX", password));
    EXPECT_TRUE(services.added.empty());

    // The user's number changed in the directory: the load applies the account again.
    services.users["alice"] = "7205";
    SipPhoneAccount again(services);
    again.SetDeviceKey(account.GetDeviceKey());
    again.SetModel(*desk);
    // No Save follows, so the record for 7205 can only come from Load itself. The password must
    // stay the same, or the phone's present credentials would stop matching.
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(Text(again, "{auth_password.1}"), password);
    ASSERT_TRUE(Record("hardphone-7205"));
    EXPECT_EQ(Record("hardphone-7205")->dpattern, "7205");
}

TEST_F(ServerConsolePhoneDeviceTest, ARefusedAccountWritesNothingAnywhere)
{
    SipPhoneAccount other(services);
    Fill(other, "1", "7150");
    ASSERT_TRUE(other.Save());
    // Clears what the first phone added, so that the emptiness check at the end speaks for the
    // refused accounts alone. The reload count is not cleared, which is why 1 is expected there.
    services.added.clear();
    struct Case {
        const char *extension, *user;
        PhoneApplyFailure failure;
        // The line at fault, counted from 1; 0 when the refusal is not tied to a line.
        int line;
    } cases[] = {
        {"71a1", "", PhoneApplyFailure::BadExtension, 1},
        {"", "nobody", PhoneApplyFailure::UnknownUser, 1},
        {"", "Alice", PhoneApplyFailure::UnknownUser, 1}, // names compare exactly
        {"7150", "", PhoneApplyFailure::Invalid, 0},      // the other phone's extension
    };
    for (const Case& c : cases) {
        SipPhoneAccount account(services);
        Fill(account, "1", c.extension, c.user);
        EXPECT_FALSE(account.Save()) << c.extension << c.user;
        EXPECT_EQ(account.LastFailure(), c.failure) << c.extension << c.user;
        EXPECT_EQ(account.FailedLine(), c.line) << c.extension << c.user;
        // Comparing the whole list, rather than looking for one key, also catches a record written
        // under an unexpected name.
        EXPECT_EQ(RecordKeys(), std::vector<std::string>{"hardphone-7150"});
        EXPECT_FALSE(DeviceStored(account.GetDeviceKey()));
    }
    EXPECT_TRUE(services.added.empty());
    EXPECT_EQ(services.reloads, 1);
}

// A line that names a user takes the user's number and can be renumbered or placed only
// through the user: its extension and workstations are read-only until the name is emptied,
// which leaves their texts as they were.
TEST_F(ServerConsolePhoneDeviceTest, AUsersLineIsReadOnlyUntilTheUserIsTakenAway)
{
    SipPhoneAccount account(services);
    Fill(account, "2", "7101");
    // Looks the parameter up by walking the lines. An unknown id records a failure before false is
    // returned, so a mistyped id can't pass as "not read-only".
    auto readOnly = [&](const char* id) {
        for (CProvLine& line : account.Model().Lines())
            for (CProvParamGroup& group : line.Groups())
                for (CProvParam& param : group.Params())
                    if (param.Id() == id) return param.Value()->IsExempt();
        ADD_FAILURE() << "no " << id;
        return false;
    };
    auto extension2 = [&] {
        std::string text;
        account.Model().GetParamText("{extension.2}", ParamWhat::Text, text);
        return text;
    };
    const char* ids[] = {"{extension.2}", "{workstation_name.2}"};
    EXPECT_FALSE(account.FillLineFromUser("nobody", 2));
    for (const char* id : ids) EXPECT_FALSE(readOnly(id)) << id;

    ASSERT_TRUE(account.FillLineFromUser("alice", 2));
    EXPECT_EQ(extension2(), "7201");
    for (const char* id : ids) EXPECT_TRUE(readOnly(id)) << id;
    EXPECT_FALSE(readOnly("{extension.1}")); // the other line is left as it was

    // An empty name is accepted and frees the line, whereas the unknown name above is refused and
    // changes nothing.
    ASSERT_TRUE(account.FillLineFromUser("", 2));
    for (const char* id : ids) EXPECT_FALSE(readOnly(id)) << id;
    EXPECT_EQ(extension2(), "7201");
}

// The count is held between 0 and the four lines of the model: "9" gives 4, and "0" gives no
// account lines at all. AccountLines has to agree with ActiveLineCount in each case.
TEST_F(ServerConsolePhoneDeviceTest, TheLineCountKeepsWithinTheModelsLines)
{
    const struct {
        const char* lines;
        int active;
    } cases[] = {{"1", 1}, {"4", 4}, {"9", 4}, {"0", 0}};
    for (const auto& c : cases) {
        SipPhoneAccount account(services);
        Fill(account, c.lines, "7101");
        EXPECT_EQ(account.ActiveLineCount(), c.active) << c.lines;
        EXPECT_EQ(account.AccountLines().size(), static_cast<std::size_t>(c.active)) << c.lines;
    }
}

} // namespace
} // namespace KELvo::ServerConsole
