/*
 * Implements both filters as one template, with FilterTraits choosing the player's or the
 * recorder's interfaces. Init starts the resource and ties the filter to the CFilterState shared
 * with the test. Push handles the audio at once and queues a report on the CFilterChannel;
 * Deliver, on the filter's own thread, records the report and then passes it to the sink. Locks
 * nest in the order filter, state, channel, and Deliver holds none of them while it calls the
 * sink. Until Init has succeeded, Push refuses buffers.
 */
#include "Testing/SoftwareResourceProvider/LowLevelFilters.h"

#include "Platform/Com/Object.h"
#include "Platform/Com/TaskMemory.h"
#include "Testing/SoftwareResourceProvider/SoftwareObjects.h"
#include "Testing/SoftwareResourceProvider/SoftwareProviderModule.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

namespace KELvo::Software {

using Platform::HRESULT;
using Platform::IUnknown;

const Platform::CoClassInfo ClassInfo_LowLevelPlayer = {CLSID_LowLevelPlayer, u"", u"",
                                                        u"Software Low-Level Player", nullptr, 0};
const Platform::CoClassInfo ClassInfo_LowLevelRecorder = {CLSID_LowLevelRecorder, u"", u"",
                                                          u"Software Low-Level Recorder", nullptr, 0};

// The reports of one filter on their way to its sink; shared with the filter's thread, which
// may outlive the filter by the report it is delivering.
struct CFilterChannel {
    struct Report {
        std::uint32_t cookie;
        std::uint32_t bytes;
        HRESULT status;
    };
    std::mutex mutex; // guards the fields below
    std::condition_variable changed;
    std::deque<Report> queue;
    bool withhold = false;
    bool quit = false;
    ComPtr<IUnknown> sink; // the filter's notification interface, or null
    std::shared_ptr<CFilterState> state;
};

// Copies the flag into each live channel and wakes its thread, because Deliver waits on the
// channel's copy and does not look at the state. Channels of filters already gone fail to lock and
// are skipped; Init prunes them.
void CFilterState::WithholdChanged()
{
    // Called with the state's lock held; the channel's lock comes after it.
    for (const auto& weak : channels)
        if (auto c = weak.lock()) {
            std::lock_guard lock(c->mutex);
            c->withhold = behaviour.withhold;
            c->changed.notify_all();
        }
}

namespace {

// Keeps a report as text: cookie 7 with 160 bytes and S_OK becomes "7 160 00000000". The longest
// line is 30 characters, well within the buffer. A player's reports carry 0 bytes.
void RecordReport(CFilterState& state, const CFilterChannel::Report& r)
{
    char line[64];
    std::snprintf(line, sizeof line, "%u %u %08X", r.cookie, r.bytes, static_cast<unsigned>(r.status));
    std::lock_guard lock(state.mutex);
    state.reports.emplace_back(line);
}

template <bool IsPlayer>
struct FilterTraits;
template <>
struct FilterTraits<true> {
    using Filter = Platform::ILowLevelPlayer;
    using Resource = IStreamPlayer;
    using Notification = Platform::ILowLevelPlayerEventNotification;
    static HRESULT Start(Resource* r) { return r->StartPlayback(); }
    static HRESULT Stop(Resource* r) { return r->StopPlayback(); }
    // The static_cast relies on SetSink, which stores only a pointer obtained by QueryInterface
    // for this very Notification interface.
    static void Tell(IUnknown* sink, const CFilterChannel::Report& r)
    {
        static_cast<Notification*>(sink)->OnBufferComplete(r.cookie, r.status);
    }
};
template <>
struct FilterTraits<false> {
    using Filter = Platform::ILowLevelRecorder;
    using Resource = IStreamRecorder;
    using Notification = Platform::ILowLevelRecorderEventNotification;
    static HRESULT Start(Resource* r) { return r->StartRecording(); }
    static HRESULT Stop(Resource* r) { return r->StopRecording(); }
    static void Tell(IUnknown* sink, const CFilterChannel::Report& r)
    {
        static_cast<Notification*>(sink)->OnBufferComplete(r.cookie, r.bytes, r.status);
    }
};

template <bool IsPlayer>
class CLowLevelFilter final
    : public Platform::ComObject<CLowLevelFilter<IsPlayer>, typename FilterTraits<IsPlayer>::Filter> {
    using Traits = FilterTraits<IsPlayer>;

public:
    static constexpr bool aggregatable = false;

    CLowLevelFilter() : serverLock_(SoftwareProviderModule()), channel_(std::make_shared<CFilterChannel>())
    {
        // The thread holds a share of the channel and no pointer to the filter, so it can finish
        // its loop after the filter is destroyed.
        thread_ = std::thread([c = channel_] { Deliver(*c); });
    }
    ~CLowLevelFilter() override
    {
        {
            std::lock_guard lock(channel_->mutex);
            channel_->quit = true;
            channel_->changed.notify_all();
        }
        // The sink may let the filter go while it hears a report on the filter's thread.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }

    // Queries the resource for the player or recorder interface, registers the channel with the
    // resource's state, then starts the stream. When the start fails, the resource and state are
    // still kept but the filter stays inactive.
    HRESULT Init(IUnknown* resource) override
    {
        if (!resource) return Platform::E_INVALIDARG;
        ComPtr<typename Traits::Resource> r;
        if (HRESULT hr = resource->QueryInterface(Traits::Resource::iid, r.PutVoid()); Platform::FAILED(hr)) return hr;
        std::shared_ptr<CFilterState> state;
        if (auto* core = dynamic_cast<CResourceCore*>(r.Get())) state = core->FilterState();
        if (!state) state = std::make_shared<CFilterState>(); // another provider's resource
        ISoftwareProviderControl::FilterBehaviour behaviour;
        {
            std::lock_guard lock(state->mutex);
            behaviour = state->behaviour;
            std::erase_if(state->channels, [](const auto& c) { return c.expired(); });
            state->channels.push_back(channel_);
        }
        // A failure set by the test returns before the resource is started and before state_ and
        // resource_ are filled, so a new filter then answers Push and Stop with E_UNEXPECTED.
        if (Platform::FAILED(behaviour.init)) return behaviour.init;
        const HRESULT hr = Traits::Start(r.Get());
        std::lock_guard lock(mutex_);
        {
            std::lock_guard c(channel_->mutex);
            channel_->state = state;
            channel_->withhold = behaviour.withhold;
        }
        state_ = state;
        resource_ = r;
        active_ = Platform::SUCCEEDED(hr);
        return hr;
    }

    // Null removes the sink; reports are still recorded in the state without one. A sink lacking
    // the notification interface is refused and the earlier one stays. A report Deliver has
    // already picked up goes to the sink it copied.
    HRESULT SetSink(IUnknown* sink) override
    {
        ComPtr<IUnknown> notification;
        if (sink) {
            if (HRESULT hr = sink->QueryInterface(Traits::Notification::iid, notification.PutVoid()); Platform::FAILED(hr))
                return hr;
        }
        std::lock_guard lock(channel_->mutex);
        channel_->sink = std::move(notification);
        return Platform::S_OK;
    }

    HRESULT GetFormat(const void* reserved, Platform::AM_MEDIA_TYPE* type) override
    {
        if (reserved) return Platform::E_INVALIDARG;
        if (!type) return Platform::E_POINTER;
        // Allocated as COM task memory because the caller takes over the format block and frees
        // it. The values agree with each other: 8000 samples a second of 2 bytes each make 16000
        // bytes a second.
        auto* format = static_cast<Platform::WAVEFORMATEX*>(Platform::CoTaskMemAlloc(sizeof(Platform::WAVEFORMATEX)));
        if (!format) return Platform::E_OUTOFMEMORY;
        *format = {Platform::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
        *type = {Platform::MEDIATYPE_Audio, Platform::MEDIASUBTYPE_PCM, 1, 0, 2, Platform::FORMAT_WaveFormatEx,
                 nullptr, sizeof(Platform::WAVEFORMATEX), reinterpret_cast<std::uint8_t*>(format)};
        return Platform::S_OK;
    }

    // Accepts PCM at 8000 Hz; channels and sample size are not checked, and the format is not
    // stored. Once Init has set a state, a valid format gets the result the test has chosen at
    // that moment.
    HRESULT SetFormat(const Platform::AM_MEDIA_TYPE* type) override
    {
        if (!type || type->formattype != Platform::FORMAT_WaveFormatEx || !type->pbFormat ||
            type->cbFormat < sizeof(Platform::WAVEFORMATEX))
            return Platform::E_INVALIDARG;
        Platform::WAVEFORMATEX format;
        // Copied out because pbFormat is a plain byte pointer with no promise of alignment.
        std::memcpy(&format, type->pbFormat, sizeof format);
        if (format.wFormatTag != Platform::WAVE_FORMAT_PCM || format.nSamplesPerSec != 8000)
            return Platform::E_INVALIDARG;
        std::lock_guard lock(mutex_);
        if (!state_) return Platform::S_OK;
        std::lock_guard s(state_->mutex);
        return state_->behaviour.format;
    }

    HRESULT Push(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie) override
    {
        std::lock_guard lock(mutex_);
        // Only a player has an end marker: cookie 0 with a null buffer, whatever the size. A null
        // buffer with cookie 5, or any null buffer given to a recorder, gets E_POINTER and no
        // report.
        const bool endMarker = IsPlayer && cookie == 0 && !buffer;
        if (!active_) {
            // An inactive filter tells the client twice, by the return value and by a queued
            // report with the same status.
            Post({cookie, 0, Platform::E_UNEXPECTED});
            return Platform::E_UNEXPECTED;
        }
        if (!buffer && !endMarker) return Platform::E_POINTER;
        if (IsPlayer) {
            if (!endMarker) {
                std::lock_guard s(state_->mutex);
                state_->played.insert(state_->played.end(), buffer, buffer + size);
            }
            Post({cookie, 0, Platform::S_OK});
        } else {
            // Filled now: once its report is posted the buffer is the client's again.
            std::lock_guard s(state_->mutex);
            // The signal repeats, and signalAt carries on across buffers and across filters of the
            // same resource. With a 3-byte signal and signalAt at 2, a 4-byte buffer gets bytes 2,
            // 0, 1, 2 and signalAt ends at 6. An empty signal gives zeros.
            for (std::uint32_t i = 0; i < size; ++i)
                buffer[i] = state_->signal.empty() ? 0 : state_->signal[state_->signalAt++ % state_->signal.size()];
            Post({cookie, size, Platform::S_OK});
        }
        return Platform::S_OK;
    }

    // Clears active_ before stopping the resource, so later buffers are refused even when the stop
    // fails. Reports already queued stay in the channel and are still delivered.
    HRESULT Stop() override
    {
        std::lock_guard lock(mutex_);
        if (!resource_) return Platform::E_UNEXPECTED;
        active_ = false;
        return Traits::Stop(resource_.Get());
    }

private:
    void Post(CFilterChannel::Report r)
    {
        std::lock_guard c(channel_->mutex);
        channel_->queue.push_back(r);
        channel_->changed.notify_all();
    }

    static void Deliver(CFilterChannel& c)
    {
        std::unique_lock lock(c.mutex);
        for (;;) {
            // Withheld reports stay queued in order until the flag clears. Quit is tested first on
            // waking, so reports still queued when the filter is destroyed are not delivered.
            c.changed.wait(lock, [&] { return c.quit || (!c.withhold && !c.queue.empty()); });
            if (c.quit) return;
            const CFilterChannel::Report r = c.queue.front();
            c.queue.pop_front();
            // The sink and state are copied under the lock, so they stay alive through the calls
            // below even if SetSink replaces the sink meanwhile.
            ComPtr<IUnknown> sink = c.sink;
            std::shared_ptr<CFilterState> state = c.state;
            // Released before RecordReport takes the state's lock, since WithholdChanged takes the
            // two in the opposite order. It also lets the sink call Push or SetSink from inside
            // its notification, as both need this lock.
            lock.unlock();
            if (state) RecordReport(*state, r);
            if (sink) Traits::Tell(sink.Get(), r);
            lock.lock();
        }
    }

    Platform::ServerLock serverLock_;
    std::shared_ptr<CFilterChannel> channel_;
    std::thread thread_;
    std::mutex mutex_; // guards the fields below
    ComPtr<typename Traits::Resource> resource_;
    std::shared_ptr<CFilterState> state_;
    bool active_ = false;
};

} // namespace

HRESULT CreateLowLevelPlayer(IUnknown* outer, Platform::REFIID iid, void** ppv)
{
    return CLowLevelFilter<true>::CreateInstance(outer, iid, ppv);
}

HRESULT CreateLowLevelRecorder(IUnknown* outer, Platform::REFIID iid, void** ppv)
{
    return CLowLevelFilter<false>::CreateInstance(outer, iid, ppv);
}

} // namespace KELvo::Software
