// The XML counters' aggregators, one table per family: what each folds from its intervals,
// the argument and rate it reports, what the factory makes of a definition, and the
// attributes each saves, read back from texts written out by hand.
#include "Components/Acd/CallStats/Aggregators.h"
#include "Components/Common/Module/ComErrors.h"
#include "Testing/StatsRecordSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace {

using namespace KELvo::CallStats;
using KELvo::CXmlAttributes;
using KELvo::CXmlReader;
using KELvo::CXmlWriter;
using Platform::HRESULT;
using Platform::Variant;

constexpr double kMinute = 1.0 / 1440;
constexpr double kHour = 1.0 / 24;
constexpr double kSecond = 1.0 / 86400;
constexpr DATE kDay = 46000; // a midnight

// A definition element given as name/value pairs.
class Attrs final : public IDefinitionAttributes {
public:
    Attrs(std::initializer_list<std::pair<std::u16string, std::u16string>> items) : m_items(items.begin(), items.end()) {}
    bool ReadDouble(std::u16string_view name, double& value) const override
    {
        auto it = m_items.find(std::u16string(name));
        if (it == m_items.end()) return false;
        value = std::stod(std::string(it->second.begin(), it->second.end()));
        return true;
    }
    bool ReadString(std::u16string_view name, std::u16string& value) const override
    {
        auto it = m_items.find(std::u16string(name));
        if (it == m_items.end()) return false;
        value = it->second;
        return true;
    }

private:
    std::map<std::u16string, std::u16string> m_items;
};

std::unique_ptr<CCounterAggregator> Make(int f, int t, bool discrete = true, std::int32_t depth = 0, const Attrs& e = {})
{
    auto a = CreateAggregator(f, t, discrete, depth, e);
    EXPECT_TRUE(a) << f << "/" << t;
    return a;
}

double Num(const Variant& v) { return v.Type() == Platform::VT_I4 ? v.I4() : v.Dt(); }

std::string Saved(const CCounterAggregator& a)
{
    std::u16string out;
    CXmlWriter w(out);
    w.OpenTag(u"counter");
    a.SaveState(w);
    w.EndEmptyTag();
    return std::string(out.begin(), out.end());
}

void Load(CCounterAggregator& a, const std::u16string& text)
{
    CXmlReader reader(text);
    CXmlAttributes attrs;
    reader.ReadStartTag(attrs, CXmlReader::TAG_REQUIRED);
    a.LoadState(attrs);
}

void AddMinutes(CCounterAggregator& a, std::initializer_list<double> minutes)
{
    for (double m : minutes) a.AddInterval(0, m * kMinute);
}

TEST(CallStatsAggregators, DiscreteFamilies)
{
    // A number sum counts intervals, not their lengths.
    auto sum = Make(AggSum, AggNumber);
    AddMinutes(*sum, {5, 0, 7});
    EXPECT_EQ(sum->GetValue().I4(), 3);
    EXPECT_EQ(sum->GetArgument().I4(), 1);

    auto range = Make(AggCount, AggNumber, true, 0, Attrs{{u"range_begin", u"60"}, {u"range_end", u"120"}});
    for (double s : {30.0, 90.0, 150.0}) range->AddInterval(0, s * kSecond);
    EXPECT_EQ(range->GetValue().I4(), 1) << "90 s counts; 30 and 150 s do not";
    auto endOnly = Make(AggCount, AggNumber, true, 0, Attrs{{u"range_end", u"120"}});
    endOnly->AddInterval(kDay, kDay);
    EXPECT_EQ(endOnly->GetValue().I4(), 1);

    auto min = Make(AggMin, AggDuration);
    EXPECT_EQ(min->GetValue().Dt(), 0) << "a minimum over nothing";
    AddMinutes(*min, {3, 1, 2});
    EXPECT_NEAR(min->GetValue().Dt(), kMinute, 1e-12);
    min->Reset();
    EXPECT_EQ(min->GetValue().Dt(), 0);
    EXPECT_NEAR(min->GetArgument().Dt(), 2 * kMinute, 1e-12) << "the argument keeps the last sample";

    auto avg = Make(AggAvg, AggDuration);
    EXPECT_EQ(avg->GetValue().Dt(), 0);
    AddMinutes(*avg, {1, 3});
    EXPECT_NEAR(avg->GetValue().Dt(), 2 * kMinute, 1e-12);
    EXPECT_NEAR(avg->GetArgument().Dt(), 4 * kMinute, 1e-12) << "the argument is the running total";

    auto time = Make(AggAvg, AggTime);
    time->AddInterval(kDay + 18 * kHour, kDay + 19 * kHour);
    EXPECT_NEAR(time->GetValue().Dt(), 0.25, 1e-9);
    EXPECT_EQ(time->GetValueType(), KELvo::Acd::ACDCounterValueType_Time);

    auto date = Make(AggMax, AggDate);
    date->AddInterval(kDay + 0.5, kDay + 0.75);
    date->AddInterval(kDay + 0.25, kDay + 0.75);
    EXPECT_EQ(date->GetValue().Dt(), kDay + 0.5);

    auto onion = Make(AggUnion, AggDuration);
    onion->AddInterval(kDay + 10 * kHour, kDay + 11 * kHour);
    onion->AddInterval(kDay + 10.5 * kHour, kDay + 12 * kHour);
    EXPECT_NEAR(onion->GetValue().Dt(), 2 * kHour, 1e-9);
    onion->AddInterval(kDay + 12 * kHour, kDay + 12.5 * kHour);
    EXPECT_NEAR(onion->GetValue().Dt(), 2.5 * kHour, 1e-9);
    EXPECT_NEAR(onion->GetArgument().Dt(), 2.5 * kHour, 1e-9);
    onion->AddInterval(kDay + 8 * kHour, kDay + 9 * kHour);
    onion->AddInterval(kDay + 7 * kHour, kDay + 13 * kHour);
    EXPECT_NEAR(onion->GetValue().Dt(), 6 * kHour, 1e-9) << "one interval swallows every held one";
}

