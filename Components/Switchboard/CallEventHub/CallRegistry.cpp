/*
 * Files telephony calls by COM identity and groups them into hubs by call identifier. Call events
 * enter through AddOrRefreshCall, which fills the tables and queues the join and leave events that
 * PopPendingEvent later hands out in order. A disconnected call moves through left_, firstPeriod_
 * and secondPeriod_ as timed passes run, is finished on the way and then released. Hub objects
 * carry only a key and ask the registry for their calls. Where locks nest, passLock_ comes before
 * callsLock_, and scheduleLock_ or pendingLock_ comes last.
 */
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventHub/LineConfig.h"
#include "Platform/Com/Collection.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SnapshotEnum.h"

#include <algorithm>
#include <atomic>

namespace KELvo {

using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
namespace T = Platform::Telephony;

namespace {

// The registry and its use count, under one global lock.
std::mutex& GlobalLock()
{
    static std::mutex lock;
    return lock;
}
CCallRegistry* g_registry = nullptr;
std::size_t g_uses = 0;

// Sequence numbers are unique in the process, never 0.
std::atomic<std::uint32_t> g_sequence{0};

std::uint32_t NextSequence()
{
    std::uint32_t n = ++g_sequence;
    // The unsigned counter wraps from 4294967295 to 0, the value SequenceOf returns for an unknown
    // call, so 0 is passed over and that call gets 1.
    if (n == 0)
        n = ++g_sequence;
    return n;
}

// A use of the registry only if it exists: the objects it hands out ask it for their
// contents but do not keep it alive (the registry holds them in its pending events).
class CExistingUse {
public:
    // The pointer is read and the count raised under the lock that Release uses to clear both, so
    // this cannot revive a registry that is about to be deleted.
    CExistingUse()
    {
        std::lock_guard g(GlobalLock());
        if (g_registry) {
            registry_ = g_registry;
            ++g_uses;
        }
    }
    // If the other users left in the meantime, this gives back the last use and deletes the
    // registry, so no lock of the registry may still be held here.
    ~CExistingUse()
    {
        if (registry_)
            CCallRegistry::Release();
    }
    CExistingUse(const CExistingUse&) = delete;
    CExistingUse& operator=(const CExistingUse&) = delete;
    CCallRegistry* operator->() const { return registry_; }
    explicit operator bool() const { return registry_ != nullptr; }

private:
    CCallRegistry* registry_ = nullptr;
};

void HoldCall(T::ITCallInfo* const& call)
{
    if (call)
        call->AddRef();
}
void DropCall(T::ITCallInfo*& call)
{
    if (call)
        call->Release();
}
using CCallEnumerator = Platform::Detail::SnapshotEnum<T::IEnumCall, T::ITCallInfo*, HoldCall>;

// The calls of a snapshot as a read-only collection counted from 1.
class CCallCollection final
    : public Platform::ComObject<CCallCollection, Platform::DispatchImpl<T::ITCollection>,
                                 Platform::Via<Platform::IDispatch, T::ITCollection>> {
public:
    explicit CCallCollection(std::vector<ComPtr<T::ITCallInfo>> calls) : calls_(std::move(calls)) {}
    HRESULT get_Count(std::int32_t* count) override
    {
        if (!count)
            return Platform::E_POINTER;
        *count = static_cast<std::int32_t>(calls_.size());
        return Platform::S_OK;
    }
    HRESULT get_Item(std::int32_t index, Variant* item) override
    {
        if (!item)
            return Platform::E_POINTER;
        item->Clear();
        // The sign is tested before the cast, because a negative index would become a huge size_t.
        // With two calls, 1 and 2 are found, 0 gives E_INVALIDARG and 3 gives E_FAIL.
        if (index < 1)
            return Platform::E_INVALIDARG;
        if (static_cast<std::size_t>(index) > calls_.size())
            return Platform::E_FAIL;
        ComPtr<Platform::IDispatch> dispatch;
        HRESULT hr = calls_[index - 1]->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid());
        if (Platform::SUCCEEDED(hr))
            *item = Variant(dispatch.Get());
        return hr;
    }
    HRESULT get__NewEnum(Platform::IUnknown** items) override
    {
        if (!items)
            return Platform::E_POINTER;
        std::vector<Variant> values;
        for (auto& call : calls_) {
            ComPtr<Platform::IDispatch> dispatch;
            call->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid());
            values.emplace_back(dispatch.Get());
        }
        *items = Platform::MakeEnumVariant(std::move(values)).Detach();
        return Platform::S_OK;
    }

private:
    std::vector<ComPtr<T::ITCallInfo>> calls_;
};

