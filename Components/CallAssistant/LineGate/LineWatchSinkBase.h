// What every line sink of the client-access module shares: the line's compound events
// (its first report and a call's deletion) taken apart into the single events they stand
// for, in one fixed order, so that a sink handles each kind of change in one place.
//
// The three internal notifications say what became of a call; a sink overrides those and
// the single line events it cares about. Every other event answers S_OK.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"

namespace KELvo::LineGate {

class CLineWatchSinkBase : public ISwitchboardLinePrivateEventNotification {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using VARIANT_BOOL = Platform::VARIANT_BOOL;

    // The first report of a line: its state, then ring mode, busy and do-not-disturb.
    HRESULT OnInitSwitchboardLine(std::int32_t ringMode, SwitchboardLineState state, VARIANT_BOOL busy,
                                  VARIANT_BOOL dnd) override
    {
        OnStateChanged(state);
        OnRingModeChanged(ringMode);
        OnIsBusyChanged(busy);
        OnDoNotDisturbChanged(dnd);
        return Platform::S_OK;
    }
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t ringMode, SwitchboardLineState state, VARIANT_BOOL busy,
                                         VARIANT_BOOL dnd, VARIANT_BOOL messageWaiting) override
    {
        OnInitSwitchboardLine(ringMode, state, busy, dnd);
        OnMessageWaitingChanged(messageWaiting);
        return Platform::S_OK;
    }
    // A deleted call left its hub, reached its last state and is gone.
    HRESULT OnCallDeleted(ISwitchboardCall* call, CCR_STATE state) override
    {
        OnCallHubChanged(call, nullptr, 0, Bstr(), Bstr());
        OnCallStateChanged(call, state, 0);
        OnCallGone(call);
        return Platform::S_OK;
    }
    HRESULT OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t) override
    {
        OnCallStateChange(call, state);
        return Platform::S_OK;
    }
    HRESULT OnCallHubChanged(ISwitchboardCall* call, ISwitchboardCallHub* hub, std::int32_t hubID,
                             const Bstr& connectedID, const Bstr& connectedName) override
    {
        OnCallHubChange(call, hub, hubID);
        OnConnectedIDChanged(call, connectedID, connectedName);
        return Platform::S_OK;
    }

    HRESULT OnShutdown() override { return Platform::S_OK; }
    HRESULT OnRingModeChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnStateChanged(SwitchboardLineState) override { return Platform::S_OK; }
    HRESULT OnIsBusyChanged(VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnDoNotDisturbChanged(VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnConfigurationChanged(const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return Platform::S_OK; }
    HRESULT OnMessageWaitingChanged(VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnCallCreated(ISwitchboardCall*, const SwitchboardCallInfo*) override { return Platform::S_OK; }
    HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnConnectedIDChanged(ISwitchboardCall*, const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnIsMuteChanged(ISwitchboardCall*, VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment) override { return Platform::S_OK; }
    HRESULT OnMonitorDigit(ISwitchboardCall*, std::uint8_t, SDT_MODE, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnMonitorCustomTone(ISwitchboardCall*, std::int32_t, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t, std::int32_t) override
    {
        return Platform::S_OK;
    }
    HRESULT OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t) override { return Platform::S_OK; }

protected:
    virtual void OnCallStateChange(ISwitchboardCall*, CCR_STATE) {}
    virtual void OnCallHubChange(ISwitchboardCall*, ISwitchboardCallHub*, std::int32_t) {}
    virtual void OnCallGone(ISwitchboardCall*) {}

    ~CLineWatchSinkBase() = default;
};

} // namespace KELvo::LineGate
