// The outbound request handler over the live distributor, with requests made through the
// campaign manager, a stand-in pacer that notes what is filed with it and a stand-in of the
// session handler's connect interface: the first offer queues the request once, a schedule
// takes it back and the next offer queues it with its priority then, the campaign's initial
// priority, availability in predictive and progressive campaigns, a preview campaign's
// requests shown to the agent before any call and the agent's decisions; a session already
// unloaded and a connect that fails over stand-ins.
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/Outbound/CampaignPlanner/tests/CampaignPlannerFixture.h"
#include "Components/Acd/Outbound/OutDialer/AttemptOutcome.h"
#include "Components/Acd/Outbound/OutDialer/OutboundRequestHandler.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Testing/OutboundStandIns.h"

#include <set>

namespace KELvo::Outbound::Planner::Tests {
namespace {

using Outbound::Testing::CNotes;
using Outbound::Testing::COutboundConnectStandIn;

// The pacer as the handler meets it: what is filed, with its priority, noted in order.
class CPacerStandIn final : public IRequestPacer {
public:
    void EnqueueRequest(IPacedRequest* request) override
    {
        std::lock_guard guard(lock_);
        if (!filed_.insert(request).second) return;
        lines_.push_back("enqueue " + std::to_string(request->RelativePriority()) + " " + request->CampaignId().Utf8());
    }
    void WithdrawRequest(IPacedRequest* request) override
    {
        std::lock_guard guard(lock_);
        if (filed_.erase(request)) lines_.push_back("withdraw");
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard guard(lock_);
        return lines_;
    }
    bool Filed(IPacedRequest& request)
    {
        std::lock_guard guard(lock_);
        return filed_.count(&request) != 0;
    }
    bool WaitForLines(std::size_t n)
    {
        return ::Testing::Eventually([&] { return Lines().size() >= n; });
    }

private:
    std::mutex lock_;
    std::set<IPacedRequest*> filed_;
    std::vector<std::string> lines_;
};

// An agent session's action results (the preview shown to the agent), noted.
class CAgentDeskStandIn final : public Platform::ComObject<CAgentDeskStandIn, IACDSessionNotification> {
public:
    HRESULT OnActionResult(std::int32_t cookie, const Bstr& action, const Variant& value) override
    {
        Variant text;
        Platform::ChangeType(text, value, Platform::VT_BSTR);
        notes.Note(action.Utf8() + " " + (text.Type() == Platform::VT_BSTR ? text.Str().Utf8() : "?") + " " +
                   std::to_string(cookie));
        return S_OK;
    }
    HRESULT OnStateChanged(std::int32_t) override { return S_OK; }
    HRESULT OnInitializationFinished() override { return S_OK; }
    CNotes notes;
};

Platform::DWORD AdviseOn(Platform::IUnknown* object, const Platform::IID& iid, Platform::IUnknown* sink)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    EXPECT_EQ(object->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(iid, point.Put()), S_OK);
    Platform::DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return cookie;
}

class OutboundRequestHandlerTest : public CampaignPlannerTest {
protected:
    void SetUp() override
    {
        CampaignPlannerTest::SetUp();
        if (HasFatalFailure()) return;
        Acd::RegisterStateNames(connection.Get());
    }
    void TearDown() override
    {
        // The requests end first (a distributed one with its call), then Ann's session.
        for (auto& s : sessions) s->Close();
        connect->LetGo();
        if (desk) {
            desk->Close();
            EXPECT_TRUE(::Testing::Eventually([&] {
                ComPtr<IACDCustomerSessionCollection> parties;
                std::int32_t n = -1;
                if (Platform::SUCCEEDED(desk->get_Parties(parties.Put())) && parties) parties->get_Count(&n);
                return n == 0;
            }));
        }
        desk.Reset();
        for (auto& h : handlers) {
            ComPtr<IACDCustomerSession> session = h->CustomerSession();
            if (session) session->Close();
            EXPECT_TRUE(::Testing::Eventually([&] { return !h->Subscribed(); })) << "the handler heard the end";
        }
        handlers.clear();
        sessions.clear();
        campaign.Reset();
        CampaignPlannerTest::TearDown();
    }

