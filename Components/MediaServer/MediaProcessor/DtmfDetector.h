#pragma once
// DTMF detection in 16-bit linear audio at 8000 samples per second: a sliding window of 205
// samples, advanced by sub-blocks of 51, 51, 51 and 52 samples, evaluated at the eight DTMF
// frequencies and classified as one digit or none with fixed thresholds; a digit starts and
// ends when three of the last five classifications agree. The window's DFT is built from the
// sub-blocks' own DFTs, so every sample is analysed once; it is built for the nominal
// frequencies and for tones 1.5 % above and below them, which the detector must accept.
#include <cstdint>

class CDtmfDetector {
public:
    // Digits reported by the detector: keys 0 to 15 as the tone keys number them (0-9, then
    // a b c d * #), and the media time of the start of the window that decided.
    class Listener {
    public:
        virtual void digit(int key, std::uint64_t time, bool start) = 0;

    protected:
        ~Listener() = default;
    };

    explicit CDtmfDetector(Listener& listener);

    // Analyses count samples, the first at media time `time`.
    void feed(const std::int16_t* samples, std::size_t count, std::uint64_t time);

    // The classification of the window ending with the sub-block just completed (-1: none).
    int lastClassification() const { return m_history[4]; }

private:
    static constexpr int kWindow = 205;

    int analyse();
    void deduce(int classification, std::uint64_t time);

    Listener& m_listener;
    int m_block = 0;
    int m_missing = 51;
    int m_filled = 0;
    float m_samples[52];
    float m_energy[4] = {};
    float m_valuesRe[4][8] = {};
    float m_valuesIm[4][8] = {};
    int m_history[5] = {-1, -1, -1, -1, -1};
    int m_current = -1;
};
