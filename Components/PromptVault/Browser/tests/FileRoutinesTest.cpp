// Language names and the file pieces: the name table in both languages, the offered
// languages, the temporary files (exclusive, private, gone when replaced) and the checks
// on paths the user chose.
#include "Components/PromptVault/Browser/FileRoutines.h"
#include "Components/PromptVault/Browser/LanguageNames.h"

#include "Platform/Com/Object.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"
#include "Testing/TextLanguage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace KELvo::PromptEditing {
namespace {

using namespace Platform;
namespace fs = std::filesystem;

using Testing::TextLanguage;

// Covers the two special values 0xFFFF and 0, plain languages, regional variants, and an
// identifier without a name of its own (1047), which gets the "Unknown language" text.
TEST(LanguageNameTest, NamesComeFromTheTableInTheLanguageOfTheTexts)
{
    // A LANGID keeps the primary language in its low ten bits and the sublanguage above them: 1033
    // is 1 * 1024 + 9 and 6153 is 6 * 1024 + 9. Both are English, yet the table must tell them
    // apart.
    struct Case {
        LANGID language;
        const char* english;
        const char* russian;
    } cases[] = {
        {0xFFFF, "All Languages", "Все языки"},
        {0, "Language Neutral", "Нейтральный язык"},
        {1033, "English", "Английский"},
        {6153, "English (Ireland)", "Английский (Ирландия)"},
        {1049, "Russian", "Русский"},
        {1115, "Sinhala", "Сингальский"},
        {20490, "Spanish (Puerto Rico)", "Испанский (Пуэрто-Рико)"},
        {1047, "Unknown language", "Неизвестный язык"},
    };
    for (const Case& c : cases) {
        {
            // Confined to its own block so that the English setting ends before the Russian one
            // begins.
            TextLanguage english(1033);
            EXPECT_EQ(LanguageName(c.language), c.english) << c.language;
        }
        TextLanguage russian(1049);
        EXPECT_EQ(LanguageName(c.language), c.russian) << c.language;
    }
}

TEST(LanguageNameTest, EveryOfferedLanguageHasItsOwnNameAndTheNeutralOneComesFirst)
{
    TextLanguage english(1033);
    // The same count is expected of the set below, which drops duplicates, so a language listed
    // twice fails the test. Adding a language means changing both numbers.
    EXPECT_EQ(kBrowserLanguages.size(), 73u);
    EXPECT_EQ(kBrowserLanguages.front(), 0);
    EXPECT_EQ(LanguageName(kBrowserLanguages[1]), "Afrikaans");
    EXPECT_EQ(LanguageName(kBrowserLanguages.back()), "Vietnamese");
    std::set<LANGID> distinct(kBrowserLanguages.begin(), kBrowserLanguages.end());
    EXPECT_EQ(distinct.size(), 73u);
    // The text of a language has the message number 4000 plus its identifier, 5033 for 1033. A new
    // entry in the list therefore needs a text in both languages.
    for (LANGID id : kBrowserLanguages) {
        EXPECT_TRUE(EventLog::LoadString(EventLog::ThisModule(), 4000u + id, 1033)) << id;
        EXPECT_TRUE(EventLog::LoadString(EventLog::ThisModule(), 4000u + id, 1049)) << id;
    }
    // The table's order, not the alphabet's of the texts shown.
    const auto at = [](LANGID id) { return std::find(kBrowserLanguages.begin(), kBrowserLanguages.end(), id); };
    EXPECT_LT(at(1059), at(1093)); // Byelorussian before Bengali
}

TEST(LanguageNameTest, FormatTextFillsEachPlaceInTurn)
{
    EXPECT_EQ(FormatText("Can not copy file:\n%s\nto:\n%s", {"/a", "/b"}), "Can not copy file:\n/a\nto:\n/b");
    // A percent sign that doesn't begin %s is ordinary text and uses up no value.
    EXPECT_EQ(FormatText("100% %s", {"sure"}), "100% sure");
    // With fewer values than places, the places left over stay in the text as they are.
    EXPECT_EQ(FormatText("%s and %s", {"one"}), "one and %s");
}

// GoogleTest builds a new fixture object for every test, so each test starts with a folder of its
// own.
class FileRoutinesTest : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = dir_.Path() / name;
        // The unnamed stream is destroyed at the end of this statement, so the bytes are in the
        // file before the path is returned. An existing file of that name is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    Testing::TempDirectory dir_{"editing-files"};
};

