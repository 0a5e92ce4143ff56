// The object folder of the kernel-object layer and the checks made at every opening.
#include "Platform/Sync/ObjectFolder.h"
#include "Platform/Sync/ObjectStore.h"
#include "Platform/Sync/SyncMessages.h"

#include "Platform/Base/StateFolder.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Sync::detail {

namespace {

// FNV-1a, so that the objects of different state roots never meet.
std::uint64_t Hash(std::string_view text)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// "kelvo.<hash of the state root>.", the start of the folder's name and of its files'.
std::string RootMark()
{
    char mark[40];
    std::snprintf(mark, sizeof mark, "kelvo.%016llx.",
                  static_cast<unsigned long long>(Hash(Platform::StateRoot().string())));
    return mark;
}

std::string Octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a folder or file of the store must not be used; empty when it is fit. Root's own
// and the caller's are trusted; a group other than the server's or the caller's must not
// be able to write, nor may anybody else.
std::string Unfit(const struct stat& st, bool folder)
{
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return folder ? "it is not a folder" : "it is not a regular file";
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "it belongs to user " + std::to_string(st.st_uid) + ", neither this process's user nor root";
    if (st.st_mode & S_IWOTH)
        return "other users may write to it (mode " + Octal(st.st_mode) + ")";
    if ((st.st_mode & S_IWGRP) && st.st_gid != getegid() && st.st_gid != Platform::ServerGroup())
        return "group " + std::to_string(st.st_gid) + " may write to it, neither the server's group nor " +
               "this process's group";
    return {};
}

HRESULT Refuse(const std::string& path, std::string reason, Refusal& refusal)
{
    const std::string text = "refused " + path + ": " + reason;
    refusal = Refusal{path, std::move(reason)};
    return Fail(ERROR_ACCESS_DENIED, text);
}

} // namespace

HRESULT ShmNameFor(std::string_view name, std::string& shmName)
{
    if (name.empty())
        return Fail(ERROR_INVALID_NAME, "an object name must not be empty");
    // The name would otherwise stand for a shorter one wherever it is handled as C text.
    if (name.find('\0') != std::string_view::npos)
        return Fail(ERROR_INVALID_NAME, "an object name must not hold a NUL character");
    std::string out = "/" + RootMark();
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // The file name (without the leading slash) must fit one directory entry.
    if (out.size() - 1 > NAME_MAX)
        return Fail(ERROR_FILENAME_EXCED_RANGE,
                    "the object name is too long (" + std::to_string(name.size()) + " bytes): " +
                        std::string(name.substr(0, 64)) + "...");
    shmName = std::move(out);
    return S_OK;
}

std::string ObjectFolderPath() { return "/dev/shm/" + RootMark() + "objects"; }

void ReportRefusal(const Refusal& refusal)
{
    if (refusal.empty())
        return;
    namespace Log = Platform::EventLog;
    // The text is in the table of this library.
    Log::RegisterSource(kSyncEventSource, Log::ThisModule());
    Log::ReportEvent(kSyncEventSource, Log::CategoryGeneral, KELVO_E_OBJECT_FILE_REFUSED,
                     {refusal.path, refusal.reason});
}

ObjectFolder::~ObjectFolder()
{
    if (fd_ >= 0)
        close(fd_);
}

HRESULT ObjectFolder::Open(const std::string& path, bool create, Refusal& refusal)
{
    path_ = path;
    // O_PATH: the folder's owner, group and mode are what decide, not whether this process
    // may list it; a link is opened as itself and refused below.
    fd_ = open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT && create) {
        if (int err = Platform::MakeStateFolder(path_, 02770))
            return FailErrno(err, "cannot create the folder " + path_);
        fd_ = open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd_ < 0)
        return FailErrno(errno, "cannot open the folder " + path_);
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        return FailErrno(errno, "cannot examine the folder " + path_);
    if (std::string reason = Unfit(st, true); !reason.empty())
        return Refuse(path_, std::move(reason), refusal);
    return S_OK;
}

HRESULT ObjectFolder::OpenFile(const std::string& shmName, bool create, const std::string& what, int& fd,
                               Refusal& refusal) const
{
    const char* file = shmName.c_str() + 1;
    const std::string path = path_ + shmName;
    fd = openat(fd_, file, O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0660);
    struct stat st {};
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            return Fail(ERROR_FILE_NOT_FOUND, "no " + what + " exists");
        // A link (ELOOP), or a file this process may not open: refused when it is unfit.
        if (fstatat(fd_, file, &st, AT_SYMLINK_NOFOLLOW) == 0)
            if (std::string reason = Unfit(st, false); !reason.empty())
                return Refuse(path, std::move(reason), refusal);
        return FailErrno(err, "cannot open the " + what);
    }
    std::string reason = fstat(fd, &st) == 0 ? Unfit(st, false) : "it cannot be examined";
    if (!reason.empty()) {
        close(fd);
        fd = -1;
        return Refuse(path, std::move(reason), refusal);
    }
    return S_OK;
}

void ObjectFolder::Remove(const std::string& shmName) const
{
    unlinkat(fd_, shmName.c_str() + 1, 0);
    // The folder goes with its last file, so roots that come and go (tests) leave nothing
    // in /dev/shm. It stays while it holds files, and when another user of the group made it.
    rmdir(path_.c_str());
}

} // namespace Platform::Sync::detail
