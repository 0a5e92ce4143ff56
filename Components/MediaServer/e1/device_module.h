// The card ports' device provider of the running service: the shared library that the
// setting "E1DeviceProvider" (below software\VORQUEN\Dored Everer) names, asked once for its
// provider with the text of "E1DeviceProviderArgument". The suite ships no such library for
// hardware; without the setting the service drives no card port.
#pragma once
#include "Components/MediaServer/digium/device.h"

namespace e1 {

// The library's entry point.
using DeviceProviderEntry = Digium::DeviceProvider* (*)(const char* argument);
inline constexpr const char* kDeviceProviderEntry = "kelvo_e1_device_provider";

// The provider, loaded at the first call; none without the setting, or when the library
// cannot be loaded or gives none (told to the event log). The library stays loaded for the
// life of the process.
Digium::DeviceProvider* configured_device_provider();

} // namespace e1
