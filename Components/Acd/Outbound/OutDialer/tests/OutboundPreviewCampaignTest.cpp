// A preview campaign through the call center on the virtual PBX (Testing/
// OutboundCampaignFixture.h): each request the distributor pairs with the agent is shown to
// her desk first, with a cookie; her client answers with the session's actions, and the
// campaign's requests, their calls and their attempts follow her decisions. A number put on
// the campaign's do-not-call list after the import is never dialled.
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/Common/OutboundDialControl.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundCampaignCase.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/ErrorText.h"

#include <algorithm>
#include <map>
#include <optional>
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

Variant ArrayOf(std::vector<Variant> items)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) array.Elements()[i] = items[i];
    return Variant::FromArray(std::move(array));
}

// The agent's client as far as previews go: the requests shown to her with their cookies
// (the action result "PreviewCall" on her session), and the dialling controls the
// distributor hands her desktop with them.
class CDeskClient final
    : public Platform::ComObject<CDeskClient, IACDSessionNotification, IACDAgentSessionNotification2> {
public:
    struct Shown {
        std::string request;
        std::int32_t cookie;
    };
    HRESULT OnActionResult(std::int32_t cookie, const Bstr& action, const Variant& value) override
    {
        if (action.View() != u"PreviewCall") return S_OK;
        Variant text;
        Platform::ChangeType(text, value, Platform::VT_BSTR);
        std::lock_guard guard(lock_);
        shown_.push_back({text.Type() == Platform::VT_BSTR ? text.Str().Utf8() : "?", cookie});
        return S_OK;
    }
    HRESULT OnStateChanged(std::int32_t) override { return S_OK; }
    HRESULT OnInitializationFinished() override { return S_OK; }
    HRESULT OnRequestAdded(IACDCustomerSession*) override { return S_OK; }
    HRESULT OnRequestRemoved(IACDCustomerSession*) override { return S_OK; }
    HRESULT OnDistributionControlAdded(IACDCustomerSession* request, Platform::IUnknown* control) override
    {
        Bstr id;
        if (request) request->get_SessionID(&id);
        std::lock_guard guard(lock_);
        controls_.emplace_back(id.Utf8(), ComPtr<Platform::IUnknown>(control));
        return S_OK;
    }
    HRESULT OnDistributionControlRemoved(IACDCustomerSession*, Platform::IUnknown*) override { return S_OK; }
    HRESULT OnStateChanged(std::int32_t, Platform::VARIANT_BOOL) override { return S_OK; }
    HRESULT OnSessionEnded(std::int32_t, const Bstr&) override { return S_OK; }
    HRESULT OnAgentSessionAddressChanged(const Bstr&) override { return S_OK; }

    std::vector<Shown> Previews() const
    {
        std::lock_guard guard(lock_);
        return shown_;
    }
    // The control handed over with the request's n-th preview (from 0), once it came.
    ComPtr<Platform::IUnknown> ControlOf(const std::string& request, std::size_t n) const
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, control] : controls_)
            if (id == request && n-- == 0) return control;
        return nullptr;
    }

private:
    mutable std::mutex lock_;
    std::vector<Shown> shown_;
    std::vector<std::pair<std::string, ComPtr<Platform::IUnknown>>> controls_;
};

