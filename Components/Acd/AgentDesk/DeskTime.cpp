/*
 * Supplies the current local date through a replaceable function, and a flag that threads can set,
 * poll or wait on with a timeout.
 */
#include "Components/Acd/AgentDesk/DeskTime.h"

#include "Platform/Com/DateTime.h"

#include <mutex>

namespace KELvo::Acd::Desk {

namespace {
std::mutex g_lock;
std::function<double()> g_now;
} // namespace

double DeskLocalNow()
{
    // Copied under the lock but called after it is released, so a replacement may itself call
    // SetDeskLocalNow without deadlocking on g_lock.
    std::function<double()> now;
    {
        std::lock_guard g(g_lock);
        now = g_now;
    }
    return now ? now() : Platform::CurrentLocalDate();
}

void SetDeskLocalNow(std::function<double()> now)
{
    std::lock_guard g(g_lock);
    g_now = std::move(now);
}

} // namespace KELvo::Acd::Desk

#include "Components/Common/Module/ModuleClock.h"

namespace KELvo::Acd::Desk {

void CReadyFlag::Set()
{
    std::lock_guard g(lock_);
    set_ = true;
    changed_.notify_all();
}

bool CReadyFlag::IsSet()
{
    std::lock_guard g(lock_);
    return set_;
}

bool CReadyFlag::Wait(std::uint32_t timeoutMs)
{
    Platform::Sync::Clock& clock = ModuleClock();
    clock.attach(lock_, changed_);
    bool set;
    {
        std::unique_lock lk(lock_);
        // Fixed once, so a wakeup that finds set_ still false does not extend the wait.
        const auto deadline = clock.now() + std::chrono::milliseconds(timeoutMs);
        while (!set_ && clock.now() < deadline) clock.waitUntil(lk, changed_, deadline);
        set = set_;
    }
    clock.detach(lock_, changed_);
    return set;
}

} // namespace KELvo::Acd::Desk
