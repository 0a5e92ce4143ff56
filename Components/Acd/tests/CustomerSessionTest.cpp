// Requests (customer sessions) on both backends: their life from OpenCustomerSession to the
// end, the session states they record, what each point's new subscriber hears first, their
// place in the queue, hand-offs attached and detached, unloading, and the move to another
// queue. Time runs on the virtual clock.
#include "Components/Acd/QueueEngine/CustomerSession.h"
#include "Components/Acd/QueueEngine/Queue.h"
#include "Components/Acd/QueueEngine/SessionCreationParameters.h"
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/QueueEngine/VariantArrayAccess.h"
#include "Platform/Com/SafeArray.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/RequestStates.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Testing/AcdRequestHandler.h"
#include "Testing/ErrorText.h"
#include "Testing/VirtualClock.h"
#include "Platform/EventLog/EventLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Testing::CAcdRequestHandler;
using Lines = std::vector<std::string>;

constexpr std::int32_t kCustom = 0x4000000E;

std::string S(std::int32_t state) { return "state " + std::to_string(state); }

// A hand-off as the request sees it.
class CFakeDistribution final : public Platform::ComObject<CFakeDistribution, Platform::IUnknown>,
                                public CRequestDistribution {
public:
    std::u16string AgentSessionId() override { return u"{AGENT-SESSION}"; }
    ComPtr<IACDAgentSession> AgentSession() override { return nullptr; }
    Platform::DATE DistributionDate() override { return 46000.5; }
    void BreakConnection() override { ++cancels; }
    Platform::IUnknown* Reference() override { return this; }
    int cancels = 0;
};

class CustomerSessionTest : public AcdLiveObjectsTest {
protected:
    CustomerSessionTest()
    {
        UseRequestStates(requests_);
        agents_.requests = &requests_;
        requests_.queues = &liveQueues_;
    }
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        ProcessTimers();
        SetModuleClock(&clock_);
    }
    void TearDown() override
    {
        for (auto& queue : liveQueues_.Snapshot()) liveQueues_.Remove(*queue);
        queues_.clear();
        SetModuleClock(nullptr);
        AcdLiveObjectsTest::TearDown();
    }
    static constexpr Platform::DATE kNoon = 46000.5, kHour = 1.0 / 24;
    // For its life: local time following the case's clock from noon of a fixed day, and the
    // engine's request timers on that clock.
    class CNoonClock {
    public:
        explicit CNoonClock(CustomerSessionTest& test) : test_(test), timers_(test.clock_)
        {
            const auto origin = test.clock_.now();
            SetLocalDateSource([&clock = test.clock_, origin] {
                return kNoon + std::chrono::duration<double>(clock.now() - origin).count() / 86400.0;
            });
            test.requests_.timers = &timers_;
        }
        ~CNoonClock()
        {
            // An activation still handled on the database's worker arms the queue's recount
            // on these timers, which hold the queue until they go with this clock: it has to
            // be done before they are unhooked, or the recount lands on the process's timers
            // and keeps the queue (and its use of the database) for two minutes.
            EXPECT_TRUE(DrainDatabase()) << "the database's worker did not come round";
            test_.requests_.timers = nullptr;
            SetLocalDateSource({});
        }
        CTimerManager& Timers() { return timers_; }
        CNoonClock(const CNoonClock&) = delete;
        CNoonClock& operator=(const CNoonClock&) = delete;

    private:
        CustomerSessionTest& test_;
        CTimerManager timers_;
    };
    // Waits until the database's worker has done everything posted to it before the call.
    static bool DrainDatabase()
    {
        SharedInstanceUse<CACDDatabase> db;
        Testing::Gate worked;
        db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { worked.Open(); })), true);
        return worked.Wait();
    }
    ComPtr<CACDQueue> MakeQueue(const std::string& name)
    {
        SharedInstanceUse<CACDDatabase> db;
        const std::string id = RecordText(db->AddQueue(name, ""), "QueueID");
        queues_.push_back(CACDQueue::Load(id, &agents_));
        liveQueues_.Add(queues_.back().Get());
        return queues_.back();
    }
    ComPtr<IACDCustomerSession> Open(CACDQueue& queue, bool restorable = false)
    {
        ComPtr<IACDCustomerSession> request;
        EXPECT_EQ(queue.OpenCustomerSession(Bstr(u"Inbound"), restorable ? Platform::VARIANT_TRUE : 0, request.Put()),
                  Platform::S_OK);
        return request;
    }
    static std::int32_t Count(IACDQueue* queue)
    {
        ComPtr<IACDCustomerSessionCollection> sessions;
        EXPECT_EQ(queue->get_Sessions(sessions.Put()), Platform::S_OK);
        std::int32_t count = -1;
        sessions->get_Count(&count);
        return count;
    }
    static CACDCustomerSession& Object(IACDCustomerSession* request) { return *static_cast<CACDCustomerSession*>(request); }

    Testing::VirtualClock clock_;
    CRequestDirectory requests_;
    CAgentDirectory agents_;
    std::vector<ComPtr<CACDQueue>> queues_;
    CQueueRegistry liveQueues_;
};
KELVO_ACD_ON_BOTH_BACKENDS(CustomerSessionTest);

