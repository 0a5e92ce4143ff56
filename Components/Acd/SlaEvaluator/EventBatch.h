// The next events of the distributor's history, read in batches of at most 4096 in EventID
// order, and the statistics record that shows the counters one of them at a time.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Db {
class Connection;
}

namespace KELvo::SlaEvaluator {

inline constexpr std::size_t kBatchSize = 4096;

struct EventRow {
    std::int32_t eventId = 0; // the history's own running number
    std::optional<Platform::DATE> time; // none: not a valid date
    std::int32_t state = 0;   // the event code with its kind bits
    std::int32_t agent = 0, agentSession = 0, customerSession = 0, queue = 0;
    std::optional<std::u16string> agentSessionType, customerSessionType;
};

// The events after `lastEventId`, at most kBatchSize of them, in EventID order. Raises the
// database's error.
std::vector<EventRow> ReadEventBatch(Platform::Db::Connection& db, std::int32_t lastEventId);

// The kind a record reports for an event code: agent session before customer session before
// queue; an event without kind bits is an agent's.
CallStats::CallStatsKind RecordEventKind(std::int32_t state);
// The object kind (0 agent, 1 agent session, 2 customer session, 3 queue) whose event sources
// an event reaches, and the session type they filter on.
std::int32_t SourceObjectKind(std::int32_t state);
std::optional<std::u16string> SourceName(const EventRow& row);

// The record over the batch's current row; the batch moves it from row to row.
class CEventRecord final
    : public Platform::ComObject<CEventRecord, Platform::DispatchImpl<CallStats::ICallStatsRecord>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<CallStats::ICallStatsRecord>>> {
public:
    void SetRow(const EventRow* row) { m_row = row; }

    Platform::HRESULT get_EventTime(Platform::DATE* v) override;
    Platform::HRESULT get_EventID(std::int32_t* v) override;
    Platform::HRESULT get_EventKind(CallStats::CallStatsKind* v) override;
    Platform::HRESULT get_AgentNumber(std::int32_t* v) override;
    Platform::HRESULT get_AgentSessionNumber(std::int32_t* v) override;
    Platform::HRESULT get_CustomerSessionNumber(std::int32_t* v) override;
    Platform::HRESULT get_AgentSessionInfo(CallStats::ICallStatsAgentSessionInfo**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_CustomerSessionInfo(CallStats::ICallStatsCustomerSessionInfo**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_AgentInfo(CallStats::ICallStatsAgentInfo**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_QueueNumber(std::int32_t* v) override;
    Platform::HRESULT get_QueueInfo(CallStats::ICallStatsQueueInfo**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_EventName(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_EventDescription(Platform::Bstr*) override { return Platform::E_NOTIMPL; }

private:
    template <class T, class F>
    Platform::HRESULT Get(T* out, F field);
    const EventRow* m_row = nullptr;
};

} // namespace KELvo::SlaEvaluator
