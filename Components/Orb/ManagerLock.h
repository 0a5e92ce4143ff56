// The manager lock: orders client lookups against hot restarts and Shutdown.
//
// Lookups hold it shared, any number at once, for their whole run (the wait for an object
// that another lookup is loading included). Shutdown and a hot restart hold it exclusively:
// the hold waits for every running lookup to end and keeps new ones back.
//
// A hot restart's exclusive hold spans threads: it is taken on the thread that delivers
// BeforeCommit and given back on whichever thread ends the restart (the completion runs on
// the thread pool). So the hold is not owned by a thread. Instead, the work done for the
// holder (the loads of a restart, the unloads of Shutdown) runs inside a WorkScope, and a
// lookup made inside that scope, nested in an active object's Load or Reload, passes the
// exclusive hold without waiting. A lookup on the same thread outside the scope waits like
// any other.
//
// A thread that holds the lock, shared or exclusively, must not ask for it exclusively: it
// would wait for itself. All waits are unbounded, as a lock's are: every holder gives its
// hold back on every way out.
#pragma once
#include <condition_variable>
#include <mutex>

namespace KELvo::Orb {

class CManagerLock {
public:
    CManagerLock() = default;
    CManagerLock(const CManagerLock&) = delete;
    CManagerLock& operator=(const CManagerLock&) = delete;

    void LockShared();
    void UnlockShared();
    // Waits until nobody holds the lock, then holds it; may be given back on another thread.
    void LockExclusive();
    void UnlockExclusive();
    // The same without waiting: false when the hold would have to wait.
    bool TryLockShared();
    bool TryLockExclusive();

    // Marks the calling thread as working for the current exclusive holder while it lives.
    class WorkScope {
    public:
        explicit WorkScope(const CManagerLock& lock);
        ~WorkScope();
        WorkScope(const WorkScope&) = delete;
        WorkScope& operator=(const WorkScope&) = delete;

    private:
        const CManagerLock* previous_;
    };

private:
    bool MayShare() const; // under mutex_

    std::mutex mutex_;
    std::condition_variable changed_;
    bool exclusive_ = false;
    unsigned shared_ = 0;
};

// Holds the lock shared for one scope.
class CSharedHold {
public:
    explicit CSharedHold(CManagerLock& lock) : lock_(lock) { lock_.LockShared(); }
    ~CSharedHold() { lock_.UnlockShared(); }
    CSharedHold(const CSharedHold&) = delete;
    CSharedHold& operator=(const CSharedHold&) = delete;

private:
    CManagerLock& lock_;
};

} // namespace KELvo::Orb
