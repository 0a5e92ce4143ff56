// The folder of the named objects' files under /dev/shm against another local user: what
// that user plants (a folder, a file, a link) is refused and logged, never followed or used,
// and what the suite makes is neither readable nor changeable by that user. The other user
// is a forked child that drops to nobody (65534).
#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Sync/ObjectFolder.h"
#include "Platform/Sync/ObjectStore.h"
#include "Platform/Sync/SyncMessages.h"
#include "Platform/Sync/tests/SyncTestSupport.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Platform;
using namespace Platform::Sync;
namespace fs = std::filesystem;
namespace Log = Platform::EventLog;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
// Win32 error 5 in HRESULT form, 0x80070005: what both Create and Open must return for something
// planted.
const HRESULT kAccessDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

// KELVO_GROUP takes a group's name, so ids are turned into names here. An id without an entry in
// the group database gives an empty string, which the mode test checks for before it relies on the
// name.
std::string GroupName(gid_t gid)
{
    const group* g = getgrgid(gid);
    return g ? g->gr_name : "";
}

// The body of a child that first becomes nobody with `gid` as its only group, and ends
// with 90 when it cannot.
std::function<int(int)> AsNobody(gid_t gid, std::function<int(int channel)> body)
{
    // The body is moved into the closure, so the returned function owns it and can be called after
    // AsNobody has returned.
    return [gid, body = std::move(body)](int channel) {
        // The user id goes last: once root is given up, the process may no longer change its
        // groups. The empty setgroups call drops the inherited supplementary groups, which would
        // otherwise still give the child access through them.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(kNobody) != 0)
            return 90;
        return body(channel);
    };
}

// Runs body as nobody and waits for it: its exit code.
int RunAsNobody(gid_t gid, const std::function<int()>& body)
{
    // The body runs in a forked copy of the process, so what it writes to captured variables stays
    // in the child and the exit code alone carries the result back.
    Testing::ChildProcess child(AsNobody(gid, [&](int) { return body(); }));
    return child.Join();
}

std::string FileName(std::string_view name)
{
    std::string shm;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(detail::ShmNameFor(name, shm), S_OK);
    return shm;
}

// No separator is put between the two parts, so the name from ShmNameFor has to bring its own
// leading slash. The folder belongs to the state root in force at the time of the call, so a test
// that sets up another root must do that first.
std::string FileOf(std::string_view name) { return detail::ObjectFolderPath() + FileName(name); }

