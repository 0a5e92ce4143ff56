// Distribution on both backends: a waiting request reaches an available agent session (the
// session pulls it, or the request is pushed to it), the handler takes the connection, the
// distribution finishes and the request closes, with the history in order; and the hand-off's
// rules: manual Distribute and Take, controls, the connection token, Finish, a distribution
// every client dropped, the agent's state breaking connections, and log-off with a party.
#include "Components/Acd/QueueEngine/Agent.h"
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/CustomerSession.h"
#include "Components/Acd/QueueEngine/Distribution.h"
#include "Components/Acd/QueueEngine/Queue.h"
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/RequestStates.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Testing/AcdRequestHandler.h"
#include "Testing/VirtualClock.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"

#include <functional>
#include <future>
#include <thread>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Testing::CAcdRequestHandler;

constexpr std::int32_t kUnknownAS = 0x10000001, kEndedAS = 0x10000002, kRestoredAS = 0x10000003;
constexpr std::int32_t kLogon = 0x20000002, kReady = 0x20000003, kBreak = 0x20000004;

// What an agent's desktop hears of its session's requests.
class CDesktop final : public Platform::ComObject<CDesktop, IACDAgentSessionNotification> {
public:
    HRESULT OnRequestAdded(IACDCustomerSession*) override { return Add("added"); }
    HRESULT OnRequestRemoved(const Bstr&) override { return Add("removed"); }
    HRESULT OnInitOnAdvise(IACDCustomerSessionCollection*) override { return Add("init"); } // never sent
    HRESULT OnRequestConnected(const Bstr&) override { return Add("connected"); }
    HRESULT OnRequestDisconnected(const Bstr&) override { return Add("disconnected"); }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(lock_);
        return lines_;
    }
    bool WaitForCount(std::size_t n)
    {
        return Testing::Eventually([&] {
            std::lock_guard lock(lock_);
            return lines_.size() >= n;
        });
    }

private:
    HRESULT Add(std::string line)
    {
        std::lock_guard lock(lock_);
        lines_.push_back(std::move(line));
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// A client of a distribution: counts the breaks it is told of.
class CBreakSink final : public Platform::ComObject<CBreakSink, IACDDistributionNotification> {
public:
    HRESULT OnBreakConnection() override
    {
        ++breaks;
        return Platform::S_OK;
    }
    std::atomic<int> breaks{0};
};

void AdviseBreaks(IACDDistribution* distribution, CBreakSink* sink)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(distribution->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IACDDistributionNotification, point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IACDDistributionNotification*>(sink), &cookie), Platform::S_OK);
}

class DistributionTest : public AcdLiveObjectsTest {
protected:
    DistributionTest()
    {
        agents_.workstations = &workstations_;
        agents_.logoffState = kLogoff;
        agents_.logonState = kLogon;
        agents_.sessionUnknown = kUnknownAS;
        agents_.sessionEnded = kEndedAS;
        agents_.sessionRestored = kRestoredAS;
        UseRequestStates(requests_);
        agents_.requests = &requests_;
    }
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        ProcessTimers();
        SetModuleClock(&clock_);
        SharedInstanceUse<CACDDatabase> db;
        const std::string id = RecordText(db->AddQueue("Sales", ""), "QueueID");
        queue_ = CACDQueue::Load(id, &agents_);
        db->CreateAgent("ann", "Ann", "");
        agent_ = agents_.FindOrCreate(db->ReadAgent("ann"));
        ComPtr<Platform::IUnknown> member;
        ASSERT_EQ(queue_->AddAgentByLoginName(Bstr(u"ann"), member.Put()), Platform::S_OK);
        ASSERT_EQ(queue_->put_AgentAvailableStatus(kReady), Platform::S_OK);
        ASSERT_EQ(queue_->put_DistributionLimit(10), Platform::S_OK);
        ASSERT_EQ(agent_->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session_.Put()), Platform::S_OK);
        ASSERT_EQ(agent_->put_State(kReady), Platform::S_OK);
        ASSERT_EQ(session_->QueryInterface(IID_IACDSessionManager, sessionManager_.PutVoid()), Platform::S_OK);
    }
    void TearDown() override
    {
        sessionManager_ = nullptr;
        if (session_) session_->Close();
        session_ = nullptr;
        if (queue_) queue_->RemoveAllMembers();
        queue_ = nullptr;
        if (agent_) agents_.registry.Remove(*agent_);
        agent_ = nullptr;
        SetModuleClock(nullptr);
        AcdLiveObjectsTest::TearDown();
    }

    // The desktop subscribed to the agent session's notifications.
    void WatchSession(CDesktop* desktop)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        ASSERT_EQ(session_->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(IID_IACDAgentSessionNotification, point.Put()), Platform::S_OK);
        Platform::DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<IACDAgentSessionNotification*>(desktop), &cookie), Platform::S_OK);
    }
    // A request with its handler advised, entered and made available.
    // `taken`: a free agent session takes it before SetAvailableForDistribution returns.
    ComPtr<IACDCustomerSession> Request(CAcdRequestHandler& handler, bool available = true, bool taken = false)
    {
        ComPtr<IACDCustomerSession> request;
        EXPECT_EQ(queue_->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, request.Put()), Platform::S_OK);
        EXPECT_TRUE(handler.Subscribe(request.Get()));
        ComPtr<IACDSessionManager> manager;
        EXPECT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        EXPECT_EQ(manager->FinishInitialization(), Platform::S_OK);
        if (available)
            EXPECT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), taken ? Platform::S_FALSE : Platform::S_OK);
        return request;
    }
    static RequestState StateOf(IACDCustomerSession* request)
    {
        return static_cast<CACDCustomerSession*>(request)->State();
    }
    std::int32_t Parties()
    {
        ComPtr<IACDCustomerSessionCollection> parties;
        EXPECT_EQ(session_->get_Parties(parties.Put()), Platform::S_OK);
        std::int32_t count = -1;
        parties->get_Count(&count);
        return count;
    }
    void Drain()
    {
        SharedInstanceUse<CACDDatabase> db;
        Testing::Gate done;
        db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { done.Open(); })), true);
        ASSERT_TRUE(done.Wait());
    }

    Testing::VirtualClock clock_;
    CWorkstationRegistry workstations_;
    CRequestDirectory requests_;
    CAgentDirectory agents_;
    ComPtr<CACDQueue> queue_;
    ComPtr<CACDAgent> agent_;
    ComPtr<IACDAgentSession> session_;
    ComPtr<IACDSessionManager> sessionManager_;
};
KELVO_ACD_ON_BOTH_BACKENDS(DistributionTest);

