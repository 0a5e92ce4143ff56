// The E1 side's start and settings reload over the simulated card, in process on the virtual
// clock: dial-peer records become dial peers of the card ports, port records set the ports'
// line settings, and each record that cannot be read is told to the event log alone.
#include "Components/MediaServer/e1/boards.h"

#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Components/MediaServer/digium/port.h"
#include "Components/MediaServer/msc/e1_records.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/store.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/SimulatedE1Card.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

namespace {

namespace s = msc::schema;

// Runs the E1 side in process on a simulated card. A test writes records under the two cleared
// nodes, reloads, and then reads the ports, the dial peers, the route table and the event log.
// Starts, stops and reloads go through the main queue.
class E1Boards : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink is attached before the log is opened and removed after it is closed, so it is
        // there for everything written in between.
        Platform::EventLog::AddSink(sink_);
        utils::open_event_log();
        // The fibers run on the same clock as the card; the media processor has media_clock to
        // itself.
        ASSERT_EQ(Platform::Fiber::Start(clock), Platform::S_OK);
        Platform::Sync::IoPort* io = nullptr;
        ASSERT_EQ(processor.start(io, [](const MPNotification*) {}), 0);
        // Has to come before the first on_queue, which posts to this queue and waits for the
        // answer.
        utils::create_main_queue();
        // The table is static and shared by the whole process; clearing it makes the entry counts
        // in a test its own.
        sip_endpoint::outbound_route_table::clear();
        root = msc::open_configuration_root();
        msc::reg_record dialplan;
        ASSERT_TRUE(msc::open_node(root, "dialplan", dialplan));
        ASSERT_TRUE(msc::open_node(dialplan, "brisk", brisk));
        ASSERT_TRUE(msc::open_node(root, "isdn_ports", isdn_ports));
        // Records left in the store would be read as configuration when the boards start.
        msc::clear_subkeys(brisk);
        msc::clear_subkeys(isdn_ports);
        // The provider goes in before the start, because the ports looked up below come from its
        // card.
        e1::set_device_provider(&card);
        on_queue([] { e1::start_boards(); });
        // The tests use ports 0 and 1 without checking them; a failed assertion here keeps the
        // test body from running.
        ASSERT_TRUE(Digium::find_digium_port(0) && Digium::find_digium_port(1));
    }
    void TearDown() override
    {
        // The boards stop while the queue still takes calls, and the card is withdrawn only after
        // that.
        on_queue([] { e1::stop_boards(); });
        e1::set_device_provider(nullptr);
        // Holds after each test, whatever records it left: stopping the boards takes their routes
        // out of the table.
        EXPECT_TRUE(sip_endpoint::outbound_route_table::entries().empty());
        msc::clear_subkeys(brisk);
        msc::clear_subkeys(isdn_ports);
        // Fibers still at work may need the queue and the processor, so they run out before either
        // is stopped.
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
        utils::stop_main_queue();
        EXPECT_EQ(Platform::Fiber::Stop(), Platform::S_OK);
        processor.stop();
        utils::close_event_log();
        Platform::EventLog::RemoveSink(sink_);
    }

    // Runs work on the main queue and returns once it is done, so the caller can check the effects
    // at once and may capture its locals by reference. It returns void because the ASSERT macros
    // need that.
    template <class F>
    void on_queue(F work)
    {
        // Shared by the caller and the posted call, so the gate still exists if the call opens it
        // after the wait has given up.
        auto done = std::make_shared<Testing::Gate>();
        ASSERT_TRUE(utils::post_call([work, done] {
            work();
            done->Open();
        }));
        ASSERT_TRUE(done->Wait());
    }
    void reload() { on_queue([] { e1::reload_settings(); }); }

    // Writes a complete, valid record and returns it, so that a test can take one value away and
    // know what the failure is due to.
    msc::reg_record dial_peer(const char* label, const char* pattern, std::int32_t technology, std::int32_t board)
    {
        msc::reg_record r = msc::create_record(brisk, label);
        msc::write<s::dpattern_tag>(r, pattern);
        msc::write<s::e1_technology_tag>(r, technology);
        msc::write<s::e1_board_tag>(r, board);
        // Neither expected port has this number, so a peer on port 0 or 1 can only have got there
        // by its board number.
        msc::write<s::e1_port_tag>(r, 7);
        msc::write<s::prefix_tag>(r, "9");
        msc::write<s::forward_digits_tag>(r, 3);
        msc::write<s::forward_extra_tag>(r, true);
        return r;
    }
    // Writes a complete port record. Network on, method 2 and CRC4 off all differ from what port 0
    // shows when left alone (off, 0 and on), so a record that was applied can be told from one
    // that was not.
    msc::reg_record port_record(const char* label, std::int32_t technology, std::int32_t board)
    {
        msc::reg_record r = msc::create_record(isdn_ports, label);
        msc::write<s::e1_technology_tag>(r, technology);
        msc::write<s::e1_board_tag>(r, board);
        msc::write<s::e1_port_tag>(r, 3);
        msc::write<s::b_channel_alloc_direction_tag>(r, true);
        msc::write<s::b_channel_alloc_method_tag>(r, 2);
        msc::write<s::clock_source_tag>(r, true);
        msc::write<s::crc4_tag>(r, false);
        msc::write<s::network_tag>(r, true);
        return r;
    }
    // The texts of the event-log entries written so far.
    std::vector<std::string> events()
    {
        // Keeps only the id that utils::report_exception writes, so entries with other ids do not
        // disturb a test that expects exactly one failure.
        std::vector<std::string> texts;
        for (const auto& e : sink_->Entries())
            if (e.id == 0xC0000000u)
                texts.push_back(e.text);
        return texts;
    }

    // Each clock is declared before the object built on it; members are destroyed in reverse
    // order, so the clock outlives its user.
    Testing::VirtualClock media_clock;
    CMediaProcessor processor{media_clock};
    Testing::VirtualClock clock;
    Testing::SimulatedE1Card card{clock, 1};
    std::shared_ptr<Platform::EventLog::MemorySink> sink_ = std::make_shared<Platform::EventLog::MemorySink>();
    msc::reg_record root, brisk, isdn_ports;
};

