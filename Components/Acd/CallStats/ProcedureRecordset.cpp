/*
 * Runs a report procedure and serves its rows one at a time as the current event. The query loads
 * the event names over the shared connection, then opens a record set that reads on a connection
 * of its own. Open has to come first: it creates the resolver, the helper and the run that the
 * other methods use. Column getters read the current row, and the info getters pass a number from
 * that row to the counter helper.
 */
#include "Components/Acd/CallStats/ProcedureRecordset.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::CallStats {

namespace Db = Platform::Db;
using Platform::HRESULT;

namespace {

// A database failure as the COM error callers see: E_FAIL with the driver's description.
template <class F>
auto Db2Com(F&& body)
{
    try {
        return body();
    } catch (const Db::Error& e) {
        ThrowComErrorDescription(Platform::E_FAIL, e.what());
    }
}

} // namespace

// The bits are tested in a fixed order, so an id that carries both the agent-session and the agent
// bit counts as an agent-session event.
CallStatsKind ProcedureEventKind(std::int32_t eventId)
{
    if (eventId & CallStatsKind_AgentSession)
        return CallStatsKind_AgentSession;
    if (eventId & CallStatsKind_Agent)
        return CallStatsKind_Agent;
    if (eventId & CallStatsKind_Queue)
        return CallStatsKind_Queue;
    return CallStatsKind_CustomerSession;
}

void CProcedureRecordset::Open(std::shared_ptr<CEventNameTable> names, std::string_view procedure,
                               const ReportParameters& parameters)
{
    m_resolver.emplace(std::move(names));
    m_helper = CCallStatsCounterHelper::Make();
    try {
        // The settings are read inside the try, but a failure there is already a ComError and
        // passes the handler below unchanged.
        m_connection.emplace(ReadStatisticsConnectString());
        m_run = std::make_unique<CReportRun>(*m_connection, procedure, parameters);
        // Next fills m_row and tells whether there was a row, so an empty result leaves the record
        // set exhausted from the start.
        m_eof = !m_run->Next(m_row);
    } catch (const Db::Error& e) {
        ThrowComErrorDescription(Platform::E_FAIL, e.what());
    }
}

std::int32_t CProcedureRecordset::Number(int column) const
{
    const Db::Value& v = m_row[column];
    const auto type = v.GetType();
    return type == Db::Value::Type::Int32 || type == Db::Value::Type::Int64 ? v.AsInt32() : 0;
}

template <class T, class Read>
HRESULT CProcedureRecordset::Column(T* out, Read read)
{
    // Db2Com wraps the read itself, so a driver failure leaves the lambda as a ComError and not as
    // a Db::Error.
    return Current(out, [&] { return Db2Com(read); });
}

std::int32_t CProcedureRecordset::CurrentEventId() const
{
    // The event id is read directly, without the fallback to 0 that Number gives the columns after
    // it.
    return Db2Com([&] { return m_row[1].AsInt32(); });
}

void CProcedureRecordset::Advance()
{
    Db2Com([&] { m_eof = !m_run->Next(m_row); });
}

HRESULT CProcedureRecordset::get_EventTime(Platform::DATE* v)
{
    return Column(v, [&] { return m_row[0].AsDouble(); });
}
HRESULT CProcedureRecordset::get_EventID(std::int32_t* v)
{
    return Column(v, [&] { return m_row[1].AsInt32(); });
}
HRESULT CProcedureRecordset::get_EventKind(CallStatsKind* v)
{
    return Column(v, [&] { return ProcedureEventKind(m_row[1].AsInt32()); });
}
HRESULT CProcedureRecordset::get_AgentNumber(std::int32_t* v)
{
    return Column(v, [&] { return Number(2); });
}
HRESULT CProcedureRecordset::get_AgentSessionNumber(std::int32_t* v)
{
    return Column(v, [&] { return Number(3); });
}
HRESULT CProcedureRecordset::get_CustomerSessionNumber(std::int32_t* v)
{
    return Column(v, [&] { return Number(4); });
}
HRESULT CProcedureRecordset::get_QueueNumber(std::int32_t* v)
{
    return Column(v, [&] { return Number(5); });
}

HRESULT CProcedureRecordset::get_AgentSessionInfo(ICallStatsAgentSessionInfo** v)
{
    std::int32_t number = 0;
    const HRESULT hr = get_AgentSessionNumber(&number);
    // A NULL column arrives here as number 0 and is still passed on; the loaders read nothing from
    // the database for 0.
    return Platform::FAILED(hr) ? hr : m_helper->GetAgentSessionInfo(number, v);
}
HRESULT CProcedureRecordset::get_CustomerSessionInfo(ICallStatsCustomerSessionInfo** v)
{
    std::int32_t number = 0;
    const HRESULT hr = get_CustomerSessionNumber(&number);
    return Platform::FAILED(hr) ? hr : m_helper->GetCustomerSessionInfo(number, v);
}
HRESULT CProcedureRecordset::get_AgentInfo(ICallStatsAgentInfo** v)
{
    std::int32_t number = 0;
    const HRESULT hr = get_AgentNumber(&number);
    return Platform::FAILED(hr) ? hr : m_helper->GetAgentInfo(number, v);
}
HRESULT CProcedureRecordset::get_QueueInfo(ICallStatsQueueInfo** v)
{
    std::int32_t number = 0;
    const HRESULT hr = get_QueueNumber(&number);
    return Platform::FAILED(hr) ? hr : m_helper->GetQueueInfo(number, v);
}

StatisticsProcedureQuery::StatisticsProcedureQuery(std::string procedure, std::int32_t mask)
    : m_procedure(std::move(procedure)), m_mask(mask), m_connection(CSharedConnection::Acquire()),
      m_names(CEventNameTable::Acquire())
{
}

Platform::ComPtr<CProcedureRecordset> StatisticsProcedureQuery::Open(const ReportParameters& parameters)
{
    if (!m_names->Loaded())
        m_connection->Run([&](Db::Connection& c) { m_names->Load(c); });
    ReportParameters withMask = parameters;
    // The query's own mask replaces the caller's: parameters with mask 3 and a query with mask 8
    // run with 8. The copy leaves the caller's parameters unchanged.
    withMask.mask = m_mask;
    auto recordset = CProcedureRecordset::Make();
    recordset->Open(m_names, m_procedure, withMask);
    return recordset;
}

} // namespace KELvo::CallStats