TEST(CallStatsAggregators, UniqueCountTakesTheSelectedNumber)
{
    struct Case {
        const char16_t* unique;
        std::int32_t expected;
    };
    // Agents 5, 6, 5, 9; queues 1, 1, 2, 2; sessions all 7.
    for (const Case& c : {Case{u"Agent", 3}, Case{u"queue", 2}, Case{u"agent session", 1}, Case{u"nonsense", 2}}) {
        auto a = Make(AggUniqueCount, AggNumber, true, 0, Attrs{{u"unique", c.unique}});
        auto record = Testing::StatsRecord::Make();
        const std::int32_t agents[] = {5, 6, 5, 9}, queues[] = {1, 1, 2, 2};
        for (int i = 0; i < 4; ++i) {
            record->Set(0x20000001, kDay, agents[i], 7, 7, queues[i]);
            a->Count(kDay, kDay, record.Get());
        }
        EXPECT_EQ(a->GetValue().I4(), c.expected) << std::string(c.unique, c.unique + 3);
    }
    auto a = Make(AggUniqueCount, AggNumber, true, 0, Attrs{{u"unique", u"agent"}});
    auto record = Testing::StatsRecord::Make();
    for (std::int32_t n : {5, 9, 7, 6, 8, 1}) {
        record->Set(0x20000001, kDay, n);
        a->Count(kDay, kDay, record.Get());
    }
    EXPECT_EQ(a->GetValue().I4(), 6) << "runs 1 and 5-9 after filling the gaps";
    record->numbersFail = Platform::E_UNEXPECTED;
    try {
        a->Count(kDay, kDay, record.Get());
        ADD_FAILURE() << "a failing getter must end the step";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_UNEXPECTED);
    }
}

TEST(CallStatsAggregators, ContinuousAndWindowed)
{
    DATE now = kDay + 11 * kHour;
    SetCounterLocalNow([&] { return now; });
    auto sum = Make(AggSum, AggDuration, false);
    EXPECT_TRUE(sum->IsContinuous());
    sum->OpenInterval(kDay + 10 * kHour);
    sum->OpenInterval(kDay + 10.5 * kHour);
    EXPECT_NEAR(sum->GetValue().Dt(), 1.5 * kHour, 1e-9);
    EXPECT_EQ(sum->GetRate(), 2);
    EXPECT_EQ(sum->GetRateTime(), kDay + 10.5 * kHour);
    // The first leaves at 11:00: its hour becomes completed time, the other keeps running.
    sum->CloseInterval(kDay + 10 * kHour, now);
    sum->Count(kDay + 10 * kHour, now, nullptr);
    now = kDay + 12 * kHour;
    EXPECT_NEAR(sum->GetValue().Dt(), 2.5 * kHour, 1e-9);

    auto avg = Make(AggAvg, AggDuration, false);
    avg->OpenInterval(kDay + 10 * kHour);
    avg->OpenInterval(kDay + 11 * kHour);
    EXPECT_NEAR(avg->GetValue().Dt(), 1.5 * kHour, 1e-9) << "2 h and 1 h running over two objects";
    EXPECT_EQ(avg->GetRate(), 0) << "nothing completed yet";

    auto window = Make(AggSum, AggDuration, true, 3);
    AddMinutes(*window, {1, 2, 3, 4, 5});
    EXPECT_NEAR(window->GetValue().Dt(), 12 * kMinute, 1e-12) << "the last three";
    auto count = Make(AggSum, AggNumber, true, 3);
    AddMinutes(*count, {1, 2, 3, 4, 5});
    EXPECT_EQ(count->GetValue().I4(), 3);
    EXPECT_EQ(count->GetArgument().I4(), 0);
    auto wmin = Make(AggMin, AggDuration, true, 3);
    EXPECT_EQ(wmin->GetValue().Dt(), 0);
    AddMinutes(*wmin, {1, 9, 8, 7});
    EXPECT_NEAR(wmin->GetValue().Dt(), 7 * kMinute, 1e-12);
    auto wrange = Make(AggCount, AggNumber, true, 4, Attrs{{u"range_begin", u"120"}});
    AddMinutes(*wrange, {1, 3, 4, 1});
    EXPECT_EQ(wrange->GetValue().I4(), 2);
    window->Reset();
    EXPECT_EQ(window->GetValue().Dt(), 0);

    now = kDay + 11 * kHour;
    auto csum = Make(AggSum, AggDuration, false, 2);
    AddMinutes(*csum, {10, 20, 30});
    csum->OpenInterval(kDay + 10 * kHour);
    EXPECT_NEAR(csum->GetValue().Dt(), 50 * kMinute + kHour, 1e-9);
    SetCounterLocalNow(nullptr);
}

