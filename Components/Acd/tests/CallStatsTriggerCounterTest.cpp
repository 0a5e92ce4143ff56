// The trigger counter: its definition's faults, the transition rule of its state graph
// (references, mask ids, shared and redefined states), and the counter made by the factory
// over the distributor's connection: grouping, every value function, rates, resets and the
// notifications of objects entering and leaving alertable states.
#include "Components/Acd/CallStats/Aggregators.h"
#include "Components/Acd/CallStats/Counters.h"
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/TriggerEngine.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/ErrorText.h"
#include "Testing/RecordingCounterSink.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StatsRecordSource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DATE;
using Platform::HRESULT;
using Platform::Variant;

// A DATE counts days, so one minute is 1/1440 of a day and ten minutes are 10 * kMinute, about
// 0.00694.
constexpr double kMinute = 1.0 / 1440;
// Event times are days since 1899; an object entering at 0 would never be inside.
constexpr DATE kBase = 45000;

// Names to ids as the test chooses; "Any*" names stand for mask ids.
class FixedNames final : public IEventIdSource {
public:
    // The object type is ignored, so one name has the same id under every kind. A name outside the
    // table gives 0.
    std::int32_t EventId(std::u16string_view name, KELvo::Acd::ACDObjectsType) override
    {
        static const std::map<std::u16string, std::int32_t> ids = {
            {u"Talk", 0x20000001}, {u"Done", 0x20000002}, {u"Hold", 0x20000003}, {u"Up", 0x20000004},
            {u"Down", 0x20000005}, {u"AnyCustomer", 0x41000000}};
        // The map has std::u16string keys and the default comparison, so the view has to be turned
        // into a string before it can be looked up.
        auto it = ids.find(std::u16string(name));
        return it == ids.end() ? 0 : it->second;
    }
};

// Parses a definition directly, with ids from FixedNames instead of a connection, so the tests can
// work with known bit patterns. The default attribute is needed because a trigger element without
// a type is itself a fault.
CTriggerDefinition Definition(const std::u16string& events, const std::u16string& attributes = u"type='number'")
{
    FixedNames names;
    return ParseTriggerDefinition(Bstr(u"<trigger " + attributes + u">" + events + u"</trigger>"), names);
}

// Each text goes through the factory, and three things must hold together: the code is returned,
// no counter is handed out, and the error description contains the word at fault.
TEST(CallStatsTriggerDefinition, FaultsCarryTheirCodeAndText)
{
    const struct {
        const char16_t* text;
        std::uint32_t code;
        const char* insert;
    } cases[] = {
        {u"<trigger", 0xc0040261, "loading"},
        {u"<trigger/>", 0xc0040260, "type"},
        {u"<trigger type=''/>", 0xc0040260, "type"},
        {u"<trigger type='text'/>", 0xc0040263, "text"},
        {u"<trigger type='number' function='avg'/>", 0xc0040265, "avg"},
        {u"<trigger type='duration' function='count'/>", 0xc0040265, "count"},
        {u"<trigger type='number'><event kind='agent'/></trigger>", 0xc0040260, "id"},
        {u"<trigger type='number'><event id='Talk'/></trigger>", 0xc0040260, "kind"},
        // In this program the distributor's table also has 0xc0040264, so only the code is checked.
        {u"<trigger type='number'><event id='Talk' kind='Agent'/></trigger>", 0xc0040264, ""},
        {u"<trigger type='number'><event id='Talk' kind='agent' reference='*'/></trigger>", 0xc0040273, "attribute: *"},
        {u"<trigger type='number'><event id='Talk' kind='agent'><state alertable='true'/></event></trigger>", 0xc0040260,
         "id"},
    };
    auto connection = Testing::StandInAcdConnection::Make();
    for (const auto& c : cases) {
        ComPtr<ICallStatsCounter> counter;
        // The result is compared as an unsigned number, since the codes in the table have their
        // top bit set and would not equal a signed value without the cast.
        EXPECT_EQ(static_cast<std::uint32_t>(CTriggerCountersFactory::Make()->CreateCounter(connection.Get(), Bstr(c.text),
                                                                                          counter.Put())),
                  c.code)
            << Platform::Utf16ToUtf8(c.text);
        EXPECT_FALSE(counter);
        const std::string description = Testing::ErrorDescription();
        // An empty insert is found at position 0 of every string, so a row with "" passes this
        // check whatever the description says.
        EXPECT_NE(description.find(c.insert), std::string::npos) << Platform::Utf16ToUtf8(c.text) << ": " << description;
    }
}

