// Events, mutexes, semaphores, blocks and the waits on them.
//
// Events and semaphores keep their state under a small robust "guard" mutex and bump a
// futex word (seq) on every signal, so a waiter for one object sleeps in the kernel until
// exactly that object changes. A mutex is a robust pthread mutex held by the owning
// thread itself: the kernel hands it on when the owner dies, and the next taker learns
// that from EOWNERDEAD. Waits on several objects try them all and then sleep on one of
// them for a few milliseconds at a time, so a change of any is seen within that slice.
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Sync/Clock.h"
#include "Platform/Sync/ObjectStore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace Platform::Sync {

namespace detail {
// KernelObject befriends this struct, so the free wait functions reach the protected core through
// it and the handle classes need no public accessor.
struct WaitAccess {
    static const std::shared_ptr<ObjectCore>& Core(const KernelObject& o) { return o.core_; }
};
} // namespace detail

using detail::Fail;
using detail::Kind;
using detail::ObjectCore;
using detail::SharedState;

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Longest sleep between two looks when one futex word cannot tell of every change. A longer slice
// delays noticing the other objects; a shorter one costs more wakeups.
constexpr std::chrono::milliseconds kPollSlice{2};
// 2^40 bytes, 1 TiB; SharedMemory::Create refuses a larger request before anything is allocated.
constexpr std::size_t kMaxBlockSize = std::size_t{1} << 40;

// Turns a relative time-out into a fixed end, so a wait that wakes and sleeps again many times
// does not start its time-out afresh. INFINITE becomes an empty optional, which Expired and
// FutexWait read as no end at all; 0 becomes now.
std::optional<SteadyTime> DeadlineFor(DWORD timeoutMs)
{
    if (timeoutMs == INFINITE)
        return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

bool Expired(const std::optional<SteadyTime>& deadline)
{
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

// Splits a duration into whole seconds and the rest, as the kernel wants tv_nsec below one second:
// 1500 ms gives 1 s and 500000000 ns. A negative duration becomes zero.
timespec ToTimespec(std::chrono::nanoseconds ns)
{
    if (ns.count() < 0)
        ns = std::chrono::nanoseconds(0);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(ns.count() % 1000000000);
    return ts;
}

// The futex call works on a plain 32-bit word, so the assertion stops the build on a platform
// where the atomic carries anything besides its value.
std::uint32_t* FutexWord(std::atomic<std::uint32_t>& word)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(&word);
}

// Shared futexes: the word may be in memory other processes map.
void FutexWakeAll(std::atomic<std::uint32_t>& word)
{
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while word still equals seen, for the shorter of slice and the time left: a 2 ms slice
// with 0.5 ms left sleeps 0.5 ms. The result is dropped on purpose, since a wake, a changed word,
// an interruption and a time-out all mean the same to the callers: try the object again and check
// the deadline there.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen, const std::optional<SteadyTime>& deadline,
               std::optional<std::chrono::nanoseconds> slice = std::nullopt)
{
    std::optional<std::chrono::nanoseconds> wait = slice;
    if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        if (!wait || left < *wait)
            wait = left;
    }
    timespec ts{};
    // FUTEX_WAIT takes a relative time, hence the remaining time and not the deadline itself; a
    // null pointer sleeps without limit.
    if (wait)
        ts = ToTimespec(*wait);
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT, seen, wait ? &ts : nullptr, nullptr, 0);
}

// Changes the word that sleepers compare, so a waiter that read the old value but has not yet gone
// to sleep returns from FutexWait at once. It wakes nobody by itself; callers follow it with
// FutexWakeAll.
void Signal(SharedState& s)
{
    s.seq.fetch_add(1, std::memory_order_release);
}

// Outcome of one attempt. Abandoned still means the caller now owns the mutex; Busy means try
// again later; Failed means the error has already been recorded with Fail.
enum class Try { Taken, Abandoned, Busy, Failed };

