// Thread priorities as the player and the play queue ask for them, mapped onto the nice
// value of the calling thread. Raising a priority is best effort: a server that runs
// unprivileged may not lower its nice value, and must still play.
#pragma once

namespace KELvo {

inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Sets the calling thread's priority; a refusal is ignored.
void SetCurrentThreadPriority(int priority) noexcept;

// Keeps the calling thread's nice value as it was made, sets the priority asked for, and
// puts the old value back on Restore or, when an error unwinds past it, on destruction.
class CThreadPriorityGuard {
public:
    explicit CThreadPriorityGuard(int priority) noexcept;
    ~CThreadPriorityGuard() { Restore(); }
    CThreadPriorityGuard(const CThreadPriorityGuard&) = delete;
    CThreadPriorityGuard& operator=(const CThreadPriorityGuard&) = delete;

    void Restore() noexcept;

private:
    int m_Priority; // the nice value found
    bool m_restored = false;
};

} // namespace KELvo
