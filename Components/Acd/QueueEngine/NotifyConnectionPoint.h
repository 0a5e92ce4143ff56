// The connection points of the distributor's notification interfaces are the delivery
// layer's queued points (Components/Common/Delivery): every notification reaches every
// advised sink away from the thread and the lock that caused it, each sink through a queue of
// its own, in the order fired, a slow or busy sink delaying only itself.
//
// The distributor's rules, per sink: a sink that answers it is busy (retry later) is called
// again after 200 ms on the module clock, without limit, its later notifications waiting
// behind; one whose process has gone is removed with every subscription of the same object;
// any other answer, failure or not, ends that notification and the next one follows. A sink
// with 100000 notifications undelivered is no longer fed (it stays advised). A null sink is
// answered E_POINTER.
//
// The point lives inside its owner and shares its reference count; every pending delivery
// holds the owner (and so what the owner holds, the engine core among it), so the owner
// outlives its pending notifications. The owner's lock (recursive, given) guards the
// subscriptions and is held while notifications are posted, never while they are delivered.
//
//   CDeliveryConnectionPoint m_events{this, IID_IACDAgentNotification, NotifyPolicy(), &m_lock};
//   m_events.Raise([state](IUnknown* sink) {
//       return static_cast<IACDAgentNotification*>(sink)->OnStateChanged(state);
//   });
#pragma once
#include "Components/Common/Delivery/DeliveryConnectionPoint.h"

#include <cstddef>
#include <initializer_list>

namespace KELvo::Acd {

inline constexpr std::size_t kSinkBacklogLimit = 100000;

// One notification to one sink: calls the method on the sink (given as the point's
// interface) with the arguments it carries by value.
using SinkCall = CDeliveryConnectionPoint::Call;

// The distributor's delivery rules, with the backlog at which a sink is no longer fed.
DeliveryPointPolicy NotifyPolicy(std::size_t backlogLimit = kSinkBacklogLimit);

// FindConnectionPoint of an object with several points: the one whose interface is `riid`,
// handed out with a reference; CONNECT_E_NOCONNECTION when none is.
Platform::HRESULT FindConnectionPointAmong(std::initializer_list<CDeliveryConnectionPoint*> points,
                                           Platform::REFIID riid, Platform::IConnectionPoint** point);

} // namespace KELvo::Acd
