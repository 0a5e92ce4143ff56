// The service-level counter: its configuration's faults, the percentage over waiting,
// connected and disconnected sessions (abandoned calls weighed or not), repeated events,
// the "Left Queue" of global counters, the horizon, and the notifications of the counter the
// factory makes.
#include "Components/Acd/CallStats/Counters.h"
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/ServiceLevelEngine.h"
#include "Components/Common/Module/ComErrors.h"
#include "Testing/ErrorText.h"
#include "Testing/RecordingCounterSink.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StatsRecordSource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

constexpr double kSecond = 1.0 / 86400;
// All four ids have the bit 0x40000000 set. The last test clears that bit in an id to get an event
// the counter passes over.
constexpr std::int32_t W = 0x40000001, C = 0x40000002, D = 0x40000003, L = 0x40000004;

// Answers the calculator's name lookups with fixed ids and keeps the names in the order asked, so
// a test can check which events a configuration needs. Each lookup must be for a customer-session
// event.
class FixedNames final : public IEventIdSource {
public:
    std::vector<std::u16string> asked;
    std::int32_t EventId(std::u16string_view name, KELvo::Acd::ACDObjectsType type) override
    {
        EXPECT_EQ(type, KELvo::Acd::ACDObjectsType_CustomerSession);
        asked.emplace_back(name);
        static const std::map<std::u16string, std::int32_t> ids = {
            {u"Waiting", W}, {u"Connected with Agent", C}, {u"Disconnected", D}, {u"Left Queue", L}};
        // at() throws for a name outside the table, so a lookup of an unexpected event fails the
        // test instead of yielding an id of 0.
        return ids.at(std::u16string(name));
    }
};

// Builds a complete configuration; the thresholds are in seconds, like the depth. The values are
// pasted in as text, which lets the fault cases pass negative numbers and words.
std::u16string Config(const std::u16string& depth, const std::u16string& global, const std::u16string& connected,
                      const std::u16string& consider, const std::u16string& numerator, const std::u16string& denominator)
{
    return u"<data depth='" + depth + u"' global='" + global + u"'><thresholds connected='" + connected +
           u"' consider_abandoned='" + consider + u"' abandoned_numerator='" + numerator + u"' abandoned_denominator='" +
           denominator + u"'/></data>";
}

TEST(CallStatsServiceLevel, ConfigurationFaults)
{
    // A missing element or attribute gives the XML reader's own error, 0x80004005. Values that can
    // be read but not used give 0xc0040274, and abandoned thresholds that contradict each other
    // give 0xc0040275. With 10 for the numerator and 20 for the denominator, both "true" and "yes"
    // switch that last check on.
    const struct {
        std::u16string text;
        std::uint32_t code;
        const char* text8;
    } cases[] = {
        {u"", 0xc0040274, "Invalid service level counter configuration"},
        {u"just text", 0xc0040274, "Invalid service level counter configuration"},
        {u"<other depth='60'/>", 0x80004005, "XML: element expected: 'data'"},
        {Config(u"0", u"no", u"30", u"no", u"0", u"0"), 0xc0040274, "Invalid service level"},
        {Config(u"-5", u"no", u"30", u"no", u"0", u"0"), 0xc0040274, "Invalid service level"},
        {u"<data depth='60' global='no'/>", 0xc0040274, "Invalid service level"},
        {u"<data depth='60' global='no'>text</data>", 0xc0040274, "Invalid service level"},
        {u"<data global='no'><thresholds/></data>", 0x80004005, "XML: attribute not found: 'depth'"},
        {u"<data depth='60' global='no'><t consider_abandoned='no' abandoned_numerator='0' abandoned_denominator='0'/>"
         u"</data>",
         0x80004005, "XML: attribute not found: 'connected'"},
        {Config(u"60", u"no", u"30", u"true", u"10", u"20"), 0xc0040275, "abandoned_denominator value must be less"},
        {Config(u"60", u"no", u"30", u"yes", u"10", u"20"), 0xc0040275, "Abandoned thresholds are not correct"},
    };
    for (const auto& c : cases) {
        FixedNames names;
        CServiceLevelCalculator calculator;
        try {
            calculator.Configure(c.text, names);
            // Reached only when Configure did not throw, so a case that is wrongly accepted is
            // reported with its text.
            ADD_FAILURE() << Platform::Utf16ToUtf8(c.text) << " was accepted";
        } catch (const Platform::ComError& e) {
            // HRESULT is signed, so the code is made unsigned before it is compared with a
            // constant above 0x7fffffff.
            EXPECT_EQ(static_cast<std::uint32_t>(e.Error()), c.code) << Platform::Utf16ToUtf8(c.text);
            // The expected text needs only to occur somewhere in the description, which may say
            // more around it.
            EXPECT_NE(Platform::Utf16ToUtf8(e.Description().View()).find(c.text8), std::string::npos)
                << Platform::Utf16ToUtf8(c.text) << ": " << Platform::Utf16ToUtf8(e.Description().View());
        }
    }
    // Equal abandoned thresholds are accepted, and so is any name of the thresholds element.
    FixedNames names;
    CServiceLevelCalculator calculator;
    EXPECT_NO_THROW(calculator.Configure(Config(u"60", u"no", u"30", u"true", u"20", u"20"), names));
    // A denominator threshold of 9 over a numerator threshold of 0 would be refused if abandoned
    // calls were weighed. The value 'x' does not switch weighing on, so the pair is not compared.
    EXPECT_NO_THROW(calculator.Configure(u"<data depth='1' global='no'><anything connected='1' consider_abandoned='x' "
                                         u"abandoned_numerator='0' abandoned_denominator='9'/></data>",
                                         names));
}

