// The session's call connector as its handler makes, publishes and advises it: the object
// the distributor's call monitor finds as the session property "CallConnector", listening
// to the agent's line, with its connector line of the virtual PBX ("ACDConnector" for a
// phone session, "ACDGarnitureConnector" for a headset session), the agent's assistant
// lines, its owner and the headset's auto-answer flag. How it offers and joins calls is
// built on this object.
#pragma once
#include "Components/Acd/AgentWatch/SessionReports.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/Object.h"

#include <atomic>

namespace KELvo::Acd {

class CAgentSessionHandler;

// What the handler hands its connector.
struct CConnectorSetup {
    HandlerKind kind = HandlerKind::Phone;
    Platform::ComPtr<ISwitchboardLine> connectorLine;
    Platform::Bstr recordAssistant;
    Platform::Bstr dialAssistantLine;
    Platform::ComPtr<IWorkingObjectPool> beforeConnectBlock;
};

class CCallConnector final
    : public Platform::ComObject<CCallConnector, Platform::IDispatch, ISwitchboardLinePrivateEventNotification> {
public:
    using HRESULT = Platform::HRESULT;

    CCallConnector(CConnectorSetup setup, CAgentSessionHandler* owner) : setup_(std::move(setup)), owner_(owner) {}

    HandlerKind Kind() const { return setup_.kind; }
    ISwitchboardLine* ConnectorLine() const { return setup_.connectorLine.Get(); }
    const CConnectorSetup& Setup() const { return setup_; }
    // The handler that owns the connector; not counted, the handler holds the connector.
    CAgentSessionHandler* Owner() const { return owner_; }

    bool AutoAnswer() const { return autoAnswer_; }
    void SetAutoAnswer(bool on) { autoAnswer_ = on; }

    // IDispatch: the connector is handed out as an object; it has no late-bound members yet.
    HRESULT GetTypeInfoCount(Platform::UINT* count) override;
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo** info) override;
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                          Platform::DISPID* ids) override;
    HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*,
                   Platform::Variant*, Platform::EXCEPINFO*, Platform::UINT*) override;

    // ISwitchboardLinePrivateEventNotification: the agent's line, heard and not yet acted on.
    HRESULT OnShutdown() override { return Platform::S_OK; }
    HRESULT OnRingModeChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnStateChanged(SwitchboardLineState) override { return Platform::S_OK; }
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnInitSwitchboardLine(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                  Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                         Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    HRESULT OnConfigurationChanged(const Platform::Bstr&, const Platform::Bstr&) override { return Platform::S_OK; }
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return Platform::S_OK; }
    HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnCallCreated(ISwitchboardCall*, const SwitchboardCallInfo*) override { return Platform::S_OK; }
    HRESULT OnCallDeleted(ISwitchboardCall*, CCR_STATE) override { return Platform::S_OK; }
    HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnConnectedIDChanged(ISwitchboardCall*, const Platform::Bstr&, const Platform::Bstr&) override
    {
        return Platform::S_OK;
    }
    HRESULT OnCallStateChanged(ISwitchboardCall*, CCR_STATE, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnCallHubChanged(ISwitchboardCall*, ISwitchboardCallHub*, std::int32_t, const Platform::Bstr&,
                             const Platform::Bstr&) override
    {
        return Platform::S_OK;
    }
    HRESULT OnIsMuteChanged(ISwitchboardCall*, Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment) override { return Platform::S_OK; }
    HRESULT OnMonitorDigit(ISwitchboardCall*, std::uint8_t, SDT_MODE, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnMonitorCustomTone(ISwitchboardCall*, std::int32_t, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t, std::int32_t) override
    {
        return Platform::S_OK;
    }
    HRESULT OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t) override { return Platform::S_OK; }

private:
    const CConnectorSetup setup_;
    CAgentSessionHandler* const owner_;
    std::atomic<bool> autoAnswer_{false};
};

} // namespace KELvo::Acd
