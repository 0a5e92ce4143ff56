// Every method of a line's private event interface with a default, and three hooks of its
// own after them; the same for a phone's events. The IUnknown is left to the class that
// derives from them.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"

namespace KELvo {

// Lets a line's event class override only the events it needs. Events that carry several facts are
// passed on through virtual calls to the single events and hooks, so an override of a single event
// also sees those. A class that overrides one of the combined events must call this version or
// pass the parts on itself.
class CSwitchboardLineEventAdapter : public ISwitchboardLinePrivateEventNotification {
public:
    using HRESULT = Platform::HRESULT;
    using Bstr = Platform::Bstr;
    using VARIANT_BOOL = Platform::VARIANT_BOOL;

    HRESULT OnShutdown() override { return Platform::S_OK; }
    HRESULT OnRingModeChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnStateChanged(SwitchboardLineState) override { return Platform::S_OK; }
    HRESULT OnIsBusyChanged(VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnDoNotDisturbChanged(VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnInitSwitchboardLine(std::int32_t ringMode, SwitchboardLineState state, VARIANT_BOOL busy,
                                  VARIANT_BOOL dnd) override
    {
        // State comes before ring mode, busy and do not disturb, so the later handlers find the
        // state already reported. The results of these calls are ignored.
        OnStateChanged(state);
        OnRingModeChanged(ringMode);
        OnIsBusyChanged(busy);
        OnDoNotDisturbChanged(dnd);
        return Platform::S_OK;
    }
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t ringMode, SwitchboardLineState state, VARIANT_BOOL busy,
                                         VARIANT_BOOL dnd, VARIANT_BOOL messageWaiting) override
    {
        // Goes through the virtual call, so an override of the shorter event also serves this one;
        // message waiting follows last.
        OnInitSwitchboardLine(ringMode, state, busy, dnd);
        OnMessageWaitingChanged(messageWaiting);
        return Platform::S_OK;
    }
    HRESULT OnConfigurationChanged(const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return Platform::S_OK; }
    HRESULT OnMessageWaitingChanged(VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnCallCreated(ISwitchboardCall*, const SwitchboardCallInfo*) override { return Platform::S_OK; }
    // A deletion is played as a sequence: the call loses its hub, which also reports a connected
    // id with nothing in it, then takes its final state, and the deleted hook comes last. A class
    // can therefore let go of its call in that hook, as no further step of this event needs it.
    HRESULT OnCallDeleted(ISwitchboardCall* call, CCR_STATE state) override
    {
        OnCallHubChanged(call, nullptr, 0, Bstr(), Bstr());
        OnCallStateChanged(call, state, 0);
        OnCallDeletedHook(call);
        return Platform::S_OK;
    }
    HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnConnectedIDChanged(ISwitchboardCall*, const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t) override
    {
        // The third argument is not passed on; a class that needs it overrides this event instead
        // of the hook.
        return OnCallStateHook(call, state);
    }
    HRESULT OnCallHubChanged(ISwitchboardCall* call, ISwitchboardCallHub* hub, std::int32_t hubId, const Bstr& id,
                             const Bstr& name) override
    {
        // The hub hook runs before the id and name are reported, and it does not receive them;
        // they arrive through OnConnectedIDChanged.
        OnCallHubHook(call, hub, hubId);
        OnConnectedIDChanged(call, id, name);
        return Platform::S_OK;
    }
    HRESULT OnIsMuteChanged(ISwitchboardCall*, VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment) override { return Platform::S_OK; }
    HRESULT OnMonitorDigit(ISwitchboardCall*, std::uint8_t, SDT_MODE, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnMonitorCustomTone(ISwitchboardCall*, std::int32_t, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t) override { return Platform::S_OK; }

    // The hooks have empty defaults and are called only by the events above, not by the engine, as
    // they are no part of its interface.
    virtual HRESULT OnCallStateHook(ISwitchboardCall*, CCR_STATE) { return Platform::S_OK; }
    virtual HRESULT OnCallHubHook(ISwitchboardCall*, ISwitchboardCallHub*, std::int32_t) { return Platform::S_OK; }
    virtual HRESULT OnCallDeletedHook(ISwitchboardCall*) { return Platform::S_OK; }

protected:
    // Protected and not virtual: nobody can delete an object through this type. Its lifetime
    // belongs to the deriving class, which implements the IUnknown.
    ~CSwitchboardLineEventAdapter() = default;
};

// The three events of a phone's event interface, each doing nothing; the IUnknown is left
// to the class that derives from it.
class CSwitchboardPhoneEventAdapter : public ISwitchboardPhoneEventNotification {
public:
    Platform::HRESULT OnHookSwitch(SwitchboardPhoneHookSwitch, SwitchboardPhoneHookSwitchState) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnButtonUp(std::int32_t) override { return Platform::S_OK; }
    Platform::HRESULT OnButtonDown(std::int32_t) override { return Platform::S_OK; }

protected:
    // As with the line adapter, deletion is left to the deriving class.
    ~CSwitchboardPhoneEventAdapter() = default;
};

} // namespace KELvo
