/*
 * Recognizes mr: URLs and splits them into owner, service, item and language. IsMrUrl only tests
 * the prefix, so a URL it accepts can still be refused by ParseMrUrl, which throws E_FAIL when a
 * part is missing.
 */
#include "Components/PromptComposer/MrUrl.h"

#include "Platform/Com/ErrorInfo.h"

#include <limits>

namespace KELvo::PromptComposer {

namespace {

constexpr std::u16string_view kScheme = u"mr://";

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c; }

// The leading number of the text as a C library conversion reads it: blanks, a sign, then
// decimal digits; 0 without digits, clamped to the 32-bit range.
std::int32_t LeadingNumber(std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Checked after each digit, so the 64-bit value cannot overflow. 4294967296 is clamped to
        // 2147483647; with a minus sign the value becomes 2147483648, whose negation just fits.
        if (value > std::numeric_limits<std::int32_t>::max()) {
            value = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                             : std::numeric_limits<std::int32_t>::max();
            break;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

bool IsMrUrl(std::u16string_view url)
{
    if (url.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (Lower(url[i]) != kScheme[i]) return false;
    return true;
}

MrUrl ParseMrUrl(std::u16string_view url)
{
    if (!url.starts_with(kScheme))
        throw Platform::ComError(Platform::E_FAIL, "Assertion failed - 0 == ::wcsncmp(bstrURL, L\"mr://\", 5)");
    // The query is cut off first, so a slash, @ or # in it plays no part. From
    // ann@host/a/b/Hello#7 come owner ann, service a/b, item Hello and language 7.
    std::u16string_view rest = url.substr(kScheme.size());
    if (const auto query = rest.find(u'?'); query != std::u16string_view::npos) rest = rest.substr(0, query);
    const auto serviceBegin = rest.find(u'/');
    if (serviceBegin == std::u16string_view::npos)
        throw Platform::ComError(Platform::E_FAIL, "Assertion failed - iServiceBegin != wstring::npos");
    const auto nameBegin = rest.rfind(u'/');
    // First and last slash being the same means there is only one, so service and item cannot be
    // told apart.
    if (nameBegin == serviceBegin)
        throw Platform::ComError(Platform::E_FAIL, "Assertion failed - iNameBegin != wstring::npos");
    MrUrl out;
    const std::u16string_view authority = rest.substr(0, serviceBegin);
    // What follows the last @ is dropped; without an @ the owner is System.
    const auto at = authority.rfind(u'@');
    out.owner = at == std::u16string_view::npos ? std::u16string(u"System") : std::u16string(authority.substr(0, at));
    out.service = std::u16string(rest.substr(serviceBegin + 1, nameBegin - serviceBegin - 1));
    std::u16string_view last = rest.substr(nameBegin + 1);
    if (const auto hash = last.rfind(u'#'); hash != std::u16string_view::npos) {
        const std::u16string_view language = last.substr(hash + 1);
        // With nothing after the #, the language keeps its default and the # is still removed from
        // the item.
        if (!language.empty()) out.language = LeadingNumber(language);
        last = last.substr(0, hash);
    }
    out.item = std::u16string(last);
    return out;
}

} // namespace KELvo::PromptComposer
