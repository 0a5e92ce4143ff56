// Choosing the language of a module's texts from the machine's Locales settings.
//
// The key HKEY_LOCAL_MACHINE\Software\VORQUEN\Kelvo Communications Suite\CurrentVersion\Locales
// holds, as its unnamed value, the decimal id of the default language, and one value named by
// the decimal id of each installed language. A module asks once, when it first needs a text:
// the requested language (0: the default) if installed, else 1033 if installed, else the only
// installed language; with none of these (or no key) the module's own English texts serve.
#pragma once
#include "Platform/EventLog/MessageTable.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::EventLog {

inline constexpr const char* kLocalesKey =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Locales";

// What the Locales key held when read.
struct LocalesSnapshot {
    bool keyExists = false;
    // The unnamed value when it is a string of at most 259 characters.
    std::optional<std::string> defaultValue;
    // The names of the key's values, in the store's enumeration order.
    std::vector<std::string> valueNames;
};

// Where the Locales key is read from: the settings store in a server, a fake in tests.
class LocaleSource {
public:
    virtual ~LocaleSource() = default;
    virtual LocalesSnapshot Read() = 0;
};

// Replaces the source (null: the default, which reads the settings store) and makes every
// module choose its language again.
void SetLocaleSource(std::shared_ptr<LocaleSource> source);
// Reads the Locales key through the current source.
LocalesSnapshot ReadLocales();

// The thread's language: from LC_ALL, LC_MESSAGES or LANG, 1049 for Russian, else 1033.
LANGID ThreadLanguage();
// The unnamed value as a number (leading blanks, an optional sign, digits; 0 when there
// are none), or the thread's language when there is no such value.
LANGID DefaultLanguage(const LocalesSnapshot& locales);
// Whether a value named by the language's decimal id exists (0: the default language).
bool IsLanguageInstalled(const LocalesSnapshot& locales, LANGID language);
// The choice described above; 0 when no installed language fits.
LANGID SelectLanguage(const LocalesSnapshot& locales, LANGID requested);

} // namespace Platform::EventLog
