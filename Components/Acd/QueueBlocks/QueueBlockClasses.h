// The call-center service blocks: queue entry, start and stop of the wait in a queue, wait
// on hold, the no-ring agent session, the agent state change and the transfer when the
// session ends, each an aggregate-only active object whose working objects the manager
// pools (the skeleton of Components/ServiceBlocks), and the helpers they share: the
// distributor connection every block opens and the module's event source.
#pragma once
#include "Components/Acd/QueueBlocks/QueueBlocks.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ServiceBlocks/CallControl.h"

#include <map>
#include <shared_mutex>
#include <string>

namespace KELvo::Acd::Blocks {

using namespace KELvo::ServiceBlocks;

inline constexpr char kEventSource[] = "ACD Service Blocks";
inline constexpr char16_t kEventSource16[] = u"ACD Service Blocks";
inline constexpr HRESULT kQueueNotFoundEvent = static_cast<HRESULT>(0xC0040450);
inline constexpr HRESULT kQueueChangerEvent = static_cast<HRESULT>(0xC0040489);

// A new connection to the distributor (the class ACDConnection in any server context).
ComPtr<IACDConnection> OpenConnection();
// An event of the module's source, always of the type warning and category 0.
void ReportWarning(HRESULT id, std::initializer_list<std::string> inserts);
// A distributor state's identifier by name; failures raised.
std::int32_t RegisterState(IACDConnection* connection, const char16_t* name, ACDObjectsType type);
// A named item of a bag; a name that is not there reads as empty; other failures raised.
Variant ReadItem(Platform::IDispatch* bag, const char16_t* name);
// The session-context item "ACDQueueItem" as a customer session; E_FAIL with the assertion
// text for an empty or null item.
ComPtr<IACDCustomerSession> ReadQueueItem(Platform::IDispatch* session);

// --- Queue entry -------------------------------------------------------------------------

class CEnterQueue;
class CEnterQueueRun final : public CWorkingObject<CEnterQueueRun, CEnterQueue> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CEnterQueue final : public CBlock<CEnterQueue, CEnterQueueRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    // The queue of that identifier: cached once found, a failure never cached.
    ComPtr<IACDQueue> FindQueue(const Bstr& id);

    ComPtr<IACDConnection> connection;
    std::int32_t connectedWithAgentState = 0;
    std::int32_t disconnectedState = 0;
    ComPtr<IWorkingObjectPool> afterAbandonBlock;

private:
    std::shared_mutex cacheLock_;
    std::map<std::u16string, ComPtr<IACDQueue>> queueCache_;
};

// --- Start and stop the wait in a queue --------------------------------------------------

class CStartWaitInQueue;
class CStartWaitInQueueRun final : public CWorkingObject<CStartWaitInQueueRun, CStartWaitInQueue> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CStartWaitInQueue final : public CBlock<CStartWaitInQueue, CStartWaitInQueueRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    ComPtr<IACDConnection> connection;
    std::int32_t logoffState = 0;
};

class CStopWaitInQueue;
class CStopWaitInQueueRun final : public CWorkingObject<CStopWaitInQueueRun, CStopWaitInQueue> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CStopWaitInQueue final : public CBlock<CStopWaitInQueue, CStopWaitInQueueRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    ComPtr<IACDConnection> connection;
};

// --- Wait on hold ------------------------------------------------------------------------

class CWaitOnHold;
class CWaitOnHoldRun final : public CWorkingObject<CWaitOnHoldRun, CWaitOnHold, Tel::ITTAPIEventNotification> {
public:
    explicit CWaitOnHoldRun(CWaitOnHold* block);
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    // The session's call connected or gone: the wait off hold ends.
    HRESULT Event(Tel::TAPI_EVENT type, Platform::IDispatch* event) override;

private:
    std::shared_ptr<CallStateWait> wake_;
    ComPtr<CEventWaker> waker_;
};
class CWaitOnHold final : public CBlock<CWaitOnHold, CWaitOnHoldRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*) { return 1; }
};

// --- No-ring agent session ---------------------------------------------------------------

class CNoRingSessionStart;
class CNoRingSessionStartRun final
    : public CWorkingObject<CNoRingSessionStartRun, CNoRingSessionStart, IACDSessionNotification,
                            ICallHubEventNotification> {
public:
    explicit CNoRingSessionStartRun(CNoRingSessionStart* block);
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

    HRESULT OnActionResult(std::int32_t, const Bstr&, const Platform::Variant&) override { return Platform::S_OK; }
    HRESULT OnStateChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnInitializationFinished() override;
    // The partner leaving the agent's hub ends the standing call.
    HRESULT Event(Tel::TAPI_EVENT type, Platform::IDispatch* event) override;

private:
    std::shared_ptr<CallStateWait> init_, end_;
    ComPtr<CEventWaker> endWaker_;
    std::mutex partnerLock_;
    Platform::IUnknown* partner_ = nullptr; // an identity only, never called
};
class CNoRingSessionStart final : public CBlock<CNoRingSessionStart, CNoRingSessionStartRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    ComPtr<IACDConnection> connection;
};

// --- Agent state -------------------------------------------------------------------------

class CChangeAgentState;
class CChangeAgentStateRun final : public CWorkingObject<CChangeAgentStateRun, CChangeAgentState> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CChangeAgentState final : public CBlock<CChangeAgentState, CChangeAgentStateRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    ComPtr<IACDConnection> connection;
};

// --- Transfer on session end -------------------------------------------------------------

class CTransferOnSessionEnd;
class CTransferOnSessionEndRun final : public CWorkingObject<CTransferOnSessionEndRun, CTransferOnSessionEnd> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CTransferOnSessionEnd final : public CBlock<CTransferOnSessionEnd, CTransferOnSessionEndRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*) { return 1; }
};

} // namespace KELvo::Acd::Blocks