TEST_P(CustomerSessionTest, LifeFromOpeningToTheEnd)
{
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    ComPtr<IACDCustomerSession> request = Open(*queue);
    IACDQueue* q = queue.Get();
    auto handler = CAcdRequestHandler::Make();
    ASSERT_TRUE(handler->Subscribe(request.Get()));
    EXPECT_EQ(Count(q), 0) << "out of the queue until FinishInitialization";

    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    EXPECT_EQ(Count(q), 1);
    EXPECT_EQ(Object(request.Get()).State(), RequestState::Pending);
    std::int32_t position = -1;
    EXPECT_EQ(request->get_Position(&position), Platform::S_OK);
    EXPECT_EQ(position, 0) << "not waiting";

    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK); // a second one only announces
    ASSERT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    EXPECT_EQ(Object(request.Get()).State(), RequestState::Waiting);
    EXPECT_EQ(request->get_Position(&position), Platform::S_OK);
    EXPECT_EQ(position, 1);
    ASSERT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_FALSE), Platform::S_OK);
    EXPECT_EQ(Object(request.Get()).State(), RequestState::Pending);

    // The same state again records nothing; a custom state is recorded.
    EXPECT_EQ(request->put_State(kWaitingStopped), Platform::S_FALSE);
    EXPECT_EQ(request->put_State(kCustom), Platform::S_OK);
    IACDDistribution* none = nullptr;
    EXPECT_EQ(manager->Distribute(Bstr(u"x"), &none), Platform::E_NOTIMPL);
    EXPECT_EQ(manager->Take(Bstr(u"x"), &none), Platform::E_NOTIMPL);

    clock_.advance(std::chrono::seconds(90));
    std::int32_t seconds = -1;
    EXPECT_EQ(request->get_LastStateDuration(&seconds), Platform::S_OK);
    EXPECT_EQ(seconds, 90);

    // Addresses of at most 100 characters, customer identifiers of at most 50.
    const std::u16string hundred(100, u'a');
    EXPECT_EQ(request->put_Address(Bstr(hundred)), Platform::S_OK);
    EXPECT_EQ(request->put_Address(Bstr(hundred)), Platform::S_FALSE);
    EXPECT_EQ(request->put_Address(Bstr(hundred + u"a")), static_cast<HRESULT>(ACD_E_FieldIsTooLong));
    EXPECT_NE(Testing::ErrorDescription().find("Address"), std::string::npos);
    EXPECT_EQ(request->put_CustomerID(Bstr(std::u16string(50, u'c'))), Platform::S_OK);
    EXPECT_EQ(request->put_CustomerID(Bstr(std::u16string(51, u'c'))), static_cast<HRESULT>(ACD_E_FieldIsTooLong));
    Bstr customer;
    EXPECT_EQ(request->get_CustomerID(&customer), Platform::S_OK);
    EXPECT_EQ(customer.View().size(), 50u);
    const Platform::Variant value(std::int32_t{7});
    EXPECT_EQ(request->put_Property(Bstr(u"  "), &value), Platform::E_INVALIDARG);

    ASSERT_EQ(request->Close(), Platform::S_OK);
    EXPECT_EQ(Object(request.Get()).State(), RequestState::Ended);
    EXPECT_EQ(Count(q), 0);
    // "Ended" is told to nobody; after it every state is refused.
    EXPECT_EQ(request->put_State(kEnded), Platform::S_OK);
    EXPECT_EQ(request->put_State(kCustom + 1), static_cast<HRESULT>(ACD_E_CannotChangeStateOfClosedSession));
    ASSERT_TRUE(handler->WaitFor("ended"));
    ASSERT_TRUE(handler->WaitFor("deleted"));
    ASSERT_TRUE(handler->WaitFor(S(kCustom)));
    using Point = CAcdRequestHandler::Point;
    // A subscriber of a new request hears it is initialised and its priority first. Made
    // available, the request is pushed to the queue's agents; with none it is "Delayed".
    EXPECT_EQ(handler->Lines(Point::Session), (Lines{"initialized", S(kUnknown), S(kEntered), "initialized", S(kWaiting),
                                                     S(kDelayed), S(kWaitingStopped), S(kCustom)}));
    EXPECT_EQ(handler->Lines(Point::Request), (Lines{"priority", "pending", "waiting", "pending", "deleted"}));
    EXPECT_EQ(handler->Lines(Point::Handler), (Lines{"ended"}));
}

TEST_P(CustomerSessionTest, WhatANewSubscriberHearsFirst)
{
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    ComPtr<IACDCustomerSession> request = Open(*queue);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);

    using Point = CAcdRequestHandler::Point;
    auto waiting = CAcdRequestHandler::Make();
    ASSERT_TRUE(waiting->Subscribe(request.Get()));
    ASSERT_TRUE(waiting->WaitForCount(4));
    EXPECT_EQ(waiting->Lines(Point::Session), (Lines{S(kDelayed), "initialized"}));
    EXPECT_EQ(waiting->Lines(Point::Request), (Lines{"priority", "waiting"}));
    EXPECT_EQ(waiting->Lines(Point::Handler), Lines{});

    ASSERT_EQ(request->Close(), Platform::S_OK);
    auto ended = CAcdRequestHandler::Make();
    ASSERT_TRUE(ended->Subscribe(request.Get()));
    ASSERT_TRUE(ended->WaitForCount(3));
    EXPECT_EQ(ended->Lines(Point::Session), (Lines{S(kDelayed)}));
    EXPECT_EQ(ended->Lines(Point::Request), (Lines{"deleted"}));
    EXPECT_EQ(ended->Lines(Point::Handler), (Lines{"ended"}));
}

TEST_P(CustomerSessionTest, HandOffsAttachedAndDetached)
{
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    struct Case {
        const char* what;
        bool closeWhileDistributed;
        RequestState afterDetach;
    };
    // (A real distribution's end also releases its hold on the request, which then waits again.)
    for (const Case& c : {Case{"the last detach brings it back", false, RequestState::Pending},
                          Case{"closed while distributed, it ends at the last detach", true, RequestState::Ended}}) {
        SCOPED_TRACE(c.what);
        ComPtr<IACDCustomerSession> request = Open(*queue);
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
        auto handler = CAcdRequestHandler::Make();
        ASSERT_TRUE(handler->Subscribe(request.Get()));
        auto distribution = CFakeDistribution::Make();
        Object(request.Get()).Attach(*distribution);
        Object(request.Get()).Attach(*distribution); // once per agent session
        EXPECT_EQ(Object(request.Get()).State(), RequestState::Distributed);
        if (c.closeWhileDistributed) {
            ASSERT_EQ(request->Close(), Platform::S_OK);
            EXPECT_EQ(Object(request.Get()).State(), RequestState::Ending);
            EXPECT_EQ(distribution->cancels, 1);
        }
        Object(request.Get()).Detach(*distribution);
        EXPECT_EQ(Object(request.Get()).State(), c.afterDetach);
        if (!c.closeWhileDistributed) {
            ASSERT_TRUE(handler->WaitFor("distribution finished"));
            Lines lines = handler->Lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "distributed"), 1);
            ASSERT_EQ(request->Close(), Platform::S_OK);
            EXPECT_THROW(Object(request.Get()).Attach(*distribution), Platform::ComError);
        }
    }
}

