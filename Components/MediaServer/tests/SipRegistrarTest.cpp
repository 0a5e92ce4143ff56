// The registrar for SIP phones on the virtual clock and a settable wall clock: which account
// a REGISTER addresses, its challenge, the time granted, the stored binding and the 200, the
// phone in and out of the routing tables, and the loads that bring bindings back.
#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/MediaServer/sipendpoint/endpoint.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/sipendpoint/sip_phone.h"
#include "Components/MediaServer/sipstack/authentication.h"
#include "Components/MediaServer/sipstack/framer.h"
#include "Components/MediaServer/tests/Flatten.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"
#include "Components/MediaServer/tests/SipServerSupport.h"
#include "Components/MediaServer/utils/digest.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Hive.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using MscTree::RawKey;

// Turns seconds into the units of the stored expiry: a binding granted 600 seconds is stored as
// g_now + 600 * kSecond.
constexpr std::int64_t kSecond = sip_endpoint::wall_units_per_second;
// Some moment in 2026, as the store keeps time.
constexpr std::int64_t kStart = 134'000'000'000'000'000LL;
// The wall time that the code under test reads through TestNow. SetUp puts it back to kStart and a
// test moves it by hand, so an expiry can be compared exactly. It is separate from the clock
// TickUntil drives: a test that needs both must move both.
std::int64_t g_now = kStart;
std::int64_t TestNow()
{
    return g_now;
}

// The digest hash (HA1) of an account whose password is "secret-" plus its name. The realm is part
// of the hash, so the same name in another realm gets another value. AddPhone stores this hash and
// Answer computes credentials from it, so the two agree by construction.
std::string Hash(const std::string& name, const std::string& realm)
{
    return std::string(digest::view(digest::user_ha1(name, realm, "secret-" + name)));
}

struct Register {
    std::string to_user = "7001";
    std::string to; // a whole To value instead of the user's
    std::string uri = "sip:pbx.example";
    std::string contact = "<sip:7001@10.0.0.7:5070>"; // empty: no Contact line
    std::string expires;                              // empty: no Expires line
    std::string call_id = "r1@10.0.0.7";              // empty: no Call-ID line
    int cseq = 1;
    std::string agent;
    // Must carry its own line end, since Text puts it directly in front of Content-Length.
    std::string authorization; // a whole line
    std::string branch = "z9hG4bKr1";

    std::string Text() const
    {
        std::string text = "REGISTER " + uri + " SIP/2.0\r\n";
        text += "Via: SIP/2.0/UDP 10.0.0.7:5070;branch=" + branch + "\r\n";
        text += "From: <sip:" + to_user + "@pbx.example>;tag=f1\r\n";
        // A value in `to` replaces the To header alone; From is still built from to_user, so a
        // broken To can be tested in an otherwise well-formed request.
        text += "To: " + (to.empty() ? "<sip:" + to_user + "@pbx.example>" : to) + "\r\n";
        if (!call_id.empty())
            text += "Call-ID: " + call_id + "\r\n";
        text += "CSeq: " + std::to_string(cseq) + " REGISTER\r\n";
        if (!contact.empty())
            text += "Contact: " + contact + "\r\n";
        if (!expires.empty())
            text += "Expires: " + expires + "\r\n";
        if (!agent.empty())
            text += "User-Agent: " + agent + "\r\n";
        return text + authorization + "Content-Length: 0\r\n\r\n";
    }
};

// Filled by position in the tests, so the order of the fields matters: {"a1", "7xxx", true, false,
// "one.example"} is label, pattern, authentication, directory sync and realm.
struct Phone {
    std::string label;
    std::string pattern;
    bool authenticate_register = true;
    bool sync = false;
    std::string realm = "pbx.example";
};