// Maps an attempt to the wait's return code, so Taken on object 3 gives WAIT_OBJECT_0 + 3. Busy
// becomes WAIT_TIMEOUT, which suits a caller that has stopped trying.
DWORD TryResult(Try t, DWORD index)
{
    switch (t) {
    case Try::Taken: return WAIT_OBJECT_0 + index;
    case Try::Abandoned: return WAIT_ABANDONED_0 + index;
    case Try::Busy: return WAIT_TIMEOUT;
    case Try::Failed: break;
    }
    return WAIT_FAILED;
}

// After the owner mutex was locked (r == 0 or EOWNERDEAD): records the new owner.
Try OwnMutex(SharedState& s, int r)
{
    // A robust mutex taken with EOWNERDEAD has to be marked consistent before it is unlocked, or
    // every later lock of it fails with ENOTRECOVERABLE.
    bool abandoned = r == EOWNERDEAD;
    if (abandoned)
        pthread_mutex_consistent(&s.owner);
    // TryAll may have met the dead owner first and then put the mutex back, which uses up the
    // EOWNERDEAD. The flag it left carries the news here, and the exchange hands it to one taker.
    if (s.abandonedPending.exchange(0) != 0)
        abandoned = true;
    // Starts at one whatever depth a dead owner had reached. The pthread mutex is locked once per
    // ownership; further levels live in this counter alone.
    s.recursion = 1;
    s.ownerId.store(detail::CurrentThreadId(), std::memory_order_release);
    return abandoned ? Try::Abandoned : Try::Taken;
}

// A wait by the owner nests; the level is bounded like the platform's.
Try NestMutex(SharedState& s)
{
    if (s.recursion >= 0x7FFFFFFFu) {
        Fail(ERROR_INVALID_PARAMETER, "the mutex is owned too many times over");
        return Try::Failed;
    }
    ++s.recursion;
    return Try::Taken;
}

// The owner field says who took the mutex last; the mutex word itself (which carries the
// holder's thread id, cleared by the kernel when that thread dies) says whether it still
// holds it, so a new thread that happens to get a dead owner's id is not taken for it.
bool OwnedByCaller(SharedState& s)
{
    // A cheap test that settles most calls by strangers. Both tests must pass, because ownerId may
    // still name a thread that has died or has lost the mutex.
    if (s.ownerId.load(std::memory_order_acquire) != detail::CurrentThreadId())
        return false;
    // The lock word also carries flag bits for waiters and a dead owner, so it is masked down to
    // the thread id before the comparison with gettid().
    const unsigned word = __atomic_load_n(&s.owner.__data.__lock, __ATOMIC_ACQUIRE);
    return (word & FUTEX_TID_MASK) == static_cast<unsigned>(gettid());
}

// One attempt that does not block. Ownership is tested first because a thread that holds the mutex
// would not get it a second time from trylock; its wait is counted by NestMutex instead.
Try TryMutex(SharedState& s)
{
    if (OwnedByCaller(s))
        return NestMutex(s);
    int r = pthread_mutex_trylock(&s.owner);
    if (r == 0 || r == EOWNERDEAD)
        return OwnMutex(s, r);
    // EBUSY is the one ordinary refusal. Other errors would come back on each attempt, so they end
    // the wait instead of letting it go round again.
    if (r == EBUSY)
        return Try::Busy;
    Fail(ERROR_INVALID_HANDLE, "the mutex cannot be taken");
    return Try::Failed;
}

// Guard held: is it signalled, and (consume) take it.
bool Ready(const SharedState& s)
{
    return s.kind == Kind::Event ? s.signaled != 0 : s.count > 0;
}

// The guard must still be held from the Ready call that returned true; otherwise two waiters could
// take the same signal or drive the count below zero. A manual-reset event stays signalled, so it
// passes each waiter until Reset.
void Consume(SharedState& s)
{
    if (s.kind == Kind::Event) {
        if (!s.manualReset)
            s.signaled = 0;
    } else {
        --s.count;
    }
}

