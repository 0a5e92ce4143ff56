#include "Components/Orb/ManagerLock.h"

namespace KELvo::Orb {

namespace {
// The lock whose exclusive holder the current thread works for; null outside a WorkScope.
thread_local const CManagerLock* t_workingFor = nullptr;
} // namespace

void CManagerLock::LockShared()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return MayShare(); });
    ++shared_;
}

bool CManagerLock::TryLockShared()
{
    std::lock_guard lock(mutex_);
    if (!MayShare()) return false;
    ++shared_;
    return true;
}

bool CManagerLock::MayShare() const
{
    // Work of the exclusive holder passes; everyone else waits for the hold to end.
    return !exclusive_ || t_workingFor == this;
}

void CManagerLock::UnlockShared()
{
    std::lock_guard lock(mutex_);
    if (--shared_ == 0) changed_.notify_all();
}

void CManagerLock::LockExclusive()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !exclusive_ && shared_ == 0; });
    exclusive_ = true;
}

bool CManagerLock::TryLockExclusive()
{
    std::lock_guard lock(mutex_);
    if (exclusive_ || shared_ != 0) return false;
    exclusive_ = true;
    return true;
}

void CManagerLock::UnlockExclusive()
{
    std::lock_guard lock(mutex_);
    exclusive_ = false;
    changed_.notify_all();
}

CManagerLock::WorkScope::WorkScope(const CManagerLock& lock) : previous_(t_workingFor)
{
    t_workingFor = &lock;
}

CManagerLock::WorkScope::~WorkScope()
{
    t_workingFor = previous_;
}

} // namespace KELvo::Orb
