// A sample's buffer: its own block freed with it, a client's block adopted and never freed,
// the valid length bounded by the block, the wave format copied in and out.
#include "Components/Switchboard/Switchboard_MSP/AudioData.h"
#include "Platform/Com/TaskMemory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace KELvo::Msp::Tests {
namespace {

TEST(MspAudioData, ItsOwnBlockOrTheClientsAndTheValidLengthWithinIt)
{
    const Platform::WAVEFORMATEX pcm{Platform::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    auto* own = static_cast<std::uint8_t*>(Platform::CoTaskMemAlloc(16));
    ASSERT_TRUE(own);
    auto data = CAudioData::Make(own, 16, pcm);
    std::uint32_t length = 0, actual = 9;
    std::uint8_t* buffer = nullptr;
    ASSERT_EQ(data->GetInfo(&length, &buffer, &actual), Platform::S_OK);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(buffer, own);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(data->GetInfo(nullptr, nullptr, nullptr), Platform::S_OK);

    EXPECT_EQ(data->SetActual(17), Platform::E_INVALIDARG);
    ASSERT_EQ(data->SetActual(16), Platform::S_OK);
    data->GetInfo(nullptr, nullptr, &actual);
    EXPECT_EQ(actual, 16u);

    // The client's block replaces the own one (freed now: LeakSanitizer would see it else)
    // and is never freed by the sample.
    std::uint8_t client[4] = {};
    ASSERT_EQ(data->SetBuffer(4, client, 0), Platform::S_OK);
    data->GetInfo(&length, &buffer, &actual);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(buffer, client);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(data->SetActual(5), Platform::E_INVALIDARG);

    Platform::WAVEFORMATEX format{};
    ASSERT_EQ(data->GetFormat(&format), Platform::S_OK);
    EXPECT_EQ(format.nSamplesPerSec, 8000u);
    Platform::WAVEFORMATEX other{3, 2, 44100, 352800, 8, 32, 0};
    ASSERT_EQ(data->SetFormat(&other), Platform::S_OK); // copied without checks
    data->GetFormat(&format);
    EXPECT_EQ(format.wFormatTag, 3);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(data->GetFormat(nullptr), Platform::E_POINTER);

    // A sample made without a block owns none.
    auto empty = CAudioData::Make(nullptr, 0, pcm);
    empty->GetInfo(&length, &buffer, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer, nullptr);
}

} // namespace
} // namespace KELvo::Msp::Tests