// The raw pointers are borrowed from the vector, which must stay alive during this function;
// HoldCall and DropCall are passed along so that the snapshot can manage references of its own. An
// empty vector gives an enumerator without items, not null.
ComPtr<T::IEnumCall> MakeEnumerator(const std::vector<ComPtr<T::ITCallInfo>>& calls)
{
    std::vector<T::ITCallInfo*> items;
    for (auto& call : calls)
        items.push_back(call.Get());
    return ComPtr<T::IEnumCall>::Attach(
        CCallEnumerator::Make(Platform::Detail::HeldSnapshot<T::ITCallInfo*, HoldCall, DropCall>(items), 0).Detach());
}

Variant MakeCollection(std::vector<ComPtr<T::ITCallInfo>> calls)
{
    auto collection = CCallCollection::Make(std::move(calls));
    return Variant(static_cast<Platform::IDispatch*>(static_cast<T::ITCollection*>(collection.Get())));
}

// A hub of the registry: only its key. A new object is made each time one is handed out.
class CLocalCallHub final
    : public Platform::ComObject<CLocalCallHub, Platform::DispatchImpl<T::ITCallHub>,
                                 Platform::Via<Platform::IDispatch, T::ITCallHub>, ILocalCallHub> {
public:
    explicit CLocalCallHub(std::int32_t key) : key_(key) {}

    HRESULT Clear() override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateCalls(T::IEnumCall** calls) override
    {
        if (!calls)
            return Platform::E_INVALIDARG;
        *calls = nullptr;
        // Without a registry the hub simply has no calls, so the caller gets an empty enumerator
        // and S_OK. The use lasts until the method returns, which keeps the registry from being
        // deleted during the query.
        CExistingUse registry;
        if (!registry) {
            *calls = MakeEnumerator({}).Detach();
            return Platform::S_OK;
        }
        return registry->EnumerateCallsInHub(this, calls);
    }
    HRESULT get_Calls(Variant* calls) override
    {
        if (!calls)
            return Platform::E_INVALIDARG;
        CExistingUse registry;
        if (!registry) {
            *calls = MakeCollection({});
            return Platform::S_OK;
        }
        return registry->GetCallsInHub(this, calls);
    }
    HRESULT get_NumCalls(std::int32_t* count) override
    {
        if (!count)
            return Platform::E_INVALIDARG;
        CExistingUse registry;
        *count = registry ? registry->GetHubCallCount(key_) : 0;
        return Platform::S_OK;
    }
    HRESULT get_State(T::CALLHUB_STATE* state) override
    {
        if (!state)
            return Platform::E_INVALIDARG;
        // No state is stored: it follows from the count at the time of asking. Two calls give
        // CHS_ACTIVE; none, or no registry any more, gives CHS_IDLE. A hub object a client keeps
        // can therefore change its answer as calls join and leave.
        std::int32_t count = 0;
        get_NumCalls(&count);
        *state = count > 0 ? T::CHS_ACTIVE : T::CHS_IDLE;
        return Platform::S_OK;
    }
    HRESULT get_HubKey(std::int32_t* key) override
    {
        if (!key)
            return Platform::E_POINTER;
        *key = key_;
        return Platform::S_OK;
    }

private:
    const std::int32_t key_;
    CModuleLock moduleLock_;
};

