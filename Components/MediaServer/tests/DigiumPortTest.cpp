// Two E1 ports of the simulated card, cabled to each other, on the fiber runtime and the
// virtual clock: the data link comes up between them, Q.931 messages cross, line states
// reach the driver and the port, and the line options reach the card.
#include "Components/MediaServer/digium/port.h"
#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"
#include "Components/MediaServer/tools/E1Tracer/decoder.h"

#include "Components/MediaServer/isdn/hdlc.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/E1CardConfiguration.h"
#include "Testing/HdlcReference.h"
#include "Testing/MediaGraphNodes.h"
#include "Testing/SimulatedE1Card.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using Platform::S_OK;

// The port's event handler appends here while the test body polls, so each access to either vector
// takes the lock.
struct Seen {
    std::mutex lock;
    std::vector<std::string> kinds;
    std::vector<std::vector<std::uint8_t>> messages;
    void add(utils::EventPtr e)
    {
        std::lock_guard<std::mutex> g(lock);
        // A frame adds an entry to both vectors and the other kinds only to the first, so an index
        // in one does not match the other. An event of another type leaves no trace.
        if (e->is<Digium::FrameEvent>()) {
            kinds.push_back("frame");
            messages.push_back(e->as<Digium::FrameEvent>().octets);
        } else if (e->is<Digium::UpEvent>()) {
            kinds.push_back("up");
        } else if (e->is<Digium::DownEvent>()) {
            kinds.push_back("down");
        } else if (e->is<utils::StopEvent>()) {
            kinds.push_back("stop");
        }
    }
    // Empties the kinds it returns, so a later call sees only what came in between; the message
    // octets stay.
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> g(lock);
        auto out = kinds;
        kinds.clear();
        return out;
    }
};

class DigiumPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::Fiber::Start(clock), S_OK);
        for (unsigned n = 0; n < 2; ++n) {
            std::unique_ptr<Digium::Device> device;
            ASSERT_EQ(card.open("sim-e1/" + std::to_string(n), device), S_OK);
            ports[n] = utils::make_counted<Digium::Port>(std::move(device), n);
            // The handler is set before start(), so that the first line event cannot be missed. It
            // captures n by value, since the loop variable is gone by the time events arrive.
            ports[n]->set_event_handler([this, n](utils::EventPtr e) { seen[n].add(std::move(e)); });
            ports[n]->start();
        }
    }
    void TearDown() override
    {
        for (auto& port : ports)
            port->stop();
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
        // Members are destroyed in reverse order, seen before ports. Dropping the ports here, once
        // the fibers are idle, keeps a handler from reaching a destroyed Seen.
        ports[0].reset();
        ports[1].reset();
        EXPECT_EQ(Platform::Fiber::Stop(), S_OK);
    }

    // Card ticks, each until both ports have its block.
    void turns(int n)
    {
        for (int i = 0; i < n; ++i) {
            // The counts are taken before the clock moves, so passing them proves that this tick's
            // block arrived and not an earlier one. Waiting for both written blocks first keeps a
            // tick from overtaking a port that has not yet queued its output.
            const auto a = card.blocks_received(0), b = card.blocks_received(1);
            ASSERT_TRUE(Testing::Eventually([&] { return card.block_written(0) && card.block_written(1); }));
            clock.advance(std::chrono::milliseconds(30));
            ASSERT_TRUE(Testing::Eventually([&] {
                return card.blocks_received(0) > a && card.blocks_received(1) > b && card.blocks_unread(0) == 0 &&
                       card.blocks_unread(1) == 0;
            }));
            ASSERT_TRUE(Platform::Fiber::WaitIdle());
        }
    }

    bool both_up() { return ports[0]->link_up() && ports[1]->link_up(); }

    Testing::VirtualClock clock;
    // Built on the clock, so it must stay declared after it.
    Testing::SimulatedE1Card card{clock, 1};
    utils::ref<Digium::Port> ports[2];
    Seen seen[2];
};

TEST_F(DigiumPort, TheLinkComesUpAndQ931MessagesCrossOnTheDChannel)
{
    // Port 1 takes the network side and port 0 keeps its default; the data link needs one end of
    // each kind.
    ports[1]->configure(true, true, false, 0, false);
    // At most 80 ticks of 30 ms, which is 2.4 seconds of virtual time; the loop ends as soon as
    // both ends are up.
    for (int i = 0; i < 80 && !both_up(); ++i)
        turns(1);
    ASSERT_TRUE(both_up());
    EXPECT_TRUE(ports[1]->network());

    const Q931::Message setup = Q931::setup({2, 0x00, 0x01}, Q931::ChannelMode::exclusive, 1, "100", "200");
    ports[0]->send_q931(setup);
    std::vector<std::uint8_t> got;
    for (int i = 0; i < 20 && got.empty(); ++i) {
        turns(1);
        // Locked only after turns() has returned and released at the end of each pass, because the
        // handler needs the same lock to deliver the frame during a tick.
        std::lock_guard<std::mutex> g(seen[1].lock);
        if (!seen[1].messages.empty())
            got = seen[1].messages.front();
    }
    EXPECT_EQ(got, setup.octets());

    // On the line: port 0's D channel holds the user side's I-frame with the message.
    const auto frames = Testing::reference_frames(card.tap(0));
    bool found = false;
    for (const auto& f : frames) {
        // The frame is two address octets, two control octets, the message and a two-octet check
        // sequence, so a 30-octet message makes 36 octets. Address 00 01 is a command from the
        // user side with SAPI 0 and TEI 0, and a clear low bit in the third octet marks an
        // I-frame.
        if (f.size() == 4 + setup.length + 2 && f[0] == 0x00 && f[1] == 0x01 && (f[2] & 1) == 0)
            found = std::equal(f.begin() + 4, f.end() - 2, setup.data());
        // Each matching frame overwrites found, so the search stops at the first hit before a
        // later frame of the same size can clear it.
        if (found)
            break;
    }
    EXPECT_TRUE(found);
}

