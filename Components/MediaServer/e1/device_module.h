// The card ports' device provider of the running service (device_provider_loader.h says which
// library that is). The suite ships no such library for hardware; without the setting the
// service drives no card port.
#pragma once
#include "Components/MediaServer/e1/device_provider_loader.h"

namespace e1 {

// The provider, loaded at the first call; none without the setting, or when the library
// cannot be loaded or gives none (told to the event log). The library stays loaded for the
// life of the process.
Digium::DeviceProvider* configured_device_provider();

} // namespace e1
