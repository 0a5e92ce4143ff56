// The signal by which a writer of the configuration tree tells the running media service to
// read it again: the service's user-defined control 158.
#pragma once
#include "Platform/Base/Hresult.h"

#include <string_view>

namespace msc {

inline constexpr std::string_view media_service_name = "KelvoVoxcore";
inline constexpr Platform::DWORD reload_control = 158;

// Sends the reload control over the media service's control socket. Nothing is reported: a
// media service that is not installed, not running or not taking controls simply misses the
// signal and reads the tree when it next starts.
void SendVoxcoreReload() noexcept;

// The same for a writer that tells the administrator: 0 when the service took the control or
// does not run (it reads the tree when it starts), else the Win32 code the control failed with
// (ERROR_ACCESS_DENIED, ERROR_SERVICE_REQUEST_TIMEOUT, or the code the service refused it with).
Platform::DWORD TrySendVoxcoreReload() noexcept;

} // namespace msc
