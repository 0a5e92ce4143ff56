// Incoming SIP call legs on the virtual clock, through the handler of anonymous calls: what
// the caller is answered, what call control is told, the SDP exchange, and the requests of
// the call's dialog. Responses are caught by a capture route; call control and the RTP
// sessions are the test's fakes.
#include "Components/MediaServer/Voxcore/service_telephony.h"
#include "Components/MediaServer/sipendpoint/call_leg.h"
#include "Components/MediaServer/sipendpoint/sip_route.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/sipendpoint/sip_phone.h"
#include "Components/MediaServer/sipendpoint/routing.h"
#include "Components/MediaServer/sipstack/client_table.h"
#include "Components/MediaServer/sipstack/dialog_table.h"
#include "Components/MediaServer/sipstack/identifiers.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/digest.h"
#include "Platform/Sync/WorkerPool.h"
#include "Components/MediaServer/tests/SipServerSupport.h"
#include "Testing/CannedRtpSession.h"
#include "Testing/FakeCallControl.h"
#include "Testing/FakeDialPeer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using Testing::FakeCallControl;

const std::string kOffer = "v=0\r\no=- 1 1 IN IP4 10.0.0.7\r\ns=-\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\n"
                           "m=audio 4000 RTP/AVP 8\r\n";

struct Peer {
    std::string method = "INVITE";
    std::string to_tag; // empty: a new call
    int cseq = 1;
    std::string body;
    std::string branch = "z9hG4bKa1";
};

std::string PeerText(const Peer& p)
{
    std::string text = p.method + " sip:7000@10.0.0.1 SIP/2.0\r\n";
    text += "Via: SIP/2.0/UDP 10.0.0.7:5070;branch=" + p.branch + "\r\n";
    text += "Max-Forwards: 70\r\n";
    text += "From: \"Ivan\" <sip:100@10.0.0.7>;tag=f1\r\n";
    text += "To: \"Reception\" <sip:7000@10.0.0.1>" + (p.to_tag.empty() ? std::string() : ";tag=" + p.to_tag) + "\r\n";
    text += "Call-ID: leg1@10.0.0.7\r\n";
    text += "CSeq: " + std::to_string(p.cseq) + " " + (p.method == "ACK" ? std::string("INVITE") : p.method) + "\r\n";
    text += "Contact: <sip:100@10.0.0.7:5070>\r\n";
    if (!p.body.empty())
        text += "Content-Type: application/sdp\r\n";
    text += "Content-Length: " + std::to_string(p.body.size()) + "\r\n\r\n" + p.body;
    return text;
}

class SipCallLegTest : public SipServerTesting::ServerFixture {
protected:
    void SetUp() override
    {
        SipServerTesting::ServerFixture::SetUp();
        sip::set_request_route(&requests);
        sip::set_thread_pool(&pool);
        RunOnMainQueue([] {
            sip::set_request_router(&sip_endpoint::endpoint_request_router());
            sip::set_dialog_layer(nullptr);
            sip_endpoint::set_anonymous_call_target(sip_endpoint::make_anonymous_call_target());
        });
    }
    void TearDown() override
    {
        RunOnMainQueue([this] {
            for (auto& call : control.Calls())
                call.leg->disconnect(0);
            control.Calls().clear();
            if (out)
                out->disconnect(0);
            out.reset();
            sip_endpoint::set_anonymous_call_target(nullptr);
            sip::dialogs().clear();
            sip::clear_client_transactions();
        });
        pool.Stop();
        sip::set_thread_pool(nullptr);
        sip::set_request_route(nullptr);
        SipServerTesting::ServerFixture::TearDown();
    }

    // The statuses answered since the last look.
    std::vector<int> Answers()
    {
        const std::vector<std::string> all = route.through->Sent();
        std::vector<int> fresh;
        for (std::size_t i = seen_; i < all.size(); ++i)
            fresh.push_back(std::stoi(all[i].substr(8, 3)));
        seen_ = all.size();
        last_ = all.empty() ? std::string() : all.back();
        return fresh;
    }
    // The local tag of the last answer.
    std::string LocalTag() const
    {
        const std::size_t to = last_.find("\r\nTo:");
        const std::size_t tag = last_.find(";tag=", to) + 5;
        return last_.substr(tag, last_.find_first_of(";\r", tag) - tag);
    }
    void Send(const Peer& p) { Receive(PeerText(p)); }
    void Cue(std::size_t call, FakeCallControl::Cue what)
    {
        RunOnMainQueue([&] { FakeCallControl::Apply(*control.Calls().at(call).leg, what); });
    }

