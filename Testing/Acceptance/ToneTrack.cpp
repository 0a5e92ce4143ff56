/*
 * Cuts a recording into back-to-back windows, judges each by its share of energy at one frequency
 * and by its loudness, and folds the verdicts into a track. No filter state passes between
 * windows, so a verdict rests on that window's samples alone.
 */
#include "Testing/Acceptance/ToneTrack.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

namespace Testing {

namespace {

// The tone's share of the window's energy (Goertzel power against the whole window's), and
// the window's RMS.
std::pair<double, double> ToneShare(std::span<const std::int16_t> window, double hz)
{
    const double n = static_cast<double>(window.size());
    // The frequency need not fit whole cycles: 697 Hz makes 13.94 in 160 samples, so a clean
    // tone's share is only near 1.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / kToneSampleRate);
    double s1 = 0, s2 = 0, energy = 0;
    for (const std::int16_t sample : window) {
        const double x = sample;
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    const double rms = std::sqrt(energy / n);
    // A sine of amplitude A gives power (A n / 2)^2 and energy A^2 n / 2: the share is 1.
    const double share = energy > 0 ? 2 * power / (n * energy) : 0;
    return {share, rms};
}

} // namespace

std::string ToneTrack::Text() const
{
    std::ostringstream text;
    text << (found ? "tone from " : "no tone") << (found ? std::to_string(onsetMs) + " ms" : std::string())
         << ", longest gap " << longestGapMs << " ms";
    if (longestGapAtMs >= 0) text << " at " << longestGapAtMs << " ms";
    text << " over " << followedMs << " ms";
    return text.str();
}

ToneTrack FollowTone(std::span<const std::int16_t> samples, double hz, std::size_t from, std::size_t to)
{
    const std::size_t window = kToneSampleRate * kToneWindow.count() / 1000;
    const double windowMs = static_cast<double>(kToneWindow.count());
    to = std::min(to, samples.size());
    ToneTrack track;
    double gap = 0;
    // A tail shorter than a window is ignored; a range without one full window leaves the track at
    // its defaults.
    for (std::size_t at = from; at + window <= to; at += window) {
        const auto [share, rms] = ToneShare(samples.subspan(at, window), hz);
        const bool tone = share >= kToneShare && rms >= kToneFloorRms;
        if (!track.found) {
            if (!tone) continue;
            track.found = true;
            track.onsetMs = static_cast<double>(at - from) * 1000 / kToneSampleRate;
        }
        track.followedMs += windowMs;
        gap = tone ? 0 : gap + windowMs;
        // Strictly greater keeps the earliest of equal gaps, and updating while a gap grows counts
        // one still open at the end.
        if (gap > track.longestGapMs) {
            track.longestGapMs = gap;
            // The window's end less the gap is its start: windows without the tone at 100 and 120
            // ms give 120 + 20 - 40 = 100.
            track.longestGapAtMs = static_cast<double>(at - from) * 1000 / kToneSampleRate + windowMs - gap;
        }
    }
    return track;
}

} // namespace Testing
