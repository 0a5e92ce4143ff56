// The outbound session handler loaded as an active object over the live distributor on the
// module's virtual clock: the sessions it serves and the ones it ignores (with the
// rate-limited warning for requests of inbound queues), the outbound IVR agent's membership
// of automatic campaigns, the campaigns it hands the pacer, the states it registers, and the
// start of an outbound call, whose block runs on a thread of its own and whose later
// failure hands the request back to the distributor; the wait for the server's starter
// service.
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/Outbound/CampaignPlanner/tests/CampaignPlannerFixture.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerObject.h"
#include "Components/Acd/Outbound/OutDialer/OutboundCounters.h"
#include "Components/Acd/Outbound/OutDialer/OutboundRequestHandler.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/PredictivePacer.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/ServiceLocator.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Service/ServiceManager.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/OutboundStandIns.h"

#include <future>
#include <set>

namespace KELvo::Outbound::Planner::Tests {
namespace {

using namespace std::chrono_literals;

// The configured block: each run notes what it was given and waits until the case gives
// the runs their result, or until its stop event fires.
class CBlockStandIn final : public Platform::ComObject<CBlockStandIn, IServiceBlock> {
public:
    // Notes one line about its arguments, then polls until End has set a result or the stop event
    // fires. A complete call gives "run service type 0 distribution"; a null service or
    // distribution shows as " -".
    HRESULT Run(Platform::IDispatchEx* service, Platform::IDispatchEx* session, Platform::IDispatchEx* params,
                IEventObject* stop) override
    {
        std::string line = "run";
        try {
            line += service ? " service" : " -";
            line += " type " + std::to_string(ServiceBlocks::GetByName(session, Bstr(u"AgentConnectionType")).I4());
            line += ServiceBlocks::GetByName(params, Bstr(u"Distribution")).Dispatch() ? " distribution" : " -";
        } catch (...) {
            // A property that cannot be read becomes part of the line, so the case sees a text
            // that does not match, and no exception leaves the COM method.
            line += " unreadable";
        }
        {
            // The line is added before the wait begins, so a case that sees it knows that the run
            // is under way.
            std::lock_guard guard(lock_);
            lines_.push_back(line);
        }
        for (;;) {
            {
                std::lock_guard guard(lock_);
                // The result is looked at before the stop event and stays set, so after End each
                // later run returns with it at once.
                if (result_) return *result_;
            }
            // The lock is not held during this wait, so End and Lines can get in. The 20 ms are
            // also the polling interval for the result.
            if (stop && stop->Wait(20) == S_OK) {
                std::lock_guard guard(lock_);
                // Only a run ended by its stop event leaves this line, which tells it from one
                // ended by End.
                lines_.push_back("stopped");
                return S_FALSE;
            }
        }
    }
    void End(HRESULT hr)
    {
        std::lock_guard guard(lock_);
        result_ = hr;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::optional<HRESULT> result_;
};

class OutDialerHandlerTest : public CampaignPlannerTest {
protected:
    // The module's time moves only when a case advances the clock, so periods of a minute or two
    // can be tested to the second.
    bool VirtualTime() const override { return true; }
    void SetUp() override
    {
        CampaignPlannerTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function; without this check
        // the rest would run on a half-made fixture.
        if (HasFatalFailure()) return;
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), S_OK);
        Acd::Tests::RegisterClassObject(CLSID_ServiceLocator, &Orb::CreateServiceLocator, &locatorCookie_);
        // The module keeps a pointer to a member of this fixture, so TearDown has to clear it
        // before the fixture is destroyed.
        SetServerServiceManager(&services);
        Platform::EventLog::AddSink(events);
    }
    void TearDown() override
    {
        for (auto& s : opened) s->Close();
        opened.clear();
        if (dialer) dialer->Unload();
        dialer.Reset();
        desk.Reset();
        campaign.Reset();
        Platform::EventLog::RemoveSink(events);
        SetServerServiceManager(nullptr);
        Platform::CoRevokeClassObject(locatorCookie_);
        CampaignPlannerTest::TearDown();
    }

