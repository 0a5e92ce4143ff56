// The multidial control over stand-ins of the distribution and the request: one winner of
// simultaneous answers, the best result of a batch nobody won, its state codes, the last
// session announced after every attempt ended, cancellation of a personal request and the
// cancellation callbacks on pool threads.
#include "Components/Acd/Common/OutboundDialControl.h"
#include "Components/Acd/Outbound/OutDialer/Multidial.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Testing/OutboundStandIns.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

namespace KELvo::Outbound::Tests {

namespace {

using namespace KELvo::Outbound::Testing;
namespace Reg = Platform::Registry;

// Counts the cancellations and keeps the thread of the last one. Both are atomic because the call
// arrives on a pool thread while the test thread polls.
class CCallbackStandIn final
    : public ::Platform::ComObject<CCallbackStandIn, ::Platform::DispatchImpl<IMultidialSessionCallBack>> {
public:
    std::atomic<int> calls{0};
    std::atomic<std::thread::id> thread{};
    HRESULT OnSessionCancelled() override
    {
        // Stored before the count goes up, so a test that has seen the count can rely on the
        // thread.
        thread = std::this_thread::get_id();
        ++calls;
        return Platform::S_OK;
    }
};

// Looks the name up among the registered states, so a connection must have been registered first.
std::int32_t State(const char16_t* name) { return OutboundStates().Id(name); }

// The queue, the customer session, the distribution and the request write into one list of notes,
// so a test can check what the control did to them and in which order.
class MultidialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto connection = CConnectionStandIn::Make();
        OutboundStates().Register(connection.Get());
        notes = std::make_shared<CNotes>();
        queue = CQueueStandIn::Make(notes);
        session = CCustomerSessionStandIn::Make(notes);
        session->queue = ComPtr<IACDQueue>(queue.Get());
        // The index given to CreateMultidialSession picks from this text: 0 is 111, 1 is 222 and 2
        // is 333.
        session->properties[u"PhoneNumber"] = Variant(u"111;222;333");
        distribution = CDistributionStandIn::Make(session, notes);
        // With the names of the states at hand, the distribution notes a change by name, and the
        // tests can compare text instead of IDs.
        for (const auto& [name, id] : connection->states) distribution->names[id] = Bstr(name).Utf8();
        request = CRequestStandIn::Make(notes);
    }
    // Writes the value the control goes by when a personal request is cancelled. A failed ASSERT
    // leaves this helper alone, not the test that called it.
    void SetCloseOnCancel(std::uint32_t value)
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOutboundKeyPath, key), 0);
        ASSERT_EQ(key.SetDword("ClosePersonalRequestOnCancel", value), 0);
    }
    ComPtr<IMultidialControl> Control()
    {
        ComPtr<IMultidialControlFactory> factory;
        EXPECT_EQ(CreateMultidialControlFactory(nullptr, IMultidialControlFactory::iid, factory.PutVoid()), Platform::S_OK);
        ComPtr<IMultidialControl> control;
        EXPECT_EQ(factory->CreateMultiDialControl(distribution.Get(), request.Get(), nullptr, control.Put()), Platform::S_OK);
        return control;
    }
    // The returned pointer is the attempt's lifetime: releasing the last reference ends the
    // attempt. That is why several tests hold their sessions in an inner block.
    static ComPtr<IMultidialSession> Session(IMultidialControl* control, std::int32_t index)
    {
        ComPtr<IMultidialSession> s;
        EXPECT_EQ(control->CreateMultidialSession(index, s.Put()), Platform::S_OK);
        return s;
    }
    static ComPtr<Acd::IOutboundDialControl> Handler(IMultidialControl* control)
    {
        ComPtr<Acd::IOutboundDialControl> handler;
        EXPECT_EQ(control->QueryInterface(Acd::IOutboundDialControl::iid, handler.PutVoid()), Platform::S_OK);
        return handler;
    }
    static ComPtr<IMultidialBatchControl> Batch(IMultidialControl* control)
    {
        ComPtr<IMultidialBatchControl> batch;
        EXPECT_EQ(control->QueryInterface(IMultidialBatchControl::iid, batch.PutVoid()), Platform::S_OK);
        return batch;
    }
    static std::int32_t Code(IMultidialControl* control)
    {
        // The values start out wrong, and the names as "x", so each of them has to be written by
        // the call. The names must come back null.
        std::int32_t code = -1, parties = -1, flags = -1;
        Bstr numbers, names(u"x");
        EXPECT_EQ(Handler(control)->GetCallInfo(&code, &numbers, &names, &parties, &flags), Platform::S_OK);
        EXPECT_TRUE(names.IsNull());
        EXPECT_EQ(parties, 1);
        // The flag goes with code 5, the code of a batch being dialled or won; every other code
        // comes without flags.
        EXPECT_EQ(flags, code == 5 ? 0x80000 : 0);
        return code;
    }
    // The distribution's state changes, in order.
    std::vector<std::string> States() const
    {
        std::vector<std::string> out;
        // "ChangeState " is 12 characters long; what follows is the state's name.
        for (const std::string& line : notes->Lines())
            if (line.rfind("ChangeState ", 0) == 0) out.push_back(line.substr(12));
        return out;
    }

    std::shared_ptr<CNotes> notes;
    ComPtr<CQueueStandIn> queue;
    ComPtr<CCustomerSessionStandIn> session;
    ComPtr<CDistributionStandIn> distribution;
    ComPtr<CRequestStandIn> request;
};

