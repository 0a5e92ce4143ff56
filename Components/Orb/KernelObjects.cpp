#include "Components/Orb/KernelObjects.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Orb {

namespace Sync = Platform::Sync;

CSharedBlock CSharedBlock::Writable(const std::string& name, std::size_t size)
{
    CSharedBlock block;
    block.size_ = size;
    if (Platform::FAILED(Sync::SharedMemory::Create(name, size, block.shared_))) block.private_.assign(size, 0);
    return block;
}

CSharedBlock CSharedBlock::ReadOnly(const std::string& name)
{
    CSharedBlock block;
    block.size_ = kHeapTraceBlockSize;
    if (Platform::SUCCEEDED(Sync::SharedMemory::Open(name, kHeapTraceBlockSize, false, block.shared_))) return block;
    // Made zero-filled by a writable opening, which is dropped once the read-only one holds it.
    Sync::SharedMemory writable;
    if (Platform::SUCCEEDED(Sync::SharedMemory::Create(name, kHeapTraceBlockSize, writable)) &&
        Platform::SUCCEEDED(Sync::SharedMemory::Open(name, kHeapTraceBlockSize, false, block.shared_)))
        return block;
    block.shared_ = {};
    block.private_.assign(kHeapTraceBlockSize, 0);
    return block;
}

CMutexHolder::CMutexHolder(bool initialOwner, const std::string& name)
{
    if (HRESULT hr = Sync::Mutex::Create(initialOwner, name, mutex_); Platform::FAILED(hr)) ThrowComError(hr);
}

CMutexLock::CMutexLock(CMutexHolder& mutex) : mutex_(mutex)
{
    if (Sync::Wait(mutex_.Get(), Sync::INFINITE) == Sync::WAIT_FAILED) ThrowComError(Platform::E_HANDLE);
}

CMutexLock::~CMutexLock() noexcept(false)
{
    if (HRESULT hr = mutex_.Get().Release(); Platform::FAILED(hr) && !std::uncaught_exceptions()) ThrowComError(hr);
}

CEventHolder::CEventHolder(bool manualReset, bool initialState, const std::string& name)
{
    if (HRESULT hr = Sync::Event::Create(manualReset, initialState, name, event_, &existed_); Platform::FAILED(hr))
        ThrowComError(hr);
}

CProcessObjects::CProcessObjects()
    : counters(CSharedBlock::Writable(kCountersBlockName, kCountersBlockSize)),
      debuggerCommand(CSharedBlock::Writable(kDebuggerCommandBlockName, kDebuggerCommandBlockSize)),
      debuggerPresence(CSharedBlock::Writable(kDebuggerPresenceBlockName, kDebuggerPresenceBlockSize))
{
    // None of these may end the process: a missing one only leaves its tool without a peer.
    Sync::Event::Create(false, false, kDebuggerRequestEventName, debuggerRequest);
    Sync::Event::Create(false, false, kDebuggerReplyEventName, debuggerReply);
    Sync::Mutex::Create(false, kDebuggerMutexName, debuggerMutex);
}

CServerUpEvent::CServerUpEvent() : event_(true, false, kServerUpEventName) {}

} // namespace KELvo::Orb
