/*
 * Turns events of the switchboard, the locator, a line and a call hub into calls on an owner's
 * plain interface. A factory makes the sink, subscribes it to its source and returns it as
 * ISinkDetach; an event to be reported then takes the sink's lock, reads the owner pointer and
 * calls the owner with the lock still held. Lock, owner and cookie live in one shared template. An
 * owner has to call Detach before it is destroyed: releasing the returned pointer alone leaves the
 * source holding the sink, and the sink pointing at the owner.
 */
#include "Components/CallAssistant/LineGate/WatchSinks.h"
#include "Components/CallAssistant/LineGate/LineWatchSinkBase.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::LineGate {

namespace {

using Platform::Bstr;
using Platform::IConnectionPointContainer;
using Platform::S_OK;

// The subscription and the owner pointer every sink keeps, under a re-entrant lock: an
// owner may detach the sink that is calling it.
template <class Owner>
class CSubscription {
public:
    explicit CSubscription(Owner* owner) : m_owner(owner) {}

    // The call into the source is made before the lock is taken. A null source, or one without
    // connection points, leaves the container empty; the call then raises E_INVALIDARG and the
    // members stay unchanged.
    void Advise(Platform::IUnknown* source, const Platform::IID& iid, Platform::IUnknown* sink)
    {
        ComPtr<IConnectionPointContainer> container;
        if (source) source->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid());
        const Platform::DWORD cookie = AdviseConnectionPoint(container.Get(), iid, sink);
        std::lock_guard g(m_lock);
        m_iid = iid;
        m_cookie = cookie;
        m_source = std::move(container);
    }

    // Ends the subscription (a refused Unadvise is ignored); the owner stays.
    void Unadvise()
    {
        ComPtr<IConnectionPointContainer> source;
        {
            std::lock_guard g(m_lock);
            // Moving the pointer out lets just one caller end the subscription: a second call, or
            // Detach after a line's shutdown, finds it empty and returns. The cookie keeps its
            // value, so m_source, not m_cookie, tells whether a subscription is live.
            source = std::move(m_source);
        }
        if (!source) return;
        try {
            UnadviseConnectionPoint(source.Get(), m_iid, m_cookie);
        } catch (const ComError&) {
        }
    }

    void Detach()
    {
        {
            // The owner is cleared before the source is told, so events arriving in between find
            // nobody. Taking the lock waits for a handler on another thread; on the handler's own
            // thread it does not wait, and Detach returns with that handler still on the stack.
            std::lock_guard g(m_lock);
            m_owner = nullptr;
        }
        Unadvise();
    }

    std::recursive_mutex& Lock() { return m_lock; }
    // Call with Lock() held, and use the pointer only while it is held: once a Detach on another
    // thread has returned, the owner may be destroyed.
    Owner* OwnerLocked() { return m_owner; }

    // Needed for the locator's event filter, which is set by cookie. It is 0 until Advise has
    // succeeded.
    Platform::DWORD Cookie()
    {
        std::lock_guard g(m_lock);
        return m_cookie;
    }

private:
    std::recursive_mutex m_lock;
    Owner* m_owner;
    ComPtr<IConnectionPointContainer> m_source;
    Platform::IID m_iid{};
    Platform::DWORD m_cookie = 0;
};

class CSwitchboardWatchSink final
    : public Platform::ComObject<CSwitchboardWatchSink, ISwitchboardEventNotification, ISinkDetach> {
public:
    explicit CSwitchboardWatchSink(ISwitchboardWatchOwner* owner) : m_sub(owner) {}
    CSubscription<ISwitchboardWatchOwner>& Sub() { return m_sub; }

    // Unlike the line sink, this one keeps its subscription on shutdown; Detach ends it.
    HRESULT OnShutdown() override
    {
        std::lock_guard g(m_sub.Lock());
        if (auto* owner = m_sub.OwnerLocked()) owner->HandleSwitchboardShutdown();
        return S_OK;
    }
    HRESULT OnLineCreated(ISwitchboardLine* line) override
    {
        std::lock_guard g(m_sub.Lock());
        if (auto* owner = m_sub.OwnerLocked()) owner->HandleLineCreated(line);
        return S_OK;
    }
    HRESULT OnLineDeleted(ISwitchboardLine*) override { return S_OK; }
    HRESULT Detach() override
    {
        m_sub.Detach();
        return S_OK;
    }

private:
    CSubscription<ISwitchboardWatchOwner> m_sub;
};

class CLocatorWatchSink final : public Platform::ComObject<CLocatorWatchSink, ILmNotificationEvent, ISinkDetach> {
public:
    explicit CLocatorWatchSink(ILocatorWatchOwner* owner) : m_sub(owner) {}
    CSubscription<ILocatorWatchOwner>& Sub() { return m_sub; }

