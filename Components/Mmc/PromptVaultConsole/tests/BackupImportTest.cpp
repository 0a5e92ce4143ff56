// User substitution and the import run over the real store on SQLite and the in-memory
// locator: which users are known, which substitutes survive, and what the run writes,
// asks and refuses.
#include "Components/Mmc/PromptVaultConsole/BackupImport.h"

#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/TextLanguage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace KELvo;
using namespace KELvo::PromptVaultConsole;
using PromptEditing::Tests::ReadBytes;
using PromptEditing::Tests::ToneWave;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;
namespace fs = std::filesystem;

namespace {

using Icon = IRunPrompter::Icon;

// Plays the user for the runs under test. Each message is recorded with its icon, and a yes/no
// question takes its reply from the front of answers, so the script lists replies in the order the
// questions come.
class ScriptPrompter : public IRunPrompter {
public:
    bool Message(const std::string& text, Icon icon, bool yesNo) override
    {
        shown.push_back({text, icon});
        // A plain message returns before the script is touched, so warnings and errors between two
        // questions don't use up an answer.
        if (!yesNo) return false;
        // Once the script is used up, defaultAnswer decides. It is yes unless a test changes it,
        // so a test without answers lets the run go on.
        if (answers.empty()) return defaultAnswer;
        const bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::size_t Count(Icon icon) const
    {
        return static_cast<std::size_t>(
            std::count_if(shown.begin(), shown.end(), [&](const auto& m) { return m.second == icon; }));
    }
    std::vector<std::pair<std::string, Icon>> shown;
    std::vector<bool> answers;
    bool defaultAnswer = true;
};

// The texts are derived from the item, so a test can work out what the store should hold: item "a"
// gives "a shown" and "a told". wavePath stays empty here; Sound() fills it.
BackupRecord Record(const std::string& key, const std::string& label, const std::string& item = "a",
                    std::int32_t language = 1033, const std::string& service = "S")
{
    BackupRecord r;
    r.item = item;
    r.displayName = item + " shown";
    r.description = item + " told";
    r.language = language;
    r.userKey = key;
    r.userLabel = label;
    r.service = service;
    r.serviceLabel = service;
    return r;
}

// Writes the rows in their own order as label(key), then + for a valid row or - for an invalid
// one, then > and the substitute's label if it has one. The last row ends with a space too, so the
// expected strings do as well.
std::string Rows(const SubstitutionRows& rows)
{
    std::string out;
    for (const auto& r : rows.Rows()) {
        out += r.original.label + "(" + r.original.key + ")" + (r.Valid() ? "+" : "-");
        if (r.substitute) out += ">" + r.substitute->label;
        out += " ";
    }
    return out;
}

} // namespace

TEST(UserSubstitutionTest, RowsKnowTheirUsersAndKeepTheirSubstitutes)
{
    const ExistingUsers existing{{"g-alice", "Alice"}, {"g-bob", "Bob"}};
    SubstitutionRows rows;
    // Six records give five rows: the two g-bob records differ only in their item and share a row,
    // while G-BOB gets its own. The rows come out ordered by label and not in record order.
    rows.Build({Record("g-bob", "Bob"), Record("System", "System Prompts"), Record("g-alice", "Alice Old"),
                Record("G-BOB", "Bob"), Record("g-bob", "Bob", "b"), Record("gone", "Gone")},
               existing);
    EXPECT_EQ(Rows(rows), "Alice Old(g-alice)- Bob(g-bob)+ Bob(G-BOB)- Gone(gone)- System Prompts(System)+ ")
        << "System is always known; a changed label or key case is not; one row per (key, label)";
    EXPECT_FALSE(rows.AllValid());

    // Indexes count the sorted rows, so 0 is Alice Old and 3 is Gone.
    rows.SetSubstitute(0, {"g-alice", "Alice"});
    rows.SetSubstitute(3, {"System", "System"});
    std::string key = "g-alice", label = "Alice Old";
    // Both arguments are in and out: a row with a substitute overwrites key and label and returns
    // true.
    EXPECT_TRUE(rows.Substitute(key, label));
    EXPECT_EQ(key + "/" + label, "g-alice/Alice");
    key = "g-bob", label = "Bob";
    // A row without a substitute returns false and leaves the key as it was, so the caller can go
    // on with the original user.
    EXPECT_FALSE(rows.Substitute(key, label));
    EXPECT_EQ(key, "g-bob");

    // Built again: a substitute whose user remains is kept and checked again, the others go.
    rows.Build({Record("g-alice", "Alice Old"), Record("gone", "Gone"), Record("System", "System Prompts")},
               ExistingUsers{{"g-bob", "Bob"}});
    // Alice's substitute is kept, but g-alice is no longer among the users, so its row is marked
    // -. Gone's substitute is System, which needs no entry in the list, so that row is +.
    EXPECT_EQ(Rows(rows), "Alice Old(g-alice)->Alice Gone(gone)+>System System Prompts(System)+ ");
    // Without its substitute the row is judged by its original user again, and "gone" is unknown.
    rows.ClearSubstitute(1);
    EXPECT_EQ(Rows(rows), "Alice Old(g-alice)->Alice Gone(gone)- System Prompts(System)+ ");
    rows.Build({Record("System", "System Prompts")}, {});
    EXPECT_TRUE(rows.AllValid());

    // Two existing users give three candidates, because System is added and stands first.
    const auto candidates = SubstitutionCandidates(existing);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].key, "System");
    EXPECT_EQ(candidates[2].label, "Bob");
}