// One step of a case; the time is in seconds and becomes days when it is fed to the calculator.
struct Event {
    std::int32_t id, session;
    double second;
};

TEST(CallStatsServiceLevel, Percentage)
{
    // The value is 100 when nothing is left to divide by, as with one session still waiting and
    // another that connected without waiting. For repeated events the times decide which one
    // counted. Waiting at 1 and 40 with a connection at 50 is 49 seconds from the first start,
    // over the threshold of 30, so 0; from the second start it would be 10 seconds and 100. A
    // disconnection moved from 10 to 30 makes the wait 29 seconds, over 15, so 0.
    const struct {
        const char* what;
        std::u16string config;
        std::vector<Event> events;
        std::int32_t value;
    } cases[] = {
        {"no session both waited and ended", Config(u"3600", u"no", u"30", u"no", u"0", u"0"),
         {{W, 1, 1}, {C, 2, 5}}, 100},
        {"served in time", Config(u"3600", u"no", u"30", u"no", u"0", u"0"), {{W, 1, 1}, {C, 1, 21}, {D, 1, 90}}, 100},
        {"served, no threshold: never in time", Config(u"3600", u"no", u"0", u"no", u"0", u"0"),
         {{W, 1, 1}, {C, 1, 21}, {D, 1, 90}}, 0},
        {"served late", Config(u"3600", u"no", u"30", u"no", u"0", u"0"), {{W, 1, 1}, {C, 1, 61}}, 0},
        {"abandoned alone, not weighed: no denominator", Config(u"3600", u"no", u"30", u"false", u"15", u"0"),
         {{W, 1, 1}, {D, 1, 11}}, 100},
        {"abandoned in time counts in the numerator anyway", Config(u"3600", u"no", u"30", u"false", u"15", u"0"),
         {{W, 1, 1}, {D, 1, 11}, {W, 2, 1}, {C, 2, 61}}, 100},
        {"abandoned weighed", Config(u"3600", u"no", u"30", u"true", u"20", u"20"),
         {{W, 1, 1}, {D, 1, 11}, {W, 2, 1}, {C, 2, 61}}, 33},
        {"abandoned weighed, late", Config(u"3600", u"no", u"30", u"true", u"5", u"5"),
         {{W, 1, 1}, {D, 1, 11}, {W, 2, 1}, {C, 2, 11}}, 50},
        {"repeated waiting keeps the first start", Config(u"3600", u"no", u"30", u"no", u"0", u"0"),
         {{W, 1, 1}, {W, 1, 40}, {C, 1, 50}}, 0},
        {"repeated connection keeps the first", Config(u"3600", u"no", u"30", u"no", u"0", u"0"),
         {{W, 1, 1}, {C, 1, 10}, {C, 1, 50}}, 100},
        {"repeated disconnection moves to the latest", Config(u"3600", u"no", u"30", u"true", u"15", u"15"),
         {{W, 1, 1}, {D, 1, 10}, {D, 1, 30}}, 0},
        {"Left Queue removes with global", Config(u"3600", u"yes", u"30", u"no", u"0", u"0"),
         {{W, 1, 1}, {C, 1, 61}, {L, 1, 70}}, 100},
        {"Left Queue is not known without global", Config(u"3600", u"no", u"30", u"no", u"0", u"0"),
         {{W, 1, 1}, {C, 1, 61}, {L, 1, 70}}, 0},
    };
    for (const auto& c : cases) {
        FixedNames names;
        // A new calculator for each case, because sessions stay in it between events and would
        // change the next percentage.
        CServiceLevelCalculator calculator;
        calculator.Configure(c.config, names);
        for (const Event& e : c.events) calculator.RecordEvent(e.id, e.session, e.second * kSecond);
        EXPECT_EQ(calculator.Value(), c.value) << c.what;
    }
    FixedNames global, local;
    CServiceLevelCalculator calculator;
    calculator.Configure(Config(u"60", u"true", u"30", u"no", u"0", u"0"), global);
    // "Left Queue" is looked up first, and only for a global counter. Configuring the same
    // calculator again with global off asks for the other three names.
    EXPECT_EQ(global.asked, (std::vector<std::u16string>{u"Left Queue", u"Connected with Agent", u"Disconnected", u"Waiting"}));
    calculator.Configure(Config(u"60", u"no", u"30", u"no", u"0", u"0"), local);
    EXPECT_EQ(local.asked.size(), 3u);
}

