// Reading provisioning.xml through the platform's DOM: child elements by path, attributes
// and element texts as UTF-8. A DOM call that fails raises its error; a required
// attribute that is missing raises E_FAIL naming the element.
#pragma once
#include "Platform/Xml/Dom.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo {

using Platform::ComPtr;
using Platform::Xml::IXMLDOMDocument2;
using Platform::Xml::IXMLDOMElement;
using Platform::Xml::IXMLDOMNode;

std::vector<ComPtr<IXMLDOMElement>> SelectElements(IXMLDOMNode* node, const char* path);
std::optional<std::string> OptionalAttribute(IXMLDOMElement* element, const char* name);
std::string RequiredAttribute(IXMLDOMElement* element, const char* name);
std::string ElementText(IXMLDOMNode* node);
// "true" or "false"; anything else raises E_FAIL naming the element and attribute.
bool BooleanAttribute(IXMLDOMElement* element, const char* name, bool byDefault);
// Raises E_FAIL with a text that names the element.
[[noreturn]] void RaiseBadElement(IXMLDOMElement* element, const std::string& what);

} // namespace KELvo
