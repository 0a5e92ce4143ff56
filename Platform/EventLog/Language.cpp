#include "Platform/EventLog/Language.h"

#include <climits>
#include <cstdlib>
#include <cwctype>
#include <mutex>

namespace Platform::EventLog {

std::shared_ptr<LocaleSource> MakeDefaultLocaleSource();  // LocaleSourceDefault.cpp

namespace {

std::mutex g_sourceMutex;
std::shared_ptr<LocaleSource> g_source;  // null until first use or SetLocaleSource

// Leading blanks, an optional sign and decimal digits; 0 when there are no digits. Values
// beyond 32 bits saturate, as the C library's conversions of the platform do.
long ToLong(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    return static_cast<long>(value);
}

bool HasValue(const LocalesSnapshot& locales, const std::string& name)
{
    for (const auto& n : locales.valueNames)
        if (n == name)
            return true;
    return false;
}

} // namespace

void SetLocaleSource(std::shared_ptr<LocaleSource> source)
{
    {
        std::lock_guard lock(g_sourceMutex);
        g_source = std::move(source);
    }
    ResetLanguageChoices();
}

LocalesSnapshot ReadLocales()
{
    std::shared_ptr<LocaleSource> source;
    {
        std::lock_guard lock(g_sourceMutex);
        if (!g_source)
            g_source = MakeDefaultLocaleSource();
        source = g_source;
    }
    try {
        return source ? source->Read() : LocalesSnapshot{};
    } catch (...) {
        // An unreadable key is a missing key: the module's own texts serve.
        return LocalesSnapshot{};
    }
}

LANGID ThreadLanguage()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            std::string_view v(value);
            return v.substr(0, 2) == "ru" ? LANG_RUSSIAN : LANG_ENGLISH_US;
        }
    }
    return LANG_ENGLISH_US;
}

LANGID DefaultLanguage(const LocalesSnapshot& locales)
{
    if (!locales.defaultValue)
        return ThreadLanguage();
    return static_cast<LANGID>(ToLong(*locales.defaultValue) & 0xFFFF);
}

bool IsLanguageInstalled(const LocalesSnapshot& locales, LANGID language)
{
    if (!locales.keyExists)
        return false;
    if (language == 0)
        language = DefaultLanguage(locales);
    return HasValue(locales, std::to_string(language));
}

LANGID SelectLanguage(const LocalesSnapshot& locales, LANGID requested)
{
    if (!locales.keyExists)
        return 0;
    if (requested == 0)
        requested = DefaultLanguage(locales);
    if (HasValue(locales, std::to_string(requested)))
        return requested;
    if (HasValue(locales, "1033"))
        return LANG_ENGLISH_US;
    // Exactly one value naming a language: that is the language installed.
    int count = 0;
    LANGID only = 0;
    for (const auto& name : locales.valueNames) {
        if (name.size() >= 20)
            break;  // does not fit the name buffer: the enumeration ends here
        long id = ToLong(name);
        if (id != 0) {
            ++count;
            only = static_cast<LANGID>(id & 0xFFFF);
        }
    }
    return count == 1 ? only : 0;
}

} // namespace Platform::EventLog
