// The data path of a stream: between the samples of the client's terminal and the
// low-level player or recorder filter bound to the stream's resource.
//
// The sink hands each submitted sample's buffer to the filter under a cookie and completes
// the sample when the filter reports that cookie; while paused it queues samples instead.
// Stop drains it: queued samples complete as end of stream, and it waits for the buffers
// the filter still holds - at most kStopPatience on the module clock. A filter that keeps
// buffers longer is written to the event log and released (it never hears of them again),
// and their samples complete with E_ABORT, so a broken filter cannot hold the stream's
// control queue, the terminal and the player behind it for ever. A filter whose own Stop
// fails is released the same way (and the failure raised), so the next bind can proceed.
//
// Lock order: a sample's own lock before the sink's lock. Samples call Submit and Remove
// holding their lock, so the sink completes samples only after leaving its lock - except
// a sample whose hand-over fails inside Submit, whose lock the calling thread holds.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Switchboard_MSP/SampleInterfaces.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/MediaFilter.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace KELvo::Msp {

using Platform::ComPtr;

// The Switchboard call, the bound filter and the resource it serves.
class CLowLevelFilter {
public:
    void SetCall(ISwitchboardCall* call) { call_ = call; }
    ISwitchboardCall* Call() const { return call_.Get(); }
    bool IsInitialized() const { return player_ || recorder_; }
    bool IsRecorder() const { return recorder_ != nullptr; }

protected:
    // The wrappers use the player when it is bound, else the recorder; failures are raised
    // with the filter's error information.
    void FilterSetFormat(const Platform::AM_MEDIA_TYPE* type);
    void FilterPush(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie);
    void FilterStop();
    // Stops the filter and takes the sink from it (results ignored), drops it, and gives
    // the resource back to the call.
    void ReleaseAll();

    ComPtr<ISwitchboardCall> call_;
    ComPtr<Platform::ILowLevelPlayer> player_;
    ComPtr<Platform::ILowLevelRecorder> recorder_;
    ComPtr<Platform::IUnknown> resource_;
};

class CSampleSinkImpl : public CLowLevelFilter {
public:
    static constexpr std::chrono::seconds kStopPatience{10};

    CSampleSinkImpl();
    virtual ~CSampleSinkImpl();
    CSampleSinkImpl(const CSampleSinkImpl&) = delete;
    CSampleSinkImpl& operator=(const CSampleSinkImpl&) = delete;

    // _ISamplesSink
    HRESULT Submit(_ISample* sample);
    HRESULT Remove(_ISample* sample);
    // _IStreamConnectionInit
    HRESULT SetFormat(const Platform::WAVEFORMATEX* format);

    // The stream's operations, on its control queue; failures are raised.
    void Bind(Platform::ILowLevelPlayer* player, Platform::IUnknown* resource);
    void Bind(Platform::ILowLevelRecorder* recorder, Platform::IUnknown* resource);
    void Start();
    void SetPaused(bool paused);
    // The end-of-stream drain; whether the filter holds nothing.
    bool Drain();
    void Stop();
    // A buffer completion, on the stream's completion queue; whether draining has ended.
    bool OnSampleReply(std::uint32_t cookie, std::uint32_t value);
    // On the control queue: whether the data path opened by the last Start has drained to
    // its end of stream and the filter holds nothing. A stop, or a start since, ends that.
    bool Drained();

    // The name the event log gives the stream.
    void SetSinkName(std::string name) { name_ = std::move(name); }
    // For tests: the cookie handed out last.
    void SetLastCookie(std::uint32_t cookie);
    std::uint32_t LastCookie();

private:
    void BindFilter(Platform::ILowLevelPlayer* player, Platform::ILowLevelRecorder* recorder,
                    Platform::IUnknown* resource);
    // Under the lock; the failure of the hand-over (the sample is not completed here).
    HRESULT HandOver(_ISample* sample);
    void SetIdle(bool idle);

    std::map<std::uint32_t, ComPtr<_ISample>> pending_;
    std::deque<ComPtr<_ISample>> queued_;
    std::mutex mutex_; // guards every field of the sink
    std::condition_variable idleChanged_;
    bool idle_ = true;
    bool draining_ = true;
    bool started_ = false;
    bool paused_ = false;
    std::uint32_t lastCookie_ = 0;
    std::string name_;
};

} // namespace KELvo::Msp
