// The authenticator on the virtual clock: which scheme a request is challenged with, the
// Digest check and its answers (continuation, 401, 400), the nonce table's lifetime,
// replay rules and ceiling, and the Authorization line the stack answers a challenge with.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/authentication.h"
#include "Components/MediaServer/tests/Flatten.h"
#include "Components/MediaServer/tests/SipParseSupport.h"
#include "Components/MediaServer/utils/digest.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/MediaServiceFixture.h"

#include <arpa/inet.h>

namespace {

using sip::testing::flatten;

// The realm, request URI and password hash shared by the default account, the default credentials
// and each request. The hash covers user name, realm and password together, so a changed name or
// realm needs its own hash to pass. It is built from kRealm and must stay below it, since objects
// at namespace scope are initialised in the order of their definitions within a file.
const std::string kRealm = "example.com";
const std::string kUri = "sip:7000@example.com";
const std::string kHash = std::string(digest::view(digest::user_ha1("alice", kRealm, "secret")));

// What the authenticator did with one request: the response it sent, or the account whose
// continuation ran (and with which responder).
struct Outcome {
    int status = 0; // 0: no response sent
    std::string reason;
    std::string lines;
    // Set by the continuation that Account() builds, not by the responder.
    std::string continued;
    // Counted, because a second response would otherwise just overwrite the first unnoticed.
    int responses = 0;
};

// Takes the place of a server transaction: it hands out the request and keeps what would have been
// sent. It is reference counted because the authenticator and the continuation take it as a
// counted reference.
class RecordingResponder final : public utils::refcounted_impl<sip::abstract_server_transaction> {
public:
    explicit RecordingResponder(sip::message_ref request) : request_(std::move(request)) {}

    sip::server_transaction_user_ref set_user(sip::server_transaction_user_ref) override { return nullptr; }
    void send_response(int status, sip::text_arg reason, sip::part_ref header_block, sip::part_ref second_header_part,
        sip::part_ref body_part) override
    {
        // The authenticator is expected to put its header lines in the second header part only, so
        // the other two parts must be empty.
        EXPECT_FALSE(header_block);
        EXPECT_FALSE(body_part);
        outcome.status = status;
        outcome.reason = std::string(reason.view());
        // Flattened to a string at once, so the checks do not depend on the parts afterwards.
        outcome.lines = flatten(second_header_part);
        ++outcome.responses;
    }
    sip::message_ref request() const override { return request_; }

    Outcome outcome;

private:
    sip::message_ref request_;
};

// The Digest credentials of a request, as a client would write them; the response is
// computed from the password unless given.
struct Credentials {
    std::string username = "alice";
    std::string realm = kRealm;
    std::string nonce;
    std::string uri = kUri;
    // Without a value, qop, nc and cnonce all leave the line together, and the response is
    // computed in the form that has no qop.
    std::optional<std::string> qop = "auth";
    std::string nc = "00000001";
    std::string cnonce = "0a4f113b";
    // Without a value the parameter is left out and the response is computed as for MD5.
    std::optional<std::string> algorithm;
    // Stands for the password and is never written on the line; another value here gives a
    // well-formed but wrong response.
    std::string hash = kHash;
    std::optional<std::string> response; // "" leaves the parameter out

    // Method and body must be those of the request that will carry the line, since both can enter
    // the response. The line ends in CRLF, so it can be inserted among the headers as it is.
    std::string Line(const std::string& method, const std::string& body) const
    {
        std::string line = "Authorization: Digest username=\"" + username + "\", realm=\"" + realm + "\", nonce=\""
            + nonce + "\", uri=\"" + uri + "\"";
        if (algorithm)
            line += ", algorithm=" + *algorithm;
        if (qop)
            line += ", qop=" + *qop + ", nc=" + nc + ", cnonce=\"" + cnonce + "\"";
        std::string answer;
        if (response) {
            answer = *response;
        } else {
            // With MD5 the key is the stored hash itself; with MD5-sess it also depends on nonce
            // and cnonce, so it has to be computed after both are set.
            const digest::hex ha1 = digest::session_key(hash, algorithm.value_or("MD5"), nonce, cnonce);
            // The URI digested is the one written in the credentials, which lets a row spell it
            // differently from the request line and still give a consistent response.
            answer = std::string(digest::view(digest::response(digest::view(ha1), nonce, nc, cnonce,
                qop ? std::optional<std::string_view>(*qop) : std::nullopt, method, uri, body)));
        }
        // Only an explicit empty response gets here empty; a computed one has its digits.
        if (!answer.empty())
            line += ", response=\"" + answer + "\"";
        return line + "\r\n";
    }
};

struct Request {
    std::string method = "INVITE";
    std::string user_agent;
    std::string authorization; // a whole line, or none
    std::string body;

