// Where the endpoint sends a new request from outside any dialog: the rinstance of the
// Request-URI, the inbound route map by the From host and user, the handler of anonymous
// calls, or an answer of its own.
#include "Components/MediaServer/sipendpoint/routing.h"
#include "Components/MediaServer/tests/Flatten.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"
#include "Components/MediaServer/tests/SipParseSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using sip_endpoint::invite_target_ref;
namespace routes = sip_endpoint::inbound_route_map;

// A target that notes what it was given.
class NotingTarget final : public utils::refcounted_impl<sip_endpoint::invite_target> {
public:
    // Keeps a reference to the test's log, so the log must outlive every target that writes to it.
    explicit NotingTarget(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void accept_invite(sip::abstract_server_transaction_ref) override { log_.push_back(name_ + " took it"); }
    // Noted as well as the accepted calls, so a test can check which targets the map let go and in
    // what order.
    void withdraw() override { log_.push_back(name_ + " withdrawn"); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// A server transaction that notes the status it answered with.
class AnsweringTransaction final : public utils::refcounted_impl<sip::abstract_server_transaction> {
public:
    explicit AnsweringTransaction(sip::message_ref request) : request_(std::move(request)) {}
    // No user is kept and no earlier one is reported; the tests judge by the answers alone.
    sip::server_transaction_user_ref set_user(sip::server_transaction_user_ref) override { return nullptr; }
    // Statuses are appended, so a second answer to the same request would show up in a comparison.
    // The header text is replaced and joins both header parts in the order they were passed.
    void send_response(int status, sip::text_arg, sip::part_ref headers, sip::part_ref more, sip::part_ref) override
    {
        statuses.push_back(status);
        header_lines = sip::testing::flatten(headers) + sip::testing::flatten(more);
    }
    sip::message_ref request() const override { return request_; }
    std::vector<int> statuses;
    // The header parts of the last answer, as written.
    std::string header_lines;

private:
    sip::message_ref request_;
};

// The To header has no tag, which places the request outside any dialog. The method appears in the
// request line and again in CSeq, as SIP requires the two to agree, and the empty line at the end
// closes the headers.
std::string Request(const std::string& method, const std::string& requestUri, const std::string& from)
{
    return method + " " + requestUri + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK776asdhds\r\n"
           "Max-Forwards: 70\r\n"
           "To: <sip:2001@pbx.example.test>\r\n"
           "From: \"Caller\" <" + from + ">;tag=1928301774\r\n"
           "Call-ID: a84b4c76e66710@pc33\r\n"
           "CSeq: 1 " + method + "\r\n"
           "Content-Length: 0\r\n\r\n";
}

// Sends requests through the endpoint's router with two aliases in place, so that a route stored
// under one alias can be reached by a caller naming the other.
class SipEndpointRoutingTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        const auto aliases = MscTree::RawKey("sip\\aliases");
        ASSERT_EQ(aliases.SetString("a", "pbx.example.test"), 0);
        ASSERT_EQ(aliases.SetString("b", "192.0.2.1"), 0);
        sip_endpoint::read_aliases(MscTree::Place("sip\\aliases"));
    }
    void TearDown() override
    {
        // Clearing the routes withdraws their targets, which write to log_. The log is a member of
        // the fixture and is still alive here.
        routes::clear();
        sip_endpoint::set_anonymous_call_target(nullptr);
        // The value "abc" is registered by one test only; the call is made after every test.
        sip_endpoint::unregister_rinstance_target("abc");
        sip_endpoint::clear_aliases();
    }

    invite_target_ref Target(const std::string& name) { return utils::make_counted<NotingTarget>(name, log_); }

    // The statuses the request was answered with; what the targets noted is in log_.
    std::vector<int> Route(const std::string& method, const std::string& requestUri, const std::string& from)
    {
        const sip::message_ref request = sip::test::datagram(Request(method, requestUri, from));
        // Text that does not parse would otherwise look like a request nobody answered, so it is
        // reported as a failure of its own.
        if (!request) {
            ADD_FAILURE() << "not a request: " << requestUri;
            return {};
        }
        auto transaction = utils::make_counted<AnsweringTransaction>(request);
        // The answer is read right after this call, so these tests rely on the router deciding
        // before it returns.
        sip_endpoint::endpoint_request_router().dispatch_new_request(request, transaction);
        // Holds the headers of the latest request only; each call of Route overwrites them.
        header_lines_ = transaction->header_lines;
        return transaction->statuses;
    }

    std::string header_lines_;

    std::vector<std::string> log_;
};

TEST(SipEndpointRinstance, TheValueRunsToTheNextSemicolon)
{
    struct Case {
        const char* parameters;
        const char* value;
    };
    // The value starts after the first "rinstance=" in the text and ends at the next semicolon or
    // at the end. Of two values the first counts, and a missing one gives the same empty text as
    // an empty one.
    const Case cases[] = {
        {";rinstance=abc;transport=udp", "abc"}, {";rinstance=", ""},          {";transport=udp", ""},
        {"", ""},                                {";x=1;rinstance=def", "def"}, {";rinstance=a;rinstance=b", "a"},
        {";myrinstance=q", "q"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sip_endpoint::rinstance_of(c.parameters), c.value) << c.parameters;
}

TEST_F(SipEndpointRoutingTest, SelectingAmongTheRoutesOfAHost)
{
    struct Case {
        const char* name;
        std::vector<std::tuple<const char*, const char*, std::int32_t>> entries; // pattern, target, priority
        const char* user;
        // How many characters of the user the chosen pattern took: 2 for 12 against 1234, and 0
        // when nothing matches.
        std::uint32_t consumed;
        std::vector<std::string> chosen;
    };
    // An exact pattern beats one with wildcards even if it takes less: 12 wins over 1xxx with 2
    // characters against 4. Among exact ones the longer match wins. Priority only orders the
    // entries that are still equal after that, higher first and then in list order, so 1x with
    // priority 9 loses to 12 with priority 0.
    const Case cases[] = {
        {"exact over consumed", {{"1xxx", "wide", 0}, {"12", "narrow", 0}}, "1234", 2, {"narrow"}},
        {"more consumed", {{"12", "short", 0}, {"123", "long", 0}}, "1234", 3, {"long"}},
        {"priority", {{"12", "low", 1}, {"12", "high", 5}}, "1234", 2, {"high", "low"}},
        {"equal priorities in list order", {{"12", "first", 3}, {"12", "second", 3}}, "1234", 2, {"first", "second"}},
        {"worse ones dropped", {{"1x", "worse", 9}, {"12", "better", 0}}, "1234", 2, {"better"}},
        {"nothing matches", {{"9", "none", 0}}, "1234", 0, {}},
    };
    for (const Case& c : cases) {
        sip_endpoint::inbound_entries entries;
        // A target does not give out its name, so the selection is translated back through the
        // pointers. The entries hold references, which keeps the pointers valid.
        std::map<const sip_endpoint::invite_target*, std::string> names;
        for (const auto& [pattern, name, priority] : c.entries) {
            invite_target_ref target = Target(name);
            names[target.get()] = name;
            // Parsing gives a list of alternatives; the patterns in this table have one each, so
            // the first is the whole pattern.
            entries.push_back({dpattern::parse(pattern).at(0), target, priority});
        }
        const sip_endpoint::inbound_selection selection = sip_endpoint::select_inbound_routes(entries, c.user);
        std::vector<std::string> chosen;
        for (const invite_target_ref& target : selection.targets)
            chosen.push_back(names[target.get()]);
        EXPECT_EQ(selection.consumed, c.consumed) << c.name;
        EXPECT_EQ(chosen, c.chosen) << c.name;
    }
}

TEST_F(SipEndpointRoutingTest, AnInviteFindsItsTargetOrIsAnswered)
{
    // Two alternatives under a host written in mixed case, so the cases below also show that the
    // host is matched without regard to case.
    routes::add("20x1|2100", "Peer.Example.TEST", 0, Target("route"));
    // The address context is one of the two aliases; the caller 3 comes from the other one,
    // 192.0.2.1.
    routes::add("3", "pbx.example.test", 0, Target("local route"));
    sip_endpoint::register_rinstance_target("abc", Target("registration"));

    struct Case {
        const char* requestUri;
        const char* from;
        std::vector<int> statuses;
        const char* taken_by; // "" when answered
    };
    // The first caller, 2001, would also match 20x1, yet the rinstance value decides before the
    // map is asked. 2011 fits 20x1 with x as 1, 2100 is the second alternative, and 2002 fails on
    // its last digit and gets 404.
    const Case cases[] = {
        {"sip:2001@pbx.example.test;rinstance=abc;transport=udp", "sip:2001@peer.example.test", {}, "registration"},
        {"sip:2001@pbx.example.test;transport=udp", "sip:2011@PEER.example.test", {}, "route"},
        {"sip:2001@pbx.example.test", "sip:2100@peer.example.test", {}, "route"},
        // Any alias finds the routes whose address context is any alias.
        {"sip:2001@pbx.example.test", "sip:3@192.0.2.1", {}, "local route"},
        {"sip:2001@pbx.example.test", "sip:2002@peer.example.test", {404}, ""},
        {"sip:2001@pbx.example.test", "sip:2001@other.example.test", {404}, ""},
        // An rinstance nobody owns never consults the map.
        {"sip:2001@pbx.example.test;rinstance=zzz", "sip:2001@peer.example.test", {404}, ""},
    };
    for (const Case& c : cases) {
        log_.clear();
        EXPECT_EQ(Route("INVITE", c.requestUri, c.from), c.statuses) << c.requestUri << " from " << c.from;
        // Empty text means that the endpoint answered by itself and no target may have noted
        // anything.
        const std::vector<std::string> expected =
            *c.taken_by ? std::vector<std::string>{std::string(c.taken_by) + " took it"} : std::vector<std::string>{};
        EXPECT_EQ(log_, expected) << c.requestUri << " from " << c.from;
    }

    // With the handler of anonymous calls, what finds nothing goes to it.
    sip_endpoint::set_anonymous_call_target(Target("anonymous"));
    log_.clear();
    // The same kind of request got 404 above. With the handler set it gets no answer from the
    // router and is handed over instead.
    EXPECT_TRUE(Route("INVITE", "sip:2001@pbx.example.test;rinstance=zzz", "sip:1@peer.example.test").empty());
    EXPECT_EQ(log_, std::vector<std::string>{"anonymous took it"});
}

TEST_F(SipEndpointRoutingTest, OtherRequestsOutsideADialogGetTheirStandardAnswers)
{
    // A phone or a peer reads these: OPTIONS is a probe, a method of SIP the endpoint does not
    // take is told what it takes instead, a method nobody defined is not implemented.
    constexpr const char* allow = "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, REGISTER\r\n";
    struct Case {
        const char* method;
        int status;
        bool with_allow;
    };
    const Case cases[] = {
        {"OPTIONS", 200, true},  {"INFO", 405, true},   {"MESSAGE", 405, true}, {"SUBSCRIBE", 405, true},
        {"NOTIFY", 405, true},   {"REFER", 405, true},  {"UPDATE", 405, true},  {"PUBLISH", 405, true},
        {"PRACK", 405, true},    {"BYE", 481, false},   {"FROBNICATE", 501, false},
        {"options", 501, false}, // method names are case-sensitive
    };
    // Set on purpose: the handler is for calls, and the empty log at the end shows that none of
    // these requests reached it.
    sip_endpoint::set_anonymous_call_target(Target("anonymous"));
    for (const Case& c : cases) {
        EXPECT_EQ(Route(c.method, "sip:2001@pbx.example.test", "sip:1@peer.example.test"), std::vector<int>{c.status})
            << c.method;
        // Checked in both directions, so 481 and 501 must come without the Allow line.
        EXPECT_EQ(header_lines_.find(allow) != std::string::npos, c.with_allow) << c.method << ": " << header_lines_;
    }
    // The 200 to OPTIONS is a final answer of the endpoint's own: its To carries a tag.
    Route("OPTIONS", "sip:2001@pbx.example.test", "sip:1@peer.example.test");
    EXPECT_NE(header_lines_.find("Accept: application/sdp\r\n"), std::string::npos) << header_lines_;
    // The To of the request had no tag, so the one found here was added by the endpoint. The line
    // break in front ties the match to the start of a header line.
    EXPECT_TRUE(std::regex_search(header_lines_, std::regex("\r\nTo: <sip:2001@pbx\\.example\\.test>;tag=[0-9a-f]+")))
        << header_lines_;
    EXPECT_EQ(Route("REGISTER", "sip:pbx.example.test", "sip:2001@pbx.example.test"), std::vector<int>{401})
        << "no phone account matches: challenged as an account would be";
    // Covers every request of this test, the OPTIONS and REGISTER sent after the table included.
    EXPECT_TRUE(log_.empty());
}

TEST_F(SipEndpointRoutingTest, EntriesLeaveOneByOneOrAllWithTheirWithdrawal)
{
    // All entries for the peer share this target, since remove tells entries apart by target as
    // well as by pattern and priority.
    const invite_target_ref route = Target("route");
    // The pattern has two alternatives and makes two entries, 12 and 13. The next call adds a
    // second 12, so there are three before the removal.
    routes::add("12|13", "peer.example.test", 4, route);
    routes::add("12", "peer.example.test", 4, route);
    routes::remove("12", "peer.example.test", 4, route.get());
    // Fatal when the host is missing, because the next line dereferences the result. The capitals
    // show that the look-up ignores case.
    ASSERT_NE(routes::find("PEER.example.test"), nullptr);
    EXPECT_EQ(routes::find("peer.example.test")->size(), 2u) << "only the first equal entry left";
    routes::remove("13", "peer.example.test", 5, route.get());
    EXPECT_EQ(routes::find("peer.example.test")->size(), 2u) << "another priority is another entry";
    // A pattern that does not parse throws and leaves the list as it was, still with 2 entries.
    EXPECT_THROW(routes::add("1*", "peer.example.test", 0, route), dpattern::dp_parse_error);
    EXPECT_EQ(routes::find("peer.example.test")->size(), 2u);

    routes::add("2", "pbx.example.test", 0, Target("local"));
    routes::clear();
    // One withdrawal for each entry and not for each target, so the shared target is noted twice.
    // The entry removed singly above left no note: remove does not withdraw.
    EXPECT_EQ(log_, (std::vector<std::string>{"local withdrawn", "route withdrawn", "route withdrawn"}))
        << "the aliases' key comes first";
    EXPECT_EQ(routes::find("peer.example.test"), nullptr);
}

} // namespace
