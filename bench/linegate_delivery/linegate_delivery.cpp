// Call notifications delivered to desktop clients through LineGate, against bare line sinks
// advised directly on the same lines.
//
// Every user has two virtual lines (their own line and the line they are called on); users
// are paired, and one of each pair places a call from its own line to the other's called
// line at a steady rate, each call ended a moment after it was placed. In a LineGate round
// every user is a connected client whose desktop sink counts what arrives; in an anchor
// round a bare sink is advised on every line instead. Rounds alternate, anchor first, three
// of each.
//
//   linegate_delivery [--quick]     500 clients for 30 s (--quick: 100 clients for 5 s)
//
// Figures: notifications delivered per second, p50/p99 from placing a call to the first
// report of it at the called side's sink (OnCallAdded for a client, OnCallCreated for a bare
// sink), CPU time of the process per call, and calls of which a client never heard that
// they were added and removed (LOST).
#include "Components/CallAssistant/LineGate/LineGateClient.h"
#include "Components/CallAssistant/LineGate/tests/LineGateTestSupport.h"
#include "Testing/DeskGateStandIn/DeskGateStandIn.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace KELvo;
using namespace KELvo::LineGate;
using KELvo::LineGate::Tests::Line;
using KELvo::LineGate::Tests::RunningStarter;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::S_OK;
using Clock = std::chrono::steady_clock;

// What every sink of a round reports: the first arrival of each call at its callee, and how
// many notifications arrived in all.
struct Tally {
    // Guards firstSeen alone. The counters are atomics, so sinks that merely count do not queue up
    // on this lock.
    std::mutex lock;
    std::unordered_map<std::string, Clock::time_point> firstSeen; // key: callee line + call
    // Zeroed once the subscribers have settled, and watched at the end of a round: when it stops
    // growing, the round is drained.
    std::atomic<long> notifications{0};
    // Compared as totals at the end of a round, not matched call by call: an excess of added over
    // removed goes into the round's lost figure.
    std::atomic<long> added{0}, removed{0};
};

// A desktop's sink: counts everything, notes when a call was first added on its user.
class CCountingDesk final
    : public Platform::ComObject<CCountingDesk, ISwitchboardClientLinesSink, ISwitchboardClientCallSink,
                                 ISwitchboardClientUserSink> {
public:
    CCountingDesk(Tally* tally, std::string user) : tally_(tally), user_(std::move(user)) {}
    HRESULT OnLineAdded(const Bstr&, const ClientLineInfo*) override { return Count(); }
    HRESULT OnLineRemoved(const Bstr&) override { return Count(); }
    HRESULT OnAllLinesRemoved() override { return Count(); }
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return Count(); }
    HRESULT OnCallAdded(const Bstr& call) override
    {
        // Read before taking the lock, so that waiting for other sinks does not lengthen the
        // measured latency.
        const auto now = Clock::now();
        {
            std::lock_guard g(tally_->lock);
            // emplace leaves an existing entry alone, so a repeated report of the same call keeps
            // the time of the first one.
            tally_->firstSeen.emplace(user_ + call.Utf8(), now);
        }
        ++tally_->added;
        return Count();
    }
    HRESULT OnCallRemoved(const Bstr&) override
    {
        ++tally_->removed;
        return Count();
    }
    HRESULT OnAllCallsRemoved() override { return Count(); }
    HRESULT OnPartyAdded(const Bstr&, const ClientPartyInfo*) override { return Count(); }
    HRESULT OnPartyRemoved(const Bstr&, const Bstr&) override { return Count(); }
    HRESULT OnAllPartiesRemoved(const Bstr&) override { return Count(); }
    HRESULT OnPartyInfoChanged(const Bstr&, const ClientPartyInfo*) override { return Count(); }
    HRESULT OnUserInfoChanged(const Bstr&, const LineGateUserInfo*) override { return Count(); }

private:
    HRESULT Count()
    {
        ++tally_->notifications;
        return S_OK;
    }
    // Not owned: it points at the Tally on RunRound's stack, shared by all sinks of the round,
    // which has to outlive their last notification.
    Tally* tally_;
    std::string user_;
};

