// The stored format's files: the reader's answers for the files an administrator may pick,
// the writer's conversion into PCM of other rates and into mu-law (checked with sox), the
// carried-over odd byte and the flush of the last block, and the conversion into the
// stored format that never leaves a half-written file.
#include "Components/Mmc/PromptVaultConsole/WaveConversion.h"

#include "Platform/Com/ErrorInfo.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace KELvo::PromptVaultConsole {
namespace {

using namespace Platform;
namespace fs = std::filesystem;
using PromptEditing::WaveFileReader;
using PromptEditing::WorkingFormat;

// Shifts the bytes out lowest first, so the result does not depend on the host's byte order: 99999
// becomes 9F 86 01 00.
std::string Le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Data of odd length is followed by one zero byte that the size field does not count, as RIFF
// asks. Three bytes of data give a size of 3 and a chunk of 4 + 4 + 3 + 1 = 12 bytes.
std::string Chunk(const std::string& id, const std::string& data)
{
    return id + Le32(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

// The size covers the four bytes of the form type and the body, but not the RIFF mark or the size
// field itself.
std::string Riff(const std::string& body, const char* form = "WAVE")
{
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size() + 4)) + form + body;
}

// Cuts the structure to the wanted size or pads it with zeros. 18 bytes hold all of it, 16 leave
// out cbSize, and 12 end before the block alignment and the bits per sample.
std::string Format(const WAVEFORMATEX& f, std::size_t size)
{
    std::string s(sizeof f, '\0');
    std::memcpy(s.data(), &f, sizeof f);
    s.resize(size, '\0');
    return s;
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A 440 Hz sine at 8000 samples a second, so a count of 8000 is one second. The peak of 8000 stays
// far below the 16-bit limit.
std::vector<std::int16_t> Tone(std::size_t count)
{
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    return out;
}

// The 16-bit samples of a file, as sox decodes it at its own rate.
std::vector<std::int16_t> SoxSamples(const fs::path& file, const fs::path& raw)
{
    // One channel and 16 signed bits are forced whatever the file holds, so stereo is mixed down
    // and files of different encodings can be compared sample by sample.
    const Testing::ProgramRun run =
        Testing::RunProgram("sox", {file.string(), "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", raw.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string bytes = ReadBytes(raw);
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Asks for rate, channels, bits and encoding in separate runs and joins the first line of each
// answer with spaces, as in "8000 1 8 u-law".
std::string Soxi(const fs::path& file)
{
    std::string out;
    for (const char* option : {"-r", "-c", "-b", "-e"}) {
        const Testing::ProgramRun run = Testing::RunProgram("soxi", {option, file.string()});
        out += (out.empty() ? "" : " ") + run.out.substr(0, run.out.find('\n'));
    }
    return out;
}

// Gives 1 for the same shape at any volume and 0 if either side is silent, which also avoids
// dividing by zero. Nothing is shifted to find a better match: for 440 Hz at 8 kHz, one sample of
// delay is 19.8 degrees and brings the result down to about 0.94. Samples beyond the shorter input
// are ignored, so the length needs its own check.
double Correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

class WaveConversionTest : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = dir_.Path() / name;
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    Testing::TempDirectory dir_{"console-wave"};
};

TEST_F(WaveConversionTest, TheReaderAnswersTheFilesAnAdministratorMayPick)
{
    const std::string pcm(200, '\x10');
    // The chunk built from this format really carries the 200 extra bytes that cbSize announces,
    // so the refusal is not due to a chunk cut short.
    WAVEFORMATEX adpcm = WorkingFormat();
    adpcm.wFormatTag = 0x11;
    adpcm.cbSize = 200;
    // Result 0 means the file opened. The cases expect 1 for a WAVE file whose format or data
    // chunk is missing or not accepted, and 2 for a file that is no WAVE or is shorter than its
    // header says.
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"a 16-byte fmt", Riff(Chunk("fmt ", Format(WorkingFormat(), 16)) + Chunk("data", pcm)), 0},
        {"an 18-byte fmt", Riff(Chunk("fmt ", Format(WorkingFormat(), 18)) + Chunk("data", pcm)), 0},
        {"a 12-byte fmt", Riff(Chunk("fmt ", Format(WorkingFormat(), 12)) + Chunk("data", pcm)), 1},
        {"no data", Riff(Chunk("fmt ", Format(WorkingFormat(), 16))), 1},
        {"an AVI", Riff(Chunk("LIST", "hdrl"), "AVI "), 2},
        {"cbSize 200", Riff(Chunk("fmt ", Format(adpcm, 18) + std::string(200, '\0')) + Chunk("data", pcm)), 1},
        {"a header promising more than there is", Riff(Chunk("fmt ", Format(WorkingFormat(), 16)) + "data" + Le32(99999) + pcm), 2},
        {"a text file named .wav", "just some text, named as a sound\n", 2},
    };
    for (const Case& c : cases) {
        WaveFileReader reader;
        EXPECT_EQ(reader.Open(Write("case.wav", c.bytes), 4096), c.result) << c.what;
        // The target exists beforehand, so a refused source can be seen to leave the old sound
        // untouched. The reader's 1 and 2 both come out of the conversion as 1.
        const fs::path target = Write("target.wav", "the previous sound");
        EXPECT_EQ(ConvertToPromptFormat(dir_.Path() / "case.wav", target), c.result ? 1 : 0) << c.what;
        if (c.result) EXPECT_EQ(ReadBytes(target), "the previous sound") << c.what;
    }
    EXPECT_EQ(ConvertToPromptFormat(dir_.Path() / "missing.wav", dir_.Path() / "out.wav"), 1);
    EXPECT_FALSE(fs::exists(dir_.Path() / "out.wav"));
}

TEST_F(WaveConversionTest, AWrittenPcmFileHasAnEighteenByteFormatAndTheBytesAsGiven)
{
    const fs::path path = dir_.Path() / "pcm.wav";
    CWaveFileWriter writer;
    writer.Open(path, WorkingFormat(), 4096);
    // The requested format equals the stored one, so the bytes pass through unchanged, even in a
    // block of odd length.
    EXPECT_FALSE(writer.Converting());
    writer.Process("abc", 3, false);
    // An empty block that is not the last adds nothing and does not end the file.
    writer.Process(nullptr, 0, false);
    writer.Process("d", 1, true);
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(ReadBytes(path), Riff(Chunk("fmt ", Format(WorkingFormat(), 18)) + Chunk("data", "abcd")));
}

TEST_F(WaveConversionTest, TheWriterChecksItsStateAndRefusesAFormatItCannotMake)
{
    CWaveFileWriter writer;
    // The writer reports misuse by throwing. ADD_FAILURE is reached if no exception comes, and
    // would otherwise let the test pass unnoticed.
    try {
        writer.Process("x", 1, false);
        ADD_FAILURE() << "Process before Open";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - m_bInit");
    }
    WAVEFORMATEX gsm = WorkingFormat();
    gsm.wFormatTag = 0x31;
    try {
        writer.Open(dir_.Path() / "gsm.wav", gsm, 4096);
        ADD_FAILURE() << "a format the writer cannot make";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), kConversionNotPossible);
    }
    EXPECT_FALSE(fs::exists(dir_.Path() / "gsm.wav"));
    // The same writer is used again, so the refused Open above must have left it closed.
    writer.Open(dir_.Path() / "w.wav", WorkingFormat(), 4096);
    try {
        writer.Open(dir_.Path() / "w.wav", WorkingFormat(), 4096);
        ADD_FAILURE() << "Open on an open writer";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - !m_hmmio");
    }
}

