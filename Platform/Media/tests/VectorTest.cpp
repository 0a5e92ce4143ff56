#include "Platform/Media/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Platform::Media;

namespace {

TEST(Vector, SaturatingAdditionEqualsThePlainForm)
{
    std::mt19937 random(11);
    for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 240u, 1001u}) {
        std::vector<std::int16_t> a(count), b(count);
        for (std::size_t i = 0; i < count; ++i) {
            a[i] = std::int16_t(random());
            b[i] = std::int16_t(random());
        }
        if (count > 2) {
            a[0] = 32767, b[0] = 1;   // clips high
            a[1] = -32768, b[1] = -1; // clips low
        }
        std::vector<std::int16_t> fast = a, plain = a;
        AddSaturate16(fast.data(), b.data(), count);
        AddSaturate16Plain(plain.data(), b.data(), count);
        EXPECT_EQ(fast, plain) << count;
    }
}

TEST(Vector, EightBinsEqualThePlainForm)
{
    float cosines[52][8], sines[52][8];
    for (int n = 0; n < 52; ++n)
        for (int j = 0; j < 8; ++j) {
            cosines[n][j] = float(std::cos(0.3 * (j + 1) * n));
            sines[n][j] = float(-std::sin(0.3 * (j + 1) * n));
        }
    std::mt19937 random(3);
    std::vector<float> x(52);
    for (float& v : x)
        v = float(int(random() % 65536) - 32768);
    float re[8], im[8], pre[8], pim[8];
    EightBins(x.data(), x.size(), cosines, sines, re, im);
    EightBinsPlain(x.data(), x.size(), cosines, sines, pre, pim);
    for (int j = 0; j < 8; ++j) {
        EXPECT_NEAR(re[j], pre[j], 1e-3f * (std::fabs(pre[j]) + 1)) << j;
        EXPECT_NEAR(im[j], pim[j], 1e-3f * (std::fabs(pim[j]) + 1)) << j;
    }
}

} // namespace
