/*
 * Turns properties into XML text by plain string building and reads them back through the DOM.
 * LoadText checks the outer frame, then ReadProperties sends each child element through
 * ReadProperty, which makes it either a typed value or a node whose markup is stored unread.
 * NodeContent parses that markup later with the same ReadProperties, so a bad value inside a node
 * comes to light at its first use and not at load. SaveText walks the vector in order and writes a
 * node from its content once it has one, and from its markup until then. Failures leave as
 * ComError.
 */
#include "Platform/PropertySet/PropertySetText.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Xml/Dom.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace Platform::PropertySet {

namespace {

using namespace Platform::Xml;

// The next code point of s at i, moving i past it; nullopt for an unpaired surrogate.
std::optional<char32_t> NextCodePoint(std::u16string_view s, std::size_t& i)
{
    // The caller must make sure that i is below s.size(); both loops in this file test that first.
    char16_t c = s[i++];
    if (c < 0xD800 || c > 0xDFFF) return c;
    // A low surrogate that comes first, a high one at the end, and a high one followed by anything
    // but a low one all end here.
    if (c > 0xDBFF || i == s.size() || s[i] < 0xDC00 || s[i] > 0xDFFF) return std::nullopt;
    char16_t low = s[i++];
    // The pair D801 DC00 gives 0x10000 + (1 << 10) + 0 = 0x10400.
    return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
}

bool IsNameStart(char32_t c)
{
    // The gaps count: 0xD7 and 0xF7, the multiplication and division signs, lie between the Latin
    // ranges. The colon, which XML itself allows, is left out so that no name carries a prefix.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c)
{
    return IsNameStart(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsXmlChar(char32_t c)
{
    // No upper bound is needed, because the largest pair NextCodePoint can join, DBFF DFFF, gives
    // 0x10FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           c >= 0x10000;
}

// The one attribute of a value element, and the type it gives.
struct TypeAttribute {
    char16_t name;
    VARTYPE type;
};
// Saving looks up the letter by type and loading the type by letter. A new type also needs a case
// in CheckStorable, ValueText and ReadValue, since the last two treat whatever they do not list as
// a double.
constexpr TypeAttribute kTypes[] = {
    {u's', VT_BSTR}, {u'i', VT_I4}, {u'b', VT_BOOL}, {u'd', VT_DATE}, {u'r', VT_R8},
};

void AppendAscii(std::u16string& out, std::string_view s) { out.append(s.begin(), s.end()); }

void AppendEscaped(std::u16string& out, std::u16string_view s)
{
    for (char16_t c : s) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        case u'\'': out += u"&apos;"; break;
        default:
            // Written in decimal, so a line feed becomes a reference to character 10.
            if (c < 0x20) AppendAscii(out, "&#" + std::to_string(int(c)) + ";");
            else out += c;
        }
    }
}

// The shortest decimal text that reads back to the same double.
std::string DoubleText(double d)
{
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so the buffer cannot run out and ec needs no test.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, end);
}

// Only strings need escaping; the other types give digits, signs, points and a few letters. A date
// is written as its plain number, such as 45292.375.
std::u16string ValueText(const Variant& v)
{
    switch (v.Type()) {
    case VT_BSTR: {
        std::u16string out;
        AppendEscaped(out, v.Str().View());
        return out;
    }
    case VT_I4: return Utf8ToUtf16(std::to_string(v.I4()));
    case VT_BOOL: return v.Bool() ? u"1" : u"0";
    case VT_DATE: return Utf8ToUtf16(DoubleText(v.Dt()));
    default: return Utf8ToUtf16(DoubleText(v.R8()));
    }
}

[[noreturn]] void NotAPropertySet(std::u16string_view what)
{
    throw ComError(E_FAIL, std::u16string(u"The text is not a property set: ") + std::u16string(what));
}

// The message reads, for example, "The text is not a property set: the value X appears twice".
// Being noreturn, it may end a function that has a result.
[[noreturn]] void BadValue(std::u16string_view name, std::u16string_view what)
{
    NotAPropertySet(u"the value " + std::u16string(name) + u" " + std::u16string(what));
}

void Check(HRESULT hr)
{
    // S_FALSE counts as success here, so callers that must tell "nothing there" from "found"
    // compare with S_OK or test a flag themselves.
    if (FAILED(hr)) throw ComError(hr);
}

Bstr NameOf(IXMLDOMNode* node)
{
    Bstr name;
    Check(node->get_nodeName(&name));
    return name;
}

DOMNodeType TypeOf(IXMLDOMNode* node)
{
    DOMNodeType type{};
    Check(node->get_nodeType(&type));
    return type;
}

// The element children of a node, and whether text lies beside them; comments and
// processing instructions are passed over.
struct Children {
    std::vector<ComPtr<IXMLDOMNode>> elements;
    bool text = false;
};

Children ChildrenOf(IXMLDOMNode* parent)
{
    ComPtr<IXMLDOMNodeList> list;
    Check(parent->get_childNodes(list.Put()));
    std::int32_t length = 0;
    Check(list->get_length(&length));
    Children children;
    for (std::int32_t i = 0; i < length; ++i) {
        ComPtr<IXMLDOMNode> child;
        Check(list->get_item(i, child.Put()));
        switch (TypeOf(child.Get())) {
        case NODE_ELEMENT: children.elements.push_back(child); break;
        case NODE_COMMENT:
        case NODE_PROCESSING_INSTRUCTION: break;
        // Every other kind of node counts as text, a CDATA section included.
        default: children.text = true;
        }
    }
    return children;
}

// The elements of a node that may hold nothing else.
std::vector<ComPtr<IXMLDOMNode>> ElementsIn(IXMLDOMNode* parent, std::u16string_view where)
{
    Children children = ChildrenOf(parent);
    if (children.text) NotAPropertySet(std::u16string(where) + u" holds text");
    // The vector is a member of a local, which a return does not move by itself; without the move
    // every pointer would be copied.
    return std::move(children.elements);
}

// The number must fill the whole text: "12x" stops at the x and is refused. So is 2147483648 for a
// 32-bit integer, which from_chars reports as out of range.
template <class T>
bool ReadNumber(const std::string& text, T& out)
{
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && !text.empty();
}

Variant ReadValue(std::u16string_view name, VARTYPE type, const Bstr& text)
{
    // A null string from the parser becomes an empty one, so a loaded string value is never null.
    if (type == VT_BSTR) return Variant(text.IsNull() ? Bstr(u"") : text);
    std::string s = text.Utf8();
    switch (type) {
    case VT_I4: {
        std::int32_t i = 0;
        if (ReadNumber(s, i)) return Variant(i);
        break;
    }
    case VT_BOOL:
        // Just the two forms that ValueText writes are taken; "true" is refused.
        if (s == "1" || s == "0") return Variant(s == "1");
        break;
    default: {
        double d = 0;
        if (ReadNumber(s, d)) return type == VT_DATE ? Variant::Date(d) : Variant(d);
    }
    }
    BadValue(name, u"does not read as its type");
}

Property ReadProperty(IXMLDOMNode* element);

// The elements of a node element, as properties (each name once).
Properties ReadProperties(IXMLDOMNode* parent, std::u16string_view where)
{
    Properties properties;
    std::unordered_set<std::u16string> seen;
    for (const auto& element : ElementsIn(parent, where)) {
        Property p = ReadProperty(element.Get());
        // Names compare exactly, so "Name" and "name" may stand side by side. The insert copies
        // the name, which p still needs when it is moved into the vector.
        if (!seen.insert(p.name).second) BadValue(p.name, u"appears twice");
        properties.push_back(std::move(p));
    }
    return properties;
}

// The children decide the kind: one element among them makes a node, and what it holds is judged
// only by NodeContent. Without any, the element must be a value with a single type attribute.
Property ReadProperty(IXMLDOMNode* element)
{
    Property p;
    p.name = NameOf(element).Str();
    // A prefixed name would need its namespace declared around the saved text.
    if (!IsPropertyName(p.name)) BadValue(p.name, u"is not named by an XML name without a colon");
    Children children = ChildrenOf(element);
    if (!children.elements.empty()) {
        Bstr xml;
        Check(element->get_xml(&xml));
        // Written back alone, the node must read alone: a prefix or an entity declared
        // around it would leave a saved text that never loads again.
        ComPtr<IXMLDOMDocument2> alone = CreateDocument();
        VARIANT_BOOL loaded = VARIANT_FALSE;
        Check(alone->loadXML(xml, &loaded));
        // Check stops on a failed call only; markup that does not parse is reported through
        // loaded.
        if (!loaded) BadValue(p.name, u"needs a declaration made outside it");
        p.node = xml.Str();
        return p;
    }
    if (children.text) BadValue(p.name, u"holds text");
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    Check(element->get_attributes(attributes.Put()));
    std::int32_t count = 0;
    Check(attributes->get_length(&count));
    // This also guarantees that item 0 below exists.
    if (count != 1) BadValue(p.name, u"does not have exactly one type attribute");
    ComPtr<IXMLDOMNode> attribute;
    Check(attributes->get_item(0, attribute.Put()));
    Bstr attributeName = NameOf(attribute.Get());
    std::u16string_view a = attributeName.View();
    for (const auto& t : kTypes) {
        // For "_i" the size is 2 and the second character matches the VT_I4 entry; "_I" matches
        // none.
        if (a.size() == 2 && a[0] == u'_' && a[1] == t.name) {
            Bstr text;
            Check(attribute->get_text(&text));
            p.value = ReadValue(p.name, t.type, text);
            return p;
        }
    }
    BadValue(p.name, u"has the unknown attribute " + std::u16string(a));
}

} // namespace

