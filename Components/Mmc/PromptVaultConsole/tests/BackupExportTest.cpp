// The export run over the real store on SQLite: the index files it writes against the
// golden files, and what each failure shows and leaves in the backup folder.
#include "Components/Mmc/PromptVaultConsole/BackupExport.h"

#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Testing/TextLanguage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

using namespace KELvo;
using namespace KELvo::PromptVaultConsole;
using Platform::VARIANT_FALSE;
using KELvo::PromptEditing::Tests::ReadBytes;
using KELvo::PromptEditing::Tests::ToneWave;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;
namespace fs = std::filesystem;

namespace {

using Icon = IRunPrompter::Icon;

// Keeps every message; answers the Yes/No questions from a list (No once it is used up).
class RecordingPrompter : public IRunPrompter {
public:
    bool Message(const std::string& text, Icon icon, bool yesNo) override
    {
        shown.push_back({text, icon});
        // Only a Yes/No question uses up an answer; information and error messages return false
        // and leave the list alone, so a test lists just the replies to its questions.
        if (!yesNo || answers.empty()) return false;
        const bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<std::pair<std::string, Icon>> shown;
    std::vector<bool> answers;
};

std::u16string Utf16(const std::string& s) { return Platform::Utf8ToUtf16(s); }

// Adds a backup folder, seeding helpers and a recording prompter to the store fixture. A test
// seeds versions with Put, names them to the export through Entry, runs it, and then checks two
// things: the messages in prompter_ and the files under target_. files_ links the two sides by
// remembering which sound file the store gave each version.
class BackupExportTest : public KELvo::PromptEditing::Tests::VaultCase {
protected:
    void SetUp() override
    {
        VaultCase::SetUp();
        target_ = root_.Path() / "backup";
        fs::create_directories(target_);
    }

    // A version with its own texts, and a sound file unless noFile.
    void Put(std::u16string_view service, std::u16string_view owner, std::u16string_view name, std::int32_t language,
             const std::string& shown, const std::string& description, bool noFile = false)
    {
        // Seed takes no service argument, so the service is set in seedService_ before the call.
        seedService_ = service;
        // The argument grows with the number of versions seeded (100, 101, 102 and so on), so that
        // the sounds differ and a copy under the wrong name shows up in the byte comparison.
        const std::string tone = ToneWave(100 + static_cast<unsigned>(files_.size()));
        Seed(owner, name, language, u"x", noFile ? nullptr : &tone);
        ComPtr<IMRConnection> c = Connect(owner);
        ComPtr<IMRItem> item;
        // A failed ASSERT returns from Put only; the test itself runs on, with the failure
        // recorded and no entry in files_ for this version.
        ASSERT_EQ(c->OpenItem(MROpenFlag_CanModifyAll, Bstr(service), Bstr(name), language, Bstr(u"wav"), item.Put()),
                  S_OK);
        ASSERT_EQ(item->put_DisplayName(Bstr::FromUtf8(shown)), S_OK);
        ASSERT_EQ(item->put_Description(Bstr::FromUtf8(description)), S_OK);
        // The texts are committed before StoreFile looks the version up again through its own
        // Connect call.
        ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK) << Testing::ErrorDescription();
        // The key has no owner in it, so two users must not be given the same service, name and
        // language in one test: the second path would replace the first.
        files_[Key(service, name, language)] = StoreFile(owner, service, name, language);
    }
    std::string StoreFile(std::u16string_view owner, std::u16string_view service, std::u16string_view name,
                          std::int32_t language)
    {
        ComPtr<IMRItem> item;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a string.
        EXPECT_EQ(Connect(owner)->OpenItem(0, Bstr(service), Bstr(name), language, Bstr(), item.Put()), S_OK);
        Bstr file;
        EXPECT_EQ(item->get_FileName(&file), S_OK);
        return file.Utf8();
    }
    static std::string Key(std::u16string_view service, std::u16string_view name, std::int32_t language)
    {
        return Platform::Utf16ToUtf8(service) + "/" + Platform::Utf16ToUtf8(name) + "/" + std::to_string(language);
    }
    // The defaults describe the system user. Only "Common" gets a shown service name that differs
    // from its own; a test needing another one sets serviceDisplayName afterwards.
    ExportEntry Entry(const std::string& service, const std::string& prompt, std::uint32_t language,
                      const std::string& user = "System", const std::string& shownUser = "System Prompts")
    {
        return ExportEntry{user, shownUser, service, service == "Common" ? "Common Prompts" : service, prompt,
                           language};
    }
    // The golden file with its "@Fn@" replaced by the backup names of the given versions.
    static std::string Golden(const std::string& name, const std::vector<std::string>& files)
    {
        // The marks are numbered from 1 and the list from 0: files[0] replaces "@F1@" and files[1]
        // replaces "@F2@". The caller's order must therefore follow the numbers in the golden
        // file, not the order of seeding.
        std::string bytes = ReadBytes(fs::path(KELVO_GOLDEN_DIR) / name);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::u16string mark = u"@F" + Utf16(std::to_string(i + 1)) + u"@";
            const std::u16string file = Utf16(fs::path(files[i]).filename().string());
            // The index is compared as raw UTF-16 bytes, so mark and name are turned into bytes
            // too: "@F1@" is 4 units, hence 8 bytes. Only the first place of each mark is
            // replaced, and a mark that is not found is passed over.
            const std::string markBytes(reinterpret_cast<const char*>(mark.data()), mark.size() * 2);
            const std::string fileBytes(reinterpret_cast<const char*>(file.data()), file.size() * 2);
            if (const auto at = bytes.find(markBytes); at != std::string::npos) bytes.replace(at, markBytes.size(), fileBytes);
        }
        return bytes;
    }
    static std::set<std::string> Listing(const fs::path& folder)
    {
        // Paths are relative to the folder and include subfolders as entries of their own, so
        // "Alice###alice" and "Alice###alice/Common.xml" count as two. The set makes the result
        // independent of the order in which the directory is read.
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            names.insert(fs::relative(e.path(), folder).string());
        return names;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& [text, icon] : prompter_.shown) texts.push_back(text);
        return texts;
    }

    // Expected messages are written out in English, down to the language name "English" for 1033.
    Testing::TextLanguage english_{1033};
    RecordingPrompter prompter_;
    fs::path target_;
    // Maps "service/name/language" to the full path of the version's sound file in the store.
    std::map<std::string, std::string> files_;
};

} // namespace

