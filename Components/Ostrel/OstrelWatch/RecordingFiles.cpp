#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"

#include "Components/Ostrel/RecordingDb/RecordingSettings.h"
#include "Platform/Com/DateTime.h"
#include "Platform/EventLog/EventLog.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::Ostrel {

namespace {

std::atomic<std::int32_t> g_sequence{0};

bool ReadText(const Platform::Registry::Key& key, std::string_view name, std::string& out)
{
    return key.QueryString(name, out) == 0;
}

} // namespace

std::int32_t NextRecordingSequence()
{
    return g_sequence.fetch_add(1) + 1;
}

CalendarTime CalendarFromOleDate(double date)
{
    // Milliseconds since 30 December 1899; the fraction is the time of day.
    const auto ms = static_cast<std::int64_t>(std::llround(date * 86400000.0));
    const std::int64_t dayCount = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    const std::int64_t inDay = ms - dayCount * 86400000;
    const Platform::CivilDate civil = Platform::CivilFromDayNumber(dayCount);
    CalendarTime t;
    t.year = static_cast<int>(civil.year);
    t.month = static_cast<int>(civil.month);
    t.day = static_cast<int>(civil.day);
    t.hour = static_cast<int>(inDay / 3600000);
    t.minute = static_cast<int>(inDay / 60000 % 60);
    t.second = static_cast<int>(inDay / 1000 % 60);
    t.milliseconds = static_cast<int>(inDay % 1000);
    return t;
}

HRESULT CRecordingFileStorage::OpenSettings()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kOstrelKeyPath, key, Reg::KEY_READ) != 0) {
        Report(kEventNoStorageKey, {kOstrelKeyPath});
        return static_cast<HRESULT>(kEventNoStorageKey);
    }
    // The settings are opened again when the recording is configured anew (the event manager
    // loaded again in the same process): the folder is then determined again from them, not
    // taken from before, when Path may have named another tree.
    std::lock_guard guard(lock_);
    key_ = std::move(key);
    folder_.clear();
    return Platform::S_OK;
}

void CRecordingFileStorage::Report(std::uint32_t id, std::initializer_list<std::string_view> inserts)
{
    // A repeated failure is reported once until another event comes between; the start
    // event once per new day folder.
    std::uint64_t signature = 0;
    for (std::string_view s : inserts)
        for (unsigned char c : s) signature += c;
    signature = (id & 0xFF) + 256 * signature;
    if (signature == lastSignature_) return;
    lastSignature_ = signature;
    Platform::EventLog::ReportEvent(kOstrelEventSource, kStorageEventCategory, id, inserts);
}

int CRecordingFileStorage::ConnectRoot(const std::string& root)
{
    return LogOnToShare(key_, root);
}

std::string CRecordingFileStorage::GetStorageFolder(const CalendarTime& t)
{
    std::lock_guard guard(lock_);
    const CalendarTime& s = folderTime_;
    if (s.year == t.year && s.month == t.month && s.day == t.day && s.hour == t.hour && t.minute - s.minute < 3 &&
        !folder_.empty())
        return folder_;

    std::string root;
    if (!ReadText(key_, "Path", root) || root.empty()) {
        Report(kEventNoStoragePath, {"Path"});
        return {};
    }
    if (const int rc = ConnectRoot(root); rc != 0) {
        Report(kEventCannotConnect, {root, std::strerror(rc == 86 ? EACCES : EINVAL)});
        return {};
    }
    char day[16];
    std::snprintf(day, sizeof day, "%02d_%02d_%02d/", t.year % 100, t.month, t.day);
    const std::string folder = root + (root.back() == '/' ? "" : "/") + day;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        Report(kEventCannotCreateFolder, {folder, ec ? ec.message() : std::strerror(ENOTDIR)});
        return {};
    }
    Report(kEventRecordingTo, {folder});
    folderTime_ = t;
    folder_ = folder;
    return folder_;
}

HRESULT CRecordingFileStorage::MakeRecordingFileName(double startTime, std::int32_t callHubId, std::string& path)
{
    const CalendarTime t = CalendarFromOleDate(startTime);
    const std::string folder = GetStorageFolder(t);
    if (folder.empty()) return static_cast<HRESULT>(kEventStorageAccess);
    char name[64];
    std::snprintf(name, sizeof name, "%010d_%d_%02d_%02d_%02d.wav", NextRecordingSequence(), callHubId, t.hour,
                  t.minute, t.second);
    path = folder + name;
    return Platform::S_OK;
}

HRESULT CRecordingFileStorage::MoveRecordingFile(const std::string& existing, double startTime,
                                                 std::int32_t callHubId, std::string& path)
{
    std::string target;
    if (const HRESULT hr = MakeRecordingFileName(startTime, callHubId, target); hr != Platform::S_OK) return hr;
    std::error_code ec;
    std::filesystem::rename(existing, target, ec);
    if (ec == std::errc::cross_device_link) {
        std::filesystem::copy_file(existing, target, ec);
        if (!ec) std::filesystem::remove(existing, ec);
    }
    if (ec) return Platform::HRESULT_FROM_WIN32(ec.value() == ENOENT ? 2 : ec.value());
    path = target;
    return Platform::S_OK;
}

std::uint64_t CRecordingFileStorage::GetRecordingFileSize(const std::string& path, int& error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = errno == ENOENT ? 2 : errno;
        return 0;
    }
    error = 0;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

int CRecordingFileStorage::DeleteRecordingFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 2;
    if (::unlink(path.c_str()) != 0) return errno;
    return 0;
}

} // namespace KELvo::Ostrel