// Tests and takes an event or semaphore in one hold of the guard, so one auto-reset signal goes to
// one waiter.
Try TryGuarded(SharedState& s, std::uint32_t* seenSeq = nullptr)
{
    detail::LockGuard(s.guard);
    const bool ready = Ready(s);
    if (ready)
        Consume(s);
    // Read while the guard is held, because Set and Release bump seq under the same guard. A
    // signal that comes after the unlock below therefore makes seq differ from this value, and the
    // futex wait will not sleep through it.
    if (seenSeq)
        *seenSeq = s.seq.load(std::memory_order_acquire);
    pthread_mutex_unlock(&s.guard);
    return ready ? Try::Taken : Try::Busy;
}

Try TryOne(SharedState& s)
{
    return s.kind == Kind::Mutex ? TryMutex(s) : TryGuarded(s);
}

// Waits for one mutex by blocking in pthread itself, so the kernel can pass on a dead owner's
// mutex without any polling. An owner nests at once, before a lock that would otherwise wait on
// itself.
DWORD WaitMutex(SharedState& s, const std::optional<SteadyTime>& deadline)
{
    if (OwnedByCaller(s))
        return TryResult(NestMutex(s), 0);
    int r;
    if (!deadline) {
        r = pthread_mutex_lock(&s.owner);
    } else {
        // clocklock wants an absolute time. The steady clock counts on CLOCK_MONOTONIC here, so
        // its time since epoch serves directly, and setting the wall clock does not move the
        // deadline. A deadline already reached still takes a free mutex, so a time-out of 0 is a
        // plain try.
        const timespec abs = ToTimespec(deadline->time_since_epoch());
        r = pthread_mutex_clocklock(&s.owner, CLOCK_MONOTONIC, &abs);
    }
    if (r == 0 || r == EOWNERDEAD)
        return TryResult(OwnMutex(s, r), 0);
    if (r == ETIMEDOUT)
        return WAIT_TIMEOUT;
    Fail(ERROR_INVALID_HANDLE, "the mutex cannot be taken");
    return WAIT_FAILED;
}

DWORD WaitGuarded(SharedState& s, const std::optional<SteadyTime>& deadline)
{
    // Try first, look at the time second: a time-out of 0 still gets one attempt, and a signal
    // that arrives right at the deadline is not lost. A wake is no promise, since another waiter
    // may have consumed the signal first; the loop then sleeps again with a fresh seen.
    for (;;) {
        std::uint32_t seen = 0;
        if (TryGuarded(s, &seen) == Try::Taken)
            return WAIT_OBJECT_0;
        if (Expired(deadline))
            return WAIT_TIMEOUT;
        FutexWait(s.seq, seen, deadline);
    }
}

// Identity across handles: named objects by their file, unnamed ones by their opening.
struct Member {
    std::shared_ptr<ObjectCore> core;
    std::string key;
    DWORD index = 0;
};

