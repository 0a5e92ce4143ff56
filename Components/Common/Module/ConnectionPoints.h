// A sink subscribed to an object's connection point for one interface, and the
// subscription ended. Failures are raised as ComError.
#pragma once
#include "Platform/Com/ConnectionPoint.h"

namespace KELvo {

// The cookie of the new subscription. A null container, or a null sink, raises
// E_INVALIDARG; a missing point and a refused subscription raise their results.
Platform::DWORD AdviseConnectionPoint(Platform::IConnectionPointContainer* container, Platform::REFIID iid,
                                      Platform::IUnknown* sink);
// Raises a failing Unadvise (an unknown cookie, a container without the point).
void UnadviseConnectionPoint(Platform::IConnectionPointContainer* container, Platform::REFIID iid,
                             Platform::DWORD cookie);

} // namespace KELvo
