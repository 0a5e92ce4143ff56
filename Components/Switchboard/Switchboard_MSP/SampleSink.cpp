/*
 * Moves sample buffers between a terminal and the bound low-level filter, and gets them back when
 * the stream ends. Submit either queues a sample while paused or hands it over under a cookie kept
 * in pending_, and OnSampleReply uses that cookie to find and confirm it. A filter must be bound
 * before Start, and Start opens the sink to samples until Drain or Stop closes it. Stop also
 * releases the filter, so another Start needs another Bind.
 */
#include "Components/Switchboard/Switchboard_MSP/SampleSink.h"

#include "Components/Switchboard/Switchboard_MSP/MspEvents.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/EventLog/EventLog.h"

#include <cstring>
#include <utility>
#include <vector>

namespace KELvo::Msp {

namespace {


// A failing filter call is raised with the filter's own error information.
template <class Filter>
void Check(HRESULT hr, Filter* filter)
{
    if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, filter, Filter::iid);
}

[[noreturn]] void NoFilter()
{
    // Reached when neither filter is bound, so a call made too early raises E_FAIL instead of
    // using a null pointer.
    ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - _is_recorder()");
}

} // namespace

void CLowLevelFilter::FilterSetFormat(const Platform::AM_MEDIA_TYPE* type)
{
    if (player_) return Check(player_->SetFormat(type), player_.Get());
    if (!recorder_) NoFilter();
    Check(recorder_->SetFormat(type), recorder_.Get());
}

void CLowLevelFilter::FilterPush(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie)
{
    if (player_) return Check(player_->Push(size, buffer, cookie), player_.Get());
    if (!recorder_) NoFilter();
    Check(recorder_->Push(size, buffer, cookie), recorder_.Get());
}

void CLowLevelFilter::FilterStop()
{
    if (player_) return Check(player_->Stop(), player_.Get());
    if (!recorder_) NoFilter();
    Check(recorder_->Stop(), recorder_.Get());
}

// The filter is told to forget its sink before it is dropped, and the resource is given back after
// the filter has gone. Without a call the resource is just let go. A repeated call finds nothing
// bound and does nothing.
void CLowLevelFilter::ReleaseAll()
{
    if (player_) {
        player_->Stop();
        player_->SetSink(nullptr);
    } else if (recorder_) {
        recorder_->Stop();
        recorder_->SetSink(nullptr);
    }
    player_ = nullptr;
    recorder_ = nullptr;
    if (call_ && resource_) call_->UnselectResource(resource_.Get());
    resource_ = nullptr;
}

CSampleSinkImpl::CSampleSinkImpl() = default;
CSampleSinkImpl::~CSampleSinkImpl() = default;

HRESULT CSampleSinkImpl::HandOver(_ISample* sample)
{
    do {
        // Cookie 0 is kept for the end-of-stream push, and numbers still pending are skipped.
        // After 0xFFFFFFFF the increment gives 0, which becomes 1; if 1 is still out with the
        // filter, the next turn tries 2.
        if (++lastCookie_ == 0) lastCookie_ = 1;
    } while (pending_.count(lastCookie_));
    const std::uint32_t cookie = lastCookie_;
    pending_.emplace(cookie, ComPtr<_ISample>(sample));
    std::uint32_t length = 0, valid = 0;
    std::uint8_t* buffer = nullptr;
    HRESULT hr = sample->GetInfo(&length, &buffer, &valid);
    if (Platform::SUCCEEDED(hr)) {
        hr = Platform::ComBoundary([&] {
            // A recorder may fill the whole buffer, while a player gets the bytes that hold data:
            // with length 640 and valid 320, a recorder is given 640 and a player 320.
            FilterPush(IsRecorder() ? length : valid, buffer, cookie);
            return Platform::S_OK;
        });
    }
    if (Platform::FAILED(hr)) {
        // The filter did not take the buffer, so no reply would clear this entry and Stop would
        // wait for it in vain.
        pending_.erase(cookie);
        return hr;
    }
    SetIdle(false);
    return Platform::S_OK;
}

void CSampleSinkImpl::SetIdle(bool idle)
{
    idle_ = idle;
    if (idle) idleChanged_.notify_all();
}

HRESULT CSampleSinkImpl::Submit(_ISample* sample)
{
    if (!sample) return Platform::E_POINTER;
    std::lock_guard lock(mutex_);
    // The sample is neither queued nor confirmed here; CSample::Update completes it on this
    // result. draining_ starts out true, so samples are refused until the first Start.
    if (draining_) return MS_S_ENDOFSTREAM;
    if (paused_) {
        queued_.emplace_back(sample);
        return Platform::S_OK;
    }
    const HRESULT hr = HandOver(sample);
    // The caller holds the sample's lock already: completing it here keeps the lock order.
    if (Platform::FAILED(hr)) sample->Confirm(hr, 0);
    return hr;
}