    void Load()
    {
        ASSERT_EQ(CreateOutDialer(nullptr, IActiveObject::iid, dialer.PutVoid()), S_OK);
        // The reader stands for the stored settings. The block is passed inside a pool, the object
        // from which the handler takes one for each run; the cast through IWorkingObjectPool says
        // which base supplies the IUnknown.
        auto reader = ::Testing::CConfigReaderStandIn::Make(std::map<std::u16string, Variant>{
            {u"ServiceBlock", Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(pool.Get())))},
            {u"SessionType", Variant(u"Outbound")}});
        std::int32_t flags = 0;
        ASSERT_EQ(dialer->Load(static_cast<IConfigObjectReader*>(reader.Get()), &flags), S_OK)
            << Outbound::Tests::Description();
        EXPECT_EQ(flags, 0x111);
    }
    CPredictivePacer* Pacer()
    {
        ComPtr<IOutDialerPacing> pacing;
        EXPECT_EQ(dialer->QueryInterface(IOutDialerPacing::iid, pacing.PutVoid()), S_OK);
        // The interface reference ends here, so the plain pointer returned relies on the dialer
        // member to keep the handler alive.
        return pacing ? pacing->Pacer() : nullptr;
    }
    void MakeCampaign(const char16_t* id, OCM_DialingMode mode)
    {
        // The member keeps the campaign made last: after "Plain" and then "Paced", a later SetMode
        // changes "Paced".
        campaign = AddCampaign(id, id);
        ASSERT_TRUE(campaign);
        SetMode(mode);
    }
    void SetMode(OCM_DialingMode mode)
    {
        ComPtr<ZEZOutboundCampaignProperties> settings;
        ASSERT_EQ(campaign->get_Properties(settings.Put()), S_OK);
        ASSERT_EQ(settings->put_DialingMode(mode), S_OK);
        // The limit is a mark as well: a case that reads 30 back from the pacer knows that these
        // settings have arrived there.
        ASSERT_EQ(settings->put_MaxAbandonedRate(30), S_OK);
        ASSERT_EQ(settings->ApplyChanges(), S_OK) << Outbound::Tests::Description();
    }
    std::set<std::string> Members(const char16_t* queueId)
    {
        std::set<std::string> out;
        ComPtr<IACDAgentCollection> agents;
        std::int32_t count = 0;
        // A failure gives the set {"?"} and not an empty one, or a wait for a queue without
        // members would be satisfied by an error.
        if (Platform::FAILED(Queue(queueId)->get_Agents(agents.Put())) || !agents ||
            Platform::FAILED(agents->get_Count(&count)))
            return {"?"};
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IACDAgent> agent;
            Bstr login;
            // An agent that cannot be read adds an empty name, so the set does not pass for the
            // expected one.
            if (Platform::SUCCEEDED(agents->get_Item(i, agent.Put())) && agent) agent->get_LoginName(&login);
            out.insert(login.Utf8());
        }
        return out;
    }
    // Entries of other sources or with other event identifiers are left out, so the cases can
    // count exactly.
    std::vector<Platform::EventLog::EventEntry> Warnings()
    {
        std::vector<Platform::EventLog::EventEntry> out;
        for (const auto& e : events->Entries())
            if (e.source == "Outbound Module" && e.id == 0x80040309u) out.push_back(e);
        return out;
    }
    ComPtr<IACDAgent> AddAgent(const char16_t* login)
    {
        ComPtr<IACDAgent> agent;
        EXPECT_EQ(admin->CreateAgent(Bstr(login), Bstr(login), agent.Put()), S_OK);
        return agent;
    }

    Outbound::Testing::CServicesStandIn services;
    ComPtr<CBlockStandIn> block = CBlockStandIn::Make();
    ComPtr<::Testing::CObjectPool> pool =
        ::Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(block.Get())));
    std::shared_ptr<Platform::EventLog::MemorySink> events = std::make_shared<Platform::EventLog::MemorySink>();
    ComPtr<IActiveObject> dialer;
    ComPtr<ZEZOutboundCampaign> campaign;
    ComPtr<IACDAgentSession> desk;
    // Sessions opened by a case are held here so that TearDown can close them before the handler
    // is unloaded.
    std::vector<ComPtr<IACDCustomerSession>> opened;

