// Dialogs on the virtual clock: how a received INVITE or a 2xx makes one (tags, CSeq
// numbers, route sets), how requests of the peer reach it, the requests and ACKs it sends,
// its 2xx resent until the ACK, the stray 2xx ended, and the table's ceiling. Responses go
// to a capture route, requests and ACKs to a capture sender through a request route whose
// look-ups take numeric hosts as they are and find nothing for names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "Components/MediaServer/sipendpoint/call_journal.h"
#include "Components/MediaServer/sipstack/client_table.h"
#include "Components/MediaServer/sipstack/dialog.h"
#include "Components/MediaServer/sipstack/dialog_table.h"
#include "Components/MediaServer/sipstack/locate.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Components/MediaServer/tests/SipServerSupport.h"
#include "Platform/Dns/Resolver.h"
#include "Platform/Sync/WorkerPool.h"
#include "Testing/MediaServiceFixture.h"
#include "Testing/Wait.h"

namespace {

using SipServerTesting::CaptureRequestRoute;
using SipServerTesting::CaptureRoute;
using SipServerTesting::FirstLine;
using SipServerTesting::FirstLines;
using SipServerTesting::Framed;
using Testing::SipCaptureSender;

// What a dialog told its user, in order.
class UserRecorder final : public utils::refcounted_impl<sip::dialog_user> {
public:
    struct request_seen {
        sip::abstract_server_transaction_ref handle;
        sip::message_ref request;
    };
    void on_request(sip::abstract_server_transaction_ref handle, sip::message_ref request) override
    {
        requests.push_back({std::move(handle), std::move(request)});
    }
    void on_dialog_ended() override { ++ended; }

