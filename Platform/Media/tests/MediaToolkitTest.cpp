// GSM 6.10, resampling, the general file reader and speech, each checked against what an
// independent tool (sox) makes of the same audio.
#include "Platform/Media/AudioFile.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/Gsm610.h"
#include "Platform/Media/Resampler.h"
#include "Platform/Media/Speech.h"
#include "Platform/Media/Wave.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <numbers>

using namespace Platform::Media;

namespace {

// A speech-like test signal: two tones with a slow swell, at 8 kHz.
std::vector<std::int16_t> TestSignal(std::size_t count, double amplitude = 12000)
{
    // The swell runs from 0.2 to 1.0 and the tone weights add up to 1, so no sample exceeds the
    // amplitude and the cast cannot overflow for the values used here.
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i) {
        double t = double(i) / 8000.0;
        double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t);
        s[i] = std::int16_t(amplitude * swell *
                            (0.6 * std::sin(2 * std::numbers::pi * 440 * t) + 0.4 * std::sin(2 * std::numbers::pi * 1230 * t)));
    }
    return s;
}

// Signal-to-noise ratio in dB of `got` against `want` over the samples both have, leaving
// `edge` samples out at each end (where filters start and stop).
double Snr(const std::vector<std::int16_t>& want, const std::vector<std::int16_t>& got, std::size_t edge = 0)
{
    std::size_t n = std::min(want.size(), got.size());
    double signal = 0, noise = 0;
    // Written as i + edge < n because n - edge would wrap round when the edge is longer than the
    // signal.
    for (std::size_t i = edge; i + edge < n; ++i) {
        signal += double(want[i]) * want[i];
        noise += (double(want[i]) - got[i]) * (double(want[i]) - got[i]);
    }
    // Equal samples leave no noise to divide by, so 999 stands for infinity and clears every bound
    // used below. Noise with a hundredth of the signal's power gives 20 dB.
    return noise == 0 ? 999 : 10 * std::log10(signal / noise);
}

