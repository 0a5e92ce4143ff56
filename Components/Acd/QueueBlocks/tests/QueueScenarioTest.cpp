// The queue scenario as it is installed (deploy/configuration/queue-scenario.json): a store
// seeded with it, the queue named in its entry state, the graph loaded by the active object
// manager out of the built modules and run on the scenario's leg of a caller's call. The
// call is answered and the caller enters the queue; the start of the wait chooses, by the
// queue's agents, the caller's position and the distributor's answer, between music until
// the session stops and the end of the wait; a caller who hangs up while waiting is passed
// to the after-abandon block, which reports the customer session once.
#include "Components/Acd/QueueBlocks/tests/QueueBlocksFixture.h"
#include "Components/Acd/QueueBlocks/tests/SwitchboardStandIns.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"
#include "Testing/Wait.h"

#include <dlfcn.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>

namespace KELvo::Acd::Blocks::Tests {
namespace {

constexpr CCR_STATE kConnected = static_cast<CCR_STATE>(0x40);
constexpr CCR_STATE kDisconnected = static_cast<CCR_STATE>(0x100);

// The caller's call and the scenario's leg in one hub, as the virtual PBX hands them over.
struct CallerAndLeg {
    CallerAndLeg()
    {
        caller->partyId = u"5551234";
        caller->hub = hub;
        leg->hub = hub;
        hub->calls = {caller.Get(), leg.Get()};
        s.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(leg.Get()));
        s.call->OnRequest("Answer", Platform::S_OK, {Tel::CS_CONNECTED});
    }
    ~CallerAndLeg()
    {
        if (caller->state != kDisconnected) HangUp();
        caller->hub = nullptr;
        leg->hub = nullptr;
        s.call->SetSwitchboardCall(nullptr);
    }
    // The caller's call goes away, as the line tells its subscribers: the state, then the
    // deletion.
    void HangUp()
    {
        caller->state = kDisconnected;
        callerLine->Fire([&](ISwitchboardLinePrivateEventNotification* sink) {
            return sink->OnCallStateChanged(caller.Get(), kDisconnected, 0);
        });
        callerLine->Fire([&](ISwitchboardLinePrivateEventNotification* sink) {
            return sink->OnCallDeleted(caller.Get(), kDisconnected);
        });
    }
    bool Held()
    {
        const auto requests = s.call->Requests();
        return std::find(requests.begin(), requests.end(), "Hold") != requests.end();
    }

    ComPtr<CSbLine> callerLine = CSbLine::Make(u"Trunk1", SwitchboardLineKind_External);
    ComPtr<CSbCall> caller = CSbCall::Make(callerLine, u"{CALLER}", kConnected);
    ComPtr<CSbCall> leg = CSbCall::Make(CSbLine::Make(u"IVR1", SwitchboardLineKind_Virtual), u"{LEG}", kConnected);
    ComPtr<CSbHub> hub = CSbHub::Make();
    // The queue line's call, offered to the scenario.
    Testing::Session s{Testing::CFakeCall::Make(u"Queue", Tel::CS_OFFERING)};
};

class QueueScenarioTest : public QueueBlocksTest {
protected:
    // The queue blocks' module stays loaded: the after-abandon work item's last instructions,
    // after its lock of the module went, are the module's.
    static void SetUpTestSuite()
    {
        QueueBlocksTest::SetUpTestSuite();
        ASSERT_NE(::dlopen(KELVO_QUEUE_BLOCKS_MODULE, RTLD_NOW | RTLD_LOCAL), nullptr);
    }
    void SetUp() override
    {
        QueueBlocksTest::SetUp();
        Platform::EventLog::AddSink(events);
        ready = StateId(u"Ready", ACDObjectsType_Agent);
        logoff = StateId(u"Logoff", ACDObjectsType_Agent);
    }
    void TearDown() override
    {
        Platform::EventLog::RemoveSink(events);
        QueueBlocksTest::TearDown();
    }