private:
    Platform::DWORD locatorCookie_ = 0;
};

TEST_P(OutDialerHandlerTest, InboundQueueRequestsAreCountedIntoOneWarningAndOtherTypesIgnored)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    ComPtr<IACDQueue> inbound;
    ASSERT_EQ(admin->CreateQueue(Bstr(u"Inbound"), Bstr(u"In"), inbound.Put()), S_OK);
    ASSERT_TRUE(Platform::SUCCEEDED(inbound->put_QueueType(ACDQueueType_Inbound)));
    // The warning object outlives the case and may already have written an entry, which is why the
    // clock is first moved past its two-minute period.
    CRateLimitedWarning& warning = InboundRequestsWarning();
    const auto open = [&](const char16_t* type) {
        ComPtr<IACDCustomerSession> session;
        EXPECT_EQ(inbound->OpenCustomerSession(Bstr(type), Platform::VARIANT_FALSE, session.Put()), S_OK);
        if (session) opened.push_back(session);
    };
    // A session of another type is not the handler's: no warning, nothing counted.
    clock.advance(121s);
    open(u"Inbound");
    open(u"Outbound");
    ASSERT_TRUE(::Testing::Eventually([&] { return Warnings().size() == 1; }));
    EXPECT_EQ(Warnings()[0].inserts, std::vector<std::string>{"1"}) << "the other type was not counted";
    EXPECT_EQ(Warnings()[0].type, Platform::EventLog::EventType::Warning);
    EXPECT_EQ(Warnings()[0].category, 0);

    // 999 more within two minutes: counted, not written.
    for (int i = 0; i < 999; ++i) open(u"Outbound");
    // The sessions are handled on other threads, so the count is awaited before the clock moves; a
    // request handled late would be judged at the later time. Exactly 999 also shows that neither
    // of the first two sessions was left in the count.
    ASSERT_TRUE(::Testing::Eventually([&] { return warning.Pending() == 999; })) << warning.Pending();
    // 119 seconds after the first entry the period still holds, so the next request raises the
    // count to 1000 and writes nothing.
    clock.advance(119s);
    open(u"Outbound");
    ASSERT_TRUE(::Testing::Eventually([&] { return warning.Pending() == 1000; })) << warning.Pending();
    EXPECT_EQ(Warnings().size(), 1u);
    // Past the period the next one writes the count since the last entry.
    clock.advance(2s);
    // At 121 seconds the request writes an entry with itself included: 999 + 1 + 1 = 1001. The
    // count then starts again from zero.
    open(u"Outbound");
    ASSERT_TRUE(::Testing::Eventually([&] { return Warnings().size() == 2; }));
    EXPECT_EQ(Warnings()[1].inserts, std::vector<std::string>{"1001"});
    EXPECT_EQ(warning.Pending(), 0u);
}

TEST_P(OutDialerHandlerTest, AnAutomaticCampaignKeepsOnlyTheIvrAgentAndLosesItWhenSwitchedAway)
{
    AddAgent(u"KELVO\\Autoinformer");
    AddAgent(u"ann");
    AddAgent(u"bob");
    ASSERT_NO_FATAL_FAILURE(MakeCampaign(u"Auto", OCM_DM_PROGRESSIVE));
    ASSERT_EQ(campaign->AddAgent(Bstr(u"ann")), S_OK) << Outbound::Tests::Description();
    ASSERT_EQ(campaign->AddAgent(Bstr(u"bob")), S_OK) << Outbound::Tests::Description();
    // The campaign and its members exist before the load, so the handler has to find them by
    // itself and not through a change event.
    ASSERT_NO_FATAL_FAILURE(Load());
    // Progressive: the members stay, the IVR agent is not added.
    EXPECT_TRUE(::Testing::Eventually([&] { return Pacer() && Pacer()->CampaignState(u"Auto").has_value(); }));
    // This is checked once the pacer knows the campaign. Earlier, ann and bob would be there
    // simply because the handler had not looked yet.
    EXPECT_EQ(Members(u"Auto"), (std::set<std::string>{"ann", "bob"}));

    ASSERT_NO_FATAL_FAILURE(SetMode(OCM_DM_AUTOMATIC));
    EXPECT_TRUE(::Testing::Eventually([&] { return Members(u"Auto") == std::set<std::string>{"KELVO\\Autoinformer"}; }))
        << ::testing::PrintToString(Members(u"Auto"));
    // Leaving the automatic mode takes the IVR agent away but does not bring ann and bob back, so
    // the queue ends up empty.
    ASSERT_NO_FATAL_FAILURE(SetMode(OCM_DM_PREVIEW));
    EXPECT_TRUE(::Testing::Eventually([&] { return Members(u"Auto").empty(); }))
        << ::testing::PrintToString(Members(u"Auto"));
}

