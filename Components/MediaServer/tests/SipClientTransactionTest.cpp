// Client transactions on the virtual clock, with a sender that only records: what leaves
// and when, what the user is told and when, and when the transaction leaves its table.
//
// Timer arithmetic used throughout: a timer of n ticks started on tick t expires on tick
// t + n + 1 (the tick that is running when it starts does not count), so the first send
// at tick 0 is followed by resends at 2, 5, 10, 19, 36 (intervals 1, 2, 4, 8, 16, 32) and
// the 64-tick time-out lands on tick 65.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/client_table.h"
#include "Components/MediaServer/sipstack/client_transaction.h"
#include "Components/MediaServer/sipstack/dispatch.h"
#include "Components/MediaServer/tests/SipParseSupport.h"
#include "Components/MediaServer/tests/SipTransportSupport.h"
#include "Testing/SipCaptureSender.h"

namespace {

using namespace SipTransportTesting;
using sip::transport_tcp;
using sip::transport_udp;
using Testing::SipCaptureSender;

constexpr const char* kUri = "sip:bob@127.0.0.1:5070";
constexpr const char* kHeaderBlock = "From: <sip:alice@127.0.0.1>;tag=a1\r\n"
                                     "To: <sip:bob@127.0.0.1>\r\n"
                                     "Call-ID: c1\r\n";
constexpr const char* kUserAgent = "User-Agent: Kelvo Call Center Server 4.0.636.59\r\n";

// What the user was told: the status, on which tick, and whether a response came with it.
struct Report {
    int status;
    int tick;
    bool with_response;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r)
{
    return out << "{" << r.status << " at " << r.tick << (r.with_response ? " with response}" : " made up}");
}

class RecordingUser final : public utils::refcounted_impl<sip::client_transaction_user> {
public:
    explicit RecordingUser(const int& tick) : tick_(tick) {}

    void on_response(sip::abstract_client_transaction* source, std::int32_t status, sip::message_ref response) override
    {
        std::lock_guard<std::mutex> g(lock_);
        sources_.push_back(source);
        reports_.push_back({status, tick_, response != nullptr});
    }
    std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> g(lock_);
        return reports_;
    }
    std::vector<sip::abstract_client_transaction*> Sources()
    {
        std::lock_guard<std::mutex> g(lock_);
        return sources_;
    }

private:
    const int& tick_;
    std::mutex lock_;
    std::vector<Report> reports_;
    std::vector<sip::abstract_client_transaction*> sources_;
};

// The stray responses handed to the dialog layer.
class StrayCollector final : public sip::dialog_layer {
public:
    void on_request(sip::message_ref, sip::abstract_server_transaction_ref) override {}
    void on_ack(sip::message_ref) override {}
    void on_stray_response(sip::message_ref response) override { strays.push_back(response->status_line.code); }
    std::vector<int> strays;
};

std::string Response(int status, const std::string& branch, const std::string& method, int cseq = 1)
{
    const bool tagged = status > 100;
    return "SIP/2.0 " + std::to_string(status) + " Whatever\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=" + branch + "\r\n"
           "From: <sip:alice@127.0.0.1>;tag=a1\r\n"
           "To: <sip:bob@127.0.0.1>" + (tagged ? ";tag=b2" : "") + "\r\n"
           "Call-ID: c1\r\n"
           "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
           "Content-Length: 0\r\n\r\n";
}

// The request as it must leave: request line, Max-Forwards, Via with the branch, the
// caller's block, CSeq, the second part, the body.
std::string Request(const std::string& method, const std::string& branch, const std::string& block,
    const std::string& more = "", int cseq = 1, const std::string& via = "Via: SIP/2.0/UDP 127.0.0.1:5060")
{
    return method + " " + kUri + " SIP/2.0\r\nMax-Forwards: 70\r\n" + via + ";branch=" + branch + "\r\n" + block +
           "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" + more + "Content-Length: 0\r\n\r\n";
}

std::string Ack(const std::string& branch)
{
    return std::string("ACK ") + kUri + " SIP/2.0\r\nMax-Forwards: 70\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=" +
           branch + "\r\nFrom: <sip:alice@127.0.0.1>;tag=a1\r\n" + kUserAgent +
           "To: <sip:bob@127.0.0.1>;tag=b2\r\nCall-ID: c1\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
}

std::string Record(const std::string& text)
{
    return kStamp + text + "\n";
}

sip::coded_token Method(const char* text, std::int32_t code)
{
    sip::coded_token m;
    m.text = sip::text_ref::of(text);
    m.code = code;
    return m;
}

sip::coded_token MethodFor(const std::string& text)
{
    if (text == "INVITE")
        return Method("INVITE", sip::method_invite);
    if (text == "BYE")
        return Method("BYE", sip::method_bye);
    return Method("OPTIONS", sip::method_other);
}

