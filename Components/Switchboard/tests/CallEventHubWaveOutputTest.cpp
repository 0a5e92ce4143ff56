// The recorder's wave files: the bytes of each kind of file written out by hand from the
// format (PCM as it comes, A-law, mu-law, GSM 6.10 with its carried-over samples), sox
// reading them back, and the calls made in the wrong order or with bad formats.
#include "Components/Switchboard/CallEventHub/WaveOutput.h"
#include "Platform/Com/MediaType.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/Gsm610.h"
#include "Testing/ErrorText.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::HRESULT;
using Bytes = std::vector<std::uint8_t>;

Bytes Format(std::uint16_t tag, std::uint32_t avg, std::uint16_t align, std::uint16_t bits, Bytes extra = {})
{
    Platform::WAVEFORMATEX f{tag, 1, 8000, avg, align, bits, std::uint16_t(extra.size())};
    Bytes b(sizeof f);
    std::memcpy(b.data(), &f, sizeof f);
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}
const Bytes kPcm = Format(1, 16000, 2, 16);
const Bytes kAlaw = Format(6, 8000, 1, 8);
const Bytes kMulaw = Format(7, 8000, 1, 8);
const Bytes kGsm = Format(0x31, 1625, 65, 0, {0x40, 0x01});

void Append(Bytes& b, const char* text) { b.insert(b.end(), text, text + 4); }
void Append32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// RIFF WAVE with "fmt " (the destination format as given), "data" (padded to even) and,
// for converted audio, "fact" after it.
Bytes Golden(const Bytes& format, const Bytes& data, const std::uint32_t* fact)
{
    Bytes body;
    Append(body, "WAVE");
    Append(body, "fmt ");
    Append32(body, std::uint32_t(format.size()));
    Append(body, format);
    Append(body, "data");
    Append32(body, std::uint32_t(data.size()));
    Append(body, data);
    if (data.size() & 1)
        body.push_back(0);
    if (fact) {
        Append(body, "fact");
        Append32(body, 4);
        Append32(body, *fact);
    }
    Bytes file;
    Append(file, "RIFF");
    Append32(file, std::uint32_t(body.size()));
    Append(file, body);
    return file;
}

Bytes Load(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::int16_t> Tone(std::size_t count)
{
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = std::int16_t(9000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 8000) +
                            4000 * std::sin(2 * std::numbers::pi * 1230 * double(i) / 8000));
    return s;
}

const std::uint8_t* AsBytes(const std::int16_t* s) { return reinterpret_cast<const std::uint8_t*>(s); }

// Writes the samples in blocks of the given byte sizes (the last block takes the rest) and
// closes the file.
HRESULT WriteFile(const std::filesystem::path& path, const Bytes& dest, const std::vector<std::int16_t>& samples,
                  std::vector<std::size_t> blocks, std::uint32_t sourceMax = 2400)
{
    auto out = CreateMmOutputFile();
    HRESULT hr = out->Initialize(kPcm.data(), std::uint32_t(kPcm.size()), sourceMax, Bstr::FromUtf8(path.string()),
                                 dest.data(), std::uint32_t(dest.size()));
    if (hr != Platform::S_OK)
        return hr;
    const std::uint8_t* p = AsBytes(samples.data());
    std::size_t left = samples.size() * 2;
    for (std::size_t i = 0; left > 0; ++i) {
        std::size_t n = i < blocks.size() ? std::min(blocks[i], left) : left;
        if ((hr = out->WriteSample(p, std::uint32_t(n))) != Platform::S_OK)
            return hr;
        p += n;
        left -= n;
    }
    return out->Close();
}

} // namespace

