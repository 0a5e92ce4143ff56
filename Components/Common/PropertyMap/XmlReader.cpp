#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/Xml.h"

#include <limits>
#include <new>

namespace KELvo {

using Platform::E_FAIL;

namespace {

struct Section {
    int kind;
    std::u16string_view opener;
    std::u16string_view closer;
};
// In the order PeekNodeType tries them.
constexpr Section kSections[] = {
    {CXmlReader::NODE_COMMENT, u"<!--", u"-->"},
    {CXmlReader::NODE_PI, u"<?", u"?>"},
    {CXmlReader::NODE_CDATA, u"<![CDATA[", u"]]>"},
};

const Section* FindSection(int kind)
{
    for (const Section& s : kSections)
        if (s.kind == kind)
            return &s;
    return nullptr;
}

bool IsXmlSpace(char16_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

[[noreturn]] void Fail(const char16_t* text)
{
    ThrowComErrorDescription(E_FAIL, Bstr(text));
}

[[noreturn]] void FailQuoting(const char16_t* format, const char16_t* text, std::size_t length)
{
    ThrowComErrorFormatClipped(E_FAIL, format, text, static_cast<std::ptrdiff_t>(length));
}

} // namespace

CXmlReader::DepthGuard::DepthGuard(CXmlReader& reader) : m_reader(reader)
{
    if (m_reader.m_depth >= kMaxDepth)
        Fail(u"XML: elements nested deeper than 256 levels");
    ++m_reader.m_depth;
}

int CXmlReader::PeekNodeType() const
{
    if (m_pos >= m_end)
        return NODE_END;
    const char16_t c = *m_pos;
    if (c == u'<') {
        if (m_pos + 1 == m_end)
            return NODE_OTHER;
        const char16_t next = m_pos[1];
        if (next == u'/')
            return NODE_END_TAG;
        if (IsXmlNameStartChar(next))
            return NODE_START_TAG;
        for (const Section& s : kSections)
            if (LookingAt(s.opener.data(), s.opener.size()))
                return s.kind;
        return NODE_OTHER;
    }
    if (IsXmlSpace(c))
        return NODE_SPACE;
    return NODE_TEXT;
}

char16_t CXmlReader::ReadChar()
{
    if (m_pos >= m_end)
        return 0;
    return *m_pos++;
}

void CXmlReader::SkipSpaces()
{
    while (m_pos < m_end && IsXmlSpace(*m_pos))
        ++m_pos;
}

bool CXmlReader::LookingAt(const char16_t* text, std::size_t n) const
{
    return Remaining() > n && std::u16string_view(m_pos, n) == std::u16string_view(text, n);
}

void CXmlReader::SkipPast(const char16_t* text, std::size_t n)
{
    const std::u16string_view rest(m_pos, Remaining());
    const std::size_t found = rest.find(std::u16string_view(text, n));
    if (found == std::u16string_view::npos)
        FailQuoting(u"XML: '%1' expected", text, n);
    m_pos += found + n;
}

CXmlString CXmlReader::ReadName()
{
    if (m_pos >= m_end || !IsXmlNameStartChar(*m_pos))
        FailQuoting(u"XML: invalid name character: '%1'", m_pos, m_pos < m_end ? 1 : 0);
    const char16_t* start = m_pos++;
    while (m_pos < m_end && IsXmlNameChar(*m_pos))
        ++m_pos;
    return CXmlString{start, static_cast<std::size_t>(m_pos - start)};
}

CXmlString CXmlReader::ReadQuoted()
{
    if (m_pos >= m_end || (*m_pos != u'"' && *m_pos != u'\''))
        Fail(u"XML: quoted string expected");
    const char16_t quote = *m_pos++;
    const char16_t* start = m_pos;
    while (m_pos < m_end && *m_pos != quote)
        ++m_pos;
    if (m_pos >= m_end)
        Fail(u"XML: unterminated quoted string");
    CXmlString value{start, static_cast<std::size_t>(m_pos - start)};
    ++m_pos;
    return value;
}

bool CXmlReader::ReadAttribute(CXmlString& name, CXmlString& value)
{
    const char16_t* before = m_pos;
    SkipSpaces();
    if (m_pos >= m_end || !IsXmlNameStartChar(*m_pos))
        return false;
    const std::size_t quotable = static_cast<std::size_t>(m_end - before);
    if (m_pos == before)
        FailQuoting(u"XML: no spaces before attribute name: '%1'", before, quotable);
    name = ReadName();
    SkipSpaces();
    if (ReadChar() != u'=')
        FailQuoting(u"XML: '=' expected after attribute name: '%1'", before, quotable);
    SkipSpaces();
    value = ReadQuoted();
    return true;
}

bool CXmlReader::ReadStartTag(CXmlAttributes& attributes, int flags, std::u16string_view expectedName)
{
    for (;;) {
        SkipSpaces();
        const int kind = PeekNodeType();
        if (kind == NODE_COMMENT || kind == NODE_PI) {
            SkipNode(kind);
            continue;
        }
        if (kind == NODE_START_TAG)
            break;
        if (flags & TAG_REQUIRED)
            Fail(u"XML: element expected");
        return false;
    }
    ++m_pos; // "<"
    const CXmlString name = ReadName();
    if ((flags & TAG_EXPECT_NAME) && name.View() != expectedName)
        FailQuoting(u"XML: element expected: '%1'", expectedName.data(), expectedName.size());
    attributes.Reset(name);
    CXmlString attrName, attrValue;
    while (ReadAttribute(attrName, attrValue))
        if (!(flags & TAG_NO_ATTRIBUTES))
            attributes.Add(attrName, attrValue);
    const char16_t c = ReadChar();
    if (c == u'>') {
        attributes.SetHasContent(true);
        if (flags & TAG_SKIP_CONTENT)
            ReadEndTag(attributes);
    } else if (c != u'/' || ReadChar() != u'>') {
        Fail(u"XML: syntax error");
    }
    return true;
}

std::size_t CXmlReader::SkipContent(const CXmlAttributes& attributes)
{
    if (!attributes.HasContent())
        return 0;
    const char16_t* start = m_pos;
    for (;;) {
        const int kind = PeekNodeType();
        if (kind == NODE_END_TAG)
            break;
        if (kind == NODE_START_TAG) {
            DepthGuard level(*this);
            CXmlAttributes inner;
            ReadStartTag(inner, TAG_REQUIRED | TAG_SKIP_CONTENT | TAG_NO_ATTRIBUTES);
        } else {
            SkipNode(kind);
        }
    }
    return static_cast<std::size_t>(m_pos - start);
}

CXmlString CXmlReader::ReadEndTagName()
{
    SkipSpaces();
    if (Remaining() < 2 || m_pos[0] != u'<' || m_pos[1] != u'/')
        Fail(u"XML: ending tag expected");
    m_pos += 2;
    const CXmlString name = ReadName();
    SkipSpaces();
    if (ReadChar() != u'>')
        Fail(u"XML: '>' expected");
    return name;
}

void CXmlReader::ReadEndTag(const CXmlAttributes& attributes)
{
    if (!attributes.HasContent())
        return;
    SkipContent(attributes);
    const CXmlString name = ReadEndTagName();
    if (name.View() != attributes.Name().View())
        FailQuoting(u"Non-matching ending tag: '%1'", name.ptr, name.length);
}

void CXmlReader::GetContent(const CXmlAttributes& attributes, CXmlString& content)
{
    const char16_t* start = m_pos;
    content = CXmlString{start, SkipContent(attributes)};
}

void CXmlReader::ReadSection(int kind, CXmlString& text)
{
    SkipSpaces();
    const Section* section = FindSection(kind);
    if (!section)
        Fail(u"XML: invalid entity code");
    if (PeekNodeType() != kind)
        FailQuoting(u"XML: entity not found: '%1'", section->opener.data(), section->opener.size());
    m_pos += section->opener.size();
    const char16_t* start = m_pos;
    SkipPast(section->closer.data(), section->closer.size());
    text = CXmlString{start, static_cast<std::size_t>(m_pos - start) - section->closer.size()};
}

void CXmlReader::SkipNode(int kind)
{
    switch (kind) {
    case NODE_SPACE:
        SkipSpaces();
        break;
    case NODE_TEXT:
        while (m_pos < m_end && *m_pos != u'<')
            ++m_pos;
        break;
    case NODE_START_TAG: {
        CXmlAttributes tag;
        ReadStartTag(tag, TAG_REQUIRED | TAG_NO_ATTRIBUTES);
        break;
    }
    case NODE_END_TAG:
        ReadEndTagName();
        break;
    default: {
        CXmlString ignored;
        ReadSection(kind, ignored);
        break;
    }
    }
}

// Attributes.

void CXmlAttributes::Reset(CXmlString name)
{
    m_name = name;
    m_hasContent = false;
    m_items.clear();
}

void CXmlAttributes::Add(CXmlString name, CXmlString value)
{
    try {
        if (m_items.size() == m_items.capacity())
            m_items.reserve((m_items.size() + 1 + 7) / 8 * 8);
        m_items.push_back(Attribute{name.ptr, name.length, value.ptr, value.length});
    } catch (const std::bad_alloc&) {
        ThrowComErrorDescription(Platform::E_OUTOFMEMORY, Bstr(u"XML: error allocating attributes"));
    }
}

bool CXmlAttributes::Find(std::u16string_view name, CXmlString& value) const
{
    for (const Attribute& a : m_items) {
        if (std::u16string_view(a.name, a.nameLength) == name) {
            value = CXmlString{a.value, a.valueLength};
            return true;
        }
    }
    return false;
}

void CXmlAttributes::Get(std::u16string_view name, CXmlString& value) const
{
    if (!Find(name, value))
        FailQuoting(u"XML: attribute not found: '%1'", name.data(), name.size());
}

void CXmlAttributes::GetString(std::u16string_view name, std::u16string& value) const
{
    CXmlString raw;
    Get(name, raw);
    value.clear();
    XmlUnescapeAppend(raw.ptr, raw.length, value);
}

bool CXmlAttributes::FindString(std::u16string_view name, std::u16string& value) const
{
    CXmlString raw;
    if (!Find(name, raw))
        return false;
    value.clear();
    XmlUnescapeAppend(raw.ptr, raw.length, value);
    return true;
}

namespace {

// As atol: leading white space, an optional sign, decimal digits up to the first other
// character; values beyond the 32-bit range stop at its ends.
std::int32_t TextToLong(std::u16string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    std::int64_t value = 0;
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        value = value * 10 + (s[i] - u'0');
        if (value > limit)
            value = limit;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

void CXmlAttributes::GetLong(std::u16string_view name, std::int32_t& value) const
{
    std::u16string text;
    GetString(name, text);
    value = TextToLong(text);
}

std::int32_t CXmlAttributes::GetLong(std::u16string_view name) const
{
    std::int32_t value = 0;
    GetLong(name, value);
    return value;
}

} // namespace KELvo
