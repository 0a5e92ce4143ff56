/*
 * Converts a filter's settings to XML text and back, and supplies the escaping and date
 * conversions this needs. Writing emits scalars as elements with text and each list entry as an
 * element with two attributes, without a wrapper around a list. Reading looks elements up by tag
 * name through the DOM, so it does not depend on their order in the text, but it fills the fields
 * in a fixed sequence that stops at the first failure. List entries are matched against the shared
 * lists while reading, so those pointers must be set beforehand.
 */
#include "Components/Mmc/Tally/FilterSettings.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Variant.h"
#include "Platform/Xml/Dom.h"

#include <array>
#include <string>

namespace KELvo::Tally {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using namespace Platform::Xml;

namespace {

// Widens char by char, which is right for ASCII only; the digits and minus sign from
// std::to_string qualify.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::u16string Decimal(std::int32_t v) { return Ascii(std::to_string(v)); }
std::u16string Flag(bool v) { return v ? u"1" : u"0"; }

// The value goes in unescaped, so it must hold no markup characters. Callers pass decimals, flags
// and date texts; free text goes through AppendXmlEscaped instead.
void AppendElement(std::u16string& out, std::u16string_view name, const std::u16string& value)
{
    out.append(u"<").append(name).append(u">").append(value).append(u"</").append(name).append(u">");
}

// Every element of the name anywhere in the document, in document order.
HRESULT ElementsNamed(IXMLDOMDocument2* document, const char16_t* name, std::vector<ComPtr<IXMLDOMNode>>& out)
{
    ComPtr<IXMLDOMNodeList> list;
    if (HRESULT hr = document->getElementsByTagName(Bstr(name), list.Put()); Platform::FAILED(hr)) return hr;
    std::int32_t length = 0;
    if (HRESULT hr = list->get_length(&length); Platform::FAILED(hr)) return hr;
    for (std::int32_t i = 0; i < length; ++i) {
        ComPtr<IXMLDOMNode> node;
        if (HRESULT hr = list->get_item(i, node.Put()); Platform::FAILED(hr)) return hr;
        out.push_back(std::move(node));
    }
    return Platform::S_OK;
}

// The text of the first element of the name; S_FALSE when there is none.
HRESULT FirstText(IXMLDOMDocument2* document, const char16_t* name, Bstr& text)
{
    std::vector<ComPtr<IXMLDOMNode>> nodes;
    if (HRESULT hr = ElementsNamed(document, name, nodes); Platform::FAILED(hr)) return hr;
    // S_FALSE is a success code, so callers compare with S_OK to tell a missing element from one
    // whose text was read.
    if (nodes.empty()) return Platform::S_FALSE;
    return nodes.front()->get_text(&text);
}

// The field changes only after a successful conversion. A missing element leaves it as it was and
// gives S_FALSE, while text that does not convert gives a failure, which ends the reading in
// FromXmlText.
HRESULT ReadNumber(IXMLDOMDocument2* document, const char16_t* name, std::int32_t& field)
{
    Bstr text;
    HRESULT hr = FirstText(document, name, text);
    if (hr != Platform::S_OK) return hr;
    Variant converted;
    if (hr = Platform::ChangeType(converted, Variant(text), Platform::VT_I4); Platform::FAILED(hr)) return hr;
    field = converted.I4();
    return Platform::S_OK;
}

HRESULT ReadFlag(IXMLDOMDocument2* document, const char16_t* name, bool& field)
{
    std::int32_t value = 0;
    HRESULT hr = ReadNumber(document, name, value);
    // Any nonzero number counts as true, so 2 reads like 1. A missing element leaves the flag
    // untouched.
    if (hr == Platform::S_OK) field = value != 0;
    return hr;
}

HRESULT ReadDate(IXMLDOMDocument2* document, const char16_t* name, double& field)
{
    Bstr text;
    HRESULT hr = FirstText(document, name, text);
    if (hr != Platform::S_OK) return hr;
    // The result is dropped on purpose of the return value below: a date that does not convert
    // leaves the field as it was and the reading goes on, unlike a number that does not convert.
    DateFromText(text.View(), field);
    return Platform::S_OK;
}

// An attribute's text; false when the element lacks it.
HRESULT Attribute(IXMLDOMNode* node, const char16_t* name, std::u16string& value, bool& present)
{
    present = false;
    ComPtr<IXMLDOMElement> element;
    if (Platform::FAILED(node->QueryInterface(IID_IXMLDOMElement, element.PutVoid()))) return Platform::S_OK;
    Variant raw;
    if (HRESULT hr = element->getAttribute(Bstr(name), &raw); Platform::FAILED(hr)) return hr;
    // A missing attribute comes back as a variant that is not a string, not as a failure. The
    // value is then left alone and present stays false.
    if (raw.Type() != Platform::VT_BSTR) return Platform::S_OK;
    value = std::u16string(raw.Str().View());
    present = true;
    return Platform::S_OK;
}

// Appends to the list without clearing it, so entries already there stay in front of those read.
// The order of the document is kept, and duplicates are kept as well.
HRESULT ReadList(IXMLDOMDocument2* document, const char16_t* name, const ItemList* shared, ItemList& list)
{
    std::vector<ComPtr<IXMLDOMNode>> nodes;
    if (HRESULT hr = ElementsNamed(document, name, nodes); Platform::FAILED(hr)) return hr;
    for (const auto& node : nodes) {
        FilterItem item;
        bool hasName = false, hasAddress = false;
        if (HRESULT hr = Attribute(node.Get(), u"DispName", item.DispName, hasName); Platform::FAILED(hr)) return hr;
        if (HRESULT hr = Attribute(node.Get(), u"DialAddress", item.DialAddress, hasAddress); Platform::FAILED(hr)) return hr;
        // Both attributes must exist, though either may be empty; an element lacking one is
        // skipped without an error.
        if (!hasName || !hasAddress) continue;
        if (shared) {
            for (const FilterItem& entry : *shared) {
                // The name alone decides, and the first match replaces the whole item. A stored
                // "Desk" with address 101 becomes "Desk" with 205 when the shared list has it so;
                // a name without a match keeps its stored address.
                if (entry.DispName == item.DispName) {
                    item = entry;
                    break;
                }
            }
        }
        list.push_back(std::move(item));
    }
    return Platform::S_OK;
}

} // namespace

// Set quote for text that goes between double quotes: a<"b" then becomes a&lt;&quot;b&quot;.
// Without it the quotes pass unchanged through the default case, which element content allows.
void AppendXmlEscaped(std::u16string& out, std::u16string_view value, bool quote)
{
    for (char16_t c : value) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"':
            if (quote) {
                out += u"&quot;";
                break;
            }
            [[fallthrough]];
        default: out += c;
        }
    }
}

