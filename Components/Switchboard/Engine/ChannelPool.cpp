#include "Components/Switchboard/Engine/ChannelPool.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/EngineCounters.h"

namespace KELvo {

void ChannelEntry::ClearStrings()
{
    callerId = Platform::Bstr();
    callerIdName = Platform::Bstr();
    calledId = Platform::Bstr();
    calledIdName = Platform::Bstr();
}

ComPtr<ISwitchboardCallInternal> ChannelEntry::Unbind()
{
    ClearStrings();
    joined = false;
    return std::move(call);
}

CChannelPool::CChannelPool(std::function<void(bool)> busyChanged) : busyChanged_(std::move(busyChanged)) {}

std::uintptr_t CChannelPool::Identity(Platform::IUnknown* object)
{
    ComPtr<Platform::IUnknown> identity;
    if (object) object->QueryInterface(Platform::IID_IUnknown, identity.PutVoid());
    return reinterpret_cast<std::uintptr_t>(identity.Get());
}

void CChannelPool::Add(std::uint32_t id, ComPtr<ICallChannel> channel)
{
    std::lock_guard lock(lock_);
    if (table_.count(id)) ThrowComError(Platform::E_UNEXPECTED);
    ChannelEntry entry;
    entry.channel = std::move(channel);
    table_.emplace(id, std::move(entry));
}

ChannelEntry* CChannelPool::Find(std::uint32_t id)
{
    std::lock_guard lock(lock_);
    auto it = table_.find(id);
    return it == table_.end() ? nullptr : &it->second;
}

ChannelEntry* CChannelPool::FindByCall(ISwitchboardCallInternal* call)
{
    std::lock_guard lock(lock_);
    for (auto& [id, entry] : table_)
        if (entry.call && entry.call.Get() == call) return &entry;
    return nullptr;
}

ChannelEntry* CChannelPool::FindByChannel(Platform::IUnknown* channel)
{
    std::lock_guard lock(lock_);
    const std::uintptr_t wanted = Identity(channel);
    for (auto& [id, entry] : table_)
        if (Identity(entry.channel.Get()) == wanted) return &entry;
    return nullptr;
}

void CChannelPool::Take(Platform::IUnknown* channel)
{
    std::lock_guard lock(lock_);
    if (free_.erase(Identity(channel)) == 0) return;
    if (free_.empty()) {
        DecrementCounter(EngineCounter::ExternalLinesWithFreeChannel);
        busyChanged_(true);
    }
}

void CChannelPool::Free(Platform::IUnknown* channel)
{
    std::lock_guard lock(lock_);
    const std::uintptr_t key = Identity(channel);
    if (free_.count(key)) return;
    ComPtr<ICallChannel> held;
    if (Platform::FAILED(channel->QueryInterface(IID_ICallChannel, held.PutVoid())) || !held) return;
    const bool wasEmpty = free_.empty();
    free_.emplace(key, std::move(held));
    if (wasEmpty) {
        busyChanged_(false);
        IncrementCounter(EngineCounter::ExternalLinesWithFreeChannel);
    }
}

ComPtr<ICallChannel> CChannelPool::LowestFree()
{
    std::lock_guard lock(lock_);
    return free_.empty() ? nullptr : free_.begin()->second;
}

std::vector<ChannelEntry> CChannelPool::Clear()
{
    std::lock_guard lock(lock_);
    std::vector<ChannelEntry> gone;
    gone.reserve(table_.size());
    for (auto& [id, entry] : table_) gone.push_back(std::move(entry));
    table_.clear();
    free_.clear();
    return gone;
}

CChannelLock::CChannelLock(CChannelPool& pool, ComPtr<ISwitchboardLineInternal> line,
                           ComPtr<IOutgoingCallChannel> channel)
    : pool_(&pool), line_(std::move(line)), channel_(std::move(channel))
{
}

CChannelLock::~CChannelLock()
{
    if (!channel_) return;
    // A channel lent and never dialled goes back; one whose pool was released meanwhile is
    // no longer the line's to free, but is unlocked all the same.
    std::lock_guard lock(pool_->Mutex());
    if (pool_->FindByChannel(channel_.Get())) pool_->Free(channel_.Get());
    channel_->Unlock();
}

Platform::HRESULT CChannelLock::TakeChannel(IOutgoingCallChannel** channel)
{
    if (!channel) return Platform::E_POINTER;
    std::lock_guard lock(lock_);
    *channel = channel_.Detach();
    return *channel ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo
