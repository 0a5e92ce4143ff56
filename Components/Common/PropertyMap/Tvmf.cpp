// The TVMF text form of a property map: one element per item, named after the value
// type, with the item's name in the attribute Name and the value as content.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/PropertyMap.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <new>

namespace KELvo {

namespace {

struct TypeRow {
    std::uint8_t code;
    std::u16string_view name;
};
// Serves both directions, code to name when saving and name to code when loading, so a type
// without a row can be neither written nor read.
constexpr TypeRow kTypes[] = {
    {TVMF_VT_STRING, u"String"}, {TVMF_VT_INT, u"Int"},       {TVMF_VT_NODE, u"Node"},
    {TVMF_VT_BOOL, u"Bool"},     {TVMF_VT_EMPTY, u"Empty"},   {TVMF_VT_FLOAT, u"Float"},
    {TVMF_VT_TIME, u"Time"},     {TVMF_VT_BIGINT, u"BigInt"}, {TVMF_VT_BINARY, u"Binary"},
    {TVMF_VT_OBJECT, u"Object"}, {TVMF_VT_REF, u"Ref"},       {TVMF_VT_FILE, u"File"},
};

bool IsCSpace(char16_t c)
{
    // The range runs from tab (9) to carriage return (13), taking in line feed, vertical tab and
    // form feed.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Letters continue after 9, so f gives 15 and z gives 35. The 99 for other characters is above any
// base used here and ends the digit loop.
int DigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    return 99;
}

// As the C library's wcstoul with base 0 for a 32-bit unsigned long: "0x" hexadecimal,
// a leading "0" octal, otherwise decimal; overflow gives the largest value; a minus sign
// gives the two's complement.
std::uint32_t TextToUlong32(std::u16string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && IsCSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    unsigned base = 10;
    if (i < s.size() && s[i] == u'0') {
        // The prefix counts only with a hexadecimal digit behind it: 0x1F gives 31, while a bare
        // 0x is taken as octal, reads the 0 and stops at the x. The leading 0 of an octal number
        // stays in the input and adds nothing, so 010 gives 8.
        if (i + 2 < s.size() && (s[i + 1] == u'x' || s[i + 1] == u'X') && DigitValue(s[i + 2]) < 16) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < s.size(); ++i) {
        const int d = DigitValue(s[i]);
        if (d >= static_cast<int>(base))
            break;
        value = value * base + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            // Pinning the value keeps the next multiplication well inside 64 bits however many
            // digits follow.
            value = 0xFFFFFFFFu;
        }
    }
    // Overflow wins over the sign, so a minus before a number that is too large still gives
    // 0xFFFFFFFF.
    if (overflow)
        return 0xFFFFFFFFu;
    const auto v = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - v) : v;
}

// As _wtoi64: white space, a sign and decimal digits; out-of-range values stop at the ends.
std::int64_t TextToInt64(std::u16string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && IsCSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    // The negative side reaches one further: 2^63 against 2^63 - 1.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        const unsigned d = s[i] - u'0';
        // Compares before multiplying, so value * 10 + d cannot pass the limit. For
        // 9223372036854775807 the last step has 922337203685477580 on both sides and goes through;
        // with a final 8 the right side drops by one and the value is pinned. Once pinned, it
        // stays so for the remaining digits.
        if (value > (limit - d) / 10)
            value = limit;
        else
            value = value * 10 + d;
    }
    // Negated as unsigned, because 2^63 has no positive signed counterpart.
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// Created once and kept for the life of the process. With it the decimal separator is a point,
// whatever locale the process has set.
locale_t CLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// As wcstod in the C locale: the longest prefix that is a number; 0 when there is none.
double TextToDouble(std::u16string_view s)
{
    std::string narrow;
    narrow.reserve(s.size());
    for (char16_t c : s) {
        // A character outside ASCII cannot belong to a number in the C locale, so the text is cut
        // there and the digits before it still count.
        if (c == 0 || c > 0x7F)
            break;
        narrow.push_back(static_cast<char>(c));
    }
    return strtod_l(narrow.c_str(), nullptr, CLocale());
}

void AppendAscii(std::u16string& out, const char* begin, const char* end)
{
    for (; begin != end; ++begin)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*begin)));
}

