// The historical statistics tables and the statistics connection, on both backends over one
// small history: the time-series rows of the event tables (limits, empty rows, rows added
// by a second calculation), the by-date row layouts and their names, the by-agent and
// by-request rows, both kinds of counter, the properties with their conversions, the
// assertions, and event identifiers by name.
#include "AcdDbFixture.h"

#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Acd/CallStats/StatisticsConnection.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/PostgresCluster.h"
#include "Testing/ErrorText.h"

#include <functional>
#include <string>
#include <vector>

namespace KELvo::Acd::Tests {
namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DATE;
using Platform::Variant;

// What a counter was told. Its value is the number of events since its row began.
struct CounterLog {
    // Raised by Count in one counter and by CountEx in the other, and zeroed by ResetRowCounter
    // alone. Reset leaves it as it is, so a grid cell is right only if the table calls
    // ResetRowCounter between rows.
    std::int32_t inRow = 0;
    int resets = 0;
    // Dates passed to FinishRow, in the order of the calls. The time-series test compares the
    // whole list, so a missing, extra or misplaced call shows.
    std::vector<DATE> finished;
    std::vector<std::int32_t> sessions; // lSessionID of each Count
    // Number of CountEx calls. It stays 0 in CPlainCounter, which has no such method.
    int countEx = 0;

