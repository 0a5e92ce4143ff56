// The event log's file when the disk fills up: a line is written whole or not at all, so
// every line of the file stays valid JSON, and an event whose line was refused fails with
// the system's error once the other sinks have it. And the log folder's mode, whatever the
// umask of the process that makes it.
#include "Platform/Base/StateFolder.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/LogFile.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <ios>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;
using namespace Platform::EventLog;

namespace {

HRESULT Report(const std::string& insert)
{
    const std::vector<std::string> inserts{insert};
    return ReportEvent("Log File Test", EventType::Information, CategoryGeneral, 0x40040001, inserts);
}

// The first insert of every line of the log file, one a line, as an independent JSON
// parser reads them; a line that is no entry of the log is named with what is wrong.
std::string LoggedInserts()
{
    static const char* const kScript = R"(
import json, sys
lines = open(sys.argv[1], 'rb').read().split(b'\n')
if lines.pop() != b'':
    print('no line break at the end')
fields = ['time', 'source', 'id', 'type', 'category', 'inserts', 'text']
for n, line in enumerate(lines, 1):
    try:
        entry = json.loads(line.decode('utf-8'))
        print(entry['inserts'][0][:20] if list(entry) == fields else f'line {n}: fields {list(entry)}')
    except Exception as e:
        print(f'line {n}: {e}')
)";
    Testing::ProgramRun run = Testing::RunProgram(KELVO_PYTHON, {"-c", kScript, EventLogPath()});
    return run.exitCode == 0 ? run.out : "python failed: " + run.err;
}

// A disk with room for `room` more bytes of the log; then every write fails with `error`.
// Inside a child, with `channel` set, the failing write first tells the test it is there
// ('w') and waits for its go ahead: the child's line is then half in the file.
struct FakeDisk {
    std::size_t room = 0;
    int error = ENOSPC;
    int channel = -1;
};
FakeDisk g_disk;

ssize_t FakeWrite(int fd, const void* data, std::size_t size)
{
    if (g_disk.room == 0) {
        if (g_disk.channel >= 0) {
            Testing::ChildSend(g_disk.channel, 'w');
            Testing::ChildReceive(g_disk.channel);
        }
        errno = g_disk.error;
        return -1;
    }
    const ssize_t n = ::write(fd, data, std::min(size, g_disk.room));
    if (n > 0)
        g_disk.room -= static_cast<std::size_t>(n);
    return n;
}

class LogFileTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override { AddSink(sink_); }
    void TearDown() override
    {
        SetWriteCall(nullptr);
        RemoveSink(sink_);
    }
    std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
};

TEST_F(LogFileTest, FailedWriteLeavesNoPartOfTheLineAndFailsTheEvent)
{
    const struct {
        const char* name;
        std::size_t room;
        int error;
        LONG code;
    } cases[] = {
        {"half a line, then the disk is full", 60, ENOSPC, ERROR_DISK_FULL},
        {"no room at all", 0, ENOSPC, ERROR_DISK_FULL},
        {"half a line, then the user's quota is spent", 60, EDQUOT, ERROR_DISK_FULL},
        {"half a line, then the device fails", 60, EIO, ERROR_WRITE_FAULT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(EventLogPath());
        sink_->Clear();

        ASSERT_EQ(Report("first"), S_OK);
        g_disk = {c.room, c.error};
        SetWriteCall(FakeWrite);
        EXPECT_EQ(Report("second"), HRESULT_FROM_WIN32(c.code));
        SetWriteCall(nullptr);
        ASSERT_EQ(Report("third"), S_OK);

        // The refused entry still reached the sinks; the file holds the others whole.
        EXPECT_EQ(sink_->Entries().size(), 3u);
        EXPECT_EQ(LoggedInserts(), "first\nthird\n");
    }
}

TEST_F(LogFileTest, FileSizeLimitLeavesNoTornLine)
{
    // A limit on the file's size makes the kernel itself stop a write part-way (EFBIG).
    ASSERT_EQ(Report("first"), S_OK);
    const auto size = std::filesystem::file_size(EventLogPath());
    const std::string big(4000, 'x');
    Testing::ChildProcess child([&](int channel) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = size + 1000;  // room for a short line, not for a long one
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 99;
        sink_->Clear();
        for (const std::string& insert : {big, std::string("third"), big}) {
            const HRESULT hr = Report(insert);
            Testing::ChildSend(channel, hr == S_OK ? 'k' : hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) ? 'F' : '?');
        }
        return static_cast<int>(sink_->Entries().size());
    });
    std::string results;
    for (int i = 0; i < 3; ++i)
        results += static_cast<char>(child.Receive());
    EXPECT_EQ(results, "FkF");
    EXPECT_EQ(child.Join(), 3);  // every entry reached the sinks
    EXPECT_EQ(LoggedInserts(), "first\nthird\n");
}

