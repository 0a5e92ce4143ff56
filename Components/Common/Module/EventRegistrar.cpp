#include "Components/Common/Module/EventRegistrar.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

#include <dlfcn.h>

namespace KELvo {

namespace {

using Platform::HRESULT;

constexpr const char* kDefaultRegistrar = "EventRegistrar.dll";
// The name is read into a buffer of 260 characters with its terminator.
constexpr std::size_t kRegistrarNameLimit = 259;
// The system's code for a library that lacks an export.
constexpr Platform::LONG kErrorProcNotFound = 127;

using RegisterSourceFn = HRESULT (*)(const char16_t* source, const char16_t* eventMessageFile,
                                     const char16_t* displayNameFile, const char16_t* categoryMessageFile,
                                     const char16_t* parameterMessageFile, std::uint32_t displayNameId,
                                     std::uint32_t typesSupported, std::uint32_t categoryCount);
using UnregisterSourceFn = HRESULT (*)(const char16_t* source);

// Loads the registrar for one call of its export and unloads it on every way out.
template <class Fn, class Call>
HRESULT WithRegistrar(const char* exportName, Call call)
{
    void* handle = dlopen(EventRegistrarFileName().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Platform::HRESULT_FROM_WIN32(Platform::ERROR_MOD_NOT_FOUND);
    auto fn = reinterpret_cast<Fn>(dlsym(handle, exportName));
    const HRESULT hr = fn ? call(fn) : Platform::HRESULT_FROM_WIN32(kErrorProcNotFound);
    dlclose(handle);
    return hr;
}

} // namespace

std::string EventRegistrarFileName()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    std::string name;
    // An empty name would make the loader hand back the running program itself.
    if (OpenSuiteKey("EventLog", Reg::KEY_READ, key) != Platform::ERROR_SUCCESS ||
        key.QueryString("DllFileName", name) != Platform::ERROR_SUCCESS || name.empty() ||
        Platform::Utf8ToUtf16(name).size() > kRegistrarNameLimit)
        return kDefaultRegistrar;
    return name;
}

HRESULT RegisterModuleEventSource(const std::string& modulePath, std::u16string_view source,
                                  std::uint32_t displayNameId, std::uint32_t typesSupported,
                                  std::uint32_t categoryCount, bool parameterFile)
{
    const std::u16string name(source);
    const std::u16string path = Platform::Utf8ToUtf16(modulePath);
    return WithRegistrar<RegisterSourceFn>("RegisterSource", [&](RegisterSourceFn fn) {
        return fn(name.c_str(), path.c_str(), path.c_str(), categoryCount ? path.c_str() : nullptr,
                  parameterFile ? path.c_str() : nullptr, displayNameId, typesSupported, categoryCount);
    });
}

HRESULT UnregisterModuleEventSource(std::u16string_view source)
{
    const std::u16string name(source);
    return WithRegistrar<UnregisterSourceFn>("UnregisterSource", [&](UnregisterSourceFn fn) { return fn(name.c_str()); });
}

} // namespace KELvo