    // A campaign with its own settings.
    void MakeCampaign(OCM_DialingMode mode, bool preview = false, const char16_t* id = u"Dial")
    {
        campaign = AddCampaign(id, id);
        ASSERT_TRUE(campaign);
        ComPtr<ZEZOutboundCampaignProperties> settings;
        ASSERT_EQ(campaign->get_Properties(settings.Put()), S_OK);
        ASSERT_EQ(settings->put_InitialPriority(70), S_OK);
        ASSERT_EQ(settings->put_DialingMode(mode), S_OK);
        ASSERT_EQ(settings->put_PreviewModeEnabled(preview ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE), S_OK);
        ASSERT_EQ(settings->ApplyChanges(), S_OK) << Outbound::Tests::Description();
        // Only a queue of the predictive type dials predictively.
        if (mode == OCM_DM_PREDICTIVE) ASSERT_TRUE(Platform::SUCCEEDED(Queue(id)->put_QueueType(ACDQueueType_OutboundPredictive)));
    }
    // A request of the campaign (made with the campaign's initial priority, then given the
    // relative priority the distributor gives one made without, unless told otherwise), a
    // handler bound to it as the session handler binds one, and then the request offered.
    ComPtr<COutboundRequestHandler> Request(const char16_t* phone, std::optional<std::int32_t> priority = 50)
    {
        ComPtr<ZEZOutboundCampaignRequest> request;
        EXPECT_EQ(campaign->AddRequest(Bstr(phone), Bstr(u""), Bstr(u""), request.Put()), S_OK)
            << Outbound::Tests::Description();
        if (!request) return nullptr;
        if (priority) EXPECT_EQ(request->put_Priority(*priority), S_OK);
        Bstr id;
        EXPECT_EQ(request->get_RequestID(&id), S_OK);
        ComPtr<IACDCustomerSession> session;
        EXPECT_EQ(connection->GetCustomerSessionByID(id, session.Put()), S_OK);
        if (!session) return nullptr;
        auto handler = COutboundRequestHandler::Make();
        try {
            handler->Initialize(session.Get(), static_cast<IOutboundCallConnect*>(connect.Get()), &pacer, connection.Get());
        } catch (const Platform::ComError& e) {
            ADD_FAILURE() << e.what();
            return nullptr;
        }
        EXPECT_TRUE(handler->Subscribed());
        handlers.push_back(handler);
        sessions.push_back(session);
        EXPECT_EQ(request->ApplyChanges(), S_OK); // the request enters its queue
        return handler;
    }
    static bool Available(IACDCustomerSession* session)
    {
        Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
        EXPECT_EQ(session->get_IsAvailableForDistribution(&available), S_OK);
        return available != Platform::VARIANT_FALSE;
    }
    static std::int32_t RelativePriority(IACDCustomerSession* session)
    {
        std::int32_t p = 0;
        EXPECT_EQ(session->get_RelativePriority(&p), S_OK);
        return p;
    }
    static std::int32_t StateOf(IACDCustomerSession* session)
    {
        std::int32_t s = 0;
        EXPECT_EQ(session->get_State(&s), S_OK);
        return s;
    }
    static void Act(IACDCustomerSession* session, const char16_t* action, const Variant& value)
    {
        std::int32_t cookie = 0;
        ASSERT_EQ(session->DoAction(Bstr(action), value, &cookie), S_OK);
    }
    // Ann, a member of the campaign, free in the queue's ready state: the distributor pairs a
    // waiting request with her.
    void AnnIsFree()
    {
        ComPtr<IACDAgent> ann;
        ASSERT_EQ(admin->CreateAgent(Bstr(u"ann"), Bstr(u"Ann"), ann.Put()), S_OK);
        ASSERT_EQ(campaign->AddAgent(Bstr(u"ann")), S_OK) << Outbound::Tests::Description();
        ASSERT_EQ(campaign->put_SimultaneousCallsLimit(5), S_OK);
        ASSERT_EQ(campaign->Start(), S_OK);
        ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk.Put()), S_OK);
        AdviseOn(desk.Get(), IACDSessionNotification::iid, static_cast<IACDSessionNotification*>(deskSink.Get()));
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(desk->QueryInterface(IACDSessionManager::iid, manager.PutVoid()), S_OK);
        ASSERT_EQ(manager->FinishInitialization(), S_OK);
        ASSERT_TRUE(Platform::SUCCEEDED(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE)));
        std::int32_t ready = 0;
        ASSERT_EQ(Queue(u"Dial")->get_AgentAvailableStatus(&ready), S_OK);
        ASSERT_EQ(ann->put_State(ready), S_OK);
    }
    // The cookie of the preview shown to Ann, once it is shown.
    std::int32_t PreviewCookie(IACDCustomerSession* session)
    {
        Bstr id;
        EXPECT_EQ(session->get_SessionID(&id), S_OK);
        const std::string prefix = "PreviewCall " + id.Utf8() + " ";
        std::int32_t cookie = 0;
        EXPECT_TRUE(::Testing::Eventually([&] {
            for (const std::string& line : deskSink->notes.Lines())
                if (line.rfind(prefix, 0) == 0) cookie = std::stoi(line.substr(prefix.size()));
            return cookie != 0;
        })) << "no preview shown";
        return cookie;
    }
    bool Connected(const Bstr& id)
    {
        return ::Testing::Eventually([&] { return connect->notes->Has("Connect " + id.Utf8()); });
    }
    std::int32_t CustomerState(const char16_t* name) { return Acd::StateDisplayNames().CustomerSession(name); }

    CPacerStandIn pacer;
    ComPtr<COutboundConnectStandIn> connect = COutboundConnectStandIn::Make();
    ComPtr<ZEZOutboundCampaign> campaign;
    ComPtr<IACDAgentSession> desk;
    ComPtr<CAgentDeskStandIn> deskSink = CAgentDeskStandIn::Make();
    std::vector<ComPtr<COutboundRequestHandler>> handlers;
    std::vector<ComPtr<IACDCustomerSession>> sessions;
};