bool IsPropertyName(std::u16string_view name)
{
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size();) {
        // Taken before NextCodePoint moves i. The first character has the narrower range, so "a1"
        // is a name and "1a" is not.
        bool first = i == 0;
        auto c = NextCodePoint(name, i);
        if (!c || !(first ? IsNameStart(*c) : IsNameChar(*c))) return false;
    }
    return true;
}

void CheckStorable(const Variant& value)
{
    switch (value.Type()) {
    case VT_I4:
    case VT_BOOL:
    case VT_DATE:
    case VT_R8: return;
    case VT_BSTR: {
        std::u16string_view s = value.Str().View();
        // Goes by code points and not by 16-bit units, so that a proper surrogate pair passes
        // while half of one is refused.
        for (std::size_t i = 0; i < s.size();) {
            auto c = NextCodePoint(s, i);
            if (!c || !IsXmlChar(*c))
                throw ComError(E_INVALIDARG, u"The string holds a character that a property set text cannot carry");
        }
        return;
    }
    default:
        throw ComError(DISP_E_TYPEMISMATCH,
                       u"A property set keeps strings, 32-bit integers, booleans, dates and doubles only");
    }
}

namespace {

void AppendProperties(std::u16string& out, const Properties& properties)
{
    for (const auto& p : properties) {
        if (p.IsNode()) {
            // A node without values has no text: an element without a type attribute is
            // not a property.
            if (!p.content) {
                // Until NodeContent has run there are no values to write from, so the markup is
                // copied unchanged.
                out += p.node;
            } else if (!p.content->empty()) {
                out += u'<' + p.name + u'>';
                AppendProperties(out, *p.content);
                out += u"</" + p.name + u'>';
            }
            continue;
        }
        out += u'<';
        // The name needs no escaping, because IsPropertyName lets through no character that has a
        // meaning in markup.
        out += p.name;
        out += u" _";
        for (const auto& t : kTypes)
            if (t.type == p.value.Type()) out += t.name;
        out += u"=\"";
        out += ValueText(p.value);
        out += u"\"/>";
    }
}

} // namespace