TEST_F(DigiumPort, LineStatesReachTheDriverAndThePort)
{
    // The status read at the start finds the line up.
    ASSERT_TRUE(Testing::Eventually([&] { return card.reported_link(0) == Digium::kReportLinkUp; }));
    ASSERT_TRUE(Testing::Eventually([&] {
        // Released when the lambda returns. taken() then locks the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> g(seen[0].lock);
        return !seen[0].kinds.empty();
    }));
    EXPECT_EQ(seen[0].taken(), std::vector<std::string>{"up"});

    card.set_line_status(0, 0x01);
    ASSERT_TRUE(Testing::Eventually([&] { return card.reported_link(0) == Digium::kReportLinkDown; }));
    // One full tick gives a wrongly sent event time to arrive before the list is checked for being
    // empty.
    turns(1);
    EXPECT_TRUE(seen[0].taken().empty()); // down, but the calls stay

    // With 0x80 added to the same status, the port's handler does get its down event.
    card.set_line_status(0, 0x81);
    ASSERT_TRUE(Testing::Eventually([&] {
        std::lock_guard<std::mutex> g(seen[0].lock);
        return !seen[0].kinds.empty();
    }));
    EXPECT_EQ(seen[0].taken(), std::vector<std::string>{"down"});

    card.set_line_status(0, 0);
    ASSERT_TRUE(Testing::Eventually([&] { return card.reported_link(0) == Digium::kReportLinkUp; }));
}

TEST_F(DigiumPort, SettingsChangeTheLineOnlyWhenTheLineOptionsChange)
{
    ports[0]->configure(false, true, false, 0, true);
    EXPECT_TRUE(ports[0]->b_channel_alloc_direction());
    EXPECT_TRUE(card.line_options(0).empty());
    // The second, third and fourth arguments differ from the call before, and this time option
    // octets reach the card. The fourth comes back from b_channel_alloc_method().
    ports[0]->configure(false, false, true, 2, true);
    EXPECT_EQ(ports[0]->b_channel_alloc_method(), 2u);
    ASSERT_TRUE(Testing::Eventually([&] { return !card.line_options(0).empty(); }));
    EXPECT_EQ(card.line_options(0), (std::vector<std::uint8_t>{1, 0}));
}

TEST_F(DigiumPort, VoiceGoesOutOnItsOwnTimeslotNeverOnTheFrameOrDChannel)
{
    // Slot 0 carries framing, 16 the D channel, and 32 is one past the last slot of an E1 line.
    for (unsigned slot : {0u, 16u, 32u})
        EXPECT_FALSE(ports[0]->media_resource(slot)) << slot;
    // Both ends of the two voice ranges, 1 to 15 and 17 to 31.
    for (unsigned slot : {1u, 15u, 17u, 31u}) {
        auto resource = ports[0]->media_resource(slot);
        ASSERT_TRUE(resource) << slot;
        EXPECT_EQ(resource->timeslot(), slot);
        EXPECT_TRUE(resource->input() && resource->output() && resource->node());
    }
    // The graph hands timeslot 5's card node a packet; the node writes it on the port's next
    // turn and the line carries it one block later.
    auto resource = ports[0]->media_resource(5);
    CRefPtr<Testing::TestSourceNode> graph(new Testing::TestSourceNode({mk_alaw_p, 240}));
    MPAttach(&graph->source(), resource->input());
    // 240 A-law octets fill the slot's share of exactly one block, and 0x42 differs from the 0xD5
    // of the idle slots.
    graph->Send({mk_alaw_p, 240}, 0, std::vector<std::uint8_t>(240, 0x42));
    std::vector<std::uint8_t> block;
    for (int i = 0; i < 4; ++i) {
        turns(1);
        block = card.last_block(0);
        // The size is tested first, since the last block may still be empty and must not be
        // indexed then.
        if (block.size() == Digium::kBlockSize && block[Digium::slot_offset(5)] == 0x42)
            break;
    }
    ASSERT_EQ(block.size(), Digium::kBlockSize);
    // Slot 5 must hold the packet unbroken and the other voice slots A-law silence. Slot 16
    // carries changing data link bits, so it is only checked for stray voice octets.
    for (unsigned slot = 1; slot <= 31; ++slot) {
        const std::vector<std::uint8_t> got(block.begin() + Digium::slot_offset(slot),
                                            block.begin() + Digium::slot_offset(slot) + Digium::kSlotSize);
        if (slot == 5)
            EXPECT_EQ(got, std::vector<std::uint8_t>(240, 0x42));
        else if (slot != 16)
            EXPECT_EQ(got, std::vector<std::uint8_t>(240, 0xD5)) << slot;
        else
            EXPECT_EQ(std::count(got.begin(), got.end(), 0x42), 0);
    }
    MPDetach(resource->input());
}

} // namespace