TEST_P(OutDialerHandlerTest, OnlyAQueueOfThePredictiveTypeIsPacedPredictively)
{
    ASSERT_NO_FATAL_FAILURE(MakeCampaign(u"Plain", OCM_DM_PREDICTIVE));
    ASSERT_NO_FATAL_FAILURE(MakeCampaign(u"Paced", OCM_DM_PREDICTIVE));
    // Both campaigns have the predictive mode and the same limit; the type of the queue is the one
    // difference that the checks below can show.
    ASSERT_TRUE(Platform::SUCCEEDED(Queue(u"Paced")->put_QueueType(ACDQueueType_OutboundPredictive)));
    ASSERT_EQ(Queue(u"Plain")->put_QueueType(ACDQueueType_Outbound), S_OK);
    ASSERT_NO_FATAL_FAILURE(Load());
    CPredictivePacer* pacer = Pacer();
    ASSERT_TRUE(pacer);
    // Registered with the campaign's settings (the abandon limit of both is 30).
    const auto applied = [&](const char16_t* id) {
        // The state is empty until the campaign is registered, and the limit shows that its
        // settings were applied too. Without this wait, "Plain" could read as not predictive only
        // because nothing had arrived yet.
        auto state = pacer->CampaignState(id);
        return state && state->abandonLimit == 30;
    };
    ASSERT_TRUE(::Testing::Eventually([&] { return applied(u"Plain") && applied(u"Paced"); }));
    EXPECT_FALSE(pacer->CampaignState(u"Plain")->predictive);
    EXPECT_TRUE(pacer->CampaignState(u"Paced")->predictive);
    // A change of the settings reaches the pacer.
    ASSERT_NO_FATAL_FAILURE(SetMode(OCM_DM_PROGRESSIVE));
    // SetMode acted on "Paced", the campaign made last. Its queue keeps the predictive type, so
    // here the mode alone switches predictive pacing off.
    EXPECT_TRUE(::Testing::Eventually([&] { return !pacer->CampaignState(u"Paced")->predictive; }));
}

// A request distributed to an agent on real time: the distributor's pauses between loads of
// requests and its time-outs of a distribution run on the module's clock, which a virtual
// one would have to move through both.
class OutDialerConnectTest : public OutDialerHandlerTest {
protected:
    bool VirtualTime() const override { return false; }
};

