// The module's events under its source "Kelvo Wicket" and the insert that names a failed
// call in them.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace KELvo::LineGate {

inline constexpr const char* kEventSourceName = "Kelvo Wicket";

// "text (0xcode)", at most 300 characters: the message text of the code (without its closing
// line break), else "IDispatch error #n" for 0x80040201..0x8004FFFF, else "Unknown error 0x..".
std::string FailureInsert(Platform::HRESULT hr);

// Writes the event; its type follows the id's severity, its category is 0. A log that cannot
// be written is not the caller's failure.
void ReportLineGateEvent(std::uint32_t id, std::initializer_list<std::string_view> inserts = {}) noexcept;

} // namespace KELvo::LineGate