// An event's code, hub and call are fixed when it is queued. Its reference to the call lasts as
// long as the event, so a reader can still reach the call after the registry has let it go. The
// getters copy the pointer before detaching it, so the caller owns a reference and the event keeps
// its own.
class CLocalCallHubEvent final
    : public Platform::ComObject<CLocalCallHubEvent, Platform::DispatchImpl<T::ITCallHubEvent>,
                                 Platform::Via<Platform::IDispatch, T::ITCallHubEvent>> {
public:
    CLocalCallHubEvent(T::CALLHUB_EVENT code, ComPtr<T::ITCallHub> hub, ComPtr<T::ITCallInfo> call)
        : code_(code), hub_(std::move(hub)), call_(std::move(call)) {}
    HRESULT get_Event(T::CALLHUB_EVENT* event) override
    {
        if (!event)
            return Platform::E_POINTER;
        *event = code_;
        return Platform::S_OK;
    }
    HRESULT get_CallHub(T::ITCallHub** hub) override
    {
        if (!hub)
            return Platform::E_POINTER;
        *hub = ComPtr<T::ITCallHub>(hub_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Call(T::ITCallInfo** call) override
    {
        if (!call)
            return Platform::E_POINTER;
        *call = ComPtr<T::ITCallInfo>(call_).Detach();
        return Platform::S_OK;
    }

private:
    const T::CALLHUB_EVENT code_;
    const ComPtr<T::ITCallHub> hub_;
    const ComPtr<T::ITCallInfo> call_;
};

// Two hubs made for the same key are different COM objects, so hubs must be compared by key, not
// by pointer; LocalHubKey reads the key back.
ComPtr<T::ITCallHub> MakeHub(std::int32_t key)
{
    return ComPtr<T::ITCallHub>::Attach(static_cast<T::ITCallHub*>(CLocalCallHub::Make(key).Detach()));
}

// The call identifier the call is filed under; 0 when it cannot be read.
std::int32_t HubKeyOf(T::ITCallInfo* call)
{
    std::int32_t id = 0;
    // A key of 0 also stands for "in no hub" in the call records, so a failed read is handled like
    // a call that has no identifier.
    if (Platform::FAILED(call->get_CallInfoLong(T::CIL_CALLID, &id)))
        return 0;
    return id;
}

// Keeps the scheduled pass alive; the registry recognises its own by identity.
class CPassToken final : public Platform::ComObject<CPassToken, Platform::IUnknown> {};

} // namespace

// The timer work of a scheduled pass: runs the pass if the registry still exists and still
// holds this work's token.
class CReleasePassWork final : public CTask {
public:
    explicit CReleasePassWork(ComPtr<Platform::IUnknown> token) : token_(std::move(token)) {}
    void Run() override
    {
        // This use lasts until Run ends, so the registry survives the pass even if its last other
        // user leaves meanwhile.
        CExistingUse registry;
        if (!registry)
            return;
        {
            std::lock_guard g(registry->scheduleLock_);
            // The work's own reference keeps its token alive, so a newer token cannot have the
            // same address, and equal pointers mean that this is still the current pass. The lock
            // is given up before ReleasePass, which takes scheduleLock_ itself.
            if (registry->timerToken_ != token_)
                return;
        }
        registry->ReleasePass();
    }

private:
    ComPtr<Platform::IUnknown> token_;
};

CCallRegistry& CCallRegistry::Acquire()
{
    std::lock_guard g(GlobalLock());
    // The instance is built under the global lock, so a second caller waits for it. When
    // construction fails the count goes back to 0; left at 1, it would make the next Acquire skip
    // creation and dereference null.
    if (++g_uses == 1) {
        try {
            g_registry = new CCallRegistry();
        } catch (const std::bad_alloc&) {
            g_uses = 0;
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_ptr != NULL");
        } catch (...) {
            g_uses = 0;
            throw;
        }
    }
    return *g_registry;
}

void CCallRegistry::Release()
{
    CCallRegistry* gone = nullptr;
    {
        std::lock_guard g(GlobalLock());
        // A Release without a matching use is ignored, which keeps the count from wrapping below
        // 0.
        if (g_uses == 0 || --g_uses != 0)
            return;
        gone = g_registry;
        g_registry = nullptr;
    }
    // Outside the global lock: the calls and events it lets go may reach back for it.
    delete gone;
}

std::size_t CCallRegistry::Uses()
{
    std::lock_guard g(GlobalLock());
    return g_uses;
}

// The delay is read once per instance: a delay of 10000 gives passes 5000 milliseconds apart, and
// a later change reaches only an instance made afterwards.
CCallRegistry::CCallRegistry() : releasePeriod_(ReadCallReleaseDelay() / 2) {}

CCallRegistry::~CCallRegistry() = default;

CCallRegistry::Key CCallRegistry::Identity(Platform::IUnknown* object)
{
    // COM guarantees one stable IUnknown pointer per object, while its other interface pointers
    // may differ, so tables and comparisons go by this one. The key is a plain number and keeps
    // nothing alive.
    ComPtr<Platform::IUnknown> identity;
    if (!object || Platform::FAILED(object->QueryInterface(Platform::IID_IUnknown, identity.PutVoid())))
        return reinterpret_cast<Key>(object);
    return reinterpret_cast<Key>(identity.Get());
}

void CCallRegistry::AddOrRefreshCall(T::ITCallInfo* call, bool idChanged)
{
    if (!call)
        ThrowAssertionFailed(Platform::E_INVALIDARG, "pCall");
    CHandoffLockHolder hold(callsLock_);
    const Key key = Identity(call);
    auto found = calls_.find(key);
    // The events that follow a call's disconnection name it too: it has left, and is neither
    // numbered nor listed on its address again while the release lists hold it.
    if (found == calls_.end() && retired_.count(key))
        return;
    if (found == calls_.end()) {
        // The address is asked for before any table changes. The call is then filed twice, in
        // calls_ under its own identity and in the list of its address.
        ComPtr<T::ITAddress> address;
        CheckComResult(call->get_Address(address.Put()));
        CallRecord record;
        record.call = ComPtr<T::ITCallInfo>(call);
        record.sequence = NextSequence();
        calls_.emplace(key, record);
        addresses_[Identity(address.Get())].push_back(record.call);
        idChanged = true;
        found = calls_.find(key);
    }
    // A call may turn up before its identifier can be read, so as long as its key is 0, each
    // further event tries again even without idChanged.
    if (idChanged || found->second.hubKey == 0)
        RefreshCallHub(call);
    T::CALL_STATE state = T::CS_IDLE;
    CheckComResult(call->get_CallState(&state));
    // A call first seen when already disconnected still goes through the whole cycle: with
    // identifier 7 it gets a number, queues a join and then a leave for hub 7, and ends up on
    // left_.
    if (state == T::CS_DISCONNECTED)
        RemoveCall(call);
}

void CCallRegistry::OnCallDisconnected(T::ITCallInfo* call)
{
    CHandoffLockHolder hold(callsLock_);
    RemoveCall(call);
}

void CCallRegistry::RemoveCall(T::ITCallInfo* call)
{
    auto found = calls_.find(Identity(call));
    if (found == calls_.end())
        return;
    // The order matters: LeaveCallHub needs the record, and left_ and retired_ are filled from it
    // before erase ends the iterator and drops the record's reference. The address list is not
    // touched here; FinishCall takes the call out of that.
    LeaveCallHub(call);
    left_.push_back(found->second.call);
    retired_.insert(found->first);
    calls_.erase(found);
    // The flag is false while passes follow one another, so only the first departure after an idle
    // time starts the timer. Further departures just join left_.
    if (releaseIdle_) {
        releaseIdle_ = false;
        SchedulePass();
    }
}

void CCallRegistry::SchedulePass()
{
    ComPtr<Platform::IUnknown> token;
    {
        std::lock_guard g(scheduleLock_);
        // A new token voids any work scheduled earlier, whose own token no longer matches. The
        // local copy lets the work be handed to the timer outside scheduleLock_.
        timerToken_ = ComPtr<Platform::IUnknown>::Attach(static_cast<Platform::IUnknown*>(CPassToken::Make().Detach()));
        token = timerToken_;
    }
    ScheduleTimerWork(releasePeriod_, std::make_unique<CReleasePassWork>(std::move(token)));
}

void CCallRegistry::DropPassToken()
{
    // Declared before the guard, so the token's reference is given back only after scheduleLock_
    // is free.
    ComPtr<Platform::IUnknown> gone;
    std::lock_guard g(scheduleLock_);
    gone = std::move(timerToken_);
}

void CCallRegistry::RemoveFromHub(std::int32_t key, Key call)
{
    auto hub = hubs_.find(key);
    if (hub == hubs_.end())
        return;
    auto& calls = hub->second;
    // Each stored pointer is turned into its identity first, since key and pointer may come from
    // different interfaces of the same call.
    calls.erase(std::remove_if(calls.begin(), calls.end(), [&](const CallRef& c) { return Identity(c.Get()) == call; }),
                calls.end());
    // An empty hub loses its entry, so a lookup of its key finds nothing and the count reads 0.
    if (calls.empty())
        hubs_.erase(hub);
}

void CCallRegistry::QueueHubEvent(T::CALLHUB_EVENT code, std::int32_t key, T::ITCallInfo* call)
{
    auto event = CLocalCallHubEvent::Make(code, MakeHub(key), ComPtr<T::ITCallInfo>(call));
    ComPtr<Platform::IDispatch> dispatch(static_cast<Platform::IDispatch*>(static_cast<T::ITCallHubEvent*>(event.Get())));
    // The event is complete before the lock is taken, so pendingLock_ covers only the push. From
    // here on the queue keeps the call referenced until the event is popped or Shutdown drops it.
    std::lock_guard g(pendingLock_);
    pending_.push_back(std::move(dispatch));
}

// Moves a call whose identifier no longer matches the filed key. From 5 to 9 it goes from hubs_[5]
// to hubs_[9] and queues a leave for 5, then a join for 9; from 0 to 9 it queues only the join. An
// unchanged key or an unregistered call does nothing, so repeated calls queue no duplicate events.
void CCallRegistry::RefreshCallHub(T::ITCallInfo* call)
{
    const std::int32_t current = HubKeyOf(call);
    const Key key = Identity(call);
    auto found = calls_.find(key);
    if (found == calls_.end())
        return;
    const std::int32_t old = found->second.hubKey;
    if (old == current)
        return;
    found->second.hubKey = current;
    RemoveFromHub(old, key);
    hubs_[current].push_back(found->second.call);
    if (old != 0)
        QueueHubEvent(T::CHE_CALLLEAVE, old, call);
    if (current != 0)
        QueueHubEvent(T::CHE_CALLJOIN, current, call);
}

void CCallRegistry::LeaveCallHub(T::ITCallInfo* call)
{
    // The record stays in calls_ with its key set to 0, so leaving a second time returns early and
    // queues no second leave event.
    const Key key = Identity(call);
    auto found = calls_.find(key);
    if (found == calls_.end() || found->second.hubKey == 0)
        return;
    const std::int32_t old = found->second.hubKey;
    RemoveFromHub(old, key);
    found->second.hubKey = 0;
    QueueHubEvent(T::CHE_CALLLEAVE, old, call);
}

void CCallRegistry::FinishCall(const CallRef& call)
{
    // Callers loop over a release list while calling this, so it must not change those lists. For
    // a call that came through RemoveCall the record is already gone, and the work starts with the
    // address list.
    const Key key = Identity(call.Get());
    auto found = calls_.find(key);
    if (found != calls_.end()) {
        if (found->second.hubKey != 0)
            RemoveFromHub(found->second.hubKey, key);
        LeaveCallHub(call.Get());
        calls_.erase(found);
    }
    ComPtr<T::ITAddress> address;
    if (Platform::SUCCEEDED(call->get_Address(address.Put())) && address) {
        auto record = addresses_.find(Identity(address.Get()));
        if (record != addresses_.end()) {
            auto& calls = record->second;
            calls.erase(std::remove_if(calls.begin(), calls.end(),
                                       [&](const CallRef& c) { return Identity(c.Get()) == key; }),
                        calls.end());
            if (calls.empty())
                addresses_.erase(record);
        }
    }
    // A retired call may well refuse: whatever it answers, the pass goes on.
    ComPtr<T::ITBasicCallControl> control;
    if (Platform::SUCCEEDED(call->QueryInterface(Platform::IidOf<T::ITBasicCallControl>(), control.PutVoid())) && control) {
        try {
            control->Finish(T::FM_ASTRANSFER);
        } catch (...) {
        }
    }
}

void CCallRegistry::ReleasePass()
{
    // The pass keeps the thread's priority: a pool thread whose nice value was raised could
    // not be given its priority back by an unprivileged server.
    std::lock_guard pass(passLock_);
    // With a period of 5000 milliseconds, a call that leaves at 0 while no pass is scheduled moves
    // to firstPeriod_ at about 5000, is finished and moved to secondPeriod_ at about 10000, and is
    // let go at about 15000. The oldest calls are collected here so that their references are
    // dropped after callsLock_ is free.
    std::vector<CallRef> released;
    // Both period lists are used here without callsLock_; that works because the methods that
    // change or read them hold passLock_ too.
    released.swap(secondPeriod_);
    // This has to be a copy, since firstPeriod_ is still walked below to finish its calls.
    secondPeriod_ = firstPeriod_;
    {
        CHandoffLockHolder hold(callsLock_);
        // The keys go while the collected references still hold the calls. Once a call is freed, a
        // new one could be created at the same address and would be taken for a retired call if
        // the key were still there.
        for (auto& call : released)
            retired_.erase(Identity(call.Get()));
        for (auto& call : firstPeriod_)
            FinishCall(call);
        firstPeriod_ = std::move(left_);
        left_.clear();
    }
    released.clear();
    // This also voids a pass that is still waiting on the timer when ReleasePass was called
    // directly, so the scheduling below leaves a single chain of passes.
    DropPassToken();
    bool idle;
    {
        CHandoffLockHolder hold(callsLock_);
        idle = firstPeriod_.empty() && secondPeriod_.empty();
        if (idle)
            releaseIdle_ = true;
    }
    if (!idle) {
        try {
            SchedulePass();
        } catch (const ComError&) {
            CHandoffLockHolder hold(callsLock_);
            releaseIdle_ = true; // the next removal schedules again
        }
    }
}

void CCallRegistry::Shutdown()
{
    std::lock_guard pass(passLock_);
    std::vector<CallRef> released;
    {
        CHandoffLockHolder hold(callsLock_);
        // The calls of secondPeriod_ are not finished here, because the pass that moved them there
        // already did so. Calls still in calls_ are let go without being finished.
        for (auto& call : firstPeriod_)
            FinishCall(call);
        for (auto& call : left_)
            FinishCall(call);
        for (auto* list : {&left_, &firstPeriod_, &secondPeriod_}) {
            released.insert(released.end(), list->begin(), list->end());
            list->clear();
        }
        for (auto& [key, record] : calls_)
            released.push_back(record.call);
        calls_.clear();
        hubs_.clear();
        addresses_.clear();
        retired_.clear();
        // The registry stays usable: the next departure starts a new chain, while work scheduled
        // before finds its token dropped below and returns without a pass.
        releaseIdle_ = true;
    }
    std::deque<ComPtr<Platform::IDispatch>> events;
    {
        std::lock_guard g(pendingLock_);
        events.swap(pending_);
    }
    DropPassToken();
    // The references go after the locks: a call's last release may call back.
    events.clear();
    released.clear();
}

HRESULT CCallRegistry::EnumerateCalls(T::ITCallInfo* call, T::IEnumCall** out, std::int32_t* count) noexcept
{
    // The count is cleared ahead of the other checks, so a caller that passes one reads 0 after a
    // failure as well.
    if (count)
        *count = 0;
    if (!out)
        return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<CallRef> calls;
        if (call && HubKeyOf(call) != 0) {
            CHandoffLockHolder hold(callsLock_);
            // The identifier may have changed without an event, so the call is refiled before the
            // lookup, which is why the lock is exclusive. The call itself need not be registered:
            // with identifier 7 it still gets the registered calls of hub 7.
            RefreshCallHub(call);
            auto hub = hubs_.find(HubKeyOf(call));
            if (hub != hubs_.end())
                calls = hub->second;
        }
        if (count)
            *count = static_cast<std::int32_t>(calls.size());
        *out = MakeEnumerator(calls).Detach();
        return Platform::S_OK;
    });
}

