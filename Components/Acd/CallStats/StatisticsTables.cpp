/*
 * Turns historical call events into counter values, laid out as a grid of counters by rows. A
 * caller sets properties and appends counters, then CalculateValues opens a query with those
 * properties as parameters, feeds each event to the counters and closes rows as it goes;
 * get_Values hands out the grid afterwards. CEventTable reads plain rows on its own connection and
 * cuts them at fixed times, while CStatisticsTable walks a record set and lets a row namer or a
 * change of agent or request decide. Appending or resetting counters drops the grid, since its
 * columns follow the counter list.
 */
#include "Components/Acd/CallStats/StatisticsTables.h"

#include "Components/Common/Module/ComErrors.h"

#include <cfloat>

namespace KELvo::CallStats {

namespace Db = Platform::Db;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DATE;
using Platform::HRESULT;
using Platform::SafeArray;
using Platform::Variant;

namespace {

// Marks a row without a known end: CloseRow skips FinishRow for it, so the counters are never
// handed DBL_MAX as a time.
constexpr DATE kOpenEnd = DBL_MAX;
constexpr const char* kNoCounters = "Assertion failed - m_Counters.size()>0";

[[noreturn]] void Assertion(const char* text) { ThrowComErrorDescription(Platform::E_FAIL, text); }

// A database failure as callers see it: E_FAIL with the driver's description.
template <class F>
HRESULT TableBoundary(F&& body)
{
    // The database error is caught inside the ComBoundary body and rethrown as a ComError, so that
    // it leaves by the same path as the other failures and keeps the driver's text.
    return Platform::ComBoundary([&] {
        try {
            return body();
        } catch (const Db::Error& e) {
            ThrowComErrorDescription(Platform::E_FAIL, e.what());
        }
    });
}

// Compares names exactly, case included. The pointer stays valid after the call because the
// property lists are filled in the constructors and not resized later.
TableProperty* Find(std::vector<TableProperty>& properties, const Bstr& name)
{
    for (TableProperty& p : properties)
        if (p.name == name.View())
            return &p;
    return nullptr;
}

// The first dimension is the counters and the second the rows, starting at zero rows. Rows must
// come last because a SAFEARRAY can only be resized in its last dimension; cells are therefore
// addressed as {counter, row}.
SafeArray NewGrid(std::size_t columns)
{
    return SafeArray(Platform::VT_VARIANT, {{static_cast<Platform::ULONG>(columns), 0}, {0, 0}});
}

// A new row at the bottom of the grid; its index.
Platform::LONG GrowGrid(SafeArray& grid)
{
    // The old row count is also the index of the new row: with 2 rows present the grid grows to 3
    // and 2 is returned.
    const Platform::ULONG rows = grid.Bounds()[1].cElements;
    CheckComResult(grid.RedimLastDimension(rows + 1));
    return static_cast<Platform::LONG>(rows);
}

// Fails while no grid exists, that is before a calculation or after the counters changed. An
// agent-event table makes no grid at all, so its get_Values ends here too.
HRESULT GiveGrid(const std::optional<SafeArray>& grid, Variant* values)
{
    if (!values)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        if (!grid)
            Assertion("Assertion failed - m_Array.IsValid()");
        *values = Variant::FromArray(*grid);
        return Platform::S_OK;
    });
}

template <class Names>
Variant NameArray(const Names& names)
{
    SafeArray out(Platform::VT_VARIANT, static_cast<Platform::ULONG>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i)
        CheckComResult(out.Put({static_cast<Platform::LONG>(i)}, Variant(Bstr(names[i]))));
    return Variant::FromArray(std::move(out));
}

// A value that is not a string, a null string and an empty one all become "no value", which leaves
// the query parameter unset.
std::optional<std::string> Text(const Variant& v)
{
    if (v.Type() != Platform::VT_BSTR || v.Str().IsNull() || v.Str().View().empty())
        return std::nullopt;
    return v.Str().Utf8();
}

