#include "Components/MediaServer/Provider/StreamFormat.h"

#include "Platform/Com/TaskMemory.h"

#include <cstring>

namespace VoxcoreBridge {

using namespace Platform;

HRESULT GetStreamFormat(ULONG index, AM_MEDIA_TYPE* type)
{
    if (!type) return E_POINTER;
    if (index != 0) return E_INVALIDARG;
    const WAVEFORMATEX wave{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    auto* block = static_cast<std::uint8_t*>(CoTaskMemAlloc(sizeof wave));
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(block, &wave, sizeof wave);
    *type = AM_MEDIA_TYPE{MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 1, 1, 2, FORMAT_WaveFormatEx, nullptr, sizeof wave, block};
    return S_OK;
}

HRESULT CheckStreamFormat(const AM_MEDIA_TYPE* type)
{
    if (!type || type->formattype != FORMAT_WaveFormatEx || type->cbFormat < sizeof(WAVEFORMATEX) || !type->pbFormat)
        return E_INVALIDARG;
    WAVEFORMATEX wave;
    std::memcpy(&wave, type->pbFormat, sizeof wave);
    return wave.nSamplesPerSec == 8000 && wave.wFormatTag == WAVE_FORMAT_PCM ? S_OK : E_INVALIDARG;
}

} // namespace VoxcoreBridge