TEST_P(OutboundRequestHandlerTest, TheFirstOfferQueuesTheRequestAndAScheduleTakesItBack)
{
    ASSERT_NO_FATAL_FAILURE(MakeCampaign(OCM_DM_PROGRESSIVE));
    auto handler = Request(u"5553001");
    ASSERT_TRUE(handler);
    IACDCustomerSession* session = sessions.back().Get();
    ASSERT_TRUE(pacer.WaitForLines(1));
    EXPECT_EQ(pacer.Lines(), std::vector<std::string>{"enqueue 70 Dial"});
    // In a progressive campaign the distributor is told too.
    EXPECT_TRUE(::Testing::Eventually([&] { return Available(session); }));
    // An offer again without a schedule between does nothing.
    ASSERT_EQ(handler->OnPending(0, nullptr), S_OK);
    EXPECT_EQ(pacer.Lines(), std::vector<std::string>{"enqueue 70 Dial"});

    // Scheduled (from tomorrow on): withdrawn; offered again (the schedule gone): queued with
    // its priority of then.
    ComPtr<IActivationTime> activation;
    ASSERT_EQ(session->get_ActivationTime(activation.Put()), S_OK);
    const Platform::DATE now = LocalNow();
    ASSERT_EQ(activation->put_RecurrenceType(AT_RECURRENCE_DAILY), S_OK);
    ASSERT_EQ(activation->put_StartTime(now + 1 / 24.0), S_OK);
    ASSERT_EQ(activation->put_EndTime(now + 2 / 24.0), S_OK);
    ASSERT_EQ(activation->Change(), S_OK);
    ASSERT_TRUE(pacer.WaitForLines(2));
    EXPECT_EQ(pacer.Lines()[1], "withdraw");
    ASSERT_EQ(session->put_RelativePriority(65), S_OK);
    ASSERT_EQ(activation->put_RecurrenceType(AT_RECURRENCE_ONCE), S_OK);
    ASSERT_EQ(activation->put_StartTime(0), S_OK);
    ASSERT_EQ(activation->put_EndTime(0), S_OK);
    ASSERT_EQ(activation->Change(), S_OK);
    ASSERT_TRUE(pacer.WaitForLines(3));
    EXPECT_EQ(pacer.Lines()[2], "enqueue 65 Dial");
    EXPECT_EQ(connect->notes->Lines(), std::vector<std::string>{}) << "nothing dialled without an agent";
}