TEST_F(BackupExportTest, IndexFilesMatchTheGoldenFilesAndMediaAreCopiedBesideThem)
{
    // The two services cover both sources of a shown name: "Common" has one in the store, while
    // "Billing" is given an empty one and must fall back to its own name.
    ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Common"), -1, Bstr(u"Common Prompts"), Bstr(u"")), S_OK);
    ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Billing"), -1, Bstr(u""), Bstr(u"")), S_OK);
    Put(u"Common", u"System", u"welcome", 1049, "Добро пожаловать", "Приветствие");
    Put(u"Common", u"System", u"welcome", 1033, "Welcome", "Welcome to the line");
    // The name carries the characters XML has to escape in text or attributes, the description a
    // line break and the next prompt's shown name a tab, so the golden file fixes how each of them
    // is written.
    Put(u"Billing", u"System", u"Beta & <co> \"q\" 'a'", 1033, "Beta", "line one\r\nline two");
    Put(u"Billing", u"System", u"alpha", 1033, "Tab\there", "");

    // The service's shown name as the tree has it: its own name when the store has none.
    PromptVaultDocument document;
    ASSERT_TRUE(document.LoadServices(true));
    std::map<std::string, std::string> shown;
    for (const auto& s : document.Services()) shown[s->Name()] = s->DisplayName();
    ASSERT_EQ(shown["Billing"], "Billing");

    // The entries alternate between the services and put 1049 before 1033, yet the run must gather
    // them into one index for each service.
    std::vector<ExportEntry> entries = {Entry("Common", "welcome", 1049), Entry("Billing", "Beta & <co> \"q\" 'a'", 1033),
                                        Entry("Common", "welcome", 1033), Entry("Billing", "alpha", 1033)};
    // The names read from the tree replace those Entry filled in, so the index is tested with what
    // the document really supplies.
    for (auto& e : entries) e.serviceDisplayName = shown[e.service];
    ExportRun run(prompter_);
    ASSERT_TRUE(run.Run(target_.string(), entries));
    // Texts().front() is evaluated only when the check fails, and then the list has at least one
    // message; on success the empty list is not touched.
    EXPECT_TRUE(prompter_.shown.empty()) << Texts().front();

    // A user's folder is named by the shown name, "###" and the user name, which keeps apart users
    // who are shown alike.
    const fs::path user = target_ / "System Prompts###System";
    EXPECT_EQ(ReadBytes(user / "Common.xml"),
              Golden("Common.xml", {files_[Key(u"Common", u"welcome", 1033)], files_[Key(u"Common", u"welcome", 1049)]}));
    EXPECT_EQ(ReadBytes(user / "Billing.xml"),
              Golden("Billing.xml", {files_[Key(u"Billing", u"alpha", 1033)],
                                     files_[Key(u"Billing", u"Beta & <co> \"q\" 'a'", 1033)]}));
    for (const auto& [key, file] : files_)
        EXPECT_EQ(ReadBytes(user / fs::path(file).filename()), ReadBytes(file)) << key;
    // One folder, two indexes and four sounds make 7 entries; an extra or leftover file would
    // raise the count.
    EXPECT_EQ(Listing(target_).size(), 1u + 2u + files_.size()) << "the user folder, two indexes and the media only";

    // With "System" speaking Russian by default every service says so, whatever its prompts.
    ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"System"), 1049), S_OK);
    // A folder of its own keeps the first run's index and sounds out of this comparison.
    const fs::path second = root_.Path() / "second";
    fs::create_directories(second);
    // The one exported prompt is in 1033 while the user's default is now 1049, so an index that
    // took its default language from the prompts would not match the golden file.
    ASSERT_TRUE(ExportRun(prompter_).Run(second.string(), {Entry("Common", "welcome", 1033)}));
    EXPECT_EQ(ReadBytes(second / "System Prompts###System" / "Common.xml"),
              Golden("Common-1049.xml", {files_[Key(u"Common", u"welcome", 1033)]}));
}

