// The historical statistics tables. The event tables walk an event query and hand every
// event to every counter, the time-series one cutting the events into rows of a fixed span;
// the statistics tables walk a statistics record set and name every row: by period (date),
// by agent or by request.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/CallStats/ProcedureRecordset.h"
#include "Components/Acd/CallStats/RowNamers.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::CallStats {

// A table property: its name, the type a put converts to, and its value.
struct TableProperty {
    std::u16string name;
    Platform::VARTYPE type;
    Platform::Variant value;
};

// The agent-event table (no rows: the caller reads each counter's own value) and the
// time-series table over session events.
class CEventTable final
    : public Platform::ComObject<CEventTable, Platform::DispatchImpl<ICallStats>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStats>>> {
public:
    static constexpr bool aggregatable = false;
    // The agent-event table over ACD_SelectAgentEvents.
    static Platform::ComPtr<CEventTable> MakeAgentTable();
    // The time-series table over one of the session event queries.
    static Platform::ComPtr<CEventTable> MakeSessionTable(std::string procedure);

    CEventTable(bool timeSeries, std::string procedure);

    Platform::HRESULT get_Property(const Platform::Bstr& name, Platform::Variant* value) override;
    Platform::HRESULT put_Property(const Platform::Bstr& name, const Platform::Variant& value) override;
    Platform::HRESULT ClearCounters() override;
    Platform::HRESULT AppendCounter(const Platform::Bstr& displayName, ICallStatsCounter* counter) override;
    Platform::HRESULT ResetCounters() override;
    Platform::HRESULT CalculateValues() override;
    Platform::HRESULT get_Values(Platform::Variant* values) override;
    Platform::HRESULT get_ColumnNames(Platform::Variant* names) override;
    Platform::HRESULT get_RowNames(Platform::Variant* names) override;

private:
    const Platform::Variant& Value(std::u16string_view name) const;
    ReportParameters Parameters() const;
    void CloseRow(Platform::DATE at);

    CModuleLock m_moduleLock;
    const bool m_timeSeries;
    const std::string m_procedure;
    std::vector<TableProperty> m_properties;
    std::mutex m_lock;
    std::optional<Platform::SafeArray> m_grid;
    std::vector<Platform::ComPtr<ICallStatsCounter>> m_counters;
    std::vector<Platform::Bstr> m_columns;
};

// A counter as a statistics table feeds it: the record set itself to a counter that reads
// it, a plain record to any other.
struct TableCounter {
    Platform::ComPtr<ICallStatsCounter> counter;
    Platform::ComPtr<ICallStatsCounter2> reader;
    void Count(ICallStatsRecordset* records) const;
};

enum class TableKind { Date, Agent, Request };

class CStatisticsTable final
    : public Platform::ComObject<CStatisticsTable, Platform::DispatchImpl<ICallStats>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStats>>> {
public:
    static constexpr bool aggregatable = false;
    // A table of the kind over the query; its properties are declared here.
    CStatisticsTable(TableKind kind, std::unique_ptr<StatisticsProcedureQuery> query);

    Platform::HRESULT get_Property(const Platform::Bstr& name, Platform::Variant* value) override;
    Platform::HRESULT put_Property(const Platform::Bstr& name, const Platform::Variant& value) override;
    Platform::HRESULT ClearCounters() override;
    Platform::HRESULT AppendCounter(const Platform::Bstr& displayName, ICallStatsCounter* counter) override;
    Platform::HRESULT ResetCounters() override;
    Platform::HRESULT CalculateValues() override;
    Platform::HRESULT get_Values(Platform::Variant* values) override;
    Platform::HRESULT get_ColumnNames(Platform::Variant* names) override;
    Platform::HRESULT get_RowNames(Platform::Variant* names) override;

private:
    enum class Finish { Unset, Unlimited, Limited, LimitedWithEmptyRows };

    // The value of a property that holds its declared type; none when it was never set.
    const Platform::Variant* Value(std::u16string_view name) const;
    ReportParameters Parameters() const;
    void PrepareRows();
    bool Finished(ICallStatsRecordset* records);
    bool NewRow(ICallStatsRecordset* records);
    void AppendRow();
    void FinishRows(Platform::DATE at);
    std::int32_t Key(ICallStatsRecordset* records) const;
    std::u16string Name(ICallStatsRecordset* records) const;

    CModuleLock m_moduleLock;
    const TableKind m_kind;
    std::vector<TableProperty> m_properties;
    std::vector<TableCounter> m_counters;
    std::optional<Platform::SafeArray> m_grid;
    std::vector<Platform::Bstr> m_columns;
    std::vector<std::u16string> m_rowNames;
    std::unique_ptr<StatisticsProcedureQuery> m_query;
    // The by-date row layout, read from the properties when the rows are prepared.
    Finish m_finish = Finish::Unset;
    std::int32_t m_maxRowCount = 0, m_rowCount = 0;
    bool m_initEmptyRows = false;
    Platform::DATE m_rowSize = 0, m_startTime = 0, m_endTime = 0;
    std::unique_ptr<RowNamer> m_namer;
    // The grouping of the by-agent and by-request tables.
    std::u16string m_pendingName, m_completedName;
    std::int32_t m_rowKey = 0;
};

} // namespace KELvo::CallStats