// A request put off with only a next activation time (what the agent's "dial later" and the
// campaign manager's next attempt date set) leaves the pacer and the distributor's offer, and
// comes back to both at that time of the distributor's clock.
TEST_P(OutboundRequestHandlerTest, ARequestPutOffToADateComesBackThen)
{
    ASSERT_NO_FATAL_FAILURE(MakeCampaign(OCM_DM_PROGRESSIVE));
    // From here on the distributor's request timers and local time run on the case's clock.
    Acd::CTimerManager timers(clock);
    Acd::SharedInstanceUse<Acd::CEngineCore> engine;
    const Platform::DATE origin = Acd::GetLocalDateTime();
    const auto start = clock.now();
    Acd::SetLocalDateSource([this, origin, start] {
        return origin + std::chrono::duration<double>(clock.now() - start).count() / 86400.0;
    });
    engine->Requests().timers = &timers;
    {
        auto handler = Request(u"5553008");
        ASSERT_TRUE(handler);
        IACDCustomerSession* session = sessions.back().Get();
        ASSERT_TRUE(pacer.WaitForLines(1));
        EXPECT_TRUE(::Testing::Eventually([&] { return Available(session); }));

        ComPtr<IActivationTime> activation;
        ASSERT_EQ(session->get_ActivationTime(activation.Put()), S_OK);
        ASSERT_EQ(activation->put_NextActivationTime(Acd::GetLocalDateTime() + 10 / 1440.0), S_OK);
        ASSERT_EQ(activation->Change(), S_OK);
        ASSERT_TRUE(pacer.WaitForLines(2));
        EXPECT_EQ(pacer.Lines()[1], "withdraw");
        EXPECT_TRUE(::Testing::Eventually([&] { return !Available(session); }));

        clock.advance(std::chrono::minutes(11));
        ASSERT_TRUE(pacer.WaitForLines(3)) << "not back at its date";
        EXPECT_EQ(pacer.Lines(), (std::vector<std::string>{"enqueue 70 Dial", "withdraw", "enqueue 70 Dial"}));
        EXPECT_TRUE(::Testing::Eventually([&] { return Available(session); }));
        EXPECT_EQ(session->Close(), S_OK);
        EXPECT_TRUE(::Testing::Eventually([&] { return !handler->Subscribed(); }));
    }
    engine->Requests().timers = nullptr;
    Acd::SetLocalDateSource({});
}

TEST_P(OutboundRequestHandlerTest, TheCampaignsInitialPriorityReplacesOnlyTheDefault)
{
    ASSERT_NO_FATAL_FAILURE(MakeCampaign(OCM_DM_PREDICTIVE));
    struct Case {
        std::optional<std::int32_t> created;
        std::int32_t expected;
    };
    // Left as made, a request has the initial priority already.
    for (const Case c : {Case{40, 40}, Case{50, 70}, Case{std::nullopt, 70}}) {
        auto handler = Request(u"5553002", c.created);
        ASSERT_TRUE(handler);
        EXPECT_EQ(RelativePriority(sessions.back().Get()), c.expected);
        EXPECT_EQ(handler->RelativePriority(), c.expected);
        EXPECT_TRUE(::Testing::Eventually([&] { return pacer.Filed(*handler); }));
    }
}