// Takes all objects together or none. Guards are locked in one global order (named
// objects by name, which every process agrees on), mutexes only tried.
Try TryAll(std::vector<Member>& sorted, DWORD& abandonedIndex)
{
    // With all guards held together, no event or semaphore of the set can change between the test
    // and the taking. The vector must be sorted, or two overlapping waits could each hold a guard
    // the other needs.
    for (Member& m : sorted)
        if (m.core->kind() != Kind::Mutex)
            detail::LockGuard(m.core->state()->guard);
    bool ready = true;
    bool failed = false;
    std::vector<std::pair<SharedState*, int>> locked; // mutexes this call locked, and how
    std::vector<SharedState*> nested;                 // mutexes the caller already owns
    for (Member& m : sorted) {
        SharedState& s = *m.core->state();
        if (s.kind != Kind::Mutex) {
            ready = ready && Ready(s);
            continue;
        }
        // Once something is not ready, no further mutex is tried, which also keeps the failed flag
        // set by an earlier one from being overwritten. Events and semaphores are skipped over
        // without harm.
        if (!ready)
            break;
        if (OwnedByCaller(s)) {
            nested.push_back(&s);
            continue;
        }
        // Tried and not waited for, because blocking here would keep the guards locked and stop
        // others from signalling the very objects this wait needs.
        int r = pthread_mutex_trylock(&s.owner);
        if (r == 0 || r == EOWNERDEAD) {
            locked.emplace_back(&s, r);
        } else {
            ready = false;
            failed = r != EBUSY;
        }
    }
    Try result = Try::Busy;
    // Nesting depths are checked before anything is changed, as the taking below has no way back.
    if (ready) {
        for (SharedState* s : nested)
            if (s->recursion >= 0x7FFFFFFFu)
                ready = false;
    }
    // From here on nothing can fail: signals are consumed, nested levels raised and the freshly
    // locked mutexes recorded as owned.
    if (ready) {
        result = Try::Taken;
        for (Member& m : sorted) {
            SharedState& s = *m.core->state();
            if (s.kind != Kind::Mutex)
                Consume(s);
        }
        for (SharedState* s : nested)
            ++s->recursion;
        // OwnMutex stands first in the condition so that it runs for each locked mutex, even after
        // one was found abandoned. With two abandoned mutexes, the first in key order is reported,
        // which need not be the lower index of the caller's list.
        for (auto& [s, r] : locked) {
            if (OwnMutex(*s, r) == Try::Abandoned && result != Try::Abandoned) {
                result = Try::Abandoned;
                for (Member& m : sorted)
                    if (m.core->state() == s)
                        abandonedIndex = m.index;
            }
        }
    } else {
        // Put back what was tried; a dead owner's mutex keeps its news for the next taker.
        for (auto& [s, r] : locked) {
            // This call has already received the EOWNERDEAD, and a consistent mutex will not
            // report it again. The flag is stored before the unlock so that the next taker, in
            // OwnMutex, is sure to see it.
            if (r == EOWNERDEAD) {
                pthread_mutex_consistent(&s->owner);
                s->abandonedPending.store(1);
            }
            pthread_mutex_unlock(&s->owner);
        }
    }
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
        if (it->core->kind() != Kind::Mutex)
            pthread_mutex_unlock(&it->core->state()->guard);
    // Reported after the guards are released and the other mutexes put back, so a failed wait
    // leaves nothing held.
    if (failed) {
        Fail(ERROR_INVALID_HANDLE, "a mutex of the wait cannot be taken");
        return Try::Failed;
    }
    return result;
}

struct EventArgs {
    bool manualReset;
    bool initialState;
};
struct MutexArgs {
    bool initialOwner;
    bool shared;
};
struct SemaphoreArgs {
    long initial;
    long maximum;
};

// The arguments arrive as an untyped pointer because ObjectCore takes one initialiser signature
// for all kinds; the struct cast to here must match the one Event::Create passes.
void InitEvent(SharedState& s, const void* a)
{
    auto& args = *static_cast<const EventArgs*>(a);
    detail::InitRobustMutex(s.guard, true);
    s.manualReset = args.manualReset ? 1 : 0;
    s.signaled = args.initialState ? 1 : 0;
}

void InitMutex(SharedState& s, const void* a)
{
    auto& args = *static_cast<const MutexArgs*>(a);
    detail::InitRobustMutex(s.owner, true);
    // Locked by the creating thread during initialisation, with the same owner and depth records
    // OwnMutex makes, so that Release and nested waits treat this ownership like any other.
    if (args.initialOwner) {
        pthread_mutex_lock(&s.owner);
        s.recursion = 1;
        s.ownerId.store(detail::CurrentThreadId());
    }
}

// The narrowing casts lose nothing, as Semaphore::Create has already limited both values to
// 0x7FFFFFFF.
void InitSemaphore(SharedState& s, const void* a)
{
    auto& args = *static_cast<const SemaphoreArgs*>(a);
    detail::InitRobustMutex(s.guard, true);
    s.count = static_cast<std::int32_t>(args.initial);
    s.maximum = static_cast<std::int32_t>(args.maximum);
}

