#include "Components/Common/PropertyMap/Xml.h"

#include <charconv>
#include <string>

namespace KELvo {

namespace {

std::size_t TextLength(const char16_t* text, std::ptrdiff_t length)
{
    if (!text)
        return 0;
    if (length >= 0)
        return static_cast<std::size_t>(length);
    return std::char_traits<char16_t>::length(text);
}

void AppendHex(unsigned value, std::u16string& out)
{
    static constexpr char16_t digits[] = u"0123456789abcdef";
    char16_t buffer[8];
    std::size_t n = 0;
    do {
        buffer[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value);
    while (n)
        out.push_back(buffer[--n]);
}

// Value of the numeric reference body ("#x41", "#65"), modulo 0x10000; -1 when it is not one.
long NumericReference(std::u16string_view body)
{
    if (body.size() < 2 || body[0] != u'#')
        return -1;
    unsigned value = 0;
    if (body[1] == u'x') {
        if (body.size() < 3)
            return -1;
        for (char16_t c : body.substr(2)) {
            unsigned d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                return -1;
            value = (value * 16 + d) & 0xFFFF;
        }
    } else {
        for (char16_t c : body.substr(1)) {
            if (c < u'0' || c > u'9')
                return -1;
            value = (value * 10 + (c - u'0')) & 0xFFFF;
        }
    }
    return static_cast<long>(value);
}

} // namespace

void XmlEscapeAppend(const char16_t* text, std::size_t count, std::u16string& out)
{
    if (count == 0)
        return;
    std::size_t run = 0; // start of the pending unchanged run
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t c = text[i];
        const char16_t* replacement = nullptr;
        switch (c) {
        case u'"': replacement = u"&quot;"; break;
        case u'&': replacement = u"&amp;"; break;
        case u'\'': replacement = u"&apos;"; break;
        case u'<': replacement = u"&lt;"; break;
        case u'>': replacement = u"&gt;"; break;
        default:
            if (c >= 0x20 || c == u'\n' || c == u'\r')
                continue;
        }
        out.append(text + run, i - run);
        if (replacement) {
            out += replacement;
        } else {
            out += u"&#x";
            AppendHex(c, out);
            out.push_back(u';');
        }
        run = i + 1;
    }
    out.append(text + run, count - run);
}

void XmlUnescapeAppend(const char16_t* text, std::size_t count, std::u16string& out)
{
    if (count == 0)
        return;
    const std::u16string_view s(text, count);
    std::size_t run = 0;
    std::size_t i = 0;
    for (;;) {
        const std::size_t amp = s.find(u'&', i);
        if (amp == std::u16string_view::npos)
            break;
        const std::size_t semi = s.find(u';', amp + 1);
        if (semi == std::u16string_view::npos)
            break;
        const std::u16string_view body = s.substr(amp + 1, semi - amp - 1);
        long value = -1;
        if (body == u"lt")
            value = u'<';
        else if (body == u"gt")
            value = u'>';
        else if (body == u"amp")
            value = u'&';
        else if (body == u"apos")
            value = u'\'';
        else if (body == u"quot")
            value = u'"';
        else
            value = NumericReference(body);
        if (value > 0) {
            out.append(text + run, amp - run);
            out.push_back(static_cast<char16_t>(value));
            run = semi + 1;
        }
        i = semi + 1;
    }
    out.append(text + run, count - run);
}

void CXmlWriter::WriteDeclaration(const char16_t* version, const char16_t* encoding)
{
    m_out += u"<?xml version=\"";
    m_out += version ? version : u"";
    m_out.push_back(u'"');
    if (encoding) {
        m_out += u" encoding=\"";
        m_out += encoding;
        m_out.push_back(u'"');
    }
    m_out += u"?>";
}

void CXmlWriter::OpenTag(std::u16string_view name)
{
    m_out.push_back(u'<');
    m_out += name;
}

void CXmlWriter::WriteAttribute(std::u16string_view name, const char16_t* value, std::ptrdiff_t length)
{
    m_out.push_back(u' ');
    m_out += name;
    m_out += u"=\"";
    XmlEscapeAppend(value, TextLength(value, length), m_out);
    m_out.push_back(u'"');
}

void CXmlWriter::WriteAttribute(std::u16string_view name, std::int32_t value)
{
    // Digits and the sign need no escaping; documents of many numbers are written here, so
    // nothing is allocated on the way.
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    m_out.push_back(u' ');
    m_out += name;
    m_out += u"=\"";
    for (const char* d = digits; d != end; ++d) m_out.push_back(static_cast<char16_t>(*d));
    m_out.push_back(u'"');
}

void CXmlWriter::EndStartTag() { m_out.push_back(u'>'); }
void CXmlWriter::EndEmptyTag() { m_out += u"/>"; }

void CXmlWriter::WriteEscaped(const char16_t* text, std::ptrdiff_t length)
{
    XmlEscapeAppend(text, TextLength(text, length), m_out);
}

void CXmlWriter::WriteText(const char16_t* text, std::ptrdiff_t length)
{
    if (text)
        m_out.append(text, TextLength(text, length));
}

void CXmlWriter::CloseTag(std::u16string_view name)
{
    m_out += u"</";
    m_out += name;
    m_out.push_back(u'>');
}

} // namespace KELvo
