// A control or event-class GUID and its registry text form.
#pragma once
#include "Platform/Base/Hresult.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace etw {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    friend bool operator==(const Guid&, const Guid&) = default;
    friend auto operator<=>(const Guid&, const Guid&) = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hexadecimal digits in either case: 0, else E_FAIL.
Platform::HRESULT parse_guid(std::string_view text, Guid& out);
// The registry form, upper-case digits.
std::string guid_text(const Guid& guid);

// The 16 bytes of a GUID as stored in a record (the first three fields little-endian), and back.
void guid_bytes(const Guid& guid, std::uint8_t* out);
Guid guid_from_bytes(const std::uint8_t* bytes);

} // namespace etw