// The caller and the log see different ids for the same fault: the factory returns 0xc0040263,
// while the log entry is filed under 0xc0040272 with the fault's text as its single insert.
TEST(CallStatsTriggerDefinition, AFaultIsWrittenToTheEventLog)
{
    auto sink = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(sink);
    auto connection = Testing::StandInAcdConnection::Make();
    ComPtr<ICallStatsCounter> counter;
    EXPECT_EQ(CTriggerCountersFactory::Make()->CreateCounter(connection.Get(), Bstr(u"<trigger type='text'/>"), counter.Put()),
              static_cast<HRESULT>(0xc0040263));
    // The sink is removed before the first ASSERT. An ASSERT that fails leaves the function at
    // once, and the sink would then stay registered and collect the entries of later tests.
    Platform::EventLog::RemoveSink(sink);
    const auto entries = sink->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, "CallStats");
    EXPECT_EQ(entries[0].id, 0xc0040272u);
    EXPECT_EQ(entries[0].type, Platform::EventLog::EventType::Error);
    EXPECT_EQ(entries[0].category, 0);
    ASSERT_EQ(entries[0].inserts.size(), 1u);
    EXPECT_FALSE(entries[0].inserts[0].empty());
}

TEST(CallStatsTriggerDefinition, TransitionRule)
{
    // talking is alertable; Hold there counts a reference up, Up as well, Down one down.
    const CTriggerDefinition d = Definition(
        u"<event id='Talk' kind='agent'><state id='talking' alertable='true'>"
        u"<event id='Up' kind='agent' reference='+' goto='elsewhere'/><event id='Down' kind='agent' reference='-'/>"
        u"<event id='Hold' kind='agent' goto='held'/><event id='Done' kind='agent'/></state></event>"
        u"<event id='Hold' kind='agent'><state id='held'><event id='AnyCustomer' kind='customer session' goto='talking'/>"
        u"</state></event>");
    // State numbers are given out by the parser, so the test learns them by making the transitions
    // from state 0 and does not write them down. The table below depends on both being right.
    const std::int32_t talking = d.Transition(0x20000001, 0, 0).state;
    const std::int32_t held = d.Transition(0x20000003, 0, 0).state;
    // Each row gives an event and the object's stored state and reference count, then the step
    // expected as state, references and flags. The mask rows work on shared bits: 0x41000000 and
    // 0x40000123 have 0x40000000 in common and match, while 0x20000009 shares no bit with the
    // mask.
    const struct {
        const char* what;
        std::int32_t event, state, references;
        TriggerStep expected;
    } cases[] = {
        {"no pair in state 0 forgets", 0x20000002, 0, 0, {0, 0, TriggerForget}},
        {"entering an alertable state", 0x20000001, 0, 0, {talking, 0, TriggerStore | TriggerEntered}},
        {"reference up stays, goto ignored", 0x20000004, talking, 1, {talking, 2, TriggerStore}},
        {"reference down stays while counted", 0x20000005, talking, 1, {talking, 0, TriggerStore}},
        {"reference down at zero leaves", 0x20000005, talking, 0, {0, 0, TriggerForget | TriggerLeft}},
        {"leaving for a quiet state", 0x20000003, talking, 0, {held, 0, TriggerStore | TriggerLeft}},
        {"no pair in an alertable state", 0x40000009, talking, 0, {0, 0, TriggerForget | TriggerLeft}},
        {"a mask id matches every event sharing a bit", 0x40000123, held, 0, {talking, 0, TriggerStore | TriggerEntered}},
        {"a mask id does not match other kinds", 0x20000009, held, 0, {0, 0, TriggerForget}},
    };
    for (const auto& c : cases) {
        const TriggerStep step = d.Transition(c.event, c.state, c.references);
        EXPECT_EQ(step.flags, c.expected.flags) << c.what;
        // A forgotten object has nothing left to store, so its state and reference count carry no
        // meaning and only the flags are compared.
        if (!(step.flags & TriggerForget)) {
            EXPECT_EQ(step.state, c.expected.state) << c.what;
            EXPECT_EQ(step.references, c.expected.references) << c.what;
        }
    }
    // Up with "+" twice then Down three times: two Downs keep it, the third leaves.
    std::int32_t state = talking, references = 0;
    // The count runs 0, 1, 2, 1, 0 while the object stays in "talking". Each step therefore only
    // stores, without entering or leaving. Only the next Down, arriving at a count of 0, ends the
    // stay.
    for (std::int32_t event : {0x20000004, 0x20000004, 0x20000005, 0x20000005}) {
        const TriggerStep step = d.Transition(event, state, references);
        EXPECT_EQ(step.flags, TriggerStore);
        state = step.state;
        references = step.references;
    }
    EXPECT_EQ(d.Transition(0x20000005, state, references).flags, TriggerForget | TriggerLeft);
}

