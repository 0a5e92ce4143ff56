// A stream recorder for blocks that record a switchboard call, without a media server:
// the switchboard call's selection answers with a recorder resource (or a failure), the
// resource names the fake low-level recorder class, registered in process while the
// object lives, and the test feeds the audio: each Feed fills the oldest buffer the filter
// holds and reports it, on the test's thread. Stop hands every buffer still held back
// empty with a failure, as the real filter does.
//
//     FakeStreamRecorder recorder;
//     recorder.Serve(*switchboardCall);
//     ... the block runs ...
//     ASSERT_TRUE(recorder.WaitQueued(6));
//     recorder.Feed(samples);
#pragma once
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/MediaFilter.h"
#include "Testing/FakeTapiContext.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>

namespace Testing {

class FakeStreamRecorder {
public:
    static constexpr Platform::GUID kFilterClsid = Platform::MakeGuid("{3E8C2A71-5D4B-4F19-8A6E-2B7D90C1F4A5}");

    FakeStreamRecorder()
    {
        {
            std::lock_guard g(CurrentLock());
            if (Current()) throw std::runtime_error("one fake stream recorder at a time");
            Current() = this;
        }
        auto factory = Platform::MakeClassFactory(&Create, Platform::FactoryKind::Normal);
        if (Platform::CoRegisterClassObject(kFilterClsid, factory.Get(), Platform::CLSCTX_ALL,
                                            Platform::REGCLS_MULTIPLEUSE, &cookie_) != Platform::S_OK)
            throw std::runtime_error("the fake recorder filter cannot be registered");
        resource_ = CResource::Make();
    }
    ~FakeStreamRecorder()
    {
        answers_.clear(); // the selection answers still on their way
        Platform::CoRevokeClassObject(cookie_);
        std::lock_guard g(CurrentLock());
        Current() = nullptr;
    }
    FakeStreamRecorder(const FakeStreamRecorder&) = delete;
    FakeStreamRecorder& operator=(const FakeStreamRecorder&) = delete;

    // The call's selections answered on a thread of their own: the resource, or (succeed
    // false) a selection failure; a refusal is answered at once with its code.
    void Serve(CFakeSwitchboardCall& call, bool succeed = true, HRESULT refusal = Platform::S_OK)
    {
        CFakeSwitchboardCall* target = &call;
        call.OnSelectResource([this, target, succeed, refusal](const std::u16string& resourceClass, std::int32_t,
                                                               std::int32_t cookie) {
            if (Platform::FAILED(refusal)) return refusal;
            std::lock_guard g(lock_);
            classes_.push_back(resourceClass);
            ComPtr<CFakeSwitchboardCall> held(target);
            answers_.push_back(std::async(std::launch::async, [this, held, succeed, cookie] {
                held->FireResourceEvent([&](KELvo::ISwitchboardCallResourceEventNotification* sink) {
                    return succeed ? sink->OnResourceSelected(held.Get(), cookie, resource_.Get())
                                   : sink->OnResourceSelectionFailed(held.Get(), cookie);
                });
            }));
            return Platform::S_OK;
        });
    }
    std::vector<std::u16string> SelectedClasses()
    {
        std::lock_guard g(lock_);
        return classes_;
    }
    Platform::IUnknown* Resource() const { return resource_.Get(); }

    // Waits until the filter holds n buffers.
    bool WaitQueued(std::size_t n)
    {
        return Eventually([&] {
            std::lock_guard g(lock_);
            return queue_.size() >= n;
        });
    }
    std::size_t Queued()
    {
        std::lock_guard g(lock_);
        return queue_.size();
    }
    // Fills the oldest held buffer with as many of the samples as it has room for (16-bit
    // little endian) and reports it; the samples not taken. False when none is held.
    bool FeedOne(std::vector<std::int16_t>& samples)
    {
        Held buffer;
        ComPtr<Platform::IUnknown> sink;
        {
            std::lock_guard g(lock_);
            if (queue_.empty()) return false;
            buffer = queue_.front();
            queue_.pop_front();
            sink = sink_;
        }
        const std::size_t count = std::min<std::size_t>(samples.size(), buffer.size / 2);
        for (std::size_t i = 0; i < count; ++i) {
            buffer.data[2 * i] = static_cast<std::uint8_t>(samples[i]);
            buffer.data[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(samples[i]) >> 8);
        }
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
        if (sink)
            static_cast<Platform::ILowLevelRecorderEventNotification*>(sink.Get())
                ->OnBufferComplete(buffer.cookie, static_cast<std::uint32_t>(count * 2), Platform::S_OK);
        return true;
    }
    // Feeds all the samples, buffer after buffer as the block queues them again; false when
    // the block stopped taking them.
    bool Feed(std::vector<std::int16_t> samples)
    {
        while (!samples.empty()) {
            if (!WaitQueued(1) || !FeedOne(samples)) return false;
        }
        return true;
    }

