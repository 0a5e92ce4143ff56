// The text form of a property set:
//
//     <xml><DomFactory><Name _s="text"/><Count _i="3"/></DomFactory></xml>
//
// one empty element per value, named by the value, in the set's order, its one attribute
// giving the type: _s a string, _i a 32-bit integer in decimal, _b a boolean as 1 or 0,
// _d a date and _r a double, both as the shortest decimal text that reads back to the same
// double. No white space between tags, attribute values in double quotes, strings escaped
// with the five predefined entities and tab, line feed and carriage return written as
// character references (so the parser's attribute normalisation leaves them alone). An
// empty set is the empty text.
//
// Reading is more lenient: white space between tags, either quote, comments. An element
// that holds other elements is not a value but a node: it is kept whole and written back as
// it was read until its values are used, and then written from them (a node left without
// values is not written):
//
//     <TEH><DigitsBuffer _s="123"/></TEH>
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::PropertySet {

struct Property;
using Properties = std::vector<Property>;

struct Property {
    Property() = default;
    Property(std::u16string name_, Variant value_, std::u16string node_ = {})
        : name(std::move(name_)), value(std::move(value_)), node(std::move(node_))
    {
    }

    std::u16string name;
    // VT_BSTR, VT_I4, VT_BOOL, VT_DATE or VT_R8; VT_EMPTY for a node.
    Variant value;
    // A node's markup, as read; empty for a value.
    std::u16string node;
    // A node's values and nodes once they were read from its markup (NodeContent); from then
    // on they are what is saved.
    std::shared_ptr<Properties> content;

    bool IsNode() const { return value.IsEmpty(); }
};

// A node's content, read from its markup on first use. Throws as LoadText.
Properties& NodeContent(Property& node);
// A new empty node of that name.
Property EmptyNode(std::u16string name);

// Whether the text can name an element without a namespace (an XML name with no colon).
bool IsPropertyName(std::u16string_view name);

// Throws ComError when the value cannot be kept: DISP_E_TYPEMISMATCH for a type the form
// has no attribute for, E_INVALIDARG for a string holding a character no XML text can
// carry (a control character other than tab, line feed and carriage return, an unpaired
// surrogate, U+FFFE or U+FFFF), since its saved text could never be read back.
void CheckStorable(const Variant& value);

// The set's text; the empty text for an empty set.
std::u16string SaveText(const Properties& properties);

// The set a text describes; an empty set for a null or empty text. Throws ComError(E_FAIL)
// with the parser's description for text that is not well-formed, and with a description
// of its own for a well-formed text that is not a property set.
Properties LoadText(const Bstr& text);

} // namespace Platform::PropertySet
