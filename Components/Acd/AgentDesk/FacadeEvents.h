// The event connection point of the facade objects (the root, the agent and the phone
// session): one delivery point of the shared layer per object, under the object's own lock.
// A desktop is never called on the thread that raises an event: every subscription has its
// own queue, so each desktop receives one object's events in the order raised and a slow
// desktop delays only itself.
//
// Delivery, per subscription: Invoke with LOCALE_USER_DEFAULT; a desktop answering busy is
// called again every 200 ms of the module clock, without limit, its later events waiting
// behind; one whose connection failed is dropped with every subscription of the same sink;
// any other answer is ignored. A subscription with 100000 events waiting receives nothing
// more, ever (it stays linked until it is unadvised or dropped); the OnInit of a new
// subscription is queued whatever its backlog.
//
// Raising only appends the event to each subscription under the object's lock, which fixes
// the order every desktop sees; the deliveries of the subscriptions that were idle are handed
// to the pool after that lock is let go, so that raising from several threads does not queue
// them behind each other's pool hand-offs.
//
//   CDeliveryConnectionPoint events_{this, DIID_DCallCenterCSEvents, kFacadeEvents, &lock_};
//   events_.SetAdviseHook([this](DWORD cookie) { events_.RaiseInvokeTo(cookie, 1, {config}); });
//   events_.RaiseInvoke(3, {Variant(queueId)});
#pragma once
#include "Components/Common/Delivery/DeliveryConnectionPoint.h"

#include <cstddef>
#include <cstdint>

namespace KELvo::Acd::Desk {

inline constexpr std::size_t kEventBacklogLimit = 100000;
inline constexpr std::uint32_t kBusyRetryMs = kDeliveryRetryMs;

inline constexpr DeliveryPointPolicy kFacadeEvents = [] {
    DeliveryPointPolicy p;
    p.delivery.backlogLimit = kEventBacklogLimit;
    p.delivery.otherFailure = OtherFailure::Ignore;
    p.nullSink = Platform::E_POINTER;
    p.startAfterLock = true;
    return p;
}();

} // namespace KELvo::Acd::Desk
