// Media types as media filters describe and negotiate them: the wave format record and
// the media type that carries it, with the identifiers of their kinds.
#pragma once
#include "Platform/Com/Guid.h"
#include "Platform/Com/Unknown.h"

#include <cstdint>

namespace Platform {

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The 18-byte wave format record, laid out as it travels in format blocks (no padding).
#pragma pack(push, 2)
struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize; // bytes of format-specific data that follow the record
};
// The extensible form: its real format is SubFormat.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    std::uint16_t wValidBitsPerSample;
    std::uint32_t dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

// A media type; pbFormat (cbFormat bytes) comes from CoTaskMemAlloc and belongs to whoever
// holds the record, who frees it with FreeMediaType.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    std::int32_t bFixedSizeSamples;
    std::int32_t bTemporalCompression;
    std::uint32_t lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    std::uint32_t cbFormat;
    std::uint8_t* pbFormat;
};

inline constexpr GUID MEDIATYPE_Audio = MakeGuid("{73647561-0000-0010-8000-00AA00389B71}");
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("{05589F81-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID MEDIASUBTYPE_PCM = MakeGuid("{00000001-0000-0010-8000-00AA00389B71}");

// The subtype of a wave format tag: {tag-0000-0010-8000-00AA00389B71}.
constexpr GUID WaveFormatSubtype(std::uint16_t tag)
{
    GUID subtype = MEDIASUBTYPE_PCM;
    subtype.Data1 = tag;
    return subtype;
}

// Frees the format block and the pUnk reference of a media type and leaves them empty;
// the record itself stays the caller's.
void FreeMediaType(AM_MEDIA_TYPE& type) noexcept;

} // namespace Platform
