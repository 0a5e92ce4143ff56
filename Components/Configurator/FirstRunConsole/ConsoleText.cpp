/*
 * Looks up the console's strings as UTF-16 and fills their printf-style conversions from a list of
 * typed arguments.
 */
#include "Components/Configurator/FirstRunConsole/ConsoleText.h"

#include "Platform/Com/Bstr.h"

namespace KELvo::FirstRun {

namespace Log = Platform::EventLog;

std::u16string ConsoleText(unsigned id, Log::LANGID language)
{
    if (language == 0)
        language = Log::ModuleLanguage(Log::ThisModule());
    const auto text = Log::LoadString(Log::ThisModule(), id, language);
    return text ? Platform::Utf8ToUtf16(*text) : std::u16string();
}

std::u16string FormatConsoleText(std::u16string_view format, std::initializer_list<TextArg> args)
{
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        if (c != u'%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const char16_t kind = format[i + 1];
        if (kind == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // Only the percent sign is written here; the next pass copies the letter, so "%x" stays
        // whole and uses up no argument.
        if ((kind != u's' && kind != u'd' && kind != u'u') || next == args.end()) {
            out += c;
            continue;
        }
        // The argument's own type decides how it is written, not the letter: "%s: %d%%" with "a"
        // and 5 gives "a: 5%".
        if (const auto* text = std::get_if<std::u16string_view>(&*next))
            out += *text;
        else
            out += Platform::Utf8ToUtf16(std::to_string(std::get<long long>(*next)));
        ++next;
        ++i;
    }
    return out;
}

} // namespace KELvo::FirstRun
