#include "Components/Common/Module/MessageSource.h"

#include <cstdio>
#include <string>

namespace KELvo::Detail {

std::optional<std::u16string> ModuleMessageText(std::uint32_t)
{
    return std::nullopt;
}

std::optional<std::u16string> SystemMessageText(std::uint32_t)
{
    return std::nullopt;
}

namespace {

// One insert with its optional printf-style form ("x", "08X", "s", ...).
std::optional<std::u16string> FormatInsert(const MessageInsert& insert, std::u16string_view form)
{
    if (form.empty())
        return insert.Text();
    std::string spec = "%";
    for (char16_t c : form) {
        if (c > 0x7F)
            return std::nullopt;
        spec.push_back(static_cast<char>(c));
    }
    const char conv = spec.back();
    // Length modifiers of the message are about the caller's argument sizes; ours are known.
    while (spec.size() > 1 && (spec[spec.size() - 2] == 'l' || spec[spec.size() - 2] == 'h' ||
                               spec[spec.size() - 2] == 'I' || spec[spec.size() - 2] == 'w'))
        spec.erase(spec.size() - 2, 1);
    char buffer[256];
    int n = -1;
    if (conv == 's' || conv == 'S') {
        spec.back() = 's';
        const std::string text = Platform::Utf16ToUtf8(insert.Text());
        n = std::snprintf(buffer, sizeof buffer, spec.c_str(), text.c_str());
    } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o' || conv == 'c') {
        if (!insert.IsNumber())
            return std::nullopt;
        spec.insert(spec.size() - 1, "ll");
        n = std::snprintf(buffer, sizeof buffer, spec.c_str(), static_cast<long long>(insert.Number()));
    } else {
        return std::nullopt;
    }
    if (n < 0)
        return std::nullopt;
    return Platform::Utf8ToUtf16(std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1)));
}

} // namespace

std::optional<std::u16string> FormatMessageString(std::u16string_view text, MessageInserts inserts)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i++];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        if (i >= text.size())
            break;
        const char16_t k = text[i++];
        if (k >= u'1' && k <= u'9') {
            unsigned index = k - u'0';
            if (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
                index = index * 10 + (text[i++] - u'0');
            std::u16string_view form;
            if (i < text.size() && text[i] == u'!') {
                const std::size_t close = text.find(u'!', i + 1);
                if (close == std::u16string_view::npos)
                    return std::nullopt;
                form = text.substr(i + 1, close - i - 1);
                i = close + 1;
            }
            if (index > inserts.size())
                return std::nullopt;
            auto value = FormatInsert(inserts[index - 1], form);
            if (!value)
                return std::nullopt;
            out += *value;
        } else if (k == u'0') {
            return out;
        } else if (k == u'n') {
            out.push_back(u'\n');
        } else if (k == u'r') {
            out.push_back(u'\r');
        } else if (k == u't') {
            out.push_back(u'\t');
        } else {
            out.push_back(k); // %%, %., %!, "% " and the like stand for the character itself
        }
    }
    return out;
}

} // namespace KELvo::Detail
