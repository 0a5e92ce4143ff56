// The XML counter's counting step: each action of its state graph over event sequences,
// with the values and notifications they give, resets, clones, and the saved state written
// and read back.
#include "Components/Acd/CallStats/XmlCounterEngine.h"
#include "Components/Common/Module/ComErrors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;

constexpr double kMinute = 1.0 / 1440;

// Resolves the event names in a definition without a connection. The object type is ignored, so a
// name gives the same id whatever kind the XML states.
class FixedNames final : public IEventIdSource {
public:
    std::int32_t EventId(std::u16string_view name, KELvo::Acd::ACDObjectsType) override
    {
        // The map has no transparent comparison, so the lookup must build a u16string from the
        // view.
        static const std::map<std::u16string, std::int32_t> ids = {
            {u"Offered", 0x40000001}, {u"Answered", 0x40000002}, {u"Hangup", 0x40000003}, {u"Wrapup", 0x40000004}};
        auto it = ids.find(std::u16string(name));
        // Names outside the table, such as "Never" and "x", share one id that no test here sends.
        // The events carrying those names therefore never match and serve just to hold a state
        // block in the XML.
        return it == ids.end() ? 0x40000099 : it->second;
    }
};

// The attributes go inside the opening counter tag and the events between the tags, so both must
// be well-formed XML fragments. The name is fixed as "Talk", and the id in a text given to
// LoadState has to agree with it.
CXmlCounterEngine Engine(const std::u16string& attributes, const std::u16string& events)
{
    // This source is gone once the function returns, so names have to be turned into ids while the
    // definition is parsed.
    FixedNames names;
    return CXmlCounterEngine(ParseCounterDefinition(Bstr(u"<counter name='Talk' " + attributes + u">" + events + u"</counter>"), names));
}

// Makes a customer session event. With the defaults, successive calls speak of the same session 7
// and so continue one tracked object; a test that needs several objects passes different
// customers.
XmlEventRecord Event(std::int32_t id, double minute, std::int32_t customer = 7, std::int32_t agent = 0)
{
    XmlEventRecord r;
    r.eventId = id;
    // Minutes become a day fraction here: minute 720 gives 0.5, which is noon.
    r.time = minute * kMinute;
    r.customerSession = customer;
    // The object an event is about is the customer session itself, in keeping with the customer
    // session kind used in the definitions. A test that wants another object overwrites this
    // afterwards.
    r.object = customer;
    r.agent = agent;
    return r;
}

// Gives one number for both counter types: a count as it stands, a duration turned from days back
// into minutes. Case tables can then hold a plain 1 or 7 for either.
double Value(CXmlCounterEngine& e)
{
    auto v = e.Value();
    return v.Type() == Platform::VT_I4 ? v.I4() : v.Dt() / kMinute;
}

// Offered moves to "ringing"; Answered there begins (count attribute varies) and moves to
// "talking"; Hangup in "talking" is the one terminal event.
const char16_t* kGraph = u"<event id='Offered' kind='customer session' goto='ringing'/>"
                         u"<event id='Answered' kind='customer session'>"
                         u"<state id='ringing'><event id='Answered' kind='customer session' count='%s' goto='talking'/></state></event>"
                         u"<event id='Hangup' kind='customer session' goto='talking'/>"
                         u"<event id='Wrapup' kind='customer session' goto='done'/>"
                         u"<event id='Never' kind='agent'><state id='talking'><event id='Hangup' kind='customer session' count='%e' goto='done'/>"
                         u"</state></event>"
                         u"<event id='Never' kind='agent'><state id='done'><event id='Wrapup' kind='customer session'/></state></event>";

// Fills the two placeholders of the graph, each of which occurs once. The find result is used
// unchecked, so a graph text without a placeholder makes replace throw out_of_range.
std::u16string Graph(const std::u16string& begin, const std::u16string& end)
{
    std::u16string g = kGraph;
    // The length 2 covers the percent sign and its letter, so nothing of the placeholder stays in
    // the attribute.
    g.replace(g.find(u"%s"), 2, begin);
    g.replace(g.find(u"%e"), 2, end);
    return g;
}

