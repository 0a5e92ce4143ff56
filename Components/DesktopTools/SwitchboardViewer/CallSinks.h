// The sinks of a call window and of a call-hub window. CallEventSink keeps the call window
// subscribed to the call's events, which it receives and ignores. CallHubEventSink passes the
// hub's events to its window on the window's thread, in order; once the hub is idle it
// releases the hub and the window becomes inert.
#pragma once
#include "Components/DesktopTools/SwitchboardViewer/GuiPost.h"
#include "Components/DesktopTools/SwitchboardViewer/Subscription.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Object.h"

namespace KELvo::SwitchboardViewer {

class CCallHubWindow;

class CCallEventSink final : public Platform::ComObject<CCallEventSink, ISwitchboardCallResourceEventNotification> {
public:
    static constexpr bool aggregatable = false;
    using HRESULT = Platform::HRESULT;

    // Subscribes to the call's events; throws the engine's ComError.
    void Connect(ISwitchboardCall* call);
    void Disconnect() { subscription_.End(); }

    HRESULT OnResourceSelected(ISwitchboardCall*, std::int32_t, Platform::IUnknown*) override { return Platform::S_OK; }
    HRESULT OnResourceSelectionFailed(ISwitchboardCall*, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnResourceEvent(ISwitchboardCall*, Platform::IUnknown*, std::int32_t, const Platform::Variant*) override
    {
        return Platform::S_OK;
    }
    HRESULT BeforeMediaDisabled(ISwitchboardCall*) override { return Platform::S_OK; }
    HRESULT AfterMediaEnabled(ISwitchboardCall*) override { return Platform::S_OK; }
    HRESULT OnIdle(ISwitchboardCall*) override { return Platform::S_OK; }

private:
    CSubscription subscription_;
};

class CCallHubEventSink final : public Platform::ComObject<CCallHubEventSink, ISwitchboardCallHubEventNotification> {
public:
    static constexpr bool aggregatable = false;
    using HRESULT = Platform::HRESULT;

    // Subscribes to the hub's events for the window; throws the engine's ComError.
    CCallHubEventSink(CCallHubWindow& window, Platform::ComPtr<ISwitchboardCallHub> hub);
    void Connect();
    // The window's end: nothing more reaches it, and the hub is released.
    void Close();
    // The hub, null once it went idle.
    ISwitchboardCallHub* Hub() const { return m_pCallHub.Get(); }

    HRESULT OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall*, const SwitchboardCallInfo*) override { return Refresh(); }
    HRESULT OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall*, CCR_STATE) override { return Refresh(); }
    HRESULT OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall*) override { return Refresh(); }
    HRESULT OnIdle(ISwitchboardCallHub*) override;
    HRESULT OnDataChanged(ISwitchboardCallHub*, const Platform::Bstr&) override { return Platform::S_OK; }

private:
    HRESULT Refresh();

    CGuiPost post_;
    CCallHubWindow* m_frmCallHub;
    Platform::ComPtr<ISwitchboardCallHub> m_pCallHub;
    CSubscription subscription_;
};

} // namespace KELvo::SwitchboardViewer
