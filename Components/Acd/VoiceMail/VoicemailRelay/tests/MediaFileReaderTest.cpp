// The voice messages' file reader over files sox makes and over files built by hand around
// sox's audio: what each delivers is compared with what sox itself makes of the same file.
#include "Components/Acd/VoiceMail/VoicemailRelay/MediaFileReader.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

namespace KELvo::Acd::VoiceMail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs sox and gives its standard output, which is binary audio when the output file is "-". A
// failing run is recorded with sox's error text, but the test goes on.
std::string Sox(const std::vector<std::string>& args)
{
    Testing::ProgramRun run = Testing::RunProgram("sox", args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads the bytes as samples in the host's byte order; an odd last byte is dropped. The copy
// avoids reading samples from memory that is not aligned for them.
std::vector<std::int16_t> Samples(const std::string& raw)
{
    std::vector<std::int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

// Everything the reader delivers, read as the play block reads it.
Bytes ReadAll(CMediaFileReader& reader, std::size_t readSize = 2048)
{
    Bytes all, buffer(readSize);
    for (;;) {
        std::size_t got = 0;
        // The end of the audio is a read that succeeds with 0 bytes, so a false result is a
        // failure here even at the end.
        EXPECT_TRUE(reader.Read(buffer.data(), buffer.size(), &got));
        if (got == 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(got));
    }
    return all;
}

// Signal-to-noise ratio in decibels, over the length both have: 30 means the noise has a
// thousandth of the signal's power. The first and last edge samples are left out, since resamplers
// differ most where their filters run past the audio.
double Snr(const std::vector<std::int16_t>& want, const std::vector<std::int16_t>& got, std::size_t edge)
{
    const std::size_t n = std::min(want.size(), got.size());
    double signal = 0, noise = 0;
    // Written as a sum because n - edge would wrap round for an input shorter than edge. With 8000
    // samples and an edge of 100, i runs from 100 to 7899.
    for (std::size_t i = edge; i + edge < n; ++i) {
        signal += double(want[i]) * want[i];
        noise += (double(want[i]) - got[i]) * (double(want[i]) - got[i]);
    }
    // No noise would mean a division by zero. It also stands for nothing compared, so the caller
    // checks the lengths separately.
    return noise == 0 ? 999 : 10 * std::log10(signal / noise);
}

// A RIFF of the form around the chunks, each given as its id and data.
Bytes Riff(const char* form, const std::vector<std::pair<std::string, Bytes>>& chunks)
{
    Bytes body(form, form + 4);
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            body.push_back(std::uint8_t(v >> (8 * i)));
    };
    for (const auto& [id, data] : chunks) {
        body.insert(body.end(), id.begin(), id.end());
        put32(std::uint32_t(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        // Chunks start at even offsets: odd data gets a pad byte that its own size field does not
        // count, though the size of the RIFF does.
        if (data.size() & 1) body.push_back(0);
    }
    Bytes file{'R', 'I', 'F', 'F'};
    // The RIFF's size covers the form and the chunks but not its own 8-byte header: a lone 16-byte
    // chunk gives 4 + 8 + 16 = 28.
    for (int i = 0; i < 4; ++i)
        file.push_back(std::uint8_t(body.size() >> (8 * i)));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The format the reader delivers without converting, in its shortest form of 16 bytes. The cases
// below cut it, lengthen it and patch it at fixed offsets, so a change here changes them too.
const Bytes kTargetFormat{1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};

class MediaFileReaderTest : public ::testing::Test {
protected:
    std::filesystem::path Path(const char* name) const { return dir.Path() / name; }
    // A second of two tones, made by sox in the format its options give.
    std::filesystem::path Synth(const char* name, std::vector<std::string> format)
    {
        // -D turns dithering off, so that no random noise gets into the samples; -n stands for the
        // absent input file. The format options must come before the file name, because sox
        // applies them to the file that follows.
        std::vector<std::string> args{"-D", "-n"};
        args.insert(args.end(), format.begin(), format.end());
        args.insert(args.end(), {Path(name).string(), "synth", "1", "sine", "440", "sine", "1230", "gain", "-6"});
        Sox(args);
        return Path(name);
    }
    // What sox makes of the file as raw 8 kHz 16-bit mono.
    std::string SoxTarget(const std::filesystem::path& path)
    {
        return Sox({"-D", path.string(), "-t", "raw", "-r", "8000", "-c", "1", "-e", "signed", "-b", "16", "-"});
    }

    Testing::TempDirectory dir;
};

TEST_F(MediaFileReaderTest, DeliversEveryFormatAsSoxConvertsIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> format;
        bool converts;
        double minSnr; // 999: byte for byte
    };
    // Only the first file is in the target format already. A-law and mu-law decode to fixed 16-bit
    // values, so they too must match exactly; the last two are resampled, where two correct
    // filters give slightly different samples, and only closeness can be asked.
    const Case cases[] = {
        {"pcm.wav", {"-r", "8000", "-c", "1", "-b", "16", "-e", "signed"}, false, 999},
        {"alaw.wav", {"-r", "8000", "-c", "1", "-e", "a-law"}, true, 999},
        {"ulaw.wav", {"-r", "8000", "-c", "1", "-e", "mu-law"}, true, 999},
        {"stereo44k.wav", {"-r", "44100", "-c", "2", "-b", "16", "-e", "signed"}, true, 30},
        {"wide16k.wav", {"-r", "16000", "-c", "1", "-b", "16", "-e", "signed"}, true, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = Synth(c.name, c.format);
        CMediaFileReader reader;
        ASSERT_EQ(reader.Open(path, 2048), CMediaFileReader::Opened);
        EXPECT_EQ(reader.Converts(), c.converts);
        const Bytes got = ReadAll(reader);
        const std::string want = SoxTarget(path);
        if (c.minSnr == 999) {
            EXPECT_EQ(got, Bytes(want.begin(), want.end()));
        } else {
            const std::vector<std::int16_t> g = Samples(std::string(got.begin(), got.end())), w = Samples(want);
            // Resamplers may round the length differently, so a few samples more or less of about
            // 8000 are accepted.
            EXPECT_NEAR(double(g.size()), double(w.size()), 4);
            EXPECT_GT(Snr(w, g, 100), c.minSnr);
        }
        // The reader closes once and again without harm, and reads nothing closed.
        reader.Close();
        reader.Close();
        std::uint8_t b[4];
        // Starts at a value other than 0, so that the check below proves the failed read set it.
        std::size_t n = 9;
        EXPECT_FALSE(reader.Read(b, sizeof b, &n));
        EXPECT_EQ(n, 0u);
    }
}

TEST_F(MediaFileReaderTest, ChecksTheChunksOfFilesBuiltByHand)
{
    const std::string raw = SoxTarget(Synth("source.wav", {"-r", "8000", "-c", "1", "-b", "16", "-e", "signed"}));
    const Bytes audio(raw.begin(), raw.end());
    Bytes shortFormat(kTargetFormat.begin(), kTargetFormat.begin() + 12);
    // The extra bytes are really there: the chunk has 18 + 129 = 147 bytes, as its size field
    // says, so the file is refused for the limit and not for being cut short.
    Bytes hugeExtra{7, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 129, 0};
    hugeExtra.resize(18 + 129);
    Bytes formatWithExtra = kTargetFormat;
    formatWithExtra.insert(formatWithExtra.end(), {0, 0});
    Bytes wide = kTargetFormat; // 16 kHz, no extra-bytes field: read through the general reader
    wide[4] = 0x80, wide[5] = 0x3E, wide[8] = 0x00, wide[9] = 0x7D;
    Bytes list{'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 3, 0, 0, 0, 'h', 'i', 0, 0};

    Bytes truncated = Riff("WAVE", {{"fmt ", kTargetFormat}, {"data", audio}});
    // Only the file is shortened; the sizes in its headers still promise everything. Of one
    // second, 16000 bytes, the first 8000 remain and must be delivered.
    truncated.resize(truncated.size() - audio.size() / 2);
    Bytes beyondRiff = Riff("WAVE", {{"fmt ", kTargetFormat}, {"data", audio}});
    // With 16000 bytes of audio the size is 4 + 24 + 8 + 16000 = 16036, whose low byte is 164;
    // taking 8 off needs no borrow from the next byte.
    beyondRiff[4] = std::uint8_t(beyondRiff[4] - 8); // the RIFF ends before its data chunk does
    Bytes notRiff(64, 'x');

    struct Case {
        const char* name;
        Bytes file;
        // What Open returns: 0 for an opened file, 1 where a needed chunk is missing, misplaced or
        // unusable, 2 where the RIFF itself is wrong or the format is repeated.
        int code;
        // With code 0, a 0 here means the audio is converted, so its length is checked instead of
        // its bytes.
        std::size_t delivered; // bytes of `audio`, from its start
    };
    const Case cases[] = {
        {"list between format and data", Riff("WAVE", {{"fmt ", kTargetFormat}, {"LIST", list}, {"data", audio}}), 0,
         audio.size()},
        {"18-byte format", Riff("WAVE", {{"fmt ", formatWithExtra}, {"data", audio}}), 0, audio.size()},
        {"data cut by the end of the file", truncated, 0, audio.size() - audio.size() / 2},
        {"16-byte format of another rate", Riff("WAVE", {{"fmt ", wide}, {"data", audio}}), 0, 0},
        {"data before format", Riff("WAVE", {{"data", audio}, {"fmt ", kTargetFormat}}), 1, 0},
        {"format shorter than 14 bytes", Riff("WAVE", {{"fmt ", shortFormat}, {"data", audio}}), 1, 0},
        {"more than 128 extra format bytes", Riff("WAVE", {{"fmt ", hugeExtra}, {"data", audio}}), 1, 0},
        {"no data chunk", Riff("WAVE", {{"fmt ", kTargetFormat}}), 1, 0},
        {"a format nothing converts", Riff("WAVE", {{"fmt ", Bytes{0x34, 0x12, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0}}, {"data", audio}}), 1, 0},
        {"a RIFF of another form", Riff("AVI ", {{"fmt ", kTargetFormat}, {"data", audio}}), 2, 0},
        {"not a RIFF", notRiff, 2, 0},
        {"a chunk beyond its RIFF", beyondRiff, 2, 0},
        {"a second format", Riff("WAVE", {{"fmt ", kTargetFormat}, {"fmt ", kTargetFormat}, {"data", audio}}), 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("case.wav"), c.file);
        CMediaFileReader reader;
        ASSERT_EQ(reader.Open(Path("case.wav"), 2048), c.code);
        EXPECT_EQ(reader.IsOpen(), c.code == 0);
        if (c.code != 0) continue;
        // Reads of 1000 bytes, unlike the 2048 given to Open, show that the caller may read in
        // pieces of another size.
        const Bytes got = ReadAll(reader, 1000);
        if (c.delivered != 0) EXPECT_EQ(got, Bytes(audio.begin(), audio.begin() + std::ptrdiff_t(c.delivered)));
        else EXPECT_NEAR(double(got.size()), double(audio.size()) / 2, 8); // 16 kHz to 8 kHz
    }

    CMediaFileReader reader;
    EXPECT_EQ(reader.Open(Path("missing.wav"), 2048), CMediaFileReader::CannotOpen);
    // A directory exists but is no file to read, and is refused like a missing one. The same
    // reader serves both calls: a failed Open does not prevent another.
    EXPECT_EQ(reader.Open(dir.Path(), 2048), CMediaFileReader::CannotOpen);
    EXPECT_FALSE(reader.IsOpen());
}

} // namespace
} // namespace KELvo::Acd::VoiceMail