class SipRegistrarTest : public SipServerTesting::ServerFixture {
protected:
    // The clock, the event sink and the registry values are in place before the transport starts
    // and before a test calls Load. No account exists yet: a test adds its own with AddPhone and
    // then loads them.
    void SetUp() override
    {
        SipServerTesting::ServerFixture::SetUp();
        g_now = kStart;
        sip_endpoint::set_wall_clock(&TestNow);
        // Attached before the event log is opened, so that what is reported from then on lands in
        // `events`.
        Platform::EventLog::AddSink(events);
        utils::open_event_log();
        // Makes pbx.example a host of the server: a REGISTER for sip:other.example is answered 404
        // in the tests below.
        ASSERT_EQ(RawKey("sip\\aliases").SetString("a", "pbx.example"), 0);
        RawKey("sip\\listeners");
        ASSERT_EQ(RawKey("dialplan").SetDword("allow_anonymous_calls", 0), 0);
        StartTransport();
        RunOnMainQueue([] { sip::set_request_router(&sip_endpoint::endpoint_request_router()); });
    }
    // The endpoint, the route table, the nonces and the failure counts outlive a fixture, so they
    // are reset here; failures counted in one test could otherwise get a request of the next one
    // refused. The reset runs on the main queue, where the tests use this state, and before the
    // base fixture is torn down.
    void TearDown() override
    {
        RunOnMainQueue([] {
            sip_endpoint::stop_sip_endpoint();
            sip_endpoint::outbound_route_table::clear();
            sip_endpoint::set_directory_agent_prefix("RTC");
            sip::nonces().clear();
            sip::auth_failures().clear();
            sip::auth_failures().set_limits({});
        });
        sip_endpoint::set_wall_clock(nullptr);
        utils::close_event_log();
        Platform::EventLog::RemoveSink(events);
        SipServerTesting::ServerFixture::TearDown();
    }

    // Writes the records straight into the registry. The registrar does not know the account until
    // Load has run. The label serves as the account's name in the credentials too, which is why
    // Answer is given labels.
    static void AddPhone(const Phone& p)
    {
        const auto key = RawKey("dialplan\\sip_phones\\" + p.label);
        EXPECT_EQ(key.SetString("dpattern", p.pattern), 0);
        EXPECT_EQ(key.SetDword("authenticate_register", p.authenticate_register ? 1 : 0), 0);
        EXPECT_EQ(key.SetDword("sync_with_user_directory", p.sync ? 1 : 0), 0);
        const auto account = RawKey("dialplan\\sip_phones\\" + p.label + "\\user_account");
        EXPECT_EQ(account.SetString("name", p.label), 0);
        EXPECT_EQ(account.SetString("realm", p.realm), 0);
        EXPECT_EQ(account.SetString("hash", Hash(p.label, p.realm)), 0);
    }

    // May be called again within a test: the configuration is then read anew, with the bindings as
    // they are stored, which is how the tests imitate a restart.
    void Load()
    {
        RunOnMainQueue([] { sip_endpoint::load_sip_configuration(); });
    }

    // The response to the request, whole.
    std::string Send(const Register& r)
    {
        // Taken before the request goes in; taken afterwards, a quick response would already be
        // counted and the wait would run out.
        const std::size_t before = route.through->SentCount();
        Receive(r.Text());
        // A binding is answered once the writer stored it.
        EXPECT_TRUE(Testing::Eventually([&] { return route.through->SentCount() > before; })) << r.Text();
        // Once the queue is idle, work that followed the response, such as the change of the
        // routes, is done too, and a second response would show up in the count below.
        EXPECT_TRUE(WaitMainQueueIdle());
        const std::vector<std::string> sent = route.through->Sent();
        EXPECT_EQ(sent.size(), before + 1) << r.Text();
        // Empty when no response came; Status turns that into 0, so the caller's check fails
        // instead of reading past the end.
        return sent.size() > before ? sent.back() : std::string();
    }
    // Reads the three digits after "SIP/2.0 ", which is eight characters long: "SIP/2.0 200 Ok"
    // gives 200. Text too short to hold them gives 0.
    static int Status(const std::string& response) { return response.size() > 11 ? std::stoi(response.substr(8, 3)) : 0; }

    // The REGISTER again, with the credentials of the account answering the challenge of its
    // realm in the 401.
    std::string Answer(Register r, const std::string& challenge, const std::string& account,
                       const std::string& realm = "pbx.example", const std::string& hash = {})
    {
        // Only the account's realm's challenge is kept, for the parser.
        std::string text = challenge;
        // The negative lookahead spares the line of the wanted realm: with two.example asked for,
        // the one.example line is cut out. The realm goes into the pattern unescaped, so its dots
        // match any character.
        const std::regex others("WWW-Authenticate: Digest realm=\"(?!" + realm + "\")[^\r]*\r\n");
        text = std::regex_replace(text, others, "");
        const sip::message_ref parsed = sip::frame_datagram(text.data(), text.size()).msg;
        EXPECT_TRUE(parsed) << text;
        if (!parsed)
            return {};
        // The digest covers the method and the URI, so r.uri has to be the one Text writes in the
        // request line. Without a hash from the caller the right one is computed; a test that
        // wants to fail passes its own.
        r.authorization = sip::testing::flatten(
            sip::digest_authorization(account, hash.empty() ? Hash(account, realm) : hash, r.uri, "REGISTER",
                                      parsed->www_authenticate, false));
        // The answer is a new transaction with the next CSeq, under the Call-ID of the challenged
        // request. As r is a copy, the caller's request keeps its values and can be answered
        // again.
        r.branch += "a";
        r.cseq += 1;
        return Send(r);
    }