TEST_P(OutboundRequestHandlerTest, AvailabilityReachesTheDistributorOnlyOutsidePredictiveCampaigns)
{
    for (OCM_DialingMode mode : {OCM_DM_PREDICTIVE, OCM_DM_PROGRESSIVE}) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(MakeCampaign(mode, false, mode == OCM_DM_PREDICTIVE ? u"Predictive" : u"Progressive"));
        auto handler = Request(u"5553003");
        ASSERT_TRUE(handler);
        IACDCustomerSession* session = sessions.back().Get();
        const bool told = mode != OCM_DM_PREDICTIVE;
        ASSERT_TRUE(::Testing::Eventually([&] { return pacer.Filed(*handler); }));
        EXPECT_TRUE(::Testing::Eventually([&] { return Available(session) == told; }));
        ASSERT_NO_FATAL_FAILURE(Act(session, u"SetAvailableForDistribution", Variant(false)));
        EXPECT_TRUE(::Testing::Eventually([&] { return !pacer.Filed(*handler) && !Available(session); }));
        ASSERT_NO_FATAL_FAILURE(Act(session, u"SetAvailableForDistribution", Variant(true)));
        EXPECT_TRUE(::Testing::Eventually([&] { return pacer.Filed(*handler); }));
        EXPECT_TRUE(::Testing::Eventually([&] { return Available(session) == told; }));
        // A dialling attempt tells the handler of its end through the session notification
        // it asks the handler for: "SetAvailableForDistribution" with a short 0 until the
        // redial is set, so the request is not dialled again once the attempt lets go.
        ComPtr<IACDSessionNotification> attemptSink;
        ASSERT_EQ(handler->QueryInterface(IACDSessionNotification::iid, attemptSink.PutVoid()), S_OK);
        Variant zero;
        zero.SetI2(0);
        EXPECT_EQ(attemptSink->OnActionResult(0, Bstr(u"SetAvailableForDistribution"), zero), S_OK);
        EXPECT_FALSE(pacer.Filed(*handler));
        EXPECT_FALSE(Available(session));
        ASSERT_NO_FATAL_FAILURE(Act(session, u"SetAvailableForDistribution", Variant(true)));
        EXPECT_TRUE(::Testing::Eventually([&] { return pacer.Filed(*handler); }));
        EXPECT_TRUE(::Testing::Eventually([&] { return Available(session) == told; }));
        // Only the low 16 bits of the value count: 0x10000 reads as false.
        ASSERT_NO_FATAL_FAILURE(Act(session, u"SetAvailableForDistribution", Variant(0x10000)));
        EXPECT_TRUE(::Testing::Eventually([&] { return !pacer.Filed(*handler) && !Available(session); }));
        ASSERT_NO_FATAL_FAILURE(Act(session, u"SetAvailableForDistribution", Variant(true)));
        // "FinishOutbound" lets the request go.
        ASSERT_NO_FATAL_FAILURE(Act(session, u"FinishOutbound", Variant()));
        EXPECT_TRUE(::Testing::Eventually([&] { return !handler->Subscribed() && !pacer.Filed(*handler); }));
        // The actions reach the handler in order: by now every one of them has been carried out.
        EXPECT_EQ(Available(session), told);
    }
}

// The pacer files a request again by itself when an attempt of it fails; a request that ends
// or goes back to the database afterwards is taken out of the pacer all the same.
TEST_P(OutboundRequestHandlerTest, ARequestThePacerFiledAgainLeavesItWhenItsSessionEnds)
{
    ASSERT_NO_FATAL_FAILURE(MakeCampaign(OCM_DM_PREDICTIVE));
    auto handler = Request(u"5553005");
    ASSERT_TRUE(handler);
    IACDCustomerSession* session = sessions.back().Get();
    ASSERT_TRUE(::Testing::Eventually([&] { return pacer.Filed(*handler); }));
    ASSERT_NO_FATAL_FAILURE(Act(session, u"SetAvailableForDistribution", Variant(false)));
    ASSERT_TRUE(::Testing::Eventually([&] { return !pacer.Filed(*handler); }));
    pacer.EnqueueRequest(handler.Get()); // the failed attempt's return, the handler not told
    ASSERT_EQ(session->Close(), S_OK);
    EXPECT_TRUE(::Testing::Eventually([&] { return !handler->Subscribed(); }));
    EXPECT_FALSE(pacer.Filed(*handler));
}

TEST_P(OutboundRequestHandlerTest, AProgressiveRequestIsDialledWhenItMeetsAnAgent)
{
    ASSERT_NO_FATAL_FAILURE(MakeCampaign(OCM_DM_PROGRESSIVE));
    auto handler = Request(u"5553004");
    ASSERT_TRUE(handler);
    Bstr id;
    ASSERT_EQ(sessions.back()->get_SessionID(&id), S_OK);
    ASSERT_NO_FATAL_FAILURE(AnnIsFree());
    EXPECT_TRUE(Connected(id)) << ::testing::PrintToString(connect->notes->Lines());
}

