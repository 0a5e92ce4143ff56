// Outbound registrations on the virtual clock with the capture sender: the REGISTER texts,
// the time each answer grants before the next REGISTER, publishing and withdrawing, and the
// reloads that change, repeat or remove a record.
#include "Components/MediaServer/sipendpoint/endpoint.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/sipendpoint/remote_registration.h"
#include "Components/MediaServer/sipendpoint/routing.h"
#include "Components/MediaServer/sipstack/client_table.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"
#include "Components/MediaServer/tests/SipServerSupport.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Sync/WorkerPool.h"
#include "Components/MediaServer/sipstack/dialog_table.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Testing/CannedRtpSession.h"
#include "Testing/FakeCallControl.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using MscTree::RawKey;

struct Record {
    std::string label = "acme";
    std::string username = "alice";
    std::string domain = "10.0.0.9";
    std::string pattern = "9";
    std::string realm = "acme.example";
    int priority = 0;
    int refresh_interval = 3600;
};

// Drives registrations through three places where work happens: the main queue, the worker pool
// and the virtual clock. The helpers share seen_ and last_: Sent() collects new requests and
// remembers the newest, and Answer() and OwnContact() build on that one. A test therefore calls
// Sent(), or sets last_ itself, before answering.
class SipRemoteRegistrationTest : public SipServerTesting::ServerFixture {
protected:
    void SetUp() override
    {
        SipServerTesting::ServerFixture::SetUp();
        // Requests the server sends land in `requests`, while its answers to received requests go
        // to the base fixture's `route`. Keeping the two apart lets a test count REGISTERs without
        // filtering out responses.
        sip::set_request_route(&requests);
        sip::set_thread_pool(&pool);
        // The sink goes in before the log opens, and TearDown() takes it out after the log closes,
        // so it is there for the log's whole life.
        Platform::EventLog::AddSink(events);
        utils::open_event_log();
        ASSERT_EQ(RawKey("sip\\aliases").SetString("a", "pbx.example"), 0);
        RawKey("sip\\listeners");
        ASSERT_EQ(RawKey("dialplan").SetDword("allow_anonymous_calls", 0), 0);
        StartTransport();
    }
    void TearDown() override
    {
        // Everything that touches registrations, dialogs or call legs runs on the main queue, as
        // it does in the tests. Legs are disconnected before the dialog table is cleared, and
        // registrations are stopped before the map that holds them is emptied.
        RunOnMainQueue([this] {
            for (auto& call : control.Calls())
                call.leg->disconnect(0);
            control.Calls().clear();
            if (out)
                out->disconnect(0);
            out.reset();
            sip::dialogs().clear();
            sip_endpoint::stop_sip_endpoint();
            for (const auto& [key, registration] : sip_endpoint::remote_registration_map())
                while (registration->running())
                    registration->stop();
            sip_endpoint::remote_registration_map().clear();
            sip_endpoint::outbound_route_table::clear();
            sip::clear_client_transactions();
        });
        // The pool stops after the cleanup above, which may still hand it work. The global
        // pointers to `pool` and `requests` are then reset, because both objects die with the
        // fixture.
        pool.Stop();
        sip::set_thread_pool(nullptr);
        sip::set_request_route(nullptr);
        utils::close_event_log();
        Platform::EventLog::RemoveSink(events);
        SipServerTesting::ServerFixture::TearDown();
    }

    // Writing a label again overwrites its values, which is how the tests edit a record. Nothing
    // takes effect until Load().
    static void Write(const Record& r)
    {
        const std::string path = "dialplan\\remote_registrations\\" + r.label;
        const auto key = RawKey(path);
        EXPECT_EQ(key.SetString("dpattern", r.pattern), 0);
        EXPECT_EQ(key.SetString("username", r.username), 0);
        EXPECT_EQ(key.SetString("domain", r.domain), 0);
        EXPECT_EQ(key.SetDword("priority", static_cast<std::uint32_t>(r.priority)), 0);
        EXPECT_EQ(key.SetDword("refresh_interval", static_cast<std::uint32_t>(r.refresh_interval)), 0);
        const auto account = RawKey(path + "\\user_account");
        EXPECT_EQ(account.SetString("name", r.username), 0);
        EXPECT_EQ(account.SetString("realm", r.realm), 0);
        // The assertions on Authorization look at the realm and username, so no test depends on
        // this value.
        EXPECT_EQ(account.SetString("hash", std::string(32, 'a')), 0);
    }

    void Load()
    {
        RunOnMainQueue([] { sip_endpoint::load_sip_configuration(); });
        Settle();
    }

