// Text helpers of the settings store: UTF-8 and UTF-16 conversions and the case folding of
// key and value names.
#pragma once
#include <string>
#include <string_view>

namespace Platform::Registry::Text {

// Strict conversions fail on input that does not encode characters (invalid UTF-8, a lone
// surrogate); the lossy ones put U+FFFD in its place.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
bool Utf16ToUtf8(std::u16string_view in, std::string& out);
std::u16string Utf8ToUtf16Lossy(std::string_view in);
std::string Utf16ToUtf8Lossy(std::u16string_view in);
bool IsValidUtf8(std::string_view in);

// Length in UTF-16 units of valid UTF-8 text.
std::size_t Utf16Length(std::string_view utf8);

// The form in which names are compared and ordered: every letter in upper case. The table
// is fixed in the code (not taken from the locale) because the folded names are stored and
// must come out the same in every process: ASCII, Latin-1, Latin Extended-A, Greek,
// Cyrillic, Armenian and the full-width Latin letters.
std::string FoldName(std::string_view utf8);
char32_t FoldChar(char32_t c);

// UTF-16LE bytes of text, and back; an odd byte count gives false.
std::string Utf16ToBytes(std::u16string_view s);
bool BytesToUtf16(std::string_view bytes, std::u16string& out);

} // namespace Platform::Registry::Text