TEST_P(OutboundRequestHandlerTest, APreviewIsShownBeforeAnyCallAndTheAgentDecides)
{
    ASSERT_NO_FATAL_FAILURE(MakeCampaign(OCM_DM_PROGRESSIVE, /*preview*/ true));
    auto dial = Request(u"5553005");
    auto later = Request(u"5553006");
    auto never = Request(u"5553007");
    ASSERT_TRUE(dial && later && never);
    ASSERT_NO_FATAL_FAILURE(AnnIsFree());
    // One request at a time reaches her; each is shown, then decided.
    std::set<IACDCustomerSession*> decided;
    for (int round = 0; round < 3; ++round) {
        IACDCustomerSession* shown = nullptr;
        std::int32_t cookie = 0;
        ASSERT_TRUE(::Testing::Eventually([&] {
            for (auto& s : sessions) {
                if (decided.count(s.Get()) || StateOf(s.Get()) != CustomerState(u"Preview")) continue;
                shown = s.Get();
                return true;
            }
            return false;
        })) << "round " << round << " states " << StateOf(sessions[0].Get()) << " " << StateOf(sessions[1].Get()) << " "
            << StateOf(sessions[2].Get()) << " preview " << CustomerState(u"Preview") << " desk "
            << ::testing::PrintToString(deskSink->notes.Lines());
        cookie = PreviewCookie(shown);
        EXPECT_TRUE(connect->notes->Lines().empty()) << "no call before the decision";
        decided.insert(shown);
        Bstr id;
        ASSERT_EQ(shown->get_SessionID(&id), S_OK);
        if (shown == sessions[0].Get()) {
            ASSERT_NO_FATAL_FAILURE(Act(shown, u"Dial", Variant(cookie)));
            ASSERT_TRUE(Connected(id));
            // The call ends with the request.
            ASSERT_EQ(shown->Close(), S_OK);
            connect->LetGo();
            connect->notes->Clear();
        } else if (shown == sessions[1].Get()) {
            const Platform::DATE before = LocalNow();
            ASSERT_NO_FATAL_FAILURE(Act(shown, u"DialLater", ArrayOf({Variant(cookie), Variant(300)})));
            ASSERT_TRUE(::Testing::Eventually([&] { return StateOf(shown) != CustomerState(u"Preview"); }));
            ComPtr<IActivationTime> activation;
            ASSERT_EQ(shown->get_ActivationTime(activation.Put()), S_OK);
            Platform::DATE next = 0;
            ASSERT_TRUE(::Testing::Eventually([&] {
                activation.Reset();
                return shown->get_ActivationTime(activation.Put()) == S_OK &&
                       activation->get_NextActivationTime(&next) == S_OK && next >= before + 299 / 86400.0;
            })) << (next - before) * 86400 << " s on, state " << StateOf(shown);
            EXPECT_LE(next, LocalNow() + 301 / 86400.0);
            EXPECT_TRUE(handlers[1]->Subscribed());
        } else {
            ASSERT_NO_FATAL_FAILURE(Act(shown, u"DoNotDial", Variant(cookie)));
            // The request is closed: its handler hears of the end.
            ASSERT_TRUE(::Testing::Eventually([&] { return !handlers[2]->Subscribed(); }));
        }
    }
    EXPECT_TRUE(connect->notes->Lines().empty());
}

// A session that rests in the database already: nothing but its state is read.
class CUnloadedSessionStandIn final
    : public Platform::ComObject<CUnloadedSessionStandIn, Platform::DispatchImpl<Outbound::Testing::IACDCustomerSessionDefaults>,
                                 Platform::ConnectionPointContainerImpl> {
public:
    CUnloadedSessionStandIn()
    {
        points[0] = &AddConnectionPoint(IACDSessionHandlerNotification::iid);
        points[1] = &AddConnectionPoint(IACDRequestNotification::iid);
    }
    Platform::ConnectionPoint* points[2];
    HRESULT get_Unloaded(Platform::VARIANT_BOOL* out) override { return *out = Platform::VARIANT_TRUE, S_OK; }
};

TEST(OutboundRequestHandlerUnloadedTest, ASessionAlreadyUnloadedIsNotSubscribed)
{
    auto session = CUnloadedSessionStandIn::Make();
    CPacerStandIn pacer;
    auto handler = COutboundRequestHandler::Make();
    ASSERT_NO_THROW(handler->Initialize(session.Get(), nullptr, &pacer, nullptr));
    EXPECT_FALSE(handler->Subscribed());
    EXPECT_FALSE(session->points[0]->HasSinks());
    EXPECT_FALSE(session->points[1]->HasSinks());
    // Offers it might still hear change nothing.
    EXPECT_EQ(handler->OnAction(1, Bstr(u"SetAvailableForDistribution"), Variant(true)), S_OK);
    EXPECT_TRUE(pacer.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, OutboundRequestHandlerTest, ::testing::Values(Backend::Sqlite), BackendName);

} // namespace
} // namespace KELvo::Outbound::Planner::Tests
