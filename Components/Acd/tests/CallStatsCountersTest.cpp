// The statistics module's counter shells, their connection point and the factories, over
// stand-in engines: the duration summator's rows, the trigger counter's event filter,
// cookies and cloning, delivery that a busy subscriber cannot slow, and what each factory
// does with bad arguments and with the two kinds of event-name source.
#include "Components/Acd/CallStats/Counters.h"
#include "Components/Acd/CallStats/Factories.h"
#include "Testing/ErrorText.h"
#include "Testing/RecordingCounterSink.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StandInCounterEngines.h"
#include "Testing/StandInCounterFactory.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DATE;
using Platform::HRESULT;
using Platform::Variant;

constexpr std::int32_t kCustomerEvent = 0x40000001;
constexpr std::int32_t kAgentEvent = 0x20000001;
constexpr std::int32_t kAgentSessionEvent = 0x10000001;
constexpr std::int32_t kQueueEvent = 0x08000001;

// An event record whose numbers the case sets; one getter may be made to fail.
class CFakeRecord final
    : public Platform::ComObject<CFakeRecord, Platform::DispatchImpl<ICallStatsRecord>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsRecord>>> {
public:
    // Zero means "no such object" to the trigger filter, so a case sets the numbers it wants
    // noticed.
    std::int32_t eventId = 0, agent = 0, agentSession = 0, customerSession = 0, queue = 0;
    DATE time = 0;
    // Returned by the agent getter, which still writes its number; a caller has to look at the
    // result to notice the failure.
    HRESULT agentFails = Platform::S_OK;

    HRESULT get_EventTime(DATE* v) override { *v = time; return Platform::S_OK; }
    HRESULT get_EventID(std::int32_t* v) override { *v = eventId; return Platform::S_OK; }
    // The mask 0x78000000 is the four kind bits 0x40000000, 0x20000000, 0x10000000 and 0x08000000
    // together, so 0x40000001 gives kind 0x40000000.
    HRESULT get_EventKind(CallStatsKind* v) override { *v = static_cast<CallStatsKind>(eventId & 0x78000000); return Platform::S_OK; }
    HRESULT get_AgentNumber(std::int32_t* v) override { *v = agent; return agentFails; }
    HRESULT get_AgentSessionNumber(std::int32_t* v) override { *v = agentSession; return Platform::S_OK; }
    HRESULT get_CustomerSessionNumber(std::int32_t* v) override { *v = customerSession; return Platform::S_OK; }
    HRESULT get_AgentSessionInfo(ICallStatsAgentSessionInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CustomerSessionInfo(ICallStatsCustomerSessionInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentInfo(ICallStatsAgentInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_QueueNumber(std::int32_t* v) override { *v = queue; return Platform::S_OK; }
    HRESULT get_QueueInfo(ICallStatsQueueInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_EventName(Bstr* v) override { *v = Bstr(u"Waiting"); return Platform::S_OK; }
    HRESULT get_EventDescription(Bstr* v) override { *v = Bstr(); return Platform::S_OK; }
};

// A report's resolver: records what it is asked and answers 0x4000 + the call's number.
class CFakeResolver final : public Platform::ComObject<CFakeResolver, ICallStatsEventResolver> {
public:
    std::vector<std::pair<std::int32_t, std::u16string>> asked;
    HRESULT GetEventIdByName(std::int32_t kind, const Bstr& name, std::int32_t* id) override
    {
        // Recorded before the id is made, so the size already includes this call: the first answer
        // is 0x4001, the second 0x4002.
        asked.emplace_back(kind, std::u16string(name.View()));
        *id = 0x4000 + static_cast<std::int32_t>(asked.size());
        return Platform::S_OK;
    }
};

// Something that is neither a connection nor a resolver.
class CPlainObject final : public Platform::ComObject<CPlainObject, Platform::ISupportErrorInfo> {
public:
    // One harmless interface is enough to make an object that can be passed wherever an interface
    // pointer is taken and then fails the query for the one needed.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID) override { return Platform::S_FALSE; }
};

CallStatsRecord Plain(std::int32_t number, std::int32_t eventId, DATE time) { return {number, eventId, time}; }

// Holds the engine state and the connection that the tests' counters work with. Tests set rates
// and event names in the engines before they act, and read back there what the counters passed on.
class CallStatsCountersTest : public ::testing::Test {
protected:
    Testing::StandInCounterEngines engines;
    ComPtr<Testing::StandInAcdConnection> connection = Testing::StandInAcdConnection::Make();

    // Makes a counter through the given factory and checks the result code. The check does not
    // stop the test, since a fatal assertion cannot be used in a function that returns a value;
    // callers therefore test the pointer before using it.
    template <class Factory>
    ComPtr<ICallStatsCounter> Create(const char16_t* definition, HRESULT expected = Platform::S_OK)
    {
        ComPtr<ICallStatsCounter> counter;
        EXPECT_EQ(Factory::Make()->CreateCounter(connection.Get(), Bstr(definition), counter.Put()), expected);
        return counter;
    }
    ComPtr<CTriggerCounter> Trigger(std::int32_t kindMask = 0)
    {
        return CTriggerCounter::Make(std::make_unique<Testing::StandInTriggerEngine>(
            engines.trigger, kindMask, KELvo::Acd::ACDCounterValueType_Number));
    }
    // The total over all counters that share the trigger state, so a test takes it before and
    // after a call and compares the difference.
    std::size_t Seen()
    {
        std::lock_guard<std::mutex> g(engines.trigger->lock);
        return engines.trigger->seen.size();
    }
    // Sets the rate that the summator picks up from its inner counter at the next Count; it stays
    // in force for later counters until set again.
    void SetRate(double rate)
    {
        std::lock_guard<std::mutex> g(engines.trigger->lock);
        engines.trigger->rate = rate;
    }
};

// The summator's value is a date variant, that is, a number of days: a rate of 2 held for half a
// day reads as 1.0.
double Sum(ICallStatsCounter* counter)
{
    Variant v;
    EXPECT_EQ(counter->get_Value(&v), Platform::S_OK);
    return v.Dt();
}

TEST_F(CallStatsCountersTest, SummatorIntegratesTheInnerRateIntoRows)
{
    // Times are binary fractions of a day, so every expected sum is exact.
    struct Step {
        char op; // 'c' count at t with rate r, 'f' FinishRow at t, 'r' ResetRowCounter, 'R' Reset
        DATE t;
        double rate;
    };
    // Each sum is rate times days since the last change or row start. Rate 2 from 10.0 gives 1.0
    // at 10.5, and a further FinishRow at 11.0 gives 2 × 1.0 = 2.0, not 1.0 + 2.0. After
    // ResetRowCounter the row starts at 10.5, so 11.0 gives 2 × 0.5 = 1.0. A change from 2 to 4 at
    // 10.25 gives 2 × 0.25 + 4 × 0.25 = 1.5.
    const struct {
        const char* what;
        std::vector<Step> steps;
        double expected;
    } cases[] = {
        {"FinishRow at d1 sums from the change", {{'c', 10.0, 2}, {'f', 10.5, 0}}, 1.0},
        {"a further FinishRow at d2 sums from the change", {{'c', 10.0, 2}, {'f', 10.5, 0}, {'f', 11.0, 0}}, 2.0},
        {"ResetRowCounter between rows sums from d1", {{'c', 10.0, 2}, {'f', 10.5, 0}, {'r', 0, 0}, {'f', 11.0, 0}}, 1.0},
        {"an unchanged rate keeps the time of the change", {{'c', 10.0, 2}, {'c', 10.25, 2}, {'f', 10.5, 0}}, 1.0},
        {"a rate change adds what the old rate made", {{'c', 10.0, 2}, {'c', 10.25, 4}, {'f', 10.5, 0}}, 1.5},
        {"the first change after Reset only records its time",
         {{'c', 10.0, 2}, {'R', 0, 0}, {'c', 10.25, 3}, {'f', 10.5, 0}}, 0.75},
        {"FinishRow before any change adds nothing", {{'f', 10.0, 0}, {'c', 10.25, 2}, {'f', 10.5, 0}}, 0.5},
    };
    for (const auto& c : cases) {
        // The previous case left its rate in the shared state; without this the first count of the
        // next case might not be a change of rate.
        SetRate(0);
        ComPtr<ICallStatsCounter> summator = Create<CDurationSummatorFactory>(u"duration");
        ASSERT_TRUE(summator) << c.what;
        for (const Step& s : c.steps) {
            switch (s.op) {
            case 'c': {
                // Has to come before Count, because the summator looks at the inner rate while
                // counting.
                SetRate(s.rate);
                const CallStatsRecord record = Plain(7, kCustomerEvent, s.t);
                ASSERT_EQ(summator->Count(&record), Platform::S_OK) << c.what;
                break;
            }
            case 'f': ASSERT_EQ(summator->FinishRow(s.t), Platform::S_OK); break;
            case 'r': ASSERT_EQ(summator->ResetRowCounter(), Platform::S_OK); break;
            // The rate falls to 0 first, so the count that follows at 10.25 is a change again.
            // With rate 3 it makes 3 × 0.25 = 0.75 by 10.5, with nothing left of the earlier rate
            // 2.
            case 'R': SetRate(0); ASSERT_EQ(summator->Reset(), Platform::S_OK); break;
            }
        }
        EXPECT_EQ(Sum(summator.Get()), c.expected) << c.what;
    }
}

TEST_F(CallStatsCountersTest, SummatorCloneCarriesTheSumAndItsInnerCounter)
{
    ComPtr<ICallStatsCounter> summator = Create<CDurationSummatorFactory>(u"duration");
    SetRate(2);
    const CallStatsRecord record = Plain(7, kCustomerEvent, 10.0);
    ASSERT_EQ(summator->Count(&record), Platform::S_OK);
    ASSERT_EQ(summator->FinishRow(10.5), Platform::S_OK);
    ComPtr<ICallStatsCounterClone> cloner;
    ASSERT_EQ(summator.As(&cloner), Platform::S_OK);
    ComPtr<ICallStatsCounter> copy;
    ASSERT_EQ(cloner->Clone(copy.Put()), Platform::S_OK);
    EXPECT_EQ(Sum(copy.Get()), 1.0);
    // No ResetRowCounter came between, so the clone sums again from the change at 10.0: 2 × 1.0 =
    // 2.0. Had it lost the rate or its time, the sum could not reach that.
    ASSERT_EQ(copy->FinishRow(11.0), Platform::S_OK);
    EXPECT_EQ(Sum(copy.Get()), 2.0) << "the clone goes on from the rate and its time";
    EXPECT_EQ(Sum(summator.Get()), 1.0);
    EXPECT_EQ(cloner->Clone(nullptr), Platform::E_INVALIDARG);
}

TEST_F(CallStatsCountersTest, TriggerFilterLetsThroughOnlyEventsOfAnObjectItWatches)
{
    // The kind picks the number that must be non-zero: a customer-session event with session 0 is
    // held back although its agent is 3. Queue events do not pass even with a queue number. In the
    // "queue kind mask" row the agent event would pass by its own kind, and the mask stops it.
    const struct {
        const char* what;
        std::int32_t kindMask, eventId, agent, agentSession, customerSession, queue;
        bool passes;
    } records[] = {
        {"customer-session event with its number", 0, kCustomerEvent, 0, 0, 5, 0, true},
        {"customer-session event with number 0", 0, kCustomerEvent, 3, 4, 0, 0, false},
        {"queue event without kind mask", 0, kQueueEvent, 3, 4, 5, 6, false},
        {"queue kind mask", 0x08000000, kAgentEvent, 3, 4, 5, 6, false},
        {"agent event with its number", 0, kAgentEvent, 3, 0, 0, 0, true},
        {"agent event with agent number 0", 0, kAgentEvent, 0, 4, 5, 0, false},
        {"agent-session event", 0, kAgentSessionEvent, 0, 4, 0, 0, true},
        {"kind mask replaces the event's kind", 0x40000000, kAgentEvent, 3, 0, 9, 0, true},
    };
    for (const auto& r : records) {
        auto counter = Trigger(r.kindMask);
        auto record = CFakeRecord::Make();
        record->eventId = r.eventId;
        record->agent = r.agent;
        record->agentSession = r.agentSession;
        record->customerSession = r.customerSession;
        record->queue = r.queue;
        // The counter is new for each row but the engine state is not, hence the difference rather
        // than the total.
        const std::size_t before = Seen();
        // An event that is filtered out is still a success for the caller; whether it passed shows
        // in the engine alone.
        EXPECT_EQ(counter->CountEx(record.Get()), Platform::S_OK) << r.what;
        EXPECT_EQ(Seen() - before, r.passes ? 1u : 0u) << r.what;
    }
    // A plain record has a single number, which serves whichever session kind the event has; a
    // queue event is refused here too.
    const struct {
        const char* what;
        CallStatsRecord record;
        bool passes;
    } plain[] = {
        {"plain customer-session event", Plain(5, kCustomerEvent, 1), true},
        {"plain event of number 0", Plain(0, kCustomerEvent, 1), false},
        {"plain queue event", Plain(5, kQueueEvent, 1), false},
        {"plain agent-session event", Plain(5, kAgentSessionEvent, 1), true},
    };
    for (const auto& p : plain) {
        auto counter = Trigger();
        const std::size_t before = Seen();
        EXPECT_EQ(counter->Count(&p.record), Platform::S_OK) << p.what;
        EXPECT_EQ(Seen() - before, p.passes ? 1u : 0u) << p.what;
    }
    // A plain record stands for every kind of session at once.
    {
        std::lock_guard<std::mutex> g(engines.trigger->lock);
        // The last event let through was the plain agent-session one, yet its number 5 also
        // appears as agent and customer session, while the queue stays 0. The reference points
        // into the shared list, so it is used under the lock.
        const TriggerEventView& last = engines.trigger->seen.back();
        EXPECT_EQ(last.agent, 5);
        EXPECT_EQ(last.agentSession, 5);
        EXPECT_EQ(last.customerSession, 5);
        EXPECT_EQ(last.queue, 0);
    }
    auto failing = CFakeRecord::Make();
    failing->eventId = kCustomerEvent;
    failing->customerSession = 5;
    // The filter for this event needs the customer session alone, which is set; the call fails all
    // the same, with the getter's own code handed on unchanged.
    failing->agentFails = static_cast<HRESULT>(0x80004005);
    EXPECT_EQ(Trigger()->CountEx(failing.Get()), static_cast<HRESULT>(0x80004005)) << "a failing getter ends the call";
}

TEST_F(CallStatsCountersTest, CookiesStartAtOneNeverZeroAndSkipThoseInUseAfterWrapping)
{
    auto counter = Trigger();
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(counter->FindConnectionPoint(Platform::IidOf<IACDCounterNotification>(), point.Put()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> other;
    EXPECT_EQ(counter->FindConnectionPoint(Platform::IID_IDispatch, other.Put()), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(counter->FindConnectionPoint(Platform::IidOf<IACDCounterNotification>(), nullptr), Platform::E_POINTER);

    auto sink = Testing::CRecordingCounterSink::Make();
    Platform::DWORD a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(point->Advise(sink.Get(), &a), Platform::S_OK);
    ASSERT_EQ(point->Advise(sink.Get(), &b), Platform::S_OK);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    // Cookie 0 is never given out, and giving it back is accepted quietly, unlike the unknown
    // cookie 77. A caller may thus unadvise with a cookie it never filled.
    EXPECT_EQ(point->Unadvise(0), Platform::S_OK);
    EXPECT_EQ(point->Unadvise(77), Platform::CONNECT_E_NOCONNECTION);

    // Moves the numbering to its last value so that the wrap can be tested without four billion
    // subscriptions. The next Advise takes 0xFFFFFFFF; the one after passes over 0, then over 1
    // and 2, which are still held, and gets 3.
    counter->Point().SetNextCookie(0xFFFFFFFF);
    ASSERT_EQ(point->Advise(sink.Get(), &c), Platform::S_OK);
    ASSERT_EQ(point->Advise(sink.Get(), &d), Platform::S_OK);
    EXPECT_EQ(c, 0xFFFFFFFFu);
    EXPECT_EQ(d, 3u) << "after the wrap 0, 1 and 2 are skipped";

    ComPtr<Platform::IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.Put()), Platform::S_OK);
    std::vector<Platform::DWORD> cookies;
    Platform::CONNECTDATA item{};
    Platform::ULONG got = 0;
    while (connections->Next(1, &item, &got) == Platform::S_OK && got == 1) {
        cookies.push_back(item.dwCookie);
        // The enumerator hands out each subscriber with a reference of its own, which the receiver
        // must release or the sink is never freed.
        item.pUnk->Release();
    }
    EXPECT_EQ(cookies, (std::vector<Platform::DWORD>{1, 2, 3, 0xFFFFFFFF})) << "in cookie order";
    EXPECT_EQ(point->Unadvise(1), Platform::S_OK);
    EXPECT_EQ(point->Unadvise(1), Platform::CONNECT_E_NOCONNECTION);
    ComPtr<CPlainObject> plain = CPlainObject::Make();
    // Starts at 9 so that the check below shows a failed Advise clearing the cookie rather than
    // leaving it.
    Platform::DWORD none = 9;
    EXPECT_EQ(point->Advise(plain.Get(), &none), Platform::E_NOINTERFACE);
    EXPECT_EQ(none, 0u);
}

TEST_F(CallStatsCountersTest, CloneHasNoSubscribersAndNothingTracked)
{
    auto counter = Trigger();
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(counter->FindConnectionPoint(Platform::IidOf<IACDCounterNotification>(), point.Put()), Platform::S_OK);
    auto sink = Testing::CRecordingCounterSink::Make();
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink.Get(), &cookie), Platform::S_OK);
    auto record = CFakeRecord::Make();
    record->eventId = kCustomerEvent;
    record->customerSession = 5;
    record->agent = 3;
    record->queue = 8;
    record->time = 12.5;
    ASSERT_EQ(counter->CountEx(record.Get()), Platform::S_OK);
    // Delivery is queued, so CountEx may return before the sink has been called; reading the calls
    // without waiting would be a race.
    ASSERT_TRUE(sink->WaitForCalls(1));
    const auto heard = sink->Calls().front();
    EXPECT_EQ(heard.time, 12.5);
    EXPECT_EQ(heard.agent, 3);
    EXPECT_EQ(heard.customerSession, 5);
    EXPECT_EQ(heard.queue, 8);
    EXPECT_EQ(heard.value.I4(), 1);

    ComPtr<ICallStatsCounter> copy;
    ASSERT_EQ(counter->Clone(copy.Put()), Platform::S_OK);
    Variant value;
    ASSERT_EQ(copy->get_Value(&value), Platform::S_OK);
    // The original has already reported 1 at this point, so a 0 here shows that the tracked event
    // was not copied.
    EXPECT_EQ(value.I4(), 0) << "a clone starts with nothing tracked";
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(copy.As(&container), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> copyPoint;
    // The clone has a connection point of its own; enumerating the original's would still find the
    // sink.
    ASSERT_EQ(container->FindConnectionPoint(Platform::IidOf<IACDCounterNotification>(), copyPoint.Put()),
              Platform::S_OK);
    ComPtr<Platform::IEnumConnections> connections;
    ASSERT_EQ(copyPoint->EnumConnections(connections.Put()), Platform::S_OK);
    Platform::CONNECTDATA item{};
    Platform::ULONG got = 0;
    EXPECT_NE(connections->Next(1, &item, &got), Platform::S_OK) << "subscribers are not carried over";
    EXPECT_EQ(copy->Skip(Platform::VARIANT_TRUE), Platform::S_OK);
}

TEST_F(CallStatsCountersTest, BusySubscriberDoesNotSlowCountingNorTheOthers)
{
    auto counter = Trigger();
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(counter->FindConnectionPoint(Platform::IidOf<IACDCounterNotification>(), point.Put()), Platform::S_OK);
    Testing::Gate gate;
    auto busy = Testing::CRecordingCounterSink::Make();
    // Every delivery to this sink stops at the gate until it is opened, which stands for a
    // subscriber that does not return.
    busy->HoldAt(&gate);
    auto free = Testing::CRecordingCounterSink::Make();
    Platform::DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(point->Advise(busy.Get(), &c1), Platform::S_OK);
    ASSERT_EQ(point->Advise(free.Get(), &c2), Platform::S_OK);
    constexpr int kEvents = 300;
    for (int i = 0; i < kEvents; ++i) {
        const CallStatsRecord record = Plain(5, kCustomerEvent, i);
        ASSERT_EQ(counter->Count(&record), Platform::S_OK);
    }
    // The gate is still shut here. If both subscribers shared one queue, the held one would block
    // the other and this wait would run out.
    ASSERT_TRUE(free->WaitForCalls(kEvents)) << "counting and the other subscriber go on while one is held";
    // Held before it records anything, so its list is still empty although all 300 events have
    // been counted.
    EXPECT_LE(busy->Calls().size(), 0u);
    gate.Open();
    ASSERT_TRUE(busy->WaitForCalls(kEvents));
    // The value goes up by one with every event, so finding i + 1 at place i shows that nothing
    // was lost, doubled or swapped, for the held subscriber as well once the gate has opened.
    for (const auto* sink : {&busy, &free}) {
        const auto calls = (*sink)->Calls();
        for (int i = 0; i < kEvents; ++i)
            ASSERT_EQ(calls[i].value.I4(), i + 1) << "in counting order";
    }
    EXPECT_EQ(point->Unadvise(c1), Platform::S_OK);
    EXPECT_EQ(point->Unadvise(c2), Platform::S_OK);
}

TEST_F(CallStatsCountersTest, ADirectSubscriberHearsEachChangeInsideTheCountingCallAndTheQueuedOnesAsBefore)
{
    auto counter = Trigger();
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(counter->FindConnectionPoint(Platform::IidOf<IACDCounterNotification>(), point.Put()), Platform::S_OK);
    ComPtr<ICounterDirectNotification> direct;
    // The same connection point object offers direct subscription as a further interface, so both
    // kinds of subscriber end up in one place and are ended by the same Unadvise.
    ASSERT_EQ(point.As(&direct), Platform::S_OK);
    auto atOnce = Testing::CRecordingCounterSink::Make();
    auto queued = Testing::CRecordingCounterSink::Make();
    Platform::DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(direct->AdviseDirect(atOnce.Get(), &c1), Platform::S_OK);
    ASSERT_EQ(point->Advise(queued.Get(), &c2), Platform::S_OK);
    EXPECT_EQ(c1, 1u);
    EXPECT_EQ(c2, 2u) << "one cookie space for both kinds";

    for (int i = 0; i < 3; ++i) {
        const CallStatsRecord record = Plain(5, kCustomerEvent, i);
        ASSERT_EQ(counter->Count(&record), Platform::S_OK);
        // Read without waiting, on purpose: a direct subscriber must have been called by the time
        // Count returns.
        const auto calls = atOnce->Calls();
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(i + 1)) << "heard before Count returned";
        EXPECT_EQ(calls.back().value.I4(), i + 1);
    }
    ASSERT_TRUE(queued->WaitForCalls(3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(queued->Calls()[i].value.I4(), i + 1);

    ComPtr<Platform::IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.Put()), Platform::S_OK);
    std::vector<Platform::DWORD> cookies;
    Platform::CONNECTDATA item{};
    Platform::ULONG got = 0;
    while (connections->Next(1, &item, &got) == Platform::S_OK && got == 1) {
        cookies.push_back(item.dwCookie);
        item.pUnk->Release();
    }
    // The direct subscriber is listed along with the queued one.
    EXPECT_EQ(cookies, (std::vector<Platform::DWORD>{1, 2}));
    ComPtr<ICounterNotificationDrain> drain;
    ASSERT_EQ(point.As(&drain), Platform::S_OK);
    // A direct subscriber has no queued deliveries, so draining it succeeds at once.
    EXPECT_EQ(drain->Drain(c1, 0), Platform::S_OK) << "nothing to wait for";

    EXPECT_EQ(point->Unadvise(c1), Platform::S_OK);
    EXPECT_EQ(point->Unadvise(c1), Platform::CONNECT_E_NOCONNECTION);
    const CallStatsRecord later = Plain(6, kCustomerEvent, 9);
    ASSERT_EQ(counter->Count(&later), Platform::S_OK);
    // Once the queued sink has the fourth change, the counting call has surely done its direct
    // deliveries too, so the 3 below is final and not merely early.
    ASSERT_TRUE(queued->WaitForCalls(4));
    EXPECT_EQ(atOnce->Calls().size(), 3u) << "let go";
    EXPECT_EQ(point->Unadvise(c2), Platform::S_OK);

    ComPtr<CPlainObject> plain = CPlainObject::Make();
    Platform::DWORD none = 9;
    EXPECT_EQ(direct->AdviseDirect(plain.Get(), &none), Platform::E_NOINTERFACE);
    EXPECT_EQ(none, 0u);
}

TEST_F(CallStatsCountersTest, ServiceLevelAndFieldShells)
{
    // Set before the factory runs, because event names are turned into ids while the counter is
    // being built; the id is then read from the engines' list.
    engines.names = {u"Waiting"};
    ComPtr<ICallStatsCounter> level = Create<CServiceLevelCountersFactory>(u"<data/>");
    ASSERT_TRUE(level);
    const std::int32_t waiting = engines.resolved.at(0);
    // The same event with the customer-session bit cleared. Both events are counted with S_OK, and
    // the value of 1 shows that this one was dropped by kind.
    const CallStatsRecord agentEvent = Plain(5, waiting & ~0x40000000, 1);
    const CallStatsRecord customerEvent = Plain(5, waiting, 1);
    EXPECT_EQ(level->Count(&agentEvent), Platform::S_OK);
    EXPECT_EQ(level->Count(&customerEvent), Platform::S_OK);
    Variant value;
    ASSERT_EQ(level->get_Value(&value), Platform::S_OK);
    EXPECT_EQ(value.I4(), 1) << "only customer-session events reach the calculator";
    EXPECT_EQ(level->get_Value(nullptr), Platform::E_INVALIDARG);
    Variant rate, time;
    // With no rate to report, the shell still fills both values with typed zeros, a double and a
    // date, rather than leaving them empty.
    ASSERT_EQ(level->GetRate(&rate, &time), Platform::S_OK);
    EXPECT_EQ(rate.Type(), Platform::VT_R8);
    EXPECT_EQ(rate.R8(), 0.0);
    EXPECT_EQ(time.Type(), Platform::VT_DATE);
    EXPECT_EQ(time.Dt(), 0.0);
    auto failing = CFakeRecord::Make();
    failing->eventId = waiting;
    failing->agentFails = static_cast<HRESULT>(0x80004005);
    // CountEx belongs to the second counter interface, and the cast relies on the shell
    // implementing it. Unlike the trigger counter, this one does not pass the failing agent getter
    // on to its caller.
    EXPECT_EQ(static_cast<ICallStatsCounter2*>(level.Get())->CountEx(failing.Get()), Platform::S_OK);

    ComPtr<ICallStatsCounter> field = Create<CFieldCountersFactory>(u"<data/>");
    ASSERT_TRUE(field);
    // The field shell takes no part in counting: it answers S_FALSE and its value stays empty,
    // even for an event the service level counter accepts.
    EXPECT_EQ(field->Count(&customerEvent), Platform::S_FALSE);
    Variant empty;
    ASSERT_EQ(field->get_Value(&empty), Platform::S_OK);
    EXPECT_EQ(empty.Type(), Platform::VT_EMPTY);
}

TEST_F(CallStatsCountersTest, FactoriesRefuseNullArgumentsButTheSimpleFactory)
{
    // Held through their common interface so that one loop can put the same two bad calls to each
    // of them.
    const struct {
        const char* what;
        ComPtr<IACDCountersFactory> factory;
    } factories[] = {
        {"xml", CXmlCountersFactory::Make()},
        {"trigger", CTriggerCountersFactory::Make()},
        {"service level", CServiceLevelCountersFactory::Make()},
        {"vertical storage", CVerticalStorageCountersFactory::Make()},
        {"summator", CDurationSummatorFactory::Make()},
        {"field", CFieldCountersFactory::Make()},
    };
    for (const auto& f : factories) {
        ComPtr<ICallStatsCounter> counter;
        // One argument is bad at a time, here the text and below the connection, so that each
        // check is seen to work by itself.
        EXPECT_EQ(f.factory->CreateCounter(connection.Get(), Bstr(), counter.Put()), Platform::E_INVALIDARG) << f.what;
        EXPECT_EQ(f.factory->CreateCounter(nullptr, Bstr(u"<data/>"), counter.Put()), Platform::E_INVALIDARG) << f.what;
        EXPECT_FALSE(counter) << f.what;
    }
    auto simple = CSimpleCounterFactory::Make();
    ComPtr<ICallStatsCounter> counter;
    // The result is not looked at; the engines record that a build took place and with which
    // options. A null text leaves reset disallowed and batching on.
    simple->CreateCounter(nullptr, Bstr(), counter.Put());
    EXPECT_EQ(engines.simpleBuilt, 1) << "null connection and text still build";
    EXPECT_FALSE(engines.simpleAllowReset);
    EXPECT_TRUE(engines.simpleBatched);
    // Both phrases are found inside a longer text, and they push the flags in opposite directions:
    // reset becomes allowed, batching is turned off.
    simple->CreateCounter(nullptr, Bstr(u"x allow reset, simple events"), counter.Put());
    EXPECT_TRUE(engines.simpleAllowReset);
    EXPECT_FALSE(engines.simpleBatched);
}

TEST_F(CallStatsCountersTest, SummatorOverARejectedTextFailsAlikeAndLeavesNothing)
{
    // The text makes the inner counter's creation fail, and the summator's factory must return
    // that same code instead of one of its own.
    ComPtr<ICallStatsCounter> counter = Create<CDurationSummatorFactory>(u"reject", static_cast<HRESULT>(0xC0040260));
    EXPECT_FALSE(counter);
    // An engine still alive here would mean that the failed creation had leaked its inner counter.
    EXPECT_EQ(engines.trigger->liveEngines.load(), 0);
    // The description has to survive the outer factory too, as the caller learns from it what was
    // wrong with the text.
    EXPECT_EQ(Testing::ErrorDescription(), "definition rejected");
}

TEST_F(CallStatsCountersTest, EventNamesResolveThroughTheConnectionOrTheResolver)
{
    engines.names = {u"Connected with Agent", u"Wrap-up"};
    ComPtr<ICallStatsCounter> byConnection = Create<CServiceLevelCountersFactory>(u"<data/>");
    ASSERT_TRUE(byConnection);
    // Over a connection, each name is registered there as a customer-session state, in the order
    // the engine asked for them, so index 1 is "Wrap-up".
    const auto registered = connection->Registered();
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[1].first, u"Wrap-up");
    EXPECT_EQ(registered[1].second, KELvo::Acd::ACDObjectsType_CustomerSession);
    EXPECT_NE(engines.resolved[1], 0) << "an unknown name becomes a custom state";

    auto resolver = CFakeResolver::Make();
    ComPtr<ICallStatsCounter> byResolver;
    // The resolver goes in the argument where a connection was passed before; the factory tells
    // the two apart by the interfaces the object offers.
    ASSERT_EQ(CServiceLevelCountersFactory::Make()->CreateCounter(resolver.Get(), Bstr(u"<data/>"), byResolver.Put()),
              Platform::S_OK);
    ASSERT_EQ(resolver->asked.size(), 2u);
    EXPECT_EQ(resolver->asked[0].first, 0x40000000);
    EXPECT_EQ(resolver->asked[0].second, u"Connected with Agent");
    EXPECT_EQ(ResolverKind(KELvo::Acd::ACDObjectsType_Agent), 0x20000000);
    EXPECT_EQ(ResolverKind(KELvo::Acd::ACDObjectsType_AgentSession), 0x10000000);
    EXPECT_EQ(ResolverKind(KELvo::Acd::ACDObjectsType_Queue), 0x08000000);
    // The global type has no kind bit of its own and is resolved as a customer session.
    EXPECT_EQ(ResolverKind(KELvo::Acd::ACDObjectsType_Global), 0x40000000);

    auto plain = CPlainObject::Make();
    ComPtr<ICallStatsCounter> none;
    // A non-null object that offers neither interface gets E_NOINTERFACE, which callers can tell
    // from the E_INVALIDARG given for a null one.
    EXPECT_EQ(CServiceLevelCountersFactory::Make()->CreateCounter(plain.Get(), Bstr(u"<data/>"), none.Put()),
              Platform::E_NOINTERFACE);
    EXPECT_EQ(CXmlCountersFactory::Make()->CreateCounter(plain.Get(), Bstr(u"<data/>"), none.Put()),
              Platform::E_NOINTERFACE);
}

} // namespace

namespace {

using namespace KELvo::CallStats;

TEST(StandInCounterFactory, NamedSettableCountersNotifyOnlyChanges)
{
    auto directory = std::make_shared<Testing::StandInCounterDirectory>();
    auto factory = Testing::CStandInCounterFactory::Make(directory);
    Platform::ComPtr<ICallStatsCounter> counter;
    ASSERT_EQ(factory->CreateCounter(nullptr, Platform::Bstr(u"Calls"), counter.Put()), Platform::S_OK);
    Platform::ComPtr<ICallStatsCounterClone> cloner;
    ASSERT_EQ(counter.As(&cloner), Platform::S_OK);
    Platform::ComPtr<ICallStatsCounter> copy;
    ASSERT_EQ(cloner->Clone(copy.Put()), Platform::S_OK);
    // The clone is listed under the same name as its template, after it, so index 0 is the
    // template and index 1 the clone.
    ASSERT_EQ(directory->Named(u"Calls").size(), 2u);

    Platform::ComPtr<Platform::IConnectionPointContainer> container;
    // The subscription is made on the clone, the counter whose value is changed below.
    ASSERT_EQ(copy.As(&container), Platform::S_OK);
    Platform::ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(Platform::IidOf<IACDCounterNotification>(), point.Put()), Platform::S_OK);
    auto sink = Testing::CRecordingCounterSink::Make();
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink.Get(), &cookie), Platform::S_OK);
    Platform::ComPtr<ICallStatsCounterValue> value;
    ASSERT_EQ(copy.As(&value), Platform::S_OK);
    value->Increment();
    value->Increment();
    value->SetValue(2); // unchanged: nothing told
    value->Decrement();
    // Four calls make three changes: 0 to 1, 1 to 2, nothing for setting 2 again, then back to 1.
    ASSERT_TRUE(sink->WaitForCalls(3));
    const auto calls = sink->Calls();
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].value.I4(), 1);
    EXPECT_EQ(calls[1].value.I4(), 2);
    EXPECT_EQ(calls[2].value.I4(), 1);
    EXPECT_EQ(directory->Named(u"Calls")[1]->Number(), 1);
    EXPECT_EQ(directory->Named(u"Calls")[0]->Number(), 0) << "the template is not the clone";
    EXPECT_EQ(point->Unadvise(cookie), Platform::S_OK);
    // Each of these four pointers keeps the clone alive, so all must go before it can leave the
    // directory. The template stays, held by the first counter pointer and the cloner, which is
    // why one entry remains.
    copy = nullptr;
    value = nullptr;
    container = nullptr;
    point = nullptr;
    // A delivery holds its counter until it has returned from the subscriber.
    EXPECT_TRUE(Testing::Eventually([&] { return directory->Named(u"Calls").size() == 1u; }));
}

} // namespace
