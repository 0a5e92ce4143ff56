// The user locator: one object per process, which answers ILocationManager from its index,
// follows the store's commits and tells its subscribers what changed.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Locus/KELvoLocus.h"

namespace KELvo::Locus {

// Builds a locator over the configuration: reads the index, then subscribes to the
// configuration's commit notifications. The locator keeps creator (the local factory that
// made it, or null) alive for as long as it lives. Returns the HRESULT of the first failing
// step with the error information set; nothing is kept then.
Platform::HRESULT CreateLocationManager(IConfiguration* configuration, Platform::IUnknown* creator, ILocationManager** out);

} // namespace KELvo::Locus
