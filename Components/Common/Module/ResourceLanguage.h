// The language of a module's user-interface texts, chosen from the machine's Locales
// settings (HKEY_LOCAL_MACHINE\Software\VORQUEN\Kelvo Communications Suite\CurrentVersion
// \Locales): its unnamed value names the default language, and a value named by a
// language's decimal id says that the language is installed.
//
// Every module carries its texts in all its languages (its message and string tables),
// so "loading the language library" chooses which of them the module answers in; when
// the chosen language is not one the module has, its own English texts serve.
#pragma once
#include "Components/Common/Module/Module.h"
#include "Platform/EventLog/Language.h"

#include <string>

namespace KELvo {

using Platform::EventLog::LANGID;

// The unnamed value as a decimal number, or the thread's language when it cannot be read.
LANGID GetDefaultLanguage();
// 0 when there is no Locales key, else GetDefaultLanguage.
LANGID GetInstalledDefaultLanguage();
// Whether a value named by the language's decimal id exists (0: the default language).
bool IsLanguageInstalled(LANGID language);
// The requested language (0: the default) when installed, else 1033 when installed, else
// the only installed language; 0 when none of these (or no key). Only the low 16 bits of
// the request count.
LANGID SelectLanguage(std::uint32_t requested);

// Where a language library of the module at modulePath (directory D, file N.E) would be:
// D/Res/<language>/N.rll. The extension is what follows the last point of the file name;
// a name without a point gets ".rll" appended.
std::string ResourceLibraryPath(LANGID language, const std::string& modulePath);

// The module's texts in the language chosen for the request: SelectLanguage, and the
// module's own (English) texts when that gives 0 or a language the module has no texts in.
ResourceInstance LoadResourceLibrary(Platform::EventLog::ModuleHandle module, std::uint32_t requested);

} // namespace KELvo