// A bare sink on one line: counts every event, notes when a call was first created on it.
class CBareSink final : public Platform::ComObject<CBareSink, ISwitchboardLinePrivateEventNotification> {
public:
    CBareSink(Tally* tally, std::string line) : tally_(tally), line_(std::move(line)) {}
    HRESULT OnShutdown() override { return Count(); }
    HRESULT OnRingModeChanged(std::int32_t) override { return Count(); }
    HRESULT OnStateChanged(SwitchboardLineState) override { return Count(); }
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL) override { return Count(); }
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return Count(); }
    HRESULT OnInitSwitchboardLine(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override
    {
        return Count();
    }
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL, Platform::VARIANT_BOOL,
                                         Platform::VARIANT_BOOL) override
    {
        return Count();
    }
    HRESULT OnConfigurationChanged(const Bstr&, const Bstr&) override { return Count(); }
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return Count(); }
    HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override { return Count(); }
    // The call is identified by its hub's Guid, which RunRound can also read from the caller's
    // leg. If the call, the hub or the Guid cannot be had, the id stays empty, yet the event is
    // still counted. These extra calls come after the clock is read, so they are not part of the
    // latency.
    HRESULT OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo*) override
    {
        const auto now = Clock::now();
        ComPtr<ISwitchboardCallHub> hub;
        Bstr id;
        if (call && Platform::SUCCEEDED(call->get_CallHub(hub.Put())) && hub) hub->get_Guid(&id);
        {
            std::lock_guard g(tally_->lock);
            tally_->firstSeen.emplace(line_ + id.Utf8(), now);
        }
        ++tally_->added;
        return Count();
    }
    HRESULT OnCallDeleted(ISwitchboardCall*, CCR_STATE) override
    {
        ++tally_->removed;
        return Count();
    }
    HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return Count(); }
    HRESULT OnConnectedIDChanged(ISwitchboardCall*, const Bstr&, const Bstr&) override { return Count(); }
    HRESULT OnCallStateChanged(ISwitchboardCall*, CCR_STATE, std::int32_t) override { return Count(); }
    HRESULT OnCallHubChanged(ISwitchboardCall*, ISwitchboardCallHub*, std::int32_t, const Bstr&, const Bstr&) override
    {
        return Count();
    }
    HRESULT OnIsMuteChanged(ISwitchboardCall*, Platform::VARIANT_BOOL) override { return Count(); }
    HRESULT OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment) override { return Count(); }
    HRESULT OnMonitorDigit(ISwitchboardCall*, std::uint8_t, SDT_MODE, std::int32_t) override { return Count(); }
    HRESULT OnMonitorCustomTone(ISwitchboardCall*, std::int32_t, std::int32_t) override { return Count(); }
    HRESULT OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t, std::int32_t) override { return Count(); }
    HRESULT OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t) override { return Count(); }

private:
    HRESULT Count()
    {
        ++tally_->notifications;
        return S_OK;
    }
    Tally* tally_;
    // Empty for a sink on a user's own line. Its entries are then keyed by the hub's id alone and
    // cannot be mistaken for the callee's, whose keys start with "C" and a number.
    std::string line_;
};

// User plus system time of the whole process, all threads together. It therefore includes placing
// and ending the calls as well as delivering the notifications, in both kinds of round alike. For
// example, 1 s 200000 us of user time and 0 s 300000 us of system time give 1.5.
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The figures of one round. Here calls counts the calls that were really placed, and latenciesMs
// has one entry for each of them that was seen at the callee, in the order of placing.
struct RoundResult {
    double seconds = 0, cpu = 0;
    long calls = 0, notifications = 0, lost = 0;
    std::vector<double> latenciesMs;
};

// own and called are the line ids, the two addresses are the numbers dialled. The line references
// are held through all rounds, so RunRound can pass raw line pointers around; main drops them
// before the scenario is unloaded.
struct User {
    std::u16string id, logon, own, called, ownAddress, calledAddress;
    ComPtr<CVirtualLine> ownLine, calledLine;
};

