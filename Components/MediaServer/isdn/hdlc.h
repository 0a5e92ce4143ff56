// HDLC framing of the D channel: opening and closing flags, zero-bit insertion and the
// FCS-16, over the raw octets that the card moves in 240-octet blocks. The card's octets
// carry the first bit on the line in their most significant bit, while HDLC sends the least
// significant bit of each frame octet first, so every octet crossing the card is
// bit-reversed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

namespace Hdlc {

using Octets = std::vector<std::uint8_t>;

// The FCS of the octets (polynomial x^16 + x^12 + x^5 + 1, preset to ones, complemented);
// sent low-order octet first.
std::uint16_t fcs16(const std::uint8_t* first, const std::uint8_t* last);

std::uint8_t reverse_bits(std::uint8_t octet);

// A frame longer than this cannot be a LAPD frame of ours (a 260-octet Q.931 message, its
// four header and two FCS octets); a line that never closes its frame would otherwise make
// the decoder hold ever more of it.
inline constexpr std::size_t kMaxFrame = 300;

// Turns the raw octet stream into frames: flag hunt, removal of inserted zeros, closing flag
// and abort, and the FCS check. Blocks may cut frames anywhere; the decoder keeps its place.
class BitDecoder {
public:
    // A good frame, with its two FCS octets.
    using FrameHandler = std::function<void(const std::uint8_t*, std::size_t)>;
    // A closed frame that was dropped: "short frame", "bad FCS" or "oversized frame".
    using DropHandler = std::function<void(std::string_view)>;

    explicit BitDecoder(FrameHandler frame, DropHandler dropped = {});

    void push(const std::uint8_t* raw, std::size_t length);

private:
    enum class State { hunt, skip_fill, collect, after_five, after_six };

    bool take(unsigned& bit);
    void give_back(std::size_t count) { read_ -= count; }
    void frame_bit(unsigned bit);
    void close_frame();
    void start_frame();

    FrameHandler frame_;
    DropHandler dropped_;
    std::vector<std::uint8_t> bits_; // one line bit per entry, in line order
    std::size_t read_ = 0;
    State state_ = State::hunt;
    unsigned ones_ = 0;
    unsigned octet_ = 0;
    unsigned octet_bits_ = 0;
    bool oversized_ = false;
    Octets frame_octets_;
};

// Writes queued frames into the D-channel block of each turn: two flags, the frame and its
// FCS with zeros inserted, two flags, then ones to the end of the block. A frame that does
// not fit goes on at the start of the next block.
class BlockWriter {
public:
    // A frame from address to information field, without FCS.
    void queue(const std::uint8_t* frame, std::size_t length);
    void fill(std::uint8_t* block, std::size_t length);
    bool pending() const { return !frames_.empty() || !line_.empty(); }

private:
    void load(const Octets& frame);
    void put_bit(unsigned bit);

    std::deque<Octets> frames_;
    // The line bits of the frame being written (flags, stuffed frame, flags), and how far.
    std::vector<std::uint8_t> line_;
    std::size_t line_pos_ = 0;
    std::uint8_t* out_ = nullptr;
    std::size_t out_len_ = 0;
    std::size_t out_pos_ = 0;
    unsigned acc_ = 0;
    unsigned acc_bits_ = 0;
};

} // namespace Hdlc
