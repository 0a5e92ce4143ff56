// The report procedures over the distributor's event history, written once over the
// database layer and run in a read transaction on either backend. Each event query returns
// its rows one at a time, so a month-long report hands each row on without holding the
// result; a parameter left unset filters nothing, times select [StartTime, EndTime), and
// queue identifiers compare as GUIDs (case and braces ignored).
#pragma once
#include "Platform/Db/Db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::CallStats {

// What a report asks for; an unset member filters nothing.
struct ReportParameters {
    std::optional<double> startTime, endTime;
    std::optional<std::string> agentId, customerId, queueId;
    // The customer session's type (the event queries' "MediaType").
    std::optional<std::string> customerSessionType;
    std::optional<std::string> agentSessionType;
    // 0: every event; otherwise the events whose State shares a bit with it.
    std::int32_t mask = 0;
};

// Whether the name is one of the event or statistics procedures.
bool IsReportProcedure(std::string_view procedure);

// One run of a report procedure: its read transaction and its rows. Columns: for the event
// queries EventTime, State and the number the event's kind names; for the statistics
// queries EventTime, State, AgentNumber, AgentSessionNumber, CustomerSessionNumber,
// QueueNumber (a missing number as 0).
class CReportRun {
public:
    // Throws Platform::Db::Error as the database reports it; an unknown procedure name is
    // an Error of kind Other.
    CReportRun(Platform::Db::Connection& connection, std::string_view procedure, const ReportParameters& parameters);
    CReportRun(const CReportRun&) = delete;
    CReportRun& operator=(const CReportRun&) = delete;

    bool Next(Platform::Db::Row& row) { return m_rows.Next(row); }

private:
    // Declared in this order so the rows go before their statement and the transaction last.
    Platform::Db::Transaction m_transaction;
    std::vector<Platform::Db::Value> m_values;
    Platform::Db::Command m_command;
    Platform::Db::RowReader m_rows;
};

// ACD_GetAgentStateID, ACD_GetAgentSessionStateID, ACD_GetCustomerSessionStateID: the
// identifier of the exact name in that kind's table; none for an unknown name.
std::optional<std::int32_t> GetStateId(Platform::Db::Connection& connection, std::string_view procedure, std::string_view name);

} // namespace KELvo::CallStats
