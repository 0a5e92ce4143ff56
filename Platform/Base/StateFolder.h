// The folders of the state root (var/lib/kelvo, var/log/kelvo, run/kelvo and those below
// them) are shared by the server's users: they are made with explicit modes and the
// server's group, whatever the creating process's umask.
#pragma once
#include "Platform/Base/StateRoot.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace Platform {

// The group the server's users share: KELVO_GROUP, else "kelvo" when it exists; -1 when
// neither exists (the creating process's group is then kept).
inline gid_t ServerGroup()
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

namespace Detail {

// True for the suite's own folders of the state root and those below them.
inline bool IsSharedFolder(const std::filesystem::path& dir)
{
    for (const std::filesystem::path& top : {StateDir(), LogDir(), RunDir()}) {
        const std::filesystem::path rel = dir.lexically_normal().lexically_relative(top.lexically_normal());
        if (!rel.empty() && *rel.begin() != "..")
            return true;
    }
    return false;
}

// `root`, when not empty, is the state root the path was taken from: it is never made either.
inline int MakeFolder(const std::filesystem::path& dir, mode_t mode, bool serverGroup,
                      const std::filesystem::path& root = {})
{
    const std::filesystem::path parent = dir.parent_path();
    struct stat st{};
    if (!parent.empty() && parent != dir && ::stat(parent.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return errno;
        // A moved state root is made by whoever readies it, never on the way: a process still
        // at work while a test's temporary root is removed must not bring that root back.
        if (StateRootMoved() && parent.lexically_normal() == StateRoot().lexically_normal())
            return ENOENT;
        if (!root.empty() && parent.lexically_normal() == root.lexically_normal())
            return ENOENT;
        const bool shared = IsSharedFolder(parent);
        if (int e = MakeFolder(parent, shared ? 02770 : 0755, shared, root))
            return e;
    }
    if (::mkdir(dir.c_str(), 0700) != 0)
        return errno == EEXIST ? 0 : errno;
    // Made 0700 first, so nobody can use the folder before its group and mode are right.
    if (serverGroup) {
        const gid_t gid = ServerGroup();
        if (gid != static_cast<gid_t>(-1) && ::chown(dir.c_str(), static_cast<uid_t>(-1), gid) != 0) {
            // Not a member of the group: the folder keeps the creator's group.
        }
    }
    return ::chmod(dir.c_str(), mode) == 0 ? 0 : errno;
}

} // namespace Detail

// Makes `dir` with `mode` and the server's group when it is missing. Folders missing above
// it are made the same way when they are the suite's own (var/lib/kelvo and below, and so
// on), else 0755 with the creator's group, as the system's own folders are. A folder that
// exists is left as it is. A state root moved by KELVO_ROOT that is missing is not made:
// ENOENT. 0 on success, else the errno of the failure.
inline int MakeStateFolder(const std::filesystem::path& dir, mode_t mode = 02770)
{
    return Detail::MakeFolder(dir, mode, true);
}

// Makes `dir`, a folder below the state root `root`, as MakeStateFolder does, `root` being
// the root the path was taken from rather than the one KELVO_ROOT names now: when that root
// is gone (a test's temporary root handed back and removed while another thread still worked
// on a path in it), nothing of it is made again: ENOENT.
inline int MakeStateFolderBelow(const std::filesystem::path& root, const std::filesystem::path& dir,
                                mode_t mode = 02770)
{
    return Detail::MakeFolder(dir, mode, true, root);
}

} // namespace Platform
