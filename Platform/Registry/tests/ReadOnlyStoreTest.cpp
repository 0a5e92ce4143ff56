// Reading a store this process cannot write: a settings folder made read-only, seen by
// another user, and a store whose files cannot grow, as on a full disk. Every read works,
// in the library and through kelvo-reg; a write fails with a clear error and changes nothing.
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Platform/Registry/RegFile.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform::Registry;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "Software\\Frozen";
const std::string kImport = "KELVO Registry Export 1\n\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Frozen]\n"
                            "\"Name\"=\"value\"\n"
                            "\"Count\"=dword:0000002a\n\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Frozen\\Sub]\n"
                            "\"Inner\"=\"deep\"\n";

// Who wrote the store last: a process that has ended (its connections closed, as after any
// normal exit), or the test itself, whose connection stays open while the reader works.
enum class Writer { Ended, StillRunning };

struct Case {
    const char* name;
    Writer writer;
    // Applied by the test to the written store.
    bool readOnlyFolder;
    // Run in the reader's process before it touches the store; false when it could not be done.
    bool (*becomeReader)();
    LONG writeError;
};

// Root ignores file modes, so the reader is another user.
bool BecomeNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// No file may grow by a byte: every write the store would make fails as on a full disk. (The
// limit is stricter than a full disk, where a file cut short may grow back into the room it
// gave up: so the test's own process keeps the store open, as a running server does, and the
// reader finds the WAL index ready.)
bool CannotGrowFiles()
{
    const rlimit none{0, 0};
    return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &none) == 0;
}

const Case kCases[] = {
    {"ReadOnlyFolderAfterWriterEnded", Writer::Ended, true, BecomeNobody, ERROR_ACCESS_DENIED},
    {"ReadOnlyFolderWhileWriterRuns", Writer::StillRunning, true, BecomeNobody, ERROR_ACCESS_DENIED},
    {"DiskFull", Writer::StillRunning, false, CannotGrowFiles, ERROR_CANTWRITE},
};

// Gives the settings folder and everything in it the modes; the folders above it are opened
// to all, so that another user reaches it.
void SetModes(const fs::path& root, mode_t folderMode, mode_t fileMode)
{
    const fs::path folder = Platform::StateDir() / "registry";
    for (fs::path p = Platform::StateDir(); p != root; p = p.parent_path())
        ASSERT_EQ(::chmod(p.c_str(), p == Platform::StateDir() ? folderMode : 0755), 0) << p;
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    for (const auto& entry : fs::directory_iterator(folder))
        ASSERT_EQ(::chmod(entry.path().c_str(), fileMode), 0) << entry.path();
    ASSERT_EQ(::chmod(folder.c_str(), folderMode), 0);
}

void MakeReadOnly(const fs::path& root) { SetModes(root, 0555, 0444); }

// Every read the reader makes, then writes; the exit code names the first step that failed.
int ReadEverything(const Case& c)
{
    if (!c.becomeReader())
        return 2;
    Key key;
    if (Key::Root(RootKey::LocalMachine).Open(kKey, key) != ERROR_SUCCESS)
        return 3;
    std::string text;
    std::uint32_t count = 0;
    if (key.QueryString("Name", text) != ERROR_SUCCESS || text != "value" ||
        key.QueryDword("Count", count) != ERROR_SUCCESS || count != 42)
        return 4;
    // How components read their settings: creating what is there, and values with defaults.
    Key same;
    if (Key::Root(RootKey::LocalMachine).Create(kKey + "\\Sub", same) != ERROR_SUCCESS ||
        key.QueryOrCreateDword("Count", 7, count) != ERROR_SUCCESS || count != 42)
        return 5;
    std::string exported, message;
    if (ExportTree("HKLM\\" + kKey, exported, message) != ERROR_SUCCESS ||
        exported.find("\"Inner\"=\"deep\"") == std::string::npos)
        return 6;
    const Testing::ProgramRun query = Testing::RunProgram(KELVO_REG_TOOL, {"query", "HKLM\\" + kKey, "/s"});
    if (query.exitCode != 0 || query.out.find("Inner    REG_SZ    deep") == std::string::npos)
        return 7;
    // The store's stamp read first: where the reader may only read its file, the writes below
    // must not count themselves in that read-only mapping.
    std::uint64_t stamp = 0;
    (void)key.ChangeStamp(stamp);
    if (key.SetString("Name", "changed") != c.writeError)
        return 8;
    Key made;
    if (key.Create("New", made) != c.writeError || key.QueryOrCreateDword("Missing", 7, count) != c.writeError)
        return 9;
    if (key.QueryString("Name", text) != ERROR_SUCCESS || text != "value")
        return 10;
    return 0;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReadOnlyStoreFixture : public Testing::TempStateRootTest {};
class ReadOnlyStoreTest : public ReadOnlyStoreFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(ReadOnlyStoreTest, ReadsWorkAndWritesFailCleanly)
{
    const Case& c = GetParam();
    if (c.becomeReader == BecomeNobody && ::getuid() != 0)
        GTEST_SKIP() << "acts as another user: needs root, as CI has";
    if (c.writer == Writer::Ended) {
        const Testing::ProgramRun run = Testing::RunProgram(KELVO_REG_TOOL, {"import", "-"}, {.input = kImport});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    } else {
        std::string message;
        ASSERT_EQ(ImportText(kImport, message), ERROR_SUCCESS) << message;
    }
    if (c.readOnlyFolder)
        MakeReadOnly(Root());

    Testing::ChildProcess reader([&](int) { return ReadEverything(c); });
    EXPECT_EQ(reader.Join(), 0) << "see ReadEverything for what the code means";

    Key key;
    std::string text;
    ASSERT_EQ(Key::Root(RootKey::LocalMachine).Open(kKey, key), ERROR_SUCCESS);
    ASSERT_EQ(key.QueryString("Name", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "value");
    // The test's own process writes on, read-only folder or not (root ignores the modes).
    EXPECT_EQ(key.SetString("Name", "after"), ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Stores, ReadOnlyStoreTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A process that found the store read-only writes again as soon as it may: its connection is
// not left read-only for the rest of its life.
TEST_F(ReadOnlyStoreFixture, WritesAgainOnceTheStoreIsWritable)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "acts as another user: needs root, as CI has";
    const Testing::ProgramRun run = Testing::RunProgram(KELVO_REG_TOOL, {"import", "-"}, {.input = kImport});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    MakeReadOnly(Root());

    Testing::ChildProcess reader([](int channel) {
        Key key;
        std::string text;
        if (!BecomeNobody() || Key::Root(RootKey::LocalMachine).Open(kKey, key) != ERROR_SUCCESS ||
            key.QueryString("Name", text) != ERROR_SUCCESS || key.SetString("Name", "refused") != ERROR_ACCESS_DENIED)
            return 2;
        if (!Testing::ChildSend(channel, 'r') || Testing::ChildReceive(channel) != 'w')
            return 3;
        return key.SetString("Name", "written") == ERROR_SUCCESS ? 0 : 4;
    });
    ASSERT_EQ(reader.Receive(), 'r');
    SetModes(Root(), 0777, 0666);
    ASSERT_TRUE(reader.Send('w'));
    ASSERT_EQ(reader.Join(), 0);

    Key key;
    std::string text;
    ASSERT_EQ(Key::Root(RootKey::LocalMachine).Open(kKey, key), ERROR_SUCCESS);
    ASSERT_EQ(key.QueryString("Name", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "written");
}

} // namespace
