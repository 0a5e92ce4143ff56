// The console's file and folder routines on a folder of the case's own.
#include "Components/Mmc/PromptVaultConsole/FileHelpers.h"

#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/statvfs.h>

namespace KELvo::PromptVaultConsole {
namespace {

namespace fs = std::filesystem;

// Binary mode lets zero bytes and the byte order mark through unchanged. A file that can't be
// opened reads as an empty string.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each case gets its own fixture object and with it a new temporary folder, so names may repeat
// between cases.
class FileHelpersTest : public ::testing::Test {
protected:
    // Makes the missing parent folders too and returns the full path. The file is closed before
    // the path is handed out.
    std::string Make(const std::string& relative, const std::string& bytes = "x")
    {
        const fs::path path = dir_.Path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string Root() const { return dir_.Path().string(); }
    Testing::TempDirectory dir_{"console-files"};
};

TEST_F(FileHelpersTest, WaveFilesAndFoldersAreToldApart)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool wave;
    } cases[] = {
        {"under 12 bytes", "RIFF\4\0\0\0WAV", false},
        {"an AVI", std::string("RIFF\4\0\0\0AVI LIST", 16), false},
        {"a wave header", std::string("RIFF\4\0\0\0WAVE", 12), true},
    };
    // The name stays f.wav and the file is overwritten each time, so only the bytes decide. The
    // AVI row shows that RIFF alone is not enough.
    for (const Case& c : cases) EXPECT_EQ(PromptEditing::IsWaveFile(Make("f.wav", c.bytes)), c.wave) << c.what;

    fs::create_directories(dir_.Path() / "sub");
    EXPECT_TRUE(FolderExists(Root() + "/sub"));
    EXPECT_TRUE(FolderExists(Root() + "/sub/"));
    EXPECT_FALSE(FolderExists(Root() + "/none/"));
    EXPECT_TRUE(IsFolderEmpty(Root() + "/sub"));
    // A missing folder counts as empty, so this answer does not tell that the folder exists.
    EXPECT_TRUE(IsFolderEmpty(Root() + "/missing"));
    Make("sub/a.txt");
    EXPECT_FALSE(IsFolderEmpty(Root() + "/sub"));

    EXPECT_TRUE(CreateFolderPath(Root() + "/a/b/c/"));
    EXPECT_TRUE(FolderExists(Root() + "/a/b/c"));
    EXPECT_TRUE(CanWriteFolder(Root() + "/a/b/c"));
    EXPECT_FALSE(CanWriteFolder(Root() + "/a/none"));
    // A file stands where a folder is needed, which gives false and no exception.
    Make("plain");
    EXPECT_FALSE(CreateFolderPath(Root() + "/plain/below"));
}

TEST_F(FileHelpersTest, FilesAreFoundByExtensionInAnyCaseAndFoldersAreListed)
{
    Make("one.WAV");
    Make("two.wav");
    // Begins with the extension looked for but must not be found: the whole extension is compared.
    Make("three.wave");
    Make("deep/four.wav");
    Make("deep/er/five.Wav");
    fs::create_directories(dir_.Path() / "empty");
    struct Case {
        // Without fullPath even a file from deep/er comes back as its bare name, so its folder is
        // lost.
        bool recursive, fullPath;
        std::vector<std::string> found;
    } cases[] = {
        {false, false, {"one.WAV", "two.wav"}},
        {true, false, {"five.Wav", "four.wav", "one.WAV", "two.wav"}},
        {false, true, {Root() + "/one.WAV", Root() + "/two.wav"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        FindFilesByExtension(Root(), ".wav", c.recursive, c.fullPath, found);
        // A folder is read in no fixed order. The expected lists are in byte order.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found) << c.recursive << c.fullPath;
    }
    std::vector<std::string> folders;
    // Here 0 sets no limit, and deep/er is absent because only direct children are listed.
    ListSubfolders(Root(), folders, 0, false);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"deep", "empty"}));
    folders.clear();
    // With a limit of 1 either folder may come first, so only the start of the path is checked.
    ListSubfolders(Root(), folders, 1, true);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].rfind(Root() + "/", 0), 0u);
}

TEST_F(FileHelpersTest, TextFilesFreeSpaceAndTheDate)
{
    const std::string path = Root() + "/index.txt";
    ASSERT_TRUE(WriteTextFile(path, u"abc", false));
    // Two bytes of mark and two for each of three letters make 8; the length keeps the zeros. The
    // literal is split because a after \xFE would be read as another hex digit.
    EXPECT_EQ(ReadBytes(path), std::string("\xFF\xFE" "a\0b\0c\0", 8));
    ASSERT_TRUE(WriteTextFile(path, u"abc", true));
    // Three bytes are left of the earlier eight, so the old file is cut and not just written over.
    EXPECT_EQ(ReadBytes(path), "abc");
    EXPECT_FALSE(WriteTextFile(Root() + "/none/index.txt", u"abc", false));

    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(Root().c_str(), &vfs), 0);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize.
    const std::uint64_t expected = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
    const std::uint64_t free = GetFreeDiskSpace(Root());
    // Other writers of the volume may move it a little meanwhile.
    EXPECT_NEAR(double(free), double(expected), 64.0 * 1024 * 1024);
    // A failed query gives 0, the same as a full volume.
    EXPECT_EQ(GetFreeDiskSpace(Root() + "/missing"), 0u);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const double date = CurrentDate();
    // The whole part counts days and the fraction is the local time of day: 0.5 is 43200 seconds,
    // noon. Two seconds of slack cover the gap between the two clock readings.
    const double seconds = std::round((date - std::floor(date)) * 86400);
    const double expectedSeconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    EXPECT_NEAR(seconds, expectedSeconds, 2);
    EXPECT_GT(date, 45000.0); // after 2023
}

} // namespace
} // namespace KELvo::PromptVaultConsole
