// The outbound route table with fake dial peers: which peers a number selects (exact
// positions over consumed ones, priorities, table order), peers taking turns, entries
// added and removed per alternative of a pattern, and calls placed through it, hunting over
// several peers until one rings or answers.
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/msc/dpattern.h"
#include "Testing/FakeCallControl.h"
#include "Testing/FakeDialPeer.h"
#include "Testing/MediaServiceFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace table = sip_endpoint::outbound_route_table;
using Testing::FakeDialPeer;

class SipOutboundRouteTableTest : public ::testing::Test {
protected:
    void TearDown() override { table::clear(); }

    // The names of the peers the number selects, best first.
    static std::vector<std::string> Selected(const std::string& number)
    {
        std::vector<std::string> names;
        for (const cc::dial_peer_ref& peer : table::select(number))
            names.push_back(static_cast<FakeDialPeer&>(*peer).name);
        return names;
    }

    utils::ref<FakeDialPeer> a = utils::make_counted<FakeDialPeer>("a");
    utils::ref<FakeDialPeer> b = utils::make_counted<FakeDialPeer>("b");
};

TEST_F(SipOutboundRouteTableTest, TheBestMatchesAreSelectedByPriorityThenTableOrder)
{
    struct Route {
        const char* peer;
        const char* pattern;
        std::int32_t priority;
    };
    struct Case {
        const char* name;
        std::vector<Route> routes;
        std::string number;
        std::vector<std::string> selected;
    };
    const Case cases[] = {
        {"more positions consumed", {{"a", "9xxx", 0}, {"b", "9x", 0}}, "91234", {"a"}},
        {"more exact positions", {{"a", "xxxx", 0}, {"b", "12xx", 0}}, "1234", {"b"}},
        {"higher priority first", {{"a", "12xx", 5}, {"b", "12xx", 10}}, "1234", {"b", "a"}},
        {"equal priorities in table order", {{"a", "12xx", 3}, {"b", "12xx", 3}}, "1234", {"a", "b"}},
        {"a range is one position", {{"a", "9[1-3]xx", 0}, {"b", "9xx", 0}}, "9234", {"a"}},
        {"nothing matches", {{"a", "12xx", 0}}, "3456", {}},
    };
    for (const Case& c : cases) {
        for (const Route& r : c.routes)
            table::add(r.pattern, r.priority, std::string(r.peer) == "a" ? a : b);
        EXPECT_EQ(Selected(c.number), c.selected) << c.name;
        table::clear();
    }
}

TEST_F(SipOutboundRouteTableTest, PeersServingANumberEquallyWellTakeTurns)
{
    table::add("12xx", 0, a);
    table::add("12xx", 0, b);
    for (const auto& expected : {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"b", "a"},
                                 std::vector<std::string>{"a", "b"}}) {
        const std::vector<std::string> selected = Selected("1234");
        EXPECT_EQ(selected, expected);
        // The peer tried goes to the back.
        table::move_to_back(selected.front() == "a" ? a.get() : b.get());
    }
}

TEST_F(SipOutboundRouteTableTest, EachAlternativeIsAnEntryAddedAndRemovedWithItsPeerAndPriority)
{
    table::add("12xx|34xx", 5, a);
    table::add("12xx", 5, b);
    ASSERT_EQ(table::entries().size(), 3u);
    EXPECT_EQ(Selected("3456"), std::vector<std::string>{"a"});

    // Another priority or another peer removes nothing.
    table::remove("12xx|34xx", 4, a.get());
    table::remove("34xx", 5, b.get());
    EXPECT_EQ(table::entries().size(), 3u);

    table::remove("12xx|34xx", 5, a.get());
    ASSERT_EQ(table::entries().size(), 1u);
    EXPECT_EQ(Selected("1234"), std::vector<std::string>{"b"});
    EXPECT_TRUE(Selected("3456").empty());

    // A text that is not a pattern adds nothing.
    EXPECT_THROW(table::add("12xx|3 4", 0, a), dpattern::dp_parse_error);
    EXPECT_EQ(table::entries().size(), 1u);
}

class Channel final : public media_control::media_resource {
public:
    void shut_down() override {}
};

class SipMakeCallTest : public Testing::MediaServiceFixture {
protected:
    void TearDown() override
    {
        RunOnMainQueue([this] {
            leg.reset();
            table::clear();
            for (auto& peer : peers)
                if (peer->leg)
                    peer->leg->sink.reset();
        });
        Testing::MediaServiceFixture::TearDown();
    }

