// A user's prompts as the user node lists them, read from the real store on SQLite.
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Components/Mmc/PromptVaultConsole/PromptColumns.h"

#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/TextLanguage.h"

#include <gtest/gtest.h>

using namespace KELvo::PromptVaultConsole;
using Platform::Bstr;
using Platform::S_OK;

namespace {

// Reads, names, creates, renames and deletes a user's prompts over a real store. Seed puts
// versions into it, ServiceUserRecord loads the items one user lists, and PromptRecord gathers the
// language versions of one name. LoadItems comes before Items or CollectPrompts are looked at,
// while a PromptRecord made by hand is filled by Load over a connection. Changes are mostly
// confirmed through newly made records, so that the store is checked and not the memory of the
// object that made the change.
class ServiceRecordsTest : public KELvo::PromptEditing::Tests::VaultCase {
protected:
    // Turns each item into "name/language/status" and sorts the result, so comparisons do not
    // depend on the order in which the store returns items.
    static std::vector<std::string> Names(const ServiceUserRecord& user)
    {
        std::vector<std::string> names;
        for (const auto& item : user.Items())
            names.push_back(item->name + "/" + std::to_string(item->language) + "/" + std::to_string(item->status));
        std::sort(names.begin(), names.end());
        return names;
    }

    Testing::TextLanguage english_{1033};
};

} // namespace

TEST_F(ServiceRecordsTest, ANonSystemUserListsItsOwnAndOverriddenItemsButNotSystemOnlyOnes)
{
    Seed(u"System", u"shipped", 1033, u"Shipped");
    Seed(u"System", u"changed", 1033, u"Changed");
    Seed(u"alice", u"changed", 1033, u"Changed by Alice");
    Seed(u"alice", u"own", 1049, u"Own");

    ServiceUserRecord alice("Greetings", "alice", "Alice");
    ASSERT_TRUE(alice.LoadItems(false)) << Testing::ErrorDescription();
    EXPECT_FALSE(alice.ItemsStale());
    // "changed" exists for both System and alice in 1033 and gets status 2; "own" is hers alone
    // and gets 1. "shipped" has no version of hers and is left out.
    EXPECT_EQ(Names(alice), (std::vector<std::string>{"changed/1033/2", "own/1049/1"}));

    ServiceUserRecord system("Greetings", "System", "System Prompts");
    ASSERT_TRUE(system.LoadItems(false)) << Testing::ErrorDescription();
    // Seen from System the same "changed" item has status 0: alice's version does not show in this
    // list.
    EXPECT_EQ(Names(system), (std::vector<std::string>{"changed/1033/0", "shipped/1033/0"}));

    ServiceUserRecord lower("Greetings", "system", "system");
    EXPECT_FALSE(lower.IsSystem());
    // A user without versions is no failure: the load succeeds and the list is empty.
    ASSERT_TRUE(lower.LoadItems(false));
    EXPECT_TRUE(lower.Items().empty()) << "another case is another user, without versions of its own";
}

TEST_F(ServiceRecordsTest, TwoLanguagesOfOneNameMakeOnePromptAndPromptsSortByDisplayName)
{
    Seed(u"alice", u"b", 1033, u"beta");
    Seed(u"alice", u"b", 1031, u"Beta (de)");
    Seed(u"alice", u"a", 1033, u"Alpha");
    Seed(u"alice", u"c", 1033, u"gamma");

    ServiceUserRecord alice("Greetings", "alice", "Alice");
    ASSERT_TRUE(alice.LoadItems(true)) << Testing::ErrorDescription();
    std::vector<PromptRecord> prompts;
    alice.CollectPrompts(prompts);
    // Four versions were seeded, but the two of "b" share one name and fall together.
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].ItemName(), "a");
    EXPECT_EQ(prompts[1].ItemName(), "b");
    EXPECT_EQ(prompts[1].Versions().size(), 2u);
    EXPECT_EQ(prompts[1].Status(), kPromptUserOnly);
    EXPECT_EQ(prompts[1].DisplayName(), "Beta (de)") << "the lowest language with a user version";
    // The languages follow their ids, 1031 before 1033, and not the alphabet, which would put
    // English first.
    EXPECT_EQ(prompts[1].LanguageList(), "German, English");
    EXPECT_EQ(prompts[2].ItemName(), "c");
    EXPECT_EQ(prompts[0].User(), "alice");
    EXPECT_EQ(prompts[0].Service(), "Greetings");
}

