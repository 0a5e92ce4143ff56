// Outgoing requests on the virtual clock: the next hop located through a fake resolver on
// a worker pool of the test's own, the request caught by capture senders, responses
// handed to the client transaction table as the framer's clause would.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Components/MediaServer/sipstack/client_table.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Components/MediaServer/tests/SipParseSupport.h"
#include "Components/MediaServer/utils/digest.h"
#include "Platform/Dns/Resolver.h"
#include "Platform/Sync/WorkerPool.h"
#include "Testing/MediaServiceFixture.h"
#include "Testing/SipCaptureSender.h"
#include "Testing/Wait.h"

namespace {

using Testing::SipCaptureSender;

constexpr const char* kNextHop = "sip:gw.example.net";
constexpr const char* kRequestUri = "sip:7000@gw.example.net";
constexpr const char* kHeaderBlock = "From: <sip:100@10.0.0.1>;tag=a1\r\n"
                                     "To: <sip:7000@gw.example.net>\r\n"
                                     "Call-ID: c1@10.0.0.1\r\n";
constexpr const char* kContact = "Contact: <sip:100@10.0.0.1:5060>\r\n";
// H(A1) of "alice", "example.net", "secret".
const std::string kHash(digest::view(digest::user_ha1("alice", "example.net", "secret")));

// The three addresses gw.example.net has, best first.
const char* const kAddresses[] = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};

// A records of one zone; a name it lacks does not exist.
class ZoneResolver final : public Platform::Dns::Resolver {
public:
    Platform::Dns::Answer Query(std::string_view name, std::uint16_t type) override
    {
        Platform::Dns::Answer answer{Platform::Dns::Status::NoName, {}};
        if (type != Platform::Dns::TypeA || name != "gw.example.net")
            return answer;
        answer.status = Platform::Dns::Status::Ok;
        for (const char* a : kAddresses) {
            Platform::Dns::Record r;
            r.name = std::string(name);
            r.type = Platform::Dns::TypeA;
            r.address = ::inet_addr(a);
            answer.records.push_back(r);
        }
        return answer;
    }
};

// Locates through the zone (the stack's own location rules) and hands out one capture
// sender per address asked for, noting every address; can be told to hold look-ups
// behind a gate or to have no sender.
class FakeRoute final : public sip::request_route {
public:
    bool locate(const sip::uri& target, std::vector<sip::server_address>& result) override
    {
        if (hold_lookups)
            lookups_released.Wait();
        return sip::locate_server(resolver, target, result);
    }
    sip::sender_ref sender_for(const sip::transport_address& destination) override
    {
        std::lock_guard<std::mutex> g(lock);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &destination.address.sin_addr, text, sizeof text);
        asked.push_back(text);
        if (no_sender)
            return nullptr;
        utils::ref<SipCaptureSender>& s = senders[text];
        if (!s)
            s = SipCaptureSender::Make();
        return s;
    }

    utils::ref<SipCaptureSender> Sender(const std::string& address)
    {
        std::lock_guard<std::mutex> g(lock);
        return senders[address];
    }
    std::vector<std::string> Asked()
    {
        std::lock_guard<std::mutex> g(lock);
        return asked;
    }

    ZoneResolver resolver;
    bool hold_lookups = false;
    Testing::Gate lookups_released;
    bool no_sender = false;

private:
    std::mutex lock;
    std::vector<std::string> asked;
    std::map<std::string, utils::ref<SipCaptureSender>> senders;
};

// What a user was told, and by whom.
struct Report {
    int status;
    bool with_response;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r)
{
    return out << "{" << r.status << (r.with_response ? " with response}" : " made up}");
}

class RecordingUser final : public utils::refcounted_impl<sip::client_transaction_user> {
public:
    void on_response(sip::abstract_client_transaction* source, std::int32_t status, sip::message_ref response) override
    {
        reports.push_back({status, response != nullptr});
        sources.push_back(source);
    }
    // Read once the main queue is idle.
    std::vector<Report> reports;
    std::vector<sip::abstract_client_transaction*> sources;
};

sip::coded_token Method(const char* text, std::int32_t code)
{
    sip::coded_token m;
    m.text = sip::text_ref::of(text);
    m.code = code;
    return m;
}

