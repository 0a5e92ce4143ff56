/*
 * Turns node data into the text and keys of the tree, and back again. NodeText and NodeKey build
 * strings that NodeName and NodeObjectId take apart, so the "(" separator and the 38-character
 * identifier must stay the same on both sides. The functions keep no state.
 */
#include "Components/DesktopTools/SettingsExplorer/ExplorerNodes.h"

#include <algorithm>

namespace KELvo::SettingsExplorer {

namespace {

char16_t Lower(char16_t c)
{
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
    // Cyrillic capitals, so that names in the administrator's language match as well.
    if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 0x20);
    // For example, 0x0401 becomes 0x0451; this block lies 0x50 from its small letters, not 0x20.
    if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 0x50);
    return c;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    // std::equal reads as many characters from text as prefix has, so a longer prefix must be
    // turned away first.
    if (prefix.size() > text.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char16_t a, char16_t b) { return Lower(a) == Lower(b); });
}

} // namespace

std::u16string NodeText(std::u16string_view name, std::u16string_view objectClass)
{
    std::u16string text(name);
    text += u'(';
    text += objectClass;
    text += u')';
    return text;
}

std::u16string TopNodeText(bool rootView, std::u16string_view objectClass)
{
    return NodeText(rootView ? u"Root Object" : u"This Object", objectClass);
}

std::u16string NodeKey(std::u16string_view id, std::int32_t counter)
{
    std::u16string key(id);
    for (char c : std::to_string(counter))
        key += static_cast<char16_t>(c);
    return key;
}

std::u16string_view NodeObjectId(std::u16string_view key) { return key.substr(0, kIdLength); }

// Without a "(" find gives npos, and the whole text is the name.
std::u16string_view NodeName(std::u16string_view text) { return text.substr(0, text.find(u'(')); }

std::u16string NodePath(const std::vector<std::u16string>& textsUpwards)
{
    std::u16string path;
    // The last text is the top node's, which contributes nothing.
    for (std::size_t i = 0; i + 1 < textsUpwards.size(); ++i) {
        std::u16string part = u"\\";
        part += NodeName(textsUpwards[i]);
        // Texts come nearest first, so each part goes in front: "B(X)", "A(Y)", "Root Object(Z)"
        // give "\B", then "\A\B".
        path = part + path;
    }
    return path;
}

std::size_t ChildIndexByName(const std::vector<std::u16string>& childTexts, std::u16string_view name)
{
    // An empty name is a prefix of every text and so picks child 1 if there is one.
    for (std::size_t i = 0; i < childTexts.size(); ++i)
        if (StartsWithNoCase(childTexts[i], name)) return i + 1;
    return 0;
}

} // namespace KELvo::SettingsExplorer