TEST_F(ServiceRecordsTest, TheNextNewPromptNameFillsTheFirstGap)
{
    Seed(u"alice", u"one", 1033, u"Prompt 1");
    Seed(u"alice", u"three", 1033, u"Prompt 3");
    Seed(u"System", u"two", 1033, u"Prompt 2");
    ServiceUserRecord alice("Greetings", "alice", "Alice");
    std::string name;
    // No LoadItems is needed beforehand. Alice has "Prompt 1" and "Prompt 3", so the first free
    // number is 2, although System uses that name.
    ASSERT_EQ(alice.MakeUniqueDisplayName(name), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(name, "Prompt 2") << "a System-only version is not among the names the user lists";
    ServiceUserRecord system("Greetings", "System", "System Prompts");
    ASSERT_EQ(system.MakeUniqueDisplayName(name), Platform::S_OK);
    // System lists only "Prompt 2", so counting from 1 finds a free name at once.
    EXPECT_EQ(name, "Prompt 1");
}

// Stands outside the fixture because it needs a state in which no store is registered; it
// therefore brings its own state root, language and error box.
TEST(ServiceRecordsUnavailableTest, AStoreThatCannotBeLoadedLeavesTheItemsStale)
{
    Testing::TempStateRoot root;
    Testing::TextLanguage english(1033);
    std::vector<std::string> shown;
    SetErrorBox([&](const std::string& text, const std::string&) { shown.push_back(text); });
    ServiceUserRecord alice("Greetings", "alice", "Alice");
    EXPECT_FALSE(alice.LoadItems(false));
    EXPECT_TRUE(alice.ItemsStale());
    EXPECT_FALSE(alice.LoadItems(false));
    std::string name;
    // Without a readable list there is no way to tell which names are free, so an error comes back
    // and CreateItem below returns nothing.
    EXPECT_EQ(alice.MakeUniqueDisplayName(name), Platform::E_FAIL);
    EXPECT_FALSE(alice.CreateItem());
    EXPECT_TRUE(alice.Items().empty());
    EXPECT_EQ(shown.size(), 1u) << "the loading message is shown once";
    // The hook refers to the local vector shown, so it has to be removed before that goes out of
    // scope.
    SetErrorBox(nullptr);
}

TEST_F(ServiceRecordsTest, ANewPromptIsCommittedUnderAGuidWithTheNextFreeName)
{
    Seed(u"alice", u"one", 1033, u"Prompt 1");
    ServiceUserRecord alice("Greetings", "alice", "Alice");
    ASSERT_TRUE(alice.LoadItems(false));
    const auto prompt = alice.CreateItem();
    ASSERT_TRUE(prompt) << Testing::ErrorDescription();
    // A GUID in braces: 32 hexadecimal digits, 4 dashes and 2 braces make 38 characters.
    EXPECT_EQ(prompt->ItemName().size(), 38u);
    EXPECT_EQ(prompt->ItemName().front(), '{');
    EXPECT_EQ(prompt->ItemName().back(), '}');
    EXPECT_EQ(prompt->DisplayName(), "Prompt 2");
    EXPECT_EQ(prompt->Description(), "Put description here");
    EXPECT_EQ(prompt->Status(), kPromptUserOnly);
    // The new item joins the list already in memory, at its end, without another LoadItems.
    ASSERT_EQ(alice.Items().size(), 2u);
    EXPECT_EQ(alice.Items().back()->name, prompt->ItemName());

    // Committed: a fresh reading lists it.
    ServiceUserRecord again("Greetings", "alice", "Alice");
    ASSERT_TRUE(again.LoadItems(false));
    std::vector<PromptRecord> prompts;
    again.CollectPrompts(prompts);
    ASSERT_EQ(prompts.size(), 2u);
    // Prompts come sorted by display name, so "Prompt 2" follows "Prompt 1" and the new prompt is
    // at index 1.
    EXPECT_EQ(prompts[1].ItemName(), prompt->ItemName());
    EXPECT_EQ(prompts[1].DisplayName(), "Prompt 2");
}

TEST_F(ServiceRecordsTest, APromptReadsAllItsVersionsAndChecksItsNameAgainstTheOtherPrompts)
{
    Seed(u"System", u"greet", 1033, u"Hello");
    Seed(u"alice", u"greet", 1031, u"Hallo");
    Seed(u"alice", u"other", 1049, u"Privet");
    auto alice = Connect(u"alice");
    // Set for System, yet the prompt loaded over alice's connection below reports it as its
    // default language.
    ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"System"), 1031), S_OK);

    PromptRecord prompt("greet", "Greetings", "alice");
    ASSERT_EQ(prompt.Load(alice.Get()), S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(prompt.DefaultLanguage(), 1031);
    ASSERT_EQ(prompt.Versions().size(), 2u);
    // No single language has both versions: System's is 1033 and alice's 1031. The prompt still
    // counts as modified, because the status looks at all its languages together.
    EXPECT_EQ(prompt.Status(), kPromptModified);
    EXPECT_EQ(prompt.DisplayName(), "Hallo");

    // "Privet" belongs to the other prompt and is taken in any letter case. "Hello" and "Hallo"
    // are names of this prompt's own versions, which do not count against it.
    struct Case {
        const char* name;
        bool unique;
    } cases[] = {{"PRIVET", false}, {"privet", false}, {"Hello", true}, {"Hallo", true}, {"New", true}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that left it unwritten would
        // fail the check.
        bool unique = !c.unique;
        ASSERT_EQ(prompt.IsNameUnique(alice.Get(), c.name, &unique), S_OK) << Testing::ErrorDescription();
        EXPECT_EQ(unique, c.unique) << c.name;
    }
}

