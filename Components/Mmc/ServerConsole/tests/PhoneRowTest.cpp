// What the "SIP phones" list shows of a phone: the status by model, the registration's end
// in local time, and the columns of a saved account's line 1.
#include "Components/Mmc/ServerConsole/Phones/PhoneRow.h"

#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/MediaServer/msc/store.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneDevice.h"
#include "Components/Mmc/ServerConsole/tests/PhoneServicesFake.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <ctime>

namespace KELvo::ServerConsole {
namespace {

constexpr const char* kPhones = R"(<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <line type="configurable">
    <group name="Line $" description="Settings of line $">
      <param id="{extension.$}" name="Extension $" description=""><value type="string" default=""/></param>
      <param id="{auth_name.$}" name="Name $" description=""><value type="string" default=""/></param>
      <param id="{auth_password.$}" name="Password $" description=""><value type="string" default=""/></param>
      <param id="{registration_id.$}" name="Registration $" description=""><value type="string" default=""/></param>
      <param id="{workstation_name.$}" name="Workstations $" description=""><value type="string" default=""/></param>
      <param id="{kelvo_user_name.$}" name="User $" description=""><value type="action" default="">select_user_name</value></param>
    </group>
  </line>
  <model id="desk" name="Desk phone" enable="true" lines="2:configurable">
    <group name="General" description="">
      <param id="{mac}" name="MAC" description=""><value type="string" default=""/></param>
      <param id="{number_lines}" name="Lines" description=""><value type="int" default="1"/></param>
    </group>
  </model>
</configuration>
)";

class ServerConsolePhonesNodeTest : public KELvo::Tests::ProvisioningTest {};

TEST_F(ServerConsolePhonesNodeTest, TheStatusFollowsTheModelId)
{
    // An empty model id and an id that names no model get different statuses, so a phone without a
    // model can be told from one whose model is not known.
    const struct {
        const char* model;
        std::u16string text;
        int image;
    } cases[] = {{"", u"uc", 29}, {"unknown_model", u"uk", 9}, {"desk", u"c", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const PhoneStatus status = PhoneStatusOf(c.model);
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.image, c.image);
    }
}

// The value counts 100 ns units from 1601: 12822675721 seconds, less the 11644473600 up to 1970,
// is 1178202121 in Unix time, which is 14:22:01 UTC on 3 May 2007. Moscow was on summer time,
// UTC+4, hence 18:22:01.
TEST_F(ServerConsolePhonesNodeTest, TheRegistrationEndIsWrittenInLocalTime)
{
    const struct {
        const char* zone;
        std::u16string text;
    } cases[] = {{"UTC", u"2007.05.03 14:22:01"}, {"Europe/Moscow", u"2007.05.03 18:22:01"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ::Testing::ScopedEnv zone("TZ", c.zone);
        // Changing TZ alone need not reach the C library's cached zone; tzset reads it again
        // before the conversion.
        tzset();
        EXPECT_EQ(RegisterExpiresText(128226757210000000LL), c.text);
    }
    // The loop's ScopedEnv is gone by now, so the zone is read once more and the last case's zone
    // does not linger in the process.
    tzset();
}

TEST_F(ServerConsolePhonesNodeTest, ASavedPhoneShowsItsLineOneAndItsRegistrationEnd)
{
    const CProvModel* desk = nullptr;
    ASSERT_TRUE(Start(kPhones).FindModel("desk", desk));
    PhoneFakes::FakePhoneServices services;
    SipPhoneAccount account(services);
    account.SetModel(*desk);
    // A reference, so the values set below land in the account's own model, which Save and
    // UpdatePhoneRow then work from.
    CProvModel& m = account.Model();
    m.SetParamValue("{mac}", 1, "0a1b2c3d4e5f");
    m.SetParamValue("{number_lines}", 1, "1");
    m.SetParamValue("{extension.1}", 1, "7101");
    m.SetParamValue("{auth_name.1}", 1, "7101");
    m.SetParamValue("{auth_password.1}", 1, "secret");
    m.SetParamValue("{workstation_name.1}", 1, "desk-1;desk-2");
    // Save has to come before the record is looked up below: it is what puts the phone into the
    // directory, under the MAC and "7101" joined by a hyphen.
    ASSERT_TRUE(account.Save());

    SipPhoneRow row;
    // A fresh row starts with the image of the unknown status, so the 6 expected after the update
    // proves that the image was really set.
    EXPECT_EQ(row.image, 9);
    UpdatePhoneRow(account, row);
    EXPECT_EQ(row.columns[SipPhoneRow::kStatus], u"c");
    EXPECT_EQ(row.image, 6);
    EXPECT_EQ(row.columns[SipPhoneRow::kExtension], u"7101");
    // No {kelvo_user_name.1} was set, so the user column stays empty although the line has an
    // extension.
    EXPECT_EQ(row.columns[SipPhoneRow::kUser], u"");
    EXPECT_EQ(row.columns[SipPhoneRow::kWorkstations], u"desk-1;desk-2");
    // The column shows the model's name, not its id "desk".
    EXPECT_EQ(row.columns[SipPhoneRow::kModel], u"Desk phone");
    EXPECT_EQ(row.columns[SipPhoneRow::kMac], u"0a1b2c3d4e5f");
    EXPECT_EQ(row.columns[SipPhoneRow::kExpires], u""); // never registered

    // Registered: the end shows; a record gone or never registered again leaves it.
    const std::string key = "0a1b2c3d4e5f-7101";
    // The registration end is written straight into the stored record and the account is not saved
    // again, so the row can get it only by reading the store.
    msc::reg_record record;
    const msc::reg_record directory = msc::sip_phones_directory(msc::open_configuration_root());
    ASSERT_TRUE(msc::find_record(directory, key, record));
    msc::sip_phone phone = msc::load_sip_phone(record);
    phone.expires = 128226757210000000LL;
    msc::save_sip_phone(phone, record);
    ::Testing::ScopedEnv zone("TZ", "UTC");
    tzset();
    UpdatePhoneRow(account, row);
    EXPECT_EQ(row.columns[SipPhoneRow::kExpires], u"2007.05.03 14:22:01");
    // A zero end does not overwrite the column. The same row object is passed again on purpose:
    // the old text survives in it, where a new row would show nothing.
    phone.expires = 0;
    msc::save_sip_phone(phone, record);
    UpdatePhoneRow(account, row);
    EXPECT_EQ(row.columns[SipPhoneRow::kExpires], u"2007.05.03 14:22:01");
    // No registration id: emptied.
    account.Model().SetParamValue("{registration_id.1}", 1, "");
    // The id was cleared in the model alone, without a Save. The record is still in the directory,
    // yet the column is emptied, so the model's id decides whether there is an end to show.
    UpdatePhoneRow(account, row);
    EXPECT_EQ(row.columns[SipPhoneRow::kExpires], u"");
}

} // namespace
} // namespace KELvo::ServerConsole