// States are joined by name over the whole text, whether the name appears in a goto or in a state
// element, and whichever comes first.
TEST(CallStatsTriggerDefinition, SharedAndRedefinedStates)
{
    // "busy" is named by a goto before its own element, which then gives it transitions; a
    // later element naming it decides whether it is alertable.
    const CTriggerDefinition d = Definition(
        u"<event id='Hold' kind='agent' goto='busy'/>"
        u"<event id='Talk' kind='agent'><state id='busy' alertable='true'><event id='Done' kind='agent'/></state></event>"
        u"<event id='Up' kind='agent'><state id='busy' alertable='false'/></event>");
    // The two are state 0, where every object starts, and "busy", which is state 1 although it is
    // mentioned three times.
    ASSERT_EQ(d.states.size(), 2u) << "one state for every mention of the name";
    const TriggerStep step = d.Transition(0x20000003, 0, 0);
    EXPECT_EQ(step.state, 1);
    EXPECT_FALSE(d.states[1].alertable) << "the element read last decides";
    // The flags hold no TriggerLeft because "busy" ended up not alertable. Had the first
    // alertable='true' stayed in force, this step would also report leaving.
    EXPECT_EQ(d.Transition(0x20000002, 1, 0).flags, TriggerForget) << "the goto reaches the transitions given later";
}

// The counter as the distributor makes it, fed through CountEx on a settable "now".
class TriggerCounterTest : public ::testing::Test {
protected:
    ComPtr<Testing::StandInAcdConnection> connection = Testing::StandInAcdConnection::Make();
    ComPtr<Testing::StatsRecord> record = Testing::StatsRecord::Make();
    // The clock the counters see while a test runs. It stands still unless a test moves it, so a
    // duration read twice without moving it stays the same.
    DATE now = 0;

    void SetUp() override { SetCounterLocalNow([this] { return now; }); }
    // The installed function holds a pointer to this fixture, which is destroyed after each test,
    // so it has to be taken out before a later counter can call it.
    void TearDown() override { SetCounterLocalNow(nullptr); }

    // Registers the name and returns its id. Feed calls this for every event, so the tests rely on
    // a repeated registration giving the same id, and on the factory having resolved the
    // definition's names to that id too.
    std::int32_t Id(const char16_t* name, KELvo::Acd::ACDObjectsType type = KELvo::Acd::ACDObjectsType_Agent)
    {
        std::int32_t id = 0;
        connection->RegisterCustomState(Bstr(name), type, Bstr(), &id);
        return id;
    }
    // Talk enters the alertable "talking" state; Done there ends it.
    ComPtr<ICallStatsCounter2> Counter(const std::u16string& attributes,
                                       const char16_t* kind = u"agent")
    {
        const std::u16string k(kind);
        const std::u16string text = u"<trigger " + attributes + u"><event id='Talk' kind='" + k +
                                    u"'><state id='talking' alertable='true'><event id='Done' kind='" + k +
                                    u"'/></state></event></trigger>";
        ComPtr<ICallStatsCounter> counter;
        // EXPECT is used because ASSERT works only in functions that return void. After a failure
        // the caller gets an empty pointer, which is why the tests check the result before using
        // it.
        EXPECT_EQ(CTriggerCountersFactory::Make()->CreateCounter(connection.Get(), Bstr(text), counter.Put()),
                  Platform::S_OK)
            << Testing::ErrorDescription();
        ComPtr<ICallStatsCounter2> counter2;
        if (counter) counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), counter2.PutVoid());
        return counter2;
    }
    // The minute is an offset from kBase, so minute 10 is 45000 + 10/1440. The queue is always 3.
    // All calls overwrite the same record, and a failing ASSERT here ends only this helper, not
    // the test that called it.
    void Feed(ICallStatsCounter2* counter, const char16_t* event, double minute, std::int32_t agent,
              std::int32_t session = 0, std::int32_t customer = 0)
    {
        record->Set(Id(event), kBase + minute * kMinute, agent, session, customer, 3);
        ASSERT_EQ(counter->CountEx(record.Get()), Platform::S_OK);
    }
    static Variant Value(ICallStatsCounter* counter)
    {
        Variant v;
        EXPECT_EQ(counter->get_Value(&v), Platform::S_OK);
        return v;
    }
};

