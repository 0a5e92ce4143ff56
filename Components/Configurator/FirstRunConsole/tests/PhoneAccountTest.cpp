// The phone wizard's model: the users it offers, the checks of the number, alias and MAC
// pages, the summaries, and the finish sequence over a fake machine and the dial plan of a
// state root of its own.
#include "Components/Configurator/FirstRunConsole/PhoneAccount.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Components/Configurator/FirstRunConsole/RouteWizardModel.h"
#include "Components/Configurator/FirstRunConsole/ServerPhoneServices.h"
#include "Components/Configurator/FirstRunConsole/tests/FakePhoneServices.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::FirstRun;
using KELvo::FirstRun::Tests::FakePhoneServices;

// Users come back in the order the services give them, less those without a number and those whose
// number a device already has. Bob's 7102 is passed as taken, so Alice and Carol remain.
TEST(PhoneUsersTest, OffersUsersWithANumberNoDeviceHas)
{
    FakePhoneServices services;
    services.users = {{u"Alice", u"7101"}, {u"No number", u""}, {u"Bob", u"7102"}, {u"Carol", u"7103"}};
    EXPECT_EQ(ListableUsers(services, {u"7102"}), (std::vector<PhoneUser>{{u"Alice", u"7101"}, {u"Carol", u"7103"}}));
    // A toolkit failure keeps what was read before it.
    services.failing = {"ListUsers"};
    services.failAtUser = u"Bob";
    EXPECT_EQ(ListableUsers(services, {}), (std::vector<PhoneUser>{{u"Alice", u"7101"}}));
    services.failAtUser = u"Alice";
    EXPECT_TRUE(ListableUsers(services, {}).empty());
}