// Writes what a live, signalled manual-reset event's file holds: what a taker plants.
bool WriteSignalledEvent(int fd)
{
    // A plain byte array has no alignment of its own, and the placement new below needs that of
    // SharedState. Zeroing the array gives the header bytes beyond the struct a known value as
    // well.
    alignas(detail::SharedState) unsigned char header[detail::kHeaderSize] = {};
    auto* s = new (header) detail::SharedState{};
    s->kind = detail::Kind::Event;
    detail::InitRobustMutex(s->guard, true);
    // Manual reset together with signalled means that a wait on an event that took over this state
    // would succeed at once. That is how a later Wait with a zero timeout can tell planted state
    // from fresh state.
    s->manualReset = 1;
    s->signaled = 1;
    s->magic = detail::kStateMagic;
    // A short write counts as failure too, so a case does not go on with half a header planted.
    return pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the callers that compare contents before and after.
std::string Contents(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        // Appending by count keeps zero bytes, which the binary object headers contain.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Removes what a case planted outside its root's checks, however the case ends.
struct RemovedAtEnd {
    std::vector<std::string> paths;
    ~RemovedAtEnd()
    {
        // With an error_code, remove_all does not throw on a failed removal, and a path that does
        // not exist is no error, so a case may list paths it does not always make. A link is
        // removed itself, not what it points to.
        std::error_code ec;
        for (const std::string& p : paths)
            fs::remove_all(p, ec);
    }
};

// Fixture that collects the logged events in memory while a test runs, so that a refusal can be
// checked by its return code and by its log entry.
class ObjectFolder : public SyncTest::SharedObjectsTest {
protected:
    void SetUp() override { Log::AddSink(events_); }
    void TearDown() override
    {
        // The base version has to be called by hand because this one overrides it: it fails the
        // test on leftover object files and removes the folder. The test body's local handles are
        // already closed by then.
        Log::RemoveSink(events_);
        SyncTest::SharedObjectsTest::TearDown();
    }

    // The refusals logged so far, by the path each names.
    std::vector<std::string> RefusedPaths() const
    {
        // Entries of other sources are skipped. An entry of the sync source must be an error with
        // the refusal's id and two inserts, the first being the path, which must also appear in
        // the text. Paths keep the order of logging, and repeats stay in.
        std::vector<std::string> paths;
        for (const Log::EventEntry& e : events_->Entries()) {
            if (e.source != detail::kSyncEventSource)
                continue;
            EXPECT_EQ(e.id, static_cast<std::uint32_t>(KELVO_E_OBJECT_FILE_REFUSED));
            EXPECT_EQ(e.type, Log::EventType::Error);
            EXPECT_EQ(e.inserts.size(), 2u);
            EXPECT_NE(e.text.find(e.inserts.at(0)), std::string::npos) << e.text;
            paths.push_back(e.inserts.at(0));
        }
        return paths;
    }

    // GoogleTest builds a new fixture object for each test, so each starts with an empty sink.
    std::shared_ptr<Log::MemorySink> events_ = std::make_shared<Log::MemorySink>();
};

TEST_F(ObjectFolder, FolderModeAndGroupDoNotFollowTheUmask)
{
    struct Case {
        mode_t umask;
        std::string group; // KELVO_GROUP
        gid_t expectedGid;
    };
    // Both groups are tried with both umasks. Umask 077 would cut a file created with 0660 down to
    // 0600, so the mode given at creation is not enough to pass those rows.
    const Case cases[] = {
        {000, GroupName(kNoGroup), kNoGroup},
        {077, GroupName(kNoGroup), kNoGroup},
        {000, "kelvo-no-such-group", getegid()}, // no server group: the creator's
        {077, "kelvo-no-such-group", getegid()},
    };
    ASSERT_FALSE(cases[0].group.empty()) << "group 65534 is missing";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.umask << ", group " << c.group);
        // A fresh root per case makes the folders and the lock be created anew under this case's
        // umask and group, rather than found from the case before.
        Testing::TempStateRoot root;
        Testing::ScopedEnv group("KELVO_GROUP", c.group);
        const mode_t old = umask(c.umask);
        Event e;
        const HRESULT hr = Event::Create(true, false, "Global\\modes", e);
        // The umask belongs to the whole process, so it is put back before the assertion below,
        // which may leave the test early.
        umask(old);
        ASSERT_EQ(hr, S_OK) << LastErrorText();

        const std::string sync = (RunDir() / "sync").string();
        // The leading 2 in 02770 is the set-group-ID bit: on a folder it makes new entries take
        // the folder's group instead of the creating process's.
        const struct {
            std::string path;
            mode_t mode;
        } made[] = {
            {RunDir().string(), S_IFDIR | 02770},
            {sync, S_IFDIR | 02770},
            {sync + "/objects.lock", S_IFREG | 0660},
            {detail::ObjectFolderPath(), S_IFDIR | 02770},
            {FileOf("Global\\modes"), S_IFREG | 0660},
        };
        for (const auto& m : made) {
            struct stat st {};
            // lstat does not follow links, so a link in one of these places would show up as the
            // wrong file type.
            ASSERT_EQ(lstat(m.path.c_str(), &st), 0) << m.path;
            EXPECT_EQ(st.st_mode & (S_IFMT | 07777), m.mode) << m.path << std::oct << " mode " << st.st_mode;
            EXPECT_EQ(st.st_gid, c.expectedGid) << m.path;
            EXPECT_EQ(st.st_uid, geteuid()) << m.path;
        }
        e.Close();
        // symlink_status also sees a dangling link, which a plain exists on the path would report
        // as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(detail::ObjectFolderPath())))
            << "the folder goes with its last object";
    }
}

