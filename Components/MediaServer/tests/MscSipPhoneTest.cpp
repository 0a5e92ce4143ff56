// SIP phones of the dial plan: the values a new phone is written with, what a load makes of a
// phone key holding only part of them, and the pattern a phone must have.
#include "Components/MediaServer/msc/dpattern.h"
#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Platform::Registry::Key;

// Takes SIP phones through the store and back, and tries the pattern rule on its own. Phones made
// by new_sip_phone are written with add_sip_phone or save_sip_phone, while RawPhone builds keys
// that hold only chosen values; both kinds come back through load_sip_phone. SetUp opens the
// phones directory, creating the path to it, before each fixture test. A load fills in optional
// values and throws for required ones, and the writing calls check the pattern before they touch
// the store.
class MscSipPhoneTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override { directory_ = msc::sip_phones_directory(msc::open_configuration_root()); }

    // A phone key written value by value, as another program may have left it.
    Key RawPhone(const char* label)
    {
        // Create makes a bare key with none of the values that add_sip_phone would write, so a
        // test controls exactly what the load finds.
        Key key;
        EXPECT_EQ(directory_.key.Create(label, key), 0);
        return key;
    }

    msc::reg_record directory_;
};

TEST(MscDestinationPattern, WhatIsAPattern)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // The table marks the edges of the rule. A range takes one digit on each side of its dash, so
    // "[1-23]" and "[12]" fail, yet "[5-2]" passes because the order of the digits is not checked.
    // An empty alternative, as in "12|", passes as well.
    const Case cases[] = {
        {"", true},          {"2001", true},      {"+7495x$", true},    {"7x$|8[0-4]", true},
        {"12|", true},       {"20x1|2100", true}, {"X1", true},         {"[5-2]", true},
        {"12 3", false},     {"1-2", false},      {"[1-23]", false},    {"[12]", false},
        {"[a-b]", false},    {"#", false},        {"20*1", false},      {"[1-2", false},
        {"softphone-1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(msc::is_valid_dpattern(c.text), c.valid) << c.text;
}

TEST_F(MscSipPhoneTest, TheDialPlanAndItsPhonesAreCreatedOnFirstAccess)
{
    Key phones;
    // The path is opened from the top of the store with Open, which does not create, so the key
    // must already have been made by SetUp.
    ASSERT_EQ(Key::Root(Platform::Registry::RootKey::LocalMachine)
                  .Open(std::string(msc::configuration_root_path) + "\\dialplan\\sip_phones", phones),
              0);
    std::vector<std::string> labels;
    ASSERT_EQ(msc::list_subkeys(directory_, labels), Platform::S_OK);
    EXPECT_TRUE(labels.empty());
}

TEST_F(MscSipPhoneTest, ANewPhoneReadsBackWithItsCreateValues)
{
    msc::sip_phone phone = msc::new_sip_phone("2001");
    msc::add_sip_phone(directory_, phone);
    msc::reg_record record;
    // The record is looked up again by its label instead of using the one add_sip_phone returns,
    // so the test also shows that the phone is filed under that name.
    ASSERT_TRUE(msc::find_record(directory_, "2001", record));
    const msc::sip_phone loaded = msc::load_sip_phone(record);
    EXPECT_EQ(loaded.label, "2001");
    EXPECT_EQ(loaded.dpattern, "2001");
    EXPECT_TRUE(loaded.authenticate_register);
    EXPECT_TRUE(loaded.authenticate_invite) << "a new phone proves its INVITEs";
    EXPECT_FALSE(loaded.sync_with_user_directory);
    EXPECT_EQ(loaded.priority, 0);
    EXPECT_TRUE(loaded.account.name.empty() && loaded.account.realm.empty() && loaded.account.hash.empty());
    EXPECT_TRUE(loaded.media.enable_g711a);
    EXPECT_FALSE(loaded.media.enable_g711u);
    EXPECT_TRUE(loaded.media.enable_rfc2833);
    EXPECT_EQ(loaded.media.g711_ptime, 0);
}

TEST_F(MscSipPhoneTest, EveryFieldSurvivesSaveAndLoad)
{
    msc::sip_phone phone = msc::new_sip_phone("desk");
    phone.dpattern = "20x1|2100";
    phone.account = {"user_account", "ivan petrov", "KELVO", "0123456789abcdef0123456789abcdef"};
    // After the label, each codec value differs from its default (true, false, true, 0), so a
    // field dropped by the save or the load cannot pass unnoticed.
    phone.media = {"media_options", false, true, false, 20};
    phone.priority = 100;
    phone.authenticate_register = false;
    phone.authenticate_invite = false;
    phone.sync_with_user_directory = true;
    phone.contact = "<sip:2001@192.0.2.7:5060>";
    phone.callid = "a84b4c76e66710@pc33";
    phone.seq = 314159;
    // Far beyond 32 bits: the value survives only if both halves are stored and joined again in
    // the right order.
    phone.expires = 133'000'000'000'000'000;
    phone.description = "Reception, 2nd floor";
    const msc::reg_record record = msc::add_sip_phone(directory_, phone);

    const msc::sip_phone loaded = msc::load_sip_phone(record);
    EXPECT_EQ(loaded.dpattern, phone.dpattern);
    EXPECT_EQ(loaded.account.name, phone.account.name);
    EXPECT_EQ(loaded.account.realm, phone.account.realm);
    EXPECT_EQ(loaded.account.hash, phone.account.hash);
    EXPECT_EQ(loaded.media.enable_g711a, phone.media.enable_g711a);
    EXPECT_EQ(loaded.media.enable_g711u, phone.media.enable_g711u);
    EXPECT_EQ(loaded.media.enable_rfc2833, phone.media.enable_rfc2833);
    EXPECT_EQ(loaded.media.g711_ptime, 20);
    EXPECT_EQ(loaded.priority, 100);
    EXPECT_FALSE(loaded.authenticate_register);
    EXPECT_FALSE(loaded.authenticate_invite) << "a stored 0 is kept";
    EXPECT_TRUE(loaded.sync_with_user_directory);
    EXPECT_EQ(loaded.contact, phone.contact);
    EXPECT_EQ(loaded.callid, phone.callid);
    EXPECT_EQ(loaded.seq, phone.seq);
    EXPECT_EQ(loaded.expires, phone.expires);
    EXPECT_EQ(loaded.description, phone.description);
}

TEST_F(MscSipPhoneTest, APhoneHoldingOnlyItsRequiredValuesLoadsWithTheDefaults)
{
    const Key key = RawPhone("2001");
    // A 2 and not a 1, to show that a load takes a number other than zero as true.
    ASSERT_EQ(key.SetDword("authenticate_register", 2), 0);
    Key account;
    // The account needs its three values for the load to succeed. media_options is left out
    // altogether, and the codec fields still come back with their defaults.
    ASSERT_EQ(key.Create("user_account", account), 0);
    for (const char* name : {"name", "realm", "hash"})
        ASSERT_EQ(account.SetString(name, "x"), 0);

    msc::reg_record record;
    ASSERT_TRUE(msc::find_record(directory_, "2001", record));
    const msc::sip_phone phone = msc::load_sip_phone(record);
    EXPECT_EQ(phone.dpattern, "2001") << "the label serves as the pattern";
    EXPECT_TRUE(phone.authenticate_register);
    EXPECT_TRUE(phone.authenticate_invite) << "INVITEs are proved unless a stored 0 says otherwise";
    EXPECT_EQ(phone.priority, 0);
    EXPECT_FALSE(phone.sync_with_user_directory);
    EXPECT_TRUE(phone.contact.empty() && phone.callid.empty() && phone.description.empty());
    EXPECT_EQ(phone.seq, 0);
    EXPECT_EQ(phone.expires, 0);
    EXPECT_TRUE(phone.media.enable_g711a && phone.media.enable_rfc2833);
    EXPECT_FALSE(phone.media.enable_g711u);
    EXPECT_EQ(phone.media.g711_ptime, 0);

    // key and record refer to the same store key, so the next load sees the new value without
    // another lookup.
    ASSERT_EQ(key.SetDword("authenticate_invite", 0), 0);
    EXPECT_FALSE(msc::load_sip_phone(record).authenticate_invite) << "a stored 0 keeps unauthenticated INVITEs";
}

TEST_F(MscSipPhoneTest, AMissingRequiredValueFailsTheLoad)
{
    // Each key lacks one thing a load cannot do without.
    struct Case {
        const char* label;
        // Each flag says whether that part is written. One of the two is false in each case, so
        // the failure can be traced to a single omission.
        bool registerFlag, account;
    };
    const Case cases[] = {
        {"no-account", true, false},
        {"no-register", false, true},
    };
    for (const Case& c : cases) {
        const Key key = RawPhone(c.label);
        if (c.registerFlag) {
            ASSERT_EQ(key.SetDword("authenticate_register", 1), 0);
        }
        if (c.account) {
            Key account;
            ASSERT_EQ(key.Create("user_account", account), 0);
            for (const char* name : {"name", "realm", "hash"})
                ASSERT_EQ(account.SetString(name, ""), 0);
        }
        msc::reg_record record;
        // Finding asks only whether the key exists. Whether its contents are complete is judged by
        // the load.
        ASSERT_TRUE(msc::find_record(directory_, c.label, record));
        EXPECT_THROW(msc::load_sip_phone(record), msc::msc_not_found_error) << c.label;
    }
    // The account's subkey is made by the load that then found it empty.
    Key account;
    EXPECT_EQ(directory_.key.Open("no-account\\user_account", account), 0);
}

TEST_F(MscSipPhoneTest, APatternThatDoesNotParseIsNeverWritten)
{
    msc::sip_phone phone = msc::new_sip_phone("2001");
    const msc::reg_record record = msc::add_sip_phone(directory_, phone);
    phone.dpattern = "20*1";
    // A harmless change travels with the bad pattern. If save wrote fields as it checked them,
    // this 7 could reach the store before the refusal.
    phone.priority = 7;
    EXPECT_THROW(msc::save_sip_phone(phone, record), msc::msc_error);
    const msc::sip_phone stored = msc::load_sip_phone(record);
    EXPECT_EQ(stored.dpattern, "2001");
    EXPECT_EQ(stored.priority, 0) << "nothing of the refused save was written";

    // Under a new label the same bad pattern reaches add_sip_phone, which has to refuse it before
    // creating the key, or an empty phone would stay in the directory.
    phone.label = "other";
    EXPECT_THROW(msc::add_sip_phone(directory_, phone), msc::msc_error);
    msc::reg_record none;
    EXPECT_FALSE(msc::find_record(directory_, "other", none)) << "no key for a refused phone";
}

} // namespace
