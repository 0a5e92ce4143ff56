#include <gtest/gtest.h>

#include "Components/MediaServer/MediaProcessor/ToneDetector.h"
#include "Testing/MediaGraphNodes.h"
#include "Testing/MediaProcessorFixture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Testing::TestSourceNode;

class ToneDetectorTest : public Testing::MediaProcessorFixture {
protected:
    void SetUp() override
    {
        MediaProcessorFixture::SetUp();
        source = CRefPtr<TestSourceNode>(new TestSourceNode({mk_linear_p, 240}));
        detector = CRefPtr<CMPToneDetector>(new CMPToneDetector);
        detector->setCookie(&host);
        MPAttach(&source->source(), detector->sink());
    }
    void TearDown() override
    {
        processor.stop();
        MPDetach(detector->sink());
        MediaProcessorFixture::TearDown();
    }

    void Silence() { source->Send({mk_silence_p, 240}, ts, {}), ts += 240; }
    // 240 samples of the digit's two tones (0: none).
    void Tone(double low, double high)
    {
        Bytes b(480);
        for (int n = 0; n < 240; ++n) {
            const double t = double(ts + n) / 8000;
            const auto s = std::int16_t(std::lround(3000 * std::sin(6.283185307179586 * low * t) +
                                                    3000 * std::sin(6.283185307179586 * high * t)));
            std::memcpy(&b[2 * n], &s, 2);
        }
        source->Send({mk_linear_p, 240}, ts, b);
        ts += 240;
    }
    void Event(std::uint32_t code, std::uint32_t start, std::uint32_t duration, bool end)
    {
        const std::uint32_t w = code | (end ? 0x8000u : 0u) | (duration << 16);
        Bytes b(4);
        std::memcpy(b.data(), &w, 4);
        source->SendOOB({mk_tevent, 0}, start + duration, b);
    }
    // The reports so far, as "+5-5" (start and end of digit 5).
    std::string Heard()
    {
        std::string heard;
        for (const MPNotification& n : Notifications()) {
            EXPECT_EQ(n.cookie, &host);
            const std::uint32_t code = n.code & 0xFF;
            if (code == DTMF_START || code == DTMF_FINISH) {
                heard += code == DTMF_START ? '+' : '-';
                heard += char(n.code >> 24);
            }
        }
        return heard;
    }
    bool WaitHeard(const std::string& expected)
    {
        Testing::Eventually([&] { return Heard().size() >= expected.size(); });
        return Heard() == expected;
    }

    CRefPtr<TestSourceNode> source;
    CRefPtr<CMPToneDetector> detector;
    int host = 0;
    std::uint32_t ts = 1000;
};

TEST_F(ToneDetectorTest, TelephoneEventsMakeOneStartAndOneEnd)
{
    // Before any in-band packet, telephone events are ignored.
    Event(5, 500, 160, true);
    Silence();
    Event(5, 2000, 160, false);
    Event(5, 2000, 320, false);
    Event(5, 2000, 480, true);
    Event(5, 2000, 480, true); // repeated end
    Event(16, 2600, 160, true); // flash: dropped
    EXPECT_TRUE(WaitHeard("+5-5"));
    // A new event while the last one never ended ends it first.
    Event(7, 3000, 160, false);
    Event(8, 3400, 160, false);
    EXPECT_TRUE(WaitHeard("+5-5+7-7+8"));
}

TEST_F(ToneDetectorTest, InBandAndTelephoneEventsForOneKeyGiveOneDigit)
{
    Silence();
    Event(5, ts, 160, false);
    for (int i = 0; i < 5; ++i)
        Tone(770, 1336);
    Event(5, ts - 1200, 1200, true);
    for (int i = 0; i < 4; ++i)
        Silence();
    EXPECT_TRUE(WaitHeard("+5-5"));
}

TEST_F(ToneDetectorTest, AnInBandDigitWithoutEndIsEndedByTheNextEventAfterTheHold)
{
    Silence();
    for (int i = 0; i < 5; ++i)
        Tone(941, 1477); // '#'
    EXPECT_TRUE(WaitHeard("+#"));
    // The audio stops with silence: the detector is not fed, the digit does not end.
    Silence();
    EXPECT_EQ(Heard(), "+#");
    // More than 8000 samples later a telephone event ends it and starts its own digit.
    AdvanceSlices(70);
    Event(1, ts, 160, false);
    EXPECT_TRUE(WaitHeard("+#-#+1"));
}

TEST(ToneKeysTest, NamesAndEventCodes)
{
    EXPECT_STREQ(MPToneKeyName(-1), "silence");
    EXPECT_STREQ(MPToneKeyName(10), "a");
    EXPECT_STREQ(MPToneKeyName(14), "*");
    EXPECT_STREQ(MPToneKeyName(21), "shtutterdial");
    EXPECT_STREQ(MPToneKeyName(22), "unknown");
    const int keys[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 10, 11, 12, 13};
    for (std::uint32_t code = 0; code < 16; ++code)
        EXPECT_EQ(MPKeyOfEventCode(code), keys[code]) << code;
    EXPECT_EQ(MPKeyOfEventCode(16), -1);
}

} // namespace
