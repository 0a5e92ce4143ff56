/*
 * Checks the WAVE code against files spelled out byte by byte, so that a mistake shared by writing
 * and reading cannot hide. AlawFile and PcmFile supply the reference bytes: one test expects
 * BuildWave to produce them, the next parses them and sends each encoding through a file on disk,
 * and the last damages copies of the PCM file and expects an exact message. The offsets used in
 * the tests count on PcmFile's layout, with format fields from 20, the data header at 36 and
 * samples from 44.
 */
#include "Platform/Media/Wave.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform::Media;

namespace {

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
// Taking int lets character literals and values above 127 stand in one list; each is cut to a byte
// here.
void Append(Bytes& b, std::initializer_list<int> values)
{
    for (int v : values)
        b.push_back(std::uint8_t(v));
}

// The bytes of two files written out by hand from the format: a 3-sample A-law file (18-byte
// format chunk, fact chunk, data padded to even) and a 2-sample PCM file.
Bytes AlawFile()
{
    Bytes b;
    Append(b, "RIFF");
    // 4 for "WAVE", 8 + 18 for the format chunk, 8 + 4 for "fact" and 8 + 3 + 1 for the padded
    // data make 54.
    Append(b, {54, 0, 0, 0});
    Append(b, "WAVEfmt ");
    // After the chunk size of 18: format 6, 1 channel, 8000 Hz (0x1F40), 8000 bytes per second, 1
    // byte per sample frame, 8 bits, and no extra format bytes.
    Append(b, {18, 0, 0, 0, 6, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 0, 0});
    Append(b, "fact");
    Append(b, {4, 0, 0, 0, 3, 0, 0, 0});
    Append(b, "data");
    Append(b, {3, 0, 0, 0, 0xD5, 0x2A, 0x55, 0});
    return b;
}

Bytes PcmFile()
{
    Bytes b;
    Append(b, "RIFF");
    Append(b, {40, 0, 0, 0});
    Append(b, "WAVEfmt ");
    // Two bytes per sample double the byte rate to 16000 (0x3E80), and the chunk ends after the
    // bit depth at 16 bytes.
    Append(b, {16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0});
    Append(b, "data");
    Append(b, {4, 0, 0, 0, 0x34, 0x12, 0xFF, 0xFF});
    return b;
}

TEST(Wave, FilesAreWrittenAsTheFormatSays)
{
    WaveAudio alaw;
    alaw.encoding = WaveEncoding::Alaw;
    alaw.data = {0xD5, 0x2A, 0x55};
    EXPECT_EQ(BuildWave(alaw), AlawFile());
    const std::int16_t samples[] = {0x1234, -1};
    EXPECT_EQ(BuildWave(WaveAudio::FromLinear(samples, WaveEncoding::Pcm16)), PcmFile());
}

TEST(Wave, FilesReadBackWithUnknownChunksSteppedOver)
{
    Bytes pcm = PcmFile();
    // A LIST chunk of odd size (with its pad byte) before the data.
    Bytes withList(pcm.begin(), pcm.begin() + 36);
    // The new chunk goes in at 36, after 12 bytes of RIFF header and 8 + 16 of format chunk. The
    // RIFF size keeps its value of 40 although the file grows by 12 bytes, and the parse is still
    // expected to succeed.
    Append(withList, "LIST");
    Append(withList, {3, 0, 0, 0, 'a', 'b', 'c', 0});
    withList.insert(withList.end(), pcm.begin() + 36, pcm.end());
    WaveAudio audio;
    std::string error;
    ASSERT_TRUE(ParseWave(withList, audio, error)) << error;
    EXPECT_EQ(audio.encoding, WaveEncoding::Pcm16);
    EXPECT_EQ(audio.Linear(), (std::vector<std::int16_t>{0x1234, -1}));

    // audio still holds the PCM result, so this parse also has to replace the earlier encoding and
    // data.
    ASSERT_TRUE(ParseWave(AlawFile(), audio, error)) << error;
    EXPECT_EQ(audio.encoding, WaveEncoding::Alaw);
    EXPECT_EQ(audio.Samples(), 3u);
    // 0xD5 is the A-law code of the smallest positive step, which expands to 8, not 0.
    EXPECT_EQ(audio.Linear()[0], 8);

    Testing::TempDirectory dir;
    const std::int16_t tone[] = {0, 1000, -1000, 32767, -32768};
    for (WaveEncoding e : {WaveEncoding::Pcm16, WaveEncoding::Alaw, WaveEncoding::Ulaw}) {
        const WaveAudio written = WaveAudio::FromLinear(tone, e);
        ASSERT_TRUE(WriteWave(dir.Path() / "t.wav", written, error)) << error;
        WaveAudio read;
        ASSERT_TRUE(ReadWave(dir.Path() / "t.wav", read, error)) << error;
        EXPECT_EQ(read.encoding, e);
        // The encoded bytes are compared, not the tone: A-law and mu-law lose precision, so their
        // samples need not equal the input.
        EXPECT_EQ(read.data, written.data);
    }
}

TEST(Wave, FaultyFilesAreRefusedWithTheReason)
{
    // Works on a copy, so pcm stays intact for the next case. The writes are not bounds-checked:
    // the patched bytes must lie inside the file.
    auto patched = [](Bytes b, std::size_t at, std::initializer_list<int> values) {
        for (int v : values)
            b[at++] = std::uint8_t(v);
        return b;
    };
    const Bytes pcm = PcmFile();
    struct Case {
        const char* what;
        Bytes file;
        const char* error;
    };
    // Each case changes as little as it can, so that one fault decides the message. "odd PCM data"
    // drops the last byte and also sets the size to 3: the chunk then fits the file and ends
    // inside its second sample. "no fmt" renames the chunk, which is then stepped over as unknown,
    // and "data" comes first.
    const Case cases[] = {
        {"not RIFF", patched(pcm, 0, {'R', 'I', 'F', 'X'}), "not a RIFF/WAVE file"},
        {"empty", Bytes{}, "not a RIFF/WAVE file"},
        {"float", patched(pcm, 20, {3, 0}), "unsupported format 3 with 16 bits per sample (16-bit PCM, A-law or mu-law only)"},
        {"8-bit PCM", patched(pcm, 34, {8, 0}), "unsupported format 1 with 8 bits per sample (16-bit PCM, A-law or mu-law only)"},
        {"16 kHz", patched(pcm, 24, {0x80, 0x3E}), "not 8000 Hz mono (16000 Hz, 1 channels)"},
        {"stereo", patched(pcm, 22, {2, 0}), "not 8000 Hz mono (8000 Hz, 2 channels)"},
        {"short fmt", patched(pcm, 16, {12, 0}), "the \"fmt \" chunk is too short"},
        {"data too long", patched(pcm, 40, {5, 0}), "the \"data\" chunk runs past the end of the file"},
        {"odd PCM data", patched(Bytes(pcm.begin(), pcm.end() - 1), 40, {3, 0}), "the \"data\" chunk ends inside a sample"},
        {"no data", Bytes(pcm.begin(), pcm.begin() + 36), "no \"data\" chunk"},
        {"no fmt", patched(pcm, 12, {'f', 'm', 't', 'x'}), "the \"data\" chunk comes before the \"fmt \" chunk"},
    };
    for (const Case& c : cases) {
        WaveAudio audio;
        std::string error;
        EXPECT_FALSE(ParseWave(c.file, audio, error)) << c.what;
        // The whole text is compared, so a change of wording in ParseWave has to be made in the
        // table too.
        EXPECT_EQ(error, c.error) << c.what;
    }
}

} // namespace
