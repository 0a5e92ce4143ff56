// The small objects through which the client-access module hears of the virtual PBX: each
// is advised on one event source, holds a plain pointer to its owner (no reference, so an
// owner is never kept alive by its own sink), and is ended through ISinkDetach, after which
// events still in flight reach nobody.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

namespace KELvo::LineGate {

using Platform::ComPtr;
using Platform::HRESULT;

// Ends a sink: forgets its owner, then unsubscribes it from its source (a refused
// unsubscription is ignored).
struct ISinkDetach : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{C096405D-38B1-4DB5-9B69-BA258EC3D1D9}");
    virtual HRESULT Detach() = 0;

protected:
    ~ISinkDetach() = default;
};

// What the owner of a virtual-PBX sink is told. Handlers run on the event's thread with
// the sink's lock held, so they only record or post; the sink lock is re-entrant, so a
// handler may detach the sink that calls it.
class ISwitchboardWatchOwner {
public:
    virtual void HandleSwitchboardShutdown() = 0;
    virtual void HandleLineCreated(ISwitchboardLine* line) = 0;

protected:
    ~ISwitchboardWatchOwner() = default;
};

// What the owner of a locator sink is told: a configured line was added or deleted.
class ILocatorWatchOwner {
public:
    virtual void HandleLocatorLineAdded(ILmLineInfo* line) = 0;
    virtual void HandleLocatorLineDeleted(ILmLineInfo* line) = 0;

protected:
    ~ILocatorWatchOwner() = default;
};

// What the owner of a line sink is told. The sink ends its own subscription before it
// reports the line's shutdown. Handlers run on the event's thread with the sink's lock
// held, so they only post; once Detach has returned no handler runs any more.
class ILineWatchOwner {
public:
    virtual void HandleLineShutdown(const Platform::Bstr& lineID) = 0;
    virtual void HandleRingMode(const Platform::Bstr& lineID, std::int32_t mode) = 0;
    virtual void HandleLineBusy(const Platform::Bstr& lineID, Platform::VARIANT_BOOL busy) = 0;
    virtual void HandleHubOfCall(ISwitchboardCallHub* hub, ISwitchboardCall* call) = 0;
    virtual void HandleCallCreated(ISwitchboardCall* call) = 0;
    virtual void HandleMuteChanged(ISwitchboardCall* call, Platform::VARIANT_BOOL mute) = 0;
    virtual void HandleCallDeleted(ISwitchboardCall* call) = 0;

protected:
    ~ILineWatchOwner() = default;
};

// What the owner of a call-hub sink is told, with the context its creator gave the sink.
// The hub is idle when it says so or when the last call it reported added has gone.
class ICallHubWatchOwner {
public:
    virtual void HandleHubCallAdded(const Platform::Bstr& context, ISwitchboardCall* call) = 0;
    virtual void HandleHubCallState(const Platform::Bstr& context, ISwitchboardCall* call, CCR_STATE state) = 0;
    virtual void HandleHubCallRemoved(const Platform::Bstr& context, ISwitchboardCall* call) = 0;
    virtual void HandleHubIdle(const Platform::Bstr& context) = 0;

protected:
    ~ICallHubWatchOwner() = default;
};

// Sinks advised on their sources; each raises the failure of the subscription (E_INVALIDARG
// for a source without connection points). The locator sink asks for line additions and
// deletions only, and a refused filter fails it.
ComPtr<ISinkDetach> CreateSwitchboardWatchSink(ISwitchboardWatchOwner* owner, IVirtualPBX* pbx);
ComPtr<ISinkDetach> CreateLocatorWatchSink(ILocatorWatchOwner* owner, ILocationManager* locator);
// The line and the hub are taken as their event sources: any object with their connection
// point will do.
ComPtr<ISinkDetach> CreateLineWatchSink(ILineWatchOwner* owner, const Platform::Bstr& lineID, Platform::IUnknown* line);
ComPtr<ISinkDetach> CreateCallHubWatchSink(ICallHubWatchOwner* owner, const Platform::Bstr& context,
                                           Platform::IUnknown* hub);

} // namespace KELvo::LineGate