TEST_F(BackupExportTest, MissingSoundsAreToldTwiceThenAskedOnceAndYesSilencesLaterFailures)
{
    // Versions without a sound file fail in the way that leads to the question; d and e have
    // sounds.
    Put(u"Common", u"System", u"a", 1033, "A", "", true);
    Put(u"Common", u"System", u"b", 1033, "B", "", true);
    Put(u"Common", u"System", u"c", 1033, "C", "", true);
    Put(u"Common", u"System", u"d", 1033, "D", "");
    Put(u"Common", u"System", u"e", 1033, "E", "");
    Put(u"Other", u"System", u"x", 1033, "X", "", true);
    // d's copy fails on an existing file: silenced as well.
    const fs::path user = target_ / "System Prompts###System";
    // A folder that already bears the name of d's sound file makes the copy to that path fail.
    fs::create_directories(user / fs::path(files_[Key(u"Common", u"d", 1033)]).filename());

    prompter_.answers = {true};
    // The failures of a and b are told, and the question follows b. After Yes, c, d and x fail in
    // silence, across the service boundary, while e is still copied: two messages and one
    // question, three in all.
    ASSERT_TRUE(ExportRun(prompter_).Run(target_.string(), {Entry("Common", "a", 1033), Entry("Common", "b", 1033),
                                                            Entry("Common", "c", 1033), Entry("Common", "d", 1033),
                                                            Entry("Common", "e", 1033), Entry("Other", "x", 1033)}));
    ASSERT_EQ(prompter_.shown.size(), 3u);
    EXPECT_EQ(prompter_.shown[0].second, Icon::Information);
    EXPECT_EQ(prompter_.shown[0].first,
              "Sound file doesn't exist and it will not be exported.\n\nService: \"Common\"\nUser: \"System Prompts\"\n"
              "Item: \"A\"\nLanguage: \"English\"\nFile: \"" + files_[Key(u"Common", u"a", 1033)] + "\"");
    EXPECT_NE(prompter_.shown[1].first.find("Item: \"B\""), std::string::npos);
    EXPECT_EQ(prompter_.shown[2], (std::pair<std::string, Icon>{"Ignore for all remaining files?", Icon::Question}));

    const std::string index = ReadBytes(user / "Common.xml");
    const std::string e = fs::path(files_[Key(u"Common", u"e", 1033)]).filename().string();
    // The index is UTF-16, so each character is followed by a zero byte. The length of 12 is given
    // because a plain literal would end at the first of them.
    EXPECT_NE(index.find(std::string("<\0f\0i\0l\0e\0>\0", 12)), std::string::npos);
    EXPECT_EQ(index.find(std::string("i\0d\0=\0\"\0d\0\"\0", 12)), std::string::npos) << "d was not copied";
    EXPECT_TRUE(fs::exists(user / e));
    EXPECT_FALSE(fs::exists(user / "Other.xml")) << "a service whose files are all missing has no index";
}

