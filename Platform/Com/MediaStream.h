// Media streaming buffers as a client and a media stream exchange them: a memory block with
// the part of it that holds data, and the audio form of it, which also carries its wave
// format.
#pragma once
#include "Platform/Com/MediaType.h"
#include "Platform/Com/Unknown.h"

#include <cstdint>

namespace Platform {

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
