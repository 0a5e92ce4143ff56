// The tone follower the acceptance scenarios judge recordings with, on made audio: a late
// start, a drop-out, the wrong tone and a tone too faint each show as the scenarios need.
#include "Testing/Acceptance/ToneTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Audio of pieces: each a frequency (0 for silence), an amplitude and a length in ms.
struct Piece {
    double hz;
    double amplitude;
    int ms;
};
std::vector<std::int16_t> Audio(const std::vector<Piece>& pieces)
{
    std::vector<std::int16_t> samples;
    for (const Piece& p : pieces)
        for (int i = 0; i < p.ms * 8; ++i) {
            const double t = static_cast<double>(samples.size()) / Testing::kToneSampleRate;
            samples.push_back(static_cast<std::int16_t>(p.hz > 0 ? p.amplitude * std::sin(2 * std::numbers::pi * p.hz * t) : 0));
        }
    return samples;
}

TEST(ToneTrackTest, FindsTheOnsetAndTheLongestGapOfTheToneAlone)
{
    constexpr double kLoud = 10000, kFaint = 100;
    struct Case {
        const char* what;
        std::vector<Piece> audio;
        bool found;
        double onsetMs, longestGapMs, gapAtMs;
    };
    const Case cases[] = {
        {"at once, unbroken", {{697, kLoud, 2000}}, true, 0, 0, -1},
        {"after 600 ms of silence", {{0, 0, 600}, {697, kLoud, 1000}}, true, 600, 0, -1},
        {"with a 120 ms drop-out", {{697, kLoud, 500}, {0, 0, 120}, {697, kLoud, 500}}, true, 0, 120, 500},
        {"the other phone's tone only", {{1209, kLoud, 2000}}, false, -1, 0, -1},
        {"under the floor", {{697, kFaint, 2000}}, false, -1, 0, -1},
    };
    for (const Case& c : cases) {
        const std::vector<std::int16_t> samples = Audio(c.audio);
        const Testing::ToneTrack track = Testing::FollowTone(samples, 697, 0, samples.size());
        EXPECT_EQ(track.found, c.found) << c.what << ": " << track.Text();
        EXPECT_EQ(track.onsetMs, c.onsetMs) << c.what << ": " << track.Text();
        // A drop-out not aligned to the windows shows one window longer at most.
        EXPECT_GE(track.longestGapMs, c.longestGapMs) << c.what << ": " << track.Text();
        EXPECT_LE(track.longestGapMs, c.longestGapMs + 2 * Testing::kToneWindow.count()) << c.what << ": " << track.Text();
        // ... and begins within a window of where it did.
        EXPECT_NEAR(track.longestGapAtMs, c.gapAtMs, static_cast<double>(Testing::kToneWindow.count())) << c.what;
    }
}

} // namespace