    // Builds the whole datagram. The request line carries kUri, which the credentials have to name
    // as well.
    std::string Text() const
    {
        std::string text = method + " " + kUri + " SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKa1\r\n"
            "From: <sip:alice@example.com>;tag=f1\r\n"
            "To: <" + kUri + ">\r\n"
            "Call-ID: c1@10.0.0.7\r\n"
            "CSeq: 1 " + method + "\r\n";
        if (!user_agent.empty())
            text += "User-Agent: " + user_agent + "\r\n";
        // Brings its own line end; an empty string adds no line.
        text += authorization;
        if (!body.empty())
            text += "Content-Type: application/sdp\r\n";
        // The length is the body's size in bytes, so a request without a body says 0 and ends at
        // the blank line.
        return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
};

// The nonces of the Digest challenge lines, in order.
std::vector<std::string> Nonces(const std::string& lines)
{
    // The pattern would also match inside cnonce="...", so this is meant for challenge lines,
    // which have no cnonce. An NTLM line yields nothing.
    static const std::regex nonce("nonce=\"([^\"]*)\"");
    std::vector<std::string> found;
    for (std::sregex_iterator i(lines.begin(), lines.end(), nonce), end; i != end; ++i)
        found.push_back((*i)[1]);
    return found;
}

// Drives the authenticator with real datagrams. The usual path is FreshNonce() for a nonce from a
// genuine challenge, Credentials::Line() for the client's reply, and Answer() to send it through
// Authenticate(). The nonce and failure tables are shared by all tests and are touched only on the
// main queue, so the fixture reaches them through RunOnMainQueue.
class SipAuthenticationTest : public Testing::MediaServiceFixture {
protected:
    void TearDown() override
    {
        // Done before the base class is torn down, while the main queue can still be used. A
        // ceiling lowered by one test would otherwise drop the nonces of the next, and failures
        // left over would bring its holds forward.
        RunOnMainQueue([] {
            sip::nonces().clear();
            sip::nonces().set_ceiling(sip::default_nonce_ceiling);
            sip::auth_failures().clear();
            sip::auth_failures().set_limits({});
        });
        Testing::MediaServiceFixture::TearDown();
    }

    // The continuation captures the fixture and notes which account passed and with which
    // responder. A different realm with the default hash is fine for tests that only look at
    // challenges, but no credentials for that realm would pass.
    sip::auth_account Account(const std::string& name, const std::string& realm = kRealm,
        const std::string& hash = kHash)
    {
        return {name, realm, hash, [this, name](sip::abstract_server_transaction_ref r) {
                    continuedWith = r;
                    last.continued = name;
                }};
    }

    Outcome Authenticate(const Request& request, const sip::auth_accounts& accounts, const char* source = "10.0.0.7")
    {
        sip::message_ref m = sip::test::datagram(request.Text());
        EXPECT_TRUE(m) << request.Text();
        // A text that does not parse has already failed the test; returning here avoids using a
        // null message.
        if (!m)
            return {};
        // The datagram comes from text, so its sender is filled in by hand; wrong answers are
        // counted per account and source address.
        m->source.sin_family = AF_INET;
        m->source.sin_addr.s_addr = ::inet_addr(source);
        auto responder = utils::make_counted<RecordingResponder>(m);
        // Cleared before the call, because the continuation writes into it during the call while
        // the responder's part is copied in afterwards.
        last = {};
        continuedWith = nullptr;
        // The lambda refers to locals and the outcome is read right below, so the work must be
        // finished when RunOnMainQueue returns.
        RunOnMainQueue([&] { sip::authenticate(responder, accounts); });
        last.status = responder->outcome.status;
        last.reason = responder->outcome.reason;
        last.lines = responder->outcome.lines;
        last.responses = responder->outcome.responses;
        if (continuedWith) {
            EXPECT_EQ(continuedWith.get(), responder.get()) << "the continuation answers through the request's responder";
        }
        // Exactly one of the two happened.
        EXPECT_EQ(last.responses + (last.continued.empty() ? 0 : 1), 1);
        return last;
    }

    // A nonce of a challenge just sent for the accounts' realm.
    std::string FreshNonce()
    {
        // A request without credentials. Each call also adds an entry to the nonce table and
        // overwrites last.
        const Outcome challenged = Authenticate(Request{}, {Account("alice")});
        const std::vector<std::string> nonces = Nonces(challenged.lines);
        EXPECT_EQ(nonces.size(), 1u);
        // With no nonce found the check above has failed already; the empty string avoids calling
        // front() on an empty vector.
        return nonces.empty() ? std::string() : nonces.front();
    }

    // The line is computed for the same method and body that the request then carries, so with
    // auth-int the response covers the real body.
    Outcome Answer(const Credentials& c, const sip::auth_accounts& accounts, const std::string& body = {},
        const char* source = "10.0.0.7")
    {
        Request r;
        r.body = body;
        r.authorization = c.Line(r.method, body);
        return Authenticate(r, accounts, source);
    }

    std::size_t TableSize()
    {
        std::size_t size = 0;
        RunOnMainQueue([&] { size = sip::nonces().size(); });
        return size;
    }

