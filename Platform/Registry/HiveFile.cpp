#include "Platform/Registry/HiveFile.h"

#include "Platform/Base/StateFolder.h"
#include "Platform/Base/StateRoot.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform::Registry {

namespace {

LONG ErrnoToError(int e)
{
    switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_CANTOPEN;
    }
}

// The folder of the machine hive, shared with the server's users.
std::filesystem::path SharedFolder() { return StateDir() / "registry"; }

// The state root of a hive folder <root>/var/lib/kelvo/registry; empty for another folder
// (a user's own in the home folder).
LONG MakeHiveFile(const std::filesystem::path& file, const std::filesystem::path& dir, bool machine);

std::filesystem::path RootOf(const std::filesystem::path& dir)
{
    const std::filesystem::path layout = std::filesystem::path("var") / "lib" / "kelvo" / "registry";
    std::filesystem::path root = dir;
    for (auto it = layout.end(); it != layout.begin();) {
        --it;
        if (root.filename() != *it)
            return {};
        root = root.parent_path();
    }
    return root;
}

} // namespace

std::filesystem::path HiveFilePath(RootKey root)
{
    if (root != RootKey::CurrentUser)
        return SharedFolder() / "machine.db";
    std::string userFile = "user-" + std::to_string(::getuid()) + ".db";
    if (StateRootMoved())
        return SharedFolder() / userFile;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "kelvo" / "registry.db";
    const char* home = std::getenv("HOME");
    std::string homeDir;
    if (home && *home == '/') {
        homeDir = home;
    } else {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
            homeDir = found->pw_dir;
    }
    if (homeDir.empty() || homeDir == "/")
        return SharedFolder() / userFile;
    return std::filesystem::path(homeDir) / ".local" / "state" / "kelvo" / "registry.db";
}

LONG PrepareHiveFile(const std::filesystem::path& file, bool machine)
{
    // A hive that exists is only read here: a store on a read-only or full file system, or
    // one this process may only read, still serves reads.
    if (::access(file.c_str(), R_OK) == 0)
        return ERROR_SUCCESS;
    if (errno != ENOENT)
        return ErrnoToError(errno);
    const std::filesystem::path dir = file.parent_path();
    // A hive opened late (a worker reading a setting while a test's temporary root is being
    // removed) must not make its state root again: nothing is made for a root that is gone,
    // and a root that went while its folders were being made, and so was made anew by them,
    // is removed again.
    const std::filesystem::path root = RootOf(dir);
    // Held open, the root cannot be taken for another folder that got its inode: once
    // removed, it has no links left.
    const int rootFd = root.empty() ? -1 : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!root.empty() && rootFd < 0)
        return ERROR_FILE_NOT_FOUND;
    const LONG made = MakeHiveFile(file, dir, machine);
    if (rootFd >= 0) {
        struct stat held {};
        const bool gone = ::fstat(rootFd, &held) != 0 || held.st_nlink == 0;
        ::close(rootFd);
        if (gone) {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
            return ERROR_FILE_NOT_FOUND;
        }
    }
    return made;
}

namespace {

LONG MakeHiveFile(const std::filesystem::path& file, const std::filesystem::path& dir, bool machine)
{
    if (dir == SharedFolder()) {
        if (int e = MakeStateFolder(dir); e != 0)
            return ErrnoToError(e);
    } else {
        // The user's own folder in the home folder: private, and no umask widens it.
        std::error_code ec;
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return ErrnoToError(errno);
    }
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? ERROR_SUCCESS : ErrnoToError(errno);
    if (machine) {
        const gid_t gid = Platform::ServerGroup();
        if (gid != static_cast<gid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
            // Not a member of the group: the file keeps our own group.
        }
    }
    const bool moded = ::fchmod(fd, machine ? 0660 : 0600) == 0;
    const int e = errno;
    ::close(fd);
    return moded ? ERROR_SUCCESS : ErrnoToError(e);
}

} // namespace

} // namespace Platform::Registry
