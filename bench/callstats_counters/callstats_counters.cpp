// callstats_counters [--quick]
//
// Statistics events per second through CountEx of the module's counters: an XML counter
// (talk time summed, grouped by agent), a trigger counter (agents talking) and the
// service-level counter, each without subscribers and with ten in-process subscribers (timed
// until every subscriber has had every notification). Beside them, in the same run, a
// hand-written loop computes the same value over the same events, read through the same
// record object. 1,000,000 events (--quick 100,000). Medians of fifteen rounds without
// subscribers, each round timing the loop and then the counter (a round takes milliseconds,
// so on a loaded machine a preemption spoils a round, which the median leaves out, rather
// than the figure), and of three rounds with subscribers. Prints one line per figure,
// "callstats_counters result: ..." and last
//   RATIO xml_counter <r>   XML counter time without subscribers / loop time (goal: 4 or less),
//                           the median of the rounds' own ratios: the loop and the counter of
//                           one round run moments apart, so a machine whose speed changes
//                           from round to round (a busy neighbour on the same core) moves
//                           both alike
#include "Components/Acd/CallStats/Counters.h"
#include "Components/Acd/CallStats/Factories.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StatsRecordSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DATE;
using Clock = std::chrono::steady_clock;

// DATE values count days, so one second is 1/86400. Durations below are products of this constant,
// and differences between two DATEs are in days as well.
constexpr double kSecond = 1.0 / 86400;
constexpr DATE kStart = 46000; // a day in 2025
// Agents are numbered from 1 to kAgents. Number 0 marks an event without an agent, which is why
// the per-agent vectors have kAgents + 1 slots.
constexpr int kAgents = 100;
constexpr int kSubscribers = 10;
constexpr int kBareRounds = 15;
constexpr int kSubscribedRounds = 3;

// One synthetic event. Agent events carry session 0 and customer-session events carry agent 0, so
// one type serves both streams.
struct Event {
    std::int32_t id, agent, session;
    DATE time;
};

class CountingSink final : public Platform::ComObject<CountingSink, IACDCounterNotification> {
public:
    // Atomic because TimeCounter polls it while notifications may still be arriving, and sets it
    // back to zero before every run.
    std::atomic<std::int64_t> calls{0};
    Platform::HRESULT OnCounterChanged(const DATE*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                       const Platform::Variant*, const Platform::Variant*, const double*) override
    {
        // Relaxed order is enough: the count is the only thing the waiting loop learns from it,
        // and no other data is published through it.
        calls.fetch_add(1, std::memory_order_relaxed);
        return Platform::S_OK;
    }
};

// Gives the number under which a state name is registered. The loops compare event ids with these
// numbers, so "Talk" and "Done" must be spelled here as in the counter definitions.
std::int32_t Id(Testing::StandInAcdConnection* c, const char16_t* name, KELvo::Acd::ACDObjectsType type)
{
    std::int32_t id = 0;
    c->RegisterCustomState(Bstr(name), type, Bstr(), &id);
    return id;
}

// Creates a counter from its definition and hands it back through ICallStatsCounter2, the
// interface TimeCounter needs for CountEx. The returned pointer holds its own reference, so the
// first one may go at the end of the function.
ComPtr<ICallStatsCounter2> Make(IACDCountersFactory* factory, Testing::StandInAcdConnection* c, const char16_t* text)
{
    ComPtr<ICallStatsCounter> counter;
    if (Platform::FAILED(factory->CreateCounter(c, Bstr(text), counter.Put())))
        throw std::runtime_error("a counter definition was refused");
    ComPtr<ICallStatsCounter2> counter2;
    counter->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), counter2.PutVoid());
    return counter2;
}