    // Until the main queue and the pool are both idle and the pool ran nothing new: a
    // request's look-up posts its send back to the queue.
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
    // The first lines of the requests the leg sent since the last look.
    std::vector<std::string> Requests()
    {
        Settle();
        const std::vector<std::string> all = requests.through->Sent();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(requests_seen_), all.end());
        requests_seen_ = all.size();
        if (!fresh.empty())
            last_request_ = fresh.back();
        return SipServerTesting::FirstLines(fresh);
    }
    // The peer's answer to the last request the leg sent.
    void AnswerLastRequest(int status, const std::string& body = "")
    {
        std::string text = "SIP/2.0 " + std::to_string(status) + " Whatever\r\n";
        for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
            const std::size_t at = last_request_.find(std::string("\r\n") + name);
            text += last_request_.substr(at + 2, last_request_.find("\r\n", at + 2) - at);
        }
        text += "Contact: <sip:100@10.0.0.7:5070>\r\n";
        if (!body.empty())
            text += "Content-Type: application/sdp\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const sip::message_ref m = SipServerTesting::Framed(text);
        RunOnMainQueue([m] { sip::dispatch_response(m); });
        Settle();
    }
    // A call connected by an offer in the INVITE and acknowledged; its local tag.
    std::string ConnectedCall()
    {
        Send({.body = kOffer});
        Cue(0, FakeCallControl::Cue::Connect);
        Answers();
        const std::string tag = LocalTag();
        Send({.method = "ACK", .to_tag = tag, .branch = "z9hG4bKack"});
        return tag;
    }
    // An outgoing leg to 7000 at 10.0.0.7, with the account when a hash is given; its sink
    // is `outgoing`.
    void CallOut(const std::string& hash = "")
    {
        RunOnMainQueue([&] {
            const std::string target = "sip:7000@10.0.0.7:5070";
            media_control::media_options options;
            options.set_codec_enabled(1, true);
            auto media = sip_endpoint::make_outgoing_media_session(sip::uri(sip::text_ref::of(target)), options);
            ASSERT_TRUE(media);
            const sip::part_ref headers = sip::dialog_request_headers("sip:100@10.0.0.1", "Ivan", sip::new_identifier(),
                                                                      "sip:7000@10.0.0.7", "", sip::new_identifier());
            out = sip_endpoint::sip_call_leg::make_outgoing(nullptr, media, outgoing, target, target, headers, nullptr,
                                                            "alice", hash);
            sip_endpoint::start_outgoing_invite(static_cast<sip_endpoint::sip_call_leg&>(*out));
        });
    }
    // The peer's provisional or final answer to the last request, with a To tag when given.
    void PeerAnswers(int status, const std::string& to_tag, const std::string& body = "",
                     const std::string& extra = "")
    {
        std::string text = "SIP/2.0 " + std::to_string(status) + " Whatever\r\n";
        for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
            const std::size_t at = last_request_.find(std::string("\r\n") + name);
            std::string line = last_request_.substr(at + 2, last_request_.find("\r\n", at + 2) - at);
            if (std::string(name) == "To:" && !to_tag.empty())
                line.insert(line.size() - 2, ";tag=" + to_tag);
            text += line;
        }
        text += "Contact: <sip:7000@10.0.0.7:5070>\r\n" + extra;
        if (!body.empty())
            text += "Content-Type: application/sdp\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const sip::message_ref m = SipServerTesting::Framed(text);
        RunOnMainQueue([m] { sip::dispatch_response(m); });
        Settle();
    }
    sip_endpoint::sip_call_leg& Out() { return static_cast<sip_endpoint::sip_call_leg&>(*out); }

    sip_endpoint::sip_call_leg& Leg(std::size_t call) { return static_cast<sip_endpoint::sip_call_leg&>(*control.Calls().at(call).leg); }

    SipServerTesting::CaptureRequestRoute requests;
    Platform::Sync::WorkerPool pool{2, 64};
    std::size_t requests_seen_ = 0;
    std::string last_request_;
    FakeCallControl control;
    Testing::CannedRtpSessions sessions;
    utils::ref<FakeCallControl::Sink> outgoing = utils::make_counted<FakeCallControl::Sink>();
    cc::abstract_call_leg_ref out;
    std::size_t seen_ = 0;
    std::string last_;
};

TEST_F(SipCallLegTest, AnOfferedCallIsAnsweredAndEndedByTheCaller)
{
    Send({.body = kOffer});
    EXPECT_EQ(Answers(), std::vector<int>{100});
    ASSERT_EQ(control.Calls().size(), 1u);
    const cc::call_info& info = control.Calls()[0].info;
    EXPECT_EQ(info.called_address, "7000");
    EXPECT_EQ(info.calling_address, "100");
    EXPECT_EQ(info.called_display_name, "Reception");
    ASSERT_EQ(sessions.made.size(), 1u);
    EXPECT_EQ(sessions.made[0]->options().codecs, (std::array<std::int32_t, 3>{1, 2, 3}));
    EXPECT_EQ(sessions.taken, std::vector<std::string>{kOffer});

    Cue(0, FakeCallControl::Cue::AlertThenConnect);
    EXPECT_EQ(Answers(), (std::vector<int>{180, 200}));
    EXPECT_NE(last_.find("Allow: INVITE, CANCEL, ACK, BYE\r\n"), std::string::npos) << last_;
    EXPECT_NE(last_.find("\r\n\r\nv=0\r\n"), std::string::npos) << "the answer: " << last_;
    const std::string tag = LocalTag();
    Send({.method = "ACK", .to_tag = tag, .branch = "z9hG4bKack"});

    Send({.method = "BYE", .to_tag = tag, .cseq = 2, .branch = "z9hG4bKbye"});
    EXPECT_EQ(Answers(), std::vector<int>{200});
    EXPECT_EQ(control.Events(0), (std::vector<std::string>{"media", "connected", "released"}));
    EXPECT_TRUE(sessions.made[0]->closed);
}

TEST_F(SipCallLegTest, AnOfferlessInviteGetsTheOfferInThe200AndTheAnswerInTheAck)
{
    Send({});
    Cue(0, FakeCallControl::Cue::Connect);
    EXPECT_EQ(Answers(), (std::vector<int>{100, 200}));
    EXPECT_NE(last_.find("\r\n\r\nv=0\r\n"), std::string::npos) << "the offer: " << last_;
    const std::string tag = LocalTag();
    auto& leg = static_cast<sip_endpoint::sip_call_leg&>(*control.Calls()[0].leg);
    EXPECT_EQ(leg.sdp(), sip_endpoint::sip_call_leg::sdp_state::local_offer);
    Send({.method = "ACK", .to_tag = tag, .branch = "z9hG4bKack"});
    EXPECT_EQ(leg.sdp(), sip_endpoint::sip_call_leg::sdp_state::local_offer) << "an ACK without a body";
    Send({.method = "INVITE", .to_tag = tag, .cseq = 2, .branch = "z9hG4bKre"});
    EXPECT_EQ(Answers(), std::vector<int>{200}) << "a re-INVITE without SDP gets an offer";
    Send({.method = "INVITE", .to_tag = tag, .cseq = 3, .body = kOffer, .branch = "z9hG4bKre2"});
    EXPECT_EQ(Answers(), std::vector<int>{491}) << "the last one waits for its ACK";
    Send({.method = "ACK", .to_tag = tag, .cseq = 2, .body = kOffer, .branch = "z9hG4bKack2"});
    EXPECT_EQ(leg.sdp(), sip_endpoint::sip_call_leg::sdp_state::idle);
    EXPECT_EQ(sessions.taken, std::vector<std::string>{kOffer});

    sessions.refuse_descriptions = true;
    Send({.method = "INVITE", .to_tag = tag, .cseq = 4, .body = kOffer, .branch = "z9hG4bKre3"});
    EXPECT_EQ(Answers(), std::vector<int>{500});
    EXPECT_EQ(leg.state(), sip_endpoint::sip_call_leg::leg_state::connected) << "the call stays up";

    int cseq = 5;
    // OPTIONS in a call asks what the dialog takes; another method is refused with the same
    // answer to it.
    for (const auto& [method, status] : {std::pair{"OPTIONS", 200}, std::pair{"INFO", 405}}) {
        Send({.method = method, .to_tag = tag, .cseq = cseq++, .branch = std::string("z9hG4bK") + method});
        EXPECT_EQ(Answers(), std::vector<int>{status}) << method;
        EXPECT_NE(last_.find("\r\nAllow: INVITE, CANCEL, ACK, BYE\r\n"), std::string::npos) << last_;
    }
    Send({.method = "BYE", .to_tag = tag, .cseq = cseq, .branch = "z9hG4bKbye"});
    EXPECT_EQ(Answers(), std::vector<int>{200});
    EXPECT_EQ(leg.state(), sip_endpoint::sip_call_leg::leg_state::terminated);
}