    HRESULT OnLmEvent(LM_EVENT event, ILmUserInfo*, ILmLineInfo* line, const Bstr&) override
    {
        std::lock_guard g(m_sub.Lock());
        auto* owner = m_sub.OwnerLocked();
        if (!owner) return S_OK;
        // Any other event is dropped here, including one that might arrive after the subscription
        // but before the factory has set the filter.
        if (event == LME_LINE_ADDED) owner->HandleLocatorLineAdded(line);
        else if (event == LME_LINE_DELETED) owner->HandleLocatorLineDeleted(line);
        return S_OK;
    }
    HRESULT Detach() override
    {
        m_sub.Detach();
        return S_OK;
    }

private:
    CSubscription<ILocatorWatchOwner> m_sub;
};

// A client's line: its shutdown, ring mode and busy, and what becomes of its calls, go to
// the client; call states reach the client through the calls' hubs instead.
class CLineWatchSink final
    : public Platform::ComObject<CLineWatchSink, CLineWatchSinkBase,
                                 Platform::Via<ISwitchboardLineEventNotification, CLineWatchSinkBase>, ISinkDetach> {
public:
    // The line's own events do not carry its ID, so the sink keeps the one it was made with and
    // adds it to the shutdown, ring and busy reports.
    CLineWatchSink(ILineWatchOwner* owner, Bstr lineID) : m_sub(owner), m_lineID(std::move(lineID)) {}
    CSubscription<ILineWatchOwner>& Sub() { return m_sub; }

    HRESULT OnShutdown() override
    {
        std::lock_guard g(m_sub.Lock());
        // Unadvise, not Detach: the owner stays set, so the report below still reaches it. This
        // locks again on the same thread, which the recursive mutex permits.
        m_sub.Unadvise();
        if (auto* owner = m_sub.OwnerLocked()) owner->HandleLineShutdown(m_lineID);
        return S_OK;
    }
    HRESULT OnRingModeChanged(std::int32_t mode) override
    {
        return Forward([&](ILineWatchOwner* owner) { owner->HandleRingMode(m_lineID, mode); });
    }
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL busy) override
    {
        return Forward([&](ILineWatchOwner* owner) { owner->HandleLineBusy(m_lineID, busy); });
    }
    HRESULT OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info) override
    {
        return Forward([&](ILineWatchOwner* owner) {
            // The hub goes first, so the owner knows it before it hears of the call. Without a hub
            // in the info only the call is reported.
            if (info && info->pCallHub) owner->HandleHubOfCall(info->pCallHub.Get(), call);
            owner->HandleCallCreated(call);
        });
    }
    HRESULT OnIsMuteChanged(ISwitchboardCall* call, Platform::VARIANT_BOOL mute) override
    {
        return Forward([&](ILineWatchOwner* owner) { owner->HandleMuteChanged(call, mute); });
    }
    HRESULT Detach() override
    {
        m_sub.Detach();
        return S_OK;
    }

protected:
    void OnCallHubChange(ISwitchboardCall* call, ISwitchboardCallHub* hub, std::int32_t) override
    {
        // A null hub is dropped, so the owner is not told here that a call has lost its hub.
        if (hub) Forward([&](ILineWatchOwner* owner) { owner->HandleHubOfCall(hub, call); });
    }
    void OnCallGone(ISwitchboardCall* call) override
    {
        Forward([&](ILineWatchOwner* owner) { owner->HandleCallDeleted(call); });
    }

private:
    // The owner's handlers only post, so they run under the sink lock: Detach, which takes
    // it, returns only once no handler is running.
    template <class F>
    HRESULT Forward(F&& f)
    {
        std::lock_guard g(m_sub.Lock());
        if (auto* owner = m_sub.OwnerLocked()) f(owner);
        return S_OK;
    }

    CSubscription<ILineWatchOwner> m_sub;
    Bstr m_lineID;
};

