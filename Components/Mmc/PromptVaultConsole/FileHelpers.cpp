/*
 * Wraps POSIX file calls for the console's wizards and reports failure through the result: zero,
 * false or a list to which nothing was added. The functions share no state, so they can be called
 * in any order. Both listing functions append to the caller's vector without clearing it, and
 * entries come in the order readdir gives them, unsorted.
 */
#include "Components/Mmc/PromptVaultConsole/FileHelpers.h"

#include "Platform/Com/Bstr.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace KELvo::PromptVaultConsole {

namespace {

// An empty path stays empty instead of becoming "/", so a missing folder name never turns into the
// root of the file system. "/a" becomes "/a/", and "/" is left as it is.
std::string WithSlash(const std::string& folder)
{
    return folder.empty() || folder.back() == '/' ? folder : folder + '/';
}

bool IsDots(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Whether the entry is a folder, following links as the listing's callers expect.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. An interrupted
// call is repeated. A result of 0 counts as failure, since otherwise the loop might not end.
bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::uint64_t GetFreeDiskSpace(const std::string& path)
{
    struct statvfs vfs {};
    if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0) return 0;
    // Both factors are widened before multiplying, so the product is formed in 64 bits. 1000 free
    // blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

bool IsFolderEmpty(const std::string& folder)
{
    if (!FolderExists(folder)) return true;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsDots(entry->d_name)) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// The extension is compared from the last dot: "a.tar.gz" matches ".gz" but not ".tar.gz". Without
// fullPath, files found in subfolders are listed by bare name, with no hint of their folder.
void FindFilesByExtension(const std::string& folder, const std::string& extension, bool recursive, bool fullPath,
                          std::vector<std::string>& out)
{
    const std::string base = WithSlash(folder);
    // Subfolders are gathered first and entered after closedir, so the recursion holds one
    // directory open at a time however deep the tree is.
    std::vector<std::string> subfolders;
    if (DIR* dir = ::opendir(base.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (IsDots(entry->d_name)) continue;
            const std::string path = base + entry->d_name;
            if (IsFolder(path)) {
                subfolders.push_back(path);
                continue;
            }
            const char* dot = std::strrchr(entry->d_name, '.');
            if (dot && ::strcasecmp(dot, extension.c_str()) == 0) out.push_back(fullPath ? path : entry->d_name);
        }
        ::closedir(dir);
    }
    if (recursive)
        for (const std::string& sub : subfolders) FindFilesByExtension(sub, extension, true, fullPath, out);
}

void ListSubfolders(const std::string& folder, std::vector<std::string>& out, std::size_t limit, bool fullPath)
{
    const std::string base = WithSlash(folder);
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        // The limit counts what the caller's list already held. With two entries in it and a limit
        // of 3, one subfolder is added.
        if (limit && out.size() >= limit) break;
        if (IsDots(entry->d_name) || !IsFolder(base + entry->d_name)) continue;
        out.push_back(fullPath ? base + entry->d_name : std::string(entry->d_name));
    }
    ::closedir(dir);
}

bool CanWriteFolder(const std::string& folder)
{
    const std::string path = WithSlash(folder);
    // Creating a file in a folder takes both write and search permission on it, hence the two bits
    // together.
    return !path.empty() && IsFolder(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// The old content is gone once the open succeeds, so a false result can leave an empty or partly
// written file behind.
bool WriteTextFile(const std::string& path, const std::u16string& text, bool ansi)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool whole;
    if (ansi) {
        const std::string bytes = Platform::Utf16ToUtf8(text);
        whole = WriteAll(fd, bytes.data(), bytes.size());
    } else {
        std::string bytes = "\xFF\xFE";
        // Low byte first: U+20AC is written as AC 20. Surrogate pairs pass through as two separate
        // units.
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        whole = WriteAll(fd, bytes.data(), bytes.size());
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0) whole = false;
    return whole;
}

Platform::DATE CurrentDate()
{
    return Platform::CurrentLocalDate();
}

} // namespace KELvo::PromptVaultConsole