// The report reads on a connection of its own, as the statistics record set does.
class EventRun {
public:
    EventRun(std::string_view procedure, const ReportParameters& parameters)
        : m_connection(ReadStatisticsConnectString()), m_run(m_connection, procedure, parameters)
    {
    }
    // The next event as the counters take it; false after the last.
    bool Next(CallStatsRecord& record)
    {
        if (!m_run.Next(m_row))
            return false;
        // The columns are read by position: time, event id, session number. Only the session
        // number may be null, and it then counts as 0.
        record.dEventDate = m_row[0].AsDouble();
        record.lEventID = m_row[1].AsInt32();
        record.lSessionID = m_row[2].IsNull() ? 0 : m_row[2].AsInt32();
        return true;
    }

private:
    // The connection must stay declared before the run: members are built in this order and
    // destroyed in reverse, so the run never outlives the connection it reads on.
    Db::Connection m_connection;
    CReportRun m_run;
    Db::Row m_row{{}, {}};
};

} // namespace

// ---- the event tables -------------------------------------------------------------------

ComPtr<CEventTable> CEventTable::MakeAgentTable() { return Make(false, "ACD_SelectAgentEvents"); }
ComPtr<CEventTable> CEventTable::MakeSessionTable(std::string procedure) { return Make(true, std::move(procedure)); }

CEventTable::CEventTable(bool timeSeries, std::string procedure)
    : m_timeSeries(timeSeries), m_procedure(std::move(procedure))
{
    // Each property starts with a value of its declared type, and put_Property converts to that
    // type, so the Dt(), I4() and Bool() reads in CalculateValues need no type check. MaxRowCount
    // starts at 1, so a table with a RowSize stops after one row unless the caller raises it.
    m_properties = {
        {u"StartTime", Platform::VT_DATE, Variant::Date(0)},  {u"EndTime", Platform::VT_DATE, Variant::Date(0)},
        {u"AgentID", Platform::VT_BSTR, Variant(Bstr())},     {u"QueueID", Platform::VT_BSTR, Variant(Bstr())},
        {u"CustomerID", Platform::VT_BSTR, Variant(Bstr())},  {u"MediaType", Platform::VT_BSTR, Variant(Bstr())},
        {u"RowSize", Platform::VT_DATE, Variant::Date(0)},    {u"MaxRowCount", Platform::VT_I4, Variant(std::int32_t{1})},
        {u"InitEmptyRows", Platform::VT_BOOL, Variant(false)},
    };
}

const Variant& CEventTable::Value(std::u16string_view name) const
{
    for (const TableProperty& p : m_properties)
        if (p.name == name)
            return p.value;
    ThrowComError(Platform::E_UNEXPECTED);
}

HRESULT CEventTable::get_Property(const Bstr& name, Variant* value)
{
    TableProperty* p = name.IsNull() || !value ? nullptr : Find(m_properties, name);
    if (!p)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *value = p->value;
        return Platform::S_OK;
    });
}

HRESULT CEventTable::put_Property(const Bstr& name, const Variant& value)
{
    TableProperty* p = name.IsNull() ? nullptr : Find(m_properties, name);
    if (!p)
        return Platform::E_INVALIDARG;
    // Converts into a temporary first, so a value that cannot be converted leaves the old one in
    // place.
    return Platform::ComBoundary([&] {
        Variant converted;
        const HRESULT hr = Platform::ChangeType(converted, value, p->type);
        if (Platform::FAILED(hr))
            return hr;
        p->value = std::move(converted);
        return Platform::S_OK;
    });
}

HRESULT CEventTable::ClearCounters()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_counters.clear();
    m_columns.clear();
    m_grid.reset();
    return Platform::S_OK;
}

HRESULT CEventTable::AppendCounter(const Bstr& displayName, ICallStatsCounter* counter)
{
    std::lock_guard<std::mutex> g(m_lock);
    return Platform::ComBoundary([&] {
        // The table keeps the reference it obtained from QueryInterface itself. A null counter
        // gives E_NOINTERFACE, like one that lacks the interface.
        ComPtr<ICallStatsCounter> typed;
        if (!counter || Platform::FAILED(counter->QueryInterface(Platform::IidOf<ICallStatsCounter>(), typed.PutVoid())))
            return Platform::E_NOINTERFACE;
        m_counters.push_back(std::move(typed));
        m_columns.push_back(displayName);
        // The grid was sized for the former number of counters and would have no column for the
        // new one.
        m_grid.reset();
        return Platform::S_OK;
    });
}

