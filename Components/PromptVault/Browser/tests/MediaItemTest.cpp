// The item model over the real prompt store module on SQLite: texts and status from system
// and user versions, the system user's default language, display names taken letter case
// aside, creation and removal of versions, reopening for change, and the repository check
// with its box shown once until a success.
#include "Components/PromptVault/Browser/MediaItem.h"
#include "Components/PromptVault/Browser/RepositoryAccess.h"

#include "Components/PromptVault/Browser/tests/EditingFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace KELvo::PromptEditing {
namespace {

using namespace Platform;

using Tests::RegisterVault;

class MediaItemTest : public Tests::VaultCase {};

TEST_F(MediaItemTest, TextsAndStatusComeFromTheSystemAndUserVersions)
{
    Seed(u"System", u"welcome", 1033, u"Hello");
    {
        // Loaded while only the system's version exists. The model is a picture of the store at
        // the time of Load, so the second part builds a new one after anna's version has been
        // added.
        MediaItem item(u"Greetings", u"anna", u"welcome");
        ASSERT_TRUE(item.Load(Connect(u"anna").Get()));
        EXPECT_EQ(item.Status(), 0);
        EXPECT_EQ(item.DisplayName(), u"Hello");
        EXPECT_EQ(item.Description(), u"Hello described");
        EXPECT_EQ(StatusText(item.Status()), "Original");
    }
    Seed(u"anna", u"welcome", 1031, u"Hallo");
    MediaItem item(u"Greetings", u"anna", u"welcome");
    ASSERT_TRUE(item.Load(Connect(u"anna").Get()));
    // The status tells whose versions there are: 0 for the system's alone, 1 for the user's alone,
    // 2 for both.
    EXPECT_EQ(item.Status(), 2);
    // Anna's version names the item now, while the system's English one stays in the list of
    // languages with its own status.
    EXPECT_EQ(item.DisplayName(), u"Hallo");
    EXPECT_EQ(item.Languages().size(), 2u);
    ASSERT_NE(item.FindLanguage(1033), nullptr);
    EXPECT_EQ(item.FindLanguage(1033)->status, MRItemStatus_System);
    ASSERT_NE(item.FindLanguage(1031), nullptr);
    EXPECT_NE(item.FindLanguage(1031)->status, MRItemStatus_System);
    EXPECT_GT(item.LastModified(), 0);
    EXPECT_EQ(item.FindLanguage(1049), nullptr);
}

TEST_F(MediaItemTest, TheSystemUserSeesTheVersionInItsDefaultLanguage)
{
    // The default language is stored per user, so it is set for "System" here and not for anna.
    ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"System"), 1031), S_OK) << Testing::ErrorDescription();
    Seed(u"System", u"welcome", 1033, u"Hello");
    Seed(u"System", u"welcome", 1031, u"Hallo");
    Seed(u"System", u"welcome", 1036, u"Bonjour");
    MediaItem item(u"Greetings", u"System", u"welcome");
    ASSERT_TRUE(item.Load(Connect(u"System").Get()));
    EXPECT_TRUE(item.IsSystemUser());
    EXPECT_EQ(item.DefaultLanguage(), 1031);
    EXPECT_EQ(item.Status(), 0);
    EXPECT_EQ(item.DisplayName(), u"Hallo");
    // Not the system user: "system" is another user.
    EXPECT_FALSE(MediaItem(u"Greetings", u"system", u"welcome").IsSystemUser());
}

