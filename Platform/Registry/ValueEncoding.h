// The stored form of values and its conversions to and from the bytes callers give and take.
// Internal to the store: components use Key.h.
#pragma once
#include "Platform/Registry/Types.h"

#include <string>
#include <string_view>

namespace Platform::Registry {

// A value as stored. Strings (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are kept as UTF-8 of
// exactly the characters written, terminators included, so a value written without its
// terminator reads back without one. Bytes written through a UTF-16 interface that do not
// form characters (an odd count, a lone surrogate) are kept as they came, with raw16 set.
struct StoredValue {
    DWORD type = REG_NONE;
    std::string data;
    bool raw16 = false;
};

bool IsStringType(DWORD type);

// The value for bytes as the wide-character functions give them (strings as UTF-16LE), and
// those bytes again.
StoredValue FromUtf16Bytes(DWORD type, std::string_view bytes);
std::string ToUtf16Bytes(const StoredValue& v);

// The same for the narrow functions (strings as UTF-8). Bytes kept raw from a UTF-16
// interface come out as text: U+FFFD for a lone surrogate, an odd last byte dropped.
StoredValue FromUtf8Bytes(DWORD type, std::string_view bytes);
std::string ToUtf8Bytes(const StoredValue& v);

} // namespace Platform::Registry