// Creation shared by the kinds: unnamed in this process, or through the name store.
HRESULT CreateCore(std::string_view name, Kind kind, std::size_t dataSize, ObjectCore::Initialiser init,
                   const void* args, std::shared_ptr<ObjectCore>& out, bool* existed)
{
    bool was = false;
    HRESULT hr = S_OK;
    if (name.empty()) {
        out = ObjectCore::CreateLocal(kind, dataSize, init, args);
        hr = out ? S_OK : Fail(ERROR_NOT_ENOUGH_MEMORY, std::string("cannot allocate an unnamed ") +
                                                            detail::KindText(kind));
    } else {
        hr = ObjectCore::CreateNamed(name, kind, dataSize, init, args, true, out, was);
    }
    // A success wipes the previous error text, so LastErrorText() does not describe an older
    // failure.
    if (SUCCEEDED(hr))
        detail::ClearError();
    // Written on failure too, so the caller's flag does not keep a stale value; an unnamed object
    // reports false.
    if (existed)
        *existed = was;
    return hr;
}

// An unnamed object has no entry to look up, so an empty name is an error here, while in
// CreateCore it asks for a private object.
HRESULT OpenCore(std::string_view name, Kind kind, std::size_t dataSize, bool writable,
                 std::shared_ptr<ObjectCore>& out)
{
    if (name.empty())
        return Fail(ERROR_INVALID_NAME, std::string("an unnamed ") + detail::KindText(kind) + " cannot be opened");
    return ObjectCore::OpenNamed(name, kind, dataSize, writable, out);
}

HRESULT InvalidHandle(const char* what)
{
    return Fail(ERROR_INVALID_HANDLE, std::string("the ") + what + " handle is not open");
}

} // namespace

const std::string& KernelObject::Name() const
{
    // Gives the closed handle something lasting to return a reference to. For an open handle the
    // reference belongs to the core and must not outlive it.
    static const std::string empty;
    return core_ ? core_->name() : empty;
}

// ---- Event ----

HRESULT Event::Create(bool manualReset, bool initialState, std::string_view name, Event& out, bool* existed)
{
    const EventArgs args{manualReset, initialState};
    std::shared_ptr<ObjectCore> core;
    HRESULT hr = CreateCore(name, Kind::Event, 0, InitEvent, &args, core, existed);
    // The handle passed in is replaced on success alone; after a failure it still refers to
    // whatever it held before.
    if (SUCCEEDED(hr))
        out.core_ = std::move(core);
    return hr;
}

HRESULT Event::Open(std::string_view name, Event& out)
{
    std::shared_ptr<ObjectCore> core;
    HRESULT hr = OpenCore(name, Kind::Event, 0, true, core);
    if (SUCCEEDED(hr))
        out.core_ = std::move(core);
    return hr;
}

HRESULT Event::Set()
{
    if (!core_)
        return InvalidHandle("event");
    SharedState& s = *core_->state();
    // State and seq change under one guard hold, which is what TryGuarded relies on. Setting an
    // event that is already signalled adds nothing: two Set calls before any wait let one waiter
    // through an auto-reset event.
    detail::LockGuard(s.guard);
    s.signaled = 1;
    Signal(s);
    pthread_mutex_unlock(&s.guard);
    // Woken after the unlock so that the waiters do not run straight into a held guard. All are
    // woken even for an auto-reset event; the first to get the guard takes the signal and the rest
    // sleep again.
    FutexWakeAll(s.seq);
    detail::ClearError();
    return S_OK;
}

HRESULT Event::Reset()
{
    if (!core_)
        return InvalidHandle("event");
    SharedState& s = *core_->state();
    detail::LockGuard(s.guard);
    // Neither bumps seq nor wakes anyone, since a reset makes no waiter ready.
    s.signaled = 0;
    pthread_mutex_unlock(&s.guard);
    detail::ClearError();
    return S_OK;
}

// ---- Mutex ----