// Finds the hub in the same way as EnumerateCalls but answers with a collection. A null call, or
// one without an identifier, gives an empty collection and S_OK.
HRESULT CCallRegistry::GetCalls(T::ITCallInfo* call, Variant* out) noexcept
{
    if (!out)
        return Platform::E_INVALIDARG;
    out->Clear();
    return Platform::ComBoundary([&] {
        std::vector<CallRef> calls;
        if (call && HubKeyOf(call) != 0) {
            CHandoffLockHolder hold(callsLock_);
            RefreshCallHub(call);
            auto hub = hubs_.find(HubKeyOf(call));
            if (hub != hubs_.end())
                calls = hub->second;
        }
        *out = MakeCollection(std::move(calls));
        return Platform::S_OK;
    });
}

namespace {

std::int32_t LocalHubKey(T::ITCallHub* hub)
{
    // Only hubs that implement ILocalCallHub carry a key of this registry, so null or a hub from
    // elsewhere ends in E_INVALIDARG. It throws, so the noexcept callers have to run it inside
    // ComBoundary.
    ComPtr<ILocalCallHub> local;
    if (!hub || Platform::FAILED(hub->QueryInterface(Platform::IidOf<ILocalCallHub>(), local.PutVoid())) || !local)
        ThrowComErrorDescription(Platform::E_INVALIDARG, "Assertion failed - pLocHub");
    std::int32_t key = 0;
    CheckComResult(local->get_HubKey(&key));
    return key;
}

} // namespace