HRESULT CSampleSinkImpl::Remove(_ISample* sample)
{
    std::unique_lock lock(mutex_);
    for (auto it = queued_.begin(); it != queued_.end(); ++it) {
        if (it->Get() != sample) continue;
        // The moved reference keeps the sample alive once its queue entry is erased, and the
        // sink's lock is left before Confirm takes the sample's.
        ComPtr<_ISample> taken = std::move(*it);
        queued_.erase(it);
        lock.unlock();
        taken->Confirm(Platform::S_OK, 0);
        return Platform::S_OK;
    }
    // A sample already with the filter is left there and the result is still S_OK, so the caller
    // must check the sample's own state.
    return Platform::S_OK;
}

HRESULT CSampleSinkImpl::SetFormat(const Platform::WAVEFORMATEX* format)
{
    if (!format) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        Platform::AM_MEDIA_TYPE type{};
        type.majortype = Platform::MEDIATYPE_Audio;
        type.subtype = Platform::WaveFormatSubtype(format->wFormatTag);
        if (format->wFormatTag == Platform::WAVE_FORMAT_EXTENSIBLE)
            type.subtype = reinterpret_cast<const Platform::WAVEFORMATEXTENSIBLE*>(format)->SubFormat;
        type.bFixedSizeSamples = 1;
        type.bTemporalCompression = 0;
        type.lSampleSize = format->nBlockAlign;
        type.formattype = Platform::FORMAT_WaveFormatEx;
        const bool pcm = format->wFormatTag == Platform::WAVE_FORMAT_PCM;
        // A PCM format takes 18 bytes whatever its cbSize says; an extensible one with cbSize 22
        // takes 18 + 22 = 40.
        type.cbFormat = sizeof(Platform::WAVEFORMATEX) + (pcm ? 0 : format->cbSize);
        type.pbFormat = static_cast<std::uint8_t*>(Platform::CoTaskMemAlloc(type.cbFormat));
        if (!type.pbFormat) ThrowComErrorDescription(Platform::E_OUTOFMEMORY, "Assertion failed - pbFormat");
        if (pcm) {
            // Only 16 bytes are read, because a PCM record may end before cbSize.
            std::memcpy(type.pbFormat, format, 16);
            std::memset(type.pbFormat + 16, 0, 2); // cbSize 0: PCM carries nothing after the record
        } else {
            std::memcpy(type.pbFormat, format, type.cbFormat);
        }
        // Frees the format block on leaving the scope, also when the filter refuses the format and
        // FilterSetFormat raises.
        struct Block {
            std::uint8_t* p;
            ~Block() { Platform::CoTaskMemFree(p); }
        } block{type.pbFormat};
        FilterSetFormat(&type);
        return Platform::S_OK;
    });
}

void CSampleSinkImpl::BindFilter(Platform::ILowLevelPlayer* player, Platform::ILowLevelRecorder* recorder,
                                 Platform::IUnknown* resource)
{
    {
        std::lock_guard lock(mutex_);
        // A started sink may have buffers out with its filter, so the filter cannot be exchanged
        // until Stop has finished.
        if (started_) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - !m_bStarted");
    }
    if (IsInitialized()) ReleaseAll();
    player_ = player;
    recorder_ = recorder;
    resource_ = resource;
}

void CSampleSinkImpl::Bind(Platform::ILowLevelPlayer* player, Platform::IUnknown* resource)
{
    BindFilter(player, nullptr, resource);
}

void CSampleSinkImpl::Bind(Platform::ILowLevelRecorder* recorder, Platform::IUnknown* resource)
{
    BindFilter(nullptr, recorder, resource);
}

void CSampleSinkImpl::Start()
{
    if (!IsInitialized()) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - IsInitialized()");
    std::lock_guard lock(mutex_);
    // A second Start changes nothing, so cookies already handed out stay valid.
    if (started_) return;
    lastCookie_ = 0;
    started_ = true;
    draining_ = false;
}

void CSampleSinkImpl::SetPaused(bool paused)
{
    std::vector<std::pair<ComPtr<_ISample>, HRESULT>> failed;
    {
        std::lock_guard lock(mutex_);
        if (paused_ == paused) return;
        if (paused_) {
            // Queued samples go to the filter in their order and before paused_ is cleared. The
            // lock is held throughout, so a new Submit cannot overtake them.
            while (!queued_.empty()) {
                ComPtr<_ISample> sample = std::move(queued_.front());
                queued_.pop_front();
                if (const HRESULT hr = HandOver(sample.Get()); Platform::FAILED(hr))
                    failed.emplace_back(std::move(sample), hr);
            }
        }
        paused_ = paused;
    }
    // No client thread holds these samples' locks: complete them outside the sink's.
    for (auto& [sample, hr] : failed) sample->Confirm(hr, 0);
}

