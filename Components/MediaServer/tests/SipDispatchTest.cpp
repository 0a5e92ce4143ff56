/*
 * Checks how incoming SIP messages are sorted: matched to an existing transaction, passed to the
 * dialog layer, offered as new requests, answered on the spot or dropped. The dispatch tests build
 * request text from a RequestSpec, feed it in, and then compare what the recorder was told with
 * the first lines the capturing route collected. That list of sent answers grows through a test,
 * so expectations give the whole sequence so far unless it is cleared. Stack state is changed on
 * the main queue, where the dispatching runs as well. The last fixture replaces the capturing
 * route with real loopback sockets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/dispatch.h"
#include "Components/MediaServer/sipstack/server_table.h"
#include "Components/MediaServer/sipstack/source_rate.h"
#include "Components/MediaServer/tests/SipServerSupport.h"

namespace {

using namespace SipServerTesting;
using SipTransportTesting::Address;

class SipDispatchTest : public ServerFixture {};

TEST_F(SipDispatchTest, TheKeyMatchesByBranchHostPortAndMethodClassOrElseByTheLegacyFields)
{
    // One comparison of two requests; same says whether their keys must be equivalent.
    struct key_case {
        const char* what;
        RequestSpec a;
        RequestSpec b;
        bool same;
    };
    // The defaults let a case spell out just the field it varies. Arguments are positional, so a
    // case that changes the To tag repeats the default values before it, "" for the CSeq and "c1"
    // for the Call-ID.
    auto with = [](const char* method, const char* via, const char* cseq = "", const char* call_id = "c1",
                    const char* to_tag = "") {
        RequestSpec r;
        r.method = method;
        r.via = via;
        r.cseq = cseq;
        r.call_id = call_id;
        r.to_tag = to_tag;
        return r;
    };
    const char* const invite_via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKk1";
    // The cases with a branch come first. The ACK differs from its INVITE in CSeq and To tag too
    // and must still match, so neither field may enter the branch form. BAR is sent with the CSeq
    // "1 FOO" so that the method in the request line has to tell it from FOO. In the legacy cases
    // one field changes at a time, and the last case keeps the two forms apart.
    const key_case cases[] = {
        {"an ACK finds its INVITE", with("INVITE", invite_via), with("ACK", invite_via, "1 ACK", "c1", "t2"), true},
        {"a CANCEL does not", with("INVITE", invite_via), with("CANCEL", invite_via), false},
        {"another sent-by port", with("INVITE", invite_via),
            with("INVITE", "SIP/2.0/UDP 10.0.0.7:5071;branch=z9hG4bKk1"), false},
        {"another sent-by host", with("INVITE", invite_via),
            with("INVITE", "SIP/2.0/UDP 10.0.0.8:5070;branch=z9hG4bKk1"), false},
        {"the branch's letter case counts", with("INVITE", invite_via),
            with("INVITE", "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKK1"), false},
        {"the Call-ID is no part of the branch form", with("INVITE", invite_via),
            with("INVITE", invite_via, "", "other"), true},
        {"other methods by their text", with("FOO", invite_via), with("BAR", invite_via, "1 FOO"), false},
        {"no branch: the same legacy fields", with("OPTIONS", "SIP/2.0/UDP 10.0.0.7:5070"),
            with("OPTIONS", "SIP/2.0/UDP 10.0.0.7:5070"), true},
        {"no branch: another Call-ID", with("OPTIONS", "SIP/2.0/UDP 10.0.0.7:5070"),
            with("OPTIONS", "SIP/2.0/UDP 10.0.0.7:5070", "", "c2"), false},
        {"no branch: another CSeq number", with("OPTIONS", "SIP/2.0/UDP 10.0.0.7:5070"),
            with("OPTIONS", "SIP/2.0/UDP 10.0.0.7:5070", "2 OPTIONS"), false},
        {"no branch: another To tag", with("OPTIONS", "SIP/2.0/UDP 10.0.0.7:5070"),
            with("OPTIONS", "SIP/2.0/UDP 10.0.0.7:5070", "", "c1", "t2"), false},
        {"no branch against a branch", with("OPTIONS", "SIP/2.0/UDP 10.0.0.7:5070"),
            with("OPTIONS", "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKk1"), false},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.what);
        sip::message_ref a = Framed(RequestText(c.a));
        sip::message_ref b = Framed(RequestText(c.b));
        // A null message would be dereferenced just below, so a failure here ends the test, not
        // just the case.
        ASSERT_TRUE(a && b);
        const sip::server_transaction_key ka = sip::server_transaction_key::of(*a);
        const sip::server_transaction_key kb = sip::server_transaction_key::of(*b);
        // The key is compared with operator< alone, as an ordered container would do it: two keys
        // are the same when neither is less. For the CANCEL case, one of the two comparisons has
        // to be true.
        EXPECT_EQ(!(ka < kb) && !(kb < ka), c.same);
    }
}

TEST_F(SipDispatchTest, ARequestWithAnEmptyBranchFindsItsTransactionByTheLegacyKey)
{
    RequestSpec request;
    request.method = "OPTIONS";
    request.via = "SIP/2.0/UDP 10.0.0.7:5070";
    // The grammar refuses "branch=" with nothing after it, so the empty value is made here.
    auto with_empty_branch = [&] {
        // Each call frames its own message, so changing the branch of one does not touch the
        // message sent earlier.
        sip::message_ref m = Framed(RequestText(request));
        const char* end = m->via.front().whole.end;
        // Both ends are the end of the topmost Via, which gives a zero-length range that still
        // points into the message's own text.
        m->via.front().branch = sip::text_ref(end, end);
        return m;
    };
    const sip::message_ref first = with_empty_branch();
    EXPECT_EQ(sip::server_transaction_key::of(*first).form, sip::server_transaction_key::legacy_form);
    // Dispatched directly, because the edited message can't be had by framing text. The lambda
    // copies the reference and so keeps the message alive until the queue has run it.
    RunOnMainQueue([first] { sip::dispatch_request(first); });
    Answer(LastHandle(), 200);
    const sip::message_ref again = with_empty_branch();
    RunOnMainQueue([again] { sip::dispatch_request(again); });
    // Without any branch the same fields make the same key.
    Receive(request);
    // Three arrivals, one new request: the second and third were recognised as retransmissions.
    EXPECT_EQ(recorder.new_requests.size(), 1u);
    // The first 200 is the answer itself, the other two are its repeats, one for each
    // retransmission.
    EXPECT_EQ(FirstLines(route.through->Sent()),
        (std::vector<std::string>{"SIP/2.0 200 Ok", "SIP/2.0 200 Ok", "SIP/2.0 200 Ok"}));
}

TEST_F(SipDispatchTest, AnAckWithANewBranchGoesToTheDialogLayerAndMakesNoTransaction)
{
    RequestSpec ack;
    ack.method = "ACK";
    ack.to_tag = "t2";
    ack.via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKnew";
    // Nothing was received before, so no transaction can match this branch.
    Receive(ack);
    EXPECT_EQ(recorder.acks.size(), 1u);
    EXPECT_EQ(TableSize(), 0u);
    // SIP never answers an ACK, whichever way it is routed.
    EXPECT_TRUE(route.through->Sent().empty());
}

TEST_F(SipDispatchTest, ACancelIsAnsweredByWhetherItFindsItsInvite)
{
    // told says whether the user of the INVITE's transaction must hear of the CANCEL.
    struct cancel_case {
        const char* what;
        const char* cancel_via;
        const char* status;
        bool told;
    };
    const char* const no_such = "SIP/2.0 481 Call/Transaction Doesn't Exist";
    // Only the first case keeps the INVITE's branch, host and port together; each of the others
    // changes one of them or leaves the branch out.
    const cancel_case cases[] = {
        {"same branch, host and port", "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKc", "SIP/2.0 200 Ok", true},
        {"another sent-by port", "SIP/2.0/UDP 10.0.0.7:5071;branch=z9hG4bKc", no_such, false},
        {"another branch", "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKd", no_such, false},
        {"no branch", "SIP/2.0/UDP 10.0.0.7:5070", no_such, false},
    };
    int call = 0;
    for (const cancel_case& c : cases) {
        SCOPED_TRACE(c.what);
        RequestSpec invite;
        invite.via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKc";
        // The Call-ID changes each round but the branch does not, and the branch form ignores the
        // Call-ID. What separates the rounds is therefore the clearing of the table at the end of
        // the loop.
        invite.call_id = "cancel" + std::to_string(++call);
        Receive(invite);
        // The test keeps its own reference so that it can read the cancels after the dispatch.
        utils::ref<CancelRecorder> user = utils::make_counted<CancelRecorder>();
        sip::abstract_server_transaction_ref handle = LastHandle();
        RunOnMainQueue([&] { handle->set_user(user); });

        RequestSpec cancel = invite;
        cancel.method = "CANCEL";
        cancel.via = c.cancel_via;
        Receive(cancel);
        // The single line is the CANCEL's own answer; the INVITE has not been answered at this
        // point.
        EXPECT_EQ(FirstLines(route.through->Sent()), (std::vector<std::string>{c.status}));
        EXPECT_EQ(user->cancels.size(), c.told ? 1u : 0u);
        EXPECT_EQ(recorder.new_requests.size(), 1u) << "the CANCEL goes no further";
        route.through->Clear();
        recorder.new_requests.clear();
        // Without this the next round's INVITE, with the same branch, host and port, would count
        // as a retransmission and never be reported as new.
        RunOnMainQueue([] { sip::server_transactions().clear(); });
    }
}

TEST_F(SipDispatchTest, ARequestWithBothTagsGoesToTheDialogLayerUnlessItIsARegister)
{
    struct route_case {
        const char* method;
        const char* to_tag;
        bool to_dialogs;
    };
    // The two INVITE cases differ in the To tag alone, which is enough to change the route.
    // REGISTER stays with the new requests even with a tag.
    const route_case cases[] = {
        {"REGISTER", "t2", false},
        {"OPTIONS", "t2", true},
        {"INVITE", "t2", true},
        {"INVITE", "", false},
        {"BYE", "", false},
    };
    int call = 0;
    for (const route_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " to tag '" << c.to_tag << "'");
        // Counts start again each round, so the checks below can be exact.
        recorder = Recorder{};
        RequestSpec request;
        request.method = c.method;
        request.to_tag = c.to_tag;
        // The table is not cleared between rounds, so every request needs a branch of its own.
        // With a shared one, the second INVITE would find the first one's transaction.
        request.via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKr" + std::to_string(++call);
        Receive(request);
        // Each request must arrive in exactly one of the two places.
        EXPECT_EQ(recorder.dialog_requests.size(), c.to_dialogs ? 1u : 0u);
        EXPECT_EQ(recorder.new_requests.size(), c.to_dialogs ? 0u : 1u);
    }
}

TEST_F(SipDispatchTest, WithoutADialogLayerARequestInADialogIsAnswered481AndStrayMessagesAreDropped)
{
    // From here on the stack has nobody to hand in-dialog requests to.
    RunOnMainQueue([] { sip::set_dialog_layer(nullptr); });
    RequestSpec bye;
    bye.method = "BYE";
    bye.to_tag = "t2";
    Receive(bye);
    RequestSpec ack;
    ack.method = "ACK";
    ack.to_tag = "t2";
    ack.via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKnew";
    Receive(ack);
    // One answer for two messages: it belongs to the BYE, and the ACK has left no trace.
    EXPECT_EQ(FirstLines(route.through->Sent()),
        (std::vector<std::string>{"SIP/2.0 481 Call/Transaction Doesn't Exist"}));
}

TEST_F(SipDispatchTest, BeyondTheCeilingANewRequestIsAnswered503WithoutATransaction)
{
    // The first request fills the table by itself.
    RunOnMainQueue([] { sip::server_transactions().set_ceiling(1); });
    RequestSpec first;
    first.method = "OPTIONS";
    first.via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKfirst";
    Receive(first);
    // The copy keeps all other fields, so the new branch alone makes this a different transaction.
    RequestSpec second = first;
    second.via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKsecond";
    Receive(second);
    // The first request is still unanswered, so the 503 is the only thing sent.
    EXPECT_EQ(FirstLines(route.through->Sent()), (std::vector<std::string>{"SIP/2.0 503 Service Unavailable"}));
    EXPECT_EQ(recorder.new_requests.size(), 1u);
    EXPECT_EQ(TableSize(), 1u);

    // A retransmission and an ACK still get through.
    Answer(LastHandle(), 200);
    // The table is still full, so a match has to be looked for before the ceiling is applied.
    Receive(first);
    RequestSpec ack;
    ack.method = "ACK";
    ack.to_tag = "t2";
    ack.via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKack";
    Receive(ack);
    // In order: the refusal, the answer to the first request, and its repeat. The ACK adds
    // nothing.
    EXPECT_EQ(FirstLines(route.through->Sent()),
        (std::vector<std::string>{"SIP/2.0 503 Service Unavailable", "SIP/2.0 200 Ok", "SIP/2.0 200 Ok"}));
    EXPECT_EQ(recorder.acks.size(), 1u);
}

// One address's flood is held to its rate in front of the transactions: within a second its
// first requests up to the limit are taken, as many again answered 503 with Retry-After, the
// rest dropped; its retransmissions still reach their transactions, another address is
// served as usual, and the next second takes the flooding address's requests again.
TEST_F(SipDispatchTest, NewRequestsBeyondTheRatePerSourceAreRefused503OrDroppedAndOthersAreServed)
{
    RunOnMainQueue([] { sip::source_rates().set_limit(3); });
    // The number goes into both branch and Call-ID, so different numbers make new requests and the
    // same number with the same host makes an exact retransmission.
    auto options = [](int n, const char* host = "10.0.0.7") {
        RequestSpec r;
        r.method = "OPTIONS";
        r.via = std::string("SIP/2.0/UDP ") + host + ":5070;branch=z9hG4bKflood" + std::to_string(n);
        r.call_id = "flood" + std::to_string(n);
        return RequestText(r);
    };
    // With a limit of 3, requests 0 to 2 are taken, 3 to 5 get a 503, and 6 and 7 are dropped
    // without an answer.
    for (int n = 0; n < 8; ++n)
        Receive(options(n));
    EXPECT_EQ(recorder.new_requests.size(), 3u);
    // Refused and dropped requests must leave no transaction behind, or a flood would still fill
    // the table.
    EXPECT_EQ(TableSize(), 3u);
    const std::vector<std::string> refused = route.through->Sent();
    ASSERT_EQ(FirstLines(refused), std::vector<std::string>(3, "SIP/2.0 503 Service Unavailable"));
    // The refusals are made without a transaction, yet must carry the request's Via branch, by
    // which the client matches them to what it sent.
    for (const std::string& answer : refused) {
        EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("branch=z9hG4bKflood"), std::string::npos) << answer;
    }

    Answer(recorder.new_requests[0].handle, 200);
    // The same text as the first request. The address is already past its limit, so this gets
    // through only if matching comes before the rate check.
    Receive(options(0));
    Receive(options(100, "10.0.0.8"), sip::transport_udp, "10.0.0.8");
    EXPECT_EQ(recorder.new_requests.size(), 4u) << "another address is served";
    EXPECT_EQ(FirstLines(route.through->Sent()).back(), "SIP/2.0 200 Ok") << "the retransmission is answered again";
    // Three refusals, the 200 and its repeat; the other address's request was taken but not
    // answered.
    EXPECT_EQ(route.through->Sent().size(), 5u);

    // Moves the clock into a later second, where the address's count starts again.
    TickUntil(now + 2);
    Receive(options(200));
    EXPECT_EQ(recorder.new_requests.size(), 5u) << "a new second";
}

TEST(SipSourceRates, AFloodOfAddressesKeepsTheTableWithinItsCeiling)
{
    sip::source_rate_table rates;
    rates.set_limit(1);
    rates.set_ceiling(2);
    using verdict = sip::source_rate_table::verdict;
    EXPECT_EQ(rates.admit(1, 0), verdict::take);
    EXPECT_EQ(rates.admit(2, 0), verdict::take);
    EXPECT_EQ(rates.admit(2, 1), verdict::refuse);
    EXPECT_EQ(rates.admit(2, 1), verdict::drop);
    // A third address in the same second: every entry is of this second, so all start afresh.
    EXPECT_EQ(rates.admit(3, 1), verdict::take);
    // Only address 3 is left; the entries of 1 and 2 are gone.
    EXPECT_EQ(rates.size(), 1u);
    // Address 2 was being dropped just before, but its count went with its entry. Bounding the
    // memory thus costs some strictness when many addresses send at once.
    EXPECT_EQ(rates.admit(2, 1), verdict::take);
    // In the next second the earlier seconds' entries make room.
    EXPECT_EQ(rates.admit(4, 2), verdict::take);
    EXPECT_EQ(rates.size(), 1u);
    // A limit of 0 switches the limiting off: all ten calls are taken, although this address has
    // already had a request admitted at the same time value.
    rates.set_limit(0);
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(rates.admit(4, 2), verdict::take);
}

TEST_F(SipDispatchTest, OnlyWellFormedMessagesAreDispatchedAndAMalformedRequestIsAnswered400AtItsSource)
{
    struct received_case {
        const char* what;
        std::string text;
        std::vector<std::string> answered;
        std::size_t new_requests;
        std::size_t stray_responses;
    };
    RequestSpec no_call_id;
    no_call_id.method = "OPTIONS";
    // An empty Call-ID makes the text come out without that header, as the expected 400 shows.
    no_call_id.call_id.clear();
    RequestSpec good;
    good.method = "OPTIONS";
    // Well formed, but its branch belongs to no request sent in this test, so it must end up as a
    // stray response.
    const std::string response = "SIP/2.0 200 OK\r\n"
                                 "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKgone\r\n"
                                 "From: <sip:7000@10.0.0.1>;tag=a\r\n"
                                 "To: <sip:100@10.0.0.7>;tag=b\r\n"
                                 "Call-ID: x1\r\n"
                                 "CSeq: 1 INVITE\r\n"
                                 "Content-Length: 0\r\n\r\n";
    std::string response_without_call_id = response;
    // 13 is the length of the whole header line, its CRLF included, so the remaining headers stay
    // intact.
    response_without_call_id.erase(response_without_call_id.find("Call-ID: x1\r\n"), 13);
    const received_case cases[] = {
        {"a request without Call-ID", RequestText(no_call_id), {"SIP/2.0 400 Missing Call-ID"}, 0, 0},
        {"a well-formed request", RequestText(good), {}, 1, 0},
        {"a response without Call-ID", response_without_call_id, {}, 0, 0},
        {"an INVITE response nobody waits for", response, {}, 0, 1},
    };
    for (const received_case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder = Recorder{};
        // A fresh route for each case, so that its answers and destinations are the only ones
        // recorded.
        CaptureRoute caught;
        sip::set_response_route(&caught);
        // The source address and port are given apart from the text, which lets the test tell the
        // real source from what the Via says.
        sip::message_ref m = Framed(c.text, sip::transport_udp, "10.0.0.7", 5099);
        sip::dispatch_received(m);
        // The message is handed over outside the main queue, so the results can be read only after
        // the queue has run dry.
        ASSERT_TRUE(WaitMainQueueIdle());
        // A malformed response gets no answer at all; a 400 is for requests.
        EXPECT_EQ(FirstLines(caught.through->Sent()), c.answered);
        if (!c.answered.empty()) {
            // Where the request came from, whatever its Via says.
            EXPECT_EQ(caught.Destinations(), (std::vector<sip::transport_address>{
                                                 Address(sip::transport_udp, "10.0.0.7", 5099)}));
        }
        EXPECT_EQ(recorder.new_requests.size(), c.new_requests);
        EXPECT_EQ(recorder.stray_responses.size(), c.stray_responses);
        // The stack was given a pointer to caught, which goes out of scope here, so the fixture's
        // route is put back first.
        sip::set_response_route(&route);
    }
}

// The stack started as the service starts it, on loopback sockets: what a peer sends reaches
// the endpoint, and the answers come back to the peer.
class SipStackStartTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // Drops the capturing route the base fixture works with, so that answers leave through the
        // sockets.
        sip::set_response_route(nullptr);
        RunOnMainQueue([this] {
            // The stack is given the addresses of recorder and answerer, which must outlive it. A
            // return value of 0 means it started.
            ASSERT_EQ(sip::start_stack({.server_transaction_ceiling = 100, .dialogs = &recorder, .router = &answerer}),
                0);
        });
    }

    void TearDown() override
    {
        // Stopped before the base is torn down and before the members it points to are destroyed.
        RunOnMainQueue([] { sip::stop_stack(); });
        ServerFixture::TearDown();
    }

    // Answers each new request 200 and counts it.
    class Answerer final : public sip::request_router {
    public:
        void dispatch_new_request(sip::message_ref, sip::abstract_server_transaction_ref handle) override
        {
            // Answers from within the dispatch call, so no test has to fetch the handle and answer
            // later.
            handle->send_response(200, "", nullptr, nullptr, nullptr);
            seen.Add();
        }
        Testing::Counter seen;
    };

    Answerer answerer;
};

// TCP keeps no message bounds, so the pieces are gathered until the blank line that ends a SIP
// head. If nothing more comes, the text so far is returned, perhaps empty, and the caller's
// comparison decides.
std::string ReceiveHead(const SipTransportTesting::Fd& fd)
{
    std::string text;
    while (text.find("\r\n\r\n") == std::string::npos) {
        const std::string more = SipTransportTesting::ReceiveBytes(fd, 1);
        if (more.empty())
            break;
        text += more;
    }
    return text;
}

TEST_F(SipStackStartTest, APeerOverUdpGetsTheEndpointsAnswerAndA400ForAMalformedRequest)
{
    const sip::transport_address listener = Listen(sip::transport_udp, "127.0.0.1");
    SipTransportTesting::Fd peer = SipTransportTesting::UdpPeer();
    RequestSpec request;
    request.method = "OPTIONS";
    // The Via names the port this socket is really bound to, so an answer sent by the Via reaches
    // it.
    request.via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(SipTransportTesting::BoundPort(peer)) + ";branch=z9hG4bKu";
    ASSERT_TRUE(SipTransportTesting::SendTo(peer, listener, RequestText(request)));
    EXPECT_EQ(FirstLine(SipTransportTesting::ReceiveDatagram(peer)), "SIP/2.0 200 Ok");

    request.call_id.clear();
    // The Via names a port nobody listens on: the 400 still reaches the socket it came from.
    request.via = "SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKv";
    ASSERT_TRUE(SipTransportTesting::SendTo(peer, listener, RequestText(request)));
    EXPECT_EQ(FirstLine(SipTransportTesting::ReceiveDatagram(peer)), "SIP/2.0 400 Missing Call-ID");
    // Only the first request counts; the malformed one was answered before it could reach the
    // router.
    EXPECT_EQ(answerer.seen.Value(), 1);
}

TEST_F(SipStackStartTest, APeerOverTcpGetsItsAnswerOnTheConnectionItOpened)
{
    const sip::transport_address listener = Listen(sip::transport_tcp, "127.0.0.1");
    SipTransportTesting::Fd peer = SipTransportTesting::TcpConnect(listener);
    // A negative descriptor means the connection failed, and nothing below could work.
    ASSERT_GE(peer.Get(), 0);
    RequestSpec request;
    request.method = "OPTIONS";
    // A one-socket client: nothing listens on its sent-by port.
    request.via = "SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bKt";
    ASSERT_TRUE(SipTransportTesting::SendAll(peer, RequestText(request)));
    // Reading from the same socket proves the answer used the connection the peer had opened.
    EXPECT_EQ(FirstLine(ReceiveHead(peer)), "SIP/2.0 200 Ok");
}

} // namespace
