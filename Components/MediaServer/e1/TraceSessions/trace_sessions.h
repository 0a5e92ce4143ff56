// The board drivers' trace sessions as the suite keeps them on Linux, where the platform's
// event tracing has nothing for these records.
//
// A running session is a folder run/kelvo/trace/<name>/ below the state root: its file
// "properties" (log file mode, maximum size, flush timer, clock, log file name) and its
// file "providers" (the control GUIDs enabled on it, one a line). The folder exists exactly
// while the session runs; a log file session writes its records to the file it names, a
// real-time session also sends each record as a packet to the socket rt.sock in the
// folder, which a real-time reader binds (a sequenced-packet socket: one packet a record, the
// count of records lost before it in front). Every start, stop, enable and disable bumps the
// change stamp of the trace folder, from which the writers learn of the change.
//
// Log file: a header (KELVOTRC, version, buffer size, start time, ...) and then 64 KiB
// buffers, each with a sequence number, holding whole records. A sequential file grows
// until the session stops; a circular one reuses its oldest buffer at the maximum size.
// Record: size (4, the whole record), event class (16), provider (16), time (8, a file time:
// 100 ns since 1601), payload. All numbers little-endian.
#pragma once
#include "Components/MediaServer/e1/TraceSessions/guid.h"
#include "Components/MediaServer/e1/TraceSessions/trace_controller.h"
#include "Platform/Base/Hresult.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trace {

using Platform::HRESULT;
using etw::Guid;

inline constexpr std::uint32_t kNoSuchSession = 4201; // the platform's "instance not found"
inline constexpr std::uint32_t kBadFormat = 11;        // ERROR_BAD_FORMAT: not a log file of ours
inline constexpr std::uint32_t kBufferSize = 64 * 1024;
inline constexpr std::uint32_t kBufferHeaderSize = 16;
inline constexpr std::uint32_t kRecordHeaderSize = 44;
inline constexpr std::uint32_t kFileHeaderSize = 64;
inline constexpr std::uint32_t kFileVersion = 1;
// The largest payload one record may carry: a buffer holds whole records.
inline constexpr std::size_t kMaxPayload = kBufferSize - kBufferHeaderSize - kRecordHeaderSize;

// The folder holding every session's folder.
std::filesystem::path sessions_folder();
std::filesystem::path session_folder(std::string_view name);

// Letters, digits, blank, ".", "-" and "_", at least one: a name that makes one folder.
bool valid_session_name(std::string_view name);

// A system error number as the Win32 error the platform's callers print.
std::uint32_t win32_of_errno(int error);

// The log file of a session started at `now` in `folder`: "<folder>/<session>_MM_DD_hh_mm_ss.etl",
// or empty when that would be longer than a path may be (260).
std::string log_file_name(const std::string& folder, const std::string& session, const std::tm& now);

// The time now as a file time.
std::uint64_t file_time_now();

struct SessionInfo {
    std::string name;
    std::uint32_t log_file_mode = 0;
    std::uint32_t maximum_file_size_mb = 0;
    std::uint32_t flush_timer_s = 0;
    std::uint32_t clock_type = 0;
    std::string log_file_name;
    std::vector<Guid> providers;
};

// The session controller: sessions are folders, so every process that asks sees the same.
// Win32 error numbers as the platform's controller gives them: kNoSuchSession for a
// session that does not run, ERROR_ALREADY_EXISTS for one started twice,
// ERROR_INVALID_PARAMETER for a name that is not a session name.
class SessionController final : public etw::TraceController {
public:
    std::uint32_t query(const std::string& name, etw::TraceHandle& handle) override;
    std::uint32_t start(const std::string& name, const etw::SessionProperties& properties,
                        etw::TraceHandle& handle) override;
    std::uint32_t enable(etw::TraceHandle session, const Guid& provider) override;