// In the full sequence, Offered at 1 moves to "ringing", Answered at 3 moves on to "talking",
// Hangup at 10 moves to "done" and Wrapup at 12 completes the object. With begin and end as the
// actions the value is 10 - 3 = 7, so the minutes before Answered and after Hangup do not count.
TEST(CallStatsXmlCounter, CountingStepActions)
{
    struct Step {
        std::int32_t id;
        double minute;
    };
    struct Case {
        const char* what;
        std::u16string attributes;
        std::u16string begin, end; // count attributes of Answered and Hangup
        std::vector<Step> steps;
        // Minutes for a duration, a plain count for a number, as Value() returns them.
        double value;
        std::size_t notifications;
        // Objects still held after the last step. "only moves" leaves 1 because the session waits
        // in "talking"; "unmatched drops" leaves 0 because Wrapup has no place in "ringing" and
        // ends the tracking.
        std::size_t tracked;
    };
    // In "end before count", the occurrence at 3 sets both start and end there, and the end at 10
    // then moves the end alone: 10 - 3 = 7. In "occurrence", the second one moves both to 10, so
    // the span is 0. In "terminal count", the three Wrapup events track, complete and track again,
    // hence value 1 with 1 object left.
    const Case cases[] = {
        // Without a begin the span starts at the first matched event.
        {"move, move, count", u"type='duration'", u"begin", u"end", {{0x40000001, 1}, {0x40000002, 3}, {0x40000003, 10}, {0x40000004, 12}},
         7, 1, 0},
        {"end before count", u"type='duration'", u"occurrence", u"end", {{0x40000001, 1}, {0x40000002, 3}, {0x40000003, 10}, {0x40000004, 12}},
         7, 1, 0},
        {"occurrence", u"type='duration'", u"occurrence", u"occurrence", {{0x40000001, 1}, {0x40000002, 3}, {0x40000003, 10}, {0x40000004, 12}},
         0, 1, 0},
        {"break forgets", u"type='duration'", u"break", u"end", {{0x40000001, 1}, {0x40000002, 3}}, 0, 0, 0},
        {"only moves", u"type='number'", u"begin", u"end", {{0x40000001, 1}, {0x40000002, 3}}, 0, 0, 1},
        {"unmatched drops", u"type='number'", u"begin", u"end", {{0x40000001, 1}, {0x40000004, 3}}, 0, 0, 0},
        {"terminal count", u"type='number'", u"begin", u"end", {{0x40000004, 1}, {0x40000004, 2}, {0x40000004, 3}}, 1, 1, 1},
        // A continuous sum notifies at the begin, and at a break that closes the open span.
        {"continuous begin and break", u"type='duration' discrete='false'", u"begin", u"end",
         {{0x40000001, 1}, {0x40000002, 3}, {0x40000001, 5}}, 0, 2, 0},
    };
    for (const Case& c : cases) {
        // A new engine for each case, so no value or tracked object carries over from the case
        // before.
        auto engine = Engine(c.attributes, Graph(c.begin, c.end));
        std::vector<CounterNotification> notes;
        for (const Step& s : c.steps) engine.Count(Event(s.id, s.minute), notes);
        // The clock is pinned before the value is read, so a value that depends on the present
        // time comes out the same on each run. The lambda captures nothing and can do so because
        // kMinute is a compile-time constant.
        SetCounterLocalNow([] { return 5 * kMinute; });
        EXPECT_NEAR(Value(engine), c.value, 1e-6) << c.what;
        // The clock setting is shared state outside the engine, so it is put back before the next
        // case.
        SetCounterLocalNow(nullptr);
        EXPECT_EQ(notes.size(), c.notifications) << c.what;
        EXPECT_EQ(engine.TrackedCount(), c.tracked) << c.what;
        for (const auto& n : notes) EXPECT_EQ(n.customerSession, 7) << c.what;
    }
}

// What the first event of an object does to its new entry: a move or a begin starts the
// span there, an end (or an occurrence, both at once) also ends it there; the span is
// counted at the terminal event.
TEST(CallStatsXmlCounter, FirstEventActionsShapeTheNewEntry)
{
    struct Case {
        // The text begins with a space because it is joined straight onto the preceding attribute.
        std::u16string count; // the first event's count attribute, none for a move
        std::u16string attributes;
        double value; // minutes
        std::size_t notifications;
    };
    const Case cases[] = {
        {u"", u"type='duration'", 9, 1},
        {u" count='begin'", u"type='duration'", 9, 1},
        {u" count='end'", u"type='duration'", 0, 1},
        {u" count='occurrence'", u"type='duration'", 0, 1},
        {u" count='begin'", u"type='duration' discrete='false'", 9, 2}, // opened at the first event
        {u"", u"type='duration' discrete='false'", 9, 1}, // a move opens nothing
    };
    for (const Case& c : cases) {
        // Offered carries the action under test and leads to "s", where Hangup has no goto and so
        // completes the object. With Offered at 1 and Hangup at 10, a span left open by the first
        // event gives 9 and one ended there gives 0.
        auto engine = Engine(c.attributes, u"<event id='Offered' kind='customer session'" + c.count +
                                               u" goto='s'/><event id='x' kind='agent'><state id='s'>"
                                               u"<event id='Hangup' kind='customer session'/></state></event>");
        const std::string what = Bstr(c.count + u" " + c.attributes).Utf8();
        std::vector<CounterNotification> notes;
        // Agent 5 and queue 3 are given so that the saved entry can be told from one filled with
        // zeros.
        auto first = Event(0x40000001, 1, 7, 5);
        first.queue = 3;
        engine.Count(first, notes);
        // Fatal on failure, since the text checked next needs exactly this one entry in it.
        ASSERT_EQ(engine.TrackedCount(), 1u) << what;
        const std::u16string saved = engine.SaveState();
        // The new entry keeps the numbers of the event that made it, which a later notification
        // can draw on.
        EXPECT_NE(saved.find(u"next=\"0\" request=\"7\" agent_session=\"0\" agent=\"5\" ACDQueue=\"3\""),
                  std::u16string::npos)
            << what << ": " << Bstr(saved).Utf8();
        // Customer and agent repeat those of the first event, so that this one finds the same
        // entry instead of starting another.
        engine.Count(Event(0x40000003, 10, 7, 5), notes);
        EXPECT_EQ(engine.TrackedCount(), 0u) << what;
        // Ten minutes after the last event: a value that still ran with the clock would come out
        // as neither 9 nor 0.
        SetCounterLocalNow([] { return 20 * kMinute; });
        EXPECT_NEAR(Value(engine), c.value, 1e-6) << what;
        SetCounterLocalNow(nullptr);
        EXPECT_EQ(notes.size(), c.notifications) << what;
    }
}