HRESULT CCallRegistry::EnumerateCallsInHub(T::ITCallHub* hub, T::IEnumCall** out) noexcept
{
    if (!out)
        return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        const std::int32_t key = LocalHubKey(hub);
        std::vector<CallRef> calls;
        {
            // Nothing is refiled here, so a shared lock is enough, and the answer reflects the
            // keys as last filed. The copied references keep the calls alive once the lock is
            // gone.
            CHandoffLockSharedHolder hold(callsLock_);
            auto found = hubs_.find(key);
            if (found != hubs_.end())
                calls = found->second;
        }
        *out = MakeEnumerator(calls).Detach();
        return Platform::S_OK;
    });
}

HRESULT CCallRegistry::GetCallsInHub(T::ITCallHub* hub, Variant* out) noexcept
{
    if (!out)
        return Platform::E_INVALIDARG;
    out->Clear();
    return Platform::ComBoundary([&] {
        const std::int32_t key = LocalHubKey(hub);
        std::vector<CallRef> calls;
        {
            CHandoffLockSharedHolder hold(callsLock_);
            auto found = hubs_.find(key);
            if (found != hubs_.end())
                calls = found->second;
        }
        *out = MakeCollection(std::move(calls));
        return Platform::S_OK;
    });
}

HRESULT CCallRegistry::EnumerateCallsOnAddress(T::ITAddress* address, T::IEnumCall** out) noexcept
{
    if (!out)
        return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<CallRef> calls;
        {
            CHandoffLockSharedHolder hold(callsLock_);
            // An address without an entry is no error: the result is an empty enumerator and S_OK.
            auto found = addresses_.find(Identity(address));
            if (found != addresses_.end())
                calls = found->second;
        }
        *out = MakeEnumerator(calls).Detach();
        return Platform::S_OK;
    });
}

