// The recording tree: wave files in day folders below the root `Path` of the Ostrel settings
// key, named by a process-wide sequence number, the call hub ID and the start time. The root
// is a local directory; a network share is mounted there by the administrator, so the
// account log-on only checks the account settings and connects nothing.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace KELvo::Ostrel {

using Platform::HRESULT;

inline constexpr char kOstrelKeyPath[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Ostrel";
inline constexpr char kOstrelEventSource[] = "Kelvo Ostrel Event Manager";
inline constexpr std::uint16_t kStorageEventCategory = 1;

inline constexpr std::uint32_t kEventNoStorageKey = 0xC000041B;
inline constexpr std::uint32_t kEventCannotCreateFolder = 0xC0000405;
inline constexpr std::uint32_t kEventStorageAccess = 0x8000042E;
inline constexpr std::uint32_t kEventNoStoragePath = 0x8000042F;
inline constexpr std::uint32_t kEventCannotConnect = 0x80000430;
inline constexpr std::uint32_t kEventRecordingTo = 0x40000431;

// Calendar fields of a time, as an OLE date holds them (no time-zone change).
struct CalendarTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};
CalendarTime CalendarFromOleDate(double date);

class CRecordingFileStorage {
public:
    // Opens the settings key for reading; 0xC000041B (reported) when it cannot be opened.
    // The next folder is determined anew from the settings it opened.
    HRESULT OpenSettings();

    // The day folder of `time` with its trailing "/", made when missing; empty on failure
    // (reported). Determined again when the hour or date changes, and at the latest three
    // minutes after the last time.
    std::string GetStorageFolder(const CalendarTime& time);
    // The full path of a new recording: 0x8000042E when no folder can be determined.
    HRESULT MakeRecordingFileName(double startTime, std::int32_t callHubId, std::string& path);
    // Moves a recording into the tree (across file systems: copied, then unlinked).
    HRESULT MoveRecordingFile(const std::string& existing, double startTime, std::int32_t callHubId,
                              std::string& path);
    // What the file takes on disk, and the system error of the query (0 on success).
    static std::uint64_t GetRecordingFileSize(const std::string& path, int& error);
    // 0 when deleted, 2 (ERROR_FILE_NOT_FOUND) when missing, else the system error.
    static int DeleteRecordingFile(const std::string& path);

    // The account check for the root: 0, 86 (a password is missing) or 123 (a network root
    // without its share). Connects nothing.
    int ConnectRoot(const std::string& root);

private:
    void Report(std::uint32_t id, std::initializer_list<std::string_view> inserts);

    Platform::Registry::Key key_;
    std::mutex lock_;
    std::string folder_;
    CalendarTime folderTime_;
    std::uint64_t lastSignature_ = 0;
};

// The next number of the process-wide file sequence (1 for the first file).
std::int32_t NextRecordingSequence();

} // namespace KELvo::Ostrel
