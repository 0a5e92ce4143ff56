// The export's item tree and language choice over the real store on SQLite, the console's
// settings and the import's first look at a source folder.
#include "Components/Mmc/PromptVaultConsole/ExportItems.h"

#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/TextLanguage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace KELvo;
using namespace KELvo::PromptVaultConsole;
using Platform::Bstr;
using Platform::S_OK;
namespace fs = std::filesystem;

namespace {

// A case starts from one service, Common, with three prompts in four language versions: System has
// a in 1033 and 1049 and b in 1031, and alice has c in 1033. The row counts and the
// user:prompt:language strings of the tree's case are worked from this seed, so both have to
// change together.
class ExportItemsTest : public PromptEditing::Tests::VaultCase {
protected:
    void SetUp() override
    {
        VaultCase::SetUp();
        // The one-time offer of a default language belongs to the process, so it is put back here.
        // Otherwise the languages case would depend on what ran before it.
        ResetDefaultLanguageOffer();
        ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Common"), -1, Bstr(u""), Bstr(u"")), S_OK);
        // Seed takes no service argument, so the name is set before the first call.
        seedService_ = u"Common";
        Seed(u"System", u"a", 1033, u"A");
        Seed(u"System", u"a", 1049, u"A ru");
        Seed(u"System", u"b", 1031, u"B");
        Seed(u"alice", u"c", 1033, u"C");
        locator_.AddUser(u"alice", u"Alice", u"7001");
    }
    // Puts the entries into one string in the order given, with a space after each, so expected
    // values check the order too and end in a space.
    static std::string Names(const std::vector<ExportEntry>& entries)
    {
        std::string out;
        for (const auto& e : entries) out += e.user + ":" + e.prompt + ":" + std::to_string(e.language) + " ";
        return out;
    }

    Testing::TextLanguage english_{1033};
    Testing::FakeLocator locator_;
    PromptVaultDocument document_;
};

} // namespace

TEST_F(ExportItemsTest, OnePromptCheckedPutsItsUserServiceAndRootInTheThirdState)
{
    ExportItemsModel model;
    model.Fill(document_);
    ASSERT_TRUE(model.HasRoot());
    ASSERT_EQ(model.Services().size(), 1u);
    ExportServiceNode& common = model.Services()[0];
    ASSERT_EQ(common.users.size(), 2u);
    // The position of the two users is not assumed: alice is found by name and the other node is
    // told by its address. Both are references into the model's own vectors, so they must not
    // outlive a refill.
    ExportUserNode& alice = common.users[0].user->UserName() == "alice" ? common.users[0] : common.users[1];
    ExportUserNode& system = &alice == &common.users[0] ? common.users[1] : common.users[0];
    EXPECT_FALSE(model.CanGoOn());

    ASSERT_TRUE(model.LoadRows(system, system.state));
    // Three versions give two rows, because a row is a prompt and not a language.
    ASSERT_EQ(system.rows.size(), 2u);
    // Row 0 is a. One of System's two rows is now checked and alice is not, so neither the user,
    // the service nor the root is wholly on or off.
    model.SetRowState(common, system, 0, kChecked);
    EXPECT_EQ(system.state, kThirdState);
    EXPECT_EQ(common.state, kThirdState);
    EXPECT_EQ(model.RootState(), kThirdState);
    EXPECT_TRUE(model.CanGoOn());
    EXPECT_EQ(Names(model.Entries()), "System:a:1033 System:a:1049 ");
    // The same checked row gives both languages of a without a list, and with one only the
    // languages named there.
    const std::vector<std::uint32_t> russian{1049};
    EXPECT_EQ(Names(model.Entries(&russian)), "System:a:1049 ");

    // A user checked without ever being shown gives all its prompts.
    model.SetUserState(common, alice, kChecked);
    EXPECT_EQ(Names(model.Entries()), "alice:c:1033 System:a:1033 System:a:1049 ") << "users in the tree's order";
    // This case never loads alice's rows itself, yet her single row has a state by now.
    EXPECT_EQ(alice.rowStates, std::vector<CheckState>{kChecked});

    // The root's state goes down to rows already loaded, the unchecked b as well as the checked a.
    model.SetRootState(kUnchecked);
    EXPECT_FALSE(model.CanGoOn());
    EXPECT_TRUE(model.Entries().empty());
    EXPECT_EQ(system.rowStates, (std::vector<CheckState>{kUnchecked, kUnchecked}));
}

