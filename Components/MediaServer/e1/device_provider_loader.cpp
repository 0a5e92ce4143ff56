/*
 * Reads the library name from the registry, loads that library and asks its entry point for the
 * provider, returning each failure as an outcome instead of reporting it.
 */
#include "Components/MediaServer/e1/device_provider_loader.h"

#include "Platform/Registry/Key.h"

#include <dlfcn.h>

namespace e1 {

DeviceProviderLoad load_device_provider()
{
    namespace Reg = Platform::Registry;
    DeviceProviderLoad result;
    Reg::Key key;
    std::string argument;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kDeviceProviderKey, key, Reg::KEY_READ) != 0 ||
        key.QueryString("E1DeviceProvider", result.library) != 0 || result.library.empty())
        return result;
    (void)key.QueryString("E1DeviceProviderArgument", argument);
    // RTLD_NOW makes an unresolved symbol fail here, with a reason to return, rather than at a
    // later call into the provider.
    void* module = ::dlopen(result.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        result.outcome = DeviceProviderLoad::Outcome::not_loaded;
        result.reason = why ? why : "unknown error";
        return result;
    }
    // A missing entry point and one that returns null both end as no_provider.
    auto entry = reinterpret_cast<DeviceProviderEntry>(::dlsym(module, kDeviceProviderEntry));
    result.provider = entry ? entry(argument.c_str()) : nullptr;
    result.outcome = result.provider ? DeviceProviderLoad::Outcome::loaded : DeviceProviderLoad::Outcome::no_provider;
    return result;
}

} // namespace e1
