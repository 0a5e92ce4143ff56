// The one format of the provider's players and recorders, as GetFormat hands it out and
// CheckFormat accepts it.
#include "Components/MediaServer/Provider/StreamFormat.h"
#include "Platform/Com/TaskMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Platform;
using VoxcoreBridge::CheckStreamFormat;
using VoxcoreBridge::GetStreamFormat;

TEST(ProviderStreamFormatTest, TheOneFormatIsEightKilohertzSixteenBitMonoPcm)
{
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(GetStreamFormat(0, &type), S_OK);
    EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(type.bFixedSizeSamples, 1);
    EXPECT_EQ(type.bTemporalCompression, 1);
    EXPECT_EQ(type.lSampleSize, 2u);
    EXPECT_EQ(type.formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(type.pUnk, nullptr);
    ASSERT_EQ(type.cbFormat, 18u);
    WAVEFORMATEX wave;
    std::memcpy(&wave, type.pbFormat, sizeof wave);
    EXPECT_EQ(wave.wFormatTag, 1);
    EXPECT_EQ(wave.nChannels, 1);
    EXPECT_EQ(wave.nSamplesPerSec, 8000u);
    EXPECT_EQ(wave.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(wave.nBlockAlign, 2);
    EXPECT_EQ(wave.wBitsPerSample, 16);
    EXPECT_EQ(wave.cbSize, 0);
    EXPECT_EQ(CheckStreamFormat(&type), S_OK);
    FreeMediaType(type); // the caller's block, from the task allocator

    EXPECT_EQ(GetStreamFormat(1, &type), E_INVALIDARG);
    EXPECT_EQ(GetStreamFormat(0, nullptr), E_POINTER);
}

TEST(ProviderStreamFormatTest, CheckFormatLooksAtTheRateAndTheTagOnly)
{
    struct Case {
        const char* name;
        WAVEFORMATEX wave;
        GUID formattype;
        std::uint32_t cbFormat;
        HRESULT result;
    };
    const Case cases[] = {
        {"8 kHz 8-bit stereo PCM", {1, 2, 8000, 16000, 4, 8, 0}, FORMAT_WaveFormatEx, 18, S_OK},
        {"16 kHz", {1, 1, 16000, 32000, 2, 16, 0}, FORMAT_WaveFormatEx, 18, E_INVALIDARG},
        {"A-law", {6, 1, 8000, 8000, 1, 8, 0}, FORMAT_WaveFormatEx, 18, E_INVALIDARG},
        {"short block", {1, 1, 8000, 16000, 2, 16, 0}, FORMAT_WaveFormatEx, 16, E_INVALIDARG},
        {"other format type", {1, 1, 8000, 16000, 2, 16, 0}, MEDIATYPE_Audio, 18, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WAVEFORMATEX wave = c.wave;
        AM_MEDIA_TYPE type{MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 1, 0, 2, c.formattype, nullptr, c.cbFormat,
                           reinterpret_cast<std::uint8_t*>(&wave)};
        EXPECT_EQ(CheckStreamFormat(&type), c.result);
    }
    EXPECT_EQ(CheckStreamFormat(nullptr), E_INVALIDARG);
}

} // namespace
