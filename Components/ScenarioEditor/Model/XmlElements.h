// Typed helpers over the DOM for the elements and attributes of the editor's visual data.
#pragma once
#include "Platform/Xml/Dom.h"

#include <cstdint>
#include <string>

namespace KELvo::ScenarioEditor {

using Platform::Xml::IXMLDOMDocument;
using Platform::Xml::IXMLDOMElement;
using Platform::Xml::IXMLDOMNode;

// A new element appended to the parent; *out (when given) receives the appended child.
// Result: that of appendChild (or of createElement when that fails).
Platform::HRESULT CreateChildElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const char16_t* name,
                                     Platform::ComPtr<IXMLDOMElement>* out = nullptr);
// A text attribute as the C library reads a decimal number (leading digits, 0 without
// any), a 32-bit integer as it is, anything else (a missing attribute, a node that is no
// element) 0.
std::int32_t GetAttributeInt(IXMLDOMNode* node, const char16_t* name);
// The attribute's text; empty when it is missing or the node is no element.
std::u16string GetAttributeText(IXMLDOMNode* node, const char16_t* name);
Platform::HRESULT SetAttributeInt(IXMLDOMElement* element, const char16_t* name, std::int32_t value);
Platform::HRESULT SetAttributeText(IXMLDOMElement* element, const char16_t* name, std::u16string_view text);

} // namespace KELvo::ScenarioEditor
