/*
 * Feeds CDtmfDetector with computed tones, noise, digits from the spandsp generator and recorded
 * speech, and checks the key events that come back. Detect() runs a fresh detector over a sample
 * buffer in chunks, passing the running sample position as the time, and returns what its
 * Collector gathered. Event times are therefore sample counts at 8000 per second, and results from
 * different chunk sizes can be compared directly.
 */
#include <gtest/gtest.h>

#include "Components/MediaServer/MediaProcessor/DtmfDetector.h"
#include "Platform/Media/Wave.h"

#include <spandsp.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// A key press gives two of these, one with start set and one without. The default equality also
// compares times.
struct Event {
    int key;
    std::uint64_t time;
    bool start;
    friend bool operator==(const Event&, const Event&) = default;
};

struct Collector : CDtmfDetector::Listener {
    void digit(int key, std::uint64_t time, bool start) override { events.push_back({key, time, start}); }
    std::vector<Event> events;
    std::string Keys() const
    {
        // Indexed by key number: 10 to 13 are the letters, 14 is the star and 15 the hash. Only
        // starts are spelled out, so a press counts once.
        static const char names[] = "0123456789abcd*#";
        std::string keys;
        for (const Event& e : events)
            if (e.start)
                keys += names[e.key];
        return keys;
    }
};

using Samples = std::vector<std::int16_t>;

// The sum is not clamped, so the two amplitudes together must stay within 16 bits; the largest
// pair used here reaches about 8334.
Samples Tones(double low, double lowAmplitude, double high, double highAmplitude, int count)
{
    Samples s(count);
    for (int n = 0; n < count; ++n)
        s[n] = std::int16_t(std::lround(lowAmplitude * std::sin(6.283185307179586 * low * n / 8000) +
                                        highAmplitude * std::sin(6.283185307179586 * high * n / 8000)));
    return s;
}

void Append(Samples& to, const Samples& more) { to.insert(to.end(), more.begin(), more.end()); }

std::vector<Event> Detect(const Samples& s, std::size_t chunk = 240)
{
    Collector c;
    CDtmfDetector d(c);
    // The last chunk may be short: 1000 samples in chunks of 240 end with 40 samples at position
    // 960.
    for (std::size_t at = 0; at < s.size(); at += chunk)
        d.feed(s.data() + at, std::min(chunk, s.size() - at), at);
    return c.events;
}

TEST(DtmfDetectorTest, TheDetectorsCases)
{
    const Samples silence(800, 0);
    // The tone starts at sample 800, and the silence behind it lets the detector report the end.
    auto framed = [&](const Samples& tone) {
        Samples s = silence;
        Append(s, tone);
        Append(s, silence);
        return s;
    };
    const double lowAmp = 3000;
    struct Case {
        const char* what;
        Samples audio;
        int starts;
    };
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 3000);
    Samples speechLike(800);
    for (auto& x : speechLike)
        x = std::int16_t(noise(random));
    // 5 dB makes the high tone about 5334 against 3000 and must be refused, while 3 dB makes it
    // about 4238 and must pass. The limit on the level difference lies between them.
    const Case cases[] = {
        {"digit 5, 100 ms", framed(Tones(770, lowAmp, 1336, lowAmp, 800)), 1},
        {"770 Hz alone", framed(Tones(770, lowAmp, 1336, 0, 800)), 0},
        {"high 5 dB above", framed(Tones(770, lowAmp, 1336, lowAmp * std::pow(10, 5.0 / 20), 800)), 0},
        {"high 3 dB above", framed(Tones(770, lowAmp, 1336, lowAmp * std::pow(10, 3.0 / 20), 800)), 1},
        {"noise", framed(speechLike), 0},
        // A sender may be 1.5 % off and must still be heard; 3.5 % off is no digit.
        {"1.5 % high", framed(Tones(770 * 1.015, lowAmp, 1336 * 1.015, lowAmp, 800)), 1},
        {"1.5 % low", framed(Tones(770 * 0.985, lowAmp, 1336 * 0.985, lowAmp, 800)), 1},
        {"3.5 % high", framed(Tones(770 * 1.035, lowAmp, 1336 * 1.035, lowAmp, 800)), 0},
        {"3.5 % low", framed(Tones(770 * 0.965, lowAmp, 1336 * 0.965, lowAmp, 800)), 0},
    };
    for (const Case& c : cases) {
        const std::vector<Event> events = Detect(c.audio);
        int starts = 0, ends = 0;
        for (const Event& e : events) {
            starts += e.start;
            ends += !e.start;
            if (e.start)
                EXPECT_EQ(e.key, 5) << c.what;
        }
        EXPECT_EQ(starts, c.starts) << c.what;
        // Each start needs its end, and a refused signal must give neither.
        EXPECT_EQ(ends, c.starts) << c.what;
    }
    // The start comes with the third qualifying window: windows end every 51 or 52 samples,
    // the first wholly inside the tone ends 205 samples after it begins.
    const std::vector<Event> five = Detect(cases[0].audio);
    ASSERT_EQ(five.size(), 2u);
    EXPECT_GE(five[0].time, 800u);
    EXPECT_LE(five[0].time, 800u + 3 * 52);
    // The tone stops at sample 1600, and the end may be dated up to one 205-sample window earlier,
    // so it must lie after 1395.
    EXPECT_GT(five[1].time, 800u + 800 - 205);
}

