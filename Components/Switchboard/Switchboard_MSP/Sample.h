// A terminal's sample: the client's handle on one buffer (IStreamSample, IMemoryData) and the
// sink's (_ISample). Update hands it to the sink of the stream it is attached to; the sink
// confirms it when the filter is done with its buffer. Its lock is taken again by the same
// thread when the sink completes a failed hand-over inside Update, so it is recursive; the
// waits for completion run on the module clock.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/Switchboard_MSP/SampleInterfaces.h"
#include "Components/Switchboard/Switchboard_MSP/SampleMachine.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/MediaStream.h"
#include "Platform/Com/Object.h"
#include "Platform/Sync/KernelObjects.h"

#include <condition_variable>
#include <mutex>

namespace KELvo::Msp {

class CSampleHolder;

class CSample final : public Platform::ComObject<CSample, Platform::IStreamSample, Platform::IMemoryData, _ISample> {
public:
    static constexpr bool aggregatable = false;

    CSample(Platform::IAudioData* data, Platform::IMediaStream* stream, CSampleHolder* holder);
    ~CSample() override;

    // IStreamSample
    HRESULT GetMediaStream(Platform::IMediaStream** stream) override;
    HRESULT GetSampleTimes(std::int64_t*, std::int64_t*, std::int64_t*) override { return Platform::E_NOTIMPL; }
    HRESULT SetSampleTimes(const std::int64_t*, const std::int64_t*) override { return Platform::E_NOTIMPL; }
    HRESULT Update(std::uint32_t flags, Platform::Sync::Event* event, CompletionRoutine routine,
                   std::uintptr_t data) override;
    HRESULT CompletionStatus(std::uint32_t flags, std::uint32_t milliseconds) override;
    // IMemoryData, the buffer's
    HRESULT SetBuffer(std::uint32_t length, std::uint8_t* buffer, std::uint32_t flags) override;
    HRESULT GetInfo(std::uint32_t* length, std::uint8_t** buffer, std::uint32_t* actual) override;
    HRESULT SetActual(std::uint32_t actual) override;
    // _ISample
    HRESULT Confirm(HRESULT status, std::uint32_t valid) override;
    HRESULT SetSink(_ISamplesSink* sink) override;

    SampleState State();

private:
    // First, so that it goes last: the module stays loaded while any of the object runs.
    CModuleLock moduleLock_;
    void SetDone(bool done);
    // Whether the sample completed within the time (0xFFFFFFFF: no limit) on the module clock.
    bool WaitDone(std::uint32_t milliseconds);

    std::recursive_mutex mutex_; // guards the fields below
    CSampleSM machine_;
    HRESULT status_ = Platform::E_ABORT;
    Platform::Sync::Event callerEvent_;
    Platform::ComPtr<_ISamplesSink> sink_;
    const Platform::ComPtr<Platform::IAudioData> data_;
    const Platform::ComPtr<Platform::IMediaStream> stream_;
    const Platform::ComPtr<CSampleHolder> holder_;

    std::mutex doneMutex_; // the done event: guards done_
    std::condition_variable doneChanged_;
    bool done_ = true;
};

class CSampleHolder final : public Platform::ComObject<CSampleHolder, _ISampleHolder> {
public:
    static constexpr bool aggregatable = false;

    // A holder with a new sample over the buffer, for the terminal's list.
    static Platform::ComPtr<CSampleHolder> Create(Platform::IAudioData* data, Platform::IMediaStream* stream);

    HRESULT GetSample(_ISample** sample) override;
    // The sample's last reference is gone: it is being destroyed.
    void Forget(CSample* sample);

private:
    // First, so that it goes last: the module stays loaded while any of the object runs.
    CModuleLock moduleLock_;
    std::mutex mutex_; // guards the fields below
    Platform::ComPtr<_ISample> first_;
    CSample* weak_ = nullptr;
};

} // namespace KELvo::Msp
