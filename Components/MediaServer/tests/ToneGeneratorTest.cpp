#include <gtest/gtest.h>

#include "Components/MediaServer/MediaProcessor/ToneGenerator.h"
#include "Testing/MediaGraphNodes.h"
#include "Testing/MediaProcessorFixture.h"

#include <spandsp.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Testing::CaptureSinkNode;
using Samples = std::vector<std::int16_t>;

class ToneGeneratorTest : public Testing::MediaProcessorFixture {
protected:
    void SetUp() override
    {
        MediaProcessorFixture::SetUp();
        generator = CRefPtr<CMPToneGenerator>(new CMPToneGenerator);
        generator->setCookie(&host);
        sink = CRefPtr<CaptureSinkNode>(new CaptureSinkNode({mk_linear_p, 0}));
        MPAttach(generator->source(), &sink->sink());
    }
    void TearDown() override
    {
        processor.stop();
        MPDetach(&sink->sink());
        MediaProcessorFixture::TearDown();
    }
    void Passes(int n) { AdvanceSlices(2 * n); }
    // The audio of the packets so far, silence packets as 240 zeros.
    Samples Audio()
    {
        Samples all;
        for (const auto& p : sink->Packets()) {
            if (p.format.kind == mk_silence_p) {
                all.insert(all.end(), 240, 0);
                continue;
            }
            const std::size_t n = p.bytes.size() / 2;
            const std::size_t at = all.size();
            all.resize(at + n);
            std::memcpy(&all[at], p.bytes.data(), n * 2);
        }
        return all;
    }
    std::vector<std::uint32_t> Events()
    {
        std::vector<std::uint32_t> codes;
        for (const MPNotification& n : Notifications())
            codes.push_back(n.code);
        return codes;
    }
    static bool Silent(const Samples& s, std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to; ++i)
            if (s[i] != 0)
                return false;
        return true;
    }
    // Power of the samples at a frequency (a single DFT bin).
    static double Power(const Samples& s, std::size_t from, std::size_t to, double hz)
    {
        double re = 0, im = 0;
        for (std::size_t i = from; i < to; ++i) {
            re += s[i] * std::cos(6.283185307179586 * hz * double(i) / 8000);
            im += s[i] * std::sin(6.283185307179586 * hz * double(i) / 8000);
        }
        return re * re + im * im;
    }

    CRefPtr<CMPToneGenerator> generator;
    CRefPtr<CaptureSinkNode> sink;
    int host = 0;
};

TEST_F(ToneGeneratorTest, DigitsSoundEightyMillisecondsWithSixtyOfGapThenCompleted)
{
    ASSERT_TRUE(generator->generateDigits("12#"));
    Passes(17);
    const Samples audio = Audio();
    ASSERT_GE(audio.size(), 3360u + 240u);
    for (int d = 0; d < 3; ++d) {
        const std::size_t start = 1120 * d;
        EXPECT_FALSE(Silent(audio, start, start + 640)) << d;
        EXPECT_TRUE(Silent(audio, start + 640, start + 1120)) << d;
    }
    // Digit 1 is rows 1 and column 1: 702.4 and 1209.8 Hz, not the others.
    EXPECT_GT(Power(audio, 0, 640, 702.4), 100 * Power(audio, 0, 640, 780.5));
    EXPECT_GT(Power(audio, 0, 640, 1209.8), 100 * Power(audio, 0, 640, 1326.8));
    // '#' is row 4, column 3: 936.6 and 1482.9 Hz.
    EXPECT_GT(Power(audio, 2240, 2880, 936.6), 100 * Power(audio, 2240, 2880, 858.5));
    EXPECT_GT(Power(audio, 2240, 2880, 1482.9), 100 * Power(audio, 2240, 2880, 1639.0));
    EXPECT_TRUE(Silent(audio, 3360, audio.size()));
    ASSERT_TRUE(WaitForNotifications(1));
    EXPECT_EQ(Events(), (std::vector<std::uint32_t>{RESOURCE_COMPLETED}));
    EXPECT_EQ(sink->Packets().back().format.kind, mk_silence_p);
}

TEST_F(ToneGeneratorTest, ABadCharacterStopsTheQueueingAndToneTypesAreChecked)
{
    EXPECT_FALSE(generator->generateDigits("1x2"));
    EXPECT_FALSE(generator->generateTone(32));
    Passes(8);
    const Samples audio = Audio();
    EXPECT_FALSE(Silent(audio, 0, 640));
    EXPECT_TRUE(Silent(audio, 640, audio.size()));
    ASSERT_TRUE(WaitForNotifications(1));
    EXPECT_EQ(Events(), (std::vector<std::uint32_t>{RESOURCE_COMPLETED}));
}

TEST_F(ToneGeneratorTest, DialTonePlaysUntilStoppedAndABeepEnds)
{
    ASSERT_TRUE(generator->generateTone(1));
    Passes(20);
    const Samples dial = Audio();
    EXPECT_FALSE(Silent(dial, dial.size() - 240, dial.size()));
    EXPECT_EQ(Notifications().size(), 0u);
    generator->stop();
    Passes(1);
    ASSERT_TRUE(WaitForNotifications(1));
    EXPECT_EQ(Events(), (std::vector<std::uint32_t>{RESOURCE_CANCELLED}));
    EXPECT_EQ(sink->Packets().back().format.kind, mk_silence_p);

    // A beep: 200 ms, then completed, in the middle of a packet.
    const std::size_t before = Audio().size();
    ASSERT_TRUE(generator->generateTone(16));
    Passes(8);
    const Samples all = Audio();
    const Samples beep(all.begin() + std::ptrdiff_t(before), all.end());
    EXPECT_FALSE(Silent(beep, 0, 1600));
    EXPECT_TRUE(Silent(beep, 1600, beep.size()));
    EXPECT_GT(Power(beep, 0, 1600, 500), 100 * Power(beep, 0, 1600, 425));
    EXPECT_GT(Power(beep, 0, 1600, 750), 100 * Power(beep, 0, 1600, 425));
    ASSERT_TRUE(WaitForNotifications(2));
    EXPECT_EQ(Events()[1], RESOURCE_COMPLETED);
    // A stop with nothing playing reports nothing.
    generator->stop();
    Passes(1);
    EXPECT_EQ(Notifications().size(), 2u);
}