// A reset that forgets the tracked objects leaves a table that tracks again, also after it
// had grown for many.
TEST(CallStatsXmlCounter, AResetTableTracksAgain)
{
    auto engine = Engine(u"type='number'", u"<event id='Offered' kind='customer session' goto='s'/>"
                                           u"<event id='x' kind='agent'><state id='s'>"
                                           u"<event id='Answered' kind='customer session'/></state></event>");
    std::vector<CounterNotification> notes;
    // 3 objects leave the table small and 1000 make it grow, so the reset is tried on both.
    for (const int objects : {3, 1000}) {
        // Each i is a session of its own, so the number tracked must equal the number of events
        // sent.
        for (int i = 1; i <= objects; ++i) engine.Count(Event(0x40000001, 1, i), notes);
        ASSERT_EQ(engine.TrackedCount(), static_cast<std::size_t>(objects));
        engine.Reset(true);
        EXPECT_EQ(engine.TrackedCount(), 0u);
        // Answered has a meaning just in state "s". Session 1 was there before the reset, so if
        // its entry had survived, this event would complete it and the value would be 1.
        engine.Count(Event(0x40000002, 2, 1), notes);
        EXPECT_EQ(engine.Value().I4(), 0) << "a forgotten object does not complete";
        // Sessions 1 to 40 were tracked before the reset too, at least in part, so their keys are
        // entered a second time in the emptied table.
        for (int i = 1; i <= 40; ++i) engine.Count(Event(0x40000001, 3, i), notes);
        for (int i = 1; i <= 40; ++i) engine.Count(Event(0x40000002, 4, i), notes);
        // The value is exactly 40 in both rounds, which also shows that the reset cleared the
        // total and not just the objects.
        EXPECT_EQ(engine.Value().I4(), 40) << "after " << objects;
        EXPECT_EQ(engine.TrackedCount(), 0u);
        // By now the table is empty, so this reset has nothing to forget. It takes the value back
        // to 0, so the second round starts as the first did.
        engine.Reset(true);
    }
}

// Shows where the numbers in a notification come from: the queue was given by the first event
// alone and the agent session by the second alone, yet both appear in it.
TEST(CallStatsXmlCounter, NotificationsCarryTheStepsNumbersAndResetsZeros)
{
    auto engine = Engine(u"type='number' g_customer_session=''", u"<event id='Offered' kind='customer session' goto='s'/>"
                                                                  u"<event id='x' kind='agent'><state id='s'>"
                                                                  u"<event id='Answered' kind='customer session'/></state></event>");
    std::vector<CounterNotification> notes;
    auto offered = Event(0x40000001, 1, 7, 0);
    // Set on the first event only; the second leaves its queue alone, so the 3 found in the
    // notification must have been kept in the entry.
    offered.queue = 3;
    engine.Count(offered, notes);
    auto answered = Event(0x40000002, 2, 7, 0);
    answered.agentSession = 9; // grouping ignores the agent session: the same entry
    answered.object = 9;
    engine.Count(answered, notes);
    ASSERT_EQ(notes.size(), 1u);
    // Compared exactly, not by nearness: the notification's time is that of the completing event,
    // unchanged.
    EXPECT_EQ(notes[0].time, 2 * kMinute);
    EXPECT_EQ(notes[0].queue, 3);
    EXPECT_EQ(notes[0].agentSession, 9);
    EXPECT_EQ(notes[0].customerSession, 7);
    // The argument is what this step added and newValue the total after it. Both are 1 here
    // because it is the first completed object.
    EXPECT_EQ(notes[0].argument.I4(), 1);
    EXPECT_EQ(notes[0].newValue.I4(), 1);
    // Reset hands its notification back as the return value instead of adding it to a list.
    auto reset = engine.Reset(true);
    EXPECT_EQ(reset.time, 0);
    EXPECT_EQ(reset.customerSession + reset.agent + reset.agentSession + reset.queue, 0);
    EXPECT_EQ(reset.newValue.I4(), 0);
}

