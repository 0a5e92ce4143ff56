// Reading backups into the import's item model: how folders and index files become
// services, users and prompts, how check states spread, what is collected, and backups
// made to reach outside themselves.
#include "Components/Mmc/PromptVaultConsole/BackupReader.h"

#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Testing/TextLanguage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace KELvo;
using namespace KELvo::PromptVaultConsole;
using Platform::Bstr;
using Platform::S_OK;
namespace fs = std::filesystem;

namespace {

using Icon = IRunPrompter::Icon;

// Answers no to everything and drops icon and question flag, because these tests only look at how
// many messages came and what they said.
class CountingPrompter : public IRunPrompter {
public:
    bool Message(const std::string& text, Icon, bool) override
    {
        shown.push_back(text);
        return false;
    }
    std::vector<std::string> shown;
};

// The values go in as they are, without escaping, so callers can pass markup, but plain text with
// & or < has to be escaped by the caller.
std::string Service(const std::string& id, const std::string& body, const std::string& languages = "")
{
    return "<mr-service id=\"" + id + "\">" + languages + body + "</mr-service>";
}
// Gives a service its shown name in one language; langid is text so that tests can vary how it is
// written.
std::string Label(const std::string& langid, const std::string& shown)
{
    return "<language langid=\"" + langid + "\"><display-name>" + shown + "</display-name><description/></language>";
}
// One prompt with one language. The shown name falls back to the id, and it is inserted raw, so an
// entity reference such as &ext; reaches the parser as a reference.
std::string File(const std::string& id, const std::string& langid, const std::string& file = "x.wav",
                 const std::string& shown = "")
{
    return "<mr-file id=\"" + id + "\"><language langid=\"" + langid + "\"><file>" + file + "</file><display-name>" +
           (shown.empty() ? id : shown) + "</display-name><description>d</description></language></mr-file>";
}
// The prolog goes between the XML declaration and the root element, the only place where a DOCTYPE
// may stand.
std::string Index(const std::string& services, const std::string& prolog = "")
{
    return "<?xml version=\"1.0\"?>" + prolog + "<media>" + services + "</media>";
}

// The model as text: service[label] user(key) prompt{languages} ...
std::string Summary(const BackupModel& model)
{
    std::string out;
    for (const auto& s : model.Services()) {
        out += s->name + "[" + s->label + "]";
        for (const auto& u : s->users) {
            out += " " + u->label + "(" + u->key + ")";
            for (const auto& p : u->prompts) {
                out += " " + p->First().item + "{";
                // The comma is left out after the last version, found by comparing addresses, so
                // 1033 and 1049 give {1033,1049}. This works only because the loop binds by
                // reference; a copy would have another address.
                for (const auto& [language, record] : p->versions)
                    out += std::to_string(language) + (&record == &p->versions.rbegin()->second ? "" : ",");
                out += "}";
            }
        }
        out += ";";
    }
    return out;
}

// Tests write index files below backup_, and Read() rebuilds the one model from that folder and
// returns it as text, so a whole tree is checked with one string comparison.
class BackupReaderTest : public PromptEditing::Tests::VaultCase {
protected:
    void SetUp() override
    {
        VaultCase::SetUp();
        backup_ = root_.Path() / "backup";
        fs::create_directories(backup_);
    }
    // Creates the parent folders as well, so writing u/S.xml is enough to make the user folder u.
    void Write(const fs::path& relative, const std::string& text)
    {
        fs::create_directories((backup_ / relative).parent_path());
        std::ofstream(backup_ / relative, std::ios::binary) << text;
    }
    // The same model is used for every read, so Rebuild has to drop what an earlier backup left in
    // it; otherwise the cases in a loop would add up.
    std::string Read()
    {
        model_.Rebuild(backup_.string());
        return Summary(model_);
    }

    // Service labels depend on this language: a label for 0x0409 (1033) is shown, while a service
    // labelled only for 0x0419 falls back to its id.
    Testing::TextLanguage english_{1033};
    CountingPrompter prompter_;
    // Built from prompter_, which must therefore be declared before it, as members are initialised
    // in the order of their declaration.
    BackupModel model_{prompter_};
    fs::path backup_;
};

} // namespace