TEST_P(DistributionTest, ARequestReachesAnAgentAndIsServed)
{
    SetSqlEventLogging(true);
    for (bool pushed : {false, true}) {
        SCOPED_TRACE(pushed ? "the session waits and the request is pushed" : "the request waits and is pulled");
        auto handler = CAcdRequestHandler::Make();
        handler->CueOnStart({.takeConnection = true});
        ComPtr<IACDCustomerSession> request;
        if (pushed) {
            ASSERT_EQ(sessionManager_->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
            request = Request(*handler, true, true);
        } else {
            request = Request(*handler);
            EXPECT_EQ(StateOf(request.Get()), RequestState::Waiting);
            // S_FALSE: the session pulled the request before the call returned.
            EXPECT_EQ(sessionManager_->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_FALSE);
        }
        ASSERT_TRUE(handler->WaitFor("start"));
        EXPECT_EQ(StateOf(request.Get()), RequestState::Distributed);
        EXPECT_EQ(Parties(), 1);
        ComPtr<IACDDistribution> distribution = handler->Distribution();
        ASSERT_TRUE(distribution);
        ACDDistributionKind kind = ACDDistributionKind_Manual;
        EXPECT_EQ(distribution->get_DistributionKind(&kind), Platform::S_OK);
        EXPECT_EQ(kind, ACDDistributionKind_Automatic);

        // The connection was taken in OnStartConnection; the handler lets it go, then finishes.
        ASSERT_TRUE(handler->WaitFor("took connection"));
        std::int32_t state = 0;
        EXPECT_EQ(request->get_State(&state), Platform::S_OK);
        EXPECT_EQ(state, kConnected);
        handler->ReleaseConnection();
        EXPECT_EQ(distribution->Finish(), Platform::S_OK);
        EXPECT_EQ(distribution->Finish(), Platform::S_OK); // releases once
        EXPECT_EQ(Parties(), 0);
        EXPECT_NE(StateOf(request.Get()), RequestState::Distributed);
        EXPECT_EQ(request->Close(), Platform::S_OK);
        EXPECT_EQ(StateOf(request.Get()), RequestState::Ended);
        handler->ForgetDistribution();
        distribution = nullptr;
        ASSERT_EQ(sessionManager_->SetAvailableForDistribution(Platform::VARIANT_FALSE), Platform::S_OK);

        Drain();
        const std::int32_t number = static_cast<CACDCustomerSession*>(request.Get())->SessionNumber();
        std::vector<std::int32_t> states;
        for (const auto& r : Look().Query("SELECT State FROM ACD_Events WHERE CustomerSessionNumber = ?", {number}))
            states.push_back(RecordInt(r, "State"));
        std::vector<std::int32_t> expected = {kUnknown, kEntered, kWaiting};
        if (!pushed) expected.push_back(kDelayed); // pushed on arrival: no agent was free
        expected.insert(expected.end(), {kDistributed, kConnected, kDisconnected});
        EXPECT_EQ(states, expected);
        const auto row = Look().Query("SELECT SessionEnd FROM ACD_CustomerSession WHERE SessionNumber = ?", {number});
        ASSERT_EQ(row.Size(), 1u);
        EXPECT_FALSE(row[0]["SessionEnd"].IsNull());
    }
    SetSqlEventLogging(false);
}

// A property of an object by name through its dispatch side, as a foreign object is read.
double ByName(Platform::IUnknown* object, const char16_t* name)
{
    ComPtr<Platform::IDispatch> disp;
    EXPECT_EQ(object->QueryInterface(Platform::IID_IDispatch, disp.PutVoid()), Platform::S_OK);
    Platform::DISPID id = 0;
    const char16_t* names[] = {name};
    EXPECT_EQ(disp->GetIDsOfNames(Platform::GUID_NULL, names, 1, 0, &id), Platform::S_OK);
    Platform::DISPPARAMS none;
    Platform::Variant raw, value;
    EXPECT_EQ(disp->Invoke(id, Platform::GUID_NULL, 0, Platform::DISPATCH_PROPERTYGET, &none, &raw, nullptr, nullptr),
              Platform::S_OK);
    EXPECT_EQ(Platform::ChangeType(value, raw, Platform::VT_R8), Platform::S_OK);
    return value.R8();
}

// The default algorithm reads the engine's own sessions through their members: what it
// finds is what their dispatch side answers by name.
TEST_P(DistributionTest, TheDefaultAlgorithmRanksTheEnginesOwnSessionsAsTheirPropertiesByNameSay)
{
    auto handler = CAcdRequestHandler::Make();
    ComPtr<IACDCustomerSession> request = Request(*handler, false);
    auto algorithm = CACDDefaultAlgorithm::Make();
    IACDAlgorithm* a = algorithm.Get();
    auto expected = [&] {
        return DefaultPriority(static_cast<std::int32_t>(ByName(session_.Get(), u"LastStateDuration")),
                               static_cast<std::int32_t>(ByName(request.Get(), u"RelativePriority")),
                               ByName(request.Get(), u"StartTime"), algorithm->BaseTime());
    };
    double before = 0, after = 0, raised = 0;
    ASSERT_EQ(a->GetPriority(session_.Get(), request.Get(), &before), Platform::S_OK);
    EXPECT_DOUBLE_EQ(before, expected());
    clock_.advance(std::chrono::seconds(300)); // 300 seconds in the agent's state
    ASSERT_EQ(a->GetPriority(session_.Get(), request.Get(), &after), Platform::S_OK);
    EXPECT_EQ(ByName(session_.Get(), u"LastStateDuration"), 300.0);
    EXPECT_DOUBLE_EQ(after, expected());
    EXPECT_GT(after, before);
    std::int32_t relative = 0;
    ASSERT_EQ(request->get_RelativePriority(&relative), Platform::S_OK);
    ASSERT_EQ(request->put_RelativePriority(relative + 3), Platform::S_OK);
    ASSERT_EQ(a->GetPriority(session_.Get(), request.Get(), &raised), Platform::S_OK);
    EXPECT_DOUBLE_EQ(raised, expected());
    EXPECT_NEAR(raised - after, 3 * 365.0, 1e-6);
    EXPECT_EQ(request->Close(), Platform::S_OK);
}

TEST_P(DistributionTest, ManualHandOffControlsAndTheConnection)
{
    auto handler = CAcdRequestHandler::Make();
    ComPtr<IACDCustomerSession> request = Request(*handler, false);
    auto desktop = CDesktop::Make();
    ASSERT_NO_FATAL_FAILURE(WatchSession(desktop.Get()));
    Bstr id;
    ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
    ComPtr<IACDDistribution> distribution, again;
    EXPECT_EQ(sessionManager_->Distribute(Bstr(u""), distribution.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(sessionManager_->Distribute(Bstr(u"{no such request}"), distribution.Put()), Platform::E_FAIL);
    ASSERT_EQ(sessionManager_->Distribute(id, distribution.Put()), Platform::S_OK);
    ASSERT_TRUE(distribution);
    ASSERT_EQ(sessionManager_->Take(id, again.Put()), Platform::S_OK);
    EXPECT_EQ(again.Get(), distribution.Get()) << "a party of the session is handed out again";
    again = nullptr;
    EXPECT_EQ(handler->Lines(CAcdRequestHandler::Point::Handler), std::vector<std::string>{})
        << "Distribute sends no OnStartConnection";

    auto control = CDesktop::Make();
    EXPECT_EQ(distribution->SetControl(static_cast<IACDAgentSessionNotification*>(control.Get())), Platform::S_OK);
    EXPECT_EQ(distribution->SetControl(static_cast<IACDAgentSessionNotification*>(control.Get())), Platform::S_FALSE);
    EXPECT_EQ(distribution->RemoveControl(static_cast<IACDAgentSessionNotification*>(control.Get())), Platform::S_OK);
    EXPECT_EQ(distribution->RemoveControl(static_cast<IACDAgentSessionNotification*>(control.Get())), Platform::S_FALSE);

    ComPtr<Platform::IUnknown> first, second;
    ASSERT_EQ(distribution->get_Connection(first.Put()), Platform::S_OK);
    ASSERT_EQ(distribution->get_Connection(second.Put()), Platform::S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(distribution->get_Connection(nullptr), Platform::E_INVALIDARG);

    // Log-off with a party is refused; the agent's state leaving the queue's status breaks
    // the connection, and a client that comes after the break hears of it at once.
    EXPECT_EQ(agent_->put_State(kLogoff), static_cast<HRESULT>(ACD_E_CannotLogoffWhileThereAreDistributedItems));
    auto before = CBreakSink::Make();
    AdviseBreaks(distribution.Get(), before.Get());
    ASSERT_EQ(agent_->put_State(kReady), Platform::S_OK); // still the queue's status: nothing breaks
    ASSERT_EQ(agent_->put_State(kBreak), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return before->breaks.load() == 1; }));
    auto after = CBreakSink::Make();
    AdviseBreaks(distribution.Get(), after.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return after->breaks.load() == 1; }));
    EXPECT_EQ(before->breaks.load(), 1);
    first = nullptr;
    second = nullptr;
    ASSERT_TRUE(desktop->WaitForCount(3));
    EXPECT_EQ(desktop->Lines(), (std::vector<std::string>{"added", "connected", "disconnected"}));

    // Every client lets go: the distribution finishes itself and the party goes. The last
    // reference may be a break sink's delivery, let go on its pool thread just after the call.
    distribution = nullptr;
    EXPECT_TRUE(Testing::Eventually([&] { return Parties() == 0; }));
    ASSERT_TRUE(desktop->WaitForCount(4));
    EXPECT_EQ(desktop->Lines().back(), "removed");
    EXPECT_EQ(request->Close(), Platform::S_OK);
}