    // The three stored fields that make up a binding, compared as one value so that a half-written
    // binding cannot pass for either the old or the new one.
    struct Stored {
        std::string contact;
        std::string callid;
        std::int64_t expires = 0;
        bool operator==(const Stored&) const = default;
    };
    // Loads the record from the registry and not from the running phone, so it shows what a
    // restart would find.
    static Stored StoredBinding(const std::string& label)
    {
        const msc::sip_phone phone = msc::load_sip_phone(MscTree::Place("dialplan\\sip_phones\\" + label));
        return {phone.contact, phone.callid, phone.expires};
    }

    // The patterns that calls can be routed out to at this moment; a phone is among them while its
    // binding is active. The table is read on the main queue, where the registrar changes it.
    std::vector<std::string> OutboundPatterns()
    {
        std::vector<std::string> patterns;
        RunOnMainQueue([&] {
            for (const sip_endpoint::outbound_entry& entry : sip_endpoint::outbound_route_table::entries())
                patterns.push_back(entry.pattern.to_string());
        });
        return patterns;
    }

    // A temporary place for the stored state; as a member it exists before SetUp and lasts until
    // after TearDown.
    Testing::TempStateRoot root;
    // A new sink for each test, so the tests can count entries without seeing those of an earlier
    // one.
    std::shared_ptr<Platform::EventLog::MemorySink> events = std::make_shared<Platform::EventLog::MemorySink>();
};

using Strings = std::vector<std::string>;

TEST_F(SipRegistrarTest, TheTimeGrantedTheStoredBindingAndThe200)
{
    // Each row gives the Contact and Expires sent, then the Contact line, stored expiry and
    // routing expected. The time granted is at most 3600 seconds, and a parameter on the Contact
    // wins over the header: expires=100000 with "Expires: 60" gives 3600. A parameter of 10 is
    // raised to 600, while a header of 120 is granted as it is.
    struct Case {
        const char* name;
        std::string contact;
        std::string expires;
        const char* contact_line; // in the 200
        std::int64_t stored_seconds;  // expiry - now
        bool published;
    };
    const Case cases[] = {
        {"no expiry asked", "<sip:7001@10.0.0.7:5070>", "", "Contact: <sip:7001@10.0.0.7:5070>;expires=3600", 3600, true},
        {"Expires 100000", "<sip:7001@10.0.0.7:5070>", "100000", "Contact: <sip:7001@10.0.0.7:5070>;expires=3600", 3600, true},
        {"parameter 100000", "<sip:7001@10.0.0.7:5070>;expires=100000", "60",
         "Contact: <sip:7001@10.0.0.7:5070>;expires=3600", 3600, true},
        {"parameter 10", "<sip:7001@10.0.0.7:5070>;expires=10", "", "Contact: <sip:7001@10.0.0.7:5070>;expires=600", 600, true},
        {"Expires 120", "<sip:7001@10.0.0.7:5070>", "120", "Contact: <sip:7001@10.0.0.7:5070>;expires=120", 120, true},
        {"Expires 0 with a Contact", "<sip:7001@10.0.0.7:5070>", "0", "Contact: *", 0, false},
        // As an Expires header of 0 does: a phone that unregisters is no longer called.
        {"parameter 0", "<sip:7001@10.0.0.7:5070>;expires=0", "3600", "Contact: *", 0, false},
        {"only the first entry", "<sip:7001@10.0.0.7:5070>;expires=700, <sip:7001@10.0.0.9>;expires=0", "",
         "Contact: <sip:7001@10.0.0.7:5070>;expires=700", 700, true},
    };
    // Without authentication, so the first REGISTER of a case is answered 200 directly and needs
    // no round of challenge and answer.
    AddPhone({"p7001", "7001", false});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(); // a fresh phone each time: the stored binding of the last case comes back
        Register r;
        r.contact = c.contact;
        r.expires = c.expires;
        // A Call-ID per case proves that the stored binding was written by this request and not
        // left by the one before.
        r.call_id = "c" + std::to_string(++n) + "@10.0.0.7";
        r.branch = "z9hG4bKc" + std::to_string(n);
        const std::string response = Send(r);
        EXPECT_EQ(Status(response), 200) << response;
        EXPECT_NE(response.find(std::string(c.contact_line) + "\r\n"), std::string::npos) << response;
        // The request's To has no tag; the server has to add one to its response.
        EXPECT_TRUE(std::regex_search(response, std::regex("\r\nTo: <sip:7001@pbx\\.example>;tag=[0-9a-f]+")))
            << response;
        const Stored stored = StoredBinding("p7001");
        // This holds for the rows that unregister as well: an expiry of 0 with a real Contact
        // leaves contact and Call-ID in the record and sets the expiry to now. A Contact of "*"
        // empties both fields instead, as ARemovalSurvivesARestart shows.
        EXPECT_EQ(stored, (Stored{"sip:7001@10.0.0.7:5070", r.call_id, kStart + c.stored_seconds * kSecond}));
        EXPECT_EQ(OutboundPatterns(), c.published ? Strings{"7001"} : Strings{});
        // Clear the binding for the next case.
        r.contact = "*";
        r.expires = "0";
        // Keeps the removal from being taken for a resend of the case's REGISTER, which would
        // leave the binding in place.
        r.branch += "x";
        Send(r);
    }
}