// A thousand objects come and go in a scrambled order, so the tracking table grows, drops
// entries from the middle of its runs and shrinks again: every object must still complete
// exactly once, and the saved state lists the ones left in key order.
TEST(CallStatsXmlCounter, ManyTrackedObjectsCompleteOnceAndSaveInKeyOrder)
{
    const std::u16string events = u"<event id='Offered' kind='customer session' goto='ringing'/>"
                                  u"<event id='x' kind='agent'><state id='ringing'><event id='Answered' kind='customer session'/>"
                                  u"</state></event>";
    // Run with and without the grouping attribute, so that both ways of forming the key go through
    // the growing and shrinking table.
    for (const char16_t* grouping : {u"", u" g_customer_session=''"}) {
        auto engine = Engine(std::u16string(u"type='number'") + grouping, events);
        std::vector<CounterNotification> notes;
        constexpr int kObjects = 1000;
        // 7919 shares no factor with 1000, so i from 0 to 999 reaches each number from 1 to 1000
        // once: 0 gives 1, 1 gives 920, 2 gives 839. The largest product is about 7.9 million,
        // well within an int. Another kObjects must also share no factor with 7919.
        const auto scrambled = [](int i) { return i * 7919 % kObjects + 1; };
        for (int i = 0; i < kObjects; ++i) engine.Count(Event(0x40000001, 1, scrambled(i)), notes);
        ASSERT_EQ(engine.TrackedCount(), static_cast<std::size_t>(kObjects));
        for (int i = 0; i < kObjects; ++i)
            if (scrambled(i) % 200 != 0) engine.Count(Event(0x40000002, 2, scrambled(i)), notes);
        // The sessions held back are the multiples of 200, namely 200, 400, 600, 800 and 1000,
        // hence 1000 - 5 = 995 completed.
        EXPECT_EQ(engine.Value().I4(), kObjects - 5);
        EXPECT_EQ(engine.TrackedCount(), 5u);
        const std::u16string saved = engine.SaveState();
        // Carried from one search to the next, so a key that stands before its predecessor is not
        // found. The expected order is that of the numbers, not of the text, as "1000" comes after
        // "800".
        std::size_t at = 0;
        for (const char16_t* session : {u"\"200\"", u"\"400\"", u"\"600\"", u"\"800\"", u"\"1000\""}) {
            // The search text starts with the key tag, because the value elements hold a request
            // attribute as well.
            at = saved.find(u"<key request=" + std::u16string(session), at);
            EXPECT_NE(at, std::u16string::npos) << "session " << Bstr(session).Utf8() << " in order";
        }
        // The objects left still complete, and one already completed is not tracked again.
        for (const int object : {200, 400, 600, 800, 1000, 7}) engine.Count(Event(0x40000002, 3, object), notes);
        // Five more complete and session 7, already done, adds nothing: 995 + 5 = 1000.
        EXPECT_EQ(engine.Value().I4(), kObjects);
        EXPECT_EQ(engine.TrackedCount(), 0u);
    }
}

// The text is compared character by character, so a change in attribute order, quoting or number
// format shows up here. Such a change would also affect states that were saved earlier.
TEST(CallStatsXmlCounter, SavedStateIsTheGoldenTextAndLoadsBack)
{
    const std::u16string events = u"<event id='Offered' kind='customer session' goto='ringing'/>"
                                  u"<event id='x' kind='agent'><state id='ringing'><event id='Answered' kind='customer session'/>"
                                  u"</state></event>";
    auto engine = Engine(u"type='number'", events);
    std::vector<CounterNotification> notes;
    engine.Count(Event(0x40000002, 0), notes); // unmatched at top level: nothing
    engine.Count(Event(0x40000001, 720), notes); // 12:00 of day 0 = 0.5
    // 0.5 is the bit pattern 0x3FE00000 00000000: low half 0, high half 1071644672.
    const std::u16string golden =
        u"<counter version=\"1\" id=\"Talk\" value=\"0\"><key request=\"7\" agent_session=\"0\" agent=\"0\" session=\"7\" "
        u"mask=\"0\"/><value start0=\"0\" start1=\"1071644672\" end0=\"0\" end1=\"0\" next=\"0\" request=\"7\" "
        u"agent_session=\"0\" agent=\"0\" ACDQueue=\"0\" started=\"0\"/></counter>";
    EXPECT_EQ(engine.SaveState(), golden);

    // The text gives the state as a number in "next" and does not spell out "ringing", so it is
    // loaded into an engine made from the same definition.
    auto loaded = Engine(u"type='number'", events);
    loaded.LoadState(golden);
    EXPECT_EQ(loaded.TrackedCount(), 1u);
    // Saving straight after loading must give the same text, which shows that no part of the entry
    // was lost or altered on the way in.
    EXPECT_EQ(loaded.SaveState(), golden);
    loaded.Count(Event(0x40000002, 721), notes);
    EXPECT_EQ(loaded.Value().I4(), 1) << "the tracked call completes after loading";

    // Taken while the value is 1, so that an engine merely built anew from the definition, with
    // value 0, would not pass.
    auto clone = loaded.CloneDefinition();
    EXPECT_EQ(clone.Value().I4(), 1) << "a clone starts with the accumulated value";
    EXPECT_EQ(clone.TrackedCount(), 0u);

    struct Bad {
        std::u16string text;
        std::string description;
    };
    // Each text fails for its own reason: a wrong version, another counter's name, a missing value
    // after version and name are accepted, and a wrong root element. The descriptions are compared
    // whole, so they tell which check refused the text.
    const Bad bad[] = {
        {u"<counter version=\"2\" id=\"Talk\" value=\"0\"/>", "Assertion failed - lVersion==XML_COUNTER_DATA_VERSION"},
        {u"<counter version=\"1\" id=\"Other\" value=\"0\"/>", "Assertion failed - id==m_Checker.get_CounterName()"},
        {u"<counter version=\"1\" id=\"Talk\"/>", "XML: attribute not found: 'value'"},
        {u"<state/>", "XML: element expected: 'counter'"},
    };
    for (const Bad& b : bad) {
        // A fresh engine for each text, so that the tracked count checked at the end belongs to
        // this failure alone.
        auto e = Engine(u"type='number'", events);
        try {
            e.LoadState(b.text);
            // Reached when LoadState does not throw. The failure is recorded and the loop goes on
            // to the next text.
            ADD_FAILURE() << b.description;
        } catch (const Platform::ComError& error) {
            EXPECT_EQ(error.Error(), Platform::E_FAIL);
            EXPECT_EQ(error.Description().Utf8(), b.description);
        }
        EXPECT_EQ(e.TrackedCount(), 0u);
    }
}

} // namespace