HRESULT CEventTable::ResetCounters()
{
    std::lock_guard<std::mutex> g(m_lock);
    return Platform::ComBoundary([&] {
        if (m_counters.empty())
            Assertion(kNoCounters);
        for (auto& c : m_counters)
            CheckComResult(c->Reset());
        m_grid.reset();
        return Platform::S_OK;
    });
}

// The customer, queue and media filters are passed on for the time-series table only; on the
// agent-event table they can be set but have no effect.
ReportParameters CEventTable::Parameters() const
{
    ReportParameters p;
    // A time of 0 and an empty text stand for no filter.
    if (const DATE start = Value(u"StartTime").Dt(); start != 0)
        p.startTime = start;
    if (const DATE end = Value(u"EndTime").Dt(); end != 0)
        p.endTime = end;
    p.agentId = Text(Value(u"AgentID"));
    if (m_timeSeries) {
        p.customerId = Text(Value(u"CustomerID"));
        p.queueId = Text(Value(u"QueueID"));
        p.customerSessionType = Text(Value(u"MediaType"));
    }
    return p;
}

// Adds one row in a fixed order for each counter: finish the row at its end time, read the value,
// then reset the row counter. Reading must come before the reset, or the value of the row just
// closed would be lost.
void CEventTable::CloseRow(DATE at)
{
    const Platform::LONG row = GrowGrid(*m_grid);
    for (std::size_t i = 0; i < m_counters.size(); ++i) {
        if (at != kOpenEnd)
            CheckComResult(m_counters[i]->FinishRow(at));
        Variant value;
        CheckComResult(m_counters[i]->get_Value(&value));
        CheckComResult(m_grid->Put({static_cast<Platform::LONG>(i), row}, value));
        CheckComResult(m_counters[i]->ResetRowCounter());
    }
}

HRESULT CEventTable::CalculateValues()
{
    std::lock_guard<std::mutex> g(m_lock);
    return TableBoundary([&] {
        if (m_counters.empty())
            Assertion(kNoCounters);
        EventRun run(m_procedure, Parameters());
        CallStatsRecord record{};
        // The agent-event table only feeds the counters. Their totals stay in the counters, where
        // the caller reads them.
        if (!m_timeSeries) {
            while (run.Next(record))
                for (auto& c : m_counters)
                    CheckComResult(c->Count(&record));
            return Platform::S_OK;
        }
        // An existing grid is kept, so the rows of a repeated calculation are added below the
        // earlier ones until the counters are reset or changed.
        if (!m_grid)
            m_grid = NewGrid(m_counters.size());
        const DATE rowSize = Value(u"RowSize").Dt();
        const DATE start = Value(u"StartTime").Dt();
        const std::int32_t maxRowCount = Value(u"MaxRowCount").I4();
        DATE rowEnd = 0;
        // A RowSize of 0 leaves rowEnd at 0, which switches the cutting off and puts all events
        // into one row. Otherwise the counters are given the start time before the first event.
        if (rowSize != 0) {
            if (start != kOpenEnd)
                for (auto& c : m_counters)
                    CheckComResult(c->FinishRow(start));
            rowEnd = start + rowSize;
        }
        std::int32_t rowCount = 0;
        bool limited = false;
        // Without any record no row is closed here; only the empty rows below are added.
        const bool any = run.Next(record);
        bool more = any;
        while (more && !limited) {
            // An event may lie several rows ahead, so rows are closed until its own is reached.
            // DATE counts days: with a start of 45000 and a RowSize of 0.25, an event at 45000.6
            // closes the rows ending at 45000.25 and 45000.5 and is counted in the one ending at
            // 45000.75. An event exactly on a boundary belongs to the later row.
            while (rowEnd != 0 && record.dEventDate >= rowEnd) {
                CloseRow(rowEnd);
                rowEnd += rowSize;
                if (++rowCount >= maxRowCount) {
                    // The record past the last row is not counted.
                    limited = true;
                    break;
                }
            }
            if (limited)
                break;
            for (auto& c : m_counters)
                CheckComResult(c->Count(&record));
            more = run.Next(record);
        }
        // The row still open after the last event has no event beyond it to close it, so it is
        // added without a FinishRow. When the limit was reached, the last permitted row is already
        // in the grid.
        if (any && !limited) {
            ++rowCount;
            CloseRow(kOpenEnd);
        }
        if (Value(u"InitEmptyRows").Bool() != Platform::VARIANT_FALSE) {
            while (rowCount < maxRowCount) {
                ++rowCount;
                // Without a RowSize there are no further periods to fill, so at most one empty row
                // is added whatever MaxRowCount says.
                if (rowEnd <= 0) {
                    CloseRow(kOpenEnd);
                    break;
                }
                CloseRow(rowEnd);
                rowEnd += rowSize;
            }
        }
        return Platform::S_OK;
    });
}

