// The call monitor: the handler of one queued caller's customer session. It hands the
// caller to the agent session's call connector when the distributor starts the connection,
// marks the session connected with an internal or external line once the caller talks to
// one, and ends the session when the call goes; a caller who hung up before reaching
// anybody is passed to the after-abandon block.
//
// Lock order: MonitorLock, then the distributor's and the virtual PBX's own locks (the
// subscriptions are made and cancelled under it). The after-abandon block never runs under
// it: Stop queues it on the process's pool with references of its own, so a block that
// touches the session cannot deadlock with the distributor's notification thread.
#pragma once
#include "Components/Acd/QueueBlocks/QueueBlocks.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::Acd {

class CACDCallMonitor final
    : public Platform::ComObject<CACDCallMonitor, Platform::DispatchImpl<IACDCallMonitor>,
                                 Platform::Via<Platform::IDispatch, IACDCallMonitor>, IACDSessionHandlerNotification,
                                 ISwitchboardLinePrivateEventNotification,
                                 Platform::Via<ISwitchboardLineEventNotification, ISwitchboardLinePrivateEventNotification>> {
public:
    CACDCallMonitor();
    ~CACDCallMonitor() override;

    // The caller's call: the first other call of the call's hub; null when there is none.
    static ComPtr<ISwitchboardCall> GetPartyCall(ISwitchboardCall* call);

    // What the queue entry block calls on a new monitor in place of Start; errors raised.
    void Initialise(ISwitchboardCall* call, IACDCustomerSession* session, IWorkingObjectPool* afterAbandon,
                    std::int32_t endState);
    void StartMonitoring();

    // IACDCallMonitor
    HRESULT Start(ISwitchboardCall* pCall, std::int32_t lDisConnectedState, IACDCustomerSession* pSession) override;
    HRESULT Stop() override;
    HRESULT Connect(Platform::IUnknown* pDistribution) override;

    // IACDSessionHandlerNotification
    HRESULT OnAction(std::int32_t, const Bstr&, const Platform::Variant&) override { return Platform::S_OK; }
    HRESULT OnStartConnection(IACDDistribution* pDistribution) override;
    HRESULT OnSessionEnded() override { return Stop(); }

    // ISwitchboardLineEventNotification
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
    // ISwitchboardLinePrivateEventNotification
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                         Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    HRESULT OnConfigurationChanged(const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return Platform::S_OK; }
    HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnCallCreated(ISwitchboardCall*, const SwitchboardCallInfo*) override { return Platform::S_OK; }
    HRESULT OnCallDeleted(ISwitchboardCall* pCall, CCR_STATE NewCallState) override;
    HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnConnectedIDChanged(ISwitchboardCall* pCall, const Bstr& id, const Bstr& name) override;
    HRESULT OnCallStateChanged(ISwitchboardCall* pCall, CCR_STATE NewCallState, std::int32_t) override;
    HRESULT OnCallHubChanged(ISwitchboardCall* pCall, ISwitchboardCallHub* hub, std::int32_t, const Bstr& id,
                             const Bstr& name) override;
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
    void StopLocked(ComPtr<IACDCustomerSession>& abandoned);
    void RunAfterAbandon(ComPtr<IACDCustomerSession> session);
    void ConnectedCheck();
    bool IsMonitored(ISwitchboardCall* call);

    std::recursive_mutex lock_;
    ComPtr<ISwitchboardCall> call_;
    ComPtr<IACDSessionManager> manager_;
    ComPtr<IACDSession> session_;
    ComPtr<IWorkingObjectPool> afterAbandon_;
    std::int32_t endState_ = 0;
    bool connected_ = false;
    bool stopped_ = false;
    ServiceBlocks::Subscription handlerSubscription_, lineSubscription_;
    Platform::ServerLock moduleLock_;
};

HRESULT CreateCallMonitor(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::Acd