std::u16string DateText(double date)
{
    Variant value;
    value.SetDate(date);
    Variant text;
    // A date that cannot be converted gives an empty text, so ToXmlText still writes the element,
    // with nothing in it.
    if (Platform::FAILED(Platform::ChangeType(text, value, Platform::VT_BSTR))) return {};
    return std::u16string(text.Str().View());
}

// The date is assigned only on success, so a caller can put its default there first and ignore the
// result.
bool DateFromText(std::u16string_view text, double& date)
{
    Variant converted;
    if (Platform::FAILED(Platform::ChangeType(converted, Variant(Bstr(std::u16string(text))), Platform::VT_DATE))) return false;
    date = converted.Dt();
    return true;
}

std::u16string FilterSettings::ToXmlText() const
{
    std::u16string out = u"<?xml version=\"1.0\"?><Settings>";
    AppendElement(out, u"Begin", DateText(Begin));
    AppendElement(out, u"End", DateText(End));
    AppendElement(out, u"Interval", Decimal(Interval));
    AppendElement(out, u"ED", Flag(ED));
    AppendElement(out, u"Duration", Decimal(Duration));
    AppendElement(out, u"EDMax", Flag(EDMax));
    AppendElement(out, u"DurationMax", Decimal(DurationMax));
    AppendElement(out, u"Hide", Flag(Hide));
    // Parties, lines, line types, numbers: the order stored files have always had.
    AppendElement(out, u"UDir", Flag(UDir));
    AppendElement(out, u"LDir", Flag(LDir));
    AppendElement(out, u"LTDir", Flag(LTDir));
    AppendElement(out, u"NDir", Flag(NDir));
    // The tags must match those FromXmlText looks up, or the entries are lost on reading. An empty
    // list writes nothing; an entry comes out like <User DispName="A &amp; B" DialAddress="101"/>.
    const std::array<std::pair<const char16_t*, const ItemList*>, 8> lists{{{u"User", &User},
                                                                            {u"User2", &User2},
                                                                            {u"Number", &Number},
                                                                            {u"Number2", &Number2},
                                                                            {u"Line", &Line},
                                                                            {u"Line2", &Line2},
                                                                            {u"Type", &Type},
                                                                            {u"Type2", &Type2}}};
    for (const auto& [name, list] : lists) {
        for (const FilterItem& item : *list) {
            out.append(u"<").append(name).append(u" DispName=\"");
            AppendXmlEscaped(out, item.DispName, true);
            out.append(u"\" DialAddress=\"");
            AppendXmlEscaped(out, item.DialAddress, true);
            out.append(u"\"/>");
        }
    }
    AppendElement(out, u"SortColumn", Decimal(SortColumn));
    AppendElement(out, u"SortDirection", Decimal(SortDirection));
    out += u"</Settings>";
    return out;
}

