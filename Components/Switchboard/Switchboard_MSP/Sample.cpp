/*
 * Carries a terminal's buffer from the client's Update to the sink of a started stream, and back
 * when Confirm reports it done. The state machine decides whether a call may proceed, and Confirm
 * is accepted only after Update has marked the sample pending. The done flag has its own mutex, so
 * a thread can wait for completion without holding the sample's lock, which Confirm needs. The
 * holder gives access to the sample without owning it after the first request.
 */
#include "Components/Switchboard/Switchboard_MSP/Sample.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo::Msp {

using Platform::HRESULT;

CSample::CSample(Platform::IAudioData* data, Platform::IMediaStream* stream, CSampleHolder* holder)
    : data_(data), stream_(stream), holder_(holder)
{
}

CSample::~CSample()
{
    // Before anything goes: a holder asking now must not hand this sample out.
    if (holder_) holder_->Forget(this);
}

HRESULT CSample::GetMediaStream(Platform::IMediaStream** stream)
{
    if (!stream) return Platform::E_POINTER;
    *stream = stream_.Get();
    // A sample made without a stream answers S_OK with a null pointer; otherwise the caller
    // receives a reference of its own.
    if (*stream) (*stream)->AddRef();
    return Platform::S_OK;
}

void CSample::SetDone(bool done)
{
    std::lock_guard lock(doneMutex_);
    done_ = done;
    if (done) doneChanged_.notify_all();
}

bool CSample::WaitDone(std::uint32_t milliseconds)
{
    Platform::Sync::Clock& clock = ModuleClock();
    const auto deadline = clock.deadlineAfter(milliseconds);
    clock.attach(doneMutex_, doneChanged_);
    bool done;
    {
        std::unique_lock lock(doneMutex_);
        while (!done_ && clock.now() < deadline) clock.waitUntil(lock, doneChanged_, deadline);
        // Read after the loop and still under the lock, so a completion that arrives right at the
        // deadline still counts.
        done = done_;
    }
    clock.detach(doneMutex_, doneChanged_);
    return done;
}

HRESULT CSample::Update(std::uint32_t flags, Platform::Sync::Event* event, CompletionRoutine routine, std::uintptr_t)
{
    if (routine || (flags & Platform::SSUPDATE_CONTINUOUS)) return Platform::MS_E_UPDATE_NOT_SUPPORTED;
    HRESULT submitted;
    {
        std::lock_guard lock(mutex_);
        // A sample of a terminal whose stream is not started is Detached, hence busy too.
        if (!machine_.CanUpdate() || !sink_) return Platform::MS_E_BUSY;
        callerEvent_ = event ? *event : Platform::Sync::Event();
        SetDone(false);
        status_ = Platform::MS_S_PENDING;
        // Pending must be set before Submit: a failed hand-over calls Confirm on this thread,
        // which fails unless the machine is pending.
        machine_.Post(SampleUpdate);
        submitted = sink_->Submit(this);
        // A draining sink returns MS_S_ENDOFSTREAM without confirming, so the sample is completed
        // here; after a failed hand-over the sink has confirmed already and the machine is no
        // longer pending.
        if (submitted != Platform::S_OK && machine_.IsPending()) Confirm(submitted, 0);
    }
    if (flags & Platform::SSUPDATE_ASYNC) return submitted;
    WaitDone(0xFFFFFFFFu);
    std::lock_guard lock(mutex_);
    return status_;
}

HRESULT CSample::CompletionStatus(std::uint32_t flags, std::uint32_t milliseconds)
{
    {
        std::lock_guard lock(mutex_);
        // Taken back from a paused stream's queue it completes at once; a buffer the filter
        // holds completes when the filter is done with it.
        if (machine_.IsPending() && (flags & Platform::COMPSTAT_ABORT) && sink_) sink_->Remove(this);
        // Remove may have confirmed the sample on this thread, so the state is read again. A
        // sample never updated reports its initial E_ABORT.
        if (!machine_.IsPending()) return status_;
    }
    if ((flags & Platform::COMPSTAT_WAIT) && WaitDone(milliseconds)) {
        std::lock_guard lock(mutex_);
        return status_;
    }
    return Platform::MS_S_PENDING;
}

HRESULT CSample::SetBuffer(std::uint32_t length, std::uint8_t* buffer, std::uint32_t flags)
{
    return data_->SetBuffer(length, buffer, flags);
}

HRESULT CSample::GetInfo(std::uint32_t* length, std::uint8_t** buffer, std::uint32_t* actual)
{
    return data_->GetInfo(length, buffer, actual);
}

HRESULT CSample::SetActual(std::uint32_t actual)
{
    return data_->SetActual(actual);
}

HRESULT CSample::Confirm(HRESULT status, std::uint32_t valid)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(mutex_);
        if (!machine_.CanConfirm()) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - CanConfirm()");
        const HRESULT actual = data_->SetActual(valid);
        machine_.Post(SampleConfirm);
        // A failure to record the valid bytes replaces a successful status; a failed status is
        // kept as it came.
        status_ = Platform::SUCCEEDED(status) && Platform::FAILED(actual) ? actual : status;
        SetDone(true);
        if (callerEvent_) {
            callerEvent_.Set();
            callerEvent_.Close(); // signalled once
        }
        return Platform::S_OK;
    });
}

HRESULT CSample::SetSink(_ISamplesSink* sink)
{
    std::lock_guard lock(mutex_);
    sink_ = sink;
    // Detaching a pending sample leaves it confirmable: Pending goes to PendingDetached, and
    // Confirm then moves it to Detached.
    machine_.Post(sink ? SampleAttach : SampleDetach);
    return Platform::S_OK;
}

SampleState CSample::State()
{
    std::lock_guard lock(mutex_);
    return machine_.State();
}

Platform::ComPtr<CSampleHolder> CSampleHolder::Create(Platform::IAudioData* data, Platform::IMediaStream* stream)
{
    Platform::ComPtr<CSampleHolder> holder = CSampleHolder::Make();
    Platform::ComPtr<CSample> sample = CSample::Make(data, stream, holder.Get());
    std::lock_guard lock(holder->mutex_);
    // The sample counts a reference on the holder, so the holder keeps a raw pointer for later
    // requests; a lasting counted one would keep both alive.
    holder->weak_ = sample.Get();
    holder->first_ = static_cast<_ISample*>(sample.Get());
    return holder;
}

HRESULT CSampleHolder::GetSample(_ISample** sample)
{
    if (!sample) return Platform::E_POINTER;
    std::lock_guard lock(mutex_);
    // Detach passes first_'s reference to the caller without another AddRef, and the next request
    // goes by weak_.
    if (first_) {
        *sample = first_.Detach();
        return Platform::S_OK;
    }
    if (!weak_) return Platform::E_FAIL;
    // A sample whose count has reached zero is being destroyed and is about to forget
    // itself here: it is not handed out, or its taker would use it once it is freed.
    if (!weak_->TryAddRef()) {
        weak_ = nullptr;
        return Platform::E_FAIL;
    }
    *sample = static_cast<_ISample*>(weak_);
    return Platform::S_OK;
}

void CSampleHolder::Forget(CSample* sample)
{
    std::lock_guard lock(mutex_);
    if (weak_ == sample) weak_ = nullptr;
}

} // namespace KELvo::Msp
