// The export's store page checks, as a table over real folders and a faked free space.
#include "Components/Mmc/PromptVaultConsole/BackupStore.h"

#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Testing/TextLanguage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace KELvo;
using namespace KELvo::PromptVaultConsole;
namespace fs = std::filesystem;

namespace {

using Icon = IRunPrompter::Icon;

// The suffixes put the icon into the recorded text, so one string comparison checks wording and
// kind: " [?]" for a question, " [ ]" for no icon, nothing for the others. The yesNo flag is not
// recorded. A plain notice gets false whatever yes holds.
class AnsweringPrompter : public IRunPrompter {
public:
    bool Message(const std::string& text, Icon icon, bool yesNo) override
    {
        shown.push_back(text + (icon == Icon::Question ? " [?]" : icon == Icon::None ? " [ ]" : ""));
        return yesNo && yes;
    }
    std::vector<std::string> shown;
    bool yes = true;
};

class BackupStoreTest : public PromptEditing::Tests::VaultCase {
protected:
    Testing::TextLanguage english_{1033};
    AnsweringPrompter prompter_;
};

} // namespace

TEST_F(BackupStoreTest, TheFolderChecksTellOrAskInTheirOrder)
{
    seedService_ = u"Common";
    const std::string tone = PromptEditing::Tests::ToneWave(1000); // 16 044 bytes
    Seed(u"System", u"a", 1033, u"A", &tone);
    const std::vector<ExportEntry> entries{{"System", "System Prompts", "Common", "Common", "a", 1033}};
    const fs::path base = root_.Path();
    fs::create_directories(base / "empty");
    fs::create_directories(base / "full");
    std::ofstream(base / "full" / "old.xml") << "x";

    // A folder name of n characters below the base, counting the base and its slash.
    auto ofLength = [&](std::size_t n) {
        // Joining with an empty name leaves the trailing slash in the prefix. The subtraction is
        // unsigned, so n must not be less than the prefix's length.
        const std::string prefix = (base / "").string();
        return prefix + std::string(n - prefix.size(), 'f');
    };
    // freeSpace is what the faked lookup returns, and shown is the whole list of messages in
    // order, so an unexpected extra question fails a case too.
    struct Case {
        const char* what;
        std::string folder;
        bool yes;
        std::uint64_t freeSpace;
        bool valid;
        std::vector<std::string> shown;
    };
    // The cases share the folders on disk, so a folder created by an earlier one is there for the
    // later ones. 1ull << 40 bytes keeps the space check quiet where another check is meant.
    // /proc/sys takes no new files even from root, so that case does not depend on the account
    // running the tests.
    const Case cases[] = {
        {"empty", "", true, 1ull << 40, false, {"Please specify folder."}},
        {"177 characters", ofLength(177), true, 1ull << 40, true,
         {"Folder doesn't exist:\n" + ofLength(177) + "\nCreate? [?]"}},
        {"178 characters", ofLength(178), false, 1ull << 40, false,
         {"Path is too long. There can be problems with exporting users, whose names are long.\nContinue? [?]"}},
        {"a relative path", "backup/here", true, 1ull << 40, false, {"Please specify target drive in the path. [ ]"}},
        {"a missing folder created", (base / "new" / "deeper").string(), true, 1ull << 40, true,
         {"Folder doesn't exist:\n" + (base / "new" / "deeper").string() + "\nCreate? [?]"}},
        {"a missing folder not created", (base / "not").string(), false, 1ull << 40, false,
         {"Folder doesn't exist:\n" + (base / "not").string() + "\nCreate? [?]"}},
        {"an unwritable folder", "/proc/sys", true, 1ull << 40, false, {"Can not open folder for writing:\n/proc/sys"}},
        {"short space", (base / "empty").string(), false, 17000, false,
         {"Insufficient disk space on target drive or folder.\nContinue? [?]"}},
        {"space short only for the tenth more", (base / "empty").string(), true, 16044, true,
         {"Insufficient disk space on target drive or folder.\nContinue? [?]"}},
        {"an empty folder with room", (base / "empty").string(), true, 17649, true, {}},
        {"a non-empty folder", (base / "full").string(), false, 1ull << 40, false,
         {"Folder is not empty:\n" + (base / "full").string() + "\nOverwrite existing files? [?]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompter_.shown.clear();
        prompter_.yes = c.yes;
        // Entries and free space both come in through callbacks, so the outcome does not depend on
        // the real disk.
        StoreFolderCheck check(prompter_, [&] { return entries; }, [&](const std::string&) { return c.freeSpace; });
        EXPECT_EQ(check.Validate(c.folder), c.valid);
        EXPECT_EQ(prompter_.shown, c.shown);
    }
    EXPECT_TRUE(fs::is_directory(base / "new" / "deeper"));
    EXPECT_FALSE(fs::exists(base / "not"));
    // The extra tenth is an integer division: 16044 / 10 = 1604, in all 17648 bytes. Hence 17649
    // free bytes pass silently, while 17000 hold the files but still bring the question.
    EXPECT_EQ(SpaceNeeded(entries, prompter_), 16044u + 1604u);
}

TEST(BackupStoreFolderTest, TheDefaultFolderIsInTheUsersTemporaryFolder)
{
    Testing::TextLanguage english{1033};
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv; afterwards old
    // tells only whether the variable was set.
    const std::string saved = old ? old : "";
    const fs::path mine = fs::temp_directory_path();
    ::setenv("TMPDIR", (mine.string() + "/").c_str(), 1);
    // The slash added to TMPDIR must not end up doubled in the result.
    EXPECT_EQ(DefaultBackupFolder(), (mine / "MR Backup").string());
    ::setenv("TMPDIR", "/no/such/folder", 1);
    EXPECT_EQ(DefaultBackupFolder(), "/tmp/MR Backup");
    // The environment belongs to the whole process, so it is put back for later tests; an unset
    // variable is removed again, not left empty.
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
}
