// Loading the endpoint from the configuration: routes into the outbound route table and the
// inbound route map, bad route records skipped, a reload after a route was deleted, the stop,
// and the loads that end early.
#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/sipendpoint/endpoint.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/tests/MscTreeSupport.h"
#include "Components/MediaServer/tests/SipTransportSupport.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Platform/EventLog/EventLog.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Platform/Sync/WorkerPool.h"
#include "Testing/FakeResolver.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using MscTree::RawKey;

// Runs whole loads of the endpoint's configuration and compares the route tables they leave
// behind. SetUp provides the keys a load needs to reach its end, Route writes a complete route
// record, and Load performs one load and copies both tables out as text. The tables are shared by
// the process and outlast a load that throws, so tests look at them on the main queue and TearDown
// stops the endpoint. The last test adds a worker pool and a fake look-up for a target given by
// name.
class SipEndpointLoadTest : public SipTransportTesting::TransportFixture {
protected:
    void SetUp() override
    {
        SipTransportTesting::TransportFixture::SetUp();
        Platform::EventLog::AddSink(events);
        utils::open_event_log();
        // These two keys are left without values, so a load finds no aliases and no listeners
        // unless a test writes some.
        RawKey("sip\\aliases");
        RawKey("sip\\listeners");
        // A load throws without this value, so each test starts with it in place.
        ASSERT_EQ(RawKey("dialplan").SetDword("allow_anonymous_calls", 0), 0);
    }
    void TearDown() override
    {
        // The endpoint stops on the main queue while the transport still runs; the base TearDown
        // takes the transport away afterwards.
        RunOnMainQueue([] { sip_endpoint::stop_sip_endpoint(); });
        utils::close_event_log();
        Platform::EventLog::RemoveSink(events);
        SipTransportTesting::TransportFixture::TearDown();
    }

    // Writes every value of a route record, so that a test can take out or replace a single one
    // and know what caused the difference.
    static void Route(const std::string& label, const std::string& pattern, bool inbound, bool outbound)
    {
        const auto key = RawKey("dialplan\\sip_routes\\" + label);
        EXPECT_EQ(key.SetString("dpattern", pattern), 0);
        EXPECT_EQ(key.SetDword("inbound", inbound ? 1 : 0), 0);
        EXPECT_EQ(key.SetDword("outbound", outbound ? 1 : 0), 0);
        EXPECT_EQ(key.SetString("prefix", "0"), 0);
        EXPECT_EQ(key.SetString("address_context", "pbx.example"), 0);
        // Numeric: a name would be looked up.
        EXPECT_EQ(key.SetString("session_target", "127.0.0.2"), 0);
        // Of these, forward_digits shapes the inbound keys: the prefix 0 and the last 2 digits of
        // the pattern 8xx make 0xx.
        for (const char* number : {"forward_digits", "forward_extra", "session_target_port", "block_caller_id",
                                   "authenticate_incoming"})
            EXPECT_EQ(key.SetDword(number, 2), 0);
        const auto account = RawKey("dialplan\\sip_routes\\" + label + "\\user_account");
        for (const char* text : {"name", "realm", "hash"})
            EXPECT_EQ(account.SetString(text, "x"), 0);
    }

    // The outbound table's patterns and the inbound keys of "pbx.example", after a load.
    std::pair<std::vector<std::string>, std::vector<std::string>> Load()
    {
        std::pair<std::vector<std::string>, std::vector<std::string>> tables;
        // The load and the copying are one task, so no other work on the main queue can change the
        // tables in between.
        RunOnMainQueue([&] {
            sip_endpoint::load_sip_configuration();
            for (const sip_endpoint::outbound_entry& entry : sip_endpoint::outbound_route_table::entries())
                tables.first.push_back(entry.pattern.to_string());
            // The map gives null for a host without routes, and the second list then stays empty.
            if (const sip_endpoint::inbound_entries* inbound = sip_endpoint::inbound_route_map::find("pbx.example"))
                for (const sip_endpoint::inbound_entry& entry : *inbound)
                    tables.second.push_back(entry.pattern.to_string());
        });
        return tables;
    }

    // Exists from the fixture's construction, so the records SetUp writes already land in it.
    Testing::TempStateRoot root;
    std::shared_ptr<Platform::EventLog::MemorySink> events = std::make_shared<Platform::EventLog::MemorySink>();
};

using Strings = std::vector<std::string>;

