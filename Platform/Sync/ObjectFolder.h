// Private to the kernel-object layer: where the files of named objects live, and the checks
// that keep another local user from planting, reading or changing them.
//
// /dev/shm is writable by every user, so the files of a state root's objects live in a
// folder of their own there, made by the first creator with the server's group and mode
// 02770: only the server's users can make files in it. Whatever the folder and a file in
// it hold is checked at every opening, through descriptors that never follow a symbolic
// link: a folder or file that belongs to another user (not the caller, not root), that
// others may write, or that is a link is refused and the refusal goes to the event log.
#pragma once
#include "Platform/Sync/SyncTypes.h"

#include <string>
#include <string_view>

namespace Platform::Sync::detail {

// The event source of the kernel-object layer.
inline constexpr std::string_view kSyncEventSource = "Kelvo Kernel Objects";

// The file name, with a leading slash, of an object name under the current state root,
// inside the object folder; an error for a name that cannot be represented (empty, holding
// a NUL, too long). The name carries the root's mark, so one process's openings of the
// same name under two roots never meet.
HRESULT ShmNameFor(std::string_view name, std::string& shmName);

// The object folder of the current state root: /dev/shm/kelvo.<root's mark>.objects.
std::string ObjectFolderPath();

// A folder or file found unfit, to be written to the event log once the caller holds no
// lock (the log runs outside code: its sinks).
struct Refusal {
    std::string path;
    std::string reason;
    bool empty() const { return path.empty(); }
};

void ReportRefusal(const Refusal& refusal);

// The object folder, opened and checked.
class ObjectFolder {
public:
    ObjectFolder() = default;
    ~ObjectFolder();
    ObjectFolder(const ObjectFolder&) = delete;
    ObjectFolder& operator=(const ObjectFolder&) = delete;

    // Opens the folder at `path` (ObjectFolderPath() of the root the objects belong to),
    // making it first when `create` is set and it is missing. ERROR_FILE_NOT_FOUND when it
    // is missing and not to be made; ERROR_ACCESS_DENIED with `refusal` filled when it is
    // unfit.
    HRESULT Open(const std::string& path, bool create, Refusal& refusal);

    // Opens (or, with `create`, makes) the object file `shmName` in the folder for reading
    // and writing. ERROR_FILE_NOT_FOUND when it is missing; ERROR_ACCESS_DENIED with
    // `refusal` filled when it is unfit. `what` names the object in the error text.
    HRESULT OpenFile(const std::string& shmName, bool create, const std::string& what, int& fd,
                     Refusal& refusal) const;

    // Removes the object file, and the folder once it holds nothing more.
    void Remove(const std::string& shmName) const;

private:
    int fd_ = -1; // O_PATH: enough to open and remove the files inside
    std::string path_;
};

} // namespace Platform::Sync::detail