    // The installed scenario in a store of its own, with the queue "Sales" of these agents
    // and the waiting-calls limit; each session the queue opens stands at the position and
    // gets the answer to being made available.
    struct Deployed {
        Deployed() = default;
        Deployed(Deployed&&) = default;
        // The sessions the queue opened hold the queue: the cycle goes with the scenario.
        ~Deployed()
        {
            if (queue) queue->opened.clear();
        }
        std::unique_ptr<Testing::ServiceBlockScenario> store;
        ComPtr<IWorkingObjectPool> graph;
        ComPtr<Testing::StandInQueue> queue;
    };
    Deployed Deploy(std::vector<std::int32_t> agents, std::int32_t limit, std::int32_t position, HRESULT available)
    {
        Deployed d;
        d.queue = AddQueue(u"Sales", std::move(agents));
        Testing::StandInQueue* queue = d.queue.Get();
        d.queue->onOpen = [queue, position, available](Testing::StandInCustomerSession& session) {
            session.queue = ComPtr<Testing::StandInQueue>(queue);
            session.position = position;
            session.availableResult = available;
            session.unavailableResult = Platform::S_OK;
        };
        d.store = std::make_unique<Testing::ServiceBlockScenario>(
            std::vector<std::string>{KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE, KELVO_QUEUE_BLOCKS_MODULE,
                                     KELVO_SCRIPTING_MODULE});
        d.store->Seed(KELVO_QUEUE_SCENARIO);
        d.store->Set(d.store->At(u"CallCenter\\QueueStates\\EnterQueue\\Inputs\\0"), u"Value", Variant(u"Sales"));
        d.store->Set(d.store->At(u"CallCenter\\QueueStates\\StartWait\\Inputs\\0"), u"Value", Variant(limit));
        d.store->Commit();
        d.graph = d.store->LoadFromRoot(u"CallCenter\\QueueScenario");
        return d;
    }
    static HRESULT RunGraph(Deployed& d, CallerAndLeg& call)
    {
        ComPtr<IServiceBlock> run;
        EXPECT_EQ(d.graph->Get2(IID_IServiceBlock, run.PutVoid()), Platform::S_OK);
        return run ? call.s.Run(run.Get(), false) : Platform::E_FAIL;
    }
    // Whether the queue's caller waits: the session was made available for distribution
    // and the wait goes on.
    static bool Waiting(Deployed& d)
    {
        if (d.queue->opened.empty()) return false;
        const auto reports = d.queue->opened[0]->Reports();
        return !reports.empty() && reports.back() == "Available 1";
    }
    // Whether the after-abandon work item is over: it lets go of the session last, after
    // the block and its configuration's objects, whose modules the case's manager frees as
    // it shuts down. The queue and the scenario's session context ("ACDQueueItem") keep the
    // two other references.
    static bool AbandonJobOver(Testing::StandInCustomerSession* session)
    {
        session->AddRef();
        return session->Release() == 2;
    }
    // The after-abandon block's reports: its texts.
    std::vector<std::string> AbandonReports()
    {
        std::vector<std::string> out;
        for (const auto& e : events->Entries())
            if (e.source == "Kelvo Scripting Service Block" && e.id == 0x40040411 && !e.inserts.empty())
                out.push_back(e.inserts[0]);
        return out;
    }

    std::shared_ptr<Platform::EventLog::MemorySink> events = std::make_shared<Platform::EventLog::MemorySink>();
    std::int32_t ready = 0, logoff = 0;
};

TEST_F(QueueScenarioTest, TheWaitsFourBranchesLeadToMusicOrToTheEndOfTheWait)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> agents;
        std::int32_t limit, position;
        HRESULT available;
        bool music;
    };
    const Case cases[] = {
        {"taken at once", {ready}, 0, 1, Platform::S_FALSE, true},
        {"waits for an agent", {ready}, 0, 1, Platform::S_OK, true},
        {"no agents", {}, 0, 1, Platform::S_OK, false},
        {"every agent logged off", {logoff}, 0, 1, Platform::S_OK, false},
        {"beyond the waiting-calls limit", {ready}, 3, 4, Platform::S_OK, false},
        {"within the waiting-calls limit", {ready}, 3, 3, Platform::S_OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deployed d = Deploy(c.agents, c.limit, c.position, c.available);
        CallerAndLeg call;
        std::future<HRESULT> run = std::async(std::launch::async, [&] { return RunGraph(d, call); });
        if (c.music) {
            // The caller waits, available for distribution, until the session stops.
            ASSERT_TRUE(Testing::Eventually([&] { return Waiting(d); }));
            EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
            call.s.stop->Fire();
        }
        ASSERT_TRUE(Testing::Eventually([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(run.get(), 0);
        ASSERT_EQ(d.queue->opened.size(), 1u);
        const auto reports = d.queue->opened[0]->Reports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front(), "Opened Inbound");
        // The wait's end withdraws the session; music leaves it waiting for an agent.
        EXPECT_EQ(reports.back(), c.music ? "Available 1" : "Available 0") << ::testing::PrintToString(reports);
        EXPECT_EQ(call.s.call->Requests().front(), "Answer");
        EXPECT_FALSE(call.Held()) << "a held leg could not be handed to an agent";
        // Unanswered, the caller hangs up: passed on once, whichever way the wait went.
        const std::size_t before = AbandonReports().size();
        call.HangUp();
        EXPECT_TRUE(Testing::Eventually([&] { return AbandonReports().size() == before + 1; }));
        EXPECT_TRUE(Testing::Eventually([&] { return AbandonJobOver(d.queue->opened[0].Get()); }));
    }
}

TEST_F(QueueScenarioTest, ACallerWhoHangsUpDuringTheMusicIsReportedByTheAfterAbandonBlockOnce)
{
    Deployed d = Deploy({ready}, 0, 1, Platform::S_OK);
    CallerAndLeg call;
    std::future<HRESULT> run = std::async(std::launch::async, [&] { return RunGraph(d, call); });
    ASSERT_TRUE(Testing::Eventually([&] { return Waiting(d); }));
    call.HangUp();
    const std::vector<std::string> once{"A caller hung up while waiting in a queue: customer session CS-Sales-1."};
    EXPECT_TRUE(Testing::Eventually([&] { return AbandonReports() == once; })) << ::testing::PrintToString(AbandonReports());
    // The session's end stops the music, as the telephony event handler stops it for a call
    // that went away.
    call.s.stop->Fire();
    EXPECT_EQ(run.get(), 0);
    call.HangUp();
    ASSERT_TRUE(Testing::Eventually([&] { return AbandonJobOver(d.queue->opened[0].Get()); }));
    EXPECT_EQ(AbandonReports(), once);
}

} // namespace
} // namespace KELvo::Acd::Blocks::Tests
