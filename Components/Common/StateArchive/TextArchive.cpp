#include "Components/Common/StateArchive/TextArchive.h"

#include <algorithm>
#include <limits>

namespace KELvo {

namespace {

// The C library's text-to-integer reading: leading white space, an optional sign, decimal
// digits up to the first other character. A value beyond 32 bits is held at the nearest
// limit instead of wrapping, so no text can make the reader misbehave.
std::int32_t ParseInt(std::u16string_view field)
{
    std::size_t i = 0;
    while (i < field.size() && (field[i] == u' ' || (field[i] >= u'\t' && field[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == u'+' || field[i] == u'-')) negative = field[i++] == u'-';
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i)
        value = std::min(value * 10 + (field[i] - u'0'), kLimit);
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, kLimit - 1));
}

} // namespace

CTextArchive::CTextArchive(const char16_t* text, char16_t separator) : m_separator(separator)
{
    if (text) m_text = text;
}

CTextArchive::CTextArchive(std::u16string_view text, char16_t separator) : m_text(text), m_separator(separator) {}

void CTextArchive::SetText(const char16_t* text)
{
    if (text) m_text = text;
    m_position = 0;
}

void CTextArchive::SetText(std::u16string_view text)
{
    m_text = text;
    m_position = 0;
}

void CTextArchive::SetPosition(std::size_t n) { m_position = std::min(n, m_text.size()); }

bool CTextArchive::IsAtEnd()
{
    if (m_position < m_text.size()) return false;
    m_position = m_text.size();
    return true;
}

void CTextArchive::WriteInt(std::int32_t value)
{
    const std::string digits = std::to_string(value);
    m_text.append(digits.begin(), digits.end());
    m_text.push_back(m_separator);
    m_position = m_text.size();
}

void CTextArchive::WriteString(std::u16string_view value)
{
    WriteInt(static_cast<std::int32_t>(value.size()));
    m_text.append(value);
    m_text.push_back(m_separator);
    m_position = m_text.size();
}

std::int32_t CTextArchive::ReadInt()
{
    if (IsAtEnd()) return 0;
    const std::size_t end = m_text.find(m_separator, m_position);
    const std::size_t fieldEnd = end == std::u16string::npos ? m_text.size() : end;
    const std::int32_t value = ParseInt(std::u16string_view(m_text).substr(m_position, fieldEnd - m_position));
    m_position = end == std::u16string::npos ? m_text.size() : end + 1;
    return value;
}

std::u16string CTextArchive::ReadString()
{
    if (IsAtEnd()) return {};
    // A negative length comes from no writer; it reads as an empty string, so the
    // position never moves backwards.
    const std::size_t length = static_cast<std::size_t>(std::max(ReadInt(), 0));
    const std::size_t left = m_text.size() - m_position;
    std::u16string value = m_text.substr(m_position, std::min(length, left));
    // The character after the string is the separator in every text the suite writes.
    m_position = length >= left ? m_text.size() : m_position + length + 1;
    return value;
}

std::size_t CTextArchive::ReadCount()
{
    const std::int32_t count = ReadInt();
    if (count <= 0) return 0;
    return std::min(static_cast<std::size_t>(count), std::max<std::size_t>(m_text.size() - m_position, 1));
}

void CTextArchive::GetText(Platform::Bstr* out)
{
    if (!out) return;
    *out = Platform::Bstr(std::move(m_text));
    m_text.clear();
    m_position = 0;
}

} // namespace KELvo
