/*
 * Grows and searches the element tree: new children and attributes go to the end of the node's own
 * vectors, and lookups scan from the front, so duplicate names are kept and the earliest wins.
 */
#include "Components/ServiceBlocks/ScriptHost/XmlElement.h"

namespace KELvo::ScriptHost {

XmlElement& XmlElement::AddChild(std::u16string_view childName)
{
    // The returned reference holds only until the next AddChild on this element, which may move
    // the vector's elements.
    XmlElement& child = children.emplace_back();
    child.name = childName;
    return child;
}

XmlElement& XmlElement::AddAttribute(std::u16string_view attributeName, std::u16string_view value)
{
    XmlElement& attribute = attributes.emplace_back();
    attribute.name = attributeName;
    attribute.text = value;
    return attribute;
}

const XmlElement* XmlElement::FindChild(std::u16string_view childName) const
{
    for (const XmlElement& child : children)
        if (child.name == childName) return &child;
    return nullptr;
}

const XmlElement* XmlElement::GetAttribute(std::u16string_view attributeName) const
{
    for (const XmlElement& attribute : attributes)
        if (attribute.name == attributeName) return &attribute;
    return nullptr;
}

} // namespace KELvo::ScriptHost