    // Waits until the main queue and the pool are both quiet. Work passes back and forth between
    // them: a main queue task can start a pool task, which can post to the main queue again. One
    // wait on each could end between two such hops, so the round is repeated until the pool's
    // completed count stays the same through a full round.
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

    // The requests sent since the last look, whole.
    std::vector<std::string> Sent()
    {
        Settle();
        // The capture keeps everything since the start, so the part already handed out is skipped
        // by count. With 3 captured and seen_ at 2, the result holds the third alone. When nothing
        // is new, last_ keeps its earlier request.
        const std::vector<std::string> all = requests.through->Sent();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        if (!fresh.empty())
            last_ = fresh.back();
        return fresh;
    }

    // Returns the first header of that name, name included and without its line end: "CSeq" gives
    // "CSeq: 1 REGISTER". The search begins with the line break before the name, so the request
    // line cannot match, nor can the name inside another header's value. A missing header gives an
    // empty string.
    static std::string Line(const std::string& message, const std::string& name)
    {
        const std::size_t at = message.find("\r\n" + name + ":");
        if (at == std::string::npos)
            return {};
        return message.substr(at + 2, message.find("\r\n", at + 2) - at - 2);
    }

    // The Contact URI of the last REGISTER, as the registrar sends it back.
    std::string OwnContact() const
    {
        const std::string line = Line(last_, "Contact");
        return line.substr(line.find('<') + 1, line.find('>') - line.find('<') - 1);
    }

    // The registrar's answer to the last REGISTER.
    void Answer(int status, const std::string& extra, const std::string& to_tag = "reg1")
    {
        std::string text = "SIP/2.0 " + std::to_string(status) + " Whatever\r\n";
        for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"}) {
            std::string line = Line(last_, name);
            // A tag is added when the request had none. A later REGISTER already carries the
            // registrar's tag, and to_tag is then ignored.
            if (std::string(name) == "To" && line.find(";tag=") == std::string::npos)
                line += ";tag=" + to_tag;
            text += line + "\r\n";
        }
        text += extra + "Content-Length: 0\r\n\r\n";
        const sip::message_ref m = SipServerTesting::Framed(text);
        RunOnMainQueue([m] { sip::dispatch_response(m); });
        Settle();
    }

    // Whether the next REGISTER leaves `ticks` ticks from now ("on time"; a timer counting n
    // ticks ends on the nth or the next, by where in the tick it was started), "early" or
    // "none". A timer's expiry posts the send, which locates its next hop on the pool, so
    // each step settles before looking.
    std::string NextRegisterAfter(unsigned ticks)
    {
        Sent();
        TickUntil(now + ticks - 1);
        if (!Sent().empty())
            return "early";
        TickUntil(now + 2);
        return Sent().empty() ? "none" : "on time";
    }

    // False covers both a key that is not in the map and a registration that is there but not
    // published. A test that must tell these apart looks at the map itself.
    bool Published(const std::string& key)
    {
        bool published = false;
        RunOnMainQueue([&] {
            const auto found = sip_endpoint::remote_registration_map().find(key);
            published = found != sip_endpoint::remote_registration_map().end() && found->second->published();
        });
        return published;
    }

    // Each entry reads pattern/priority, such as "9/5", in table order. Tests compare the whole
    // list, so an unexpected extra entry fails them too.
    std::vector<std::string> OutboundPatterns()
    {
        std::vector<std::string> patterns;
        RunOnMainQueue([&] {
            for (const sip_endpoint::outbound_entry& entry : sip_endpoint::outbound_route_table::entries())
                patterns.push_back(entry.pattern.to_string() + "/" + std::to_string(entry.priority));
        });
        return patterns;
    }

    // The registration of that key, published by a 200 to its REGISTER.
    sip_endpoint::remote_registration_ref Registration(const std::string& key)
    {
        sip_endpoint::remote_registration_ref found;
        // at() throws for an unknown key, so this is for registrations the test has already seen
        // come up.
        RunOnMainQueue([&] { found = sip_endpoint::remote_registration_map().at(key); });
        return found;
    }

    SipServerTesting::CaptureRequestRoute requests;
    Platform::Sync::WorkerPool pool{2, 64};
    Testing::FakeCallControl control;
    Testing::CannedRtpSessions sessions;
    utils::ref<Testing::FakeCallControl::Sink> outgoing = utils::make_counted<Testing::FakeCallControl::Sink>();
    // The leg of the outbound call, kept here so that TearDown() can disconnect and release it on
    // the main queue even after a failed assertion.
    cc::abstract_call_leg_ref out;
    Testing::TempStateRoot root;
    std::shared_ptr<Platform::EventLog::MemorySink> events = std::make_shared<Platform::EventLog::MemorySink>();
    // How many of the captured requests Sent() has already returned.
    std::size_t seen_ = 0;
    // The request that Answer() replies to and OwnContact() reads.
    std::string last_;
};