TEST(CallStatsAggregators, OverlapCountFoldsOldSeconds)
{
    auto a = Make(AggOverlappedCount, AggNumber);
    a->AddInterval(kDay, kDay + 10 * kSecond);
    a->AddInterval(kDay + 5 * kSecond, kDay + 8 * kSecond);
    EXPECT_EQ(a->GetValue().I4(), 2);
    a->AddInterval(kDay + 11 * kSecond, kDay + 20 * kSecond);
    EXPECT_EQ(a->GetValue().I4(), 2);
    a->AddInterval(kDay + 12 * kSecond, kDay + 20 * kSecond);
    a->AddInterval(kDay + 13 * kSecond, kDay + 20 * kSecond);
    EXPECT_EQ(a->GetValue().I4(), 3);

    // Starts 1000 s apart fold the first second away: a late interval no longer meets it.
    auto b = Make(AggOverlappedCount, AggNumber);
    b->AddInterval(kDay, kDay + 2000 * kSecond);
    b->AddInterval(kDay + 1000 * kSecond, kDay + 1001 * kSecond);
    EXPECT_EQ(b->GetValue().I4(), 2);
    b->AddInterval(kDay + 10 * kSecond, kDay + 20 * kSecond);
    EXPECT_EQ(b->GetValue().I4(), 2) << "the folded first second cannot overlap the late one";
    auto c = b->Clone();
    b->Reset();
    EXPECT_EQ(b->GetValue().I4(), 0);
    EXPECT_EQ(c->GetValue().I4(), 2);
}

TEST(CallStatsAggregators, FactoryChoosesByFunctionTypeDiscreteAndDepth)
{
    // Which (function, type) pairs give an aggregator, per factory: a letter per type
    // number, duration, date, time; x = an aggregator, . = none.
    struct Row {
        int function;
        const char* discrete;
        const char* continuous;
        const char* windowed;
        const char* continuousWindowed;
    };
    const Row rows[] = {
        {AggSum, "xx..", ".x..", "xx..", ".x.."},   {AggAvg, ".xxx", ".x..", ".xxx", ".x.."},
        {AggMin, ".xxx", "....", ".xxx", "...."},   {AggMax, ".xxx", "....", ".xxx", "...."},
        {AggCount, "x...", "....", "x...", "...."}, {AggUnion, ".x..", "....", ".x..", "...."},
        {AggOverlappedCount, "x...", "....", "x...", "...."}, {AggUniqueCount, "x...", "....", "x...", "...."},
    };
    const Attrs range{{u"range_end", u"5"}};
    for (const Row& row : rows) {
        const char* columns[] = {row.discrete, row.continuous, row.windowed, row.continuousWindowed};
        for (int k = 0; k < 4; ++k)
            for (int t = 0; t < 4; ++t) {
                auto a = CreateAggregator(row.function, t, k % 2 == 0, k < 2 ? 0 : 3, range);
                EXPECT_EQ(a != nullptr, columns[k][t] == 'x') << "function " << row.function << " factory " << k << " type " << t;
                if (a && row.function != AggOverlappedCount && row.function != AggUniqueCount && row.function != AggCount &&
                    !(row.function == AggSum && t == AggNumber))
                    EXPECT_EQ(static_cast<int>(a->GetValueType()), t);
            }
    }
    struct Failure {
        int function;
        std::int32_t depth;
        Attrs element;
        HRESULT code;
        const char* text;
    };
    const Failure failures[] = {
        {AggCount, 0, {}, static_cast<HRESULT>(0xc0040276),
         "Duration range was not specified for 'count' function. \r\nPlease specify at least one of boundaries "
         "(range_begin, range_end attributes).\r\n"},
        {AggCount, 2, {}, static_cast<HRESULT>(0xc0040276), nullptr},
        {AggSum, -1, {}, Platform::E_INVALIDARG, nullptr},
    };
    for (const Failure& f : failures) {
        try {
            CreateAggregator(f.function, AggNumber, true, f.depth, f.element);
            ADD_FAILURE() << "function " << f.function << " depth " << f.depth;
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), f.code);
            if (f.text) EXPECT_EQ(e.Description().Utf8(), f.text);
            if (f.code == Platform::E_INVALIDARG) EXPECT_NE(e.Description().Utf8().find("depth"), std::string::npos);
        }
    }
}

