// Work off the delivering thread: clauses handed to the process thread pool, serial queues
// made and destroyed for the handler's objects, delayed work on the module's timers; the
// activity gate that runs one pending clause when the last holder of its token lets go;
// and two locks, one that another thread may release and one for short read-mostly tables.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Com/ComPtr.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace KELvo {

// A clause is the module support's task: run once on a pool thread, then deleted; an error
// it raises is dropped there.
using CClause = CTask;

// Hands the clause to the thread pool, which owns it from then on. A refused work item
// deletes the clause and raises HRESULT_FROM_WIN32 of the pool's error (E_UNEXPECTED when
// it has none).
inline void QueueClause(CClause* clause)
{
    QueueJob(clause);
}

// A member routine of a COM object bound to one argument (a plain value, or an interface
// reference the clause holds): the clause keeps the object alive until it has run.
template <class T, class Arg>
class CMemberClause final : public CClause {
public:
    using Member = void (T::*)(Arg* argument);
    CMemberClause(T* target, Member member, Arg argument)
        : target_(target), member_(member), argument_(std::move(argument))
    {
        target_->QueryInterface(Platform::IID_IUnknown, keeper_.PutVoid());
    }
    void Run() override { (target_->*member_)(&argument_); }

private:
    T* target_;
    Member member_;
    Arg argument_;
    Platform::ComPtr<Platform::IUnknown> keeper_;
};

// A serial queue for one of the handler's objects, and its destruction, which never
// happens on the calling thread (a task of the queue may hand its own queue over): a
// clause on the pool destroys it, deleting its pending tasks unrun and waiting for the
// running one. When the pool refuses that clause the error is raised and the queue is
// left as it is, since destroying it here could wait for the caller itself.
std::unique_ptr<CSerialTaskQueue> CreateSerialQueue();
void DestroySerialQueueLater(std::unique_ptr<CSerialTaskQueue> queue);

// Runs the work once on a pool thread after the delay (on the module clock).
void ScheduleTimerWork(std::uint32_t delayMs, std::unique_ptr<CTask> work);

class CActivityToken;

// Tells when every holder of its token has let go. The token handed out is shared while
// it lives; a clause left pending with the token runs once, on the pool, when the token's
// last holder releases it; a token asked for after that is a new one with a pending clause
// of its own. Destroying the gate waits until every token it made is gone.
class CActivityGate {
public:
    CActivityGate() = default;
    ~CActivityGate();
    CActivityGate(const CActivityGate&) = delete;
    CActivityGate& operator=(const CActivityGate&) = delete;

    Platform::ComPtr<Platform::IUnknown> AcquireToken();
    // As AcquireToken; when a new token has to be made, make() first gives the clause that
    // runs when that token goes.
    template <class Make>
    Platform::ComPtr<Platform::IUnknown> AcquireTokenWithPending(Make make)
    {
        std::lock_guard g(lock_);
        if (auto live = TryCurrent())
            return live;
        pending_ = std::unique_ptr<CClause>(make());
        return NewToken();
    }
    // Whether no token is out (for the owner's checks and the tests).
    bool IsIdle();
    // Waits, without limit, until every token made so far is gone.
    void WaitIdle();

private:
    friend class CActivityToken;
    Platform::ComPtr<Platform::IUnknown> TryCurrent();
    Platform::ComPtr<Platform::IUnknown> NewToken();
    void FlushPending();
    void TokenReleased(CActivityToken* token);

    std::mutex lock_;
    std::condition_variable gone_;
    CActivityToken* current_ = nullptr; // no reference
    std::size_t tokens_ = 0;            // tokens made and not yet destroyed
    std::unique_ptr<CClause> pending_;
};

// A reader/writer lock whose holder may hand it to another thread to release. Waiters
// queue one behind the other, so a writer waiting for the readers inside keeps new readers
// out until it has had its turn.
class CHandoffLock {
public:
    void Acquire();
    void Release();
    void AcquireShared();
    void ReleaseShared();

private:
    std::mutex outer_; // held by the one waiter at a time
    std::mutex inner_;
    std::condition_variable changed_;
    std::int32_t state_ = 0; // 0 free, -1 exclusive, n > 0 shared by n
};

class CHandoffLockHolder {
public:
    explicit CHandoffLockHolder(CHandoffLock& lock) : lock_(lock) { lock_.Acquire(); }
    ~CHandoffLockHolder() { lock_.Release(); }
    CHandoffLockHolder(const CHandoffLockHolder&) = delete;
    CHandoffLockHolder& operator=(const CHandoffLockHolder&) = delete;

private:
    CHandoffLock& lock_;
};

class CHandoffLockSharedHolder {
public:
    explicit CHandoffLockSharedHolder(CHandoffLock& lock) : lock_(lock) { lock_.AcquireShared(); }
    ~CHandoffLockSharedHolder() { lock_.ReleaseShared(); }
    CHandoffLockSharedHolder(const CHandoffLockSharedHolder&) = delete;
    CHandoffLockSharedHolder& operator=(const CHandoffLockSharedHolder&) = delete;

private:
    CHandoffLock& lock_;
};

// A reader/writer lock for short read-mostly tables: a reader count and a writer flag,
// taken by spinning a little and then blocking (the handler holds one for seconds while it
// loads). Neither side is reentrant; a writer does not overtake readers already inside.
class CSpinRWLock {
public:
    void LockShared();
    void UnlockShared();
    void LockExclusive();
    void UnlockExclusive();

private:
    // Spins a few times, then sleeps until attempt(backedOff) succeeds; an attempt that
    // backed off a count it had raised sets the flag, so that a waiter for that count hears.
    template <class Try>
    void Take(Try attempt);
    void Wake();

    std::atomic<std::int32_t> readers_{0};
    std::atomic<std::int32_t> writer_{0};
    std::atomic<std::int32_t> sleepers_{0};
    std::mutex sleep_;
    std::condition_variable woken_;
};

class CSpinReadHolder {
public:
    explicit CSpinReadHolder(CSpinRWLock& lock) : lock_(lock) { lock_.LockShared(); }
    ~CSpinReadHolder() { lock_.UnlockShared(); }
    CSpinReadHolder(const CSpinReadHolder&) = delete;
    CSpinReadHolder& operator=(const CSpinReadHolder&) = delete;

private:
    CSpinRWLock& lock_;
};

class CSpinWriteHolder {
public:
    explicit CSpinWriteHolder(CSpinRWLock& lock) : lock_(lock) { lock_.LockExclusive(); }
    ~CSpinWriteHolder() { lock_.UnlockExclusive(); }
    CSpinWriteHolder(const CSpinWriteHolder&) = delete;
    CSpinWriteHolder& operator=(const CSpinWriteHolder&) = delete;

private:
    CSpinRWLock& lock_;
};

} // namespace KELvo