// Nearest rank on a sorted copy, hence the parameter by value. The index is p * (n - 1) rounded to
// the nearest: 100 values at 0.99 give 98.51, so index 98; 4 values at 0.5 give 2, the third
// value. No values give 0.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// One round: subscribers of its kind on every user, calls between pairs at the rate for
// the duration, then the subscribers go.
RoundResult RunRound(bool lineGate, std::vector<User>& users, Testing::DeskGateStandIn& gate, int rate, int seconds)
{
    // Declared first, so it is destroyed after the containers below that hold the subscribers.
    Tally tally;
    std::vector<ComPtr<ILineGate>> clients;
    // Runs parallel to cookies: bare[i] was advised under cookies[i], so the two must be filled
    // together. Both stay empty in a LineGate round, as clients does in a bare one.
    std::vector<std::pair<ComPtr<CBareSink>, ComPtr<Platform::IConnectionPoint>>> bare;
    std::vector<Platform::DWORD> cookies;
    for (auto& u : users) {
        // Narrowed one UTF-16 unit at a time, which keeps the text intact because main makes these
        // ids from ASCII characters.
        const std::string key(u.called.begin(), u.called.end());
        if (lineGate) {
            auto desk = CCountingDesk::Make(&tally, std::string(u.logon.begin(), u.logon.end()));
            ComPtr<ILineGate> client;
            if (gate.Connect(u.logon.c_str(), desk->ControllingUnknown(), &client) != S_OK) {
                std::fprintf(stderr, "connect failed\n");
                std::exit(1);
            }
            clients.push_back(client);
        } else {
            for (auto* line : {u.ownLine.Get(), u.calledLine.Get()}) {
                // Both lines of a user get a sink, so 500 users make 1000 of them, but just the
                // called line's sink carries a prefix that the latency lookup can match.
                auto sink = CBareSink::Make(&tally, line == u.calledLine.Get() ? key : std::string());
                ComPtr<Platform::IConnectionPointContainer> container;
                line->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid());
                ComPtr<Platform::IConnectionPoint> point;
                container->FindConnectionPoint(IID_ISwitchboardLinePrivateEventNotification, point.Put());
                Platform::DWORD cookie = 0;
                point->Advise(static_cast<ISwitchboardLinePrivateEventNotification*>(sink.Get()), &cookie);
                bare.emplace_back(sink, point);
                cookies.push_back(cookie);
            }
        }
    }
    // Connecting and advising can themselves cause notifications. They get half a second to arrive
    // before the counters are zeroed, so that the figures cover the calls alone. firstSeen needs
    // no clearing, as this round has placed no call yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tally.notifications = 0;
    tally.added = 0;
    tally.removed = 0;

    struct Placed {
        ComPtr<ISwitchboardCall> call;
        std::string key; // called user's key + hub id
        Clock::time_point at;
    };
    std::vector<Placed> placed;
    // Taken after the set-up and the pause, so the cost of connecting the subscribers stays out of
    // the CPU time per call.
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    // At 50 calls a second this is 20 ms, and a 30 s round places up to 1500 calls.
    const auto period = std::chrono::nanoseconds(1000000000LL / rate);
    const long total = static_cast<long>(rate) * seconds;
    // A call ends from both sides: the called leg of a virtual line stays until it is ended.
    std::vector<std::pair<ComPtr<ISwitchboardCall>, CVirtualLine*>> toEnd;
    // Ends the caller's leg, then whatever legs the called line still has. Going down from the
    // last index keeps the remaining indexes valid if a disconnect takes its leg out of the
    // collection. Clearing the whole line hits no other call: a pair's turn comes again after 50
    // calls at the earliest, long after this one has ended.
    auto end = [](std::pair<ComPtr<ISwitchboardCall>, CVirtualLine*>& c) {
        c.first->Disconnect(CCR_DISCONNECT_NORMAL);
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t n = 0;
        if (Platform::FAILED(c.second->get_Calls(calls.Put())) || !calls || Platform::FAILED(calls->get_Count(&n))) return;
        for (std::int32_t k = n - 1; k >= 0; --k) {
            ComPtr<ISwitchboardCall> leg;
            if (Platform::SUCCEEDED(calls->get_Item(k, leg.Put())) && leg) leg->Disconnect(CCR_DISCONNECT_NORMAL);
        }
    };
    for (long i = 0; i < total; ++i) {
        // Waits for a point on a fixed schedule, not for a period after the previous call, so
        // delays do not add up. After a slow PlaceCall the next calls follow at once until the
        // schedule is caught up.
        std::this_thread::sleep_until(start + period * i);
        // Even users call their odd neighbours, and the pairs take turns. With 500 users there are
        // 250 pairs, so call 251 goes from users[2] to users[3]. There must be at least two users,
        // or the remainder would be taken by zero.
        User& caller = users[static_cast<std::size_t>(i % static_cast<long>(users.size() / 2)) * 2];
        User& callee = users[static_cast<std::size_t>(i % static_cast<long>(users.size() / 2)) * 2 + 1];
        Placed p;
        // Taken before PlaceCall, because the callee's sink may hear of the call before PlaceCall
        // returns. The latency thus includes the placing itself.
        p.at = Clock::now();
        // A call that could not be placed is skipped altogether: it adds nothing to the calls, the
        // latencies or the lost ones.
        if (caller.ownLine->PlaceCall(Bstr(callee.calledAddress), nullptr, p.call.Put()) != S_OK || !p.call) continue;
        ComPtr<ISwitchboardCallHub> hub;
        Bstr hubID;
        if (Platform::SUCCEEDED(p.call->get_CallHub(hub.Put())) && hub) hub->get_Guid(&hubID);
        // Has to be put together exactly as the round's sinks do it, prefix and id alike; any
        // difference would make a delivered call count as lost.
        p.key = (lineGate ? std::string(callee.logon.begin(), callee.logon.end())
                          : std::string(callee.called.begin(), callee.called.end())) +
                hubID.Utf8();
        // Copies the call reference before p is moved from on the next line.
        toEnd.emplace_back(p.call, callee.calledLine.Get());
        placed.push_back(std::move(p));
        // Each call ends a few calls later, so that calls overlap.
        if (toEnd.size() > 5) {
            // Five calls stay open after this, so a call ends right after the fifth one following
            // it was placed, about 100 ms later at 50 calls a second.
            end(toEnd.front());
            toEnd.erase(toEnd.begin());
        }
    }
    for (auto& c : toEnd) end(c);
    // Drain: wait until the arrivals stop growing.
    for (long last = -1; last != tally.notifications.load();) {
        // last starts at -1, which the counter never equals, so at least one pause is made. The
        // loop ends after half a second in which nothing arrived.
        last = tally.notifications.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    RoundResult r;
    // Includes the drain with its final idle half second, so notifications per second come out
    // slightly lower than during the calls themselves.
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = CpuSeconds() - cpu0;
    r.calls = static_cast<long>(placed.size());
    r.notifications = tally.notifications.load();
    {
        // Still needed, since the subscribers are attached and could report while the map is read.
        std::lock_guard g(tally.lock);
        for (const auto& p : placed) {
            auto it = tally.firstSeen.find(p.key);
            // A call never seen at its callee gives no latency, so it shows up in lost and leaves
            // the percentiles alone.
            if (it == tally.firstSeen.end()) {
                ++r.lost;
                continue;
            }
            r.latenciesMs.push_back(std::chrono::duration<double, std::milli>(it->second - p.at).count());
        }
    }
    // Every call added at the callee is also removed there.
    r.lost += std::max(0L, tally.added.load() - tally.removed.load());
    // The counters have been read by now, so notifications caused by the leaving subscribers do
    // not enter the figures.
    clients.clear();
    for (std::size_t i = 0; i < bare.size(); ++i) bare[i].second->Unadvise(cookies[i]);
    // Leaves time for notifications still under way before tally goes out of scope and the next
    // round begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int clientsWanted = quick ? 100 : 500;
    const int seconds = quick ? 5 : 30;
    // The rate is for all clients together. With 500 clients each pair has a call every 5 s, with
    // 100 clients every second.
    const int rate = 50;

    RunningStarter starter;
    SetLineGateServiceManager(&starter);
    std::vector<RoundResult> bareRounds, gateRounds;
    {
        // The enclosing block makes the scenario, the users and the gate go away before the
        // service manager is reset and starter is destroyed.
        Testing::SwitchboardScenario scenario;
        std::vector<User> users(static_cast<std::size_t>(clientsWanted));
        for (int i = 0; i < clientsWanted; ++i) {
            User& u = users[static_cast<std::size_t>(i)];
            const std::string n = std::to_string(i);
            auto w = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
            u.id = w("U-" + n);
            u.logon = w("CORP\\user" + n);
            u.own = w("O" + n);
            u.called = w("C" + n);
            u.ownAddress = w(std::to_string(100000 + i));
            u.calledAddress = w(std::to_string(200000 + i));
            KELvo::LmUserInfo info;
            info.strUserId = Bstr(u.id);
            info.strLogonName = Bstr(u.logon);
            info.strDialableAddress = Bstr(w(std::to_string(300000 + i)));
            scenario.Locator().AddUser(info);
            scenario.Locator().AddLine(
                Line(LMLK_EXTERNAL_LINE, u.ownAddress.c_str(), u"own", u.own.c_str(), u.id.c_str()));
            scenario.Locator().AddLine(
                Line(LMLK_EXTERNAL_LINE, u.calledAddress.c_str(), u"called", u.called.c_str(), u.id.c_str()));
            // Id and address are the same as in the locator's record above, so that both describe
            // one line.
            u.ownLine = scenario.AddLine(u.own, u.ownAddress);
            u.calledLine = scenario.AddLine(u.called, u.calledAddress);
        }
        scenario.Load();
        // One gate serves all LineGate rounds; the clients are connected afresh in each.
        Testing::DeskGateStandIn gate;
        for (int round = 0; round < 3; ++round) {
            bareRounds.push_back(RunRound(false, users, gate, rate, seconds));
            gateRounds.push_back(RunRound(true, users, gate, rate, seconds));
            // "unmatched" is the same lost figure, taken for the bare sinks. It is printed for
            // comparison and does not affect the exit status.
            std::printf("round %d: bare %ld calls %ld events %ld unmatched, linegate %ld calls %ld notifications %ld lost\n",
                        round + 1, bareRounds.back().calls, bareRounds.back().notifications, bareRounds.back().lost,
                        gateRounds.back().calls,
                        gateRounds.back().notifications, gateRounds.back().lost);
            std::fflush(stdout);
        }
        // The references to the lines are given up before the scenario that made them is unloaded.
        for (auto& u : users) u.ownLine = u.calledLine = nullptr;
        scenario.Unload();
    }
    SetLineGateServiceManager(nullptr);

    // Pools the rounds of one kind. The percentiles are then taken over all calls of the three
    // rounds, not averaged from three separate percentiles.
    auto merge = [](const std::vector<RoundResult>& rounds, std::vector<double>& lat, double& cpu, long& calls,
                    long& notes, double& secs, long& lost) {
        for (const auto& r : rounds) {
            lat.insert(lat.end(), r.latenciesMs.begin(), r.latenciesMs.end());
            cpu += r.cpu;
            calls += r.calls;
            notes += r.notifications;
            secs += r.seconds;
            lost += r.lost;
        }
    };
    std::vector<double> gateLat, bareLat;
    double gateCpu = 0, bareCpu = 0, gateSecs = 0, bareSecs = 0;
    long gateCalls = 0, bareCalls = 0, gateNotes = 0, bareNotes = 0, gateLost = 0, bareLost = 0;
    merge(gateRounds, gateLat, gateCpu, gateCalls, gateNotes, gateSecs, gateLost);
    merge(bareRounds, bareLat, bareCpu, bareCalls, bareNotes, bareSecs, bareLost);
    const double p50 = Percentile(gateLat, 0.5), p99 = Percentile(gateLat, 0.99);
    const double bareP99 = Percentile(bareLat, 0.99);
    // Three times the bare sinks' p99, but at least 5 ms: a bare p99 of 0.2 ms gives a limit of 5
    // ms, one of 2 ms gives 6 ms.
    const double limit = std::max(5.0, 3 * bareP99);
    // This and the two figures below fall back to 0 where there is nothing to divide by.
    const double cpuPerCall = gateCalls ? gateCpu / static_cast<double>(gateCalls) : 0;
    const double bareCpuPerCall = bareCalls ? bareCpu / static_cast<double>(bareCalls) : 0;
    const double ratio = bareCpuPerCall > 0 ? cpuPerCall / bareCpuPerCall : 0;
    std::printf("clients %d, %d calls/s for %d s per round, 3 rounds each\n", clientsWanted, rate, seconds);
    std::printf("linegate: %.0f notifications/s, p50 %.3f ms, p99 %.3f ms, cpu %.3f ms/call\n",
                gateSecs > 0 ? static_cast<double>(gateNotes) / gateSecs : 0, p50, p99, cpuPerCall * 1000);
    std::printf("bare: %.0f events/s, p50 %.3f ms, p99 %.3f ms, cpu %.3f ms/call\n",
                bareSecs > 0 ? static_cast<double>(bareNotes) / bareSecs : 0, Percentile(bareLat, 0.5), bareP99,
                bareCpuPerCall * 1000);
    std::printf("LATENCY p99_ms %.3f limit_ms %.3f\n", p99, limit);
    std::printf("RATIO cpu_vs_bare %.2f\n", ratio);
    std::printf("LOST %ld\n", gateLost);
    std::printf("linegate_delivery result: notifications_per_s=%.0f p50_ms=%.3f p99_ms=%.3f limit_ms=%.3f "
                "cpu_vs_bare=%.2f lost=%ld\n",
                gateSecs > 0 ? static_cast<double>(gateNotes) / gateSecs : 0, p50, p99, limit, ratio, gateLost);
    // Exit status 0 needs all three goals: no lost call, p99 within the limit and at most three
    // times the bare CPU time per call. A p99 of 4.2 ms under a limit of 5 ms with a ratio of 2.5
    // passes; a single lost call fails the run.
    return gateLost == 0 && p99 <= limit && ratio <= 3 ? 0 : 1;
}
