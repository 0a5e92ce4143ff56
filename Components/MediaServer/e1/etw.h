// The board drivers' trace sessions: which ones should run, where they write and which event
// providers feed them is kept in the settings store, one subkey per session below
// SOFTWARE\VORQUEN\Hardware\Tracing (the E1 trace tool manages the same key). Each start of
// the board layers makes sure that every configured session runs with its providers enabled;
// nothing here stops a session, so sessions outlive the service.
//
// The sessions themselves belong to a trace controller of the platform. The suite has none
// for the board drivers on Linux: its controller finds no session and starts none, so a start
// ends at the first configured session.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Registry/Key.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace etw {

using Platform::HRESULT;

using TraceHandle = std::uint64_t;
inline constexpr TraceHandle kEmptyHandle = ~TraceHandle{0};

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    friend bool operator==(const Guid&, const Guid&) = default;
};

inline constexpr std::uint32_t kFileModeSequential = 1;
inline constexpr std::uint32_t kFileModeCircular = 2;
inline constexpr std::uint32_t kRealTimeMode = 0x100;
inline constexpr std::uint32_t kClockPerformanceCounter = 1;

// What a new session is given; everything not named here is zero.
struct SessionProperties {
    // The header, the session name and the file name, each with its terminator.
    std::uint32_t buffer_size = 0;
    std::uint32_t clock_type = kClockPerformanceCounter;
    std::uint32_t log_file_mode = 0;
    std::uint32_t maximum_file_size_mb = 0;
    std::uint32_t flush_timer_s = 0;
    std::string logger_name;
    std::string log_file_name; // empty: the session writes no file
};

class TraceController {
public:
    // 0 or ERROR_MORE_DATA when the session runs, with its handle; any other code when not.
    virtual std::uint32_t query(const std::string& name, TraceHandle& handle) = 0;
    // 0 and the new session's handle, or the platform's error.
    virtual std::uint32_t start(const std::string& name, const SessionProperties& properties, TraceHandle& handle) = 0;
    // Enables the provider on the session: 0 or the platform's error.
    virtual std::uint32_t enable(TraceHandle session, const Guid& provider) = 0;

protected:
    ~TraceController() = default;
};

// The controller of the running system (the one that knows no session).
TraceController& system_controller();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hexadecimal digits in either case: 0, else E_FAIL.
HRESULT parse_guid(std::string_view text, Guid& out);

// The handle of the running session, or kEmptyHandle.
TraceHandle query_session(TraceController& controller, const std::string& name);
// The running session as it is, or a new one: a sequential file, or a circular one of `size_mb`
// when it is not 0; real-time delivery as asked. The file is named after the path, the
// session and the local time `now`. kEmptyHandle when it cannot be started.
TraceHandle start_session(TraceController& controller, const std::string& name, const std::string& path,
                          std::uint32_t size_mb, bool real_time, const std::tm& now);
HRESULT enable_source(TraceController& controller, TraceHandle session, const Guid& provider);

// The file name of a session started at `now`, or empty when it would be longer than a path
// may be.
std::string trace_file_name(const std::string& path, const std::string& name, const std::tm& now);

// One configured session: its subkey below the tracing key. 0, or the first error.
HRESULT start_configured_session(TraceController& controller, const Platform::Registry::Key& tracing,
                                 const std::string& name, const std::tm& now);
// Every configured session in key order, up to the first that fails; the tracing key is
// created when missing.
void start_configured_sessions(TraceController& controller);

inline constexpr std::string_view kTracingKeyPath = "SOFTWARE\\VORQUEN\\Hardware\\Tracing";

} // namespace etw
