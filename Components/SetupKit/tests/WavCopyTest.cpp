// The WAV copy: the reader's results over hand-made files, copies in PureWaveFormat sample
// for sample, conversions measured against sox, and a destination never left half-written.
#include "Components/SetupKit/WaveReader.h"
#include "Components/SetupKit/tests/SetupKitFixture.h"

#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace KELvo::SetupKit::Tests {
namespace {

using Platform::Bstr;
using Platform::HRESULT;
using Bytes = std::string;

// Builds small RIFF WAVE files byte by byte, passes them to the reader or the copy, and takes the
// results apart again. The builders nest: little-endian numbers make up format data, which goes
// into chunks, which go into a RIFF chunk. Reader tests open such bytes straight from memory,
// while copy tests write them to a temporary folder and call the helper object. Conversions have
// no exact expected bytes, so they are compared with sox output by signal-to-difference ratio.
Bytes Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Low half first: 8000, which is 0x1F40, becomes the bytes 40 1F 00 00.
Bytes Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// The size field holds the real data size unless another is claimed; 0xFFFFFFFF stands for no
// claim. Odd data gets a pad byte that the size does not count, so one byte of data gives a size
// of 1 and a chunk of 10 bytes. With a claimed size no padding is added.
Bytes Chunk(const char* id, const Bytes& data, std::uint32_t claimed = 0xFFFFFFFF)
{
    Bytes out = Bytes(id, 4) + Le32(claimed == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : claimed) + data;
    if (data.size() % 2 && claimed == 0xFFFFFFFF)
        out += '\0';
    return out;
}

// The outer size covers the four bytes of WAVE as well as the chunks, which makes it the file size
// less 8.
Bytes Riff(const Bytes& chunks) { return Chunk("RIFF", "WAVE" + chunks); }

// A format chunk's data: tag, channels, rate, bits; with cbSize and extra bytes when given.
Bytes Format(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits, std::optional<Bytes> extra = {})
{
    // Bytes per frame: 16-bit mono gives 2, and at 8000 Hz a byte rate of 16000.
    const unsigned align = channels * bits / 8;
    Bytes f = Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
    // An empty but present extra still writes a cbSize of 0, for 18 bytes in all; no extra at all
    // leaves the plain 16-byte form.
    if (extra)
        f += Le16(static_cast<unsigned>(extra->size())) + *extra;
    return f;
}

// 16 bytes of 8000 Hz 16-bit mono PCM. The copy writes the same fields followed by a cbSize of 0,
// so results are compared with this plus two bytes.
const Bytes kPure = Format(1, 1, 8000, 16);

// The same samples on every run, between -8000 and 8006 and so well inside 16 bits. The cast goes
// through the signed type first so that negative values keep their two's complement bits.
Bytes Samples(std::size_t count)
{
    Bytes out;
    for (std::size_t i = 0; i < count; ++i)
        out += Le16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.3) + (i % 7))));
    return out;
}

// A file that cannot be opened reads as empty, which ChunksOf then turns into an empty map.
std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::filesystem::path& file, const Bytes& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

// The chunks of a RIFF WAVE file by id, as a test reads them back.
std::map<std::string, Bytes> ChunksOf(const Bytes& file)
{
    std::map<std::string, Bytes> out;
    // Anything without a full 12-byte RIFF WAVE header gives no chunks, so the format check of the
    // caller fails instead of this function reading past the end.
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0)
        return out;
    std::uint32_t riffSize;
    std::memcpy(&riffSize, file.data() + 4, 4);
    EXPECT_EQ(riffSize, file.size() - 8) << "the RIFF size is fixed at close";
    for (std::size_t at = 12; at + 8 <= file.size();) {
        std::uint32_t size;
        std::memcpy(&size, file.data() + at + 4, 4);
        // A size that runs past the end is clipped to the bytes there are, and a repeated id keeps
        // its last chunk.
        out[file.substr(at, 4)] = file.substr(at + 8, size);
        // Steps over the 8-byte header, the data and the pad byte of an odd size; without the last
        // part, every chunk after an odd one would be misread.
        at += 8 + size + (size & 1);
    }
    return out;
}

