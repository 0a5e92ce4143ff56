// Media streaming buffers as a client and a media stream exchange them: a memory block with
// the part of it that holds data, and the audio form of it, which also carries its wave
// format.
#pragma once
#include "Platform/Com/MediaType.h"
#include "Platform/Com/Unknown.h"

#include <cstdint>

namespace Platform::Sync {
class Event;
}

namespace Platform {

struct IStreamSample;

enum STREAM_TYPE : std::uint32_t { STREAMTYPE_READ = 0, STREAMTYPE_WRITE = 1, STREAMTYPE_TRANSFORM = 2 };
using MSPID = GUID;

// Update: return at once rather than wait for the completion; repeat the update on completion.
inline constexpr std::uint32_t SSUPDATE_ASYNC = 1;
inline constexpr std::uint32_t SSUPDATE_CONTINUOUS = 2;
// CompletionStatus: wait for the completion; take a queued sample back first.
inline constexpr std::uint32_t COMPSTAT_NOUPDATEOK = 1;
inline constexpr std::uint32_t COMPSTAT_WAIT = 2;
inline constexpr std::uint32_t COMPSTAT_ABORT = 4;

inline constexpr HRESULT MS_S_PENDING = 0x00040001;
inline constexpr HRESULT MS_S_ENDOFSTREAM = 0x00040003;
inline constexpr HRESULT MS_E_BUSY = static_cast<HRESULT>(0x80040406);
// An update that asks for what samples do not do (a completion routine, continuous updates).
inline constexpr HRESULT MS_E_UPDATE_NOT_SUPPORTED = static_cast<HRESULT>(0x80004021);

// A stream of samples a client allocates, fills or reads, and hands back (Update).
struct IMediaStream : IUnknown {
    static constexpr GUID iid = MakeGuid("{269C049C-EF55-4E5C-8EE7-D653C777B8CD}");
    virtual HRESULT GetMultiMediaStream(IUnknown** multiMediaStream) = 0;
    // Each output may be null.
    virtual HRESULT GetInformation(MSPID* purpose, STREAM_TYPE* type) = 0;
    virtual HRESULT SetSameFormat(IMediaStream* streamWithFormat, std::uint32_t flags) = 0;
    virtual HRESULT AllocateSample(std::uint32_t flags, IStreamSample** sample) = 0;
    virtual HRESULT CreateSharedSample(IStreamSample* existing, std::uint32_t flags, IStreamSample** sample) = 0;
    virtual HRESULT SendEndOfStream(std::uint32_t flags) = 0;

protected:
    ~IMediaStream() = default;
};
inline constexpr GUID IID_IMediaStream = IMediaStream::iid;

struct IStreamSample : IUnknown {
    static constexpr GUID iid = MakeGuid("{2F9A82E4-4A35-4DE9-8CA8-18C5E7E2074D}");
    using CompletionRoutine = void (*)(std::uintptr_t data);
    virtual HRESULT GetMediaStream(IMediaStream** stream) = 0;
    virtual HRESULT GetSampleTimes(std::int64_t* start, std::int64_t* end, std::int64_t* current) = 0;
    virtual HRESULT SetSampleTimes(const std::int64_t* start, const std::int64_t* end) = 0;
    // Hands the sample to its stream; `event` (may be null) is set once when it completes.
    virtual HRESULT Update(std::uint32_t flags, Sync::Event* event, CompletionRoutine routine, std::uintptr_t data) = 0;
    virtual HRESULT CompletionStatus(std::uint32_t flags, std::uint32_t milliseconds) = 0;

protected:
    ~IStreamSample() = default;
};
inline constexpr GUID IID_IStreamSample = IStreamSample::iid;

struct IMemoryData : IUnknown {
    static constexpr GUID iid = MakeGuid("{42BA64E2-F900-43DA-8B85-5F4E4C0E0D41}");
    // Takes the caller's block (which stays the caller's); nothing of it holds data yet.
    virtual HRESULT SetBuffer(std::uint32_t length, std::uint8_t* buffer, std::uint32_t flags) = 0;
    // Each output may be null.
    virtual HRESULT GetInfo(std::uint32_t* length, std::uint8_t** buffer, std::uint32_t* actual) = 0;
    // How many bytes hold data; E_INVALIDARG beyond the block.
    virtual HRESULT SetActual(std::uint32_t actual) = 0;

protected:
    ~IMemoryData() = default;
};
inline constexpr GUID IID_IMemoryData = IMemoryData::iid;

struct IAudioData : IMemoryData {
    static constexpr GUID iid = MakeGuid("{BEFD557E-BB47-4CBB-A556-32153AF909E0}");
    virtual HRESULT GetFormat(WAVEFORMATEX* format) = 0;
    virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;

protected:
    ~IAudioData() = default;
};
inline constexpr GUID IID_IAudioData = IAudioData::iid;

} // namespace Platform
