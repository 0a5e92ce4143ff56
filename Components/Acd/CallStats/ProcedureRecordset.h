// The record set over a report procedure of the distributor's database, and the query that
// opens it for the statistics tables: a forward-only cursor that is at the same time the
// current event, whose sessions, agent and queue come from a counter helper of its own and
// whose event names come from the process's event name table.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/CallStats/EventNameTable.h"
#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Acd/CallStats/ReportProcedures.h"
#include "Components/Acd/CallStats/StatisticsRecordset.h"
#include "Components/Common/Module/ModuleLock.h"

#include <memory>
#include <optional>
#include <string>

namespace KELvo::CallStats {

// The event kind a procedure row's event id stands for: agent session before agent before
// queue, anything else a customer-session event.
CallStatsKind ProcedureEventKind(std::int32_t eventId);

// The process's event name table as the record set's resolver: names and display names.
class CNameTableResolver final : public CEventNameResolver {
public:
    explicit CNameTableResolver(std::shared_ptr<CEventNameTable> names) : m_names(std::move(names)) {}
    bool EventName(std::int32_t id, Platform::Bstr& name) const override { return m_names->Name(id, name); }
    bool EventDescription(std::int32_t id, Platform::Bstr& text) const override { return m_names->DisplayName(id, text); }

private:
    std::shared_ptr<CEventNameTable> m_names;
};

class CProcedureRecordset final : public CStatisticsRecordset<CProcedureRecordset> {
public:

    // Runs the procedure and stands on its first row. A report reads on a connection of its
    // own: the rows come one at a time, PostgreSQL runs nothing else on a connection until
    // they are all read, and the counters look objects up on the shared one as they count.
    // Raises a ComError (E_FAIL with the driver's description) when the database fails.
    void Open(std::shared_ptr<CEventNameTable> names, std::string_view procedure, const ReportParameters& parameters);

    Platform::HRESULT get_EventTime(Platform::DATE* v) override;
    Platform::HRESULT get_EventID(std::int32_t* v) override;
    Platform::HRESULT get_EventKind(CallStatsKind* v) override;
    Platform::HRESULT get_AgentNumber(std::int32_t* v) override;
    Platform::HRESULT get_AgentSessionNumber(std::int32_t* v) override;
    Platform::HRESULT get_CustomerSessionNumber(std::int32_t* v) override;
    Platform::HRESULT get_AgentSessionInfo(ICallStatsAgentSessionInfo** v) override;
    Platform::HRESULT get_CustomerSessionInfo(ICallStatsCustomerSessionInfo** v) override;
    Platform::HRESULT get_AgentInfo(ICallStatsAgentInfo** v) override;
    Platform::HRESULT get_QueueNumber(std::int32_t* v) override;
    Platform::HRESULT get_QueueInfo(ICallStatsQueueInfo** v) override;

    std::int32_t CurrentAgentNumber() const override { return Number(2); }
    std::int32_t CurrentQueueNumber() const override { return Number(5); }
    const CEventNameResolver& Resolver() const override { return *m_resolver; }

private:
    void Advance() override;
    bool Exhausted() const override { return m_eof; }
    std::int32_t CurrentEventId() const override;

    template <class T, class Read>
    Platform::HRESULT Column(T* out, Read read);
    // Columns 2 to 5: a number that is not an integer (NULL among them) reads as 0.
    std::int32_t Number(int column) const;

    CModuleLock m_moduleLock;
    std::optional<CNameTableResolver> m_resolver;
    Platform::ComPtr<CCallStatsCounterHelper> m_helper;
    // Declared so that the run goes before the connection it reads.
    std::optional<Platform::Db::Connection> m_connection;
    std::unique_ptr<CReportRun> m_run;
    Platform::Db::Row m_row{{}, {}};
    bool m_eof = true;
};

// What a statistics table runs: a statistics procedure and its event mask. While it lives it
// holds the shared database connection and a use of the event name table.
class StatisticsProcedureQuery {
public:
    StatisticsProcedureQuery(std::string procedure, std::int32_t mask);

    // Loads the event name table when it is not yet loaded, then opens a record set over the
    // procedure with the table's parameters and this query's mask, positioned on its first
    // record. Raises a ComError when the database fails.
    Platform::ComPtr<CProcedureRecordset> Open(const ReportParameters& parameters);

    const std::string& Procedure() const { return m_procedure; }
    std::int32_t Mask() const { return m_mask; }

private:
    std::string m_procedure;
    std::int32_t m_mask;
    std::shared_ptr<CSharedConnection> m_connection;
    std::shared_ptr<CEventNameTable> m_names;
};

} // namespace KELvo::CallStats