// The folder name gives the user: label before ###, key after it, or the whole name for both.
// Index files count in subfolders of a user folder too, but not directly in the backup's top
// folder.
TEST_F(BackupReaderTest, FoldersAndIndexFilesBecomeServicesUsersAndPrompts)
{
    struct Case {
        const char* what;
        // Path below the backup folder, mapped to the text of the file.
        std::map<std::string, std::string> files;
        std::string expected;
    };
    // Prompts come out sorted by id, whatever their order in the file. langid is read as
    // hexadecimal with or without 0x, so "409" and "0x409" both give 1033, and "zz" gives 0 but
    // keeps the prompt. A file element without an id stops the reading at that point: a, before
    // it, stays and c, after it, is lost.
    const Case cases[] = {
        {"the folder name split at ###",
         {{"System Prompts###System/Common.xml", Index(Service("Common", File("b", "0x0409") + File("a", "0x0419"),
                                                                          Label("0x0409", "Common Prompts")))}},
         "Common[Common Prompts] System Prompts(System) a{1049} b{1033};"},
        {"a name without ###", {{"alice/Common.xml", Index(Service("Common", File("a", "0x0409")))}},
         "Common[Common] alice(alice) a{1033};"},
        {"user keys that differ in case are one user",
         {{"Alice###alice/Common.xml", Index(Service("Common", File("b", "0x0409")))},
          {"ALICE###Alice/deeper/Common.xml", Index(Service("common", File("a", "0x0409")))}},
         "common[common] ALICE(Alice) a{1033} b{1033};"},
        {"langid with and without 0x",
         {{"u/S.xml", Index(Service("S", File("a", "409") + File("b", "0x409") + File("c", "zz")))}},
         "S[S] u(u) a{1033} b{1033} c{0};"},
        {"a file element without languages adds nothing",
         {{"u/S.xml", Index(Service("S", "<mr-file id=\"a\"/>" + File("b", "0x0409")))}}, "S[S] u(u) b{1033};"},
        {"a file element without id ends the file",
         {{"u/S.xml", Index(Service("S", File("a", "0x0409") + "<mr-file/>" + File("c", "0x0409")))}},
         "S[S] u(u) a{1033};"},
        {"one language twice keeps one record",
         {{"u/S.xml",
           Index(Service("S", "<mr-file id=\"a\"><language langid=\"0x0409\"><file>1.wav</file><display-name>first"
                              "</display-name><description/></language><language langid=\"409\"><file>2.wav</file>"
                              "<display-name>second</display-name><description/></language></mr-file>"))}},
         "S[S] u(u) a{1033};"},
        {"labels only in another server's default language",
         {{"u/S.xml", Index(Service("S", File("a", "0x0419"), Label("0x0419", "Russian label")))}},
         "S[S] u(u) a{1049};"},
        {"folders without index files and files outside user folders",
         {{"empty/readme.txt", "x"}, {"top.xml", Index(Service("S", File("a", "0x0409")))}}, ""},
        {"XML that does not parse", {{"u/S.xml", "<media><mr-service id=\"S\">"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, or the users of the previous one would show up in
        // its summary.
        fs::remove_all(backup_);
        for (const auto& [path, text] : c.files) Write(path, text);
        EXPECT_EQ(Read(), c.expected);
        // None of these inputs, not even XML that doesn't parse, leads to a message; they just add
        // less to the model.
        EXPECT_TRUE(prompter_.shown.empty());
    }
    // The versions keep their texts and paths.
    fs::remove_all(backup_);
    // The name is written escaped and must come back as plain text.
    Write("u/S.xml", Index(Service("S", File("a", "0x0409", "one.wav", "A &amp; &lt;b&gt;"))));
    Read();
    const BackupRecord& r = model_.Services()[0]->users[0]->prompts[0]->First();
    EXPECT_EQ(r.displayName, "A & <b>");
    // The index holds only the bare file name; the reader joins it to the folder where the index
    // file lies.
    EXPECT_EQ(r.wavePath, (backup_ / "u" / "one.wav").string());
    EXPECT_EQ(r.service, "S");
    EXPECT_EQ(r.userKey, "u");
}

TEST_F(BackupReaderTest, HostileBackupsReadNothingOutsideThemselves)
{
    const fs::path outside = root_.Path() / "outside";
    fs::create_directories(outside);
    // The file outside is itself a valid index, so if a link to it were followed, the service Leak
    // would turn up in the summary.
    std::ofstream(outside / "secret.xml") << Index(Service("Leak", File("secret", "0x0409")));
    struct Case {
        const char* what;
        // A function and not a map of files, because links have to be created on disk and some
        // texts need the path of the outside folder.
        std::function<void()> make;
        std::string expected;
        std::size_t refused;
    };
    // In the first case seven prompts name a sound and only the bare good.wav is accepted; parent
    // steps, absolute paths, subfolders, backslashes and an empty name make the six refusals.
    // Links to folders or index files are passed over without being counted.
    const Case cases[] = {
        {"file names with paths or empty",
         [&] {
             Write("u/S.xml", Index(Service("S", File("a", "0x0409", "../../etc/passwd") + File("b", "0x0409", "/etc/passwd") +
                                                     File("c", "0x0409", "a/b.wav") + File("d", "0x0409", "") +
                                                     File("e", "0x0409", "..") + File("f", "0x0409", "a\\b.wav") +
                                                     File("g", "0x0409", "good.wav"))));
         },
         "S[S] u(u) g{1033};", 6},
        {"a user folder that is a link", [&] { fs::create_directory_symlink(outside, backup_ / "linked###x"); }, "", 0},
        {"an index file that is a link",
         [&] {
             // The user folder is real here, so only the index file inside it is under test.
             fs::create_directories(backup_ / "u");
             fs::create_symlink(outside / "secret.xml", backup_ / "u" / "S.xml");
         },
         "", 0},
        {"a subfolder that is a link",
         [&] {
             // Again only the innermost entry is a link, which tests the descent into subfolders.
             fs::create_directories(backup_ / "u");
             fs::create_directory_symlink(outside, backup_ / "u" / "sub");
         },
         "", 0},
        {"an external entity stays a reference",
         [&] {
             // If the entity were loaded, the outside file's text, including Leak, would land in
             // the display name, which the loop over the records looks for.
             Write("u/S.xml", Index(Service("S", File("a", "0x0409", "a.wav", "&ext;")),
                                    "<!DOCTYPE media [<!ENTITY ext SYSTEM \"" + (outside / "secret.xml").string() + "\">]>"));
         },
         "S[S] u(u) a{1033};", 0},
        {"nested entities are not expanded",
         [&] {
             // Each entity names the one before it ten times, so e9 would stand for a thousand
             // million copies of "lol", some three thousand million characters.
             std::string dtd = "<!DOCTYPE media [<!ENTITY e0 \"lol\">";
             for (int i = 1; i < 10; ++i)
                 dtd += "<!ENTITY e" + std::to_string(i) + " \"" + [&] {
                     std::string s;
                     for (int k = 0; k < 10; ++k) s += "&e" + std::to_string(i - 1) + ";";
                     return s;
                 }() + "\">";
             Write("u/S.xml", Index(Service("S", File("a", "0x0409", "a.wav", "&e9;")), dtd + "]>"));
         },
         "S[S] u(u) a{1033};", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(backup_);
        fs::create_directories(backup_);
        // The count of messages is checked per case, so earlier ones must go.
        prompter_.shown.clear();
        c.make();
        const std::string summary = Read();
        // A parser that refuses the entities outright is as good as one that keeps them.
        if (std::string(c.what).find("nested") == std::string::npos || !summary.empty()) EXPECT_EQ(summary, c.expected);
        EXPECT_EQ(model_.Refused(), c.refused);
        // Refusals are reported together: six of them give one message, and none gives no message.
        EXPECT_EQ(prompter_.shown.size(), c.refused ? 1u : 0u);
        for (const auto& s : model_.Services())
            for (const auto& u : s->users)
                for (const auto& p : u->prompts)
                    for (const auto& [language, r] : p->versions) {
                        EXPECT_EQ(r.displayName.find("Leak"), std::string::npos);
                        // Sixteen is enough for an unexpanded reference such as &ext;, while
                        // expanding e1 alone would already give 30 characters.
                        EXPECT_LT(r.displayName.size(), 16u) << "no entity was expanded";
                        // Searching backwards from position 0 can match only at the start, so this
                        // tests for a prefix. The slash keeps a neighbouring folder whose name
                        // merely begins the same from passing.
                        EXPECT_EQ(r.wavePath.rfind(backup_.string() + "/", 0), 0u) << r.wavePath;
                    }
    }
    EXPECT_EQ(prompter_.shown.size(), 0u);
    fs::remove_all(backup_);
    fs::create_directories(backup_);
    // The first case is built again just to check the wording of its message, which the loop only
    // counted.
    cases[0].make();
    Read();
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0],
              "6 item(s) of the backup name their sound file with a path or an invalid name and will not be imported.");
}

TEST_F(BackupReaderTest, ChecksSpreadDownAndUpAndTheCheckedRecordsAreCollected)
{
    // The two elements for p share an id, so they become one prompt with two versions. User b has
    // index files for two services and therefore appears once under each.
    Write("A###a/S.xml", Index(Service("S", File("p", "0x0409") + File("p", "0x0419") + File("q", "0x0407"))));
    Write("B###b/S.xml", Index(Service("S", File("r", "0x0409"))));
    Write("B###b/T.xml", Index(Service("T", File("t", "0x0419"))));
    ASSERT_EQ(Read(), "S[S] A(a) p{1033,1049} q{1031} B(b) r{1033};T[T] B(b) t{1049};");
    // These references point into the model. Nothing below rebuilds it, so they stay usable to the
    // end of the test.
    BackupService& s = *model_.Services()[0];
    BackupUser& a = *s.users[0];

    model_.SetPromptState(*a.prompts[0], kChecked);
    // Only p of p and q is checked, so the user is mixed, and the mixed state passes on to the
    // service and the root.
    EXPECT_EQ(a.state, kThirdState);
    EXPECT_EQ(s.state, kThirdState);
    EXPECT_EQ(model_.RootState(), kThirdState);
    // Only checked prompts count, so 1031, which only q has, is absent.
    EXPECT_EQ(model_.CheckedLanguages(), (std::vector<std::int32_t>{1033, 1049}));
    const std::vector<std::int32_t> russian{1049};
    // A language list narrows the result further: p has two versions, but only the 1049 one is
    // returned. Without a list every version is collected.
    const auto records = model_.CollectChecked(&russian);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].item, "p");
    EXPECT_EQ(records[0].userKey, "a");
    const std::vector<std::int32_t> german{1031};
    EXPECT_TRUE(model_.CollectChecked(&german).empty()) << "q is not checked";

    model_.SetPromptState(*a.prompts[1], kChecked);
    EXPECT_EQ(a.state, kChecked);
    EXPECT_EQ(s.state, kThirdState) << "B is still unchecked";
    // This checks b under S only. The same user's entry under T is separate and keeps its own
    // state, so S is complete while the root stays mixed.
    model_.SetUserState(*s.users[1], kChecked);
    EXPECT_EQ(s.state, kChecked);
    EXPECT_EQ(model_.RootState(), kThirdState) << "T is unchecked";

    model_.SetRootState(kChecked);
    // Records are counted per version: p gives two, and q, r and t one each.
    EXPECT_EQ(model_.CollectChecked().size(), 5u);
    // The languages come in the order they are first met, not sorted: p brings 1033 and 1049, then
    // q adds 1031.
    EXPECT_EQ(model_.CheckedLanguages(), (std::vector<std::int32_t>{1033, 1049, 1031}));
    // Clearing the service reaches down to its prompts; T remains checked, so the root is mixed
    // and not unchecked.
    model_.SetServiceState(s, kUnchecked);
    EXPECT_EQ(a.prompts[0]->state, kUnchecked);
    EXPECT_EQ(model_.RootState(), kThirdState);
    model_.SetRootState(kUnchecked);
    EXPECT_TRUE(model_.CollectChecked().empty());

    // Children that agree on the third state still make a mixed parent, so equal children alone
    // don't decide the result.
    EXPECT_EQ(ParentState({kThirdState, kThirdState}), kThirdState);
    EXPECT_EQ(ParentState({kUnchecked, kUnchecked}), kUnchecked);
    // Toggling a mixed entry clears it, so it takes a second toggle to check everything.
    EXPECT_EQ(Toggled(kThirdState), kUnchecked);
    EXPECT_EQ(Toggled(kUnchecked), kChecked);
}

TEST_F(BackupReaderTest, AnExportedBackupReadsBackWithItsTexts)
{
    seedService_ = u"Common";
    const std::string tone = PromptEditing::Tests::ToneWave(100);
    // A tab, an ampersand and angle brackets have to survive the writing and parsing of the XML.
    Seed(u"System", u"welcome", 1033, u"Tab\there & <more>", &tone);
    ASSERT_TRUE(ExportRun(prompter_).Run(backup_.string(), {{"System", "System Prompts", "Common", "Common", "welcome", 1033}}));
    // The label and key that went into the export come back out of the folder name it made.
    EXPECT_EQ(Read(), "Common[Common] System Prompts(System) welcome{1033};");
    const BackupRecord& r = model_.Services()[0]->users[0]->prompts[0]->First();
    EXPECT_EQ(r.displayName, "Tab\there & <more>");
    EXPECT_EQ(r.description, "Tab\there & <more> described");
    // The path rebuilt from the index must lead to a file the export really wrote.
    EXPECT_TRUE(fs::exists(r.wavePath));
}