HRESULT CCallRegistry::GetCallsOnAddress(T::ITAddress* address, Variant* out) noexcept
{
    if (!out)
        return Platform::E_INVALIDARG;
    out->Clear();
    return Platform::ComBoundary([&] {
        std::vector<CallRef> calls;
        {
            CHandoffLockSharedHolder hold(callsLock_);
            auto found = addresses_.find(Identity(address));
            if (found != addresses_.end())
                calls = found->second;
        }
        *out = MakeCollection(std::move(calls));
        return Platform::S_OK;
    });
}

HRESULT CCallRegistry::GetCallHub(T::ITCallInfo* call, T::ITCallHub** out) noexcept
{
    if (!call || !out)
        return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::int32_t key = 0;
        {
            CHandoffLockHolder hold(callsLock_);
            // Unlike the list queries, this one needs a registered call and answers E_FAIL for
            // others, including a call that has already left.
            auto found = calls_.find(Identity(call));
            if (found == calls_.end())
                ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pInfo");
            // Refreshing can change the record's key but never removes the record, so the second
            // lookup needs no test.
            RefreshCallHub(call);
            key = calls_.find(Identity(call))->second.hubKey;
        }
        *out = MakeHub(key).Detach();
        return Platform::S_OK;
    });
}

std::int32_t CCallRegistry::GetHubCallCount(std::int32_t key)
{
    CHandoffLockSharedHolder hold(callsLock_);
    auto found = hubs_.find(key);
    return found == hubs_.end() ? 0 : static_cast<std::int32_t>(found->second.size());
}

