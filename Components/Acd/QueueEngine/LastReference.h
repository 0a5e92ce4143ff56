// Small pieces every live object of the distributor shares: the Release of sessions and
// distributions that ends them when their last client reference goes, and leaving an
// object's lock around a call that must not run under it.
#pragma once
#include "Components/Common/Module/ComErrors.h"

#include <atomic>
#include <mutex>

namespace KELvo::Acd {

// Release with a last-reference hook: when the reference being released is the last one,
// onLastRelease runs first (its errors dropped), with the object whole again (the count is
// raised by two while it runs, so references it hands out and drops do not end the object
// twice). Returns the new count; the caller destroys the object at 0.
//
// The last reference is the one whose decrement reaches 0: two references released at once
// from two threads cannot both miss the hook (raising the count first and looking for 2, as
// one could, loses it when both raise before either lowers). A reference taken from a plain
// pointer while the hook runs keeps the object; its own last release runs the hook again, so
// hooks must be idempotent.
template <class OnLastRelease>
Platform::ULONG ReleaseWithLastReferenceHook(std::atomic<Platform::ULONG>& count, OnLastRelease&& onLastRelease)
{
    const Platform::ULONG left = count.fetch_sub(1) - 1;
    if (left != 0) return left;
    count += 2;
    try {
        onLastRelease();
    } catch (const ComError&) {
    }
    return count -= 2;
}

// Leaves the lock for the scope and takes it again at its end, also when an error passes.
template <class Lock>
class ScopedUnlock {
public:
    explicit ScopedUnlock(Lock& lock) : m_lock(lock) { m_lock.unlock(); }
    ~ScopedUnlock() { m_lock.lock(); }
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    Lock& m_lock;
};

} // namespace KELvo::Acd
