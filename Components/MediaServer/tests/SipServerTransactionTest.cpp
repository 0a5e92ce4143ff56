/*
 * Drives SIP server transactions with requests written as text, on a virtual clock, and checks
 * what they send, how long they stay in the table and what they pass to the layers above. In most
 * tests Receive dispatches a request on the main queue, the recorder keeps the handle that came
 * with it, Answer sends statuses through that handle, and a capture sender holds the resulting
 * bytes. Time moves only when a test asks for ticks, so timers are checked to the exact tick.
 * Where the cases of a loop go through dispatch, each has its own branch, because a repeated one
 * would count as a retransmission.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/server_table.h"
#include "Components/MediaServer/sipstack/server_transaction.h"
#include "Components/MediaServer/tests/SipServerSupport.h"

namespace {

using namespace SipServerTesting;
using SipTransportTesting::Address;

// One expected log line: the stamp in front and the newline behind let a whole log be compared as
// a plain concatenation of records.
std::string Record(const std::string& text)
{
    return SipTransportTesting::kStamp + text + "\n";
}

// A timer started for n ticks expires on the (n+1)-th tick after its start; the ticks, counted
// from a send made between ticks, on which a chain of restarts for these counts expires.
std::vector<unsigned> ExpiryTicks(const std::vector<unsigned>& counts)
{
    // Restarts for 1, 2 and 4 ticks expire on ticks 2, 5 and 10: each adds its count plus one to
    // the tick of the expiry before it.
    std::vector<unsigned> at;
    unsigned tick = 0;
    for (unsigned n : counts)
        at.push_back(tick += n + 1);
    return at;
}

// Shares the two pieces that the INVITE tests need: a transaction already answered at tick 0, and
// the ACK that matches it. Both build on the default RequestSpec, and that is what makes them meet
// in one transaction.
class SipServerTransactionTest : public ServerFixture {
protected:
    // An INVITE received and answered through the endpoint's handle with these statuses, at tick 0.
    sip::abstract_server_transaction_ref InviteAnswered(const std::vector<int>& statuses)
    {
        // The default spec has a fixed branch, so a second Receive of it in the same test is a
        // retransmission, not a new call.
        Receive(RequestSpec{});
        sip::abstract_server_transaction_ref handle = LastHandle();
        for (int status : statuses)
            Answer(handle, status);
        return handle;
    }

    // Keeps the default Via, so its branch and sent-by equal those of the INVITE. The To tag is
    // one that no response here carried, so finding the transaction does not depend on it, and a
    // test can recognise this ACK by it.
    RequestSpec Ack() const
    {
        RequestSpec ack;
        ack.method = "ACK";
        ack.cseq = "1 ACK";
        ack.to_tag = "t9";
        return ack;
    }
};

// The intervals double up to a cap. Counts of 1, 2, 4 and then six times 8 put the resends on
// ticks 2, 5, 10, 19, 28, 37, 46, 55 and 64. Waiting until tick 120 shows that none follows, where
// an unended chain would resend on tick 73.
TEST_F(SipServerTransactionTest, AnUnacknowledgedFinalResponseIsResentOnADoublingScheduleUntilTimerH)
{
    InviteAnswered({100, 180, 486});
    // Taken before any tick passes, so it holds just the three direct sends, and its last element
    // is the final response that the resends must equal.
    const std::vector<std::string> first = route.through->Sent();
    ASSERT_EQ(FirstLines(first), (std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing",
                                     "SIP/2.0 486 Busy Here"}));

    // Each interval is counted from the previous send; Timer H ends it 64 ticks after the 486.
    EXPECT_EQ(TicksOfSends(*route.through, 120), ExpiryTicks({1, 2, 4, 8, 8, 8, 8, 8, 8}));
    const std::vector<std::string> all = route.through->Sent();
    // Starts behind the three first sends. The whole text is compared, so a resend that rebuilt or
    // altered a header would fail, and the provisional responses must not come back.
    for (std::size_t i = first.size(); i < all.size(); ++i)
        EXPECT_EQ(all[i], first.back()) << "resend " << i;
    EXPECT_EQ(TableSize(), 0u);
}

// The n+1 rule applies here too: a timer for 64 ticks leaves the transaction in the table on tick
// 64 and removes it on tick 65.
TEST_F(SipServerTransactionTest, TimerHEndsTheTransactionSixtyFourTicksAfterTheFinalResponse)
{
    InviteAnswered({486});
    TickUntil(64);
    EXPECT_EQ(TableSize(), 1u);
    TickUntil(65);
    EXPECT_EQ(TableSize(), 0u);
}

// The ACK arrives on tick 3, before the resend due on tick 5. The wait of 10 ticks that it starts
// expires on the 11th, so the entry is there on tick 13 and gone on tick 14.
TEST_F(SipServerTransactionTest, TheAckStopsTheResendsAndEndsTheTransactionTenTicksLater)
{
    InviteAnswered({486});
    TickUntil(3); // one resend, on tick 2
    ASSERT_EQ(route.through->SentCount(), 2u);
    Receive(Ack()); // the INVITE's branch, host and port: it finds the INVITE's transaction
    // The ACK of a 486 belongs to the transaction and must stop there; the dialog layer sees
    // nothing of it.
    EXPECT_TRUE(recorder.acks.empty());
    EXPECT_TRUE(TicksOfSends(*route.through, 3 + 10).empty());
    EXPECT_EQ(TableSize(), 1u);
    TickUntil(3 + 11);
    EXPECT_EQ(TableSize(), 0u);
    // Runs past tick 65, where Timer H would have expired, to show that nothing of the old
    // schedule is left.
    EXPECT_TRUE(TicksOfSends(*route.through, 80).empty());
}

// After a 2xx the transaction only repeats the response when the INVITE comes again. The ACK goes
// to the dialog layer and does not end the transaction, unlike the ACK of a 486.
TEST_F(SipServerTransactionTest, A2xxAbsorbsRetransmittedInvitesAndPassesTheAckOn)
{
    InviteAnswered({200});
    EXPECT_TRUE(TicksOfSends(*route.through, 20).empty()) << "the transaction never resends a 2xx itself";
    Receive(RequestSpec{});
    EXPECT_EQ(FirstLines(route.through->Sent()), (std::vector<std::string>{"SIP/2.0 200 Ok", "SIP/2.0 200 Ok"}));
    EXPECT_EQ(recorder.new_requests.size(), 1u) << "a retransmission makes nothing new";

    Receive(Ack());
    ASSERT_EQ(recorder.acks.size(), 1u);
    EXPECT_EQ(recorder.acks[0]->to.tag.str(), "t9");

    // The time still counts from the 200 at tick 0: neither the repeated INVITE nor the ACK, both
    // on tick 20, moves the end.
    TickUntil(64);
    EXPECT_EQ(TableSize(), 1u);
    TickUntil(65);
    EXPECT_EQ(TableSize(), 0u);
}

// Only the latest response is repeated, not the whole series: after 100 and 180 the retransmission
// adds just the 180. Before any answer it is absorbed in silence, for INVITE and OPTIONS alike.
TEST_F(SipServerTransactionTest, ARetransmittedRequestGetsTheLastResponseWhenThereIsOne)
{
    struct retransmission_case {
        const char* method;
        std::vector<int> answered;
        // First lines of what the retransmission adds.
        std::vector<std::string> added;
    };
    const retransmission_case cases[] = {
        {"INVITE", {}, {}},
        // A lost 100 would leave the caller resending into silence.
        {"INVITE", {100}, {"SIP/2.0 100 Trying"}},
        {"INVITE", {100, 180}, {"SIP/2.0 180 Ringing"}},
        {"INVITE", {180, 486}, {"SIP/2.0 486 Busy Here"}},
        {"OPTIONS", {}, {}},
        {"OPTIONS", {100}, {"SIP/2.0 100 Trying"}},
        {"OPTIONS", {200}, {"SIP/2.0 200 Ok"}},
    };
    int call = 0;
    for (const retransmission_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " answered " << c.answered.size());
        RequestSpec request;
        request.method = c.method;
        // Transactions of earlier cases are still in the table, as no tick passes in this test. A
        // new branch keeps each case from running into them.
        request.via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKcase" + std::to_string(++call);
        Receive(request);
        for (int status : c.answered)
            Answer(LastHandle(), status);
        // Drops the answers themselves, so that what is caught next was added by the
        // retransmission alone. With the clock at rest no timer can add a resend.
        route.through->Clear();
        Receive(request);
        EXPECT_EQ(FirstLines(route.through->Sent()), c.added);
        route.through->Clear();
    }
}

// A final response starts the full wait afresh, a provisional one does not. A 200 on tick 5 gives
// an entry still there on tick 69 and gone on 70, while a 100 on tick 10 leaves the end at 65.
TEST_F(SipServerTransactionTest, ANonInviteTransactionEndsSixtyFourTicksAfterItsFinalResponseOrItsMaking)
{
    struct lifetime_case {
        const char* what;
        std::vector<std::pair<unsigned, int>> answers; // tick, status
        unsigned still_there;
        unsigned gone;
    };
    const lifetime_case cases[] = {
        // Timer J runs from the final response.
        {"final at 5", {{5, 200}}, 5 + 64, 5 + 65},
        {"provisional at 3, final at 20", {{3, 100}, {20, 486}}, 20 + 64, 20 + 65},
        // Its client has given up by then: the transaction does not outlive it.
        {"no final response", {}, 64, 65},
        {"only a provisional response", {{10, 100}}, 64, 65},
    };
    int call = 0;
    for (const lifetime_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the counter starts again, not the clock behind it, so the ticks in the table count
        // from the making of each case's transaction. The case before has ended by then, which is
        // why a table size of exactly 1 can be expected.
        now = 0;
        RequestSpec request;
        request.method = "REGISTER";
        request.via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKlife" + std::to_string(++call);
        Receive(request);
        sip::abstract_server_transaction_ref handle = LastHandle();
        for (const auto& [at, status] : c.answers) {
            TickUntil(at);
            Answer(handle, status);
        }
        TickUntil(c.still_there);
        EXPECT_EQ(TableSize(), 1u);
        TickUntil(c.gone);
        EXPECT_EQ(TableSize(), 0u);
        // A late final response of the endpoint goes nowhere once the transaction has ended.
        route.through->Clear();
        // The test's own handle outlives the transaction, so this call is still possible after the
        // table has dropped the entry.
        Answer(handle, 500);
        EXPECT_TRUE(route.through->Sent().empty());
    }
}

// The requests come from port 5099 while most Via lines name 5070, so the port asked of the route
// shows which of the two was chosen.
TEST_F(SipServerTransactionTest, ResponsesGoToTheSentByPortUnlessRportAndOverTcpBackOnTheArrivalConnection)
{
    struct address_case {
        const char* what;
        std::uint32_t kind;
        const char* via;
        bool connection_open;
        // Where the responses go: the arrival connection, or the port asked of the route.
        bool on_arrival;
        // Not compared when the response goes back on the arrival connection, hence the 0 in that
        // case.
        std::uint16_t port;
    };
    // Over UDP, rport or a sent-by without a port selects the source port 5099. Over TCP the
    // sent-by port matters only once the arrival connection is gone.
    const address_case cases[] = {
        {"sent-by port", sip::transport_udp, "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKp1", false, false, 5070},
        {"rport", sip::transport_udp, "SIP/2.0/UDP 10.0.0.7:5070;rport;branch=z9hG4bKp2", false, false, 5099},
        {"no sent-by port", sip::transport_udp, "SIP/2.0/UDP 10.0.0.7;branch=z9hG4bKp3", false, false, 5099},
        {"tcp, connection open", sip::transport_tcp, "SIP/2.0/TCP 10.0.0.7:5070;branch=z9hG4bKp4", true, true, 0},
        {"tcp, connection gone", sip::transport_tcp, "SIP/2.0/TCP 10.0.0.7:5070;branch=z9hG4bKp5", false, false,
            5070},
    };
    for (const address_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A route for this case alone, so that its senders and destinations start empty. With
        // arrival left null it plays a closed connection.
        CaptureRoute caught;
        if (c.connection_open)
            caught.arrival = SipCaptureSender::Make();
        sip::set_response_route(&caught);
        RequestSpec request;
        request.method = "OPTIONS";
        request.via = c.via;
        Receive(RequestText(request), c.kind, "10.0.0.7", 5099);
        Answer(LastHandle(), 200);
        if (c.on_arrival) {
            EXPECT_EQ(caught.arrival->SentCount(), 1u);
            EXPECT_TRUE(caught.Destinations().empty());
        } else {
            ASSERT_EQ(caught.Destinations().size(), 1u);
            // The source IP address is always kept.
            EXPECT_EQ(caught.Destinations()[0], Address(c.kind, "10.0.0.7", c.port));
            EXPECT_EQ(caught.through->SentCount(), 1u);
        }
        // The route is registered by address and this one dies with the loop body, so the
        // fixture's route has to be back in place first.
        sip::set_response_route(&route);
        RunOnMainQueue([] { sip::server_transactions().clear(); });
    }
}

// With a reliable transport the resend timer has no work, so one send is all there is, yet the
// unacknowledged transaction must not stay for ever: it leaves on tick 65, as over UDP.
TEST_F(SipServerTransactionTest, OverTcpAFinalResponseIsNotResentButTimerHStillEndsTheTransaction)
{
    route.arrival = SipCaptureSender::Make();
    RequestSpec invite;
    invite.via = "SIP/2.0/TCP 10.0.0.7:5070;branch=z9hG4bKt1";
    Receive(RequestText(invite), sip::transport_tcp);
    Answer(LastHandle(), 486);
    EXPECT_TRUE(TicksOfSends(*route.arrival, 64).empty());
    EXPECT_EQ(route.arrival->SentCount(), 1u);
    EXPECT_EQ(TableSize(), 1u);
    TickUntil(65);
    EXPECT_EQ(TableSize(), 0u);
}

// A handle takes provisional responses until its first final one and ignores what follows. This
// holds for posted and for direct sending, and for methods whose transaction would itself send a
// second final response.
TEST_F(SipServerTransactionTest, AFinalResponseThroughAHandleThatSentOneIsIgnored)
{
    struct handle_case {
        const char* method;
        sip::server_transaction_handle::sending how;
        std::vector<int> answers;
        std::vector<std::string> sent;
    };
    using sending = sip::server_transaction_handle::sending;
    // The BYE case shows that the 100 does not use up the handle: 481 still goes out after it and
    // only the 200 is lost. In the posted cases the second answer comes while the first send is
    // still waiting on the queue, so the handle must remember that it has answered.
    const handle_case cases[] = {
        {"INVITE", sending::posted, {486, 500}, {"SIP/2.0 486 Busy Here"}},
        {"INVITE", sending::direct, {180, 200, 486}, {"SIP/2.0 180 Ringing", "SIP/2.0 200 Ok"}},
        {"OPTIONS", sending::posted, {200, 200}, {"SIP/2.0 200 Ok"}},
        {"BYE", sending::direct, {100, 481, 200}, {"SIP/2.0 100 Trying", "SIP/2.0 481 Call/Transaction Doesn't Exist"}},
    };
    int call = 0;
    for (const handle_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.answers.size());
        RequestSpec request;
        request.method = c.method;
        request.via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKh" + std::to_string(++call);
        Receive(request);
        // A handle around the endpoint's handle, as the layers above wrap them.
        utils::ref<sip::server_transaction_handle> handle;
        RunOnMainQueue([&] { handle = sip::server_transaction_handle::make(LastHandle(), c.how); });
        ASSERT_TRUE(handle);
        // Both answers are made in one clause: the posted send has not run when the second comes.
        RunOnMainQueue([&] {
            for (int status : c.answers)
                handle->send_response(status, "", nullptr, nullptr, nullptr);
        });
        // Having answered finally, the handle lets go of its transaction.
        EXPECT_FALSE(handle->holds_transaction());
        EXPECT_EQ(FirstLines(route.through->Sent()), c.sent);
        route.through->Clear();
    }
}

// Calls the transaction directly, without a handle that would swallow the second final response.
// Here the INVITE transaction drops the 500 by itself, while the OPTIONS one sends it after the
// 486.
TEST_F(SipServerTransactionTest, AnInviteTransactionIgnoresASecondFinalResponseAndANonInviteOneSendsIt)
{
    struct direct_case {
        const char* method;
        std::vector<std::string> sent;
    };
    const direct_case cases[] = {
        {"INVITE", {"SIP/2.0 486 Busy Here"}},
        {"OPTIONS", {"SIP/2.0 486 Busy Here", "SIP/2.0 500 Server Internal Failure"}},
    };
    for (const direct_case& c : cases) {
        SCOPED_TRACE(c.method);
        RequestSpec request;
        request.method = c.method;
        sip::server_transaction_ref t;
        RunOnMainQueue([&] {
            t = sip::make_server_transaction(Framed(RequestText(request)));
            t->send_response(486, "", nullptr, nullptr, nullptr);
            t->send_response(500, "", nullptr, nullptr, nullptr);
            // Ends the transaction in the same clause, before any tick could bring a resend into
            // the next case.
            t->shut_down();
        });
        EXPECT_EQ(FirstLines(route.through->Sent()), c.sent);
        route.through->Clear();
    }
}

// The full text is compared, so the order of the headers counts as well. An empty reason gives the
// usual phrase of the status, and the To line is returned without a tag because the request had
// none.
TEST_F(SipServerTransactionTest, AResponseWithoutHeadersOrBodyCarriesTheRequestsHeadersAndAnEmptyBody)
{
    InviteAnswered({486});
    EXPECT_EQ(route.through->Last(), "SIP/2.0 486 Busy Here\r\n"
                                     "Max-Forwards: 70\r\n"
                                     "Via: SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKa1\r\n"
                                     "From: <sip:100@10.0.0.7>;tag=f1\r\n"
                                     "User-Agent: Kelvo Call Center Server 4.0.636.59\r\n"
                                     "To: <sip:7000@10.0.0.1>\r\n"
                                     "Call-ID: c1@10.0.0.7\r\n"
                                     "CSeq: 1 INVITE\r\n"
                                     "Content-Length: 0\r\n"
                                     "\r\n");
}

// The refused attempts are the first send on tick 0 and the resend on tick 2. A failed send
// neither ends the transaction nor shifts its schedule, so the resend on tick 5 is the first to
// get through.
TEST_F(SipServerTransactionTest, AResponseThatCannotBeSentIsDroppedAndTheTimersRunOn)
{
    route.through->Refuse(true);
    InviteAnswered({486});
    TickUntil(3);
    EXPECT_EQ(route.through->RefusedCount(), 2);
    route.through->Refuse(false);
    TickUntil(6);
    EXPECT_EQ(FirstLines(route.through->Sent()), (std::vector<std::string>{"SIP/2.0 486 Busy Here"}));
}

// The INVITE ends on tick 11, when the wait after its ACK expires, and only then does the OPTIONS
// begin. The two runs cannot interleave in the log, and the expected text can be put together in
// order.
TEST_F(SipServerTransactionTest, StateChangesAreTracedByteForByte)
{
    StartTraces({"sip_trn"});
    InviteAnswered({100, 180, 486});
    Receive(Ack());
    TickUntil(11);

    RequestSpec options;
    options.method = "OPTIONS";
    // The host differs from the source address and the port is left out, which shows that the
    // trace names the Via's sent-by, with 0 for a missing port.
    options.via = "SIP/2.0/UDP 10.0.0.8;branch=z9hG4bKo2";
    Receive(options);
    Answer(LastHandle(), 200);
    // The OPTIONS was answered on tick 11, so its wait of 64 ticks expires on tick 76.
    TickUntil(11 + 65);

    const std::string invite = "server transaction [INVITE:10.0.0.7:5070:z9hG4bKa1] has changed its state from ";
    const std::string other = "server transaction [OPTIONS:10.0.0.8:0:z9hG4bKo2] has changed its state from ";
    EXPECT_EQ(LogText(), Record(invite + "0 to 1") + Record(invite + "1 to 2") + Record(invite + "2 to 3") +
                             Record(invite + "3 to 5") + Record(invite + "5 to 6") + Record(other + "0 to 1") +
                             Record(other + "1 to 3") + Record(other + "3 to 4"));
}

// The user is set on the inner handle and must be found on the outer one. One CANCEL has to reach
// it once, although two handles stand in the chain and the CANCEL is received twice.
TEST_F(SipServerTransactionTest, AHandleAroundAHandleInheritsItsUserAndTellsItOfACancelOnce)
{
    Receive(RequestSpec{});
    sip::abstract_server_transaction_ref handle = LastHandle();
    utils::ref<CancelRecorder> user = utils::make_counted<CancelRecorder>();
    utils::ref<sip::server_transaction_handle> outer;
    RunOnMainQueue([&] {
        // Has to come before the wrapping, since the outer handle inherits the user that is set at
        // that moment.
        handle->set_user(user);
        outer = sip::server_transaction_handle::make(handle, sip::server_transaction_handle::sending::direct);
    });
    ASSERT_TRUE(outer);
    sip::server_transaction_user_ref inherited;
    RunOnMainQueue([&] {
        // set_user returns the user it replaces, so setting null reads the inherited one. It is
        // put back at once, or the CANCEL would find nobody to tell.
        inherited = outer->set_user(nullptr);
        outer->set_user(inherited);
    });
    EXPECT_EQ(inherited.get(), user.get());

    // The default Via gives the CANCEL the INVITE's branch, which ties it to that transaction,
    // while its method gives it a transaction of its own.
    RequestSpec cancel;
    cancel.method = "CANCEL";
    Receive(cancel);
    Receive(cancel); // its retransmission is answered by the CANCEL's own transaction
    ASSERT_EQ(user->cancels.size(), 1u);
    EXPECT_EQ(user->cancels[0]->request_line.method.code, sip::method_cancel);
    // The INVITE's transaction sends nothing: answering the INVITE is its user's part.
    EXPECT_EQ(FirstLines(route.through->Sent()), (std::vector<std::string>{"SIP/2.0 200 Ok", "SIP/2.0 200 Ok"}));
}

} // namespace
