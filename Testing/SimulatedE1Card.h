// A simulated E1 card for the card ports and the ISDN stack, both ends in software. Its ports
// come in pairs looped back to back (two spans cabled to each other) over a socket pair: every
// 30 ms of the card's clock each port sends the block last written to it (an idle block when
// none was: A-law silence, the D channel all ones) and the peer's next read takes it. The
// test sets each port's line status, drops the next blocks a port sends, flips bits in them,
// and reads a tap of the D-channel octets each port sent.
//
//   Testing::SimulatedE1Card card(clock, 1);     // ports "sim-e1/0" and "sim-e1/1", paired
//   card.set_line_status(1, 0x81);
//   auto sent = card.tap(0);                     // the D-channel octets port 0 sent so far
//
// Two processes are cabled through a Unix socket path instead: each card then has one port,
// "sim-e1/0", and the card that makes the socket waits for the other to connect to it.
//
//   Testing::SimulatedE1Card near(clock, path, Testing::SimulatedE1Card::CableEnd::make);
//   Testing::SimulatedE1Card far(clock, path, Testing::SimulatedE1Card::CableEnd::join);
#pragma once
#include "Components/MediaServer/digium/device.h"
#include "Platform/Sync/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Testing {

class SimulatedE1Card final : public Digium::DeviceProvider {
public:
    // `pairs` pairs of ports: port 2k is cabled to port 2k+1.
    SimulatedE1Card(Platform::Sync::Clock& clock, unsigned pairs);
    // One port cabled to the port of a card elsewhere through the socket at `path`: `make`
    // creates the socket (replacing a stale one) and takes the first card that connects;
    // `join` connects to it, trying again until the other card has made it. Until the cable
    // is in, the port's blocks go nowhere and it receives none.
    enum class CableEnd { make, join };
    SimulatedE1Card(Platform::Sync::Clock& clock, const std::filesystem::path& path, CableEnd end);
    ~SimulatedE1Card() override;
    SimulatedE1Card(const SimulatedE1Card&) = delete;
    SimulatedE1Card& operator=(const SimulatedE1Card&) = delete;

    std::vector<std::string> ports() override;
    Platform::HRESULT open(const std::string& path, std::unique_ptr<Digium::Device>& device) override;

    // Test controls, by port number.
    void set_line_status(unsigned port, std::uint32_t status);
    // The next `count` blocks that the port sends are lost on the way.
    void drop_blocks(unsigned port, unsigned count);
    // The next block that the port sends has these bits of its D channel flipped.
    void flip_bits(unsigned port, std::size_t d_channel_octet, std::uint8_t mask);
    // The D-channel octets of every block the port has sent so far, as written.
    std::vector<std::uint8_t> tap(unsigned port);
    // The whole of the last block the port sent, as written.
    std::vector<std::uint8_t> last_block(unsigned port);
    // What the port last reported of its link (0 before any report), and its line options.
    std::uint32_t reported_link(unsigned port);
    std::vector<std::uint8_t> line_options(unsigned port); // {clock_source, crc4} once set
    // How many blocks the port has received from the line.
    std::uint64_t blocks_received(unsigned port);
    // Whether the port has written the block for the next tick: a test that moves the clock
    // before then makes the port miss its turn (the line idles, cutting a frame in two).
    bool block_written(unsigned port);
    // Received blocks that the port has not read yet; the card keeps at most four, as a
    // driver's ring would, and a port that lags loses the oldest.
    std::size_t blocks_unread(unsigned port);

    struct Port;

private:
    void start();
    void pace(Platform::Sync::Clock::TimePoint first);
    // The reader's first step on a port cabled through a path: false when the card closed first.
    bool plug_in(Port& port);

    Platform::Sync::Clock& clock_;
    std::vector<std::shared_ptr<Port>> ports_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::thread pacer_;

    std::filesystem::path cable_; // empty: the ports are paired over socket pairs
    CableEnd end_ = CableEnd::make;
    int listener_ = -1;
    std::condition_variable retry_;
};

} // namespace Testing
