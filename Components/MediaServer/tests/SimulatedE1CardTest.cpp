// The simulated E1 card as the card ports see it: paced blocks between paired ports, the
// line status, faults the test sets, the tap, and requests that wait only their fiber; and
// cards cabled to each other through a socket path.
#include "Testing/SimulatedE1Card.h"

#include "Components/MediaServer/digium/device.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using Platform::HRESULT;
using Platform::S_OK;

class SimulatedE1Card : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Platform::Fiber::Start(clock), S_OK); }
    void TearDown() override { EXPECT_EQ(Platform::Fiber::Stop(), S_OK); }

    // One card tick, then until every block of it has reached its reader.
    void tick(unsigned port_seen, std::uint64_t before)
    {
        clock.advance(std::chrono::milliseconds(30));
        ASSERT_TRUE(Testing::Eventually([&] { return card.blocks_received(port_seen) > before; }));
    }

    Testing::VirtualClock clock;
    Testing::SimulatedE1Card card{clock, 1};
};

TEST_F(SimulatedE1Card, PairedPortsCarryEachOthersBlocksEveryThirtyMilliseconds)
{
    EXPECT_EQ(card.ports(), (std::vector<std::string>{"sim-e1/0", "sim-e1/1"}));
    std::unique_ptr<Digium::Device> a, b, again;
    ASSERT_EQ(card.open("sim-e1/0", a), S_OK);
    ASSERT_EQ(card.open("sim-e1/1", b), S_OK);
    EXPECT_EQ(card.open("sim-e1/1", again), Platform::E_ACCESSDENIED);
    EXPECT_EQ(card.open("sim-e1/7", again), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
    std::uint32_t number = 9;
    ASSERT_EQ(b->port_number(number), S_OK);
    EXPECT_EQ(number, 1u);

    std::vector<std::uint8_t> sent(Digium::kBlockSize);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> got(Digium::kBlockSize);
    HRESULT write1 = 1, write2 = 1, read = 1;
    Testing::Gate second_written;
    Platform::Fiber::CreateFiber([&] {
        auto write = [&] { return a->write_block(sent.data()); };
        write1 = Digium::wait_request(*a, Digium::Request::transmit, write);
        // The next block waits until the line has taken the first.
        write2 = Digium::wait_request(*a, Digium::Request::transmit, write);
        second_written.Open();
    });
    Platform::Fiber::CreateFiber(
        [&] { read = Digium::wait_request(*b, Digium::Request::receive, [&] { return b->read_block(got.data()); }); });
    // The requests run on the offload thread, which the fibers' idle state does not cover.
    ASSERT_TRUE(Testing::Eventually([&] { return write1 != 1; }));
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    EXPECT_EQ(write1, S_OK);
    EXPECT_EQ(write2, 1); // still waiting for the line, as is the reader
    EXPECT_EQ(read, 1);

    tick(1, 0);
    ASSERT_TRUE(second_written.Wait());
    ASSERT_TRUE(Testing::Eventually([&] { return read != 1; }));
    EXPECT_EQ(read, S_OK);
    EXPECT_EQ(got, sent);
    // The tap holds what port 0 put in its D channel.
    const auto tap = card.tap(0);
    ASSERT_EQ(tap.size(), Digium::kSlotSize);
    EXPECT_EQ(std::memcmp(tap.data(), sent.data() + Digium::kDChannelOffset, Digium::kSlotSize), 0);
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
}

TEST_F(SimulatedE1Card, FaultsLineStatusAndCloseReachThePorts)
{
    std::unique_ptr<Digium::Device> a, b;
    ASSERT_EQ(card.open("sim-e1/0", a), S_OK);
    ASSERT_EQ(card.open("sim-e1/1", b), S_OK);
    std::vector<std::uint8_t> block(Digium::kBlockSize);

    // A port that wrote nothing sends an idle line; a dropped block never arrives; flipped
    // bits arrive flipped.
    card.drop_blocks(0, 1);
    tick(0, 0); // port 1's idle block reaches port 0; port 0's is lost
    EXPECT_EQ(card.blocks_received(1), 0u);
    ASSERT_EQ(a->read_block(block.data()), S_OK);
    EXPECT_EQ(block[0], 0xD5);
    EXPECT_EQ(block[Digium::kDChannelOffset], 0xFF);
    card.flip_bits(0, 3, 0x81);
    tick(1, 0);
    ASSERT_EQ(b->read_block(block.data()), S_OK);
    EXPECT_EQ(block[Digium::kDChannelOffset + 3], 0x7E);
    EXPECT_EQ(block[Digium::kDChannelOffset + 4], 0xFF);
    EXPECT_EQ(card.tap(0).size(), 2 * Digium::kSlotSize); // the lost block was sent all the same

    std::uint32_t status = 0xFF;
    ASSERT_EQ(b->line_status(status), S_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(b->next_line_status(status), Digium::kPending);
    std::uint32_t next = 0;
    HRESULT waited = 1;
    Platform::Fiber::CreateFiber([&] {
        waited = Digium::wait_request(*b, Digium::Request::status, [&] { return b->next_line_status(next); });
    });
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    card.set_line_status(1, 0x81);
    ASSERT_TRUE(Testing::Eventually([&] { return waited != 1; }));
    EXPECT_EQ(waited, S_OK);
    EXPECT_EQ(next, 0x81u);
    ASSERT_EQ(b->report_link(Digium::kReportLinkDown), S_OK);
    ASSERT_EQ(b->set_line_options(true, false), S_OK);
    EXPECT_EQ(card.reported_link(1), Digium::kReportLinkDown);
    EXPECT_EQ(card.line_options(1), (std::vector<std::uint8_t>{1, 0}));

    // Closing the device ends a pending request.
    HRESULT pending = 1;
    Platform::Fiber::CreateFiber([&] {
        pending = Digium::wait_request(*b, Digium::Request::status, [&] { return b->next_line_status(next); });
    });
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
    b->close();
    ASSERT_TRUE(Testing::Eventually([&] { return pending != 1; }));
    EXPECT_EQ(pending, Platform::E_HANDLE);
    ASSERT_TRUE(Platform::Fiber::WaitIdle());
}

// Two cards of one port each, as two processes have them, cabled through a socket path. The
// joining card comes first, before the socket exists, and keeps trying until the other card
// has made it; then what one port writes is what the other reads.
TEST(SimulatedE1CardCable, CardsCabledThroughAPathCarryEachOthersBlocksOnceTheJoiningCardIsIn)
{
    using End = Testing::SimulatedE1Card::CableEnd;
    Testing::VirtualClock clock;
    std::filesystem::create_directories(Platform::RunDir());
    const std::filesystem::path cable = Platform::RunDir() / "e1-cable-test";
    Testing::SimulatedE1Card far(clock, cable, End::join);
    Testing::SimulatedE1Card near(clock, cable, End::make);
    EXPECT_EQ(near.ports(), std::vector<std::string>{"sim-e1/0"});
    EXPECT_EQ(far.ports(), std::vector<std::string>{"sim-e1/0"});
    std::unique_ptr<Digium::Device> a, b;
    ASSERT_EQ(near.open("sim-e1/0", a), S_OK);
    ASSERT_EQ(far.open("sim-e1/0", b), S_OK);

    std::vector<std::uint8_t> sent(Digium::kBlockSize, 0x2A), got(Digium::kBlockSize);
    // Ticks before the cable is in send the blocks nowhere; a tick the test's write missed
    // sends an idle block.
    EXPECT_TRUE(Testing::Eventually([&] {
        (void)a->write_block(sent.data());
        clock.advance(std::chrono::milliseconds(30));
        bool heard = false;
        while (!heard && b->read_block(got.data()) == S_OK)
            heard = got == sent;
        return heard;
    }));
    EXPECT_TRUE(std::filesystem::exists(cable));
}

} // namespace
