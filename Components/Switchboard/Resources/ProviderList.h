// The resource manager's list of providers: the working-object pool of each provider its
// configuration names, in configuration order, read through the active object's reader.
#pragma once
#include "Components/Orb/Orb.h"
#include "Platform/Com/ComPtr.h"

#include <vector>

namespace KELvo {

using ProviderList = std::vector<Platform::ComPtr<IWorkingObjectPool>>;

// Reads the list property "Providers" (an object, asked for as VT_UNKNOWN with flags 1)
// and appends each item's working-object pool to `list`, writing the event "Switchboard
// Resource Provider loaded" with each provider's name. Throws ComError: the reader's own
// failure with its error information; the failure of the first item that is not an object,
// not a pool or has no provider. The providers appended before a failure stay.
void ReadProviderList(IConfigObjectReader* reader, ProviderList& list);

// Whether both lists hold the same objects (by identity) in the same order.
bool SameProviders(const ProviderList& a, const ProviderList& b);

} // namespace KELvo