class SipClientTransactionTest : public TransportFixture {
protected:
    void SetUp() override
    {
        TransportFixture::SetUp();
        user = utils::make_counted<RecordingUser>(tick);
    }

    void TearDown() override
    {
        RunOnMainQueue([] { sip::clear_client_transactions(); });
        sip::set_dialog_layer(nullptr);
        TransportFixture::TearDown();
    }

    sip::client_transaction_ref Make(const std::string& method, const std::string& branch,
        sip::part_ref more = sip::make_text_part("Supported: timer\r\n"))
    {
        sip::client_transaction_ref made;
        RunOnMainQueue([&] {
            made = sip::make_client_transaction(user, MethodFor(method), kUri, branch, 1,
                sip::make_text_part(kHeaderBlock), more, sip::empty_body(), through);
        });
        return made;
    }

    void Deliver(const std::string& text)
    {
        sip::message_ref response = sip::test::datagram(text);
        ASSERT_TRUE(response);
        RunOnMainQueue([response] { sip::dispatch_response(response); });
    }

    std::size_t TableSize()
    {
        std::size_t n = 0;
        RunOnMainQueue([&] { n = sip::client_transaction_count(); });
        return n;
    }

    // Lets ticks pass up to `until`, noting on which tick each send left and on which the
    // table lost its last entry. `at` runs after the named tick.
    void RunUntil(int until, const std::vector<std::pair<int, std::function<void()>>>& at = {})
    {
        for (;;) {
            for (const auto& [when, work] : at) {
                if (when == tick)
                    work();
            }
            while (send_ticks.size() < through->SentCount())
                send_ticks.push_back(tick);
            if (left_at < 0 && TableSize() == 0)
                left_at = tick;
            if (tick == until)
                return;
            ++tick;
            AdvanceTicks(1);
        }
    }

    int tick = 0;
    std::vector<int> send_ticks;
    int left_at = -1;
    utils::ref<SipCaptureSender> through = SipCaptureSender::Make();
    utils::ref<RecordingUser> user;
};