// A hub of a client's call: counts the calls it reported added and not yet removed, and
// takes the last one's removal for the hub's idleness.
class CCallHubWatchSink final
    : public Platform::ComObject<CCallHubWatchSink, ISwitchboardCallHubEventNotification, ISinkDetach> {
public:
    // The context comes back unchanged with each report, so one owner can tell several hubs apart.
    // The hub reference is held until Detach, separately from the subscription's.
    CCallHubWatchSink(ICallHubWatchOwner* owner, Bstr context, Platform::IUnknown* hub)
        : m_sub(owner), m_context(std::move(context)), m_hub(hub)
    {
    }
    CSubscription<ICallHubWatchOwner>& Sub() { return m_sub; }

    HRESULT OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall* call, const SwitchboardCallInfo*) override
    {
        std::lock_guard g(m_sub.Lock());
        ++m_calls;
        if (auto* owner = m_sub.OwnerLocked()) owner->HandleHubCallAdded(m_context, call);
        return S_OK;
    }
    HRESULT OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall* call, CCR_STATE state) override
    {
        std::lock_guard g(m_sub.Lock());
        if (auto* owner = m_sub.OwnerLocked()) owner->HandleHubCallState(m_context, call, state);
        return S_OK;
    }
    HRESULT OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall* call) override
    {
        std::lock_guard g(m_sub.Lock());
        --m_calls;
        auto* owner = m_sub.OwnerLocked();
        if (!owner) return S_OK;
        owner->HandleHubCallRemoved(m_context, call);
        // With two calls added, the first removal leaves 1 and reports only itself; the second
        // leaves 0 and also reports the hub idle. If the hub then raises OnIdle too, the owner
        // hears of idleness twice and must accept that.
        if (m_calls == 0) owner->HandleHubIdle(m_context);
        return S_OK;
    }
    // Passes on the hub's word whatever m_calls says, and does not reset the count.
    HRESULT OnIdle(ISwitchboardCallHub*) override
    {
        std::lock_guard g(m_sub.Lock());
        if (auto* owner = m_sub.OwnerLocked()) owner->HandleHubIdle(m_context);
        return S_OK;
    }
    HRESULT OnDataChanged(ISwitchboardCallHub*, const Bstr&) override { return S_OK; }
    HRESULT Detach() override
    {
        m_sub.Detach();
        // Declared outside the guarded block, so the reference is released after that guard is
        // gone; the last release may destroy the hub. A second Detach finds m_hub empty.
        ComPtr<Platform::IUnknown> hub;
        {
            std::lock_guard g(m_sub.Lock());
            hub = std::move(m_hub);
        }
        return S_OK;
    }

private:
    CSubscription<ICallHubWatchOwner> m_sub;
    Bstr m_context;
    ComPtr<Platform::IUnknown> m_hub;
    std::int32_t m_calls = 0;
};

} // namespace

ComPtr<ISinkDetach> CreateSwitchboardWatchSink(ISwitchboardWatchOwner* owner, IVirtualPBX* pbx)
{
    ComPtr<CSwitchboardWatchSink> sink = CSwitchboardWatchSink::Make(owner);
    // The sink inherits IUnknown through several interfaces, so the cast picks which one to pass.
    // Events can arrive before this function returns, so the owner must be ready for them when it
    // calls.
    sink->Sub().Advise(pbx, IID_ISwitchboardEventNotification, static_cast<ISwitchboardEventNotification*>(sink.Get()));
    return ComPtr<ISinkDetach>(sink.Get());
}

ComPtr<ISinkDetach> CreateLocatorWatchSink(ILocatorWatchOwner* owner, ILocationManager* locator)
{
    ComPtr<CLocatorWatchSink> sink = CLocatorWatchSink::Make(owner);
    sink->Sub().Advise(locator, IID_ILmNotificationEvent, static_cast<ILmNotificationEvent*>(sink.Get()));
    // The filter needs the cookie, so it can only follow the subscription. On refusal the sink is
    // detached before the error is raised; otherwise the locator would keep a sink whose owner
    // never received the means to end it.
    if (HRESULT hr = locator->SetEventFilter(sink->Sub().Cookie(), LME_LINE_ADDED | LME_LINE_DELETED);
        Platform::FAILED(hr)) {
        sink->Detach();
        ThrowComErrorInfo(hr);
    }
    return ComPtr<ISinkDetach>(sink.Get());
}

ComPtr<ISinkDetach> CreateLineWatchSink(ILineWatchOwner* owner, const Bstr& lineID, Platform::IUnknown* line)
{
    ComPtr<CLineWatchSink> sink = CLineWatchSink::Make(owner, lineID);
    // Only the private event interface is subscribed, though the sink answers for the plain line
    // interface through the same base.
    sink->Sub().Advise(line, IID_ISwitchboardLinePrivateEventNotification,
                       static_cast<ISwitchboardLinePrivateEventNotification*>(sink.Get()));
    return ComPtr<ISinkDetach>(sink.Get());
}

ComPtr<ISinkDetach> CreateCallHubWatchSink(ICallHubWatchOwner* owner, const Bstr& context, Platform::IUnknown* hub)
{
    ComPtr<CCallHubWatchSink> sink = CCallHubWatchSink::Make(owner, context, hub);
    // If this raises, the local pointer is the one that frees the sink, and the hub reference goes
    // with it.
    sink->Sub().Advise(hub, IID_ISwitchboardCallHubEventNotification,
                       static_cast<ISwitchboardCallHubEventNotification*>(sink.Get()));
    return ComPtr<ISinkDetach>(sink.Get());
}

} // namespace KELvo::LineGate
