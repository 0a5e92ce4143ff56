/*
 * Builds the keys of the tree's nodes and carries property values to text and back. ValueOf does
 * the conversion that can throw; ConvertText runs it and then ValueText, so the text shown after a
 * type is chosen follows the same rules as the value saved.
 */
#include "Components/DesktopTools/ProfileStoreViewer/ProfileValues.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo::ProfileStoreViewer {

using Platform::Variant;

std::u16string NodeKey(NodeKind kind, const std::u16string& nameOrNumber, const std::u16string& parentKey)
{
    switch (kind) {
    // The two fixed nodes ignore both arguments.
    case NodeKind::Root: return u"Root";
    case NodeKind::Database: return u"C";
    case NodeKind::Group: return nameOrNumber + u"G" + parentKey;
    case NodeKind::Folder: return nameOrNumber + u"F" + parentKey;
    case NodeKind::Property: return nameOrNumber + u"P" + parentKey;
    }
    return {};
}

ValueType TypeOf(const Variant& value)
{
    switch (value.Type()) {
    case Platform::VT_BOOL: return ValueType::Boolean;
    case Platform::VT_I4: return ValueType::Integer;
    default: return ValueType::String;
    }
}

std::u16string ValueText(const Variant& value)
{
    Variant text;
    // Without VARIANT_ALPHABOOL the Automation conversion would write a Boolean as -1 or 0, not as
    // True or False.
    if (Platform::FAILED(Platform::ChangeType(text, value, Platform::VT_BSTR, Platform::VARIANT_ALPHABOOL))) return {};
    return std::u16string(text.Str().View());
}

Variant ValueOf(const std::u16string& text, ValueType type)
{
    const Variant source{Platform::Bstr(text)};
    if (type == ValueType::String) return source;
    Variant converted;
    const Platform::HRESULT hr =
        Platform::ChangeType(converted, source, type == ValueType::Integer ? Platform::VT_I4 : Platform::VT_BOOL);
    if (Platform::FAILED(hr)) throw Platform::ComError(hr);
    return converted;
}

std::optional<std::u16string> ConvertText(const std::u16string& text, ValueType type)
{
    try {
        // The round trip also tidies the text: "007" as an Integer comes back as "7".
        return ValueText(ValueOf(text, type));
    } catch (const Platform::ComError&) {
        return std::nullopt;
    }
}

} // namespace KELvo::ProfileStoreViewer
