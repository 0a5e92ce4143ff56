// The outbound module's classes: the service blocks (each an aggregate-only active object
// whose working objects the manager pools, on the skeleton of Components/ServiceBlocks),
// the outbound active object and the helpers they share.
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/Outbound/OutDialer/PlaceCall.h"
#include "Components/Acd/Outbound/OutDialer/PlacePersonalCall.h"
#include "Components/Acd/Outbound/OutDialer/OutboundConnectionAction.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ServiceBlocks/ServiceBlock.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace KELvo::Outbound {

using namespace KELvo::ServiceBlocks;
using Acd::IACDConnection;
using Acd::IACDQueue;
using Acd::IACDCustomerSession;

inline constexpr char kEventSource[] = "Outbound Module";
inline constexpr char16_t kEventSource16[] = u"Outbound Module";

// The object a value holds, asked for I; E_POINTER for an empty or null value, the query's
// failure raised.
template <class I>
ComPtr<I> AsObject(const Variant& value)
{
    Variant object;
    Check(Platform::ChangeType(object, value, Platform::VT_UNKNOWN));
    if (!object.Unknown()) ThrowComError(Platform::E_POINTER);
    ComPtr<I> out;
    Check(object.Unknown()->QueryInterface(I::iid, out.PutVoid()));
    return out;
}

// A new connection to the distributor (the class ACDConnection in any server context).
ComPtr<IACDConnection> OpenConnection();

// --- Remove request from the outbound handler -----------------------------------------------

class CRemoveRequest;
class CRemoveRequestRun final : public CWorkingObject<CRemoveRequestRun, CRemoveRequest> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CRemoveRequest final : public CBlock<CRemoveRequest, CRemoveRequestRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*) { return 1; }
};

// --- Wait for the outbound connection -------------------------------------------------------

// One of the events the wait-for-connection run waits on: each notification that the queue
// was disabled fires it once.
class CQueueDisabledSignal {
public:
    void Fire();
    // Takes one firing; false when none came within the time.
    bool Wait(std::chrono::milliseconds timeout);
    std::uint32_t Fired();

private:
    std::mutex lock_;
    std::condition_variable fired_;
    std::uint32_t pending_ = 0, count_ = 0;
};

class CWaitForOutboundConnection;
class CWaitForOutboundConnectionRun final
    : public CWorkingObject<CWaitForOutboundConnectionRun, CWaitForOutboundConnection,
                            Acd::IACDQueueConfigurationNotification> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

    HRESULT InitOnAdvise(Platform::VARIANT_BOOL enabled, std::int32_t, std::int32_t, std::int32_t,
                         Acd::IACDAgentCollection*) override;
    HRESULT OnEnabledChanged(Platform::VARIANT_BOOL enabled) override;
    HRESULT OnDistributionLimitChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnWaitingLimitChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnAgentAvailableStatusChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnAgentAdded(Acd::IACDAgent*) override { return Platform::S_OK; }
    HRESULT OnAgentRemoved(Acd::IACDAgent*) override { return Platform::S_OK; }
    HRESULT OnQueueTypeChanged(Acd::ACDQueueType) override { return Platform::S_OK; }

    CQueueDisabledSignal queueDisabled;
};
class CWaitForOutboundConnection final : public CBlock<CWaitForOutboundConnection, CWaitForOutboundConnectionRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    ComPtr<IWorkingObjectPool> scenarioServiceBlock;
    ComPtr<IACDConnection> connection;
};

// --- Line lookup ------------------------------------------------------------------------------

class CGetSwitchboardLineByNumber;
class CGetSwitchboardLineByNumberRun final
    : public CWorkingObject<CGetSwitchboardLineByNumberRun, CGetSwitchboardLineByNumber> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CGetSwitchboardLineByNumber final : public CBlock<CGetSwitchboardLineByNumber, CGetSwitchboardLineByNumberRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    ComPtr<IWorkingObjectPool> addressTranslator;
};

// --- The outbound active object -----------------------------------------------------------

// Creates the active object; aggregation is refused.
HRESULT CreateOutDialer(IUnknown* outer, REFIID riid, void** ppv);

} // namespace KELvo::Outbound
