// The process's registry of every telephony call its handlers have seen: a sequence number
// per call, the calls of each address, call hubs of its own (calls grouped by the call
// identifier the provider gives every call of one connection), the call-hub events those
// hubs produce, and calls that ended kept referenced for a while before they are finished
// and let go. One instance while it has users; handlers, lines and telephony contexts each
// hold a use (CCallRegistryUse).
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Components/Switchboard/CallEventHub/WorkItems.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace KELvo {

class CCallRegistry {
public:
    // The registry, made by the first use (it reads its release delay then).
    static CCallRegistry& Acquire();
    static void Release();
    static std::size_t Uses();

    // A call event's bookkeeping: a call seen for the first time gets its number and joins
    // its address and hub; a changed call identifier (idChanged) moves it between hubs; a
    // disconnected call leaves.
    void AddOrRefreshCall(Platform::Telephony::ITCallInfo* call, bool idChanged);
    void OnCallDisconnected(Platform::Telephony::ITCallInfo* call);

    // The calls of the call's hub, of a local hub, on an address; the hub of a call.
    Platform::HRESULT EnumerateCalls(Platform::Telephony::ITCallInfo* call, Platform::Telephony::IEnumCall** out,
                                     std::int32_t* count = nullptr) noexcept;
    Platform::HRESULT GetCalls(Platform::Telephony::ITCallInfo* call, Platform::Variant* out) noexcept;
    Platform::HRESULT EnumerateCallsInHub(Platform::Telephony::ITCallHub* hub,
                                          Platform::Telephony::IEnumCall** out) noexcept;
    Platform::HRESULT GetCallsInHub(Platform::Telephony::ITCallHub* hub, Platform::Variant* out) noexcept;
    Platform::HRESULT EnumerateCallsOnAddress(Platform::Telephony::ITAddress* address,
                                              Platform::Telephony::IEnumCall** out) noexcept;
    Platform::HRESULT GetCallsOnAddress(Platform::Telephony::ITAddress* address, Platform::Variant* out) noexcept;
    Platform::HRESULT GetCallHub(Platform::Telephony::ITCallInfo* call, Platform::Telephony::ITCallHub** out) noexcept;
    std::int32_t GetHubCallCount(std::int32_t key);

    // The oldest call-hub event not yet delivered (type TE_CALLHUB); false when none.
    bool PopPendingEvent(Platform::Telephony::TAPI_EVENT& type, Platform::ComPtr<Platform::IDispatch>& event,
                         Platform::ComPtr<Platform::Telephony::ITCallInfo>& call,
                         Platform::ComPtr<Platform::Telephony::ITCallHub>& hub);

    // One pass over the calls that left (run by the registry's own timer work), and the end
    // of all bookkeeping (the handler's unload): every call left is finished and let go.
    void ReleasePass();
    void Shutdown();

    // Half the configured delay: the period of the release passes, in milliseconds.
    std::uint32_t ReleasePeriod() const { return releasePeriod_; }
    // The call's sequence number, 0 when the registry does not know it.
    std::uint32_t SequenceOf(Platform::Telephony::ITCallInfo* call);
    // Calls on the left, first-period and second-period lists (for the tests).
    std::size_t ReleaseListSizes(int list);

private:
    CCallRegistry();
    ~CCallRegistry();
    friend class CReleasePassWork;

    using Key = std::uintptr_t;
    using CallRef = Platform::ComPtr<Platform::Telephony::ITCallInfo>;
    struct CallRecord {
        CallRef call;
        std::uint32_t sequence = 0;
        std::int32_t hubKey = 0;
    };

    static Key Identity(Platform::IUnknown* object);
    // Under callsLock_ held exclusively.
    void RefreshCallHub(Platform::Telephony::ITCallInfo* call);
    void LeaveCallHub(Platform::Telephony::ITCallInfo* call);
    void RemoveCall(Platform::Telephony::ITCallInfo* call);
    void FinishCall(const CallRef& call);
    void RemoveFromHub(std::int32_t key, Key call);
    void QueueHubEvent(Platform::Telephony::CALLHUB_EVENT code, std::int32_t key, Platform::Telephony::ITCallInfo* call);
    void SchedulePass();
    // The scheduled pass's token, dropped (under scheduleLock_).
    void DropPassToken();

    std::map<Key, std::vector<CallRef>> addresses_;
    std::map<Key, CallRecord> calls_;
    std::map<std::int32_t, std::vector<CallRef>> hubs_;
    std::vector<CallRef> left_, firstPeriod_, secondPeriod_;
    // The calls of the three lists: a call that left stays out of the tables until it is let go.
    std::set<Key> retired_;
    bool releaseIdle_ = true;
    CHandoffLock callsLock_;
    std::mutex passLock_;
    std::mutex scheduleLock_;
    std::uint32_t releasePeriod_;
    Platform::ComPtr<Platform::IUnknown> timerToken_;
    std::mutex pendingLock_;
    std::deque<Platform::ComPtr<Platform::IDispatch>> pending_;
};

// One use of the registry for the holder's lifetime.
class CCallRegistryUse {
public:
    CCallRegistryUse() : registry_(CCallRegistry::Acquire()) {}
    ~CCallRegistryUse() { CCallRegistry::Release(); }
    CCallRegistryUse(const CCallRegistryUse&) = delete;
    CCallRegistryUse& operator=(const CCallRegistryUse&) = delete;
    CCallRegistry* operator->() const { return &registry_; }
    CCallRegistry& operator*() const { return registry_; }

private:
    CCallRegistry& registry_;
};

} // namespace KELvo