TEST_F(SipClientTransactionTest, AnUnansweredRequestIsResentOnUdpOnlyAndEndsIn408)
{
    struct Case {
        const char* name;
        const char* method;
        std::uint32_t kind;
        int provisional_at; // a 100 arrives after this tick; -1 for none
        std::vector<int> sends;
        std::vector<Report> reports;
        int leaves_at;
    };
    const std::vector<Case> cases = {
        {"non-INVITE over UDP: resent with doubling intervals, 408, gone 10 ticks later", "OPTIONS", transport_udp,
            -1, {0, 2, 5, 10, 19, 36}, {{408, 65, false}}, 76},
        {"non-INVITE over TCP: never resent, same time-outs", "OPTIONS", transport_tcp, -1, {0},
            {{408, 65, false}}, 76},
        {"a 100 on tick 5 starts the resends and the 64 ticks again", "OPTIONS", transport_udp, 5,
            {0, 2, 5, 7, 10, 15, 24, 41}, {{100, 5, true}, {408, 70, false}}, 81},
        {"INVITE over UDP: 408 without ACK, gone at once", "INVITE", transport_udp, -1, {0, 2, 5, 10, 19, 36},
            {{408, 65, false}}, 65},
        {"INVITE over TCP: never resent", "INVITE", transport_tcp, -1, {0}, {{408, 65, false}}, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tick = 0;
        send_ticks.clear();
        left_at = -1;
        through = SipCaptureSender::Make();
        through->SetRemoteAddress(SipCaptureSender::Address(c.kind, "127.0.0.1", 5070));
        user = utils::make_counted<RecordingUser>(tick);
        const std::string branch = std::string("z9hG4bK-") + c.method + std::to_string(c.kind);
        Make(c.method, branch);
        std::vector<std::pair<int, std::function<void()>>> at;
        if (c.provisional_at >= 0)
            at.push_back({c.provisional_at, [&] { Deliver(Response(100, branch, c.method)); }});
        RunUntil(c.leaves_at + 30, at);

        EXPECT_EQ(send_ticks, c.sends);
        // Every send, first or resent, is the same request, and no ACK is among them.
        for (const std::string& sent : through->Sent())
            EXPECT_EQ(sent, Request(c.method, branch, kHeaderBlock, "Supported: timer\r\n"));
        EXPECT_EQ(user->Reports(), c.reports);
        EXPECT_EQ(left_at, c.leaves_at);
    }
}

TEST_F(SipClientTransactionTest, FinalResponsesAreReportedOnceAndOnlyNon2xxOnesOfAnInviteAcknowledged)
{
    struct Case {
        const char* name;
        const char* method;
        std::vector<int> received; // one response per tick, from tick 1 on
        std::vector<int> reported;
        int acks;       // ACKs sent, one per non-2xx final response received in time
        int leaves_at;  // tick on which the table lost the transaction
        std::vector<int> strays; // responses handed to the dialog layer
    };
    const std::vector<Case> cases = {
        {"INVITE 180 then 486, 486 resent twice", "INVITE", {180, 486, 486, 486}, {180, 486}, 3, 2 + 65, {}},
        {"INVITE answered 480 while calling: like any final response", "INVITE", {480, 480}, {480}, 2, 1 + 65, {}},
        {"INVITE answered 200: gone at once, the resent 200 is the dialog's", "INVITE", {200, 200}, {200}, 0, 1,
            {200}},
        {"INVITE 180 then 200", "INVITE", {180, 200}, {180, 200}, 0, 2, {}},
        {"non-INVITE 200 resent and answered late: reported once", "OPTIONS", {100, 200, 200, 486}, {100, 200}, 0,
            2 + 11, {}},
        {"a late 200 to a BYE is dropped, not a dialog's", "BYE", {200, 200, 200, 200, 200, 200, 200, 200, 200, 200,
            200, 200, 200}, {200}, 0, 1 + 11, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tick = 0;
        send_ticks.clear();
        left_at = -1;
        through = SipCaptureSender::Make();
        user = utils::make_counted<RecordingUser>(tick);
        StrayCollector dialogs;
        sip::set_dialog_layer(&dialogs);
        const std::string branch = "z9hG4bK-final" + std::to_string(++n);
        Make(c.method, branch);
        std::vector<std::pair<int, std::function<void()>>> at;
        for (std::size_t i = 0; i < c.received.size(); ++i)
            at.push_back({static_cast<int>(i) + 1, [&, i] { Deliver(Response(c.received[i], branch, c.method)); }});
        RunUntil(static_cast<int>(c.received.size()) + 70, at);
        sip::set_dialog_layer(nullptr);

        std::vector<int> reported;
        for (const Report& r : user->Reports()) {
            reported.push_back(r.status);
            EXPECT_TRUE(r.with_response);
        }
        EXPECT_EQ(reported, c.reported);
        const std::vector<std::string> sent = through->Sent();
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(sent.size() - 1, static_cast<std::size_t>(c.acks));
        for (std::size_t i = 1; i < sent.size(); ++i)
            EXPECT_EQ(sent[i], Ack(branch));
        EXPECT_EQ(left_at, c.leaves_at);
        EXPECT_EQ(dialogs.strays, c.strays);
    }
}

TEST_F(SipClientTransactionTest, AnInviteKeptProceedingTimesOut180TicksAfterItsLastProvisional)
{
    const std::string branch = "z9hG4bK-ringing";
    Make("INVITE", branch);
    RunUntil(460, {{1, [&] { Deliver(Response(180, branch, "INVITE")); }},
                      {100, [&] { Deliver(Response(180, branch, "INVITE")); }},
                      {200, [&] { Deliver(Response(183, branch, "INVITE")); }}});
    // 180 ticks after tick 200; no ACK, since no response was received to acknowledge; the
    // transaction then lingers as any completed one.
    EXPECT_EQ(user->Reports(), (std::vector<Report>{{180, 1, true}, {180, 100, true}, {183, 200, true},
                                   {408, 381, false}}));
    EXPECT_EQ(send_ticks, (std::vector<int>{0}));
    EXPECT_EQ(left_at, 381 + 65);
}

TEST_F(SipClientTransactionTest, AnInviteCarriesTheSocketsContactUnlessItsSecondPartHasOne)
{
    StartTransport();
    const sip::transport_address socket = Listen(transport_udp, "127.0.0.1");
    const std::string contact = "Contact: <sip:127.0.0.1:" + std::to_string(PortOf(socket)) + ";transport=udp>\r\n";
    struct Case {
        const char* name;
        std::vector<const char*> more; // pieces of the second header part, joined in a pair when two
        bool gets_socket_contact;
    };
    const std::vector<Case> cases = {
        {"no Contact of the caller's", {"Supported: timer\r\n"}, true},
        {"the caller's Contact", {"Contact: <sip:alice@10.0.0.1>\r\n"}, false},
        {"the caller's Contact in lower case", {"contact: <sip:alice@10.0.0.1>\r\n"}, false},
        {"the caller's Contact in the second half of a joined part",
            {"Supported: timer\r\n", "CONTACT: <sip:alice@10.0.0.1>\r\n"}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        through = SipCaptureSender::Make();
        through->SetLocalAddress(socket);
        sip::part_ref more = sip::make_text_part(c.more[0]);
        std::string more_text = c.more[0];
        if (c.more.size() == 2) {
            more = sip::make_part_pair(more, sip::make_text_part(c.more[1]));
            more_text += c.more[1];
        }
        const std::string branch = "z9hG4bK-contact" + std::to_string(++n);
        // Cancelled in the clause that made it: both first sends are posted, the INVITE's first.
        RunOnMainQueue([&] {
            sip::client_transaction_ref invite = sip::make_client_transaction(user, MethodFor("INVITE"), kUri, branch,
                1, sip::make_text_part(kHeaderBlock), more, sip::empty_body(), through);
            ASSERT_TRUE(invite);
            EXPECT_TRUE(invite->cancel(nullptr));
        });
        const std::string block = std::string(kHeaderBlock) + (c.gets_socket_contact ? contact : "");
        EXPECT_EQ(through->Sent(),
            (std::vector<std::string>{Request("INVITE", branch, block, more_text), Request("CANCEL", branch, block)}));
    }
}

TEST_F(SipClientTransactionTest, ARefusedSendIsReportedAs503)
{
    struct Case {
        const char* method;
        int leaves_at;
    };
    // Nothing was received, so an INVITE has nothing to acknowledge; both linger as after
    // any final response.
    for (const Case& c : std::vector<Case>{{"OPTIONS", 11}, {"INVITE", 65}}) {
        SCOPED_TRACE(c.method);
        tick = 0;
        send_ticks.clear();
        left_at = -1;
        through = SipCaptureSender::Make();
        through->Refuse(true);
        user = utils::make_counted<RecordingUser>(tick);
        Make(c.method, std::string("z9hG4bK-refused-") + c.method);
        RunUntil(80);
        EXPECT_EQ(user->Reports(), (std::vector<Report>{{503, 0, false}}));
        EXPECT_EQ(through->RefusedCount(), 1);
        EXPECT_EQ(left_at, c.leaves_at);
    }
}

TEST_F(SipClientTransactionTest, AResponseFindsItsTransactionByExactBranchAndCSeqMethod)
{
    struct Case {
        const char* name;
        std::string response;
        bool matches;
    };
    const std::string branch = "z9hG4bK-Match";
    const std::vector<Case> cases = {
        {"same branch and method", Response(200, branch, "OPTIONS"), true},
        {"branch in other letter case", Response(200, "z9hG4bK-match", "OPTIONS"), false},
        {"other CSeq method", Response(200, branch, "INFO"), false},
        {"method in other letter case", Response(200, branch, "options"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user = utils::make_counted<RecordingUser>(tick);
        sip::client_transaction_ref t = Make("OPTIONS", branch);
        Deliver(c.response);
        EXPECT_EQ(user->Reports().size(), c.matches ? 1u : 0u);
        RunOnMainQueue([] { sip::clear_client_transactions(); });
    }
}

TEST_F(SipClientTransactionTest, ReportsComeFromTheTransactionAndStopOnceTheUserIsDetached)
{
    const std::string branch = "z9hG4bK-detach";
    sip::client_transaction_ref t = Make("INVITE", branch);
    Deliver(Response(180, branch, "INVITE"));
    sip::client_transaction_user_ref previous;
    RunOnMainQueue([&] { previous = t->set_user(nullptr); });
    EXPECT_EQ(previous.get(), user.get());
    Deliver(Response(486, branch, "INVITE"));
    // The state machine went on without anyone to tell: the 486 was acknowledged.
    EXPECT_EQ(user->Reports(), (std::vector<Report>{{180, 0, true}}));
    EXPECT_EQ(user->Sources(), (std::vector<sip::abstract_client_transaction*>{t.get()}));
    EXPECT_EQ(through->Last(), Ack(branch));
}

TEST_F(SipClientTransactionTest, StateChangesAreTraced)
{
    StartTraces({"sip_trn"});
    Make("OPTIONS", "z9hG4bKo1");
    Deliver(Response(200, "z9hG4bKo1", "OPTIONS"));
    Make("INVITE", "z9hG4bKi1");
    Deliver(Response(180, "z9hG4bKi1", "INVITE"));
    Deliver(Response(200, "z9hG4bKi1", "INVITE"));
    AdvanceTicks(11);
    EXPECT_EQ(LogText(), Record("client transaction [OPTIONS:z9hG4bKo1] has changed its state from 0 to 1") +
                             Record("client transaction [OPTIONS:z9hG4bKo1] has changed its state from 1 to 3") +
                             Record("client transaction [INVITE:z9hG4bKi1] has changed its state from 0 to 1") +
                             Record("client transaction [INVITE:z9hG4bKi1] has changed its state from 1 to 2") +
                             Record("client transaction [INVITE:z9hG4bKi1] has changed its state from 2 to 4") +
                             Record("client transaction [OPTIONS:z9hG4bKo1] has changed its state from 3 to 4"));
}

} // namespace