TEST_F(LogFileTest, HalfWrittenLineKeepsOtherWritersOut)
{
    // Another process's line must never land after a torn part that is about to be cut
    // (it would be cut with it) or be left glued to it: while a line is half in the file,
    // no other writer of the log can take the file.
    ASSERT_EQ(Report("first"), S_OK);
    Testing::ChildProcess child([](int channel) {
        g_disk = {60, ENOSPC, channel};
        SetWriteCall(FakeWrite);
        return Report("second") == HRESULT_FROM_WIN32(ERROR_DISK_FULL) ? 0 : 1;
    });
    ASSERT_EQ(child.Receive(), 'w');

    const int fd = ::open(EventLogPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const int taken = ::fcntl(fd, F_OFD_SETLK, &lock);
    const int error = errno;
    ::close(fd);
    EXPECT_EQ(taken, -1);
    EXPECT_EQ(error, EAGAIN);

    ASSERT_TRUE(child.Send('g'));
    EXPECT_EQ(child.Join(), 0);
    ASSERT_EQ(Report("third"), S_OK);
    EXPECT_EQ(LoggedInserts(), "first\nthird\n");
}

TEST(LogFolder, ModeAndGroupWhateverTheUmask)
{
    for (mode_t mask : {mode_t{0000}, mode_t{0077}}) {
        SCOPED_TRACE(::testing::Message() << "umask 0" << std::oct << mask);
        Testing::TempStateRoot root;
        const mode_t old = ::umask(mask);
        const HRESULT hr = Report("first");
        ::umask(old);
        ASSERT_EQ(hr, S_OK);

        struct stat st{};
        ASSERT_EQ(::stat(LogDir().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 02770u);
        const gid_t group = ServerGroup();
        EXPECT_EQ(st.st_gid, group != static_cast<gid_t>(-1) ? group : ::getegid());
        // The log itself is readable by the folder's group, whatever the umask.
        ASSERT_EQ(::stat((LogDir() / "events.jsonl").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}

// A thread still at work on a path in a temporary root that was handed back and removed (the
// root in place is another by then) does not bring that root back, nor its folders.
TEST(LogFolder, AFolderBelowARootThatIsGoneIsNotMade)
{
    Testing::TempStateRoot now;
    std::filesystem::path gone;
    {
        Testing::TempStateRoot earlier;
        gone = earlier.Path();
    }
    ASSERT_FALSE(std::filesystem::exists(gone));
    const std::filesystem::path sync = gone / "run" / "kelvo" / "sync";
    EXPECT_EQ(MakeStateFolderBelow(gone, sync), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(gone));
    // Below a root that is there the folders are made as the state's own.
    const std::filesystem::path here = now.Path() / "run" / "kelvo" / "sync";
    ASSERT_EQ(MakeStateFolderBelow(now.Path(), here), 0);
    struct stat st{};
    ASSERT_EQ(::stat(here.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02770u);
}

} // namespace