bool CCallRegistry::PopPendingEvent(T::TAPI_EVENT& type, ComPtr<Platform::IDispatch>& event, ComPtr<T::ITCallInfo>& call,
                                    ComPtr<T::ITCallHub>& hub)
{
    ComPtr<Platform::IDispatch> taken;
    {
        // The lock covers only taking the front entry; the COM calls on the event come after it.
        // When the queue is empty the outputs keep their old values.
        std::lock_guard g(pendingLock_);
        if (pending_.empty())
            return false;
        taken = std::move(pending_.front());
        pending_.pop_front();
    }
    ComPtr<T::ITCallHubEvent> hubEvent;
    CheckComResult(taken->QueryInterface(Platform::IidOf<T::ITCallHubEvent>(), hubEvent.PutVoid()));
    type = T::TE_CALLHUB;
    call = nullptr;
    hub = nullptr;
    CheckComResult(hubEvent->get_Call(call.Put()));
    CheckComResult(hubEvent->get_CallHub(hub.Put()));
    event = std::move(taken);
    return true;
}

std::uint32_t CCallRegistry::SequenceOf(T::ITCallInfo* call)
{
    // A call that has left has no record any more, so it answers 0 too, even while a release list
    // still holds it.
    CHandoffLockSharedHolder hold(callsLock_);
    auto found = calls_.find(Identity(call));
    return found == calls_.end() ? 0 : found->second.sequence;
}

std::size_t CCallRegistry::ReleaseListSizes(int list)
{
    // Both locks are needed, in the same order as in a pass, because ReleasePass changes
    // secondPeriod_ under passLock_ alone. List 0 is left_, 1 is firstPeriod_, and any other value
    // means secondPeriod_.
    std::lock_guard pass(passLock_);
    CHandoffLockSharedHolder hold(callsLock_);
    return list == 0 ? left_.size() : list == 1 ? firstPeriod_.size() : secondPeriod_.size();
}

} // namespace KELvo
