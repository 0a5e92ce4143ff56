// What a phone's recording holds of one tone: where it first sounds and the longest stretch
// without it after that, measured in short windows of the recording.
//
//   const Testing::ToneTrack heard = Testing::FollowTone(samples, 697, from, to);
//   EXPECT_LE(heard.onsetMs, 500);
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Testing {

// The recordings are G.711 decoded at 8 kHz.
constexpr std::size_t kToneSampleRate = 8000;

// A window is 20 ms, one RTP packet of audio: a packet lost or late shows as a window
// without the tone, so the gap found is accurate to a packet.
constexpr std::chrono::milliseconds kToneWindow{20};

// A window holds the tone when the tone's frequency carries at least this share of the
// window's energy: a clean sine through G.711 keeps above 0.9 of it, the other phone's own
// tone mixed in or silence leave well under a half.
constexpr double kToneShare = 0.5;

// ... and when the window is louder than this (linear RMS, of 32768): about -45 dBFS, far
// under the tones the phones send (-10 dBFS) and far over G.711's idle noise.
constexpr double kToneFloorRms = 180;

struct ToneTrack {
    // Whether the tone sounds at all between the given samples.
    bool found = false;
    // From the first sample looked at to the first window holding the tone.
    double onsetMs = -1;
    // The longest run of windows without the tone from its onset to the last sample looked at,
    // and where it began (from the first sample looked at).
    double longestGapMs = 0;
    double longestGapAtMs = -1;
    // The milliseconds looked at after the onset.
    double followedMs = 0;

    std::string Text() const;
};

// The tone of `hz` in samples[from, to) (8 kHz linear).
ToneTrack FollowTone(std::span<const std::int16_t> samples, double hz, std::size_t from, std::size_t to);

} // namespace Testing