HRESULT Mutex::Create(bool initialOwner, std::string_view name, Mutex& out, bool* existed)
{
    const MutexArgs args{initialOwner, !name.empty()};
    std::shared_ptr<ObjectCore> core;
    HRESULT hr = CreateCore(name, Kind::Mutex, 0, InitMutex, &args, core, existed);
    if (SUCCEEDED(hr))
        out.core_ = std::move(core);
    return hr;
}

HRESULT Mutex::Open(std::string_view name, Mutex& out)
{
    std::shared_ptr<ObjectCore> core;
    HRESULT hr = OpenCore(name, Kind::Mutex, 0, true, core);
    if (SUCCEEDED(hr))
        out.core_ = std::move(core);
    return hr;
}

HRESULT Mutex::Release()
{
    if (!core_)
        return InvalidHandle("mutex");
    SharedState& s = *core_->state();
    if (!OwnedByCaller(s))
        return Fail(ERROR_NOT_OWNER, "the calling thread does not own the mutex " + Name());
    // Inner levels just count down: after one wait and two nested ones the depth goes 3, 2, 1, 0,
    // and the third Release is the one that unlocks.
    if (--s.recursion == 0) {
        // Cleared before the unlock. Afterwards another thread may already have stored its own id,
        // and a late zero would wipe it out.
        s.ownerId.store(0, std::memory_order_release);
        pthread_mutex_unlock(&s.owner);
        // Waiters on several objects sleep on seq; a waiter on this mutex alone is woken
        // by the unlock itself.
        Signal(s);
        FutexWakeAll(s.seq);
    }
    detail::ClearError();
    return S_OK;
}

// ---- Semaphore ----

HRESULT Semaphore::Create(long initialCount, long maximumCount, std::string_view name, Semaphore& out,
                          bool* existed)
{
    // The upper bound is that of the 32-bit fields in the shared state, as long is wider than that
    // on 64-bit Linux.
    if (maximumCount < 1 || maximumCount > 0x7FFFFFFFL || initialCount < 0 || initialCount > maximumCount)
        return Fail(ERROR_INVALID_PARAMETER, "a semaphore needs 0 <= initial count <= maximum count, maximum >= 1 "
                                             "(given " + std::to_string(initialCount) + " and " +
                                                 std::to_string(maximumCount) + ")");
    const SemaphoreArgs args{initialCount, maximumCount};
    std::shared_ptr<ObjectCore> core;
    HRESULT hr = CreateCore(name, Kind::Semaphore, 0, InitSemaphore, &args, core, existed);
    if (SUCCEEDED(hr))
        out.core_ = std::move(core);
    return hr;
}

HRESULT Semaphore::Open(std::string_view name, Semaphore& out)
{
    std::shared_ptr<ObjectCore> core;
    HRESULT hr = OpenCore(name, Kind::Semaphore, 0, true, core);
    if (SUCCEEDED(hr))
        out.core_ = std::move(core);
    return hr;
}

HRESULT Semaphore::Release(long count, long* previousCount)
{
    if (!core_)
        return InvalidHandle("semaphore");
    if (count < 1)
        return Fail(ERROR_INVALID_PARAMETER, "a semaphore is released by at least 1");
    SharedState& s = *core_->state();
    detail::LockGuard(s.guard);
    const long before = s.count;
    // Compares with the room left instead of adding first, so a huge count cannot overflow. With
    // maximum 5 and 3 present the room is 2: releasing 2 succeeds, releasing 3 is refused.
    if (count > static_cast<long>(s.maximum) - before) {
        pthread_mutex_unlock(&s.guard);
        return Fail(ERROR_TOO_MANY_POSTS, "releasing the semaphore " + Name() + " by " + std::to_string(count) +
                                              " would pass its maximum count " + std::to_string(s.maximum));
    }
    s.count = static_cast<std::int32_t>(before + count);
    Signal(s);
    pthread_mutex_unlock(&s.guard);
    // Wakes every sleeper whatever the count released; those that find no unit left go back to
    // sleep in WaitGuarded.
    FutexWakeAll(s.seq);
    if (previousCount)
        *previousCount = before;
    detail::ClearError();
    return S_OK;
}