TEST_P(CustomerSessionTest, UnloadedRequestsAndTheMoveToAnotherQueue)
{
    ComPtr<CACDQueue> sales = MakeQueue("Sales");
    ComPtr<CACDQueue> support = MakeQueue("Support");
    // Something better rests in the database: a restorable newcomer goes there at once.
    sales->Requests().SetBoundaryPriority(1e9);
    ComPtr<IACDCustomerSession> request = Open(*sales, true);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    EXPECT_EQ(Object(request.Get()).State(), RequestState::Unloaded);
    Platform::VARIANT_BOOL unloaded = 0;
    EXPECT_EQ(request->get_Unloaded(&unloaded), Platform::S_OK);
    EXPECT_EQ(unloaded, Platform::VARIANT_TRUE);
    EXPECT_EQ(manager->FinishInitialization(), Platform::S_FALSE);
    EXPECT_EQ(request->put_State(kCustom), static_cast<HRESULT>(ACD_E_CannotChangeUnloadedSession));
    EXPECT_EQ(Count(sales.Get()), 0);
    // Closed, it ends, and so does its row: no reload brings it back.
    ASSERT_EQ(request->Close(), Platform::S_OK);
    EXPECT_EQ(Object(request.Get()).State(), RequestState::Ended);
    ASSERT_TRUE(Testing::Eventually([&] {
        auto rows = Look().Query("SELECT RestoreOrder, SessionEnd FROM ACD_CustomerSession WHERE SessionNumber = ?",
                                 {Object(request.Get()).SessionNumber()});
        return rows.Size() == 1 && rows[0]["RestoreOrder"].AsDouble() == 0.0 && !rows[0]["SessionEnd"].IsNull();
    })) << "its row is closed";
    {
        SharedInstanceUse<CACDDatabase> db;
        sales->Reload(*db);
    }
    EXPECT_EQ(Count(sales.Get()), 0) << "a reload does not bring it back";

    // A request that stays loaded moves: "Left Queue", then "Entered in Queue" in the new one,
    // whose identifier its row now holds.
    sales->Requests().SetBoundaryPriority(0);
    ComPtr<IACDCustomerSession> moving = Open(*sales, true);
    auto handler = CAcdRequestHandler::Make();
    ASSERT_TRUE(handler->Subscribe(moving.Get()));
    ComPtr<IACDSessionManager> movingManager;
    ASSERT_EQ(moving->QueryInterface(IID_IACDSessionManager, movingManager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(movingManager->FinishInitialization(), Platform::S_OK);
    EXPECT_EQ(moving->put_Queue(sales.Get()), Platform::S_FALSE);
    EXPECT_EQ(moving->put_Queue(support.Get()), Platform::S_OK);
    EXPECT_EQ(Count(sales.Get()), 0);
    EXPECT_EQ(Count(support.Get()), 1);
    ComPtr<IACDQueue> now;
    EXPECT_EQ(moving->get_Queue(now.Put()), Platform::S_OK);
    EXPECT_EQ(now.Get(), static_cast<IACDQueue*>(support.Get()));
    ASSERT_TRUE(handler->WaitFor(S(kLeftQueue)));
    ASSERT_TRUE(Testing::Eventually([&] {
        auto rows = Look().Query("SELECT QueueID FROM ACD_CustomerSession WHERE SessionNumber = ?",
                                 {Object(moving.Get()).SessionNumber()});
        return rows.Size() == 1 && rows[0]["QueueID"].AsText() == support->QueueIdUtf8();
    }));
    // Its session states: left, then entered again (the other points deliver on their own).
    EXPECT_TRUE(Testing::Eventually([&] {
        const Lines lines = handler->Lines(CAcdRequestHandler::Point::Session);
        const auto left = std::find(lines.begin(), lines.end(), S(kLeftQueue));
        return left != lines.end() && left + 1 != lines.end() && *(left + 1) == S(kEntered);
    })) << testing::PrintToString(handler->Lines(CAcdRequestHandler::Point::Session));
    EXPECT_EQ(moving->Close(), Platform::S_OK);
}

// A client may give a request its own identifier: one already live, or still being opened,
// whatever its case, is refused (0x80050904), and the request that has it stays registered
// when the refused one goes.
TEST_P(CustomerSessionTest, ARequestOfAnIdentifierThatIsLiveIsRefused)
{
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    const char16_t* id = u"{5D1E7A52-3C4B-4F6A-8B9C-0D1E2F3A4B5C}";
    const auto open = [&](const char16_t* sessionId, ComPtr<IACDCustomerSession>& request) {
        ComPtr<IACDSessionCreationParameters> parameters =
            CSessionCreationParameters::Create(Bstr(sessionId), Bstr(u"Inbound"), Bstr(), Platform::VARIANT_FALSE);
        return queue->OpenCustomerSessionEx(parameters.Get(), request.Put());
    };
    ComPtr<IACDCustomerSession> first;
    ASSERT_EQ(open(id, first), Platform::S_OK) << Testing::ErrorDescription();
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "the first is listed" : "the first is being opened");
        if (listed) {
            ComPtr<IACDSessionManager> manager;
            ASSERT_EQ(first->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
            ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
        }
        for (const char16_t* again : {id, u"{5d1e7a52-3c4b-4f6a-8b9c-0d1e2f3a4b5c}"}) {
            ComPtr<IACDCustomerSession> second;
            EXPECT_EQ(open(again, second), static_cast<HRESULT>(ACD_E_ObjectWithThisNameAlreadyExists));
            EXPECT_FALSE(second);
        }
    }
    EXPECT_EQ(Count(queue.Get()), 1);
    ComPtr<CACDCustomerSession> registered;
    ASSERT_TRUE(requests_.live.Find(id, &registered));
    EXPECT_EQ(static_cast<IACDCustomerSession*>(registered.Get()), first.Get());
    EXPECT_EQ(first->Close(), Platform::S_OK);
    EXPECT_FALSE(requests_.live.Find(id));
}

TEST_P(CustomerSessionTest, AScheduledRequestIsActivatedLiveByItsTimer)
{
    CNoonClock noon(*this);
    {
        ComPtr<CACDQueue> queue = MakeQueue("Sales");
        ComPtr<IACDCustomerSession> request = Open(*queue);
        auto handler = CAcdRequestHandler::Make();
        ASSERT_TRUE(handler->Subscribe(request.Get()));
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
        EXPECT_EQ(Object(request.Get()).State(), RequestState::Pending);

        // Every day from 13:00 to 17:00: at noon it waits for its window.
        ComPtr<IActivationTime> activation;
        ASSERT_EQ(request->get_ActivationTime(activation.Put()), Platform::S_OK);
        ASSERT_EQ(activation->put_RecurrenceType(AT_RECURRENCE_DAILY), Platform::S_OK);
        ASSERT_EQ(activation->put_StartTime(kNoon + kHour), Platform::S_OK);
        ASSERT_EQ(activation->put_EndTime(kNoon + 5 * kHour), Platform::S_OK);
        ASSERT_EQ(activation->Change(), Platform::S_OK);
        EXPECT_EQ(Object(request.Get()).State(), RequestState::Scheduled);
        Platform::DATE next = 0;
        EXPECT_EQ(Object(request.Get()).GetActivationState(&next), 2);
        EXPECT_NEAR(next, kNoon + kHour, 1e-6);

        // Its timer brings it back into the queue when the window opens.
        clock_.advance(std::chrono::minutes(61));
        ASSERT_TRUE(Testing::Eventually([&] { return Object(request.Get()).State() == RequestState::Pending; }));
        const Lines expected{"priority", "pending", "scheduled", "pending"};
        EXPECT_TRUE(Testing::Eventually([&] { return handler->Lines(CAcdRequestHandler::Point::Request) == expected; }))
            << testing::PrintToString(handler->Lines(CAcdRequestHandler::Point::Request));

        // The activation armed the queue's recount: 120 s later the queue counts its
        // unloaded rows in the database again.
        ASSERT_TRUE(Testing::Eventually([&] { return noon.Timers().Pending() == 2; }))
            << "the request's end of window and the queue's recount";
        SharedInstanceUse<CACDDatabase> db;
        const CCustomerSessionRecord resting =
            CCustomerSessionRecord::New(*db, "Inbound", true, queue->QueueIdUtf8(), GetLocalDateTime());
        Procedures::CustomerSessionRow row;
        row.sessionId = resting.sessionId;
        row.sessionType = resting.sessionType;
        row.sessionStart = resting.sessionStart;
        row.restorable = true;
        row.queueId = resting.queueId;
        row.sessionNumber = resting.sessionNumber;
        db->AddCustomerSession(row);
        const auto drain = [&] {
            Testing::Gate worked;
            db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { worked.Open(); })), true);
            return worked.Wait();
        };
        ASSERT_TRUE(drain());
        ASSERT_EQ(Look().Execute("UPDATE ACD_CustomerSession SET RestoreOrder = 5 WHERE SessionID = ?", {resting.sessionId}), 1);
        EXPECT_EQ(queue->UnloadedRequestCount(), 0);
        clock_.advance(std::chrono::seconds(119));
        ASSERT_TRUE(drain());
        EXPECT_EQ(queue->UnloadedRequestCount(), 0) << "not yet";
        clock_.advance(std::chrono::seconds(2));
        EXPECT_TRUE(Testing::Eventually([&] { return queue->UnloadedRequestCount() == 1; }));
        EXPECT_EQ(request->Close(), Platform::S_OK);
        // A finished request refuses a new activation time.
        EXPECT_EQ(activation->Change(), static_cast<HRESULT>(ACD_E_CannotSetActivationTime));
    }
}