TEST_F(SipRemoteRegistrationTest, EachAnswerDecidesWhenTheNextRegisterLeaves)
{
    struct Case {
        const char* what;
        int status;
        // "OWN" stands for the registration's own contact URI.
        std::string extra;
        // Ticks until the next REGISTER. A granted time gives one and a half ticks per second:
        // 1800 gives 2700, the 300 of the record gives 450, 120 gives 180. The withdrawn and
        // failed cases all wait 180, whatever the refresh interval. The Expires case shares that
        // number, so there it is `published` that tells success from failure.
        unsigned next;
        bool published;
    };
    const std::vector<Case> cases = {
        {"own expires 1800", 200, "Contact: <OWN>;expires=1800\r\n", 2700, true},
        {"no expires anywhere: the refresh interval", 200, "Contact: <OWN>\r\n", 450, true},
        {"the Expires header", 200, "Contact: <OWN>\r\nExpires: 120\r\n", 180, true},
        {"another device listed first", 200,
         "Contact: <sip:alice@10.9.9.9:5060>;expires=60, <OWN>;expires=1800\r\n", 2700, true},
        {"no contacts: withdrawn", 200, "", 180, false},
        {"a Contact that does not parse", 200, "Contact: <OWN\r\n", 180, false},
        {"408", 408, "", 180, false},
        {"403", 403, "", 180, false},
        {"503", 503, "", 180, false},
        {"a second 401, which the credentials cannot answer", 401, "", 180, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        // Differs from each time granted in the table, so 450 ticks can come from nothing but the
        // fallback to the record's interval.
        r.refresh_interval = 300;
        Write(r);
        Load();
        ASSERT_EQ(Sent().size(), 1u);
        std::string extra = c.extra;
        for (std::size_t at = extra.find("OWN"); at != std::string::npos; at = extra.find("OWN"))
            extra.replace(at, 3, OwnContact());
        if (c.status == 401) {
            // The first challenge is answered with the account; the second reaches the
            // registration.
            Answer(401, "WWW-Authenticate: Digest realm=\"acme.example\", nonce=\"n1\"\r\n");
            // Besides counting the repeated REGISTER, Sent() makes it last_, so the second 401
            // below answers that request and not the first one.
            ASSERT_EQ(Sent().size(), 1u);
            EXPECT_NE(last_.find("Authorization:  Digest realm=\"acme.example\", username=\"alice\""), std::string::npos) << last_;
            extra = "WWW-Authenticate: Digest realm=\"acme.example\", nonce=\"n2\"\r\n";
        }
        Answer(c.status, extra);
        EXPECT_EQ(Published("alice@10.0.0.9"), c.published);
        EXPECT_EQ(NextRegisterAfter(c.next), "on time");
        // The next case starts from no registration.
        ASSERT_EQ(RawKey("dialplan").DeleteTree("remote_registrations"), 0);
        Load();
        EXPECT_FALSE(Published("alice@10.0.0.9"));
        // The REGISTER that NextRegisterAfter() waited for was left unanswered. Dropping its
        // transaction stops its resends, and the Sent() below discards what this case still sent,
        // so the next case can count exactly one request.
        RunOnMainQueue([] { sip::clear_client_transactions(); });
        Sent();
    }
}

TEST_F(SipRemoteRegistrationTest, TheRegisterTextsKeepTheirIdentifiersAndTheCSeqRises)
{
    Write(Record{});
    Load();
    const std::vector<std::string> first = Sent();
    ASSERT_EQ(first.size(), 1u);
    const std::string& one = first[0];
    EXPECT_EQ(one.substr(0, one.find("\r\n")), "REGISTER sip:10.0.0.9 SIP/2.0");
    // Skips the nine characters of "Call-ID: ". The bare value is needed because the From tag is
    // expected to equal it.
    const std::string call_id = Line(one, "Call-ID").substr(9);
    EXPECT_EQ(Line(one, "From"), "From: <sip:alice@10.0.0.9>;tag=" + call_id);
    EXPECT_EQ(Line(one, "To"), "To: <sip:alice@10.0.0.9>");
    EXPECT_EQ(Line(one, "Allow"), "Allow: INVITE, ACK, CANCEL, BYE");
    const std::regex contact("Contact: <sip:alice@pbx\\.example;rinstance=reg([0-9a-zA-Z._-]+)>;expires=3600");
    ASSERT_TRUE(std::regex_match(Line(one, "Contact"), contact)) << Line(one, "Contact");
    EXPECT_EQ(Line(one, "CSeq"), "CSeq: 1 REGISTER");

    // A grant of 20 seconds brings the refresh after 30 ticks. The To tag is set to a value of its
    // own so that it can be recognised in the second REGISTER.
    Answer(200, "Contact: <" + OwnContact() + ">;expires=20\r\n", "srv7");
    EXPECT_EQ(NextRegisterAfter(30), "on time");
    const std::string two = last_;
    EXPECT_EQ(Line(two, "Call-ID"), "Call-ID: " + call_id);
    EXPECT_EQ(Line(two, "From"), "From: <sip:alice@10.0.0.9>;tag=" + call_id);
    EXPECT_EQ(Line(two, "To"), "To: <sip:alice@10.0.0.9>;tag=srv7");
    // The same rinstance, and still the 3600 the record asks for: the 20 seconds granted last time
    // do not change what is requested.
    EXPECT_EQ(Line(two, "Contact"), Line(one, "Contact"));
    EXPECT_EQ(Line(two, "CSeq"), "CSeq: 2 REGISTER");
}

TEST_F(SipRemoteRegistrationTest, ReloadsRepeatedRecordsChangesAndARemovalWithALateAnswer)
{
    // Two records of one key: one registration, one REGISTER.
    Record r;
    Write(r);
    Record twin = r;
    twin.label = "acme_again";
    twin.pattern = "8";
    Write(twin);
    Record other;
    other.label = "bravo";
    other.username = "bob";
    other.pattern = "7";
    Write(other);
    Load();
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    std::vector<std::string> rinstances;
    for (const std::string& text : sent) {
        const std::string line = Line(text, "Contact");
        rinstances.push_back(line.substr(line.find("rinstance=")));
    }
    EXPECT_NE(rinstances[0], rinstances[1]);
    RunOnMainQueue([] { EXPECT_EQ(sip_endpoint::remote_registration_map().size(), 2u); });

    // The order of the two REGISTERs is not assumed, so alice's is picked by its text.
    last_ = sent[0].find("alice") != std::string::npos ? sent[0] : sent[1];
    Answer(200, "Contact: <" + OwnContact() + ">\r\n");
    // Bob's is left unanswered: its resends are not what this test looks at.
    RunOnMainQueue([] { sip::clear_client_transactions(); });
    // Pattern 9 comes from "acme"; the twin's 8 is not published beside it, and bob's 7 is missing
    // because his REGISTER got no answer.
    EXPECT_EQ(OutboundPatterns(), std::vector<std::string>{"9/0"});

    // Only the priority: published again under it, no REGISTER.
    r.priority = 5;
    Write(r);
    Load();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(OutboundPatterns(), std::vector<std::string>{"9/5"});

    // Only the realm: withdrawn, a REGISTER at once.
    r.realm = "other.example";
    Write(r);
    Load();
    // Also makes the new REGISTER last_, which the late 200 further down answers.
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_FALSE(Published("alice@10.0.0.9"));
    EXPECT_TRUE(OutboundPatterns().empty());

    // Removed while its REGISTER is under way: the late 200 publishes nothing, starts nothing.
    ASSERT_EQ(RawKey("dialplan\\remote_registrations").DeleteTree("acme"), 0);
    ASSERT_EQ(RawKey("dialplan\\remote_registrations").DeleteTree("acme_again"), 0);
    Load();
    Answer(200, "Contact: <" + OwnContact() + ">;expires=20\r\n");
    EXPECT_TRUE(OutboundPatterns().empty());
    RunOnMainQueue([] { EXPECT_EQ(sip_endpoint::remote_registration_map().count("alice@10.0.0.9"), 0u); });
    RunOnMainQueue([] { sip::clear_client_transactions(); });
    // 200 ticks is past both delays that could apply: 30 for the 20 seconds just granted and 180
    // after a failure.
    EXPECT_EQ(NextRegisterAfter(200), "none");
}

TEST_F(SipRemoteRegistrationTest, CallsGoBothWaysThroughAPublishedRegistration)
{
    // Received requests have to reach the endpoint for the incoming half of this test.
    RunOnMainQueue([] { sip::set_request_router(&sip_endpoint::endpoint_request_router()); });
    Write(Record{});
    Record longer;
    longer.label = "bravo";
    longer.username = "bob";
    longer.pattern = "99";
    Write(longer);
    Load();
    // Two REGISTERs wait for answers, while last_ holds just the newer one, so each is put there
    // in turn before its answer is built.
    for (const std::string& text : Sent()) {
        last_ = text;
        Answer(200, "Contact: <" + OwnContact() + ">\r\n");
    }
    const sip_endpoint::remote_registration_ref alice = Registration("alice@10.0.0.9");
    const sip_endpoint::remote_registration_ref bob = Registration("bob@10.0.0.9");
    ASSERT_TRUE(alice->published());
    ASSERT_TRUE(bob->published());

    // Out: the pattern cut off, the address of record as From, the caller's identity not sent.
    RunOnMainQueue([&] {
        // Pattern 9 is cut from 95551234, leaving 5551234 as the number dialled. Bob's pattern 99
        // is longer than the number "9", so his call yields no leg.
        out = alice->make_call({"95551234", "Someone", "100", "Ivan"}, outgoing);
        EXPECT_FALSE(bob->make_call({"9", "", "100", ""}, outgoing)) << "shorter than the pattern";
    });
    ASSERT_TRUE(out);
    const std::vector<std::string> invites = Sent();
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].substr(0, invites[0].find("\r\n")), "INVITE sip:5551234@10.0.0.9 SIP/2.0");
    // The whole header must match, so neither the caller's number 100 nor the name Ivan can appear
    // in it.
    EXPECT_TRUE(std::regex_match(Line(invites[0], "From"), std::regex("From: <sip:alice@10\\.0\\.0\\.9>;tag=[0-9a-f]+")))
        << Line(invites[0], "From");
    EXPECT_EQ(Line(invites[0], "To"), "To: <sip:5551234@10.0.0.9>");

    // In: to the registered contact, reported with the pattern before the caller's number.
    Receive({.uri = "sip:alice@pbx.example;rinstance=" + alice->rinstance()});
    ASSERT_TRUE(WaitMainQueueIdle());
    RunOnMainQueue([&] {
        ASSERT_EQ(control.Calls().size(), 1u);
        EXPECT_EQ(control.Calls()[0].info.called_address, "7000");
        EXPECT_EQ(control.Calls()[0].info.calling_address, "9100");
    });

    // The value a registration had before it was made unguessable reaches no one.
    const std::size_t answered = route.through->Sent().size();
    // A branch and Call-ID of its own, so that it is handled as a new call and not as a repeat of
    // the first.
    Receive({.via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKa2", .call_id = "c2@10.0.0.7",
             .uri = "sip:alice@pbx.example;rinstance=regalice"});
    ASSERT_TRUE(WaitMainQueueIdle());
    const std::vector<std::string> answers = route.through->Sent();
    ASSERT_GT(answers.size(), answered);
    EXPECT_EQ(answers.back().substr(0, 12), "SIP/2.0 404 ");
    RunOnMainQueue([&] { EXPECT_EQ(control.Calls().size(), 1u); });
}

