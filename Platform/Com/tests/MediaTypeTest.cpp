#include "Platform/Com/MediaType.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/TaskMemory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using namespace Platform;

namespace {

class CCounted final : public ComObject<CCounted, IUnknown> {};

} // namespace

TEST(MediaType, WaveRecordsKeepTheirLayoutAndTagsMakeSubtypes)
{
    // As format blocks carry them: no padding between or after the members.
    EXPECT_EQ(offsetof(WAVEFORMATEX, nSamplesPerSec), 4u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
    EXPECT_EQ(offsetof(WAVEFORMATEXTENSIBLE, SubFormat), 24u);
    EXPECT_EQ(WaveFormatSubtype(WAVE_FORMAT_PCM), MEDIASUBTYPE_PCM);
    EXPECT_EQ(WaveFormatSubtype(0x11), MakeGuid("{00000011-0000-0010-8000-00AA00389B71}"));
    EXPECT_EQ(WaveFormatSubtype(0xFFFE), MakeGuid("{0000FFFE-0000-0010-8000-00AA00389B71}"));
}

TEST(MediaType, FreeingATypeLetsGoOfItsBlockAndObjectOnce)
{
    ComPtr<CCounted> counted = CCounted::Make();
    AM_MEDIA_TYPE type{};
    type.cbFormat = 18;
    type.pbFormat = static_cast<std::uint8_t*>(CoTaskMemAlloc(18));
    ASSERT_TRUE(type.pbFormat);
    std::memset(type.pbFormat, 0xAB, 18);
    type.pUnk = counted.Get();
    counted->AddRef();
    FreeMediaType(type);
    EXPECT_EQ(type.pbFormat, nullptr);
    EXPECT_EQ(type.cbFormat, 0u);
    EXPECT_EQ(type.pUnk, nullptr);
    FreeMediaType(type); // an empty type: nothing to free
    EXPECT_EQ(counted->AddRef(), 2u);
    counted->Release();

    void* none = CoTaskMemAlloc(0); // still a block of its own
    EXPECT_NE(none, nullptr);
    CoTaskMemFree(none);
    CoTaskMemFree(nullptr);
}
