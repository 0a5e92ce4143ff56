// The text archive: integers and strings written one after another into one UTF-16 text,
// each field ended by a separator ('|' everywhere in the suite), and read back in the same
// order. Strings carry their length in front, so they may hold the separator, line breaks
// or a whole nested archive text; nothing is escaped.
//
//     integer  "300|", "-1|"
//     string   "6|Prompt|", the empty string "0||"
//
// Reading never fails: a field missing at the end reads as 0 or as the empty string, a
// field that is not a number reads as the value of its leading digits (0 without any).
#pragma once
#include "Platform/Com/Bstr.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace KELvo {

inline constexpr char16_t kArchiveSeparator = u'|';

class CTextArchive {
public:
    // An empty archive to write into.
    explicit CTextArchive(char16_t separator = kArchiveSeparator) : m_separator(separator) {}
    // An archive over a text to read (a null text reads as empty).
    CTextArchive(const char16_t* text, char16_t separator = kArchiveSeparator);
    CTextArchive(std::u16string_view text, char16_t separator = kArchiveSeparator);

    // Starts reading over again; a null text keeps the contents.
    void SetText(const char16_t* text);
    void SetText(std::u16string_view text);
    // The read position becomes n, or the end of the text when n is beyond it.
    void SetPosition(std::size_t n);
    std::size_t Position() const { return m_position; }
    // True when everything has been read; the position is then put at the end.
    bool IsAtEnd();
    // The contents as they are.
    const std::u16string& Text() const { return m_text; }

    void WriteInt(std::int32_t value);
    void WriteString(std::u16string_view value);
    std::int32_t ReadInt();
    std::u16string ReadString();
    // An element count of a list: ReadInt, held between 0 and the characters left after it
    // (at least 1). Every element a writer makes takes a character at least, so a larger
    // count comes from a damaged text and must not make a reader run or grow without bound;
    // elements of a list cut short still read as defaults.
    std::size_t ReadCount();

    // Hands the contents out and empties the archive, so it can take the next record; a
    // null out pointer does nothing.
    void GetText(Platform::Bstr* out);

private:
    std::u16string m_text;
    std::size_t m_position = 0;
    char16_t m_separator;
};

} // namespace KELvo
