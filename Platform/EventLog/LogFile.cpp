#include "Platform/EventLog/LogFile.h"

#include "Platform/Base/StateFolder.h"
#include "Platform/Base/Win32Errors.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::EventLog {
namespace {

std::atomic<WriteCall> g_write{nullptr};

ssize_t Write(int fd, const void* data, std::size_t size)
{
    WriteCall call = g_write.load();
    return call ? call(fd, data, size) : ::write(fd, data, size);
}

LONG WriteError(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    default: return ERROR_WRITE_FAULT;
    }
}

int Open(const std::filesystem::path& path)
{
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0640);
    if (fd >= 0) {
        // The server's users read the log whatever the umask of the process that made it.
        ::fchmod(fd, 0640);
        return fd;
    }
    return errno == EEXIST ? ::open(path.c_str(), flags) : -1;
}

// Every process of the suite appends to the one file. Each line goes out in one write()
// on an O_APPEND descriptor, so whole lines of concurrent writers never interleave; but
// when the disk fills up a write stops part-way, and the bytes it did write must go, or
// the next line is glued onto them. The only part that may be cut is this writer's own,
// known only as "the `written` bytes that end where the write left the file offset"; a
// line another writer appended after them meanwhile would be cut with them (comparing
// sizes first still leaves a window between the check and the cut). So every writer holds
// a write lock on the file for its line and the cut: an open-file-description lock, which
// also keeps apart the threads of one process (each opens the file for itself) and which,
// unlike flock(), nobody who may only read the log can take. It is held for one write and
// is dropped by the kernel when its holder dies. Where the file system has no locks, the
// cut is still made only when the file ends where this writer's bytes do.
void Lock(int fd)
{
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
    }
}

void CutBack(int fd, std::size_t written)
{
    // O_APPEND left the offset at the end of what this write put in the file.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st{};
    if (end < static_cast<off_t>(written) || ::fstat(fd, &st) != 0 || st.st_size != end)
        return;
    if (::ftruncate(fd, end - static_cast<off_t>(written)) != 0) {
        // Nothing better to do: the failed write is reported all the same.
    }
}

} // namespace

HRESULT AppendLine(const std::filesystem::path& path, std::string_view line)
{
    int fd = Open(path);
    if (fd < 0 && errno == ENOENT && MakeStateFolder(path.parent_path()) == 0)
        fd = Open(path);
    if (fd < 0)
        return S_FALSE;
    Lock(fd);
    std::size_t written = 0;
    int err = 0;
    while (written < line.size()) {
        ssize_t n = Write(fd, line.data() + written, line.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        err = n < 0 ? errno : EIO;
        break;
    }
    if (err != 0 && written > 0)
        CutBack(fd, written);
    ::close(fd);  // drops the lock
    return err != 0 ? HRESULT_FROM_WIN32(WriteError(err)) : S_OK;
}

WriteCall SetWriteCall(WriteCall call)
{
    return g_write.exchange(call);
}

} // namespace Platform::EventLog