TEST_F(ExportItemsTest, TheFirstLanguagesPageOfAProcessPreChecksTheSystemDefaultLanguageAndNoLaterOne)
{
    ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"System"), 1049), S_OK);
    LanguageChoice first;
    first.SetAvailable({1033, 1049, 1031});
    first.PreCheckDefaultLanguageOnce();
    EXPECT_EQ(first.Chosen(), std::vector<std::uint32_t>{1049});
    // The list has 1049 before 1031, so the choice keeps that order and is not sorted by number.
    first.SetChosen(1031, true);
    EXPECT_EQ(first.Chosen(), (std::vector<std::uint32_t>{1049, 1031})) << "in list order";
    EXPECT_FALSE(first.AllChosen());
    // 1049 is gone from the new list and drops out of the choice, which leaves one of two
    // languages chosen.
    first.SetAvailable({1031, 1033});
    EXPECT_EQ(first.Chosen(), std::vector<std::uint32_t>{1031}) << "a chosen language stays while available";
    first.SetChosen(1033, true);
    EXPECT_TRUE(first.AllChosen());

    // A new object gets no second offer, although 1049 is on its list too.
    LanguageChoice second;
    second.SetAvailable({1033, 1049});
    second.PreCheckDefaultLanguageOnce();
    EXPECT_TRUE(second.Chosen().empty());
}

TEST_F(ExportItemsTest, SettingsAreTextValuesOfTheConsolesKey)
{
    EXPECT_EQ(ReadConsoleSetting("LastExportFolder"), "");
    ASSERT_TRUE(WriteConsoleSetting("LastExportFolder", "/srv/backup"));
    EXPECT_EQ(ReadConsoleSetting("LastExportFolder"), "/srv/backup");
    // The write succeeds and only the read gives up, so an overlong value looks like one never
    // set, not like a shortened one.
    ASSERT_TRUE(WriteConsoleSetting("LastExportFile", std::string(260, 'x')));
    EXPECT_EQ(ReadConsoleSetting("LastExportFile"), "") << "more than its buffer holds";
    EXPECT_EQ(ReadConsoleSetting("OriginalMediaFilesFolder"), "");
}

TEST_F(ExportItemsTest, ASourceFolderNeedsAnIndexAndASoundBelowIt)
{
    const fs::path base = root_.Path() / "src";
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool backup;
    };
    // In "both deeper" the index and the sound lie under different user folders, so they need not
    // be side by side. Extensions count in either case.
    const Case cases[] = {
        {"both in a user folder", {"u/S.xml", "u/1.WAV"}, true},
        {"both deeper", {"u/d/S.XML", "v/e/1.wav"}, true},
        {"sounds only", {"u/1.wav"}, false},
        {"indexes only", {"u/S.xml"}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files left from the case before would count for this one.
        fs::remove_all(base);
        fs::create_directories(base);
        for (const auto& f : c.files) {
            fs::create_directories((base / f).parent_path());
            // One byte is enough, since names decide and not contents. The temporary stream closes
            // the file at the end of the statement.
            std::ofstream(base / f) << "x";
        }
        EXPECT_EQ(LooksLikeBackup(base.string()), c.backup);
    }
    fs::remove_all(base);
    fs::create_directories(base / "u");
    std::ofstream(base / "u" / "S.xml") << "x";
    // A walk that followed the link would go through u/loop/u/loop without end.
    fs::create_directory_symlink(base, base / "u" / "loop");
    EXPECT_FALSE(LooksLikeBackup(base.string())) << "a link is not followed, not even in a loop";
    EXPECT_FALSE(LooksLikeBackup((base / "missing").string()));
}