const sip::coded_token kInvite = Method("INVITE", sip::method_invite);

// The value of a line's parameter ("branch=...", "cseq" as the number) in a request text.
std::string HeaderLine(const std::string& text, const std::string& name)
{
    const std::size_t at = text.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + 2;
    return text.substr(start, text.find("\r\n", start) - start);
}

std::string Branch(const std::string& request)
{
    const std::string via = HeaderLine(request, "Via");
    const std::size_t at = via.find(";branch=");
    return at == std::string::npos ? std::string() : via.substr(at + 8);
}

// A quoted or bare parameter of an Authorization line.
std::string Param(const std::string& line, const std::string& name)
{
    std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos)
        return {};
    at += name.size() + 2;
    if (line[at] == '"')
        return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    return line.substr(at, line.find_first_of(",\r", at) - at);
}

// A response to a request as it left: its Via, From, To (tagged unless 100), Call-ID and
// CSeq, then the extra lines.
std::string ResponseTo(const std::string& request, int status, const std::string& extra = "")
{
    std::string to = HeaderLine(request, "To");
    if (status > 100)
        to += ";tag=b2";
    return "SIP/2.0 " + std::to_string(status) + " Whatever\r\n" + HeaderLine(request, "Via") + "\r\n" +
           HeaderLine(request, "From") + "\r\n" + to + "\r\n" + HeaderLine(request, "Call-ID") + "\r\n" +
           HeaderLine(request, "CSeq") + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

class SipRequestTest : public Testing::MediaServiceFixture {
protected:
    void SetUp() override
    {
        Testing::MediaServiceFixture::SetUp();
        sip::set_thread_pool(&pool);
        sip::set_request_route(&route);
    }

    void TearDown() override
    {
        route.lookups_released.Open();
        Settle();
        RunOnMainQueue([] { sip::clear_client_transactions(); });
        pool.Stop();
        sip::set_request_route(nullptr);
        sip::set_thread_pool(nullptr);
        Testing::MediaServiceFixture::TearDown();
    }

    // Waits until the main queue and the pool are both idle and neither gives the other
    // more work.
    void Settle()
    {
        for (int round = 0; round < 100; ++round) {
            const std::uint64_t before = pool.Completed();
            ASSERT_TRUE(WaitMainQueueIdle());
            ASSERT_TRUE(pool.WaitIdle(Testing::kPatience));
            if (pool.Completed() == before)
                return;
        }
        FAIL() << "the main queue and the pool kept each other busy";
    }

    sip::request_handle_ref Send(const sip::coded_token& method = kInvite, const char* next_hop = kNextHop,
        const std::string& body = "")
    {
        sip::request_handle_ref handle;
        RunOnMainQueue([&] {
            sip::send_request(handle, user, method, next_hop, kRequestUri, 1, sip::make_text_part(kHeaderBlock),
                sip::make_text_part(kContact), Body(body));
        });
        return handle;
    }

    sip::request_handle_ref SendWithCredentials(const std::string& body = "")
    {
        sip::request_handle_ref handle;
        RunOnMainQueue([&] {
            sip::send_request_with_credentials(handle, user, kInvite, kNextHop, kRequestUri, 1,
                sip::make_text_part(kHeaderBlock), sip::make_text_part(kContact), Body(body), "alice", kHash);
        });
        return handle;
    }

    static sip::part_ref Body(const std::string& text)
    {
        return text.empty() ? nullptr : sip::make_text_part("Content-Type: application/sdp\r\nContent-Length: " +
                                                            std::to_string(text.size()) + "\r\n\r\n" + text);
    }

    // Asks for a cancel on the main queue; the object that carries it.
    sip::abstract_client_transaction_ref Cancel(const sip::request_handle_ref& handle)
    {
        sip::abstract_client_transaction_ref c;
        RunOnMainQueue([&] { c = handle->cancel(cancel_user); });
        return c;
    }

    void Deliver(const std::string& text)
    {
        sip::message_ref response = sip::test::datagram(text);
        ASSERT_TRUE(response) << text;
        RunOnMainQueue([response] { sip::dispatch_response(response); });
        Settle();
    }

    // What the first address's sender got: every message, or the requests of one method
    // (the ACKs of non-2xx answers left aside).
    std::vector<std::string> Sent(const std::string& method = "")
    {
        utils::ref<SipCaptureSender> s = route.Sender(kAddresses[0]);
        std::vector<std::string> sent;
        for (const std::string& text : s ? s->Sent() : std::vector<std::string>()) {
            if (method.empty() || text.rfind(method + " ", 0) == 0)
                sent.push_back(text);
        }
        return sent;
    }

    Platform::Sync::WorkerPool pool{2, 16};
    FakeRoute route;
    utils::ref<RecordingUser> user = utils::make_counted<RecordingUser>();
    utils::ref<RecordingUser> cancel_user = utils::make_counted<RecordingUser>();
};

TEST_F(SipRequestTest, GoesToTheFirstAddressFoundAndPassesEveryReportOnFromTheHandle)
{
    sip::request_handle_ref handle = Send();
    ASSERT_TRUE(handle);
    Settle();

    // Only the best of the three addresses is ever asked for.
    EXPECT_EQ(route.Asked(), std::vector<std::string>{kAddresses[0]});
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::string& invite = sent[0];
    EXPECT_EQ(invite.substr(0, invite.find("\r\n")), std::string("INVITE ") + kRequestUri + " SIP/2.0");
    EXPECT_EQ(Branch(invite).rfind("z9hG4bK", 0), 0u) << invite;
    EXPECT_EQ(HeaderLine(invite, "CSeq"), "CSeq: 1 INVITE");
    EXPECT_NE(invite.find(kHeaderBlock), std::string::npos);
    EXPECT_NE(invite.find(kContact), std::string::npos);

    Deliver(ResponseTo(invite, 180));
    Deliver(ResponseTo(invite, 200));
    EXPECT_EQ(user->reports, (std::vector<Report>{{180, true}, {200, true}}));
    EXPECT_EQ(user->sources, (std::vector<sip::abstract_client_transaction*>{handle.get(), handle.get()}));
}

TEST_F(SipRequestTest, EachRequestHasABranchOfItsOwn)
{
    Send();
    Send();
    Settle();
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(Branch(sent[0]), Branch(sent[1]));
    for (const std::string& invite : sent)
        Deliver(ResponseTo(invite, 200));
    EXPECT_EQ(user->reports, (std::vector<Report>{{200, true}, {200, true}}));
}

TEST_F(SipRequestTest, AnEndedRequestLetsGoOfItsUserWhetherOrNotItWasAnswered)
{
    // A transaction abandoned at shutdown ends without any report: the handle and what it
    // drove must still let go of each other and of the user.
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "abandoned");
        user = utils::make_counted<RecordingUser>();
        if (utils::ref<SipCaptureSender> s = route.Sender(kAddresses[0]))
            s->Clear();
        sip::request_handle_ref handle = Send();
        Settle();
        ASSERT_EQ(Sent().size(), 1u);
        if (answered)
            Deliver(ResponseTo(Sent()[0], 200));
        RunOnMainQueue([] { sip::clear_client_transactions(); });
        Settle();
        EXPECT_EQ(handle->ref_count(), 1u);
        EXPECT_EQ(user->ref_count(), 1u);
        EXPECT_FALSE(handle->current());
    }
}