TEST_F(MultidialTest, TwoAnswersAtOnceHaveOneWinner)
{
    auto control = Control();
    // Sessions 0 and 2, so the numbers in play are 111 and 333.
    ComPtr<IMultidialSession> sessions[2] = {Session(control.Get(), 0), Session(control.Get(), 2)};
    ComPtr<CCallbackStandIn> callbacks[2] = {CCallbackStandIn::Make(), CCallbackStandIn::Make()};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(sessions[i]->SetSessionCallBack(callbacks[i].Get()), Platform::S_OK);
    EXPECT_EQ(Code(control.Get()), 5);
    Platform::VARIANT_BOOL accepted[2] = {Platform::VARIANT_FALSE, Platform::VARIANT_FALSE};
    // Holds both threads until each has arrived, so that the two accepts really compete.
    std::barrier start(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            sessions[i]->AcceptSuccessfullAttempt(&accepted[i]);
        });
    for (auto& t : threads) t.join();
    // Exactly one of the two is true. It has to be an ASSERT, since the loser is worked out from
    // it.
    ASSERT_NE(accepted[0] == Platform::VARIANT_TRUE, accepted[1] == Platform::VARIANT_TRUE);
    const int loser = accepted[0] == Platform::VARIANT_TRUE ? 1 : 0;
    // The loser is told from the pool, some time after its accept returned, so the test has to
    // wait for it.
    ASSERT_TRUE(::Testing::Eventually([&] { return callbacks[loser]->calls.load() == 1; }));
    EXPECT_EQ(callbacks[1 - loser]->calls.load(), 0);
    // "Dialing" is noted once for two sessions, and the success at once, without
    // OnLastSessionCreated.
    EXPECT_EQ(States(), (std::vector<std::string>{"Multidial Started", "Dialing", "Multidial Succeeded"}));
    Bstr numbers;
    ASSERT_EQ(Batch(control.Get())->GetPhoneNumbers(&numbers), Platform::S_OK);
    // Once the batch is won, just the winner's number is left: if session 1 lost, session 0 won
    // with 111.
    EXPECT_EQ(numbers.View(), loser == 1 ? u"111" : u"333");
    EXPECT_EQ(Code(control.Get()), 5);
    ComPtr<IMultidialSession> late;
    // Index 1 was never used, yet a won batch takes no further sessions.
    EXPECT_EQ(control->CreateMultidialSession(1, late.Put()), OUTBOUND_E_MULTIDIAL_FINISHED);
}

TEST_F(MultidialTest, BusyRanksOverNoAnswerAndIsReportedWhenTheBatchEnds)
{
    auto control = Control();
    {
        auto first = Session(control.Get(), 0);
        auto second = Session(control.Get(), 1);
        Bstr numbers;
        // While both attempts are alive the batch lists both numbers, in the order of their
        // sessions.
        Batch(control.Get())->GetPhoneNumbers(&numbers);
        EXPECT_EQ(numbers.View(), u"111;222");
        first->ChangeRequestState(State(u"No Answer"));
        second->ChangeRequestState(State(u"Busy"));
    }
    // Both attempts have ended with their sessions. Busy ranks 10 and No Answer 9, so the batch
    // answers with Busy's code 7, whatever the order of the results.
    EXPECT_EQ(Code(control.Get()), 7);
    // The distribution is not told yet, since another session could still be created and do
    // better.
    EXPECT_EQ(States(), (std::vector<std::string>{"Multidial Started", "Dialing"}));
    ASSERT_EQ(control->OnLastSessionCreated(), Platform::S_OK);
    // A second announcement changes nothing and says so with S_FALSE.
    EXPECT_EQ(control->OnLastSessionCreated(), Platform::S_FALSE);
    EXPECT_EQ(States(), (std::vector<std::string>{"Multidial Started", "Dialing", "Busy", "Multidial Failed"}));
    // Each number's attempt was booked with its own result, and the request rescheduled.
    const std::string data = session->Get(u"AttemptsData").Str().Utf8();
    EXPECT_NE(data.find(";1;1;0;0;0;0;0;0;0;0;0;0;0;v2;"), std::string::npos) << data;
    EXPECT_NE(data.find(";0;0;1;1;0;0;0;0;0;0;0;0;1;v2;"), std::string::npos) << data;
    // Two attempts were booked, but the request gets one new date for the batch.
    EXPECT_EQ(request->nextAttemptDates.size(), 1u);
}

