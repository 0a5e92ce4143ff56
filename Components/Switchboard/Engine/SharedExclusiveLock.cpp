/*
 * A shared/exclusive lock built on two mutexes and a condition variable: holders_ counts the
 * shared holders, is 0 when free and -1 under an exclusive holder.
 */
#include "Components/Switchboard/Engine/SharedExclusiveLock.h"

namespace KELvo {

void CSharedExclusiveLock::AcquireShared()
{
    std::lock_guard<std::mutex> entry(entry_);
    ++acquiring_;
    std::unique_lock<std::mutex> state(state_);
    released_.wait(state, [&] { return holders_ != -1; });
    --acquiring_;
    ++holders_;
}

void CSharedExclusiveLock::ReleaseShared()
{
    std::lock_guard<std::mutex> state(state_);
    if (--holders_ == 0)
        released_.notify_all();
}

void CSharedExclusiveLock::AcquireExclusive()
{
    // Stays held during the wait, so later shared acquirers queue behind a waiting exclusive one
    // and cannot starve it.
    std::lock_guard<std::mutex> entry(entry_);
    ++acquiring_;
    std::unique_lock<std::mutex> state(state_);
    released_.wait(state, [&] { return holders_ == 0; });
    --acquiring_;
    holders_ = -1;
}

void CSharedExclusiveLock::ReleaseExclusive()
{
    std::lock_guard<std::mutex> state(state_);
    holders_ = 0;
    released_.notify_all();
}

} // namespace KELvo
