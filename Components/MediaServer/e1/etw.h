// The board drivers' trace sessions: which ones should run, where they write and which event
// providers feed them is kept in the settings store, one subkey per session below
// SOFTWARE\VORQUEN\Hardware\Tracing (the E1 trace tool manages the same key). Each start of
// the board layers makes sure that every configured session runs with its providers enabled;
// nothing here stops a session, so sessions outlive the service.
//
// The sessions themselves belong to the suite's trace controller (TraceSessions), shared with
// the E1 trace tool.
#pragma once
#include "Components/MediaServer/e1/TraceSessions/trace_controller.h"
#include "Platform/Base/Hresult.h"
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace etw {

using Platform::HRESULT;

// The controller of the running system: the suite's sessions.
TraceController& system_controller();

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
