// The connection point through which the manager object (OnShutdown) and every active
// proxy (OnReload, OnFinalUnload) publish their events.
//
// Sinks are kept newest first and fired in that order; cookies count up from 1, skip 0
// and any cookie still in use, and are never reused while their sink is advised. The lock
// is re-entrant and held across the whole of a firing and across the owner's advise hook,
// so advises, unadvises and firings of one point are serialised; a sink that calls back
// into the same point from its own thread may remove itself. A sink answering
// RPC_E_SERVERCALL_RETRYLATER is called again every 200 ms for as long as it answers so;
// one whose process has gone (RPC_S_SERVER_UNAVAILABLE, RPC_E_DISCONNECTED) is removed
// during the firing and the others are still called.
//
//     class CThing : public ComObject<CThing, IThing, IConnectionPointContainer> {
//         CEventConnectionPoint<IThingEvents> events_{this};
//         HRESULT FindConnectionPoint(...) override { return events_.Find(riid, ppCP); }
//         void Changed() { events_.FireToAll(&IThingEvents::OnChanged); }
//     };
#pragma once
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Sync/Clock.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <vector>

namespace KELvo::Orb {

using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::IConnectionPoint;
using Platform::IConnectionPointContainer;
using Platform::IEnumConnectionPoints;
using Platform::IEnumConnections;
using Platform::IID;
using Platform::IUnknown;
using Platform::REFIID;
using Platform::ULONG;

// A snapshot enumerator of connections (each sink held by it) in the order given; Next
// wants its count-fetched pointer even for one item.
struct Connection {
    ComPtr<IUnknown> sink;
    DWORD cookie;
    // As the enumerator hands it out (without a reference of its own).
    Platform::CONNECTDATA Get() const { return {sink.Get(), cookie}; }
};
HRESULT MakeConnectionsEnum(std::vector<Connection> connections, IEnumConnections** ppEnum);
// An enumerator of one connection point.
HRESULT MakePointsEnum(IConnectionPoint* point, IEnumConnectionPoints** ppEnum);

// The part that does not depend on the event interface.
class CEventConnectionPointBase : public IConnectionPoint {
public:
    // Called at the end of every successful Advise with the new cookie, under the lock.
    using AdviseHook = std::function<void(DWORD cookie)>;

    // owner: the container that answers for this point and whose count it shares.
    CEventConnectionPointBase(IConnectionPointContainer* owner, const IID& iid);
    CEventConnectionPointBase(const CEventConnectionPointBase&) = delete;
    CEventConnectionPointBase& operator=(const CEventConnectionPointBase&) = delete;
    ~CEventConnectionPointBase();

    void SetAdviseHook(AdviseHook hook) { hook_ = std::move(hook); }
    // The wait between two calls to a sink that answers retry-later; tests hand in a
    // virtual clock.
    void SetClock(Platform::Sync::Clock& clock) { clock_ = &clock; }

    // IUnknown goes to the owner.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetConnectionInterface(IID* piid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    // The owner's IConnectionPointContainer with this one point.
    HRESULT Find(REFIID riid, IConnectionPoint** ppCP);
    HRESULT EnumPoints(IEnumConnectionPoints** ppEnum);

    // Removes one entry (sink and cookie); nothing when the cookie is not advised.
    void RemoveSink(DWORD cookie);
    // Releases every sink (the owner is going away).
    void Clear();
    std::size_t SinkCount() const;

protected:
    // Calls send for every sink, newest first, holding the lock; send may remove the sink
    // it is given (through the retry rules below or RemoveSink).
    void FireEach(const std::function<HRESULT(IUnknown* sink)>& call);
    // Calls send for the sink of one cookie; E_UNEXPECTED when the cookie is not advised.
    HRESULT FireOne(DWORD cookie, const std::function<HRESULT(IUnknown* sink)>& call);

private:
    struct Entry {
        ComPtr<IUnknown> sink; // held as the event interface
        DWORD cookie;
    };
    // One call with the retry and removal rules.
    HRESULT Send(std::list<Entry>::iterator it, const std::function<HRESULT(IUnknown* sink)>& call);

    IConnectionPointContainer* owner_; // not counted: the owner holds the point
    IID iid_;
    AdviseHook hook_;
    Platform::Sync::Clock* clock_;
    mutable std::recursive_mutex mutex_;
    std::list<Entry> sinks_; // newest at the front
    std::map<DWORD, std::list<Entry>::iterator> cookies_;
    DWORD next_ = 1;
};

template <class I>
class CEventConnectionPoint final : public CEventConnectionPointBase {
public:
    explicit CEventConnectionPoint(IConnectionPointContainer* owner) : CEventConnectionPointBase(owner, I::iid) {}

    // Fire to all: calls method with args on every sink; results are ignored.
    template <class... P, class... A>
    void FireToAll(HRESULT (I::*method)(P...), A... args)
    {
        FireEach([&](IUnknown* sink) { return (static_cast<I*>(sink)->*method)(args...); });
    }
    // Fire to one; E_UNEXPECTED for a cookie that is not advised, else the sink's result.
    template <class... P, class... A>
    HRESULT FireTo(DWORD cookie, HRESULT (I::*method)(P...), A... args)
    {
        return FireOne(cookie, [&](IUnknown* sink) { return (static_cast<I*>(sink)->*method)(args...); });
    }
};

} // namespace KELvo::Orb
