// The lock of a counter's counting step, which every event takes. When nobody waits it
// costs one atomic compare-exchange to take and a plain store to give back: a locked
// instruction on the way out would wait for every store of the step to drain, which costs
// about as much again as the step's own work.
//
// A plain store leaves the releaser reading the waiter count possibly before its store is
// seen, so a thread about to sleep would never be woken. A thread that finds the lock taken
// therefore counts itself a waiter and then makes every other running thread of the
// process pass a full memory barrier (membarrier): after that, either the holder's release
// is seen and the lock is tried again, or the holder has yet to read the waiter count and
// will see this thread and wake it. Waiters sleep on the lock word; nobody spins. Where the
// kernel does not offer that barrier, giving the lock back is an atomic exchange and
// waiters are marked in the lock word instead.
#pragma once
#include <atomic>

namespace KELvo::CallStats {

class CStepLock {
public:
    void lock() noexcept
    {
        int expected = 0;
        if (m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
        LockContended();
    }

    void unlock() noexcept
    {
        if (!m_plain) {
            if (m_state.exchange(0, std::memory_order_release) == 2) Wake();
            return;
        }
        m_state.store(0, std::memory_order_release);
        // The count is read after the store in program order; the processor's own
        // reordering of the two is what a waiter's barrier covers.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (m_waiters.load(std::memory_order_relaxed) != 0) Wake();
    }

    // Whether locks are given back with a plain store (the kernel's process-wide barrier
    // is there); the same for the whole process once asked.
    static bool PlainRelease() noexcept;

    CStepLock() noexcept : m_plain(PlainRelease()) {}
    // With false, given back by an atomic exchange even where the barrier is there.
    explicit CStepLock(bool plainRelease) noexcept : m_plain(plainRelease && PlainRelease()) {}
    CStepLock(const CStepLock&) = delete;
    CStepLock& operator=(const CStepLock&) = delete;

private:
    [[gnu::noinline]] void LockContended() noexcept;
    void Wake() noexcept;

    std::atomic<int> m_state{0}; // 0 free, 1 taken; without the barrier 2: taken and perhaps waited for
    const bool m_plain; // PlainRelease(), asked once: a lock never changes how it is given back
    std::atomic<int> m_waiters{0}; // threads between finding the lock taken and taking it
};

} // namespace KELvo::CallStats
