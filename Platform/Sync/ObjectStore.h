// Private to the kernel-object layer: the state kept in shared memory for each object,
// and the name store that decides when a named object is created, opened or gone.
#pragma once
#include "Platform/Sync/ObjectFolder.h"
#include "Platform/Sync/SyncTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>
#include <string_view>

namespace Platform::Sync::detail {

enum class Kind : std::uint32_t { Event = 1, Mutex = 2, Semaphore = 3, Block = 4 };

const char* KindText(Kind kind);

// Lives at the start of every object's memory (shared for named objects, private for
// unnamed ones). Written once by the creator before any other process can see it.
struct SharedState {
    std::uint32_t magic;
    Kind kind;
    std::uint64_t dataSize;        // blocks: bytes after the header

    pthread_mutex_t guard;         // events and semaphores: guards the fields below
    pthread_mutex_t owner;         // mutexes: held by the owning thread itself
    std::atomic<std::uint32_t> seq; // bumped and woken on every signal (a futex word)

    std::uint32_t manualReset;
    std::uint32_t signaled;
    std::int32_t count;
    std::int32_t maximum;

    std::atomic<std::uint64_t> ownerId; // mutexes: pid << 32 | tid of the owner, 0 when free
    std::uint32_t recursion;            // written only by the owner
    std::atomic<std::uint32_t> abandonedPending; // an owner death not yet reported to a waiter
};

constexpr std::uint32_t kStateMagic = 0x4B53594Eu;
// A block's bytes start on their own page, so a block opened for reading can be mapped
// read-only while its header stays writable.
constexpr std::size_t kHeaderSize = 4096;
static_assert(sizeof(SharedState) <= kHeaderSize);

// One open object of this process. Handles share it; the last handle closes it.
class ObjectCore {
public:
    ~ObjectCore();
    ObjectCore(const ObjectCore&) = delete;
    ObjectCore& operator=(const ObjectCore&) = delete;

    Kind kind() const { return state_->kind; }
    SharedState* state() const { return state_; }
    unsigned char* data() const { return reinterpret_cast<unsigned char*>(state_) + kHeaderSize; }
    const std::string& name() const { return name_; }

    // Sets up the kind-specific fields of a fresh state.
    using Initialiser = void (*)(SharedState&, const void* args);

    // An unnamed object in this process's memory.
    static std::shared_ptr<ObjectCore> CreateLocal(Kind kind, std::size_t dataSize, Initialiser init,
                                                   const void* args);

    // Creates the named object, or opens it when some process holds it open. A name held
    // by nobody (its last holder closed it or died) is always made afresh: zero-filled and
    // initialised. A live object of another kind, or a block smaller than dataSize, is an
    // error. An object folder or file that is unfit (see ObjectFolder.h) is refused with
    // ERROR_ACCESS_DENIED and an event. Returns an HRESULT with LastErrorText set on failure.
    static HRESULT CreateNamed(std::string_view name, Kind kind, std::size_t dataSize, Initialiser init,
                               const void* args, bool writable, std::shared_ptr<ObjectCore>& out,
                               bool& existed);
    // Opens the named object held by some process; ERROR_FILE_NOT_FOUND when nobody does.
    static HRESULT OpenNamed(std::string_view name, Kind kind, std::size_t dataSize, bool writable,
                             std::shared_ptr<ObjectCore>& out);

private:
    ObjectCore() = default;
    bool KeepOwnedMutex();
    static HRESULT Acquire(std::string_view name, Kind kind, std::size_t dataSize, Initialiser init,
                           const void* args, bool create, bool writable,
                           std::shared_ptr<ObjectCore>& out, bool& existed, Refusal& refusal);

    SharedState* state_ = nullptr;
    std::size_t mapLength_ = 0;
    bool named_ = false;
    int fd_ = -1;
    std::string name_;      // as the caller gave it
    std::string shmName_;   // its file's name in the object folder
    std::string lockPath_;  // the store's lock file at the time of opening
    std::string folderPath_; // the object folder at the time of opening
};

// Records the failure for LastErrorText and returns HRESULT_FROM_WIN32(code).
HRESULT Fail(DWORD code, std::string text);
HRESULT FailErrno(int err, std::string text);
void ClearError();

// The identity of the calling thread as stored in a mutex's owner field.
std::uint64_t CurrentThreadId();

// Process-shared robust mutex initialisation and locking that recovers from a dead holder.
void InitRobustMutex(pthread_mutex_t& m, bool shared);
// Locks a guard mutex; a dead previous holder is not an error for guards.
void LockGuard(pthread_mutex_t& m);

} // namespace Platform::Sync::detail
