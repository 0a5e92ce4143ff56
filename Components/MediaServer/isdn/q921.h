// The LAPD data link of one E1 port: SAPI 0, TEI 0, modulo-128 multiple-frame operation over
// a point-to-point primary-rate link, as user or network side. The link is driven by events
// (a received frame, a Q.931 message to send, the end of a wait) so that its fiber only waits
// and the procedures can be run frame by frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

namespace Q921 {

using Octets = std::vector<std::uint8_t>;

inline constexpr unsigned kT200Ms = 1000;
inline constexpr unsigned kT203Ms = 10000;
inline constexpr unsigned kN200 = 3;
inline constexpr std::size_t kWindow = 7;

struct Handlers {
    // A frame to send, without FCS.
    std::function<void(const std::uint8_t*, std::size_t)> send;
    // The information field of an I-frame received in sequence.
    std::function<void(const std::uint8_t*, std::size_t)> iframe;
    std::function<void()> established;
    std::function<void()> released;
    // A received frame that is not ours or cannot be read, with the reason.
    std::function<void(std::string_view)> dropped;
};

class Link {
public:
    Link(bool network, Handlers handlers);

    bool network() const { return network_; }
    void set_network(bool network) { network_ = network; }
    bool established() const { return established_; }

    // How long the next wait lasts before on_timeout.
    unsigned timeout_ms() const;
    // Whether the next wait takes a Q.931 message to send (the window has room, the peer is
    // ready and the link is established); else the messages stay queued.
    bool accepts_message() const;

    // A received frame with its two FCS octets.
    void on_frame(const std::uint8_t* frame, std::size_t length);
    void on_message(const std::uint8_t* message, std::size_t length);
    void on_timeout();
    // The end of the link (a stop or a restart): unacknowledged I-frames are lost.
    void stop();

private:
    void reset();
    void release();
    void send_u(std::uint8_t address, std::uint8_t control);
    void send_s(std::uint8_t address, std::uint8_t control, unsigned pf);
    void acknowledge(unsigned nr);
    std::uint8_t command_address() const { return network_ ? 0x02 : 0x00; }
    bool is_command(std::uint8_t address) const { return ((address & 0x02) != 0) != network_; }

    bool network_;
    Handlers handlers_;
    bool established_ = false;
    unsigned vr_ = 0, vs_ = 0, va_ = 0;
    unsigned retry_ = 0;
    bool peer_ready_ = true;
    bool awaiting_ = false;
    // A sequence error answered with REJ and not yet made good.
    bool reject_sent_ = false;
    std::deque<Octets> sent_;
};

} // namespace Q921