TEST_F(MediaItemTest, DisplayNamesAreTakenWhateverTheirLetterCase)
{
    Seed(u"System", u"welcome", 1033, u"Morning Greeting");
    Seed(u"System", u"welcome", 1049, u"Утреннее приветствие");
    Seed(u"System", u"other", 1033, u"Evening");
    const ComPtr<IMRConnection> c = Connect(u"anna");
    MediaItem other(u"Greetings", u"anna", u"other");
    // A name is taken if another item has it in any of its languages. Letter case is ignored
    // beyond ASCII too, as the Cyrillic name on the next line shows.
    EXPECT_FALSE(other.IsDisplayNameFree(c.Get(), u"MORNING greeting"));
    EXPECT_FALSE(other.IsDisplayNameFree(c.Get(), u"УТРЕННЕЕ Приветствие"));
    EXPECT_TRUE(other.IsDisplayNameFree(c.Get(), u"Evening")); // its own
    EXPECT_TRUE(other.IsDisplayNameFree(c.Get(), u"Night"));
    MediaItem welcome(u"Greetings", u"anna", u"welcome");
    // The item's own name does not count against it, even when written in another letter case, so
    // a user may change only the case of a name.
    EXPECT_TRUE(welcome.IsDisplayNameFree(c.Get(), u"morning greeting"));
    EXPECT_FALSE(welcome.IsDisplayNameFree(c.Get(), u"EVENING"));
}

TEST_F(MediaItemTest, CreateLanguageMakesTheFirstVersionOfANewItem)
{
    const ComPtr<IMRConnection> c = Connect(u"anna");
    MediaItem nobody(u"Greetings", u"", u"");
    // A refused creation leaves the model as it was: the Name is still empty afterwards, so none
    // was made up for it.
    EXPECT_FALSE(nobody.CreateLanguage(c.Get(), u"New", 1033));
    EXPECT_TRUE(nobody.Name().empty());

    MediaItem item(u"Greetings", u"anna", u"");
    ASSERT_TRUE(item.CreateLanguage(c.Get(), u"New prompt", 1033));
    // The item began without a Name and got a GUID in braces: 32 digits, 4 hyphens and 2 braces
    // are 38 characters.
    EXPECT_EQ(item.Name().size(), 38u);
    EXPECT_EQ(item.Name().front(), u'{');
    EXPECT_EQ(item.Name().back(), u'}');
    const LanguageRecord* record = item.FindLanguage(1033);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->item);
    EXPECT_EQ(record->description, u"Put description here");
    EXPECT_FALSE(record->filePath.empty());
    EXPECT_EQ(item.DisplayName(), u"New prompt");
    // Committed before a second connection loads the item. The checks on "again" therefore read
    // what the store kept, not what the first model still has in memory.
    ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);

    MediaItem again(u"Greetings", u"anna", item.Name());
    ASSERT_TRUE(again.Load(Connect(u"anna").Get()));
    EXPECT_EQ(again.DisplayName(), u"New prompt");
    EXPECT_EQ(again.Status(), 1);
    EXPECT_EQ(StatusText(again.Status()), "User Defined");
}

TEST_F(MediaItemTest, RecordsAreAddedReplacedAndRemovedByLanguageAndKind)
{
    // Nothing is loaded in this test; the records are put in by hand, so it covers the model's own
    // rules apart from the store. Without records the status is -1.
    MediaItem item(u"Greetings", u"anna", u"welcome");
    EXPECT_EQ(item.Status(), -1);
    EXPECT_EQ(StatusText(-1), "Unknown");
    // A number without a text of its own is given as its digits.
    EXPECT_EQ(StatusText(7), "7");
    item.AddRecord(1033, MRItemStatus_System, 10, u"/s.wav", u"Hello", u"d");
    // The same language may have one system and one user record. The user's covers the system's in
    // FindLanguage, both count for status 2, and LastModified gives the later time, 20.
    item.AddRecord(1033, MRItemStatus_User, 20, u"/u.wav", u"Hi", u"d2");
    EXPECT_EQ(item.FindLanguage(1033)->displayName, u"Hi");
    EXPECT_EQ(item.Status(), 2);
    EXPECT_EQ(item.LastModified(), 20);
    // A record of the same language and kind replaces the old one. The time plays no part: 15 is
    // older than 20, and "/u2.wav" is still the path found.
    item.AddRecord(1033, MRItemStatus_User, 15, u"/u2.wav", u"Hey", u"d3");
    EXPECT_EQ(item.FindLanguage(1033)->filePath, u"/u2.wav");
    // The second argument chooses the kind: false removes the user's record, true the system's.
    // Without a record of that language and kind the answer is false, as the repeated call below
    // shows.
    EXPECT_TRUE(item.RemoveLanguage(1033, false));
    EXPECT_EQ(item.FindLanguage(1033)->displayName, u"Hello"); // the system version uncovered
    EXPECT_FALSE(item.RemoveLanguage(1033, false));
    EXPECT_FALSE(item.RemoveLanguage(1049, true));
    EXPECT_TRUE(item.RemoveLanguage(1033, true));
    EXPECT_TRUE(item.Languages().empty());
}