TEST_F(FileRoutinesTest, OnlyARiffWaveHeaderMakesAWaveFile)
{
    // The size is given because the headers contain zero bytes: taken as a C string, the first one
    // would end after five characters. Twelve bytes are the least that can pass, eleven are
    // refused, and the letters must match in case.
    struct Case {
        const char* bytes;
        std::size_t size;
        bool wave;
    } cases[] = {
        {"RIFF\x04\0\0\0WAVE", 12, true},
        {"RIFF\x04\0\0\0WAVEfmt ", 16, true},
        {"This is text, not sound.", 24, false},
        {"RIFF\x04\0\0\0WAV", 11, false},
        {"RIFF\x04\0\0\0wave", 12, false},
        {"riff\x04\0\0\0WAVE", 12, false},
        {"RIFX\x04\0\0\0WAVE", 12, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsWaveFile(Write("f.wav", std::string(c.bytes, c.size))), c.wave) << c.bytes;
    // A path that can't be read as a file, missing or a folder, gives false rather than an error.
    EXPECT_FALSE(IsWaveFile(dir_.Path() / "missing.wav"));
    EXPECT_FALSE(IsWaveFile(dir_.Path()));
}

TEST_F(FileRoutinesTest, PathsAndFolders)
{
    const std::string folder = dir_.Path().string();
    EXPECT_TRUE(PathExists(folder));
    EXPECT_TRUE(PathExists(folder + "/"));
    EXPECT_FALSE(PathExists(folder + "/none"));
    EXPECT_FALSE(PathExists(folder + "/none/"));
    // The closing slash stays on the result, so a file name can be appended directly. A bare name
    // gives an empty string, not a dot.
    EXPECT_EQ(FolderOf("/home/u/sound.wav"), "/home/u/");
    EXPECT_EQ(FolderOf("sound.wav"), "");
    EXPECT_EQ(FolderOf("/sound.wav"), "/");

    const std::string deep = folder + "/a/b/c/";
    // Makes a, b and c in one call. The repeated call below must succeed too, since a folder that
    // already exists counts as success.
    EXPECT_TRUE(CreateDirectoryPath(deep));
    EXPECT_TRUE(fs::is_directory(folder + "/a/b/c"));
    EXPECT_TRUE(CreateDirectoryPath(deep));
    // A file where a folder should be stops the walk.
    Write("plain", "x");
    EXPECT_FALSE(CreateDirectoryPath(folder + "/plain/sub"));
}

TEST_F(FileRoutinesTest, MakeWritableGivesTheOwnerWriteAccess)
{
    EXPECT_FALSE(MakeWritable(dir_.Path() / "missing"));
    const fs::path file = Write("ro.wav", "RIFF");
    // From 0444 the result must be 0644: the owner's write bit 0200 is added and the read bits of
    // group and others stay as they were.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    EXPECT_TRUE(MakeWritable(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A file that is already writable counts as success as well.
    EXPECT_TRUE(MakeWritable(file));
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(dir_.Path() / "missing"));
}

