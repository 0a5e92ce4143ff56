// Events, mutexes, semaphores and shared memory blocks, named in the machine-wide
// namespace ("Global\..." names) and shared by processes, or unnamed for one process.
//
// A named object exists exactly while some process holds it open: the last holder to
// close it, or to die, ends it, and the next creation makes it afresh (a block zero-filled,
// an event in its initial state). Names are exact (case and every character count);
// "Global\X" and "X" are different names; a name holding a NUL character is refused
// (ERROR_INVALID_NAME). An object whose file another user made or could change is refused
// (ERROR_ACCESS_DENIED), and the refusal is written to the event log.
//
// Handles are cheap to copy. All handles of one named object in a process (copies, and
// further creations or openings of the name) share one opening, which closes with the
// last of them; a process forked without exec shares its parent's openings. A mutex still
// owned by the thread that closes its last handle is given up as abandoned; one owned by
// another thread of the process keeps the opening for the life of the process.
//
// Operations return an HRESULT (HRESULT_FROM_WIN32 of the error codes in SyncTypes.h) and
// leave a readable account in LastErrorText(); nothing here throws for bad input.
#pragma once
#include "Platform/Sync/SyncTypes.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Platform::Sync {

class Clock;
namespace detail {
class ObjectCore;
struct WaitAccess;
}
class Waitable;

// The common part of the object handles: valid or not, its name, closing.
class KernelObject {
public:
    bool IsValid() const { return core_ != nullptr; }
    explicit operator bool() const { return IsValid(); }
    // The name given at creation or opening; empty for an unnamed object.
    const std::string& Name() const;
    // Drops this handle's share of the opening (the destructor does the same).
    void Close() { core_.reset(); }

protected:
    KernelObject() = default;
    std::shared_ptr<detail::ObjectCore> core_;
    friend struct detail::WaitAccess;
};

// An object that waits can name.
class Waitable : public KernelObject {
protected:
    Waitable() = default;
};

class Event : public Waitable {
public:
    Event() = default;
    // Creates the event, or opens the live one of that name (then `existed` is set and the
    // reset mode and initial state given here are ignored). An empty name makes an unnamed
    // event of this process.
    static HRESULT Create(bool manualReset, bool initialState, std::string_view name, Event& out,
                          bool* existed = nullptr);
    static HRESULT Open(std::string_view name, Event& out);

    // Signals: a manual-reset event releases every waiter until reset, an auto-reset event
    // exactly one waiter (or the next one to come).
    HRESULT Set();
    HRESULT Reset();
};

class Mutex : public Waitable {
public:
    Mutex() = default;
    // Creates the mutex (owned by the calling thread when initialOwner is set and it is
    // new) or opens the live one of that name.
    static HRESULT Create(bool initialOwner, std::string_view name, Mutex& out, bool* existed = nullptr);
    static HRESULT Open(std::string_view name, Mutex& out);

    // Gives up one level of the calling thread's ownership (a wait by the owner nests);
    // ERROR_NOT_OWNER when the calling thread does not own it. A mutex whose owning thread
    // ended while owning it goes to the next waiter with WAIT_ABANDONED_0.
    HRESULT Release();
};

class Semaphore : public Waitable {
public:
    Semaphore() = default;
    // 0 <= initialCount <= maximumCount, maximumCount >= 1.
    static HRESULT Create(long initialCount, long maximumCount, std::string_view name, Semaphore& out,
                          bool* existed = nullptr);
    static HRESULT Open(std::string_view name, Semaphore& out);

    // Adds count (>= 1); ERROR_TOO_MANY_POSTS, and no change, when the maximum would be passed.
    HRESULT Release(long count = 1, long* previousCount = nullptr);
};

// A block of memory shared by name; its bytes are zero when it is created and only then.
class SharedMemory : public KernelObject {
public:
    SharedMemory() = default;
    // Creates a block of `size` bytes (>= 1) or opens the live one of that name, which must
    // have at least `size` bytes. An empty name gives a private zero-filled block.
    static HRESULT Create(std::string_view name, std::size_t size, SharedMemory& out, bool* existed = nullptr);
    // Opens the live block, mapping `size` bytes of it, writable or read-only.
    static HRESULT Open(std::string_view name, std::size_t size, bool writable, SharedMemory& out);

    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Waits until the object is signalled: WAIT_OBJECT_0, WAIT_ABANDONED_0 (a mutex whose
// owner died; the caller now owns it), WAIT_TIMEOUT, or WAIT_FAILED (invalid handle).
// An auto-reset event is reset, a semaphore decremented, a mutex owned by the wait.
DWORD Wait(const Waitable& object, DWORD timeoutMs);

// Waits for any (WAIT_OBJECT_0 + i, the lowest i ready) or all of 1..64 objects
// (WAIT_OBJECT_0, or WAIT_ABANDONED_0 + i when mutex i was abandoned). Waiting for all
// takes them together or not at all. WAIT_FAILED for an empty or too long list, an
// invalid handle, or the same object twice in a wait for all.
DWORD WaitForMultiple(std::span<const Waitable* const> objects, bool waitAll, DWORD timeoutMs);
inline DWORD WaitForMultiple(std::initializer_list<const Waitable*> objects, bool waitAll, DWORD timeoutMs)
{
    return WaitForMultiple(std::span<const Waitable* const>(objects.begin(), objects.size()), waitAll,
                           timeoutMs);
}

// The same waits with the time-out measured on `clock`, so that a test's virtual clock
// ends them. Such a wait looks at the clock every few milliseconds of real time.
DWORD Wait(const Waitable& object, DWORD timeoutMs, Clock& clock);
DWORD WaitForMultiple(std::span<const Waitable* const> objects, bool waitAll, DWORD timeoutMs, Clock& clock);
inline DWORD WaitForMultiple(std::initializer_list<const Waitable*> objects, bool waitAll, DWORD timeoutMs,
                             Clock& clock)
{
    return WaitForMultiple(std::span<const Waitable* const>(objects.begin(), objects.size()), waitAll,
                           timeoutMs, clock);
}

} // namespace Platform::Sync
