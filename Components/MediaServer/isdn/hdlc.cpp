/*
 * Turns raw line octets into checked HDLC frames and queued frames back into line octets.
 * BitDecoder::push unpacks the octets into bits and runs a state machine that finds flags, removes
 * inserted zeros and passes frames with a good FCS to the handler. BlockWriter::fill does the
 * reverse, taking queued frames one at a time through load, which lays out flags, stuffed body and
 * FCS as bits. Both keep their position between calls, so a frame may span several blocks. On the
 * line an octet of a frame travels least significant bit first, while the card's octets hold the
 * first bit in the most significant place.
 */
#include "Components/MediaServer/isdn/hdlc.h"

#include <array>

namespace Hdlc {
namespace {

// Each entry is the remainder after eight shifts of its index, so fcs16 can advance by a whole
// octet at once; entry 1, for example, is 0x1189.
constexpr std::array<std::uint16_t, 256> make_fcs_table()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i;
        for (int b = 0; b < 8; ++b)
            v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1; // x^16 + x^12 + x^5 + 1, reflected
        table[i] = static_cast<std::uint16_t>(v);
    }
    return table;
}

// Bit b moves to bit 7 - b, so 0x12 becomes 0x48.
constexpr std::array<std::uint8_t, 256> make_reverse_table()
{
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1u << b))
                r |= 0x80u >> b;
        table[i] = static_cast<std::uint8_t>(r);
    }
    return table;
}

constexpr auto kFcsTable = make_fcs_table();
constexpr auto kReverse = make_reverse_table();

// Octets that open a frame or fill the line between frames.
bool flag_or_idle(unsigned v) { return v == 0x7E || v == 0x7F || v == 0xFF; }

} // namespace

// The start value of all ones and the final complement are part of the check, so sender and
// receiver must both use them. An empty range gives 0. The result goes on the line low octet
// first.
std::uint16_t fcs16(const std::uint8_t* first, const std::uint8_t* last)
{
    unsigned fcs = 0xFFFF;
    for (; first != last; ++first)
        fcs = (fcs >> 8) ^ kFcsTable[(fcs ^ *first) & 0xFF];
    return static_cast<std::uint16_t>(~fcs & 0xFFFF);
}

std::uint8_t reverse_bits(std::uint8_t octet) { return kReverse[octet]; }

BitDecoder::BitDecoder(FrameHandler frame, DropHandler dropped)
    : frame_(std::move(frame)), dropped_(std::move(dropped))
{
}

bool BitDecoder::take(unsigned& bit)
{
    if (read_ >= bits_.size())
        return false;
    bit = bits_[read_++];
    return true;
}

void BitDecoder::start_frame()
{
    frame_octets_.clear();
    octet_ = 0;
    octet_bits_ = 0;
    ones_ = 0;
    oversized_ = false;
}

// The first bit becomes the lowest of the octet. Past kMaxFrame, which counts the FCS too, octets
// are discarded and only the mark is kept, so memory stays bounded until the closing flag.
void BitDecoder::frame_bit(unsigned bit)
{
    octet_ |= bit << octet_bits_;
    if (++octet_bits_ < 8)
        return;
    if (frame_octets_.size() < kMaxFrame)
        frame_octets_.push_back(static_cast<std::uint8_t>(octet_));
    else
        oversized_ = true;
    octet_ = 0;
    octet_bits_ = 0;
}

void BitDecoder::close_frame()
{
    const std::size_t n = frame_octets_.size();
    // A frame of one octet or none is what the idle line between two flags decodes to, not
    // traffic: it is dropped without a word.
    if (oversized_) {
        if (dropped_)
            dropped_("oversized frame");
    } else if (n <= 4) {
        if (n > 1 && dropped_)
            dropped_("short frame");
    } else {
        // The last two octets are the FCS, low one first, and the check covers all before them.
        // The handler gets n with the FCS included, and its pointer holds only during the call,
        // because start_frame then clears the buffer.
        const std::uint16_t fcs = fcs16(frame_octets_.data(), frame_octets_.data() + n - 2);
        if (frame_octets_[n - 2] == (fcs & 0xFF) && frame_octets_[n - 1] == (fcs >> 8)) {
            frame_(frame_octets_.data(), n);
        } else if (dropped_) {
            dropped_("bad FCS");
        }
    }
    start_frame();
}

