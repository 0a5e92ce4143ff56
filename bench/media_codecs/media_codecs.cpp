// A-law and mu-law coding, GSM 6.10 coding and decoding, and resampling 44.1 kHz stereo to
// 8 kHz mono, each over ten minutes of audio, file to file, beside sox converting the same
// file in the same way on the same machine. Runs of ours and of sox alternate; each figure
// is the median of its runs, and each ratio is sox's time over ours (above 1: ours faster).
#include "Platform/Media/AudioFile.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/Gsm610.h"
#include "Platform/Media/RiffReader.h"
#include "Platform/Media/Wave.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

using namespace Platform::Media;
namespace fs = std::filesystem;

namespace {

// 600 s at 8,000 samples per second is 4,800,000 samples, which is 15,000 GSM blocks of 320. main
// rounds down to whole blocks, so other lengths also leave no partial block for the encoder.
constexpr std::size_t kSeconds = 600;
// An odd count, so that Median picks a true middle run.
constexpr int kRuns = 5;

// Low byte first, as RIFF stores its numbers; bits above the sixteenth are dropped.
void Put16(std::vector<std::uint8_t>& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}
void PutId(std::vector<std::uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A wave file written as audio comes, its sizes filled in at the end.
class WaveOut {
public:
    // Writes the whole header at once with both size fields zero, since the amount of audio is not
    // known yet. Close must be called to fill them in; nothing else does so or closes the file.
    WaveOut(const fs::path& path, std::vector<std::uint8_t> format, bool fact)
        : file_(std::fopen(path.c_str(), "wb")), fact_(fact)
    {
        if (!file_)
            std::exit(1);
        // A 1 MiB buffer keeps the number of system calls low. setvbuf has to come before the
        // first read or write on the stream.
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
        std::vector<std::uint8_t> head;
        PutId(head, "RIFF");
        Put32(head, 0);
        PutId(head, "WAVE");
        PutId(head, "fmt ");
        Put32(head, std::uint32_t(format.size()));
        head.insert(head.end(), format.begin(), format.end());
        PutId(head, "data");
        Put32(head, 0);
        std::fwrite(head.data(), 1, head.size(), file_);
        // The data size is the last field of the header. With an 18-byte format the header is 46
        // bytes long, so the field is at offset 42.
        dataAt_ = head.size() - 4;
    }
    void Write(const void* data, std::size_t bytes)
    {
        std::fwrite(data, 1, bytes, file_);
        size_ += bytes;
    }
    // Ends the file in order: pad byte, fact chunk, then the two sizes. The sample count is used
    // only when the file was opened with a fact chunk; PCM callers pass 0.
    void Close(std::uint32_t samples)
    {
        std::vector<std::uint8_t> tail;
        // RIFF chunks start at even offsets, so odd-sized data gets a pad byte. It counts in the
        // RIFF size through tail, but not in the data chunk's own size.
        if (size_ & 1)
            tail.push_back(0);
        if (fact_) {
            PutId(tail, "fact");
            Put32(tail, 4);
            Put32(tail, samples);
        }
        std::fwrite(tail.data(), 1, tail.size(), file_);
        std::uint8_t v[4];
        auto patch = [&](long at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i)
                v[i] = std::uint8_t(value >> (8 * i));
            std::fseek(file_, at, SEEK_SET);
            std::fwrite(v, 1, 4, file_);
        };
        patch(long(dataAt_), std::uint32_t(size_));
        // The RIFF size is the file's length less the 8 bytes of the RIFF id and the size itself.
        // For 4,800,000 bytes of A-law: 46 of header + 4,800,000 + 12 of fact - 8 = 4,800,050.
        patch(4, std::uint32_t(dataAt_ + 4 + size_ + tail.size() - 8));
        std::fclose(file_);
    }

private:
    std::FILE* file_;
    bool fact_;
    std::size_t dataAt_ = 0;
    std::size_t size_ = 0;
};

// Builds the body of a fmt chunk for 8 kHz mono; extra holds the 16-bit words that some formats
// append.
std::vector<std::uint8_t> Fmt(unsigned tag, unsigned avg, unsigned align, unsigned bits, std::vector<unsigned> extra = {})
{
    std::vector<std::uint8_t> b;
    Put16(b, tag);
    Put16(b, 1);
    Put32(b, 8000);
    Put32(b, avg);
    Put16(b, align);
    Put16(b, bits);
    // The extension's length in bytes, written even when it is 0, so the body is 18 bytes plus 2
    // for each extra word.
    Put16(b, unsigned(extra.size() * 2));
    for (unsigned e : extra)
        Put16(b, e);
    return b;
}

// The data chunk of a wave file, piece by piece.
template <class Fn>
void ReadData(const fs::path& path, std::size_t piece, Fn fn)
{
    RiffReader riff;
    RiffChunk wave, data;
    if (riff.Open(path) != RiffError::None ||
        riff.Descend(wave, nullptr, FourCC("RIFF"), FourCC("WAVE")) != RiffError::None ||
        riff.Descend(data, &wave, FourCC("data")) != RiffError::None)
        std::exit(1);
    // One buffer serves every piece, so fn has to use the bytes before it returns. The last piece
    // may be shorter than the others.
    std::vector<std::uint8_t> buffer(piece);
    std::size_t got = 0;
    while (riff.Read(data, buffer.data(), piece, &got) == RiffError::None && got > 0)
        fn(buffer.data(), got);
}

// Runs sox to its end and stops the benchmark if it fails, so a failed run never enters a median.
// When timed, the figure includes starting the process.
void Sox(const std::vector<std::string>& args)
{
    Testing::ProgramOptions options;
    options.timeoutMs = 600000;
    Testing::ProgramRun run = Testing::RunProgram("sox", args, options);
    if (run.exitCode != 0) {
        std::fprintf(stderr, "sox failed: %s\n", run.err.c_str());
        std::exit(1);
    }
}

double Seconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's order is kept. The list must not be empty; of five values it
// returns the third smallest.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Result {
    std::string name;
    double ours, sox;
    double Ratio() const { return sox / ours; }
};

