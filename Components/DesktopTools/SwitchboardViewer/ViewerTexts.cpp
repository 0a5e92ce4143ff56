#include "Components/DesktopTools/SwitchboardViewer/ViewerTexts.h"

#include <charconv>
#include <utility>

namespace KELvo::SwitchboardViewer {

std::u16string LineKindText(std::int32_t kind)
{
    switch (kind) {
    case 0: return u"internal";
    case 1: return u"external";
    case 2: return u"virtual";
    default: return {};
    }
}

bool SettingIsTrue(std::u16string_view text)
{
    while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
    // Holds the trimmed text in lower case, so " TRUE " is compared as "true".
    std::string narrow;
    for (char16_t c : text) {
        // Neither "true" nor a number has characters beyond ASCII, so the answer is no, and the
        // narrowing cast below loses nothing.
        if (c > 0x7F) return false;
        narrow += static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
    }
    if (narrow == "true") return true;
    double value = 0;
    // from_chars ignores the locale, so the decimal sign is a point on every machine.
    const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    // The whole text has to be the number: "-1" and "0.5" count as yes, "0.0", "1x" and the empty
    // text as no.
    return error == std::errc() && end == narrow.data() + narrow.size() && !narrow.empty() && value != 0;
}

std::u16string LineCreatedText(std::u16string_view name) { return u"New line created: " + std::u16string(name); }
std::u16string LineDestroyedText(std::u16string_view name) { return u"Line destroyed: " + std::u16string(name); }

std::u16string TrueFalse(bool value) { return value ? u"True" : u"False"; }

std::optional<std::u16string> MonitorDigitText(std::int32_t mode, char16_t digit)
{
    std::u16string text;
    // The mode is compared as a whole and not bit by bit, so 3 (pulse and tone together) gives
    // nothing.
    switch (mode) {
    case 1: text = u"Monitor pulse ("; break;
    case 2: text = u"Monitor tone ("; break;
    case 4: text = u"Monitor tone end ("; break;
    default: return std::nullopt;
    }
    return text + digit + u")";
}

std::optional<std::u16string> GenerateCompleteText(std::int32_t reason, std::int32_t cookie)
{
    std::u16string text;
    switch (reason) {
    case 0: text = u"Generate failed, cookie = "; break;
    case 1: text = u"Generate completed, cookie = "; break;
    case 2: text = u"Generate interrupted, cookie = "; break;
    default: return std::nullopt;
    }
    for (char c : std::to_string(cookie)) text += static_cast<char16_t>(c);
    return text + u")";
}

std::u16string CallStateText(std::int32_t state)
{
    // The numbers come in groups with gaps between them, hence a searched table and not an array
    // by index.
    static constexpr std::pair<std::int32_t, std::u16string_view> kNames[] = {
        {16, u"Unknown"},
        {17, u"Dialtone"},
        {18, u"Dialing"},
        {19, u"Proceeding"},
        {20, u"Ringback"},
        {32, u"Offered"},
        {33, u"Accepted"},
        {64, u"Connected"},
        {65, u"Connected (held)"},
        {128, u"On hold"},
        {129, u"On hold (pending transfer)"},
        {130, u"On hold (pending conference)"},
        {256, u"Disconnected"},
        {257, u"Disconnected (busy)"},
        {258, u"Disconnected (bad address)"},
        {259, u"Disconnected (no answer)"},
        {260, u"Disconnected (cancelled)"},
        {261, u"Disconnected (rejected)"},
        {262, u"Disconnected (failed)"},
        {263, u"Disconnected (congestion)"},
        {264, u"Disconnected (dontdisturb)"},
        {265, u"Disconnected (forwarded)"},
        {266, u"Disconnected (nodialtone)"},
        {267, u"Disconnected (pickup)"},
        {512, u"Idle"},
        {513, u"Idle (transfer)"},
    };
    for (const auto& [number, name] : kNames)
        if (number == state) return std::u16string(name);
    return u"???";
}

} // namespace KELvo::SwitchboardViewer