// ---- SharedMemory ----

HRESULT SharedMemory::Create(std::string_view name, std::size_t size, SharedMemory& out, bool* existed)
{
    // Refused here since a block has no meaning without bytes, and the size is handed on to
    // CreateCore as the length of the data.
    if (size == 0)
        return Fail(ERROR_INVALID_PARAMETER, "a shared memory block needs at least 1 byte");
    if (size > kMaxBlockSize)
        return Fail(ERROR_NOT_ENOUGH_MEMORY, "a shared memory block of " + std::to_string(size) + " bytes is too large");
    std::shared_ptr<ObjectCore> core;
    HRESULT hr = CreateCore(name, Kind::Block, size, nullptr, nullptr, core, existed);
    if (SUCCEEDED(hr)) {
        // Taken from the core before it is moved into the handle. The size recorded is the one
        // asked for, even where the live block of that name is larger.
        out.data_ = core->data();
        out.size_ = size;
        out.core_ = std::move(core);
    }
    return hr;
}

HRESULT SharedMemory::Open(std::string_view name, std::size_t size, bool writable, SharedMemory& out)
{
    if (size == 0)
        return Fail(ERROR_INVALID_PARAMETER, "a shared memory block needs at least 1 byte");
    std::shared_ptr<ObjectCore> core;
    HRESULT hr = OpenCore(name, Kind::Block, size, writable, core);
    if (SUCCEEDED(hr)) {
        out.data_ = core->data();
        out.size_ = size;
        out.core_ = std::move(core);
    }
    return hr;
}

// ---- Waits ----

DWORD Wait(const Waitable& object, DWORD timeoutMs)
{
    std::shared_ptr<ObjectCore> core = detail::WaitAccess::Core(object); // open for the whole wait
    if (!core) {
        InvalidHandle("wait");
        return WAIT_FAILED;
    }
    // Fixed once before the first attempt, so all the sleeping below counts against the same end.
    const auto deadline = DeadlineFor(timeoutMs);
    SharedState& s = *core->state();
    DWORD result = WAIT_FAILED;
    switch (s.kind) {
    case Kind::Mutex: result = WaitMutex(s, deadline); break;
    case Kind::Event:
    case Kind::Semaphore: result = WaitGuarded(s, deadline); break;
    case Kind::Block: Fail(ERROR_INVALID_HANDLE, "a shared memory block cannot be waited on"); return WAIT_FAILED;
    }
    // A failure keeps the text its Fail call recorded; a time-out counts as an ordinary outcome
    // and clears it.
    if (result != WAIT_FAILED)
        detail::ClearError();
    return result;
}

