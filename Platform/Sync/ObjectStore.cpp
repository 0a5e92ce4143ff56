// The name store of the kernel-object layer.
//
// A named object is a file in the state root's object folder under /dev/shm (see
// ObjectFolder.h) holding its SharedState (and a block's bytes).
// Whoever holds the object open keeps a shared flock on that file; the kernel drops it
// when the holder closes or dies. So "some process holds it open" is exactly "a shared
// lock exists", and a file nobody has locked is left over from a holder that crashed: it
// is made afresh by the next creator and removed by the next opener.
//
// Every creation, opening and closing runs under one exclusive lock file of the state
// root (<root>/run/kelvo/sync/objects.lock), opened anew for each operation so that
// threads and forked processes never share its lock. Under it, the probe "can I take an
// exclusive lock on the object's file?" cannot race with another process taking or
// dropping its shared lock.
#include "Platform/Sync/ObjectStore.h"
#include "Platform/Base/StateFolder.h"
#include "Platform/Base/StateRoot.h"

#include <cerrno>
#include <linux/futex.h>
#include <mutex>
#include <unordered_map>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform::Sync {

namespace {
thread_local std::string t_lastError;
} // namespace

const std::string& LastErrorText() { return t_lastError; }

namespace detail {

const char* KindText(Kind kind)
{
    switch (kind) {
    case Kind::Event: return "event";
    case Kind::Mutex: return "mutex";
    case Kind::Semaphore: return "semaphore";
    case Kind::Block: return "shared memory block";
    }
    return "object";
}

HRESULT Fail(DWORD code, std::string text)
{
    t_lastError = std::move(text);
    return HRESULT_FROM_WIN32(code);
}

HRESULT FailErrno(int err, std::string text)
{
    DWORD code = ERROR_INVALID_PARAMETER;
    switch (err) {
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case EACCES:
    case EPERM:
    case EROFS: code = ERROR_ACCESS_DENIED; break;
    case ENOMEM:
    case ENOSPC:
    case EFBIG:
    case EMFILE:
    case ENFILE: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
    default: break;
    }
    return Fail(code, text + ": " + std::strerror(err));
}

void ClearError() { t_lastError.clear(); }

std::uint64_t CurrentThreadId()
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(getpid())) << 32) |
           static_cast<std::uint32_t>(gettid());
}

void InitRobustMutex(pthread_mutex_t& m, bool shared)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    pthread_mutex_init(&m, &attr);
    pthread_mutexattr_destroy(&attr);
}

void LockGuard(pthread_mutex_t& m)
{
    // A guard is held only for a few stores; a holder that died left nothing half done
    // that matters, so the state is simply declared consistent again.
    if (pthread_mutex_lock(&m) == EOWNERDEAD)
        pthread_mutex_consistent(&m);
}

namespace {

std::filesystem::path SyncDir()
{
    return Platform::RunDir() / "sync";
}

// Held by the thread that holds a store lock, for as long as it does. The store lock is a
// lock on an open file description, which a forked child shares: a child forked while
// another thread held it would keep it held through its copy of the descriptor, and its own
// first opening or closing would wait for itself. A fork waits until no store lock is held.
std::mutex g_storeLockHolder;

// The store lock: exclusive for one creation, opening or closing.
class StoreLock {
public:
    // Without makeFolder, a lock whose folder is gone is not made again: ERROR_FILE_NOT_FOUND.
    HRESULT Take(const std::string& lockPath, bool makeFolder = true)
    {
        // The folder is shared by the server's users: a link planted there is not followed.
        constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
        holder_ = std::unique_lock<std::mutex>(g_storeLockHolder);
        fd_ = open(lockPath.c_str(), kFlags, 0660);
        // No error text: a close at exit can run after the thread's text has been destroyed.
        if (fd_ < 0 && errno == ENOENT && !makeFolder)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        if (fd_ < 0 && errno == ENOENT) {
            // <root>/run/kelvo/sync/objects.lock: the root the path was taken from, which may
            // no longer be the one in place, is not made again.
            const std::filesystem::path dir = std::filesystem::path(lockPath).parent_path();
            const std::filesystem::path root = dir.parent_path().parent_path().parent_path();
            if (int err = Platform::MakeStateFolderBelow(root, dir))
                return FailErrno(err, "cannot create the folder " + dir.string());
            fd_ = open(lockPath.c_str(), kFlags, 0660);
        }
        if (fd_ < 0)
            return FailErrno(errno, "cannot open the kernel object lock " + lockPath);
        struct stat st {};
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return Fail(ERROR_ACCESS_DENIED, "the kernel object lock " + lockPath + " is not a regular file");
        if (st.st_uid == geteuid() && st.st_nlink == 1)
            fchmod(fd_, 0660); // the server's group shares it whatever the umask
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR)
                return FailErrno(errno, "cannot lock " + lockPath);
        }
        return S_OK;
    }
    ~StoreLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }

private:
    std::unique_lock<std::mutex> holder_;
    int fd_ = -1;
};

// Openings of named objects in this process by file name (blocks opened read-only apart),
// so that every handle of one object in a process shares one mapping: a mutex is then
// one address in its owner's robust list, and closing one of several handles changes
// nothing for the others. Taken before the store lock, never inside it.
std::mutex g_openingsLock;
std::unordered_map<std::string, std::weak_ptr<ObjectCore>> g_openings;

// A process forked while another thread opens an object must not inherit the lock taken.
// Nor the store lock: the two are taken in their usual order.
const int g_forkSafe = pthread_atfork(
    [] {
        g_openingsLock.lock();
        g_storeLockHolder.lock();
    },
    [] {
        g_storeLockHolder.unlock();
        g_openingsLock.unlock();
    },
    [] {
        g_storeLockHolder.unlock();
        g_openingsLock.unlock();
    });

// True when nobody holds the file open as an object (no shared lock on it).
bool Unheld(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Maps the object's file through an open file description of its own, never through the
// locked one. A mapping keeps the description it was made through, and the kernel may tear
// a dead process's mappings down after the process has been reported gone (from another
// context, a little later): made through the locked description, the mapping would keep a
// dead holder's shared lock, and an object nobody holds any more would seem held for that
// while (a server started again at once would take itself for a second instance).
void* MapThroughOwnDescription(int fd, std::size_t length)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int mapFd = open(path, O_RDWR | O_CLOEXEC);
    if (mapFd < 0)
        return MAP_FAILED;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, mapFd, 0);
    const int err = errno;
    close(mapFd);
    errno = err;
    return p;
}

} // namespace