TEST_F(WaveConversionTest, WritingMuLawAndSixteenKilohertzGivesWhatSoxMakesOfTheSamples)
{
    const std::vector<std::int16_t> tone = Tone(8000);
    const fs::path reference = dir_.Path() / "reference.wav";
    {
        // The reference is the tone in the stored format. It is closed before sox reads it, as sox
        // makes its own version of each case from this file.
        CWaveFileWriter writer;
        writer.Open(reference, WorkingFormat(), 4096);
        writer.Process(tone.data(), tone.size() * 2, true);
        ASSERT_TRUE(writer.Close());
    }
    // The format fields are tag, channels, rate, bytes per second, block size, bits and cbSize.
    // The rates must agree: 11025 samples of 2 bytes make 22050 bytes a second.
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        const char* soxi;
        std::vector<std::string> soxOptions; // sox's own conversion of the reference
    } cases[] = {
        {"mu-law", {kWaveFormatMulaw, 1, 8000, 8000, 1, 8, 0}, "8000 1 8 u-law", {"-e", "mu-law"}},
        {"16-bit 16 kHz", {WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0}, "16000 1 16 Signed Integer PCM", {"-r", "16000"}},
        {"8-bit 11025 Hz stereo", {WAVE_FORMAT_PCM, 2, 11025, 22050, 2, 8, 0}, "11025 2 8 Unsigned Integer PCM",
         {"-r", "11025", "-c", "2", "-b", "8", "-e", "unsigned"}},
        {"A-law", {kWaveFormatAlaw, 1, 8000, 8000, 1, 8, 0}, "8000 1 8 A-law", {"-e", "a-law"}},
    };
    for (const Case& c : cases) {
        const fs::path path = dir_.Path() / "converted.wav";
        CWaveFileWriter writer;
        writer.Open(path, c.format, 4096);
        EXPECT_TRUE(writer.Converting()) << c.what;
        // Odd blocks: each leaves a byte for the next; the last flushes the filter.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(tone.data());
        const std::size_t total = tone.size() * 2;
        // The 16000 bytes go out as 15 blocks of 1001 and one of 985. None is marked as last, so
        // the empty call after the loop has to do the flush alone.
        for (std::size_t at = 0; at < total; at += 1001) writer.Process(bytes + at, std::min<std::size_t>(1001, total - at), false);
        writer.Process(nullptr, 0, true);
        ASSERT_TRUE(writer.Close()) << c.what;
        EXPECT_EQ(Soxi(path), c.soxi) << c.what;

        const fs::path soxMade = dir_.Path() / "sox.wav";
        std::vector<std::string> args = {reference.string()};
        args.insert(args.end(), c.soxOptions.begin(), c.soxOptions.end());
        args.push_back(soxMade.string());
        ASSERT_EQ(Testing::RunProgram("sox", args).exitCode, 0) << c.what;
        const auto got = SoxSamples(path, dir_.Path() / "got.raw");
        const auto want = SoxSamples(soxMade, dir_.Path() / "want.raw");
        const double rate = c.format.nSamplesPerSec;
        // One second of tone must give about as many samples as the rate, within 1 percent: 160
        // either way at 16 kHz.
        EXPECT_NEAR(double(got.size()), rate, rate / 100) << c.what;
        EXPECT_GE(Correlation(got, want), 0.98) << c.what;
    }
}