#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/XmlCounter.h"
#include "Testing/ErrorText.h"
#include "Testing/RecordingCounterSink.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StatsRecordSource.h"

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;

// The same value as kMinute under another name: both unnamed namespaces in this source are one and
// the same, so repeating the name would be a redefinition.
constexpr double kMinuteOf = 1.0 / 1440;

// Each call makes its own connection, so the numbering of event names starts afresh and the ids
// follow from the order of names in the given XML. Reordering or adding names in a definition
// shifts the ids its test must send. The caller gets an empty pointer on failure and may ask for
// the code through hr.
ComPtr<ICallStatsCounter> CreateThroughFactory(const char16_t* xml, Platform::HRESULT* hr = nullptr)
{
    auto connection = Testing::StandInAcdConnection::Make();
    ComPtr<ICallStatsCounter> counter;
    const Platform::HRESULT result = CXmlCountersFactory::Make()->CreateCounter(connection.Get(), Bstr(xml), counter.Put());
    if (hr) *hr = result;
    return counter;
}

// Follows the usual COM path: from the object to its container, to the point for the notification
// interface, then Advise. The checks are EXPECT because the fatal ASSERT forms need a function
// that returns void.
Platform::DWORD Subscribe(ICallStatsCounter* counter, Platform::IUnknown* sink)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    EXPECT_EQ(counter->QueryInterface(Platform::IidOf<Platform::IConnectionPointContainer>(), container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(Platform::IidOf<IACDCounterNotification>(), point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), Platform::S_OK);
    return cookie;
}

// Two sessions overlap, so both are tracked at once. Session 7 runs from 1 to 4 and adds 3
// minutes; session 8 runs from 2 to 10 and adds 8, which makes 11.
TEST(CallStatsXmlCounterObject, CountsThroughTheFactoryAndNotifiesInCountingOrder)
{
    // The stand-in connection numbers names in order: Offered 0x40000100, x 0x20000101, Answered 0x40000102.
    auto counter = CreateThroughFactory(u"<counter type='duration' name='Wait' g_customer_session=''>"
                                        u"<event id='Offered' kind='customer session' goto='waiting'/>"
                                        u"<event id='x' kind='agent'><state id='waiting'>"
                                        u"<event id='Answered' kind='customer session'/></state></event></counter>");
    ASSERT_TRUE(counter);
    ComPtr<ICallStatsCounter2> counter2;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), counter2.PutVoid()), Platform::S_OK);
    auto sink = Testing::CRecordingCounterSink::Make();
    Subscribe(counter.Get(), sink.Get());

    auto record = Testing::StatsRecord::Make();
    for (auto [id, minute, customer] : {std::tuple{0x40000100, 1.0, 7}, std::tuple{0x40000100, 2.0, 8},
                                        std::tuple{0x40000102, 4.0, 7}, std::tuple{0x40000102, 10.0, 8}}) {
        record->Set(id, minute * kMinuteOf, 0, 0, customer, 3);
        EXPECT_EQ(counter2->CountEx(record.Get()), Platform::S_OK);
    }
    // Notifications may arrive after CountEx has returned, so the sink is waited for before its
    // calls are read.
    ASSERT_TRUE(sink->WaitForCalls(2));
    const auto calls = sink->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].customerSession, 7);
    EXPECT_EQ(calls[0].queue, 3);
    // The argument is the span just counted and the value the running total. They agree in the
    // first call and part in the second, 8 against 11.
    EXPECT_NEAR(calls[0].argument.Dt(), 3 * kMinuteOf, 1e-9);
    EXPECT_NEAR(calls[0].value.Dt(), 3 * kMinuteOf, 1e-9);
    EXPECT_EQ(calls[1].customerSession, 8);
    EXPECT_NEAR(calls[1].argument.Dt(), 8 * kMinuteOf, 1e-9);
    EXPECT_NEAR(calls[1].value.Dt(), 11 * kMinuteOf, 1e-9);

    // A failing getter ends that step with its code; the counter goes on counting.
    record->numbersFail = Platform::E_UNEXPECTED;
    EXPECT_EQ(counter2->CountEx(record.Get()), Platform::E_UNEXPECTED);
    // Restored first, otherwise the next call would end with this code again and never get as far
    // as the event's kind.
    record->numbersFail = Platform::S_OK;
    record->Set(0, 0, 0, 0, 7);
    EXPECT_EQ(counter2->CountEx(record.Get()), Platform::E_FAIL) << "an event of no kind";

    // The clone starts from the accumulated value, with no subscribers.
    ComPtr<ICallStatsCounterClone> cloner;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounterClone>(), cloner.PutVoid()), Platform::S_OK);
    ComPtr<ICallStatsCounter> clone;
    ASSERT_EQ(cloner->Clone(clone.Put()), Platform::S_OK);
    Platform::Variant value;
    ASSERT_EQ(clone->get_Value(&value), Platform::S_OK);
    // Still 11, which also shows that the two failed steps before it added nothing.
    EXPECT_NEAR(value.Dt(), 11 * kMinuteOf, 1e-9);

    // Reset notifies with zeros.
    EXPECT_EQ(counter->Reset(), Platform::S_OK);
    ASSERT_TRUE(sink->WaitForCalls(3));
    // The first two calls were the counted spans, so the reset is the third, at index 2.
    const auto reset = sink->Calls()[2];
    EXPECT_EQ(reset.customerSession + reset.agent + reset.queue, 0);
    EXPECT_EQ(reset.value.Dt(), 0);
}

