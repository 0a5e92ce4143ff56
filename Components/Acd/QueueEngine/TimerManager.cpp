#include "Components/Acd/QueueEngine/TimerManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Crew/Crew.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

namespace KELvo::Acd {

namespace {

using Ticks100ns = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

void DeleteTask(CTask* task) noexcept
{
    try {
        delete task;
    } catch (const ComError&) {
    }
}

} // namespace

TimerTicks TicksAt(Platform::Sync::Clock::TimePoint time)
{
    const auto since = std::chrono::duration_cast<Ticks100ns>(time.time_since_epoch()).count();
    return since > 0 ? static_cast<TimerTicks>(since) : 0;
}

TimerTicks ClockTicks(const Platform::Sync::Clock& clock) { return TicksAt(clock.now()); }

TimerTicks MakeDueTime(TimerTicks now, std::uint32_t delayMs)
{
    const TimerTicks due = now + TimerTicks(delayMs) * 10000;
    const TimerTicks onGrid = due & ~(kTimerGridTicks - 1);
    return onGrid == due ? due : onGrid + 2 * kTimerGridTicks;
}

Platform::Sync::Clock::Duration TimerWait(TimerTicks earliestDue, TimerTicks now)
{
    if (earliestDue <= now)
        return Platform::Sync::Clock::Duration::zero();
    // The wait runs to the due time itself, not to a whole millisecond short of it, so the
    // thread never spins through the last fraction of a millisecond.
    const auto left = Ticks100ns(static_cast<std::int64_t>(earliestDue - now));
    const auto cap = std::chrono::milliseconds(kMaxTimerWaitMs);
    return std::chrono::duration_cast<Platform::Sync::Clock::Duration>(left < cap ? left : Ticks100ns(cap));
}

std::uint32_t RunPoolTask(void* context)
{
    auto* task = static_cast<CTask*>(context);
    try {
        task->Run();
    } catch (const ComError&) {
    }
    DeleteTask(task);
    return 0;
}

void QueueTask(CTask* task)
{
    if (!task)
        return;
    if (!Kelvo_QueueWorkItem(&RunPoolTask, task)) {
        const int error = errno;
        DeleteTask(task);
        ThrowComError(error != 0 ? HresultFromWin32(error) : Platform::E_UNEXPECTED);
    }
}

CTimerManager::CTimerManager(Platform::Sync::Clock& clock) : m_clock(clock)
{
    m_clock.attach(m_lock, m_wake);
}

CTimerManager::~CTimerManager()
{
    std::vector<CTask*> unrun;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& [due, entry] : m_due)
            unrun.push_back(entry.task);
        m_due.clear();
        m_ids.clear();
        m_running = false;
        m_wakeSet = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_clock.detach(m_lock, m_wake);
    for (CTask* task : unrun)
        DeleteTask(task);
}

std::uint32_t CTimerManager::AddTimer(std::uint32_t delayMs, CTask* task, bool runInline)
{
    if (!task)
        ThrowComError(Platform::E_POINTER);
    std::unique_lock<std::mutex> g(m_lock);
    std::uint32_t id = 0;
    do {
        id = ++m_idCounter;
    } while (id == 0 || m_ids.count(id) != 0);
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { RunTimers(); });
        } catch (const std::system_error& e) {
            g.unlock();
            DeleteTask(task);
            ThrowComError(HresultFromWin32(e.code().value()));
        }
    }
    const TimerTicks due = MakeDueTime(Now(), delayMs);
    bool stored = false;
    try {
        auto it = m_due.emplace(due, DueEntry{task, id, runInline});
        try {
            m_ids.emplace(id, it);
            stored = true;
        } catch (const std::bad_alloc&) {
            m_due.erase(it);
        }
    } catch (const std::bad_alloc&) {
    }
    if (!stored) {
        g.unlock();
        DeleteTask(task);
        ThrowOutOfMemory();
    }
    if (m_due.begin()->first == due) {
        m_wakeSet = true;
        // Told after the lock is let go, so the woken thread does not wake into a lock still held.
        g.unlock();
        m_wake.notify_all();
    }
    return id;
}

void CTimerManager::CancelTimer(std::uint32_t id)
{
    CTask* task = nullptr;
    bool earliest = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto found = m_ids.find(id);
        if (found == m_ids.end())
            return;
        earliest = found->second == m_due.begin();
        task = found->second->second.task;
        m_due.erase(found->second);
        m_ids.erase(found);
        if (earliest)
            m_wakeSet = true;
    }
    // Told after the lock is let go (the flag was set under it), as AddTimer does.
    if (earliest)
        m_wake.notify_all();
    DeleteTask(task);
}

std::size_t CTimerManager::Pending() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_due.size();
}

void CTimerManager::RunTimers()
{
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        std::vector<DueEntry> runList;
        while (!m_due.empty() && m_due.begin()->first <= Now()) {
            runList.push_back(m_due.begin()->second);
            m_ids.erase(m_due.begin()->second.id);
            m_due.erase(m_due.begin());
        }
        g.unlock();
        for (const DueEntry& entry : runList) {
            if (entry.runInline) {
                RunPoolTask(entry.task);
            } else if (!Kelvo_QueueWorkItem(&RunPoolTask, entry.task)) {
                DeleteTask(entry.task);
            }
        }
        g.lock();
        if (!m_running)
            return;
        m_wakeSet = false;
        if (m_due.empty()) {
            while (!m_wakeSet)
                m_clock.waitUntil(g, m_wake, Platform::Sync::Clock::TimePoint::max());
            continue;
        }
        // One reading of the clock for both: a clock moved between two readings would put the
        // deadline past the due time by as much, and a test's clock that then stands still
        // would never bring the timer round.
        const Platform::Sync::Clock::TimePoint now = m_clock.now();
        const auto wait = TimerWait(m_due.begin()->first, TicksAt(now));
        if (wait == Platform::Sync::Clock::Duration::zero())
            continue;
        const auto deadline = now + wait;
        // Woken early by a new earliest timer, a cancel or the end; otherwise at the deadline.
        while (!m_wakeSet && m_clock.now() < deadline)
            m_clock.waitUntil(g, m_wake, deadline);
    }
}

CTimerManager& ProcessTimers()
{
    static CTimerManager manager(ModuleClock());
    return manager;
}

} // namespace KELvo::Acd
