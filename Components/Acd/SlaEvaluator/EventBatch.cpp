#include "Components/Acd/SlaEvaluator/EventBatch.h"

#include "Components/Acd/SlaEvaluator/TimeStamp.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Db/Db.h"

namespace KELvo::SlaEvaluator {

using Platform::HRESULT;

namespace {

constexpr char kBatchQuery[] =
    "select e.EventID,e.EventTime,State,e.AgentNumber,e.AgentSessionNumber,e.CustomerSessionNumber,e.QueueNumber, "
    "a.SessionType as AgentSessionType, c.SessionType as CustomerSessionType from ACD_Events e "
    "left outer join ACD_AgentSession a on e.AgentSessionNumber = a.SessionNumber "
    "left outer join ACD_CustomerSession c on e.CustomerSessionNumber = c.SessionNumber "
    "where EventID>? order by EventID asc LIMIT 4096";

// The binding holds 32 characters of a session type.
constexpr std::size_t kSessionTypeLength = 32;

std::int32_t NumberOrZero(const Platform::Db::Value& v) { return v.IsNull() ? 0 : v.AsInt32(); }

std::optional<std::u16string> SessionType(const Platform::Db::Value& v)
{
    if (v.IsNull()) return std::nullopt;
    std::u16string text = Platform::Utf8ToUtf16(v.AsText());
    if (text.size() > kSessionTypeLength) text.resize(kSessionTypeLength);
    return text;
}

} // namespace

std::vector<EventRow> ReadEventBatch(Platform::Db::Connection& db, std::int32_t lastEventId)
{
    const Platform::Db::Recordset rs = db.Query(kBatchQuery, {lastEventId});
    std::vector<EventRow> rows;
    rows.reserve(rs.Size());
    for (const Platform::Db::Row& r : rs) {
        EventRow row;
        row.eventId = r[0].AsInt32();
        if (!r[1].IsNull()) row.time = ValidStoredDate(r[1].AsDouble());
        row.state = r[2].AsInt32();
        row.agent = NumberOrZero(r[3]);
        row.agentSession = NumberOrZero(r[4]);
        row.customerSession = NumberOrZero(r[5]);
        row.queue = NumberOrZero(r[6]);
        row.agentSessionType = SessionType(r[7]);
        row.customerSessionType = SessionType(r[8]);
        rows.push_back(std::move(row));
    }
    return rows;
}

CallStats::CallStatsKind RecordEventKind(std::int32_t state)
{
    using namespace CallStats;
    if (state & CallStatsKind_AgentSession) return CallStatsKind_AgentSession;
    if (state & CallStatsKind_CustomerSession) return CallStatsKind_CustomerSession;
    if (state & CallStatsKind_Queue) return CallStatsKind_Queue;
    return CallStatsKind_Agent;
}

std::int32_t SourceObjectKind(std::int32_t state)
{
    using namespace CallStats;
    if (state & CallStatsKind_AgentSession) return 1;
    if (state & CallStatsKind_CustomerSession) return 2;
    if (state & CallStatsKind_Agent) return 0;
    return 3;
}

std::optional<std::u16string> SourceName(const EventRow& row)
{
    switch (SourceObjectKind(row.state)) {
    case 1: return row.agentSessionType;
    case 2: return row.customerSessionType;
    default: return std::nullopt;
    }
}

template <class T, class F>
HRESULT CEventRecord::Get(T* out, F field)
{
    if (!out) return Platform::E_POINTER;
    if (!m_row) return Platform::E_UNEXPECTED;
    *out = field(*m_row);
    return Platform::S_OK;
}

HRESULT CEventRecord::get_EventTime(Platform::DATE* v)
{
    if (!v) return Platform::E_POINTER;
    if (!m_row) return Platform::E_UNEXPECTED;
    if (!m_row->time)
        return Platform::ComBoundary([]() -> HRESULT {
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - OleDateFromTimeStamp(m_EventTime,pEventTime)");
        });
    *v = *m_row->time;
    return Platform::S_OK;
}

HRESULT CEventRecord::get_EventID(std::int32_t* v) { return Get(v, [](const EventRow& r) { return r.state; }); }
HRESULT CEventRecord::get_EventKind(CallStats::CallStatsKind* v)
{
    return Get(v, [](const EventRow& r) { return RecordEventKind(r.state); });
}
HRESULT CEventRecord::get_AgentNumber(std::int32_t* v) { return Get(v, [](const EventRow& r) { return r.agent; }); }
HRESULT CEventRecord::get_AgentSessionNumber(std::int32_t* v)
{
    return Get(v, [](const EventRow& r) { return r.agentSession; });
}
HRESULT CEventRecord::get_CustomerSessionNumber(std::int32_t* v)
{
    return Get(v, [](const EventRow& r) { return r.customerSession; });
}
HRESULT CEventRecord::get_QueueNumber(std::int32_t* v) { return Get(v, [](const EventRow& r) { return r.queue; }); }

} // namespace KELvo::SlaEvaluator