std::vector<std::int16_t> Pcm(const Bytes& data)
{
    // Halving the byte count drops an odd last byte, so the copy below never takes half a sample.
    std::vector<std::int16_t> out(data.size() / 2);
    std::memcpy(out.data(), data.data(), out.size() * 2);
    return out;
}

// Signal to difference in dB of `got` against `ref`, at the best shift of up to 64 samples
// (two resamplers need not delay the signal alike).
double SignalToDifference(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got)
{
    // Stays at -1000 when no shift finds any signal to compare, so silence or empty output fails
    // the threshold instead of passing it.
    double best = -1000;
    for (int shift = -64; shift <= 64; ++shift) {
        double signal = 0, difference = 0;
        for (std::size_t i = 0; i < ref.size(); ++i) {
            // Reference samples with no partner at this shift are left out of both sums, so only
            // the overlap is judged.
            const long j = static_cast<long>(i) + shift;
            if (j < 0 || j >= static_cast<long>(got.size()))
                continue;
            signal += double(ref[i]) * ref[i];
            difference += (double(ref[i]) - got[static_cast<std::size_t>(j)]) * (double(ref[i]) - got[static_cast<std::size_t>(j)]);
        }
        // Identical overlaps would divide by zero and count as 200 dB instead. Otherwise a
        // difference with a thousandth of the signal's power gives 30 dB.
        if (signal > 0)
            best = std::max(best, difference == 0 ? 200.0 : 10 * std::log10(signal / difference));
    }
    return best;
}

