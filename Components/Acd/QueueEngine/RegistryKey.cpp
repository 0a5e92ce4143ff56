#include "Components/Acd/QueueEngine/RegistryKey.h"

#include "Platform/Com/CharacterClasses.h"

#include <cwctype>
#include <wctype.h>

namespace KELvo::Acd {

namespace {

// The C.UTF-8 character classes carry the Unicode case mappings whatever the process's
// own locale is; the plain C locale would fold ASCII only.
char32_t Lower(char32_t c)
{
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), Platform::Utf8CharacterClasses()));
}

char32_t Upper(char32_t c)
{
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), Platform::Utf8CharacterClasses()));
}

void Append(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

std::u16string MapCase(std::u16string_view key, char32_t (*map)(char32_t))
{
    std::u16string folded;
    folded.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char16_t c = key[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < key.size() && key[i + 1] >= 0xDC00 && key[i + 1] <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(key[i + 1]) - 0xDC00);
            Append(folded, map(cp));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            folded.push_back(c); // a lone surrogate has no case
        } else {
            Append(folded, map(c));
        }
    }
    return folded;
}

} // namespace

std::u16string FoldRegistryKey(std::u16string_view key)
{
    return MapCase(key, Lower);
}

void UpperCaseBstr(Platform::Bstr& text)
{
    if (!text.IsNull())
        text = Platform::Bstr(MapCase(text.View(), Upper));
}

void LowerCaseBstr(Platform::Bstr& text)
{
    if (!text.IsNull())
        text = Platform::Bstr(MapCase(text.View(), Lower));
}

} // namespace KELvo::Acd