TEST_F(E1Boards, DialPeerRecordsBecomeDialPeersOfTheirPorts)
{
    // Three alternatives on the port whose driver number is the board number, whatever the
    // port number says.
    dial_peer("a", "8495xxx|77x|5$", msc::technology_digium, 1);
    // No such port, a technology that names no card port, and the Brisk boards (none): nothing,
    // and nothing told.
    dial_peer("b", "12x", msc::technology_digium, 9);
    dial_peer("c", "13x", 2, 1);
    dial_peer("d", "14x", msc::technology_brisk, 0);
    // Without a prefix the record is told to the event log and yields no peer.
    msc::reg_record bad = dial_peer("e", "15x", msc::technology_digium, 0);
    // The record was complete until now, so the missing prefix is the one reason for its failure.
    ASSERT_EQ(msc::reg_delete_value(bad, "prefix"), 0);
    // Without a pattern the label is the pattern.
    msc::reg_record labelled = dial_peer("16x", "", msc::technology_digium, 0);
    // With the pattern value gone, only the label can supply the 16x expected below.
    ASSERT_EQ(msc::reg_delete_value(labelled, "dpattern"), 0);
    reload();

    std::vector<std::string> patterns;
    // The list is read on the queue, where reloads change it. The downcast holds because only the
    // Digium records yield peers here.
    on_queue([&] {
        for (const auto& peer : e1::dial_peers())
            patterns.push_back(peer->pattern().to_string() + "@" +
                               std::to_string(static_cast<Digium::Port*>(peer->port().get())->number()));
    });
    // Sorting frees the check from the order in which records are read. The order of alternatives
    // within one record does matter and is checked on port 1 below.
    std::sort(patterns.begin(), patterns.end());
    EXPECT_EQ(patterns, (std::vector<std::string>{"16x@0", "5$@1", "77x@1", "8495xxx@1"}));
    const auto port1 = Digium::find_digium_port(1);
    ASSERT_EQ(port1->dial_peers().size(), 3u);
    EXPECT_EQ(port1->dial_peers()[0]->pattern().to_string(), "8495xxx");
    EXPECT_EQ(port1->dial_peers()[1]->pattern().to_string(), "77x");
    EXPECT_EQ(port1->dial_peers()[2]->pattern().to_string(), "5$");
    // One route for each dial peer: three from record a and one from 16x.
    EXPECT_EQ(sip_endpoint::outbound_route_table::entries().size(), 4u);
    // Four records yield no peer, but only the one without a prefix is an error; the other three
    // pass in silence.
    EXPECT_EQ(events(), std::vector<std::string>{"Exception occured: Dored Everer Configuration Error"});

    // A reload with no valid record leaves no dial peer registered.
    msc::clear_subkeys(brisk);
    reload();
    on_queue([] { EXPECT_TRUE(e1::dial_peers().empty()); });
    // port1 was looked up before the reload, so this shows the list emptied on the port object the
    // caller already holds.
    EXPECT_TRUE(port1->dial_peers().empty());
    EXPECT_TRUE(Digium::find_digium_port(0)->dial_peers().empty());
    EXPECT_TRUE(sip_endpoint::outbound_route_table::entries().empty());
}