// Connects kSubscribers sinks to the counter's notification connection point. The cookies are not
// kept, so these subscriptions cannot be ended later; the caller keeps the sinks to read their
// call counts.
std::vector<ComPtr<CountingSink>> Subscribe(ICallStatsCounter2* counter)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    counter->QueryInterface(Platform::IidOf<Platform::IConnectionPointContainer>(), container.PutVoid());
    ComPtr<Platform::IConnectionPoint> point;
    container->FindConnectionPoint(Platform::IidOf<IACDCounterNotification>(), point.Put());
    std::vector<ComPtr<CountingSink>> sinks;
    for (int i = 0; i < kSubscribers; ++i) {
        sinks.push_back(CountingSink::Make());
        Platform::DWORD cookie = 0;
        point->Advise(sinks.back().Get(), &cookie);
    }
    return sinks;
}

// Overwrites the one shared record with the event, so its values must be read before the next
// Feed. The agent session is derived from the agent: agent 7 gets session 70. Loops and counters
// both pay for this call, which keeps their times comparable.
void Feed(Testing::StatsRecord* record, const Event& e)
{
    record->Set(e.id, e.time, e.agent, e.agent * 10, e.session, 1);
}

// The record as the counters see it: through its interface, which the optimiser cannot see
// through (the counters' calls are virtual, so the loop's must be too).
ICallStatsRecord* Opaque(Testing::StatsRecord* record)
{
    // A volatile pointer has to be read back from memory, so the compiler cannot carry the
    // concrete type over to the caller and turn the getters into direct or inlined calls.
    ICallStatsRecord* volatile through = record;
    return through;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Runs the events through the counter and waits until every sink has `expected` calls.
double TimeCounter(ICallStatsCounter2* counter, const std::vector<Event>& events, Testing::StatsRecord* record,
                   const std::vector<ComPtr<CountingSink>>& sinks, std::int64_t expected, Platform::Variant& value)
{
    // The same events are replayed in every round, so the counter has to start empty; otherwise
    // the talk time of earlier rounds would add up. This happens before the clock starts.
    counter->Reset();
    // `expected` is the count for a single run, so calls left from the previous round would end
    // the wait too early.
    for (const auto& s : sinks) s->calls = 0;
    const auto start = Clock::now();
    ICallStatsRecord* source = Opaque(record);
    for (const Event& e : events) {
        Feed(record, e);
        counter->CountEx(source);
    }
    // The wait belongs to the timed span, so the subscribed figure includes delivery and not just
    // the CountEx calls. Without sinks the loop does nothing and `expected` is not used.
    for (const auto& s : sinks) {
        // The limit of 120 s starts anew for each sink, and only when its turn to be waited for
        // comes.
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (s->calls.load() < expected) {
            if (Clock::now() > deadline) throw std::runtime_error("a subscriber did not get every notification");
            std::this_thread::yield();
        }
    }
    const double seconds = Seconds(start);
    // Read after the clock has stopped, so it costs the figure nothing. Each run overwrites
    // `value`, and main compares what the last run left.
    counter->get_Value(&value);
    return seconds;
}

// Takes a copy because it sorts. The list must not be empty. With an odd count this is the true
// middle, v[7] of 15 or v[1] of 3; an even count would give the upper of the two middle values.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The hand-written loops: the same values as the counters, over the same record getters.
struct Loops {
    // main fills these by position, so their order must match its initialiser.
    std::int32_t talk, done, waiting, connected, disconnected;

    // Sums, in days, the time from an agent's talk event to that agent's next done event. `spans`
    // counts the closed spans, and main uses it as the number of notifications each XML counter
    // subscriber must get. A talk still open at the end adds nothing.
    double TalkTime(const std::vector<Event>& events, Testing::StatsRecord* record, std::int64_t& spans) const
    {
        ICallStatsRecord* source = Opaque(record);
        // Zero means that the agent is not talking. This works because event times start at kStart
        // and so are never zero.
        std::vector<DATE> started(kAgents + 1, 0);
        double sum = 0;
        spans = 0;
        for (const Event& e : events) {
            Feed(record, e);
            std::int32_t id = 0, agent = 0;
            DATE time = 0;
            source->get_EventID(&id);
            source->get_AgentNumber(&agent);
            source->get_EventTime(&time);
            if (id == talk) {
                started[static_cast<std::size_t>(agent)] = time;
            } else if (id == done && started[static_cast<std::size_t>(agent)] != 0) {
                sum += time - started[static_cast<std::size_t>(agent)];
                // Closing the span makes a second done event without a new talk count for nothing.
                started[static_cast<std::size_t>(agent)] = 0;
                ++spans;
            }
        }
        return sum;
    }

    // Number of agents talking after the last event. An agent's talk event puts it inside and any
    // other event of that agent takes it out. `changes` goes up only when the state flips, as it
    // stands for the trigger counter's expected notifications. Customer events use slot 0, which
    // belongs to no agent.
    std::int32_t Talking(const std::vector<Event>& events, Testing::StatsRecord* record, std::int64_t& changes) const
    {
        ICallStatsRecord* source = Opaque(record);
        std::vector<bool> talking(kAgents + 1, false);
        std::int32_t inside = 0;
        changes = 0;
        for (const Event& e : events) {
            Feed(record, e);
            std::int32_t id = 0, agent = 0;
            source->get_EventID(&id);
            source->get_AgentNumber(&agent);
            const bool now = id == talk;
            if (now != talking[static_cast<std::size_t>(agent)]) {
                talking[static_cast<std::size_t>(agent)] = now;
                inside += now ? 1 : -1;
                ++changes;
            }
        }
        return inside;
    }

    // Served within 10 s of waiting, over calls disconnected in the last 600 s.
    std::int32_t ServiceLevel(const std::vector<Event>& events, Testing::StatsRecord* record, std::int64_t& changes) const
    {
        struct R {
            // Zero means that the step has not happened yet.
            DATE waiting = 0, connected = 0, disconnected = 0;
        };
        ICallStatsRecord* source = Opaque(record);
        std::map<std::int32_t, R> sessions;
        // These repeat the depth of 600 and the connected threshold of 10 in the service-level
        // definition in main. Change both places together, or the values will differ.
        const double depth = 600 * kSecond, threshold = 10 * kSecond;
        // Earliest disconnection still held in `sessions`, or zero if there is none. It spares a
        // walk through the map on each event: the sweep below runs only once this one is too old.
        DATE oldest = 0;
        changes = 0;
        for (const Event& e : events) {
            Feed(record, e);
            std::int32_t id = 0, session = 0;
            DATE time = 0;
            source->get_EventID(&id);
            // The kind is a bit within the id. Agent events leave here, before the session and the
            // time are read.
            if (!(id & CallStatsKind_CustomerSession)) continue;
            source->get_CustomerSessionNumber(&session);
            source->get_EventTime(&time);
            bool changed = true;
            if (id == connected) {
                R& r = sessions[session];
                // The first time wins; a repeated event would leave it as it is but still count as
                // a change.
                if (r.connected == 0) r.connected = time;
            } else if (id == disconnected) {
                sessions[session].disconnected = time;
                if (oldest == 0) oldest = time;
            } else if (id == waiting) {
                R& r = sessions[session];
                if (r.waiting == 0) r.waiting = time;
            } else {
                changed = false;
            }
            // Drops the calls that ended more than 600 s ago and finds the new oldest among the
            // rest. With one call every 9 s about 67 ended calls fit into that span, so the map
            // stays small.
            if (oldest != 0 && time - oldest > depth) {
                oldest = 0;
                for (auto it = sessions.begin(); it != sessions.end();) {
                    if (it->second.disconnected != 0 && time - it->second.disconnected > depth) {
                        it = sessions.erase(it);
                        // An expired call alters the result too, so the event that triggers the
                        // sweep counts as a change.
                        changed = true;
                        continue;
                    }
                    if (it->second.disconnected != 0 && (oldest == 0 || it->second.disconnected < oldest))
                        oldest = it->second.disconnected;
                    ++it;
                }
            }
            // Adds 0 or 1: an event that both updates a session and expires others is still one
            // change.
            changes += changed;
        }
        std::int32_t served = 0, inTime = 0;
        for (const auto& [s, r] : sessions) {
            // A session enters the percentage once it has both times, whether or not it has ended.
            // One that was not connected is left out altogether.
            if (r.waiting > 0 && r.connected > 0) {
                ++served;
                inTime += r.connected - r.waiting <= threshold;
            }
        }
        // Integer division cuts the fraction off, so 2 of 3 gives 66. With nothing served the
        // level is 100, which also avoids dividing by zero.
        return served ? inTime * 100 / served : 100;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int count = quick ? 100000 : 1000000;
    try {
        auto connection = Testing::StandInAcdConnection::Make();
        auto record = Testing::StatsRecord::Make();
        const auto agentType = KELvo::Acd::ACDObjectsType_Agent;
        const auto customerType = KELvo::Acd::ACDObjectsType_CustomerSession;

        // The state 'talking' sits under the event 'Never', which the generated data does not
        // contain, so it is entered only through the goto of 'Talk'. 'Done' ends it.
        auto xml = Make(CXmlCountersFactory::Make().Get(), connection.Get(),
                        u"<counter name='Talk' type='duration' function='sum' g_agent=''>"
                        u"<event id='Talk' kind='agent' count='begin' goto='talking'/>"
                        u"<event id='Never' kind='agent'><state id='talking'><event id='Done' kind='agent'/></state></event>"
                        u"</counter>");
        auto trigger = Make(CTriggerCountersFactory::Make().Get(), connection.Get(),
                            u"<trigger type='number' g_agent=''><event id='Talk' kind='agent'>"
                            u"<state id='talking' alertable='true'><event id='Done' kind='agent'/></state></event></trigger>");
        auto level = Make(CServiceLevelCountersFactory::Make().Get(), connection.Get(),
                          u"<data depth='600' global='no'><thresholds connected='10' consider_abandoned='no' "
                          u"abandoned_numerator='0' abandoned_denominator='0'/></data>");
        const Loops loops{Id(connection.Get(), u"Talk", agentType), Id(connection.Get(), u"Done", agentType),
                          Id(connection.Get(), u"Waiting", customerType),
                          Id(connection.Get(), u"Connected with Agent", customerType),
                          Id(connection.Get(), u"Disconnected", customerType)};

        // Agents alternate talking and done; every third event is a customer session's
        // waiting, connection (after 1 to 20 s) or disconnection, one session at a time.
        std::vector<Event> events;
        events.reserve(static_cast<std::size_t>(count));
        std::vector<int> agentStep(kAgents + 1, 0);
        for (int i = 0; i < count; ++i) {
            // One event per second of simulated time.
            const DATE time = kStart + i * kSecond;
            if (i % 3 == 2) {
                // A call takes nine consecutive events, of which the third, sixth and ninth are
                // its own: call 0 waits at i = 2, connects at 5 and disconnects at 8.
                const int call = i / 9, phase = (i / 3) % 3;
                // The connection event normally falls 3 s after the waiting one; the shift makes
                // that call % 20 + 1 seconds. Call 19 waits at second 173 and its event at 176 is
                // stamped 193, a wait of 20 s. Time stamps are therefore not strictly ascending,
                // and a connection may be stamped later than its disconnection.
                const DATE at = phase == 1 ? time + (call % 20 - 2) * kSecond : time;
                const std::int32_t id = phase == 0 ? loops.waiting : phase == 1 ? loops.connected : loops.disconnected;
                events.push_back({id, 0, 1000 + call, at});
            } else {
                // Both agent events of a group of three go to the same agent, so i = 0 is talk and
                // i = 1 is done for agent 1, and each closed span lasts 1 s. The full run ends on
                // a lone talk at i = 999999, which leaves one agent talking.
                const int agent = 1 + (i / 3) % kAgents;
                const std::int32_t id = agentStep[static_cast<std::size_t>(agent)]++ % 2 == 0 ? loops.talk : loops.done;
                events.push_back({id, agent, 0, time});
            }
        }

        // An untimed pass gives the values the counters must match and the notification counts the
        // subscribed runs wait for.
        std::int64_t spans = 0, talkChanges = 0, levelChanges = 0;
        const double talkTime = loops.TalkTime(events, record.Get(), spans);
        const std::int32_t talking = loops.Talking(events, record.Get(), talkChanges);
        const std::int32_t percentage = loops.ServiceLevel(events, record.Get(), levelChanges);

        // `notifications` is what each single subscriber must receive in one run. Entries of
        // `loop` and `bare` with the same index come from the same round, which the ratios below
        // depend on.
        struct Figure {
            const char* name;
            ICallStatsCounter2* counter;
            std::int64_t notifications;
            std::vector<double> bare, subscribed, loop;
            Platform::Variant value;
        };
        Figure figures[] = {{"xml_counter", xml.Get(), spans, {}, {}, {}, {}},
                            {"trigger_counter", trigger.Get(), talkChanges, {}, {}, {}, {}},
                            {"service_level_counter", level.Get(), levelChanges, {}, {}, {}, {}}};
        for (int round = 0; round < kBareRounds; ++round) {
            for (Figure& f : figures) {
                std::int64_t ignored = 0;
                const auto start = Clock::now();
                if (f.counter == xml.Get()) loops.TalkTime(events, record.Get(), ignored);
                else if (f.counter == trigger.Get()) loops.Talking(events, record.Get(), ignored);
                else loops.ServiceLevel(events, record.Get(), ignored);
                f.loop.push_back(Seconds(start));
                f.bare.push_back(TimeCounter(f.counter, events, record.Get(), {}, 0, f.value));
            }
        }
        // The subscribed runs come last: their subscribers stay connected.
        for (Figure& f : figures) {
            // The sinks must outlive all rounds of this counter, since TimeCounter resets and
            // reads them each time.
            const auto sinks = Subscribe(f.counter);
            for (int round = 0; round < kSubscribedRounds; ++round)
                f.subscribed.push_back(TimeCounter(f.counter, events, record.Get(), sinks, f.notifications, f.value));
        }

        // The tolerance is in days, about 0.09 s over the whole sum, and allows for rounding when
        // many small spans are added. The other two values are integers and must be equal.
        const bool xmlMatches = std::fabs(figures[0].value.Dt() - talkTime) < 1e-6;
        const bool triggerMatches = figures[1].value.I4() == talking;
        const bool levelMatches = figures[2].value.I4() == percentage;
        for (const Figure& f : figures) {
            std::printf("%s events=%d loop_per_s=%.0f counter_per_s=%.0f subscribed_per_s=%.0f subscribers=%d notifications=%lld\n",
                        f.name, count, count / Median(f.loop), count / Median(f.bare), count / Median(f.subscribed),
                        kSubscribers, static_cast<long long>(f.notifications));
        }
        std::vector<double> ratios;
        // Divides round by round rather than median by median, so both times in a quotient were
        // taken close together.
        for (std::size_t round = 0; round < figures[0].bare.size(); ++round)
            ratios.push_back(figures[0].bare[round] / figures[0].loop[round]);
        const double ratio = Median(ratios);
        std::printf("callstats_counters result: events=%d xml_per_s=%.0f trigger_per_s=%.0f service_level_per_s=%.0f "
                    "values_match=%s xml_ratio=%.2f\n",
                    count, count / Median(figures[0].bare), count / Median(figures[1].bare),
                    count / Median(figures[2].bare), xmlMatches && triggerMatches && levelMatches ? "yes" : "no", ratio);
        std::printf("RATIO xml_counter %.2f\n", ratio);
        // Checked after the figures are printed, so a mismatch still shows them but makes the
        // program return 1.
        if (!(xmlMatches && triggerMatches && levelMatches)) {
            std::fprintf(stderr, "values differ: xml %.9f/%.9f trigger %d/%d service level %d/%d\n", figures[0].value.Dt(),
                         talkTime, figures[1].value.I4(), talking, figures[2].value.I4(), percentage);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "callstats_counters: %s\n", e.what());
        return 1;
    }
    return 0;
}