// Taking turns within each round spreads a change in the machine's load over both sides. In main
// both sides write the same output path, each run replacing the last one's file.
Result Compare(const std::string& name, const std::function<void()>& ours, const std::function<void()>& sox)
{
    std::vector<double> a, b;
    for (int i = 0; i < kRuns; ++i) {
        a.push_back(Seconds(ours));
        b.push_back(Seconds(sox));
    }
    Result r{name, Median(a), Median(b)};
    std::printf("%-14s ours %7.3f s  sox %7.3f s  ratio %.2f\n", name.c_str(), r.ours, r.sox, r.Ratio());
    return r;
}

} // namespace

int main()
{
    Testing::TempDirectory dir("media-codecs");
    const fs::path pcm = dir.Path() / "pcm.wav", stereo = dir.Path() / "stereo44k.wav", gsm = dir.Path() / "gsm.wav";
    const std::string out = (dir.Path() / "out.wav").string();

    // Ten minutes of a speech-like signal at 8 kHz, and the same at 44.1 kHz stereo.
    const std::size_t count = kSeconds * 8000 / kGsmBlockSamples * kGsmBlockSamples;
    std::vector<std::int16_t> signal(count);
    for (std::size_t i = 0; i < count; ++i) {
        double t = double(i) / 8000;
        // The slow 3 Hz envelope stays between 0.2 and 1.0 and the two tones sum to at most 1.0 in
        // size, so samples stay within 9,000 either way and fit 16 bits.
        signal[i] = std::int16_t(9000 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)) *
                                 (0.6 * std::sin(2 * std::numbers::pi * 440 * t) + 0.4 * std::sin(2 * std::numbers::pi * 1230 * t)));
    }
    std::string error;
    if (!WriteWave(pcm, WaveAudio::FromLinear(signal, WaveEncoding::Pcm16), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The inputs for resampling and GSM decoding are made once, outside any timing, so both sides
    // read identical files.
    Sox({pcm.string(), "-r", "44100", "-c", "2", stereo.string()});
    Sox({pcm.string(), "-e", "gsm-full-rate", gsm.string()});

    std::vector<Result> results;
    constexpr std::size_t kPiece = 2 * kGsmBlockSamples * 100; // bytes of PCM, whole GSM blocks
    for (auto [name, encoding, soxName] : {std::tuple{"alaw_encode", WaveEncoding::Alaw, "a-law"},
                                           std::tuple{"ulaw_encode", WaveEncoding::Ulaw, "u-law"}}) {
        results.push_back(Compare(
            name,
            [&, encoding = encoding] {
                WaveOut file(out, Fmt(unsigned(encoding), 8000, 1, 8), true);
                std::vector<std::int16_t> linear(kPiece / 2);
                std::vector<std::uint8_t> coded(kPiece / 2);
                std::uint32_t samples = 0;
                ReadData(pcm, kPiece, [&](const std::uint8_t* data, std::size_t bytes) {
                    std::size_t n = bytes / 2;
                    // Copying gives the coder properly typed 16-bit samples instead of a cast byte
                    // pointer; the file's byte order is taken to be the machine's.
                    std::memcpy(linear.data(), data, n * 2);
                    (encoding == WaveEncoding::Alaw ? EncodeAlaw : EncodeUlaw)(linear.data(), coded.data(), n);
                    file.Write(coded.data(), n);
                    samples += std::uint32_t(n);
                });
                file.Close(samples);
            },
            [&, soxName = soxName] { Sox({pcm.string(), "-e", soxName, out}); }));
    }
    results.push_back(Compare(
        "gsm_encode",
        [&] {
            // 8,000 samples per second in blocks of 320 is 25 blocks, and 25 times 65 bytes gives
            // the 1,625 bytes per second. The extra word is the samples per block.
            WaveOut file(out, Fmt(0x31, 1625, 65, 0, {320}), true);
            // GSM 6.10 carries filter state from frame to frame, so one encoder must serve all
            // pieces in order, and each run starts with a fresh one.
            Gsm610Encoder encoder;
            std::vector<std::int16_t> linear(kPiece / 2);
            std::vector<std::uint8_t> coded(kPiece / 640 * kGsmBlockBytes);
            std::uint32_t samples = 0;
            ReadData(pcm, kPiece, [&](const std::uint8_t* data, std::size_t bytes) {
                std::size_t blocks = bytes / 640;
                std::memcpy(linear.data(), data, blocks * 640);
                encoder.Encode(linear.data(), coded.data(), blocks);
                file.Write(coded.data(), blocks * kGsmBlockBytes);
                samples += std::uint32_t(blocks * kGsmBlockSamples);
            });
            file.Close(samples);
        },
        [&] { Sox({pcm.string(), "-e", "gsm-full-rate", out}); }));
    results.push_back(Compare(
        "gsm_decode",
        [&] {
            WaveOut file(out, Fmt(1, 16000, 2, 16), false);
            // Kept across pieces for the same reason as the encoder: each block is decoded from
            // the state the one before it left.
            Gsm610Decoder decoder;
            constexpr std::size_t kBlocks = 100;
            std::vector<std::int16_t> linear(kBlocks * kGsmBlockSamples);
            ReadData(gsm, kBlocks * kGsmBlockBytes, [&](const std::uint8_t* data, std::size_t bytes) {
                std::size_t blocks = bytes / kGsmBlockBytes;
                decoder.Decode(data, linear.data(), blocks);
                file.Write(linear.data(), blocks * kGsmBlockSamples * 2);
            });
            file.Close(0);
        },
        [&] { Sox({gsm.string(), "-e", "signed", "-b", "16", out}); }));
    results.push_back(Compare(
        "resample",
        [&] {
            // Nothing here converts: samples go out just as the reader returns them, under an 8
            // kHz mono header, so the resampling timed is the reader's.
            WaveOut file(out, Fmt(1, 16000, 2, 16), false);
            AudioFileReader reader;
            std::string e;
            if (!reader.Open(stereo, e))
                std::exit(1);
            std::vector<std::int16_t> piece(16384);
            // Read counts in samples, hence the doubling for bytes; 0 ends the loop.
            while (std::size_t n = reader.Read(piece.data(), piece.size()))
                file.Write(piece.data(), n * 2);
            file.Close(0);
        },
        [&] { Sox({stereo.string(), "-r", "8000", "-c", "1", out}); }));

    double lowest = results.front().Ratio();
    for (const Result& r : results)
        lowest = std::min(lowest, r.Ratio());
    std::printf("media_codecs: lowest ratio to sox %.2f\n", lowest);
    std::printf("media_codecs result:");
    for (const Result& r : results)
        std::printf(" %s=%.2f", r.name.c_str(), r.Ratio());
    // The goal is tested on the unrounded ratio, so 0.798 prints as 0.80 and still reads missed.
    // The exit code is 0 either way; a caller has to read this line.
    std::printf(" lowest=%.2f goal=0.80 %s\n", lowest, lowest >= 0.8 ? "met" : "missed");
    return 0;
}
