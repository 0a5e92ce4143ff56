/*
 * Opens storage files under the writers' lock where they are to be changed, and turns settings and
 * outside names into paths. The writing opens pass their descriptor through Locked, so a caller
 * gets either a locked descriptor or -1. Settings go through ResolveStoragePath, and names and
 * patterns share Flattened, so a stored name and a pattern looking for it change in the same way.
 */
#include "Components/Acd/CallStats/VerticalStorage/StorageFiles.h"

#include "Platform/Base/StateFolder.h"
#include "Platform/Base/StateRoot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::CallStats {
namespace {

constexpr mode_t kFileMode = 0660;

// The writer's lock, never waited for: a file another writer holds is not this one's.
int Locked(int fd)
{
    // A failed open passes straight through, which lets callers wrap the open call directly. The
    // lock belongs to the open file and goes when its descriptor is closed.
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::u16string Flattened(std::u16string_view name)
{
    std::u16string out(name);
    for (char16_t& c : out)
        if (c == u'\\' || c == u'/')
            c = u'_';
    return out;
}

} // namespace

int OpenStorageFileForReading(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st{};
        // Opening a folder read-only succeeds on Linux, so the kind has to be checked after the
        // open.
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            ::close(fd);
            return -1;
        }
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return fd;
}

int OpenStorageFileForAppending(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    // Folders are made just when the path was missing, which spares the usual append the extra
    // work. The error code is not looked at because the second open shows whether it helped.
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    }
    return Locked(fd);
}

int OpenStorageFileForRepair(const std::filesystem::path& path)
{
    // Without O_CREAT a missing file stays missing and the open fails.
    return Locked(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

int CreateStorageFileAnew(const std::filesystem::path& path)
{
    // Locked before it is emptied, so a file another writer holds is left as it is.
    const int fd = Locked(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool IsFolder(const std::filesystem::path& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whatever exists and is not a folder passes, and a symbolic link is judged by its target.
bool IsPlainFile(const std::filesystem::path& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::filesystem::path ResolveStoragePath(std::u16string_view setting)
{
    std::string text = Platform::Utf16ToUtf8(setting);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    // The size test keeps a lone "/" as the root. A setting of "data\stats\" becomes "data/stats"
    // and then lies under "callstats" in the state folder.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    std::filesystem::path folder(text);
    if (folder.is_relative())
        folder = Platform::StateDir() / "callstats" / folder;
    return folder;
}

std::optional<std::string> StorageFileName(std::u16string_view name)
{
    // The test looks at the whole name before replacement: ".." is refused, while "../x" becomes
    // the plain file name ".._x".
    if (name.empty() || name == u"." || name == u"..")
        return std::nullopt;
    return Platform::Utf16ToUtf8(Flattened(name));
}

std::string StoragePattern(std::u16string_view pattern) { return Platform::Utf16ToUtf8(Flattened(pattern)); }

// With "a*c" and "abcc", the star first takes nothing, then "b", and the first "c" matches. Since
// one more "c" is left, the star grows to "bc" and the last "c" completes the match.
bool MatchStorageName(std::string_view pattern, std::string_view name)
{
    // Iterative wildcard match: on a mismatch go back to the last '*' and let it take one
    // more character.
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "a*" also matches "a".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace KELvo::CallStats
