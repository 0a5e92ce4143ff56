// Outbound campaigns through the virtual PBX on its virtual clock: the call center of
// Testing/CallCenterFixture (the PBX, the telephony event handler, the distributor, the agent
// state monitor, agents at internal lines answering through hook events) with an external
// line on the software provider's call channels whose called parties Testing/
// SwitchboardScenario/CalledParties plays (answer, busy or no answer after delays drawn from
// a seed), the dialler's line "Dialer" of the handler, the outbound session handler
// ("KELvo.ACD.OutDialer.1") with its configured block, and the campaign manager over the
// distributor with the outbound tables in its database. The configured block dials the
// request's "PhoneNumber" on "Dialer" through the place-call block, whose placed call runs the
// outbound connection wait and then the connection action (detection off: the software
// provider carries no audio), which hands an answered call to the call monitor and the agent;
// the session then holds the dialler's leg until the agent's leg has taken its place.
// The module clock is the PBX's virtual clock (the dialler's pacing, its waits, the campaign's
// activation times), and so are the distributor's timers and its local time (a request's next
// attempt). A case closes the agents' sessions it opened: an open one holds the distributor,
// which the fixture reports as a failure when it closes.
//
//   Testing::OutboundCampaignFixture campaign(modules, 7, {.answerPercent = 60});
//   auto ann = campaign.AddAgentAtPhone("ann", u"301");
//   campaign.Start();
//   campaign.Route(u"5550001");
//   while (...) campaign.Step(std::chrono::milliseconds(250));
#pragma once
#include "Components/Acd/Outbound/CampaignPlanner/CampaignObjects.h"
#include "Testing/CallCenterFixture.h"
#include "Testing/SwitchboardScenario/CalledParties.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::Outbound {
class CPredictivePacer;
}

namespace Testing {

struct OutboundCampaignModules {
    CallCenterModules center;
};

// The connection action's fax and answering-machine detection, as its parameters name them
// (times in milliseconds): off unless a campaign's calls carry audio.
struct CampaignDetection {
    bool fax = false;
    bool answeringMachine = false;
    std::int32_t faxTimeout = 3000;
    std::int32_t answeringMachineTimeout = 10000;
    std::int32_t maxSpeech = 5000;
    std::int32_t minSpeech = 300;
    std::int32_t maxPause = 800;
};

// A campaign whose called parties are reached over SIP through the media service instead of
// the software provider's channels: the trunks (name and address), each an external line on a
// SIP pool of its own of the media-server provider ("Sip" + name), whose hubs are the PBX's;
// the dialler's line is a line of that provider too, so that the detection hears the far
// ends. The test runs the media service by Start and routes the numbers to the trunks.
struct CampaignOverSip {
    std::vector<std::pair<std::u16string, std::u16string>> trunks;
    CampaignDetection detection;
};

class OutboundCampaignFixture {
public:
    static constexpr const char16_t* kDialerLine = u"Dialer";
    static constexpr const char16_t* kDialerAddress = u"700";
    static constexpr const char16_t* kTrunkLine = u"Outside";
    static constexpr const char16_t* kTrunkAddress = u"960";

    // Makes the call center with the trunk, the dialler's line and the outbound tables, and
    // serves what the dialler looks up (the service locator, the user directory's system
    // user, the server's service running). Throws std::runtime_error when any of it fails.
    OutboundCampaignFixture(const OutboundCampaignModules& modules, std::uint32_t seed, CalledPartyOdds odds = {});
    // The same over SIP: no called parties of the software provider (Far() has none to give).
    OutboundCampaignFixture(const OutboundCampaignModules& modules, const CampaignOverSip& sip);
    // Unloads the dialler, then the call center.
    ~OutboundCampaignFixture();
    OutboundCampaignFixture(const OutboundCampaignFixture&) = delete;
    OutboundCampaignFixture& operator=(const OutboundCampaignFixture&) = delete;

