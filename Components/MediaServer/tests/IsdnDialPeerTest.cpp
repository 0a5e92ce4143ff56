// The dial peers of an E1 port over a port of the test's own: the numbers each way, the
// ranking of the peers for an incoming call, registration on the port and in the route table,
// and the routing clauses on the main clause queue.
#include "Components/MediaServer/isdn/dial_peer.h"

#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

class FakeLeg final : public cc::abstract_call_leg {
public:
    void alert(std::uint32_t) override {}
    void connect() override {}
    void disconnect(std::uint32_t) override { disconnected = true; }
    void set_sink(cc::call_leg_sink_ref) override {}
    std::atomic<bool> disconnected{false};
};

class FakePort final : public utils::refcounted_impl<Isdn::Port> {
public:
    cc::abstract_call_leg_ref make_call(const std::string& called, const std::string& calling,
                                        const std::string& calling_name, cc::call_leg_sink_ref) override
    {
        this->called = called;
        this->calling = calling;
        this->calling_name = calling_name;
        return refuse ? nullptr : utils::make_counted<FakeLeg>();
    }
    std::string called, calling, calling_name;
    bool refuse = false;
};

utils::ref<Isdn::DialPeer> peer(utils::ref<FakePort> port, const char* pattern, const char* prefix,
                                std::int32_t forward_digits, bool forward_extra = true, std::int32_t priority = 0,
                                const char* rewrite = "")
{
    Isdn::DialPeerSettings s;
    s.prefix = prefix;
    s.forward_digits = forward_digits;
    s.forward_extra = forward_extra;
    s.priority = priority;
    s.caller_id_replacement = rewrite;
    return utils::make_counted<Isdn::DialPeer>(dpattern::parse(pattern).at(0), s, std::move(port));
}