TEST_F(SipEndpointLoadTest, RoutesLoadAndAReloadLeavesNoDeletedOrRepeatedRoute)
{
    StartTransport();
    Route("a_out_only", "9xxx", false, true);
    Route("b_both", "8xx|7xx", true, true);
    Route("c_in_only", "6xx", true, false);
    // This record has the two flags and nothing else. With both off it is passed over without a
    // report, which is why one event is expected below and not two.
    const auto off = RawKey("dialplan\\sip_routes\\d_off");
    ASSERT_EQ(off.SetDword("inbound", 0), 0);
    ASSERT_EQ(off.SetDword("outbound", 0), 0);
    Route("e_no_prefix", "5xx", true, true);
    // The missing prefix costs the route both directions: 5xx is not among the outbound patterns
    // and adds no inbound key.
    ASSERT_EQ(RawKey("dialplan\\sip_routes\\e_no_prefix").DeleteValue("prefix"), 0);

    // Outbound come 9xxx and the two alternatives of 8xx|7xx. Inbound, those two alternatives and
    // 6xx each give 0xx, so the key stands there three times.
    EXPECT_EQ(Load(), std::make_pair(Strings{"9xxx", "8xx", "7xx"}, Strings{"0xx", "0xx", "0xx"}));
    EXPECT_EQ(events->Entries().size(), 1u) << "the record without a prefix";

    ASSERT_EQ(RawKey("dialplan\\sip_routes").DeleteTree("a_out_only"), 0);
    // The reload replaces the tables: 9xxx is gone, and the routes that remain are not listed
    // twice.
    EXPECT_EQ(Load(), std::make_pair(Strings{"8xx", "7xx"}, Strings{"0xx", "0xx", "0xx"}));

    RunOnMainQueue([] { sip_endpoint::stop_sip_endpoint(); });
    RunOnMainQueue([] {
        EXPECT_TRUE(sip_endpoint::outbound_route_table::entries().empty());
        EXPECT_EQ(sip_endpoint::inbound_route_map::find("pbx.example"), nullptr);
        EXPECT_TRUE(sip_endpoint::loaded_sip_routes().empty());
    });
}

TEST_F(SipEndpointLoadTest, ALoadEndsAtTheStepThatFails)
{
    StartTransport();
    Route("r", "8xx", true, true);

    // Without "allow_anonymous_calls" everything before it is loaded.
    ASSERT_EQ(RawKey("dialplan").DeleteValue("allow_anonymous_calls"), 0);
    RunOnMainQueue([] {
        EXPECT_THROW(sip_endpoint::load_sip_configuration(), msc::msc_not_found_error);
        EXPECT_EQ(sip_endpoint::outbound_route_table::entries().size(), 1u);
    });

    // A listener without "port" ends the load before the routes: the last load's stay.
    const auto listener = RawKey("sip\\listeners\\l1");
    // Address and protocol are given and the port is left out, so the port is what the reader
    // misses.
    ASSERT_EQ(listener.SetDword("if_address", 0x0100007f), 0);
    ASSERT_EQ(listener.SetDword("protocol", 1), 0);
    // Put back, so that the listener is the one thing that can end this load.
    ASSERT_EQ(RawKey("dialplan").SetDword("allow_anonymous_calls", 1), 0);
    // If this load reached the routes there would be two entries; the count of 1 below shows that
    // it did not.
    Route("s", "7xx", true, true);
    RunOnMainQueue([] {
        EXPECT_THROW(sip_endpoint::load_sip_configuration(), msc::msc_not_found_error);
        EXPECT_EQ(sip_endpoint::outbound_route_table::entries().size(), 1u);
    });
}

// Names located through a fake resolver; nothing is sent.
class NamedTargets final : public sip::request_route {
public:
    // Runs the real look-up against a resolver that knows one A record, so the address has to come
    // out of the locating code.
    bool locate(const sip::uri& target, std::vector<sip::server_address>& result) override
    {
        Platform::Dns::Record a;
        a.name = "trunk.example";
        a.type = Platform::Dns::TypeA;
        a.address = ::inet_addr("127.0.0.3");
        Testing::FakeResolver dns({{"A trunk.example", a}});
        return sip::locate_server(dns, target, result);
    }
    sip::sender_ref sender_for(const sip::transport_address&) override { return nullptr; }
};

TEST_F(SipEndpointLoadTest, ATargetGivenByNameGetsItsAddressesFromTheLookUp)
{
    StartTransport();
    NamedTargets names;
    // The pool and the route object are locals of the test, so both must be unset before it
    // returns.
    Platform::Sync::WorkerPool pool{1, 8};
    sip::set_request_route(&names);
    sip::set_thread_pool(&pool);
    Route("r", "8xx", true, true);
    // Replaces the numeric target that Route wrote, which would need no look-up.
    ASSERT_EQ(RawKey("dialplan\\sip_routes\\r").SetString("session_target", "trunk.example"), 0);
    ASSERT_EQ(RawKey("dialplan\\sip_routes\\r").SetDword("session_target_port", 0), 0);
    Load();
    // The look-up runs on the pool and its result comes back through the main queue. Waiting in
    // the other order could find the queue idle before the result was posted.
    ASSERT_TRUE(pool.WaitIdle(Testing::kPatience));
    ASSERT_TRUE(WaitMainQueueIdle());
    RunOnMainQueue([] {
        ASSERT_EQ(sip_endpoint::loaded_sip_routes().size(), 1u);
        EXPECT_EQ(sip_endpoint::loaded_sip_routes()[0]->target_addresses(),
                  std::vector<std::uint32_t>{::inet_addr("127.0.0.3")});
    });
    // Stopped here and not left to TearDown, which runs after the pool and the route object are
    // gone.
    RunOnMainQueue([] { sip_endpoint::stop_sip_endpoint(); });
    pool.Stop();
    sip::set_thread_pool(nullptr);
    sip::set_request_route(nullptr);
}

} // namespace
