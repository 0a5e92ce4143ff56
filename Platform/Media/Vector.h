// Sample arithmetic of the media processor in SSE2 (every x86-64 processor has it) or AVX2
// where the processor has it, each with the plain form it must equal.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Platform::Media {

// Whether this processor runs the AVX2 forms (AVX2 and FMA); the plain entry points choose
// by it once, at load.
bool HaveAvx2();

// sum[i] = clip(sum[i] + add[i]) to -32768..32767. The SSE2 and AVX2 forms are what the
// first chooses between; the AVX2 one only where HaveAvx2().
void AddSaturate16(std::int16_t* sum, const std::int16_t* add, std::size_t count);
void AddSaturate16Plain(std::int16_t* sum, const std::int16_t* add, std::size_t count);
void AddSaturate16Sse2(std::int16_t* sum, const std::int16_t* add, std::size_t count);
void AddSaturate16Avx2(std::int16_t* sum, const std::int16_t* add, std::size_t count);

// Eight single-bin DFTs at once: for each j, re[j] + i im[j] = sum over n of
// x[n] (cosines[n][j] + i sines[n][j]), the tables laid out sample by sample, eight
// frequencies a row.
void EightBins(const float* x, std::size_t count, const float (*cosines)[8], const float (*sines)[8], float* re,
               float* im);
void EightBinsPlain(const float* x, std::size_t count, const float (*cosines)[8], const float (*sines)[8], float* re,
                    float* im);
void EightBinsSse2(const float* x, std::size_t count, const float (*cosines)[8], const float (*sines)[8], float* re,
                   float* im);
void EightBinsAvx2(const float* x, std::size_t count, const float (*cosines)[8], const float (*sines)[8], float* re,
                   float* im);

} // namespace Platform::Media