TEST(IsdnDialPeer, TheDialledNumberGoesOutInThePortsNumbering)
{
    struct Case {
        const char* pattern;
        const char* prefix;
        std::int32_t forward_digits;
        bool forward_extra;
        const char* dialled;
        const char* sent;
    } cases[] = {
        {"8495xxx", "9", 3, true, "8495123", "9123"},
        {"8495xxx", "9", 3, true, "849512345", "912345"},
        // Without forward extra the digits past the pattern are dropped.
        {"8495xxx", "9", 3, false, "849512345", "9123"},
        {"8495xxx", "9", 3, false, "8495123", "9123"},
        // More forwarded digits than the pattern has: the whole number.
        {"8495xxx", "", 12, false, "8495123", "8495123"},
        {"8495xxx", "00", 0, true, "849512345", "0045"},
        {"8495xxx", "00", 0, false, "849512345", "00"},
        {"8495xxx$", "9", 3, true, "8495123", "9123"},
        {"2[0-4]x", "+49", 2, true, "231", "+4931"},
        // A number shorter than the part that is dropped leaves the prefix alone.
        {"8495xxx", "9", 3, true, "84", "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.dialled);
        auto port = utils::make_counted<FakePort>();
        auto p = peer(port, c.pattern, c.prefix, c.forward_digits, c.forward_extra);
        EXPECT_TRUE(p->make_call({c.dialled, "", "5550100", "Reception"}, nullptr));
        EXPECT_EQ(port->called, c.sent);
        EXPECT_EQ(port->calling, "5550100");
        EXPECT_EQ(port->calling_name, "Reception");
    }
}

TEST(IsdnDialPeer, TheCallerIdRewriteReplacesTheNumberAndDropsTheName)
{
    auto port = utils::make_counted<FakePort>();
    auto p = peer(port, "8495xxx", "9", 3, true, 0, "555xxxx#0800123");
    EXPECT_TRUE(p->make_call({"8495123", "", "5550100", "Reception"}, nullptr));
    EXPECT_EQ(port->calling, "0800123");
    EXPECT_EQ(port->calling_name, "");
    // A text without a valid rule is no table: number and name go out unchanged.
    auto q = peer(port, "8495xxx", "9", 3, true, 0, "!");
    EXPECT_TRUE(q->make_call({"8495123", "", "5550100", "Reception"}, nullptr));
    EXPECT_EQ(port->calling, "5550100");
    EXPECT_EQ(port->calling_name, "Reception");
    // A port that refuses the call gives no leg.
    port->refuse = true;
    EXPECT_FALSE(q->make_call({"8495123", "", "5550100", ""}, nullptr));
}

TEST(IsdnDialPeer, TheInboundPatternIsThePrefixAndTheForwardedPositions)
{
    struct Case {
        const char* pattern;
        const char* prefix;
        std::int32_t forward_digits;
        const char* inbound;
        const char* calling;
        const char* converted;
    } cases[] = {
        {"8495xxx", "9", 3, "9xxx", "9123", "8495123"},
        {"8495xxx", "", 7, "8495xxx", "8495123", "8495123"},
        {"8495xxx$", "9", 9, "98495xxx", "98495123", "8495123"},
        {"8[4-5]95xxx", "", 3, "xxx", "123", "8495123"},
        {"84x5xxx", "+7", 3, "+7xxx", "+7123", "8405123"},
        {"8495xxx", "00", 0, "00", "00", "8495000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto p = peer(utils::make_counted<FakePort>(), c.pattern, c.prefix, c.forward_digits);
        EXPECT_EQ(p->inbound_pattern().to_string(), c.inbound);
        EXPECT_EQ(p->incoming_calling(c.calling), c.converted);
    }
}

TEST(IsdnDialPeer, AnIncomingCallChoosesTheBestPeerAndAPriorityOverridesOrder)
{
    // Peers by (pattern, prefix, forwarded, priority); the calling number; the peer chosen
    // (its index) or -1.
    struct Peer {
        const char* pattern;
        const char* prefix;
        std::int32_t forward_digits;
        std::int32_t priority;
    };
    struct Case {
        const char* what;
        std::vector<Peer> peers;
        const char* calling;
        int chosen;
    } cases[] = {
        {"only one matches", {{"8495xxx", "9", 3, 0}, {"777x", "8", 1, 0}}, "9123", 0},
        {"more exact symbols first", {{"849512x", "9", 3, 0}, {"8495xxx", "9", 3, 0}}, "9123", 0},
        {"more exact symbols later, no priority", {{"8495xxx", "9", 3, 0}, {"849512x", "9", 3, 0}}, "9123", 0},
        {"more exact symbols later, higher priority", {{"8495xxx", "9", 3, 0}, {"849512x", "9", 3, 5}}, "9123", 1},
        {"a higher priority that matches worse", {{"849512x", "9", 3, 0}, {"8495xxx", "9", 3, 5}}, "9123", 0},
        {"equal results, higher priority later", {{"8495xxx", "9", 3, 0}, {"7777xxx", "9", 3, 5}}, "9123", 0},
        {"more symbols matched", {{"849xx", "", 2, 0}, {"8495xxx", "", 3, 1}}, "1234", 1},
        {"nothing matches", {{"8495xxx", "9", 3, 0}, {"777x", "8", 1, 9}}, "5123", -1},
        {"no peers", {}, "9123", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto port = utils::make_counted<FakePort>();
        std::vector<utils::ref<Isdn::DialPeer>> peers;
        for (const Peer& p : c.peers) {
            peers.push_back(peer(port, p.pattern, p.prefix, p.forward_digits, true, p.priority));
            port->add_dial_peer(peers.back());
        }
        auto chosen = port->choose_peer(c.calling);
        if (c.chosen < 0)
            EXPECT_FALSE(chosen);
        else
            EXPECT_EQ(chosen, peers.at(static_cast<std::size_t>(c.chosen)));
        for (auto& p : peers)
            port->remove_dial_peer(p.get());
        EXPECT_TRUE(port->dial_peers().empty());
    }
}

TEST(IsdnDialPeer, RegistrationFollowsTheDirectionsAllowed)
{
    sip_endpoint::outbound_route_table::clear();
    auto port = utils::make_counted<FakePort>();
    struct Case {
        bool inbound, outbound;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inbound) + std::to_string(c.outbound));
        Isdn::DialPeerSettings s;
        s.prefix = "9";
        s.forward_digits = 3;
        s.priority = 4;
        s.inbound = c.inbound;
        s.outbound = c.outbound;
        auto p = utils::make_counted<Isdn::DialPeer>(dpattern::parse("8495xxx").at(0), s, port);
        p->register_peer();
        if (c.inbound)
            port->add_dial_peer(p); // the port's list holds a peer once
        EXPECT_EQ(port->dial_peers().size(), c.inbound ? 1u : 0u);
        const auto& entries = sip_endpoint::outbound_route_table::entries();
        EXPECT_EQ(entries.size(), c.outbound ? 1u : 0u);
        if (c.outbound) {
            EXPECT_EQ(entries[0].pattern.to_string(), "8495xxx");
            EXPECT_EQ(entries[0].priority, 4);
            EXPECT_EQ(entries[0].peer.get(), p.get());
            auto chosen = sip_endpoint::outbound_route_table::select("8495123");
            ASSERT_FALSE(chosen.empty());
            EXPECT_EQ(chosen[0].get(), p.get());
        }
        p->unregister_peer();
        p->unregister_peer();
        EXPECT_TRUE(port->dial_peers().empty());
        EXPECT_TRUE(sip_endpoint::outbound_route_table::entries().empty());
    }
}

// What call control was handed.
class Controller final : public cc::call_controller {
public:
    void new_incoming_call(const cc::call_info& info, cc::abstract_call_leg_ref leg, utils::ref<refcounted_t>) override
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back({info, std::move(leg)});
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls.size();
    }
    std::mutex lock;
    std::vector<std::pair<cc::call_info, cc::abstract_call_leg_ref>> calls;
};

TEST(IsdnDialPeer, AnIncomingCallReachesCallControlConvertedOrIsDisconnected)
{
    ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
    utils::create_main_queue();
    Controller controller;
    cc::set_call_controller(&controller);
    auto port = utils::make_counted<FakePort>();
    auto p = peer(port, "8495xxx", "9", 3);
    port->add_dial_peer(p);

    auto taken = utils::make_counted<FakeLeg>();
    port->incoming(taken, "4000", "9123", "Front desk");
    auto refused = utils::make_counted<FakeLeg>();
    port->incoming(refused, "4000", "5123", "");
    EXPECT_TRUE(Testing::Eventually([&] { return controller.count() == 1 && refused->disconnected; }));
    {
        std::lock_guard<std::mutex> g(controller.lock);
        ASSERT_EQ(controller.calls.size(), 1u);
        const cc::call_info& info = controller.calls[0].first;
        EXPECT_EQ(info.called_address, "4000");
        EXPECT_EQ(info.called_display_name, "");
        EXPECT_EQ(info.calling_address, "8495123");
        EXPECT_EQ(info.calling_display_name, "Front desk");
        EXPECT_EQ(controller.calls[0].second.get(), taken.get());
        controller.calls.clear();
    }
    EXPECT_FALSE(taken->disconnected);
    cc::set_call_controller(nullptr);
    port->remove_dial_peer(p.get());
    utils::stop_main_queue();
    EXPECT_EQ(Platform::Fiber::Stop(), Platform::S_OK);
}

} // namespace