    // The value goes out as a 32-bit integer, the one cell type that Rows prints as a number.
    HRESULT Value(Variant* v) const { *v = Variant(inRow); return Platform::S_OK; }
};

// Offers ICallStatsCounter only, so a table has to hand it each event through Count as a plain
// CallStatsRecord. The log is public because the tests read it directly once a calculation is
// over.
class CPlainCounter final
    : public Platform::ComObject<CPlainCounter, Platform::DispatchImpl<ICallStatsCounter>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsCounter>>> {
public:
    CounterLog log;
    HRESULT Reset() override { ++log.resets; return Platform::S_OK; }
    HRESULT FinishRow(DATE d) override { log.finished.push_back(d); return Platform::S_OK; }
    HRESULT ResetRowCounter() override { log.inRow = 0; return Platform::S_OK; }
    // Keeps the record's session number, which lets a test check which events arrived and in what
    // order, not just how many. The record is read without a null check, so the caller must pass
    // one.
    HRESULT Count(const CallStatsRecord* r) override { log.sessions.push_back(r->lSessionID); ++log.inRow; return Platform::S_OK; }
    HRESULT get_Value(Variant* v) override { return log.Value(v); }
    HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    // This and the two rate methods answer E_NOTIMPL, yet the calculations below are expected to
    // succeed: filling a grid must not depend on them.
    HRESULT get_ValueType(ACDCounterValueType*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRate(Variant*, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRate2(double*, DATE*) override { return Platform::E_NOTIMPL; }
};

// Offers ICallStatsCounter2, and ICallStatsCounter through it, so a table can find out that this
// counter takes record objects. Put beside a CPlainCounter in one table, it shows that both ways
// of counting give the same cells.
class CReadingCounter final
    : public Platform::ComObject<CReadingCounter, Platform::DispatchImpl<ICallStatsCounter2>,
                                 Platform::Via<ICallStatsCounter, Platform::DispatchImpl<ICallStatsCounter2>>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsCounter2>>> {
public:
    CounterLog log;
    HRESULT Reset() override { ++log.resets; return Platform::S_OK; }
    HRESULT FinishRow(DATE d) override { log.finished.push_back(d); return Platform::S_OK; }
    HRESULT ResetRowCounter() override { log.inRow = 0; return Platform::S_OK; }
    // A table that finds ICallStatsCounter2 must use CountEx. If it called Count instead, the call
    // would fail and inRow would not move, so the cell would read 0.
    HRESULT Count(const CallStatsRecord*) override { return Platform::E_UNEXPECTED; }
    HRESULT get_Value(Variant* v) override { return log.Value(v); }
    HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT get_ValueType(ACDCounterValueType*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRate(Variant*, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRate2(double*, DATE*) override { return Platform::E_NOTIMPL; }
    // Counts the call without reading the record. countEx runs on over the whole calculation,
    // while inRow starts again with each row.
    HRESULT CountEx(ICallStatsRecord*) override { ++log.countEx; ++log.inRow; return Platform::S_OK; }
};

// A moment in 2010 as a DATE, whose whole part counts days and whose fraction is the time of day.
// The conversion's result is dereferenced unchecked, so the arguments must form a real calendar
// date.
DATE At(int month, int day, int hour, int minute)
{
    return *Platform::DateFromCalendar({2010, month, day, hour, minute, 0});
}

// A grid as rows of numbers, "-" for a cell that is no number.
std::vector<std::vector<std::string>> Rows(ICallStats* table)
{
    Variant v;
    // A failed read becomes a grid of one cell holding the error text. The comparison in the test
    // then fails and prints the reason, instead of stopping here.
    if (table->get_Values(&v) != Platform::S_OK) return {{"no grid: " + Testing::ErrorDescription()}};
    const Platform::SafeArray* a = v.Array();
    // The array's first dimension is the column and its second the row, so Bounds()[1] gives the
    // number of rows and Get below takes {c, r}. The result is turned round to out[row][column].
    // Both indexes start at 0.
    std::vector<std::vector<std::string>> out(a->Bounds()[1].cElements);
    for (Platform::LONG r = 0; r < static_cast<Platform::LONG>(out.size()); ++r)
        for (Platform::LONG c = 0; c < static_cast<Platform::LONG>(a->Bounds()[0].cElements); ++c) {
            Variant cell;
            a->Get({c, r}, &cell);
            // Only VT_I4 counts as a number here. A cell of another type, an empty one included,
            // turns into "-" and cannot be mistaken for a zero.
            out[r].push_back(cell.Type() == Platform::VT_I4 ? std::to_string(cell.I4()) : "-");
        }
    return out;
}

// Turns an array of string variants into UTF-8 strings, in array order. It serves both row names
// and column names, and the variant must hold an array, though that may be empty.
std::vector<std::string> Names(const Variant& v)
{
    std::vector<std::string> out;
    for (const Variant& e : v.Array()->Elements()) out.push_back(e.Str().Utf8());
    return out;
}

std::vector<std::string> RowNames(ICallStats* table)
{
    Variant v;
    EXPECT_EQ(table->get_RowNames(&v), Platform::S_OK);
    return Names(v);
}

using Grid = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

// 0x40000001 is a customer-session event, 0x20000001 an agent event.
class CallStatsTablesTest : public AcdDbTest {
protected:
    // The base fixture has to be set up before the history is written, because WriteHistory needs
    // a database to connect to. The server-restart fixture replaces this method so that it can
    // switch databases between the two steps.
    void SetUp() override
    {
        AcdDbTest::SetUp();
        WriteHistory();
    }

    // Writes six events: three of agents, without a session number, and three of customer
    // sessions, without an agent number. That split is what the by-agent and by-request tests
    // build on. It writes to whatever database is current when it is called.
    void WriteHistory()
    {
        CACDDatabase db;
        db.GetHostNumber(); // installs the schema
        Platform::Db::Connection c = Look();
        // The state 536870913 in the last statement is 0x20000001 in decimal, the State of the
        // agent events below and the number that GetEventID must return for "Ready".
        for (const char* sql : {
                 "INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName) VALUES ('{Q1}', 1, 'Sales')",
                 "INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName) VALUES (7, 'g7', 'Agent Seven')",
                 "INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName) VALUES (9, 'g9', 'Agent Nine')",
                 "INSERT INTO ACD_CustomerSession (SessionNumber, CustomerID, Address, SessionType, QueueID) "
                 "VALUES (500, 'c1', 'sip:one@example.net', 'voice', '{Q1}')",
                 "INSERT INTO ACD_CustomerSession (SessionNumber, CustomerID, Address, SessionType, QueueID) "
                 "VALUES (501, 'c2', 'sip:two@example.net', 'voice', '{Q1}')",
                 "INSERT INTO ACD_AgentStateID (StateID, Name, NameKey) VALUES (536870913, 'Ready', 'ready')",
             })
            c.Execute(sql);
        Platform::Db::Command agent = c.Prepare("INSERT INTO ACD_Events (EventTime, State, AgentNumber) VALUES (?, ?, ?)");
        // Agents 7, 7, 9 at 9:05, 10:30 and 17:40 of 2010/8/9.
        agent.Execute({At(8, 9, 9, 5), 0x20000001, 7});
        agent.Execute({At(8, 9, 10, 30), 0x20000001, 7});
        agent.Execute({At(8, 9, 17, 40), 0x20000001, 9});
        // Requests at D+0.5, D+0.75 and D+2.5.
        Platform::Db::Command request = c.Prepare(
            "INSERT INTO ACD_Events (EventTime, State, CustomerSessionNumber, QueueNumber) VALUES (?, ?, ?, 1)");
        // Day 40500 falls in November 2010, so these events come after the agent events of August.
        // In time order the whole history is therefore 7, 7, 9, 500, 500, 501.
        request.Execute({kD + 0.5, 0x40000001, 500});
        request.Execute({kD + 0.75, 0x40000001, 500});
        request.Execute({kD + 2.5, 0x40000001, 501});
    }

    // A whole number, so midnight. Adding whole days or halves and quarters of a day to it is
    // exact in a double, which lets the tests compare DATE values with plain equality.
    static constexpr DATE kD = 40500;
    // GoogleTest builds a new fixture object for each test, so no test sees a statistics
    // connection that another one has used.
    ComPtr<CCallStatsConnection> connection = CCallStatsConnection::Make();
    std::vector<ComPtr<Platform::IUnknown>> held; // keeps cached objects from reusing an address

    // Makes a counter, appends it to the table as a named column and returns it, so that the test
    // can read its log after the calculation. The check is an EXPECT because an ASSERT can only be
    // used in a function that returns void.
    template <class Counter>
    ComPtr<Counter> Add(ICallStats* table, const char16_t* name)
    {
        auto counter = Counter::Make();
        EXPECT_EQ(table->AppendCounter(Bstr(name), counter.Get()), Platform::S_OK);
        return counter;
    }
    // Returns void because ASSERT_EQ needs it. A failure leaves only this function and is recorded
    // against the test, which itself goes on.
    static void Put(ICallStats* table, const char16_t* name, const Variant& value)
    {
        ASSERT_EQ(table->put_Property(Bstr(name), value), Platform::S_OK) << Platform::Utf16ToUtf8(name);
    }
};

TEST_P(CallStatsTablesTest, TimeSeriesRowsFollowTheirSpanLimitAndEmptyRows)
{
    struct Case {
        const char* what;
        // Length of a row in days. 0 means no span: one row takes all the records.
        DATE rowSize;
        // Upper limit on the rows, reached or not. With ten allowed, the history still gives three
        // rows, since the last record lies in the third day.
        std::int32_t maxRowCount;
        // Whether rows are made up to the limit even when no record falls into them. Without it an
        // empty row appears only when a later record lies beyond it, as the second day does here.
        bool initEmptyRows;
        const char16_t* queue; // "{none}" selects no record
        Grid rows;
        // The dates expected by FinishRow. With a span the first is the start time and each later
        // one the end of a row: three empty rows give four dates, kD to kD + 3. Without a span
        // there are none.
        std::vector<DATE> finished;
    } cases[] = {
        {"one row of everything", 0, 1, false, u"{Q1}", {{"3"}}, {}},
        {"a day each, ten at most", 1, 10, false, u"{Q1}", {{"2"}, {"0"}, {"1"}}, {kD, kD + 1, kD + 2}},
        {"two at most: the last record is not counted", 1, 2, false, u"{Q1}", {{"2"}, {"0"}}, {kD, kD + 1, kD + 2}},
        {"no records, three empty rows", 1, 3, true, u"{none}", {{"0"}, {"0"}, {"0"}}, {kD, kD + 1, kD + 2, kD + 3}},
        {"no records and no empty rows: none", 1, 3, false, u"{none}", {}, {kD}},
        {"no records, no span: one row", 0, 3, true, u"{none}", {{"0"}}, {}},
    };
    // For a day each, kD + 0.5 and kD + 0.75 fall into the first row, nothing into the second and
    // kD + 2.5 into the third, hence 2, 0, 1. With two rows at most the table ends at kD + 2, so
    // the third record is left out and not added to the last row.
    for (const Case& k : cases) {
        ComPtr<ICallStats> table;
        ASSERT_EQ(connection->GetQueuesStatistics(Bstr(k.queue), table.Put()), Platform::S_OK);
        auto counter = Add<CPlainCounter>(table.Get(), u"calls");
        // The start time fixes where the first row begins. The rows are cut at kD, kD + 1 and so
        // on, and not at the time of the first record.
        Put(table.Get(), u"StartTime", Variant::Date(kD));
        Put(table.Get(), u"RowSize", Variant::Date(k.rowSize));
        Put(table.Get(), u"MaxRowCount", Variant(k.maxRowCount));
        Put(table.Get(), u"InitEmptyRows", Variant(k.initEmptyRows));
        ASSERT_EQ(table->CalculateValues(), Platform::S_OK) << k.what << ": " << Testing::ErrorDescription();
        EXPECT_EQ(Rows(table.Get()), k.rows) << k.what;
        EXPECT_EQ(counter->log.finished, k.finished) << k.what;
    }
}

TEST_P(CallStatsTablesTest, EventTablesAssertionsPropertiesAndASecondCalculation)
{
    ComPtr<ICallStats> table;
    ASSERT_EQ(connection->GetAgentSessionStatistics(Bstr(u"g7"), table.Put()), Platform::S_OK);
    Variant v;
    // The table has no counter yet, and these three calls all refuse to work without one. They are
    // wrapped as functions so that each one's result and error text are checked in the same way.
    for (auto call : std::initializer_list<std::function<HRESULT()>>{
             [&] { return table->CalculateValues(); }, [&] { return table->ResetCounters(); },
             [&] { return table->get_ColumnNames(&v); }}) {
        EXPECT_EQ(call(), Platform::E_FAIL);
        EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_Counters.size()>0");
    }
    // Reading the grid fails for a different reason, that nothing has been calculated. The message
    // tells the two cases apart.
    EXPECT_EQ(table->get_Values(&v), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_Array.IsValid()");
    // Time-series rows have no names, unlike the rows of the by-date, by-agent and by-request
    // tables.
    EXPECT_EQ(table->get_RowNames(&v), Platform::E_NOTIMPL);

    // Properties: converted on put, a failed conversion keeps the old value.
    EXPECT_EQ(table->get_Property(Bstr(u"AgentID"), &v), Platform::S_OK);
    EXPECT_EQ(v.Str().Utf8(), "g7");
    // The string "7" is stored as the integer 7, so what is read back has the property's own type
    // and not the type that was put.
    Put(table.Get(), u"MaxRowCount", Variant(Bstr(u"7")));
    EXPECT_EQ(table->get_Property(Bstr(u"MaxRowCount"), &v), Platform::S_OK);
    EXPECT_EQ(v.Type(), Platform::VT_I4);
    EXPECT_EQ(v.I4(), 7);
    Put(table.Get(), u"RowSize", Variant::Date(0.5));
    // The 0.5 put just before has to survive this failure. The by-date table behaves otherwise:
    // there a failed put leaves the property unset.
    EXPECT_TRUE(Platform::FAILED(table->put_Property(Bstr(u"RowSize"), Variant(Bstr(u"abc")))));
    EXPECT_EQ(table->get_Property(Bstr(u"RowSize"), &v), Platform::S_OK);
    EXPECT_EQ(v.Dt(), 0.5);
    // The first two names are accepted by the by-date table but not by this one. The third shows
    // that property names are matched by case, since "StartTime" is accepted.
    for (const char16_t* name : {u"RowNameFormat", u"Locale", u"starttime"})
        EXPECT_EQ(table->get_Property(Bstr(name), &v), Platform::E_INVALIDARG) << Platform::Utf16ToUtf8(name);

    // The agent's events; the time series keeps adding rows until a reset.
    ComPtr<ICallStats> mixed;
    ASSERT_EQ(connection->GetAgentMixedStatistics(Bstr(u"g7"), mixed.Put()), Platform::S_OK);
    auto counter = Add<CPlainCounter>(mixed.Get(), u"events");
    ASSERT_EQ(mixed->CalculateValues(), Platform::S_OK) << Testing::ErrorDescription();
    // Called again without a reset, on purpose: the second run appends its row below the first, so
    // the grid becomes 2 and 2 and the counter has seen agent 7 four times.
    ASSERT_EQ(mixed->CalculateValues(), Platform::S_OK);
    EXPECT_EQ(Rows(mixed.Get()), (Grid{{"2"}, {"2"}}));
    EXPECT_EQ(counter->log.sessions, (std::vector<std::int32_t>{7, 7, 7, 7}));
    ASSERT_EQ(mixed->get_ColumnNames(&v), Platform::S_OK);
    EXPECT_EQ(Names(v), Strings{"events"});
    ASSERT_EQ(mixed->ResetCounters(), Platform::S_OK);
    // ResetCounters also drops the grid, so reading it fails until the next calculation.
    EXPECT_EQ(mixed->get_Values(&v), Platform::E_FAIL);

    // The agent-event table has no grid: its counters are read themselves.
    ComPtr<ICallStats> agent;
    ASSERT_EQ(connection->GetAgentStatistics(Bstr(u"g9"), agent.Put()), Platform::S_OK);
    auto own = Add<CPlainCounter>(agent.Get(), u"events");
    ASSERT_EQ(agent->CalculateValues(), Platform::S_OK);
    // Only the 17:40 event belongs to agent 9. The session number that the counter sees for an
    // agent event is the agent number.
    EXPECT_EQ(own->log.sessions, std::vector<std::int32_t>{9});
    EXPECT_EQ(agent->get_Values(&v), Platform::E_FAIL);

    // Two tables from two calls are independent.
    ComPtr<ICallStats> other;
    // The table for g9 is still alive here. If the two calls shared one table or its properties,
    // AgentID would not read "g7".
    ASSERT_EQ(connection->GetAgentStatistics(Bstr(u"g7"), other.Put()), Platform::S_OK);
    other->get_Property(Bstr(u"AgentID"), &v);
    EXPECT_EQ(v.Str().Utf8(), "g7");
    EXPECT_EQ(connection->GetAgentStatistics(Bstr(u"g7"), nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(connection->GetStatisticsByQueue(0, other.Put()), Platform::E_NOTIMPL);
}

TEST_P(CallStatsTablesTest, ByDateRowsAreNamedAfterTheirLayout)
{
    // The properties decide both the cut of the rows and the form of their names. With nothing
    // set, the single range runs from the first event to the last, 9:05 to 17:40. Each case starts
    // from a new table, so no property carries over.
    struct Case {
        const char* what;
        std::vector<std::pair<const char16_t*, Variant>> properties;
        Strings names;
        Grid rows; // the reading counter, then the plain one
    } cases[] = {
        {"nothing set: one range", {}, {"2010/8/9 9:05-2010/8/9 17:40"}, {{"3", "3"}}},
        {"days", {{u"StartTime", Variant::Date(At(8, 9, 0, 0))}, {u"RowSize", Variant::Date(1)}}, {"2010/8/9"}, {{"3", "3"}}},
        {"hours within two days",
         {{u"StartTime", Variant::Date(At(8, 9, 10, 0))}, {u"EndTime", Variant::Date(At(8, 9, 12, 0))},
          {u"RowSize", Variant::Date(1.0 / 24)}},
         {"10:00-11:00"}, {{"1", "1"}}},
        {"weeks", {{u"StartTime", Variant::Date(At(8, 2, 0, 0))}, {u"RowSize", Variant::Date(7)}}, {"8/2-8/8", "8/9-8/15"},
         {{"0", "0"}, {"3", "3"}}},
        {"months", {{u"StartTime", Variant::Date(At(8, 1, 0, 0))}, {u"RowSize", Variant::Date(30.4)}}, {"2010/8"}, {{"3", "3"}}},
        {"two rows at most",
         {{u"StartTime", Variant::Date(At(8, 9, 9, 0))}, {u"RowSize", Variant::Date(1.0 / 24)},
          {u"MaxRowCount", Variant(std::int32_t{2})}},
         {"9:00-10:00", "10:00-11:00"}, {{"1", "1"}, {"1", "1"}}},
        {"five rows with the empty ones",
         {{u"StartTime", Variant::Date(At(8, 9, 0, 0))}, {u"RowSize", Variant::Date(1)},
          {u"MaxRowCount", Variant(std::int32_t{5})}, {u"InitEmptyRows", Variant(true)}},
         {"2010/8/9", "2010/8/10", "2010/8/11", "2010/8/12", "2010/8/13"},
         {{"3", "3"}, {"0", "0"}, {"0", "0"}, {"0", "0"}, {"0", "0"}}},
    };
    // In the hours case only the 10:30 event lies between 10:00 and 12:00, so there is one row and
    // none for 11:00. For weeks from 8/2 the first row is empty, but it stands because the events
    // of 8/9 follow it. With two rows at most from 9:00, the 17:40 event is counted nowhere.
    for (const Case& k : cases) {
        ComPtr<ICallStats> table;
        // 0x20000000 selects the agent events. The request events, 0x40000001, stay out, which is
        // why no count exceeds 3 and no November row appears.
        ASSERT_EQ(connection->GetStatisticsByDate(0x20000000, table.Put()), Platform::S_OK);
        auto reading = Add<CReadingCounter>(table.Get(), u"read");
        auto plain = Add<CPlainCounter>(table.Get(), u"plain");
        for (const auto& [name, value] : k.properties) Put(table.Get(), name, value);
        ASSERT_EQ(table->CalculateValues(), Platform::S_OK) << k.what << ": " << Testing::ErrorDescription();
        EXPECT_EQ(RowNames(table.Get()), k.names) << k.what;
        EXPECT_EQ(Rows(table.Get()), k.rows) << k.what;
        // Both counters must have been given the same number of events over the whole calculation,
        // each through its own method.
        EXPECT_EQ(plain->log.sessions.size(), static_cast<std::size_t>(reading->log.countEx)) << k.what;
    }

    // Hours over two days or more carry the date.
    ComPtr<ICallStats> table;
    ASSERT_EQ(connection->GetStatisticsByDate(0x20000000, table.Put()), Platform::S_OK);
    Add<CPlainCounter>(table.Get(), u"plain");
    Put(table.Get(), u"StartTime", Variant::Date(At(8, 9, 10, 0)));
    // Two full days after the start. The 9:05 event lies before the start, which leaves those of
    // 10:30 and 17:40.
    Put(table.Get(), u"EndTime", Variant::Date(At(8, 11, 10, 0)));
    Put(table.Get(), u"RowSize", Variant::Date(1.0 / 24));
    ASSERT_EQ(table->CalculateValues(), Platform::S_OK);
    const Strings names = RowNames(table.Get());
    // The hours from 10:00 to 17:00 make eight rows: the empty ones in between are kept, and none
    // follow the last event. The ASSERT also protects front() and back() below from an empty list.
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names.front(), "8/9 10:00 - 11:00");
    EXPECT_EQ(names.back(), "8/9 17:00 - 18:00");
}

TEST_P(CallStatsTablesTest, ByDatePropertiesAndAssertions)
{
    ComPtr<ICallStats> table;
    ASSERT_EQ(connection->GetStatisticsByDate(0, table.Put()), Platform::S_OK);
    Variant v;
    // A by-date table reports a property that was never set as an invalid argument, without
    // offering a default.
    EXPECT_EQ(table->get_Property(Bstr(u"Locale"), &v), Platform::E_INVALIDARG) << "never set";
    EXPECT_EQ(table->get_Values(&v), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_Array.IsValid()");
    // Before a calculation the names are an empty array and the call succeeds, while get_Values
    // fails. Column names likewise need no counter here, unlike in the event tables.
    ASSERT_EQ(table->get_RowNames(&v), Platform::S_OK);
    EXPECT_TRUE(Names(v).empty());
    ASSERT_EQ(table->get_ColumnNames(&v), Platform::S_OK);
    EXPECT_TRUE(Names(v).empty());
    Put(table.Get(), u"MaxRowCount", Variant(Bstr(u"7")));
    EXPECT_EQ(table->get_Property(Bstr(u"MaxRowCount"), &v), Platform::S_OK);
    EXPECT_EQ(v.Type(), Platform::VT_I4);
    EXPECT_EQ(v.I4(), 7);
    Put(table.Get(), u"RowSize", Variant::Date(1));
    // The valid value put just before is lost by this failure. RowSize is therefore unset in the
    // calculations further down, which make a single range.
    EXPECT_TRUE(Platform::FAILED(table->put_Property(Bstr(u"RowSize"), Variant(Bstr(u"abc")))));
    EXPECT_EQ(table->get_Property(Bstr(u"RowSize"), &v), Platform::E_INVALIDARG) << "a failed put leaves it unset";
    Put(table.Get(), u"RowNameFormat", Variant(Bstr(u"anything")));
    EXPECT_EQ(table->get_Property(Bstr(u"RowNameFormat"), &v), Platform::S_OK);

    // No counters is allowed: the rows are there, without cells. No records: one unnamed row.
    Put(table.Get(), u"MaxRowCount", Variant(std::int32_t{0}));
    // No agent has this name, so no record is selected. The result is still one row, with an empty
    // name, even though MaxRowCount was just set to 0.
    Put(table.Get(), u"AgentID", Variant(Bstr(u"nobody")));
    ASSERT_EQ(table->CalculateValues(), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(RowNames(table.Get()), Strings{""});
    // The existing grid was made without this column and would no longer match the counters, so it
    // is dropped and has to be calculated again.
    auto counter = Add<CPlainCounter>(table.Get(), u"plain");
    EXPECT_EQ(table->get_Values(&v), Platform::E_FAIL) << "a new counter drops the grid";
    ASSERT_EQ(table->CalculateValues(), Platform::S_OK);
    EXPECT_EQ(Rows(table.Get()), Grid{{"0"}});
}

TEST_P(CallStatsTablesTest, ByAgentAndByRequestRowsAreTheirGroups)
{
    ComPtr<ICallStats> agents;
    // Rows are formed per agent and named by the agent's display name. Agent 7 has two events and
    // agent 9 has one, so both columns read 2 and 1.
    ASSERT_EQ(connection->GetStatisticsByAgent(0x20000000, agents.Put()), Platform::S_OK);
    auto reading = Add<CReadingCounter>(agents.Get(), u"read");
    auto plain = Add<CPlainCounter>(agents.Get(), u"plain");
    ASSERT_EQ(agents->CalculateValues(), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(RowNames(agents.Get()), (Strings{"Agent Seven", "Agent Nine"}));
    EXPECT_EQ(Rows(agents.Get()), (Grid{{"2", "2"}, {"1", "1"}}));
    EXPECT_EQ(plain->log.sessions, (std::vector<std::int32_t>{7, 7, 9})) << "agent events count by agent number";
    EXPECT_EQ(reading->log.countEx, 3);
    // Two agents make two rows, and Reset is called once for each.
    EXPECT_EQ(plain->log.resets, 2) << "reset after each row";

    ComPtr<ICallStats> requests;
    // This call takes no event filter, so the agent events reach the table as well. The first row
    // is then 3 agent events plus 2 of session 500, making 5, and session 501 has 1.
    ASSERT_EQ(connection->GetStatisticsByRequest(requests.Put()), Platform::S_OK);
    auto counted = Add<CPlainCounter>(requests.Get(), u"plain");
    ASSERT_EQ(requests->CalculateValues(), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(RowNames(requests.Get()), (Strings{"sip:one@example.net", "sip:two@example.net"}))
        << "the agent events, which have no request, are counted with the first request";
    EXPECT_EQ(Rows(requests.Get()), (Grid{{"5"}, {"1"}}));
    EXPECT_EQ(counted->log.sessions, (std::vector<std::int32_t>{7, 7, 9, 500, 500, 501}));
}

// A request without an address (empty or one space) is named by its "PhoneNumber"
// property; one with an address keeps it; one with neither has an empty name.
TEST_P(CallStatsTablesTest, RequestsWithoutAnAddressAreNamedByTheirPhoneNumber)
{
    Platform::Db::Connection c = Look();
    Platform::Db::Command session = c.Prepare(
        "INSERT INTO ACD_CustomerSession (SessionNumber, CustomerID, Address, Properties, SessionType, QueueID) "
        "VALUES (?, 'c', ?, ?, 'voice', '{Q1}')");
    // Builds the session's property text with the number in the _s attribute of PhoneNumber, the
    // place from which the row name must be read.
    auto phone = [](const char* number) {
        return std::string("<xml><DomFactory><PhoneNumber _s=\"") + number + "\"/></DomFactory></xml>";
    };
    session.Execute({502, "", phone("+15550100")});
    // An address of one space has to be treated like an empty one. If it were taken as an address,
    // the row would be named " " and not "201".
    session.Execute({503, " ", phone("201")});
    // Has both an address and a number, to show that the address wins: 999 must not appear among
    // the names.
    session.Execute({504, "sip:four@example.net", phone("999")});
    // Has neither an address nor any property text. The request still gets its row, with an empty
    // name.
    session.Execute({505, "", Platform::Db::Value()});
    Platform::Db::Command request =
        c.Prepare("INSERT INTO ACD_Events (EventTime, State, CustomerSessionNumber, QueueNumber) VALUES (?, ?, ?, 1)");
    // kD + 3 is later than the whole history, so the new requests come after the two existing
    // rows, and the first row keeps its count of 5.
    for (std::int32_t n : {502, 503, 504, 505}) request.Execute({kD + 3, 0x40000001, n});

    ComPtr<ICallStats> requests;
    ASSERT_EQ(connection->GetStatisticsByRequest(requests.Put()), Platform::S_OK);
    Add<CPlainCounter>(requests.Get(), u"plain");
    ASSERT_EQ(requests->CalculateValues(), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(RowNames(requests.Get()), (Strings{"sip:one@example.net", "sip:two@example.net", "+15550100", "201",
                                                 "sip:four@example.net", ""}));
    EXPECT_EQ(Rows(requests.Get()), (Grid{{"5"}, {"1"}, {"1"}, {"1"}, {"1"}, {"1"}}));
}

TEST_P(CallStatsTablesTest, EventIdentifiersByName)
{
    std::int32_t id = 0;
    EXPECT_EQ(connection->GetEventID(CallStatsKind_Agent, Bstr(u"Ready"), &id), Platform::S_OK);
    EXPECT_EQ(id, 0x20000001);
    // A name that the kind does not have gives a type mismatch. "Ready" under the customer-session
    // kind does the same on the next line, since the history defines it only as an agent state:
    // names are looked up per kind.
    EXPECT_EQ(connection->GetEventID(CallStatsKind_Agent, Bstr(u"Gone"), &id), Platform::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(connection->GetEventID(CallStatsKind_CustomerSession, Bstr(u"Ready"), &id), Platform::DISP_E_TYPEMISMATCH);
    // For the queue kind there is no lookup at all, so the call stops at an assertion before any
    // name matters. That is why the code differs from the one for an unknown name.
    EXPECT_EQ(connection->GetEventID(CallStatsKind_Queue, Bstr(u"Ready"), &id), Platform::E_INVALIDARG);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - szProcedureName");
    EXPECT_EQ(connection->GetEventID(CallStatsKind_Agent, Bstr(u"Ready"), nullptr), Platform::E_INVALIDARG);
    ComPtr<IACDVSStatisticsConnection> vs;
    EXPECT_EQ(connection->GetVSStatisticsConnection(Bstr(u"/x"), 2, 1, vs.Put()), Platform::E_INVALIDARG);
}

KELVO_ACD_ON_BOTH_BACKENDS(CallStatsTablesTest);

// Each of the helper's four caches holds its own number of objects: one more pushes the
// first out, so it is read again as a new object.
TEST_P(CallStatsTablesTest, HelperCachesHoldThirtySixtyThirtyAndTwenty)
{
    auto helper = CCallStatsCounterHelper::Make();
    // Fetches one object from the cache chosen by kind and returns its bare address, which serves
    // only to tell whether two calls gave the same object.
    auto get = [&](int kind, std::int32_t n) -> Platform::IUnknown* {
        ComPtr<Platform::IUnknown> out;
        HRESULT hr = Platform::E_FAIL;
        switch (kind) {
        case 0: { ComPtr<ICallStatsAgentSessionInfo> i; hr = helper->GetAgentSessionInfo(n, i.Put()); out = i; break; }
        case 1: { ComPtr<ICallStatsCustomerSessionInfo> i; hr = helper->GetCustomerSessionInfo(n, i.Put()); out = i; break; }
        case 2: { ComPtr<ICallStatsAgentInfo> i; hr = helper->GetAgentInfo(n, i.Put()); out = i; break; }
        default: { ComPtr<ICallStatsQueueInfo> i; hr = helper->GetQueueInfo(n, i.Put()); out = i; break; }
        }
        EXPECT_EQ(hr, Platform::S_OK);
        // Without this reference an evicted object could be freed and its successor built at the
        // same address. The EXPECT_NE below would then fail although the cache had worked.
        held.push_back(out);
        return out.Get();
    };
    const struct {
        const char* what;
        int kind;
        std::int32_t capacity;
    } cases[] = {{"agent sessions", 0, 30}, {"customer sessions", 1, 60}, {"agents", 2, 30}, {"queues", 3, 20}};
    for (const auto& k : cases) {
        // Nothing in the history has a number of 1000 or more, and the calls are still expected to
        // succeed: an information object can be had without a matching row.
        Platform::IUnknown* first = get(k.kind, 1000);
        // Together with the first object this fills the cache exactly. For a capacity of 30 the
        // numbers are 1000 to 1029, and 1030 is the one too many.
        for (std::int32_t n = 1; n < k.capacity; ++n) get(k.kind, 1000 + n);
        // This hit must not renew the entry's place. The next new number still pushes out 1000, so
        // the order is that of insertion and not of last use.
        EXPECT_EQ(get(k.kind, 1000), first) << k.what << ": " << k.capacity << " fit";
        get(k.kind, 1000 + k.capacity);
        EXPECT_NE(get(k.kind, 1000), first) << k.what << ": one more evicts the first";
    }
}

// A suite of its own, so that it can be run with PostgreSQL alone: the test relies on
// pg_stat_activity and pg_terminate_backend.
class CallStatsTablesRestartTest : public CallStatsTablesTest {};
INSTANTIATE_TEST_SUITE_P(Backends, CallStatsTablesRestartTest, ::testing::Values(Backend::Postgresql), BackendName);

// The server drops every connection: the call that meets the loss fails, and the reports
// and lookups after it work again.
TEST_P(CallStatsTablesRestartTest, ReportsWorkAgainAfterTheServerDroppedItsConnections)
{
    std::int32_t id = 0;
    // The lookup and the report each run once beforehand, so that connections are open when the
    // server drops them. Without that there would be no loss to meet.
    ASSERT_EQ(connection->GetEventID(CallStatsKind_Agent, Bstr(u"Ready"), &id), Platform::S_OK);
    ComPtr<ICallStats> table;
    ASSERT_EQ(connection->GetStatisticsByAgent(0, table.Put()), Platform::S_OK);
    Add<CPlainCounter>(table.Get(), u"plain");
    ASSERT_EQ(table->CalculateValues(), Platform::S_OK);
    Platform::Db::Connection admin = Look();
    // The admin connection leaves itself out by its own process number, since it is still needed
    // for the query that follows.
    admin.Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    // pg_terminate_backend only signals the other processes, which end a little later. Waiting
    // until none is listed makes sure that the next call really meets a dead connection.
    ASSERT_TRUE(Testing::Eventually([&] {
        return admin.Query("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                           "AND pid <> pg_backend_pid()")[0][0].AsInt64() == 0;
    }));
    EXPECT_TRUE(Platform::FAILED(connection->GetEventID(CallStatsKind_Agent, Bstr(u"Ready"), &id)))
        << "the call that meets the lost connection fails";
    ASSERT_EQ(table->ResetCounters(), Platform::S_OK);
    // The lookup above has taken the failure, so this first calculation after it must already
    // succeed, with the same table and connection objects as before.
    ASSERT_EQ(table->CalculateValues(), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(RowNames(table.Get()), (Strings{"Agent Seven", "Agent Nine"}));
    EXPECT_EQ(connection->GetEventID(CallStatsKind_Agent, Bstr(u"Ready"), &id), Platform::S_OK);
    EXPECT_EQ(id, 0x20000001);
}


// The call log's server really stopped and started again, on a cluster of the case's own:
// while it is down the reports and lookups fail with the driver's error, and once it is back
// the next calls open a new connection and work again.
class CallStatsTablesServerRestartTest : public CallStatsTablesTest {
protected:
    void SetUp() override
    {
        // Calls the base fixture directly and passes over CallStatsTablesTest::SetUp, which would
        // write the history into the usual database before the switch.
        AcdDbTest::SetUp();
        clusterState_ = Platform::StateDir() / "callstats-restart-cluster";
        ASSERT_NO_THROW(Testing::StartPostgresCluster(clusterState_));
        // Set only after a successful start. If StartPostgresCluster throws, SetUp ends at the
        // ASSERT and TearDown does not try to stop a cluster that never ran.
        clusterStarted_ = true;
        connectString_ = "postgresql:///postgres?host=" + Testing::PostgresClusterSocketDirectory(clusterState_).string() +
                         "&user=postgres";
        // Has to come before WriteHistory, which installs the schema and writes its rows through
        // the connect string in force.
        SetConnectString(connectString_);
        WriteHistory();
    }
    // The cluster's record lives under the state root: the cluster goes first.
    void TearDown() override
    {
        if (clusterStarted_) EXPECT_NO_THROW(Testing::StopPostgresCluster(clusterState_));
        CallStatsTablesTest::TearDown();
    }
    std::filesystem::path clusterState_;
    bool clusterStarted_ = false;
};
INSTANTIATE_TEST_SUITE_P(Backends, CallStatsTablesServerRestartTest, ::testing::Values(Backend::Postgresql), BackendName);

TEST_P(CallStatsTablesServerRestartTest, ReportsWorkAgainAfterTheServerRestarted)
{
    std::int32_t id = 0;
    ComPtr<ICallStats> table;
    ASSERT_EQ(connection->GetStatisticsByAgent(0x20000000, table.Put()), Platform::S_OK);
    Add<CPlainCounter>(table.Get(), u"plain");
    ASSERT_EQ(table->CalculateValues(), Platform::S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(connection->GetEventID(CallStatsKind_Agent, Bstr(u"Ready"), &id), Platform::S_OK);

    // Stops the server but keeps the cluster's data: the history is not written again, and the
    // report after the restart must find it.
    ASSERT_NO_THROW(Testing::StopPostgresServer(clusterState_));
    // Succeeds although the server is down, so a reset needs no database.
    ASSERT_EQ(table->ResetCounters(), Platform::S_OK);
    EXPECT_TRUE(Platform::FAILED(table->CalculateValues())) << "the report that meets the lost connection fails";
    EXPECT_FALSE(Testing::ErrorDescription().empty()) << "with the driver's description";
    EXPECT_TRUE(Platform::FAILED(connection->GetEventID(CallStatsKind_Agent, Bstr(u"Ready"), &id)))
        << "and so does every call while the server is down";

    // The same connection and table objects are used after this. Nothing is made anew by the test,
    // so they have to open a new database connection themselves.
    ASSERT_NO_THROW(Testing::StartPostgresServer(clusterState_));
    ASSERT_EQ(table->ResetCounters(), Platform::S_OK);
    ASSERT_EQ(table->CalculateValues(), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(RowNames(table.Get()), (Strings{"Agent Seven", "Agent Nine"}));
    EXPECT_EQ(Rows(table.Get()), (Grid{{"2"}, {"1"}}));
    // Cleared because the lookup before the stop already left the expected number here. Otherwise
    // a call that wrote nothing would pass the last check.
    id = 0;
    EXPECT_EQ(connection->GetEventID(CallStatsKind_Agent, Bstr(u"Ready"), &id), Platform::S_OK);
    EXPECT_EQ(id, 0x20000001);
}

} // namespace
} // namespace KELvo::Acd::Tests