// Each of the three ways to cancel breaks the connection for every client of the
// distribution, a client that comes later included, and leaves the party until the
// distribution is finished.
TEST_P(DistributionTest, CancelAndCancelConnectionBreakTheConnectionAndThePartyStays)
{
    auto handler = CAcdRequestHandler::Make();
    ComPtr<IACDCustomerSession> request = Request(*handler, false);
    Bstr id;
    ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
    ComPtr<IACDDistribution> distribution;
    ASSERT_EQ(sessionManager_->Distribute(id, distribution.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> requestManager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, requestManager.PutVoid()), Platform::S_OK);

    auto before = CBreakSink::Make();
    AdviseBreaks(distribution.Get(), before.Get());
    EXPECT_EQ(distribution->Cancel(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return before->breaks.load() == 1; }));
    auto after = CBreakSink::Make();
    AdviseBreaks(distribution.Get(), after.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return after->breaks.load() == 1; })) << "at once";

    struct Way {
        const char* name;
        IACDSessionManager* manager;
    };
    int breaks = 1;
    for (const Way& way : {Way{"the agent session's", sessionManager_.Get()}, Way{"the request's", requestManager.Get()}}) {
        SCOPED_TRACE(way.name);
        EXPECT_EQ(way.manager->CancelConnection(), Platform::S_OK);
        ++breaks;
        EXPECT_TRUE(Testing::Eventually([&] { return before->breaks.load() == breaks && after->breaks.load() == breaks; }));
        EXPECT_EQ(Parties(), 1) << "until it is finished";
        EXPECT_EQ(StateOf(request.Get()), RequestState::Distributed);
    }
    EXPECT_EQ(distribution->Finish(), Platform::S_OK);
    EXPECT_EQ(Parties(), 0);
    EXPECT_EQ(request->Close(), Platform::S_OK);
}

