/*
 * Turns the bytes callers pass into stored values and back, choosing by type and raw16 whether to
 * convert text or copy bytes. Types other than strings pass through unchanged both ways.
 */
#include "Platform/Registry/ValueEncoding.h"

#include "Platform/Registry/Text.h"

namespace Platform::Registry {

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

StoredValue FromUtf16Bytes(DWORD type, std::string_view bytes)
{
    StoredValue v;
    v.type = type;
    std::u16string units;
    if (IsStringType(type) && Text::BytesToUtf16(bytes, units) && Text::Utf16ToUtf8(units, v.data))
        return v;
    // Replaces any text a failed conversion left in v.data.
    v.data.assign(bytes);
    v.raw16 = IsStringType(type);
    return v;
}

std::string ToUtf16Bytes(const StoredValue& v)
{
    // Lossy, because FromUtf8Bytes stores its bytes unchecked.
    if (IsStringType(v.type) && !v.raw16)
        return Text::Utf16ToBytes(Text::Utf8ToUtf16Lossy(v.data));
    return v.data;
}

StoredValue FromUtf8Bytes(DWORD type, std::string_view bytes)
{
    StoredValue v;
    v.type = type;
    v.data.assign(bytes);
    return v;
}

std::string ToUtf8Bytes(const StoredValue& v)
{
    if (IsStringType(v.type) && v.raw16) {
        std::u16string units;
        // BytesToUtf16 refuses an odd count and would leave units empty, so five bytes are cut to
        // four.
        Text::BytesToUtf16(v.data.substr(0, v.data.size() & ~std::size_t(1)), units);
        return Text::Utf16ToUtf8Lossy(units);
    }
    return v.data;
}

} // namespace Platform::Registry