// Every digit the generator plays is found by the reference receiver, once and in order.
TEST_F(ToneGeneratorTest, TheReferenceReceiverHearsEveryDigit)
{
    ASSERT_TRUE(generator->generateDigits("0123456789ABCD*#"));
    Passes(16 * 1120 / 240 + 4);
    const Samples audio = Audio();
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    ASSERT_NE(rx, nullptr);
    dtmf_rx(rx, audio.data(), int(audio.size()));
    char digits[64] = {};
    dtmf_rx_get(rx, digits, sizeof digits - 1);
    dtmf_rx_free(rx);
    EXPECT_STREQ(digits, "0123456789ABCD*#");
}

// Each keeper's period, measured by its DFT: whole cycles at the table's frequencies (within
// 0.5 Hz), each component at its level (-12.0 dBFS for digits, -20 dBFS for tones), nothing
// elsewhere; and the cadences in samples.
TEST(ToneKeeperTest, FrequenciesLevelsAndCadencesMeasured)
{
    struct Case {
        int key;
        double f1, f2; // Hz; f2 == f1 for one frequency
        double dbfs;   // per component
        std::vector<std::int16_t> cadence;
    };
    const std::vector<std::int16_t> digit = {640, 480, -1};
    const Case cases[] = {
        {1, 702.4, 1209.8, -12.0, digit},  {5, 780.5, 1326.8, -12.0, digit},
        {9, 858.5, 1482.9, -12.0, digit},  {13, 936.6, 1639.0, -12.0, digit},
        {0, 936.6, 1326.8, -12.0, digit},  {15, 936.6, 1482.9, -12.0, digit},
        {tk_dial, 425.1, 425.1, -20.0, {1600, -2}}, {tk_ringback, 425.1, 425.1, -20.0, {8000, 32000, -2}},
        {tk_busy, 425.1, 425.1, -20.0, {2400, 2400, -2}}, {tk_fastbusy, 425.1, 425.1, -20.0, {1200, 1200, -2}},
        {tk_beep, 500, 750, -20.0, {1600, -1}}, {tk_stutterdial, 425.1, 425.1, -20.0, {800, 800, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        MPToneKeeper::Cursor cursor;
        ASSERT_TRUE(MPToneKeeper::lookup(c.key, cursor));
        const auto& period = cursor.keeper->period();
        const std::size_t n = period.size();
        EXPECT_EQ(cursor.keeper->cadence(), c.cadence);
        // Amplitude of every bin of one period.
        std::vector<double> amplitude(n / 2);
        for (std::size_t k = 1; k < n / 2; ++k) {
            double re = 0, im = 0;
            for (std::size_t i = 0; i < n; ++i) {
                re += period[i] * std::cos(6.283185307179586 * double(k * i) / double(n));
                im += period[i] * std::sin(6.283185307179586 * double(k * i) / double(n));
            }
            amplitude[k] = 2 * std::sqrt(re * re + im * im) / double(n);
        }
        const auto bin = [&](double hz) { return std::size_t(std::lround(hz * double(n) / 8000)); };
        for (double f : {c.f1, c.f2}) {
            const std::size_t k = bin(f);
            EXPECT_NEAR(double(k) * 8000 / double(n), f, 0.5);
            const double level = amplitude[k] / (c.f1 == c.f2 ? 2 : 1);
            EXPECT_NEAR(20 * std::log10(level / 32767), c.dbfs, 0.05) << f;
        }
        for (std::size_t k = 1; k < n / 2; ++k)
            if (k != bin(c.f1) && k != bin(c.f2))
                EXPECT_LT(amplitude[k], 2.0) << k;
    }
}

TEST(ToneKeeperTest, PeriodsHoldWholeCyclesAndCadencesFill)
{
    EXPECT_EQ(MPToneKeeper::standardPeriod(425, 425, 3276).size(), 207u);
    EXPECT_EQ(MPToneKeeper::standardPeriod(500, 750, 3276).size(), 128u);
    MPToneKeeper::Cursor cursor, none;
    EXPECT_FALSE(MPToneKeeper::lookup(22, none));
    EXPECT_FALSE(MPToneKeeper::lookup(-1, none));
    // Digit components of 8230 each: the peak of the period is close to twice that.
    ASSERT_TRUE(MPToneKeeper::lookup(5, cursor));
    const auto& period = cursor.keeper->period();
    EXPECT_EQ(period.size(), 205u);
    EXPECT_EQ(period[0], 2 * 8230);
    std::vector<std::int16_t> out(1200, 1);
    std::int16_t* to = out.data();
    EXPECT_TRUE(MPToneKeeper::fill(cursor, to, out.size()));
    EXPECT_EQ(to - out.data(), 1120);
    EXPECT_EQ(out[205], out[0]); // each sounding entry repeats the period
    EXPECT_EQ(out[700], 0);
    EXPECT_EQ(out[1150], 1); // untouched after the end
}

} // namespace
