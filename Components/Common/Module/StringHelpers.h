// Helpers around the strings that cross interfaces (UTF-16, nullable) and their conversions
// to the UTF-8 text every OS boundary uses here.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Base/Hresult.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace KELvo {

using Platform::Bstr;

// Code pages of the conversions. Text outside interfaces is UTF-8 on this system, so the
// ANSI and OEM code pages are UTF-8 as well.
inline constexpr Platform::UINT CP_ACP = 0;
inline constexpr Platform::UINT CP_OEMCP = 1;
inline constexpr Platform::UINT CP_UTF8 = 65001;

// Converts the NUL-terminated text into the buffer (bufferSize bytes, terminator included).
// The buffer is the empty string first. Returns the buffer; null for a null argument, an
// unknown code page, text that is not UTF-16 or a buffer too small for it.
char* WideToMultiByte(char* buffer, const char16_t* text, std::size_t bufferSize, Platform::UINT codePage);

// A new string of the text's first byteCount bytes (-1: up to its NUL; the NUL is not part
// of the result). Null for a null text, a count of 0 or bytes that are not UTF-8.
Bstr MultiByteToBstr(const char* text, std::ptrdiff_t byteCount = -1);

// Makes *out the null string (an out argument's first step).
void SetNullBstr(Bstr* out) noexcept;

// An exact copy; null stays null.
Bstr CopyBstr(const Bstr& text);

// Equality where a null string equals the empty string; exact, or without regard to case.
bool BstrEquals(std::u16string_view a, std::u16string_view b);
bool BstrEqualsNoCase(std::u16string_view a, std::u16string_view b);
inline bool BstrEquals(const Bstr& a, const Bstr& b) { return BstrEquals(a.View(), b.View()); }
inline bool BstrEqualsNoCase(const Bstr& a, const Bstr& b) { return BstrEqualsNoCase(a.View(), b.View()); }

// head = the text before the first c, tail = the text after it; without a c, head = the
// text and tail is empty.
void SplitAt(char16_t c, std::u16string_view text, Bstr* head, Bstr* tail);

inline char16_t ToYesNo(bool value) { return value ? u'Y' : u'N'; }
// 0..9 give '0'..'9', 10..15 give 'A'..'F'.
inline char16_t HexDigit(unsigned value)
{
    value &= 0xF;
    return static_cast<char16_t>(value < 10 ? u'0' + value : u'A' + (value - 10));
}

// The number of leading characters that are white space or commas.
std::size_t CountSeparators(const char16_t* chars, std::size_t count);

// A time of day: minutes since midnight, -1 when not set.
inline constexpr std::int16_t kTimeOfDayNotSet = -1;
// "HH:MM" ("08:30" for 510); the empty text when not set.
Bstr TimeOfDayText(std::int16_t minutes);

// A list of strings.
class CBstrList {
public:
    std::size_t GetCount() const { return m_items.size(); }
    const Bstr& operator[](std::size_t index) const { return m_items[index]; }
    void Add(Bstr item) { m_items.push_back(std::move(item)); }
    // Out of range raises E_INVALIDARG.
    void SetAt(std::size_t index, Bstr item);
    void RemoveAt(std::size_t index);
    // Removes every null or empty string.
    void RemoveEmpty();
    // Same count and pairwise equal.
    bool IsEqual(const CBstrList& other, bool ignoreCase = false) const;
    // Keeps the first of equal strings; the rest keep their order.
    void RemoveDuplicates(bool ignoreCase = false);

private:
    std::vector<Bstr> m_items;
};

// Elements of a one-dimensional array; an index out of bounds raises its HRESULT
// (DISP_E_BADINDEX), an element that is not a string raises DISP_E_TYPEMISMATCH.
Bstr GetBstrElement(const Platform::SafeArray& array, Platform::LONG index);
void GetVariantElement(const Platform::SafeArray& array, Platform::LONG index, Platform::Variant* out);

// A view of the array a VARIANT holds; the VARIANT keeps owning it.
class CSafeArrayRef {
public:
    // A VARIANT without an array gives an empty view.
    explicit CSafeArrayRef(const Platform::Variant& holder) : m_array(holder.IsArray() ? holder.Array() : nullptr) {}
    const Platform::SafeArray* Get() const { return m_array; }
    const Platform::SafeArray* operator->() const { return m_array; }
    explicit operator bool() const { return m_array != nullptr; }

private:
    const Platform::SafeArray* m_array;
};

} // namespace KELvo
