// The connection points of every engine object: the process's queued connection point
// (Components/Common/Delivery) with the engine's delivery rules, and the engine's way of
// raising an event as a call of an event method with its arguments.
//
//     CQueuedConnectionPoint<IThingEvents> events_{this};
//     events_.Raise(&IThingEvents::OnChanged, ComPtr<IThing>(this));   // object arguments held
//
// A subscriber's events are never called on the raising thread: each subscriber has its own
// queue on the process thread pool and hears the events in the order raised. A slow
// subscriber delays only itself; one that falls 10000 events behind gets nothing newer;
// one whose process has gone is removed, with every subscription of the same object, at
// its first failed delivery; any other failure is ignored. A subscriber that answers busy
// (retry later) gets the same event again every 200 ms on the module's clock, without limit,
// its later events waiting behind it.
//
// Every event waiting for delivery holds the point's owner, so what an event holds (calls,
// lines, guards) goes with the owner still alive; an unadvised subscriber's waiting events
// are dropped by the Unadvise itself, not later on a pool thread.
//
// Lock order: the owner's own locks, then the subscriber-list lock (Raise, Advise with its
// hook, Unadvise and removals), then a subscriber's queue lock.
#pragma once
#include "Components/Common/Delivery/DeliveryConnectionPoint.h"

#include <cstddef>
#include <utility>

namespace KELvo {

using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::IUnknown;

inline constexpr std::size_t kSubscriberQueueLimit = 10000;

// One event for one sink: calls the event method with the event's arguments.
using EventCall = CDeliveryConnectionPoint::Call;

// The engine's rules over the layer's: the smaller backlog; the rest are the layer's
// defaults (other failures ignored, busy retried without limit, a null sink refused with
// CONNECT_E_CANNOTCONNECT).
inline DeliveryPointPolicy EnginePointPolicy()
{
    DeliveryPointPolicy policy;
    policy.delivery.backlogLimit = kSubscriberQueueLimit;
    return policy;
}

namespace Detail {
template <class A>
decltype(auto) EventArg(const A& a)
{
    return a;
}
template <class T>
T* EventArg(const ComPtr<T>& p)
{
    return p.Get();
}
} // namespace Detail

template <class I>
class CQueuedConnectionPoint final : public CDeliveryConnectionPoint {
public:
    explicit CQueuedConnectionPoint(Platform::IConnectionPointContainer* owner)
        : CDeliveryConnectionPoint(owner, I::iid, EnginePointPolicy())
    {
    }

    using CDeliveryConnectionPoint::Raise;
    using CDeliveryConnectionPoint::RaiseTo;

    // Arguments are copied into each delivery (pass object arguments as ComPtr so that the
    // delivery holds them until it has run).
    template <class... P, class... A>
    void Raise(HRESULT (I::*method)(P...), A... args)
    {
        Raise(MakeCall(method, std::move(args)...));
    }
    // To the one subscriber, from the advise hook.
    template <class... P, class... A>
    void RaiseTo(DWORD cookie, HRESULT (I::*method)(P...), A... args)
    {
        RaiseTo(cookie, MakeCall(method, std::move(args)...));
    }

    template <class... P, class... A>
    static EventCall MakeCall(HRESULT (I::*method)(P...), A... args)
    {
        return [=](IUnknown* sink) { return (static_cast<I*>(sink)->*method)(Detail::EventArg(args)...); };
    }
};

} // namespace KELvo
