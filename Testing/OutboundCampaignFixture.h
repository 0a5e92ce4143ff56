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
#include <memory>
#include <string>

namespace Testing {

struct OutboundCampaignModules {
    CallCenterModules center;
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
    // The events written, for a failure's message.
    std::string Log();

private:
    struct Parts;
    void Close() noexcept;
    void LoadAnnouncer();
    void UnloadAnnouncer() noexcept;

    std::unique_ptr<Parts> parts_;
    std::unique_ptr<CallCenterFixture> center_;
    std::unique_ptr<CalledParties> far_;
    Platform::ComPtr<KELvo::Outbound::Planner::CCampaignManager> planner_;
};

} // namespace Testing
