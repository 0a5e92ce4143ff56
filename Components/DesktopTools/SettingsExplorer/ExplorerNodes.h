// The explorer's tree as text: what a node shows, the key that numbers it, the object it
// stands for, its path and which child a property name picks. The window keeps the nodes;
// these rules stay here, apart from any widget, so they are checked without a display.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::SettingsExplorer {

// The identifiers are the store's, in registry form with braces.
inline constexpr std::size_t kIdLength = 38;
// The only child of a node whose children are not loaded yet; it gives the node its expand
// button.
inline constexpr std::u16string_view kPlaceholderText = u"__no__items__";

// A reference property's node: its name, "(", the referenced object's class and ")".
std::u16string NodeText(std::u16string_view name, std::u16string_view objectClass);
// The top node of the root view ("Root Object(C)") or of a single-object view ("This Object(C)").
std::u16string TopNodeText(bool rootView, std::u16string_view objectClass);
// A node's key: the identifier immediately followed by the counter in decimal.
std::u16string NodeKey(std::u16string_view id, std::int32_t counter);
// The identifier a key stands for: its first 38 characters.
std::u16string_view NodeObjectId(std::u16string_view key);
// The name part of a node's text: up to its first "(".
std::u16string_view NodeName(std::u16string_view text);
// The path of a node given the texts of the node and its ancestors, nearest first, the top
// node last: "\" and the name of every node below the top, so the top's path is empty.
std::u16string NodePath(const std::vector<std::u16string>& textsUpwards);
// The 1-based position of the first child whose text begins with name, compared without
// regard to case; 0 when none does.
std::size_t ChildIndexByName(const std::vector<std::u16string>& childTexts, std::u16string_view name);

// The 16-bit node counter, wrapping as a 16-bit integer does.
class CNodeCounter {
public:
    void Reset() { value_ = 0; }
    std::int32_t Next()
    {
        value_ = static_cast<std::int16_t>(value_ + 1);
        return value_;
    }
    std::int32_t Value() const { return value_; }

private:
    std::int16_t value_ = 0;
};

} // namespace KELvo::SettingsExplorer
