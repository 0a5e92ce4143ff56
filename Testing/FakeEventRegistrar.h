// A stand-in for the event-log registrar library, which modules load by the DllFileName
// setting to register and remove their event sources. The fake does what the registrar
// is relied on for: it writes the source's key below the suite's event log
// (HKLM System\CurrentControlSet\Services\EventLog\Kelvo\<source>) with the values it was
// given, and deletes it again. It can be told to fail, to show a module passing the
// registrar's result on.
//
// The one loadable library made of it is the target FakeEventRegistrar
// (Testing/FakeEventRegistrar.cpp); a test points the modules at it with
// Testing::UseEventRegistrar(path), the path given as $<TARGET_FILE:FakeEventRegistrar>.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Testing {

// Where the registrar keeps the sources of the suite's event log.
constexpr std::string_view kSuiteEventLogKey = "System\\CurrentControlSet\\Services\\EventLog\\Kelvo";
constexpr std::string_view kEventLogSettingsKey =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\EventLog";

// Names the registrar library the modules load (DllFileName); an empty path removes the
// setting, so the modules fall back to their default name.
inline bool UseEventRegistrar(const std::string& path)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kEventLogSettingsKey, key) != 0) return false;
    if (!path.empty()) return key.SetString("DllFileName", path) == 0;
    key.DeleteValue("DllFileName"); // a setting that is not there is what was asked for
    return true;
}

// The key of one registered source; not open when the source is not registered.
inline Platform::Registry::Key RegisteredEventSource(std::string_view source)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    Reg::Key::Root(Reg::RootKey::LocalMachine)
        .Open(std::string(kSuiteEventLogKey) + "\\" + std::string(source), key, Reg::KEY_READ);
    return key;
}

namespace FakeEventRegistrarDetail {

// The result the next calls give instead of doing their work; S_OK: they work.
inline Platform::HRESULT g_failWith = Platform::S_OK;

inline std::string Text(const char16_t* s) { return s ? Platform::Utf16ToUtf8(s) : std::string(); }

inline Platform::HRESULT Register(const char16_t* source, const char16_t* eventMessageFile,
                                  const char16_t* displayNameFile, const char16_t* categoryMessageFile,
                                  const char16_t* parameterMessageFile, std::uint32_t displayNameId,
                                  std::uint32_t typesSupported, std::uint32_t categoryCount)
{
    namespace Reg = Platform::Registry;
    if (Platform::FAILED(g_failWith)) return g_failWith;
    if (!source || !*source) return Platform::E_INVALIDARG;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine)
            .Create(std::string(kSuiteEventLogKey) + "\\" + Text(source), key) != 0)
        return Platform::E_FAIL;
    bool ok = key.SetExpandString("EventMessageFile", Text(eventMessageFile)) == 0 &&
              key.SetDword("TypesSupported", typesSupported) == 0;
    if (displayNameId != 0)
        ok = ok && key.SetExpandString("DisplayNameFile", Text(displayNameFile)) == 0 &&
             key.SetDword("DisplayNameID", displayNameId) == 0;
    if (categoryMessageFile)
        ok = ok && key.SetExpandString("CategoryMessageFile", Text(categoryMessageFile)) == 0 &&
             key.SetDword("CategoryCount", categoryCount) == 0;
    if (parameterMessageFile) ok = ok && key.SetExpandString("ParameterMessageFile", Text(parameterMessageFile)) == 0;
    return ok ? Platform::S_OK : Platform::E_FAIL;
}

inline Platform::HRESULT Unregister(const char16_t* source)
{
    namespace Reg = Platform::Registry;
    if (Platform::FAILED(g_failWith)) return g_failWith;
    if (!source || !*source) return Platform::E_INVALIDARG;
    Reg::Key log;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kSuiteEventLogKey, log) != 0) return Platform::S_OK;
    log.DeleteTree(Text(source));
    log.DeleteSubKey(Text(source));
    return Platform::S_OK;
}

} // namespace FakeEventRegistrarDetail
} // namespace Testing

// The library's exports: the registrar's two, and FakeEventRegistrarFailWith(hr), which
// makes both give hr until it is called again with S_OK.
#define KELVO_FAKE_EVENT_REGISTRAR_EXPORTS()                                                                    \
    extern "C" __attribute__((visibility("default"))) ::Platform::HRESULT RegisterSource(                      \
        const char16_t* source, const char16_t* eventMessageFile, const char16_t* displayNameFile,            \
        const char16_t* categoryMessageFile, const char16_t* parameterMessageFile, std::uint32_t displayNameId, \
        std::uint32_t typesSupported, std::uint32_t categoryCount)                                              \
    {                                                                                                           \
        return ::Testing::FakeEventRegistrarDetail::Register(source, eventMessageFile, displayNameFile,          \
                                                             categoryMessageFile, parameterMessageFile,          \
                                                             displayNameId, typesSupported, categoryCount);      \
    }                                                                                                           \
    extern "C" __attribute__((visibility("default"))) ::Platform::HRESULT UnregisterSource(const char16_t* source) \
    {                                                                                                           \
        return ::Testing::FakeEventRegistrarDetail::Unregister(source);                                          \
    }                                                                                                           \
    extern "C" __attribute__((visibility("default"))) void FakeEventRegistrarFailWith(::Platform::HRESULT hr)   \
    {                                                                                                           \
        ::Testing::FakeEventRegistrarDetail::g_failWith = hr;                                                    \
    }
