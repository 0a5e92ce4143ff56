#include "Platform/Registry/HiveFile.h"

#include "Platform/Base/StateRoot.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform::Registry {

namespace {

// The group that shares the machine hive with the server: KELVO_GROUP, else "kelvo" when it
// exists; -1 keeps the creating process's group.
gid_t ServerGroup()
{
    const char* name = std::getenv("KELVO_GROUP");
    if (!name || !*name)
        name = "kelvo";
    std::vector<char> buf(16384);
    group grp{};
    group* found = nullptr;
    if (getgrnam_r(name, &grp, buf.data(), buf.size(), &found) == 0 && found)
        return found->gr_gid;
    return static_cast<gid_t>(-1);
}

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

} // namespace

std::filesystem::path HiveFilePath(RootKey root)
{
    if (root != RootKey::CurrentUser)
        return StateDir() / "registry" / "machine.db";
    std::string userFile = "user-" + std::to_string(::getuid()) + ".db";
    if (StateRootMoved())
        return StateDir() / "registry" / userFile;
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
        return StateDir() / "registry" / userFile;
    return std::filesystem::path(homeDir) / ".local" / "state" / "kelvo" / "registry.db";
}

LONG PrepareHiveFile(const std::filesystem::path& file, bool machine)
{
    std::error_code ec;
    auto dir = file.parent_path();
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) == 0) {
        if (machine) {
            gid_t gid = ServerGroup();
            if (gid != static_cast<gid_t>(-1) && ::chown(dir.c_str(), static_cast<uid_t>(-1), gid) != 0) {
                // Not a member of the group: the directory keeps our own group.
            }
            // Set-group-id, so the journal files SQLite adds beside the database get the group too.
            ::chmod(dir.c_str(), 02770);
        }
    } else if (errno != EEXIST) {
        return ErrnoToError(errno);
    }
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (machine) {
            gid_t gid = ServerGroup();
            if (gid != static_cast<gid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
                // As above: the file keeps our own group.
            }
            ::fchmod(fd, 0660);
        }
        ::close(fd);
    } else if (errno != EEXIST) {
        return ErrnoToError(errno);
    }
    if (::access(file.c_str(), R_OK | W_OK) != 0)
        return ErrnoToError(errno);
    return ERROR_SUCCESS;
}

} // namespace Platform::Registry
