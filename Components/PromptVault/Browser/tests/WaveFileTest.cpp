// Wave files in the working format: the reader's answers for every kind of bad file, the
// byte-for-byte copy of a working-format source, the writer's header and its two checks,
// and sources sox made in every format the decoder takes, converted and compared with
// sox's own conversion of the same file.
#include "Components/PromptVault/Browser/WaveFile.h"
#include "Components/PromptVault/Browser/tests/EditingFixture.h"

#include "Platform/Com/ErrorInfo.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace KELvo::PromptEditing {
namespace {

using namespace Platform;
namespace fs = std::filesystem;

using Tests::ReadBytes;

// Lowest byte first, as RIFF wants it, whatever the byte order of the machine. 1000 is 0x3E8 and
// gives E8 03 00 00.
std::string Le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// The size field holds the length of the data without the padding. Three bytes of data give the
// size 3 and are followed by one zero byte, so that the next chunk starts at an even offset.
std::string Chunk(const std::string& id, const std::string& data)
{
    return id + Le32(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

// The RIFF size counts what follows it, that is "WAVE" and the body, hence the 4. The first 8
// bytes, the id and the size itself, are not counted.
std::string Riff(const std::string& body)
{
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size() + 4)) + "WAVE" + body;
}

// The structure is 18 bytes long. The default of 16 cuts off cbSize, which plain PCM files may
// leave out; 18 keeps it.
std::string Format(const WAVEFORMATEX& f, std::size_t size = 16)
{
    std::string s(sizeof f, '\0');
    std::memcpy(s.data(), &f, sizeof f);
    s.resize(size, '\0');
    return s;
}

// The samples of a working-format file, by its "data" chunk.
std::vector<std::int16_t> Samples(const std::string& file)
{
    std::vector<std::int16_t> out;
    // Looks for the first "data" in the bytes and does not walk the chunks, so it suits only files
    // whose earlier bytes do not contain that word. The 8 bytes after it are the id and the size.
    const std::size_t at = file.find("data");
    if (at == std::string::npos || file.size() < at + 8) return out;
    std::uint32_t size = 0;
    std::memcpy(&size, file.data() + at + 4, 4);
    // A size larger than the bytes present is cut down to them, so the copy below cannot read past
    // the end. An odd last byte is dropped: 9 bytes give 4 samples.
    size = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(file.size() - at - 8));
    out.resize(size / 2);
    std::memcpy(out.data(), file.data() + at + 8, out.size() * 2);
    return out;
}

class WaveFileTest : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = dir_.Path() / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the path is handed to a reader.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    Testing::TempDirectory dir_{"editing-wave"};
};

TEST_F(WaveFileTest, TheReaderAnswersEveryKindOfFileWithItsCode)
{
    const std::string working = Format(WorkingFormat());
    WAVEFORMATEX adpcm = WorkingFormat();
    adpcm.wFormatTag = 0x11;
    // The chunk built from this in the table has 18 + 200 = 218 bytes, so cbSize agrees with what
    // is there and the refusal does not come from a chunk that is too short.
    adpcm.cbSize = 200;
    const std::string pcm(100, '\x10');
    // In this table 2 stands for a file whose structure cannot be followed, such as a text, a
    // second fmt chunk or data that runs out. 1 stands for a RIFF file whose fmt or data chunk is
    // missing, late or not acceptable.
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"working format", Riff(Chunk("fmt ", working) + Chunk("data", pcm)), 0},
        {"another chunk first", Riff(Chunk("LIST", "info") + Chunk("fmt ", working) + Chunk("data", pcm)), 0},
        {"a text file", "This is a text file that is only named .wav\n", 2},
        {"shorter than 12 bytes", "RIFF\x04\0\0\0WA", 2},
        {"data before fmt", Riff(Chunk("data", pcm) + Chunk("fmt ", working)), 1},
        {"two fmt chunks", Riff(Chunk("fmt ", working) + Chunk("fmt ", working) + Chunk("data", pcm)), 2},
        {"a 12-byte fmt", Riff(Chunk("fmt ", working.substr(0, 12)) + Chunk("data", pcm)), 1},
        {"cbSize 200", Riff(Chunk("fmt ", Format(adpcm, 18) + std::string(200, '\0')) + Chunk("data", pcm)), 1},
        {"no data chunk", Riff(Chunk("fmt ", working)), 1},
        {"data promising more than there is",
         Riff(Chunk("fmt ", working) + "data" + Le32(100000) + pcm), 2},
    };
    for (const Case& c : cases) {
        WaveFileReader reader;
        EXPECT_EQ(reader.Open(Write("case.wav", c.bytes), 4096), c.result) << c.what;
        // A refused file must not leave the reader open, so IsOpen has to agree with the code each
        // time.
        EXPECT_EQ(reader.IsOpen(), c.result == 0) << c.what;
    }
    WaveFileReader reader;
    EXPECT_EQ(reader.Open(dir_.Path() / "missing.wav", 4096), 3);
    // The converter has its own codes: the reader's 3 for a missing file comes out as 1, and no
    // target is made.
    EXPECT_EQ(ConvertWaveFile(dir_.Path() / "missing.wav", dir_.Path() / "out.wav"), 1);
    EXPECT_FALSE(fs::exists(dir_.Path() / "out.wav"));
}