    std::vector<request_seen> requests;
    int ended = 0;
};

struct MessageSpec {
    std::string start = "INVITE sip:7000@10.0.0.1 SIP/2.0";
    std::string from_tag = "f1";
    std::string to_tag;            // empty: none
    std::string cseq = "5 INVITE";
    std::string contact = "<sip:100@10.0.0.7:5070>"; // empty: no Contact line
    std::vector<std::string> record_route;
};

std::string MessageText(const MessageSpec& m)
{
    std::string text = m.start + "\r\n";
    text += "Via: SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKinv\r\n";
    text += "From: <sip:100@10.0.0.7>;tag=" + m.from_tag + "\r\n";
    text += "To: <sip:7000@10.0.0.1>" + (m.to_tag.empty() ? std::string() : ";tag=" + m.to_tag) + "\r\n";
    text += "Call-ID: c1@10.0.0.7\r\n";
    text += "CSeq: " + m.cseq + "\r\n";
    if (!m.contact.empty())
        text += "Contact: " + m.contact + "\r\n";
    for (const std::string& line : m.record_route)
        text += "Record-Route: " + line + "\r\n";
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

MessageSpec Ok200(std::string to_tag = "t9")
{
    MessageSpec m;
    m.start = "SIP/2.0 200 OK";
    m.to_tag = std::move(to_tag);
    return m;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Holds the first look-up until the test opens the gate and passes everything on to the
// capture route: a next hop whose DNS answers slowly.
class SlowFirstLookup final : public sip::request_route {
public:
    explicit SlowFirstLookup(CaptureRequestRoute& inner) noexcept : inner_(inner) {}

    bool locate(const sip::uri& target, std::vector<sip::server_address>& result) override
    {
        if (first_.exchange(false)) {
            held.Add();
            gate.Wait();
        }
        return inner_.locate(target, result);
    }
    sip::sender_ref sender_for(const sip::transport_address& destination) override
    {
        return inner_.sender_for(destination);
    }

    Testing::Gate gate;
    Testing::Counter held;

private:
    CaptureRequestRoute& inner_;
    std::atomic<bool> first_{true};
};

// The first look-up goes to the pool and is held there; every later one is located at
// once on the clause queue, as the process's route does for a numeric host.
class SlowFirstThenAtOnce final : public sip::request_route {
public:
    explicit SlowFirstThenAtOnce(CaptureRequestRoute& inner) noexcept : inner_(inner) {}

    bool locate(const sip::uri& target, std::vector<sip::server_address>& result) override
    {
        held.Add();
        gate.Wait();
        return inner_.locate(target, result);
    }
    bool locate_at_once(const sip::uri& target, std::vector<sip::server_address>& result) override
    {
        if (first_.exchange(false))
            return false;
        (void)inner_.locate(target, result);
        ++at_once;
        return true;
    }
    sip::sender_ref sender_for(const sip::transport_address& destination) override
    {
        return inner_.sender_for(destination);
    }

    Testing::Gate gate;
    Testing::Counter held;
    std::atomic<int> at_once{0};

private:
    CaptureRequestRoute& inner_;
    std::atomic<bool> first_{true};
};

class SipDialogTest : public Testing::MediaServiceFixture {
protected:
    void SetUp() override
    {
        Testing::MediaServiceFixture::SetUp();
        sip::set_response_route(&responses);
        sip::set_request_route(&requests);
        sip::set_thread_pool(&pool);
        RunOnMainQueue([this] { sip::set_request_router(&endpoint); });
    }

    void TearDown() override
    {
        RunOnMainQueue([] {
            sip::dialogs().clear();
            sip::dialogs().set_ceiling(sip::default_dialog_ceiling);
            sip::server_transactions().clear();
            sip::clear_client_transactions();
            sip::set_request_router(nullptr);
        });
        pool.Stop();
        sip::set_thread_pool(nullptr);
        sip::set_request_route(nullptr);
        sip::set_response_route(nullptr);
        Testing::MediaServiceFixture::TearDown();
    }

    // Until the main queue and the pool are both idle and the pool ran nothing new: a
    // look-up posts its send back to the queue.
    void Settle()
    {
        std::uint64_t before = 0;
        do {
            before = pool.Completed();
            ASSERT_TRUE(WaitMainQueueIdle());
            ASSERT_TRUE(pool.WaitIdle(Testing::kPatience));
            ASSERT_TRUE(WaitMainQueueIdle());
        } while (pool.Completed() != before);
    }

    // make_dialog on the main queue, then the clause that enters it has run.
    sip::dialog_ref Make(const std::string& text, utils::ref<UserRecorder> user = nullptr,
        sip::dialog_refusal* why = nullptr)
    {
        sip::message_ref m = Framed(text);
        sip::dialog_ref made;
        RunOnMainQueue([&] { made = sip::make_dialog(m, user, why); });
        return made;
    }

    // A received message through dispatch, as the framer posts it.
    void Receive(const std::string& text)
    {
        sip::message_ref m = Framed(text);
        RunOnMainQueue([m] { sip::dispatch_received(m); });
        Settle();
    }

    // An INVITE received through dispatch: the handle the endpoint got for it.
    sip::abstract_server_transaction_ref ReceiveInvite(const std::string& text, sip::message_ref& request)
    {
        Receive(text);
        EXPECT_FALSE(endpoint.new_requests.empty());
        if (endpoint.new_requests.empty())
            return nullptr;
        request = endpoint.new_requests.back().request;
        return endpoint.new_requests.back().handle;
    }

    // Answers every request the capture sender got so far with the status, so their
    // transactions end as they would against a live peer.
    void AnswerSentRequests(int status)
    {
        for (const std::string& text : requests.through->Sent()) {
            if (text.rfind("ACK ", 0) == 0)
                continue;
            Receive("SIP/2.0 " + std::to_string(status) + " Whatever" + text.substr(text.find("\r\n")));
        }
    }

    std::size_t TableSize()
    {
        std::size_t size = 0;
        RunOnMainQueue([&size] { size = sip::dialogs().size(); });
        return size;
    }

    // Lets ticks pass until `tick` (counted from the test's start); the ticks on which the
    // sender got something new.
    std::vector<unsigned> TicksOfSends(SipCaptureSender& sender, unsigned tick)
    {
        std::vector<unsigned> at;
        std::size_t seen = sender.SentCount();
        while (now < tick) {
            ++now;
            AdvanceTicks(1);
            Settle();
            for (const std::size_t count = sender.SentCount(); seen < count; ++seen)
                at.push_back(now);
        }
        return at;
    }

    CaptureRoute responses;
    SipServerTesting::Recorder endpoint;
    CaptureRequestRoute requests;
    Platform::Sync::WorkerPool pool{2, 64};
    unsigned now = 0;
};

TEST_F(SipDialogTest, AReceivedInviteOrA2xxMakesADialogWithItsTagsCSeqsAndRouteSet)
{
    const std::string ua = "User-Agent: Kelvo Call Center Server 4.0.636.59\r\n";
    struct Case {
        const char* name;
        MessageSpec message;
        const char* request_uri;
        const char* next_hop;
        // {local} stands for the tag the callee side makes.
        std::string header_block;
        std::int32_t local_cseq;
        std::int32_t remote_cseq;
    };
    MessageSpec loose_in;
    loose_in.record_route = {"<sip:a.example;lr>", "<sip:b.example;lr>"};
    MessageSpec strict_in;
    strict_in.record_route = {"<sip:a.example>", "<sip:b.example>"};
    MessageSpec loose_out = Ok200();
    loose_out.record_route = {"<sip:p1.example;lr>", "<sip:p2.example;lr>, <sip:p3.example;lr>"};
    MessageSpec strict_out = Ok200();
    strict_out.record_route = {"<sip:p1.example>", "<sip:p2.example;x=1>"};
    const Case cases[] = {
        {"callee, no route set: straight to the Contact", MessageSpec(), "sip:100@10.0.0.7:5070",
            "sip:100@10.0.0.7:5070",
            "From: <sip:7000@10.0.0.1>;tag={local}\r\nTo: <sip:100@10.0.0.7>;tag=f1\r\nCall-ID: c1@10.0.0.7\r\n", -1,
            5},
        {"callee, loose routes kept in the order received", loose_in, "sip:100@10.0.0.7:5070", "sip:a.example;lr",
            "From: <sip:7000@10.0.0.1>;tag={local}\r\nTo: <sip:100@10.0.0.7>;tag=f1\r\nCall-ID: c1@10.0.0.7\r\n"
            "Route: <sip:a.example;lr>\r\nRoute: <sip:b.example;lr>\r\n",
            -1, 5},
        {"callee, strict route set [A, B] to C: Request-URI A, Route lines B then C", strict_in, "sip:a.example",
            "sip:a.example",
            "From: <sip:7000@10.0.0.1>;tag={local}\r\nTo: <sip:100@10.0.0.7>;tag=f1\r\nCall-ID: c1@10.0.0.7\r\n"
            "Route: <sip:b.example>\r\nRoute: <sip:100@10.0.0.7:5070>\r\n",
            -1, 5},
        {"caller, no route set", Ok200(), "sip:100@10.0.0.7:5070", "sip:100@10.0.0.7:5070",
            "From: <sip:100@10.0.0.7>;tag=f1\r\nTo: <sip:7000@10.0.0.1>;tag=t9\r\nCall-ID: c1@10.0.0.7\r\n" + ua, 5,
            -1},
        {"caller, loose routes reversed, lines and the addresses inside a line", loose_out, "sip:100@10.0.0.7:5070",
            "sip:p3.example;lr",
            "From: <sip:100@10.0.0.7>;tag=f1\r\nTo: <sip:7000@10.0.0.1>;tag=t9\r\nCall-ID: c1@10.0.0.7\r\n" + ua +
                "Route: <sip:p3.example;lr>, <sip:p2.example;lr>\r\nRoute: <sip:p1.example;lr>\r\n",
            5, -1},
        {"caller, strict routes reversed: the last Record-Route is the Request-URI", strict_out, "sip:p2.example;x=1",
            "sip:p2.example;x=1",
            "From: <sip:100@10.0.0.7>;tag=f1\r\nTo: <sip:7000@10.0.0.1>;tag=t9\r\nCall-ID: c1@10.0.0.7\r\n" + ua +
                "Route: <sip:p1.example>\r\nRoute: <sip:100@10.0.0.7:5070>\r\n",
            5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sip::dialog_refusal why = sip::dialog_refusal::table_full;
        sip::dialog_ref d = Make(MessageText(c.message), nullptr, &why);
        ASSERT_TRUE(d);
        EXPECT_EQ(why, sip::dialog_refusal::none);
        const bool callee = c.message.to_tag.empty();
        if (callee) {
            EXPECT_TRUE(std::regex_match(d->local_tag(), std::regex("[0-9a-f]{22,32}"))) << d->local_tag();
            EXPECT_EQ(d->remote_tag(), "f1");
        } else {
            EXPECT_EQ(d->local_tag(), "f1");
            EXPECT_EQ(d->remote_tag(), "t9");
        }
        EXPECT_EQ(d->call_id(), "c1@10.0.0.7");
        EXPECT_EQ(d->request_uri(), c.request_uri);
        EXPECT_EQ(d->next_hop(), c.next_hop);
        EXPECT_EQ(sip::testing::flatten(d->header_block()), Replace(c.header_block, "{local}", d->local_tag()));
        EXPECT_EQ(d->local_cseq(), c.local_cseq);
        EXPECT_EQ(d->remote_cseq(), c.remote_cseq);
        RunOnMainQueue([d] { EXPECT_EQ(sip::dialogs().find(d->key()), d); });
        d->end();
        EXPECT_EQ(TableSize(), 0u);
    }
}

TEST_F(SipDialogTest, WithoutAContactOrTheTagsItsSideNeedsNoDialogIsMade)
{
    MessageSpec no_contact;
    no_contact.contact.clear();
    MessageSpec star;
    star.contact = "*";
    MessageSpec request_with_to_tag;
    request_with_to_tag.to_tag = "t1";
    MessageSpec request_without_from_tag;
    request_without_from_tag.from_tag = "";
    MessageSpec response_without_to_tag = Ok200("");
    MessageSpec response_without_from_tag = Ok200();
    response_without_from_tag.from_tag = "";
    const struct {
        const char* name;
        MessageSpec message;
        sip::dialog_refusal why;
    } cases[] = {
        {"no Contact", no_contact, sip::dialog_refusal::no_contact},
        {"Contact *", star, sip::dialog_refusal::no_contact},
        {"INVITE with a To tag", request_with_to_tag, sip::dialog_refusal::wrong_tags},
        {"INVITE without a From tag", request_without_from_tag, sip::dialog_refusal::wrong_tags},
        {"2xx without a To tag", response_without_to_tag, sip::dialog_refusal::wrong_tags},
        {"2xx without a From tag", response_without_from_tag, sip::dialog_refusal::wrong_tags},
    };
    for (const auto& c : cases) {
        sip::dialog_refusal why = sip::dialog_refusal::none;
        std::string text = MessageText(c.message);
        if (c.message.from_tag.empty())
            text = Replace(text, ";tag=\r\n", "\r\n");
        EXPECT_FALSE(Make(text, nullptr, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    EXPECT_EQ(TableSize(), 0u);
}

TEST_F(SipDialogTest, ASecondMakeWithTheSameKeyReturnsTheFirstDialogAndKeepsItsUser)
{
    auto first_user = utils::make_counted<UserRecorder>();
    auto second_user = utils::make_counted<UserRecorder>();
    sip::dialog_ref first = Make(MessageText(Ok200()), first_user);
    sip::dialog_ref second = Make(MessageText(Ok200()), second_user);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->user(), first_user);
    EXPECT_EQ(TableSize(), 1u);

    // Also before the first has entered the table (a 2xx handled right after the 180 that
    // made the early dialog): a second dialog of the same key could never enter it, and the
    // call would be left out of the table once the early one is ended.
    sip::message_ref ringing = Framed(MessageText(Ok200("t8")));
    sip::message_ref ok = Framed(MessageText(Ok200("t8")));
    sip::dialog_ref early;
    sip::dialog_ref confirmed;
    RunOnMainQueue([&] {
        early = sip::make_dialog(ringing, first_user);
        confirmed = sip::make_dialog(ok, second_user);
    });
    ASSERT_TRUE(early);
    EXPECT_EQ(confirmed, early);
    EXPECT_EQ(confirmed->user(), first_user);
    EXPECT_EQ(TableSize(), 2u);
    RunOnMainQueue([&] { EXPECT_EQ(sip::dialogs().find(early->key()), early); });
}

TEST_F(SipDialogTest, AtItsCeilingTheTableRefusesNewDialogsSoTheCallerCanAnswer503)
{
    RunOnMainQueue([] { sip::dialogs().set_ceiling(2); });
    MessageSpec a = Ok200("a");
    MessageSpec b = Ok200("b");
    MessageSpec c = Ok200("c");
    sip::dialog_ref first;
    sip::dialog_ref second;
    sip::dialog_ref third;
    sip::dialog_refusal why = sip::dialog_refusal::none;
    // Made in one clause, before any of them has entered the table: still only two.
    sip::message_ref ma = Framed(MessageText(a));
    sip::message_ref mb = Framed(MessageText(b));
    sip::message_ref mc = Framed(MessageText(c));
    RunOnMainQueue([&] {
        first = sip::make_dialog(ma, nullptr);
        second = sip::make_dialog(mb, nullptr);
        third = sip::make_dialog(mc, nullptr, &why);
    });
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_FALSE(third);
    EXPECT_EQ(why, sip::dialog_refusal::table_full);
    EXPECT_EQ(TableSize(), 2u);
    // A dialog already in the table is still found at the ceiling.
    EXPECT_EQ(Make(MessageText(a)), first);
    // An ended dialog makes room.
    first->end();
    EXPECT_TRUE(Make(MessageText(c), nullptr, &why));
    EXPECT_EQ(why, sip::dialog_refusal::none);
}

TEST_F(SipDialogTest, RequestsOfThePeerReachTheUserOnlyWithARisingCSeq)
{
    auto user = utils::make_counted<UserRecorder>();
    sip::dialog_ref d = Make(MessageText(MessageSpec()), user); // INVITE with CSeq 5
    ASSERT_TRUE(d);
    struct Case {
        const char* name;
        std::string method;
        std::string cseq;
        std::string to_tag; // {local}: the dialog's own
        const char* answer; // the first line sent, or "" when the request went to the user
    };
    const Case cases[] = {
        {"re-INVITE with the CSeq of the INVITE", "INVITE", "5 INVITE", "{local}", "SIP/2.0 400 Bad Request"},
        {"lower CSeq", "INFO", "4 INFO", "{local}", "SIP/2.0 400 Bad Request"},
        {"BYE with a higher CSeq", "BYE", "6 BYE", "{local}", ""},
        {"another request with the same CSeq", "INFO", "6 INFO", "{local}", "SIP/2.0 400 Bad Request"},
        {"a To tag of no dialog", "BYE", "7 BYE", "other", "SIP/2.0 481 Call/Transaction Doesn't Exist"},
        {"a CSeq beyond 2^31", "BYE", "2147483648 BYE", "{local}", "SIP/2.0 400 Bad CSeq"},
        {"the next CSeq still passes", "BYE", "7 BYE", "{local}", ""},
    };
    int branch = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        responses.through->Clear();
        const std::size_t before = user->requests.size();
        MessageSpec m;
        m.start = c.method + " sip:7000@10.0.0.1 SIP/2.0";
        m.to_tag = Replace(c.to_tag, "{local}", d->local_tag());
        m.cseq = c.cseq;
        Receive(Replace(MessageText(m), "z9hG4bKinv", "z9hG4bKr" + std::to_string(++branch)));
        if (*c.answer == '\0') {
            ASSERT_EQ(user->requests.size(), before + 1);
            EXPECT_EQ(user->requests.back().request->cseq.whole.str(), c.cseq);
            EXPECT_TRUE(user->requests.back().handle);
            EXPECT_TRUE(responses.through->Sent().empty());
        } else {
            EXPECT_EQ(user->requests.size(), before);
            EXPECT_EQ(FirstLines(responses.through->Sent()), std::vector<std::string>{c.answer});
        }
    }
    EXPECT_EQ(d->remote_cseq(), 7);
}

TEST_F(SipDialogTest, AWrappedHandleAnswersWithTheDialogsTagAndContactAndResendsA2xxUntilItsAck)
{
    auto user = utils::make_counted<UserRecorder>();
    sip::message_ref request;
    sip::abstract_server_transaction_ref handle = ReceiveInvite(MessageText(MessageSpec()), request);
    sip::dialog_ref d;
    RunOnMainQueue([&] {
        d = sip::make_dialog(request, user);
        sip::abstract_server_transaction_ref wrapped = d->wrap(handle);
        wrapped->send_response(180, "", sip::contact_line("sip:ignored@example"), nullptr, nullptr);
        wrapped->send_response(200, "", nullptr, sip::contact_line("sip:extra@example"), nullptr);
    });
    ASSERT_TRUE(d);
    const std::vector<std::string> sent = responses.through->Sent();
    ASSERT_EQ(sent.size(), 2u);
    // The header block the caller gave is not used; the second part comes before the Contact.
    const std::string to_line = "To: <sip:7000@10.0.0.1>;tag=" + d->local_tag() + ";epid=12345678\r\n";
    EXPECT_EQ(FirstLine(sent[0]), "SIP/2.0 180 Ringing");
    EXPECT_NE(sent[0].find(to_line), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0].find("sip:ignored@example"), std::string::npos);
    EXPECT_NE(sent[1].find(to_line), std::string::npos) << sent[1];
    EXPECT_NE(sent[1].find("Contact: <sip:extra@example>\r\n"), std::string::npos) << sent[1];

    // A timer of n ticks expires on the (n+1)-th tick after its start: intervals 1, 1, 2, 4,
    // 8 put the resends on these ticks.
    EXPECT_EQ(TicksOfSends(*responses.through, 25), (std::vector<unsigned>{2, 4, 7, 12, 21}));
    const std::vector<std::string> resent = responses.through->Sent();
    for (std::size_t i = 2; i < resent.size(); ++i)
        EXPECT_EQ(resent[i], sent[1]);
    EXPECT_EQ(user->requests.size(), 0u);

    MessageSpec ack;
    ack.start = "ACK sip:7000@10.0.0.1 SIP/2.0";
    ack.to_tag = d->local_tag();
    ack.cseq = "5 ACK";
    Receive(Replace(MessageText(ack), "z9hG4bKinv", "z9hG4bKack"));
    ASSERT_EQ(user->requests.size(), 1u);
    EXPECT_FALSE(user->requests[0].handle);
    EXPECT_EQ(user->requests[0].request->request_line.method.code, sip::method_ack);
    // Nothing more is resent, the user is not told again of a second ACK and the call lives.
    EXPECT_TRUE(TicksOfSends(*responses.through, 60).empty());
    Receive(Replace(MessageText(ack), "z9hG4bKinv", "z9hG4bKack2"));
    EXPECT_EQ(user->requests.size(), 1u);
    EXPECT_EQ(user->ended, 0);

    // A 2xx to any other request is the transaction's to resend: the dialog waits for no ACK.
    MessageSpec bye;
    bye.start = "BYE sip:7000@10.0.0.1 SIP/2.0";
    bye.to_tag = d->local_tag();
    bye.cseq = "6 BYE";
    Receive(Replace(MessageText(bye), "z9hG4bKinv", "z9hG4bKbye"));
    ASSERT_EQ(user->requests.size(), 2u);
    responses.through->Clear();
    RunOnMainQueue([&] { d->wrap(user->requests[1].handle)->send_response(200, "", nullptr, nullptr, nullptr); });
    EXPECT_EQ(FirstLines(responses.through->Sent()), std::vector<std::string>{"SIP/2.0 200 Ok"});
    EXPECT_TRUE(TicksOfSends(*responses.through, 100).empty());
    EXPECT_EQ(user->ended, 0);
}

TEST_F(SipDialogTest, A2xxNeverAcknowledgedIsResentFiveTimesThenTheUserIsTold)
{
    auto user = utils::make_counted<UserRecorder>();
    sip::message_ref request;
    sip::abstract_server_transaction_ref handle = ReceiveInvite(MessageText(MessageSpec()), request);
    RunOnMainQueue([&] {
        sip::make_dialog(request, user)->wrap(handle)->send_response(200, "", nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(TicksOfSends(*responses.through, 37), (std::vector<unsigned>{2, 4, 7, 12, 21}));
    EXPECT_EQ(user->ended, 0);
    // 16 ticks after the last resend (a timer of 16 expiring on the 17th tick).
    EXPECT_TRUE(TicksOfSends(*responses.through, 38).empty());
    EXPECT_EQ(user->ended, 1);
    EXPECT_TRUE(TicksOfSends(*responses.through, 80).empty());
    EXPECT_EQ(user->ended, 1);
}

// The callee's BYE waits until the caller confirmed the call with its ACK: a call control
// that hangs up at once after answering, as a relaying one does when the far leg ends,
// would otherwise end the call before the caller knows it was answered. Requests made
// before the BYE are not held, and the dialog ended with the BYE stays until the ACK stops
// the resends.
TEST_F(SipDialogTest, AByeMadeBeforeTheAckOfThe2xxLeavesOnceTheAckArrived)
{
    auto user = utils::make_counted<UserRecorder>();
    sip::message_ref request;
    sip::abstract_server_transaction_ref handle = ReceiveInvite(MessageText(MessageSpec()), request);
    const sip::coded_token bye{sip::text_ref::of("BYE"), sip::method_bye};
    const sip::coded_token info{sip::text_ref::of("INFO"), sip::method_other};
    sip::dialog_ref d;
    RunOnMainQueue([&] {
        d = sip::make_dialog(request, user);
        d->wrap(handle)->send_response(200, "", nullptr, nullptr, nullptr);
        EXPECT_TRUE(d->send_request(nullptr, info, nullptr, nullptr));
        EXPECT_TRUE(d->send_request(nullptr, bye, nullptr, nullptr));
        d->end();
        (void)d->set_user(nullptr);
    });
    Settle();
    EXPECT_EQ(FirstLines(requests.through->Sent()), std::vector<std::string>{"INFO sip:100@10.0.0.7:5070 SIP/2.0"});
    AnswerSentRequests(200);
    requests.through->Clear();
    // Still resending its 2xx, and still there for the ACK; the peer's own requests are
    // answered as for a dialog gone.
    EXPECT_EQ(TicksOfSends(*responses.through, 3), (std::vector<unsigned>{2}));
    EXPECT_EQ(TableSize(), 1u);
    MessageSpec peer_bye;
    peer_bye.start = "BYE sip:7000@10.0.0.1 SIP/2.0";
    peer_bye.to_tag = d->local_tag();
    peer_bye.cseq = "6 BYE";
    responses.through->Clear();
    Receive(Replace(MessageText(peer_bye), "z9hG4bKinv", "z9hG4bKpeerbye"));
    EXPECT_EQ(FirstLines(responses.through->Sent()),
        std::vector<std::string>{"SIP/2.0 481 Call/Transaction Doesn't Exist"});
    EXPECT_EQ(requests.through->SentCount(), 0u);

    MessageSpec ack;
    ack.start = "ACK sip:7000@10.0.0.1 SIP/2.0";
    ack.to_tag = d->local_tag();
    ack.cseq = "5 ACK";
    Receive(Replace(MessageText(ack), "z9hG4bKinv", "z9hG4bKack"));
    const std::vector<std::string> sent = requests.through->Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(FirstLine(sent[0]), "BYE sip:100@10.0.0.7:5070 SIP/2.0");
    EXPECT_NE(sent[0].find("CSeq: " + std::to_string(d->local_cseq()) + " BYE\r\n"), std::string::npos) << sent[0];
    EXPECT_EQ(TableSize(), 0u);
    responses.through->Clear();
    EXPECT_TRUE(TicksOfSends(*responses.through, 40).empty());
    EXPECT_TRUE(user->requests.empty());
    AnswerSentRequests(200);
}

// Both sides hang up at once: the peer's BYE is on its way to the dialog when this side ends
// it, and reaches it before the table lets it go. It gets its final answer as from a dialog
// gone.
TEST_F(SipDialogTest, APeersByeCrossingThisSidesEndIsAnswered)
{
    auto user = utils::make_counted<UserRecorder>();
    sip::dialog_ref d = Make(MessageText(MessageSpec()), user);
    ASSERT_TRUE(d);
    MessageSpec peer_bye;
    peer_bye.start = "BYE sip:7000@10.0.0.1 SIP/2.0";
    peer_bye.to_tag = d->local_tag();
    peer_bye.cseq = "6 BYE";
    sip::message_ref bye = Framed(Replace(MessageText(peer_bye), "z9hG4bKinv", "z9hG4bKcross"));
    RunOnMainQueue([&] {
        sip::dispatch_received(bye);
        d->end();
        (void)d->set_user(nullptr);
    });
    Settle();
    EXPECT_EQ(FirstLines(responses.through->Sent()),
        std::vector<std::string>{"SIP/2.0 481 Call/Transaction Doesn't Exist"});
    EXPECT_TRUE(user->requests.empty());
    EXPECT_EQ(TableSize(), 0u);
}

// With no ACK ever, the BYE leaves once the 2xx was resent for the last time, when the
// user hears the call is dead.
TEST_F(SipDialogTest, AByeHeldForAnAckThatNeverComesLeavesWhenTheResendsRunOut)
{
    auto user = utils::make_counted<UserRecorder>();
    sip::message_ref request;
    sip::abstract_server_transaction_ref handle = ReceiveInvite(MessageText(MessageSpec()), request);
    const sip::coded_token bye{sip::text_ref::of("BYE"), sip::method_bye};
    sip::dialog_ref d;
    RunOnMainQueue([&] {
        d = sip::make_dialog(request, user);
        d->wrap(handle)->send_response(200, "", nullptr, nullptr, nullptr);
        EXPECT_TRUE(d->send_request(nullptr, bye, nullptr, nullptr));
    });
    Settle();
    EXPECT_TRUE(TicksOfSends(*requests.through, 37).empty());
    EXPECT_EQ(user->ended, 0);
    EXPECT_EQ(TicksOfSends(*requests.through, 38), (std::vector<unsigned>{38}));
    EXPECT_EQ(user->ended, 1);
    EXPECT_EQ(FirstLine(requests.through->Last()), "BYE sip:100@10.0.0.7:5070 SIP/2.0");
    AnswerSentRequests(200);
}

TEST_F(SipDialogTest, EmptyingTheTableStopsKeptAcksAndResentResponsesWithoutTellingTheUsers)
{
    auto callee_user = utils::make_counted<UserRecorder>();
    sip::message_ref request;
    sip::abstract_server_transaction_ref handle = ReceiveInvite(MessageText(MessageSpec()), request);
    sip::dialog_ref caller = Make(MessageText(Ok200()));
    ASSERT_TRUE(caller);
    RunOnMainQueue([&] {
        sip::make_dialog(request, callee_user)->wrap(handle)->send_response(200, "", nullptr, nullptr, nullptr);
        caller->send_ack(nullptr, nullptr);
    });
    Settle();
    const std::size_t responses_sent = responses.through->SentCount();
    const std::size_t requests_sent = requests.through->SentCount();
    RunOnMainQueue([] { sip::dialogs().clear(); });
    EXPECT_EQ(TableSize(), 0u);
    EXPECT_FALSE(caller->user());
    EXPECT_TRUE(TicksOfSends(*responses.through, 40).empty());
    EXPECT_EQ(callee_user->ended, 0);
    // Nothing is found any more: a resent 2xx is a stray one now, ended with ACK and BYE.
    Receive(MessageText(Ok200()));
    EXPECT_EQ(FirstLines(requests.through->Sent()).size(), requests_sent + 2);
    EXPECT_EQ(responses.through->SentCount(), responses_sent);
    AnswerSentRequests(200);
}

TEST_F(SipDialogTest, RequestsInADialogCarryItsHeadersAndARandomThenRisingCSeq)
{
    MessageSpec invite;
    invite.contact = "<sip:100@10.0.0.7:5070;transport=udp>";
    invite.record_route = {"<sip:10.0.0.20:5080;lr>"};
    sip::dialog_ref d = Make(MessageText(invite));
    ASSERT_TRUE(d);
    auto& through = *requests.through;
    const sip::coded_token bye{sip::text_ref::of("BYE"), sip::method_bye};
    const sip::coded_token info{sip::text_ref::of("INFO"), sip::method_other};
    RunOnMainQueue([&] { EXPECT_TRUE(d->send_request(nullptr, info, sip::contact_line("sip:x@y"), nullptr)); });
    Settle();
    RunOnMainQueue([&] { EXPECT_TRUE(d->send_request(nullptr, bye, nullptr, nullptr)); });
    Settle();
    const std::vector<std::string> sent = through.Sent();
    ASSERT_EQ(sent.size(), 2u);
    const std::int32_t first = d->local_cseq() - 1;
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 32768);
    EXPECT_EQ(FirstLine(sent[0]), "INFO sip:100@10.0.0.7:5070;transport=udp SIP/2.0");
    EXPECT_NE(sent[0].find("CSeq: " + std::to_string(first) + " INFO\r\n"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("Route: <sip:10.0.0.20:5080;lr>\r\n"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("From: <sip:7000@10.0.0.1>;tag=" + d->local_tag() + "\r\n"), std::string::npos);
    EXPECT_NE(sent[0].find("Contact: <sip:x@y>\r\n"), std::string::npos) << sent[0];
    EXPECT_EQ(FirstLine(sent[1]), "BYE sip:100@10.0.0.7:5070;transport=udp SIP/2.0");
    EXPECT_NE(sent[1].find("CSeq: " + std::to_string(first + 1) + " BYE\r\n"), std::string::npos) << sent[1];
    // Sent to the first route, the next hop.
    const auto destinations = requests.Destinations();
    ASSERT_EQ(destinations.size(), 2u);
    EXPECT_EQ(destinations[0], SipCaptureSender::Address(sip::transport_udp, "10.0.0.20", 5080));
    AnswerSentRequests(200);
}

TEST_F(SipDialogTest, TheAckOfA2xxIsKeptAndSentAgainWithTheSameBranchForEachResent2xx)
{
    sip::dialog_ref d = Make(MessageText(Ok200()));
    ASSERT_TRUE(d);
    auto& through = *requests.through;
    RunOnMainQueue([&] { d->send_ack(nullptr, nullptr); });
    Settle();
    ASSERT_EQ(through.SentCount(), 1u);
    const std::string ack = through.Last();
    const std::regex expected("ACK sip:100@10\\.0\\.0\\.7:5070 SIP/2\\.0\r\n"
                              "Max-Forwards: 70\r\n"
                              "Via: SIP/2\\.0/UDP 127\\.0\\.0\\.1:5060;branch=z9hG4bK[0-9a-f]{22,32}\r\n"
                              "From: <sip:100@10\\.0\\.0\\.7>;tag=f1\r\n"
                              "To: <sip:7000@10\\.0\\.0\\.1>;tag=t9\r\n"
                              "Call-ID: c1@10\\.0\\.0\\.7\r\n"
                              "User-Agent: [^\r]*\r\n"
                              "CSeq: 5 ACK\r\n"
                              "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(std::regex_match(ack, expected)) << ack;

    Receive(MessageText(Ok200()));
    ASSERT_EQ(through.SentCount(), 2u);
    EXPECT_EQ(through.Last(), ack);
    // A resent response that is not a 2xx gets no ACK from the dialog.
    MessageSpec busy = Ok200();
    busy.start = "SIP/2.0 486 Busy Here";
    Receive(MessageText(busy));
    EXPECT_EQ(through.SentCount(), 2u);
    // Once the keeper's 64 ticks are over, a resent 2xx gets nothing.
    TicksOfSends(through, 66);
    Receive(MessageText(Ok200()));
    EXPECT_EQ(through.SentCount(), 2u);
}

TEST_F(SipDialogTest, AnAckAndAByeMadeBackToBackLeaveInOrderEvenWhenTheAcksLookUpIsSlow)
{
    sip::dialog_ref d = Make(MessageText(Ok200()));
    ASSERT_TRUE(d);
    SlowFirstLookup slow(requests);
    sip::set_request_route(&slow);
    const sip::coded_token bye{sip::text_ref::of("BYE"), sip::method_bye};
    // The BYE is made while the ACK's look-up is held, before either has left.
    RunOnMainQueue([&] { d->send_ack(nullptr, nullptr); });
    ASSERT_TRUE(slow.held.WaitFor(1));
    const std::uint64_t done_before = pool.Completed();
    RunOnMainQueue([&] { EXPECT_TRUE(d->send_request(nullptr, bye, nullptr, nullptr)); });
    // The BYE's look-up is over and its result handled on the queue while the ACK's is
    // still held: the BYE waits.
    ASSERT_TRUE(Testing::Eventually([&] { return pool.Completed() > done_before; }));
    ASSERT_TRUE(WaitMainQueueIdle());
    EXPECT_EQ(requests.through->SentCount(), 0u);

    slow.gate.Open();
    Settle();
    sip::set_request_route(&requests);
    const std::vector<std::string> sent = FirstLines(requests.through->Sent());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "ACK sip:100@10.0.0.7:5070 SIP/2.0");
    EXPECT_EQ(sent[1], "BYE sip:100@10.0.0.7:5070 SIP/2.0");
    AnswerSentRequests(200);
}

TEST_F(SipDialogTest, ARequestLocatedAtOnceStillWaitsForAnEarlierOneOnThePool)
{
    sip::dialog_ref d = Make(MessageText(Ok200()));
    ASSERT_TRUE(d);
    SlowFirstThenAtOnce route(requests);
    sip::set_request_route(&route);
    const sip::coded_token bye{sip::text_ref::of("BYE"), sip::method_bye};
    const sip::coded_token info{sip::text_ref::of("INFO"), sip::method_other};
    RunOnMainQueue([&] { d->send_ack(nullptr, nullptr); });
    ASSERT_TRUE(route.held.WaitFor(1));
    // The INFO and the BYE skip the pool and are ready at once, but the ACK is not out.
    RunOnMainQueue([&] {
        EXPECT_TRUE(d->send_request(nullptr, info, nullptr, nullptr));
        EXPECT_TRUE(d->send_request(nullptr, bye, nullptr, nullptr));
    });
    ASSERT_TRUE(Testing::Eventually([&] { return route.at_once.load() == 2; }));
    ASSERT_TRUE(WaitMainQueueIdle());
    EXPECT_EQ(requests.through->SentCount(), 0u);
    EXPECT_EQ(route.held.Value(), 1);

    route.gate.Open();
    Settle();
    sip::set_request_route(&requests);
    const std::vector<std::string> sent = FirstLines(requests.through->Sent());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "ACK sip:100@10.0.0.7:5070 SIP/2.0");
    EXPECT_EQ(sent[1], "INFO sip:100@10.0.0.7:5070 SIP/2.0");
    EXPECT_EQ(sent[2], "BYE sip:100@10.0.0.7:5070 SIP/2.0");
    AnswerSentRequests(200);
}

TEST_F(SipDialogTest, AnAckWhoseNextHopHasNoServerIsNotSent)
{
    MessageSpec ok = Ok200();
    ok.contact = "<sip:100@phone.invalid>";
    sip::dialog_ref d = Make(MessageText(ok));
    ASSERT_TRUE(d);
    RunOnMainQueue([&] { d->send_ack(nullptr, nullptr); });
    Settle();
    EXPECT_EQ(requests.through->SentCount(), 0u);
}

TEST_F(SipDialogTest, AStray2xxIsAcknowledgedAndEndedWhileOtherStrayResponsesAreDropped)
{
    struct Case {
        const char* name;
        MessageSpec response;
        std::vector<std::string> sent_first_lines;
    };
    MessageSpec busy = Ok200();
    busy.start = "SIP/2.0 486 Busy Here";
    MessageSpec no_contact = Ok200();
    no_contact.contact.clear();
    MessageSpec to_a_bye = Ok200();
    to_a_bye.cseq = "5 BYE";
    const Case cases[] = {
        {"a 2xx: ACK then BYE to its Contact", Ok200(),
            {"ACK sip:100@10.0.0.7:5070 SIP/2.0", "BYE sip:100@10.0.0.7:5070 SIP/2.0"}},
        {"a late non-2xx is dropped", busy, {}},
        {"a 2xx without Contact has nobody to end", no_contact, {}},
        {"a late 2xx to another method is not a call's", to_a_bye, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requests.through->Clear();
        Receive(MessageText(c.response));
        const std::vector<std::string> sent = requests.through->Sent();
        EXPECT_EQ(FirstLines(sent), c.sent_first_lines);
        if (sent.size() == 2) {
            EXPECT_NE(sent[0].find("CSeq: 5 ACK\r\n"), std::string::npos) << sent[0];
            EXPECT_NE(sent[1].find("CSeq: 6 BYE\r\n"), std::string::npos) << sent[1];
            for (const std::string& text : sent) {
                EXPECT_NE(text.find("From: <sip:100@10.0.0.7>;tag=f1\r\n"), std::string::npos) << text;
                EXPECT_NE(text.find("To: <sip:7000@10.0.0.1>;tag=t9\r\n"), std::string::npos) << text;
                EXPECT_NE(text.find("Call-ID: c1@10.0.0.7\r\n"), std::string::npos) << text;
            }
            // Each with a branch of its own.
            const auto branch = [](const std::string& text) { return text.substr(text.find(";branch="), 40); };
            EXPECT_NE(branch(sent[0]), branch(sent[1]));
        }
        AnswerSentRequests(200);
    }
}

// The calls kept on the state root: one kept by a process that has ended gets its BYE in its
// dialog (to the next hop, with the dialog's lines and the next CSeq number) and its file
// goes; one of a process that runs, and a keep its process left unfinished, send nothing.
TEST_F(SipDialogTest, ACallKeptByAnEndedProcessGetsItsByeAndOneOfALiveProcessIsLeft)
{
    sip::dialog_ref d = Make(MessageText(MessageSpec()));
    ASSERT_TRUE(d);
    std::string name;
    RunOnMainQueue([&] {
        sip_endpoint::start_call_journal();
        sip_endpoint::keep_call(*d, name);
    });
    Settle();
    const std::filesystem::path folder = sip_endpoint::call_journal_folder();
    ASSERT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_TRUE(requests.through->Sent().empty()) << "this process's own call is left alone";

    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended);
    std::filesystem::copy_file(folder / name, folder / (dead + "-1"));
    std::ofstream(folder / (dead + "-2.new")) << "sip:unfinished\n";
    std::ofstream(folder / (dead + "-3")) << "no lines\n";
    int sent = -1;
    RunOnMainQueue([&] { sent = sip_endpoint::end_calls_left_behind(); });
    Settle();
    EXPECT_EQ(sent, 1);
    const std::vector<std::string> byes = requests.through->Sent();
    ASSERT_EQ(FirstLines(byes), std::vector<std::string>{"BYE sip:100@10.0.0.7:5070 SIP/2.0"});
    EXPECT_NE(byes[0].find("\r\nFrom: <sip:7000@10.0.0.1>;tag=" + d->local_tag() + "\r\nTo: <sip:100@10.0.0.7>;tag=f1\r\n"
                           "Call-ID: c1@10.0.0.7\r\n"),
              std::string::npos)
        << byes[0];
    EXPECT_NE(byes[0].find("\r\nCSeq: 1 BYE\r\n"), std::string::npos) << byes[0];
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{name});

    RunOnMainQueue([&] {
        sip_endpoint::forget_call(name);
        sip_endpoint::stop_call_journal();
    });
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    d->end();
}

} // namespace