std::shared_ptr<ObjectCore> ObjectCore::CreateLocal(Kind kind, std::size_t dataSize, Initialiser init,
                                                    const void* args)
{
    std::shared_ptr<ObjectCore> core(new ObjectCore);
    core->mapLength_ = kHeaderSize + dataSize;
    void* p = mmap(nullptr, core->mapLength_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    core->state_ = static_cast<SharedState*>(p);
    core->state_->kind = kind;
    core->state_->dataSize = dataSize;
    if (init)
        init(*core->state_, args);
    core->state_->magic = kStateMagic;
    return core;
}

HRESULT ObjectCore::CreateNamed(std::string_view name, Kind kind, std::size_t dataSize, Initialiser init,
                                const void* args, bool writable, std::shared_ptr<ObjectCore>& out,
                                bool& existed)
{
    Refusal refusal;
    HRESULT hr = Acquire(name, kind, dataSize, init, args, true, writable, out, existed, refusal);
    ReportRefusal(refusal); // with no lock held
    return hr;
}

HRESULT ObjectCore::OpenNamed(std::string_view name, Kind kind, std::size_t dataSize, bool writable,
                              std::shared_ptr<ObjectCore>& out)
{
    bool existed = false;
    Refusal refusal;
    HRESULT hr = Acquire(name, kind, dataSize, nullptr, nullptr, false, writable, out, existed, refusal);
    ReportRefusal(refusal); // with no lock held
    return hr;
}

HRESULT ObjectCore::Acquire(std::string_view name, Kind kind, std::size_t dataSize, Initialiser init,
                            const void* args, bool create, bool writable, std::shared_ptr<ObjectCore>& out,
                            bool& existed, Refusal& refusal)
{
    std::string shmName;
    HRESULT hr = ShmNameFor(name, shmName);
    if (FAILED(hr))
        return hr;
    if (dataSize > (std::size_t{1} << 40))
        return Fail(ERROR_NOT_ENOUGH_MEMORY, "the shared memory block " + std::string(name) + " is too large");

    const std::string key = shmName + (kind == Kind::Block && !writable ? "#read" : "");
    std::lock_guard<std::mutex> openings(g_openingsLock);
    if (auto it = g_openings.find(key); it != g_openings.end()) {
        if (std::shared_ptr<ObjectCore> live = it->second.lock()) {
            const SharedState& s = *live->state_;
            if (s.kind != kind)
                return Fail(ERROR_INVALID_HANDLE, "\"" + std::string(name) + "\" exists as a " + KindText(s.kind) +
                                                      ", not as a " + KindText(kind));
            if (dataSize > s.dataSize)
                return Fail(ERROR_ACCESS_DENIED, "the " + std::string(KindText(kind)) + " \"" + std::string(name) +
                                                     "\" has " + std::to_string(s.dataSize) + " bytes, fewer than the " +
                                                     std::to_string(dataSize) + " asked for");
            existed = true;
            ClearError();
            out = std::move(live);
            return S_OK;
        }
    }
    if (g_openings.size() > 256) {
        for (auto it = g_openings.begin(); it != g_openings.end();)
            it = it->second.expired() ? g_openings.erase(it) : std::next(it);
    }

    std::shared_ptr<ObjectCore> core(new ObjectCore);
    core->name_ = name;
    core->shmName_ = shmName;
    core->lockPath_ = (SyncDir() / "objects.lock").string();
    core->folderPath_ = ObjectFolderPath();

    StoreLock lock;
    hr = lock.Take(core->lockPath_);
    if (FAILED(hr))
        return hr;

    const std::string what = std::string(KindText(kind)) + " \"" + std::string(name) + "\"";
    ObjectFolder folder;
    hr = folder.Open(core->folderPath_, create, refusal);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return Fail(ERROR_FILE_NOT_FOUND, "no " + what + " exists");
    if (FAILED(hr))
        return hr;
    int fd = -1;
    hr = folder.OpenFile(shmName, create, what, fd, refusal);
    if (FAILED(hr))
        return hr; // a refused file is left as it is, for whoever looks into it
    core->fd_ = fd; // closed by the core's destructor from here on
    core->named_ = true;

    if (Unheld(fd)) {
        if (!create) {
            // Left over from a holder that died: it does not exist any more.
            folder.Remove(shmName);
            return Fail(ERROR_FILE_NOT_FOUND, "no " + what + " exists");
        }
        // New, or left over from a holder that died: made afresh, zero-filled.
        const std::size_t length = kHeaderSize + dataSize;
        fchmod(fd, 0660);
        if (ftruncate(fd, 0) != 0)
            return FailErrno(errno, "cannot create the " + what);
        int err = posix_fallocate(fd, 0, static_cast<off_t>(length));
        if (err != 0) {
            folder.Remove(shmName);
            return FailErrno(err, "cannot create the " + what);
        }
        void* p = MapThroughOwnDescription(fd, length);
        if (p == MAP_FAILED) {
            err = errno;
            folder.Remove(shmName);
            return FailErrno(err, "cannot map the " + what);
        }
        core->state_ = static_cast<SharedState*>(p);
        core->mapLength_ = length;
        core->state_->kind = kind;
        core->state_->dataSize = dataSize;
        if (init)
            init(*core->state_, args);
        core->state_->magic = kStateMagic;
        // Downgrading is safe: everyone else probes or locks only under the store lock.
        flock(fd, LOCK_SH);
        existed = false;
    } else {
        struct stat st {};
        if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kHeaderSize)
            return Fail(ERROR_INVALID_HANDLE, "the " + what + " is damaged");
        const std::size_t length = static_cast<std::size_t>(st.st_size);
        void* p = MapThroughOwnDescription(fd, length);
        if (p == MAP_FAILED)
            return FailErrno(errno, "cannot map the " + what);
        core->state_ = static_cast<SharedState*>(p);
        core->mapLength_ = length;
        const SharedState& s = *core->state_;
        if (s.magic != kStateMagic || s.dataSize + kHeaderSize > length)
            return Fail(ERROR_INVALID_HANDLE, "the " + what + " is damaged");
        if (s.kind != kind)
            return Fail(ERROR_INVALID_HANDLE, "\"" + std::string(name) + "\" exists as a " + KindText(s.kind) +
                                                  ", not as a " + KindText(kind));
        if (dataSize > s.dataSize)
            return Fail(ERROR_ACCESS_DENIED, "the " + what + " has " + std::to_string(s.dataSize) +
                                                 " bytes, fewer than the " + std::to_string(dataSize) +
                                                 " asked for");
        if (flock(fd, LOCK_SH | LOCK_NB) != 0)
            return FailErrno(errno, "cannot hold the " + what);
        existed = true;
    }
    if (kind == Kind::Block && !writable) {
        // Blocks opened for reading see their bytes read-only.
        const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t from = (kHeaderSize + pageSize - 1) / pageSize * pageSize;
        if (from < core->mapLength_)
            mprotect(reinterpret_cast<char*>(core->state_) + from, core->mapLength_ - from, PROT_READ);
    }
    ClearError();
    g_openings[key] = core;
    out = std::move(core);
    return S_OK;
}