TEST_F(SipCallLegTest, ACallRefusedWhileOfferedIsAnsweredAsItsCauseSays)
{
    // The provider's causes: normal, busy, bad address, no answer, failed, do not disturb.
    const std::pair<std::uint32_t, int> cases[] = {{0, 480}, {1, 486}, {2, 404}, {3, 480}, {6, 480}, {8, 486}};
    std::size_t call = 0;
    for (const auto& [cause, status] : cases) {
        SCOPED_TRACE(cause);
        Send({.body = kOffer, .branch = "z9hG4bKcause" + std::to_string(cause)});
        ASSERT_EQ(control.Calls().size(), call + 1);
        RunOnMainQueue([&, cause = cause] { control.Calls().at(call).leg->disconnect(cause); });
        EXPECT_EQ(Answers(), (std::vector<int>{100, status}));
        ++call;
    }
}

TEST_F(SipCallLegTest, ACallIsRefusedCancelledOrNeverMade)
{
    // Refused by call control while offered.
    Send({.body = kOffer});
    Cue(0, FakeCallControl::Cue::Disconnect);
    EXPECT_EQ(Answers(), (std::vector<int>{100, 480}));
    EXPECT_EQ(control.Events(0), (std::vector<std::string>{"media", "released"}));

    // A sink set on an ended leg hears of it at once.
    auto late = utils::make_counted<FakeCallControl::Sink>();
    RunOnMainQueue([&] { control.Calls()[0].leg->set_sink(late); });
    EXPECT_EQ(late->events, std::vector<std::string>{"released"});

    // An SDP the session refuses: 500 and no call.
    sessions.refuse_descriptions = true;
    Send({.body = kOffer, .branch = "z9hG4bKa2"});
    EXPECT_EQ(Answers(), std::vector<int>{500});
    EXPECT_EQ(control.Calls().size(), 1u);

    // No session at all: 500 and no call.
    sessions.fail_creation = true;
    Send({.branch = "z9hG4bKa3"});
    EXPECT_EQ(Answers(), std::vector<int>{500});
    EXPECT_EQ(control.Calls().size(), 1u);
}

TEST_F(SipCallLegTest, ACancelledInviteGets487)
{
    Send({.body = kOffer});
    Receive(PeerText({.method = "CANCEL"}));
    EXPECT_EQ(Answers(), (std::vector<int>{100, 200, 487}));
    EXPECT_EQ(control.Events(0), (std::vector<std::string>{"media", "released"}));
}

TEST_F(SipCallLegTest, TheSessionIsRefreshedEvery600TicksWhileItsAnswersKeepTheCall)
{
    ConnectedCall();
    TickUntil(599);
    EXPECT_TRUE(Requests().empty());
    TickUntil(601);
    EXPECT_EQ(Requests(), std::vector<std::string>{"INVITE sip:100@10.0.0.7:5070 SIP/2.0"});
    EXPECT_NE(last_request_.find("Allow: INVITE, CANCEL, ACK, BYE\r\n"), std::string::npos) << last_request_;
    EXPECT_NE(last_request_.find("\r\n\r\nv=0\r\n"), std::string::npos) << "a new offer: " << last_request_;

    // Each answer that keeps the call is acknowledged and the next refresh comes 600 ticks on.
    struct Case {
        int status;
        std::string body;
    };
    // 491 and 500: a peer's answers to a re-INVITE that came while an INVITE was under way.
    const Case keeping[] = {{200, kOffer}, {488, ""}, {491, ""}, {500, ""}};
    unsigned at = 601;
    for (const Case& c : keeping) {
        AnswerLastRequest(c.status, c.body);
        // One ACK: the dialog's for a 2xx, the INVITE transaction's for a failure.
        EXPECT_EQ(Requests(), std::vector<std::string>{"ACK sip:100@10.0.0.7:5070 SIP/2.0"}) << c.status;
        EXPECT_EQ(Leg(0).state(), sip_endpoint::sip_call_leg::leg_state::connected) << c.status;
        TickUntil(at + 599);
        EXPECT_TRUE(Requests().empty()) << c.status;
        at += 601;
        TickUntil(at);
        EXPECT_EQ(Requests(), std::vector<std::string>{"INVITE sip:100@10.0.0.7:5070 SIP/2.0"}) << c.status;
    }

    // One that does not ends the call with a BYE.
    AnswerLastRequest(481);
    const std::vector<std::string> sent = Requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "BYE sip:100@10.0.0.7:5070 SIP/2.0");
    EXPECT_EQ(Leg(0).state(), sip_endpoint::sip_call_leg::leg_state::terminated);
    EXPECT_EQ(control.Events(0), (std::vector<std::string>{"media", "connected", "released"}));
}

TEST_F(SipCallLegTest, ARefreshNobodyAnswersEndsTheCallWithABye)
{
    ConnectedCall();
    TickUntil(601);
    ASSERT_EQ(Requests(), std::vector<std::string>{"INVITE sip:100@10.0.0.7:5070 SIP/2.0"});
    // The re-INVITE's transaction gives up after 64 ticks: its 408 ends the call.
    TickUntil(601 + 70);
    const std::vector<std::string> sent = Requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "BYE sip:100@10.0.0.7:5070 SIP/2.0");
    EXPECT_EQ(Leg(0).state(), sip_endpoint::sip_call_leg::leg_state::terminated);
    AnswerLastRequest(200);
}

TEST_F(SipCallLegTest, CallControlEndsAConnectedCallWithABye)
{
    ConnectedCall();
    RunOnMainQueue([&] { control.Calls().at(0).leg->disconnect(16); });
    EXPECT_EQ(Requests(), std::vector<std::string>{"BYE sip:100@10.0.0.7:5070 SIP/2.0"});
    EXPECT_EQ(control.Events(0), (std::vector<std::string>{"media", "connected", "released"}));
    EXPECT_TRUE(sessions.made.at(0)->closed);
}