TEST_P(OutDialerConnectTest, AConnectReturnsOnceTheRunHasBegunAndALaterFailureMakesTheRequestUnloadable)
{
    ASSERT_NO_FATAL_FAILURE(MakeCampaign(u"Dial", OCM_DM_PROGRESSIVE));
    ComPtr<IACDAgent> ann = AddAgent(u"ann");
    ASSERT_EQ(campaign->AddAgent(Bstr(u"ann")), S_OK) << Outbound::Tests::Description();
    ASSERT_EQ(campaign->put_SimultaneousCallsLimit(5), S_OK);
    ASSERT_NO_FATAL_FAILURE(Load());
    COutboundCounters counters;
    ASSERT_EQ(counters.Open(), S_OK);
    // Load sets the counters to zero, so the 1 expected after the first run comes from this case
    // alone.
    EXPECT_EQ(counters.Value(kOutboundConnectionsCounter), 0u);

    ComPtr<ZEZOutboundCampaignRequest> request;
    ASSERT_EQ(campaign->AddRequest(Bstr(u"5553001"), Bstr(u""), Bstr(u""), request.Put()), S_OK)
        << Outbound::Tests::Description();
    ASSERT_EQ(request->ApplyChanges(), S_OK);
    Bstr id;
    ASSERT_EQ(request->get_RequestID(&id), S_OK);
    ComPtr<IACDCustomerSession> session;
    // The request's identifier is also that of its customer session. The request has to be applied
    // first, so that the session can be found by it.
    ASSERT_EQ(connection->GetCustomerSessionByID(id, session.Put()), S_OK);

    // Ann is free: the distributor pairs the request with her and the handler's request
    // handler starts the call.
    ASSERT_EQ(campaign->Start(), S_OK);
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk.Put()), S_OK);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(desk->QueryInterface(IACDSessionManager::iid, manager.PutVoid()), S_OK);
    ASSERT_EQ(manager->FinishInitialization(), S_OK);
    ASSERT_TRUE(Platform::SUCCEEDED(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE)));
    std::int32_t ready = 0;
    // The queue says which state number counts as available; state numbers are given out at
    // registration and should not be written down as constants.
    ASSERT_EQ(Queue(u"Dial")->get_AgentAvailableStatus(&ready), S_OK);
    ASSERT_EQ(ann->put_State(ready), S_OK);
    ASSERT_TRUE(::Testing::Eventually([&] { return block->Lines().size() == 1; })) << "no run";
    EXPECT_EQ(block->Lines()[0], "run service type 0 distribution");
    // The counter has already moved while the run is still waiting, so it counts calls begun and
    // not calls completed.
    EXPECT_EQ(counters.Value(kOutboundConnectionsCounter), 1u);
    // The run goes on while the request may not be unloaded.
    const auto unloadable = [&] {
        Platform::VARIANT_BOOL value = Platform::VARIANT_FALSE;
        EXPECT_EQ(session->get_Unloadable(&value), S_OK);
        return value != Platform::VARIANT_FALSE;
    };
    // The block has no result yet, so the run is still going and the distributor must keep the
    // session loaded.
    EXPECT_FALSE(unloadable());
    // Every run fails from now on (once a failed run lets its distribution go the
    // distributor may offer the request again).
    block->End(Platform::E_FAIL);
    EXPECT_TRUE(::Testing::Eventually(unloadable)) << ::testing::PrintToString(block->Lines());
    // This session is not among the opened ones that TearDown closes, so the case closes it
    // itself.
    session->Close();
}

TEST_P(OutDialerHandlerTest, UnloadingStopsTheRunsStillGoing)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    ComPtr<IOutboundCallConnect> connect;
    ASSERT_EQ(dialer->QueryInterface(IOutboundCallConnect::iid, connect.PutVoid()), S_OK);
    auto customer = Outbound::Testing::CCustomerSessionStandIn::Make(std::make_shared<Outbound::Testing::CNotes>());
    auto distribution = Outbound::Testing::CDistributionStandIn::Make(customer, customer->notes);
    auto request = Outbound::Testing::CRequestStandIn::Make(customer->notes);
    // The call succeeds although the block has no result, which shows that the caller does not
    // wait for the run to end.
    ASSERT_EQ(connect->ConnectOutboundCall(distribution.Get(), nullptr, request.Get()), S_OK)
        << Outbound::Tests::Description();
    // Without this wait Unload might come before the run began, and there would be nothing to
    // stop.
    ASSERT_TRUE(::Testing::Eventually([&] { return block->Lines().size() == 1; }));
    // The lines are compared right after this without polling, so Unload must return only when the
    // stopped run has ended. TearDown unloads again, so a second call has to be harmless.
    ASSERT_EQ(dialer->Unload(), S_OK);
    EXPECT_EQ(block->Lines(), (std::vector<std::string>{block->Lines()[0], "stopped"}));
    // Unloaded: no more runs.
    EXPECT_TRUE(Platform::FAILED(connect->ConnectOutboundCall(distribution.Get(), nullptr, request.Get())));
}