TEST_F(MediaItemTest, ReopenForChangeOpensEveryVersionAndKeepsOthersSystemVersionsReadOnly)
{
    Seed(u"System", u"welcome", 1033, u"Hello");
    Seed(u"anna", u"welcome", 1031, u"Hallo");
    const ComPtr<IMRConnection> c = Connect(u"anna");
    MediaItem item(u"Greetings", u"anna", u"welcome");
    ASSERT_TRUE(item.Load(c.Get()));
    // Has to come before the records' item pointers are used for changes. It opens the system's
    // version as well, so success here does not mean that each version can be written.
    ASSERT_EQ(item.ReopenForChange(c.Get()), S_OK) << Testing::ErrorDescription();

    LanguageRecord* system = item.FindLanguage(1033);
    LanguageRecord* user = item.FindLanguage(1031);
    ASSERT_TRUE(system->item && user->item);
    EXPECT_EQ(user->item->put_DisplayName(Bstr(u"Guten Tag")), S_OK);
    EXPECT_NE(system->item->put_DisplayName(Bstr(u"Changed")), S_OK);

    MediaItem missing(u"Greetings", u"anna", u"welcome");
    // This record has no version behind it in the store, so there is nothing to open and the whole
    // call reports failure.
    missing.AddRecord(1049, MRItemStatus_User, 0, u"", u"", u"");
    EXPECT_NE(missing.ReopenForChange(c.Get()), S_OK);
}

TEST(RepositoryAccessTest, TheLoadErrorBoxIsShownOnceUntilASuccess)
{
    std::vector<std::string> boxes;
    // The reporter outlives this statement and refers to the local vector, so it has to be taken
    // away again before the test ends.
    SetLoadErrorReporter([&](const std::string& text, const std::string& caption) {
        boxes.push_back(caption + ": " + text);
    });
    ComPtr<IPromptVault> vault;
    {
        // A state root of its own in which RegisterVault is not called, so opening fails. Each
        // block below replaces the state in the same way.
        Testing::TempStateRoot unregistered;
        EXPECT_EQ(OpenRepositoryAsSystem(true, vault.Put()), E_FAIL);
        EXPECT_EQ(OpenRepositoryAsSystem(true, vault.Put()), E_FAIL);
        EXPECT_FALSE(vault);
    }
    // Two failures, one box: the first failure shows it and the second stays quiet.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Zuvud Uzodaruzev: Loading of Kelvo Zuvud Uzodaruzev failed. Make sure all Kelvo Call Center "
                        "Server components are properly installed and SQLServer is running.");
    {
        Testing::TempStateRoot registered;
        RegisterVault();
        EXPECT_EQ(OpenRepositoryAsSystem(true, vault.Put()), S_OK) << Testing::ErrorDescription();
        EXPECT_TRUE(vault);
        // The vault is released while the state root it was opened from still exists; the root
        // goes at the end of this block.
        vault = nullptr;
    }
    {
        Testing::TempStateRoot unregistered;
        // The success above has armed the box again. With false the failure shows nothing and does
        // not use the box up, so the next call with true brings the count from 1 to 2.
        EXPECT_EQ(OpenRepositoryAsSystem(false, vault.Put()), E_FAIL);
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(OpenRepositoryAsSystem(true, vault.Put()), E_FAIL);
        EXPECT_EQ(boxes.size(), 2u);
    }
    SetLoadErrorReporter(nullptr);
}

} // namespace
} // namespace KELvo::PromptEditing