    int Inits() const { return inits_; }
    int Stops() const { return stops_; }
    bool HasSink()
    {
        std::lock_guard g(lock_);
        return sink_ != nullptr;
    }

private:
    struct Held {
        std::uint32_t cookie = 0, size = 0;
        std::uint8_t* data = nullptr;
    };

    class CResource final : public Platform::ComObject<CResource, Platform::IStreamFilterInfo> {
    public:
        HRESULT get_FilterCLSID(Platform::GUID* ret) override
        {
            *ret = kFilterClsid;
            return Platform::S_OK;
        }
    };

    class CFilter final : public Platform::ComObject<CFilter, Platform::ILowLevelRecorder> {
    public:
        HRESULT Init(Platform::IUnknown* resource) override
        {
            FakeStreamRecorder* r = Current();
            if (!r || resource != r->resource_.Get()) return Platform::E_INVALIDARG;
            std::lock_guard g(r->lock_);
            r->active_ = true;
            ++r->inits_;
            return Platform::S_OK;
        }
        HRESULT SetSink(Platform::IUnknown* sink) override
        {
            FakeStreamRecorder* r = Current();
            ComPtr<Platform::IUnknown> notification;
            if (sink) {
                if (HRESULT hr = sink->QueryInterface(Platform::ILowLevelRecorderEventNotification::iid,
                                                      notification.PutVoid());
                    Platform::FAILED(hr))
                    return hr;
            }
            std::lock_guard g(r->lock_);
            r->sink_ = notification;
            return Platform::S_OK;
        }
        HRESULT GetFormat(const void*, Platform::AM_MEDIA_TYPE*) override { return Platform::E_NOTIMPL; }
        HRESULT SetFormat(const Platform::AM_MEDIA_TYPE*) override { return Platform::E_NOTIMPL; }
        HRESULT Push(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie) override
        {
            FakeStreamRecorder* r = Current();
            std::lock_guard g(r->lock_);
            if (!r->active_) return Platform::E_UNEXPECTED;
            r->queue_.push_back({cookie, size, buffer});
            return Platform::S_OK;
        }
        // The buffers still held go back empty, on the caller's thread.
        HRESULT Stop() override
        {
            FakeStreamRecorder* r = Current();
            std::deque<Held> held;
            ComPtr<Platform::IUnknown> sink;
            {
                std::lock_guard g(r->lock_);
                r->active_ = false;
                ++r->stops_;
                held.swap(r->queue_);
                sink = r->sink_;
            }
            for (const Held& h : held)
                if (sink)
                    static_cast<Platform::ILowLevelRecorderEventNotification*>(sink.Get())
                        ->OnBufferComplete(h.cookie, 0, Platform::E_ABORT);
            return Platform::S_OK;
        }
    };

    static HRESULT Create(Platform::IUnknown* outer, Platform::REFIID iid, void** ppv)
    {
        return CFilter::CreateInstance(outer, iid, ppv);
    }
    static FakeStreamRecorder*& Current()
    {
        static FakeStreamRecorder* current = nullptr;
        return current;
    }
    static std::mutex& CurrentLock()
    {
        static std::mutex lock;
        return lock;
    }

    Platform::DWORD cookie_ = 0;
    ComPtr<CResource> resource_;
    std::mutex lock_;
    std::vector<std::u16string> classes_;
    std::vector<std::future<void>> answers_;
    std::deque<Held> queue_;
    ComPtr<Platform::IUnknown> sink_;
    bool active_ = false;
    std::atomic<int> inits_{0}, stops_{0};
};

} // namespace Testing