TEST(UserSubstitutionTest, TheLocatorsUsersAreReadByDirectoryIdentifierAndName)
{
    Testing::FakeLocator locator;
    locator.AddUser(u"alice", u"Alice", u"7001");
    locator.AddUser(u"bob", u"Bob", u"7002");
    ExistingUsers users;
    ASSERT_TRUE(ReadExistingUsers(locator.Locator().Get(), users));
    // The result pairs the first two values given to AddUser; the third, such as 7001, doesn't
    // appear in it.
    EXPECT_EQ(users, (ExistingUsers{{"alice", "Alice"}, {"bob", "Bob"}}));
    // A null locator is reported as a failed read, not as an empty list of users.
    EXPECT_FALSE(ReadExistingUsers(nullptr, users));
}

namespace {

// Adds a backup folder below the base fixture's root and reads results back through a store
// connection, so the tests check what a user of the store would get and not the run's own account
// of it.
class ImportRunTest : public PromptEditing::Tests::VaultCase {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, and the backup folder is then added below its root.
        VaultCase::SetUp();
        backup_ = root_.Path() / "backup" / "u";
        fs::create_directories(backup_);
    }
    // A record whose sound lies in the backup (unless missing).
    BackupRecord Sound(const std::string& key, const std::string& item, unsigned ms, bool missing = false,
                       std::int32_t language = 1033)
    {
        BackupRecord r = Record(key, key, item, language, "Common");
        // The counter keeps the files of equal items apart: the first sound of a test for item "a"
        // is 1-a.wav, and a later one for another user gets a higher number.
        r.wavePath = (backup_ / (std::to_string(++sounds_) + "-" + item + ".wav")).string();
        // With missing set, the record still names its path but nothing lies there. Tests use this
        // for absent sounds and to put a link or a folder in that place.
        if (!missing) std::ofstream(r.wavePath, std::ios::binary) << ToneWave(ms);
        return r;
    }
    // Returns the path of the sound the store holds for the item. An item that doesn't open gives
    // an empty string and no test failure, so the caller's comparison has to notice it.
    std::string StoreFile(std::u16string_view owner, std::u16string_view item, std::int32_t language = 1033)
    {
        ComPtr<IMRItem> i;
        if (Connect(owner)->OpenItem(0, Bstr(u"Common"), Bstr(item), language, Bstr(), i.Put()) != S_OK) return {};
        Bstr file;
        EXPECT_EQ(i->get_FileName(&file), S_OK);
        return file.Utf8();
    }
    // Joins display name and description so that one comparison covers both, as in "a shown|a
    // told". It looks only at language 1033.
    std::string StoreText(std::u16string_view owner, std::u16string_view item)
    {
        ComPtr<IMRItem> i;
        if (Connect(owner)->OpenItem(0, Bstr(u"Common"), Bstr(item), 1033, Bstr(), i.Put()) != S_OK) return {};
        Bstr shown, told;
        EXPECT_EQ(i->get_DisplayName(&shown), S_OK);
        EXPECT_EQ(i->get_Description(&told), S_OK);
        return shown.Utf8() + "|" + told.Utf8();
    }

    // Messages are compared word for word, including language names such as "English", so the
    // tests run with text language 1033.
    Testing::TextLanguage english_{1033};
    ScriptPrompter prompter_;
    fs::path backup_;
    int sounds_ = 0;
};

} // namespace