// Ended between its 200 and the caller's ACK, the call's BYE waits: it leaves when the ACK
// comes, or when the telephony stops (the provider went) and no ACK will be taken any more.
TEST_F(SipCallLegTest, ACallEndedBeforeTheCallersAckSendsItsByeOnceTheAckCameOrTheTelephonyStopped)
{
    struct Case {
        const char* name;
        bool ack;
        const char* branch;
    };
    // The stop comes last: it leaves the stack stopped.
    for (const Case c : {Case{"ack", true, "z9hG4bKa1"}, Case{"telephony stop", false, "z9hG4bKa2"}}) {
        SCOPED_TRACE(c.name);
        Send({.body = kOffer, .branch = c.branch});
        Cue(0, FakeCallControl::Cue::Connect);
        EXPECT_EQ(Answers(), (std::vector<int>{100, 200}));
        const std::string tag = LocalTag();
        RunOnMainQueue([&] { control.Calls().at(0).leg->disconnect(16); });
        EXPECT_TRUE(Requests().empty()) << "no BYE before the ACK";
        EXPECT_EQ(control.Events(0), (std::vector<std::string>{"media", "connected", "released"}));
        if (c.ack)
            Send({.method = "ACK", .to_tag = tag, .branch = "z9hG4bKack"});
        else
            RunOnMainQueue([] { voxcore::service_telephony().stop_sip(); });
        EXPECT_EQ(Requests(), std::vector<std::string>{"BYE sip:100@10.0.0.7:5070 SIP/2.0"});
        if (!c.ack)
            return; // the stack is stopped: nothing more is taken
        AnswerLastRequest(200);
        EXPECT_TRUE(Requests().empty());
        control.Calls().clear();
    }
}

TEST_F(SipCallLegTest, AnOutgoingCallRingsTakesTheEarlyAnswerAndConnects)
{
    CallOut();
    EXPECT_EQ(Requests(), std::vector<std::string>{"INVITE sip:7000@10.0.0.7:5070 SIP/2.0"});
    EXPECT_NE(last_request_.find("\r\nCSeq: 2 INVITE\r\n"), std::string::npos) << last_request_;
    EXPECT_NE(last_request_.find("\r\nAllow: INVITE,CANCEL,ACK,BYE\r\n"), std::string::npos) << last_request_;
    EXPECT_NE(last_request_.find("\r\n\r\nv=0\r\n"), std::string::npos) << "the offer: " << last_request_;
    EXPECT_EQ(Out().sdp(), sip_endpoint::sip_call_leg::sdp_state::local_offer);

    PeerAnswers(180, "");
    PeerAnswers(183, "early", kOffer);
    EXPECT_EQ(outgoing->events, (std::vector<std::string>{"alerting", "alerting"}));
    EXPECT_EQ(sessions.taken, std::vector<std::string>{kOffer}) << "the early answer";
    EXPECT_EQ(Out().sdp(), sip_endpoint::sip_call_leg::sdp_state::local_offer);

    // The 200 comes from another branch of the call: its dialog wins, the early one ends.
    PeerAnswers(200, "final", kOffer);
    EXPECT_EQ(Requests(), std::vector<std::string>{"ACK sip:7000@10.0.0.7:5070 SIP/2.0"});
    EXPECT_NE(last_request_.find(";tag=final"), std::string::npos) << last_request_;
    EXPECT_EQ(Out().state(), sip_endpoint::sip_call_leg::leg_state::connected);
    EXPECT_EQ(Out().sdp(), sip_endpoint::sip_call_leg::sdp_state::idle);
    EXPECT_EQ(outgoing->events, (std::vector<std::string>{"alerting", "alerting", "connected"}));
    std::size_t dialogs = 0;
    RunOnMainQueue([&] { dialogs = sip::dialogs().size(); });
    EXPECT_EQ(dialogs, 1u) << "the early dialog has gone";

    RunOnMainQueue([&] { out->disconnect(0); });
    EXPECT_EQ(Requests(), std::vector<std::string>{"BYE sip:7000@10.0.0.7:5070 SIP/2.0"});
    PeerAnswers(200, "");
    EXPECT_EQ(outgoing->events.back(), "released");
}

TEST_F(SipCallLegTest, AnOutgoingCallAnswersOneChallengeWithItsAccount)
{
    const std::string challenge = "WWW-Authenticate: Digest realm=\"example.test\", nonce=\"abc\"\r\n";
    // Without an account the challenge is the end.
    CallOut();
    Requests();
    PeerAnswers(401, "t1", "", challenge);
    EXPECT_EQ(Out().state(), sip_endpoint::sip_call_leg::leg_state::terminated);
    EXPECT_EQ(outgoing->events, std::vector<std::string>{"released"});

    // With one, the INVITE goes again with credentials and the next CSeq; a second
    // challenge ends the call.
    outgoing = utils::make_counted<FakeCallControl::Sink>();
    CallOut("0123456789abcdef0123456789abcdef");
    Requests();
    PeerAnswers(401, "t2", "", challenge);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"ACK sip:7000@10.0.0.7:5070 SIP/2.0",
                                                    "INVITE sip:7000@10.0.0.7:5070 SIP/2.0"}));
    EXPECT_NE(last_request_.find("\r\nCSeq: 3 INVITE\r\n"), std::string::npos) << last_request_;
    EXPECT_NE(last_request_.find("\r\nAuthorization: "), std::string::npos) << last_request_;
    EXPECT_NE(last_request_.find("username=\"alice\""), std::string::npos) << last_request_;
    EXPECT_EQ(Out().state(), sip_endpoint::sip_call_leg::leg_state::calling);
    PeerAnswers(401, "t3", "", challenge);
    EXPECT_EQ(Out().state(), sip_endpoint::sip_call_leg::leg_state::terminated);
    EXPECT_EQ(outgoing->events, std::vector<std::string>{"released"});
}

