/*
 * Brings up the trace sessions described in the registry and enables their event providers through
 * a TraceController. start_configured_sessions walks the session subkeys; for each one, the
 * settings are read, the session is found or started, and then its sources are enabled one by one.
 * Registry and controller errors travel upward as HRESULTs, while a failed start is known only by
 * kEmptyHandle. No state is kept here between calls, and a repeated run picks up sessions that are
 * already running.
 */
#include "Components/MediaServer/e1/etw.h"

#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"

#include "Platform/Base/Win32Errors.h"

#include <cstdio>
#include <cstring>

namespace etw {

using Platform::DWORD;
using Platform::E_FAIL;
using Platform::LONG;
using Platform::HRESULT_FROM_WIN32;
using Platform::Registry::Key;
using Platform::Registry::ValueData;

namespace {

// The longest path the trace files and the session settings may name.
constexpr std::size_t kMaxPath = 260;

// Error 2, for example, becomes 0x80070002.
HRESULT from_win32(std::uint32_t error)
{
    return HRESULT_FROM_WIN32(static_cast<std::int64_t>(error));
}

// A REG_SZ value of at most kMaxPath characters.
HRESULT read_path(const Key& key, std::string_view name, std::string& out)
{
    ValueData data;
    if (const LONG rc = key.QueryValue(name, data, Platform::Registry::StringBytes::Utf8); rc != 0)
        return from_win32(static_cast<std::uint32_t>(rc));
    if (data.type != Platform::Registry::REG_SZ)
        return E_FAIL;
    std::string text(data.bytes.begin(), data.bytes.end());
    // Cuts the text at its first NUL, so a stored terminator and anything behind it do not count
    // towards the limit: 260 characters pass, 261 give ERROR_MORE_DATA.
    text.resize(std::strlen(text.c_str()));
    if (text.size() > kMaxPath)
        return from_win32(Platform::ERROR_MORE_DATA);
    out = std::move(text);
    return 0;
}

HRESULT read_dword(const Key& key, std::string_view name, std::uint32_t& out)
{
    ValueData data;
    if (const LONG rc = key.QueryValue(name, data); rc != 0)
        return from_win32(static_cast<std::uint32_t>(rc));
    // The size is checked along with the type because the copy below takes exactly four bytes. On
    // any error the caller's value stays untouched.
    if (data.type != Platform::Registry::REG_DWORD || data.bytes.size() != 4)
        return E_FAIL;
    std::memcpy(&out, data.bytes.data(), 4);
    return 0;
}

} // namespace

TraceController& system_controller()
{
    return trace::controller();
}

TraceHandle query_session(TraceController& controller, const std::string& name)
{
    TraceHandle handle = kEmptyHandle;
    const std::uint32_t rc = controller.query(name, handle);
    // ERROR_MORE_DATA counts as found: the session exists even if not all of its data could be
    // returned, so the handle is passed on.
    if (rc == 0 || rc == static_cast<std::uint32_t>(Platform::ERROR_MORE_DATA))
        return handle;
    return kEmptyHandle;
}

std::string trace_file_name(const std::string& path, const std::string& name, const std::tm& now)
{
    return trace::log_file_name(path, name, now);
}

TraceHandle start_session(TraceController& controller, const std::string& name, const std::string& path,
                          std::uint32_t size_mb, bool real_time, const std::tm& now)
{
    // A running session is returned unchanged, so a new path, size or real-time setting takes
    // effect only once it has been stopped and started again.
    if (const TraceHandle running = query_session(controller, name); running != kEmptyHandle)
        return running;
    SessionProperties p;
    p.logger_name = name;
    // An empty path is allowed and leaves the session without a log file name, whereas an empty
    // result for a given path means the name grew too long and ends the start.
    if (!path.empty()) {
        p.log_file_name = trace_file_name(path, name, now);
        if (p.log_file_name.empty())
            return kEmptyHandle;
    }
    p.buffer_size = static_cast<std::uint32_t>(p.logger_name.size() + p.log_file_name.size() + 122);
    p.clock_type = kClockPerformanceCounter;
    // A size of 50 gives a circular file limited to 50 MB; 0 gives a sequential file with no limit
    // set here.
    if (size_mb != 0) {
        p.log_file_mode = kFileModeCircular;
        p.maximum_file_size_mb = size_mb;
    } else {
        p.log_file_mode = kFileModeSequential;
    }
    if (real_time) {
        // Added to the file mode rather than replacing it, so a session can write its file and
        // deliver in real time as well.
        p.log_file_mode |= kRealTimeMode;
        p.flush_timer_s = 1;
    }
    TraceHandle handle = kEmptyHandle;
    if (controller.start(name, p, handle) != 0)
        return kEmptyHandle;
    return handle;
}

HRESULT enable_source(TraceController& controller, TraceHandle session, const Guid& provider)
{
    const std::uint32_t rc = controller.enable(session, provider);
    return rc == 0 ? 0 : from_win32(rc);
}

HRESULT start_configured_session(TraceController& controller, const Key& tracing, const std::string& name,
                                 const std::tm& now)
{
    Key session;
    if (const LONG rc = tracing.Open(name, session, Platform::Registry::KEY_READ); rc != 0)
        return from_win32(static_cast<std::uint32_t>(rc));
    std::string path;
    std::uint32_t size = 0, real_time = 0;
    // The three values are required and are read before anything is started, so a missing or
    // malformed one leaves no half-configured session behind.
    HRESULT hr = read_path(session, "Path", path);
    if (hr == 0)
        hr = read_dword(session, "Size", size);
    if (hr == 0)
        hr = read_dword(session, "RealTime", real_time);
    if (hr != 0)
        return hr;
    // From here on an error leaves the session running, along with the providers enabled so far.
    const TraceHandle handle = start_session(controller, name, path, size, real_time != 0, now);
    if (handle == kEmptyHandle)
        return E_FAIL;
    Key sources;
    if (const LONG rc = session.Open("sources", sources, Platform::Registry::KEY_READ); rc != 0)
        return from_win32(static_cast<std::uint32_t>(rc));
    for (DWORD index = 0;; ++index) {
        std::string value;
        const LONG rc = sources.EnumValue(index, value);
        // Any other error, the end of the list included, finishes the loop and counts as success.
        // After ERROR_MORE_DATA the checks below decide whether the text is usable.
        if (rc != 0 && rc != Platform::ERROR_MORE_DATA)
            break;
        Guid provider;
        // One entry that is too long (260 characters or more) or is not a GUID ends the whole
        // session's setup; the sources after it are not enabled.
        if (value.size() > kMaxPath - 1 || parse_guid(value, provider) != 0)
            return E_FAIL;
        if (hr = enable_source(controller, handle, provider); hr != 0)
            return hr;
    }
    return 0;
}

void start_configured_sessions(TraceController& controller)
{
    Key tracing;
    if (Key::Root(Platform::Registry::RootKey::LocalMachine).Create(kTracingKeyPath, tracing) != 0)
        return;
    // The time is taken once, so the log files of sessions started in this run carry the same time
    // in their names.
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    for (DWORD index = 0;; ++index) {
        std::string name;
        // A subkey name of more than 260 characters ends the walk just as the end of the list
        // does.
        if (tracing.EnumSubKey(index, name) != 0 || name.size() > kMaxPath)
            break;
        if (start_configured_session(controller, tracing, name, now) != 0)
            break;
    }
}

} // namespace etw