TEST_F(ImportRunTest, AnExistingItemIsOverwrittenAndAReadOnlySoundGivesAWritableFile)
{
    seedService_ = u"Common";
    const std::string old = ToneWave(50);
    // The seeded item differs from the record in text and in tone length (50 against 200), so an
    // overwrite shows in both.
    Seed(u"alice", u"a", 1033, u"Old", &old);
    BackupRecord a = Sound("alice", "a", 200);
    BackupRecord b = Sound("alice", "b", 300);
    // The source is made read-only before the run. If its permissions were carried over, the
    // store's file could not be written later, which the last permission check would catch.
    fs::permissions(b.wavePath, fs::perms::owner_read | fs::perms::group_read);

    ImportRun run(prompter_);
    int between = 0;
    run.SetBetweenRecords([&] { ++between; });
    // The first Run returns false even though both records get imported; Done() then shows that
    // the run has taken place. The null pointer means that no users are substituted.
    EXPECT_FALSE(run.Run({b, a}, nullptr));
    EXPECT_TRUE(prompter_.shown.empty()) << prompter_.shown.front().first;
    EXPECT_TRUE(run.Done());
    // Two records give two calls, so the callback runs once per record and not only in the gap
    // between them.
    EXPECT_EQ(between, 2);
    EXPECT_EQ(StoreText(u"alice", u"a"), "a shown|a told");
    EXPECT_EQ(ReadBytes(StoreFile(u"alice", u"a")), ReadBytes(a.wavePath));
    EXPECT_EQ(ReadBytes(StoreFile(u"alice", u"b")), ReadBytes(b.wavePath));
    EXPECT_TRUE((fs::status(StoreFile(u"alice", u"b")).permissions() & fs::perms::owner_write) != fs::perms::none);

    // Next again changes nothing.
    std::ofstream(a.wavePath, std::ios::binary) << ToneWave(900);
    // The source now holds a 900 tone. Had this second call copied it, the two files would match,
    // so the inequality below shows that a finished run writes nothing more.
    EXPECT_TRUE(run.Run({a}, nullptr));
    EXPECT_NE(ReadBytes(StoreFile(u"alice", u"a")), ReadBytes(a.wavePath));
}

TEST_F(ImportRunTest, MissingSoundsWarnTwiceThenAskOnceAndTheTextsAreWrittenAllTheSame)
{
    prompter_.answers = {true};
    ImportRun run(prompter_);
    // Kept in a variable because the expected message quotes its wavePath.
    const BackupRecord first = Sound("alice", "a", 100, true);
    run.Run({first, Sound("alice", "b", 100, true), Sound("alice", "c", 100, true),
             Sound("alice", "d", 100)},
            nullptr);
    // Items a and b bring up the first messages and the question closes the list. After the yes, c
    // is just as absent but adds no fourth message.
    ASSERT_EQ(prompter_.shown.size(), 3u);
    EXPECT_EQ(prompter_.shown[0].second, Icon::Warning);
    EXPECT_EQ(prompter_.shown[0].first, "Sound file doesn't exist and it will not be imported.\n\nService: \"Common\"\n"
                                        "User: \"alice\"\nItem: \"a shown\"\nLanguage: \"English\"\nFile: \"" +
                                            first.wavePath + "\"");
    EXPECT_EQ(prompter_.shown[2], (std::pair<std::string, Icon>{"Ignore for all remaining files?", Icon::Question}));
    EXPECT_EQ(StoreText(u"alice", u"c"), "c shown|c told");
    // The yes covers absent sounds only: d has its file, and that is still copied.
    EXPECT_FALSE(ReadBytes(StoreFile(u"alice", u"d")).empty());
}

TEST_F(ImportRunTest, ASecondUserWhoseConnectionFailsIsAskedForEachRecordAndNoStops)
{
    ComPtr<IMRConnection> refused;
    // Checks the premise first: the failures below rest on the store turning down a user name that
    // contains a path.
    ASSERT_NE(vault_->Connect(Bstr(u"../x"), refused.Put()), S_OK) << "the store refuses a path as a user";

    struct Case {
        std::vector<bool> answers;
        std::size_t questions;
    };
    // The second user has three records. Saying yes goes on to the next record, which fails and
    // asks again, making three questions; a single no ends the run after one.
    for (const Case& c : {Case{{true, true, true}, 3}, Case{{false}, 1}}) {
        prompter_.shown.clear();
        prompter_.answers = c.answers;
        ImportRun run(prompter_);
        // Alice's records come before the failing ones, so her connection has already been used
        // when the second user's fails.
        run.Run({Sound("alice", "a", 100), Sound("alice", "b", 100), Sound("zz/../x", "a", 100),
                 Sound("zz/../x", "b", 100), Sound("zz/../x", "c", 100)},
                nullptr);
        ASSERT_EQ(prompter_.shown.size(), c.questions);
        EXPECT_EQ(prompter_.shown[0].first, "Connection to Zuvud Uzodaruzev failed (user: \"zz/../x\"). Continue?");
        EXPECT_EQ(StoreText(u"alice", u"b"), "b shown|b told") << "the first user is committed";
    }
    // Read as a path, zz/../x shortens to x, so an entry of that name below the root would mean
    // the user name had been followed.
    EXPECT_FALSE(fs::exists(root_.Path() / "x"));
}

