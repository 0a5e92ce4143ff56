/*
 * Releases what a media type owns; clearing each member afterwards makes a second call do nothing.
 */
#include "Platform/Com/MediaType.h"

#include "Platform/Com/TaskMemory.h"

namespace Platform {

void FreeMediaType(AM_MEDIA_TYPE& type) noexcept
{
    CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

} // namespace Platform