void BitDecoder::push(const std::uint8_t* raw, std::size_t length)
{
    // Keep the last octet's worth of consumed bits: a closing flag is given back whole.
    const std::size_t keep = read_ >= 8 ? read_ - 8 : 0;
    bits_.erase(bits_.begin(), bits_.begin() + static_cast<std::ptrdiff_t>(keep));
    // The read position moves with the erased bits: at read_ = 20, twelve bits go and read_
    // becomes 8. Unread bits stay in front of the new ones.
    read_ -= keep;
    for (std::size_t i = 0; i < length; ++i)
        for (int b = 7; b >= 0; --b)
            bits_.push_back(static_cast<std::uint8_t>((raw[i] >> b) & 1));

    for (;;) {
        switch (state_) {
        case State::hunt:
        case State::skip_fill: {
            if (bits_.size() - read_ < 8)
                return;
            unsigned v = 0;
            for (unsigned b = 0; b < 8; ++b)
                v |= static_cast<unsigned>(bits_[read_ + b]) << b;
            // Hunting slides one bit at a time until a flag or fill octet lines up; after that the
            // step is a whole octet. The first octet that is neither is not consumed, since its
            // bits are the first of the frame.
            if (flag_or_idle(v)) {
                read_ += 8;
                state_ = State::skip_fill;
            } else if (state_ == State::hunt) {
                ++read_;
            } else {
                start_frame();
                state_ = State::collect;
            }
            break;
        }
        case State::collect: {
            unsigned bit = 0;
            if (!take(bit))
                return;
            frame_bit(bit);
            // Five ones in a row decide nothing yet: the next bit is either an inserted zero,
            // which never reaches frame_bit, or a sixth one, which means a flag or an abort.
            ones_ = bit ? ones_ + 1 : 0;
            if (ones_ == 5)
                state_ = State::after_five;
            break;
        }
        case State::after_five: {
            unsigned bit = 0;
            if (!take(bit))
                return;
            if (bit) {
                state_ = State::after_six;
            } else {
                ones_ = 0; // an inserted zero
                state_ = State::collect;
            }
            break;
        }
        case State::after_six: {
            unsigned bit = 0;
            if (!take(bit))
                return;
            if (bit) {
                // The aborted frame is discarded without a call to dropped_.
                start_frame(); // seven ones: an abort
                state_ = State::hunt;
            } else {
                // The closing flag; the partial octet before it is no part of the frame, and
                // the flag may open the next frame.
                close_frame();
                // The eight bits are 01111110, just read. Hunt finds them again at once, so one
                // flag can close a frame and open the next, and octet alignment is regained from
                // it.
                give_back(8);
                state_ = State::hunt;
            }
            break;
        }
        }
    }
}

void BlockWriter::queue(const std::uint8_t* frame, std::size_t length)
{
    frames_.emplace_back(frame, frame + length);
}

void BlockWriter::load(const Octets& frame)
{
    line_.clear();
    line_pos_ = 0;
    auto flag = [this] {
        for (unsigned b = 0; b < 8; ++b)
            line_.push_back(static_cast<std::uint8_t>((0x7E >> b) & 1));
    };
    flag();
    flag();
    const std::uint16_t fcs = fcs16(frame.data(), frame.data() + frame.size());
    Octets body = frame;
    body.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
    body.push_back(static_cast<std::uint8_t>(fcs >> 8));
    // The count runs across octet boundaries and covers the FCS, but not the flags, which must
    // keep their six ones. An octet 0xFF after a zero bit goes out as 111110111, nine bits.
    unsigned ones = 0;
    for (std::uint8_t octet : body) {
        for (unsigned b = 0; b < 8; ++b) {
            const auto bit = static_cast<std::uint8_t>((octet >> b) & 1);
            line_.push_back(bit);
            ones = bit ? ones + 1 : 0;
            if (ones == 5) {
                line_.push_back(0);
                ones = 0;
            }
        }
    }
    flag();
    flag();
}

void BlockWriter::put_bit(unsigned bit)
{
    // The first bit on the line goes to the most significant bit of the card's octet.
    acc_ |= bit << (7 - acc_bits_);
    if (++acc_bits_ < 8)
        return;
    out_[out_pos_++] = static_cast<std::uint8_t>(acc_);
    acc_ = 0;
    acc_bits_ = 0;
}

void BlockWriter::fill(std::uint8_t* block, std::size_t length)
{
    out_ = block;
    out_len_ = length;
    out_pos_ = 0;
    // Nothing is lost here: a block counts as full only when its last octet is complete, so no
    // partial octet is left over from the previous call.
    acc_ = 0;
    acc_bits_ = 0;
    for (;;) {
        if (line_pos_ == line_.size()) {
            line_.clear();
            line_pos_ = 0;
            if (frames_.empty())
                break;
            // A following frame starts right behind the previous one's closing flags, even in the
            // middle of an octet, because stuffing can leave any number of bits.
            load(frames_.front());
            frames_.pop_front();
        }
        while (line_pos_ < line_.size() && out_pos_ < out_len_)
            put_bit(line_[line_pos_++]);
        if (out_pos_ == out_len_)
            return; // the rest of the frame opens the next block
    }
    // A partial octet still has room, since a full block has already returned above. Padding with
    // ones continues into the idle 0xFF octets, which the decoder skips as fill.
    while (acc_bits_ != 0)
        put_bit(1);
    while (out_pos_ < out_len_)
        out_[out_pos_++] = 0xFF;
}

} // namespace Hdlc