void AppendDecimal(std::u16string& out, std::int64_t value)
{
    // The longest value, -9223372036854775808, takes 20 characters; to_chars writes no terminating
    // NUL, so r.ptr marks the end.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    AppendAscii(out, buffer, r.ptr);
}

// The shortest text that reads back to the same double, in the %g style.
void AppendDouble(std::u16string& out, double value)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
    AppendAscii(out, buffer, r.ptr);
}

} // namespace

const char16_t* TvmfTypeName(std::uint8_t type)
{
    // The names come from string literals, so data() is NUL-terminated and can be returned as a
    // plain pointer.
    for (const TypeRow& row : kTypes)
        if (row.code == type)
            return row.name.data();
    ThrowComErrorDescription(Platform::E_FAIL, Bstr(u"Invalid TVMF value type code"));
}

std::uint8_t TvmfTypeFromName(const char16_t* name, std::size_t length)
{
    // A null name becomes an empty one, which matches no row and raises the error. The match is
    // exact, so int is not Int.
    const std::u16string_view wanted(name ? name : u"", name ? length : 0);
    for (const TypeRow& row : kTypes)
        if (row.name == wanted)
            return row.code;
    ThrowComErrorDescription(Platform::E_FAIL, Bstr(u"Invalid TVMF value type name"));
}

void ParseTvmfValue(std::u16string_view text, std::uint8_t type, CPropertyMapItem& item)
{
    switch (type & TVMF_CLASS_MASK) {
    case TVMF_CLASS_TEXT:
        item.SetString(type, text);
        return;
    case TVMF_CLASS_SCALAR:
        // The unsigned result is reinterpreted as signed, so both -1 and 4294967295 give -1. A
        // Bool is read as a number too: 1 is true, while the word true has no leading digit and
        // gives 0.
        item.SetScalar(type, static_cast<std::int32_t>(TextToUlong32(text)));
        return;
    default:
        break;
    }
    if (type == TVMF_VT_FLOAT)
        item.SetFloat(TextToDouble(text));
    else if (type == TVMF_VT_BIGINT)
        item.SetBigInt(TextToInt64(text));
    else
        ThrowComErrorDescription(Platform::E_FAIL, Bstr(u"Invalid property map value type"));
}

