// The import wizard's model over a scripted directory and server: the picked accounts
// filtered with their messages, the proposed numbers and roles, a number given twice, the
// caption, and the run with its progress, its counts and its stop.
#include "Components/Configurator/FirstRunConsole/UserImport.h"
#include "FakeAccountServices.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace KELvo::FirstRun;
using KELvo::FirstRun::Tests::FakeServices;

class RecordedMessages : public IMessageSink {
public:
    void Show(const std::u16string& text, MessageIcon, const std::u16string& caption) override
    {
        shown.push_back(Platform::Utf16ToUtf8(caption) + ": " + Platform::Utf16ToUtf8(text));
    }
    std::vector<std::string> shown;
};

class ScriptedDirectory : public IImportDirectory {
public:
    std::vector<std::u16string> PickUsers() override { return picked; }
    bool IsSystemAccount(const std::u16string& sid) override { return system.count(sid) != 0; }
    std::set<std::u16string> ImportedSids() override { return imported; }
    AccountInfo Account(const std::u16string& sid) override
    {
        const std::u16string name = names.at(sid);
        return {name, name + u" Example", u""};
    }
    std::vector<std::u16string> picked;
    std::set<std::u16string> system, imported;
    std::map<std::u16string, std::u16string> names{{u"S-1", u"admin"}, {u"S-2", u"root"}, {u"S-3", u"carol"},
                                                   {u"S-4", u"dave"},  {u"S-5", u"erin"}, {u"S-6", u"fay"}};
};

class UserImportTest : public ::testing::Test {
protected:
    ScriptedDirectory directory_;
    RecordedMessages messages_;
    FakeServices services_;
    CAccountOperations operations_{services_, messages_};
    CUserImport import_{directory_, messages_};
};

TEST_F(UserImportTest, SystemAndImportedAccountsAreDroppedWithTheirMessages)
{
    directory_.system = {u"S-1", u"S-2"};
    directory_.imported = {u"S-3"};
    import_.LoadImported();
    directory_.picked = {u"S-1", u"S-2", u"S-3", u"S-4"};
    ASSERT_TRUE(import_.Pick());
    EXPECT_EQ(messages_.shown, (std::vector<std::string>{
                                   "Import Users: Users admin Example, root Example are system users of Kelvo.",
                                   "Import Users: User carol Example is already imported into Kelvo."}));
    ASSERT_EQ(import_.Entries().size(), 1u);
    EXPECT_EQ(import_.Entries()[0].accountSid, u"S-4");
    EXPECT_TRUE(import_.Entries()[0].agent);
    EXPECT_EQ(import_.Caption(0), u"Import user dave Example (1 from 1)");

    // Only such accounts, or none: the welcome page stays.
    messages_.shown.clear();
    directory_.picked = {u"S-1"};
    EXPECT_FALSE(import_.Pick());
    EXPECT_EQ(messages_.shown, (std::vector<std::string>{"Import Users: User admin Example is a system user of Kelvo."}));
    EXPECT_TRUE(import_.Entries().empty());
    directory_.picked.clear();
    EXPECT_FALSE(import_.Pick());
    EXPECT_EQ(messages_.shown.back(), "Import Users: No users specified for import");
}

TEST_F(UserImportTest, TheNextAccountsAreProposedTheNextNumbersAndTheSameRoles)
{
    directory_.picked = {u"S-4", u"S-5", u"S-6"};
    ASSERT_TRUE(import_.Pick());
    ServerUserParams first = import_.EntryForPage(0);
    first.extension = u"200";
    first.supervisor = true;
    ASSERT_TRUE(import_.AcceptEntry(0, first, operations_));
    ServerUserParams second = import_.EntryForPage(1);
    EXPECT_EQ(second.extension, u"201");
    EXPECT_TRUE(second.supervisor);
    EXPECT_EQ(second.accountSid, u"S-5");
    ASSERT_TRUE(import_.AcceptEntry(1, second, operations_));
    ServerUserParams third = import_.EntryForPage(2);
    EXPECT_EQ(third.extension, u"202");

    // A number another entry has is refused before the server is asked.
    third.extension = u"200";
    services_.calls.clear();
    EXPECT_FALSE(import_.AcceptEntry(2, third, operations_));
    EXPECT_EQ(messages_.shown.back(), "User Account Creation Wizard: Extension number already specified earlier");
    EXPECT_TRUE(services_.calls.empty());
    // Revisiting an entry shows what it holds.
    EXPECT_EQ(import_.EntryForPage(1).extension, u"201");
}

TEST_F(UserImportTest, TheRunReportsEachImportedEntryAndStopsWhenAsked)
{
    directory_.imported = {u"S-5"};
    import_.LoadImported();
    directory_.picked = {u"S-4", u"S-6"};
    ASSERT_TRUE(import_.Pick());
    import_.Entries().push_back({});  // an entry imported before the run counts as done
    import_.Entries().back().accountSid = u"S-5";
    import_.Entries()[0].extension = u"200";
    import_.Entries()[1].extension = u"201";
    import_.Entries()[1].SetKnowledgeWorker(true);
    std::vector<std::size_t> reported;
    import_.Run(operations_, [&](std::size_t n) { reported.push_back(n); }, [] { return false; });
    EXPECT_EQ(reported, (std::vector<std::size_t>{1, 2, 3, 3}));
    EXPECT_EQ(services_.users.size(), 2u);
    const ImportCounts counts = import_.CountsOver(3);
    EXPECT_EQ(counts.agents, 1);
    EXPECT_EQ(counts.knowledgeWorkers, 1);

    // A failing entry is passed over unreported; a stop ends the run after the current one.
    services_.failing.emplace("AddConfigurationUser", Platform::ComError(Platform::E_FAIL, std::string_view("down")));
    reported.clear();
    import_.Run(operations_, [&](std::size_t n) { reported.push_back(n); }, [] { return true; });
    EXPECT_EQ(reported, (std::vector<std::size_t>{3}));

    // Every row removed: the run reports 0 at once.
    import_.Clear();
    reported.clear();
    import_.Run(operations_, [&](std::size_t n) { reported.push_back(n); }, [] { return false; });
    EXPECT_EQ(reported, (std::vector<std::size_t>{0}));
}

} // namespace
