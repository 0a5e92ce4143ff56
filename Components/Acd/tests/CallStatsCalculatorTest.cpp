// The statistics calculator over a record set of the case's own: every grouping, where each
// group ends and what it reports, the record set left on the next group, totals that grow
// until the counters are reset, and the cases that count nothing.
#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Acd/CallStats/StatisticsCalculator.h"
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DATE;
using Platform::HRESULT;
using Platform::Variant;

struct Rec {
    DATE time;
    std::int32_t id, agent, agentSession, customerSession, queue;
};

// Records from a list; agents, queues and requests are named from small directories, and
// the move to a given record may be made to fail.
class CFakeRecordset final
    : public Platform::ComObject<CFakeRecordset, Platform::DispatchImpl<ICallStatsRecordset>,
                                 Platform::Via<ICallStatsRecord, Platform::DispatchImpl<ICallStatsRecordset>>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsRecordset>>> {
public:
    std::vector<Rec> records;
    std::size_t at = 0;
    std::size_t failMoveTo = SIZE_MAX;

    const Rec& R() const { return records.at(at); }
    HRESULT get_EventTime(DATE* v) override { return Give(v, [&] { return R().time; }); }
    HRESULT get_EventID(std::int32_t* v) override { return Give(v, [&] { return R().id; }); }
    HRESULT get_EventKind(CallStatsKind* v) override
    {
        return Give(v, [&] { return static_cast<CallStatsKind>(R().id & 0x78000000); });
    }
    HRESULT get_AgentNumber(std::int32_t* v) override { return Give(v, [&] { return R().agent; }); }
    HRESULT get_AgentSessionNumber(std::int32_t* v) override { return Give(v, [&] { return R().agentSession; }); }
    HRESULT get_CustomerSessionNumber(std::int32_t* v) override { return Give(v, [&] { return R().customerSession; }); }
    HRESULT get_QueueNumber(std::int32_t* v) override { return Give(v, [&] { return R().queue; }); }
    HRESULT get_AgentSessionInfo(ICallStatsAgentSessionInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CustomerSessionInfo(ICallStatsCustomerSessionInfo** v) override
    {
        if (at >= records.size()) return Platform::E_FAIL;
        auto info = CStatsCustomerSessionInfo::Make();
        info->data.address = Bstr::FromUtf8("sip:" + std::to_string(R().customerSession));
        *v = info.Detach();
        return Platform::S_OK;
    }
    HRESULT get_AgentInfo(ICallStatsAgentInfo** v) override
    {
        if (at >= records.size() || !agentNames.count(R().agent)) return Platform::E_FAIL;
        auto info = CStatsAgentInfo::Make();
        info->displayName = Bstr::FromUtf8(agentNames.at(R().agent));
        *v = info.Detach();
        return Platform::S_OK;
    }
    HRESULT get_QueueInfo(ICallStatsQueueInfo** v) override
    {
        if (at >= records.size()) return Platform::E_FAIL;
        auto info = CStatsQueueInfo::Make();
        info->displayName = Bstr::FromUtf8(queueNames.at(R().queue));
        *v = info.Detach();
        return Platform::S_OK;
    }
    HRESULT get_EventName(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_EventDescription(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT MoveNext() override
    {
        if (at + 1 == failMoveTo) return Platform::E_UNEXPECTED;
        if (at < records.size()) ++at;
        return at < records.size() ? Platform::S_OK : Platform::S_FALSE;
    }
    HRESULT get_EOF(Platform::VARIANT_BOOL* v) override
    {
        *v = at >= records.size() ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    HRESULT get_TupleDate(DATE* v) override { return get_EventTime(v); }

    std::map<std::int32_t, std::string> agentNames{{1, "Ann"}, {2, "Bob"}};
    std::map<std::int32_t, std::string> queueNames{{0, "none"}, {1, "Sales"}, {2, "Help"}};

private:
    template <class T, class F>
    HRESULT Give(T* v, F f)
    {
        if (at >= records.size()) return Platform::E_FAIL;
        *v = f();
        return Platform::S_OK;
    }
};

// Counts the records it is given: its value is the number of records since Reset, and it
// notes the calls that shape rows.
class CFakeCounter final
    : public Platform::ComObject<CFakeCounter, Platform::DispatchImpl<ICallStatsCounter2>,
                                 Platform::Via<ICallStatsCounter, Platform::DispatchImpl<ICallStatsCounter2>>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsCounter2>>> {
public:
    std::int32_t total = 0;
    int rowResets = 0;
    std::vector<DATE> finished;
    std::vector<std::int32_t> ids;

    HRESULT Reset() override { total = 0; return Platform::S_OK; }
    HRESULT FinishRow(DATE d) override { finished.push_back(d); return Platform::S_OK; }
    HRESULT ResetRowCounter() override { ++rowResets; return Platform::S_OK; }
    HRESULT Count(const CallStatsRecord*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Value(Variant* v) override { *v = Variant(total); return Platform::S_OK; }
    HRESULT Skip(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT get_ValueType(KELvo::Acd::ACDCounterValueType*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRate(Variant*, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRate2(double*, DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT CountEx(ICallStatsRecord* r) override
    {
        std::int32_t id = 0;
        HRESULT hr = r->get_EventID(&id);
        if (Platform::FAILED(hr)) return hr;
        ids.push_back(id);
        ++total;
        return Platform::S_OK;
    }
};

// A result as text: texts bare, numbers as such, dates "d" and the number, booleans T and F,
// an empty value "-" and arrays in brackets.
std::string Show(const Variant& v)
{
    switch (v.Type()) {
    case Platform::VT_EMPTY: return "-";
    case Platform::VT_BSTR: return v.Str().Utf8();
    case Platform::VT_I4: return std::to_string(v.I4());
    case Platform::VT_DATE: return "d" + std::to_string(static_cast<int>(v.Dt()));
    case Platform::VT_BOOL: return v.Bool() ? "T" : "F";
    default: break;
    }
    if (v.Type() != (Platform::VT_ARRAY | Platform::VT_VARIANT)) return "?";
    std::string out = "[";
    for (const Variant& e : v.Array()->Elements()) out += (out.size() > 1 ? "," : "") + Show(e);
    return out + "]";
}

class CallStatsCalculatorTest : public ::testing::Test {
protected:
    ComPtr<CStatisticsCalculator> calc = CStatisticsCalculator::Make();
    ComPtr<CFakeRecordset> rs = CFakeRecordset::Make();
    ComPtr<CFakeCounter> counter = CFakeCounter::Make();

    void SetUp() override { ASSERT_EQ(calc->AddCounter(counter.Get()), Platform::S_OK); }

    // Calls `step` until it counts nothing; each group as "key:value", and the S_FALSE last.
    template <class Step>
    std::vector<std::string> Groups(Step step)
    {
        std::vector<std::string> out;
        for (int guard = 0; guard < 20; ++guard) {
            Variant values(std::int32_t{42});
            const HRESULT hr = step(&values);
            if (hr != Platform::S_OK) {
                EXPECT_EQ(hr, Platform::S_FALSE);
                EXPECT_EQ(Show(values), "42") << "values changed by a call that counted nothing";
                break;
            }
            out.push_back(Show(values));
        }
        return out;
    }
};

using Strings = std::vector<std::string>;
constexpr std::int32_t A = 0x20000001, B = 0x20000002, C = 0x10000003;

TEST_F(CallStatsCalculatorTest, EveryGroupingEndsWhereItsKeyChanges)
{
    // time, id, agent, agent session, customer session, queue
    const std::vector<Rec> history = {
        {1, A, 1, 0, 10, 1}, {2, B, 1, 0, 10, 1}, {3, A, 1, 5, 11, 2}, {4, C, 2, 0, 11, 2},
        {5, A, 2, 5, 12, 2}, {6, B, 2, 6, 12, 1}, {7, A, 2, 0, 12, 1},
    };
    struct Case {
        const char* what;
        std::function<HRESULT(ICallStatsCalculator*, ICallStatsRecordset*, Variant*)> step;
        Strings groups; // the totals accumulate: the counter is never reset here
    } cases[] = {
        {"agent", [](auto* c, auto* r, auto* v) { return c->CalculateToNextAgent(r, v); }, {"[Ann,3]", "[Bob,7]"}},
        {"queue", [](auto* c, auto* r, auto* v) { return c->CalculateToNextQueue(r, v); },
         {"[Sales,2]", "[Help,5]", "[Sales,7]"}},
        {"request", [](auto* c, auto* r, auto* v) { return c->CalculateToNextRequest(r, v); },
         {"[sip:10,2]", "[sip:11,4]", "[sip:12,7]"}},
        // Leading records without a session join the first session; later ones stay with
        // the session before them.
        {"agent session", [](auto* c, auto* r, auto* v) { return c->CalculateToNextAgentSession(r, v); },
         {"[Ann,5]", "[Bob,7]"}},
        // The first record is always counted, even when it is the event itself.
        {"event", [](auto* c, auto* r, auto* v) { return c->CalculateToNextEvent(A, r, v); },
         {"[-,2]", "[-,4]", "[-,6]", "[-,7]"}},
        {"queue or agent", [](auto* c, auto* r, auto* v) { return c->CalculateToNextQueueOrAgent(r, v); },
         {"[[Sales,T,Ann,F],2]", "[[Help,F,Ann,T],3]", "[[Help,T,Bob,F],5]", "[[Sales,F,Bob,F],7]"}},
        {"request or agent", [](auto* c, auto* r, auto* v) { return c->CalculateToNextRequestOrAgent(r, v); },
         {"[Ann,2]", "[Ann,3]", "[Bob,4]", "[Bob,7]"}},
        {"to dates", [](auto* c, auto* r, auto* v) {
             DATE t = 0;
             r->get_TupleDate(&t);
             return c->CalculateToDate(t < 3 ? 3.0 : 10.0, r, v);
         }, {"[d3,2]", "[d10,7]"}},
    };
    for (const Case& k : cases) {
        rs->records = history;
        rs->at = 0;
        ASSERT_EQ(calc->ResetCounters(), Platform::S_OK);
        EXPECT_EQ(Groups([&](Variant* v) { return k.step(calc.Get(), rs.Get(), v); }), k.groups) << k.what;
        EXPECT_EQ(rs->at, history.size()) << k.what;
    }
}

TEST_F(CallStatsCalculatorTest, DatesFinishEveryRowAndCountNothingUpToAPastDate)
{
    rs->records = {{1, A, 1, 0, 0, 1}, {2, A, 1, 0, 0, 1}, {5, A, 1, 0, 0, 1}};
    Variant v(std::int32_t{42});
    EXPECT_EQ(calc->CalculateToDate(1.0, rs.Get(), &v), Platform::S_FALSE);
    EXPECT_EQ(calc->CalculateToDate(0.5, rs.Get(), &v), Platform::S_FALSE);
    EXPECT_EQ(Show(v), "42");
    EXPECT_TRUE(counter->finished.empty());
    EXPECT_EQ(calc->CalculateToDate(4.0, rs.Get(), &v), Platform::S_OK);
    EXPECT_EQ(Show(v), "[d4,2]");
    EXPECT_EQ(counter->finished, std::vector<DATE>{4.0});
    EXPECT_EQ(rs->at, 2u);
    // Every calculation starts new rows, even one that counts nothing.
    EXPECT_EQ(counter->rowResets, 3);
}

TEST_F(CallStatsCalculatorTest, EndOfRecordsFailedMovesAndCounterLists)
{
    // At the end already: nothing counted, values untouched.
    Variant v(std::int32_t{42});
    EXPECT_EQ(calc->CalculateToNextAgent(rs.Get(), &v), Platform::S_FALSE);
    EXPECT_EQ(Show(v), "42");

    // A failing move ends the group as the end does; what was counted is reported.
    rs->records = {{1, A, 1, 0, 0, 1}, {2, B, 1, 0, 0, 1}, {3, A, 1, 0, 0, 1}};
    rs->failMoveTo = 2;
    EXPECT_EQ(calc->CalculateToNextAgent(rs.Get(), &v), Platform::S_OK);
    EXPECT_EQ(Show(v), "[Ann,2]");
    EXPECT_EQ(counter->ids, (std::vector<std::int32_t>{A, B}));

    // No counters: the key alone. A null counter is refused rather than kept to fail later.
    auto bare = CStatisticsCalculator::Make();
    EXPECT_EQ(bare->AddCounter(nullptr), Platform::E_INVALIDARG);
    rs->at = 0;
    rs->failMoveTo = SIZE_MAX;
    EXPECT_EQ(bare->CalculateToNextQueue(rs.Get(), &v), Platform::S_OK);
    EXPECT_EQ(Show(v), "[Sales]");
    EXPECT_EQ(bare->CalculateToNextQueue(nullptr, &v), Platform::E_INVALIDARG);

    // Two counters in the order they were added; ResetCounters resets both.
    rs->at = 0;
    auto second = CFakeCounter::Make();
    second->total = 100;
    ASSERT_EQ(calc->AddCounter(second.Get()), Platform::S_OK);
    ASSERT_EQ(calc->ResetCounters(), Platform::S_OK);
    EXPECT_EQ(calc->CalculateToNextEvent(B, rs.Get(), &v), Platform::S_OK);
    EXPECT_EQ(Show(v), "[-,1,1]");
    // An agent without a name: the key is left empty.
    rs->agentNames.erase(1);
    EXPECT_EQ(calc->CalculateToNextAgent(rs.Get(), &v), Platform::S_OK);
    EXPECT_EQ(Show(v), "[-,3,3]");
}

} // namespace