TEST_F(SipCallLegTest, AnOutgoingCallTheFarEndRefusesIsReleasedWithTheCauseItsAnswerGives)
{
    const std::pair<int, std::uint32_t> cases[] = {
        {404, cc::release_cause::bad_address}, {484, cc::release_cause::bad_address},
        {486, cc::release_cause::busy},        {600, cc::release_cause::busy},
        {408, cc::release_cause::no_answer},   {480, cc::release_cause::no_answer},
        {603, cc::release_cause::rejected},    {503, cc::release_cause::failed},
        {500, cc::release_cause::failed},
    };
    int tag = 0;
    for (const auto& [status, cause] : cases) {
        SCOPED_TRACE(status);
        outgoing = utils::make_counted<FakeCallControl::Sink>();
        CallOut();
        Requests();
        PeerAnswers(status, "r" + std::to_string(++tag));
        EXPECT_EQ(Out().state(), sip_endpoint::sip_call_leg::leg_state::terminated);
        EXPECT_EQ(outgoing->events, std::vector<std::string>{"released"});
        EXPECT_EQ(outgoing->cause, cause);
    }
    // A call that call control ends itself ends normally.
    outgoing = utils::make_counted<FakeCallControl::Sink>();
    CallOut();
    Requests();
    RunOnMainQueue([&] { out->disconnect(0); });
    EXPECT_EQ(outgoing->cause, cc::release_cause::normal);
}

TEST_F(SipCallLegTest, AnOutgoingCallEndedWhileCallingIsCancelled)
{
    CallOut();
    Requests();
    PeerAnswers(180, "");
    RunOnMainQueue([&] { out->disconnect(0); });
    EXPECT_EQ(Requests(), std::vector<std::string>{"CANCEL sip:7000@10.0.0.7:5070 SIP/2.0"});
    EXPECT_EQ(outgoing->events, (std::vector<std::string>{"alerting", "released"}));
    EXPECT_EQ(Out().state(), sip_endpoint::sip_call_leg::leg_state::terminated);
    // The CANCEL's 200, then the INVITE's 487: the ended leg hears nothing more.
    PeerAnswers(200, "");
    Requests();
    last_request_ = requests.through->Sent().front(); // the INVITE
    PeerAnswers(487, "t4");
    EXPECT_EQ(outgoing->events, (std::vector<std::string>{"alerting", "released"}));
}

TEST_F(SipCallLegTest, AnInviteTheDialogTableHasNoRoomForGets503)
{
    RunOnMainQueue([] { sip::dialogs().set_ceiling(0); });
    Send({.body = kOffer});
    EXPECT_EQ(Answers(), std::vector<int>{503});
    EXPECT_EQ(control.Events(0), (std::vector<std::string>{"media", "released"}));
    RunOnMainQueue([] { sip::dialogs().set_ceiling(sip::default_dialog_ceiling); });

    // Without a Contact the request itself is at fault: 500.
    std::string text = PeerText({.branch = "z9hG4bKa2"});
    text.erase(text.find("Contact:"), text.find("\r\n", text.find("Contact:")) + 2 - text.find("Contact:"));
    Receive(text);
    EXPECT_EQ(Answers(), std::vector<int>{500});
}

TEST_F(SipCallLegTest, AProvisionalAnswerToARefreshOnlyGivesItsSdp)
{
    ConnectedCall();
    TickUntil(601);
    ASSERT_EQ(Requests(), std::vector<std::string>{"INVITE sip:100@10.0.0.7:5070 SIP/2.0"});
    AnswerLastRequest(183, kOffer);
    EXPECT_TRUE(Requests().empty()) << "never acknowledged";
    EXPECT_EQ(sessions.taken.size(), 2u) << "the early answer was taken";
    EXPECT_EQ(Leg(0).sdp(), sip_endpoint::sip_call_leg::sdp_state::local_offer);
    AnswerLastRequest(200, kOffer);
    EXPECT_EQ(Requests(), std::vector<std::string>{"ACK sip:100@10.0.0.7:5070 SIP/2.0"});
    TickUntil(1202);
    EXPECT_EQ(Requests(), std::vector<std::string>{"INVITE sip:100@10.0.0.7:5070 SIP/2.0"})
        << "the timer ran from the 200, not from the 183";

    // A provisional answer whose SDP the session refuses ends the call.
    sessions.refuse_descriptions = true;
    AnswerLastRequest(183, kOffer);
    EXPECT_EQ(Leg(0).state(), sip_endpoint::sip_call_leg::leg_state::terminated);
    const std::vector<std::string> sent = Requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "BYE sip:100@10.0.0.7:5070 SIP/2.0");
    AnswerLastRequest(200);
}

TEST_F(SipCallLegTest, ARelayedCallIsAnsweredAndEndedWithItsOtherLeg)
{
    control.RelayTo("sip:7000@10.0.0.8:5070");
    Send({.body = kOffer});
    EXPECT_EQ(Answers(), std::vector<int>{100});
    EXPECT_EQ(Requests(), std::vector<std::string>{"INVITE sip:7000@10.0.0.8:5070 SIP/2.0"});
    EXPECT_NE(last_request_.find("From: \"Ivan\" <sip:100@localhost>"), std::string::npos) << last_request_;

    PeerAnswers(180, "");
    EXPECT_EQ(Answers(), std::vector<int>{180});
    PeerAnswers(200, "callee", kOffer);
    // In the dialog requests go to the callee's Contact.
    EXPECT_EQ(Requests(), std::vector<std::string>{"ACK sip:7000@10.0.0.7:5070 SIP/2.0"});
    EXPECT_EQ(Answers(), std::vector<int>{200});
    const std::string tag = LocalTag();

    // The caller hangs up: the callee gets its BYE.
    Send({.method = "ACK", .to_tag = tag, .branch = "z9hG4bKack"});
    Send({.method = "BYE", .to_tag = tag, .cseq = 2, .branch = "z9hG4bKbye"});
    EXPECT_EQ(Answers(), std::vector<int>{200});
    EXPECT_EQ(Requests(), std::vector<std::string>{"BYE sip:7000@10.0.0.7:5070 SIP/2.0"});
    PeerAnswers(200, "");
    EXPECT_EQ(control.Events(0), (std::vector<std::string>{"media", "connected", "released"}));
    EXPECT_EQ(control.Calls()[0].relayed_sink->events, (std::vector<std::string>{"alerting", "connected", "released"}));
}

