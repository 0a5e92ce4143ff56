// The session's call connector as its handler makes, publishes and advises it: the object
// the distributor's call monitor finds as the session property "CallConnector", listening
// to the agent's line, with its connector line of the virtual PBX ("ACDConnector" for a
// phone session, "ACDGarnitureConnector" for a headset session), the agent's assistant
// lines, its owner and the headset's auto-answer flag. It joins a caller's call to the
// agent's line at once (or reports her busy) and offers a distributed call to her.
#pragma once
#include "Components/Acd/AgentWatch/AgentWatch.h"
#include "Components/Acd/AgentWatch/SessionReports.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace KELvo::Acd {

class CAgentSessionHandler;
class CAgentLineHandler;
class CLoginCallWatcher;

// What the handler hands its connector.
struct CConnectorSetup {
    HandlerKind kind = HandlerKind::Phone;
    Platform::ComPtr<ISwitchboardLine> connectorLine;
    Platform::Bstr recordAssistant;
    Platform::Bstr dialAssistantLine;
    Platform::ComPtr<IWorkingObjectPool> beforeConnectBlock;
};

class CCallConnector final
    : public Platform::ComObject<CCallConnector, Platform::DispatchImpl<IACDCallConnector>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDCallConnector>>,
                                 ISwitchboardLinePrivateEventNotification> {
public:
    using HRESULT = Platform::HRESULT;

    CCallConnector(CConnectorSetup setup, CAgentSessionHandler* owner);
    ~CCallConnector() override;

    HandlerKind Kind() const { return setup_.kind; }
    ISwitchboardLine* ConnectorLine() const { return setup_.connectorLine.Get(); }
    const CConnectorSetup& Setup() const { return setup_; }
    // The handler that owns the connector; not counted, the handler holds the connector.
    CAgentSessionHandler* Owner() const { return owner_; }
    // The same, held for the caller while the session lasts; none once it is detached. Line
    // events and offers can still reach the connector after its session ended.
    Platform::ComPtr<CAgentSessionHandler> LiveOwner();

    // The handler of the agent's line that the connector's line events go to; set once,
    // before the connector is advised on the line.
    void SetLineHandler(Platform::ComPtr<CAgentLineHandler> handler);
    CAgentLineHandler* LineHandler() const { return lineHandler_.Get(); }

    // The session ended: a pending call-back to a headset agent is cancelled.
    void Detach() noexcept;
    // The call-back to a headset agent who lost her headset call, from her own line to the
    // "ACDGarnitureLogin" line, watched until it connects or fails.
    void Remind();
    bool CallBackPending();
    // The watcher of the last call-back, if any.
    Platform::ComPtr<CLoginCallWatcher> LoginWatcher();

    // The end of an offer into the headset: a call she answered ("ConnectSessionFlag" in the
    // offer's data) is taken into her headset line with a beep, once.
    void HeadsetOfferEnded(ISwitchboardCall* offer, ISwitchboardCall* customer, IACDDistribution* distribution,
                           bool& taken);

    bool AutoAnswer() const { return autoAnswer_; }
    void SetAutoAnswer(bool on) { autoAnswer_ = on; }

    // IACDCallConnector
    HRESULT Connect(Platform::IDispatch* call, ConnectionResult* result) override;
    HRESULT ConnectDistribution(Platform::IDispatch* call, Platform::IDispatch* distribution,
                                const Platform::Bstr& callData, ConnectionResult* result) override;
    HRESULT Connect2(Platform::IDispatch* call, BusyProcessingScenario scenario, ConnectionResult* result) override;
    HRESULT ConnectDistribution2(Platform::IDispatch* call, Platform::IDispatch* distribution,
                                 const Platform::Bstr& callData, BusyProcessingScenario scenario,
                                 ConnectionResult* result) override;

    // ISwitchboardLinePrivateEventNotification: the agent's line, handed to the line handler.
    HRESULT OnShutdown() override;
    HRESULT OnRingModeChanged(std::int32_t mode) override;
    HRESULT OnStateChanged(SwitchboardLineState) override { return Platform::S_OK; }
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL busy) override;
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnInitSwitchboardLine(std::int32_t mode, SwitchboardLineState state, Platform::VARIANT_BOOL busy,
                                  Platform::VARIANT_BOOL dnd) override;
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t mode, SwitchboardLineState state, Platform::VARIANT_BOOL busy,
                                         Platform::VARIANT_BOOL dnd, Platform::VARIANT_BOOL) override
    {
        return OnInitSwitchboardLine(mode, state, busy, dnd);
    }
    HRESULT OnConfigurationChanged(const Platform::Bstr&, const Platform::Bstr&) override { return Platform::S_OK; }
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return Platform::S_OK; }
    HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info) override;
    HRESULT OnCallDeleted(ISwitchboardCall*, CCR_STATE) override { return Platform::S_OK; }
    HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnConnectedIDChanged(ISwitchboardCall*, const Platform::Bstr&, const Platform::Bstr&) override
    {
        return Platform::S_OK;
    }
    HRESULT OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t operations) override;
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
    // The common start of the four operations: the arguments checked, the call's
    // ISwitchboardCall, and the body run under the line handler's lock with the module's
    // errors as its HRESULT.
    HRESULT OnLine(Platform::IDispatch* call, const void* result, const std::function<void(ISwitchboardCall*)>& body);
    std::unique_lock<std::recursive_mutex> LineLock();
    // Under the line handler's lock; each raises a ComError.
    ConnectionResult ConnectNow(ISwitchboardCall* call);
    ConnectionResult ConnectFree(ISwitchboardCall* call);
    void ApplyBusyScenario(ISwitchboardCall* call, BusyProcessingScenario scenario);
    // The distributed call offered to the agent by a call from the connector line.
    void Offer(ISwitchboardCall* customer, IACDDistribution* distribution, const Platform::Bstr& callData);
    // The customer call moved to the agent's line.
    Platform::ComPtr<ISwitchboardCall> Take(ISwitchboardCall* call);
    Platform::ComPtr<ISwitchboardCall> TakeIntoHeadset(ISwitchboardCall* call);
    void Beep(ISwitchboardCall* taken, std::uint32_t ms);
    bool AgentFree();
    Platform::ComPtr<ISwitchboardPrivateLine> AgentLine();
    // The headset's own handling of its line.
    void DropAfterTone(ISwitchboardCall* call);
    void HeadsetLost(CAgentSessionHandler& owner);

    bool Headset() const { return setup_.kind == HandlerKind::Headset; }

    const CConnectorSetup setup_;
    CAgentSessionHandler* const owner_;
    Platform::ComPtr<CAgentLineHandler> lineHandler_;
    std::atomic<bool> autoAnswer_{false};
    std::mutex reminderLock_;
    std::uint32_t reminder_ = 0; // the pending call-back's timer, or 0
    Platform::ComPtr<CLoginCallWatcher> loginWatcher_;
    // Counted until Detach, under reminderLock_, as the line handler holds it.
    Platform::ComPtr<CAgentSessionHandler> ownerReference_;
    bool detached_ = false;
};

} // namespace KELvo::Acd
