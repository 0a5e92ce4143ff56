// What the media service asks of a trace controller: whether a session runs, to start one
// and to enable a provider on it. The suite's controller (trace_sessions.h) implements it;
// tests stand in their own.
#pragma once
#include "Components/MediaServer/e1/TraceSessions/guid.h"

#include <cstdint>
#include <string>

namespace etw {

using TraceHandle = std::uint64_t;
inline constexpr TraceHandle kEmptyHandle = ~TraceHandle{0};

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

} // namespace etw
