/*
 * Implements manual-reset events and a container that waits on several of them at once. A thread
 * waiting on one event sleeps on that event's own condition variable. WaitMultiple instead
 * registers a Waiter from its stack with each event, and Signal pokes it awake. A poke only says
 * that something changed: the waiter then scans the events again and decides for itself. The
 * container takes only events that answer the internal interface, since it needs Watch and
 * Unwatch.
 */
#include "Platform/Com/EventObject.h"

#include "Platform/Com/Object.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace Platform {

namespace {

// Lets a container find our own events behind an ISynchronize.
struct IManualResetEventInternal : IUnknown {
    static constexpr GUID iid = MakeGuid("{7C3E9A52-4D1B-4F0E-9A6D-2B8E5C1F3A74}");
    virtual class CManualResetEvent* Self() = 0;
};

// Someone waiting on several events: each event it watches pokes it when signalled.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    // Stays set until the waiter clears it, so a poke that arrives while the waiter is scanning is
    // not lost.
    bool poked = false;
    void Poke()
    {
        std::lock_guard lock(mutex);
        poked = true;
        cv.notify_all();
    }
};

using Clock = std::chrono::steady_clock;

// A fixed end time lets a wait that wakes several times keep to its total: with 500 ms, a wake-up
// after 200 ms leaves 300. No value means no limit.
std::optional<Clock::time_point> Deadline(DWORD ms)
{
    if (ms == INFINITE) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Lock order: an event's mutex, then a waiter's mutex (Signal); a waiter never holds
// its own mutex while it takes an event's.
class CManualResetEvent final
    : public ComObject<CManualResetEvent, ISynchronize, IManualResetEventInternal> {
public:
    static constexpr bool aggregatable = false;

    HRESULT Wait(DWORD, DWORD ms) override
    {
        std::unique_lock lock(mutex_);
        auto signalled = [&] { return signalled_; };
        // The predicate is tested before sleeping and again at the deadline, so a time of 0 just
        // polls and an event already signalled returns S_OK at once.
        if (auto deadline = Deadline(ms))
            return cv_.wait_until(lock, *deadline, signalled) ? S_OK : RPC_S_CALLPENDING;
        cv_.wait(lock, signalled);
        return S_OK;
    }
    HRESULT Signal() override
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        cv_.notify_all();
        for (Waiter* w : waiters_) w->Poke();
        return S_OK;
    }
    HRESULT Reset() override
    {
        std::lock_guard lock(mutex_);
        signalled_ = false;
        return S_OK;
    }
    CManualResetEvent* Self() override { return this; }

    bool IsSignalled()
    {
        std::lock_guard lock(mutex_);
        return signalled_;
    }
    void Watch(Waiter* w)
    {
        std::lock_guard lock(mutex_);
        waiters_.push_back(w);
    }
    void Unwatch(Waiter* w)
    {
        std::lock_guard lock(mutex_);
        // Removes one entry only, which matches an event that was added to the container twice and
        // so watched twice. The waiter must be registered, as the result of find is erased
        // unchecked.
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), w));
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
    std::vector<Waiter*> waiters_;
};

class CSynchronizeContainer final : public ComObject<CSynchronizeContainer, ISynchronizeContainer> {
public:
    static constexpr bool aggregatable = false;

    HRESULT AddSynchronize(ISynchronize* sync) override
    {
        if (!sync) return E_POINTER;
        ComPtr<IManualResetEventInternal> own;
        if (FAILED(sync->QueryInterface(IManualResetEventInternal::iid, own.PutVoid())))
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        // Self adds no reference; own keeps the event alive until the list holds its own.
        events_.push_back(own->Self());
        return S_OK;
    }

    HRESULT WaitMultiple(DWORD flags, DWORD ms, ISynchronize** out) override
    {
        if (out) *out = nullptr;
        std::vector<ComPtr<CManualResetEvent>> events;
        {
            // Waiting on a copy leaves the container unlocked, so events can still be added
            // meanwhile. They count from the next WaitMultiple on, and the copy's references keep
            // the watched events alive.
            std::lock_guard lock(mutex_);
            events.assign(events_.begin(), events_.end());
        }
        if (events.empty()) return RPC_E_NO_SYNC;
        const bool all = (flags & COWAIT_WAITALL) != 0;
        const auto deadline = Deadline(ms);
        Waiter waiter;
        for (auto& e : events) e->Watch(&waiter);
        HRESULT hr = RPC_S_CALLPENDING;
        for (;;) {
            {
                std::lock_guard lock(waiter.mutex);
                // Must be cleared before the scan. Cleared after it, a signal arriving between the
                // two would be wiped out and the wait could sleep through it.
                waiter.poked = false;
            }
            CManualResetEvent* hit = nullptr;
            bool every = true;
            for (auto& e : events) {
                if (e->IsSignalled()) {
                    // The first signalled event in order of adding is reported. If the second of
                    // two is signalled, hit is the second and every is false: enough for any,
                    // while COWAIT_WAITALL goes on waiting.
                    if (!hit) hit = e.Get();
                } else {
                    every = false;
                }
            }
            if (hit && (!all || every)) {
                if (out) *out = ComPtr<ISynchronize>(hit).Detach();
                hr = S_OK;
                break;
            }
            std::unique_lock lock(waiter.mutex);
            auto poked = [&] { return waiter.poked; };
            if (deadline) {
                if (!waiter.cv.wait_until(lock, *deadline, poked)) break;
            } else {
                waiter.cv.wait(lock, poked);
            }
        }
        // The events hold plain pointers to the stack-based waiter, so each must let go before
        // returning. Unwatch takes the event's mutex and therefore also waits out a Signal that is
        // still poking.
        for (auto& e : events) e->Unwatch(&waiter);
        return hr;
    }

private:
    std::mutex mutex_;
    std::vector<ComPtr<CManualResetEvent>> events_;
};

} // namespace

HRESULT CreateManualResetEvent(IUnknown* outer, REFIID riid, void** ppv)
{
    return CManualResetEvent::CreateInstance(outer, riid, ppv);
}

HRESULT CreateSynchronizeContainer(IUnknown* outer, REFIID riid, void** ppv)
{
    return CSynchronizeContainer::CreateInstance(outer, riid, ppv);
}

ComPtr<ISynchronize> MakeManualResetEvent() { return CManualResetEvent::Make(); }
ComPtr<ISynchronizeContainer> MakeSynchronizeContainer() { return CSynchronizeContainer::Make(); }

} // namespace Platform