namespace {

TEST(DigiumPorts, EveryPortTheCardListsIsOpenedInItsOrderAndOneThatFailsIsSkipped)
{
    Testing::VirtualClock clock;
    ASSERT_EQ(Platform::Fiber::Start(clock), Platform::S_OK);
    {
        // This card has ports 0 to 3. The inner scope destroys it and the held device before the
        // runtime stops.
        Testing::SimulatedE1Card card(clock, 2);
        std::unique_ptr<Digium::Device> taken;
        ASSERT_EQ(card.open("sim-e1/1", taken), Platform::S_OK); // another opener holds it
        Digium::open_digium_ports(card);
        // A port keeps its place in the card's list as its number: the failed port 1 leaves a gap,
        // and port 2 does not move down.
        for (std::uint32_t n : {0u, 2u, 3u}) {
            auto port = Digium::find_digium_port(n);
            ASSERT_TRUE(port) << n;
            EXPECT_EQ(port->number(), n);
        }
        EXPECT_FALSE(Digium::find_digium_port(1));
        Digium::stop_digium_ports();
        EXPECT_FALSE(Digium::find_digium_port(0));
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
    }
    EXPECT_EQ(Platform::Fiber::Stop(), Platform::S_OK);
}

} // namespace

namespace {

// A port that the board configuration names writes its line status as link alarms to the
// sessions of its source; a port it does not name writes nothing.
TEST(DigiumPorts, APortNamedByTheBoardConfigurationTracesItsLineStatus)
{
    Testing::TempStateRoot root;
    // Written before the ports are opened, and naming port 1 only, with the same source id that
    // the session enables below.
    Testing::WriteE1CardConfiguration("Simulated card", {{1, "{5B0E4C6A-1F2D-4E3C-9A8B-7C6D5E4F3A2B}"}});
    etw::SessionProperties p;
    p.log_file_mode = etw::kFileModeSequential;
    p.log_file_name = (root.Path() / "ports.etl").string();
    etw::TraceHandle session = etw::kEmptyHandle;
    ASSERT_EQ(trace::controller().start("ports", p, session), 0u);
    etw::Guid source;
    ASSERT_EQ(etw::parse_guid("{5B0E4C6A-1F2D-4E3C-9A8B-7C6D5E4F3A2B}", source), 0);
    ASSERT_EQ(trace::controller().enable(session, source), 0u);
    // Makes the writer take up the newly enabled session before the ports produce their first
    // status.
    trace::writer().refresh_now();

    Testing::VirtualClock clock;
    ASSERT_EQ(Platform::Fiber::Start(clock), Platform::S_OK);
    {
        Testing::SimulatedE1Card card(clock, 1);
        card.set_line_status(1, 0x11);
        Digium::open_digium_ports(card);
        // The first status must be seen before the next one is set; otherwise the port might read
        // only the second and trace one line instead of two.
        ASSERT_TRUE(Testing::Eventually([&] { return card.reported_link(1) == Digium::kReportLinkDown; }));
        card.set_line_status(1, 0);
        ASSERT_TRUE(Testing::Eventually([&] { return card.reported_link(1) == Digium::kReportLinkUp; }));
        Digium::stop_digium_ports();
        ASSERT_TRUE(Platform::Fiber::WaitIdle());
    }
    EXPECT_EQ(Platform::Fiber::Stop(), Platform::S_OK);
    // The session is stopped after the ports have gone idle and before the file is read, so that
    // both lines are in it.
    EXPECT_EQ(trace::controller().stop("ports"), 0u);

    trace::LogFileReader reader;
    ASSERT_EQ(reader.open(p.log_file_name), 0u);
    e1tracer::AddressNamer names;
    std::vector<std::string> alarms;
    ASSERT_EQ(reader.process([&](const trace::Record& r) {
        const std::string line = e1tracer::decode(r, names);
        // The first 16 characters stand before the bracketed port name and are left out of the
        // comparison.
        if (line.find("Link Alarms") != std::string::npos)
            alarms.push_back(line.substr(16));
        return true;
    }),
              0u);
    // The exact list also proves that port 0 wrote no alarm and that no status was traced twice.
    EXPECT_EQ(alarms, (std::vector<std::string>{"[Device0\\Board0\\Port1] Link Alarms: RLOS RSLIP \n",
                                                "[Device0\\Board0\\Port1] Link Alarms: None\n"}));
}

} // namespace