namespace {

// The wait on several objects, with its time-out on the steady clock (clock null) or on
// the given clock.
DWORD WaitMany(std::span<const Waitable* const> objects, bool waitAll, DWORD timeoutMs, Clock* clock)
{
    if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS) {
        Fail(ERROR_INVALID_PARAMETER, "a wait names 1 to 64 objects, not " + std::to_string(objects.size()));
        return WAIT_FAILED;
    }
    // Each member holds its own share of the core, so closing a handle in another thread does not
    // unmap an object in the middle of the wait.
    std::vector<Member> members;
    members.reserve(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const Waitable* w = objects[i];
        if (!w || !detail::WaitAccess::Core(*w)) {
            InvalidHandle("wait");
            return WAIT_FAILED;
        }
        Member m;
        m.core = detail::WaitAccess::Core(*w);
        if (m.core->kind() == Kind::Block) {
            Fail(ERROR_INVALID_HANDLE, "a shared memory block cannot be waited on");
            return WAIT_FAILED;
        }
        m.index = static_cast<DWORD>(i);
        // The prefix puts unnamed objects, ordered by address, ahead of named ones, ordered by
        // store name. Two handles to one object get equal keys, which the duplicate check below
        // depends on.
        std::string shm;
        if (!m.core->name().empty() && SUCCEEDED(detail::ShmNameFor(m.core->name(), shm)))
            m.key = "1" + shm;
        else
            m.key = "0" + std::to_string(reinterpret_cast<std::uintptr_t>(m.core.get()));
        members.push_back(std::move(m));
    }
    std::vector<Member> sorted;
    // A sorted copy serves locking, while members keeps the caller's order, so a wait for any
    // returns the lowest ready index.
    if (waitAll) {
        sorted = members;
        std::sort(sorted.begin(), sorted.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
        // After sorting, equal keys stand side by side. A duplicate must not reach TryAll, which
        // would lock the same guard twice.
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            if (sorted[i].key == sorted[i - 1].key) {
                Fail(ERROR_INVALID_PARAMETER, "a wait for all names the same object twice");
                return WAIT_FAILED;
            }
        }
    }
    // On another clock the time-out is checked between slices of real time.
    const std::optional<SteadyTime> deadline = clock ? std::nullopt : DeadlineFor(timeoutMs);
    const Clock::TimePoint clockDeadline = clock ? clock->deadlineAfter(timeoutMs) : Clock::TimePoint::max();
    const auto expired = [&] { return clock ? clock->now() >= clockDeadline : Expired(deadline); };
    // A mutex whose owner dies is handed on by the kernel without touching seq.
    const bool sliced = members.size() > 1 || clock ||
                        std::any_of(members.begin(), members.end(),
                                    [](const Member& m) { return m.core->kind() == Kind::Mutex; });
    std::size_t sleeper = 0;
    for (;;) {
        SharedState& sleepOn = *members[sleeper].core->state();
        // Read before the attempts below. A signal to this object between its attempt and the
        // sleep changes seq, so FutexWait returns at once instead of missing it.
        const std::uint32_t seen = sleepOn.seq.load(std::memory_order_acquire);
        if (waitAll) {
            DWORD abandonedIndex = 0;
            const Try t = TryAll(sorted, abandonedIndex);
            if (t == Try::Failed)
                return WAIT_FAILED;
            if (t == Try::Taken)
                return detail::ClearError(), WAIT_OBJECT_0;
            if (t == Try::Abandoned)
                return detail::ClearError(), WAIT_ABANDONED_0 + abandonedIndex;
        } else {
            for (Member& m : members) {
                const Try t = TryOne(*m.core->state());
                if (t != Try::Busy) {
                    if (t != Try::Failed)
                        detail::ClearError();
                    return TryResult(t, m.index);
                }
            }
        }
        // Checked after a full round of attempts, so a time-out of 0 still looks at each object
        // once.
        if (expired())
            return detail::ClearError(), WAIT_TIMEOUT;
        FutexWait(sleepOn.seq, seen, deadline, sliced ? std::optional<std::chrono::nanoseconds>(kPollSlice)
                                                      : std::nullopt);
        // Moves on to sleep on the next object, so with three the turns go 0, 1, 2, 0. Each gets
        // its share of immediate wakeups; a change to one of the others is found when the slice
        // ends.
        sleeper = (sleeper + 1) % members.size();
    }
}

} // namespace

DWORD WaitForMultiple(std::span<const Waitable* const> objects, bool waitAll, DWORD timeoutMs)
{
    return WaitMany(objects, waitAll, timeoutMs, nullptr);
}

DWORD WaitForMultiple(std::span<const Waitable* const> objects, bool waitAll, DWORD timeoutMs, Clock& clock)
{
    return WaitMany(objects, waitAll, timeoutMs, &clock);
}

DWORD Wait(const Waitable& object, DWORD timeoutMs, Clock& clock)
{
    // A steady clock gives the same result as the plain wait, and an endless wait needs no clock,
    // so both take the path that sleeps without polling.
    if (dynamic_cast<SteadyClock*>(&clock) || timeoutMs == INFINITE)
        return Wait(object, timeoutMs);
    const Waitable* one[] = {&object};
    return WaitMany(one, false, timeoutMs, &clock);
}

} // namespace Platform::Sync