TEST_F(ServiceRecordsTest, RenamingWritesTheUsersOwnVersionsAndRefusesEmptyAndTakenNames)
{
    Seed(u"System", u"greet", 1033, u"Hello");
    Seed(u"alice", u"greet", 1031, u"Hallo");
    Seed(u"alice", u"other", 1049, u"Privet");
    Seed(u"System", u"shipped", 1033, u"Shipped");
    auto alice = Connect(u"alice");

    PromptRecord greet("greet", "Greetings", "alice");
    ASSERT_EQ(greet.Load(alice.Get()), S_OK);
    // The cases run in order on one record, so each starts from the name the previous one left.
    // Outer blanks are dropped before the checks: " \t " becomes empty and is refused, while "
    // Guten Tag " is kept as "Guten Tag". A refusal leaves the shown name as it was, and the
    // prompt's present name is accepted.
    struct Case {
        const char* name;
        RenameResult result;
        const char* shown;
    } cases[] = {
        {" \t ", RenameResult::kEmptyName, "Hallo"},
        {"PRIVET", RenameResult::kNameTaken, "Hallo"},
        {"Hallo", RenameResult::kRenamed, "Hallo"},
        {"  Guten Tag ", RenameResult::kRenamed, "Guten Tag"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RenamePrompt(greet, c.name), c.result) << c.name << ": " << Testing::ErrorDescription();
        EXPECT_EQ(greet.DisplayName(), c.shown) << c.name;
    }
    PromptRecord reread("greet", "Greetings", "alice");
    ASSERT_EQ(reread.Load(Connect(u"alice").Get()), S_OK);
    // Each language entry holds a user and a system version: alice's rename shows in 1031, where
    // she has her own.
    EXPECT_EQ(reread.Versions().at(1031).user->displayName, "Guten Tag");
    EXPECT_EQ(reread.Versions().at(1033).system->displayName, "Hello") << "the system version stays";

    // Only system versions: nothing of alice's own to write.
    PromptRecord shipped("shipped", "Greetings", "alice");
    ASSERT_EQ(shipped.Load(Connect(u"alice").Get()), S_OK);
    // The result is kRenamed even though alice has no version here, so it does not by itself mean
    // that something was written.
    EXPECT_EQ(RenamePrompt(shipped, "Mine"), RenameResult::kRenamed);
    PromptRecord shippedAgain("shipped", "Greetings", "System");
    ASSERT_EQ(shippedAgain.Load(Connect(u"System").Get()), S_OK);
    EXPECT_EQ(shippedAgain.DisplayName(), "Shipped");
}

