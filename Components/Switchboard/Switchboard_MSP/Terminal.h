// The media streaming terminal through which a client writes (capture) or reads (render)
// a call's audio: selected on a stream, it hands the stream its wave format when the data
// path opens and attaches every sample it allocated to the stream's sink while it is open.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/Switchboard_MSP/StreamInterfaces.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/MediaStream.h"
#include "Platform/Com/MediaType.h"
#include "Platform/Com/Object.h"
#include "Platform/Telephony/MediaTerminal.h"
#include "Platform/Telephony/Telephony.h"

#include <list>
#include <mutex>

namespace KELvo::Msp {

inline constexpr Platform::GUID CLSID_MediaStreamTerminal = Platform::MakeGuid("{E2F7AEF7-4971-11D1-A671-006097C9A2E8}");
inline constexpr Platform::GUID MSPID_PrimaryAudio = Platform::MakeGuid("{A35FF56B-9FDA-11D0-8FDF-00C04FD9189D}");

class CSwitchboardTerminal final
    : public Platform::ComObject<CSwitchboardTerminal, Platform::DispatchImpl<ITTerminal>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ITTerminal>>,
                                 Platform::Telephony::ITAMMediaFormat, Platform::IMediaStream,
                                 Platform::Telephony::ITAllocatorProperties, Platform::ISupportErrorInfo,
                                 _IStreamConnector> {
public:
    static constexpr bool aggregatable = false;

    CSwitchboardTerminal(const Platform::GUID& terminalClass, std::int32_t mediaType, TERMINAL_DIRECTION direction);

    // ITTerminal
    HRESULT get_Name(Platform::Bstr* name) override;
    HRESULT get_State(Platform::Telephony::TERMINAL_STATE* state) override;
    HRESULT get_TerminalType(Platform::Telephony::TERMINAL_TYPE* type) override;
    HRESULT get_TerminalClass(Platform::Bstr* terminalClass) override;
    HRESULT get_MediaType(std::int32_t* mediaType) override;
    HRESULT get_Direction(TERMINAL_DIRECTION* direction) override;
    // ITAMMediaFormat
    HRESULT get_MediaFormat(Platform::AM_MEDIA_TYPE** type) override;
    HRESULT put_MediaFormat(const Platform::AM_MEDIA_TYPE* type) override;
    // IMediaStream
    HRESULT GetMultiMediaStream(Platform::IUnknown** multiMediaStream) override;
    HRESULT GetInformation(Platform::MSPID* purpose, Platform::STREAM_TYPE* type) override;
    HRESULT SetSameFormat(Platform::IMediaStream*, std::uint32_t) override { return Platform::E_NOTIMPL; }
    HRESULT AllocateSample(std::uint32_t flags, Platform::IStreamSample** sample) override;
    HRESULT CreateSharedSample(Platform::IStreamSample*, std::uint32_t, Platform::IStreamSample**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT SendEndOfStream(std::uint32_t flags) override;
    // ITAllocatorProperties
    HRESULT SetAllocatorProperties(const Platform::Telephony::ALLOCATOR_PROPERTIES* properties) override;
    HRESULT GetAllocatorProperties(Platform::Telephony::ALLOCATOR_PROPERTIES* properties) override;
    HRESULT SetAllocateBuffers(bool allocate) override;
    HRESULT GetAllocateBuffers(bool* allocate) override;
    HRESULT SetBufferSize(std::uint32_t size) override;
    HRESULT GetBufferSize(std::uint32_t* size) override;
    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    // _IStreamConnector
    HRESULT Connect(_IStreamConnectionInit* stream) override;
    HRESULT Disconnect() override;
    HRESULT Start(_IStreamControl* control) override;
    HRESULT Stop() override;

    HRESULT GetWaveFormat(Platform::WAVEFORMATEX* format);
    HRESULT SetWaveFormat(const Platform::WAVEFORMATEX* format);

private:
    // First, so that it goes last: the module stays loaded while any of the object runs.
    CModuleLock moduleLock_;
    // Under the lock: every live sample attached to the sink (a failure is raised), or
    // detached with null; holders of samples that are gone leave the list.
    void AttachSamples(_ISamplesSink* sink);
    void StopLocked();

    const Platform::GUID terminalClass_;
    const std::int32_t mediaType_;
    const TERMINAL_DIRECTION direction_;
    std::mutex mutex_; // guards every field below
    Platform::ComPtr<_IStreamConnectionInit> selected_;
    Platform::ComPtr<_IStreamControl> started_;
    Platform::Telephony::ALLOCATOR_PROPERTIES allocator_{5, 8192, 2, 0};
    Platform::WAVEFORMATEX format_{Platform::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    bool allocateBuffers_ = true;
    std::list<Platform::ComPtr<_ISampleHolder>> holders_;
};

} // namespace KELvo::Msp
