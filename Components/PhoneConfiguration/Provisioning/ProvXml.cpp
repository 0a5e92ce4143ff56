/*
 * Wraps the DOM's HRESULT calls so that callers get vectors, strings and flags, and a failed call
 * surfaces as a raised error. The attribute readers share one path: OptionalAttribute keeps a
 * missing attribute apart from an empty one, and the required and boolean readers add their own
 * complaint through RaiseBadElement.
 */
#include "Components/PhoneConfiguration/Provisioning/ProvXml.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo {

using Platform::Bstr;
using Platform::Variant;

namespace {

void Check(Platform::HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComError(hr);
}

std::string NodeName(IXMLDOMNode* node)
{
    // The name is used only in error texts, so a failure here gives an empty name; raising would
    // hide the error being reported.
    Bstr name;
    if (!node || Platform::FAILED(node->get_nodeName(&name))) return {};
    return name.Utf8();
}

} // namespace

std::vector<ComPtr<IXMLDOMElement>> SelectElements(IXMLDOMNode* node, const char* path)
{
    ComPtr<Platform::Xml::IXMLDOMNodeList> list;
    Check(node->selectNodes(Bstr::FromUtf8(path), list.Put()));
    std::int32_t n = 0;
    Check(list->get_length(&n));
    std::vector<ComPtr<IXMLDOMElement>> out;
    for (std::int32_t i = 0; i < n; ++i) {
        ComPtr<IXMLDOMNode> item;
        Check(list->get_item(i, item.Put()));
        ComPtr<IXMLDOMElement> element;
        // A path that selects something other than elements, such as attributes, raises here.
        Check(item.As(&element));
        out.push_back(element);
    }
    return out;
}

std::optional<std::string> OptionalAttribute(IXMLDOMElement* element, const char* name)
{
    Variant value;
    Check(element->getAttribute(Bstr::FromUtf8(name), &value));
    // A missing attribute leaves no string in the variant, while name="" still gives one, an empty
    // text.
    if (value.Type() != Platform::VT_BSTR) return std::nullopt;
    return value.Str().Utf8();
}

void RaiseBadElement(IXMLDOMElement* element, const std::string& what)
{
    ThrowComErrorDescription(Platform::E_FAIL, "provisioning.xml: element \"" + NodeName(element) + "\": " + what);
}

std::string RequiredAttribute(IXMLDOMElement* element, const char* name)
{
    std::optional<std::string> v = OptionalAttribute(element, name);
    if (!v) RaiseBadElement(element, std::string("the attribute \"") + name + "\" is missing");
    return *v;
}

std::string ElementText(IXMLDOMNode* node)
{
    Bstr text;
    Check(node->get_text(&text));
    return text.Utf8();
}

bool BooleanAttribute(IXMLDOMElement* element, const char* name, bool byDefault)
{
    std::optional<std::string> v = OptionalAttribute(element, name);
    if (!v) return byDefault;
    // The match is exact: "TRUE" or an empty value raises, and byDefault covers only the missing
    // attribute.
    if (*v == "true") return true;
    if (*v == "false") return false;
    RaiseBadElement(element, std::string("the attribute \"") + name + "\" is neither \"true\" nor \"false\"");
}

} // namespace KELvo
