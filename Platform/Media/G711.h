// G.711 A-law and mu-law: linear 16-bit samples to and from both laws, and law to law, for
// single samples and for blocks. The silence of A-law is 0xD5, that of mu-law 0xFF (the
// codes of linear 0). Block conversions go through tables built once.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Platform::Media {

inline constexpr std::uint8_t kAlawSilence = 0xD5;
inline constexpr std::uint8_t kUlawSilence = 0xFF;

std::uint8_t LinearToAlaw(std::int16_t sample);
std::uint8_t LinearToUlaw(std::int16_t sample);
std::int16_t AlawToLinear(std::uint8_t code);
std::int16_t UlawToLinear(std::uint8_t code);
std::uint8_t AlawToUlaw(std::uint8_t code);
std::uint8_t UlawToAlaw(std::uint8_t code);

void EncodeAlaw(const std::int16_t* in, std::uint8_t* out, std::size_t count);
void EncodeUlaw(const std::int16_t* in, std::uint8_t* out, std::size_t count);
void DecodeAlaw(const std::uint8_t* in, std::int16_t* out, std::size_t count);
void DecodeUlaw(const std::uint8_t* in, std::int16_t* out, std::size_t count);
void AlawToUlaw(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
void UlawToAlaw(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

} // namespace Platform::Media