    // Before Start: an agent of the queue and of every campaign added later, at her phone.
    Platform::ComPtr<KELvo::CInternalLine> AddAgentAtPhone(const std::string& login, const std::u16string& phone);
    // Before Start: the outbound IVR ("KELvo.Announcer.AO.1") serves the automatic campaigns
    // with `channels` sessions at once (the suite's Outbound "AnnouncerChannels"), its service
    // agent the locator's user kAnnouncerLogin, the server's up event raised. Start loads it
    // ahead of the dialler and moves the clock on by one of its polls, so that the agent and
    // its sessions, each with the IVR's call connector, are there when the dialler looks for
    // the agent. The fixture closes the IVR's sessions when it closes.
    static constexpr const char16_t* kAnnouncerLogin = u"KELVO\\Autoinformer";
    void UseAnnouncer(std::uint32_t channels);
    // After Start: the IVR's open sessions (its type "Announcer"), as the supervisor lists them.
    std::vector<Platform::ComPtr<KELvo::Acd::IACDAgentSession>> AnnouncerSessions();
    // Starts the call center and loads the dialler and the campaign manager.
    void Start();
    // After Start: calls to the number go out over the trunk to the called parties.
    void Route(const std::u16string& number);
    // Plays the called parties, then moves the virtual clock on by `step`.
    void Step(std::chrono::milliseconds step);

    CallCenterFixture& Center() { return *center_; }
    CalledParties& Far() { return *far_; }
    VirtualClock& Clock() { return center_->Pbx().Clock(); }
    KELvo::Outbound::Planner::CCampaignManager& Planner() { return *planner_; }
    // A connection to the distributor, as its clients open one.
    Platform::ComPtr<KELvo::Acd::IACDConnection> Connection();
    // The attempts the outbound connection wait has ended and whose connection action has
    // returned (an answered call is then with the call monitor, its agent offered it): the
    // number dialled and its result's state name, in that order.
    std::vector<std::pair<std::string, std::string>> Attempts() const;
    // The same attempts with the branch their connection action returned (0 handed over, 1 no
    // answer, 2 busy, 6 an answering machine, ...), or its failure.
    std::vector<std::pair<std::string, std::int32_t>> ConnectionBranches() const;
    // The numbers the dialler's block was run for, in the order of its runs (a number dialled
    // again shows twice, also when its second call failed before any wait began).
    std::vector<std::string> Dialled() const;
    // The events written, for a failure's message.
    std::string Log();

