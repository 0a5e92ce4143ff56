/*
 * Keeps the count and the limit under one lock and tells callers when a change makes room.
 */
#include "Components/Acd/QueueEngine/DistributionLimiter.h"

namespace KELvo::Acd {

bool CDistributionLimiter::HasRoom() const
{
    std::lock_guard lock(lock_);
    return count_ < limit_;
}

std::uint32_t CDistributionLimiter::Limit() const
{
    std::lock_guard lock(lock_);
    return limit_;
}

std::uint32_t CDistributionLimiter::Count() const
{
    std::lock_guard lock(lock_);
    return count_;
}

bool CDistributionLimiter::SetLimit(std::uint32_t limit)
{
    std::lock_guard lock(lock_);
    const bool gained = count_ >= limit_ && count_ < limit;
    limit_ = limit;
    return gained;
}

bool CDistributionLimiter::Add(bool automatic)
{
    std::lock_guard lock(lock_);
    if (automatic && count_ + 1 > limit_) return false;
    ++count_;
    return true;
}

// With limit 2 and 3 live distributions, the first removal returns false and leaves 2; the second
// returns true, since only then is there room.
bool CDistributionLimiter::Remove()
{
    std::lock_guard lock(lock_);
    const bool stoodAtLimit = count_ == limit_;
    if (count_ > 0) --count_;
    return stoodAtLimit;
}

} // namespace KELvo::Acd
