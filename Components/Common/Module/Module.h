// The skeleton of every module of the suite, on the object model's module (object map,
// class objects, locks, entry points): server locks that end the process through its stop
// event, the language of its texts, and self-registration through its registry scripts.
//
// A module defines its object map and its one module object, and exports the entry
// points with KELVO_MODULE in one .cpp:
//
//     const KELvo::ObjectMapEntry kObjects[] = {
//         {&ClassInfo_Toolkit, Platform::CreatorOf<CToolkit>, KELvo::RegistryScript<101>},
//     };
//     constinit KELvo::CModule g_module(kObjects);
//     KELVO_MODULE(g_module)
//
// and compiles its scripts in with kelvo_registry_scripts(<target> 101=Toolkit.rgs).
// Objects of the module hold a Platform::ServerLock on it while they live.
//
// The module object is built at compile time and never destroyed, so it is there before
// anything in the library runs and after everything else went; the library's constructor
// runs Init when the library is loaded and its destructor Term when it goes (after the
// library's C++ static destructors, which is why nothing of it may need destroying).
#pragma once
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/CoClassInfo.h"
#include "Platform/Com/Module.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Sync/KernelObjects.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace KELvo {

using Platform::HRESULT;

// One creatable class, as the object model's module has it; in the skeleton its
// registry function is its registry script (RegistryScript), and a class without one
// writes no keys.
using Platform::ObjectMapEntry;
using Platform::UpdateRegistryFn;

// Where a module's user-interface texts come from: the module's tables in the chosen
// language. A module's texts in every language are compiled into it, so the resource
// instance is the module itself with a language.
struct ResourceInstance {
    Platform::EventLog::ModuleHandle module = nullptr;
    Platform::EventLog::LANGID language = 0;
};

// The object model's module (class objects, locks, the entry points, Path, Objects) with
// the module's load address and the resource instance of its texts.
class CModuleBase : public Platform::ComModule {
public:
    constexpr explicit CModuleBase(std::span<const ObjectMapEntry> objects) : ComModule(objects) {}

    // The module's load address; null before Init.
    Platform::EventLog::ModuleHandle Handle() const { return handle_.load(); }

    // The resource instance: null module until Init, and after Term.
    ResourceInstance GetResourceInstance() const;
    // A string of the resource instance, cut to 511 UTF-16 units as a 512-unit buffer
    // holds them; empty when the module has no such string.
    std::string LoadResourceString(unsigned id) const;

protected:
    void InitBase();
    // Drops the resource instance and the class objects.
    void TermBase();
    void SetResourceInstance(ResourceInstance instance);

private:
    std::atomic<Platform::EventLog::ModuleHandle> handle_{nullptr};
    std::atomic<std::uint32_t> resourceLanguage_{0}; // 0: no resource instance
};

// One replacement of a registry script: %name% becomes the value.
struct RegistryReplacement {
    std::string name;
    std::string value;
};

// The three values a module's version gives its registry scripts.
struct VersionStrings {
    std::string companyName;
    std::string productName;
    std::string productVersion; // in full, as "4.0.636.0"
};

class CModule : public CModuleBase {
public:
    constexpr explicit CModule(std::span<const ObjectMapEntry> objects) : CModuleBase(objects) {}

    // Called by the library's constructor and destructor.
    virtual void Init();
    void Term() override;

    // The class's registry script (its entry's registry function); a class without one
    // writes no keys. RegisterServer runs it with the class's categories: type information
    // is compiled into the modules' dispatch tables, so there is no type library to register.
    HRESULT UpdateRegistry(const ObjectMapEntry& entry, bool doRegister) override;

    // Registers or removes the module's registry script `id` with the replacement map
    // (see RegistryReplacements); up to ten string-resource ids give "STRING 0".."STRING 9".
    HRESULT UpdateRegistryFromResourceD(unsigned id, bool doRegister, const unsigned* stringIds = nullptr,
                                        std::size_t stringCount = 0);

protected:
    // Registering and unregistering for a module of service blocks: each class's script and
    // categories, and for the classes `needsContext` names the category of the telephony
    // context providers under the class's "Required Categories" (they run only in a session's
    // context). The first failure is returned.
    HRESULT RegisterClassesNeedingContext(bool (*needsContext)(const Platform::CoClassInfo&));
    HRESULT UnregisterClassesNeedingContext(bool (*needsContext)(const Platform::CoClassInfo&));

    // The replacements of the module's registry scripts: RegistryReplacements with the
    // module's path, the build's version and the strings of the resource instance. A
    // module whose scripts need other values (fixed texts) says so here.
    virtual std::vector<RegistryReplacement> MakeRegistryReplacements(std::span<const unsigned> stringIds);
    // When no server reference is left in the process, sets the process's stop event.
    void OnServerProcessReleased() override;
};

// The registry function of a class whose script is the module's resource Id; only a
// module built on CModule has scripts.
template <unsigned Id>
HRESULT RegistryScript(Platform::ComModule& module, bool doRegister)
{
    auto* own = dynamic_cast<CModule*>(&module);
    return own ? own->UpdateRegistryFromResourceD(Id, doRegister) : Platform::E_UNEXPECTED;
}

// The version values of this build: "VORQUEN", "Kelvo Communications Suite" and the
// project's version.
VersionStrings BuildVersionStrings();

// The replacements of a module's registry scripts, in the order they are made:
//   "Module"           the module's path with every ' doubled (it stands inside quotes)
//   "MODULE_FULL"      the module's path
//   "MODULE_NAME"      the part of the path after its last '/'
//   "COMPANY_NAME", "PRODUCT_NAME", "PRODUCT_VERSION" (the first three characters of the
//                      product version) when the version is known
//   "STRING 0".."STRING 9" the strings of the first ten ids, loaded with loadString
// A program's path is used as it is: there is no short form of a path to prefer.
std::vector<RegistryReplacement> RegistryReplacements(const std::string& modulePath,
                                                      const std::optional<VersionStrings>& version,
                                                      std::span<const unsigned> stringIds,
                                                      const std::function<std::string(unsigned)>& loadString);

// The per-process stop event: "Global\" + eight letters 'A'+digit, the lowest hex digit of
// the process id first, + "-F3F0BD5C666137bdCE508BD151D64D64" (48 characters).
constexpr std::size_t kProcessStopEventNameLength = 48;
std::string FormatProcessStopEventName(std::uint32_t processId);
// The same into a buffer of at least 49 characters, with its terminating NUL.
void FormatProcessStopEventName(std::uint32_t processId, char16_t* buffer);
// Creates the manual-reset event, not signalled, or opens the existing one.
HRESULT CreateProcessStopEvent(std::uint32_t processId, Platform::Sync::Event& event);
HRESULT OpenProcessStopEvent(std::uint32_t processId, Platform::Sync::Event& event);
// A server program's signals: blocks SIGTERM and SIGINT in the calling thread (and the
// threads it starts after), and a thread of its own sets `stop` when one arrives. Call it
// before starting other threads.
void StopOnSignals(Platform::Sync::Event stop);

} // namespace KELvo

// The entry points of a module and the library destructor that ends the module object
// (KELVO_COM_MODULE), and the library constructor that initialises it.
#define KELVO_MODULE(module)                                                                             \
    KELVO_COM_MODULE(module)                                                                             \
    __attribute__((constructor)) static void KelvoModuleAttach() { (module).Init(); }
