// The form under which PINs of users and terminals are stored ("PinHash"): other modules
// compare against stored texts, so the form cannot change.
#pragma once
#include <string>
#include <string_view>

namespace KELvo {

// The MD5 digest of the PIN's UTF-8 bytes as 32 upper-case hexadecimal digits, each byte
// written low-order digit first (the byte 0x1F is written "F1"). Raises the failure as an
// HRESULT when no digest can be made. Neither the PIN nor the result is ever logged.
std::u16string HashPin(std::u16string_view pin);

} // namespace KELvo
