// A stop event whose waits run on a virtual clock, for blocks that wait on the session's
// stop event: Wait(ms) returns S_OK once fired and RPC_S_CALLPENDING when ms have passed on
// the clock (-1: no limit); every time-out asked for is kept. It has no connection point:
// blocks that advise the stop event use the execution environment's own.
#pragma once
#include "Components/Loom/Loom.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Testing/VirtualClock.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace Testing {

class CVirtualStopEvent final
    : public Platform::ComObject<CVirtualStopEvent, Platform::DispatchImpl<KELvo::IEventObject>> {
public:
    explicit CVirtualStopEvent(VirtualClock& clock) : clock_(clock) { clock_.attach(lock_, changed_); }
    ~CVirtualStopEvent() override { clock_.detach(lock_, changed_); }

    Platform::HRESULT get_IsFired(Platform::VARIANT_BOOL* pVal) override
    {
        std::lock_guard guard(lock_);
        *pVal = fired_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    Platform::HRESULT Wait(std::int32_t lTimeout) override
    {
        std::unique_lock guard(lock_);
        waits_.push_back(lTimeout);
        changed_.notify_all();
        const auto deadline = clock_.deadlineAfter(static_cast<std::uint32_t>(lTimeout));
        while (!fired_ && clock_.now() < deadline) clock_.waitUntil(guard, changed_, deadline);
        return fired_ ? Platform::S_OK : static_cast<Platform::HRESULT>(0x80010115); // RPC_S_CALLPENDING
    }
    Platform::HRESULT AddSynchronizeTo(Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT Fire() override
    {
        std::lock_guard guard(lock_);
        const bool first = !fired_;
        fired_ = true;
        changed_.notify_all();
        return first ? Platform::S_OK : Platform::S_FALSE;
    }

    // The time-outs asked for so far.
    std::vector<std::int32_t> Waits()
    {
        std::lock_guard guard(lock_);
        return waits_;
    }

private:
    VirtualClock& clock_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool fired_ = false;
    std::vector<std::int32_t> waits_;
};

} // namespace Testing