// The responses of an incoming leg, each as the writers put it together: the status line,
// Max-Forwards, the request's Via, From (rebuilt) and User-Agent, To with the dialog's tag,
// Call-ID and CSeq, then the leg's second header part, then the body.
// A response of a leg to a request of PeerText as it must leave: status line, the fixed
// Max-Forwards line, the request's Via, its From followed by the User-Agent line, the To
// value given, Call-ID and CSeq, then the second header part and the body part.
std::string ResponseText(const std::string& statusLine, const std::string& to, const std::string& cseq,
                         const std::string& branch, const std::string& second, const std::string& body)
{
    return statusLine + "\r\nMax-Forwards: 70\r\nVia: SIP/2.0/UDP 10.0.0.7:5070;branch=" + branch +
           "\r\nFrom: \"Ivan\" <sip:100@10.0.0.7>;tag=f1\r\nUser-Agent: Kelvo Call Center Server 4.0.636.59\r\n"
           "To: " + to + "\r\nCall-ID: leg1@10.0.0.7\r\nCSeq: " + cseq + "\r\n" + second + body;
}

TEST_F(SipCallLegTest, TheResponsesOfAnIncomingLegByteForByte)
{
    // The first answer to an INVITE gives the To its tag and the fixed epid; later requests
    // carry the tag already.
    auto response = [&](const std::string& statusLine, const std::string& tag, const std::string& cseq,
                        const std::string& branch, const std::string& second, const std::string& body) {
        return ResponseText(statusLine,
                            "\"Reception\" <sip:7000@10.0.0.1>;tag=" + tag + (cseq == "1 INVITE" ? ";epid=12345678" : ""),
                            cseq, branch, second, body);
    };
    const std::string allow = "Allow: INVITE, CANCEL, ACK, BYE\r\n";
    const std::string none = "Content-Length: 0\r\n\r\n";

    Send({.body = kOffer});
    Answers();
    const std::string tag = LocalTag();
    EXPECT_EQ(last_, response("SIP/2.0 100 Trying", tag, "1 INVITE", "z9hG4bKa1", allow, none));

    Cue(0, FakeCallControl::Cue::Alert);
    Answers();
    EXPECT_EQ(last_, response("SIP/2.0 180 Ringing", tag, "1 INVITE", "z9hG4bKa1", "", none));

    Cue(0, FakeCallControl::Cue::Connect);
    Answers();
    const std::string answer = sessions.made.at(0)->describe();
    EXPECT_EQ(last_, response("SIP/2.0 200 Ok", tag, "1 INVITE", "z9hG4bKa1", allow,
                              "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(answer.size()) +
                                  "\r\n\r\n" + answer));
    Send({.method = "ACK", .to_tag = tag, .branch = "z9hG4bKack"});

    Send({.method = "INFO", .to_tag = tag, .cseq = 2, .branch = "z9hG4bKinfo"});
    Answers();
    EXPECT_EQ(last_, response("SIP/2.0 405 Method Not Allowed", tag, "2 INFO", "z9hG4bKinfo", allow, none));

    Send({.method = "BYE", .to_tag = tag, .cseq = 3, .branch = "z9hG4bKbye"});
    Answers();
    EXPECT_EQ(last_, response("SIP/2.0 200 Ok", tag, "3 BYE", "z9hG4bKbye", "", none));
}

TEST_F(SipCallLegTest, TheRefusalsOfAnIncomingLegByteForByte)
{
    const std::string to = "\"Reception\" <sip:7000@10.0.0.1>";
    const std::string none = "Content-Length: 0\r\n\r\n";

    // 491: a re-INVITE while the last one still waits for its ACK; the To keeps its tag.
    const std::string tag = ConnectedCall();
    Answers();
    Send({.method = "INVITE", .to_tag = tag, .cseq = 2, .branch = "z9hG4bKre"});
    EXPECT_EQ(Answers(), std::vector<int>{200});
    Send({.method = "INVITE", .to_tag = tag, .cseq = 3, .body = kOffer, .branch = "z9hG4bKre2"});
    EXPECT_EQ(Answers(), std::vector<int>{491});
    EXPECT_EQ(last_, ResponseText("SIP/2.0 491 Request Pending", to + ";tag=" + tag, "3 INVITE", "z9hG4bKre2", "", none));
    Send({.method = "ACK", .to_tag = tag, .cseq = 2, .body = kOffer, .branch = "z9hG4bKack2"});
    Send({.method = "BYE", .to_tag = tag, .cseq = 4, .branch = "z9hG4bKbye"});
    EXPECT_EQ(Answers(), std::vector<int>{200});

    // 480: refused by call control while offered, on the dialog's wrapping of the INVITE.
    Send({.body = kOffer, .branch = "z9hG4bKa2"});
    Cue(1, FakeCallControl::Cue::Disconnect);
    EXPECT_EQ(Answers(), (std::vector<int>{100, 480}));
    const std::string refused = LocalTag();
    EXPECT_EQ(last_, ResponseText("SIP/2.0 480 Temporarily Unavailable", to + ";tag=" + refused + ";epid=12345678",
                                  "1 INVITE", "z9hG4bKa2", "", none));

    // 487: the INVITE cancelled while held.
    Send({.body = kOffer, .branch = "z9hG4bKa3"});
    Receive(PeerText({.method = "CANCEL", .branch = "z9hG4bKa3"}));
    EXPECT_EQ(Answers(), (std::vector<int>{100, 200, 487}));
    const std::string cancelled = LocalTag();
    EXPECT_EQ(last_, ResponseText("SIP/2.0 487 Request Terminated", to + ";tag=" + cancelled + ";epid=12345678",
                                  "1 INVITE", "z9hG4bKa3", "", none));

    // 500: an SDP the session refuses, answered before there is a dialog, so the To is the
    // request's own.
    sessions.refuse_descriptions = true;
    Send({.body = kOffer, .branch = "z9hG4bKa4"});
    EXPECT_EQ(Answers(), std::vector<int>{500});
    EXPECT_EQ(last_, ResponseText("SIP/2.0 500 Server Internal Failure", to, "1 INVITE", "z9hG4bKa4", "", none));
}

} // namespace

namespace {

// A route to the peer at 10.0.0.7:5070 for 9xxx, forwarding three digits after "0"; its
// inbound key is "0xxx" and an incoming number loses the "0" for the head digit "9".
sip_endpoint::route_settings TrunkRoute(const char* target, std::uint32_t port)
{
    sip_endpoint::route_settings settings;
    settings.label = "trunk";
    settings.numbers = sip_endpoint::make_route_numbers(dpattern::parse("9xxx").at(0), "0", 3, false);
    settings.address_context = "pbx.example";
    settings.session_target = target;
    settings.session_target_port = port;
    settings.account_name = "trunk";
    settings.account_realm = "pbx.example";
    settings.account_hash = "0123456789abcdef0123456789abcdef";
    settings.media.set_codec_enabled(sip_endpoint::codec_g711a, true);
    return settings;
}

} // namespace

