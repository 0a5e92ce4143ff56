// An HDLC reader written the plain way, to check the D-channel framing against: the card's
// octets become a bit string (first line bit in each octet's most significant bit), frames
// are the bits between two flags with the inserted zeros taken out, and the FCS is computed
// bit by bit. It shares no code or table with the framing it checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Testing {

// The FCS-16 of the octets, one bit at a time (x^16 + x^12 + x^5 + 1, LSB first).
inline std::uint16_t reference_fcs16(const std::vector<std::uint8_t>& octets)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t o : octets)
        for (int b = 0; b < 8; ++b) {
            const bool in = ((o >> b) & 1) != 0;
            const bool out = (crc & 1) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (in != out)
                crc ^= 0x8408;
        }
    return static_cast<std::uint16_t>(~crc);
}

// The line bits of card octets, as '0' and '1'.
inline std::string line_bits(const std::vector<std::uint8_t>& raw)
{
    std::string bits;
    for (std::uint8_t o : raw)
        for (int b = 7; b >= 0; --b)
            bits += ((o >> b) & 1) ? '1' : '0';
    return bits;
}

// Card octets of a bit string, padded with ones to a whole octet.
inline std::vector<std::uint8_t> card_octets(std::string bits)
{
    while (bits.size() % 8)
        bits += '1';
    std::vector<std::uint8_t> raw;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        unsigned v = 0;
        for (int b = 0; b < 8; ++b)
            v = (v << 1) | (bits[i + b] == '1' ? 1u : 0u);
        raw.push_back(static_cast<std::uint8_t>(v));
    }
    return raw;
}

// Every frame between two flags that holds whole octets, more than four of them, and a
// good FCS, returned with its FCS octets.
inline std::vector<std::vector<std::uint8_t>> reference_frames(const std::vector<std::uint8_t>& raw)
{
    const std::string bits = line_bits(raw);
    const std::string flag = "01111110";
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t at = bits.find(flag);
    while (at != std::string::npos) {
        const std::size_t start = at + flag.size();
        const std::size_t end = bits.find(flag, start);
        if (end == std::string::npos)
            break;
        std::string body;
        int ones = 0;
        bool aborted = false;
        for (std::size_t i = start; i < end; ++i) {
            if (ones == 5) {
                ones = 0;
                if (bits[i] == '0')
                    continue;
                aborted = true;
                break;
            }
            body += bits[i];
            ones = bits[i] == '1' ? ones + 1 : 0;
        }
        if (!aborted && !body.empty() && body.size() % 8 == 0 && body.size() / 8 > 4) {
            std::vector<std::uint8_t> octets;
            for (std::size_t i = 0; i < body.size(); i += 8) {
                unsigned v = 0;
                for (int b = 0; b < 8; ++b)
                    v |= (body[i + b] == '1' ? 1u : 0u) << b;
                octets.push_back(static_cast<std::uint8_t>(v));
            }
            std::vector<std::uint8_t> payload(octets.begin(), octets.end() - 2);
            const std::uint16_t fcs = reference_fcs16(payload);
            if (octets[octets.size() - 2] == (fcs & 0xFF) && octets.back() == (fcs >> 8))
                frames.push_back(octets);
        }
        at = end;
    }
    return frames;
}

} // namespace Testing