TEST(CallEventHubWaveOutput, FilesHoldTheChunksOfTheirFormat)
{
    Testing::TempDirectory dir;
    const std::int16_t three[] = {0x1234, -1, 5};
    std::vector<std::int16_t> samples(std::begin(three), std::end(three));
    std::uint32_t count = 3;

    // The terminal's own format: PCM unchanged, no "fact".
    auto file = dir.Path() / "pcm.wav";
    ASSERT_EQ(WriteFile(file, kPcm, samples, {4, 0, 2}), Platform::S_OK);
    Bytes pcm(AsBytes(three), AsBytes(three) + 6);
    EXPECT_EQ(Load(file), Golden(kPcm, pcm, nullptr));

    // The laws, written with a sample split between two blocks: three samples, "data" padded.
    for (auto [name, format, encode] : {std::tuple{"alaw.wav", kAlaw, &Platform::Media::LinearToAlaw},
                                        std::tuple{"mulaw.wav", kMulaw, &Platform::Media::LinearToUlaw}}) {
        ASSERT_EQ(WriteFile(dir.Path() / name, format, samples, {3, 3}), Platform::S_OK);
        Bytes data{encode(three[0]), encode(three[1]), encode(three[2])};
        EXPECT_EQ(Load(dir.Path() / name), Golden(format, data, &count)) << name;
    }

    // GSM 6.10: 100 samples then 300; the first block goes out with the second write, the
    // 80 left over at the close, filled with silence; "fact" counts the 400 real samples.
    auto tone = Tone(400);
    ASSERT_EQ(WriteFile(dir.Path() / "gsm.wav", kGsm, tone, {200}), Platform::S_OK);
    std::vector<std::int16_t> padded = tone;
    padded.resize(640, 0);
    Bytes blocks(130);
    Platform::Media::Gsm610Encoder().Encode(padded.data(), blocks.data(), 2);
    std::uint32_t gsmCount = 400;
    EXPECT_EQ(Load(dir.Path() / "gsm.wav"), Golden(kGsm, blocks, &gsmCount));

    // A block above the largest announced is split, with the same file as a result.
    auto long1 = Tone(3000);
    ASSERT_EQ(WriteFile(dir.Path() / "split.wav", kGsm, long1, {6000}, 500), Platform::S_OK);
    ASSERT_EQ(WriteFile(dir.Path() / "pieces.wav", kGsm, long1, std::vector<std::size_t>(12, 500), 500), Platform::S_OK);
    EXPECT_EQ(Load(dir.Path() / "split.wav"), Load(dir.Path() / "pieces.wav"));
}

// A file read while it is still written (a dictation taken as soon as its request closed)
// holds a header that tells what is there: after each block, the file is the file of what
// was written so far, without the padding and "fact" its close adds.
TEST(CallEventHubWaveOutput, AFileReadBeforeItsCloseHoldsWhatWasWrittenSoFar)
{
    Testing::TempDirectory dir;
    const auto file = dir.Path() / "growing.wav";
    const auto tone = Tone(300);
    for (const auto& [name, format] : {std::pair{"PCM", kPcm}, std::pair{"A-law", kAlaw}}) {
        SCOPED_TRACE(name);
        auto out = CreateMmOutputFile();
        ASSERT_EQ(out->Initialize(kPcm.data(), std::uint32_t(kPcm.size()), 2400, Bstr::FromUtf8(file.string()),
                                  format.data(), std::uint32_t(format.size())),
                  Platform::S_OK);
        Bytes data;
        for (std::size_t at = 0; at < tone.size(); at += 100) {
            ASSERT_EQ(out->WriteSample(AsBytes(tone.data() + at), 200), Platform::S_OK);
            if (format == kPcm)
                data.insert(data.end(), AsBytes(tone.data() + at), AsBytes(tone.data() + at) + 200);
            else
                for (std::size_t i = at; i < at + 100; ++i)
                    data.push_back(Platform::Media::LinearToAlaw(tone[i]));
            EXPECT_EQ(Load(file), Golden(format, data, nullptr)) << data.size() << " bytes written";
        }
        EXPECT_EQ(out->Close(), Platform::S_OK);
    }
}

