// What a client sets on a media streaming terminal before it streams: the audio format
// (as a media type record, which the type library cannot describe) and the buffers the
// terminal's samples get.
#pragma once
#include "Platform/Com/MediaType.h"
#include "Platform/Com/Unknown.h"

#include <cstdint>

namespace Platform::Telephony {

struct ITAMMediaFormat : IUnknown {
    static constexpr GUID iid = MakeGuid("{25A31534-A4C1-48DE-A3B3-FD9A32984C27}");
    // A new record and format block from the task allocator; the caller frees both.
    virtual HRESULT get_MediaFormat(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT put_MediaFormat(const AM_MEDIA_TYPE* type) = 0;

protected:
    ~ITAMMediaFormat() = default;
};

struct ALLOCATOR_PROPERTIES {
    std::int32_t cBuffers;
    std::int32_t cbBuffer;
    std::int32_t cbAlign;
    std::int32_t cbPrefix;
};

struct ITAllocatorProperties : IUnknown {
    static constexpr GUID iid = MakeGuid("{6BE4E888-8BC4-44F8-94D2-77E500E96494}");
    virtual HRESULT SetAllocatorProperties(const ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT SetAllocateBuffers(bool allocate) = 0;
    virtual HRESULT GetAllocateBuffers(bool* allocate) = 0;
    virtual HRESULT SetBufferSize(std::uint32_t size) = 0;
    virtual HRESULT GetBufferSize(std::uint32_t* size) = 0;

protected:
    ~ITAllocatorProperties() = default;
};

} // namespace Platform::Telephony