TEST(DtmfDetectorTest, ChunkSizesDoNotMatter)
{
    Samples s(400, 0);
    Append(s, Tones(941, 2500, 1477, 2500, 900));
    Append(s, Samples(500, 0));
    Append(s, Tones(697, 4000, 1209, 4000, 700));
    Append(s, Samples(500, 0));
    const std::vector<Event> whole = Detect(s, s.size());
    ASSERT_EQ(whole.size(), 4u);
    // 51 and 52 are the window steps, 1 and 7 cut inside a window, and 160 and 240 span several.
    for (std::size_t chunk : {1u, 7u, 51u, 52u, 160u, 240u})
        EXPECT_EQ(Detect(s, chunk), whole) << chunk;
}

// Every digit of the reference generator, one after the other, is found once and in order.
TEST(DtmfDetectorTest, FindsTheReferenceGeneratorsDigits)
{
    const char digits[] = "0123456789ABCD*#";
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    ASSERT_NE(tx, nullptr);
    dtmf_tx_set_timing(tx, 80, 80);
    dtmf_tx_put(tx, digits, -1);
    Samples s;
    std::int16_t buffer[160];
    // The generator returns the number of samples written and 0 once its queue is empty; a short
    // last block adds only its n samples.
    for (int n; (n = dtmf_tx(tx, buffer, 160)) > 0;)
        s.insert(s.end(), buffer, buffer + n);
    dtmf_tx_free(tx);
    // Without this silence the last digit might not end, and 16 digits must give 32 events.
    Append(s, Samples(800, 0));
    Collector c;
    CDtmfDetector d(c);
    d.feed(s.data(), s.size(), 0);
    EXPECT_EQ(c.Keys(), "0123456789abcd*#");
    EXPECT_EQ(c.events.size(), 32u);
}

// Speech makes no digits (talk-off), and the reference receiver finds none in it either.
TEST(DtmfDetectorTest, SpeechMakesNoDigits)
{
    Platform::Media::WaveAudio wave;
    std::string error;
    ASSERT_TRUE(Platform::Media::ReadWave(std::string(MEDIA_SPEECH_DIR) + "/speech-8k.wav", wave, error)) << error;
    const Samples speech = wave.Linear();
    // More than five seconds of audio, so that an empty or cut recording cannot pass as speech
    // without digits.
    ASSERT_GT(speech.size(), 40000u);
    EXPECT_EQ(Detect(speech).size(), 0u);
    // With no callback given, the receiver keeps its digits until dtmf_rx_get fetches them.
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(rx, speech.data(), int(speech.size()));
    char digits[64] = {};
    dtmf_rx_get(rx, digits, sizeof digits - 1);
    dtmf_rx_free(rx);
    EXPECT_STREQ(digits, "");
}

} // namespace
