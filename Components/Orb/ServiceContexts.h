// What the service locator hands out besides the contexts themselves: the service-context
// object (one service's name and context, fixed when made), the enumerator over a snapshot
// of the locator's table, and the collection object over the locator.
#pragma once
#include "Components/Loom/Loom.h"
#include "Platform/Com/ComPtr.h"

#include <utility>
#include <vector>

namespace KELvo::Orb {

// One entry of the locator's table: the service's name and its context.
using ServiceEntry = std::pair<Platform::Bstr, Platform::ComPtr<Platform::IDispatchEx>>;

// A service-context object over a copy of the name and a reference to the context.
Platform::ComPtr<IServiceCtx> MakeServiceCtx(const Platform::Bstr& name, Platform::IDispatchEx* context);

// An enumerator over its own copy of the entries, at position 0.
Platform::ComPtr<IEnumServiceCtx> MakeServiceCtxEnum(std::vector<ServiceEntry> entries);

// The collection object: each member first asks the locator's IAccessLock for a lock and
// fails as that call fails.
Platform::ComPtr<IServices> MakeServices(IAccessLock* locator);

} // namespace KELvo::Orb
