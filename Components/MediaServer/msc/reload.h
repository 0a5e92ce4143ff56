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

} // namespace msc