// A record that lists the getters read, in order, and fails the one named with its own
// error object.
class ReadListingRecord final
    : public Platform::ComObject<ReadListingRecord, Platform::DispatchImpl<ICallStatsRecord>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsRecord>>> {
public:
    std::vector<std::string> reads;
    // The name of the getter that is to fail; left empty, it matches none and each read succeeds.
    std::string failing;
    std::int32_t eventId = 0x40000100, customerSession = 7;

    // The getters fill in their value even when they are told to fail. A caller that overlooked
    // the returned code would thus get usable numbers and go on to track the event.
    Platform::HRESULT get_EventTime(Platform::DATE* v) override { *v = 0.5; return Read("EventTime"); }
    Platform::HRESULT get_EventID(std::int32_t* v) override { *v = eventId; return Read("EventID"); }
    Platform::HRESULT get_EventKind(CallStatsKind* v) override
    {
        *v = static_cast<CallStatsKind>(eventId & 0x78000000);
        return Read("EventKind");
    }
    Platform::HRESULT get_AgentNumber(std::int32_t* v) override { *v = 0; return Read("AgentNumber"); }
    Platform::HRESULT get_AgentSessionNumber(std::int32_t* v) override { *v = 0; return Read("AgentSessionNumber"); }
    Platform::HRESULT get_CustomerSessionNumber(std::int32_t* v) override
    {
        *v = customerSession;
        return Read("CustomerSessionNumber");
    }
    Platform::HRESULT get_QueueNumber(std::int32_t* v) override { *v = 0; return Read("QueueNumber"); }
    // The info getters are not listed and return E_NOTIMPL.
    Platform::HRESULT get_AgentSessionInfo(ICallStatsAgentSessionInfo**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_CustomerSessionInfo(ICallStatsCustomerSessionInfo**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_AgentInfo(ICallStatsAgentInfo**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_QueueInfo(ICallStatsQueueInfo**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_EventName(Bstr* v) override { *v = Bstr(); return Platform::S_OK; }
    Platform::HRESULT get_EventDescription(Bstr* v) override { *v = Bstr(); return Platform::S_OK; }

private:
    // Notes the read before deciding its outcome, so a failing getter is in the list as well.
    Platform::HRESULT Read(const char* name)
    {
        reads.push_back(name);
        if (failing != name) return Platform::S_OK;
        // The error object is set before the code is returned, with a text of its own, so the test
        // can tell that the record's error reached the caller and was not replaced by another.
        Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"no such number")).Get());
        return Platform::E_UNEXPECTED;
    }
};

// Each getter is made to fail in turn. Since even a failure of the last one leaves the saved state
// as it was, reading has to be finished before tracking begins.
TEST(CallStatsXmlCounterObject, CountExReadsTheRecordInOrderAndStopsAtTheFirstFailingRead)
{
    const std::vector<std::string> order = {"EventTime",   "EventID",     "CustomerSessionNumber", "AgentSessionNumber",
                                            "AgentNumber", "QueueNumber", "EventKind"};
    auto counter = CreateThroughFactory(u"<counter type='number' name='Calls'>"
                                        u"<event id='Offered' kind='customer session' goto='ringing'/></counter>");
    ASSERT_TRUE(counter);
    ComPtr<ICallStatsCounter2> counter2;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), counter2.PutVoid()), Platform::S_OK);
    ComPtr<ICallStatsCounterState> state;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounterState>(), state.PutVoid()), Platform::S_OK);
    // The whole saved text serves as a fingerprint of the counter: equal texts before and after a
    // step mean that its value and tracked objects are unchanged.
    const auto saved = [&] {
        Bstr text;
        EXPECT_EQ(state->SaveState(&text), Platform::S_OK);
        return std::u16string(text.View());
    };
    // Taken before the first event and used as the reference for every later comparison.
    const std::u16string untouched = saved();

    for (std::size_t failing = 0; failing < order.size(); ++failing) {
        auto record = ReadListingRecord::Make();
        record->failing = order[failing];
        EXPECT_EQ(counter2->CountEx(record.Get()), Platform::E_UNEXPECTED) << order[failing];
        EXPECT_EQ(Testing::ErrorDescription(), "no such number") << order[failing];
        // The expected list is the order up to and including the failing getter. For index 2 that
        // is EventTime, EventID and CustomerSessionNumber, hence the + 1.
        EXPECT_EQ(record->reads, std::vector<std::string>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(failing) + 1))
            << order[failing];
        EXPECT_EQ(saved(), untouched) << "nothing tracked after a failed read of " << order[failing];
    }
    // Nothing is set to fail now. The counter is the one that went through the failures, so this
    // also shows that it still counts.
    auto record = ReadListingRecord::Make();
    EXPECT_EQ(counter2->CountEx(record.Get()), Platform::S_OK);
    EXPECT_EQ(record->reads, order);
    EXPECT_NE(saved(), untouched) << "the event's object is tracked";
}