TEST_F(SipRegistrarTest, WhichAccountARegisterAddresses)
{
    AddPhone({"a7001", "7001", false});
    AddPhone({"b7002", "7002", false});
    Load();
    // Registered once; ten seconds later a query by its Call-ID reports the binding.
    EXPECT_EQ(Status(Send({})), 200);
    // Of the 3600 seconds granted, 3590 are left when the query asks.
    g_now += 10 * kSecond;
    Register query;
    // Without a Contact the REGISTER asks for the bindings and changes nothing. It keeps the
    // default Call-ID, the one the binding was made with.
    query.contact = "";
    query.branch = "z9hG4bKq";
    std::string response = Send(query);
    EXPECT_EQ(Status(response), 200);
    EXPECT_NE(response.find("Contact: <sip:7001@10.0.0.7:5070>;expires=3590\r\n"), std::string::npos) << response;

    // No Contact and a Call-ID no account holds (another device of the user's, a phone
    // restarted): the query is answered with the bindings all the same.
    query.call_id = "unknown@10.0.0.7";
    query.branch = "z9hG4bKq2";
    response = Send(query);
    EXPECT_EQ(Status(response), 200);
    EXPECT_NE(response.find("Contact: <sip:7001@10.0.0.7:5070>;expires=3590\r\n"), std::string::npos) << response;
    // "*" with such a Call-ID removes them.
    query.contact = "*";
    query.expires = "0";
    query.branch = "z9hG4bKq3";
    response = Send(query);
    EXPECT_EQ(Status(response), 200);
    EXPECT_NE(response.find("Contact: *\r\n"), std::string::npos) << response;
    EXPECT_EQ(OutboundPatterns(), Strings{});

    // Without a Call-ID it matches an account that never registered (its stored one is empty).
    Register anonymous;
    anonymous.to_user = "7002";
    anonymous.call_id = "";
    anonymous.contact = "";
    anonymous.branch = "z9hG4bKn";
    const sip::message_ref request = SipServerTesting::Framed(anonymous.Text());
    ASSERT_TRUE(request);
    auto transaction = sip::non_invite_server_transaction::make(request);
    // The transaction is built by hand and given to the registrar directly, because the stack
    // answers a request without a Call-ID with 400 before it gets this far.
    RunOnMainQueue([&] { sip_endpoint::dispatch_register(transaction); });
    EXPECT_EQ(Status(route.through->Sent().back()), 200);
    // The account has no binding to report, and the 200 says so with "*".
    EXPECT_NE(route.through->Sent().back().find("Contact: *\r\n"), std::string::npos);

    // No account answers to the user (challenged as an account would be, below), a To that
    // does not parse, a Request-URI host that is not one of the server's.
    Register nobody;
    nobody.to_user = "8000";
    nobody.branch = "z9hG4bKx1";
    EXPECT_EQ(Status(Send(nobody)), 401);
    Register bad_to;
    bad_to.to = "<sip:@>";
    bad_to.branch = "z9hG4bKx2";
    // An unreadable To is told apart from an unknown user: 416 here, 401 above.
    EXPECT_EQ(Status(Send(bad_to)), 416);
    Register elsewhere;
    elsewhere.uri = "sip:other.example";
    elsewhere.branch = "z9hG4bKx3";
    // The host in the request line decides this one; its To still names 7001 at pbx.example, which
    // has an account.
    EXPECT_EQ(Status(Send(elsewhere)), 404);
}