bool CSampleSinkImpl::Drain()
{
    std::lock_guard lock(mutex_);
    if (!draining_) {
        draining_ = true;
        if (player_) {
            // The empty push under cookie 0 marks the end of the data for a player. Its null entry
            // keeps pending_ filled until the filter replies to it; a recorder gets no mark and is
            // drained once its held buffers are back.
            FilterPush(0, nullptr, 0);
            pending_.emplace(0, nullptr);
            SetIdle(false);
        }
    }
    return pending_.empty();
}

void CSampleSinkImpl::Stop()
{
    std::deque<ComPtr<_ISample>> queued;
    bool started;
    {
        std::lock_guard lock(mutex_);
        started = started_;
        // Closes the sink first, so no sample can join the queue after it has been taken out.
        draining_ = true;
        queued.swap(queued_);
    }
    for (auto& sample : queued) sample->Confirm(MS_S_ENDOFSTREAM, 0);
    if (!started) {
        ReleaseAll();
        return;
    }
    try {
        FilterStop();
    } catch (const Platform::ComError&) {
        // A filter that cannot stop is let go as one past the bound: kept bound and marked
        // started, it would refuse the stream every later resource.
        std::map<std::uint32_t, ComPtr<_ISample>> abandoned;
        {
            std::lock_guard lock(mutex_);
            abandoned.swap(pending_);
            SetIdle(true);
        }
        ReleaseAll();
        for (auto& [cookie, sample] : abandoned)
            if (sample) sample->Confirm(Platform::E_ABORT, 0);
        {
            std::lock_guard lock(mutex_);
            started_ = false;
        }
        throw;
    }

    Platform::Sync::Clock& clock = ModuleClock();
    const auto deadline = clock.now() + kStopPatience;
    std::map<std::uint32_t, ComPtr<_ISample>> abandoned;
    clock.attach(mutex_, idleChanged_);
    {
        std::unique_lock lock(mutex_);
        // Both conditions are needed: OnSampleReply erases its entry before it confirms the sample
        // and sets idle_ afterwards. An empty pending_ alone could let Stop return while the last
        // sample is still being completed.
        while (!(idle_ && pending_.empty())) {
            if (clock.now() >= deadline) {
                abandoned.swap(pending_);
                SetIdle(true);
                break;
            }
            clock.waitUntil(lock, idleChanged_, deadline);
        }
    }
    clock.detach(mutex_, idleChanged_);
    if (!abandoned.empty()) {
        Platform::EventLog::ReportEvent(kMspEventSource, Platform::EventLog::CategoryGeneral, MSG_MSP_FILTER_STOP_TIMEOUT,
                                        {name_, std::to_string(abandoned.size()),
                                         std::to_string(std::chrono::seconds(kStopPatience).count())});
    }
    // The filter goes before the samples are given back: it must never write into a buffer
    // whose owner already has it again.
    ReleaseAll();
    for (auto& [cookie, sample] : abandoned)
        if (sample) sample->Confirm(Platform::E_ABORT, 0);
    std::lock_guard lock(mutex_);
    started_ = false;
}

bool CSampleSinkImpl::OnSampleReply(std::uint32_t cookie, std::uint32_t value)
{
    std::unique_lock lock(mutex_);
    auto it = pending_.find(cookie);
    // An unknown cookie, such as a late reply after Stop gave up on the buffer, confirms nothing
    // but still tells whether the drain is over.
    if (it == pending_.end()) return pending_.empty() && draining_;
    ComPtr<_ISample> sample = std::move(it->second);
    pending_.erase(it);
    if (sample) {
        lock.unlock();
        sample->Confirm(Platform::S_OK, value);
        lock.lock();
    }
    // Looked at again after the lock was left for Confirm. With cookies 5 and 0 pending in a
    // drain, the reply to 5 returns false and the reply to 0 then returns true.
    if (!pending_.empty()) return false;
    SetIdle(true);
    return draining_;
}

bool CSampleSinkImpl::Drained()
{
    std::lock_guard lock(mutex_);
    // Stop clears started_ and Start clears draining_, so a reply from an earlier run cannot pass
    // for the end of the present one.
    return started_ && draining_ && pending_.empty();
}

void CSampleSinkImpl::SetLastCookie(std::uint32_t cookie)
{
    std::lock_guard lock(mutex_);
    lastCookie_ = cookie;
}

std::uint32_t CSampleSinkImpl::LastCookie()
{
    std::lock_guard lock(mutex_);
    return lastCookie_;
}

} // namespace KELvo::Msp
