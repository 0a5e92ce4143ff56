// Connection points: how an object hands events to the sinks its clients advise.
//
//     class CThing : public ComObject<CThing, IThing, ConnectionPointContainerImpl> {
//         CThing() { events_ = &AddConnectionPoint(DIID__DThingEvents); }
//         void Changed() { events_->FireDispatch(1, args, 1); } // no lock held while sinks run
//         ConnectionPoint* events_;
//     };
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk = nullptr;
    DWORD dwCookie = 0;
};

struct IEnumConnections : IUnknown {
    static constexpr GUID iid = MakeGuid("{B196B287-BAB4-101A-B69C-00AA00341D07}");
    // Each item's pUnk carries a reference the caller releases.
    virtual HRESULT Next(ULONG celt, CONNECTDATA* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;

protected:
    ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
    static constexpr GUID iid = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT GetConnectionInterface(IID* piid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    // The sink must answer the connection interface (else CONNECT_E_CANNOTCONNECT).
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    // An unknown or already used cookie is CONNECT_E_NOCONNECTION.
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
    static constexpr GUID iid = MakeGuid("{B196B285-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT Next(ULONG celt, IConnectionPoint** items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr GUID iid = MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

inline constexpr GUID IID_IConnectionPoint = IConnectionPoint::iid;
inline constexpr GUID IID_IConnectionPointContainer = IConnectionPointContainer::iid;
inline constexpr GUID IID_IEnumConnections = IEnumConnections::iid;
inline constexpr GUID IID_IEnumConnectionPoints = IEnumConnectionPoints::iid;

// Enumerators over a copy of the items as they are now, for any connection point or
// container. The copy holds a reference to each item until the last enumerator sharing it
// goes, so take it under the lock that guards the items; each item handed out carries a
// reference of its own. Throw std::bad_alloc.
ComPtr<IEnumConnections> NewConnectionsEnum(const std::vector<CONNECTDATA>& items);
ComPtr<IEnumConnectionPoints> NewConnectionPointsEnum(const std::vector<IConnectionPoint*>& points);

// One connection point of a container. It lives inside its container and shares the
// container's reference count, so a client holding the point keeps the container.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer* container, const IID& iid);
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* piid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    const IID& Interface() const { return iid_; }
    // A copy of the sinks (each as the connection interface, held), taken under the
    // lock; callers call the sinks after the lock is gone, so a sink may advise or
    // unadvise from inside its event.
    std::vector<ComPtr<IUnknown>> Sinks() const;
    bool HasSinks() const;
    // Calls f(I*) for every sink; returns the first failure, after calling all.
    template <class I, class F>
    HRESULT Fire(F&& f) const
    {
        HRESULT first = S_OK;
        for (const ComPtr<IUnknown>& s : Sinks()) {
            HRESULT hr = f(static_cast<I*>(static_cast<IUnknown*>(s.Get())));
            if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        }
        return first;
    }
    // Calls member id of every sink through IDispatch::Invoke with the arguments in
    // natural order; returns the first failure, after calling all.
    HRESULT FireDispatch(DISPID id, const Variant* args, std::size_t count) const;
    // Drops every sink (the container is going away).
    void UnadviseAll();

private:
    IConnectionPointContainer* container_; // not counted: the container owns the point
    IID iid_;
    mutable std::mutex mutex_; // guards sinks_ and next_; never held while a sink runs
    std::map<DWORD, ComPtr<IUnknown>> sinks_;
    DWORD next_ = 1;
};

// IConnectionPointContainer for an object with a fixed set of connection points,
// added in its constructor. List it among the interfaces of ComObject.
class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

protected:
    ConnectionPointContainerImpl() = default;
    ~ConnectionPointContainerImpl();
    ConnectionPoint& AddConnectionPoint(const IID& iid);
    ConnectionPoint* FindPoint(const IID& iid) const;

private:
    std::vector<std::unique_ptr<ConnectionPoint>> points_;
};

} // namespace Platform