// Fields without an element in the text keep their present values, so the object's state before
// the call supplies the defaults. Lists are added to, so reading twice into one object doubles
// their entries.
HRESULT FilterSettings::FromXmlText(std::u16string_view text)
{
    ComPtr<IXMLDOMDocument2> document = Platform::Xml::CreateDocument();
    if (!document) return Platform::E_OUTOFMEMORY;
    if (HRESULT hr = document->put_async(Platform::VARIANT_FALSE); Platform::FAILED(hr)) return hr;
    Platform::VARIANT_BOOL loaded = Platform::VARIANT_FALSE;
    if (HRESULT hr = document->loadXML(Bstr(std::u16string(text)), &loaded); Platform::FAILED(hr)) return hr;
    // Text that does not parse counts as success and changes no field.
    if (!loaded) return Platform::S_OK;

    IXMLDOMDocument2* d = document.Get();
    // The fixed order matters: a failure part-way keeps what was read before it.
    HRESULT hr = Platform::S_OK;
    // Once hr holds a failure the remaining steps do nothing. S_FALSE from a missing element is
    // not stored, so the final result is S_OK or the first failure. If the Duration text is not a
    // number, Interval, Begin and End are already read, while ED and all later fields keep their
    // values.
    auto step = [&](auto read) {
        if (Platform::SUCCEEDED(hr)) {
            HRESULT r = read();
            if (Platform::FAILED(r)) hr = r;
        }
    };
    step([&] { return ReadNumber(d, u"Interval", Interval); });
    step([&] { return ReadDate(d, u"Begin", Begin); });
    step([&] { return ReadDate(d, u"End", End); });
    step([&] { return ReadNumber(d, u"Duration", Duration); });
    step([&] { return ReadFlag(d, u"ED", ED); });
    step([&] { return ReadNumber(d, u"DurationMax", DurationMax); });
    step([&] { return ReadFlag(d, u"EDMax", EDMax); });
    step([&] { return ReadFlag(d, u"Hide", Hide); });
    // Both lists of a pair are matched against the same shared list, here the parties. A null
    // pointer skips the matching and takes the entries as stored.
    step([&] { return ReadList(d, u"User", shared.parties, User); });
    step([&] { return ReadList(d, u"User2", shared.parties, User2); });
    step([&] { return ReadFlag(d, u"UDir", UDir); });
    step([&] { return ReadList(d, u"Number", shared.numbers, Number); });
    step([&] { return ReadList(d, u"Number2", shared.numbers, Number2); });
    step([&] { return ReadFlag(d, u"NDir", NDir); });
    step([&] { return ReadList(d, u"Line", shared.lines, Line); });
    step([&] { return ReadList(d, u"Line2", shared.lines, Line2); });
    step([&] { return ReadFlag(d, u"LDir", LDir); });
    step([&] { return ReadList(d, u"Type", shared.lineTypes, Type); });
    step([&] { return ReadList(d, u"Type2", shared.lineTypes, Type2); });
    step([&] { return ReadFlag(d, u"LTDir", LTDir); });
    step([&] { return ReadNumber(d, u"SortColumn", SortColumn); });
    step([&] { return ReadNumber(d, u"SortDirection", SortDirection); });
    return hr;
}

} // namespace KELvo::Tally
