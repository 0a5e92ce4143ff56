// Finding and loading the card ports' device provider that the media service uses: the
// shared library named by the setting "E1DeviceProvider" (below software\VORQUEN\Dored
// Everer), asked for its provider with the text of "E1DeviceProviderArgument". Only the
// setting and the loading live here, so that the service and the consoles that list the
// boards ask the same library the same way; what to tell about a failure is the caller's.
#pragma once
#include "Components/MediaServer/digium/device.h"

#include <string>

namespace e1 {

// The library's entry point.
using DeviceProviderEntry = Digium::DeviceProvider* (*)(const char* argument);
inline constexpr const char* kDeviceProviderEntry = "kelvo_e1_device_provider";
inline constexpr const char* kDeviceProviderKey = "software\\VORQUEN\\Dored Everer";

struct DeviceProviderLoad {
    enum class Outcome { not_configured, not_loaded, no_provider, loaded };
    Outcome outcome = Outcome::not_configured;
    std::string library;             // as the setting names it
    std::string reason;              // why it could not be loaded
    Digium::DeviceProvider* provider = nullptr; // set when loaded
};

// Reads the settings and loads the library. A library once loaded stays loaded for the life
// of the process (the provider it gives lives in it), so a second load of the same library
// gives the same provider.
DeviceProviderLoad load_device_provider();

} // namespace e1
