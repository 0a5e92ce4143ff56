// Low-level media filters: the objects that move audio buffers between a client and a
// stream player or stream recorder resource. A resource names the class of its filter
// (IStreamFilterInfo); the client makes that class in process, binds it to the resource
// (Init), gives it a notification sink and pushes buffers, each with a cookie. The filter
// reports every buffer it was given back through the sink, on a thread of its own, also
// after Stop; once it reported a buffer it never touches it again.
#pragma once
#include "Platform/Com/MediaType.h"
#include "Platform/Com/Unknown.h"

#include <cstdint>

namespace Platform {

// Answered by the resources that a low-level filter serves.
struct IStreamFilterInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{E34BD768-9145-4C02-B819-6A63EF6294ED}");
    virtual HRESULT get_FilterCLSID(GUID* ret) = 0;

protected:
    ~IStreamFilterInfo() = default;
};
inline constexpr GUID IID_IStreamFilterInfo = IStreamFilterInfo::iid;

// The player's buffers hold audio to play (Push's size is the valid bytes); cookie 0 with
// no buffer marks the end of the data, and is reported like a buffer.
struct ILowLevelPlayer : IUnknown {
    static constexpr GUID iid = MakeGuid("{D1A2B188-82E3-41A1-BE3B-D7F1F86C8603}");
    // Takes the resource's IStreamPlayer and starts it; the start's result.
    virtual HRESULT Init(IUnknown* resource) = 0;
    // Keeps the ILowLevelPlayerEventNotification of the sink; null drops it.
    virtual HRESULT SetSink(IUnknown* sink) = 0;
    // The filter's own format; reserved must be null. The caller frees the format block.
    virtual HRESULT GetFormat(const void* reserved, AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetFormat(const AM_MEDIA_TYPE* type) = 0;
    // Without an active resource the buffer is reported back at once: E_UNEXPECTED.
    virtual HRESULT Push(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie) = 0;
    // Stops the resource; the buffers still held are reported afterwards.
    virtual HRESULT Stop() = 0;

protected:
    ~ILowLevelPlayer() = default;
};
inline constexpr GUID IID_ILowLevelPlayer = ILowLevelPlayer::iid;

// The recorder's buffers are room to fill (Push's size is the room); each is reported with
// the bytes written into it.
struct ILowLevelRecorder : IUnknown {
    static constexpr GUID iid = MakeGuid("{D94B97B4-7970-42FB-8D03-DB604AB574E5}");
    // Takes the resource's IStreamRecorder and starts it; the start's result.
    virtual HRESULT Init(IUnknown* resource) = 0;
    // Keeps the ILowLevelRecorderEventNotification of the sink; null drops it.
    virtual HRESULT SetSink(IUnknown* sink) = 0;
    virtual HRESULT GetFormat(const void* reserved, AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetFormat(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Push(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie) = 0;
    virtual HRESULT Stop() = 0;

protected:
    ~ILowLevelRecorder() = default;
};
inline constexpr GUID IID_ILowLevelRecorder = ILowLevelRecorder::iid;

struct ILowLevelPlayerEventNotification : IUnknown {
    static constexpr GUID iid = MakeGuid("{2B9E4426-1BE2-44EE-B9AF-F64DB625445C}");
    // A buffer is done with: played (S_OK) or handed back unplayed (a failure).
    virtual HRESULT OnBufferComplete(std::uint32_t cookie, HRESULT status) = 0;
    virtual HRESULT OnQueueEmpty() = 0;

protected:
    ~ILowLevelPlayerEventNotification() = default;
};
inline constexpr GUID IID_ILowLevelPlayerEventNotification = ILowLevelPlayerEventNotification::iid;

struct ILowLevelRecorderEventNotification : IUnknown {
    static constexpr GUID iid = MakeGuid("{0FBBB1D6-5D99-47D3-AE17-847913129DFB}");
    // A buffer is done with, `bytes` of it written.
    virtual HRESULT OnBufferComplete(std::uint32_t cookie, std::uint32_t bytes, HRESULT status) = 0;
    virtual HRESULT OnQueueEmpty() = 0;

protected:
    ~ILowLevelRecorderEventNotification() = default;
};
inline constexpr GUID IID_ILowLevelRecorderEventNotification = ILowLevelRecorderEventNotification::iid;

} // namespace Platform