TEST_F(WaveFileTest, AWorkingFormatSourceIsCopiedByteForByte)
{
    // The odd length tests two things at once: the last byte is half a sample and must not be
    // lost, and the chunk needs its padding byte. It also exceeds the 4096 given to Open, as 2 *
    // 4096 + 1809 = 10001.
    std::string pcm(10001, '\0');
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 13 + 5);
    const fs::path source = Write("src.wav", Riff(Chunk("fmt ", Format(WorkingFormat())) + Chunk("data", pcm)));
    WaveFileReader reader;
    ASSERT_EQ(reader.Open(source, 4096), 0);
    EXPECT_FALSE(reader.Converting());
    reader.Close();

    const fs::path target = dir_.Path() / "target.wav";
    ASSERT_EQ(ConvertWaveFile(source, target), 0);
    const std::string file = ReadBytes(target);
    // The samples are copied unchanged, but the header is written anew: the source had a 16-byte
    // fmt chunk and the target has one of 18 bytes with cbSize.
    const std::string expected = Riff(Chunk("fmt ", Format(WorkingFormat(), 18)) + Chunk("data", pcm));
    EXPECT_EQ(file, expected);
}

TEST_F(WaveFileTest, AnEmptySourceGivesAnEighteenByteFormatAndEmptyData)
{
    // A data chunk of length 0 is a valid source, not an error, and it replaces the previous
    // target like any other.
    const fs::path source = Write("empty.wav", Riff(Chunk("fmt ", Format(WorkingFormat())) + Chunk("data", "")));
    const fs::path target = Write("target.wav", "the previous file");
    ASSERT_EQ(ConvertWaveFile(source, target), 0);
    EXPECT_EQ(ReadBytes(target), Riff(Chunk("fmt ", Format(WorkingFormat(), 18)) + Chunk("data", "")));
    // Nothing is left beside the target.
    std::size_t files = 0;
    // Each regular file adds 1. The two left are the source and the target, so the conversion
    // leaves no working file in the folder.
    for (const auto& entry : fs::directory_iterator(dir_.Path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST_F(WaveFileTest, ASourceTheReaderRefusesLeavesThePreviousTarget)
{
    const fs::path target = Write("target.wav", "the previous file");
    // The target is not touched before the source has been accepted. A failed conversion thus
    // costs the user nothing of the earlier sound.
    EXPECT_EQ(ConvertWaveFile(Write("text.wav", "not a wave file at all"), target), 1);
    EXPECT_EQ(ReadBytes(target), "the previous file");
}

TEST_F(WaveFileTest, TheWriterChecksItsStateAndCompletesTheSizesOnClose)
{
    WaveFileWriter writer;
    try {
        writer.Write("x", 1);
        // Reached only if Write did not throw, so a missing exception fails the test as well as a
        // wrong one.
        ADD_FAILURE() << "Write before Create";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_FAIL);
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - m_bInit");
    }
    const fs::path path = dir_.Path() / "w.wav";
    writer.Create(path, WorkingFormat());
    try {
        // The refused second Create must not harm the open file: the writes below go on with the
        // same writer, and the finished file has only their four bytes.
        writer.Create(path, WorkingFormat());
        ADD_FAILURE() << "Create on an open writer";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_FAIL);
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - !m_hmmio");
    }
    writer.Write("abcd", 4);
    // A write of no bytes is allowed and changes neither the data nor the sizes.
    writer.Write("", 0);
    // The file is compared only after Close, because the RIFF and data sizes are not known until
    // the last write.
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(ReadBytes(path), Riff(Chunk("fmt ", Format(WorkingFormat(), 18)) + Chunk("data", "abcd")));

    WaveFileWriter nowhere;
    try {
        nowhere.Create(dir_.Path() / "none" / "w.wav", WorkingFormat());
        ADD_FAILURE() << "Create in a missing folder";
    } catch (const ComError& e) {
        // The system error is carried in the low half of a Win32-facility HRESULT: with ENOENT as
        // 2 the result is 0x80070002.
        EXPECT_EQ(static_cast<std::uint32_t>(e.Error()), 0x80070000u | ENOENT);
    }
}

// sox's figures for a file: rate, channels, bits.
std::string Soxi(const fs::path& file)
{
    std::string out;
    for (const char* option : {"-r", "-c", "-b"}) {
        // soxi is run once for each option and only the first line of its output is kept. The
        // three answers are joined by blanks, so a working-format file gives "8000 1 16".
        const Testing::ProgramRun run = Testing::RunProgram("soxi", {option, file.string()});
        out += (out.empty() ? "" : " ") + run.out.substr(0, run.out.find('\n'));
    }
    return out;
}

// The sums are divided by the strength of both signals, so equal shapes give 1 even at different
// loudness. Silence or an empty vector gives 0 instead of a division by zero. Only the shorter
// length is compared, so the caller checks the lengths itself.
double Correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Summed as double, because the squares of 16-bit samples would overflow an int after a
        // few terms.
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

TEST_F(WaveFileTest, SourcesInEveryDecodableFormatBecomeWhatSoxMakesOfThem)
{
    struct Case {
        std::vector<std::string> options; // sox's output options for the source
    };
    std::vector<Case> cases;
    // Two depths, four rates and two channel counts make 16 cases, and the four compressed formats
    // below bring them to 20. In wave files 8-bit samples are unsigned and 16-bit ones signed,
    // hence the choice by the first digit.
    for (const char* bits : {"8", "16"})
        for (const char* rate : {"11025", "22050", "44100", "48000"})
            for (const char* channels : {"1", "2"})
                cases.push_back({{"-r", rate, "-c", channels, "-b", bits, "-e", bits[0] == '8' ? "unsigned" : "signed"}});
    cases.push_back({{"-r", "8000", "-c", "1", "-e", "mu-law"}});
    cases.push_back({{"-r", "22050", "-c", "2", "-e", "a-law"}});
    cases.push_back({{"-r", "11025", "-c", "1", "-e", "ima-adpcm"}});
    cases.push_back({{"-r", "8000", "-c", "1", "-e", "gsm-full-rate"}});
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& o : c.options) name += o + " ";
        const fs::path source = dir_.Path() / "source.wav";
        // With -n sox reads no input, and synth makes one second of a tone rising from 300 to 3000
        // Hz. That stays below 4000 Hz, the limit at the target rate of 8000, so resampling can
        // keep all of it; the gain of -6 dB leaves room against clipping.
        std::vector<std::string> args = {"-n", "-t", "wav"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {source.string(), "synth", "1", "sine", "300-3000", "gain", "-6"});
        const Testing::ProgramRun made = Testing::RunProgram("sox", args);
        ASSERT_EQ(made.exitCode, 0) << name << made.err;
        const fs::path reference = dir_.Path() / "reference.wav";
        // The reference is made from the encoded source, not from the pure tone, so the losses of
        // 8-bit or compressed formats are in both sides and do not count against the converter.
        const Testing::ProgramRun ref =
            Testing::RunProgram("sox", {source.string(), "-r", "8000", "-c", "1", "-b", "16", reference.string()});
        ASSERT_EQ(ref.exitCode, 0) << name << ref.err;

        const fs::path target = dir_.Path() / "target.wav";
        ASSERT_EQ(ConvertWaveFile(source, target), 0) << name;
        EXPECT_EQ(Soxi(target), "8000 1 16") << name;
        const std::vector<std::int16_t> got = Samples(ReadBytes(target));
        const std::vector<std::int16_t> want = Samples(ReadBytes(reference));
        // One second gives about 8000 samples, and rounding may differ by one. The sizes are made
        // signed first, since an unsigned difference below zero would wrap to a huge number.
        EXPECT_LE(std::abs(static_cast<long>(got.size()) - static_cast<long>(want.size())), 1) << name;
        // Two resamplers do not give identical samples, so the shape is compared and not the
        // bytes. A wrong rate, channel mix or decoding would pull the value well below 0.98.
        EXPECT_GE(Correlation(got, want), 0.98) << name;
    }
}

} // namespace
} // namespace KELvo::PromptEditing
