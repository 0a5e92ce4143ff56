// An automatic campaign through the call center on the virtual PBX (Testing/
// OutboundCampaignFixture.h) with the outbound IVR: the dialler keeps the IVR's service agent
// as the campaign queue's one member, the answered calls go to the IVR's sessions, which take
// them and are free again once the customers hang up, and the campaign's human agents are
// never offered them.
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundCampaignCase.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace KELvo::Outbound::Tests {
namespace {

using namespace std::chrono_literals;
using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::S_OK;
using Platform::Variant;

// What an agent session tells its desktop: the numbers of the requests it was given, and its
// states, in order.
class CSessionWatch final
    : public Platform::ComObject<CSessionWatch, IACDAgentSessionNotification, IACDSessionNotification> {
public:
    HRESULT OnRequestAdded(IACDCustomerSession* request) override
    {
        Variant number;
        if (request) request->get_Property(Bstr(u"PhoneNumber"), &number);
        std::lock_guard guard(lock_);
        requests_.push_back(number.Type() == Platform::VT_BSTR ? number.Str().Utf8() : "?");
        return S_OK;
    }
    HRESULT OnRequestRemoved(const Bstr&) override { return S_OK; }
    HRESULT OnInitOnAdvise(IACDCustomerSessionCollection*) override { return S_OK; }
    HRESULT OnRequestConnected(const Bstr&) override { return S_OK; }
    HRESULT OnRequestDisconnected(const Bstr&) override { return S_OK; }
    HRESULT OnActionResult(std::int32_t, const Bstr&, const Variant&) override { return S_OK; }
    HRESULT OnStateChanged(std::int32_t state) override
    {
        std::lock_guard guard(lock_);
        states_.push_back(state);
        return S_OK;
    }
    HRESULT OnInitializationFinished() override { return S_OK; }

    std::vector<std::string> Requests() const
    {
        std::lock_guard guard(lock_);
        return requests_;
    }
    std::vector<std::int32_t> States() const
    {
        std::lock_guard guard(lock_);
        return states_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<std::int32_t> states_;
};

class OutboundAutomaticCampaignTest : public OutboundCampaignCase {
protected:
    // The answered customers listen to the IVR for a while, then hang up.
    OutboundAutomaticCampaignTest()
        : OutboundCampaignCase({.answerPercent = 100, .busyPercent = 0, .talkMin = 4000ms, .talkMax = 12000ms})
    {
    }
    std::vector<std::string> Members(const char16_t* queueId)
    {
        std::vector<std::string> logins;
        ComPtr<IACDQueue> queue;
        ComPtr<IACDAgentCollection> agents;
        std::int32_t count = 0;
        if (connection->GetQueueByID(Bstr(queueId), queue.Put()) != S_OK || queue->get_Agents(agents.Put()) != S_OK ||
            !agents || agents->get_Count(&count) != S_OK)
            return logins;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IACDAgent> agent;
            Bstr login;
            if (agents->get_Item(i, agent.Put()) == S_OK && agent && agent->get_LoginName(&login) == S_OK)
                logins.push_back(login.Utf8());
        }
        std::sort(logins.begin(), logins.end());
        return logins;
    }
    static bool Free(IACDAgentSession* session)
    {
        std::int32_t state = 0;
        Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
        return session->get_State(&state) == S_OK && state == StateDisplayNames().AgentSession(u"Idle") &&
               session->get_IsAvailableForDistribution(&available) == S_OK && available != Platform::VARIANT_FALSE;
    }
};

TEST_F(OutboundAutomaticCampaignTest, TheIvrsSessionsTakeTheAnsweredCallsAndAreFreeAgainWhenTheCustomersHangUp)
{
    auto ann = fixture.AddAgentAtPhone("ann", u"301");
    fixture.UseAnnouncer(2);
    fixture.Start();
    connection = fixture.Connection();
    ASSERT_TRUE(connection);
    const std::string ivrLogin = Bstr(::Testing::OutboundCampaignFixture::kAnnouncerLogin).Utf8();

    // A progressive campaign of hers, switched to automatic: the IVR's agent takes her place.
    auto campaign = AddCampaign(u"Robo", OCM_DM_PROGRESSIVE);
    ASSERT_TRUE(campaign);
    ComPtr<IACDAgent> annAgent;
    ASSERT_EQ(connection->GetAgentByLoginName(Bstr(u"ann"), annAgent.Put()), S_OK);
    ASSERT_EQ(campaign->AddAgent(Bstr(u"ann")), S_OK) << fixture.Log();
    ASSERT_TRUE(::Testing::Eventually([&] { return Members(u"Robo") == std::vector<std::string>{"ann"}; }))
        << ::testing::PrintToString(Members(u"Robo"));
    // The queue's agents take calls in the state the IVR sets its agent to.
    {
        ComPtr<IACDQueue> queue;
        ASSERT_EQ(connection->GetQueueByID(Bstr(u"Robo"), queue.Put()), S_OK);
        ASSERT_EQ(queue->put_AgentAvailableStatus(StateDisplayNames().Agent(u"Ready")), S_OK);
    }
    {
        ComPtr<ZEZOutboundCampaignProperties> settings;
        ASSERT_EQ(campaign->get_Properties(settings.Put()), S_OK);
        ASSERT_EQ(settings->put_DialingMode(OCM_DM_AUTOMATIC), S_OK);
        ASSERT_EQ(settings->ApplyChanges(), S_OK) << fixture.Log();
    }
    ASSERT_TRUE(::Testing::Eventually([&] { return Members(u"Robo") == std::vector<std::string>{ivrLogin}; }))
        << ::testing::PrintToString(Members(u"Robo"));
    ASSERT_EQ(campaign->put_SimultaneousCallsLimit(5), S_OK);

    const std::map<std::string, ::Testing::CalledParties::Outcome> numbers = {
        {"9600001", ::Testing::CalledParties::Outcome::Answer},
        {"9600002", ::Testing::CalledParties::Outcome::Answer},
        {"9600003", ::Testing::CalledParties::Outcome::Answer},
        {"9600004", ::Testing::CalledParties::Outcome::Busy},
    };
    for (const auto& [number, outcome] : numbers) {
        const std::u16string dialled(Bstr::FromUtf8(number).View());
        fixture.Route(dialled);
        fixture.Far().Script(dialled, outcome);
        ComPtr<ZEZOutboundCampaignRequest> request;
        ASSERT_EQ(campaign->AddRequest(Bstr(dialled), Bstr(u"c"), Bstr(u"n"), request.Put()), S_OK) << fixture.Log();
        ASSERT_EQ(request->ApplyChanges(), S_OK);
    }

    // She is at her desk, ready, and hears of every request she is given.
    auto desk = OpenReadyDesk(u"ann", u"Robo");
    ASSERT_TRUE(desk);
    auto annWatch = CSessionWatch::Make();
    Advice annRequests(desk.Get(), IACDAgentSessionNotification::iid, static_cast<IACDAgentSessionNotification*>(annWatch.Get()));
    ASSERT_EQ(annRequests.result, S_OK);
    const auto ivrSessions = fixture.AnnouncerSessions();
    ASSERT_EQ(ivrSessions.size(), 2u);
    std::vector<ComPtr<CSessionWatch>> ivrWatches;
    std::vector<std::unique_ptr<Advice>> advices;
    for (const auto& session : ivrSessions) {
        ivrWatches.push_back(CSessionWatch::Make());
        advices.push_back(std::make_unique<Advice>(session.Get(), IACDAgentSessionNotification::iid,
                                                   static_cast<IACDAgentSessionNotification*>(ivrWatches.back().Get())));
        advices.push_back(std::make_unique<Advice>(session.Get(), IACDSessionNotification::iid,
                                                   static_cast<IACDSessionNotification*>(ivrWatches.back().Get())));
    }
    for (const auto& advice : advices) ASSERT_EQ(advice->result, S_OK);
    ASSERT_EQ(campaign->Start(), S_OK);

    // Every number dialled, every customer gone, the IVR's sessions free; her phone never
    // rings. (The busy number is dialled again after the busy time-out.)
    bool rang = false;
    auto outcomes = [&] {
        std::set<std::pair<std::string, std::string>> distinct;
        for (const auto& attempt : fixture.Attempts()) distinct.insert(attempt);
        return distinct;
    };
    auto sessionsText = [&] {
        std::string text;
        for (const auto& s : ivrSessions) {
            std::int32_t state = 0;
            Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
            s->get_State(&state);
            s->get_IsAvailableForDistribution(&available);
            text += " state " + std::to_string(state) + (available ? " available" : " unavailable");
        }
        return text + ", " + std::to_string(fixture.Far().Active()) + " customers on the line";
    };
    ASSERT_TRUE(AdvanceUntil(
        [&] {
            rang = rang || Rings(ann.Get());
            return outcomes().size() == numbers.size() && fixture.Far().Active() == 0 &&
                   std::all_of(ivrSessions.begin(), ivrSessions.end(), [](const auto& s) { return Free(s.Get()); });
        },
        180s))
        << ::testing::PrintToString(fixture.Attempts()) << sessionsText() << fixture.Log();
    EXPECT_EQ(outcomes(), (std::set<std::pair<std::string, std::string>>{
                              {"9600001", "Online"}, {"9600002", "Online"}, {"9600003", "Online"}, {"9600004", "Busy"}}));
    EXPECT_FALSE(rang) << "her phone rang";
    EXPECT_TRUE(annWatch->Requests().empty()) << ::testing::PrintToString(annWatch->Requests());

    // Every request was given to the IVR's sessions; each answered customer was taken by one,
    // "Busy" while it had the call (and "Idle" and available again, as waited for above; the
    // sessions' events may come in another order than their states changed).
    std::set<std::string> given;
    std::size_t taken = 0;
    const std::int32_t busy = StateDisplayNames().AgentSession(u"Busy");
    for (const auto& watch : ivrWatches) {
        const auto requests = watch->Requests();
        given.insert(requests.begin(), requests.end());
        const auto states = watch->States();
        taken += static_cast<std::size_t>(std::count(states.begin(), states.end(), busy));
    }
    EXPECT_EQ(given, (std::set<std::string>{"9600001", "9600002", "9600003", "9600004"}));
    EXPECT_EQ(taken, 3u) << "the answered customers";

    advices.clear();
    EXPECT_TRUE(CloseAfterTheCall(desk.Get())) << fixture.Log();
}

} // namespace
} // namespace KELvo::Outbound::Tests