HRESULT CEventTable::get_Values(Variant* values) { return GiveGrid(m_grid, values); }

HRESULT CEventTable::get_ColumnNames(Variant* names)
{
    if (!names)
        return Platform::E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_lock);
    return Platform::ComBoundary([&] {
        if (m_counters.empty())
            Assertion(kNoCounters);
        *names = NameArray(m_columns);
        return Platform::S_OK;
    });
}

HRESULT CEventTable::get_RowNames(Variant*) { return Platform::E_NOTIMPL; }

// ---- the statistics tables --------------------------------------------------------------

void TableCounter::Count(ICallStatsRecordset* records) const
{
    // A counter with the ICallStatsCounter2 interface reads the record set itself, so no plain
    // record is built for it.
    if (reader) {
        CheckComResult(reader->CountEx(records));
        return;
    }
    CallStatsRecord record{};
    CheckComResult(records->get_EventID(&record.lEventID));
    CheckComResult(records->get_EventTime(&record.dEventDate));
    // The kind bits in the event id decide which number fills lSessionID; the tests run in this
    // order and the first match wins. An event matching none of them keeps 0.
    if (record.lEventID & CallStatsKind_AgentSession)
        CheckComResult(records->get_AgentSessionNumber(&record.lSessionID));
    else if (record.lEventID & CallStatsKind_Agent)
        CheckComResult(records->get_AgentNumber(&record.lSessionID));
    else if (record.lEventID & CallStatsKind_CustomerSession)
        CheckComResult(records->get_CustomerSessionNumber(&record.lSessionID));
    CheckComResult(counter->Count(&record));
}

CStatisticsTable::CStatisticsTable(TableKind kind, std::unique_ptr<StatisticsProcedureQuery> query)
    : m_kind(kind), m_query(std::move(query))
{
    // The properties start as empty variants, whose type differs from the declared one; that is
    // how Value tells "never set" from a set 0 or empty text. The row layout properties exist for
    // the by-date table only, so the other kinds refuse them with E_INVALIDARG.
    for (const auto& [name, type] : std::initializer_list<std::pair<const char16_t*, Platform::VARTYPE>>{
             {u"StartTime", Platform::VT_DATE}, {u"EndTime", Platform::VT_DATE}, {u"AgentID", Platform::VT_BSTR},
             {u"QueueID", Platform::VT_BSTR}, {u"CustomerID", Platform::VT_BSTR}, {u"AgentSessionType", Platform::VT_BSTR},
             {u"CustomerSessionType", Platform::VT_BSTR}})
        m_properties.push_back({name, type, Variant()});
    if (kind == TableKind::Date)
        for (const auto& [name, type] : std::initializer_list<std::pair<const char16_t*, Platform::VARTYPE>>{
                 {u"RowSize", Platform::VT_DATE}, {u"MaxRowCount", Platform::VT_I4}, {u"InitEmptyRows", Platform::VT_BOOL},
                 {u"Locale", Platform::VT_I4}, {u"RowNameFormat", Platform::VT_BSTR}})
            m_properties.push_back({name, type, Variant()});
}