TEST(WaveReader, OpenResultsOverHandMadeFiles)
{
    struct {
        const char* what;
        Bytes file;
        // The codes separate a broken container from unusable content: two fmt chunks count as not
        // RIFF WAVE, while data before fmt or a short fmt is a missing format. In the last case
        // the RIFF size is rewritten to 38 where 4 + 24 + 12 = 40 are needed, so the data chunk
        // ends 2 bytes outside it.
        int result;
        bool converts;
    } cases[] = {
        {"pure format", Riff(Chunk("fmt ", kPure) + Chunk("data", Samples(10))), WaveOpen_Ready, false},
        {"pure with cbSize 0", Riff(Chunk("fmt ", Format(1, 1, 8000, 16, Bytes())) + Chunk("data", Samples(10))),
         WaveOpen_Ready, false},
        {"other chunks skipped", Riff(Chunk("LIST", "INFOjunk!") + Chunk("fmt ", kPure) + Chunk("fact", Le32(10)) +
                                      Chunk("data", Samples(10))),
         WaveOpen_Ready, false},
        {"8-bit PCM converts", Riff(Chunk("fmt ", Format(1, 1, 8000, 8)) + Chunk("data", Bytes(100, '\x80'))),
         WaveOpen_Ready, true},
        {"empty", Bytes(), WaveOpen_NotRiffWave, false},
        {"not RIFF", Bytes("RIFX") + Le32(4) + "WAVE", WaveOpen_NotRiffWave, false},
        {"not WAVE", Chunk("RIFF", "AVI " + Chunk("fmt ", kPure)), WaveOpen_NotRiffWave, false},
        {"data before fmt", Riff(Chunk("data", Samples(10)) + Chunk("fmt ", kPure)), WaveOpen_NoUsableFormatOrData, false},
        {"two fmt chunks", Riff(Chunk("fmt ", kPure) + Chunk("fmt ", kPure) + Chunk("data", Samples(10))),
         WaveOpen_NotRiffWave, false},
        {"fmt of 13 bytes", Riff(Chunk("fmt ", kPure.substr(0, 13)) + Chunk("data", Samples(10))),
         WaveOpen_NoUsableFormatOrData, false},
        {"no data", Riff(Chunk("fmt ", kPure)), WaveOpen_NoUsableFormatOrData, false},
        {"129 extra format bytes", Riff(Chunk("fmt ", Format(0x11, 1, 8000, 4, Bytes(129, '\0'))) + Chunk("data", "xxxx")),
         WaveOpen_NoUsableFormatOrData, false},
        {"a format nobody decodes", Riff(Chunk("fmt ", Format(0x7777, 1, 8000, 16)) + Chunk("data", Samples(10))),
         WaveOpen_NoUsableFormatOrData, false},
        {"a chunk beyond the RIFF chunk",
         Chunk("RIFF", "WAVE" + Chunk("fmt ", kPure) + Chunk("data", Samples(2))).replace(4, 4, Le32(4 + 24 + 8 + 2)),
         WaveOpen_NotRiffWave, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::Media::MemoryRiffSource source(c.file.data(), c.file.size());
        WaveReader reader;
        EXPECT_EQ(reader.Open(source, 4096), c.result);
        // Checked after failed opens too: a reader that rejected the file must not report a
        // conversion.
        EXPECT_EQ(reader.Converts(), c.converts);
    }
    WaveReader reader;
    EXPECT_EQ(reader.Open("/no/such/file.wav", 4096), WaveOpen_CannotOpen);
    // A folder exists but is no file to read, and must give the same result as a missing path.
    EXPECT_EQ(reader.Open("/", 4096), WaveOpen_CannotOpen);
}

class WavCopyTest : public SetupKitTest {
protected:
    // Goes through the helper object as a script would, so the tests see the HRESULT and not the
    // reader's own codes: the rejected sources below all come back as S_FALSE.
    HRESULT Copy(const std::filesystem::path& src, const std::filesystem::path& dest)
    {
        return Helper()->CopyWavWithConvertInPureFormat(Bstr::FromUtf8(src.string()), Bstr::FromUtf8(dest.string()));
    }
    // The assertion leaves only this function, so after a failed sox run the test carries on,
    // already marked as failed.
    void Sox(const std::vector<std::string>& args)
    {
        Testing::ProgramRun run = Testing::RunProgram("sox", args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    std::filesystem::path In(const char* name) const { return folder_.Path() / name; }

    Testing::TempDirectory folder_{"kelvo-wav"};
};

TEST_F(WavCopyTest, CopiesAndItsEdgeCases)
{
    // 3001 samples are 6002 bytes of data.
    const Bytes samples = Samples(3001);
    // In the cut case 12 bytes of header, 24 of fmt chunk and 8 of data header make 44, so 501
    // bytes of data remain. The odd byte is half a sample and is dropped, which leaves 500 bytes,
    // or 250 samples.
    struct {
        const char* what;
        std::optional<Bytes> source;  // nullopt: no source file
        HRESULT hr;
        std::optional<Bytes> data;    // the destination's data; nullopt: no destination
    } cases[] = {
        {"pure format copied sample for sample", Riff(Chunk("fmt ", kPure) + Chunk("list", "x") + Chunk("data", samples)),
         Platform::S_OK, samples},
        {"an empty data chunk", Riff(Chunk("fmt ", kPure) + Chunk("data", "")), Platform::S_OK, Bytes()},
        {"cut inside its data keeps what was read", Riff(Chunk("fmt ", kPure) + Chunk("data", samples)).substr(0, 44 + 501),
         Platform::S_OK, samples.substr(0, 500)},
        {"a missing source", std::nullopt, Platform::S_FALSE, std::nullopt},
        {"not RIFF", Bytes("plain text, not a wave file"), Platform::S_FALSE, std::nullopt},
        {"data first", Riff(Chunk("data", samples) + Chunk("fmt ", kPure)), Platform::S_FALSE, std::nullopt},
        {"129 extra format bytes", Riff(Chunk("fmt ", Format(0x11, 1, 8000, 4, Bytes(129, '\0'))) + Chunk("data", "xxxx")),
         Platform::S_FALSE, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path src = In("src.wav"), dest = In("dest.wav");
        std::filesystem::remove(src);
        // A destination left by an earlier case would make a copy that wrote nothing look
        // successful, and would break the check that failures create no file.
        std::filesystem::remove(dest);
        if (c.source)
            WriteFile(src, *c.source);
        EXPECT_EQ(Copy(src, dest), c.hr);
        if (!c.data) {
            EXPECT_FALSE(std::filesystem::exists(dest));
            continue;
        }
        auto chunks = ChunksOf(ReadFile(dest));
        EXPECT_EQ(chunks["fmt "], kPure + Le16(0)) << "an 18-byte format";
        EXPECT_TRUE(chunks["data"] == *c.data);
        // Chunks other than format and data are not carried over from the source.
        EXPECT_EQ(chunks.count("list"), 0u);
    }

    // An existing destination is replaced whole; one in a missing folder is an error that
    // leaves nothing behind; nothing but the destination is left in its folder.
    const std::filesystem::path src = In("src.wav"), dest = In("dest.wav");
    WriteFile(src, Riff(Chunk("fmt ", kPure) + Chunk("data", samples)));
    WriteFile(dest, "an old file that is longer than nothing at all");
    ASSERT_EQ(Copy(src, dest), Platform::S_OK);
    EXPECT_TRUE(ChunksOf(ReadFile(dest))["data"] == samples);
    // The source is good here, so this is a real error code and not the S_FALSE given for an
    // unusable source.
    EXPECT_EQ(Copy(src, In("no-such-folder/dest.wav")), Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder_.Path()))
        files += e.is_regular_file();
    // The two are src.wav and dest.wav. The count comes after the failed copy as well as the
    // successful one, so it covers both.
    EXPECT_EQ(files, 2u) << "no temporary file stays beside the destination";
    EXPECT_EQ(Helper()->CopyWavWithConvertInPureFormat(Bstr::FromUtf8(src.string()), Bstr()), Platform::E_INVALIDARG);
}

TEST_F(WavCopyTest, OtherFormatsAreConvertedAsSoxConvertsThem)
{
    struct {
        const char* what;
        std::vector<std::string> make;  // sox arguments after "-n" that write the source
    } cases[] = {
        {"44.1 kHz 16-bit stereo", {"-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer"}},
        {"mu-law", {"-r", "8000", "-c", "1", "-e", "u-law"}},
        {"IMA ADPCM", {"-r", "8000", "-c", "1", "-e", "ima-adpcm"}},
        {"22.05 kHz float", {"-r", "22050", "-c", "1", "-b", "32", "-e", "floating-point"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path src = In("src.wav"), dest = In("dest.wav"), ref = In("ref.wav");
        std::vector<std::string> make = {"-n"};
        make.insert(make.end(), c.make.begin(), c.make.end());
        // Half a second of tones kept at or below 2500 Hz, under the 4000 Hz that an 8000 Hz file
        // can hold, so resampling should not remove them. The empty string is skipped by the check
        // in the loop.
        for (const char* a : {"", "synth", "0.5", "sine", "300-2500", "sine", "450", "gain", "-6"})
            if (*a)
                make.push_back(a);
        // sox wants a file's format options before its name and the effects after it. For mu-law,
        // "-n" and six options come first, so the path lands at index 7, just before synth.
        make.insert(make.begin() + 1 + static_cast<long>(c.make.size()), src.string());
        Sox(make);
        // Without dither, so the reference is the same from run to run.
        Sox({"-D", src.string(), "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", ref.string()});
        ASSERT_EQ(Copy(src, dest), Platform::S_OK);
        auto got = ChunksOf(ReadFile(dest));
        auto want = ChunksOf(ReadFile(ref));
        EXPECT_EQ(got["fmt "], kPure + Le16(0));
        const auto out = Pcm(got["data"]), expected = Pcm(want["data"]);
        // Resamplers may differ a little in length at the ends; 80 samples are 10 ms of the
        // roughly 4000 expected.
        EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(expected.size()), 80);
        // Demands that the difference from sox's result hold at most a thousandth of the signal's
        // power at the best alignment.
        EXPECT_GE(SignalToDifference(expected, out), 30.0);
    }
}

} // namespace
} // namespace KELvo::SetupKit::Tests
