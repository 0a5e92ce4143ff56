// The destination-pattern check and the account digest as the console applies them: what a
// pattern row takes, and what an account row stores for a name, a realm and a password.
#include "Components/MediaServer/VoxcoreConsole/Core/FieldAccessors.h"
#include "Components/MediaServer/VoxcoreConsole/Core/tests/ConsoleCoreSupport.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"
#include "Components/MediaServer/utils/digest.h"
#include "Platform/Com/Bstr.h"

#include <gtest/gtest.h>

namespace {

namespace schema = msc::schema;
using MscTree::Place;
using MscTree::RawKey;

// Drives one kind of field accessor over a key in the store and over a record in memory, and
// checks that both accept, refuse and keep a pattern alike. The account case works on the store
// alone: it sets an account through its accessor, then reads the raw values below the phone's key,
// so the digest is compared with fixed texts. Refusals gather in the fixture's services object,
// which both accessors share.
class PatternsAndDigestsTest : public Testing::TempStateRootTest {
protected:
    ConsoleCore::Services services;

    std::string StoredHash(const std::string& phone)
    {
        std::string hash;
        // A fatal assertion needs a method that returns void, so a failed query is recorded here
        // and the case goes on with whatever text it has.
        EXPECT_EQ(RawKey(phone + "\\user_account").QueryString("hash", hash), 0);
        return hash;
    }
};

TEST_F(PatternsAndDigestsTest, DestinationPatterns)
{
    // Empty alternatives around "|" pass. A bracket takes one digit, a dash and one digit, in
    // either order: "[5-2]" passes, while "[2-55]" and "[25]" fail. The last text is a 7 followed
    // by a two-byte UTF-8 letter.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},       {"|", true},       {"12|", true},    {"||3", true},    {"[2-5]", true},
        {"[5-2]", true},  {"[25]", false},   {"[2-55]", false}, {"[a-5]", false}, {"[2-5", false},
        {"12 3", false},  {"x", true},       {"X", true},      {"y", false},     {"1$2", true},
        {"]", false},     {"-", false},      {"*", false},     {"#", false},     {"7\xc3\xa9", false},
    };
    const std::string route = "dialplan\\sip_routes\\r1";
    RawKey(route).SetString("dpattern", "100");
    auto stored = msc::make_param_accessor<schema::sip_route_schema, schema::dpattern_tag>(Place(route), services);
    msc::sip_route copy = msc::new_console_record<schema::sip_route_schema>();
    auto in_memory = msc::make_param_accessor<schema::sip_route_schema, schema::dpattern_tag>(copy, services);
    for (const auto& c : cases) {
        const std::u16string text = Platform::Utf8ToUtf16(c.text);
        // The refusal count below is per pattern, so what earlier patterns left must go first.
        services.refusals.clear();
        EXPECT_EQ(msc::is_valid_dpattern(c.text), c.valid) << c.text;
        EXPECT_EQ(stored->validate(text), c.valid) << c.text;
        EXPECT_EQ(in_memory->validate(text), c.valid) << c.text;
        if (c.valid) {
            EXPECT_TRUE(services.refusals.empty()) << c.text;
            stored->set(text);
            in_memory->set(text);
            EXPECT_EQ(stored->get(), text);
            EXPECT_EQ(copy.dpattern, c.text);
        } else {
            // Two refusals are one from each accessor's validate; the plain check before them
            // reports none. The assertion is fatal because the next line indexes the list.
            ASSERT_EQ(services.refusals.size(), 2u) << c.text;
            EXPECT_EQ(services.refusals[0].caption, u"Destination Pattern");
            // Both places still hold the last accepted pattern. For "[25]" that is "[5-2]", and it
            // must survive both throwing calls.
            const std::u16string before = stored->get();
            const std::string before_copy = copy.dpattern;
            EXPECT_THROW(stored->set(text), msc::msc_error) << c.text;
            EXPECT_THROW(in_memory->set(text), msc::msc_error) << c.text;
            EXPECT_EQ(stored->get(), before);
            EXPECT_EQ(copy.dpattern, before_copy);
        }
    }
}

TEST_F(PatternsAndDigestsTest, AccountDigests)
{
    const std::string phone = "dialplan\\sip_phones\\p1";
    auto account = msc::make_param_accessor<schema::sip_phone_schema, schema::user_account_tag>(Place(phone), services);

    account->set({"", "", ""});
    EXPECT_EQ(StoredHash(phone), "4501c091b0366d76ea3218b6cfdd8097"); // md5sum of "::"
    EXPECT_EQ(msc::to_string(*account), u"@");

    // The text as md5sum gives it.
    account->set({"7101", "pbx.example", "secret"});
    // Name, realm and password are joined by colons before digesting, here
    // 7101:pbx.example:secret.
    EXPECT_EQ(StoredHash(phone), "264a6ac112fd909a926298dbec393afc");
    // The password comes back empty because the store holds just its digest.
    EXPECT_EQ(account->get(), (KELvo::ConsoleUi::account{"7101", "pbx.example", ""}));

    // Only the realm changed: another hash.
    account->set({"7101", "pbx2.example", "secret"});
    EXPECT_NE(StoredHash(phone), "264a6ac112fd909a926298dbec393afc");

    // A name with a blank is digested as typed, as a phone computes it.
    account->set({"front desk", "pbx.example", "pw"});
    // The digested name has a real blank, not the "%20" of the stored name checked below.
    EXPECT_EQ(StoredHash(phone), "75601a242936d2b39608d22a0eb5d6e4");
    EXPECT_EQ(msc::to_string(*account), u"front desk@pbx.example");
    std::string name;
    RawKey(phone + "\\user_account").QueryString("name", name);
    EXPECT_EQ(name, "front%20desk"); // the store's text form of the name, read back as typed

    // The password is kept nowhere.
    std::string tree = MscTree::ExportedTree();
    // The quotes restrict the search to a whole quoted text, as two bare letters could occur
    // inside some other word.
    EXPECT_EQ(tree.find("\"pw\""), std::string::npos);
    EXPECT_EQ(tree.find("secret"), std::string::npos);
}

} // namespace