TEST(CallStatsServiceLevel, TheHorizonDropsOldDisconnections)
{
    FixedNames names;
    CServiceLevelCalculator calculator;
    calculator.Configure(Config(u"60", u"no", u"30", u"no", u"0", u"0"), names);
    // The return value tells whether the set of sessions changed. An unknown id changes nothing by
    // itself, but its time still moves the horizon, which the steps below use.
    EXPECT_FALSE(calculator.RecordEvent(0x40000077, 9, 1 * kSecond)) << "not one of its events";
    calculator.RecordEvent(W, 1, 1 * kSecond);
    calculator.RecordEvent(C, 1, 61 * kSecond); // late
    calculator.RecordEvent(D, 1, 70 * kSecond);
    calculator.RecordEvent(W, 2, 100 * kSecond);
    calculator.RecordEvent(C, 2, 110 * kSecond); // in time, never disconnects
    calculator.RecordEvent(W, 3, 120 * kSecond);
    calculator.RecordEvent(D, 3, 125 * kSecond);
    // Session 1 waited 60 seconds and is late, session 2 waited 10 and is in time. Session 3 was
    // abandoned and is not weighed, so the value is 1 of 2, although three sessions are held.
    EXPECT_EQ(calculator.Value(), 50);
    EXPECT_EQ(calculator.SessionCount(), 3u);
    // 129 - 70 is not more than the depth; 131 - 70 is.
    EXPECT_FALSE(calculator.RecordEvent(0x40000077, 9, 129 * kSecond));
    EXPECT_EQ(calculator.SessionCount(), 3u);
    EXPECT_TRUE(calculator.RecordEvent(0x40000077, 9, 131 * kSecond)) << "dropping a record is a change";
    EXPECT_EQ(calculator.SessionCount(), 2u);
    // With the late session 1 gone, session 2 is the only one served, and 1 of 1 gives 100.
    EXPECT_EQ(calculator.Value(), 100);
    calculator.RecordEvent(0x40000077, 9, 100000 * kSecond);
    // Session 3 disconnected at 125 and falls out of the 60 seconds. Session 2 has no
    // disconnection time to measure its age from.
    EXPECT_EQ(calculator.SessionCount(), 1u) << "a session that never disconnects stays";
    auto copy = calculator.Clone();
    calculator.Clear();
    EXPECT_EQ(calculator.SessionCount(), 0u);
    EXPECT_EQ(copy->Value(), 100) << "the clone keeps its own sessions";
}