// A schedule that is only a next activation time (what a "call me later" sets): the request
// waits as Scheduled until then, with its row marked for that moment when it is restorable,
// and its timer brings it back into the queue at that moment of the distributor's clock.
TEST_P(CustomerSessionTest, ARequestWithOnlyANextActivationTimeComesBackThen)
{
    CNoonClock noon(*this);
    SharedInstanceUse<CACDDatabase> db;
    const auto drain = [&] {
        Testing::Gate worked;
        db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { worked.Open(); })), true);
        return worked.Wait();
    };
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    for (const bool restorable : {false, true}) {
        SCOPED_TRACE(restorable ? "restorable" : "in memory only");
        ComPtr<IACDCustomerSession> request = Open(*queue, restorable);
        auto handler = CAcdRequestHandler::Make();
        ASSERT_TRUE(handler->Subscribe(request.Get()));
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
        ASSERT_EQ(Object(request.Get()).State(), RequestState::Pending);

        const Platform::DATE due = GetLocalDateTime() + kHour;
        ComPtr<IActivationTime> activation;
        ASSERT_EQ(request->get_ActivationTime(activation.Put()), Platform::S_OK);
        ASSERT_EQ(activation->put_NextActivationTime(due), Platform::S_OK);
        ASSERT_EQ(activation->Change(), Platform::S_OK);
        EXPECT_EQ(Object(request.Get()).State(), RequestState::Scheduled);
        Platform::DATE next = 0;
        EXPECT_EQ(Object(request.Get()).GetActivationState(&next), 2);
        EXPECT_EQ(next, due);
        Platform::VARIANT_BOOL empty = Platform::VARIANT_TRUE;
        ASSERT_EQ(activation->get_IsEmpty(&empty), Platform::S_OK);
        EXPECT_EQ(empty, Platform::VARIANT_FALSE) << "its date is still to come";
        if (restorable) {
            ASSERT_TRUE(drain());
            const auto row = Look().Query("SELECT ActivationTime FROM ACD_CustomerSession WHERE SessionNumber = ?",
                                          {Object(request.Get()).SessionNumber()})[0];
            EXPECT_NEAR(row["ActivationTime"].AsDouble(), due, 1e-6);
        }

        clock_.advance(std::chrono::minutes(59));
        ASSERT_TRUE(drain());
        EXPECT_EQ(Object(request.Get()).State(), RequestState::Scheduled) << "not yet";
        clock_.advance(std::chrono::minutes(2));
        ASSERT_TRUE(Testing::Eventually([&] { return Object(request.Get()).State() == RequestState::Pending; }));
        const Lines expected{"priority", "pending", "scheduled", "pending"};
        EXPECT_TRUE(Testing::Eventually([&] { return handler->Lines(CAcdRequestHandler::Point::Request) == expected; }))
            << testing::PrintToString(handler->Lines(CAcdRequestHandler::Point::Request));
        activation.Reset();
        ASSERT_EQ(request->get_ActivationTime(activation.Put()), Platform::S_OK);
        ASSERT_EQ(activation->get_IsEmpty(&empty), Platform::S_OK);
        EXPECT_EQ(empty, Platform::VARIANT_TRUE) << "its date has passed";
        EXPECT_EQ(request->Close(), Platform::S_OK);
    }
}

// Clearing the schedule of a scheduled request brings it back at once, whether it waited for
// a window or for a next activation time.
TEST_P(CustomerSessionTest, ClearingTheScheduleBringsTheRequestBackAtOnce)
{
    CNoonClock noon(*this);
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "a daily window later today" : "a next activation time tomorrow");
        ComPtr<IACDCustomerSession> request = Open(*queue);
        auto handler = CAcdRequestHandler::Make();
        ASSERT_TRUE(handler->Subscribe(request.Get()));
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
        const Platform::DATE now = GetLocalDateTime();
        ComPtr<IActivationTime> activation;
        ASSERT_EQ(request->get_ActivationTime(activation.Put()), Platform::S_OK);
        if (window) {
            ASSERT_EQ(activation->put_RecurrenceType(AT_RECURRENCE_DAILY), Platform::S_OK);
            ASSERT_EQ(activation->put_StartTime(now + kHour), Platform::S_OK);
            ASSERT_EQ(activation->put_EndTime(now + 2 * kHour), Platform::S_OK);
        } else {
            ASSERT_EQ(activation->put_NextActivationTime(now + 1), Platform::S_OK);
        }
        ASSERT_EQ(activation->Change(), Platform::S_OK);
        ASSERT_EQ(Object(request.Get()).State(), RequestState::Scheduled);

        ASSERT_EQ(activation->Clear(), Platform::S_OK);
        EXPECT_EQ(Object(request.Get()).State(), RequestState::Pending);
        Platform::DATE next = -1;
        EXPECT_EQ(Object(request.Get()).GetActivationState(&next), 1);
        EXPECT_EQ(next, 0);
        const Lines expected{"priority", "pending", "scheduled", "pending"};
        EXPECT_TRUE(Testing::Eventually([&] { return handler->Lines(CAcdRequestHandler::Point::Request) == expected; }))
            << testing::PrintToString(handler->Lines(CAcdRequestHandler::Point::Request));
        EXPECT_EQ(request->Close(), Platform::S_OK);
    }
}

// A request's relative priority and customer when it is made: 50 without a priority; from
// the creation parameters' "Priority" (converted) and "CustomerID" when they have them.
TEST_P(CustomerSessionTest, ARequestMadeWithoutAPriorityHasFifty)
{
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    const auto stored = [&](IACDCustomerSession* request) {
        return Look().Query("SELECT Priority, CustomerID FROM ACD_CustomerSession WHERE SessionNumber = ?",
                            {Object(request).SessionNumber()})[0];
    };
    std::int32_t priority = -1;
    ComPtr<IACDCustomerSession> plain = Open(*queue, true);
    ASSERT_EQ(plain->get_RelativePriority(&priority), Platform::S_OK);
    EXPECT_EQ(priority, 50);
    EXPECT_EQ(stored(plain.Get())["Priority"].AsInt32(), 50);
    EXPECT_EQ(plain->Close(), Platform::S_OK);

    struct Case {
        const char* what;
        std::optional<Platform::Variant> priority, customer;
        bool persistent;
        std::int32_t expected;
        const char* customerId;
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, true, 50, ""},
        {"a priority as text", Platform::Variant(Bstr(u"5")), Platform::Variant(Bstr(u"c-7")), true, 5, "c-7"},
        {"run-time values", Platform::Variant(std::int32_t{70}), Platform::Variant(std::int32_t{12}), false, 70, "12"},
        {"an empty customer", Platform::Variant(std::int32_t{0}), Platform::Variant(), true, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ComPtr<IACDSessionCreationParameters> parameters =
            CSessionCreationParameters::Create(Bstr(), Bstr(u"Outbound"), Bstr(), Platform::VARIANT_TRUE);
        const auto put = [&](const char16_t* name, const Platform::Variant& value) {
            return k.persistent ? parameters->SaveProperty(Bstr(name), value) : parameters->put_Property(Bstr(name), &value);
        };
        if (k.customer) ASSERT_EQ(put(u"CustomerID", *k.customer), Platform::S_OK);
        if (k.priority) ASSERT_EQ(put(u"Priority", *k.priority), Platform::S_OK);
        ComPtr<IACDCustomerSession> request;
        ASSERT_EQ(queue->OpenCustomerSessionEx(parameters.Get(), request.Put()), Platform::S_OK) << Testing::ErrorDescription();
        ASSERT_EQ(request->get_RelativePriority(&priority), Platform::S_OK);
        EXPECT_EQ(priority, k.expected);
        Bstr customer;
        ASSERT_EQ(request->get_CustomerID(&customer), Platform::S_OK);
        EXPECT_EQ(customer.Utf8(), k.customerId);
        EXPECT_EQ(stored(request.Get())["Priority"].AsInt32(), k.expected);
        EXPECT_EQ(request->Close(), Platform::S_OK);
    }
    // A priority that does not convert fails the opening with the conversion's code.
    ComPtr<IACDSessionCreationParameters> parameters =
        CSessionCreationParameters::Create(Bstr(), Bstr(u"Outbound"), Bstr(), Platform::VARIANT_TRUE);
    ASSERT_EQ(parameters->SaveProperty(Bstr(u"Priority"), Platform::Variant(Bstr(u"high"))), Platform::S_OK);
    ComPtr<IACDCustomerSession> refused;
    EXPECT_EQ(queue->OpenCustomerSessionEx(parameters.Get(), refused.Put()), Platform::DISP_E_TYPEMISMATCH);
    EXPECT_FALSE(refused);
}

// A scheduled request that rests in the database when its time comes is rebuilt from its row
// as Activated and enters its queue; one whose queue no longer lives is ended in the
// database.
TEST_P(CustomerSessionTest, AnUnloadedRequestIsRebuiltWhenItsActivationComes)
{
    CNoonClock noon(*this);
    SharedInstanceUse<CACDDatabase> db;
    const auto drain = [&] {
        Testing::Gate worked;
        db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { worked.Open(); })), true);
        return worked.Wait();
    };
    const auto rowOf = [&](std::int32_t number) {
        return Look().Query("SELECT RestoreOrder, ActivationTime, SessionEnd FROM ACD_CustomerSession WHERE SessionNumber = ?",
                            {number})[0];
    };
    for (const bool queueGone : {false, true}) {
        SCOPED_TRACE(queueGone ? "its queue is gone" : "its queue lives");
        ComPtr<CACDQueue> queue = MakeQueue(queueGone ? "Gone" : "Sales");
        std::u16string id;
        std::int32_t number = 0;
        Platform::DATE start = 0;
        {
            ComPtr<IACDCustomerSession> request = Open(*queue, true);
            ComPtr<IACDSessionManager> manager;
            ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
            ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
            // Every day for four hours from an hour on.
            const Platform::DATE now = GetLocalDateTime();
            ComPtr<IActivationTime> activation;
            ASSERT_EQ(request->get_ActivationTime(activation.Put()), Platform::S_OK);
            ASSERT_EQ(activation->put_RecurrenceType(AT_RECURRENCE_DAILY), Platform::S_OK);
            ASSERT_EQ(activation->put_StartTime(now + kHour), Platform::S_OK);
            ASSERT_EQ(activation->put_EndTime(now + 5 * kHour), Platform::S_OK);
            ASSERT_EQ(activation->Change(), Platform::S_OK);
            ASSERT_EQ(Object(request.Get()).State(), RequestState::Scheduled);
            ASSERT_EQ(Object(request.Get()).GetActivationState(&start), 2);
            id = Object(request.Get()).RegistryKey();
            number = Object(request.Get()).SessionNumber();
            ASSERT_TRUE(Object(request.Get()).Unload());
        }
        ASSERT_TRUE(drain());
        EXPECT_GT(rowOf(number)["RestoreOrder"].AsDouble(), 0.0) << "it rests in the database";
        EXPECT_EQ(rowOf(number)["ActivationTime"].AsDouble(), start);
        EXPECT_FALSE(requests_.live.Find(id.c_str()));
        if (queueGone) liveQueues_.Remove(*queue);

        clock_.advance(std::chrono::minutes(61));
        if (!queueGone) {
            ComPtr<CACDCustomerSession> rebuilt;
            ASSERT_TRUE(Testing::Eventually([&] {
                return requests_.live.Find(id.c_str(), &rebuilt) && rebuilt->State() == RequestState::Pending;
            })) << "Activated, then in its queue";
            EXPECT_EQ(Count(queue.Get()), 1);
            std::int32_t state = 0;
            rebuilt->get_State(&state);
            EXPECT_EQ(state, kEntered);
            // The request is in its queue before its row is told so: the reset is posted after
            // the state changes, so the row is read once a barrier behind it has run.
            EXPECT_TRUE(Testing::Eventually([&] { return drain() && rowOf(number)["RestoreOrder"].AsDouble() == 0.0; }))
                << "it is in memory again";
            EXPECT_TRUE(rowOf(number)["ActivationTime"].IsNull());
            EXPECT_TRUE(rowOf(number)["SessionEnd"].IsNull());
            EXPECT_EQ(rebuilt->Close(), Platform::S_OK);
        } else {
            ASSERT_TRUE(Testing::Eventually([&] {
                drain();
                return !rowOf(number)["SessionEnd"].IsNull();
            })) << "ended in the database";
            EXPECT_FALSE(requests_.live.Find(id.c_str()));
            EXPECT_EQ(Count(queue.Get()), 0);
        }
    }
}