std::u16string SaveText(const Properties& properties)
{
    // A set that holds only a node without values is not empty here; it gives the bare frame,
    // which loads as an empty set.
    if (properties.empty()) return {};
    std::u16string out = u"<xml><DomFactory>";
    AppendProperties(out, properties);
    out += u"</DomFactory></xml>";
    return out;
}

// The markup is parsed once and the result kept. Copies of a Property made after that share the
// content through its shared_ptr, so a change made through one shows in the others. When reading
// throws, content stays null and the next call tries again.
Properties& NodeContent(Property& node)
{
    if (!node.content) {
        // The markup was checked to load alone when it was read.
        ComPtr<IXMLDOMDocument2> doc = CreateDocument();
        VARIANT_BOOL loaded = VARIANT_FALSE;
        Check(doc->loadXML(Bstr(node.node), &loaded));
        ComPtr<IXMLDOMElement> element;
        if (!loaded || doc->get_documentElement(element.Put()) != S_OK)
            BadValue(node.name, u"does not read as a node");
        node.content = std::make_shared<Properties>(ReadProperties(element.Get(), u"the node " + node.name));
    }
    return *node.content;
}

Property EmptyNode(std::u16string name)
{
    Property p;
    p.name = std::move(name);
    // With content set from the start, NodeContent never tries to parse the empty markup. The
    // value left empty is what makes IsNode true.
    p.content = std::make_shared<Properties>();
    return p;
}

Properties LoadText(const Bstr& text)
{
    if (text.Empty()) return {};
    ComPtr<IXMLDOMDocument2> doc = CreateDocument();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    Check(doc->loadXML(text, &loaded));
    if (!loaded) {
        ComPtr<IXMLDOMParseError> error;
        Check(doc->get_parseError(error.Put()));
        Bstr reason;
        error->get_reason(&reason);
        throw ComError(E_FAIL, reason.View());
    }
    ComPtr<IXMLDOMElement> root;
    // The order of the two tests matters: NameOf may only run once there is a root.
    if (doc->get_documentElement(root.Put()) != S_OK || NameOf(root.Get()).View() != u"xml")
        NotAPropertySet(u"its root element is not xml");
    auto top = ElementsIn(root.Get(), u"the element xml");
    // The size is tested first, since top[0] does not exist in an empty vector.
    if (top.size() != 1 || NameOf(top[0].Get()).View() != u"DomFactory")
        NotAPropertySet(u"the element xml does not hold exactly one element DomFactory");

    return ReadProperties(top[0].Get(), u"the element DomFactory");
}

} // namespace Platform::PropertySet