// Follows the whole path: the factory parses the text and registers the event names with the
// connection, records go in through CountEx or Count, and the sink receives the new value with the
// record's numbers.
TEST(CallStatsServiceLevel, TheCounterTellsEveryChange)
{
    auto connection = Testing::StandInAcdConnection::Make();
    ComPtr<ICallStatsCounter> counter;
    ASSERT_EQ(CServiceLevelCountersFactory::Make()->CreateCounter(
                  connection.Get(), Bstr(Config(u"3600", u"no", u"30", u"no", u"0", u"0")), counter.Put()),
              Platform::S_OK)
        << Testing::ErrorDescription();
    const auto registered = connection->Registered();
    // Three names and not four, because this configuration is not global and has no use for "Left
    // Queue".
    ASSERT_EQ(registered.size(), 3u);
    EXPECT_EQ(registered[0].first, u"Connected with Agent");
    std::map<std::u16string, std::int32_t> ids;
    for (const auto& [name, type] : registered) {
        std::int32_t id = 0;
        // Registering a name a second time is how the test learns its id. The counter recognises
        // the events below only if this gives the id it received itself.
        connection->RegisterCustomState(Bstr(name), type, Bstr(), &id);
        ids[name] = id;
    }
    auto sink = Testing::CRecordingCounterSink::Make();
    // The sink has to be connected before the first record, or it would miss that record's
    // notification.
    ASSERT_TRUE(Testing::SubscribeToCounter(counter.Get(), sink.Get()));

    ComPtr<ICallStatsCounter2> counter2;
    ASSERT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), counter2.PutVoid()), Platform::S_OK);
    auto record = Testing::StatsRecord::Make();
    const std::int32_t waiting = ids[u"Waiting"];
    // The values after the time are the agent, agent session, customer session and queue, as the
    // checks on the first call show.
    record->Set(waiting, 1 * kSecond, 4, 40, 400, 3);
    ASSERT_EQ(counter2->CountEx(record.Get()), Platform::S_OK);
    // Session 400 connects 60 seconds after it began waiting, over the threshold of 30, so the
    // value falls from 100 to 0.
    record->Set(ids[u"Connected with Agent"], 61 * kSecond, 4, 40, 400, 3);
    ASSERT_EQ(counter2->CountEx(record.Get()), Platform::S_OK);
    // A plain record carries just the session, the event and the time. The new waiting session
    // leaves the percentage as it was and is told all the same, because a notification follows a
    // change of the sessions and not of the value.
    const CallStatsRecord plain{401, waiting, 2 * kSecond};
    ASSERT_EQ(counter->Count(&plain), Platform::S_OK);
    const CallStatsRecord other{401, waiting & ~0x40000000, 3 * kSecond};
    ASSERT_EQ(counter->Count(&other), Platform::S_OK) << "not a customer-session event: nothing";

    // Waits for the calls to arrive rather than relying on the sink having them when Count
    // returns. The size check after it catches a fourth call that came from the ignored event.
    ASSERT_TRUE(sink->WaitForCalls(3));
    const auto calls = sink->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].value.I4(), 100);
    EXPECT_EQ(calls[0].argument.Type(), Platform::VT_EMPTY);
    EXPECT_EQ(calls[0].agent, 4);
    EXPECT_EQ(calls[0].agentSession, 40);
    EXPECT_EQ(calls[0].customerSession, 400);
    EXPECT_EQ(calls[0].queue, 3);
    EXPECT_EQ(calls[1].value.I4(), 0) << "served late";
    EXPECT_EQ(calls[1].time, 61 * kSecond);
    EXPECT_EQ(calls[2].customerSession, 401);
    EXPECT_EQ(calls[2].agent, 0) << "a plain record has no agent";
    ASSERT_EQ(counter->Reset(), Platform::S_OK);
    Platform::Variant value;
    ASSERT_EQ(counter->get_Value(&value), Platform::S_OK);
    // Reset drops the sessions, so the value returns from 0 to the 100 of a counter that has seen
    // nothing.
    EXPECT_EQ(value.I4(), 100);
    ComPtr<ICallStatsCounterState> state;
    EXPECT_EQ(counter->QueryInterface(Platform::IidOf<ICallStatsCounterState>(), state.PutVoid()), Platform::E_NOINTERFACE);

    ComPtr<ICallStatsCounter> bad;
    // The fault reaches the caller as the returned code, with its text kept as error information,
    // and not as a C++ exception.
    EXPECT_EQ(CServiceLevelCountersFactory::Make()->CreateCounter(connection.Get(), Bstr(u"<data depth='0'/>"), bad.Put()),
              static_cast<HRESULT>(0xc0040274));
    EXPECT_NE(Testing::ErrorDescription().find("Invalid service level counter configuration"), std::string::npos);
}

} // namespace
