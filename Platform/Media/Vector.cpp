#include "Platform/Media/Vector.h"

#include <emmintrin.h>

namespace Platform::Media {

void AddSaturate16Plain(std::int16_t* sum, const std::int16_t* add, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const int s = int(sum[i]) + int(add[i]);
        sum[i] = std::int16_t(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    }
}

void AddSaturate16(std::int16_t* sum, const std::int16_t* add, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i), _mm_adds_epi16(a, b));
    }
    AddSaturate16Plain(sum + i, add + i, count - i);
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
        re[j] = r;
        im[j] = m;
    }
}

void EightBins(const float* x, std::size_t count, const float (*cosines)[8], const float (*sines)[8], float* re,
               float* im)
{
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
