/*
 * Checks how a tree of parameter collections is turned into a flat list of entries, each with a
 * proxy that keeps its own copy of the value. The accessors of the test collection work on a
 * shared record, so a test can change the record behind the proxies and see which side a call
 * reads. Committing writes kept values back to the record where the two differ.
 */
#include "Components/Mmc/ConsoleUi/ParamEntries.h"
#include "Testing/FakeParamAccessors.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::ConsoleUi;

TEST(ParamEntries, NestedCollectionsBecomeGroupsInEntryOrder)
{
    Testing::TestRecord record;
    record.number = 5060;
    Testing::TestCollection top;
    top.AddInt(u"Port", u"The port", record.number);
    auto& auth = top.AddGroup(u"Authentication");
    auth.AddEnum(u"Enabled", u"On or off", record.choice, Testing::YesNo());
    auth.AddPassword(u"Account", u"", record.account);
    top.AddString(u"Pattern", u"", record.text);

    const std::vector<ParamEntry> entries = EnumerateEntries(top);
    // Three parameters at the top and in the group come out in the order they were added, and the
    // group itself makes no entry. The string added after the group is back in the unnamed group.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].group, u"");
    EXPECT_EQ(entries[0].kind, ParamKind::Int);
    EXPECT_EQ(entries[0].description, u"The port");
    EXPECT_EQ(entries[1].group, u"Authentication");
    EXPECT_EQ(entries[1].kind, ParamKind::Enum);
    EXPECT_EQ(entries[2].kind, ParamKind::Password);
    EXPECT_EQ(entries[3].group, u"");
    EXPECT_EQ(entries[3].kind, ParamKind::String);
    EXPECT_EQ(entries[0].proxy->value_text(), u"5060");
    EXPECT_EQ(entries[1].proxy->value_text(), u"No");
}

TEST(ParamEntries, ValueTexts)
{
    Testing::TestRecord record;
    Testing::TestCollection top;
    auto* choice = top.AddEnum(u"Mode", u"", record.choice, {{u"Fast", 3}, {u"Slow", 7}});
    top.AddPassword(u"Account", u"", record.account);
    top.AddMultistring(u"Lines", u"", record.lines);
    struct Case {
        int choice;
        KELvo::ConsoleUi::account account;
        std::u16string lines;
        std::u16string choiceText;
        std::u16string accountText;
    };
    const Case cases[] = {
        {7, {"alice", "example.org", "secret"}, u"a|b", u"Slow", u"alice@example.org"},
        // A value no option has shows empty, as does an account without a realm or a user.
        {4, {"alice", "", "secret"}, u"", u"", u""},
        {3, {"", "example.org", "x"}, u"x", u"Fast", u""},
        {3, {"вася", "пример.рф", "x"}, u"x", u"Fast", u"вася@пример.рф"},
    };
    for (const Case& c : cases) {
        record.choice = c.choice, record.account = c.account, record.lines = c.lines;
        // The entries are made anew for each case, since a proxy shows the value it read when it
        // was made and would not notice the new record.
        const std::vector<ParamEntry> entries = EnumerateEntries(top);
        EXPECT_EQ(entries[0].proxy->value_text(), c.choiceText);
        EXPECT_EQ(entries[1].proxy->value_text(), c.accountText);
        EXPECT_EQ(entries[2].proxy->value_text(), c.lines);
    }
    // Each of the four enumerations reads the value at least once.
    EXPECT_GE(choice->calls.get, 4);
}

TEST(ParamEntries, ProxiesKeepWhatTheySetAndPassTheRestThrough)
{
    Testing::TestRecord record;
    record.number = 1;
    Testing::TestCollection top;
    auto* number = top.AddInt(u"N", u"", record.number);
    number->how.readOnly = true;
    const std::vector<ParamEntry> entries = EnumerateEntries(top);
    EXPECT_EQ(number->calls.get, 1); // read once when the proxy is made
    int_param_accessor* proxy = entries[0].AsInt();
    ASSERT_NE(proxy, nullptr);
    // The typed access gives null when the entry is of another kind, so callers can use it as a
    // test.
    EXPECT_EQ(entries[0].AsString(), nullptr);
    EXPECT_TRUE(proxy->is_read_only());
    EXPECT_TRUE(proxy->validate(9));
    // The read-only flag is reported to the caller but does not stop a set: the 9 reaches the
    // record and the kept value alike.
    proxy->set(9);
    EXPECT_EQ(record.number, 9);
    EXPECT_EQ(entries[0].proxy->value_text(), u"9");
    record.number = 12;
    // The text comes from the kept value, so it still shows 9 while the record holds 12. Only the
    // get below reads the record again and renews the kept value.
    EXPECT_EQ(entries[0].proxy->value_text(), u"9");
    EXPECT_EQ(proxy->get(), 12);
    EXPECT_EQ(entries[0].proxy->value_text(), u"12");
}

TEST(ParamEntries, CommitSetsOnlyChangedValuesAndCommitsTheRestAfterARefusal)
{
    Testing::TestRecord record;
    record.number = 10, record.text = u"a", record.lines = u"x|y", record.account = {"u", "r", "p"};
    record.choice = 1;
    Testing::TestCollection top;
    auto* number = top.AddInt(u"N", u"", record.number);
    auto* text = top.AddString(u"S", u"", record.text);
    auto* lines = top.AddMultistring(u"M", u"", record.lines);
    auto* password = top.AddPassword(u"P", u"", record.account);
    auto* choice = top.AddEnum(u"E", u"", record.choice, Testing::YesNo());
    const std::vector<ParamEntry> entries = EnumerateEntries(top);

    // Nothing changed under the grid: nothing is set.
    EXPECT_TRUE(CommitEntries(entries));
    // A commit compares the kept value with the present one before it sets, so an untouched record
    // sees no set from any of the five kinds.
    EXPECT_EQ(number->calls.set + text->calls.set + lines->calls.set + password->calls.set + choice->calls.set, 0);

    // The record changed under the kept values; the string refuses, the rest still go back.
    record.number = 11, record.text = u"b", record.account.password = "other", record.choice = 0;
    text->how.refuse = true;
    // One refusal makes the whole result false but does not end the loop: the password and the
    // choice come after the string and are still put back.
    EXPECT_FALSE(CommitEntries(entries));
    EXPECT_EQ(record.number, 10);
    EXPECT_EQ(record.text, u"b");
    // A difference in the password alone is enough for the account to count as changed.
    EXPECT_EQ(record.account.password, "p");
    EXPECT_EQ(record.choice, 1);
    EXPECT_EQ(lines->calls.set, 0);
    EXPECT_EQ(text->calls.set, 0);
    // The kept value is validated before it is set. The refusal therefore leaves the record at b,
    // with no set made.
    EXPECT_EQ(text->validated, std::vector<std::u16string>{u"a"});
}

} // namespace