TEST_F(SipRegistrarTest, AnAddressNoAccountAnswersToLooksLikeOneThatHasAnOwner)
{
    // One account that requires authentication; 8000 has none, and the test compares what the two
    // addresses give away.
    AddPhone({"p7001", "7001", true});
    Load();
    const std::regex nonce("nonce=\"[0-9a-f]+\"");
    const std::regex tag(";tag=[0-9a-f]+");
    // What a scanner sees, with the values that change from one answer to the next taken out.
    const auto shape = [&](std::string response) {
        response = std::regex_replace(response, nonce, "nonce=\"N\"");
        response = std::regex_replace(response, tag, ";tag=T");
        // The users and the Call-IDs differ by design, so they are masked like the nonce and the
        // tag: "Call-ID: g1" and "Call-ID: g2" both become "Call-ID: U". What still differs
        // afterwards would tell the two addresses apart.
        return std::regex_replace(response, std::regex("(7001|8000|g1|g2)"), "U");
    };
    struct Case {
        const char* user;
        const char* account; // as the guesser's credentials name it
    };
    std::vector<std::string> shapes;
    int n = 0;
    // An unknown address has no account name, so the guesser uses the user part, 8000, for it.
    for (const Case c : {Case{"7001", "p7001"}, Case{"8000", "8000"}}) {
        SCOPED_TRACE(c.user);
        Register r;
        r.to_user = c.user;
        r.contact = std::string("<sip:") + c.user + "@10.0.0.7:5070>";
        r.call_id = "g" + std::to_string(++n);
        r.branch = "z9hG4bKg" + std::to_string(n);
        const std::string challenge = Send(r);
        EXPECT_EQ(Status(challenge), 401) << challenge;
        EXPECT_NE(challenge.find("realm=\"pbx.example\""), std::string::npos) << challenge;
        std::vector<int> statuses;
        // Ten guesses reach the limit and are each answered 401; the eleventh is refused with 403.
        // The first REGISTER carried no credentials and does not count as a failure.
        for (int i = 0; i < 11; ++i) {
            Register guess = r;
            // Each guess needs a branch of its own; Answer adds its letter after this suffix,
            // giving for example z9hG4bKg1-0a.
            guess.branch += "-" + std::to_string(i);
            // A well-formed hash of the right length that is not the account's, so the guess fails
            // on its value and not on its form.
            const std::string answer = Answer(guess, challenge, c.account, "pbx.example", std::string(32, '7'));
            statuses.push_back(Status(answer));
            if (i == 0)
                shapes.push_back(shape(challenge) + shape(answer));
        }
        EXPECT_EQ(statuses, (std::vector<int>{401, 401, 401, 401, 401, 401, 401, 401, 401, 401, 403}));
    }
    // Stops the test here if a shape is missing, since the next line reads both by index.
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0], shapes[1]);
    // None of the guesses bound the phone.
    EXPECT_EQ(StoredBinding("p7001").contact, "");
    std::vector<std::string> warnings;
    for (const Platform::EventLog::EventEntry& entry : events->Entries())
        if (entry.type == Platform::EventLog::EventType::Warning && !entry.inserts.empty())
            warnings.push_back(entry.inserts.front());
    // One warning for each name, given when its limit was reached. The failures are counted under
    // the name in the credentials, so 8000 gets its warning although no such account exists.
    EXPECT_EQ(warnings, (Strings{"SIP authentication of account p7001 from 10.0.0.7 failed 10 times within 60 "
                                 "seconds: its requests from there are refused for 60 seconds",
                                 "SIP authentication of account 8000 from 10.0.0.7 failed 10 times within 60 "
                                 "seconds: its requests from there are refused for 60 seconds"}));

    // An INVITE from a local address no registered phone holds is challenged too; one from
    // elsewhere finds no route.
    for (const auto& [from, status] : {std::pair{"sip:8001@pbx.example", 401}, std::pair{"sip:8001@peer.example", 404}}) {
        const std::size_t before = route.through->SentCount();
        // Goes on from the 2 the loop above left, so the INVITEs are i3 and i4 with branches of
        // their own.
        ++n;
        Receive(std::string("INVITE sip:7001@pbx.example SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKi") + std::to_string(n) + "\r\n"
                "From: <" + from + ">;tag=f1\r\n"
                "To: <sip:7001@pbx.example>\r\n"
                "Call-ID: i" + std::to_string(n) + "@10.0.0.7\r\n"
                "CSeq: 1 INVITE\r\n"
                "Content-Length: 0\r\n\r\n");
        ASSERT_TRUE(Testing::Eventually([&] { return route.through->SentCount() > before; })) << from;
        const std::string answer = route.through->Sent().back();
        EXPECT_EQ(Status(answer), status) << answer;
        if (status == 401)
            EXPECT_NE(answer.find("WWW-Authenticate: Digest realm=\"pbx.example\""), std::string::npos) << answer;
    }
}