TEST_F(SipCallLegTest, ARoutePlacesCallsWithTheForwardedNumberAndCallerIdentity)
{
    struct Case {
        const char* name;
        std::uint32_t port;
        bool block;
        const char* replacement;
        const char* request_line;
        const char* from;
        const char* context = "pbx.example";
        const char* to = "To: \"Reception\" <sip:0123@pbx.example>";
    };
    const Case cases[] = {
        {"shown", 5070, false, "", "INVITE sip:0123@10.0.0.7:5070 SIP/2.0", "From: \"Ivan\" <sip:100@localhost>;tag="},
        {"port 0", 0, false, "", "INVITE sip:0123@10.0.0.7 SIP/2.0", "From: \"Ivan\" <sip:100@localhost>;tag="},
        {"blocked, empty", 5070, true, "", "INVITE sip:0123@10.0.0.7:5070 SIP/2.0", "From: <sip:localhost>;tag="},
        {"blocked, rules", 5070, true, "1xx#200", "INVITE sip:0123@10.0.0.7:5070 SIP/2.0",
         "From: <sip:200@localhost>;tag="},
        // The console stores a new route without one; a To URI with no host would make the
        // far end's answers, which echo it, unreadable.
        {"no address context", 5070, false, "", "INVITE sip:0123@10.0.0.7:5070 SIP/2.0",
         "From: \"Ivan\" <sip:100@localhost>;tag=", "", "To: \"Reception\" <sip:0123@10.0.0.7>"},
    };
    // The whole INVITE: request line, Max-Forwards, Via with the transaction's branch, the
    // route's From (with a fresh tag), To and Call-ID, the User-Agent line, CSeq 2 (the leg
    // counts from 1), the leg's Allow part, then the offer with its Content lines. Identifiers
    // are fresh each time; no socket is bound here, so the INVITE has no Contact line.
    const auto quoted = [](const std::string& text) {
        return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    const std::string id = "[0-9a-f]{22,32}";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sip_endpoint::route_settings settings = TrunkRoute("10.0.0.7", c.port);
        settings.block_caller_id = c.block;
        settings.caller_id_replacement = c.replacement;
        settings.address_context = c.context;
        RunOnMainQueue([&] {
            const utils::ref<sip_endpoint::sip_route> route = sip_endpoint::make_sip_route(settings);
            out = route->make_call({"91234", "Reception", "100", "Ivan"}, outgoing);
        });
        ASSERT_TRUE(out);
        EXPECT_EQ(Requests(), std::vector<std::string>{c.request_line});
        const std::regex whole(quoted(std::string(c.request_line) + "\r\n") + "Max-Forwards: 70\r\n" +
                               "Via: SIP/2\\.0/UDP 127\\.0\\.0\\.1:5060;branch=z9hG4bK" + id + "\r\n" +
                               quoted(c.from) + id + "\r\n" +
                               quoted(std::string(c.to) + "\r\n") + "Call-ID: " + id + "\r\n" +
                               quoted("User-Agent: Kelvo Call Center Server 4.0.636.59\r\n") +
                               "CSeq: 2 INVITE\r\nAllow: INVITE,CANCEL,ACK,BYE\r\n" +
                               "Content-Type: application/sdp\r\nContent-Length: ([0-9]+)\r\n\r\n(v=0\r\n[^]*)");
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(last_request_, parts, whole)) << last_request_;
        EXPECT_EQ(std::stoul(parts[1].str()), parts[2].length());
        // The far end's ringing, echoing that To, belongs to the call.
        const std::size_t events = outgoing->events.size();
        PeerAnswers(180, "");
        EXPECT_EQ(std::vector<std::string>(outgoing->events.begin() + static_cast<std::ptrdiff_t>(events),
                                           outgoing->events.end()),
                  std::vector<std::string>{"alerting"});
        RunOnMainQueue([&] {
            out->disconnect(0);
            out.reset();
        });
        Requests();
    }
}

TEST_F(SipCallLegTest, ARouteTakesItsTrunksCallsByTheSourceAddressAndChallengesOthers)
{
    // From the target: no challenge, the numbers translated back for call control.
    RunOnMainQueue([&] {
        sip_endpoint::inbound_route_map::add("0xxx", "10.0.0.7", 0, sip_endpoint::make_sip_route(TrunkRoute("10.0.0.7", 5070)));
    });
    std::string text = PeerText({.body = kOffer});
    text.replace(text.find("sip:100@10.0.0.7>"), 17, "sip:0555@10.0.0.7>");
    Receive(text);
    EXPECT_EQ(Answers(), std::vector<int>{100});
    ASSERT_EQ(control.Calls().size(), 1u);
    EXPECT_EQ(control.Calls()[0].info.called_address, "7000");
    EXPECT_EQ(control.Calls()[0].info.calling_address, "9555");

    // The same From from another address must prove the route's account.
    std::string forged = PeerText({.body = kOffer, .branch = "z9hG4bKa2"});
    forged.replace(forged.find("sip:100@10.0.0.7>"), 17, "sip:0555@10.0.0.7>");
    forged.replace(forged.find("leg1@"), 5, "leg2@");
    Receive(forged, sip::transport_udp, "10.0.0.8");
    EXPECT_EQ(Answers(), std::vector<int>{401});
    EXPECT_EQ(control.Calls().size(), 1u);
    RunOnMainQueue([] { sip_endpoint::inbound_route_map::clear(); });
}

namespace {

// A phone registered at 10.0.0.7:5070 until `seconds` from now (negative: that long ago).
sip_endpoint::sip_phone_ref BoundPhone(const char* pattern, std::int64_t seconds, bool authenticate_invite = true)
{
    msc::sip_phone record = msc::new_record<msc::schema::sip_phone_schema>("phone");
    record.dpattern = pattern;
    record.account = {"", "phone", "pbx.example", "0123456789abcdef0123456789abcdef"};
    record.authenticate_invite = authenticate_invite;
    record.contact = "sip:7001@10.0.0.7:5070";
    record.callid = "r1@10.0.0.7";
    record.expires = sip_endpoint::wall_now() + seconds * sip_endpoint::wall_units_per_second;
    return sip_endpoint::sip_phone_ref(new sip_endpoint::sip_phone("phone", record));
}

} // namespace

