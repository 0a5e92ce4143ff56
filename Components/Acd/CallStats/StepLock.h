// The lock of a counter's counting step, which every event takes: when nobody waits, one
// atomic exchange to take it and one to give it back, where the C library's general mutex
// spends several times the work on checks for its other kinds. A thread that finds it
// taken sleeps on the word rather than spinning.
#pragma once
#include <atomic>

namespace KELvo::CallStats {

class CStepLock {
public:
    void lock() noexcept
    {
        int expected = 0;
        if (m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
        // 2 marks the lock taken with sleepers, so the holder knows to wake one.
        while (m_state.exchange(2, std::memory_order_acquire) != 0) m_state.wait(2, std::memory_order_relaxed);
    }

    void unlock() noexcept
    {
        if (m_state.exchange(0, std::memory_order_release) == 2) m_state.notify_one();
    }

private:
    std::atomic<int> m_state{0}; // 0 free, 1 taken, 2 taken and perhaps waited for
};

} // namespace KELvo::CallStats