TEST_P(CustomerSessionTest, AStoppedQueueKeepsOnlyItsBestRequest)
{
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    ASSERT_EQ(queue->put_Enabled(Platform::VARIANT_FALSE), Platform::S_OK); // LoadStoppedQueues is 0
    std::vector<ComPtr<IACDCustomerSession>> requests;
    for (int i = 0; i < 3; ++i) {
        requests.push_back(Open(*queue, true));
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(requests.back()->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    }
    // Both watermarks are 0: the best stays, the second is trimmed and bounds the rest, the
    // third orders after that boundary and goes at once.
    ASSERT_TRUE(Testing::Eventually([&] { return Object(requests[1].Get()).State() == RequestState::Unloaded; }));
    EXPECT_EQ(Object(requests[0].Get()).State(), RequestState::Pending);
    EXPECT_EQ(Object(requests[2].Get()).State(), RequestState::Unloaded);
    EXPECT_EQ(Count(queue.Get()), 1);
    EXPECT_EQ(queue->Requests().GetBoundaryPriority(), Object(requests[1].Get()).Priority());
    EXPECT_EQ(requests[0]->Close(), Platform::S_OK);
    EXPECT_EQ(Count(queue.Get()), 0);
}

// A request that becomes scheduled while the queue keeps others unloaded orders after them
// and unloads itself at once: its timer still brings it back from its row when its time comes
// (the queue's reload leaves rows with an activation time alone).
TEST_P(CustomerSessionTest, ARequestUnloadedAsItIsScheduledIsRebuiltWhenItsActivationComes)
{
    CNoonClock noon(*this);
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    ASSERT_EQ(queue->put_Enabled(Platform::VARIANT_FALSE), Platform::S_OK); // both watermarks 0
    std::vector<ComPtr<IACDCustomerSession>> requests;
    for (int i = 0; i < 2; ++i) {
        requests.push_back(Open(*queue, true));
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(requests.back()->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    }
    ASSERT_TRUE(Testing::Eventually([&] { return Object(requests[1].Get()).State() == RequestState::Unloaded; }));
    ASSERT_EQ(Object(requests[0].Get()).State(), RequestState::Pending);
    const std::u16string id = Object(requests[0].Get()).RegistryKey();

    ComPtr<IActivationTime> activation;
    ASSERT_EQ(requests[0]->get_ActivationTime(activation.Put()), Platform::S_OK);
    ASSERT_EQ(activation->put_NextActivationTime(GetLocalDateTime() + kHour), Platform::S_OK);
    ASSERT_EQ(activation->Change(), Platform::S_OK);
    EXPECT_EQ(Object(requests[0].Get()).State(), RequestState::Unloaded) << "it orders after the unloaded one";
    EXPECT_FALSE(requests_.live.Find(id.c_str()));
    requests.clear();

    clock_.advance(std::chrono::minutes(61));
    ComPtr<CACDCustomerSession> rebuilt;
    ASSERT_TRUE(Testing::Eventually([&] {
        return requests_.live.Find(id.c_str(), &rebuilt) && rebuilt->State() == RequestState::Pending;
    })) << "rebuilt from its row, then in its queue";
    EXPECT_EQ(rebuilt->Close(), Platform::S_OK);
}

TEST_P(CustomerSessionTest, ARestoredRequestEntersItsQueueAtOnce)
{
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    SharedInstanceUse<CACDDatabase> db;
    CCustomerSessionRecord record =
        CCustomerSessionRecord::New(*db, "Inbound", true, queue->QueueIdUtf8(), GetLocalDateTime());
    ComPtr<CACDCustomerSession> request = CACDCustomerSession::Create(*queue, requests_, record, RequestState::Restored);
    EXPECT_EQ(request->State(), RequestState::Pending);
    EXPECT_EQ(Count(queue.Get()), 1);
    auto handler = CAcdRequestHandler::Make();
    ASSERT_TRUE(handler->Subscribe(static_cast<IACDCustomerSession*>(request.Get())));
    ASSERT_TRUE(handler->WaitForCount(4));
    // It was "Restored", then "Entered in Queue"; a new subscriber hears the latter.
    EXPECT_EQ(handler->Lines(CAcdRequestHandler::Point::Session), (Lines{S(kEntered), "initialized"}));
    EXPECT_EQ(handler->Lines(CAcdRequestHandler::Point::Request), (Lines{"priority", "pending"}));
    EXPECT_EQ(static_cast<IACDCustomerSession*>(request.Get())->Close(), Platform::S_OK);
}

Platform::Variant Strings(std::initializer_list<const char16_t*> items)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<std::uint32_t>(items.size()), 0);
    CVariantArrayAccess access(&array);
    int i = 0;
    for (const char16_t* item : items) access[i++] = Platform::Variant(Bstr(item));
    return Platform::Variant::FromArray(std::move(array));
}

TEST_P(CustomerSessionTest, BulkImportReloadAndClearRequests)
{
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    IACDQueue* q = queue.Get();
    ComPtr<IACDCustomerSession> open = Open(*queue, true);
    ASSERT_EQ(open->put_RelativePriority(0), Platform::S_OK);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(open->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    open = nullptr;
    manager = nullptr;

    // Imported straight into the database; the queue has room, so they come back loaded.
    ASSERT_EQ(q->BulkImport(Bstr(u"Outbound"), 1, Strings({u"100", u"101", u"102"}), Strings({u"c1", u"c2", u"c3"}),
                            Platform::Variant(), Platform::Variant()),
              Platform::S_OK);
    // Restored rows are paced 10 ms apart on the module's clock: one comes back, then the
    // reload waits for the clock before each of the others.
    for (int loaded = 2; loaded <= 4; ++loaded) {
        ASSERT_TRUE(Testing::Eventually([&] { return Count(q) == loaded; })) << loaded;
        if (loaded == 4) break;
        ASSERT_TRUE(clock_.waitForSleepers(1));
        EXPECT_EQ(Count(q), loaded) << "paused";
        clock_.advance(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(queue->Requests().GetBoundaryPriority(), 0.0) << "fewer rows than the budget empty the boundary";
    EXPECT_TRUE(Testing::Eventually([&] { return queue->UnloadedRequestCount() == 0; }))
        << "the recount after the reload";
    ComPtr<IACDCustomerSessionCollection> sessions;
    ASSERT_EQ(q->get_Sessions(sessions.Put()), Platform::S_OK);
    ComPtr<IACDCustomerSession> best;
    ASSERT_EQ(sessions->get_Item(0, best.Put()), Platform::S_OK);
    Bstr customer;
    EXPECT_EQ(best->get_CustomerID(&customer), Platform::S_OK);
    EXPECT_EQ(customer.Utf8().substr(0, 1), "c") << "relative priority 1 orders before 0";
    best = nullptr;
    sessions = nullptr;
    EXPECT_EQ(q->BulkImport(Bstr(u"Outbound"), 1, Platform::Variant(std::int32_t{3}), Platform::Variant(),
                            Platform::Variant(), Platform::Variant()),
              Platform::E_INVALIDARG);

    // Clearing ends every request of the queue, loaded or not, and keeps the queue's state.
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        ASSERT_EQ(q->put_Enabled(enabled ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE), Platform::S_OK);
        ASSERT_EQ(q->ClearRequests(), Platform::S_OK);
        EXPECT_EQ(Count(q), 0);
        Platform::VARIANT_BOOL now = 0;
        EXPECT_EQ(q->get_Enabled(&now), Platform::S_OK);
        EXPECT_EQ(now != 0, enabled);
        ASSERT_TRUE(Testing::Eventually([&] {
            return Look()
                       .Query("SELECT SessionNumber FROM ACD_CustomerSession WHERE QueueID = ? AND SessionEnd IS NULL",
                              {queue->QueueIdUtf8()})
                       .Size() == 0;
        }));
    }
}


TEST_P(CustomerSessionTest, ARequestRebuiltFromItsRowIsAnnouncedAsNew)
{
    std::vector<std::string> announced;
    std::mutex lock;
    requests_.created = [&](IACDCustomerSession* session) {
        Bstr customer;
        session->get_CustomerID(&customer);
        std::lock_guard guard(lock);
        announced.push_back(customer.Utf8());
    };
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    IACDQueue* q = queue.Get();
    ASSERT_EQ(q->BulkImport(Bstr(u"Outbound"), 1, Strings({u"100", u"101"}), Strings({u"c1", u"c2"}), Platform::Variant(),
                            Platform::Variant()),
              Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        clock_.advance(std::chrono::milliseconds(10));
        return Count(q) == 2;
    }));
    {
        std::lock_guard guard(lock);
        std::sort(announced.begin(), announced.end());
        EXPECT_EQ(announced, (std::vector<std::string>{"c1", "c2"})) << "reloaded requests, as the dialler meets them";
    }
    ASSERT_EQ(q->ClearRequests(), Platform::S_OK);
    requests_.created = nullptr;
}