const Variant* CStatisticsTable::Value(std::u16string_view name) const
{
    for (const TableProperty& p : m_properties)
        if (p.name == name)
            return p.value.Type() == p.type ? &p.value : nullptr;
    return nullptr;
}

HRESULT CStatisticsTable::get_Property(const Bstr& name, Variant* value)
{
    if (name.IsNull() || !value)
        return Platform::E_INVALIDARG;
    // A known property that has not been set is refused in the same way as an unknown name.
    const Variant* held = Value(name.View());
    if (!held)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *value = *held;
        return Platform::S_OK;
    });
}

HRESULT CStatisticsTable::put_Property(const Bstr& name, const Variant& value)
{
    TableProperty* p = name.IsNull() ? nullptr : Find(m_properties, name);
    if (!p)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        // Cleared before the conversion, so a value that cannot be converted leaves the property
        // unset, unlike in CEventTable. The row layout is invalidated in either case and is read
        // again by the next calculation.
        p->value.Clear();
        if (m_kind == TableKind::Date)
            m_finish = Finish::Unset;
        Variant converted;
        const HRESULT hr = Platform::ChangeType(converted, value, p->type);
        if (Platform::FAILED(hr))
            return hr;
        p->value = std::move(converted);
        return Platform::S_OK;
    });
}

HRESULT CStatisticsTable::ClearCounters()
{
    m_counters.clear();
    m_grid.reset();
    m_rowNames.clear();
    m_columns.clear();
    return Platform::S_OK;
}

HRESULT CStatisticsTable::AppendCounter(const Bstr& displayName, ICallStatsCounter* counter)
{
    return Platform::ComBoundary([&] {
        TableCounter entry;
        if (!counter)
            return Platform::E_NOINTERFACE;
        // ICallStatsCounter2 is optional and a null reader makes Count build a plain record.
        // ICallStatsCounter is required, because rows are finished, read and reset through it.
        if (Platform::FAILED(counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), entry.reader.PutVoid())))
            entry.reader = nullptr;
        if (Platform::FAILED(counter->QueryInterface(Platform::IidOf<ICallStatsCounter>(), entry.counter.PutVoid())))
            return Platform::E_NOINTERFACE;
        m_counters.push_back(std::move(entry));
        m_columns.push_back(displayName);
        m_grid.reset();
        // Row names go with the grid, so that both lists keep one entry per row.
        m_rowNames.clear();
        return Platform::S_OK;
    });
}

HRESULT CStatisticsTable::ResetCounters()
{
    return Platform::ComBoundary([&] {
        for (auto& c : m_counters)
            CheckComResult(c.counter->Reset());
        m_rowNames.clear();
        m_grid.reset();
        if (m_kind == TableKind::Date)
            m_finish = Finish::Unset;
        return Platform::S_OK;
    });
}

// Passes on whatever has been set, even a time of 0 or an empty text; only an unset property
// leaves its parameter out. CEventTable treats 0 and empty as no filter instead.
ReportParameters CStatisticsTable::Parameters() const
{
    ReportParameters p;
    auto date = [&](const char16_t* name) -> std::optional<double> {
        const Variant* v = Value(name);
        return v ? std::optional<double>(v->Dt()) : std::nullopt;
    };
    auto text = [&](const char16_t* name) -> std::optional<std::string> {
        const Variant* v = Value(name);
        return v ? std::optional<std::string>(v->Str().Utf8()) : std::nullopt;
    };
    p.startTime = date(u"StartTime");
    p.endTime = date(u"EndTime");
    p.agentId = text(u"AgentID");
    p.queueId = text(u"QueueID");
    p.customerId = text(u"CustomerID");
    p.agentSessionType = text(u"AgentSessionType");
    p.customerSessionType = text(u"CustomerSessionType");
    return p;
}

