#pragma once
// The one audio format of the provider's stream players and recorders, and their low-level
// objects: 8 kHz, 16-bit, mono PCM.
#include "Platform/Com/MediaType.h"

namespace VoxcoreBridge {

// The format at `index` (only 0): the format block comes from the task allocator and is the
// caller's to free. E_POINTER for a null type, E_INVALIDARG for another index, E_OUTOFMEMORY.
Platform::HRESULT GetStreamFormat(Platform::ULONG index, Platform::AM_MEDIA_TYPE* type);
// S_OK for a wave format of PCM at 8 kHz (channels and sample size are not looked at),
// E_INVALIDARG for anything else.
Platform::HRESULT CheckStreamFormat(const Platform::AM_MEDIA_TYPE* type);

} // namespace VoxcoreBridge
