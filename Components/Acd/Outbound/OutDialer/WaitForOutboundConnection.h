// The block an outbound connection scenario waits in for the outcome of the call the
// dialler placed: answered, ended with a cause, not answered in time or cancelled. The
// outcome is reported to the request's multidial session as a call-center state, dialling
// errors are counted per queue (a campaign with too many in a row is stopped), and the
// configured scenario runs with the outcome in the session context.
//
// Each run's working object is itself the telephony, queue and distribution sink and the
// multidial callback; the two event objects (the disconnection cause and the session's stop)
// reach it through small sinks that share its signals, so a late notification after the run
// sets an event nobody waits on.
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Telephony/Client.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace KELvo::Outbound {

using namespace KELvo::ServiceBlocks;

// The events a run waits on. Connected, disconnected, cancelled and stopped stay set once
// set; in progress wakes one wait.
struct CConnectionWaitSignals {
    CConnectionWaitSignals();
    void Reset();
    Platform::Sync::Event connected, disconnected, cancelled, progress, stopped;
};

class CWaitForOutboundConnection;
class CWaitForOutboundConnectionRun final
    : public CWorkingObject<CWaitForOutboundConnectionRun, CWaitForOutboundConnection,
                            Acd::IACDQueueConfigurationNotification, Acd::IACDDistributionNotification,
                            Platform::Telephony::ITTAPIEventNotification,
                            Platform::DispatchImpl<IMultidialSessionCallBack>> {
public:
    explicit CWaitForOutboundConnectionRun(CWaitForOutboundConnection* block);
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

    // The queue: a disabled queue cancels the wait.
    HRESULT InitOnAdvise(Platform::VARIANT_BOOL enabled, std::int32_t, std::int32_t, std::int32_t,
                         Acd::IACDAgentCollection*) override;
    HRESULT OnEnabledChanged(Platform::VARIANT_BOOL enabled) override;
    HRESULT OnDistributionLimitChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnWaitingLimitChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnAgentAvailableStatusChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnAgentAdded(Acd::IACDAgent*) override { return Platform::S_OK; }
    HRESULT OnAgentRemoved(Acd::IACDAgent*) override { return Platform::S_OK; }
    HRESULT OnQueueTypeChanged(Acd::ACDQueueType) override { return Platform::S_OK; }
    // The distribution: a broken connection cancels the wait.
    HRESULT OnBreakConnection() override;
    // The telephony context: the call's connection and progress.
    HRESULT Event(Platform::Telephony::TAPI_EVENT type, Platform::IDispatch* event) override;
    // The multidial session: another attempt of the request won, or the batch was cancelled.
    HRESULT OnSessionCancelled() override;

    CConnectionWaitSignals& Signals() { return *signals_; }

private:
    std::shared_ptr<CConnectionWaitSignals> signals_;
};

class CWaitForOutboundConnection final : public CBlock<CWaitForOutboundConnection, CWaitForOutboundConnectionRun> {
public:
    CWaitForOutboundConnection();
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    // Nothing of the block changes after its load: the manager's other calls succeed.
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::S_OK; }

    // Counts one outcome of a campaign's dialling: an error adds one to the queue's count, any
    // other outcome sets it to 0. True when this error brought the count to the limit.
    bool CountOutcome(const std::u16string& queueId, bool error);

    ComPtr<IWorkingObjectPool> scenarioServiceBlock;
    ComPtr<Acd::IACDConnection> connection;
    COutboundSettingsKey settings;

private:
    std::mutex lock_; // errors_; nothing is called while it is held
    std::map<std::u16string, std::uint32_t> errors_;
};

// The calls of the call's hub: the first other call whose address name and switchboard
// call's Guid can be read becomes the session's "CallParentLine" and "CallGUID". Whether one
// was found; a call in no hub (yet) has none.
bool LookForParentCall(Platform::Telephony::ITCallInfo* call, IDispatchEx* session);

} // namespace KELvo::Outbound