// Checks that failures below the COM interface come out as a result code with an error
// description, both when a state is loaded and when a counter is created.
TEST(CallStatsXmlCounterObject, StateInterfaceAndCreationFaults)
{
    auto counter = CreateThroughFactory(u"<counter type='number' name='Calls'>"
                                        u"<event id='Offered' kind='customer session' goto='ringing'/></counter>");
    ASSERT_TRUE(counter);
    ComPtr<ICallStatsCounterState> state;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounterState>(), state.PutVoid()), Platform::S_OK);
    auto record = Testing::StatsRecord::Make();
    record->Set(0x40000100, 0.5, 0, 0, 7);
    ComPtr<ICallStatsCounter2> counter2;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), counter2.PutVoid()), Platform::S_OK);
    // The result is not looked at here; the saved text compared below shows that the session was
    // tracked.
    counter2->CountEx(record.Get());
    Bstr saved;
    ASSERT_EQ(state->SaveState(&saved), Platform::S_OK);
    EXPECT_EQ(std::u16string(saved.View()),
              u"<counter version=\"1\" id=\"Calls\" value=\"0\"><key request=\"7\" agent_session=\"0\" agent=\"0\" "
              u"session=\"7\" mask=\"0\"/><value start0=\"0\" start1=\"1071644672\" end0=\"0\" end1=\"0\" next=\"0\" "
              u"request=\"7\" agent_session=\"0\" agent=\"0\" ACDQueue=\"0\" started=\"0\"/></counter>");
    // The counter is named "Calls", so a state saved under another name must be refused.
    EXPECT_EQ(state->LoadState(Bstr(u"<counter version=\"1\" id=\"Other\" value=\"0\"/>")), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - id==m_Checker.get_CounterName()");

    // Starts as success, so the failure code compared below must have come from the factory.
    Platform::HRESULT hr = Platform::S_OK;
    EXPECT_FALSE(CreateThroughFactory(u"<counter name='a'/>", &hr));
    // HRESULT is signed and this code has its top bit set, so it is cast to unsigned to compare
    // with the literal.
    EXPECT_EQ(static_cast<std::uint32_t>(hr), 0xc0040260u);
    EXPECT_EQ(Testing::ErrorDescription(),
              "Error occured during parsing statistics counter configuration XML. \r\nExpected attribute was not found: type.\r\n");
}

} // namespace

#include "Components/Acd/CallStats/StepLock.h"

#include <thread>

namespace {

// Threads that keep taking one step lock, holding it across a read and a write of a plain
// number: every increment must survive (the lock excludes), and every thread must come
// back (no waiter is left asleep), given back both ways the lock can be.
TEST(CallStatsStepLock, ExcludesAndWakesEveryWaiter)
{
    // The flag chooses how the lock is given back, and both ways go through the same load.
    for (const bool plain : {true, false}) {
        KELvo::CallStats::CStepLock lock(plain);
        constexpr int kThreads = 6, kRounds = 20000;
        // Deliberately not atomic. If two threads held the lock together, both could read 41 and
        // write 42, and one increment would be lost from the final 6 * 20000 = 120000.
        long total = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    std::lock_guard<KELvo::CallStats::CStepLock> g(lock);
                    const long seen = total;
                    // Yielding while the lock is held, between the read and the write, widens the
                    // gap in which a faulty exclusion would show and makes others wait.
                    if (i % 64 == 0) std::this_thread::yield(); // lets others find it taken
                    total = seen + 1;
                }
            });
        // A waiter that is never woken keeps its thread from ending, so that fault shows as a test
        // that hangs here and not as a failed comparison.
        for (auto& t : threads) t.join();
        EXPECT_EQ(total, static_cast<long>(kThreads) * kRounds) << (plain ? "plain release" : "exchange release");
    }
}