TEST_F(SipRemoteRegistrationTest, TheContactCarriesTheListenersPortWhenItIsNot5060)
{
    // The registrar is on the loopback address here, and the Contact is expected to show this
    // alias as its host instead of pbx.example.
    ASSERT_EQ(RawKey("sip\\aliases").SetString("b", "127.0.0.1"), 0);
    // A UDP listener on a port of the system's choice.
    const auto listener = RawKey("sip\\listeners\\l1");
    ASSERT_EQ(listener.SetDword("if_address", 0x0100007f), 0);
    ASSERT_EQ(listener.SetDword("port", 0), 0);
    ASSERT_EQ(listener.SetDword("protocol", 1), 0);
    Record r;
    r.domain = "127.0.0.1";
    Write(r);
    Load();
    std::uint16_t port = 0;
    // The configuration says port 0, so the real number is known only once the listener runs. It
    // is read from the running addresses and converted from network byte order.
    RunOnMainQueue([&] {
        std::set<sip::transport_address> running;
        sip::listener_addresses(running);
        for (const sip::transport_address& listener : running)
            if (listener.kind == sip::transport_udp)
                port = ntohs(listener.address.sin_port);
    });
    // Zero means that no UDP listener was found. With 5060 the Contact would have no port to
    // check, so both are ruled out first.
    ASSERT_NE(port, 0);
    ASSERT_NE(port, 5060) << "the case needs another port";
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Compared as a prefix because the rest of the rinstance differs from one registration to the
    // next.
    EXPECT_TRUE(Line(sent[0], "Contact").starts_with("Contact: <sip:alice@127.0.0.1:" + std::to_string(port) +
                                                     ";rinstance=reg"))
        << Line(sent[0], "Contact");
}

} // namespace