    // Overwritten by each Authenticate(), including the one inside FreshNonce(); callers keep the
    // returned copy.
    Outcome last;
    // Keeps the responder alive until the next request or the end of the test.
    sip::abstract_server_transaction_ref continuedWith;
};

TEST_F(SipAuthenticationTest, RequestsWithoutUsableCredentialsAreChallengedInTheSchemeTheClientSpeaks)
{
    // The nonce differs each time, so the line is matched by pattern: 22 to 32 lower-case hex
    // digits, everything else exact.
    const std::regex digest_line("WWW-Authenticate: Digest realm=\"example\\.com\",nonce=\"[0-9a-f]{22,32}\","
                                 "algorithm=MD5,qop=\"auth\"\r\n");
    const std::string ntlm_line =
        "WWW-Authenticate: NTLM realm=\"example.com\", targetname=\"example.com\", qop=\"auth\"\r\n";
    struct row {
        const char* what;
        std::string user_agent;
        std::string authorization;
        bool ntlm;
    };
    // Neither the User-Agent nor the credentials sent change the answer in these rows: each gets a
    // Digest challenge. Credentials of another scheme are treated as missing, not as malformed, so
    // they bring 401 and not 400.
    const row rows[] = {
        {"no User-Agent", "", "", false},
        {"an NTLM client, without an NTLM package", "RTC/1.3", "", false},
        {"RTC and nothing after it", "RTC", "", false},
        {"NTLM credentials count as none", "Softphone/2", "Authorization: NTLM qop=\"auth\", realm=\"example.com\", "
                                                         "opaque=\"\", gssapi-data=\"\"\r\n", false},
        {"credentials of a scheme not served", "", "Authorization: Basic YWxpY2U6c2VjcmV0\r\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        Request request;
        request.user_agent = r.user_agent;
        request.authorization = r.authorization;
        const Outcome o = Authenticate(request, {Account("alice")});
        EXPECT_EQ(o.status, 401);
        // The authenticator passes no reason text of its own.
        EXPECT_EQ(o.reason, "");
        if (r.ntlm)
            EXPECT_EQ(o.lines, ntlm_line);
        else
            EXPECT_TRUE(std::regex_match(o.lines, digest_line)) << o.lines;
    }
}

TEST_F(SipAuthenticationTest, OneChallengePerDistinctRealmInByteOrder)
{
    // Three accounts in the realms b, a and b give two challenges, with a first although it was
    // listed second.
    const Outcome o = Authenticate(Request{}, {Account("x", "b"), Account("y", "a"), Account("z", "b")});
    EXPECT_EQ(o.status, 401);
    const std::vector<std::string> nonces = Nonces(o.lines);
    // Stops the test here, since the lines below index both nonces.
    ASSERT_EQ(nonces.size(), 2u);
    EXPECT_NE(nonces[0], nonces[1]);
    EXPECT_EQ(o.lines, "WWW-Authenticate: Digest realm=\"a\",nonce=\"" + nonces[0] + "\",algorithm=MD5,qop=\"auth\"\r\n"
                       "WWW-Authenticate: Digest realm=\"b\",nonce=\"" + nonces[1] + "\",algorithm=MD5,qop=\"auth\"\r\n");
    // Each challenge line has its own nonce and so its own table entry.
    EXPECT_EQ(TableSize(), 2u);

    // Without accounts there is no realm to challenge for: still 401, but with no challenge line.
    const Outcome none = Authenticate(Request{}, {});
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.lines, "");
}

TEST_F(SipAuthenticationTest, DigestCheckOutcomes)
{
    // Bob's password differs from Alice's, so his credentials can pass only against his own
    // account.
    const std::string kBob = std::string(digest::view(digest::user_ha1("bob", kRealm, "other")));
    struct row {
        const char* what;
        Credentials credentials;
        std::string body;
        int status;            // 0: a continuation ran
        const char* continued; // whose
    };
    // Starts from credentials that would pass and applies one change, so a row's result follows
    // from that change alone.
    auto with = [](auto change) {
        Credentials c;
        change(c);
        return c;
    };
    // Credentials that are readable but wrong bring 401 with a new challenge; those that cannot be
    // read, or that name another request's URI, bring 400. User names are unescaped before they
    // are compared: al%69ce is alice, since %69 is the letter i, while %ff alone is no UTF-8. User
    // name and realm are then compared with letter case. The URI EXAMPLE.COM passes because hosts
    // compare without letter case and the response was computed over the URI as the client wrote
    // it. The nonce count may have eight digits, so nine bring 400.
    const row rows[] = {
        {"valid", {}, "", 0, "alice"},
        {"valid without qop", with([](Credentials& c) { c.qop.reset(); }), "", 0, "alice"},
        {"the session algorithm", with([](Credentials& c) { c.algorithm = "MD5-sess"; }), "", 0, "alice"},
        {"the second account matches", with([&](Credentials& c) { c.username = "bob"; c.hash = kBob; }), "", 0, "bob"},
        {"an escaped user name", with([](Credentials& c) { c.username = "al%69ce"; }), "", 0, "alice"},
        {"the same URI written otherwise", with([](Credentials& c) { c.uri = "sip:7000@EXAMPLE.COM"; }), "", 0,
            "alice"},
        {"auth-int over the real body", with([](Credentials& c) { c.qop = "auth-int"; }), "v=0\r\n", 0, "alice"},
        {"unknown nonce", with([](Credentials& c) { c.nonce = "0123456789abcdef"; }), "", 401, nullptr},
        {"wrong password", with([](Credentials& c) { c.hash = std::string(32, '0'); }), "", 401, nullptr},
        {"realm in other letter case", with([](Credentials& c) { c.realm = "Example.com"; }), "", 401, nullptr},
        {"user name in other letter case", with([](Credentials& c) { c.username = "Alice"; }), "", 401, nullptr},
        {"unknown user", with([](Credentials& c) { c.username = "carol"; }), "", 401, nullptr},
        {"a 31-character response", with([](Credentials& c) { c.response = std::string(31, 'a'); }), "", 400,
            nullptr},
        {"no response", with([](Credentials& c) { c.response = ""; }), "", 400, nullptr},
        {"the uri of another request", with([](Credentials& c) { c.uri = "sip:7001@example.com"; }), "", 400,
            nullptr},
        {"a cut escape in the user name", with([](Credentials& c) { c.username = "alice%4"; }), "", 400, nullptr},
        {"a bad escape in the user name", with([](Credentials& c) { c.username = "%zzalice"; }), "", 400, nullptr},
        {"a user name that is no UTF-8", with([](Credentials& c) { c.username = "%ff"; }), "", 400, nullptr},
        {"a nonce count too long to read", with([](Credentials& c) { c.nc = "000000001"; }), "", 400, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        Credentials c = r.credentials;
        // Rows with a nonce of their own keep it. The others get a new one each, because they all
        // send count 00000001, which a nonce accepts only once.
        if (c.nonce.empty())
            c.nonce = FreshNonce();
        const Outcome o = Answer(c, {Account("alice"), Account("bob", kRealm, kBob)}, r.body);
        EXPECT_EQ(o.status, r.status);
        EXPECT_EQ(o.continued, r.continued ? r.continued : "");
        // Both accounts share one realm, so there is one new nonce and not two.
        if (r.status == 401) {
            EXPECT_EQ(Nonces(o.lines).size(), 1u) << "fresh challenges";
        }
        // A malformed request gets no challenge, so the client is not invited to try again.
        if (r.status == 400) {
            EXPECT_EQ(o.lines, "");
        }
    }
}

TEST_F(SipAuthenticationTest, AnAccountWithAShortHashMatchesNothing)
{
    Credentials c;
    c.nonce = FreshNonce();
    // The client's hash is the account's 31 digits padded with a zero. If the short hash were
    // padded in the same way, this response could match.
    c.hash = kHash.substr(0, 31) + "0";
    const Outcome o = Answer(c, {Account("alice", kRealm, kHash.substr(0, 31))});
    // The request itself is well formed, so the answer is the same as for a wrong password.
    EXPECT_EQ(o.status, 401);
}

TEST_F(SipAuthenticationTest, AReplayedOrLowerNonceCountIsChallengedAgain)
{
    struct step {
        std::optional<std::string> qop;
        const char* nc;
        int status;
    };
    // With qop the counts 1, 3 and A pass: gaps are allowed, and A is read as hexadecimal ten, so
    // 9 after it is too low. A refused count does not spoil the nonce, as 3 still passes after the
    // repeated 1. Without qop the line carries no count, so nothing could tell a second use from a
    // replay.
    const struct {
        const char* what;
        std::vector<step> steps;
    } cases[] = {
        {"with qop each count must be above those accepted",
            {{"auth", "00000001", 0}, {"auth", "00000001", 401}, {"auth", "00000003", 0}, {"auth", "00000002", 401},
                {"auth", "0000000A", 0}, {"auth", "00000009", 401}}},
        {"without qop a nonce is accepted once", {{std::nullopt, "", 0}, {std::nullopt, "", 401}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One nonce serves all steps of a case; the new challenges that come with the 401 answers
        // are not used.
        const std::string nonce = FreshNonce();
        for (const step& s : c.steps) {
            Credentials credentials;
            credentials.nonce = nonce;
            credentials.qop = s.qop;
            credentials.nc = s.nc;
            const Outcome o = Answer(credentials, {Account("alice")});
            EXPECT_EQ(o.status, s.status) << "nc " << s.nc;
            if (s.status == 401) {
                EXPECT_EQ(Nonces(o.lines).size(), 1u);
            }
        }
    }
}

TEST_F(SipAuthenticationTest, ANonceLivesItsTicksFromTheChallengeWhateverItAnswered)
{
    Credentials c;
    c.nonce = FreshNonce();
    // Exactly one, as the previous test's teardown emptied the table.
    EXPECT_EQ(TableSize(), 1u);

    AdvanceTicks(sip::nonce_lifetime_ticks - 1);
    // Uses up count 1 shortly before the end of the lifetime.
    EXPECT_EQ(Answer(c, {Account("alice")}).status, 0) << "still valid";

    // The success did not restart the lifetime: it ends 5000 to 5001 ticks after the challenge.
    AdvanceTicks(2);
    // The entry goes by the clock alone; no request came in between to trigger it.
    EXPECT_EQ(TableSize(), 0u);
    // Above the accepted count, so the 401 below comes from the expired nonce and not from the
    // replay rule.
    c.nc = "00000002";
    const Outcome o = Answer(c, {Account("alice")});
    EXPECT_EQ(o.status, 401);
    EXPECT_EQ(Nonces(o.lines).size(), 1u);
}

TEST_F(SipAuthenticationTest, PastTheCeilingTheOldestNonceIsDropped)
{
    // Set before the first nonce is issued, so the fourth one pushes out the first.
    RunOnMainQueue([] { sip::nonces().set_ceiling(3); });
    std::vector<std::string> issued;
    for (int i = 0; i < 4; ++i)
        issued.push_back(FreshNonce());
    EXPECT_EQ(TableSize(), 3u);

    Credentials c;
    // The credentials keep count 00000001 throughout, since counts are kept per nonce.
    c.nonce = issued[0];
    EXPECT_EQ(Answer(c, {Account("alice")}).status, 401) << "the oldest was dropped";
    // That answer's challenge dropped the next oldest in turn; the newest still pass.
    for (std::size_t i = 2; i < issued.size(); ++i) {
        c.nonce = issued[i];
        EXPECT_EQ(Answer(c, {Account("alice")}).status, 0) << i;
    }
    // Must come after the loop: this 401 issues another nonce, which pushes out issued[2].
    // Accepted answers issue none, so the loop itself leaves the table as it was.
    c.nonce = issued[1];
    EXPECT_EQ(Answer(c, {Account("alice")}).status, 401);
}

TEST_F(SipAuthenticationTest, AuthenticateAccountGivesTheResponderOnlyWhenTheCredentialsPass)
{
    Credentials c;
    c.nonce = FreshNonce();
    for (const bool valid : {true, false}) {
        if (!valid)
            c.hash = std::string(32, '1');
        Request r;
        r.authorization = c.Line(r.method, "");
        auto responder = utils::make_counted<RecordingResponder>(sip::test::datagram(r.Text()));
        sip::abstract_server_transaction_ref result;
        // The single-account form returns its result directly and needs no continuation.
        RunOnMainQueue([&] { result = sip::authenticate_account(responder, "alice", kRealm, kHash); });
        EXPECT_EQ(result.get(), valid ? responder.get() : nullptr);
        // A caller that gets null has nothing left to send, since the 401 has already gone out; on
        // success no response has been sent yet.
        EXPECT_EQ(responder->outcome.status, valid ? 0 : 401);
        // The second pass reuses the nonce with a higher count, so only the wrong hash can be the
        // cause of its refusal.
        c.nc = "00000002";
    }
}

// Ticks are passed in as plain numbers, so this needs neither fixture nor clock. failed() returns
// the seconds of a hold that this failure starts, or 0 if it starts none.
TEST(SipAuthFailureTable, HoldsStartAtTheLimitWithinTheWindowAndDoubleToTheCap)
{
    constexpr std::uint64_t kTicksPerSecond = 1000 / utils::tick_ms;
    sip::auth_failure_table table;
    // Three failures within 60 seconds start a hold.
    table.set_limits({3, 60});
    const std::uint32_t source = 1, other = 2;
    std::uint64_t tick = 1000;

    // Two failures, then the window passes over them: the third starts nothing.
    EXPECT_EQ(table.failed("alice", source, tick), 0u);
    EXPECT_EQ(table.failed("alice", source, tick + 1), 0u);
    // The first failure is now 60 seconds and one tick old, the second exactly 60 seconds, and
    // neither counts any more.
    tick += 60 * kTicksPerSecond + 1;
    EXPECT_EQ(table.failed("alice", source, tick), 0u);
    EXPECT_FALSE(table.held("alice", source, tick));

    // Each hold once the count is reached again after the last ended: twice the last, up to the cap.
    std::vector<std::uint32_t> holds;
    for (int round = 0; round < 8; ++round) {
        std::uint32_t hold = 0;
        // Stops at the first hold. The failure just above is still within the window, so round 0
        // may need fewer than three calls.
        for (int i = 0; i < 3 && hold == 0; ++i)
            hold = table.failed("alice", source, tick);
        holds.push_back(hold);
        // The hold covers its last tick and is over exactly hold seconds after it began, which the
        // last check of the round confirms.
        EXPECT_TRUE(table.held("alice", source, tick + hold * kTicksPerSecond - 1)) << round;
        EXPECT_FALSE(table.held("bob", source, tick)) << "another account";
        EXPECT_FALSE(table.held("alice", other, tick)) << "another source";
        // Returns 0 although the source is held: 0 means that no new hold starts, not that the
        // account is free.
        EXPECT_EQ(table.failed("alice", source, tick + 1), 0u) << "failures while held count for nothing";
        // Goes straight to the end of the hold. The doubling carries over from round to round, as
        // no success comes in between.
        tick += hold * kTicksPerSecond;
        EXPECT_FALSE(table.held("alice", source, tick)) << round;
    }
    // Each is twice the one before until 1920, whose double, 3840, is cut to the cap of 3600.
    EXPECT_EQ(holds, (std::vector<std::uint32_t>{60, 120, 240, 480, 960, 1920, 3600, 3600}));

    // A success forgets the count and the doubling.
    EXPECT_EQ(table.failed("alice", source, tick), 0u);
    // Drops the whole entry, so the next hold is the first length again and not 3600.
    table.succeeded("alice", source);
    EXPECT_EQ(table.size(), 0u);
    // The third call starts the hold, and its value is the one kept. This hold must stay in force,
    // because the last check of the test relies on it.
    std::uint32_t hold = 0;
    for (int i = 0; i < 3; ++i)
        hold = table.failed("alice", source, tick);
    EXPECT_EQ(hold, sip::first_hold_seconds);

    // A limit of 0 holds nothing; past the ceiling entries that hold nothing go first.
    sip::auth_failure_table open;
    open.set_limits({0, 60});
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(open.failed("alice", source, tick), 0u);
    // With counting switched off, failures are not even recorded.
    EXPECT_EQ(open.size(), 0u);
    // Room for two: the held entry of alice and one other. Ten failures from ten addresses start
    // no hold, so they push out each other and not alice.
    table.set_ceiling(2);
    for (std::uint32_t address = 10; address < 20; ++address)
        (void)table.failed("mallory", address, tick);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_TRUE(table.held("alice", source, tick)) << "the hold outlived the flood of names";
}

TEST_F(SipAuthenticationTest, GuessesFromOneSourceAreHeldAndToldOnceWhileAnotherSourceSignsIn)
{
    // Collects the event log in memory. The sink is added before the log is opened and removed
    // after it is closed, so it is in place for as long as the log is open.
    const auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    utils::open_event_log();
    // Picks out the warnings, each by its first insert if it has one and otherwise by its text.
    const auto warnings = [&] {
        std::vector<std::string> texts;
        for (const Platform::EventLog::EventEntry& entry : events->Entries())
            if (entry.type == Platform::EventLog::EventType::Warning)
                texts.push_back(entry.inserts.empty() ? entry.text : entry.inserts.front());
        return texts;
    };

    // The defaults: ten wrong answers within a minute. Each is a new guess at one nonce.
    Credentials guess;
    guess.nonce = FreshNonce();
    guess.hash = std::string(32, '1');
    for (int i = 1; i <= 10; ++i) {
        // The index gives the digits 1 to 9 and then A, hexadecimal ten, so each guess has a
        // higher count than the one before.
        guess.nc = "0000000" + std::string(1, "123456789A"[i - 1]);
        // The tenth wrong answer still gets 401; the hold it starts shows from the next request
        // on.
        EXPECT_EQ(Answer(guess, {Account("alice")}).status, 401) << i;
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Answer(guess, {Account("alice")}).status, 403) << "held: " << i;
    Credentials right;
    // A request without credentials is still challenged during the hold, so a new nonce can be had
    // from the held address.
    right.nonce = FreshNonce();
    EXPECT_EQ(Answer(right, {Account("alice")}).status, 403) << "even the right answer, from there";
    // The same line passes from another address: the hold goes by account and source together, and
    // the refused attempt used up neither the nonce nor its count.
    EXPECT_EQ(Answer(right, {Account("alice")}, {}, "10.0.0.8").continued, "alice") << "from another source";
    // One warning for the whole hold; the six refused requests added none.
    EXPECT_EQ(warnings(), std::vector<std::string>{"SIP authentication of account alice from 10.0.0.7 failed 10 times "
                                                   "within 60 seconds: its requests from there are refused for 60 seconds"});

    // The hold ends after its minute; the right answer then ends the count.
    AdvanceTicks(120);
    // The earlier nonce has had its count 1 accepted from the other address, so sending that count
    // again would be a replay.
    right.nonce = FreshNonce();
    EXPECT_EQ(Answer(right, {Account("alice")}).continued, "alice");
    RunOnMainQueue([] { EXPECT_EQ(sip::auth_failures().size(), 0u) << "successes leave nothing to count"; });

    // An address no account owns (an empty hash) is challenged like one, and its guesses held alike.
    guess.nonce = FreshNonce();
    guess.username = "9999";
    // The empty hash can match no response, so the null continuation is never called.
    const sip::auth_accounts nobody{{"9999", kRealm, "", nullptr}};
    for (int i = 1; i <= 10; ++i) {
        guess.nc = "0000000" + std::string(1, "123456789A"[i - 1]);
        EXPECT_EQ(Answer(guess, nobody).status, 401) << i;
    }
    // Refused exactly as a real account would be, so the answers do not reveal that the address
    // has no owner.
    EXPECT_EQ(Answer(guess, nobody).status, 403);
    EXPECT_EQ(warnings().size(), 2u);

    utils::close_event_log();
    Platform::EventLog::RemoveSink(events);
}

// The client side: the Authorization line answering a challenge. The record points into
// the text, which must outlive it.
sip::challenge Parsed(std::string&&) = delete;
// The deleted overload above makes a temporary string, or a literal converted to one, an error at
// compile time; the record would otherwise point into freed text.
sip::challenge Parsed(const std::string& text)
{
    sip::challenge c;
    EXPECT_NE(sip::parse_challenge(c, text.data(), text.data() + text.size()), nullptr) << text;
    return c;
}

// Looks for the quoted form first, because the bare pattern would also match a quoted value and
// return its quotes. The leading comma and blank keep nonce from matching inside cnonce, and also
// mean that the first parameter of a line, the realm, cannot be found.
std::string Param(const std::string& line, const std::string& name)
{
    const std::regex quoted(", " + name + "=\"([^\"]*)\"");
    const std::regex bare(", " + name + "=([^,\r]*)");
    std::smatch m;
    if (std::regex_search(line, m, quoted) || std::regex_search(line, m, bare))
        return m[1];
    return "<none>";
}

class SipDigestAnswerTest : public Testing::MediaServiceFixture {};

TEST_F(SipDigestAnswerTest, TheLineCarriesTheChallengesValuesAndTheComputedResponse)
{
    const std::string text = "Digest realm=\"testrealm@host.com\", nonce=\"dcbdc0a96b4eb3b8587296442b31dbc51e\", "
                             "qop=\"auth,auth-int\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
    const std::string body = "v=0\r\n";
    // The arguments are user name, password hash, URI, method, challenge, whether a proxy asked,
    // and the body.
    const std::string line = flatten(sip::digest_authorization("Mufasa", "939e7578ed9e3c518a452acee763bce9",
        "/dir/index.html", "GET", Parsed(text), false, body));
    // The cnonce is made anew for each line, so it is read back from the line and the expected
    // response computed with it.
    const std::string cnonce = Param(line, "cnonce");
    ASSERT_TRUE(std::regex_match(cnonce, std::regex("[0-9a-f]{22,32}"))) << line;
    const std::string response = std::string(digest::view(digest::response("939e7578ed9e3c518a452acee763bce9",
        "dcbdc0a96b4eb3b8587296442b31dbc51e", "00000001", cnonce, "auth", "GET", "/dir/index.html", body)));
    // Compares the line as a whole, including the order of the parameters and the two blanks after
    // the colon. The offer auth,auth-int is answered with its first option, unquoted, and the
    // opaque value comes back unchanged.
    EXPECT_EQ(line, "Authorization:  Digest realm=\"testrealm@host.com\", username=\"Mufasa\", "
                    "nonce=\"dcbdc0a96b4eb3b8587296442b31dbc51e\", uri=\"/dir/index.html\", cnonce=\"" + cnonce
                    + "\", qop=auth, nc=00000001, algorithm=MD5, opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
                      "response=\"" + response + "\"\r\n");

    const std::string proxy = flatten(sip::digest_authorization("Mufasa", "939e7578ed9e3c518a452acee763bce9",
        "/dir/index.html", "GET", Parsed(text), true));
    // A search that may match only at position 0 is a test of how the line begins.
    EXPECT_EQ(proxy.rfind("Proxy-Authorization:  Digest realm=", 0), 0u) << proxy;
}

TEST_F(SipDigestAnswerTest, TheQopIsChosenFromTheOffer)
{
    struct row {
        const char* options; // the challenge's qop parameter as written, or none
        const char* chosen;  // or none: no qop, no cnonce, no algorithm in the answer
    };
    // Options are tried from left to right, and auth or auth-int is taken where it stands first.
    // An auth-conf followed by a comma is passed over, but is taken when it is the last option.
    // The last option is taken as written except for blanks after it, so "auth-conf, x " gives x
    // with its leading blank. If nothing follows the last comma, there is no qop.
    const row rows[] = {
        {"\"auth-int,auth\"", "auth-int"},
        {"\"auth ,auth-int\"", "auth"},
        {"\"auth-conf\"", "auth-conf"},
        {"auth", "auth"},
        {"\"auth-conf, x \"", " x"},
        {"\"auth-conf,\"", nullptr},
        {"\"\"", nullptr},
        {nullptr, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.options ? r.options : "no qop");
        std::string text = "Digest realm=\"r\", nonce=\"n\"";
        if (r.options)
            text += std::string(", qop=") + r.options;
        const std::string line =
            flatten(sip::digest_authorization("u", std::string(32, 'a'), "sip:x@y", "INVITE", Parsed(text), false));
        const std::string cnonce = Param(line, "cnonce");
        if (r.chosen) {
            EXPECT_EQ(Param(line, "qop"), r.chosen);
            EXPECT_EQ(Param(line, "nc"), "00000001");
            EXPECT_EQ(Param(line, "algorithm"), "MD5");
            // The expected value is computed with the chosen option exactly as the line carries
            // it.
            EXPECT_EQ(Param(line, "response"), std::string(digest::view(digest::response(std::string(32, 'a'), "n",
                "00000001", cnonce, std::string_view(r.chosen), "INVITE", "sip:x@y"))));
        } else {
            EXPECT_EQ(Param(line, "qop"), "<none>");
            EXPECT_EQ(cnonce, "<none>");
            EXPECT_EQ(Param(line, "algorithm"), "<none>");
            // Without qop neither count nor cnonce enters the digest, so both are passed empty.
            EXPECT_EQ(Param(line, "response"), std::string(digest::view(digest::response(std::string(32, 'a'), "n",
                "", "", std::nullopt, "INVITE", "sip:x@y"))));
        }
    }
}

TEST_F(SipDigestAnswerTest, SessionKeysAndBodiesEnterTheResponse)
{
    const std::string hash = kHash;
    struct row {
        const char* what;
        std::string challenge;
        std::string body;
    };
    const row rows[] = {
        {"MD5-sess", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess, qop=\"auth\"", ""},
        {"auth-int over an SDP body", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "v=0\r\no=- 1 1 IN IP4 h\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Points into the row's own string, which lives as long as the array.
        const sip::challenge offered = Parsed(r.challenge);
        const std::string line =
            flatten(sip::digest_authorization("alice", hash, kUri, "INVITE", offered, false, r.body));
        const std::string cnonce = Param(line, "cnonce");
        // The second row names no algorithm, so the parsed default MD5 applies and the key is the
        // hash itself; in the first row the nonce and this line's cnonce enter the key.
        const digest::hex key = digest::session_key(hash, offered.algorithm.view(), "n", cnonce);
        EXPECT_EQ(Param(line, "response"), std::string(digest::view(digest::response(digest::view(key), "n",
            "00000001", cnonce, offered.qop.view(), "INVITE", kUri, r.body))));
        // The answer names the algorithm of the challenge, or MD5 if the challenge named none.
        EXPECT_EQ(Param(line, "algorithm"), offered.algorithm.str());
    }
}

TEST_F(SipDigestAnswerTest, NoLineWithoutAUsableHashOrUserName)
{
    const std::string text = "Digest realm=\"r\", nonce=\"n\"";
    const sip::challenge offered = Parsed(text);
    // A hash must have exactly 32 digits, so one fewer and one more are both refused. Each call
    // breaks a single rule, which makes clear what the refusal is for.
    EXPECT_FALSE(sip::digest_authorization("u", std::string(31, 'a'), kUri, "INVITE", offered, false));
    EXPECT_FALSE(sip::digest_authorization("u", std::string(33, 'a'), kUri, "INVITE", offered, false));
    EXPECT_FALSE(sip::digest_authorization("", std::string(32, 'a'), kUri, "INVITE", offered, false));
}

// The stack's own answer to its own challenge passes its check.
TEST_F(SipAuthenticationTest, TheStacksAnswerToItsOwnChallengePasses)
{
    const Outcome challenged = Authenticate(Request{}, {Account("alice")});
    // The parser starts at the scheme, so the header name is cut off. The result is a named string
    // because the parsed record points into it.
    const std::string line = challenged.lines.substr(std::string("WWW-Authenticate: ").size());
    const sip::challenge offered = Parsed(line);
    Request r;
    r.body = "v=0\r\n";
    // The produced line already has its header name and line end and goes into the request as it
    // is. Method, URI and body are those of the request, as the check recomputes the response from
    // them.
    r.authorization = flatten(sip::digest_authorization("alice", kHash, kUri, r.method, offered, false, r.body));
    EXPECT_EQ(Authenticate(r, {Account("alice")}).continued, "alice");
}

// URIs compare the SIP way: the credentials must name this request's URI.
TEST(SipSameUri, ComparisonRules)
{
    struct row {
        const char* a;
        const char* b;
        bool same;
    };
    // Scheme and host ignore letter case, the user part does not, and %61 equals the letter a. A
    // missing port is not the same as 5060. The parameters transport, user, maddr, ttl and method
    // must be on both sides or on neither; others, such as x, may be missing on one side but must
    // agree when both have them. Parameters and headers may come in any order, but a header on one
    // side only makes the URIs differ. Texts that are not SIP URIs must be identical.
    const row rows[] = {
        {"sip:alice@example.com", "sip:alice@example.com", true},
        {"sip:alice@example.com", "SIP:alice@EXAMPLE.com", true},
        {"sip:%61lice@example.com", "sip:alice@example.com", true},
        {"sip:Alice@example.com", "sip:alice@example.com", false},
        {"sip:alice@example.com", "sips:alice@example.com", false},
        {"sip:example.com", "sip:alice@example.com", false},
        {"sip:alice:pw@example.com", "sip:alice@example.com", false},
        {"sip:alice@example.com", "sip:alice@example.com:5060", false},
        {"sip:alice@example.com;transport=TCP;lr", "sip:alice@example.com;LR;transport=tcp", true},
        {"sip:alice@example.com;transport=udp", "sip:alice@example.com", false},
        {"sip:alice@example.com;user=phone", "sip:alice@example.com", false},
        {"sip:alice@example.com;maddr=10.0.0.1", "sip:alice@example.com", false},
        {"sip:alice@example.com;ttl=1", "sip:alice@example.com", false},
        {"sip:alice@example.com;method=INVITE", "sip:alice@example.com", false},
        {"sip:alice@example.com;x=1", "sip:alice@example.com", true},
        {"sip:alice@example.com;x=1", "sip:alice@example.com;x=2", false},
        {"sip:alice@example.com?subject=hi&priority=urgent", "sip:alice@example.com?priority=urgent&subject=hi", true},
        {"sip:alice@example.com?subject=hi", "sip:alice@example.com", false},
        {"sip:alice@example.com;x=%3b", "sip:alice@example.com;x=%3B", true},
        {"/dir/index.html", "/dir/index.html", true},
        {"/dir/index.html", "/dir/Index.html", false},
    };
    for (const row& r : rows) {
        // Checked in both directions, since a parameter or header found only on the second side
        // must count just as much as one on the first.
        EXPECT_EQ(sip::same_uri(r.a, r.b), r.same) << r.a << " vs " << r.b;
        EXPECT_EQ(sip::same_uri(r.b, r.a), r.same) << r.b << " vs " << r.a;
    }
}

} // namespace