    std::uint32_t disable(etw::TraceHandle session, const Guid& provider);
    std::uint32_t stop(const std::string& name);
    // The running sessions, by name.
    std::uint32_t list(std::vector<SessionInfo>& sessions);
    // One running session's properties and providers.
    std::uint32_t read(const std::string& name, SessionInfo& info);

private:
    std::uint32_t name_of(etw::TraceHandle handle, std::string& name);
    std::uint32_t change_providers(etw::TraceHandle session, const Guid& provider, bool add);

    std::mutex lock_;
    std::map<etw::TraceHandle, std::string> names_;
};

// The controller the media service and the trace tool share.
SessionController& controller();

// One record as read back.
struct Record {
    Guid event_class;
    Guid provider;
    std::uint64_t time = 0;
    std::span<const std::uint8_t> payload;
};

// A record as it goes into a buffer or a datagram; false when the payload is too large.
bool encode_record(const Guid& event_class, const Guid& provider, std::uint64_t time,
                   std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
// The record at the start of `bytes`, whose size it gives; false when the bytes hold no
// whole record.
bool decode_record(std::span<const std::uint8_t> bytes, Record& out, std::size_t& size);

// The writer of the records of this process. A record goes to every running session that
// enables its provider; the sessions are read again when the trace folder's change stamp
// moves, looked at no more than once a second.
class Writer {
public:
    void write(const Guid& provider, const Guid& event_class, std::span<const std::uint8_t> payload);
    // Whether some session enables the provider (as last read).
    bool enabled(const Guid& provider);
    // The next record looks at the sessions again at once: for a process that has just
    // changed them itself.
    void refresh_now();

    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

private:
    struct Session;
    void refresh_locked(std::uint64_t now_ms);
    void write_file(Session& session, std::span<const std::uint8_t> record);
    void send_real_time(Session& session, std::span<const std::uint8_t> record);

    bool quiet(std::uint64_t now_ms) const;

    std::mutex lock_;
    // Read without the lock: while no session enables anything, a record costs a look at
    // the clock and these two.
    std::atomic<std::uint64_t> next_check_ms_{0};
    std::atomic<bool> any_provider_{false};
    std::string stamp_;
    std::vector<std::unique_ptr<Session>> sessions_;
};

Writer& writer();

// The change stamp of the trace folder, as the writers compare it (empty: never bumped).
std::string change_stamp();

// A header and its buffers; the records in buffer sequence order.
class LogFileReader {
public:
    // 0; a Win32 error of the open; kBadFormat for a file of another format.
    std::uint32_t open(const std::filesystem::path& file);
    // Every record in order; the callback says whether to go on. 0, or a read error.
    std::uint32_t process(const std::function<bool(const Record&)>& on_record);
    std::uint32_t events_lost() const { return lost_; }
    std::uint64_t start_time() const { return start_time_; }
    void close();

    LogFileReader() = default;
    ~LogFileReader();
    LogFileReader(const LogFileReader&) = delete;
    LogFileReader& operator=(const LogFileReader&) = delete;

private:
    int fd_ = -1;
    std::uint32_t lost_ = 0;
    std::uint64_t start_time_ = 0;
    std::uint64_t buffers_ = 0;
};

// The real-time delivery of a running session: binds its socket and hands over each
// record with the count of records lost before it, until the session stops.
class RealTimeReader {
public:
    // 0; kNoSuchSession when the session does not run; another Win32 error of the bind.
    std::uint32_t open(const std::string& session);
    // Returns 0 when the session has stopped, or when the callback says to end.
    std::uint32_t process(const std::function<bool(const Record&, std::uint32_t lost)>& on_record);
    void close();
    RealTimeReader() = default;
    ~RealTimeReader();
    RealTimeReader(const RealTimeReader&) = delete;
    RealTimeReader& operator=(const RealTimeReader&) = delete;

private:
    std::string session_;
    std::filesystem::path path_;
    int fd_ = -1;
};

} // namespace trace
