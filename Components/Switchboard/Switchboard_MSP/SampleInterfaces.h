// The interfaces between a stream's samples and its data path, inside the module only.
// A sample hands its buffer to the sink that the stream it is attached to gives it; the
// sink completes it (Confirm) once the low-level filter reported the buffer.
#pragma once
#include "Platform/Com/MediaStream.h"
#include "Platform/Com/MediaType.h"
#include "Platform/Com/Unknown.h"

#include <cstdint>

namespace KELvo::Msp {

using Platform::HRESULT;

using Platform::MS_S_ENDOFSTREAM;

struct _ISamplesSink;

struct _ISample : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{6B0C9E51-3B0D-4E53-9C8A-0D5C1E2B7A41}");
    virtual HRESULT GetInfo(std::uint32_t* length, std::uint8_t** buffer, std::uint32_t* valid) = 0;
    // The sample is done: its status and the bytes of its buffer that are valid.
    virtual HRESULT Confirm(HRESULT status, std::uint32_t valid) = 0;
    virtual HRESULT SetSink(_ISamplesSink* sink) = 0;

protected:
    ~_ISample() = default;
};

struct _ISamplesSink : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{6B0C9E52-3B0D-4E53-9C8A-0D5C1E2B7A41}");
    virtual HRESULT Submit(_ISample* sample) = 0;
    virtual HRESULT Remove(_ISample* sample) = 0;

protected:
    ~_ISamplesSink() = default;
};

// Keeps a terminal's sample without keeping it alive: hands out its first, strong reference
// once, then the sample only while something else still holds it.
struct _ISampleHolder : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{7B7ABDC2-2588-4A17-A1A8-888FBE262624}");
    virtual HRESULT GetSample(_ISample** sample) = 0;

protected:
    ~_ISampleHolder() = default;
};

struct _IStreamConnectionInit : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{6B0C9E53-3B0D-4E53-9C8A-0D5C1E2B7A41}");
    virtual HRESULT SetFormat(const Platform::WAVEFORMATEX* format) = 0;

protected:
    ~_IStreamConnectionInit() = default;
};

} // namespace KELvo::Msp
