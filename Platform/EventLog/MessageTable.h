// Message and string tables of the modules, compiled in from their message files.
//
// Every module (shared library or program) carries its own tables; the generated code
// registers them while the module is loaded, keyed by the module's load address, so code
// asking "for this module" (ThisModule()) finds its own texts whether the module was
// linked in or loaded with dlopen. Texts are UTF-8.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::EventLog {

using LANGID = std::uint16_t;
constexpr LANGID LANG_ENGLISH_US = 1033;
constexpr LANGID LANG_RUSSIAN = 1049;

// One text of a table: an id in one language. Generated tables are sorted by id, then language.
struct TextEntry {
    std::uint32_t id;
    LANGID language;
    const char* text;
};

struct MessageTable {
    const char* moduleName;          // the build target the table was compiled for
    const TextEntry* messages;
    std::size_t messageCount;
    const TextEntry* strings;
    std::size_t stringCount;
};

// Keeps a table registered for the module holding it, from static initialisation until
// the module is unloaded. Made by the generated code only.
class TableRegistration {
public:
    explicit TableRegistration(const MessageTable& table);
    ~TableRegistration();
    TableRegistration(const TableRegistration&) = delete;
    TableRegistration& operator=(const TableRegistration&) = delete;

private:
    const MessageTable* table_;
};

// A loaded module, named by its load address. Null names no module.
using ModuleHandle = const void*;

// The module whose code or data holds the address; null when no loaded module does.
ModuleHandle ModuleFromAddress(const void* address);

// The module of the code calling it. Deliberately static: each module gets its own copy,
// so the function's own address lies in the caller's module.
[[maybe_unused]] static inline ModuleHandle ThisModule()
{
    return ModuleFromAddress(reinterpret_cast<const void*>(&ThisModule));
}

// The module that carries the system's texts (the standard result codes).
ModuleHandle SystemModule();

// A loaded module with message tables, found by the name its tables were built for
// (case-insensitive), by its file's full path, by its file name, or by its file name
// without the "lib" prefix and the extension. Null when none matches.
ModuleHandle FindModule(std::string_view nameOrPath);

// The full path of a loaded module's file; empty when unknown.
std::string ModulePath(ModuleHandle module);

// The message text as stored, with its trailing line break, in the language given (0: the
// language chosen for the module); a module without that language answers in English.
std::optional<std::string> LoadMessage(ModuleHandle module, std::uint32_t id, LANGID language = 0);
// A user-interface string, chosen the same way.
std::optional<std::string> LoadString(ModuleHandle module, std::uint32_t id, LANGID language = 0);
// Whether the module has any text in the language.
bool HasLanguage(ModuleHandle module, LANGID language);

// The language of the module's texts: the one the module set for itself, else chosen once
// from the Locales settings (see Language.h).
LANGID ModuleLanguage(ModuleHandle module);
// The module's own choice of language for its texts, kept until it sets 0 (as it ends);
// a text it lacks in that language is taken in English.
void SetModuleLanguage(ModuleHandle module, LANGID language);
// The language of the system's texts: the thread's locale.
LANGID SystemLanguage();

// Forgets every language chosen from the Locales settings so the next lookup chooses again
// (a module's own choice stays). For the
// Locales settings taking effect without reloading (tests, and after SetLocaleSource).
void ResetLanguageChoices();

} // namespace Platform::EventLog