TEST_F(ObjectFolder, AnotherUserCannotReadOrChangeTheSuitesObjects)
{
    // The server's group is one nobody is not in.
    Testing::ScopedEnv group("KELVO_GROUP", GroupName(0));
    const mode_t old = umask(0); // a careless umask changes nothing
    SharedMemory block;
    Event flag;
    ASSERT_EQ(SharedMemory::Create("Global\\secret", 16, block), S_OK);
    ASSERT_EQ(Event::Create(true, false, "Global\\flag", flag), S_OK);
    umask(old);
    // Seven bytes: the six letters and the terminating NUL that EXPECT_STREQ needs at the end of
    // the test.
    std::memcpy(block.Data(), "secret", 7);
    ASSERT_EQ(LiveObjectFiles().size(), 2u) << "the two objects' files, in the folder of this root";

    const std::string folder = detail::ObjectFolderPath();
    const std::string blockFile = FileOf("Global\\secret");
    const std::string flagFile = FileOf("Global\\flag");
    // Each attempt returns true when it succeeded, so true is the bad outcome. The paths were
    // worked out beforehand in the parent, and the children just use the finished strings.
    const std::vector<std::pair<const char*, std::function<bool()>>> attempts = {
        {"read the block", [&] { return open(blockFile.c_str(), O_RDONLY) >= 0; }},
        {"write the event", [&] { return open(flagFile.c_str(), O_RDWR) >= 0; }},
        {"list the folder", [&] { return open(folder.c_str(), O_RDONLY | O_DIRECTORY) >= 0; }},
        {"make a file in the folder",
         [&] { return open((folder + "/x").c_str(), O_CREAT | O_RDWR, 0666) >= 0; }},
        {"link into the folder", [&] { return symlink("/tmp", (folder + "/y").c_str()) == 0; }},
        {"remove an object's file", [&] { return unlink(flagFile.c_str()) == 0; }},
        {"move the folder away", [&] { return rename(folder.c_str(), (folder + ".moved").c_str()) == 0; }},
        {"change the folder's mode", [&] { return chmod(folder.c_str(), 0777) == 0; }},
    };
    // Each attempt gets its own child, so a descriptor it opens ends with that child. Exit code 0
    // means denied and 1 means it worked; a child that could not become nobody ends with 90, which
    // fails the check instead of passing for a denial.
    for (std::size_t i = 0; i < attempts.size(); ++i)
        EXPECT_EQ(RunAsNobody(kNoGroup, [&] { return attempts[i].second() ? 1 : 0; }), 0)
            << "another user could " << attempts[i].first;

    // Seen from the suite's side, the data is unchanged and the event is still not signalled.
    EXPECT_STREQ(static_cast<const char*>(block.Data()), "secret");
    EXPECT_EQ(Wait(flag, 0), WAIT_TIMEOUT);
}