TEST_F(SipRegistrarTest, TwoFreeAccountsOfOnePatternShareOneChallenge)
{
    // Both patterns cover 7001 and both accounts are free, so the server cannot know which one the
    // phone means until it answers in one of the realms.
    AddPhone({"a1", "7xxx", true, false, "one.example"});
    AddPhone({"a2", "7xxx", true, false, "two.example"});
    Load();
    Register r;
    const std::string challenge = Send(r);
    EXPECT_EQ(Status(challenge), 401);
    EXPECT_NE(challenge.find("realm=\"one.example\""), std::string::npos) << challenge;
    EXPECT_NE(challenge.find("realm=\"two.example\""), std::string::npos) << challenge;
    // The realm answered picks the account: a2 is bound and a1 stays empty.
    EXPECT_EQ(Status(Answer(r, challenge, "a2", "two.example")), 200);
    EXPECT_EQ(StoredBinding("a2").contact, "sip:7001@10.0.0.7:5070");
    EXPECT_EQ(StoredBinding("a1").contact, "");
    // A wrong password is challenged again and binds nothing.
    Register other;
    other.contact = "<sip:7001@10.0.0.8>";
    other.call_id = "r2@10.0.0.8";
    other.branch = "z9hG4bKo";
    const std::string again = Send(other);
    ASSERT_EQ(Status(again), 401);
    std::string forged = again;
    // The name a2 belongs to two.example, but the credentials are made for one.example, where the
    // account is a1. The mix must not pass for either of them.
    EXPECT_EQ(Status(Answer(other, forged, "a2", "one.example")), 401);
    EXPECT_EQ(StoredBinding("a1").contact, "");
}

TEST_F(SipRegistrarTest, TheDirectoryAgentFilterBothWaysAndWithAnotherPrefix)
{
    // The two accounts differ in the directory flag: 7001 is a plain phone and 7002 is
    // synchronised with the user directory.
    AddPhone({"plain", "7001", false, false});
    AddPhone({"directory", "7002", false, true});
    Load();
    RunOnMainQueue([] { EXPECT_EQ(sip_endpoint::directory_agent_prefix(), "RTC") << "without the value"; });
    struct Case {
        const char* prefix;
        const char* agent;
        const char* user;
        int status;
    };
    // An agent that starts with the prefix reaches the directory account alone, any other agent
    // the plain one alone. With "baresip" as prefix, "baresip v3" gets 200 for 7002 and 401 for
    // 7001. A missing User-Agent counts as not matching, and an empty prefix turns the filter off.
    const Case cases[] = {
        // An account filtered out is no account for the agent: challenged as unknown ones are.
        {"RTC", "RTC/1.3", "7001", 401}, {"RTC", "RTC/1.3", "7002", 200},    {"RTC", "baresip v3", "7002", 401},
        {"RTC", "", "7002", 401},        {"RTC", "baresip v3", "7001", 200}, {"baresip", "baresip v3", "7002", 200},
        {"baresip", "baresip v3", "7001", 401}, {"", "anything", "7001", 200}, {"", "RTC/1.3", "7002", 200},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " / " + c.agent + " / " + c.user);
        ASSERT_EQ(RawKey("sip").SetString("directory_agent_prefix", c.prefix), 0);
        // The prefix takes effect when the configuration is loaded, so each row loads again after
        // writing it.
        Load();
        // The rows share the default Contact. An account bound by an earlier row is therefore
        // refreshed; with another Contact it would be a takeover, and the 401 of that could be
        // mistaken for the filter's.
        Register r;
        r.to_user = c.user;
        r.agent = c.agent;
        r.call_id = "f" + std::to_string(n);
        r.branch = "z9hG4bKf" + std::to_string(n++);
        EXPECT_EQ(Status(Send(r)), c.status);
    }
}