TEST(PhonePageChecksTest, RoamingNumbers)
{
    // Numbers are compared as text, not by value: "0042" is in use while "42" is free.
    const std::vector<std::u16string> provisioned{u"7101", u"0042"};
    // A message of 0 means the number is accepted. Nothing is trimmed first, so a single space is
    // an incorrect number and not an empty one.
    struct Case {
        const char16_t* number;
        unsigned message;
    } cases[] = {
        {u"7200", 0},
        {u"007", 0},  // leading zeros are digits like any other
        {u"", IDS_PHONE_NUMBER_EMPTY},
        {u"72a0", IDS_PHONE_NUMBER_INCORRECT},
        {u"72 0", IDS_PHONE_NUMBER_INCORRECT},
        {u" ", IDS_PHONE_NUMBER_INCORRECT},
        {u"+7200", IDS_PHONE_NUMBER_INCORRECT},
        {u"7101", IDS_PHONE_NUMBER_IN_USE},
        {u"0042", IDS_PHONE_NUMBER_IN_USE},
        {u"42", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckRoamingNumber(c.number, provisioned), c.message) << testing::PrintToString(std::u16string(c.number));
}

TEST(PhonePageChecksTest, MacAddresses)
{
    // The one address already in use. The same digits in upper case pass as new, because the
    // comparison keeps the case.
    const std::vector<std::u16string> configured{u"0004f2aabbcc"};
    // With kUnknownModel the address is not looked at, so any text passes. With a real model it
    // must be exactly 12 hexadecimal digits without separators: 11 digits, 13 digits, a "g" and
    // dashes are all refused.
    struct Case {
        const char16_t* mac;
        const char16_t* model;
        unsigned message;
    } cases[] = {
        {u"anything at all", kUnknownModel, 0},
        {u"", kUnknownModel, 0},
        {u"0004f2a1b2c3", u"base", 0},
        {u"0004F2A1B2C3", u"base", 0},
        {u"00-04-f2-a1-b2-c3", u"base", IDS_MAC_INVALID},
        {u"0004f2a1b2c", u"base", IDS_MAC_INVALID},
        {u"0004f2a1b2c3d", u"base", IDS_MAC_INVALID},
        {u"0004f2a1b2cg", u"base", IDS_MAC_INVALID},
        {u"", u"base", IDS_MAC_INVALID},
        {u"0004f2aabbcc", u"base", IDS_MAC_CONFIGURED},
        {u"0004F2AABBCC", u"base", 0},  // compared as written
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPhoneParams(c.mac, c.model, configured), c.message)
            << testing::PrintToString(std::u16string(c.mac));
}

TEST(PhonePageChecksTest, AliasesAreTrimmedAndJoined)
{
    // The spaces and the tab go from the ends only.
    EXPECT_EQ(TrimAlias(u"  desk-12.example.test\t"), u"desk-12.example.test");
    EXPECT_TRUE(AcceptsAlias(u" 10.0.0.5 "));
    // An alias is refused if nothing is left after trimming or if it contains a semicolon. The
    // semicolon separates aliases in the joined text, so "a;b" would read as two.
    for (const char16_t* refused : {u"", u"   ", u"\t", u"a;b", u";", u" ; "})
        EXPECT_FALSE(AcceptsAlias(refused)) << testing::PrintToString(std::u16string(refused));
    EXPECT_EQ(JoinAliases({u"desk-12", u"10.0.0.5"}), u"desk-12;10.0.0.5");
    EXPECT_EQ(JoinAliases({u"desk-12"}), u"desk-12");
    // An empty list gives empty text without a separator.
    EXPECT_EQ(JoinAliases({}), u"");
}

TEST(PhoneSummaryTest, AssignedAndRoaming)
{
    // Maps the shown name to the model id, so the summary has to search it by value to turn "base"
    // into "Base phone".
    const std::map<std::u16string, std::u16string> models{{u"Base phone", u"base"}, {u"Other model", kUnknownModel}};
    PhoneData data;
    data.userName = u"Alice Smith";
    data.phoneNumber = u"7101";
    data.modelId = u"base";
    data.mac = u"0004f2a1b2c3";
    EXPECT_EQ(PhoneSummary(data, models, 1033),
              u"User assigned with phone: Alice Smith\nExtension number: 7101\n\nPhone model: Base phone\n"
              u"MAC address: 0004f2a1b2c3");
    // For a roaming phone the number and the workstations take the place of the user's name and
    // extension, although userName is still set.
    data.roaming = true;
    data.phoneNumber = u"7200";
    data.aliases = u"desk-12;10.0.0.5";
    // The MAC line stays in the summary but is empty for this model, even though an address was
    // entered above.
    data.modelId = kUnknownModel;
    EXPECT_EQ(PhoneSummary(data, models, 1033),
              u"Phone number: 7200\nWorkstation assigned to phone: desk-12;10.0.0.5\n\nPhone model: Other model\n"
              u"MAC address: ");
    // A model the map does not have shows by its id.
    data.modelId = u"gone";
    data.mac = u"0004f2a1b2c3";
    EXPECT_EQ(PhoneSummary(data, {}, 1033),
              u"Phone number: 7200\nWorkstation assigned to phone: desk-12;10.0.0.5\n\nPhone model: gone\n"
              u"MAC address: 0004f2a1b2c3");
}

TEST(PhoneRealmTest, TheDomainInDirectoryModeElseTheNetBiosName)
{
    FakePhoneServices services;
    EXPECT_EQ(PhoneRealm(services), u"PBX1");
    // Switches the fake to directory mode, so the domain name is the answer.
    services.mode = 3;
    EXPECT_EQ(PhoneRealm(services), u"corp.example.test");
    // The mode is still 3 but can no longer be read. That counts as not being in directory mode,
    // so the NetBIOS name is used and the caller sees no failure.
    services.failing = {"DirectoryMode"};
    EXPECT_EQ(PhoneRealm(services), u"PBX1");
}

TEST(PhoneRealmTest, TheHostsNetBiosNameIsItsShortNameInUpperCase)
{
    // Taken from the real host, so the exact name cannot be expected; only its form is checked.
    const std::u16string name = HostNetBiosName();
    EXPECT_FALSE(name.empty());
    // NetBIOS names hold at most 15 characters, so a longer host name has to be cut.
    EXPECT_LE(name.size(), 15u);
    EXPECT_EQ(name.find(u'.'), std::u16string::npos);
    // Only the letters a to z are ruled out; digits and hyphens may appear in the name.
    for (char16_t c : name)
        EXPECT_FALSE(c >= u'a' && c <= u'z') << Platform::Utf16ToUtf8(name);
}

// finish_ works on services_ by reference, so services_ must stay declared before it. One finish_
// serves the whole test, as the wizard does when Finish is pressed again after Back.
class PhoneFinishTest : public Testing::TempStateRootTest {
protected:
    // A complete phone for a user with a known model. Tests change single fields of it to reach
    // the other branches.
    PhoneData Assigned()
    {
        PhoneData data;
        data.userName = u"Alice Smith";
        data.phoneNumber = u"7101";
        data.modelId = u"base";
        data.mac = u"0004F2A1B2C3";
        data.password = u"a1b2c3";
        return data;
    }

    // The phone records of the dial plan, by label.
    std::map<std::string, msc::sip_phone> Phones()
    {
        // Reads the directory again at each call, so the checks see what was really written to the
        // configuration.
        return msc::load_directory<msc::schema::sip_phones_tag>(msc::sip_phones_directory(msc::open_configuration_root()));
    }

    FakePhoneServices services_;
    CCreatePhoneAccount finish_{services_};
};

TEST_F(PhoneFinishTest, AnAssignedPhoneGetsARecordAndADeviceButNoTerminal)
{
    PhoneData data = Assigned();
    // Passed as a variable because Finish may change it; see the model test below, where it clears
    // the address.
    ASSERT_TRUE(finish_.Finish(data));
    EXPECT_TRUE(services_.terminals.empty());
    const auto phones = Phones();
    ASSERT_EQ(phones.size(), 1u);
    const msc::sip_phone& phone = phones.begin()->second;
    // The registration id is the label of the record and is also given to the device, which ties
    // the two together.
    EXPECT_EQ(phones.begin()->first, finish_.RegistrationId());
    EXPECT_EQ(phone.dpattern, "7101");
    EXPECT_EQ(phone.account.name, "7101");
    EXPECT_EQ(phone.account.realm, "PBX1");
    // The digest covers the number, the realm and the password, so a change to any of them needs a
    // new record.
    EXPECT_EQ(phone.account.hash, ComputeAccountDigest("7101", "PBX1", "a1b2c3"));
    EXPECT_TRUE(phone.authenticate_register);
    EXPECT_FALSE(phone.authenticate_invite);
    EXPECT_FALSE(phone.sync_with_user_directory);
    EXPECT_EQ(phone.priority, 0);
    EXPECT_TRUE(phone.media.enable_g711a);
    EXPECT_FALSE(phone.media.enable_g711u);
    EXPECT_TRUE(phone.media.enable_rfc2833);
    // Applying is enough when the services offer it; the reload is kept for when they do not.
    EXPECT_EQ(services_.applied, 1);
    EXPECT_EQ(services_.reloads, 0);
    ASSERT_EQ(services_.devices.size(), 1u);
    const auto& device = services_.devices[0];
    EXPECT_EQ(device.mac, u"0004F2A1B2C3");
    EXPECT_EQ(device.number, u"7101");
    EXPECT_EQ(device.modelId, u"base");
    EXPECT_EQ(device.authName, u"7101");
    EXPECT_EQ(device.password, u"a1b2c3");
    EXPECT_FALSE(device.roaming);
    // For an assigned phone this field carries the user's name, for a roaming one the aliases.
    EXPECT_EQ(device.userOrAliases, u"Alice Smith");
    EXPECT_EQ(device.registrationId, finish_.RegistrationId());
}

TEST_F(PhoneFinishTest, ARoamingPhoneGetsItsTerminalAndANumberChangedAfterBackReachesEverything)
{
    PhoneData data = Assigned();
    data.roaming = true;
    data.phoneNumber = u"7200";
    data.aliases = u"desk-12;10.0.0.5";
    // The device is the last step, so when it fails the terminal and the dial plan record for 7200
    // have already been made.
    services_.deviceResult = Platform::E_FAIL;
    EXPECT_FALSE(finish_.Finish(data));
    // Back, another number, Finish again: the steps done stay, the new ones carry the number.
    services_.deviceResult = Platform::S_OK;
    data.phoneNumber = u"7201";
    // The same object runs the whole sequence again. No step is skipped as already done, or the
    // terminal and the record would keep the old number.
    ASSERT_TRUE(finish_.Finish(data));
    ASSERT_EQ(services_.terminals.size(), 2u);
    // Index 1 is the terminal of the second run; index 0, checked further down, still has 7200.
    const auto& terminal = services_.terminals[1];
    EXPECT_EQ(terminal.type, u"SIP");
    EXPECT_EQ(terminal.address, u"7201");
    EXPECT_EQ(terminal.displayName, u"terminal_w_7201");
    EXPECT_EQ(terminal.aliases, u"desk-12;10.0.0.5");
    EXPECT_EQ(terminal.pinHash, u"");
    EXPECT_EQ(services_.terminals[0].displayName, u"terminal_w_7200");
    const auto phones = Phones();
    // The record of the failed run is not taken back, so both numbers are in the dial plan.
    // RegistrationId() now names the newer one, which is why the lookup goes by it.
    ASSERT_EQ(phones.size(), 2u);
    const msc::sip_phone& phone = phones.at(finish_.RegistrationId());
    EXPECT_EQ(phone.dpattern, "7201");
    EXPECT_EQ(phone.account.name, "7201");
    EXPECT_EQ(phone.account.hash, ComputeAccountDigest("7201", "PBX1", "a1b2c3"));
    // The fake also recorded the device call that failed, so the successful one is at index 1.
    ASSERT_EQ(services_.devices.size(), 2u);
    EXPECT_EQ(services_.devices[1].number, u"7201");
    EXPECT_EQ(services_.devices[1].authName, u"7201");
    EXPECT_TRUE(services_.devices[1].roaming);
    EXPECT_EQ(services_.devices[1].userOrAliases, u"desk-12;10.0.0.5");
    EXPECT_EQ(services_.devices[1].password, u"a1b2c3");
}

TEST_F(PhoneFinishTest, WithoutAModelNoDeviceIsMadeAndWithoutTheApplyEntryTheReloadIsSent)
{
    PhoneData data = Assigned();
    // The address from Assigned() is still set here, so the check after Finish shows that it is
    // cleared in the caller's data.
    data.modelId = kUnknownModel;
    services_.hasApply = false;
    ASSERT_TRUE(finish_.Finish(data));
    EXPECT_EQ(data.mac, u"");
    EXPECT_TRUE(services_.devices.empty());
    // Sent once, in place of the apply and not in addition to it.
    EXPECT_EQ(services_.reloads, 1);
    EXPECT_EQ(services_.applied, 0);
    // The dial plan record does not depend on the model; only the device is left out.
    EXPECT_EQ(Phones().size(), 1u);
}

// Follows the sequence step by step: terminal, record, apply, device. Each failure returns false,
// leaves the earlier steps as they are and keeps the later ones from running.
TEST_F(PhoneFinishTest, AFailingStepEndsTheSequence)
{
    // The terminal: nothing after it.
    PhoneData data = Assigned();
    // Needed for this case, because an assigned phone gets no terminal and would never meet the
    // failure.
    data.roaming = true;
    services_.failing = {"AddTerminal"};
    EXPECT_FALSE(finish_.Finish(data));
    EXPECT_TRUE(Phones().empty());
    EXPECT_EQ(services_.applied, 0);
    // A number the schema refuses as a pattern: no record, no apply.
    services_.failing.clear();
    data = Assigned();
    // The space makes the pattern invalid. This phone is an assigned one again, so the record is
    // the first step that can fail.
    data.phoneNumber = u"71 01";
    EXPECT_FALSE(finish_.Finish(data));
    EXPECT_TRUE(Phones().empty());
    EXPECT_EQ(services_.applied, 0);
    // The apply answers an error: the record stays, no device.
    data = Assigned();
    services_.applyResult = Platform::E_FAIL;
    EXPECT_FALSE(finish_.Finish(data));
    // Exactly one record, so the two failed runs before this one left nothing in the dial plan.
    EXPECT_EQ(Phones().size(), 1u);
    EXPECT_TRUE(services_.devices.empty());
}

} // namespace
