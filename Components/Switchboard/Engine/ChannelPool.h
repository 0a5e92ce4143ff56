// The call channels an external line took from its provider's pool: one entry per channel
// (the call bound to it, whether the channel is selected into that call's resource group,
// and what the channel's information event last said of the call), and the set of free
// channels, ordered by each channel's identity pointer so that a lock always tries the same
// channel first. Whether any channel is free is what the line reports as not busy, and what
// the engine-wide count of external lines with a free channel counts.
//
// Lock order: the channel lock comes before the line's busy lock (taking and freeing
// change the busy flag under it); nothing else is called under it but a channel's Lock
// and Unlock and, when a channel joins a call, the call's resource group.
#pragma once
#include "Components/Switchboard/Engine/CallInternal.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace KELvo {

using Platform::ComPtr;

// The private interface of a channel lock object: the dial takes the channel out of it.
struct IExternalLineLock : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{63A6A63C-FE75-4D5C-B05D-E43CC520A3CC}");
    // Moves the channel out; the lock object then holds none (S_FALSE with null).
    virtual Platform::HRESULT TakeChannel(IOutgoingCallChannel** channel) = 0;

protected:
    ~IExternalLineLock() = default;
};
inline constexpr Platform::GUID IID_IExternalLineLock = IExternalLineLock::iid;

struct ChannelEntry {
    ComPtr<ICallChannel> channel;
    ComPtr<ISwitchboardCallInternal> call;
    bool joined = false;
    Platform::Bstr callerId, callerIdName, calledId, calledIdName;

    void ClearStrings();
    // Unbinds the call and clears the strings; gives the call back to be released
    // outside the channel lock.
    ComPtr<ISwitchboardCallInternal> Unbind();
};

class CChannelPool {
public:
    // Told, under the channel lock, when the free set becomes empty (true) or stops being so.
    explicit CChannelPool(std::function<void(bool busy)> busyChanged);

    std::recursive_mutex& Mutex() { return lock_; }

    // ---- Under the channel lock ----
    // A new entry for a channel taken from the pool: E_UNEXPECTED for an ID already known.
    void Add(std::uint32_t id, ComPtr<ICallChannel> channel);
    ChannelEntry* Find(std::uint32_t id);
    ChannelEntry* FindByCall(ISwitchboardCallInternal* call);
    // The entry whose channel is this object, when it is still in the table.
    ChannelEntry* FindByChannel(Platform::IUnknown* channel);
    void Take(Platform::IUnknown* channel);
    void Free(Platform::IUnknown* channel);
    // The free channel with the lowest identity; null when none is free.
    ComPtr<ICallChannel> LowestFree();
    bool HasFree() const { return !free_.empty(); }
    std::size_t Size() const { return table_.size(); }
    // Empties the table and the free set without touching the busy flag or the count of
    // lines with a free channel; the entries are given back to be released outside the lock.
    std::vector<ChannelEntry> Clear();

private:
    static std::uintptr_t Identity(Platform::IUnknown* object);

    std::recursive_mutex lock_; // the channel lock
    std::function<void(bool)> busyChanged_;
    std::map<std::uint32_t, ChannelEntry> table_;
    std::map<std::uintptr_t, ComPtr<ICallChannel>> free_;
};

// The lock object an external line lends with a channel. It holds the line alive; when its
// last reference goes with the channel still in it, the channel is unlocked and free again.
class CChannelLock final : public Platform::ComObject<CChannelLock, IExternalLineLock> {
public:
    static constexpr bool aggregatable = false;
    CChannelLock(CChannelPool& pool, ComPtr<ISwitchboardLineInternal> line, ComPtr<IOutgoingCallChannel> channel);
    ~CChannelLock() override;

    Platform::HRESULT TakeChannel(IOutgoingCallChannel** channel) override;

private:
    CChannelPool* pool_; // owned by the line held below
    ComPtr<ISwitchboardLineInternal> line_;
    std::mutex lock_;
    ComPtr<IOutgoingCallChannel> channel_;
};

} // namespace KELvo