// Counting from several threads at once through the counter object: every span counted once.
TEST(CallStatsXmlCounterObject, CountsFromManyThreadsAtOnce)
{
    // The stand-in connection numbers names in order: Offered 0x40000100, x 0x20000101, Answered 0x40000102.
    auto counter = CreateThroughFactory(u"<counter type='number' name='Calls' g_customer_session=''>"
                                        u"<event id='Offered' kind='customer session' goto='s'/>"
                                        u"<event id='x' kind='agent'><state id='s'>"
                                        u"<event id='Answered' kind='customer session'/></state></event></counter>");
    ASSERT_TRUE(counter);
    ComPtr<ICallStatsCounter2> counter2;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), counter2.PutVoid()), Platform::S_OK);
    // 4 threads with 5000 sessions each make 20000 completed spans.
    constexpr int kThreads = 4, kCalls = 5000;
    std::vector<std::thread> threads;
    // Threads add to this together, hence atomic; it is judged once, after the joins.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has a record of its own, because Set overwrites the numbers that CountEx
            // is about to read.
            auto record = Testing::StatsRecord::Make();
            for (int i = 0; i < kCalls; ++i) {
                // Gives each thread its own range: thread 0 has 1 to 5000, thread 1 has 5001 to
                // 10000. No session is shared, so Offered comes before Answered for each one
                // however the threads interleave.
                const int session = t * kCalls + i + 1;
                record->Set(0x40000100, 0.5, 0, 0, session);
                failures += counter2->CountEx(record.Get()) != Platform::S_OK;
                record->Set(0x40000102, 0.6, 0, 0, session);
                failures += counter2->CountEx(record.Get()) != Platform::S_OK;
                // Reads the value now and then while others count. What it is at that moment
                // cannot be known, so just the result code is checked.
                if (i % 100 == 0) {
                    Platform::Variant value;
                    failures += counter->get_Value(&value) != Platform::S_OK;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    Platform::Variant value;
    ASSERT_EQ(counter->get_Value(&value), Platform::S_OK);
    // A lost update or an entry dropped between threads would leave this below 20000.
    EXPECT_EQ(value.I4(), kThreads * kCalls);
}

// Several threads counting one counter: each subscriber, queued or direct, hears the values in
// the order they were counted, so the last word it has is the counter's value and not an older
// step's that reached the point after a newer one. Ended by a reset, whose zeros come last.
TEST(CallStatsXmlCounterObject, SubscribersHearTheValuesOfConcurrentStepsInCountingOrder)
{
    auto counter = CreateThroughFactory(u"<counter type='number' name='Calls' g_customer_session=''>"
                                        u"<event id='Offered' kind='customer session' goto='s'/>"
                                        u"<event id='x' kind='agent'><state id='s'>"
                                        u"<event id='Answered' kind='customer session'/></state></event></counter>");
    ASSERT_TRUE(counter);
    ComPtr<ICallStatsCounter2> counter2;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), counter2.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<Platform::IConnectionPointContainer>(), container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(Platform::IidOf<IACDCounterNotification>(), point.Put()), Platform::S_OK);
    ComPtr<ICounterDirectNotification> direct;
    // The direct subscription is a further interface of the same connection point, so both sinks
    // hear the same counter.
    ASSERT_EQ(point.As(&direct), Platform::S_OK);
    auto queued = Testing::CRecordingCounterSink::Make();
    auto atOnce = Testing::CRecordingCounterSink::Make();
    // Shared by both subscriptions and overwritten by the second, as neither is ended by its
    // cookie.
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(queued.Get(), &cookie), Platform::S_OK);
    ASSERT_EQ(direct->AdviseDirect(atOnce.Get(), &cookie), Platform::S_OK);

    constexpr int kThreads = 4, kCalls = 3000;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto record = Testing::StatsRecord::Make();
            for (int i = 0; i < kCalls; ++i) {
                const int session = t * kCalls + i + 1;
                record->Set(0x40000100, 0.5, 0, 0, session);
                failures += counter2->CountEx(record.Get()) != Platform::S_OK;
                record->Set(0x40000102, 0.6, 0, 0, session);
                failures += counter2->CountEx(record.Get()) != Platform::S_OK;
            }
        });
    for (auto& t : threads) t.join();
    // Called after the joins, so no counting step can follow it and its zeros must be the last
    // notification.
    EXPECT_EQ(counter->Reset(), Platform::S_OK);
    EXPECT_EQ(failures.load(), 0);

    constexpr int kTotal = kThreads * kCalls;
    // Goes over pointers to the two variables, so that comparing addresses tells which subscriber
    // a message is about.
    for (auto* sink : {&queued, &atOnce}) {
        const char* kind = sink == &queued ? "queued" : "direct";
        // 12000 counted spans and the reset make 12001 calls.
        ASSERT_TRUE((*sink)->WaitForCalls(kTotal + 1)) << kind;
        const auto calls = (*sink)->Calls();
        // Fatal on failure, because the loop below indexes the calls up to kTotal - 1. It also
        // rules out doubled notifications.
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(kTotal + 1)) << kind;
        int outOfOrder = 0;
        // Each completed session raises the count by one, so call i must carry i + 1. Mismatches
        // are summed and reported once instead of up to 12000 times.
        for (int i = 0; i < kTotal; ++i) outOfOrder += calls[i].value.I4() != i + 1;
        EXPECT_EQ(outOfOrder, 0) << kind << " subscriber: notifications not in counting order";
        EXPECT_EQ(calls.back().value.I4(), 0) << kind << " subscriber: the reset is the last word";
    }
}

} // namespace