TEST_F(BackupExportTest, NoToTheQuestionKeepsTellingButAsksNoMore)
{
    for (auto name : {u"a", u"b", u"c"}) Put(u"Common", u"System", name, 1033, "N", "", true);
    prompter_.answers = {false};
    ASSERT_TRUE(ExportRun(prompter_).Run(target_.string(), {Entry("Common", "a", 1033), Entry("Common", "b", 1033),
                                                            Entry("Common", "c", 1033)}));
    // The messages are a, b, the question and then c: No leaves the telling on, and c's failure
    // does not ask again.
    ASSERT_EQ(prompter_.shown.size(), 4u);
    EXPECT_EQ(prompter_.shown[2].second, Icon::Question);
    EXPECT_EQ(prompter_.shown[3].second, Icon::Information);
    EXPECT_TRUE(fs::is_directory(target_ / "System Prompts###System")) << "the user folder is made all the same";
    EXPECT_FALSE(fs::exists(target_ / "System Prompts###System" / "Common.xml"));
}

TEST_F(BackupExportTest, ACopyFailureMidServiceStopsTheRunAndWritesWhatWasCopied)
{
    // The same blocked copy is run with plenty of free space and with too little; spaceLine says
    // whether the message must end with the line about disk space.
    struct Case {
        std::uint64_t freeSpace;
        bool spaceLine;
    };
    for (auto name : {u"a", u"b", u"c"}) Put(u"Common", u"System", name, 1033, "N", "");
    for (const Case c : {Case{1ull << 40, false}, Case{10, true}}) {
        SCOPED_TRACE(c.freeSpace);
        // Both cases use the same store versions, so the backup folder and the recorded messages
        // are cleared to keep the first case out of the second.
        fs::remove_all(target_);
        fs::create_directories(target_);
        prompter_.shown.clear();
        const fs::path user = target_ / "System Prompts###System";
        const fs::path blocked = user / fs::path(files_[Key(u"Common", u"b", 1033)]).filename();
        // The folder standing where b's sound should go makes b fail after a has been copied and
        // before c is tried.
        fs::create_directories(blocked);
        // Space is short whenever the free space is below the file's size, at any size.
        ExportRun run(prompter_, [&](const std::string&) { return c.freeSpace; });
        ASSERT_TRUE(run.Run(target_.string(), {Entry("Common", "a", 1033), Entry("Common", "b", 1033),
                                               Entry("Common", "c", 1033)}));
        ASSERT_EQ(prompter_.shown.size(), 1u);
        std::string expected = "Can not copy file:\n" + files_[Key(u"Common", u"b", 1033)] + "\nto:\n" + blocked.string();
        // With 10 bytes free the sound is larger than the space and the line is added; with 1 <<
        // 40 bytes free the same failure is told without it.
        if (c.spaceLine) expected += "\nInsufficient disk space on target drive or folder.";
        EXPECT_EQ(prompter_.shown[0], (std::pair<std::string, Icon>{expected, Icon::Error}));
        // Stopping halfway still writes the index: it lists a, which was copied, and not c, whose
        // sound must be absent from the folder as well.
        const std::string index = ReadBytes(user / "Common.xml");
        EXPECT_NE(index.find(std::string("i\0d\0=\0\"\0a\0\"\0", 12)), std::string::npos);
        EXPECT_EQ(index.find(std::string("i\0d\0=\0\"\0c\0\"\0", 12)), std::string::npos);
        EXPECT_FALSE(fs::exists(user / fs::path(files_[Key(u"Common", u"c", 1033)]).filename()));
        // rfind with position 0 can match only at the start, so a result of 0 means that the name
        // begins with ".mrf".
        for (const auto& name : Listing(user)) EXPECT_NE(name.rfind(".mrf", 0), 0u) << "no temporary left: " << name;
    }
}

