// Cutting an object off from its holders in other processes, the way an idle object is
// made to let go of clients that never release it: every connection drops the references
// its peer holds to the object, so that the peer's later calls on it fail with
// RPC_E_DISCONNECTED. Holders in this process are not touched.
#pragma once
#include "Platform/Com/Unknown.h"

#include <cstddef>

namespace Platform::Ipc {

// The number of connections whose peer held the object. A null object gives 0.
std::size_t DisconnectObject(IUnknown* object);

} // namespace Platform::Ipc
