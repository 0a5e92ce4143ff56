// One node of a script package as the package readers give it: attributes are elements too,
// names compare exactly.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::ScriptHost {

struct XmlElement {
    std::u16string name;
    std::u16string text; // the trimmed character data
    std::vector<XmlElement> attributes;
    std::vector<XmlElement> children;
    std::int32_t line = 0; // where the content begins; 0 from the strict reader

    XmlElement& AddChild(std::u16string_view childName);
    XmlElement& AddAttribute(std::u16string_view attributeName, std::u16string_view value);
    // The first child or attribute of that name, or null.
    const XmlElement* FindChild(std::u16string_view childName) const;
    const XmlElement* GetAttribute(std::u16string_view attributeName) const;
};

} // namespace KELvo::ScriptHost