TEST_F(SipRegistrarTest, TakingOverAnotherContactsBindingNeedsTheAccountsCredentials)
{
    AddPhone({"open", "7001", false});
    Load();
    EXPECT_EQ(Status(Send({})), 200);
    // Same Call-ID or same contact: refreshed without a challenge.
    Register refresh;
    // The same Call-ID as the first REGISTER, so the CSeq goes up as it does for a phone that
    // refreshes.
    refresh.cseq = 2;
    refresh.branch = "z9hG4bKs1";
    EXPECT_EQ(Status(Send(refresh)), 200);
    Register same_contact;
    // A phone that restarted picks a new Call-ID but keeps its address, and the address is enough
    // to recognise it.
    same_contact.call_id = "restarted@10.0.0.7";
    same_contact.branch = "z9hG4bKs2";
    EXPECT_EQ(Status(Send(same_contact)), 200);

    // Another contact while the binding is active: challenged, and only the account's own
    // credentials take it.
    Register thief;
    thief.contact = "<sip:7001@10.9.9.9>";
    thief.call_id = "thief@10.9.9.9";
    thief.branch = "z9hG4bKt";
    const std::string challenge = Send(thief);
    ASSERT_EQ(Status(challenge), 401);
    // The challenge alone must not disturb the binding of the phone that is registered.
    EXPECT_EQ(StoredBinding("open").contact, "sip:7001@10.0.0.7:5070");
    // The account takes a first REGISTER without a password, but its hash is stored all the same,
    // and a takeover is checked against it.
    EXPECT_EQ(Status(Answer(thief, challenge, "open")), 200);
    EXPECT_EQ(StoredBinding("open").contact, "sip:7001@10.9.9.9");

    // Once the binding ran out the account is free again and anyone may take it.
    g_now += 3601 * kSecond;
    Register later;
    later.contact = "<sip:7001@10.0.0.5>";
    later.call_id = "later@10.0.0.5";
    later.branch = "z9hG4bKl";
    // 3601 seconds have passed since a grant of 3600. TickUntil was not called, so the registrar
    // has to judge the expiry by the wall clock when the request comes in.
    EXPECT_EQ(Status(Send(later)), 200);
}

TEST_F(SipRegistrarTest, LoadsRestoreBindingsWarnOfOpenAccountsAndSkipBadRecords)
{
    AddPhone({"open", "7001", false});
    AddPhone({"closed", "7002", true});
    AddPhone({"broken", "7003", true});
    // Without the hash the credentials of this account cannot be checked, so its record is to be
    // skipped while the other two load.
    ASSERT_EQ(RawKey("dialplan\\sip_phones\\broken\\user_account").DeleteValue("hash"), 0);
    // A binding stored before a restart, still running, and one that ran out.
    const auto closed = RawKey("dialplan\\sip_phones\\closed");
    ASSERT_EQ(closed.SetString("contact", "sip:7002@10.0.0.7"), 0);
    // Goes through the typed writer so that the expiry is stored in the form the loader reads; 100
    // seconds are left at kStart.
    ASSERT_EQ(msc::write<msc::schema::expires_tag>(MscTree::Place("dialplan\\sip_phones\\closed"), kStart + 100 * kSecond), 0);
    const auto open = RawKey("dialplan\\sip_phones\\open");
    ASSERT_EQ(open.SetString("contact", "sip:7001@10.0.0.7"), 0);
    ASSERT_EQ(msc::write<msc::schema::expires_tag>(MscTree::Place("dialplan\\sip_phones\\open"), kStart - kSecond), 0);
    Load();
    // 7002 is back in the routes without a new REGISTER; 7001 is loaded as a phone, but its
    // binding ended a second ago and is not routed.
    EXPECT_EQ(OutboundPatterns(), Strings{"7002"});
    RunOnMainQueue([] { EXPECT_EQ(sip_endpoint::phone_list().size(), 2u); });
    std::vector<std::string> texts;
    for (const Platform::EventLog::EventEntry& entry : events->Entries())
        texts.push_back(entry.inserts.empty() ? entry.text : entry.inserts.front());
    // Exactly two: the broken record and the open account. The account that requires
    // authentication gives no entry, and neither does the binding that ran out.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Dored Everer Configuration Error") << "the broken record";
    EXPECT_EQ(texts[1], "SIP phone account open accepts REGISTER requests without authentication");

    // The binding check takes the phone out once its binding ran out.
    g_now += 101 * kSecond;
    // The wall clock stands one second past the expiry by now. It has to be moved first, or the
    // check run by these ticks would find the binding still active.
    TickUntil(62);
    EXPECT_EQ(OutboundPatterns(), Strings{});
}