// Agents 1, 2 and 3 enter at minutes 0, 10 and 20, so at minute 30 they have been inside for 30,
// 20 and 10 minutes: sum 60, average 20, minimum 10, maximum 30. The rate is how fast the value
// grows with the clock: the sum gains three minutes a minute, the others one.
TEST_F(TriggerCounterTest, DurationFunctionsAndRates)
{
    const struct {
        const char16_t* function;
        double value; // minutes, objects inside for 10, 20 and 30 minutes
        double rate;
    } cases[] = {{u"", 60, 3}, {u"function='sum'", 60, 3}, {u"function='avg'", 20, 1},
                 {u"function='min'", 10, 1}, {u"function='max'", 30, 1}};
    for (const auto& c : cases) {
        auto counter = Counter(u"type='duration' " + std::u16string(c.function));
        ASSERT_TRUE(counter);
        ComPtr<ICallStatsCounter> plain(counter.Get());
        Variant empty = Value(plain.Get());
        // With nothing inside the value is still a date of 0 and not an empty variant. That holds
        // for the average and the minimum too, which have no object to work from.
        EXPECT_EQ(empty.Type(), Platform::VT_DATE);
        EXPECT_EQ(empty.Dt(), 0.0) << "nothing inside";
        Feed(counter.Get(), u"Talk", 0, 1);
        Feed(counter.Get(), u"Talk", 10, 2);
        Feed(counter.Get(), u"Talk", 20, 3);
        // No event arrives after minute 20, so the last ten minutes can only come from the clock
        // at the moment the value is read.
        now = kBase + 30 * kMinute;
        // Near 45000 days neighbouring doubles lie about 1e-8 minutes apart, so durations taken as
        // differences of such dates are compared with a tolerance.
        EXPECT_NEAR(Value(plain.Get()).Dt() / kMinute, c.value, 1e-6) << Platform::Utf16ToUtf8(c.function);
        double rate = 0;
        DATE at = 0;
        ASSERT_EQ(counter->GetRate2(&rate, &at), Platform::S_OK);
        EXPECT_EQ(rate, c.rate) << Platform::Utf16ToUtf8(c.function);
        EXPECT_EQ(at, now);
        // Reset drops the tracked objects themselves. The clock still stands at minute 30, so an
        // object that stayed would give a value above 0 on the next line.
        ASSERT_EQ(counter->Reset(), Platform::S_OK);
        EXPECT_EQ(Value(plain.Get()).Dt(), 0.0);
        now = 0;
    }
    KELvo::Acd::ACDCounterValueType type{};
    ASSERT_EQ(Counter(u"type='duration'")->get_ValueType(&type), Platform::S_OK);
    EXPECT_EQ(type, KELvo::Acd::ACDCounterValueType_Duration);
}

