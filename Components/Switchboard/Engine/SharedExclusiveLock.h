// The lock of a queued connection point's subscriber list: any number of shared holders
// (raisers, enumerators) or one exclusive holder (Advise, Unadvise, removals). Acquirers
// pass one at a time through an entry section that they hold while they wait, so an
// exclusive acquirer that waits holds back every acquirer behind it, shared ones included:
// a stream of raisers cannot starve Advise. Not recursive: a holder must not acquire again.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace KELvo {

class CSharedExclusiveLock {
public:
    CSharedExclusiveLock() = default;
    CSharedExclusiveLock(const CSharedExclusiveLock&) = delete;
    CSharedExclusiveLock& operator=(const CSharedExclusiveLock&) = delete;

    void AcquireShared();
    void ReleaseShared();
    void AcquireExclusive();
    void ReleaseExclusive();

    // Acquisitions under way (at most one: acquirers pass the entry section one at a time).
    int AcquirersInProgress() const { return acquiring_.load(); }

private:
    std::mutex entry_; // held by one acquirer for the whole of its acquisition
    std::mutex state_; // guards holders_; held only for short steps
    std::condition_variable released_;
    std::int32_t holders_ = 0; // 0 free, n shared holders, -1 exclusive
    std::atomic<int> acquiring_{0};
};

class CSharedHold {
public:
    explicit CSharedHold(CSharedExclusiveLock& lock) : lock_(lock) { lock_.AcquireShared(); }
    ~CSharedHold() { lock_.ReleaseShared(); }
    CSharedHold(const CSharedHold&) = delete;
    CSharedHold& operator=(const CSharedHold&) = delete;

private:
    CSharedExclusiveLock& lock_;
};

class CExclusiveHold {
public:
    explicit CExclusiveHold(CSharedExclusiveLock& lock) : lock_(lock) { lock_.AcquireExclusive(); }
    ~CExclusiveHold() { lock_.ReleaseExclusive(); }
    CExclusiveHold(const CExclusiveHold&) = delete;
    CExclusiveHold& operator=(const CExclusiveHold&) = delete;

private:
    CSharedExclusiveLock& lock_;
};

} // namespace KELvo
