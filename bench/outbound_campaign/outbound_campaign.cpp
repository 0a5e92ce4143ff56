// outbound_campaign [--quick]
//
// A whole campaign through the call center on the virtual PBX and its virtual clock
// (Testing/OutboundCampaignFixture.h): the outbound session handler with its pacer, the
// distributor, the agent state monitor and ten agents at their phones who lift the handset
// when it rings and hang up when the customer does; the called parties on the PBX's trunk
// answer (35 in 100, after a ring of 2 to 20 s, then talk 30 to 120 s, hanging up also while
// they wait for an agent), are busy (25 in 100) or do not answer (the rest, until the
// campaign's no-answer time-out of 25 s). 2,000 requests (--quick 500) are imported against
// a do-not-call list of 1,000,000 numbers holding a twentieth of them; busy and no answer are
// redialled after the recall delay (30 s), twice each at most. The predictive campaign
// (intensity 85, "MaxAbandonedRate" 30) runs for 8 simulated hours (--quick one) or until its
// requests have ended, then a progressive one of the same seed; each runs in a process of its
// own (this program with --run), the clock moved in steps of 50 ms, at most 25 times as fast
// as real time.
//
// Figures: dial lateness (the clock's time at a predictive dial minus its due time as the
// pacer last announced it, "TimeToNextDial" of the campaign's record, while the campaign had
// an agent to dial for: with none the pacer schedules nothing), occupancy (the agents'
// talk time over their time while the pacer had requests to dial, both counted only then:
// neither the gaps while the last requests wait for their recall nor the last customers'
// talk after the campaign stops count; requests_hours is that time) and
// its error against the intensity in points, the abandoned-or-late share of answered calls
// (a customer who hung up before an agent took the call, or whom an agent took more than the
// wait limit, 10 s, after the answer; the campaign sets no limit of its own, so the pacer
// holds calls to the same), occupancy predictive over progressive, wall seconds per
// simulated hour. The
// last lines:
//   LATENESS p99_ms <x> limit_ms <y>                    goal: x <= y (the iteration wait)
//   ACCURACY occupancy_error_points <e>
//   RATIO abandoned_vs_limit <r>                        goal: 1 or less
//   WINDOW abandoned_worst_30min_vs_limit <r> half_hour <i> answered <n>
//                                                       goal: r 1.5 or less (the worst half
//                                                       hour of 50 answered calls or more)
//   RATIO occupancy_predictive_vs_progressive <r>       goal: 1.3 or more
//   outbound_campaign result: key=value ...
#include "Components/Acd/Outbound/OutDialer/CampaignCounters.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/Outbound/OutDialer/PredictivePacer.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Registry/Key.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/OutboundCampaignFixture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace KELvo::Acd;
using namespace KELvo::Outbound;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
using Wall = std::chrono::steady_clock;

constexpr int kAgents = 10;
constexpr std::uint32_t kIntensity = 85;
constexpr std::int32_t kAbandonLimit = 30; // tenths of a percent
constexpr auto kWaitLimit = 10s;          // MaximumAllowedWaitTime: the campaign sets 0
constexpr auto kStep = 50ms;
// The abandoned share is also taken per half hour of the campaign, of those holding this many
// answered calls at least (a full half hour holds some two hundred).
constexpr auto kWindow = 30min;
constexpr std::uint64_t kWindowAnsweredMin = 50;
// The clock runs at most this many times faster than real time: what a move of the clock
// makes due (a hand-over to an agent, the pacer's next iteration) has the real time to
// happen before the clock is far past it, as on a server, where the clock never waits.
constexpr int kSpeed = 25;
constexpr std::uint32_t kSeed = 20261220;
constexpr char16_t kCampaign[] = u"Harvest";

