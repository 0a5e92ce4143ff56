// How many distributions a queue may have live at once: the count of its live automatic and
// manual distributions against its limit (unlimited until the queue loads, then its
// DistributionLimit while it is enabled and 0 while it is disabled).
#pragma once
#include <cstdint>
#include <mutex>

namespace KELvo::Acd {

class CDistributionLimiter {
public:
    static constexpr std::uint32_t kUnlimited = 4294967295u;

    bool HasRoom() const;
    std::uint32_t Limit() const;
    std::uint32_t Count() const;
    // Sets the limit; true when a queue without room gains some, so its loop should run.
    bool SetLimit(std::uint32_t limit);
    // Counts a new distribution; false (nothing counted) when an automatic one would go over
    // the limit. Manual distributions may exceed it.
    bool Add(bool automatic);
    // Counts a finished distribution; true when the count stood exactly at the limit, so the
    // queue's loop should run.
    bool Remove();

private:
    mutable std::mutex lock_;
    std::uint32_t count_ = 0;
    std::uint32_t limit_ = kUnlimited;
};

} // namespace KELvo::Acd
