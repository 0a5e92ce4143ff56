/*
 * Hands out the statistics tables and the VS statistics connection, and looks up the number of a
 * named state. The table getters differ in the procedure, property or table kind they pass to one
 * of two helpers, EventTable and StatisticsTable. GetEventID is the one method here that runs a
 * database call itself, on the shared connection.
 */
#include "Components/Acd/CallStats/StatisticsConnection.h"

#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Acd/CallStats/StatisticsTables.h"
#include "Components/Acd/CallStats/VSStatisticsConnection.h"
#include "Components/Common/Module/ComErrors.h"

namespace KELvo::CallStats {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

namespace {

// A new event table with one property set through its own put; a failed put drops it.
HRESULT EventTable(ComPtr<CEventTable> table, const char16_t* property, const Bstr& value, ICallStats** stats)
{
    if (!stats)
        return Platform::E_INVALIDARG;
    *stats = nullptr;
    // Setting the property by name lets the table apply its own checks, and the code it returns
    // goes back to the caller. On failure the output stays null and the ComPtr releases the table.
    const HRESULT hr = table->put_Property(Bstr(property), Platform::Variant(value));
    if (Platform::FAILED(hr))
        return hr;
    *stats = table.Detach();
    return Platform::S_OK;
}

// The query object is given the procedure name and the event mask, and the table takes ownership
// of it. Detach passes the table's reference to the caller, who must release it.
HRESULT StatisticsTable(TableKind kind, const char* procedure, std::int32_t mask, ICallStats** stats)
{
    if (!stats)
        return Platform::E_INVALIDARG;
    *stats = nullptr;
    return Platform::ComBoundary(
        [&] {
            *stats = CStatisticsTable::Make(kind, std::make_unique<StatisticsProcedureQuery>(procedure, mask)).Detach();
            return Platform::S_OK;
        },
        Platform::E_OUTOFMEMORY);
}

} // namespace

HRESULT CCallStatsConnection::GetAgentStatistics(const Bstr& agentId, ICallStats** stats)
{
    return EventTable(CEventTable::MakeAgentTable(), u"AgentID", agentId, stats);
}
// Uses the same kind of table as the two agent session getters below, but selects by QueueID
// instead of AgentID.
HRESULT CCallStatsConnection::GetQueuesStatistics(const Bstr& queueId, ICallStats** stats)
{
    return EventTable(CEventTable::MakeSessionTable("ACD_SelectCustomerSessionEvents"), u"QueueID", queueId, stats);
}
HRESULT CCallStatsConnection::GetAgentSessionStatistics(const Bstr& agentId, ICallStats** stats)
{
    return EventTable(CEventTable::MakeSessionTable("ACD_SelectAgentSessionEvents"), u"AgentID", agentId, stats);
}
// Differs from GetAgentSessionStatistics only in the procedure.
HRESULT CCallStatsConnection::GetAgentMixedStatistics(const Bstr& agentId, ICallStats** stats)
{
    return EventTable(CEventTable::MakeSessionTable("ACD_SelectAgentSessionEventsEx"), u"AgentID", agentId, stats);
}
HRESULT CCallStatsConnection::GetStatisticsByDate(std::int32_t eventsFilter, ICallStats** stats)
{
    return StatisticsTable(TableKind::Date, "ACD_GetDateStatistics", eventsFilter, stats);
}
HRESULT CCallStatsConnection::GetStatisticsByAgent(std::int32_t eventsFilter, ICallStats** stats)
{
    return StatisticsTable(TableKind::Agent, "ACD_GetAgentStatistics", eventsFilter, stats);
}
HRESULT CCallStatsConnection::GetStatisticsByQueue(std::int32_t, ICallStats**) { return Platform::E_NOTIMPL; }
HRESULT CCallStatsConnection::GetStatisticsByRequest(ICallStats** stats)
{
    // This getter takes no event filter, so the mask is 0.
    return StatisticsTable(TableKind::Request, "ACD_GetRequestStatistics", 0, stats);
}

HRESULT CCallStatsConnection::GetEventID(CallStatsKind kind, const Bstr& eventName, std::int32_t* eventId)
{
    if (!eventId)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        // Each kind has its own procedure, so the same name can have a different number per kind:
        // CallStatsKind_AgentSession asks ACD_GetAgentSessionStateID. Another kind is refused
        // here, before a connection is acquired.
        const char* procedure = kind == CallStatsKind_Agent            ? "ACD_GetAgentStateID"
                                : kind == CallStatsKind_AgentSession    ? "ACD_GetAgentSessionStateID"
                                : kind == CallStatsKind_CustomerSession ? "ACD_GetCustomerSessionStateID"
                                                                        : nullptr;
        if (!procedure)
            ThrowComErrorDescription(Platform::E_INVALIDARG, "Assertion failed - szProcedureName");
        // Filled in by the lambda through its reference and still empty when the name is unknown,
        // which keeps "not found" apart from an identifier of 0. The caller's variable is written
        // only on success.
        std::optional<std::int32_t> id;
        auto connection = CSharedConnection::Acquire();
        connection->Run([&](Platform::Db::Connection& c) { id = GetStateId(c, procedure, eventName.Utf8()); });
        // An unknown name has no identifier, which does not convert to a number.
        if (!id)
            ThrowComError(Platform::DISP_E_TYPEMISMATCH);
        *eventId = *id;
        return Platform::S_OK;
    });
}

// A start after the end is refused before anything is made or read.
HRESULT CCallStatsConnection::GetVSStatisticsConnection(const Bstr& path, Platform::DATE start, Platform::DATE end,
                                                        IACDVSStatisticsConnection** connection)
{
    if (!connection)
        return Platform::E_INVALIDARG;
    *connection = nullptr;
    // Equal start and end are accepted. The output has already been set to null, so a refused
    // range leaves no stale pointer behind.
    if (start > end)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        // A null path is turned into an empty string before the text is read.
        auto vs = CVSStatisticsConnection::Make(path.IsNull() ? std::u16string() : path.Str(), start, end);
        *connection = vs.Detach();
    });
}

} // namespace KELvo::CallStats
