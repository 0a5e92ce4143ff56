// The alert model: the clause rule and the crossing prediction with their numbers, and the
// configuration text loaded (scopes, bounds, the errors that end a load and what they keep).
#include "Components/Acd/AlarmDesk/AlertConfigurationLoader.h"
#include "Components/Acd/AlarmDesk/AlertModel.h"
#include "Components/Acd/AlarmDesk/CounterRegistry.h"
#include "Platform/EventLog/EventLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using namespace KELvo::Acd;
using Platform::Variant;

CAlertClause Clause(double min, double max)
{
    CAlertClause c;
    c.min = min;
    c.max = max;
    c.typeName = u"Red";
    return c;
}

TEST(AlertClauseRule, DecidesByTheBoundsAndStoresTheResult)
{
    const struct {
        double min, max;
        Variant value;
        bool active;
    } cases[] = {
        {10, 20, Variant(9), false},   {10, 20, Variant(10), true},   {10, 20, Variant(19), true},
        {10, 20, Variant(20), false},  {-1, 20, Variant(0), true},    {-1, 20, Variant(20), false},
        {10, -1, Variant(1000), true}, {10, -1, Variant(9), false},   {-1, -1, Variant(0), false},
        {-1, -1, Variant(-5), false},  {-2, 20, Variant(5), false},   {10, -3, Variant(50), false},
        // A duration in days is taken in seconds: half a day is 43200 s.
        {43200, 43201, Variant::Date(0.5), true}, {43201, -1, Variant::Date(0.5), false},
    };
    for (const auto& c : cases) {
        CAlertClause clause = Clause(c.min, c.max);
        clause.state = c.active ? 0 : 1;
        EXPECT_EQ(EvaluateClause(clause, c.value), c.active) << c.min << " " << c.max;
        EXPECT_EQ(clause.state, c.active ? 1 : 0);
    }
}

TEST(AlertClauseRule, AValueOfAnotherTypeIsInactiveAndKeepsTheState)
{
    CAlertClause clause = Clause(-1, 20);
    clause.state = 1;
    EXPECT_FALSE(EvaluateClause(clause, Variant(Platform::Bstr(u"5"))));
    EXPECT_FALSE(EvaluateClause(clause, Variant(5.0)));
    EXPECT_EQ(clause.state, 1);
    EXPECT_EQ(PredictCrossing(clause, Variant(5.0), 2), 0u);
}

TEST(AlertCrossingPrediction, AimsHalfASecondPastTheBoundAhead)
{
    const struct {
        double min, max;
        Variant value;
        double rate;
        std::uint32_t delay;
        std::int32_t state;
    } cases[] = {
        {10, -1, Variant(5), 2, 3000, 0},     // inactive, rising to Min: 500 + 2500
        {10, -1, Variant(5), -2, 0, 0},       // falling away from Min: no prediction
        {10, 20, Variant(12), -1, 2500, 1},   // active, falling to Min: 500 + 2000
        {10, 20, Variant(12), 4, 2500, 1},    // active, rising to Max: 500 + 2000
        {-1, 20, Variant(30), -5, 2500, 0},   // inactive above Max, falling to it
        {10, -1, Variant(12), 3, 0, 1},       // active without a Max ahead
        {10, 20, Variant(12), 0, 0, 0},       // no rate: not even evaluated
        {10, -1, Variant(5), 0.001, 5000500, 0},
        // Seconds of a duration: 43200 s towards 43300 at 1 s/s.
        {43300, -1, Variant::Date(0.5), 1, 100500, 0},
        // Beyond the timers' range: found at the next change instead.
        {1e12, -1, Variant(0), 1, 0, 0},
    };
    for (const auto& c : cases) {
        CAlertClause clause = Clause(c.min, c.max);
        EXPECT_EQ(PredictCrossing(clause, c.value, c.rate), c.delay) << c.min << " " << c.max << " " << c.rate;
        EXPECT_EQ(clause.state, c.state);
    }
}

class AlertConfigurationLoading : public ::testing::Test {
protected:
    void SetUp() override { Platform::EventLog::AddSink(m_events); }
    void TearDown() override { Platform::EventLog::RemoveSink(m_events); }

    // The clauses as (parent, type, counter, alert type, min, max, colour), in order.
    struct Loaded {
        std::u16string parent;
        std::int32_t parentType;
        std::u16string counter, type;
        double min, max;
        std::int32_t colour;
        friend bool operator==(const Loaded&, const Loaded&) = default;
    };
    std::vector<Loaded> Load(std::u16string_view text)
    {
        CAlertConfiguration configuration;
        LoadAlertConfiguration(Platform::Bstr(text), configuration, m_registry);
        std::vector<Loaded> out;
        for (const auto& [key, clause] : configuration.entries)
            out.push_back({*key.parentId, key.parentType, *key.counterName, clause.typeName, clause.min, clause.max,
                           clause.colour});
        return out;
    }
    std::vector<Platform::EventLog::EventEntry> LoadingEvents()
    {
        std::vector<Platform::EventLog::EventEntry> out;
        for (auto& e : m_events->Entries())
            if (e.source == kAlertServiceEventSource) out.push_back(e);
        return out;
    }