TEST_F(SipCallLegTest, APhoneIsCalledAtItsContactWithTheEndpointsHostInToAndFrom)
{
    RunOnMainQueue([&] { out = BoundPhone("7001", 600)->make_call({"7001", "Phone", "100", "Ivan"}, outgoing); });
    ASSERT_TRUE(out);
    EXPECT_EQ(Requests(), std::vector<std::string>{"INVITE sip:7001@10.0.0.7:5070 SIP/2.0"});
    EXPECT_TRUE(std::regex_search(last_request_, std::regex("\r\nFrom: \"Ivan\" <sip:100@localhost>;tag=[0-9a-f]+\r\n")))
        << last_request_;
    EXPECT_NE(last_request_.find("\r\nTo: \"Phone\" <sip:7001@localhost>\r\n"), std::string::npos) << last_request_;
    ASSERT_EQ(requests.Destinations().size(), 1u);
    EXPECT_EQ(ntohs(requests.Destinations()[0].address.sin_port), 5070);
    RunOnMainQueue([&] {
        out->disconnect(0);
        out.reset();
    });
    Requests();
}

TEST_F(SipCallLegTest, APhoneWhoseBindingRanOutIsRefusedAndTheCallGoesToTheNextPeer)
{
    auto other = utils::make_counted<Testing::FakeDialPeer>("other");
    other->leg = utils::make_counted<Testing::FakeCallLeg>();
    sip_endpoint::sip_phone_ref phone;
    RunOnMainQueue([&] {
        phone = BoundPhone("7001", -10);
        // Published while its binding ran: it stays in the table until the check runs.
        phone->publish();
        sip_endpoint::outbound_route_table::add("7001", -1, other);
        EXPECT_EQ(sip_endpoint::outbound_route_table::select("7001").size(), 2u);
        EXPECT_FALSE(phone->make_call({"7001", "", "100", ""}, outgoing));
        out = sip_endpoint::sip_make_call({"7001", "", "100", ""}, outgoing);
    });
    ASSERT_TRUE(out);
    Settle();
    EXPECT_EQ(other->calls.size(), 1u) << "the call went to the next candidate";
    EXPECT_TRUE(Requests().empty()) << "nothing sent to the phone";
    RunOnMainQueue([&] {
        out->disconnect(0);
        out.reset();
        phone->shut_down();
        sip_endpoint::outbound_route_table::clear();
    });
}

TEST_F(SipCallLegTest, APhonesInviteIsChallengedUnlessItsRecordSaysNot)
{
    struct Case {
        bool authenticate_invite;
        std::vector<int> answers;
        std::size_t calls;
    };
    const Case cases[] = {{true, {401}, 0}, {false, {100}, 1}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authenticate_invite);
        sip_endpoint::sip_phone_ref phone;
        RunOnMainQueue([&] {
            phone = BoundPhone("100", 600, c.authenticate_invite);
            phone->publish();
        });
        std::string text = PeerText({.body = kOffer, .branch = "z9hG4bKp" + std::to_string(n)});
        text.replace(text.find("sip:100@10.0.0.7>"), 17, "sip:100@localhost>");
        text.replace(text.find("leg1@"), 5, "leg" + std::to_string(10 + n++) + "@");
        Receive(text);
        EXPECT_EQ(Answers(), c.answers);
        ASSERT_EQ(control.Calls().size(), c.calls);
        if (c.calls) {
            EXPECT_EQ(control.Calls()[0].info.called_address, "7000");
            EXPECT_EQ(control.Calls()[0].info.calling_address, "100");
            EXPECT_EQ(control.Calls()[0].info.calling_display_name, "Ivan");
        }
        RunOnMainQueue([&] { phone->shut_down(); });
    }
}

// A phone that proved its account calls with its own number, whatever more its From user says:
// patterns take numbers by their beginning, so a From that only begins with the phone's number
// reaches the phone and is cut to what the pattern took.
TEST_F(SipCallLegTest, AnAuthenticatedPhoneCallsWithItsOwnNumber)
{
    struct Case {
        const char* pattern;
        const char* from_user;
        const char* calling;
    };
    const Case cases[] = {
        {"100", "100", "100"},
        {"100", "1007102", "100"},
        {"20x1|2100", "2051", "2051"},
        {"20x1|2100", "21007102", "2100"},
        {"7101$|71", "7101", "7101"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.from_user);
        sip_endpoint::sip_phone_ref phone;
        RunOnMainQueue([&] {
            phone = BoundPhone(c.pattern, 600);
            phone->publish();
        });
        const std::string call_id = "own" + std::to_string(n) + "@";
        const auto invite = [&](int cseq, const std::string& authorization) {
            std::string text = PeerText({.cseq = cseq, .body = kOffer, .branch = "z9hG4bKo" + std::to_string(n++)});
            text.replace(text.find("sip:100@10.0.0.7>"), 17, "sip:" + std::string(c.from_user) + "@localhost>");
            text.replace(text.find("leg1@"), 5, call_id);
            text.insert(text.find("Max-Forwards:"), authorization);
            Receive(text);
        };
        invite(1, "");
        ASSERT_EQ(Answers(), std::vector<int>{401});
        std::smatch nonce;
        ASSERT_TRUE(std::regex_search(last_, nonce, std::regex("nonce=\"([^\"]+)\""))) << last_;
        const std::string uri = "sip:7000@10.0.0.1";
        const std::string response(digest::view(digest::response("0123456789abcdef0123456789abcdef", nonce[1].str(),
                                                                  "", "", std::nullopt, "INVITE", uri, kOffer)));
        const std::size_t before = control.Calls().size();
        invite(2, "Authorization: Digest username=\"phone\", realm=\"pbx.example\", nonce=\"" + nonce[1].str() +
                      "\", uri=\"" + uri + "\", response=\"" + response + "\"\r\n");
        EXPECT_EQ(Answers(), std::vector<int>{100});
        ASSERT_EQ(control.Calls().size(), before + 1);
        EXPECT_EQ(control.Calls().back().info.calling_address, c.calling);
        EXPECT_EQ(control.Calls().back().info.called_address, "7000");
        RunOnMainQueue([&] { phone->shut_down(); });
    }
}
