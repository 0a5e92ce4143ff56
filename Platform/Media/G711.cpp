#include "Platform/Media/G711.h"

#include <array>
#include <cstdlib>

namespace Platform::Media {
namespace {

// Position of the highest set bit (value > 0).
int TopBit(unsigned value) { return 31 - __builtin_clz(value); }

// mu-law codes the magnitude of a negative sample as -x, A-law as its one's complement
// (~x, so that -1 codes like 0 with the sign cleared), as the reference coders do.
std::uint8_t ComputeUlaw(std::int16_t sample)
{
    const bool negative = sample < 0;
    const int magnitude = (negative ? -int(sample) : int(sample)) + 0x84; // bias of 132
    const std::uint8_t mask = negative ? 0x7F : 0xFF;
    const int segment = TopBit(unsigned(magnitude) | 0xFF) - 7;
    if (segment >= 8)
        return std::uint8_t(0x7F ^ mask);
    return std::uint8_t(((segment << 4) | ((magnitude >> (segment + 3)) & 0x0F)) ^ mask);
}

std::uint8_t ComputeAlaw(std::int16_t sample)
{
    const bool negative = sample < 0;
    const int magnitude = negative ? ~sample : sample;
    const std::uint8_t mask = negative ? 0x55 : 0xD5;
    const int segment = TopBit(unsigned(magnitude) | 0xFF) - 7;
    if (segment >= 8)
        return std::uint8_t(0x7F ^ mask);
    const int shift = segment == 0 ? 4 : segment + 3;
    return std::uint8_t(((segment << 4) | ((magnitude >> shift) & 0x0F)) ^ mask);
}

std::int16_t ComputeUlawToLinear(std::uint8_t code)
{
    const int u = ~code & 0xFF;
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return std::int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

std::int16_t ComputeAlawToLinear(std::uint8_t code)
{
    const int a = code ^ 0x55;
    int value = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment != 0)
        value = (value + 0x108) << (segment - 1);
    else
        value += 8;
    return std::int16_t((a & 0x80) ? value : -value);
}

// Law to law follows the conversion tables of the standard rather than decoding and
// encoding again (which moves some codes by one step, so that A -> mu -> A would not give
// back the A-law code). An A-law code converts as the lower edge of its decision interval
// (plus 8); a mu-law code as the upper edge of its interval (less 1), but for the first four
// codes of the third segment and the first of the sixth, which the tables convert as their
// own value.
std::uint8_t ComputeAlawToUlaw(std::uint8_t code)
{
    const int segment = ((code ^ 0x55) & 0x70) >> 4;
    const int step = segment <= 1 ? 16 : 16 << (segment - 1);
    const int magnitude = std::abs(ComputeAlawToLinear(code)) - step / 2 + 8;
    return ComputeUlaw(std::int16_t((code & 0x80) ? magnitude : -magnitude));
}

std::uint8_t ComputeUlawToAlaw(std::uint8_t code)
{
    const int index = ~code & 0x7F;
    const int segment = index >> 4;
    const int step = 8 << segment;
    const bool ownValue = (segment == 2 && (index & 0x0F) < 4) || (segment == 5 && (index & 0x0F) == 0);
    const int value = std::abs(ComputeUlawToLinear(code));
    const int magnitude = ownValue ? value : value + step / 2 - 1;
    return ComputeAlaw(std::int16_t((code & 0x80) ? magnitude : -magnitude));
}

struct Tables {
    std::array<std::uint8_t, 65536> alaw;
    std::array<std::uint8_t, 65536> ulaw;
    std::array<std::int16_t, 256> fromAlaw;
    std::array<std::int16_t, 256> fromUlaw;
    std::array<std::uint8_t, 256> alawToUlaw;
    std::array<std::uint8_t, 256> ulawToAlaw;

    Tables()
    {
        for (int i = 0; i < 65536; ++i) {
            const auto s = std::int16_t(std::uint16_t(i));
            alaw[i] = ComputeAlaw(s);
            ulaw[i] = ComputeUlaw(s);
        }
        for (int c = 0; c < 256; ++c) {
            fromAlaw[c] = ComputeAlawToLinear(std::uint8_t(c));
            fromUlaw[c] = ComputeUlawToLinear(std::uint8_t(c));
        }
        for (int c = 0; c < 256; ++c) {
            alawToUlaw[c] = ComputeAlawToUlaw(std::uint8_t(c));
            ulawToAlaw[c] = ComputeUlawToAlaw(std::uint8_t(c));
        }
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

} // namespace

std::uint8_t LinearToAlaw(std::int16_t sample) { return T().alaw[std::uint16_t(sample)]; }
std::uint8_t LinearToUlaw(std::int16_t sample) { return T().ulaw[std::uint16_t(sample)]; }
std::int16_t AlawToLinear(std::uint8_t code) { return T().fromAlaw[code]; }
std::int16_t UlawToLinear(std::uint8_t code) { return T().fromUlaw[code]; }
std::uint8_t AlawToUlaw(std::uint8_t code) { return T().alawToUlaw[code]; }
std::uint8_t UlawToAlaw(std::uint8_t code) { return T().ulawToAlaw[code]; }

void EncodeAlaw(const std::int16_t* in, std::uint8_t* out, std::size_t count)
{
    const auto& table = T().alaw;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = table[std::uint16_t(in[i])];
}

void EncodeUlaw(const std::int16_t* in, std::uint8_t* out, std::size_t count)
{
    const auto& table = T().ulaw;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = table[std::uint16_t(in[i])];
}

void DecodeAlaw(const std::uint8_t* in, std::int16_t* out, std::size_t count)
{
    const auto& table = T().fromAlaw;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = table[in[i]];
}

void DecodeUlaw(const std::uint8_t* in, std::int16_t* out, std::size_t count)
{
    const auto& table = T().fromUlaw;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = table[in[i]];
}

void AlawToUlaw(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    const auto& table = T().alawToUlaw;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = table[in[i]];
}

void UlawToAlaw(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    const auto& table = T().ulawToAlaw;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = table[in[i]];
}

} // namespace Platform::Media