    // After Start: a do-not-call list of the dialler's list manager holding the numbers,
    // added in batches as an administrator's tool adds them. Throws std::runtime_error.
    Platform::ComPtr<KELvo::Outbound::ZEZOutboundDNCList> AddDncList(const std::u16string& id, const std::u16string& name,
                                                    const std::vector<std::string>& numbers);
    // The dialler's pacer, for its campaigns' figures; null before Start.
    KELvo::Outbound::CPredictivePacer* Pacer();
    // After Start: her agent session at her phone, available, and in the queue's available
    // state; null when any of it failed.
    Platform::ComPtr<KELvo::Acd::IACDAgentSession> OpenReadyDesk(const std::string& login, const std::u16string& queueId);
    // Closes her session once her time after the call has passed (it stays open while she is
    // on a call or in wrap-up), the clock moved on a quarter of a second at a time.
    bool CloseAfterTheCall(KELvo::Acd::IACDAgentSession* desk);
    // The requests of the campaign's queue not yet ended, as the distributor's database holds
    // them (-1 when it cannot be read).
    std::int64_t OpenRequests(const std::string& campaignId);
    // The phone numbers of the campaign's requests that have ended, from the same database.
    std::set<std::string> EndedRequests(const std::string& campaignId);
    // The "AttemptsData" each ended request of the campaign was stored with, by its phone
    // number, from the same database (empty when it has none).
    std::map<std::string, std::string> EndedAttempts(const std::string& campaignId);
    // Every request the distributor holds in the campaign, by its phone number.
    static std::map<std::string, Platform::ComPtr<KELvo::Outbound::ZEZOutboundCampaignRequest>> RequestsByNumber(
        KELvo::Outbound::ZEZOutboundCampaign* campaign);
    // Numbers for a campaign and its do-not-call list, drawn from the seed: `requests`
    // distinct ten-digit numbers starting with 96, every `listedEvery`-th of them also on the
    // list, which the other numbers fill up to `listSize`, none of them a request's.
    struct CampaignNumbers {
        std::vector<std::string> requests, list;
        std::set<std::string> listedRequests;
    };
    static CampaignNumbers DrawCampaignNumbers(std::uint64_t seed, std::size_t requests, std::size_t listedEvery,
                                               std::size_t listSize);
    // Makes the call while the clock moves on 10 ms at a time (a thread sleeping on it): a
    // queue loading requests paces the loads on the clock while it holds the distributor's
    // database, which a change of the queue (Start, Stop, ClearRequests) waits for.
    void WithTheClockMoving(const std::function<void()>& call);
    // Plays the called parties, moves the virtual clock on by `step`, then waits (at most a
    // little real time) until some thread woken by the move sleeps on the clock again, so
    // that what the move made due has begun before the next one. With a `pace`, a step also
    // comes at least that much real time after the one before: the clock runs at most step /
    // pace times as fast as real time, and what a step raised (a called party's answer or
    // busy signal, a hand-over) reaches the dialler and the distributor before the clock is
    // far past it, also on a loaded machine. The dialler's pacer, which reads the clock between
    // slices of real time instead of sleeping on it, has run the iteration the move made due.
    void StepAndSettle(std::chrono::milliseconds step, std::chrono::milliseconds pace = std::chrono::milliseconds(0));

private:
    struct Parts;
    OutboundCampaignFixture(const OutboundCampaignModules& modules, std::uint32_t seed, CalledPartyOdds odds,
                            const CampaignOverSip* sip);
    void Close() noexcept;
    void LoadAnnouncer();
    void UnloadAnnouncer() noexcept;

    std::unique_ptr<Parts> parts_;
    std::unique_ptr<CallCenterFixture> center_;
    std::unique_ptr<CalledParties> far_;
    Platform::ComPtr<KELvo::Outbound::Planner::CCampaignManager> planner_;
};

// The agents at their phones as people: a phone that rang at the last look is lifted, a call
// talked for the talk time (measured on the virtual clock from its connection) is hung up, and
// a phone left off the hook with no connected call for the patience is put back. Look after
// every step of the clock.
class AnsweringAgents {
public:
    struct Figures {
        std::uint64_t answered = 0;            // calls connected at an agent's phone
        std::chrono::milliseconds talking{0};  // of the clock, all agents together
    };
    AnsweringAgents(OutboundCampaignFixture& fixture, std::vector<Platform::ComPtr<KELvo::CInternalLine>> phones,
                    std::chrono::milliseconds talk, std::chrono::milliseconds patience = std::chrono::seconds(20));
    // A call connected at an agent's phone: the number its customer's call on the trunk
    // dialled (empty when none was found) and when, by the clock.
    struct Connection {
        std::u16string number;
        Platform::Sync::Clock::TimePoint at;
    };
    void Look();
    Figures Totals() const;
    const std::vector<Connection>& Connections() const { return connections_; }
    // Whether every phone is on the hook with no call.
    bool AllIdle() const;

private:
    struct Agent {
        Platform::ComPtr<KELvo::CInternalLine> phone;
        bool rang = false, offHook = false, connected = false;
        std::size_t connection = 0; // in connections_, while its number is still to be found
        Platform::Sync::Clock::TimePoint since{}, connectedAt{};
    };
    void Hook(Agent& agent, bool offHook);

    OutboundCampaignFixture& fixture_;
    std::vector<Agent> agents_;
    std::chrono::milliseconds talk_, patience_;
    Figures figures_;
    std::vector<Connection> connections_;
};

} // namespace Testing
