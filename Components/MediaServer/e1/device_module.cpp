/*
 * Loads the device provider once per process, reports a failed load to the event log and hands the
 * same pointer to later callers.
 */
#include "Components/MediaServer/e1/device_module.h"

#include "Components/MediaServer/utils/event_log.h"

#include <mutex>
#include <stdexcept>
#include <string>

namespace e1 {

namespace {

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
    const DeviceProviderLoad loaded = load_device_provider();
    // A missing setting is a normal setup and stays silent; only a library that was named but gave
    // no provider is reported.
    switch (loaded.outcome) {
    case DeviceProviderLoad::Outcome::not_loaded:
        report("E1 device provider " + loaded.library + " cannot be loaded: " + loaded.reason);
        break;
    case DeviceProviderLoad::Outcome::no_provider:
        report("E1 device provider " + loaded.library + " gives no provider");
        break;
    case DeviceProviderLoad::Outcome::not_configured:
    case DeviceProviderLoad::Outcome::loaded:
        break;
    }
    return loaded.provider;
}

} // namespace

Digium::DeviceProvider* configured_device_provider()
{
    static std::once_flag once;
    static Digium::DeviceProvider* provider = nullptr;
    // A null result is kept as well, so a setting changed later has no effect until the process
    // restarts.
    std::call_once(once, [] { provider = load(); });
    return provider;
}

} // namespace e1