// Copies the row properties into members and restarts the row count. It runs when m_finish is
// Unset, and the layout then holds until put_Property or ResetCounters unsets it again.
void CStatisticsTable::PrepareRows()
{
    const Variant* v = nullptr;
    m_rowSize = (v = Value(u"RowSize")) ? v->Dt() : 0;
    m_maxRowCount = (v = Value(u"MaxRowCount")) ? v->I4() : 0;
    m_initEmptyRows = (v = Value(u"InitEmptyRows")) ? v->Bool() != Platform::VARIANT_FALSE : false;
    m_startTime = (v = Value(u"StartTime")) ? v->Dt() : 0;
    m_endTime = (v = Value(u"EndTime")) ? v->Dt() : 0;
    m_rowCount = 0;
    m_namer = ChooseRowNamer(RowLayout{m_rowSize, m_maxRowCount, m_startTime, m_endTime});
    // A MaxRowCount of 0, or one never set, means no limit; InitEmptyRows then has no effect, as
    // there is no count to fill up to.
    m_finish = m_maxRowCount == 0 ? Finish::Unlimited
                                  : (m_initEmptyRows ? Finish::LimitedWithEmptyRows : Finish::Limited);
}

void CStatisticsTable::FinishRows(DATE at)
{
    for (auto& c : m_counters)
        CheckComResult(c.counter->FinishRow(at));
}

// Names and adds the row that has just ended. By-date callers raise m_rowCount beforehand, so the
// namer is asked for row 1 first; the other kinds use m_completedName, which must be set by then.
void CStatisticsTable::AppendRow()
{
    const Platform::LONG row = GrowGrid(*m_grid);
    m_rowNames.push_back(m_kind == TableKind::Date ? m_namer->Name(m_rowCount) : m_completedName);
    for (std::size_t i = 0; i < m_counters.size(); ++i) {
        Variant value;
        CheckComResult(m_counters[i].counter->get_Value(&value));
        CheckComResult(m_grid->Put({static_cast<Platform::LONG>(i), row}, value));
        CheckComResult(m_counters[i].counter->ResetRowCounter());
    }
    // Each agent's or request's row covers its own records only.
    if (m_kind != TableKind::Date)
        for (auto& c : m_counters)
            CheckComResult(c.counter->Reset());
}

namespace {
bool AtEnd(ICallStatsRecordset* records)
{
    Platform::VARIANT_BOOL eof = Platform::VARIANT_TRUE;
    CheckComResult(records->get_EOF(&eof));
    return eof != Platform::VARIANT_FALSE;
}
} // namespace

// Tells whether the calculation is over and, at the end of the records, adds the row still open. A
// source without records therefore still gives one row, unlike in CEventTable. It must run before
// NewRow, because PrepareRows, called from here, creates the namer that NewRow uses.
bool CStatisticsTable::Finished(ICallStatsRecordset* records)
{
    if (m_kind != TableKind::Date) {
        if (!AtEnd(records))
            return false;
        m_completedName = m_pendingName;
        AppendRow();
        return true;
    }
    if (m_finish == Finish::Unset)
        PrepareRows();
    auto unlimited = [&] {
        if (!AtEnd(records))
            return false;
        ++m_rowCount;
        AppendRow();
        return true;
    };
    switch (m_finish) {
    case Finish::Unlimited:
        return unlimited();
    case Finish::Limited:
        // The end is tested first, so the open row is added there. Otherwise the limit stops the
        // loop before a record past the last row is counted.
        return unlimited() || m_rowCount >= m_maxRowCount;
    default:
        if (m_rowCount == m_maxRowCount)
            return true;
        if (!AtEnd(records))
            return false;
        ++m_rowCount;
        AppendRow();
        // Fills up to the limit after the last record. With a limit of 3 and no row closed so far,
        // the open row becomes row 1, and rows 2 and 3 are finished at the start time plus 2 and 3
        // row sizes.
        while (m_rowCount < m_maxRowCount) {
            ++m_rowCount;
            FinishRows(m_startTime + m_rowCount * m_rowSize);
            AppendRow();
        }
        return true;
    }
}