// Agents 1 and 2 enter (peak 2), 1 leaves and 4 enters (two inside, peak still 2), then 5 makes it
// three. After the row reset agent 5 leaves, and the 2 that is read comes from agents 2 and 4, who
// are still tracked. Only Reset brings the value to 0.
TEST_F(TriggerCounterTest, MaxNumberHoldsItsPeakUntilReset)
{
    auto counter = Counter(u"type='number' function='max'");
    ASSERT_TRUE(counter);
    Feed(counter.Get(), u"Talk", 0, 1);
    Feed(counter.Get(), u"Talk", 1, 2);
    Feed(counter.Get(), u"Done", 2, 1);
    EXPECT_EQ(Value(counter.Get()).I4(), 2) << "one left, the value stays";
    Feed(counter.Get(), u"Talk", 3, 4);
    EXPECT_EQ(Value(counter.Get()).I4(), 2);
    Feed(counter.Get(), u"Talk", 4, 5);
    EXPECT_EQ(Value(counter.Get()).I4(), 3);
    ASSERT_EQ(counter->ResetRowCounter(), Platform::S_OK);
    Feed(counter.Get(), u"Done", 5, 5);
    EXPECT_EQ(Value(counter.Get()).I4(), 2) << "the row reset forgets the peak, not the objects";
    ASSERT_EQ(counter->Reset(), Platform::S_OK);
    EXPECT_EQ(Value(counter.Get()).I4(), 0);
    // Both start at 1, so the zeros checked below must have been written by the call.
    double rate = 1;
    DATE at = 1;
    ASSERT_EQ(counter->GetRate2(&rate, &at), Platform::S_OK);
    EXPECT_EQ(rate + at, 0.0) << "a number has no rate";
    EXPECT_EQ(counter->get_Value(nullptr), Platform::E_INVALIDARG);
}

// The key decides which Done ends which Talk. With g_agent both events belong to agent 7 and the
// object leaves. With g_agent_session they belong to sessions 70 and 71, so Done finds nothing for
// 71 and the object of 70 stays. Without a grouping attribute the result is the same as with
// g_agent.
TEST_F(TriggerCounterTest, GroupingDecidesWhatOneTrackedObjectIs)
{
    // Talk in one session of agent 7 and Done in another: one object or two.
    const struct {
        const char16_t* attributes;
        std::int32_t afterDone;
    } cases[] = {
        {u"type='number' g_agent=''", 0},
        {u"type='number' g_agent_session=''", 1},
        {u"type='number'", 0}, // the agent's events carry the agent's kind
    };
    for (const auto& c : cases) {
        auto counter = Counter(c.attributes);
        ASSERT_TRUE(counter);
        Feed(counter.Get(), u"Talk", 0, 7, 70);
        EXPECT_EQ(Value(counter.Get()).I4(), 1) << Platform::Utf16ToUtf8(c.attributes);
        Feed(counter.Get(), u"Done", 1, 7, 71);
        EXPECT_EQ(Value(counter.Get()).I4(), c.afterDone) << Platform::Utf16ToUtf8(c.attributes);
    }
    // Numbers that are 0 for every kind of the mask: nothing is tracked.
    auto counter = Counter(u"type='number' g_agent_session=''");
    // The agent session is 0 here, and that is the only number this grouping looks at. Agent 7 and
    // customer session 9 do not make up for it.
    Feed(counter.Get(), u"Talk", 0, 7, 0, 9);
    EXPECT_EQ(Value(counter.Get()).I4(), 0);
}