// What a preview's control tells its subscriber: the states, in order.
class CPreviewEvents final : public Platform::ComObject<CPreviewEvents, IOutboundDialEvents> {
public:
    HRESULT OnStateChanged(std::int32_t state, std::int32_t, std::int32_t operations) override
    {
        std::lock_guard guard(lock_);
        events_.emplace_back(state, operations);
        return S_OK;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> Events() const
    {
        std::lock_guard guard(lock_);
        return events_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<std::int32_t, std::int32_t>> events_;
};

// The states a request's session reports from the moment it is watched.
class CRequestWatch final : public Platform::ComObject<CRequestWatch, IACDSessionNotification> {
public:
    HRESULT OnActionResult(std::int32_t, const Bstr&, const Variant&) override { return S_OK; }
    HRESULT OnStateChanged(std::int32_t state) override
    {
        std::lock_guard guard(lock_);
        states_.push_back(state);
        return S_OK;
    }
    HRESULT OnInitializationFinished() override { return S_OK; }
    bool Saw(std::int32_t state) const
    {
        std::lock_guard guard(lock_);
        return std::find(states_.begin(), states_.end(), state) != states_.end();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::int32_t> states_;
};

class OutboundPreviewCampaignTest : public OutboundCampaignCase {
protected:
    // The customers talk until the agent hangs up.
    OutboundPreviewCampaignTest() : OutboundCampaignCase({.talkMin = 0ms, .talkMax = 0ms}) {}

    static std::int32_t RequestState(const char16_t* name) { return StateDisplayNames().CustomerSession(name); }
    static std::string NumberOf(IACDCustomerSession* session)
    {
        Variant number;
        if (!session || session->get_Property(Bstr(u"PhoneNumber"), &number) != S_OK ||
            number.Type() != Platform::VT_BSTR)
            return {};
        return number.Str().Utf8();
    }
    // The campaign's request of that number, as the planner reads it now.
    ComPtr<ZEZOutboundCampaignRequest> RequestOf(ZEZOutboundCampaign* campaign, const char16_t* number)
    {
        ComPtr<ZEZOutboundRequestCollection> requests;
        Variant found;
        if (campaign->get_Requests(requests.Put()) != S_OK ||
            requests->GetRequestsByPhoneNumber(Bstr(number), &found) != S_OK || !found.IsArray())
            return nullptr;
        for (const Variant& item : found.Array()->Elements()) {
            ComPtr<ZEZOutboundCampaignRequest> request;
            if (item.Type() == Platform::VT_DISPATCH && item.Dispatch() &&
                item.Dispatch()->QueryInterface(ZEZOutboundCampaignRequest::iid, request.PutVoid()) == S_OK)
                return request;
        }
        return nullptr;
    }
    static bool Ended(IACDCustomerSession* session)
    {
        Platform::DATE end = 0;
        return session->get_EndTime(&end) == S_OK && end != 0;
    }
};

TEST_F(OutboundPreviewCampaignTest, TheAgentsDecisionsOnThePreviewsDialPutOffOrDropTheRequests)
{
    auto ann = fixture.AddAgentAtPhone("ann", u"301");
    fixture.Start();
    connection = fixture.Connection();
    ASSERT_TRUE(connection);
    auto campaign = AddCampaign(u"Spring", OCM_DM_PREVIEW);
    ASSERT_TRUE(campaign);
    ComPtr<IACDAgent> annAgent;
    ASSERT_EQ(connection->GetAgentByLoginName(Bstr(u"ann"), annAgent.Put()), S_OK);
    ASSERT_EQ(campaign->AddAgent(Bstr(u"ann")), S_OK) << fixture.Log();
    ASSERT_EQ(campaign->put_SimultaneousCallsLimit(5), S_OK);

    // The campaign's do-not-call list: a number on it at the import is left out, one put on it
    // after the import is found when its request is shown.
    ComPtr<ZEZOutboundDNCListManager> lists;
    ASSERT_EQ(fixture.Planner().get_DNCListManager(lists.Put()), S_OK);
    ASSERT_TRUE(lists);
    ComPtr<ZEZOutboundDNCList> blocked;
    ASSERT_EQ(lists->AddList(Bstr(u"Blocked"), Bstr(), blocked.Put()), S_OK) << fixture.Log();
    ASSERT_EQ(blocked->Modify(Bstr(u"9600009"), Bstr(u"")), S_OK);
    {
        ComPtr<ZEZOutboundCampaignProperties> settings;
        ASSERT_EQ(campaign->get_Properties(settings.Put()), S_OK);
        ASSERT_EQ(settings->AddDNCList(blocked.Get()), S_OK);
        ASSERT_EQ(settings->ApplyChanges(), S_OK);
    }
    // The campaign's requests are imported; the listed number is left out.
    {
        std::vector<Variant> phones, customers;
        for (const char16_t* number : {u"9600001", u"9600002", u"9600003", u"9600004", u"9600009"}) {
            fixture.Route(number);
            phones.emplace_back(Bstr(number));
            customers.emplace_back(Bstr(u"c-" + std::u16string(number)));
        }
        Variant phoneArray = ArrayOf(phones), customerArray = ArrayOf(customers), names = ArrayOf({}), values = ArrayOf({});
        EXPECT_EQ(campaign->ImportRequests(&phoneArray, &customerArray, &names, &values), Platform::S_FALSE)
            << "one number was left out";
        EXPECT_FALSE(RequestOf(campaign.Get(), u"9600009"));
    }
    // The distributor brings the imported requests in from its database at its own pace, on
    // the PBX's clock, in a transaction of its own, which the list's change below waits for.
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(connection->GetQueueByID(Bstr(u"Spring"), queue.Put()), S_OK);
    ASSERT_TRUE(AdvanceUntil(
        [&] {
            ComPtr<IACDCustomerSessionCollection> loaded;
            std::int32_t count = 0;
            return queue->get_Sessions(loaded.Put()) == S_OK && loaded->get_Count(&count) == S_OK && count == 4;
        },
        20s))
        << fixture.Log();
    ASSERT_EQ(blocked->Modify(Bstr(u"9600004"), Bstr(u"")), S_OK) << ::Testing::ErrorDescription();
    fixture.Far().Script(u"9600001", ::Testing::CalledParties::Outcome::Answer);
    fixture.Far().Script(u"9600002", ::Testing::CalledParties::Outcome::Busy);

    auto client = CDeskClient::Make();
    auto desk = OpenReadyDesk(u"ann", u"Spring");
    ASSERT_TRUE(desk);
    Advice deskResults(desk.Get(), IACDSessionNotification::iid, static_cast<IACDSessionNotification*>(client.Get()));
    Advice deskRequests(desk.Get(), IACDAgentSessionNotification2::iid,
                        static_cast<IACDAgentSessionNotification2*>(client.Get()));
    ASSERT_EQ(deskResults.result, S_OK);
    ASSERT_EQ(deskRequests.result, S_OK);
    ASSERT_EQ(campaign->Start(), S_OK);

    // What she decides on each number: "9600002" is put off and, shown again, dialled.
    enum class Decision { Dial, DialLater, DoNotDial, None };
    const std::map<std::string, std::vector<Decision>> plan = {
        {"9600001", {Decision::Dial}},
        {"9600002", {Decision::DialLater, Decision::Dial}},
        {"9600003", {Decision::DoNotDial}},
        {"9600004", {Decision::None}},
    };
    constexpr std::int32_t kPutOffSeconds = 120;
    std::map<std::string, std::size_t> decided;
    std::map<std::string, ComPtr<IACDCustomerSession>> sessions;
    std::map<std::string, ComPtr<CRequestWatch>> watches;
    std::vector<std::unique_ptr<Advice>> advices;
    std::map<std::string, ComPtr<CPreviewEvents>> shownEvents;
    // The date the put-off request is due, and the distributor's date when it is shown again.
    Platform::DATE dueAt = 0, shownAgainAt = 0;
    std::size_t seen = 0;
    bool talking = false, hungUp = false;
    auto finished = [&] {
        for (const auto& [number, steps] : plan)
            if (decided[number] < steps.size()) return false;
        return true;
    };
    // The agent's side, a step of the clock at a time: a new preview is decided as the plan
    // says, a ringing phone is answered, and hung up once she talks to the customer.
    for (int step = 0; step < 1200 && !(finished() && hungUp); ++step) {
        const auto previews = client->Previews();
        for (; seen < previews.size(); ++seen) {
            const auto& shown = previews[seen];
            ComPtr<IACDCustomerSession> session;
            ASSERT_EQ(connection->GetCustomerSessionByID(Bstr::FromUtf8(shown.request), session.Put()), S_OK);
            const std::string number = NumberOf(session.Get());
            SCOPED_TRACE(number);
            ASSERT_TRUE(plan.count(number)) << "a request shown that is not in the campaign";
            ASSERT_LT(decided[number], plan.at(number).size()) << "shown once more than decided";
            sessions[number] = session;
            if (!watches.count(number)) {
                watches[number] = CRequestWatch::Make();
                advices.push_back(std::make_unique<Advice>(session.Get(), IACDSessionNotification::iid,
                                                           static_cast<IACDSessionNotification*>(watches[number].Get())));
            }
            // Her desktop subscribes to the preview's control, which reports it showing, or
            // found on a do-not-call list.
            ComPtr<Platform::IUnknown> control;
            const std::size_t showing = decided[number];
            ASSERT_TRUE(::Testing::Eventually([&] { return (control = client->ControlOf(shown.request, showing)) != nullptr; }))
                << "no control with the preview";
            auto events = CPreviewEvents::Make();
            shownEvents[number] = events;
            advices.push_back(std::make_unique<Advice>(control.Get(), IOutboundDialEvents::iid,
                                                       static_cast<IOutboundDialEvents*>(events.Get())));
            ASSERT_EQ(advices.back()->result, S_OK);
            if (decided[number] == 1 && number == "9600002") shownAgainAt = GetLocalDateTime();
            const Decision decision = plan.at(number)[decided[number]++];
            const std::int32_t expected = decision == Decision::None ? 16 : 8;
            ASSERT_TRUE(::Testing::Eventually([&] { return !events->Events().empty(); }));
            EXPECT_EQ(events->Events().front().first, expected);
            std::int32_t cookie = 0;
            switch (decision) {
            case Decision::Dial: {
                const auto attempts = fixture.Attempts();
                EXPECT_TRUE(std::none_of(attempts.begin(), attempts.end(), [&](const auto& a) { return a.first == number; }))
                    << "dialled before her decision";
                ASSERT_EQ(session->DoAction(Bstr(u"Dial"), Variant(shown.cookie), &cookie), S_OK);
                break;
            }
            case Decision::DialLater: {
                const Platform::DATE before = GetLocalDateTime();
                ASSERT_EQ(session->DoAction(Bstr(u"DialLater"), ArrayOf({Variant(shown.cookie), Variant(kPutOffSeconds)}),
                                            &cookie),
                          S_OK);
                // Unavailable at once, due at the date she gave.
                ASSERT_TRUE(::Testing::Eventually([&] {
                    ComPtr<IActivationTime> activation;
                    return session->get_ActivationTime(activation.Put()) == S_OK &&
                           activation->get_NextActivationTime(&dueAt) == S_OK && dueAt >= before + (kPutOffSeconds - 1) / 86400.0;
                })) << (dueAt - before) * 86400 << " s on";
                EXPECT_LE(dueAt, GetLocalDateTime() + (kPutOffSeconds + 1) / 86400.0);
                break;
            }
            case Decision::DoNotDial:
                // An answer with another cookie is no decision.
                ASSERT_EQ(session->DoAction(Bstr(u"DoNotDial"), Variant(shown.cookie + 1000), &cookie), S_OK);
                EXPECT_FALSE(Ended(session.Get()));
                ASSERT_EQ(session->DoAction(Bstr(u"DoNotDial"), Variant(shown.cookie), &cookie), S_OK);
                break;
            case Decision::None:
                break;
            }
        }
        // She lifts once the call was handed to her (its connection action returned).
        const auto handed = fixture.Attempts();
        if (!talking && Rings(ann.Get()) &&
            std::any_of(handed.begin(), handed.end(), [](const auto& a) { return a.first == "9600001"; })) {
            Hook(ann.Get(), true);
            talking = true;
        }
        if (talking && !hungUp && TalksToTheTrunk(ann.Get())) {
            Hook(ann.Get(), false);
            hungUp = true;
        }
        // Only the put-off request is left: the clock runs on faster until it comes back.
        const bool waitingForPutOff =
            hungUp && decided["9600002"] == 1 && decided["9600003"] == 1 && decided["9600004"] == 1;
        ::Testing::Eventually([&] {
            fixture.Far().Pump();
            return client->Previews().size() > seen;
        }, 100ms);
        fixture.Step(waitingForPutOff ? 1000ms : 250ms);
    }
    auto queueText = [&] {
        std::string text = "requests:";
        ComPtr<IACDCustomerSessionCollection> loaded;
        std::int32_t count = 0;
        if (queue->get_Sessions(loaded.Put()) == S_OK && loaded->get_Count(&count) == S_OK)
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<IACDCustomerSession> request;
                std::int32_t state = 0;
                Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
                if (loaded->get_Item(i, request.Put()) != S_OK) continue;
                request->get_State(&state);
                request->get_IsAvailableForDistribution(&available);
                std::string name = std::to_string(state);
                for (std::u16string_view known : CustomerSessionStateNames())
                    if (StateDisplayNames().CustomerSession(known) == state) name = Bstr(std::u16string(known)).Utf8();
                text += " " + NumberOf(request.Get()) + " " + name + (available ? " available" : "");
            }
        std::int32_t state = 0;
        Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
        desk->get_State(&state);
        desk->get_IsAvailableForDistribution(&available);
        std::string name = std::to_string(state);
        for (std::u16string_view known : AgentSessionStateNames())
            if (StateDisplayNames().AgentSession(known) == state) name = Bstr(std::u16string(known)).Utf8();
        return text + "; her desk " + name + (available ? " available" : "") + (Rings(ann.Get()) ? ", ringing" : "") +
               (talking ? ", lifted" : "") + (hungUp ? ", hung up" : "") + (TalksToTheTrunk(ann.Get()) ? ", talking" : "");
    };
    ASSERT_TRUE(finished()) << ::testing::PrintToString(decided) << queueText() << fixture.Log();
    // The last attempt, the busy one, has its result once the clock has moved on.
    ASSERT_TRUE(AdvanceUntil([&] { return fixture.Attempts().size() >= 2; }, 60s)) << fixture.Log();

    // Dialled twice, each after "Dial": the answered one reached her, the busy one is booked.
    auto attempts = fixture.Attempts();
    std::sort(attempts.begin(), attempts.end());
    EXPECT_EQ(attempts, (std::vector<std::pair<std::string, std::string>>{{"9600001", "Online"}, {"9600002", "Busy"}}));
    std::multiset<std::u16string> dialled;
    for (const auto& call : fixture.Far().Calls()) dialled.insert(call.number);
    EXPECT_EQ(dialled, (std::multiset<std::u16string>{u"9600001", u"9600002"}));
    EXPECT_TRUE(talking && hungUp) << "the answered call reached her";

    // Put off: "Preview Delayed", due again at the time she gave, shown again then.
    {
        SCOPED_TRACE("9600002");
        EXPECT_TRUE(watches["9600002"]->Saw(RequestState(u"Preview Delayed")));
        auto request = RequestOf(campaign.Get(), u"9600002");
        ASSERT_TRUE(request);
        std::int32_t busy = 0;
        ASSERT_TRUE(AdvanceUntil([&] { return request->GetAttemptsCount(OCM_ATTEMPT_RESULT_BUSY, &busy) == S_OK && busy == 1; },
                                 20s))
            << busy;
        // (Her date is the machine's, the distributor's runs on the PBX's clock from the same
        // start: the request comes back once the distributor's date has passed hers.)
        EXPECT_GE(shownAgainAt, dueAt - 1 / 86400.0) << "shown again " << (dueAt - shownAgainAt) * 86400 << " s early";
        Platform::DATE next = 0, last = 0;
        ASSERT_EQ(request->get_LastAttemptDate(&last), S_OK);
        ASSERT_EQ(request->get_NextAttemptDate(&next), S_OK);
        std::int32_t busyRedial = 0;
        ComPtr<ZEZOutboundCampaignProperties> settings;
        ASSERT_EQ(campaign->get_Properties(settings.Put()), S_OK);
        ASSERT_EQ(settings->get_BusyRedialTimeout(&busyRedial), S_OK);
        EXPECT_NEAR((next - last) * 86400, busyRedial, 1.0) << "redialled after the busy time-out";
        EXPECT_FALSE(Ended(sessions["9600002"].Get()));
    }
    // Dropped by her, and dropped for the list: closed, never dialled.
    {
        SCOPED_TRACE("9600003");
        EXPECT_TRUE(watches["9600003"]->Saw(RequestState(u"Preview Cancel Dial")));
        EXPECT_TRUE(::Testing::Eventually([&] { return Ended(sessions["9600003"].Get()); }));
    }
    {
        SCOPED_TRACE("9600004");
        EXPECT_EQ(shownEvents["9600004"]->Events().size(), 1u);
        EXPECT_TRUE(::Testing::Eventually([&] { return Ended(sessions["9600004"].Get()); }));
        EXPECT_FALSE(watches["9600004"]->Saw(RequestState(u"Preview Cancel Dial")));
    }
    // The shown previews offered her the start, cancel and postpone of the dial.
    EXPECT_EQ(shownEvents["9600001"]->Events().front(), (std::pair<std::int32_t, std::int32_t>{8, 0x1C0000}));
    // The campaign stops; a preview shown meanwhile (the busy request due again) is declined,
    // and her session closes once she is free.
    ASSERT_EQ(campaign->Stop(), S_OK);
    advices.clear();
    bool closed = false;
    for (int step = 0; step < 240 && !closed; ++step) {
        for (const auto& shown : client->Previews()) {
            std::int32_t cookie = 0;
            ComPtr<IACDCustomerSession> session;
            if (connection->GetCustomerSessionByID(Bstr::FromUtf8(shown.request), session.Put()) == S_OK &&
                !Ended(session.Get()))
                session->DoAction(Bstr(u"DoNotDial"), Variant(shown.cookie), &cookie);
        }
        closed = ::Testing::Eventually([&] { return desk->Close() == S_OK; }, 200ms);
        if (!closed) fixture.Step(250ms);
    }
    EXPECT_TRUE(closed) << queueText() << fixture.Log();
}

} // namespace
} // namespace KELvo::Outbound::Tests
