#include "Components/CallAssistant/LineGate/WatchSinks.h"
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
            std::lock_guard g(m_lock);
            m_owner = nullptr;
        }
        Unadvise();
    }

    std::recursive_mutex& Lock() { return m_lock; }
    Owner* OwnerLocked() { return m_owner; }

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

// Only the line's shutdown concerns the line set; the line's state and its calls are for the
// call table and the user monitor.
class CLineWatchSink final
    : public Platform::ComObject<CLineWatchSink, ISwitchboardLinePrivateEventNotification,
                                 Platform::Via<ISwitchboardLineEventNotification, ISwitchboardLinePrivateEventNotification>,
                                 ISinkDetach> {
public:
    CLineWatchSink(ILineWatchOwner* owner, Bstr lineID) : m_sub(owner), m_lineID(std::move(lineID)) {}
    CSubscription<ILineWatchOwner>& Sub() { return m_sub; }

    HRESULT OnShutdown() override
    {
        ILineWatchOwner* owner = nullptr;
        {
            std::lock_guard g(m_sub.Lock());
            owner = m_sub.OwnerLocked();
            m_sub.Unadvise();
        }
        if (owner) owner->HandleLineShutdown(m_lineID);
        return S_OK;
    }
    HRESULT OnRingModeChanged(std::int32_t) override { return S_OK; }
    HRESULT OnStateChanged(SwitchboardLineState) override { return S_OK; }
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL) override { return S_OK; }
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return S_OK; }
    HRESULT OnInitSwitchboardLine(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override
    {
        return S_OK;
    }
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                         Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override
    {
        return S_OK;
    }
    HRESULT OnConfigurationChanged(const Bstr&, const Bstr&) override { return S_OK; }
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return S_OK; }
    HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override { return S_OK; }
    HRESULT OnCallCreated(ISwitchboardCall*, const SwitchboardCallInfo*) override { return S_OK; }
    HRESULT OnCallDeleted(ISwitchboardCall*, CCR_STATE) override { return S_OK; }
    HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return S_OK; }
    HRESULT OnConnectedIDChanged(ISwitchboardCall*, const Bstr&, const Bstr&) override { return S_OK; }
    HRESULT OnCallStateChanged(ISwitchboardCall*, CCR_STATE, std::int32_t) override { return S_OK; }
    HRESULT OnCallHubChanged(ISwitchboardCall*, ISwitchboardCallHub*, std::int32_t, const Bstr&, const Bstr&) override
    {
        return S_OK;
    }
    HRESULT OnIsMuteChanged(ISwitchboardCall*, Platform::VARIANT_BOOL) override { return S_OK; }
    HRESULT OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment) override { return S_OK; }
    HRESULT OnMonitorDigit(ISwitchboardCall*, std::uint8_t, SDT_MODE, std::int32_t) override { return S_OK; }
    HRESULT OnMonitorCustomTone(ISwitchboardCall*, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t) override { return S_OK; }
    HRESULT Detach() override
    {
        m_sub.Detach();
        return S_OK;
    }

private:
    CSubscription<ILineWatchOwner> m_sub;
    Bstr m_lineID;
};

} // namespace

ComPtr<ISinkDetach> CreateSwitchboardWatchSink(ISwitchboardWatchOwner* owner, IVirtualPBX* pbx)
{
    ComPtr<CSwitchboardWatchSink> sink = CSwitchboardWatchSink::Make(owner);
    sink->Sub().Advise(pbx, IID_ISwitchboardEventNotification, static_cast<ISwitchboardEventNotification*>(sink.Get()));
    return ComPtr<ISinkDetach>(sink.Get());
}

ComPtr<ISinkDetach> CreateLocatorWatchSink(ILocatorWatchOwner* owner, ILocationManager* locator)
{
    ComPtr<CLocatorWatchSink> sink = CLocatorWatchSink::Make(owner);
    sink->Sub().Advise(locator, IID_ILmNotificationEvent, static_cast<ILmNotificationEvent*>(sink.Get()));
    if (HRESULT hr = locator->SetEventFilter(sink->Sub().Cookie(), LME_LINE_ADDED | LME_LINE_DELETED);
        Platform::FAILED(hr)) {
        sink->Detach();
        ThrowComErrorInfo(hr);
    }
    return ComPtr<ISinkDetach>(sink.Get());
}

ComPtr<ISinkDetach> CreateLineWatchSink(ILineWatchOwner* owner, const Bstr& lineID, ISwitchboardLine* line)
{
    ComPtr<CLineWatchSink> sink = CLineWatchSink::Make(owner, lineID);
    sink->Sub().Advise(line, IID_ISwitchboardLinePrivateEventNotification,
                       static_cast<ISwitchboardLinePrivateEventNotification*>(sink.Get()));
    return ComPtr<ISinkDetach>(sink.Get());
}

} // namespace KELvo::LineGate