std::int32_t CStatisticsTable::Key(ICallStatsRecordset* records) const
{
    std::int32_t key = 0;
    CheckComResult(m_kind == TableKind::Agent ? records->get_AgentNumber(&key) : records->get_CustomerSessionNumber(&key));
    return key;
}

// A request is named by its session address. If that is empty or a single space, its PhoneNumber
// property is used, and the name stays empty when that is not a string.
std::u16string CStatisticsTable::Name(ICallStatsRecordset* records) const
{
    Bstr name;
    if (m_kind == TableKind::Agent) {
        ComPtr<ICallStatsAgentInfo> agent;
        CheckComResult(records->get_AgentInfo(agent.Put()));
        CheckComResult(agent->get_AgentName(&name));
        return std::u16string(name.View());
    }
    ComPtr<ICallStatsCustomerSessionInfo> session;
    CheckComResult(records->get_CustomerSessionInfo(session.Put()));
    CheckComResult(session->get_SessionAddress(&name));
    if (!name.View().empty() && name.View() != u" ")
        return std::u16string(name.View());
    Variant phone;
    CheckComResult(session->GetSessionProperty(Bstr(u"PhoneNumber"), &phone));
    return phone.Type() == Platform::VT_BSTR ? std::u16string(phone.Str().View()) : std::u16string();
}

bool CStatisticsTable::NewRow(ICallStatsRecordset* records)
{
    if (m_kind == TableKind::Date) {
        DATE time = 0;
        CheckComResult(records->get_EventTime(&time));
        // A true answer from Accepts is what closes the current row here; on false the record is
        // counted in it.
        if (!m_namer->Accepts(time, m_rowCount))
            return false;
        // The end of the row being closed, computed before the count goes up: with m_rowCount at 0
        // it is the start time plus one row size.
        FinishRows(m_startTime + (m_rowCount + 1) * m_rowSize);
        ++m_rowCount;
        return true;
    }
    const std::int32_t key = Key(records);
    if (key == m_rowKey)
        return false;
    // The name is carried over in two steps because a change of key shows only on the next group's
    // first record. For keys 5, 5, 7 the first record sets the pending name and closes nothing, as
    // 0 means no group yet; the 7 moves the name of 5 to m_completedName and closes its row.
    // Records of one group must arrive together, or the group gets several rows.
    const std::int32_t previous = m_rowKey;
    m_completedName = m_pendingName;
    m_rowKey = key;
    m_pendingName = Name(records);
    return previous != 0;
}

HRESULT CStatisticsTable::CalculateValues()
{
    return TableBoundary([&] {
        if (!m_grid)
            m_grid = NewGrid(m_counters.size());
        // Every calculation groups its own records: a group left open by a calculation that
        // failed half-way must not name the first row of the next one.
        m_rowKey = 0;
        m_pendingName.clear();
        m_completedName.clear();
        ComPtr<CProcedureRecordset> records = m_query->Open(Parameters());
        for (;;) {
            if (Finished(records.Get()))
                break;
            if (NewRow(records.Get())) {
                AppendRow();
                // The record is not consumed: it is tested again against the next row, so one
                // record can close several by-date rows, and the row limit is checked between
                // them.
                continue;
            }
            for (auto& c : m_counters)
                c.Count(records.Get());
            CheckComResult(records->MoveNext());
        }
        return Platform::S_OK;
    });
}

HRESULT CStatisticsTable::get_Values(Variant* values) { return GiveGrid(m_grid, values); }

// Without counters this gives an empty array, where CEventTable reports a failure.
HRESULT CStatisticsTable::get_ColumnNames(Variant* names)
{
    if (!names)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *names = NameArray(m_columns);
        return Platform::S_OK;
    });
}

// The names stand in the order of the grid's rows. Before a calculation the array is empty,
// whereas get_Values fails.
HRESULT CStatisticsTable::get_RowNames(Variant* names)
{
    if (!names)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *names = NameArray(m_rowNames);
        return Platform::S_OK;
    });
}

} // namespace KELvo::CallStats