TEST_F(SipRegistrarTest, ARemovalSurvivesARestart)
{
    AddPhone({"open", "7001", false});
    Load();
    EXPECT_EQ(Status(Send({})), 200);
    Register remove;
    remove.contact = "*";
    remove.expires = "0";
    remove.branch = "z9hG4bKd";
    const std::string response = Send(remove);
    EXPECT_NE(response.find("Contact: *\r\n"), std::string::npos) << response;
    EXPECT_EQ(OutboundPatterns(), Strings{});
    // Reads the stored record again, as a restart would; a removal made in memory alone would
    // bring 7001 back here.
    Load();
    EXPECT_EQ(OutboundPatterns(), Strings{}) << "the removed binding came back";
    // Contact and Call-ID are emptied, and the expiry is the moment of the removal.
    EXPECT_EQ(StoredBinding("open"), (Stored{"", "", kStart}));
}

TEST_F(SipRegistrarTest, ARecordDeletedSinceTheLoadIsAnswered500)
{
    AddPhone({"open", "7001", false});
    Load();
    // The loaded phone remains, so the REGISTER still finds its account; the failure comes when
    // the binding is to be stored, and the phone must hear of it instead of getting a 200.
    ASSERT_EQ(RawKey("dialplan\\sip_phones").DeleteTree("open"), 0);
    EXPECT_EQ(Status(Send({})), 500);
}

TEST_F(SipRegistrarTest, BackToBackRegistersAreStoredInTheirOrderAndEachAnswered)
{
    AddPhone({"open", "7001", false});
    Load();
    // Both arrive before the writer stored the first: the second's binding is the one kept.
    std::vector<std::string> texts;
    for (int i = 1; i <= 2; ++i) {
        Register r;
        r.cseq = i;
        // 601 and 602 seconds, both within what is granted unchanged, so the stored expiry tells
        // which request was written last.
        r.expires = std::to_string(600 + i);
        r.branch = "z9hG4bKb" + std::to_string(i);
        texts.push_back(r.Text());
    }
    // Both are dispatched in one job, so nothing else on the main queue can run between them, not
    // even the completion of the first.
    RunOnMainQueue([&] {
        for (const std::string& text : texts)
            sip::dispatch_request(SipServerTesting::Framed(text));
    });
    EXPECT_TRUE(Testing::Eventually([&] { return route.through->SentCount() == 2; }));
    EXPECT_TRUE(WaitMainQueueIdle());
    EXPECT_EQ(SipServerTesting::FirstLines(route.through->Sent()),
              (Strings{"SIP/2.0 200 Ok", "SIP/2.0 200 Ok"}));
    // 602 belongs to the second request. Were the writes to change places, 601 would remain.
    EXPECT_EQ(StoredBinding("open").expires, kStart + 602 * kSecond);
    EXPECT_EQ(OutboundPatterns(), Strings{"7001"});
}

// A writer of the binding of "open" that dies at its commit. It runs as a program of its own:
// the server's threads are running in the test's process, and a forked copy could inherit a
// lock one of them held.
KELVO_CHILD_PART(KilledBindingWriter)
{
    // SIGKILL cannot be caught, so no cleanup runs: the process ends with the changes made and the
    // commit not done.
    Platform::Registry::TestHooks::SetBeforeCommit([] { ::raise(SIGKILL); });
    msc::sip_phone record = msc::load_sip_phone(MscTree::Place("dialplan\\sip_phones\\open"));
    record.contact = "sip:7001@10.1.1.1";
    record.callid = "new";
    // Contact, Call-ID and expiry all differ from what the test registered, so any one of them
    // reaching the store shows in the comparison.
    record.expires = kStart + 5 * kSecond;
    const sip_endpoint::sip_phone_ref phone(new sip_endpoint::sip_phone("open", record));
    // Leads to the commit and so to the hook; a return from here gives exit code 1, which the test
    // does not accept.
    phone->store_binding();
    return 1; // not reached
}

TEST_F(SipRegistrarTest, AWriterKilledAtTheCommitLeavesTheOldBindingWhole)
{
    AddPhone({"open", "7001", false});
    Load();
    EXPECT_EQ(Status(Send({})), 200);
    // Read from the store after the 200, so it is the binding as the registrar wrote it.
    const Stored before = StoredBinding("open");
    // The name has to match the one given to KELVO_CHILD_PART above, which is the code the child
    // runs.
    Testing::ChildProcess writer("KilledBindingWriter", {});
    // 128 plus the signal's number, 137 for SIGKILL, proves that the writer died at the hook.
    // Without this check an unchanged binding could simply mean that the writer never got that
    // far.
    ASSERT_EQ(writer.Join(), 128 + SIGKILL);
    EXPECT_EQ(StoredBinding("open"), before);
}

} // namespace
