/*
 * Writes and reads small secret files through raw POSIX calls, turning failures into
 * SecurityError. Writing builds a complete temporary file and puts it in place as the last step
 * that can fail; reading opens the file once and judges the open descriptor before taking any
 * bytes. Descriptors are held by a small owner class, so they are closed when an exception leaves
 * either function.
 */
#include "Platform/Security/Secret.h"

#include "Platform/Security/Error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Security {
namespace {

constexpr off_t kMaxSecretSize = 1 << 20;

HRESULT FromErrno(int e)
{
    switch (e) {
    case ENOENT: return HRESULT_FROM_WIN32(2);
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
}

// Takes the error number as a value, since building the message may change errno. The text comes
// from the pointer strerror_r returns, because the GNU form need not fill buf.
[[noreturn]] void Raise(int e, const std::string& what, const std::filesystem::path& path)
{
    char buf[128];
    throw SecurityError(FromErrno(e), JoinText({what, " ", path.string(), ": ", strerror_r(e, buf, sizeof buf)}));
}

// Sole owner of a descriptor; a copy would close the same number twice, perhaps after it had been
// given to another file.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller and leaves -1, so the destructor does not close it again.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace

void WriteSecretFile(const std::filesystem::path& path, std::string_view secret)
{
    // The temporary file must share the target's directory, because rename cannot cross file
    // systems. For "conf/db" the template is "conf/.db.XXXXXX", and mkostemp writes the real name
    // over the X's in place.
    std::filesystem::path dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::string temp = (dir / JoinText({".", path.filename().string(), ".XXXXXX"})).string();
    // mkstemp creates the file exclusively with mode 0600; fchmod makes sure of it whatever
    // the umask or the file system did.
    Fd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        Raise(errno, "Cannot create the secret file beside", path);
    auto fail = [&](const char* what) {
        // Saved first, because unlink may overwrite errno.
        int e = errno;
        ::unlink(temp.c_str());
        Raise(e, what, path);
    };
    if (fchmod(fd.get(), 0600) != 0)
        fail("Cannot restrict the secret file for");
    const char* p = secret.data();
    std::size_t left = secret.size();
    // write may take only part of the data, so the loop goes on from where it stopped. An empty
    // secret skips it and leaves an empty file.
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the message.
            if (n == 0)
                errno = EIO;
            fail("Cannot write the secret file");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Must come before the rename; otherwise a crash could leave the new name on incomplete data.
    if (fsync(fd.get()) != 0)
        fail("Cannot flush the secret file");
    // Closed by hand because close can still report a write error, which the destructor would
    // ignore.
    if (::close(fd.release()) != 0)
        fail("Cannot close the secret file");
    if (::rename(temp.c_str(), path.c_str()) != 0)
        fail("Cannot replace the secret file");
    // Flushing the directory makes the rename itself last through a crash. The new file is already
    // in place, so a failure here raises nothing.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0)
        fsync(dirFd.get());
}

std::string ReadSecretFile(const std::filesystem::path& path)
{
    // Not blocking on a pipe that stands where the file should be, nor reading whatever a
    // link put there points at.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (fd.get() < 0 && errno == ELOOP)
        throw SecurityError(E_ACCESSDENIED, JoinText({"The secret file ", path.string(), " is a symbolic link"}));
    if (fd.get() < 0)
        Raise(errno, "Cannot open the secret file", path);
    // Examining the descriptor instead of the path ties the checks to the very file that is read,
    // even if the name is pointed elsewhere meanwhile.
    struct stat st{};
    if (fstat(fd.get(), &st) != 0)
        Raise(errno, "Cannot examine the secret file", path);
    if (!S_ISREG(st.st_mode))
        throw SecurityError(E_ACCESSDENIED, JoinText({"The secret file ", path.string(), " is not a regular file"}));
    // Whoever owns the file could have written any secret into it.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        std::string owner = std::to_string(st.st_uid);
        throw SecurityError(E_ACCESSDENIED, JoinText({"The secret file ", path.string(), " is owned by user ", owner,
                                                      "; only this process's user or root may own it"}));
    }
    // Mode 0640 & 077 leaves 040 and is refused; 0600 and 0400 leave 0 and pass.
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw SecurityError(E_ACCESSDENIED, JoinText({"The secret file ", path.string(), " has mode ", mode,
                                                      "; group and others must have no access (mode 0600)"}));
    }
    if (st.st_size > kMaxSecretSize)
        throw SecurityError(E_INVALIDARG, JoinText({"The secret file ", path.string(), " is larger than 1 MiB"}));
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Raise(errno, "Cannot read the secret file", path);
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
        // The file may have grown since fstat, so the limit is applied again to what was really
        // read. Exactly 1 MiB passes both checks.
        if (data.size() > static_cast<std::size_t>(kMaxSecretSize))
            throw SecurityError(E_INVALIDARG, JoinText({"The secret file ", path.string(), " is larger than 1 MiB"}));
    }
    return data;
}

} // namespace Platform::Security