    CCounterRegistry m_registry;
    std::shared_ptr<Platform::EventLog::MemorySink> m_events = std::make_shared<Platform::EventLog::MemorySink>();
};

constexpr char16_t kTypes[] = u"<Node Name=\"AT\"><Node Name=\"Red\"><Int Name=\"AC\">255</Int></Node>"
                              u"<Node Name=\"Blue\"><Int Name=\"AC\">16711680</Int></Node></Node>";

TEST_F(AlertConfigurationLoading, ReadsEveryScopeWithItsBoundsAndSharesTheKeysStrings)
{
    const std::u16string text = std::u16string(u"<Configuration Version=\"1\">") + kTypes +
                                u"<Node Name=\"AN\"><Node Name=\"agent-1\"><Node Name=\"Talk Time\">"
                                u"<Node Name=\"Red\"><Int Name=\"Mi\">10</Int><Float Name=\"Ma\">20.5</Float></Node>"
                                u"<Int Name=\"Skipped\">1</Int></Node></Node><Int Name=\"NotAParent\">3</Int></Node>"
                                u"<Node Name=\"QU\"><Node Name=\"queue-1\"><Node Name=\"Waiting\">"
                                u"<Node Name=\"Red\"><String Name=\"Mi\">7</String><Int Name=\"Ma\">5</Int></Node>"
                                u"<Node Name=\"Blue\"><Int Name=\"Mi\">5</Int></Node></Node></Node></Node>"
                                u"<Node Name=\"CA\"><Node Name=\"Calls\"><Node Name=\"Blue\"/></Node></Node>"
                                u"</Configuration>";
    auto loaded = Load(text);
    std::sort(loaded.begin(), loaded.end(), [](const Loaded& a, const Loaded& b) {
        return std::tie(a.parentType, a.type) < std::tie(b.parentType, b.type);
    });
    const std::vector<Loaded> expected = {
        {u"agent-1", ACDObjectsType_Agent, u"Talk Time", u"Red", 10, 20.5, 255},
        {u"queue-1", ACDObjectsType_Queue, u"Waiting", u"Blue", 5, -1, 16711680},
        {u"queue-1", ACDObjectsType_Queue, u"Waiting", u"Red", -1, 5, 255},
        {u"", ACDObjectsType_Global, u"Calls", u"Blue", -1, -1, 16711680},
    };
    EXPECT_EQ(loaded, expected);
    EXPECT_TRUE(LoadingEvents().empty());
    // The registry's key for a reported counter is the configuration's.
    const CounterKey a = m_registry.MakeCounterKey(u"queue-1", ACDObjectsType_Queue, u"Waiting");
    const CounterKey b = m_registry.MakeCounterKey(u"queue-1", ACDObjectsType_Queue, u"Waiting");
    EXPECT_EQ(a, b);
    // A null parent is the empty one.
    EXPECT_EQ(m_registry.MakeCounterKey(Platform::Bstr().View(), ACDObjectsType_Global, u"Calls"),
              m_registry.MakeCounterKey(u"", ACDObjectsType_Global, u"Calls"));
}

TEST_F(AlertConfigurationLoading, AFaultEndsTheLoadKeepsWhatWasReadAndIsLoggedOnce)
{
    const struct {
        std::u16string text;
        std::size_t kept;
        std::string insert;
    } cases[] = {
        // No alert types at all: the item is missing.
        {u"<Configuration><Node Name=\"QU\"/></Configuration>", 0, "The parameter is incorrect."},
        // A root of another name.
        {u"<Config></Config>", 0, ""},
        {u"", 0, ""},
        // "AT" of another type, an alert type without its colour.
        {u"<Configuration><Int Name=\"AT\">1</Int></Configuration>", 0, ""},
        {u"<Configuration><Node Name=\"AT\"><Node Name=\"Red\"/></Node></Configuration>", 0, "Unspecified error"},
        // A clause of an undefined alert type keeps the clauses loaded before it.
        {std::u16string(u"<Configuration>") + kTypes +
             u"<Node Name=\"QU\"><Node Name=\"q\"><Node Name=\"A\"><Node Name=\"Red\"/></Node>"
             u"<Node Name=\"B\"><Node Name=\"Green\"/><Node Name=\"Red\"/></Node></Node></Node></Configuration>",
         1, "Unspecified error"},
    };
    for (const auto& c : cases) {
        m_events->Clear();
        EXPECT_EQ(Load(c.text).size(), c.kept);
        const auto events = LoadingEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, kAlertServiceLoadingEventId);
        EXPECT_EQ(events[0].type, Platform::EventLog::EventType::Error);
        EXPECT_EQ(events[0].category, 0);
        ASSERT_EQ(events[0].inserts.size(), 1u);
        if (!c.insert.empty()) EXPECT_EQ(events[0].inserts[0], c.insert);
        EXPECT_FALSE(events[0].inserts[0].empty());
    }
}

} // namespace