TEST(CallEventHubWaveOutput, SoxReadsTheFilesBackAsWritten)
{
    Testing::TempDirectory dir;
    auto tone = Tone(8000);
    for (auto [name, format] : {std::pair{"alaw.wav", kAlaw}, std::pair{"mulaw.wav", kMulaw}, std::pair{"gsm.wav", kGsm}}) {
        auto file = dir.Path() / name;
        ASSERT_EQ(WriteFile(file, format, tone, {2400}), Platform::S_OK);
        auto raw = (dir.Path() / "out.raw").string();
        Testing::ProgramRun run =
            Testing::RunProgram("sox", {file.string(), "-t", "raw", "-e", "signed", "-b", "16", "-L", raw});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Bytes bytes = Load(raw);
        std::vector<std::int16_t> got(bytes.size() / 2);
        std::memcpy(got.data(), bytes.data(), got.size() * 2);
        ASSERT_EQ(got.size(), tone.size()) << name;
        if (format == kGsm) {
            double signal = 0, noise = 0;
            for (std::size_t i = 0; i < tone.size(); ++i) {
                signal += double(tone[i]) * tone[i];
                noise += (double(tone[i]) - got[i]) * (double(tone[i]) - got[i]);
            }
            EXPECT_GT(10 * std::log10(signal / noise), 8.0);
        } else {
            for (std::size_t i = 0; i < tone.size(); ++i) {
                std::int16_t want = format == kAlaw ? Platform::Media::AlawToLinear(Platform::Media::LinearToAlaw(tone[i]))
                                                    : Platform::Media::UlawToLinear(Platform::Media::LinearToUlaw(tone[i]));
                ASSERT_EQ(got[i], want) << name << " sample " << i;
            }
        }
    }
}

TEST(CallEventHubWaveOutput, WrongOrderAndBadFormatsAreRefusedWithTheirText)
{
    Testing::TempDirectory dir;
    const Bstr name = Bstr::FromUtf8((dir.Path() / "x.wav").string());
    const std::uint8_t two[2] = {1, 2};

    auto out = CreateMmOutputFile();
    EXPECT_EQ(out->WriteSample(two, 2), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_OutFile.IsActive()");
    Platform::ComPtr<Platform::ISupportErrorInfo> support;
    ASSERT_EQ(out->QueryInterface(Platform::IidOf<Platform::ISupportErrorInfo>(), support.PutVoid()), Platform::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID__IMmOutputFile), Platform::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(Platform::IidOf<Platform::IUnknown>()), Platform::S_FALSE);

    Bytes alawSource = kAlaw, nibbles = Format(1, 4000, 1, 4);
    struct Case {
        const Bytes* src;
        std::uint32_t srcLen;
        std::uint32_t destLen;
        HRESULT hr;
        const char* text;
    };
    const Case cases[] = {
        {&kPcm, 17, 18, Platform::E_FAIL, "Assertion failed - dwSrcWFLen >= sizeof( WAVEFORMATEX )"},
        {&kPcm, 18, 17, Platform::E_FAIL, "Assertion failed - dwDestWFLen >= sizeof( WAVEFORMATEX )"},
        {&alawSource, 18, 18, Platform::E_FAIL, "Assertion failed - pSrcWFX->wFormatTag == WAVE_FORMAT_PCM"},
        {&nibbles, 18, 18, Platform::E_INVALIDARG, "Assertion failed - pSrcWFX->wBitsPerSample >= 8"},
    };
    for (const Case& c : cases) {
        auto file = CreateMmOutputFile();
        EXPECT_EQ(file->Initialize(c.src->data(), c.srcLen, 2400, name, kAlaw.data(), c.destLen), c.hr) << c.text;
        EXPECT_EQ(Testing::ErrorDescription(), c.text);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "x.wav"));

    // A folder that is not there: the system's error as 0x8007xxxx (file not found).
    auto lost = CreateMmOutputFile();
    EXPECT_EQ(lost->Initialize(kPcm.data(), 18, 2400, Bstr::FromUtf8((dir.Path() / "no" / "x.wav").string()),
                               kAlaw.data(), 18),
              Platform::HRESULT_FROM_WIN32(2));

    // Open once only; length 0 writes nothing; Close twice is harmless.
    ASSERT_EQ(out->Initialize(kPcm.data(), 18, 2400, name, kPcm.data(), 18), Platform::S_OK);
    EXPECT_EQ(out->Initialize(kPcm.data(), 18, 2400, name, kPcm.data(), 18), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - !m_OutFile.IsActive()");
    EXPECT_EQ(out->WriteSample(two, 0), Platform::S_OK);
    EXPECT_EQ(out->Close(), Platform::S_OK);
    EXPECT_EQ(out->Close(), Platform::S_OK);
    EXPECT_EQ(Load(dir.Path() / "x.wav"), Golden(kPcm, {}, nullptr));
}