// A mutex still owned when its last handle in the process closes. Owned by the closing
// thread: it is given up as abandoned, as if that thread had ended, so the next taker
// hears of it. Owned by another thread of the process: the memory must stay mapped while
// that thread's robust list points into it, so the opening is kept (true).
bool ObjectCore::KeepOwnedMutex()
{
    if (!state_ || state_->magic != kStateMagic || state_->kind != Kind::Mutex)
        return false;
    const unsigned word = __atomic_load_n(&state_->owner.__data.__lock, __ATOMIC_ACQUIRE);
    const unsigned tid = word & FUTEX_TID_MASK;
    if (tid == 0)
        return false;
    if (tid != static_cast<unsigned>(gettid()))
        return (state_->ownerId.load() >> 32) == static_cast<std::uint32_t>(getpid());
    state_->recursion = 0;
    state_->ownerId.store(0);
    state_->abandonedPending.store(1);
    pthread_mutex_unlock(&state_->owner);
    state_->seq.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_->seq), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    return false;
}

ObjectCore::~ObjectCore()
{
    if (KeepOwnedMutex())
        return; // deliberately left open for the life of the process
    if (!named_) {
        if (state_) {
            if (state_->magic == kStateMagic) {
                pthread_mutex_destroy(&state_->guard);
                pthread_mutex_destroy(&state_->owner);
            }
            munmap(state_, mapLength_);
        }
        return;
    }
    // The lock's path was fixed at the opening. A handle closed after its state root was
    // removed (at exit, or in a forked child, once a test's temporary root went) must not
    // make that root again: its store is gone with it, and nobody can open the object
    // through it any more, so the file is tidied without the lock.
    StoreLock lock;
    const HRESULT taken = lock.Take(lockPath_, false);
    const bool rootGone = taken == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (state_)
        munmap(state_, mapLength_);
    if (fd_ >= 0)
        close(fd_);
    if (FAILED(taken) && !rootGone)
        return; // the file stays; the next creator finds it unheld and makes it afresh
    // Our shared lock went with our descriptor (unless a forked child still shares it).
    // When no one else holds the object, it ends here.
    ObjectFolder folder;
    Refusal refusal; // reported when the object was opened; not again at its end
    int fd = -1;
    if (SUCCEEDED(folder.Open(folderPath_, false, refusal)) &&
        SUCCEEDED(folder.OpenFile(shmName_, false, "object", fd, refusal))) {
        if (Unheld(fd))
            folder.Remove(shmName_);
        close(fd);
    }
}

} // namespace detail
} // namespace Platform::Sync
