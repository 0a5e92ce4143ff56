// The event-log entries of the cross-process channel.
#pragma once
#include "Platform/Security/Token.h"

#include <string>
#include <string_view>

namespace Platform::Ipc {

inline constexpr std::string_view kIpcEventSource = "Kelvo Cross-Process Channel";

// A peer sent a frame that does not parse, and its connection was closed.
void ReportBadFrame(const std::string& what, const Security::Token& peer, const std::string& why);

} // namespace Platform::Ipc
