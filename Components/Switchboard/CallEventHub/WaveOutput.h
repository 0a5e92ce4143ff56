// Recordings as RIFF wave files: the module's audio destination takes 16-bit PCM blocks
// from the recorder and writes them unchanged, or converted to A-law, mu-law or GSM 6.10,
// into a file of "fmt ", "data" and (when converted) "fact" chunks.
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"

#include "Platform/Com/ComPtr.h"

namespace KELvo {

// A new destination object (the recorder's default when no service block gave one).
Platform::ComPtr<_IMmOutputFile> CreateMmOutputFile();

// Wave format tags the destination writes.
inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatAlaw = 6;
inline constexpr std::uint16_t kWaveFormatMulaw = 7;
inline constexpr std::uint16_t kWaveFormatGsm610 = 0x31;

} // namespace KELvo