TEST_F(E1Boards, PortRecordsSetTheLineSettingsOfTheirPort)
{
    port_record("brisk", msc::technology_brisk, 0);
    port_record("digium", msc::technology_digium, 1);
    // Everything but the network value stays readable, which lets the checks on port 0 show that a
    // record is applied whole or not at all.
    msc::reg_record no_network = port_record("no network", msc::technology_digium, 0);
    ASSERT_EQ(msc::reg_delete_value(no_network, "network"), 0);
    // No port has board number 5; the single event expected at the end shows that this is not
    // reported.
    port_record("absent", msc::technology_digium, 5);
    reload();
    const auto port0 = Digium::find_digium_port(0), port1 = Digium::find_digium_port(1);
    // The options may reach the card only after reload has returned, so the test waits for them
    // instead of reading once.
    ASSERT_TRUE(Testing::Eventually([&] { return card.line_options(1) == std::vector<std::uint8_t>{1, 0}; }));
    EXPECT_TRUE(port1->network());
    EXPECT_EQ(port1->b_channel_alloc_method(), 2u);
    EXPECT_TRUE(port1->b_channel_alloc_direction());
    EXPECT_TRUE(port1->clock_source());
    EXPECT_FALSE(port1->crc4());
    // Port 0 keeps its settings: the Brisk record is not for it and its own record failed.
    EXPECT_FALSE(port0->network());
    EXPECT_EQ(port0->b_channel_alloc_method(), 0u);
    EXPECT_TRUE(port0->crc4());
    EXPECT_EQ(events(), std::vector<std::string>{"Exception occured: Dored Everer Configuration Error"});
}

} // namespace

namespace {

// Counts the sessions it is asked to start.
class CountingController final : public etw::TraceController {
public:
    // The same code FakeController gives for a name it does not hold, so the session counts as not
    // running and start is called.
    std::uint32_t query(const std::string&, etw::TraceHandle&) override { return 4201; }
    std::uint32_t start(const std::string& name, const etw::SessionProperties&, etw::TraceHandle& handle) override
    {
        started.push_back(name);
        handle = 7;
        return 0;
    }
    std::uint32_t enable(etw::TraceHandle, const etw::Guid&) override { return 0; }
    std::vector<std::string> started;
};

TEST_F(E1Boards, StartingTheBoardsStartsTheConfiguredTraceSessions)
{
    namespace Reg = Platform::Registry;
    Reg::Key tracing, session, sources;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(etw::kTracingKeyPath, tracing), 0);
    ASSERT_EQ(tracing.Create("BoardLog", session), 0);
    session.SetString("Path", "");
    session.SetDword("Size", 0);
    session.SetDword("RealTime", 1);
    // The key is left without values, so there is no provider to enable.
    ASSERT_EQ(session.Create("sources", sources), 0);
    CountingController controller;
    e1::set_trace_controller(&controller);
    // SetUp has already started the boards, before this session was configured; only a new start
    // reads it.
    on_queue([] {
        e1::stop_boards();
        e1::start_boards();
    });
    // The controller is a local of this test, so it is withdrawn before it goes out of scope.
    e1::set_trace_controller(nullptr);
    // Removed here because the fixture's teardown clears only the dial-peer and port records.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(etw::kTracingKeyPath);
    EXPECT_EQ(controller.started, std::vector<std::string>{"BoardLog"});
    EXPECT_TRUE(Digium::find_digium_port(0) && Digium::find_digium_port(1)) << "the ports are open again";
}

} // namespace
