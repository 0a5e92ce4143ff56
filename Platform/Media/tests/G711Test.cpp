/*
 * Holds the G.711 conversions to spandsp's over their whole input range, then holds the block
 * functions to the single-sample ones. The second test leans on the first: its expected values
 * come from functions that the first compares with the reference. Neither keeps state between
 * calls.
 */
#include "Platform/Media/G711.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <vector>

using namespace Platform::Media;

namespace {

// Every input of every conversion against the reference coder.
TEST(G711, EveryInputCodesAsTheReferenceDoes)
{
    // Counted, not reported one by one, so that a broken coder gives one failure instead of up to
    // 131584.
    int mismatches = 0;
    for (int s = -32768; s <= 32767; ++s) {
        mismatches += LinearToAlaw(std::int16_t(s)) != linear_to_alaw(s);
        mismatches += LinearToUlaw(std::int16_t(s)) != linear_to_ulaw(s);
    }
    for (int c = 0; c < 256; ++c) {
        const auto code = std::uint8_t(c);
        mismatches += AlawToLinear(code) != alaw_to_linear(code);
        mismatches += UlawToLinear(code) != ulaw_to_linear(code);
        EXPECT_EQ(AlawToUlaw(code), alaw_to_ulaw(code)) << c;
        EXPECT_EQ(UlawToAlaw(code), ulaw_to_alaw(code)) << c;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(LinearToAlaw(0), kAlawSilence);
    EXPECT_EQ(LinearToUlaw(0), kUlawSilence);
    // The literal bytes pin the constants themselves, so a coder and its constant cannot drift
    // together unnoticed.
    EXPECT_EQ(kAlawSilence, 0xD5);
    EXPECT_EQ(kUlawSilence, 0xFF);
}

TEST(G711, BlocksConvertAsSingleSamples)
{
    std::vector<std::int16_t> linear;
    // A step of 7 gives 9363 samples from -32768 to 32766, enough to cross both signs and all
    // magnitudes.
    for (int s = -32768; s <= 32767; s += 7)
        linear.push_back(std::int16_t(s));
    std::vector<std::uint8_t> alaw(linear.size()), ulaw(linear.size()), a2u(linear.size()), u2a(linear.size());
    std::vector<std::int16_t> fromA(linear.size()), fromU(linear.size());
    EncodeAlaw(linear.data(), alaw.data(), linear.size());
    EncodeUlaw(linear.data(), ulaw.data(), linear.size());
    DecodeAlaw(alaw.data(), fromA.data(), alaw.size());
    DecodeUlaw(ulaw.data(), fromU.data(), ulaw.size());
    AlawToUlaw(alaw.data(), a2u.data(), alaw.size());
    UlawToAlaw(ulaw.data(), u2a.data(), ulaw.size());
    for (std::size_t i = 0; i < linear.size(); ++i) {
        ASSERT_EQ(alaw[i], LinearToAlaw(linear[i]));
        ASSERT_EQ(ulaw[i], LinearToUlaw(linear[i]));
        ASSERT_EQ(fromA[i], AlawToLinear(alaw[i]));
        ASSERT_EQ(fromU[i], UlawToLinear(ulaw[i]));
        ASSERT_EQ(a2u[i], AlawToUlaw(alaw[i]));
        ASSERT_EQ(u2a[i], UlawToAlaw(ulaw[i]));
    }
}

} // namespace