TEST_F(MultidialTest, AHumanDetectedIsKeptOverALaterNoAnswer)
{
    auto control = Control();
    {
        auto only = Session(control.Get(), 0);
        // Announced while the session is still alive, so here the batch finishes when the session
        // is released and not on this call.
        ASSERT_EQ(control->OnLastSessionCreated(), Platform::S_OK);
        only->ChangeRequestState(State(u"Human Detected"));
        only->ChangeRequestState(State(u"No Answer"));
        // Human Detected ranks 12, No Answer 9 and Fax Tone Detected 8: a later result of lower
        // rank does not replace the best one.
        only->ChangeRequestState(State(u"Fax Tone Detected"));
        // Still just "Multidial Started" and "Dialing": results are kept back until the attempt
        // has ended.
        EXPECT_EQ(States().size(), 2u);
    }
    EXPECT_EQ(States(), (std::vector<std::string>{"Multidial Started", "Dialing", "Human Detected", "Multidial Failed"}));
    EXPECT_EQ(Code(control.Get()), 3);
}

TEST_F(MultidialTest, TheLastSessionAnnouncedAfterEveryAttemptEndedFinishesAtOnce)
{
    auto control = Control();
    {
        std::vector<ComPtr<IMultidialSession>> all;
        for (std::int32_t i = 0; i < 3; ++i) all.push_back(Session(control.Get(), i));
        // The attempts end when the vector is destroyed at the end of this block, before the last
        // session is announced.
        for (auto& s : all) s->ChangeRequestState(State(u"No Answer"));
    }
    EXPECT_EQ(Code(control.Get()), 6);
    EXPECT_EQ(States().size(), 2u);
    // With no attempt left to wait for, the final states are noted within this call, so they can
    // be read right after it.
    ASSERT_EQ(control->OnLastSessionCreated(), Platform::S_OK);
    EXPECT_EQ(States(), (std::vector<std::string>{"Multidial Started", "Dialing", "No Answer", "Multidial Failed"}));
    ComPtr<IMultidialSession> late;
    EXPECT_EQ(control->CreateMultidialSession(0, late.Put()), OUTBOUND_E_MULTIDIAL_FINISHED);
}

TEST_F(MultidialTest, CancellingAPersonalBatchFollowsTheSetting)
{
    queue->personal = true;
    for (std::uint32_t close : {0u, 1u}) {
        SCOPED_TRACE(close);
        notes->Clear();
        SetCloseOnCancel(close);
        auto control = Control();
        auto live = Session(control.Get(), 1);
        auto callback = CCallbackStandIn::Make();
        live->SetSessionCallBack(callback.Get());
        // Starting and postponing are not the batch's to do.
        EXPECT_EQ(Handler(control.Get())->StartDial(), static_cast<Platform::HRESULT>(0x80041001));
        EXPECT_EQ(Handler(control.Get())->PostponeDial(30), static_cast<Platform::HRESULT>(0x80041001));
        ASSERT_EQ(Handler(control.Get())->CancelDial(), Platform::S_OK);
        // The batch is cancelled once; a repeated call has nothing to do and returns S_FALSE.
        EXPECT_EQ(Handler(control.Get())->CancelDial(), Platform::S_FALSE);
        // With the setting at 1 the request is closed; with 0 it is made unloadable instead.
        // Exactly one of the two notes appears in each pass.
        EXPECT_EQ(notes->Has("Close"), close == 1);
        EXPECT_EQ(notes->Has("Unloadable true"), close == 0);
        // The batch's own code after cancelling is 3, not the 15 that HandlerCodeOf gives for the
        // Cancelled state.
        EXPECT_EQ(Code(control.Get()), 3);
        EXPECT_EQ(States().back(), "Cancelled");
        ASSERT_TRUE(::Testing::Eventually([&] { return callback->calls.load() == 1; }));
        // Starts as true so that the refusal has to be written. Accepting after the cancellation
        // is no error: the call succeeds and answers false.
        Platform::VARIANT_BOOL accepted = Platform::VARIANT_TRUE;
        EXPECT_EQ(live->AcceptSuccessfullAttempt(&accepted), Platform::S_OK);
        EXPECT_EQ(accepted, Platform::VARIANT_FALSE);
    }
}