TEST_F(ServiceRecordsTest, DeletingAPromptRemovesEveryLanguageOfTheUserAndKeepsTheSystemVersion)
{
    Seed(u"System", u"greet", 1033, u"Hello");
    Seed(u"alice", u"greet", 1033, u"Hi");
    Seed(u"alice", u"greet", 1031, u"Hallo");
    Seed(u"alice", u"other", 1049, u"Privet");

    // Within a caller's connection nothing is gone until it commits.
    PromptRecord other("other", "Greetings", "alice");
    auto batch = Connect(u"alice");
    // The record is not loaded first; its names are enough. With a connection passed in, the
    // deletion belongs to the caller's transaction, and the rollback below brings "other" back.
    ASSERT_EQ(DeletePrompt(other, batch.Get()), S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(batch->Rollback(Platform::VARIANT_FALSE), S_OK);

    PromptRecord greet("greet", "Greetings", "alice");
    // Without a connection the deletion is completed by the call itself, as the separate readings
    // below show.
    ASSERT_EQ(DeletePrompt(greet), S_OK) << Testing::ErrorDescription();

    ServiceUserRecord alice("Greetings", "alice", "Alice");
    ASSERT_TRUE(alice.LoadItems(false));
    EXPECT_EQ(Names(alice), (std::vector<std::string>{"other/1049/1"}));
    PromptRecord reread("greet", "Greetings", "alice");
    ASSERT_EQ(reread.Load(Connect(u"alice").Get()), S_OK);
    // Alice's versions in 1031 and 1033 are both gone. 1031 had no system version and vanishes,
    // while 1033 stays through System's.
    ASSERT_EQ(reread.Versions().size(), 1u);
    EXPECT_EQ(reread.EffectiveVersion(1033)->displayName, "Hello") << "the system version is effective again";
    EXPECT_EQ(reread.Status(), kPromptSystemOnly);
}

TEST_F(ServiceRecordsTest, AnOwnerNameTheStoreRefusesFailsThatUsersItemsOnly)
{
    Seed(u"System", u"shipped", 1033, u"Shipped");
    // The length 8 is given because the text holds a null character: 3 letters, the null and 4
    // letters. Built from the literal alone, the string would end after "nul".
    for (const std::string& owner : {std::string(".."), std::string("a/b"), std::string("nul\0here", 8)}) {
        ServiceUserRecord refused("Greetings", owner, owner);
        EXPECT_FALSE(refused.LoadItems(false)) << owner;
        EXPECT_TRUE(refused.ItemsStale()) << owner;
        std::vector<PromptRecord> prompts;
        // Collecting after a failed load is allowed and yields no prompts.
        refused.CollectPrompts(prompts);
        EXPECT_TRUE(prompts.empty()) << owner;
    }
    ServiceUserRecord system("Greetings", "System", "System Prompts");
    ASSERT_TRUE(system.LoadItems(false)) << "the other users are read as before";
    EXPECT_EQ(Names(system), (std::vector<std::string>{"shipped/1033/0"}));
}