// The objects are keyed by customer session alone, so the Done of another agent in another agent
// session still ends session 400. Each notification carries the numbers of the record that caused
// it.
TEST_F(TriggerCounterTest, EnteringAndLeavingTellTheSubscribers)
{
    auto counter = Counter(u"type='duration' g_customer_session=''", u"customer session");
    ASSERT_TRUE(counter);
    auto sink = Testing::CRecordingCounterSink::Make();
    ASSERT_TRUE(Testing::SubscribeToCounter(counter.Get(), sink.Get()));

    const auto customer = KELvo::Acd::ACDObjectsType_CustomerSession;
    // The clock is set to the record's own time, so that the value reported on entering is exactly
    // 0. These times lie close to 0 but not at it.
    now = 1 * kMinute;
    record->Set(Id(u"Talk", customer), 1 * kMinute, 4, 40, 400, 3);
    counter->CountEx(record.Get());
    now = 6 * kMinute;
    record->Set(Id(u"Done", customer), 6 * kMinute, 5, 50, 400, 8);
    counter->CountEx(record.Get());
    record->Set(Id(u"Done", customer), 7 * kMinute, 5, 50, 401, 8); // never entered: nothing to tell
    counter->CountEx(record.Get());

    // The test waits for the calls, so it does not depend on their being delivered before CountEx
    // returns. The exact size check afterwards shows that session 401 caused no third call.
    ASSERT_TRUE(sink->WaitForCalls(2));
    const auto calls = sink->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].time, 1 * kMinute);
    EXPECT_EQ(calls[0].agent, 4) << "the record's numbers, not those of the key";
    EXPECT_EQ(calls[0].agentSession, 40);
    EXPECT_EQ(calls[0].customerSession, 400);
    EXPECT_EQ(calls[0].queue, 3);
    EXPECT_EQ(calls[0].argument.Type(), Platform::VT_DATE);
    EXPECT_EQ(calls[0].argument.Dt(), 0.0);
    EXPECT_EQ(calls[0].value.Dt(), 0.0);
    // One object is inside, so the duration grows at rate 1 although its value is still 0. Once
    // the object has left, value and rate are both 0.
    EXPECT_EQ(calls[0].rate, 1.0);
    EXPECT_NEAR(calls[1].argument.Dt() / kMinute, 5, 1e-9) << "the time spent inside";
    EXPECT_EQ(calls[1].agent, 5);
    EXPECT_EQ(calls[1].value.Dt(), 0.0);
    EXPECT_EQ(calls[1].rate, 0.0);

    // A number counter says 1 on entering and 0 on leaving; a getter's failure ends CountEx.
    auto numbers = Counter(u"type='number'", u"customer session");
    record->Set(Id(u"Talk", customer), 1 * kMinute, 0, 0, 12);
    // From here the record's number getters fail, and CountEx has to hand the same code back to
    // its caller.
    record->numbersFail = static_cast<HRESULT>(0x80004005);
    EXPECT_EQ(numbers->CountEx(record.Get()), static_cast<HRESULT>(0x80004005));
    record->numbersFail = Platform::S_OK;
    // The same Talk is fed again. Had the failed call stored the object, this Talk would find no
    // pair in "talking" and forget it, and the value would be 0 instead of 1.
    EXPECT_EQ(numbers->CountEx(record.Get()), Platform::S_OK);
    EXPECT_EQ(Value(numbers.Get()).I4(), 1) << "the counter stays usable";
    // A plain record has a single number, 12, and it is used as the customer session key too. It
    // therefore matches the object that entered through CountEx.
    const CallStatsRecord plain{12, Id(u"Done", customer), 2 * kMinute};
    EXPECT_EQ(numbers->Count(&plain), Platform::S_OK);
    EXPECT_EQ(Value(numbers.Get()).I4(), 0) << "a plain record's number is every session's";
}

TEST_F(TriggerCounterTest, CloneStartsEmptyAndTheSummatorIntegratesItsRate)
{
    auto counter = Counter(u"type='duration'");
    Feed(counter.Get(), u"Talk", 0, 1);
    ComPtr<ICallStatsCounterClone> cloner;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounterClone>(), cloner.PutVoid()), Platform::S_OK);
    ComPtr<ICallStatsCounter> clone;
    ASSERT_EQ(cloner->Clone(clone.Put()), Platform::S_OK);
    // The object entered at minute 0, so the original reads 10 minutes. The clone was made while
    // that object was inside and still reads 0, so tracked objects are not carried over.
    now = kBase + 10 * kMinute;
    EXPECT_NEAR(Value(counter.Get()).Dt() / kMinute, 10, 1e-6);
    EXPECT_EQ(Value(clone.Get()).Dt(), 0.0) << "the same definition with nothing tracked";

    // The summator over the same text: two objects inside for 5 minutes, then one for 5.
    
    const Bstr text(u"<trigger type='duration'><event id='Talk' kind='agent'><state id='talking' alertable='true'>"
                    u"<event id='Done' kind='agent'/></state></event></trigger>");
    ComPtr<ICallStatsCounter> summator;
    ASSERT_EQ(CDurationSummatorFactory::Make()->CreateCounter(connection.Get(), text, summator.Put()), Platform::S_OK);
    ComPtr<ICallStatsCounter2> summator2;
    ASSERT_EQ(summator->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), summator2.PutVoid()), Platform::S_OK);
    Feed(summator2.Get(), u"Talk", 1, 1);
    Feed(summator2.Get(), u"Talk", 1, 2);
    Feed(summator2.Get(), u"Done", 6, 1);
    // No event ends the stretch that began at minute 6, so the time passed here closes it: 2
    // objects * 5 minutes + 1 * 5 = 15. The clock stands at minute 10, which would give only 14,
    // so the end comes from the argument.
    ASSERT_EQ(summator->FinishRow(kBase + 11 * kMinute), Platform::S_OK);
    EXPECT_NEAR(Value(summator.Get()).Dt() / kMinute, 15, 1e-6);
}

} // namespace