TEST_F(WaveConversionTest, ACompressedSourceIsDeliveredWithItsTail)
{
    // 1.03 s of ADPCM and of a 44.1 kHz stereo file: the last part block and the filter's
    // tail reach the stored file.
    for (std::vector<std::string> options : {std::vector<std::string>{"-r", "8000", "-e", "ima-adpcm"},
                                             std::vector<std::string>{"-r", "44100", "-c", "2", "-b", "16"}}) {
        const fs::path source = dir_.Path() / "source.wav";
        std::vector<std::string> args = {"-n", "-t", "wav"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {source.string(), "synth", "1.03", "sine", "400"});
        // The -n option gives sox no input file; synth makes the 400 Hz tone itself.
        ASSERT_EQ(Testing::RunProgram("sox", args).exitCode, 0);
        const fs::path target = dir_.Path() / "target.wav";
        ASSERT_EQ(ConvertToPromptFormat(source, target), 0) << options[3];
        EXPECT_EQ(Soxi(target), "8000 1 16 Signed Integer PCM");
        const auto samples = SoxSamples(target, dir_.Path() / "t.raw");
        // 1.03 s at 8000 samples a second is 8240. Losing more than 240 samples at the end fails
        // the lower bound, while the upper one leaves 460 for padding.
        EXPECT_GE(samples.size(), 8000u) << options[3];
        EXPECT_LE(samples.size(), 8700u) << options[3];
    }
}

} // namespace
} // namespace KELvo::PromptVaultConsole