TEST_F(FileRoutinesTest, TemporaryFilesArePrivateFreshAndGoneWhenReplaced)
{
    // Points temporary files at the test's own folder, so that their location and removal can be
    // checked.
    Testing::ScopedEnv tmp("TMPDIR", dir_.Path().string());
    fs::path first, second;
    {
        CTempFile temp;
        // Constructing the object creates no file, so there is no path until Recreate succeeds.
        EXPECT_TRUE(temp.GetPathFile().empty());
        ASSERT_TRUE(temp.Recreate());
        first = temp.GetPathFile();
        EXPECT_EQ(first.parent_path(), dir_.Path());
        EXPECT_TRUE(first.filename().string().starts_with("mrf"));
        EXPECT_EQ(first.extension(), ".tmp");
        struct stat st {};
        // lstat doesn't follow a symbolic link, so the regular-file check below applies to the
        // name itself and not to something it points to.
        ASSERT_EQ(::lstat(first.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        // A second call on the same object has to delete the first file and choose a different
        // name.
        ASSERT_TRUE(temp.Recreate());
        second = temp.GetPathFile();
        EXPECT_NE(first, second);
        EXPECT_FALSE(fs::exists(first));
        EXPECT_TRUE(fs::exists(second));
    }
    // The object went out of scope above, and its destructor must have removed the last file.
    EXPECT_FALSE(fs::exists(second));
    // Beside a target: the same folder, so a rename puts it in place.
    CTempFile beside;
    ASSERT_TRUE(beside.RecreateBeside(dir_.Path() / "item.wav"));
    EXPECT_EQ(beside.GetPathFile().parent_path(), dir_.Path());
    // A folder that cannot be written makes no file.
    Testing::ScopedEnv missing("TMPDIR", (dir_.Path() / "none").string());
    CTempFile none;
    // On failure the path stays empty, so a caller can't pick up the name of a file that was never
    // made.
    EXPECT_FALSE(none.Recreate());
    EXPECT_TRUE(none.GetPathFile().empty());
}

// A stream over bytes in memory that can be made to fail its reads.
class BytesStream : public ISequentialStream {
public:
    // The default S_OK is not a failure code, so a stream built without the second argument never
    // fails a read.
    explicit BytesStream(std::string bytes, HRESULT failAfterFirst = S_OK)
        : bytes_(std::move(bytes)), fail_(failAfterFirst)
    {
    }
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant because the tests keep these streams on the stack, where Release
    // must not delete them.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override
    {
        // The first read succeeds whatever the code, so an error arrives after part of the data
        // has already been handed over.
        if (reads_++ > 0 && FAILED(fail_)) return fail_;
        // Reading 5000 bytes in blocks of 1024 gives four full blocks, then 904 bytes, then 0. The
        // end is reported as S_OK with a count of zero, so the reader has to stop on the count.
        const std::size_t n = std::min<std::size_t>(count, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        // Records the size asked for, not the size delivered, which is how the test learns the
        // caller's block size.
        maxBlock_ = std::max<std::size_t>(maxBlock_, count);
        *read = static_cast<ULONG>(n);
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    std::size_t maxBlock_ = 0;

private:
    std::string bytes_;
    std::size_t at_ = 0;
    int reads_ = 0;
    HRESULT fail_;
};

TEST_F(FileRoutinesTest, CopyStreamToFileCopiesEveryByteInBlocksOf1024)
{
    std::string bytes(5000, '\0');
    // Because 7 is odd, the products run through all 256 byte values, including zero and the
    // line-end characters that a text-mode copy could alter.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    BytesStream stream(bytes);
    const fs::path target = Write("copy.wav", "previous content that is longer than nothing");
    EXPECT_EQ(CopyStreamToFile(&stream, target), S_OK);
    std::ifstream in(target, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), bytes);
    EXPECT_EQ(stream.maxBlock_, 1024u);

    // The target still holds 5000 bytes here, so a size of 0 afterwards shows that old content is
    // cut off even when nothing is copied.
    BytesStream empty("");
    EXPECT_EQ(CopyStreamToFile(&empty, target), S_OK);
    EXPECT_EQ(fs::file_size(target), 0u);

    // The data needs more than one read, so the second one fails, and the stream's own code must
    // come back unchanged.
    BytesStream failing(bytes, STG_E_READFAULT);
    EXPECT_EQ(CopyStreamToFile(&failing, target), STG_E_READFAULT);
    BytesStream fine(bytes);
    // The parent folder doesn't exist, so the target can't be opened. That is reported as E_FAIL,
    // distinct from a stream's read error.
    EXPECT_EQ(CopyStreamToFile(&fine, dir_.Path() / "none" / "copy.wav"), E_FAIL);
}

} // namespace
} // namespace KELvo::PromptEditing
