// The named kernel objects of the manager process and the small holders it makes them
// with. Every name is in the Global\ namespace.
//
// A shared block that cannot be created degrades to a private zero-filled block of the
// same size: the process runs and the other side simply sees nothing. Event and mutex
// creation failures raise (ComError with the system error as HRESULT).
#pragma once
#include "Platform/Sync/KernelObjects.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::Orb {

// The names.
inline constexpr const char* kServerUpEventName = "Global\\{B9217780-ED06-46ba-8EA3-FEB68F32F57F}";
inline constexpr const char* kSingleInstanceEventName = "Global\\{27CAE742-785E-44ff-9F95-2800FAC3EBE6}";
inline constexpr const char* kCountersBlockName = "Global\\KelvoORBCounters";
inline constexpr std::size_t kCountersBlockSize = 16;
inline constexpr const char* kDebuggerCommandBlockName = "Global\\{119DFEB5-C324-494A-B4BF-E87F03C81BC5}";
inline constexpr std::size_t kDebuggerCommandBlockSize = 32;
inline constexpr const char* kDebuggerRequestEventName = "Global\\{1DEA0687-4A95-4864-9632-5770FE3ED0DE}";
inline constexpr const char* kDebuggerReplyEventName = "Global\\{65A9B2B0-CA7F-42B1-8E19-34ABA00F8487}";
inline constexpr const char* kDebuggerPresenceBlockName = "Global\\{34DC1A28-6E53-4A0D-BA88-D4C44DD6CACE}";
inline constexpr std::size_t kDebuggerPresenceBlockSize = 1;
inline constexpr const char* kDebuggerMutexName = "Global\\{E68E8EC7-759C-4892-A82A-FB9475DEF461}";
inline constexpr const char* kHeapTraceBlockName = "Global\\81441124-7159-42b5-a97e-f13934186379";
inline constexpr std::size_t kHeapTraceBlockSize = 12;

// A shared block: the named block, or a private one when it cannot be had.
class CSharedBlock {
public:
    // Writable block of a fixed size (zero-filled only when it did not exist before).
    static CSharedBlock Writable(const std::string& name, std::size_t size);
    // Read-only block of 12 bytes: opened, else created zero-filled and opened again.
    static CSharedBlock ReadOnly(const std::string& name);

    CSharedBlock() = default;
    void* Data() const { return shared_ ? shared_.Data() : const_cast<std::uint8_t*>(private_.data()); }
    std::size_t Size() const { return size_; }
    // False when the block fell back to private memory.
    bool IsShared() const { return shared_.IsValid(); }

private:
    Platform::Sync::SharedMemory shared_;
    std::vector<std::uint8_t> private_;
    std::size_t size_ = 0;
};

// A mutex holder; the constructor raises when the mutex cannot be created.
class CMutexHolder {
public:
    CMutexHolder(bool initialOwner, const std::string& name);
    Platform::Sync::Mutex& Get() { return mutex_; }

private:
    Platform::Sync::Mutex mutex_;
};

// Owns the mutex for one scope: waits without a time limit, releases at the end (a
// failure of the release raises).
class CMutexLock {
public:
    explicit CMutexLock(CMutexHolder& mutex);
    ~CMutexLock() noexcept(false);
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

private:
    CMutexHolder& mutex_;
};

// An event holder; the constructor raises when the event cannot be created.
class CEventHolder {
public:
    CEventHolder(bool manualReset, bool initialState, const std::string& name);
    Platform::Sync::Event& Get() { return event_; }
    // Whether the event existed before this holder made it.
    bool Existed() const { return existed_; }

private:
    Platform::Sync::Event event_;
    bool existed_ = false;
};

// The objects every manager process holds from start to end: the counters block and the
// debugger's command block, request and reply events, presence byte and mutex. A failure
// to make one of them never ends the process; that object is simply missing.
class CProcessObjects {
public:
    CProcessObjects();

    CSharedBlock counters;
    CSharedBlock debuggerCommand;
    CSharedBlock debuggerPresence;
    Platform::Sync::Event debuggerRequest;
    Platform::Sync::Event debuggerReply;
    Platform::Sync::Mutex debuggerMutex;
};

// The server-up event: made by the manager object when it is built (manual reset, not
// signalled, never set) and held until the object goes, so it exists exactly while a
// manager runs and a crashed manager is not taken for a live one.
class CServerUpEvent {
public:
    CServerUpEvent();
    bool Existed() const { return event_.Existed(); }

private:
    CEventHolder event_;
};

} // namespace KELvo::Orb