TEST_P(CustomerSessionTest, AQueueStoppedWhileItReloadsRequestsDoesNotWaitForever)
{
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    IACDQueue* q = queue.Get();
    ASSERT_EQ(q->BulkImport(Bstr(u"Outbound"), 1, Strings({u"100", u"101", u"102"}), Strings({u"c1", u"c2", u"c3"}),
                            Platform::Variant(), Platform::Variant()),
              Platform::S_OK);
    // The reload has restored one row and waits on the clock before the next, holding the
    // database; the change of the queue waits for the database meanwhile.
    ASSERT_TRUE(Testing::Eventually([&] { return Count(q) == 1; }));
    ASSERT_TRUE(clock_.waitForSleepers(1));
    auto changed = std::async(std::launch::async, [q] { return q->put_Enabled(Platform::VARIANT_FALSE); });
    const bool returned = Testing::Eventually([&] {
        if (changed.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return true;
        clock_.advance(std::chrono::milliseconds(10));
        return false;
    }, std::chrono::seconds(20));
    // A queue stuck so cannot be let go: the case ends the program.
    if (!returned) {
        std::fprintf(stderr, "the queue's change and its reload wait for each other\n");
        std::abort();
    }
    EXPECT_EQ(changed.get(), Platform::S_OK);
    Platform::VARIANT_BOOL now = Platform::VARIANT_TRUE;
    EXPECT_EQ(q->get_Enabled(&now), Platform::S_OK);
    EXPECT_EQ(now, 0);
    EXPECT_EQ(Look().Query("SELECT Enabled FROM ACD_Queue WHERE QueueID = ?", {queue->QueueIdUtf8()})[0][0].AsInt64(), 0)
        << "stored";
    ASSERT_EQ(q->ClearRequests(), Platform::S_OK);
}

// The request-state transitions as data: from a request that entered its queue (Pending),
// each row's causes, the request state they leave, and what the session, request and handler
// points hear after the subscriber's first lines. Every row ends with a client state (a mark
// on the session point, refused by a finished request) and Close.
TEST_P(CustomerSessionTest, EachTransitionOfTheRequestStateAsARow)
{
    ComPtr<CACDQueue> queue = MakeQueue("Sales");
    using Act = std::function<void(IACDCustomerSession*, IACDSessionManager*, CFakeDistribution&)>;
    const auto available = [](bool on) {
        return [on](IACDCustomerSession*, IACDSessionManager* m, CFakeDistribution&) {
            EXPECT_EQ(m->SetAvailableForDistribution(on ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE), Platform::S_OK);
        };
    };
    const Act attach = [](IACDCustomerSession* r, IACDSessionManager*, CFakeDistribution& d) { Object(r).Attach(d); };
    const Act detach = [](IACDCustomerSession* r, IACDSessionManager*, CFakeDistribution& d) { Object(r).Detach(d); };
    const Act close = [](IACDCustomerSession* r, IACDSessionManager*, CFakeDistribution&) {
        EXPECT_EQ(r->Close(), Platform::S_OK);
    };
    const Act unload = [](IACDCustomerSession* r, IACDSessionManager*, CFakeDistribution&) { EXPECT_TRUE(Object(r).Unload()); };
    // The push that availability starts may run on a pool thread: its "Delayed" is awaited.
    CAcdRequestHandler* current = nullptr;
    const Act delayed = [&](IACDCustomerSession*, IACDSessionManager*, CFakeDistribution&) {
        EXPECT_TRUE(current->WaitFor(S(kDelayed)));
    };
    struct Row {
        const char* what;
        std::vector<Act> causes;
        RequestState after;
        Lines session, request, handler; // after the first lines, before the closing mark
    };
    const Row rows[] = {
        {"Pending, available: Waiting (pushed, nobody: Delayed)", {available(true), delayed}, RequestState::Waiting,
         {S(kWaiting), S(kDelayed)}, {"waiting"}, {}},
        {"Waiting, unavailable: Pending", {available(true), delayed, available(false)}, RequestState::Pending,
         {S(kWaiting), S(kDelayed), S(kWaitingStopped)}, {"waiting", "pending"}, {}},
        {"Pending, Attach: Distributed", {attach}, RequestState::Distributed, {}, {"distributed"}, {}},
        {"Distributed, last Detach: Pending", {attach, detach}, RequestState::Pending, {},
         {"distributed", "distribution finished", "pending"}, {}},
        {"Distributed, Close: Ending", {attach, close}, RequestState::Ending, {}, {"distributed"}, {}},
        {"Ending, last Detach: Ended", {attach, close, detach}, RequestState::Ended, {},
         {"distributed", "distribution finished", "deleted"}, {"ended"}},
        {"Pending, Close: Ended", {close}, RequestState::Ended, {}, {"deleted"}, {"ended"}},
        {"Pending, Unload: Unloaded", {unload}, RequestState::Unloaded, {S(kUnloaded)}, {"unloaded"}, {"ended"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ComPtr<IACDCustomerSession> request = Open(*queue, true);
        auto handler = CAcdRequestHandler::Make();
        current = handler.Get();
        ASSERT_TRUE(handler->Subscribe(request.Get()));
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
        ASSERT_EQ(Object(request.Get()).State(), RequestState::Pending);
        auto distribution = CFakeDistribution::Make();
        for (const Act& cause : row.causes) cause(request.Get(), manager.Get(), *distribution);
        EXPECT_EQ(Object(request.Get()).State(), row.after);

        // The closing mark and Close (a distributed request ends with its detach).
        // An unloaded request is not finished for Close: it ends as any other.
        const bool finished = row.after == RequestState::Ended;
        const HRESULT mark = request->put_State(kCustom);
        EXPECT_EQ(mark, row.after == RequestState::Unloaded ? static_cast<HRESULT>(ACD_E_CannotChangeUnloadedSession)
                                                            : Platform::S_OK);
        EXPECT_EQ(request->Close(), Platform::S_OK);
        if (row.after == RequestState::Distributed || row.after == RequestState::Ending) Object(request.Get()).Detach(*distribution);

        Lines session{"initialized", S(kUnknown), S(kEntered)}, requestLines{"priority", "pending"}, handlerLines;
        session.insert(session.end(), row.session.begin(), row.session.end());
        requestLines.insert(requestLines.end(), row.request.begin(), row.request.end());
        handlerLines.insert(handlerLines.end(), row.handler.begin(), row.handler.end());
        if (mark == Platform::S_OK) session.push_back(S(kCustom));
        if (!finished) {
            if (row.after == RequestState::Distributed || row.after == RequestState::Ending)
                requestLines.push_back("distribution finished");
            requestLines.push_back("deleted");
            handlerLines.push_back("ended");
        }
        using Point = CAcdRequestHandler::Point;
        EXPECT_TRUE(Testing::Eventually([&] {
            return handler->Lines(Point::Session).size() >= session.size() &&
                   handler->Lines(Point::Request).size() >= requestLines.size() &&
                   handler->Lines(Point::Handler).size() >= handlerLines.size();
        }));
        EXPECT_EQ(handler->Lines(Point::Session), session);
        EXPECT_EQ(handler->Lines(Point::Request), requestLines);
        EXPECT_EQ(handler->Lines(Point::Handler), handlerLines);
    }
}

// A request that ended while a client still holds it is ended by force once it has been
// over for ForceRequestEndTime (the queue looks every 60 s); one whose last reference goes
// first is forgotten, and with it the queue's check.
TEST_P(CustomerSessionTest, AnEndedRequestAClientKeepsIsForceEndedAfterItsTime)
{
    CTimerManager timers(clock_);
    requests_.timers = &timers;
    requests_.settings.forceRequestEndTime = 90000;
    {
        ComPtr<CACDQueue> queue = MakeQueue("Sales");
        const auto enter = [&](IACDCustomerSession* request) {
            ComPtr<IACDSessionManager> manager;
            ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
            ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
        };
        ComPtr<IACDCustomerSession> dropped = Open(*queue);
        enter(dropped.Get());
        EXPECT_EQ(dropped->Close(), Platform::S_OK);
        EXPECT_EQ(timers.Pending(), 1u) << "the check is armed";
        dropped = nullptr;
        ASSERT_TRUE(Testing::Eventually([&] { return timers.Pending() == 0; })) << "nothing left to check";

        ComPtr<IACDCustomerSession> kept = Open(*queue);
        auto handler = CAcdRequestHandler::Make();
        ASSERT_TRUE(handler->Subscribe(kept.Get()));
        enter(kept.Get());
        EXPECT_EQ(kept->Close(), Platform::S_OK);
        EXPECT_EQ(Object(kept.Get()).State(), RequestState::Ended);
        std::int32_t state = 0;
        kept->get_State(&state);
        EXPECT_EQ(state, kEntered) << "its session is not ended until its object goes";

        // The first look (60 s) is too early; the second (120 s) ends it. The look runs on the
        // pool and arms the next one 60 s from the time it reads: the clock moves on only
        // once the timer thread sleeps until that one is due, or the next look would be
        // armed from a later time than the look saw and never come.
        clock_.advance(std::chrono::seconds(61));
        const auto secondLook = Platform::Sync::Clock::TimePoint(
            std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(MakeDueTime(ClockTicks(clock_), 60000)));
        ASSERT_TRUE(clock_.waitForSleeperUntil(secondLook)) << "the first look arms the second";
        kept->get_State(&state);
        EXPECT_EQ(state, kEntered) << "the first look is too early";
        clock_.advance(std::chrono::seconds(61));
        // "Ended" is recorded, not told: the request's subscribers heard OnDeleted already.
        ASSERT_TRUE(Testing::Eventually([&] {
            kept->get_State(&state);
            return state == kEnded;
        }));
        ASSERT_TRUE(handler->WaitFor(S(kForceEnded)));
        const Lines session = handler->Lines(CAcdRequestHandler::Point::Session);
        EXPECT_EQ(session.back(), S(kForceEnded));
        EXPECT_EQ(std::count(session.begin(), session.end(), S(kForceEnded)), 1);
        EXPECT_TRUE(Testing::Eventually([&] { return timers.Pending() == 0; })) << "none left";
    }
    requests_.timers = nullptr;
    requests_.settings = CRequestSettings();
}

// A reload whose read fails puts the boundary back and says so (0x80040271); rows whose
// requests are already live are not rebuilt again and are reported together (0x80040272).
TEST_P(CustomerSessionTest, AReloadReportsAFailedReadAndRowsOfLiveRequests)
{
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    const auto eventsOf = [&](std::uint32_t id) {
        std::vector<Platform::EventLog::EventEntry> found;
        for (const auto& e : events->Entries())
            if (e.id == id) found.push_back(e);
        return found;
    };
    {
        ComPtr<CACDQueue> queue = MakeQueue("Sales");
        IACDQueue* q = queue.Get();
        ComPtr<IACDCustomerSession> live = Open(*queue, true);
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(live->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
        SharedInstanceUse<CACDDatabase> db;
        Testing::Gate written;
        db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { written.Open(); })), true);
        ASSERT_TRUE(written.Wait());

        // The live request's row looks unloaded, and best: the reload meets it first.
        Look().Execute("UPDATE ACD_CustomerSession SET RestoreOrder = 900000 WHERE SessionID = ?",
                       {Platform::Utf16ToUtf8(Object(live.Get()).RegistryKey())});
        ASSERT_EQ(q->BulkImport(Bstr(u"Outbound"), 0, Strings({u"100"}), Strings({u"c1"}), Platform::Variant(),
                                Platform::Variant()),
                  Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return eventsOf(0x80040272).size() == 1; }));
        EXPECT_EQ(eventsOf(0x80040272)[0].inserts, (std::vector<std::string>{"1", "Attempt to reload an active request\n"}));
        EXPECT_EQ(Count(q), 2) << "the imported row came back, the live request is there once";
        // The recount after the reload: the live request's row still looks unloaded.
        ASSERT_TRUE(Testing::Eventually([&] { return queue->UnloadedRequestCount() == 1; }));

        // The read fails: the boundary stays as it was.
        ASSERT_EQ(q->put_Enabled(Platform::VARIANT_FALSE), Platform::S_OK);
        const double boundary = queue->Requests().GetBoundaryPriority();
        Look().Execute("ALTER TABLE ACD_CustomerSession RENAME TO ACD_CustomerSession_Off");
        ASSERT_EQ(q->put_Enabled(Platform::VARIANT_TRUE), Platform::S_OK); // schedules a reload
        const bool reported = Testing::Eventually([&] { return eventsOf(0x80040271).size() == 1; });
        Look().Execute("ALTER TABLE ACD_CustomerSession_Off RENAME TO ACD_CustomerSession");
        ASSERT_TRUE(reported);
        EXPECT_FALSE(eventsOf(0x80040271)[0].inserts.at(0).empty()) << "with the error's description";
        EXPECT_EQ(queue->Requests().GetBoundaryPriority(), boundary);
        EXPECT_EQ(live->Close(), Platform::S_OK);
        ASSERT_EQ(q->ClearRequests(), Platform::S_OK);
        EXPECT_EQ(queue->UnloadedRequestCount(), 0) << "cleared";
    }
    Platform::EventLog::RemoveSink(events);
}

} // namespace
} // namespace KELvo::Acd::Tests