TEST_F(ImportRunTest, ASoundThatIsALinkOrNotAPlainNameIsNotCopied)
{
    const fs::path outside = root_.Path() / "outside.wav";
    std::ofstream(outside, std::ios::binary) << ToneWave(700);
    // Marked as missing so that its path is free for the link created next; the folder record
    // below does the same.
    BackupRecord linked = Sound("alice", "a", 100, true);
    fs::create_symlink(outside, linked.wavePath);
    BackupRecord pathName = Sound("alice", "b", 100);
    const fs::path plain = pathName.wavePath;
    // The path leaves the folder and comes straight back, as in backup/u/../u/2-b.wav. The text
    // differs from the plain path but the file is the same, so this record has to be imported.
    pathName.wavePath = (backup_ / ".." / "u" / plain.filename()).string();
    BackupRecord folder = Sound("alice", "c", 100, true);
    fs::create_directories(folder.wavePath);

    // Questions are now answered with no, so the run gets no consent to pass over further failures
    // silently, and both bad sounds can be counted.
    prompter_.defaultAnswer = false;
    ImportRun(prompter_).Run({linked, pathName, folder}, nullptr);
    EXPECT_NE(ReadBytes(StoreFile(u"alice", u"a")), ReadBytes(outside));
    EXPECT_EQ(prompter_.Count(Icon::Error), 2u) << "the link and the folder cannot be copied";
    EXPECT_EQ(ReadBytes(StoreFile(u"alice", u"b")), ReadBytes(plain))
        << "a folder of its own path is still the sound's folder";
}

TEST_F(ImportRunTest, ExportedPromptsComeBackUnderTheSubstitutedUser)
{
    seedService_ = u"Common";
    // The two languages get tones of different length, so swapped sounds would show when the bytes
    // are compared.
    const std::string en = ToneWave(120), ru = ToneWave(230);
    Seed(u"alice", u"greet", 1033, u"Hello", &en);
    Seed(u"alice", u"greet", 1049, u"Привет", &ru);
    Seed(u"System", u"sys", 1033, u"System one", &en);
    const fs::path target = root_.Path() / "export";
    fs::create_directories(target);
    // The backup is made by the real export and not by hand, so the test also holds export and
    // import to the same format.
    ASSERT_TRUE(ExportRun(prompter_).Run(target.string(), {{"alice", "Alice", "Common", "Common", "greet", 1033},
                                                            {"alice", "Alice", "Common", "Common", "greet", 1049},
                                                            {"System", "System Prompts", "Common", "Common", "sys", 1033}}));
    BackupModel model(prompter_);
    model.Rebuild(target.string());
    // Checking the root checks everything below it, so CollectChecked returns all three exported
    // records.
    model.SetRootState(kChecked);
    SubstitutionRows rows;
    // Only bob exists here. Alice's two language versions make one row that needs a substitute,
    // while System is known without being listed.
    rows.Build(model.CollectChecked(), ExistingUsers{{"bob", "Bob"}});
    ASSERT_EQ(Rows(rows), "Alice(alice)- System Prompts(System)+ ");
    rows.SetSubstitute(0, {"bob", "Bob"});
    // With the rows passed in, alice's records are written under bob, and the System record keeps
    // its user.
    EXPECT_FALSE(ImportRun(prompter_).Run(model.CollectChecked(), &rows));
    EXPECT_TRUE(prompter_.shown.empty());

    for (std::int32_t language : {1033, 1049}) {
        ComPtr<IMRItem> from, to;
        ASSERT_EQ(Connect(u"alice")->OpenItem(0, Bstr(u"Common"), Bstr(u"greet"), language, Bstr(), from.Put()), S_OK);
        ASSERT_EQ(Connect(u"bob")->OpenItem(0, Bstr(u"Common"), Bstr(u"greet"), language, Bstr(), to.Put()), S_OK);
        Bstr a, b;
        from->get_FileName(&a);
        to->get_FileName(&b);
        // Different paths with equal bytes show that bob has his own copy and doesn't share
        // alice's file.
        EXPECT_NE(a.Utf8(), b.Utf8());
        EXPECT_EQ(ReadBytes(a.Utf8()), ReadBytes(b.Utf8()));
        from->get_DisplayName(&a);
        to->get_DisplayName(&b);
        EXPECT_EQ(a.Utf8(), b.Utf8());
        from->get_Description(&a);
        to->get_Description(&b);
        EXPECT_EQ(a.Utf8(), b.Utf8());
    }
}