void CPropertyMap::SaveXml(std::u16string& out) const
{
    // Text is appended as the items are visited, so after a failure out keeps what was written up
    // to that point.
    try {
        SaveLevel(out, 0);
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}

void CPropertyMap::SaveLevel(std::u16string& out, int depth) const
{
    CXmlWriter writer(out);
    for (const auto& held : m_items) {
        const CPropertyMapItem& item = *held;
        const std::uint8_t type = item.Type();
        // Looked up before the tag is opened, so an unknown type code raises its error with
        // nothing written for that item.
        const char16_t* typeName = TvmfTypeName(type);
        writer.OpenTag(typeName);
        if (item.HasName())
            writer.WriteAttribute(u"Name", item.Name());
        writer.EndStartTag();
        switch (type & TVMF_CLASS_MASK) {
        case TVMF_CLASS_TEXT:
            writer.WriteEscaped(item.GetText());
            break;
        case TVMF_CLASS_SCALAR:
            // Numbers go straight into out, since digits and signs need no escaping; they must
            // come between EndStartTag and CloseTag to land inside the element.
            AppendDecimal(out, item.GetScalar());
            break;
        case TVMF_CLASS_BYTES:
            ThrowComError(Platform::E_NOTIMPL);
        default:
            if (type == TVMF_VT_NODE) {
                // A map that holds itself, directly or not, would recurse for ever.
                if (depth >= kMaxDepth)
                    ThrowComErrorDescription(Platform::E_FAIL, Bstr(u"Property map nested deeper than 256 levels"));
                // GetNode demands a counted reference, which items stored through SetItem or
                // InsertItem have.
                item.GetNode()->SaveLevel(out, depth + 1);
            } else if (type == TVMF_VT_FLOAT) {
                AppendDouble(out, item.GetFloat());
            } else {
                // BigInt is the one type left here, as TvmfTypeName has already refused codes
                // outside the table.
                AppendDecimal(out, item.GetBigInt());
            }
            break;
        }
        writer.CloseTag(typeName);
    }
}

void LoadPropertyMapItems(CXmlReader& reader, CPropertyMap& map)
{
    CXmlAttributes tag;
    std::u16string content;
    std::u16string name;
    while (reader.ReadStartTag(tag)) {
        const CXmlString tagName = tag.Name();
        const std::uint8_t type = TvmfTypeFromName(tagName.ptr, tagName.length);
        CPropertyMapItem item;
        // Keeps the nested map alive while item merely borrows it; SetItem or InsertItem then
        // stores a copy with its own reference. On leaving the loop body nested goes first, which
        // does no harm because an item without the reference flag never touches its map when
        // cleared.
        CPropertyMapPtr nested;
        if (type == TVMF_VT_NODE) {
            nested = new CPropertyMap;
            if (tag.HasContent()) {
                // The guard lasts to the end of this block, so it spans the recursive call and is
                // gone before the end tag is read. The nested map joins its parent after it is
                // complete, so an error inside it loses that whole Node but not the siblings
                // before it.
                CXmlReader::DepthGuard level(reader);
                LoadPropertyMapItems(reader, *nested);
            }
            item.SetNode(nested.Get());
        } else {
            CXmlString raw;
            reader.GetContent(tag, raw);
            // XmlUnescapeAppend adds to its output, so the buffer reused between items has to be
            // emptied first.
            content.clear();
            XmlUnescapeAppend(raw.ptr, raw.length, content);
            ParseTvmfValue(content, type, item);
        }
        // An empty Name is treated as none, because SetItem refuses an empty name. A repeated name
        // replaces the earlier value, and named items end up sorted whatever their order in the
        // text; unnamed ones are appended.
        if (tag.FindString(u"Name", name) && !name.empty())
            map.SetItem(name, item);
        else
            map.InsertItem(-1, item);
        reader.ReadEndTag(tag);
    }
}

std::size_t CPropertyMap::LoadXml(const char16_t* text, std::size_t length)
{
    // Happens even for null text, so the old items are gone whatever the outcome.
    Clear();
    if (!text)
        return 0;
    CXmlReader reader(text, length);
    try {
        LoadPropertyMapItems(reader, *this);
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
    return static_cast<std::size_t>(reader.Position() - text);
}

void ReadPropertyMap(CXmlReader& reader, CPropertyMap& map)
{
    // LoadXml works with a reader of its own, so this cursor does not move by itself and is
    // advanced below. If loading raises an error, it stays where it was.
    const std::size_t consumed = map.LoadXml(reader.Position(), reader.Remaining());
    reader.SetPosition(reader.Position() + consumed);
}

CPropertyMapPtr ReadRootedPropertyMap(std::u16string_view text, std::u16string_view rootElement)
{
    CXmlReader reader(text.data(), text.size());
    CXmlAttributes root;
    reader.ReadStartTag(root, CXmlReader::TAG_REQUIRED | CXmlReader::TAG_EXPECT_NAME | CXmlReader::TAG_NO_ATTRIBUTES,
                        rootElement);
    CPropertyMapPtr map(new CPropertyMap);
    // A root without content has no end tag to read and yields an empty map, not a null pointer.
    if (root.HasContent()) {
        ReadPropertyMap(reader, *map);
        const CXmlString end = reader.ReadEndTagName();
        if (end.View() != rootElement)
            ThrowComErrorFormatClipped(Platform::E_FAIL, u"Non-matching ending tag: '%1'", end.ptr,
                                       static_cast<std::ptrdiff_t>(end.length));
    }
    return map;
}

void WriteVersionAttribute(CXmlWriter& writer)
{
    writer.WriteAttribute(u"version", kTvmfXmlVersion);
}

void CheckXmlVersion(const CXmlAttributes& attributes)
{
    // Tests for equality, so a newer version is refused just like an older one.
    if (attributes.GetLong(u"version") != kTvmfXmlVersion)
        ThrowComErrorDescription(E_TVMF_XML_VERSION,
                                 Bstr(u"Not compatible XML version obtained. Please install new version of your software"));
}

void WriteLongIdAttribute(CXmlWriter& writer, std::int32_t id)
{
    writer.WriteAttribute(u"long_id", id);
}

std::int32_t ReadLongIdAttribute(const CXmlAttributes& attributes)
{
    return attributes.GetLong(u"long_id");
}

} // namespace KELvo
