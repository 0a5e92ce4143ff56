#include "Components/Configuration/StoreData/Props.h"

#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <limits>

namespace KELvo::ConfigStore {

namespace {

constexpr std::u16string_view kOpen = u"^<";
constexpr std::u16string_view kEquals = u"^=";
constexpr std::u16string_view kClose = u"^>";
constexpr auto npos = std::u16string_view::npos;

bool HoldsSeparator(std::u16string_view text)
{
    return text.find(kOpen) != npos || text.find(kEquals) != npos || text.find(kClose) != npos;
}

std::u16string Pattern(std::u16string_view name)
{
    std::u16string pattern;
    pattern.reserve(name.size() + 4);
    pattern.append(kOpen).append(name).append(kEquals);
    return pattern;
}

// One entry found by a scan from `from`: positions of its "^<", its "^=" and its "^>".
struct EntryBounds {
    std::size_t open;
    std::size_t equals;
    std::size_t close;
};

// The next complete entry at or after `from`; nothing when the text has no more, or the
// next one lacks its "^=" or its "^>" (a malformed rest counts as absent).
std::optional<EntryBounds> NextEntry(std::u16string_view props, std::size_t from)
{
    const std::size_t open = props.find(kOpen, from);
    if (open == npos)
        return std::nullopt;
    const std::size_t equals = props.find(kEquals, open + kOpen.size());
    if (equals == npos)
        return std::nullopt;
    // The value starts behind the type letter.
    const std::size_t close = props.find(kClose, std::min(props.size(), equals + kEquals.size() + 1));
    if (close == npos)
        return std::nullopt;
    return EntryBounds{open, equals, close};
}

char16_t FoldCase(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool IsCSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

} // namespace

bool IsReservedName(std::u16string_view name)
{
    return name == kObjectClassName || name == kSecurityDescriptorName;
}

std::u16string UpperCase(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

std::u16string LowerCase(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        c = FoldCase(c);
    return out;
}

std::optional<FoundProperty> FindProperty(std::u16string_view props, std::u16string_view name)
{
    const std::u16string pattern = LowerCase(Pattern(name));
    const std::size_t at = LowerCase(props).find(pattern);
    if (at == npos)
        return std::nullopt;
    const std::size_t p = at + pattern.size();
    // The type letter is at p and the value ends at the first "^>" from there; an entry
    // cut short ("^=^>") has the letter '^' and no value, which no reader accepts.
    const std::size_t close = props.find(kClose, p);
    if (close == npos)
        return std::nullopt;
    return FoundProperty{props[p], close > p ? std::u16string(props.substr(p + 1, close - p - 1)) : std::u16string()};
}

bool RemoveProperty(std::u16string& props, std::u16string_view name)
{
    if (HoldsSeparator(name))
        return false;
    const std::size_t at = props.find(Pattern(name));
    if (at == npos)
        return false;
    const std::size_t close = props.find(kClose, at + kOpen.size() + name.size() + kEquals.size());
    if (close == npos)
        return false;
    props.erase(at, close + kClose.size() - at);
    return true;
}

void CheckRepresentable(std::u16string_view name, std::u16string_view value)
{
    if (HoldsSeparator(name))
        throw Platform::ComError(Platform::E_INVALIDARG,
                                 u"The property name \"" + std::u16string(name) +
                                     u"\" holds one of the sequences ^<, ^= or ^>, which a configuration "
                                     u"object cannot store");
    if (HoldsSeparator(value))
        throw Platform::ComError(Platform::E_INVALIDARG,
                                 u"The value of the property \"" + std::u16string(name) +
                                     u"\" holds one of the sequences ^<, ^= or ^>, which a configuration "
                                     u"object cannot store");
}

void WriteProperty(std::u16string& props, std::u16string_view name, char16_t letter, std::u16string_view value)
{
    CheckRepresentable(name, value);
    RemoveProperty(props, name);
    props.append(kOpen).append(name).append(kEquals);
    props.push_back(letter);
    props.append(value).append(kClose);
}

void RemoveAllProperties(std::u16string& props)
{
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = props.find(kOpen, pos);
        if (open == npos)
            return;
        const std::size_t equals = props.find(kEquals, open + kOpen.size());
        if (equals == npos)
            return;
        const std::u16string_view name = std::u16string_view(props).substr(open + kOpen.size(), equals - open - kOpen.size());
        if (IsReservedName(name)) {
            pos = equals;
            continue;
        }
        const std::size_t close = props.find(kClose, equals + kEquals.size());
        if (close == npos)
            return;
        props.erase(open, close + kClose.size() - open);
        pos = open;
    }
}

std::vector<PropertyEntry> ListProperties(std::u16string_view props)
{
    std::vector<PropertyEntry> out;
    std::size_t pos = 0;
    while (auto entry = NextEntry(props, pos)) {
        pos = entry->close + kClose.size();
        const std::size_t nameStart = entry->open + kOpen.size();
        std::u16string_view name = props.substr(nameStart, entry->equals - nameStart);
        if (IsReservedName(name))
            continue;
        const std::size_t letterAt = entry->equals + kEquals.size();
        const char16_t letter = props[letterAt];
        if (letter != kLetterInteger && letter != kLetterString && letter != kLetterReference)
            throw Platform::ComError(Platform::E_NOTIMPL, u"The property \"" + std::u16string(name) +
                                                              u"\" has a value type this store cannot read");
        out.push_back({std::u16string(name), letter,
                       std::u16string(props.substr(letterAt + 1, entry->close - letterAt - 1))});
    }
    return out;
}

std::u16string IntegerText(std::int32_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::int32_t ParseInteger(std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // Accumulated with the sign's limit so that the most negative value fits.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min(limit, value * 10 + (text[i] - u'0'));
    return static_cast<std::int32_t>(negative ? -value : value);
}

bool ContainsReference(std::u16string_view props, std::u16string_view identity)
{
    std::u16string pattern(1, kLetterReference);
    pattern.append(identity);
    return props.find(pattern) != npos;
}

bool LocaleLess(std::u16string_view a, std::u16string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t fa = FoldCase(a[i]);
        const char16_t fb = FoldCase(b[i]);
        if (fa != fb)
            return fa < fb;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    // Equal but for case: the first difference decides, lower-case first.
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] > b[i]; // 'a' (0x61) sorts before 'A' (0x41)
    return false;
}

} // namespace KELvo::ConfigStore
