// EventObject: the stop event of a service session. It fires once and stays fired; blocks
// poll it (IsFired), wait on it alone (Wait) or with other synchronisation objects
// (AddSynchronizeTo, then the container's WaitMultiple), or advise an
// IEventObjectNotification sink through its one connection point.
//
// Sinks are told outside every lock: Fire takes a snapshot of the sinks under the lock that
// sets the fired flag and calls them after releasing it, and an Advise that comes after the
// firing tells its own sink before it returns. So each sink is told exactly once, and a sink
// may call the object from any thread. The most recently advised sink is told first. A sink
// that answers RPC_E_SERVERCALL_RETRYLATER is asked again up to ten times, 200 ms apart on
// the object's clock, and then left; one that answers that it is disconnected is unadvised.
#pragma once
#include "Components/Loom/Loom.h"
#include "Platform/Sync/Clock.h"

namespace KELvo::Loom {

// How often and how far apart a sink that answers "retry later" is asked again.
inline constexpr int kNotificationRetries = 10;
inline constexpr std::chrono::milliseconds kNotificationRetryDelay{200};

// The class factory's body (the machine's clock); aggregation is refused.
Platform::HRESULT CreateEventObject(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
// An event object whose retry pauses run on the given clock, which must outlive it.
Platform::HRESULT CreateEventObjectOn(Platform::Sync::Clock& clock, Platform::REFIID riid, void** ppv);

} // namespace KELvo::Loom
