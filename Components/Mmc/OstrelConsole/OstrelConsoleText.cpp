/*
 * Loads the module's texts by id, an empty string standing for one that is not found, and fills
 * their places.
 */
#include "Components/Mmc/OstrelConsole/OstrelConsoleText.h"

#include "Platform/Com/Bstr.h"
#include "Platform/EventLog/MessageTable.h"

namespace KELvo::OstrelConsole {

namespace Log = Platform::EventLog;

std::u16string OstrelText(unsigned id, Log::LANGID language)
{
    if (language == 0) language = Log::ModuleLanguage(Log::ThisModule());
    const auto text = Log::LoadString(Log::ThisModule(), id, language);
    return text ? Platform::Utf8ToUtf16(*text) : std::u16string();
}

std::u16string OstrelText(unsigned id, std::initializer_list<std::u16string_view> values, Log::LANGID language)
{
    const std::u16string format = OstrelText(id, language);
    std::u16string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // With the format "%s on %s" and the single value "A" the result is "A on ": a place
        // without a value is dropped. Surplus values are ignored, and a "%s" inside a value is not
        // filled again.
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
            if (next != values.end()) out += *next++;
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

} // namespace KELvo::OstrelConsole
