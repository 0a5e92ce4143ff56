// The locator's connection point for ILmNotificationEvent, with its per-subscriber filters.
//
// Subscribers sit in slots: the cookie is the slot's position plus one, and a slot freed by
// Unadvise is taken by the next Advise, so cookies stay small and come back. A subscriber
// hears nothing until SetEventFilter gives its cookie a mask; the mask goes with Unadvise,
// so a reused cookie starts without one. SetEventFilter also tells that one subscriber the
// current state for the bits of its new mask (users, lines and terminals added, users
// logged on), every time it is called.
//
// Everything runs under LocatorLock(), events included: subscribers are called with the
// lock held, one after the other in ascending cookie order, and what one answers (or
// whether it fails) changes nothing for the others. A subscriber whose process has gone or
// stopped answering (the call's time-out) is dropped as if it had unadvised, so it holds up
// no later event. A subscriber may call back into the locator on its own thread (the lock
// is re-entrant), also to unadvise itself or another.
#pragma once
#include "Components/Locus/LocatorCommit.h"
#include "Components/Locus/LocatorIndex.h"
#include "Platform/Com/ConnectionPoint.h"

#include <cstdint>
#include <map>
#include <vector>

namespace KELvo::Locus {

class LocatorEvents final : public Platform::IConnectionPoint, public ILocatorEvents {
public:
    // owner: the container that answers for this point and whose reference count it shares
    // (not counted here). index: what the replay reads; it outlives the point.
    LocatorEvents(Platform::IConnectionPointContainer* owner, const LocatorIndex& index);
    LocatorEvents(const LocatorEvents&) = delete;
    LocatorEvents& operator=(const LocatorEvents&) = delete;
    ~LocatorEvents();

    // IUnknown goes to the owner.
    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;

    // IConnectionPoint
    Platform::HRESULT GetConnectionInterface(Platform::IID* piid) override;
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    // CONNECT_E_CANNOTCONNECT for a sink without ILmNotificationEvent.
    Platform::HRESULT Advise(Platform::IUnknown* pUnkSink, Platform::DWORD* pdwCookie) override;
    // The cookie's filter first, then its subscriber; CONNECT_E_NOCONNECTION for a cookie
    // that names no subscriber.
    Platform::HRESULT Unadvise(Platform::DWORD dwCookie) override;
    // The subscribers in cookie order.
    Platform::HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;

    // The owner's IConnectionPointContainer, which has this one point.
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP);
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum);

    // Stores the mask for the cookie (replacing any) and replays the current state to that
    // subscriber for the mask's bits. CONNECT_E_NOCONNECTION, with nothing stored, for a
    // cookie that names no subscriber.
    Platform::HRESULT SetEventFilter(Platform::DWORD cookie, std::int32_t mask);

    // ILocatorEvents: every subscriber whose mask has the event's bit, in cookie order.
    void FireEvent(LM_EVENT event, ILmUserInfo* user, ILmLineInfo* line,
                   const Platform::Bstr& terminalNumber) override;

    // Releases every subscriber and filter (the owner is going away).
    void Clear();

private:
    struct Event {
        LM_EVENT event;
        Platform::ComPtr<ILmUserInfo> user;
        Platform::ComPtr<ILmLineInfo> line;
        Platform::Bstr terminalNumber;
    };

    // The subscriber of the cookie, or null.
    Platform::ComPtr<ILmNotificationEvent> Subscriber(Platform::DWORD cookie) const;
    // Whether the cookie's mask has the event's bit.
    bool Wants(Platform::DWORD cookie, LM_EVENT event) const;
    // The state to tell a subscriber whose new mask is mask, in the order it is told.
    std::vector<Event> ReplayEvents(std::uint32_t mask) const;
    void AddLogon(std::vector<Event>& events, ILmUserInfo* user) const;

    Platform::IConnectionPointContainer* owner_; // not counted: the owner holds the point
    const LocatorIndex& index_;
    std::vector<Platform::ComPtr<ILmNotificationEvent>> slots_; // null: a free slot
    std::map<Platform::DWORD, std::uint32_t> filters_;
};

} // namespace KELvo::Locus
