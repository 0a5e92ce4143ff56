/*
 * Compares the vector forms of two routines with their plain forms on the same input. Forms lists
 * the variants to run, and each test loops over them and names the failing one in its message.
 * Saturating addition must agree exactly, while the floating-point bins may differ within a
 * tolerance. The random generators have fixed seeds, so a failure can be repeated.
 */
#include "Platform/Media/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <random>
#include <vector>

using namespace Platform::Media;

namespace {

using AddForm = void (*)(std::int16_t*, const std::int16_t*, std::size_t);
using BinsForm = void (*)(const float*, std::size_t, const float (*)[8], const float (*)[8], float*, float*);

// The forms to check: the chosen one, SSE2, and AVX2 where this processor has it.
template <class Form>
std::vector<std::pair<const char*, Form>> Forms(Form chosen, Form sse2, Form avx2)
{
    std::vector<std::pair<const char*, Form>> forms{{"chosen", chosen}, {"sse2", sse2}};
    // Without this check the AVX2 form would stop the program with an illegal instruction on a
    // processor that lacks it.
    if (HaveAvx2())
        forms.emplace_back("avx2", avx2);
    return forms;
}

TEST(Vector, SaturatingAdditionEqualsThePlainForm)
{
    if (!HaveAvx2())
        std::printf("this processor has no AVX2: only the SSE2 form is checked\n");
    for (const auto& [name, form] : Forms<AddForm>(&AddSaturate16, &AddSaturate16Sse2, &AddSaturate16Avx2)) {
        std::mt19937 random(11);
        // Lengths around both vector widths, and a start off the vectors' alignment.
        for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 240u, 1001u}) {
            for (std::size_t skew : {0u, 1u}) {
                // With a skew of 1 the routines start one sample, or 2 bytes, into the buffer.
                std::vector<std::int16_t> a(count + skew), b(count + skew);
                for (std::size_t i = 0; i < a.size(); ++i) {
                    a[i] = std::int16_t(random());
                    b[i] = std::int16_t(random());
                }
                // Both clips, in the vector part and in the leftovers.
                for (std::size_t at : {std::size_t(0), count / 2, count - 1}) {
                    // For a count of 0, count - 1 wraps to the largest size_t; the test of count
                    // comes first and keeps such an index from being used.
                    if (count > 2 && at + 1 < count) {
                        // 32767 + 1 must stay 32767 and -32768 - 1 must stay -32768; wrapping
                        // addition would swap the two results.
                        a[skew + at] = 32767, b[skew + at] = 1;
                        a[skew + at + 1] = -32768, b[skew + at + 1] = -1;
                    }
                }
                // The sum is written over the first argument, so each form gets its own copy of a.
                // Comparing whole vectors also shows a write to the skipped first sample.
                std::vector<std::int16_t> fast = a, plain = a;
                form(fast.data() + skew, b.data() + skew, count);
                AddSaturate16Plain(plain.data() + skew, b.data() + skew, count);
                EXPECT_EQ(fast, plain) << name << " " << count << " skew " << skew;
            }
        }
    }
}

TEST(Vector, EightBinsEqualThePlainForm)
{
    float cosines[53][8], sines[53][8];
    for (int n = 0; n < 53; ++n)
        for (int j = 0; j < 8; ++j) {
            // Rows are samples and columns are bins: bin j turns by 0.3 * (j + 1) radians per
            // sample, so row 2, column 1 holds the cosine of 1.2.
            cosines[n][j] = float(std::cos(0.3 * (j + 1) * n));
            sines[n][j] = float(-std::sin(0.3 * (j + 1) * n));
        }
    std::mt19937 random(3);
    std::vector<float> x(53);
    for (float& v : x)
        v = float(int(random() % 65536) - 32768);
    for (const auto& [name, form] : Forms<BinsForm>(&EightBins, &EightBinsSse2, &EightBinsAvx2)) {
        // An even and an odd count: the AVX2 form takes samples two at a time.
        for (std::size_t count : {52u, 53u}) {
            float re[8], im[8], pre[8], pim[8];
            form(x.data(), count, cosines, sines, re, im);
            EightBinsPlain(x.data(), count, cosines, sines, pre, pim);
            for (int j = 0; j < 8; ++j) {
                // Floating-point sums depend on the order of addition, so the bound grows with the
                // result: about 5 for a value of 5000. The + 1 keeps it from shrinking to nothing
                // near zero.
                EXPECT_NEAR(re[j], pre[j], 1e-3f * (std::fabs(pre[j]) + 1)) << name << " " << count << " " << j;
                EXPECT_NEAR(im[j], pim[j], 1e-3f * (std::fabs(pim[j]) + 1)) << name << " " << count << " " << j;
            }
        }
    }
}

} // namespace
