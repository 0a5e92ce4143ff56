/*
 * Creates child elements and reads and writes their attributes for the code that stores and loads
 * the visual data. The readers turn every failure into 0 or empty text, so a caller cannot tell a
 * missing number from a stored 0. The creating and setting functions hand the HRESULT back
 * instead. No state is kept between calls.
 */
#include "Components/ScenarioEditor/Model/XmlElements.h"

#include "Platform/Com/Variant.h"

#include <cstdlib>

namespace KELvo::ScenarioEditor {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {
// Null both for a null node and for a node that is no element, so the readers need a single test
// for the two cases.
ComPtr<IXMLDOMElement> AsElement(IXMLDOMNode* node)
{
    ComPtr<IXMLDOMElement> element;
    if (node) node->QueryInterface(Platform::Xml::IID_IXMLDOMElement, element.PutVoid());
    return element;
}

// strtol's reading of the text's leading part, held to 32 bits as a long is on the
// platform the format was made on.
std::int32_t LeadingDecimal(std::u16string_view text)
{
    std::string narrow;
    for (const char16_t c : text) {
        // Digits before the first non-ASCII character still count: "12" followed by such a
        // character reads as 12.
        if (c > 0x7F) break;
        narrow.push_back(static_cast<char>(c));
    }
    // Read in 64 bits first, so that 3000000000 can be seen as too large and held at INT32_MAX.
    const long long value = std::strtoll(narrow.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}
} // namespace

HRESULT CreateChildElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const char16_t* name,
                           ComPtr<IXMLDOMElement>* out)
{
    if (!document || !parent) return Platform::E_POINTER;
    ComPtr<IXMLDOMElement> element;
    HRESULT hr = document->createElement(Bstr(name), element.Put());
    if (Platform::FAILED(hr)) return hr;
    ComPtr<IXMLDOMNode> appended;
    hr = parent->appendChild(element.Get(), appended.Put());
    // A failed append leaves *out as it was; a successful one clears it first, so no earlier
    // element can be taken for the new child.
    if (out && Platform::SUCCEEDED(hr)) {
        *out = nullptr;
        if (appended) appended->QueryInterface(Platform::Xml::IID_IXMLDOMElement, out->PutVoid());
    }
    return hr;
}

std::int32_t GetAttributeInt(IXMLDOMNode* node, const char16_t* name)
{
    const ComPtr<IXMLDOMElement> element = AsElement(node);
    if (!element) return 0;
    Variant value;
    if (Platform::FAILED(element->getAttribute(Bstr(name), &value))) return 0;
    if (value.Type() == Platform::VT_BSTR) return LeadingDecimal(value.Str().View());
    if (value.Type() == Platform::VT_I4) return value.I4();
    return 0;
}

std::u16string GetAttributeText(IXMLDOMNode* node, const char16_t* name)
{
    const ComPtr<IXMLDOMElement> element = AsElement(node);
    if (!element) return {};
    Variant value;
    if (Platform::FAILED(element->getAttribute(Bstr(name), &value)) || value.Type() != Platform::VT_BSTR) return {};
    return std::u16string(value.Str().View());
}

HRESULT SetAttributeInt(IXMLDOMElement* element, const char16_t* name, std::int32_t value)
{
    if (!element) return Platform::E_POINTER;
    return element->setAttribute(Bstr(name), Variant(value));
}

HRESULT SetAttributeText(IXMLDOMElement* element, const char16_t* name, std::u16string_view text)
{
    if (!element) return Platform::E_POINTER;
    return element->setAttribute(Bstr(name), Variant(Bstr(text)));
}

} // namespace KELvo::ScenarioEditor
