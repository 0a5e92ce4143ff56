#include "Components/MediaServer/MediaProcessor/DtmfDetector.h"

#include "Components/MediaServer/MediaProcessor/EvtStream.h"

#include "Platform/Media/Vector.h"

#include <cmath>

namespace {

constexpr int kSizes[4] = {51, 51, 51, 52};
constexpr double kFrequencies[8] = {0.087125, 0.09625, 0.1065, 0.117625, 0.151125, 0.167, 0.184625, 0.204125};
constexpr double kTwoPi = 6.2831854;
constexpr float kMinimum = 100000.0f;
constexpr float kEnergyShare = 0.7f * 102.5f;
constexpr float kTwistHigh = 2.5119f;
constexpr float kTwistLow = 0.1585f;
constexpr int kKeypad[4][4] = {{1, 2, 3, 10}, {4, 5, 6, 11}, {7, 8, 9, 12}, {14, 0, 15, 13}};
// A tone off its nominal frequency by the 1.5 % a sender may be off turns its phase from one
// sub-block to the next; at the 205-sample window's resolution (39 Hz) that costs the high
// tones up to 60 % of their power, enough to fail the energy share. So the window is also
// evaluated with the sub-blocks turned back as for a tone 1.5 % above and 1.5 % below, and
// each frequency keeps its strongest value. The sub-blocks are short enough (51 samples,
// 157 Hz) that their own values barely change with such an offset. Tones 3.5 % off, which
// must be rejected, still lose more than the energy share allows.
constexpr double kShifts[3] = {1.0, 1.015, 0.985};

struct Tables {
    // The turn of sub-block s's DFT at frequency j inside the window that ends with
    // sub-block k, for a tone at the nominal frequency times kShifts[m]: real and imaginary
    // parts apart, eight frequencies a row, so that the sums run eight lanes at once.
    float phaseRe[4][3][4][8];
    float phaseIm[4][3][4][8];
    // e^(-i 2 pi f_j n) for the samples n of one sub-block, eight frequencies a row.
    float cosines[52][8];
    float sines[52][8];

    Tables()
    {
        for (int k = 0; k < 4; ++k) {
            int offset = 0;
            for (int i = 1; i <= 4; ++i) {
                const int s = (k + i) % 4;
                for (int m = 0; m < 3; ++m)
                    for (int j = 0; j < 8; ++j) {
                        const double angle = kTwoPi * kFrequencies[j] * kShifts[m] * offset;
                        phaseRe[k][m][s][j] = float(std::cos(angle));
                        phaseIm[k][m][s][j] = float(-std::sin(angle));
                    }
                offset += kSizes[s];
            }
        }
        for (int j = 0; j < 8; ++j)
            for (int n = 0; n < 52; ++n) {
                const double angle = kTwoPi * kFrequencies[j] * n;
                cosines[n][j] = float(std::cos(angle));
                sines[n][j] = float(-std::sin(angle));
            }
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

} // namespace

CDtmfDetector::CDtmfDetector(Listener& listener) : m_listener(listener) { T(); }

void CDtmfDetector::feed(const std::int16_t* samples, std::size_t count, std::uint64_t time)
{
    while (count > 0) {
        const std::size_t take = std::min<std::size_t>(std::size_t(m_missing), count);
        for (std::size_t i = 0; i < take; ++i)
            m_samples[m_filled++] = float(samples[i]);
        samples += take;
        count -= take;
        time += take;
        m_missing -= int(take);
        if (m_missing == 0) {
            deduce(analyse(), time - kWindow);
            m_block = (m_block + 1) % 4;
            m_missing = kSizes[m_block];
            m_filled = 0;
        }
    }
}

int CDtmfDetector::analyse()
{
    const Tables& t = T();
    const int k = m_block;
    const int n = kSizes[k];
    // Four partial sums: the additions of one chain would otherwise wait for each other.
    float part[4] = {0, 0, 0, 0};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int p = 0; p < 4; ++p)
            part[p] += m_samples[i + p] * m_samples[i + p];
    for (; i < n; ++i)
        part[0] += m_samples[i] * m_samples[i];
    m_energy[k] = (part[0] + part[1]) + (part[2] + part[3]);
    float re[8], im[8];
    Platform::Media::EightBins(m_samples, std::size_t(n), t.cosines, t.sines, re, im);
    for (int j = 0; j < 8; ++j) {
        m_valuesRe[k][j] = re[j];
        m_valuesIm[k][j] = im[j];
    }
    const float windowEnergy = m_energy[0] + m_energy[1] + m_energy[2] + m_energy[3];
    // Every window value sums the 205 samples turned by unit factors, so its square is at most
    // 205 times the window's energy: a window too quiet for the minimum magnitude is no
    // digit at any frequency (with a margin for rounding), and needs no window values.
    if (1.01f * float(kWindow) * windowEnergy < kMinimum * kMinimum)
        return -1;
    // Plain complex arithmetic over eight lanes: std::complex's product checks for infinities
    // at every call, and hypot for overflow; these values are far from both.
    float power[8] = {};
    for (int m = 0; m < 3; ++m) {
        float sumRe[8] = {}, sumIm[8] = {};
        for (int s = 0; s < 4; ++s)
            for (int j = 0; j < 8; ++j) {
                const float ar = m_valuesRe[s][j], ai = m_valuesIm[s][j];
                const float br = t.phaseRe[k][m][s][j], bi = t.phaseIm[k][m][s][j];
                sumRe[j] += ar * br - ai * bi;
                sumIm[j] += ar * bi + ai * br;
            }
        for (int j = 0; j < 8; ++j)
            power[j] = std::max(power[j], sumRe[j] * sumRe[j] + sumIm[j] * sumIm[j]);
    }
    float magnitude[8];
    for (int j = 0; j < 8; ++j)
        magnitude[j] = std::sqrt(power[j]);

    float rowMax = 0, columnMax = 0;
    int row = 0, column = 4;
    for (int j = 0; j < 4; ++j)
        if (magnitude[j] > rowMax) {
            rowMax = magnitude[j];
            row = j;
        }
    for (int j = 4; j < 8; ++j)
        if (magnitude[j] > columnMax) {
            columnMax = magnitude[j];
            column = j;
        }
    const float low = rowMax * rowMax, high = columnMax * columnMax;
    if (rowMax < kMinimum || columnMax < kMinimum)
        return -1;
    if (kEnergyShare * windowEnergy > low + high)
        return -1;
    for (int j = 0; j < 4; ++j)
        if (j != row && magnitude[j] > rowMax / 2)
            return -1;
    for (int j = 4; j < 8; ++j)
        if (j != column && magnitude[j] > columnMax / 2)
            return -1;
    if (high > kTwistHigh * low || kTwistLow * low > high)
        return -1;
    return kKeypad[row][column - 4];
}

void CDtmfDetector::deduce(int classification, std::uint64_t time)
{
    for (int i = 0; i < 4; ++i)
        m_history[i] = m_history[i + 1];
    m_history[4] = classification;
    MP_TRACE(mpl_dtmfDetector, "CDtmfDetector::deduce") << " deduce " << std::int32_t(classification) << " " << time;
    int candidate = -1;
    for (int i = 0; i < 5 && candidate == -1; ++i) {
        int same = 0;
        for (int j = 0; j < 5; ++j)
            same += m_history[j] == m_history[i];
        if (same >= 3)
            candidate = m_history[i];
    }
    if (candidate == m_current)
        return;
    if (m_current != -1)
        m_listener.digit(m_current, time, false);
    if (candidate != -1)
        m_listener.digit(candidate, time, true);
    m_current = candidate;
}
