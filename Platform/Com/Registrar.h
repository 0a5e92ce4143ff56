// Registry scripts: the text a module carries to write (and later remove) its keys.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20} = s 'Greeter Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Both'
//               }
//           }
//       }
//   }
//
// A script is a list of root keys (HKCR, HKLM, HKCU or their long names HKEY_...), each
// with a block of keys and values. A key is a name (quoted when it holds blanks) with an
// optional default value "= <type> <data>" and an optional block below it; "val <name> =
// <type> <data>" sets a named value. Types: s (string), d (32-bit number, decimal or 0x
// hex), b (binary, hex digits). Tokens are separated by blanks; quoted texts use ' and
// write a ' inside as ''. Before the text is read, every %NAME% is replaced by the value
// given for NAME (names without regard to case) and %% by %.
//
// Key flags: NoRemove keeps the key when the script is unregistered (its contents are
// still walked), ForceRemove deletes the key with everything below it before
// registering and when unregistering, Delete deletes the key when registering.
// Unregistering removes the values the script names and every key it names that has no
// subkeys left; the root keys themselves are never removed.
//
// The whole script is read before anything is written, so a script with a mistake
// changes nothing: it fails with DISP_E_EXCEPTION and an error object that names the line.
// HKEY_CLASSES_ROOT is written through the class registration store (RegistrationStore.h),
// which keeps string values only: a d or b value there is stored as its text. The other
// roots are written to the settings store with their types.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

class Registrar {
public:
    // Adds a replacement, or changes the value of one of the same name.
    HRESULT AddReplacement(std::string_view name, std::string_view value);
    HRESULT ClearReplacements();
    // The value a name is replaced by; nothing when it has none.
    std::optional<std::string> Replacement(std::string_view name) const;

    // Runs the script (UTF-8) for registration or for removal.
    HRESULT StringRegister(std::string_view script);
    HRESULT StringUnregister(std::string_view script);

    // Runs the script that a module carries as resource `id` of the type (only
    // "REGISTRY"); `module` is the module's load address (ScriptResourceModule). A
    // missing resource gives HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND).
    HRESULT ResourceRegister(const void* module, unsigned id, std::string_view type = "REGISTRY");
    HRESULT ResourceUnregister(const void* module, unsigned id, std::string_view type = "REGISTRY");

private:
    HRESULT Run(std::string_view script, bool doRegister);
    HRESULT RunResource(const void* module, unsigned id, std::string_view type, bool doRegister);

    std::map<std::string, std::string> replacements_; // by name folded to lower case
};

// The registry scripts a module carries, compiled in by kelvo_registry_scripts(): a table
// made by the generated code that registers itself while the module is loaded.
struct ScriptResource {
    unsigned id;
    const char* text;
    std::size_t size;
};

class ScriptResourceRegistration {
public:
    ScriptResourceRegistration(const ScriptResource* scripts, std::size_t count);
    ~ScriptResourceRegistration();
    ScriptResourceRegistration(const ScriptResourceRegistration&) = delete;
    ScriptResourceRegistration& operator=(const ScriptResourceRegistration&) = delete;

private:
    const ScriptResource* scripts_;
};

// The load address of the module (shared library or program) holding the address.
const void* ScriptResourceModule(const void* address);
// The text of the module's script `id`; nothing when the module carries none of that id.
std::optional<std::string_view> FindScriptResource(const void* module, unsigned id);

} // namespace Platform