TEST_P(OutDialerHandlerTest, TheServerServiceIsAskedEverySecondForAMinute)
{
    ASSERT_NO_FATAL_FAILURE(Load());
    ComPtr<IOutboundCallConnect> connect;
    ASSERT_EQ(dialer->QueryInterface(IOutboundCallConnect::iid, connect.PutVoid()), S_OK);
    // The state is set before the call starts, so its first query already finds the service
    // pending.
    services.state = Platform::Service::SERVICE_START_PENDING;
    // The call blocks until the service runs or the minute is over, so it gets a thread of its own
    // while this one moves the clock.
    auto call = std::async(std::launch::async, [&] { return connect->ConnectOutboundCall(nullptr, nullptr, nullptr); });
    // A case that stops early unloads the handler first, which ends the wait.
    struct Unloader {
        IActiveObject* dialer;
        // The order of declaration matters: this object is destroyed before the future, whose
        // destructor waits for the call. Without the unload a failed assertion would leave that
        // wait without an end, as nobody moves the clock any more.
        ~Unloader() { dialer->Unload(); }
    } unloader{dialer.Get()};
    for (int second = 1; second <= 60; ++second) {
        // The query of each second is awaited before the clock moves, so the handler cannot miss a
        // step and the counts stay exact.
        ASSERT_TRUE(::Testing::Eventually([&] { return services.queries >= second; })) << second;
        ASSERT_EQ(call.wait_for(0s), std::future_status::timeout) << second;
        clock.advance(1s);
    }
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(call.get(), static_cast<HRESULT>(0x80070426));
    // The first query is made at once and one more follows each of the 60 seconds: 1 + 60 = 61.
    EXPECT_EQ(services.queries, 61);
    // The next call asks again; once the service runs it is not asked any more.
    services.state = Platform::Service::SERVICE_RUNNING;
    // The null arguments are refused only now, after the service was found running; the first call
    // had the same arguments and waited out the minute. The service is therefore checked before
    // the arguments.
    EXPECT_EQ(connect->ConnectOutboundCall(nullptr, nullptr, nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(services.queries, 62);
    EXPECT_EQ(connect->ConnectOutboundCall(nullptr, nullptr, nullptr), Platform::E_INVALIDARG);
    // A running service is remembered, so the count stays at 62. The time-out before was not
    // remembered, since the call after it asked again.
    EXPECT_EQ(services.queries, 62);
}

// The cases of the handler and of the connection run on one backend; the load cases below run on
// both.
INSTANTIATE_TEST_SUITE_P(Backends, OutDialerHandlerTest, ::testing::Values(Backend::Sqlite), BackendName);

INSTANTIATE_TEST_SUITE_P(Backends, OutDialerConnectTest, ::testing::Values(Backend::Sqlite), BackendName);

// The load on either database: the process's one list manager and the zeroed counters.
class OutDialerLoadTest : public OutDialerHandlerTest {};

TEST_P(OutDialerLoadTest, LoadMakesTheOneListManagerAndZeroesTheCounters)
{
    COutboundCounters counters;
    ASSERT_EQ(counters.Open(), S_OK);
    counters.Increment(kPlacedCallsCounter);
    counters.Increment(kNoFreeLineCounter);
    // This makes sure that the counters are not zero before the load, or the loop of zeros below
    // would prove nothing.
    EXPECT_EQ(counters.Value(kPlacedCallsCounter), 1u);
    ASSERT_NO_FATAL_FAILURE(Load());
    for (std::size_t i = 0; i < kOutboundCounterCount; ++i) EXPECT_EQ(counters.Value(i), 0u) << i;
    // This local name hides the fixture's pool of blocks: here it is the handler's own pool
    // interface.
    ComPtr<IWorkingObjectPool> pool;
    ASSERT_EQ(dialer->QueryInterface(IWorkingObjectPool::iid, pool.PutVoid()), S_OK);
    ComPtr<ZEZOutboundDNCListManager> manager;
    ASSERT_EQ(pool->Get2(ZEZOutboundDNCListManager::iid, manager.PutVoid()), S_OK);
    EXPECT_EQ(FindDncListManager().Get(), manager.Get());
    // The manager must be one that Load made and not the one the fixture already holds.
    EXPECT_NE(manager.Get(), lists.Get());
    // Anything else is the handler's: Get and Get2 give the handler itself.
    ComPtr<IOutboundCallConnect> connect;
    EXPECT_EQ(pool->Get2(IOutboundCallConnect::iid, connect.PutVoid()), S_OK);
    ComPtr<Platform::IUnknown> self;
    ASSERT_EQ(pool->Get(self.Put()), S_OK);
    ComPtr<IActiveObject> same;
    ASSERT_EQ(self->QueryInterface(IActiveObject::iid, same.PutVoid()), S_OK);
    // Both pointers were obtained for the same interface, so equal values show that Get returned
    // the handler itself.
    EXPECT_EQ(same.Get(), dialer.Get());
    ComPtr<IOutboundCallList> other;
    EXPECT_EQ(pool->Get2(IOutboundCallList::iid, other.PutVoid()), Platform::E_NOINTERFACE);
    EXPECT_EQ(dialer->BeforeReload(nullptr), S_OK);
    EXPECT_EQ(dialer->Reload(nullptr), S_OK);
    ASSERT_EQ(dialer->Unload(), S_OK);
    // The pool reference keeps the object alive after Unload, but the list manager is no longer
    // given out.
    EXPECT_EQ(pool->Get2(ZEZOutboundDNCListManager::iid, manager.PutVoid()), Platform::E_NOINTERFACE);
}

KELVO_ACD_ON_BOTH_BACKENDS(OutDialerLoadTest);

// A connection that notes every state registered and refuses one name.
class CRegistrationStandIn final
    : public Platform::ComObject<CRegistrationStandIn, Platform::DispatchImpl<Outbound::Testing::IACDConnectionDefaults>> {
public:
    // Keeps the calls in order; the position of an entry also decides its number, so the first
    // state gets 1001.
    std::vector<std::pair<ACDObjectsType, std::u16string>> registered;
    HRESULT RegisterCustomState(const Bstr& name, ACDObjectsType type, const Bstr& display, std::int32_t* out) override
    {
        EXPECT_TRUE(display.View().empty());
        registered.emplace_back(type, std::u16string(name.View()));
        // The refusal comes after the entry is recorded, so the refused state still uses up a
        // number and those after it do not move up. Only the agents' state of this name is
        // refused, and its output stays untouched.
        if (type == ACDObjectsType_Agent && name.View() == u"Wrapup") return Platform::E_FAIL;
        *out = static_cast<std::int32_t>(1000 + registered.size());
        return S_OK;
    }
};

TEST(OutDialerStatesTest, CustomerSessionStatesComeFirstThenAgentStatesAndARefusedOneKeepsZero)
{
    auto connection = CRegistrationStandIn::Make();
    RegisterHandlerStates(connection.Get());
    const auto customer = Acd::CustomerSessionStateNames();
    const auto agent = Acd::AgentStateNames();
    // More states may follow these two tables, so only a lower bound is set. The assertion also
    // keeps the indexes of the loops below within the vector.
    ASSERT_GE(connection->registered.size(), customer.size() + agent.size());
    for (std::size_t i = 0; i < customer.size(); ++i)
        EXPECT_EQ(connection->registered[i], std::make_pair(ACDObjectsType_CustomerSession, std::u16string(customer[i])))
            << i;
    for (std::size_t i = 0; i < agent.size(); ++i)
        EXPECT_EQ(connection->registered[customer.size() + i], std::make_pair(ACDObjectsType_Agent, std::u16string(agent[i])))
            << i;
    // Nothing of the agent sessions' table.
    for (const auto& [type, name] : connection->registered) EXPECT_NE(type, ACDObjectsType_AgentSession);
    Acd::CCustomStates& states = Acd::StateDisplayNames();
    EXPECT_EQ(states.Agent(u"Wrapup"), 0);
    // The numbers follow from the positions: "Ready" is the fourth agent state after all the
    // customer session states, and "Waiting" is the sixth customer session state, 1000 + 6.
    // Reordering either table changes these values.
    EXPECT_EQ(states.Agent(u"Ready"), static_cast<std::int32_t>(1000 + customer.size() + 4));
    EXPECT_EQ(states.CustomerSession(u"Waiting"), 1006);
    // The dialler core's table has its numbers too.
    EXPECT_NE(OutboundStates().Id(u"Online"), 0);
}

} // namespace
} // namespace KELvo::Outbound::Planner::Tests
