#include "Components/MediaServer/e1/device_module.h"

#include "Components/MediaServer/utils/event_log.h"
#include "Platform/Registry/Key.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace e1 {

namespace {

constexpr const char* kServiceKey = "software\\VORQUEN\\Dored Everer";

void report(const std::string& text) noexcept
{
    try {
        utils::report_exception(std::runtime_error(text));
    } catch (const std::exception&) {
        // No event log: nothing more to tell.
    }
}

Digium::DeviceProvider* load()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    std::string library, argument;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kServiceKey, key, Reg::KEY_READ) != 0 ||
        key.QueryString("E1DeviceProvider", library) != 0 || library.empty())
        return nullptr;
    (void)key.QueryString("E1DeviceProviderArgument", argument);
    void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        report("E1 device provider " + library + " cannot be loaded: " + (why ? why : "unknown error"));
        return nullptr;
    }
    auto entry = reinterpret_cast<DeviceProviderEntry>(::dlsym(module, kDeviceProviderEntry));
    Digium::DeviceProvider* provider = entry ? entry(argument.c_str()) : nullptr;
    if (!provider)
        report("E1 device provider " + library + " gives no provider");
    return provider;
}

} // namespace

Digium::DeviceProvider* configured_device_provider()
{
    static std::once_flag once;
    static Digium::DeviceProvider* provider = nullptr;
    std::call_once(once, [] { provider = load(); });
    return provider;
}

} // namespace e1
