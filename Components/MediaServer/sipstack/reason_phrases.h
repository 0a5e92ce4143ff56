#pragma once
#include <string_view>

namespace sip {

// The phrase a status line carries when it is written without a reason of its own.
std::string_view reason_phrase(int status_code) noexcept;

} // namespace sip
