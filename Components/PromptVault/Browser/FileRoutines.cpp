/*
 * Works directly on POSIX calls and reports failures through return values. A CTempFile owns at
 * most one path: both ways of making a file go through Make, which first removes the old one, and
 * the destructor removes the last unless it was released. The other routines keep no state; the
 * folder checks share one rule for a trailing slash.
 */
#include "Components/PromptVault/Browser/FileRoutines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::PromptEditing {

using namespace Platform;

namespace {

std::filesystem::path TemporaryFolder()
{
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; joined to the file name it would mean the current
    // directory.
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

std::string WithoutTrailingSlash(const std::string& path)
{
    // The size test keeps the root "/" from becoming an empty path.
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

} // namespace

CTempFile::~CTempFile()
{
    Delete();
}

void CTempFile::Delete()
{
    // path_ stays set here, so that Make can test whether the file really went.
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool CTempFile::Make(const std::filesystem::path& folder)
{
    Delete();
    // A file that is still there (a folder it cannot be removed from) is kept named, so the
    // owner can tell it apart from a fresh one.
    if (!path_.empty()) {
        if (::access(path_.c_str(), F_OK) == 0) return false;
        path_.clear();
    }
    std::string name = (folder / "mrfXXXXXX.tmp").string();
    // The 4 is the length of ".tmp" after the X's. mkstemps writes the chosen characters into
    // name, so path_ is set from it afterwards.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    ::close(fd);
    path_ = name;
    return true;
}

bool CTempFile::Recreate()
{
    return Make(TemporaryFolder());
}

bool CTempFile::RecreateBeside(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.parent_path();
    return Make(folder.empty() ? std::filesystem::path(".") : folder);
}

HRESULT CopyStreamToFile(ISequentialStream* stream, const std::filesystem::path& path)
{
    if (!stream) return E_FAIL;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return E_FAIL;
    HRESULT result = S_OK;
    char block[1024];
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(block, sizeof block, &got);
        if (FAILED(hr)) {
            result = hr;
            break;
        }
        if (got == 0) break;
        std::size_t done = 0;
        // write may take less than it is given: after 600 of 1024 bytes, the next call starts at
        // 600 with 424 left.
        while (done < got) {
            const ssize_t n = ::write(fd, block + done, got - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done < got) {
            result = E_FAIL;
            break;
        }
    }
    // A write error may surface only at close; an earlier failure keeps its own code.
    if (::close(fd) != 0 && result == S_OK) result = E_FAIL;
    return result;
}

bool FileExists(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return regular;
}

bool MakeWritable(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (st.st_mode & S_IWUSR) return true;
    // The mask drops the file type bits and keeps the permissions: 0100444 becomes 0444, then
    // 0644.
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool IsWaveFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[12];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool PathExists(const std::string& path)
{
    return !path.empty() && ::access(WithoutTrailingSlash(path).c_str(), F_OK) == 0;
}

bool CreateDirectoryPath(const std::string& path)
{
    const std::string whole = WithoutTrailingSlash(path);
    if (PathExists(whole)) return true;
    if (whole.empty()) return false;
    // The added slash makes the last folder a prefix too: "/a/b" is walked as "/a", then "/a/b".
    // Starting at 1 skips the root.
    const std::string walk = whole + '/';
    for (std::size_t slash = walk.find('/', 1); slash != std::string::npos; slash = walk.find('/', slash + 1)) {
        const std::string prefix = walk.substr(0, slash);
        if (::access(prefix.c_str(), F_OK) == 0) continue;
        // Another process may make the folder after the check, so EEXIST is no failure.
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

} // namespace KELvo::PromptEditing