TEST_F(BackupExportTest, FailuresThatEndTheRun)
{
    Put(u"Common", u"System", u"a", 1033, "A", "");
    Put(u"Common", u"alice", u"b", 1033, "B", "");
    // One failing run: the entries, an optional step that sets an obstacle, the single message
    // expected, and the exact content of the backup folder afterwards.
    struct Case {
        const char* what;
        std::vector<ExportEntry> entries;
        std::function<void()> prepare;
        std::string message;
        std::set<std::string> left;
    };
    const fs::path user = target_ / "System Prompts###System";
    const std::string a = fs::path(files_[Key(u"Common", u"a", 1033)]).filename().string();
    const std::string b = fs::path(files_[Key(u"Common", u"b", 1033)]).filename().string();
    // The last two cases differ in what stays behind. With Alice's index path taken by a folder,
    // her sound b remains and the system user's folder is not made, although that entry comes
    // first in the list. When the second version cannot be opened, a stays copied but, unlike
    // after a failed copy, no index is written.
    const Case cases[] = {
        {"a user name with a slash", {Entry("Common", "b", 1033, "alice", "../al/ice")}, {},
         "Can not create folder:\n" + target_.string() + "/../al/ice###alice", {}},
        {"a service name with a backslash", {Entry("Com\\mon", "a", 1033)}, {},
         "Can not create folder:\n" + user.string(), {}},
        {"an index that cannot be written", {Entry("Common", "a", 1033), Entry("Common", "b", 1033, "alice", "Alice")},
         [&] { fs::create_directories(target_ / "Alice###alice" / "Common.xml"); },
         "Can not create file:\n" + (target_ / "Alice###alice" / "Common.xml").string(),
         {"Alice###alice", "Alice###alice/Common.xml", "Alice###alice/" + b}},
        {"a version the store cannot open", {Entry("Common", "a", 1033), Entry("Common", "nothing", 1033)}, {},
         "Reading from Zuvud Uzodaruzev failed.", {"System Prompts###System", "System Prompts###System/" + a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // From the backup folder "../al/ice" leads to "al" under the root, so that folder is
        // removed first; if it exists after the run, the run made it.
        fs::remove_all(root_.Path() / "al");
        fs::remove_all(target_);
        fs::create_directories(target_);
        prompter_.shown.clear();
        // The obstacle is set after the folder has been emptied, or it would be removed again;
        // cases without one hold an empty function, which must not be called.
        if (c.prepare) c.prepare();
        // Run returns true here although every case ends in an error, so the failure has to be
        // read from the message and from the folder.
        ASSERT_TRUE(ExportRun(prompter_).Run(target_.string(), c.entries));
        ASSERT_EQ(prompter_.shown.size(), 1u);
        EXPECT_EQ(prompter_.shown[0], (std::pair<std::string, Icon>{c.message, Icon::Error}));
        EXPECT_EQ(Listing(target_), c.left);
        EXPECT_FALSE(fs::exists(root_.Path() / "al")) << "nothing outside the target";
    }
}

TEST_F(BackupExportTest, OneUserInTwoServicesGetsOneFolderAndAUserFolderNameOver255BytesFails)
{
    Put(u"Common", u"alice", u"a", 1033, "A", "");
    Put(u"Other", u"alice", u"b", 1033, "B", "");
    // Both services belong to alice and arrive in reverse order; their indexes must meet in the
    // same folder without a complaint about it being there already.
    ASSERT_TRUE(ExportRun(prompter_).Run(target_.string(), {Entry("Other", "b", 1033, "alice", "Alice"),
                                                            Entry("Common", "a", 1033, "alice", "Alice")}));
    EXPECT_TRUE(prompter_.shown.empty());
    EXPECT_TRUE(fs::exists(target_ / "Alice###alice" / "Common.xml"));
    EXPECT_TRUE(fs::exists(target_ / "Alice###alice" / "Other.xml"));

    // The folder name becomes 250 + 3 + 5 = 258 bytes, with "###" and "alice" added, which is over
    // the limit of 255 for one name although the shown name alone would fit.
    const std::string longName(250, 'n');
    ASSERT_TRUE(ExportRun(prompter_).Run(target_.string(), {Entry("Common", "a", 1033, "alice", longName)}));
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0].first, "Can not create folder:\n" + target_.string() + "/" + longName + "###alice");
}

TEST(BackupIndexWriterTest, LanguageIdentifiersAreFourUpperCaseHexDigitsAtLeast)
{
    // 1033 is 4 * 256 + 9, so 0x409 is padded to four digits, and 0 becomes four zeros. Four is a
    // minimum, not a width to cut to: the five digits of 0xABCDE are all kept.
    EXPECT_EQ(LanguageIdText(1033), "0x0409");
    EXPECT_EQ(LanguageIdText(1049), "0x0419");
    EXPECT_EQ(LanguageIdText(0), "0x0000");
    EXPECT_EQ(LanguageIdText(0xABCDE), "0xABCDE");
}
