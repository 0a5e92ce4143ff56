// The profile store viewer's rules without windows: the keys of its tree's nodes, and how
// the property editor shows a value and converts its text between the three types it
// writes (the Automation conversions: "12a" is no integer, "1" is True).
#pragma once
#include "Platform/Com/Variant.h"

#include <optional>
#include <string>

namespace KELvo::ProfileStoreViewer {

// The node kinds by their image numbers.
enum class NodeKind { Root = 1, Database = 2, Group = 3, Folder = 4, Property = 5 };

// A group's key is its name, a folder's and a property's their running number, each with
// the kind's letter and the parent's key: "Alice" "G" "C", "1" "F" "AliceGC".
std::u16string NodeKey(NodeKind kind, const std::u16string& nameOrNumber, const std::u16string& parentKey);

enum class ValueType { String = 0, Integer = 1, Boolean = 2 };

// The option the editor starts with: Boolean for a Boolean, Integer for a 32-bit integer,
// String for anything else (a 16-bit integer or a date too).
ValueType TypeOf(const Platform::Variant& value);
// The value as the editor shows it; empty when it has no text form.
std::u16string ValueText(const Platform::Variant& value);
// The text converted to the type and back ("True"/"False" for Booleans); nothing when the
// conversion fails. A String keeps the text.
std::optional<std::u16string> ConvertText(const std::u16string& text, ValueType type);
// The value to write: the text as a string, a 32-bit integer or a Boolean. Throws the
// conversion's ComError.
Platform::Variant ValueOf(const std::u16string& text, ValueType type);

} // namespace KELvo::ProfileStoreViewer
