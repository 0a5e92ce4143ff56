/*
 * Adds 16-bit samples into a running sum with clipping, and correlates a block of floats with
 * eight cosine and sine columns at once. Both operations have a plain, an SSE2 and an AVX2 form,
 * and a dispatcher picks a vector form by one flag set while statics are initialised. The wider
 * adders pass their remainder down to the narrower ones and at last to the plain loop, so the
 * count need not be a multiple of a register. The adders agree exactly; the AVX2 bins fuse
 * multiply and add and split their sums, so their last bits can differ from the plain form's.
 */
#include "Platform/Media/Vector.h"

#include <immintrin.h>

namespace Platform::Media {

void AddSaturate16Plain(std::int16_t* sum, const std::int16_t* add, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // The sum is made in int, where two 16-bit values cannot overflow: 30000 + 10000 gives
        // 40000, which is then stored as 32767.
        const int s = int(sum[i]) + int(add[i]);
        sum[i] = std::int16_t(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    }
}

bool HaveAvx2()
{
    // Both features are asked for because one flag covers both operations, and EightBinsAvx2 uses
    // fused multiply-add.
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return have;
}

namespace {
// A call from another file's static initialiser may come before this is set; it then reads false
// and takes the SSE2 form.
const bool haveAvx2 = HaveAvx2();
} // namespace

void AddSaturate16Sse2(std::int16_t* sum, const std::int16_t* add, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Unaligned loads, so the buffers may start at any sample.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i), _mm_adds_epi16(a, b));
    }
    // Between 0 and 7 samples are left here.
    AddSaturate16Plain(sum + i, add + i, count - i);
}

// Sixteen samples a step; what is left over goes eight at a time, then one by one.
__attribute__((target("avx2"))) void AddSaturate16Avx2(std::int16_t* sum, const std::int16_t* add, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(add + i));
        // The instruction clips in each lane by itself, so no widening is needed.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + i), _mm256_adds_epi16(a, b));
    }
    // With a count of 29, 16 samples are done above, 8 by the SSE2 form and 5 by its plain tail.
    AddSaturate16Sse2(sum + i, add + i, count - i);
}

void AddSaturate16(std::int16_t* sum, const std::int16_t* add, std::size_t count)
{
    if (haveAvx2)
        AddSaturate16Avx2(sum, add, count);
    else
        AddSaturate16Sse2(sum, add, count);
}

void EightBinsPlain(const float* x, std::size_t count, const float (*cosines)[8], const float (*sines)[8], float* re,
                    float* im)
{
    for (int j = 0; j < 8; ++j) {
        float r = 0, m = 0;
        for (std::size_t n = 0; n < count; ++n) {
            r += x[n] * cosines[n][j];
            m += x[n] * sines[n][j];
        }
        // The outputs are overwritten, not added to; a count of 0 gives zeros.
        re[j] = r;
        im[j] = m;
    }
}

// Eight frequencies in one register where the processor has AVX2 and FMA.
__attribute__((target("avx2,fma"))) void EightBinsAvx2(const float* x, std::size_t count, const float (*cosines)[8],
                                                      const float (*sines)[8], float* re, float* im)
{
    // Two sums each, over even and odd samples, so that consecutive additions do not wait
    // for each other.
    __m256 r0 = _mm256_setzero_ps(), m0 = _mm256_setzero_ps(), r1 = _mm256_setzero_ps(), m1 = _mm256_setzero_ps();
    std::size_t n = 0;
    for (; n + 2 <= count; n += 2) {
        // One sample is spread over eight lanes and multiplied by a whole table row, which is why
        // the tables hold eight frequencies side by side per sample.
        const __m256 v0 = _mm256_set1_ps(x[n]), v1 = _mm256_set1_ps(x[n + 1]);
        r0 = _mm256_fmadd_ps(v0, _mm256_loadu_ps(cosines[n]), r0);
        m0 = _mm256_fmadd_ps(v0, _mm256_loadu_ps(sines[n]), m0);
        r1 = _mm256_fmadd_ps(v1, _mm256_loadu_ps(cosines[n + 1]), r1);
        m1 = _mm256_fmadd_ps(v1, _mm256_loadu_ps(sines[n + 1]), m1);
    }
    // An odd count leaves one sample, which joins the even sums: of 5 samples, number 4 is added
    // here.
    if (n < count) {
        const __m256 v = _mm256_set1_ps(x[n]);
        r0 = _mm256_fmadd_ps(v, _mm256_loadu_ps(cosines[n]), r0);
        m0 = _mm256_fmadd_ps(v, _mm256_loadu_ps(sines[n]), m0);
    }
    _mm256_storeu_ps(re, _mm256_add_ps(r0, r1));
    _mm256_storeu_ps(im, _mm256_add_ps(m0, m1));
}

void EightBins(const float* x, std::size_t count, const float (*cosines)[8], const float (*sines)[8], float* re,
               float* im)
{
    if (haveAvx2)
        EightBinsAvx2(x, count, cosines, sines, re, im);
    else
        EightBinsSse2(x, count, cosines, sines, re, im);
}

void EightBinsSse2(const float* x, std::size_t count, const float (*cosines)[8], const float (*sines)[8], float* re,
                   float* im)
{
    // Bins 0 to 3 gather in r0 and m0, bins 4 to 7 in r1 and m1.
    __m128 r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps(), m0 = _mm_setzero_ps(), m1 = _mm_setzero_ps();
    for (std::size_t n = 0; n < count; ++n) {
        const __m128 v = _mm_set1_ps(x[n]);
        r0 = _mm_add_ps(r0, _mm_mul_ps(v, _mm_loadu_ps(cosines[n])));
        r1 = _mm_add_ps(r1, _mm_mul_ps(v, _mm_loadu_ps(cosines[n] + 4)));
        m0 = _mm_add_ps(m0, _mm_mul_ps(v, _mm_loadu_ps(sines[n])));
        m1 = _mm_add_ps(m1, _mm_mul_ps(v, _mm_loadu_ps(sines[n] + 4)));
    }
    _mm_storeu_ps(re, r0);
    _mm_storeu_ps(re + 4, r1);
    _mm_storeu_ps(im, m0);
    _mm_storeu_ps(im + 4, m1);
}

} // namespace Platform::Media