TEST_P(DistributionTest, DistributeAndTakeFromTwoThreadsMakeOneDistribution)
{
    auto handler = CAcdRequestHandler::Make();
    ComPtr<IACDCustomerSession> request = Request(*handler, false);
    Bstr id;
    ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
    ComPtr<IACDDistribution> distributed, taken;
    std::thread other([&] { EXPECT_EQ(sessionManager_->Take(id, taken.Put()), Platform::S_OK); });
    EXPECT_EQ(sessionManager_->Distribute(id, distributed.Put()), Platform::S_OK);
    other.join();
    ASSERT_TRUE(distributed);
    EXPECT_EQ(distributed.Get(), taken.Get());
    EXPECT_EQ(Parties(), 1);
    EXPECT_EQ(queue_->Limiter().Count(), 1u);
    EXPECT_EQ(distributed->Finish(), Platform::S_OK);
    distributed = nullptr;
    taken = nullptr;
    // When Take made it, the handler is offered it too; the end comes after the offer on the
    // handler's point, so the handler lets go of whatever it was offered.
    EXPECT_EQ(request->Close(), Platform::S_OK);
    ASSERT_TRUE(handler->WaitFor("ended"));
    handler->ForgetDistribution();
}

// A hand-off that meets the request's distribution while it is finishing on another thread
// (its last client let go) waits for the party to go and makes a distribution of its own:
// handed the finishing one, the taker would work a request already gone from the session.
TEST_P(DistributionTest, AHandOffDuringTheRequestsFinishMakesANewDistribution)
{
    auto handler = CAcdRequestHandler::Make();
    ComPtr<IACDCustomerSession> request = Request(*handler, false);
    auto desktop = CDesktop::Make();
    ASSERT_NO_FATAL_FAILURE(WatchSession(desktop.Get()));
    Bstr id;
    ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
    ComPtr<IACDDistribution> first;
    ASSERT_EQ(sessionManager_->Distribute(id, first.Put()), Platform::S_OK);
    auto* finishing = static_cast<CACDDistribution*>(first.Get());

    // The request's lock held here stops the finish after it began, its party still listed.
    std::unique_lock requestLock(static_cast<CACDCustomerSession*>(request.Get())->PropertiesLock());
    std::thread finisher([&] { first->Finish(); });
    ASSERT_TRUE(Testing::Eventually([&] { return finishing->IsFinished(); }));
    ComPtr<IACDDistribution> second;
    auto handOff = std::async(std::launch::async, [&] { return sessionManager_->Distribute(id, second.Put()); });
    // Nothing is handed out while the finish is under way.
    EXPECT_EQ(handOff.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    requestLock.unlock();
    finisher.join();
    ASSERT_EQ(handOff.get(), Platform::S_OK);
    ASSERT_TRUE(second);
    EXPECT_NE(second.Get(), first.Get());
    EXPECT_FALSE(static_cast<CACDDistribution*>(second.Get())->IsFinished());
    EXPECT_EQ(Parties(), 1);
    EXPECT_EQ(StateOf(request.Get()), RequestState::Distributed);
    ASSERT_TRUE(desktop->WaitForCount(3));
    EXPECT_EQ(desktop->Lines(), (std::vector<std::string>{"added", "removed", "added"}));

    EXPECT_EQ(second->Finish(), Platform::S_OK);
    EXPECT_EQ(Parties(), 0);
    first = nullptr;
    second = nullptr;
    EXPECT_EQ(request->Close(), Platform::S_OK);
}

TEST_P(DistributionTest, AFinishAtTheLimitRunsTheQueuesLoop)
{
    ASSERT_EQ(queue_->put_DistributionLimit(1), Platform::S_OK);
    ComPtr<IACDAgentSession> second;
    ASSERT_EQ(agent_->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, second.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> secondManager;
    ASSERT_EQ(second->QueryInterface(IID_IACDSessionManager, secondManager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(sessionManager_->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_EQ(secondManager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);

    auto firstHandler = CAcdRequestHandler::Make(), secondHandler = CAcdRequestHandler::Make();
    ComPtr<IACDCustomerSession> first = Request(*firstHandler, true, true);
    ASSERT_TRUE(firstHandler->WaitFor("start"));
    // The queue is at its limit: a free session does not get the second request.
    ComPtr<IACDCustomerSession> waiting = Request(*secondHandler);
    ASSERT_TRUE(secondHandler->WaitFor("state " + std::to_string(kDelayed)));
    EXPECT_EQ(StateOf(waiting.Get()), RequestState::Waiting);

    // The first distribution ends while the count stands at the limit: the loop pushes the
    // waiting request.
    ComPtr<IACDSessionManager> firstManager;
    ASSERT_EQ(first->QueryInterface(IID_IACDSessionManager, firstManager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(firstManager->SetAvailableForDistribution(Platform::VARIANT_FALSE), Platform::S_OK);
    ComPtr<IACDDistribution> distribution = firstHandler->Distribution();
    firstHandler->ForgetDistribution();
    ASSERT_EQ(distribution->Finish(), Platform::S_OK);
    distribution = nullptr;
    ASSERT_TRUE(secondHandler->WaitFor("start"));
    EXPECT_EQ(StateOf(waiting.Get()), RequestState::Distributed);

    ComPtr<IACDSessionManager> waitingManager;
    ASSERT_EQ(waiting->QueryInterface(IID_IACDSessionManager, waitingManager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(waitingManager->SetAvailableForDistribution(Platform::VARIANT_FALSE), Platform::S_OK);
    distribution = secondHandler->Distribution();
    secondHandler->ForgetDistribution();
    ASSERT_EQ(distribution->Finish(), Platform::S_OK);
    distribution = nullptr;
    EXPECT_EQ(first->Close(), Platform::S_OK);
    EXPECT_EQ(waiting->Close(), Platform::S_OK);
    EXPECT_EQ(second->Close(), Platform::S_OK);
}

// A queue without room that gains some (its limit raised from 0, or the queue enabled
// again) runs its loop: the request delayed meanwhile goes to the free session without
// anything else happening.
TEST_P(DistributionTest, AQueueThatGainsRoomRunsItsLoop)
{
    struct Case {
        const char* how;
        std::function<HRESULT()> close, open;
    };
    const Case cases[] = {
        {"limit raised", [&] { return queue_->put_DistributionLimit(0); },
         [&] { return queue_->put_DistributionLimit(10); }},
        {"queue enabled", [&] { return queue_->put_Enabled(Platform::VARIANT_FALSE); },
         [&] { return queue_->put_Enabled(Platform::VARIANT_TRUE); }},
    };
    ASSERT_EQ(sessionManager_->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(c.close(), Platform::S_OK);
        auto handler = CAcdRequestHandler::Make();
        ComPtr<IACDCustomerSession> request = Request(*handler);
        ASSERT_TRUE(handler->WaitFor("state " + std::to_string(kDelayed)));
        EXPECT_EQ(StateOf(request.Get()), RequestState::Waiting);

        ASSERT_EQ(c.open(), Platform::S_OK);
        ASSERT_TRUE(handler->WaitFor("start"));
        EXPECT_EQ(StateOf(request.Get()), RequestState::Distributed);
        ComPtr<IACDDistribution> distribution = handler->Distribution();
        ASSERT_TRUE(distribution);
        EXPECT_EQ(request->Close(), Platform::S_OK);
        EXPECT_EQ(distribution->Finish(), Platform::S_OK);
        distribution = nullptr;
        ASSERT_TRUE(handler->WaitFor("ended"));
        handler->ForgetDistribution();
    }
}

// An agent whose state is not the queue's AgentAvailableStatus gets nothing: the push
// passes its free session by ("Delayed") and the session pulls nothing; once the agent's
// state fits, the session pulls the request.
TEST_P(DistributionTest, AnAgentOutOfTheQueuesStatusGetsNothingUntilItsStateFits)
{
    ASSERT_EQ(agent_->put_State(kBreak), Platform::S_OK);
    ASSERT_EQ(sessionManager_->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    auto handler = CAcdRequestHandler::Make();
    ComPtr<IACDCustomerSession> request = Request(*handler);
    ASSERT_TRUE(handler->WaitFor("state " + std::to_string(kDelayed)));
    EXPECT_EQ(StateOf(request.Get()), RequestState::Waiting);
    EXPECT_EQ(Parties(), 0);

    ASSERT_EQ(agent_->put_State(kReady), Platform::S_OK);
    ASSERT_TRUE(handler->WaitFor("start"));
    EXPECT_EQ(Parties(), 1);
    ComPtr<IACDDistribution> distribution = handler->Distribution();
    ASSERT_TRUE(distribution);
    // Closed while distributed, it ends with the Finish (and is not pulled again).
    EXPECT_EQ(request->Close(), Platform::S_OK);
    EXPECT_EQ(distribution->Finish(), Platform::S_OK);
    distribution = nullptr;
    ASSERT_TRUE(handler->WaitFor("ended"));
    handler->ForgetDistribution();
}

TEST_P(DistributionTest, TheQueuesLimitAndTheAttemptsLimit)
{
    // Limit 0: pushes give "Delayed"; a manual distribution passes and is counted.
    ASSERT_EQ(queue_->put_DistributionLimit(0), Platform::S_OK);
    ASSERT_EQ(sessionManager_->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    auto handler = CAcdRequestHandler::Make();
    ComPtr<IACDCustomerSession> request = Request(*handler);
    ASSERT_TRUE(handler->WaitFor("state " + std::to_string(kDelayed)));
    EXPECT_EQ(StateOf(request.Get()), RequestState::Waiting);
    Bstr id;
    ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
    ComPtr<IACDDistribution> distribution;
    ASSERT_EQ(sessionManager_->Distribute(id, distribution.Put()), Platform::S_OK);
    EXPECT_EQ(queue_->Limiter().Count(), 1u);
    EXPECT_EQ(distribution->Finish(), Platform::S_OK);
    EXPECT_EQ(queue_->Limiter().Count(), 0u);
    distribution = nullptr;

    // Attempts are counted by Take (as by automatic distributions); the one over the limit
    // closes the request and is reported.
    // (Unavailable, so that no push or pull comes between the Takes.)
    ComPtr<IACDSessionManager> requestManager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, requestManager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(requestManager->SetAvailableForDistribution(Platform::VARIANT_FALSE), Platform::S_OK);
    ASSERT_EQ(queue_->put_DistributionLimit(10), Platform::S_OK);
    requests_.attemptsLimit = 2;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_EQ(sessionManager_->Take(id, distribution.Put()), Platform::S_OK) << attempt;
        ASSERT_TRUE(handler->WaitForCount(static_cast<std::size_t>(attempt))) << attempt;
        EXPECT_EQ(distribution->Finish(), Platform::S_OK);
        distribution = nullptr;
        handler->ForgetDistribution();
    }
    EXPECT_EQ(sessionManager_->Take(id, distribution.Put()), Platform::E_FAIL);
    EXPECT_EQ(StateOf(request.Get()), RequestState::Ended);
    const auto events = EventsWithId(0x80040270);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].inserts, (std::vector<std::string>{id.Utf8(), "2"}));
    ASSERT_TRUE(handler->WaitFor("ended"));
    handler->ForgetDistribution();
    const auto lines = handler->Lines(CAcdRequestHandler::Point::Handler);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "start"), 2);
}

// A plug-in whose answers the test sets: every session the same priority, or a failure.
std::atomic<HRESULT> g_priorityAnswer{Platform::S_OK};
std::atomic<int> g_priorityCalls{0};
class CScriptedAlgorithm final
    : public Platform::ComObject<CScriptedAlgorithm, Platform::DispatchImpl<IACDAlgorithm>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAlgorithm>>> {
public:
    HRESULT get_AlgorithmID(Bstr* id) override
    {
        *id = Bstr(u"scripted");
        return Platform::S_OK;
    }
    HRESULT get_DisplayName(Bstr* name) override
    {
        *name = Bstr(u"scripted");
        return Platform::S_OK;
    }
    HRESULT GetPriority(IACDAgentSession*, IACDCustomerSession*, double* priority) override
    {
        ++g_priorityCalls;
        *priority = 5.0;
        return g_priorityAnswer.load();
    }
    HRESULT Initialize(const Bstr&) override { return Platform::S_OK; }
};

// The scripted plug-in served and made the queue's algorithm; its class object's cookie.
void UseScriptedAlgorithm(CACDQueue& queue, Platform::DWORD& cookie)
{
    constexpr char16_t kScripted[] = u"{5A1C0000-0000-4000-8000-0000000000C1}";
    Platform::CLSID clsid{};
    ASSERT_EQ(Platform::GuidFromString(std::u16string_view(kScripted), &clsid), Platform::S_OK);
    ASSERT_EQ(Platform::CoRegisterClassObject(
                  clsid, Platform::MakeClassFactory(&Platform::CreatorOf<CScriptedAlgorithm>, Platform::FactoryKind::Normal).Get(),
                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
              Platform::S_OK);
    const Platform::CATID routers[] = {CATID_KelvoAcdRouters};
    ASSERT_EQ(Platform::RegisterClassImplCategories(clsid, routers), Platform::S_OK);
    ASSERT_EQ(queue.SetAlgorithm(Bstr(kScripted), Bstr()), Platform::S_OK);
}

TEST_P(DistributionTest, EqualPrioritiesKeepTheFirstCandidateAndAFailingAlgorithmAbandonsTheAttempt)
{
    Platform::DWORD cookie = 0;
    UseScriptedAlgorithm(*queue_, cookie);
    ASSERT_FALSE(HasFatalFailure());

    // Two free sessions of the agent, the same priority for both.
    ComPtr<IACDAgentSession> second;
    ASSERT_EQ(agent_->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, second.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> secondManager;
    ASSERT_EQ(second->QueryInterface(IID_IACDSessionManager, secondManager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(sessionManager_->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_EQ(secondManager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);

    // A failing answer abandons the push: no distribution, no "Delayed", the request waits.
    g_priorityAnswer = Platform::E_UNEXPECTED;
    auto handler = CAcdRequestHandler::Make();
    ComPtr<IACDCustomerSession> request = Request(*handler);
    EXPECT_GE(g_priorityCalls.load(), 1);
    EXPECT_EQ(StateOf(request.Get()), RequestState::Waiting);
    EXPECT_EQ(Parties(), 0);
    std::int32_t state = 0;
    EXPECT_EQ(request->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, kWaiting);

    // The next trigger tries again; of two equal candidates the one met first (the set is
    // ordered by identity) gets the request.
    g_priorityAnswer = Platform::S_OK;
    ComPtr<IACDSessionManager> requestManager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, requestManager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(requestManager->SetAvailableForDistribution(Platform::VARIANT_FALSE), Platform::S_OK);
    ASSERT_EQ(requestManager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_FALSE);
    ASSERT_TRUE(handler->WaitFor("start"));
    ComPtr<IACDDistribution> distribution = handler->Distribution();
    ASSERT_TRUE(distribution);
    ComPtr<IACDAgentSession> chosen;
    ASSERT_EQ(distribution->get_AgentSession(chosen.Put()), Platform::S_OK);
    IACDAgentSession* first = std::min(session_.Get(), second.Get(), std::less<IACDAgentSession*>());
    EXPECT_EQ(chosen.Get(), first);

    // (Unavailable first, so that the end of the distribution pushes the request no more.)
    ASSERT_EQ(requestManager->SetAvailableForDistribution(Platform::VARIANT_FALSE), Platform::S_OK);
    EXPECT_EQ(distribution->Finish(), Platform::S_OK);
    chosen = nullptr;
    distribution = nullptr;
    handler->ForgetDistribution();
    EXPECT_EQ(request->Close(), Platform::S_OK);
    EXPECT_EQ(second->Close(), Platform::S_OK);
    Platform::CoRevokeClassObject(cookie);
}

// The queue's push with the default algorithm: of the free sessions the one longest in its
// state gets the request; 0 and 1 second tie, and of tied ones the one met first (by identity)
// gets it.
TEST_P(DistributionTest, ThePushOfTheDefaultAlgorithmTakesTheSessionLongestInItsState)
{
    ComPtr<IACDAgentSession> second, third;
    clock_.advance(std::chrono::seconds(300));
    ASSERT_EQ(agent_->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, second.Put()), Platform::S_OK);
    clock_.advance(std::chrono::seconds(1));
    ASSERT_EQ(agent_->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, third.Put()), Platform::S_OK);
    // In their states: the fixture's session 301 s, the second 1 s, the third 0 s.
    for (IACDAgentSession* session : {session_.Get(), second.Get(), third.Get()}) {
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(session->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    }
    struct Served {
        ComPtr<CAcdRequestHandler> handler = CAcdRequestHandler::Make();
        ComPtr<IACDCustomerSession> request;
        ComPtr<IACDDistribution> distribution;
        ComPtr<IACDAgentSession> chosen;
    };
    // Each distribution is kept, so its session is no candidate of the next request.
    IACDAgentSession* firstOfTied = std::min(second.Get(), third.Get(), std::less<IACDAgentSession*>());
    const std::pair<const char*, IACDAgentSession*> expected[] = {{"301 s, 1 s and 0 s", session_.Get()},
                                                                  {"1 s and 0 s tie", firstOfTied}};
    std::vector<Served> served;
    for (const auto& [what, session] : expected) {
        SCOPED_TRACE(what);
        Served& one = served.emplace_back();
        one.request = Request(*one.handler, true, true);
        ASSERT_TRUE(one.handler->WaitFor("start"));
        one.distribution = one.handler->Distribution();
        ASSERT_TRUE(one.distribution);
        ASSERT_EQ(one.distribution->get_AgentSession(one.chosen.Put()), Platform::S_OK);
        EXPECT_EQ(one.chosen.Get(), session);
    }
    for (Served& one : served) {
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(one.request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_FALSE), Platform::S_OK);
        EXPECT_EQ(one.distribution->Finish(), Platform::S_OK);
        one.distribution = nullptr;
        one.chosen = nullptr;
        one.handler->ForgetDistribution();
        EXPECT_EQ(one.request->Close(), Platform::S_OK);
    }
    EXPECT_EQ(second->Close(), Platform::S_OK);
    EXPECT_EQ(third->Close(), Platform::S_OK);
}

// The queue's loop pushing a request to a free session while another session of the queue
// pulls the same request: the push has passed its look at the request's gate and is taking
// its candidate (held up here in the candidate's availability change, by its lock) when the
// pull makes its distribution. The push then finds the request held and leaves it: one
// distribution, one start for the handler, the candidate free again.
TEST_P(DistributionTest, APushMeetingAPullOfTheSameRequestMakesOneDistribution)
{
    // An algorithm that reads no session: the candidate's lock stops the push only where meant.
    Platform::DWORD cookie = 0;
    UseScriptedAlgorithm(*queue_, cookie);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IACDAgentSession> puller;
    ASSERT_EQ(agent_->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, puller.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> pullerManager;
    ASSERT_EQ(puller->QueryInterface(IID_IACDSessionManager, pullerManager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(queue_->put_DistributionLimit(0), Platform::S_OK);
    ASSERT_EQ(sessionManager_->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    auto handler = CAcdRequestHandler::Make();
    ComPtr<IACDCustomerSession> request = Request(*handler);
    ASSERT_TRUE(handler->WaitFor("state " + std::to_string(kDelayed)));

    auto* candidate = static_cast<CACDAgentSession*>(session_.Get());
    // (The lock goes before the loop is waited for, on every way out.)
    std::future<HRESULT> loop;
    std::unique_lock candidateLock(candidate->PropertiesLock());
    // The room the queue gains runs its loop, which pushes the request to the one free session.
    loop = std::async(std::launch::async, [&] { return queue_->put_DistributionLimit(10); });
    ASSERT_TRUE(Testing::Eventually([&] { return candidate->Gate().HoldCount() == 1; }));
    // The other session becomes free and pulls the request meanwhile (taken at once: S_FALSE).
    ASSERT_EQ(pullerManager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_FALSE);
    ASSERT_TRUE(handler->WaitFor("start"));
    ComPtr<IACDDistribution> distribution = handler->Distribution();
    ASSERT_TRUE(distribution);
    ComPtr<IACDAgentSession> chosen;
    ASSERT_EQ(distribution->get_AgentSession(chosen.Put()), Platform::S_OK);
    EXPECT_EQ(chosen.Get(), puller.Get());
    candidateLock.unlock();
    ASSERT_EQ(loop.get(), Platform::S_OK);
    // The push's hold on its candidate goes on the pool.
    EXPECT_TRUE(Testing::Eventually([&] { return candidate->Gate().IsFree(); }));
    EXPECT_EQ(Parties(), 0);
    EXPECT_EQ(queue_->Limiter().Count(), 1u);
    const auto lines = handler->Lines(CAcdRequestHandler::Point::Handler);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "start"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(StateOf(request.Get()), RequestState::Distributed);

    ComPtr<IACDSessionManager> requestManager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, requestManager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(requestManager->SetAvailableForDistribution(Platform::VARIANT_FALSE), Platform::S_OK);
    EXPECT_EQ(distribution->Finish(), Platform::S_OK);
    chosen = nullptr;
    distribution = nullptr;
    handler->ForgetDistribution();
    EXPECT_EQ(request->Close(), Platform::S_OK);
    EXPECT_EQ(puller->Close(), Platform::S_OK);
    Platform::CoRevokeClassObject(cookie);
}

} // namespace
} // namespace KELvo::Acd::Tests
