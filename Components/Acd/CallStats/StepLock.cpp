#include "Components/Acd/CallStats/StepLock.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KELvo::CallStats {

namespace {

int* Word(std::atomic<int>& word)
{
    static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
    return reinterpret_cast<int*>(&word);
}

// Sleeps while the word holds `seen` (the kernel checks it as it queues the thread), at
// most `limit` when one is given.
void Sleep(std::atomic<int>& word, int seen, const timespec* limit = nullptr)
{
    syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, seen, limit, nullptr, 0);
}

long Membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

// Every running thread of the process passes a full memory barrier before this returns;
// false when the kernel would not do it.
bool BarrierOnEveryThread()
{
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return true;
    // A child of fork starts unregistered: the registration belongs to the parent's memory.
    if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 && Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return true;
    return Membarrier(MEMBARRIER_CMD_GLOBAL) == 0; // slower, and needs no registration
}

bool RegisterForBarriers()
{
    const long offered = Membarrier(MEMBARRIER_CMD_QUERY);
    if (offered < 0 || !(offered & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

} // namespace

bool CStepLock::PlainRelease() noexcept
{
    static const bool plain = RegisterForBarriers();
    return plain;
}

void CStepLock::Wake() noexcept { syscall(SYS_futex, Word(m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

void CStepLock::LockContended() noexcept
{
    if (!m_plain) {
        // 2 marks the lock taken with sleepers, so the holder knows to wake one.
        while (m_state.exchange(2, std::memory_order_acquire) != 0) Sleep(m_state, 2);
        return;
    }
    m_waiters.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        int expected = 0;
        if (m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) break;
        // After the barrier the holder's release store is seen here, or its read of the
        // waiter count comes after this thread was counted (and it will wake one). Should
        // the kernel refuse the barrier, the sleep is bounded instead, so a wake-up missed
        // then costs a millisecond rather than the thread.
        if (BarrierOnEveryThread()) {
            Sleep(m_state, 1);
        } else {
            const timespec millisecond{0, 1000000};
            Sleep(m_state, 1, &millisecond);
        }
    }
    m_waiters.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace KELvo::CallStats