double Rms(std::span<const std::int16_t> s)
{
    double sum = 0;
    for (auto v : s)
        sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

void RunSox(const std::vector<std::string>& args)
{
    Testing::ProgramRun run = Testing::RunProgram("sox", args);
    // A failed ASSERT leaves this helper and not the test that called it; the program's error
    // output goes into the message.
    ASSERT_EQ(run.exitCode, 0) << run.err;
}

std::vector<std::int16_t> ReadRawS16(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd last byte is dropped. The copy takes samples in host order, which matches the
    // little-endian output that -L asks of sox.
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    // The stream closes when the function returns, so a program or reader started next finds all
    // the bytes.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

TEST(Gsm610, RoundTripKeepsTheSignalAndEachCoderKeepsItsStream)
{
    auto signal = TestSignal(kGsmBlockSamples * 25);
    std::vector<std::uint8_t> coded(kGsmBlockBytes * 25);
    Gsm610Encoder encoder;
    encoder.Encode(signal.data(), coded.data(), 25);
    std::vector<std::int16_t> decoded(signal.size());
    Gsm610Decoder decoder;
    ASSERT_TRUE(decoder.Decode(coded.data(), decoded.data(), 25));
    // GSM 6.10 is lossy and keeps the waveform only roughly, hence the low bound; 320 samples at
    // each end are left out.
    EXPECT_GT(Snr(signal, decoded, 320), 8.0);

    // Coded block by block through one coder, the stream is the same as coded at once.
    Gsm610Encoder byBlocks;
    // A fresh coder is needed, because the first one already carries the state of 25 blocks. The
    // match shows that this state passes from one call to the next: a coder that began anew at
    // each block would give other bytes.
    std::vector<std::uint8_t> again(coded.size());
    for (std::size_t b = 0; b < 25; ++b)
        byBlocks.Encode(signal.data() + b * kGsmBlockSamples, again.data() + b * kGsmBlockBytes, 1);
    EXPECT_EQ(again, coded);
}

TEST(Gsm610, BlocksDecodeAsSoxDecodesThem)
{
    Testing::TempDirectory dir;
    auto signal = TestSignal(kGsmBlockSamples * 10);
    std::vector<std::uint8_t> coded(kGsmBlockBytes * 10);
    Gsm610Encoder().Encode(signal.data(), coded.data(), 10);
    // A minimal GSM wave file around the blocks.
    std::vector<std::uint8_t> file;
    auto put = [&](std::initializer_list<std::uint8_t> b) { file.insert(file.end(), b); };
    auto put32 = [&](std::uint32_t v) { put({std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}); };
    auto putText = [&](const char* t) { file.insert(file.end(), t, t + 4); };
    putText("RIFF");
    put32(4 + 8 + 20 + 8 + 4 + 8 + std::uint32_t(coded.size()) + 1);
    putText("WAVE");
    putText("fmt ");
    put32(20);
    // Little-endian fields: tag 0x31 (GSM 6.10), 1 channel, 0x1F40 = 8000 Hz, 0x0659 = 1625 bytes
    // a second, blocks of 65 bytes, 0 bits per sample, 2 extension bytes, and 0x0140 = 320 samples
    // a block. They fit together: 8000 / 320 * 65 = 1625.
    put({0x31, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x59, 0x06, 0, 0, 65, 0, 0, 0, 2, 0, 0x40, 0x01});
    putText("fact");
    put32(4);
    put32(std::uint32_t(signal.size()));
    putText("data");
    put32(std::uint32_t(coded.size()));
    file.insert(file.end(), coded.begin(), coded.end());
    file.push_back(0);
    WriteBytes(dir.Path() / "gsm.wav", file);
    RunSox({(dir.Path() / "gsm.wav").string(), "-t", "raw", "-e", "signed", "-b", "16", "-L", (dir.Path() / "out.raw").string()});

    std::vector<std::int16_t> ours(signal.size());
    // A new decoder starts from the same blank state as sox does. GSM 6.10 decoding is defined to
    // the bit, so the outputs are compared for equality and not by a ratio.
    ASSERT_TRUE(Gsm610Decoder().Decode(coded.data(), ours.data(), 10));
    EXPECT_EQ(ReadRawS16(dir.Path() / "out.raw"), ours);
}

TEST(G711Files, WrittenLawFilesDecodeInSoxToTheSameSamples)
{
    Testing::TempDirectory dir;
    auto signal = TestSignal(4000, 20000);
    for (WaveEncoding encoding : {WaveEncoding::Alaw, WaveEncoding::Ulaw}) {
        WaveAudio audio = WaveAudio::FromLinear(signal, encoding);
        std::string error;
        ASSERT_TRUE(WriteWave(dir.Path() / "law.wav", audio, error)) << error;
        RunSox({(dir.Path() / "law.wav").string(), "-t", "raw", "-e", "signed", "-b", "16", "-L", (dir.Path() / "out.raw").string()});
        // Compared with the decoded law samples and not with the signal, since the coding itself
        // rounds; decoding a given code has one right answer.
        EXPECT_EQ(ReadRawS16(dir.Path() / "out.raw"), audio.Linear()) << int(encoding);
    }
}

TEST(Resampler, KeepsWhatFitsTheNewRateAndDropsWhatDoesNot)
{
    // One second at 44.1 kHz: a 1 kHz tone passes, a 6 kHz tone (above 4 kHz) is filtered out.
    auto tone = [](double freq) {
        std::vector<std::int16_t> s(44100);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = std::int16_t(10000 * std::sin(2 * std::numbers::pi * freq * double(i) / 44100));
        return s;
    };
    for (auto [freq, passes] : {std::pair{1000.0, true}, std::pair{6000.0, false}}) {
        // A new resampler for each tone, so nothing of the first tone is left in the second.
        Resampler r(44100, 8000);
        std::vector<std::int16_t> out;
        auto in = tone(freq);
        // In uneven pieces, as audio arrives.
        for (std::size_t at = 0; at < in.size(); at += 1234)
            r.Process(std::span<const std::int16_t>(in.data() + at, std::min<std::size_t>(1234, in.size() - at)), out);
        // The pieces are 35 of 1234 samples and one of 910. Flush brings out what is still held
        // back, so the length is checked only after it.
        r.Flush(out);
        EXPECT_NEAR(double(out.size()), 8000, 2) << freq;
        // Leaves out 400 samples, or 50 ms, at each end, where the filter meets silence.
        std::span<const std::int16_t> middle(out.data() + 400, out.size() - 800);
        if (passes) {
            // The RMS of a sine is its peak over the square root of 2, here about 7071.
            EXPECT_NEAR(Rms(middle), 10000 / std::sqrt(2.0), 200);
            std::vector<std::int16_t> want(out.size());
            for (std::size_t i = 0; i < want.size(); ++i)
                want[i] = std::int16_t(10000 * std::sin(2 * std::numbers::pi * freq * double(i) / 8000));
            // The wanted tone starts at phase zero, so this also checks that the output is not
            // delayed: a shift of one sample is 45 degrees at 1 kHz and would bring the ratio down
            // to about 2 dB.
            EXPECT_GT(Snr(want, out, 400), 40.0);
        } else {
            // 50 against the 7071 of an unfiltered tone means at least 43 dB of damping.
            EXPECT_LT(Rms(middle), 50.0);
        }
    }
    // Equal rates pass samples through.
    Resampler same(8000, 8000);
    std::vector<std::int16_t> out;
    std::int16_t s[] = {1, -2, 32767, -32768};
    // No Flush follows, so at equal rates the samples must come out at once, the extremes
    // unchanged.
    same.Process(s, out);
    EXPECT_EQ(out, std::vector<std::int16_t>(std::begin(s), std::end(s)));
    // A rate of zero is refused by the constructor with an exception.
    EXPECT_THROW(Resampler(0, 8000), std::runtime_error);
}

TEST(AudioFileReader, ReadsFilesSoxMadeAsTelephoneAudio)
{
    Testing::TempDirectory dir;
    auto signal = TestSignal(8000);
    std::string error;
    ASSERT_TRUE(WriteWave(dir.Path() / "source.wav", WaveAudio::FromLinear(signal, WaveEncoding::Pcm16), error));
    const std::string source = (dir.Path() / "source.wav").string();
    struct Case {
        const char* name;
        std::vector<std::string> soxOptions;
        // The least ratio in dB that the decoded file must exceed.
        double minSnr;
    };
    // The signal's RMS is about 4060, so 90 dB allows an error of some 0.13 of a step and in
    // effect asks for equal samples. The 8-bit file is bounded by its coarse steps, the 44.1 kHz
    // ones by resampling twice, and the Ogg file by lossy coding.
    const Case cases[] = {
        {"pcm8k.wav", {}, 90},
        {"u8.wav", {"-b", "8", "-e", "unsigned"}, 30},
        {"stereo44k.wav", {"-r", "44100", "-c", "2"}, 35},
        {"44k.flac", {"-r", "44100"}, 35},
        {"mono.ogg", {"-r", "22050"}, 12},
    };
    for (const Case& c : cases) {
        // Without dither: sox's random dither would make the 8-bit file's noise, and so the
        // bound it is held to, differ from run to run.
        std::vector<std::string> args{"-D", source};
        // Sox applies options to the file name that follows them, so they must stand between the
        // source and the output.
        args.insert(args.end(), c.soxOptions.begin(), c.soxOptions.end());
        args.push_back((dir.Path() / c.name).string());
        RunSox(args);
        std::vector<std::int16_t> got;
        ASSERT_TRUE(ReadAudioFile(dir.Path() / c.name, got, error)) << c.name << ": " << error;
        // The 20 dB limit singles out the Ogg case, whose length may be off by 700 samples (about
        // 88 ms); the others may differ by 2.
        EXPECT_NEAR(double(got.size()), double(signal.size()), c.minSnr > 20 ? 2 : 700) << c.name;
        EXPECT_GT(Snr(signal, got, 200), c.minSnr) << c.name;
    }
}

TEST(AudioFileReader, RefusesOrStopsShortOnBrokenFiles)
{
    Testing::TempDirectory dir;
    auto signal = TestSignal(800);
    std::vector<std::uint8_t> good = BuildWave(WaveAudio::FromLinear(signal, WaveEncoding::Pcm16));
    std::string error;

    // Garbage, an empty file and a header cut short are refused.
    std::vector<std::uint8_t> garbage(3000);
    // A fixed pattern, so a failure repeats; it begins 0, 138, 25, which is no RIFF tag.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = std::uint8_t(i * 7919 % 251);
    WriteBytes(dir.Path() / "garbage.wav", garbage);
    WriteBytes(dir.Path() / "empty.wav", {});
    // The "fmt " body runs from byte 20 to 35, so 30 bytes end inside it.
    WriteBytes(dir.Path() / "header.wav", std::vector<std::uint8_t>(good.begin(), good.begin() + 30));
    // The last name is never written, which covers a file that does not exist.
    for (const char* name : {"garbage.wav", "empty.wav", "header.wav", "missing.wav"}) {
        AudioFileReader reader;
        EXPECT_FALSE(reader.Open(dir.Path() / name, error)) << name;
        EXPECT_FALSE(error.empty());
        std::int16_t out[10];
        // After a refused Open, Read must give nothing and not touch an unopened source.
        EXPECT_EQ(reader.Read(out, 10), 0u);
    }
    // Audio cut in the middle reads as far as it goes, the header's size notwithstanding.
    WriteBytes(dir.Path() / "cut.wav", std::vector<std::uint8_t>(good.begin(), good.begin() + 44 + 400 * 2));
    // The header of 44 bytes still promises 800 samples while 400 follow. ParseWave refuses such a
    // file; this reader must give the part that is there.
    std::vector<std::int16_t> got;
    ASSERT_TRUE(ReadAudioFile(dir.Path() / "cut.wav", got, error)) << error;
    EXPECT_EQ(got, std::vector<std::int16_t>(signal.begin(), signal.begin() + 400));

    // The same bytes from memory read alike, the broken ones refused alike.
    MemoryRiffSource whole(good.data(), good.size());
    AudioFileReader fromMemory;
    ASSERT_TRUE(fromMemory.Open(whole, error)) << error;
    // Ten samples larger than the signal, so that reading too many would show; the vector is then
    // cut to the count returned.
    std::vector<std::int16_t> again(signal.size() + 10);
    again.resize(fromMemory.Read(again.data(), again.size()));
    EXPECT_EQ(again, signal);
    MemoryRiffSource cut(good.data(), 44 + 400 * 2);
    // The same reader is opened again without a close, so Open must drop the earlier source and
    // position.
    ASSERT_TRUE(fromMemory.Open(cut, error)) << error;
    EXPECT_EQ(fromMemory.Read(again.data(), again.size()), 400u);
    MemoryRiffSource rubbish(garbage.data(), garbage.size());
    EXPECT_FALSE(fromMemory.Open(rubbish, error));
}

TEST(Speech, EnglishAndRussianVoicesSpeakAudibleTelephoneAudio)
{
    ASSERT_EQ(SpeechEngine::Start(), "");
    // An empty name and an unknown one must both lead to the default voice.
    EXPECT_EQ(SpeechEngine::Find("").identifier, "gmw/en");
    EXPECT_EQ(SpeechEngine::Find("no such voice").identifier, "gmw/en");
    EXPECT_EQ(SpeechEngine::Find("Russian").identifier, "zle/ru");
    for (auto [voice, text] : {std::pair{"ru", "Здравствуйте, вы позвонили в компанию."},
                               std::pair{"en", "Hello, you have reached the company."}}) {
        SpeechVoice found = SpeechEngine::Find(voice);
        // Compares two letters, so a longer tag such as "en-gb" passes too.
        EXPECT_EQ(found.language.substr(0, 2), voice);
        // Filled on the speech thread without a lock. That works because this thread reads it only
        // after the future is ready, and the end callback that sets it comes after the last piece.
        std::vector<std::int16_t> audio;
        std::promise<bool> ended;
        SpeechEngine::Speak(
            found, text, [&](std::span<const std::int16_t> piece) { audio.insert(audio.end(), piece.begin(), piece.end()); },
            [&](bool completed) { ended.set_value(completed); });
        // Taking the future after Speak loses nothing: the promise keeps its value if the end has
        // already come.
        auto done = ended.get_future();
        ASSERT_EQ(done.wait_for(Testing::kPatience), std::future_status::ready);
        EXPECT_TRUE(done.get());
        // More than a second of speech at 8 kHz, clearly not silence.
        EXPECT_GT(audio.size(), 8000u) << voice;
        EXPECT_GT(Rms(audio), 500.0) << voice;
    }
}

TEST(Speech, CancelledTextEndsOnceUncompleted)
{
    std::promise<bool> ended;
    std::atomic<int> ends{0};
    // The text is long so that Cancel arrives while there is still speech to stop.
    auto job = SpeechEngine::Speak(SpeechEngine::Find("en"), std::string(2000, 'a') + " long text",
                                   [](std::span<const std::int16_t>) {},
                                   [&](bool completed) {
                                       // A second set_value would throw on the speech thread, so
                                       // only the first end sets the promise and further ones are
                                       // just counted.
                                       if (ends++ == 0)
                                           ended.set_value(completed);
                                   });
    job->Cancel();
    auto done = ended.get_future();
    ASSERT_EQ(done.wait_for(Testing::kPatience), std::future_status::ready);
    EXPECT_FALSE(done.get());
    // The count is raised before the promise is set, so the first end is visible here once the
    // future is ready.
    EXPECT_EQ(ends.load(), 1);
}