TEST_F(SipRequestTest, RequestsThatCannotLeaveEndWithAMadeUpStatus)
{
    enum class Fault { unknown_name, not_a_uri, no_sender, send_refused, pool_refuses, no_answer };
    struct Case {
        const char* name;
        Fault fault;
        int status;
    };
    const Case cases[] = {
        {"no address for the name", Fault::unknown_name, 503},
        {"a next hop that is no URI", Fault::not_a_uri, 503},
        {"no sender for the address", Fault::no_sender, 503},
        {"the sender refuses the request", Fault::send_refused, 503},
        {"the pool refuses the look-up", Fault::pool_refuses, 503},
        {"no answer in time", Fault::no_answer, 408},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user = utils::make_counted<RecordingUser>();
        route.no_sender = c.fault == Fault::no_sender;
        Platform::Sync::WorkerPool stopped(1, 1);
        stopped.Stop();
        if (c.fault == Fault::pool_refuses)
            sip::set_thread_pool(&stopped);
        if (c.fault == Fault::send_refused) {
            route.sender_for(sip::transport_address::make(sip::transport_udp, ::inet_addr(kAddresses[0]), 5060));
            route.Sender(kAddresses[0])->Refuse(true);
        }
        const char* next_hop = c.fault == Fault::unknown_name ? "sip:nowhere.example.net"
                               : c.fault == Fault::not_a_uri  ? "not a uri"
                                                              : kNextHop;
        sip::request_handle_ref handle = Send(Method("OPTIONS", sip::method_other), next_hop);
        Settle();
        if (c.fault == Fault::no_answer)
            AdvanceTicks(66);
        Settle();
        EXPECT_EQ(user->reports, (std::vector<Report>{{c.status, false}}));
        EXPECT_EQ(user->sources, (std::vector<sip::abstract_client_transaction*>{handle.get()}));

        sip::set_thread_pool(&pool);
        route.no_sender = false;
        if (utils::ref<SipCaptureSender> s = route.Sender(kAddresses[0]))
            s->Refuse(false);
        RunOnMainQueue([] { sip::clear_client_transactions(); });
    }
}