TEST_F(MultidialTest, ACallbackOnACancelledSessionIsCalledOnceFromThePool)
{
    auto control = Control();
    auto live = Session(control.Get(), 0);
    // The session is cancelled before it has a callback, so at this point there is nobody to tell.
    ASSERT_EQ(Batch(control.Get())->CancelAllSessions(), Platform::S_OK);
    auto callback = CCallbackStandIn::Make();
    // Setting the callback on a session already cancelled still brings the call, so a client that
    // sets it late does not miss the cancellation.
    ASSERT_EQ(live->SetSessionCallBack(callback.Get()), Platform::S_OK);
    ASSERT_TRUE(::Testing::Eventually([&] { return callback->calls.load() == 1; }));
    // The call does not come from within SetSessionCallBack on the caller's own thread.
    EXPECT_NE(callback->thread.load(), std::this_thread::get_id());
    // A callback removed is not the one stored any more; removing another changes nothing.
    EXPECT_EQ(live->RemoveSessionCallBack(CCallbackStandIn::Make().Get()), Platform::S_OK);
    EXPECT_EQ(live->RemoveSessionCallBack(callback.Get()), Platform::S_OK);
    EXPECT_EQ(callback->calls.load(), 1);
}

TEST(MultidialRankingTest, StatesRankAndMapAsTheirNamesSay)
{
    // This test has no fixture, so it registers the states itself before it looks up their IDs.
    auto connection = CConnectionStandIn::Make();
    OutboundStates().Register(connection.Get());
    struct Case {
        const char16_t* name;
        int rank;
        DialingAttemptResult result;
        std::int32_t code;
    };
    // A higher rank wins within a batch. Some states share a rank, such as No Answer and Answering
    // Machine Detected with 9. Rank -1 marks states that are no result of an attempt, such as
    // "Dialing next 3", which still have a handler code.
    const Case cases[] = {
        {u"Disconnected", 1, OCM_ATTEMPT_RESULT_DETECTION_ABANDONED, 3},
        {u"Outbound Dialing Forbidden", 2, OCM_ATTEMPT_RESULT_ERROR, 10},
        {u"Cancelled", 3, OCM_ATTEMPT_RESULT_ERROR, 15},
        {u"No Free Lines", 4, OCM_ATTEMPT_RESULT_ERROR, 3},
        {u"Address Error", 6, OCM_ATTEMPT_RESULT_ERROR, 9},
        {u"Unknown Outbound Module Error", 7, OCM_ATTEMPT_RESULT_ERROR, 10},
        {u"Outbound Dialing Failure", 8, OCM_ATTEMPT_RESULT_ERROR, 10},
        {u"Fax Tone Detected", 8, OCM_ATTEMPT_RESULT_FAX_DETECTED, 13},
        {u"No Answer", 9, OCM_ATTEMPT_RESULT_NOANSWER, 6},
        {u"Answering Machine Detected", 9, OCM_ATTEMPT_RESULT_ANSWERING_MACHINE_DETECTED, 12},
        {u"Busy", 10, OCM_ATTEMPT_RESULT_BUSY, 7},
        {u"Detection Abandoned", 11, OCM_ATTEMPT_RESULT_DETECTION_ABANDONED, 14},
        {u"Human Detected", 12, OCM_ATTEMPT_RESULT_ERROR, 3},
        {u"Dialing next 3", -1, OCM_ATTEMPT_RESULT_ERROR, 5},
        {u"Online", -1, OCM_ATTEMPT_RESULT_ERROR, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.name).Utf8());
        const std::int32_t id = State(c.name);
        // Stops at a name that has no ID, because the three mappings below would then be asked
        // about no state at all.
        ASSERT_NE(id, 0);
        EXPECT_EQ(ResultRank(id), c.rank);
        EXPECT_EQ(AttemptResultOf(id), c.result);
        EXPECT_EQ(HandlerCodeOf(id), c.code);
    }
    EXPECT_EQ(ResultRank(12345), -1);
}

} // namespace

} // namespace KELvo::Outbound::Tests