    // Peers "0", "1", ... serving 12xx with equal priority, in that order; those in
    // `with_legs` give a leg.
    void Peers(std::size_t count, const std::vector<std::size_t>& with_legs)
    {
        for (std::size_t i = 0; i < count; ++i) {
            peers.push_back(utils::make_counted<FakeDialPeer>(std::to_string(i)));
            table::add("12xx", 0, peers.back());
        }
        for (std::size_t i : with_legs)
            peers[i]->leg = utils::make_counted<Testing::FakeCallLeg>();
    }
    // The call placed, and the clause that asks the first peer run.
    void Call()
    {
        RunOnMainQueue([this] { leg = sip_endpoint::sip_make_call({"1234", "", "100", ""}, upstream); });
        ASSERT_TRUE(WaitMainQueueIdle());
    }
    // What the leg of peer i reports, on the main queue as a real leg reports.
    void Report(std::size_t i, const std::function<void(cc::call_leg_sink&)>& event)
    {
        RunOnMainQueue([&] {
            if (cc::call_leg_sink_ref sink = peers[i]->leg->sink)
                event(*sink);
        });
    }
    std::vector<std::size_t> Asked() const
    {
        std::vector<std::size_t> asked;
        for (std::size_t i = 0; i < peers.size(); ++i)
            if (!peers[i]->calls.empty())
                asked.push_back(i);
        return asked;
    }

    std::vector<utils::ref<FakeDialPeer>> peers;
    utils::ref<Testing::FakeCallControl::Sink> upstream = utils::make_counted<Testing::FakeCallControl::Sink>();
    cc::abstract_call_leg_ref leg;
};

TEST_F(SipMakeCallTest, NoPeerOrOnePeerPlacesTheCallWithoutHunting)
{
    RunOnMainQueue([this] { leg = sip_endpoint::sip_make_call({"1234", "", "100", ""}, upstream); });
    EXPECT_FALSE(leg) << "nothing selected";
    Peers(1, {0});
    Call();
    EXPECT_EQ(leg, cc::abstract_call_leg_ref(peers[0]->leg)) << "the peer's own leg";
    ASSERT_EQ(peers[0]->calls.size(), 1u);
    EXPECT_EQ(peers[0]->calls[0].called_address, "1234");
}

TEST_F(SipMakeCallTest, PeersWithoutALegOrWhoseLegEndsBeforeItRingsArePassedOver)
{
    Peers(4, {1, 2, 3});
    Call();
    EXPECT_EQ(Asked(), (std::vector<std::size_t>{0, 1})) << "0 gave no leg";
    Report(1, [](cc::call_leg_sink& s) { s.released(cc::release_cause::normal); });
    EXPECT_EQ(Asked(), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_TRUE(upstream->events.empty());

    // The media comes before the ring, and is passed on with it; the hunt is over.
    auto channel = utils::make_counted<Channel>();
    Report(2, [&](cc::call_leg_sink& s) { s.media(channel); });
    EXPECT_TRUE(upstream->events.empty());
    Report(2, [](cc::call_leg_sink& s) { s.alerting(); });
    Report(2, [](cc::call_leg_sink& s) { s.connected(); });
    Report(2, [](cc::call_leg_sink& s) { s.released(cc::release_cause::normal); });
    // Each ring and answer is preceded by the media held, so call control has it whichever
    // it sees first.
    EXPECT_EQ(upstream->events, (std::vector<std::string>{"media", "alerting", "media", "connected", "released"}));
    EXPECT_EQ(Asked(), (std::vector<std::size_t>{0, 1, 2}));
    // Each peer asked went to the back, in the order asked.
    std::vector<std::string> order;
    RunOnMainQueue([&] {
        for (const auto& entry : table::entries())
            order.push_back(static_cast<FakeDialPeer&>(*entry.peer).name);
    });
    EXPECT_EQ(order, (std::vector<std::string>{"3", "0", "1", "2"}));
}

TEST_F(SipMakeCallTest, AnAnswerEndsTheHuntAndSoDoesADisconnect)
{
    Peers(2, {0, 1});
    Call();
    Report(0, [](cc::call_leg_sink& s) { s.connected(); });
    Report(0, [](cc::call_leg_sink& s) { s.released(cc::release_cause::normal); });
    EXPECT_EQ(upstream->events, (std::vector<std::string>{"connected", "released"}));
    EXPECT_EQ(Asked(), std::vector<std::size_t>{0}) << "an answered call is not hunted on";

    // Disconnected by call control while the first leg is tried: that leg is told, and its
    // end is the call's.
    upstream = utils::make_counted<Testing::FakeCallControl::Sink>();
    peers[0]->calls.clear();
    peers[1]->calls.clear();
    Call();
    const std::vector<std::size_t> first = Asked();
    ASSERT_EQ(first.size(), 1u);
    RunOnMainQueue([this] { leg->disconnect(0); });
    EXPECT_EQ(peers[first[0]]->leg->disconnects, 1);
    Report(first[0], [](cc::call_leg_sink& s) { s.released(cc::release_cause::normal); });
    EXPECT_EQ(upstream->events, std::vector<std::string>{"released"});
    EXPECT_EQ(Asked(), first);
}

TEST_F(SipMakeCallTest, WhenEveryPeerFailsTheCallEndsWithTheLastOnesCause)
{
    Peers(2, {1});
    Call();
    Report(1, [](cc::call_leg_sink& s) { s.released(cc::release_cause::bad_address); });
    EXPECT_EQ(Asked(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(upstream->events, std::vector<std::string>{"released"});
    EXPECT_EQ(upstream->cause, cc::release_cause::bad_address) << "the number the last peer did not know";
}

} // namespace
