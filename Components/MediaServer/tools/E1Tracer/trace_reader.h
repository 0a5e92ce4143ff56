// The reading half of the tool: a log file or a running real-time session, each record
// handed to the decoders and its line printed.
#pragma once
#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"
#include "Components/MediaServer/tools/E1Tracer/decoder.h"

#include <filesystem>
#include <ostream>
#include <string>

namespace e1tracer {

class TraceReader {
public:
    // E_FAIL when a trace is already open; otherwise the open's error as an HRESULT.
    HRESULT OpenFile(const std::filesystem::path& file);
    HRESULT OpenRealTime(const std::string& session);
    // Prints every record on `out`; for a real-time session until the session stops.
    HRESULT Process(std::ostream& out);
    void Close();

    std::uint32_t EventsLost() const { return file_.events_lost(); }

private:
    enum class Open { none, file, real_time } open_ = Open::none;
    trace::LogFileReader file_;
    trace::RealTimeReader real_time_;
    AddressNamer names_;
};

} // namespace e1tracer