// Each class's saved attributes, written by hand from the saved-state rules: a double is
// its low and high 32-bit halves as signed decimals (1 minute = 381774871 / 1061601644,
// 3 minutes = 286331153 / 1063325969, the largest double = -1 / 2146435071).
TEST(CallStatsAggregators, SavedStateMatchesAndRoundTrips)
{
    struct Case {
        const char* what;
        std::unique_ptr<CCounterAggregator> aggregator;
        std::initializer_list<double> minutes;
        const char* golden;
    };
    Case cases[] = {
        {"event count", Make(AggSum, AggNumber), {1, 2}, "<counter value=\"2\"/>"},
        {"range count", Make(AggCount, AggNumber, true, 0, Attrs{{u"range_begin", u"60"}}), {1, 3},
         "<counter value=\"2\" range_begin0=\"381774870\" range_begin1=\"1061601644\" range_end0=\"-1\" "
         "range_end1=\"2146435071\"/>"},
        {"duration sum", Make(AggSum, AggDuration), {1},
         "<counter date_val0=\"381774871\" date_val1=\"1061601644\" last_date_val0=\"381774871\" last_date_val1=\"1061601644\"/>"},
        {"minimum", Make(AggMin, AggDuration), {},
         "<counter date_val0=\"-1\" date_val1=\"2146435071\" last_date_val0=\"0\" last_date_val1=\"0\"/>"},
        {"average", Make(AggAvg, AggDuration), {3},
         "<counter date_val0=\"286331153\" date_val1=\"1063325969\" last_date_val0=\"286331153\" last_date_val1=\"1063325969\" "
         "number=\"1\"/>"},
        {"continuous average", Make(AggAvg, AggDuration, false), {3},
         "<counter date_val0=\"286331153\" date_val1=\"1063325969\" last_date_val0=\"286331153\" last_date_val1=\"1063325969\" "
         "count=\"1\"/>"},
        {"window", Make(AggSum, AggDuration, true, 2), {1, 3, 1},
         "<counter depth=\"2\" size=\"2\" current=\"0\" dateVal0_0=\"381774871\" dateVal0_1=\"1061601644\" "
         "dateVal1_0=\"286331153\" dateVal1_1=\"1063325969\"/>"},
        {"window range", Make(AggCount, AggNumber, true, 1, Attrs{{u"range_begin", u"60"}}), {},
         "<counter depth=\"1\" size=\"0\" current=\"-1\" range_begin0=\"381774870\" range_begin1=\"1061601644\" range_end0=\"-1\" "
         "range_end1=\"2146435071\"/>"},
        {"continuous window average", Make(AggAvg, AggDuration, false, 3), {3},
         "<counter depth=\"3\" size=\"1\" current=\"0\" dateVal0_0=\"286331153\" dateVal0_1=\"1063325969\" count=\"1\"/>"},
        {"union", Make(AggUnion, AggDuration), {3}, "<counter/>"},
    };
    for (Case& c : cases) {
        AddMinutes(*c.aggregator, c.minutes);
        EXPECT_EQ(Saved(*c.aggregator), c.golden) << c.what;
        // A clone and a fresh aggregator loaded from the text both carry on alike.
        auto clone = c.aggregator->Clone();
        auto loaded = c.aggregator->Clone();
        loaded->Reset();
        const std::string golden = c.golden;
        Load(*loaded, std::u16string(golden.begin(), golden.end()));
        for (auto* a : {c.aggregator.get(), clone.get(), loaded.get()}) AddMinutes(*a, {2});
        if (std::string(c.what) != "union")
            EXPECT_EQ(Num(loaded->GetValue()), Num(c.aggregator->GetValue())) << c.what;
        EXPECT_EQ(Num(clone->GetValue()), Num(c.aggregator->GetValue())) << c.what;
        EXPECT_EQ(Saved(*clone), Saved(*c.aggregator)) << c.what;
    }
    auto a = Make(AggSum, AggDuration);
    try {
        Load(*a, u"<counter date_val0=\"1\" date_val1=\"2\" last_date_val0=\"3\"/>");
        ADD_FAILURE();
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        EXPECT_EQ(e.Description().Utf8(), "XML: attribute not found: 'last_date_val1'");
    }
}

} // namespace