TEST_F(ObjectFolder, WhatAnotherUserMadeInAdvanceIsRefusedAndLogged)
{
    struct Case {
        const char* what;
        gid_t serverGroup; // nobody is in it or not
        std::function<int(const std::string& folder, const std::string& file)> plant; // as nobody
        bool refersToFile; // the refusal names the file, else the folder
    };
    const Case cases[] = {
        {"the folder", 0,
         [](const std::string& folder, const std::string&) {
             // mkdir's mode is cut by the umask, so chmod sets it exactly. The planted folder then
             // has the mode of the suite's own, 02770, and differs by its owner.
             return mkdir(folder.c_str(), 0700) == 0 && chmod(folder.c_str(), 02770) == 0 ? 0 : 1;
         },
         false},
        {"the folder as a link to one of its own", 0,
         [](const std::string& folder, const std::string&) {
             // The bait is a real folder at the far end of the link. If Create followed the link,
             // its file would appear in there, which the last check of the loop looks for.
             const std::string bait = folder + ".bait";
             return mkdir(bait.c_str(), 0777) == 0 && symlink(bait.c_str(), folder.c_str()) == 0 ? 0 : 1;
         },
         false},
        // Another member of the server's group, in the folder while the suite holds an object.
        {"a live event's file", kNoGroup,
         [](const std::string&, const std::string& file) {
             // O_EXCL makes the plant fail if the file is already there, so a case that goes on is
             // sure that nobody owns it.
             const int fd = open(file.c_str(), O_CREAT | O_EXCL | O_RDWR, 0660);
             const bool written = fd >= 0 && WriteSignalledEvent(fd);
             if (fd >= 0)
                 close(fd);
             return written ? 0 : 1;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Testing::TempStateRoot root;
        Testing::ScopedEnv group("KELVO_GROUP", GroupName(c.serverGroup));
        // The sink lives as long as the test, so the entries of the previous case are dropped
        // before this one counts its own.
        events_->Clear();
        const std::string folder = detail::ObjectFolderPath();
        const std::string file = FileOf("Global\\taken");
        const RemovedAtEnd planted{{folder, folder + ".bait"}};
        Event holder;
        // An open object keeps the folder in place, so that the child has somewhere to put its
        // file. In the other cases the folder must not exist yet, or the child could not plant it.
        if (c.refersToFile) {
            ASSERT_EQ(Event::Create(true, false, "Global\\holder", holder), S_OK) << LastErrorText();
        }
        ASSERT_EQ(RunAsNobody(c.serverGroup, [&] { return c.plant(folder, file); }), 0) << "could not plant";
        const std::string content = Contents(file);

        Event e;
        EXPECT_EQ(Event::Create(true, false, "Global\\taken", e), kAccessDenied) << LastErrorText();
        EXPECT_EQ(Event::Open("Global\\taken", e), kAccessDenied) << LastErrorText();
        EXPECT_FALSE(e.IsValid());
        const std::string refused = c.refersToFile ? file : folder;
        // Create and Open are each refused once, so the same path is expected twice.
        EXPECT_EQ(RefusedPaths(), (std::vector<std::string>{refused, refused}));
        EXPECT_NE(LastErrorText().find(refused), std::string::npos) << LastErrorText();
        // Compared inside EXPECT_TRUE so that a failure does not print the binary header.
        EXPECT_TRUE(Contents(file) == content) << "left as it was";
        EXPECT_TRUE(!fs::exists(folder + ".bait") || fs::is_empty(folder + ".bait"))
            << "nothing made through a link";
    }
}

TEST_F(ObjectFolder, AFileMadeWhereObjectsOnceLivedIsNotTheSuitesObject)
{
    // Object files used to lie in /dev/shm itself, where anybody can make files. The taker
    // holds its file as a live object's holder does.
    const std::string outside = "/dev/shm" + FileName("Global\\taken");
    const RemovedAtEnd planted{{outside}};
    // The child answers 'r' once its file is written and locked, then waits for 'q'. The
    // descriptor is left open, so the shared lock lasts until the child exits. Exit code 1 means
    // the planting failed, 2 an unexpected byte.
    Testing::ChildProcess taker(AsNobody(kNoGroup, [&](int channel) {
        const int fd = open(outside.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
        if (fd < 0 || !WriteSignalledEvent(fd) || flock(fd, LOCK_SH) != 0)
            return 1;
        Testing::ChildSend(channel, 'r');
        return Testing::ChildReceive(channel) == 'q' ? 0 : 2;
    }));
    ASSERT_EQ(taker.Receive(), 'r');
    const std::string content = Contents(outside);

    Event e;
    // Starts as true, so the check for false below shows that Create really set it.
    bool existed = true;
    EXPECT_EQ(Event::Create(true, false, "Global\\taken", e, &existed), S_OK) << LastErrorText();
    EXPECT_FALSE(existed);
    EXPECT_EQ(Wait(e, 0), WAIT_TIMEOUT) << "the planted state was taken for the suite's";
    EXPECT_TRUE(Contents(outside) == content) << "the planted file was changed";
    e.Close();
    // The taker is let go after the checks, so its lock was held throughout Create, Wait and
    // Close.
    taker.Send('q');
    EXPECT_EQ(taker.Join(), 0);
}

TEST_F(ObjectFolder, LinksAndFilesOthersMayWriteAreRefused)
{
    Event holder; // keeps the folder
    ASSERT_EQ(Event::Create(true, false, "Global\\holder", holder), S_OK);
    Testing::TempDirectory elsewhere;
    const std::string target = (elsewhere.Path() / "target").string();
    const std::string file = FileOf("Global\\taken");
    const std::string lock = (RunDir() / "sync" / "objects.lock").string();
    struct Case {
        const char* what;
        std::function<bool()> plant;
        std::string planted;
        // False for the lock: that case must make Create fail, but leaves no refusal entry in the
        // log.
        bool logged;
    };
    const Case cases[] = {
        {"a link to a file", [&] { return symlink(target.c_str(), file.c_str()) == 0; }, file, true},
        {"a link to nothing",
         [&] { return unlink(target.c_str()) == 0 && symlink(target.c_str(), file.c_str()) == 0; }, file, true},
        {"a file others may write",
         [&] {
             // fchmod is needed because the umask could strip write bits from a mode given to
             // open. The suite's own user makes this file, so its mode is what gives it away.
             const int fd = open(file.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
             return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
         },
         file, true},
        // The store's lock, in the run folder the server's users share.
        {"the lock as a link",
         [&] { return unlink(lock.c_str()) == 0 && symlink(target.c_str(), lock.c_str()) == 0; }, lock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Destroyed at the end of each round, which frees the name for the next plant.
        const RemovedAtEnd planted{{c.planted}};
        events_->Clear();
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the plant. The target is written anew each round because the case of a link to
        // nothing deletes it.
        std::ofstream(target) << "keep";
        chmod(target.c_str(), 0640);
        ASSERT_TRUE(c.plant());
        struct stat before {};
        // False in the case of a link to nothing. Opening such a link with O_CREAT would create
        // the target, so it must still be missing afterwards.
        const bool targetExisted = stat(target.c_str(), &before) == 0;

        Event e;
        EXPECT_NE(Event::Create(true, false, "Global\\taken", e), S_OK);
        EXPECT_EQ(RefusedPaths(), c.logged ? std::vector<std::string>{c.planted} : std::vector<std::string>{});
        struct stat after {};
        EXPECT_EQ(stat(target.c_str(), &after) == 0, targetExisted) << "made through the link";
        if (targetExisted) {
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(Contents(target), "keep");
        }
    }
}

// A handle closed after its state root was removed (a test's temporary root, gone before a
// static's handle closes at exit) neither makes that root again nor leaves the object's file.
TEST_F(ObjectFolder, AHandleClosedAfterItsRootWentDoesNotMakeTheRootAgain)
{
    Testing::TempStateRoot root;
    Event e;
    ASSERT_EQ(Event::Create(true, false, "Global\\outlives-root", e), S_OK) << LastErrorText();
    // Worked out while the root still exists. The file itself lies under /dev/shm, outside the
    // root, so removing the root does not remove it and Close has to.
    const std::string file = FileOf("Global\\outlives-root");
    ASSERT_TRUE(fs::exists(file));
    const fs::path gone = root.Path();
    fs::remove_all(gone);
    e.Close();
    EXPECT_FALSE(fs::exists(gone)) << "the root was made again";
    EXPECT_FALSE(fs::exists(file)) << "the object's file stayed";
}

TEST_F(ObjectFolder, ANameWithANulIsRefused)
{
    // The length is given because a view built from the literal alone would stop at the NUL: 7
    // characters of prefix, then a, the NUL and b make 10. Cut short, the name would pass as an
    // ordinary one ending in a.
    const std::string_view name("Global\\a\0b", 10);
    Event event;
    Mutex mutex;
    Semaphore semaphore;
    SharedMemory block;
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"Event::Create", [&] { return Event::Create(true, false, name, event); }},
        {"Event::Open", [&] { return Event::Open(name, event); }},
        {"Mutex::Create", [&] { return Mutex::Create(false, name, mutex); }},
        {"Semaphore::Create", [&] { return Semaphore::Create(0, 1, name, semaphore); }},
        {"SharedMemory::Create", [&] { return SharedMemory::Create(name, 8, block); }},
        {"SharedMemory::Open", [&] { return SharedMemory::Open(name, 8, true, block); }},
    };
    for (const auto& [what, call] : calls)
        EXPECT_EQ(call(), HRESULT_FROM_WIN32(ERROR_INVALID_NAME)) << what;
    // No file was made under a shortened name either.
    EXPECT_TRUE(LiveObjectFiles().empty());
}

} // namespace

// A process still at work while its temporary state root is removed (a test's root at its
// end) must not make that root again by making an object.
TEST(ObjectFolderRoot, AnObjectMadeAfterItsStateRootWentDoesNotMakeTheRootAgain)
{
    Testing::TempDirectory holder;
    // The root is a subfolder, so it can be removed while the temporary directory around it stays.
    const fs::path root = holder.Path() / "root";
    ASSERT_TRUE(fs::create_directory(root));
    Testing::ScopedStateRoot inRoot(root);
    {
        // The first event is made and closed in its own scope, so the root has been in use and no
        // handle is open when it goes.
        Event e;
        ASSERT_EQ(Event::Create(true, false, "Global\\before", e), S_OK) << LastErrorText();
    }
    fs::remove_all(root);
    Event late;
    EXPECT_NE(Event::Create(true, false, "Global\\after", late), S_OK);
    EXPECT_FALSE(fs::exists(root)) << "the removed root was made again";
}