TEST_F(SipRequestTest, ACancelWorksWhateverStageTheRequestHasReached)
{
    // When the cancel is asked for, and what must follow.
    enum class Stage { before_the_lookup_starts, during_the_lookup, before_the_first_report, after_a_180 };
    struct Case {
        const char* name;
        Stage stage;
        // The report that follows the cancel; 0: none.
        int then;
        bool invite_sent;
        bool cancel_sent;
        std::vector<Report> cancel_reports;
    };
    const Case cases[] = {
        {"at once", Stage::before_the_lookup_starts, 0, false, false, {{200, false}}},
        {"while the look-up runs", Stage::during_the_lookup, 0, false, false, {{200, false}}},
        {"before any report, then a 100", Stage::before_the_first_report, 100, true, true, {}},
        {"before any report, then the time-out", Stage::before_the_first_report, 408, true, true, {}},
        {"after a 180", Stage::after_a_180, 0, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user = utils::make_counted<RecordingUser>();
        cancel_user = utils::make_counted<RecordingUser>();
        if (utils::ref<SipCaptureSender> s = route.Sender(kAddresses[0]))
            s->Clear();
        route.hold_lookups = c.stage == Stage::during_the_lookup;

        sip::request_handle_ref handle;
        sip::abstract_client_transaction_ref cancel;
        if (c.stage == Stage::before_the_lookup_starts) {
            // In the same clause as the send: nothing of the request exists yet.
            RunOnMainQueue([&] {
                sip::send_request(handle, user, kInvite, kNextHop, kRequestUri, 1, sip::make_text_part(kHeaderBlock),
                    sip::make_text_part(kContact), nullptr);
                cancel = handle->cancel(cancel_user);
            });
        } else {
            handle = Send();
            if (c.stage == Stage::during_the_lookup) {
                ASSERT_TRUE(WaitMainQueueIdle());
                cancel = Cancel(handle);
                route.lookups_released.Open();
            }
            Settle();
            if (c.stage == Stage::after_a_180) {
                ASSERT_EQ(Sent().size(), 1u);
                Deliver(ResponseTo(Sent()[0], 180));
            }
            if (c.stage != Stage::during_the_lookup)
                cancel = Cancel(handle);
        }
        ASSERT_TRUE(cancel);
        Settle();
        const std::vector<std::string> before_report = Sent();
        if (c.then == 100)
            Deliver(ResponseTo(before_report.at(0), 100));
        if (c.then == 408)
            AdvanceTicks(66);
        Settle();

        const std::vector<std::string> sent = Sent();
        std::size_t invites = 0, cancels = 0;
        for (const std::string& text : sent) {
            invites += text.rfind("INVITE ", 0) == 0;
            cancels += text.rfind("CANCEL ", 0) == 0;
        }
        EXPECT_EQ(invites + cancels, sent.size());
        EXPECT_EQ(invites != 0, c.invite_sent);
        EXPECT_EQ(cancels, std::size_t(c.cancel_sent));
        if (c.cancel_sent) {
            // Before the first report the CANCEL is held back.
            if (c.then != 0) {
                EXPECT_EQ(before_report.size(), 1u);
            }
            const std::string& invite = sent.front();
            const std::string& cancel_text = sent.back();
            EXPECT_EQ(cancel_text.substr(0, cancel_text.find("\r\n")), std::string("CANCEL ") + kRequestUri + " SIP/2.0");
            EXPECT_EQ(Branch(cancel_text), Branch(invite));
            EXPECT_EQ(HeaderLine(cancel_text, "CSeq"), "CSeq: 1 CANCEL");
        }
        if (!c.invite_sent) {
            EXPECT_TRUE(route.Asked().empty());
        }
        EXPECT_EQ(cancel_user->reports, c.cancel_reports);
        if (!c.invite_sent) {
            EXPECT_TRUE(user->reports.empty());
        }
        if (c.cancel_sent && c.then != 408) {
            // The server ends both; the INVITE's user hears the 487.
            Deliver(ResponseTo(sent.back(), 200));
            Deliver(ResponseTo(sent.front(), 487));
            EXPECT_EQ(user->reports.back(), (Report{487, true}));
        }

        route.hold_lookups = false;
        RunOnMainQueue([] { sip::clear_client_transactions(); });
    }
}

// The Authorization line of a request, or empty.
std::string Authorization(const std::string& request, const char* name = "Authorization")
{
    return HeaderLine(request, name);
}

TEST_F(SipRequestTest, OneDigestChallengeIsAnsweredWithTheNextCSeqAndANewBranch)
{
    struct Case {
        const char* name;
        int status;
        const char* challenge_header;
        const char* answer_header;
    };
    const Case cases[] = {
        {"401 from the server", 401, "WWW-Authenticate", "Authorization"},
        {"407 from a proxy", 407, "Proxy-Authenticate", "Proxy-Authorization"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user = utils::make_counted<RecordingUser>();
        if (utils::ref<SipCaptureSender> s = route.Sender(kAddresses[0]))
            s->Clear();
        sip::request_handle_ref handle = SendWithCredentials();
        Settle();
        ASSERT_EQ(Sent("INVITE").size(), 1u);
        const std::string first = Sent("INVITE")[0];
        Deliver(ResponseTo(first, c.status,
            std::string(c.challenge_header) +
                ": Digest realm=\"example.net\",nonce=\"n1\",algorithm=MD5,qop=\"auth\"\r\n"));

        const std::vector<std::string> sent = Sent("INVITE");
        ASSERT_EQ(sent.size(), 2u) << "the challenged request is sent again";
        const std::string& retry = sent[1];
        EXPECT_EQ(HeaderLine(retry, "CSeq"), "CSeq: 2 INVITE");
        EXPECT_NE(Branch(retry), Branch(first));
        const std::string line = Authorization(retry, c.answer_header);
        // The answer follows the caller's header block.
        EXPECT_NE(retry.find(std::string(kHeaderBlock) + line), std::string::npos) << retry;
        EXPECT_EQ(line.rfind(std::string(c.answer_header) + ":  Digest realm=\"example.net\"", 0), 0u) << line;
        EXPECT_EQ(Param(line, "username"), "alice");
        EXPECT_EQ(Param(line, "uri"), kRequestUri);
        EXPECT_EQ(Param(line, "response"),
            digest::view(digest::response(kHash, "n1", "00000001", Param(line, "cnonce"), "auth", "INVITE",
                kRequestUri)));
        EXPECT_TRUE(user->reports.empty()) << "the challenge itself is not reported";

        Deliver(ResponseTo(retry, 200));
        EXPECT_EQ(user->reports, (std::vector<Report>{{200, true}}));
        EXPECT_EQ(user->sources, (std::vector<sip::abstract_client_transaction*>{handle.get()}));
        RunOnMainQueue([] { sip::clear_client_transactions(); });
    }
}

TEST_F(SipRequestTest, AChallengeThatIsNotAnsweredReachesTheUserAsTheFinalResponse)
{
    const std::string challenge =
        "WWW-Authenticate: Digest realm=\"example.net\",nonce=\"n1\",algorithm=MD5,qop=\"auth\"\r\n";
    struct Case {
        const char* name;
        // Challenges delivered in turn; the last one is the one the user must see.
        std::vector<std::string> challenges;
        std::size_t requests;
    };
    const Case cases[] = {
        {"a second challenge after the retry", {challenge, challenge}, 2},
        {"a 401 without any challenge", {""}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user = utils::make_counted<RecordingUser>();
        if (utils::ref<SipCaptureSender> s = route.Sender(kAddresses[0]))
            s->Clear();
        sip::request_handle_ref handle = SendWithCredentials();
        Settle();
        for (const std::string& extra : c.challenges) {
            ASSERT_FALSE(Sent("INVITE").empty());
            Deliver(ResponseTo(Sent("INVITE").back(), 401, extra));
        }
        EXPECT_EQ(Sent("INVITE").size(), c.requests);
        EXPECT_EQ(user->reports, (std::vector<Report>{{401, true}}));
        EXPECT_EQ(user->sources, (std::vector<sip::abstract_client_transaction*>{handle.get()}));
        RunOnMainQueue([] { sip::clear_client_transactions(); });
    }
}

TEST_F(SipRequestTest, AnAuthIntAnswerHashesTheRequestsRealBody)
{
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n";
    SendWithCredentials(sdp);
    Settle();
    ASSERT_EQ(Sent("INVITE").size(), 1u);
    Deliver(ResponseTo(Sent("INVITE")[0], 401,
        "WWW-Authenticate: Digest realm=\"example.net\",nonce=\"n1\",algorithm=MD5,qop=\"auth-int\"\r\n"));
    ASSERT_EQ(Sent("INVITE").size(), 2u);
    const std::string retry = Sent("INVITE")[1];
    EXPECT_NE(retry.find("\r\n\r\n" + sdp), std::string::npos) << "the body goes out again";
    const std::string line = Authorization(retry);
    EXPECT_EQ(Param(line, "qop"), "auth-int");
    EXPECT_EQ(Param(line, "response"),
        digest::view(digest::response(kHash, "n1", "00000001", Param(line, "cnonce"), "auth-int", "INVITE",
            kRequestUri, sdp)));
    Deliver(ResponseTo(retry, 200));
}

TEST_F(SipRequestTest, ACancelAfterTheChallengeReachesTheRetriedRequest)
{
    sip::request_handle_ref handle = SendWithCredentials();
    Settle();
    Deliver(ResponseTo(Sent("INVITE")[0], 401,
        "WWW-Authenticate: Digest realm=\"example.net\",nonce=\"n1\",algorithm=MD5,qop=\"auth\"\r\n"));
    ASSERT_EQ(Sent("INVITE").size(), 2u);
    const std::string retry = Sent("INVITE")[1];
    Deliver(ResponseTo(retry, 180));
    ASSERT_TRUE(Cancel(handle));
    Settle();

    const std::vector<std::string> cancels = Sent("CANCEL");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(Branch(cancels[0]), Branch(retry));
    EXPECT_EQ(HeaderLine(cancels[0], "CSeq"), "CSeq: 2 CANCEL");
    Deliver(ResponseTo(cancels[0], 200));
    Deliver(ResponseTo(retry, 487));
    EXPECT_EQ(user->reports, (std::vector<Report>{{180, true}, {487, true}}));
}

TEST_F(SipRequestTest, AnOperationRunsOnAPoolThreadAndIsLetGoOfThere)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::optional<std::thread::id> ran_on;
    Testing::Gate ran;
    auto probe = std::make_shared<int>(0);
    ASSERT_TRUE(sip::call_on_thread_pool([&, probe] {
        ran_on = std::this_thread::get_id();
        ran.Open();
    }));
    ASSERT_TRUE(ran.Wait());
    ASSERT_TRUE(pool.WaitIdle(Testing::kPatience));
    EXPECT_NE(*ran_on, caller);
    EXPECT_EQ(probe.use_count(), 1);

    Platform::Sync::WorkerPool stopped(1, 1);
    stopped.Stop();
    sip::set_thread_pool(&stopped);
    bool refused_ran = false;
    EXPECT_FALSE(sip::call_on_thread_pool([&refused_ran, probe] { refused_ran = true; }));
    EXPECT_FALSE(refused_ran);
    EXPECT_EQ(probe.use_count(), 1);
    sip::set_thread_pool(&pool);
}

} // namespace