void Check(Platform::HRESULT hr, const char* what)
{
    if (hr != Platform::S_OK) {
        char text[160];
        std::snprintf(text, sizeof text, "%s: 0x%08X", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

Variant Texts(const std::vector<std::string>& texts)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i) array.Elements()[i] = Variant(Bstr::FromUtf8(texts[i]));
    return Variant::FromArray(std::move(array));
}

double Ms(Platform::Sync::Clock::Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One campaign in this process; prints one line "RUN key=value ...".
int RunCampaign(bool predictive, bool quick)
{
    const ::Testing::BenchStateRoot stateRoot("kelvo-outbound-campaign");
    const std::size_t requestCount = quick ? 500 : 2000;
    const auto duration = quick ? 1h : 8h;

    ::Testing::OutboundCampaignModules modules{
        {{KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE, KELVO_QUEUE_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE},
         KELVO_CALLEVENTHUB_MODULE,
         KELVO_PROPERTY_SET_MODULE,
         KELVO_LOOM_MODULE,
         KELVO_QUEUE_SCENARIO}};
    ::Testing::OutboundCampaignFixture fixture(modules, kSeed,
                                               {.answerPercent = 35,
                                                .busyPercent = 25,
                                                .ringMin = 2s,
                                                .ringMax = 20s,
                                                .busyMin = 1s,
                                                .busyMax = 5s,
                                                .talkMin = 30s,
                                                .talkMax = 120s});
    std::vector<ComPtr<KELvo::CInternalLine>> phones;
    for (int a = 0; a < kAgents; ++a)
        phones.push_back(fixture.AddAgentAtPhone("agent" + std::to_string(a), u"3" + Platform::Utf8ToUtf16(std::to_string(10 + a))));
    fixture.Start();
    // Redials wait the recall delay (the campaign's own redial time-outs are 0).
    namespace Reg = Platform::Registry;
    Reg::Key outbound;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(std::string(kOutboundKeyPath), outbound) != 0 ||
        outbound.SetDword("RecallMinimalDelayTime", 30) != 0)
        throw std::runtime_error("writing the recall delay");
    ComPtr<IACDConnection> connection = fixture.Connection();
    if (!connection) throw std::runtime_error("no connection to the distributor");

    const auto setupStart = Wall::now();
    const auto drawn = ::Testing::OutboundCampaignFixture::DrawCampaignNumbers(kSeed, requestCount, 20, 1000000);
    ComPtr<ZEZOutboundDNCList> list =
        fixture.AddDncList(u"{97B0C0DE-0000-4000-8000-00000000D0C2}", u"Asked not to be called", drawn.list);
    for (const std::string& n : drawn.requests) fixture.Route(Platform::Utf8ToUtf16(n));
    ComPtr<ZEZOutboundCampaign> campaign;
    Check(fixture.Planner().AddCampaign(Bstr(kCampaign), Bstr(kCampaign), campaign.Put()), "AddCampaign");
    ComPtr<ZEZOutboundCampaignProperties> settings;
    Check(campaign->get_Properties(settings.Put()), "the campaign's settings");
    Check(settings->put_DialingMode(predictive ? OCM_DM_PREDICTIVE : OCM_DM_PROGRESSIVE), "DialingMode");
    Check(settings->put_RequiredOccupancyRate(static_cast<std::int32_t>(kIntensity)), "RequiredOccupancyRate");
    Check(settings->put_MaxAbandonedRate(kAbandonLimit), "MaxAbandonedRate");
    // No wait limit of the campaign's own (its default is 7 s): the pacer holds answered
    // calls to the module's MaximumAllowedWaitTime, the limit the late calls are counted by.
    Check(settings->put_MaxAgentAnswerWaitTime(0), "MaxAgentAnswerWaitTime");
    Check(settings->put_NoAnswerTimeout(25), "NoAnswerTimeout");
    Check(settings->put_NoAnswerAttempts(2), "NoAnswerAttempts");
    Check(settings->put_BusyAttempts(2), "BusyAttempts");
    Check(settings->put_NoAnswerRedialTimeout(0), "NoAnswerRedialTimeout");
    Check(settings->put_BusyRedialTimeout(0), "BusyRedialTimeout");
    Check(settings->AddDNCList(list.Get()), "AddDNCList");
    Check(settings->ApplyChanges(), "ApplyChanges");
    for (int a = 0; a < kAgents; ++a) {
        ComPtr<IACDAgent> agent;
        Check(connection->GetAgentByLoginName(Bstr::FromUtf8("agent" + std::to_string(a)), agent.Put()), "an agent");
        Check(campaign->AddAgent(Bstr::FromUtf8("agent" + std::to_string(a))), "AddAgent");
    }
    Check(campaign->put_SimultaneousCallsLimit(16), "SimultaneousCallsLimit");
    std::vector<std::string> customers;
    for (std::size_t i = 0; i < requestCount; ++i) customers.push_back("customer" + std::to_string(i));
    const Variant phonesArray = Texts(drawn.requests), customersArray = Texts(customers), none = Texts({});
    if (campaign->ImportRequests(&phonesArray, &customersArray, &none, &none) != Platform::S_FALSE)
        throw std::runtime_error("the import did not leave out the listed numbers");
    const std::size_t imported = requestCount - drawn.listedRequests.size();
    std::vector<ComPtr<IACDAgentSession>> desks;
    for (int a = 0; a < kAgents; ++a) {
        desks.push_back(fixture.OpenReadyDesk("agent" + std::to_string(a), kCampaign));
        if (!desks.back()) throw std::runtime_error("an agent's session");
    }
    const double setupSeconds = std::chrono::duration<double>(Wall::now() - setupStart).count();
    ::Testing::AnsweringAgents agents(fixture, phones, 1h);
    Platform::HRESULT begun = Platform::E_FAIL;
    fixture.WithTheClockMoving([&] { begun = campaign->Start(); });
    Check(begun, "Start");

    CPredictivePacer* pacer = fixture.Pacer();
    if (!pacer) throw std::runtime_error("no pacer");
    const auto started = fixture.Clock().now();
    // Occupancy's talk and time are those of the steps that began with requests waiting: a
    // recall that comes back alone, minutes after the others, adds no idle agents' time.
    bool requestsWaiting = false;
    auto lastLook = started;
    std::chrono::milliseconds lastTalk = agents.Totals().talking, talkWhileRequests{0};
    Platform::Sync::Clock::Duration timeWhileRequests{0};
    const auto wallStart = Wall::now();
    std::vector<double> lateness;
    std::uint32_t predictiveDials = 0, progressiveDials = 0, toNext = 0;
    std::optional<Platform::Sync::Clock::TimePoint> due;
    bool done = false;
    for (std::uint64_t step = 0; !done && fixture.Clock().now() - started < duration; ++step) {
        fixture.StepAndSettle(kStep, kStep / kSpeed);
        agents.Look();
        const auto now = fixture.Clock().now();
        const std::chrono::milliseconds talk = agents.Totals().talking;
        if (requestsWaiting) {
            talkWhileRequests += talk - lastTalk;
            timeWhileRequests += now - lastLook;
        }
        lastTalk = talk;
        lastLook = now;
        if (const auto state = pacer->CampaignState(kCampaign)) {
            const std::uint32_t dials = state->record.Get(RecordField::kPredictiveDials);
            std::uint32_t announced = state->record.Get(RecordField::kTimeToNextDial);
            if (dials != predictiveDials) {
                if (due) lateness.push_back(std::max(0.0, Ms(now - *due)));
                due.reset();
            } else if (state->record.Get(RecordField::kDialable) == 0) {
                // The pacer schedules no dial while no agent can take one: a due time it
                // announced before is not in force.
                due.reset();
                announced = 0;
            } else if (announced != toNext) {
                if (announced > 1) due = now + std::chrono::milliseconds(announced);
                else due.reset();
            }
            predictiveDials = dials;
            toNext = announced;
            progressiveDials = state->record.Get(RecordField::kProgressiveDials);
            requestsWaiting = state->record.Get(RecordField::kRequests) > 0;
        }
        if (step % 400 == 399) done = fixture.OpenRequests("Harvest") == 0;
    }
    const auto ended = fixture.Clock().now();
    // What the pacer made of the campaign's calls in its last window.
    PacedCampaignState last;
    if (const auto state = pacer->CampaignState(kCampaign)) last = *state;
    const double wallSeconds = std::chrono::duration<double>(Wall::now() - wallStart).count();
    // The campaign stops, and the last customers' calls end.
    Platform::HRESULT stopped = Platform::E_FAIL;
    fixture.WithTheClockMoving([&] { stopped = campaign->Stop(); });
    Check(stopped, "Stop");
    for (int step = 0; step < 4000 && !(agents.AllIdle() && fixture.Far().Active() == 0); ++step) {
        fixture.StepAndSettle(250ms);
        agents.Look();
    }

    // Answered customers against the agents' connections, by number.
    std::map<std::u16string, std::vector<Platform::Sync::Clock::TimePoint>> taken;
    for (const auto& c : agents.Connections()) taken[c.number].push_back(c.at);
    std::uint64_t answered = 0, abandoned = 0, late = 0, dialled = 0;
    // The same by the half hour of the campaign the call was answered in.
    struct Window {
        std::uint64_t answered = 0, missed = 0;
    };
    std::map<std::int64_t, Window> windows;
    for (const auto& call : fixture.Far().Calls()) {
        ++dialled;
        if (!call.answered) continue;
        ++answered;
        Window& window = windows[(call.answeredAt - started) / kWindow];
        ++window.answered;
        auto& at = taken[call.number];
        const auto it = std::find_if(at.begin(), at.end(), [&](auto t) { return t >= call.answeredAt; });
        if (it == at.end()) ++abandoned, ++window.missed;
        else if (*it - call.answeredAt > kWaitLimit) ++late, ++window.missed;
    }
    // A half hour with few answered calls (the campaign's last, as its recalls trickle in)
    // tells nothing of a share.
    double worstShare = 0;
    std::int64_t worstIndex = -1;
    std::uint64_t worstAnswered = 0;
    for (const auto& [index, window] : windows) {
        if (window.answered < kWindowAnsweredMin) continue;
        const double share = double(window.missed) / double(window.answered);
        if (worstIndex < 0 || share > worstShare) worstShare = share, worstIndex = index, worstAnswered = window.answered;
    }
    const auto span = std::max(timeWhileRequests, Platform::Sync::Clock::Duration(1ms));
    const double occupancy = Ms(talkWhileRequests) / (Ms(span) * kAgents);
    const double simulatedHours = Ms(ended - started) / 3600000.0;
    std::printf("RUN mode=%s hours=%.3f requests_hours=%.3f imported=%zu dialled=%llu answered=%llu abandoned=%llu late=%llu "
                "put_through=%llu predictive_dials=%u progressive_dials=%u lateness_n=%zu lateness_p50_ms=%.0f "
                "lateness_p99_ms=%.0f occupancy=%.4f wall_s=%.1f setup_s=%.1f iteration_wait_ms=%u pacer_answered=%u "
                "pacer_talks=%u pacer_in_time=%u pacer_abandoned=%u pacer_late=%u pacer_over_abandon=%d "
                "worst_window=%lld worst_window_answered=%llu worst_window_share=%.4f\n",
                predictive ? "predictive" : "progressive", simulatedHours, Ms(span) / 3600000.0, imported,
                static_cast<unsigned long long>(dialled), static_cast<unsigned long long>(answered),
                static_cast<unsigned long long>(abandoned), static_cast<unsigned long long>(late),
                static_cast<unsigned long long>(agents.Totals().answered), predictiveDials, progressiveDials,
                lateness.size(), Percentile(lateness, 0.5), Percentile(lateness, 0.99), occupancy, wallSeconds,
                setupSeconds, pacer->Settings().iterationWaitTime, last.answerCount, last.talkCount, last.inTime,
                last.abandoned, last.late, last.overAbandon ? 1 : 0, static_cast<long long>(worstIndex),
                static_cast<unsigned long long>(worstAnswered), worstShare);
    std::fflush(stdout);
    for (auto& desk : desks)
        if (!fixture.CloseAfterTheCall(desk.Get())) std::fprintf(stderr, "outbound_campaign: a desk stayed open\n");
    return 0;
}

// The figures of a child's RUN line.
std::map<std::string, double> RunOf(const std::string& self, const char* mode, bool quick)
{
    const std::string command = self + " --run " + mode + (quick ? " --quick" : "");
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) throw std::runtime_error("starting " + command);
    std::map<std::string, double> figures;
    char line[4096];
    while (std::fgets(line, sizeof line, child)) {
        std::fputs(line, stdout);
        if (std::strncmp(line, "RUN ", 4) != 0) continue;
        std::istringstream in(line + 4);
        std::string pair;
        while (in >> pair)
            if (const auto eq = pair.find('='); eq != std::string::npos && pair.substr(0, eq) != "mode")
                figures[pair.substr(0, eq)] = std::strtod(pair.c_str() + eq + 1, nullptr);
    }
    const int status = ::pclose(child);
    if (status != 0 || figures.empty()) throw std::runtime_error(std::string("the ") + mode + " run failed");
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    const char* run = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--run") == 0 && i + 1 < argc) {
            run = argv[++i];
        } else {
            std::fprintf(stderr, "usage: outbound_campaign [--quick]\n");
            return 2;
        }
    }
    try {
        if (run) return RunCampaign(std::strcmp(run, "predictive") == 0, quick);
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) throw std::runtime_error("finding this program");
        self[n] = 0;
        auto p = RunOf(self, "predictive", quick);
        auto g = RunOf(self, "progressive", quick);
        const double answered = std::max(1.0, p["answered"]);
        const double share = (p["abandoned"] + p["late"]) / answered;
        const double limitShare = kAbandonLimit / 1000.0;
        const double error = std::fabs(p["occupancy"] * 100 - kIntensity);
        const double ratio = g["occupancy"] > 0 ? p["occupancy"] / g["occupancy"] : 0;
        const double wallPerHour = p["hours"] > 0 ? p["wall_s"] / p["hours"] : 0;
        std::printf("LATENESS p99_ms %.0f limit_ms %.0f\n", p["lateness_p99_ms"], p["iteration_wait_ms"]);
        std::printf("ACCURACY occupancy_error_points %.2f\n", error);
        std::printf("RATIO abandoned_vs_limit %.3f\n", share / limitShare);
        std::printf("WINDOW abandoned_worst_30min_vs_limit %.3f half_hour %.0f answered %.0f\n",
                    p["worst_window_share"] / limitShare, p["worst_window"], p["worst_window_answered"]);
        std::printf("RATIO occupancy_predictive_vs_progressive %.3f\n", ratio);
        std::printf("outbound_campaign result: hours=%.2f requests_hours=%.2f agents=%d imported=%.0f dialled=%.0f "
                    "answered=%.0f abandoned=%.0f late=%.0f predictive_dials=%.0f progressive_dials=%.0f "
                    "lateness_n=%.0f lateness_p50_ms=%.0f lateness_p99_ms=%.0f occupancy=%.4f occupancy_error_points=%.2f "
                    "abandoned_share=%.4f progressive_hours=%.2f progressive_requests_hours=%.2f progressive_answered=%.0f "
                    "progressive_occupancy=%.4f occupancy_ratio=%.3f wall_s_per_simulated_hour=%.1f "
                    "progressive_wall_s_per_simulated_hour=%.1f step_ms=%lld speed=%d pacer_answered=%.0f pacer_talks=%.0f pacer_abandoned=%.0f "
                    "pacer_over_abandon=%.0f\n",
                    p["hours"], p["requests_hours"], kAgents, p["imported"], p["dialled"], p["answered"],
                    p["abandoned"], p["late"], p["predictive_dials"], p["progressive_dials"], p["lateness_n"], p["lateness_p50_ms"],
                    p["lateness_p99_ms"], p["occupancy"], error, share, g["hours"], g["requests_hours"], g["answered"],
                    g["occupancy"], ratio, wallPerHour, g["hours"] > 0 ? g["wall_s"] / g["hours"] : 0,
                    static_cast<long long>(kStep.count()), kSpeed, p["pacer_answered"], p["pacer_talks"], p["pacer_abandoned"],
                    p["pacer_over_abandon"]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "outbound_campaign: %s\n", e.what());
        return 1;
    }
    return 0;
}
