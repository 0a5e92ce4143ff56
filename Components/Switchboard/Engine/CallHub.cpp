#include "Components/Switchboard/Engine/CallHub.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Switchboard/Engine/CallsCollection.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/ExternalLock.h"
#include "Components/Switchboard/Engine/HubMedia.h"
#include "Components/Switchboard/Engine/IdleGuard.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <map>

namespace KELvo {

namespace {

using Platform::Bstr;
using HubEvents = CQueuedConnectionPoint<ISwitchboardCallHubEventNotification>;

// The name every member of a conference shows as its connected party.
Bstr ConferenceName(std::size_t parties)
{
    std::u16string text = u"(" + Platform::Utf8ToUtf16(std::to_string(parties)) + u"-party conference)";
    if (text.size() > 256) text.resize(256);
    return Bstr(std::move(text));
}

ISwitchboardCallInternal* Internal(const ComPtr<ISwitchboardCall>& call)
{
    // Every member joined through AddCall, as the engine's own call.
    return static_cast<ISwitchboardCallInternal*>(call.Get());
}

class CFunctionTask final : public CTask {
public:
    explicit CFunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
    void Run() override { fn_(); }

private:
    std::function<void()> fn_;
};

std::atomic<std::uint32_t> g_ownHubIds{0}; // numbers of hubs built without an engine

// The hub's connection point as clients reach it: Advise takes the hub lock first, so that
// a new subscriber's initial events and the hub's later events (raised under the hub lock)
// come in order, and the hub lock always comes before the subscriber-list lock.
class CHubEventPoint final : public Platform::IConnectionPoint {
public:
    CHubEventPoint(HubEvents& point, std::recursive_mutex& hubLock) : point_(point), hubLock_(hubLock) {}

    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        if (!ppv) return Platform::E_POINTER;
        if (riid == Platform::IID_IUnknown || riid == Platform::IidOf<Platform::IConnectionPoint>()) {
            *ppv = static_cast<Platform::IConnectionPoint*>(this);
            AddRef();
            return Platform::S_OK;
        }
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }
    Platform::ULONG AddRef() override { return point_.AddRef(); }
    Platform::ULONG Release() override { return point_.Release(); }
    HRESULT GetConnectionInterface(Platform::IID* piid) override { return point_.GetConnectionInterface(piid); }
    HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** pp) override
    {
        return point_.GetConnectionPointContainer(pp);
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        std::lock_guard<std::recursive_mutex> g(hubLock_);
        return point_.Advise(sink, cookie);
    }
    HRESULT Unadvise(DWORD cookie) override { return point_.Unadvise(cookie); }
    HRESULT EnumConnections(Platform::IEnumConnections** pp) override { return point_.EnumConnections(pp); }

private:
    HubEvents& point_; // AddRef and Release reach the hub through it
    std::recursive_mutex& hubLock_;
};

struct MemberFlags {
    bool muted = false;
    bool held = false;
};

// Lock order: the event lock (taken by the calls around their hub-related steps), the hub
// lock, then a member's hub and data locks (SetConnectedID) or a connection point's
// subscriber-list lock; the data lock is taken alone. The hub never takes a call's call
// lock. The idle guard, the switch hub and the self-reference are let go outside the hub
// lock, since the last reference to the hub may go with them.
class CSwitchboardCallHub final
    : public Platform::ComObject<CSwitchboardCallHub, Platform::DispatchImpl<ISwitchboardCallHubInternal>,
                                 Platform::Via<ISwitchboardCallHub, ISwitchboardCallHubInternal>,
                                 Platform::Via<Platform::IDispatch, ISwitchboardCallHubInternal>,
                                 Platform::IConnectionPointContainer, Platform::ISupportErrorInfo>,
      public IIdleCallback,
      private IHubMediaHost {
public:
    static constexpr bool aggregatable = false;

    CSwitchboardCallHub() : created_(ModuleTickCount())
    {
        IncrementCounter(EngineCounter::ActiveHubs);
        IncrementCounter(EngineCounter::HubsCreated);
        events_.SetAdviseHook([this](DWORD cookie) { InitialEvents(cookie); });
    }

    ~CSwitchboardCallHub() override
    {
        watchdog_.reset();
        KillModuleTimer(externalOnlyTimer_);
        DecrementCounter(state_ == SwitchboardCallHubState_Active ? EngineCounter::ActiveHubs : EngineCounter::IdleHubs);
    }

    void Initialize(CVirtualPBX* engine, ISwitchHub* switchHub, bool shutDownWhenIdle = true)
    {
        shutDownSwitchHub_ = shutDownWhenIdle;
        engine_ = engine;
        if (engine) engineRef_ = ComPtr<IVirtualPBX>(static_cast<IVirtualPBX*>(engine));
        switchHub_ = switchHub;
        if (switchHub) {
            std::uint32_t max = 0;
            if (HRESULT hr = switchHub->get_MaxPartiesNum(&max); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
            maxParties_ = max;
        }
        guid_ = Bstr(Platform::GuidToString16(Platform::NewGuid()));
        id_ = engine ? static_cast<std::int32_t>(engine->NewCallHubId()) : static_cast<std::int32_t>(++g_ownHubIds);
        const std::uint32_t seconds = ReadEngineSetting("ExternalAndNoInternalTimeout", 0xFFFFFFFF);
        if (seconds != 0xFFFFFFFF)
            externalOnlyMs_ = seconds > 0xFFFFFFFEu / 1000 ? 0xFFFFFFFEu : seconds * 1000;
        idleGuard_ = MakeIdleGuard(ComPtr<IUnknown>(Identity()), this);
    }

    void LockSelf() { externalLock_.Lock(Identity()); }

    // ---- ISwitchboardCallHub ----
    HRESULT get_Guid(Bstr* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = guid_;
        return Platform::S_OK;
    }
    HRESULT get_ID(std::int32_t* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = id_;
        return Platform::S_OK;
    }
    HRESULT get_Duration(std::int32_t* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = static_cast<std::int32_t>((ModuleTickCount() - created_) / 1000);
        return Platform::S_OK;
    }
    HRESULT get_Calls(ISwitchboardCalls** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = nullptr;
        return Platform::ComBoundary([&] { *pVal = MakeCallsCollection(Identity(), lock_, calls_).Detach(); });
    }
    HRESULT EnumerateCalls(IEnumSwitchboardCall** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = nullptr;
        return Platform::ComBoundary([&] { *pVal = MakeCallsEnum(Members()).Detach(); });
    }
    HRESULT get_Data(Bstr* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        std::lock_guard<std::mutex> g(dataLock_);
        *pVal = data_;
        return Platform::S_OK;
    }
    HRESULT put_Data(const Bstr& newVal) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard<std::mutex> g(dataLock_);
            data_ = newVal;
            Raise(HubEvents::MakeCall(&ISwitchboardCallHubEventNotification::OnDataChanged, Self(), newVal));
        });
    }
    HRESULT get_State(SwitchboardCallHubState* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = state_;
        return Platform::S_OK;
    }
    HRESULT get_IdleGuard(IUnknown** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = Guard().Detach();
        return *pVal ? Platform::S_OK : Platform::S_FALSE;
    }

    // ---- IConnectionPointContainer ----
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override
    {
        if (!ppEnum) return Platform::E_POINTER;
        *ppEnum = nullptr;
        return Platform::ComBoundary([&] {
            *ppEnum = Platform::NewConnectionPointsEnum({&clientPoint_}).Detach();
        });
    }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override
    {
        if (!ppCP) return Platform::E_POINTER;
        *ppCP = nullptr;
        if (riid != IID_ISwitchboardCallHubEventNotification) return Platform::CONNECT_E_NOCONNECTION;
        *ppCP = &clientPoint_;
        clientPoint_.AddRef();
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_ISwitchboardCallHub ? Platform::S_OK : Platform::S_FALSE;
    }

    // ---- ISwitchboardCallHubInternal ----
    ComPtr<ISwitchHub> GetSwitchHub() override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        return switchHub_;
    }
    bool CanAddParties(std::uint32_t n) override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        return maxParties_ >= talking_ + n;
    }

    void AddCall(ISwitchboardCallInternal* call, bool muted, bool held) override
    {
        KELVO_ASSERT_ARG(call);
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (flags_.count(Key(call))) ThrowComError(Platform::E_INVALIDARG);
        if (state_ == SwitchboardCallHubState_Idle) {
            call->Disconnect(CCR_DISCONNECT_FAILED);
            ThrowComError(Platform::E_UNEXPECTED);
        }
        if (!muted && maxParties_ < talking_ + 1)
            ThrowComErrorMessage(static_cast<HRESULT>(SWITCHBOARD_E_CONFERENCE_FULL));
        media_.Joining(call, muted, held);
        calls_->push_back(ComPtr<ISwitchboardCall>(static_cast<ISwitchboardCall*>(call)));
        if (!call->IsVirtual() && !call->IsSpy() && !call->IsOnConferenceAssistantLine()) ++ordinary_;
        flags_[Key(call)] = {muted, held};
        if (!muted) ++talking_;
        if (call->IsExternal())
            ++external_;
        else if (call->IsInternal())
            ++internal_;
        CheckExternalOnly();
        UpdateConnectedIdentities();
        auto info = std::make_shared<SwitchboardCallInfo>();
        if (HRESULT hr = call->get_Info(info.get()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        Raise(HubEvents::MakeCall(&ISwitchboardCallHubEventNotification::OnCallAdded, Self(),
                                  ComPtr<ISwitchboardCall>(static_cast<ISwitchboardCall*>(call)), info.get()),
              CallGuards(call), info);
        media_.CheckTreatment();
    }

    void RemoveCall(ISwitchboardCallInternal* call, bool keepHub) override
    {
        ComPtr<CSwitchboardCallHub> self(this); // the last reference may go with the idle steps
        Leaving leaving;
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            if (state_ == SwitchboardCallHubState_Idle) ThrowComError(Platform::E_UNEXPECTED);
            auto it = flags_.find(Key(call));
            if (it == flags_.end()) return;
            media_.Leaving(call, it->second.held);
            if (!it->second.muted) --talking_;
            flags_.erase(it);
            for (auto c = calls_->begin(); c != calls_->end(); ++c)
                if (c->Get() == static_cast<ISwitchboardCall*>(call)) {
                    calls_->erase(c);
                    break;
                }
            if (!call->IsVirtual() && !call->IsSpy() && !call->IsOnConferenceAssistantLine()) --ordinary_;
            if (call->IsExternal())
                --external_;
            else if (call->IsInternal())
                --internal_;
            CheckExternalOnly();
            UpdateConnectedIdentities();
            call->SetConnectedID(Bstr(), Bstr());
            Raise(HubEvents::MakeCall(&ISwitchboardCallHubEventNotification::OnCallRemoved, Self(),
                                      ComPtr<ISwitchboardCall>(static_cast<ISwitchboardCall*>(call))),
                  CallGuards(call));
            if (!keepHub && calls_->empty())
                leaving = GoIdleLocked();
            else
                media_.Left(call);
        }
        leaving.Finish(externalLock_);
    }

    ComPtr<ISwitchboardCallInternal> GetSingleCall() override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (calls_->size() != 1) return nullptr;
        return ComPtr<ISwitchboardCallInternal>(Internal(calls_->front()));
    }

    void FindPeer(ISwitchboardCallInternal* call, ComPtr<ISwitchboardCallInternal>* peer,
                  ComPtr<IUnknown>* peerGuard) override
    {
        *peer = nullptr;
        *peerGuard = nullptr;
        ComPtr<ISwitchboardCallInternal> found;
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            for (const auto& member : *calls_) {
                ISwitchboardCallInternal* m = Internal(member);
                if (m == call || m->IsSpy()) continue;
                if (found) return; // two or more: no peer
                found = m;
            }
        }
        if (!found) return;
        ComPtr<IUnknown> guard;
        found->get_IdleGuard(guard.Put());
        *peer = found;
        *peerGuard = guard;
    }

    std::uint32_t GetCallCount() override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        return static_cast<std::uint32_t>(calls_->size());
    }

    void ReportCallState(ISwitchboardCallInternal* call, CCR_STATE state) override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        Raise(HubEvents::MakeCall(&ISwitchboardCallHubEventNotification::OnCallStateChanged, Self(),
                                  ComPtr<ISwitchboardCall>(static_cast<ISwitchboardCall*>(call)), state),
              CallGuards(call));
    }

    // The membership side here, the switch hub's in HubMedia.
    void SetCallMuted(ISwitchboardCallInternal* call, bool muted) override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto it = flags_.find(Key(call));
        if (it == flags_.end() || it->second.muted == muted || media_.IsAssistantCall(call)) return;
        if (!muted && maxParties_ < talking_ + 1)
            ThrowComErrorMessage(static_cast<HRESULT>(SWITCHBOARD_E_CONFERENCE_FULL));
        it->second.muted = muted;
        if (muted)
            --talking_;
        else
            ++talking_;
        media_.Muted({call, muted, it->second.held});
    }
    void HoldCall(ISwitchboardCallInternal* call) override { SetHeld(call, true); }
    void UnholdCall(ISwitchboardCallInternal* call) override { SetHeld(call, false); }
    void StartTone(ISwitchboardCallInternal* call, bool error) override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        RequireMedia(call);
        media_.StartTone(call, error);
    }
    void StartRingback(ISwitchboardCallInternal* call) override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        RequireMedia(call);
        media_.StartRingback(call);
    }
    void EndRingback() override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        RequireMedia(nullptr);
        media_.EndRingback();
    }
    bool IsRingbackCall(ISwitchboardCallInternal* call) override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        return media_.IsRingbackCall(call);
    }
    void LockEvents() override { eventLock_.lock(); }
    void UnlockEvents() override { eventLock_.unlock(); }

    void IdleIfEmpty() override
    {
        ComPtr<CSwitchboardCallHub> self(this);
        Leaving leaving;
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            if (calls_->empty()) leaving = GoIdleLocked();
        }
        leaving.Finish(externalLock_);
    }

    // The last holder of the guard let go: after a while remote holders are cut off.
    void OnGuardReleased() override
    {
        auto watchdog = StartIdleWatchdog("CallHubIdleTimeout", 5000, "CallHubIdleTimeout2", [this] {
            // The watchdog does not hold the hub, and cutting the remote holders off may let
            // the last reference go: the stage holds one of its own until it is over. A hub
            // whose count has already reached zero is being destroyed (its destructor stops
            // this watchdog) and is left alone.
            if (!TryAddRef()) return;
            const auto self = ComPtr<CSwitchboardCallHub>::Attach(this);
            DisconnectRemoteClients(Identity());
            externalLock_.Unlock();
        });
        std::lock_guard<std::recursive_mutex> g(lock_);
        watchdog_ = std::move(watchdog);
    }

private:
    // What going idle lets go of once the hub lock is left.
    struct Leaving {
        bool idle = false;
        ComPtr<ISwitchHub> switchHub;
        ComPtr<IUnknown> guard;
        ComPtr<IVirtualPBX> engine;
        ComPtr<ISwitchboardCall> assistant;
        void Finish(CExternalLock& lock)
        {
            if (!idle) return;
            assistant = nullptr;
            if (switchHub) switchHub->Shutdown();
            switchHub = nullptr;
            engine = nullptr;
            guard = nullptr; // may start the idle watchdog at once
            lock.Unlock();
        }
    };

    Leaving GoIdleLocked()
    {
        Leaving out;
        if (state_ == SwitchboardCallHubState_Idle) return out;
        DecrementCounter(EngineCounter::ActiveHubs);
        IncrementCounter(EngineCounter::IdleHubs);
        CancelExternalOnly();
        state_ = SwitchboardCallHubState_Idle;
        Raise(HubEvents::MakeCall(&ISwitchboardCallHubEventNotification::OnIdle, Self()));
        out.idle = true;
        out.engine = std::move(engineRef_);
        engine_ = nullptr;
        out.switchHub = std::move(switchHub_);
        if (!shutDownSwitchHub_) out.switchHub = nullptr; // its maker shuts it down
        out.assistant = media_.Idle();
        {
            std::lock_guard<std::mutex> g(guardLock_);
            out.guard = std::move(idleGuard_);
        }
        return out;
    }

    IUnknown* Identity() { return static_cast<ISwitchboardCallHubInternal*>(this); }
    ComPtr<ISwitchboardCallHub> Self() { return ComPtr<ISwitchboardCallHub>(static_cast<ISwitchboardCallHubInternal*>(this)); }
    static ISwitchboardCall* Key(ISwitchboardCallInternal* call) { return static_cast<ISwitchboardCall*>(call); }

    ComPtr<IUnknown> Guard()
    {
        std::lock_guard<std::mutex> g(guardLock_);
        return idleGuard_;
    }

    std::vector<ComPtr<ISwitchboardCall>> Members()
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        return {calls_->begin(), calls_->end()};
    }

    // The guards a call event holds: the call's and its related call's.
    static std::vector<ComPtr<IUnknown>> CallGuards(ISwitchboardCallInternal* call)
    {
        std::vector<ComPtr<IUnknown>> guards;
        ComPtr<IUnknown> g;
        call->get_IdleGuard(g.Put());
        guards.push_back(g);
        ComPtr<ISwitchboardCall> related;
        ComPtr<IUnknown> relatedGuard;
        call->GetRelatedCall(&related, &relatedGuard);
        guards.push_back(relatedGuard);
        return guards;
    }

    // Queues the event with the hub's guard (and the others given) held until delivered.
    void Raise(EventCall call, std::vector<ComPtr<IUnknown>> guards = {},
               std::shared_ptr<SwitchboardCallInfo> info = nullptr)
    {
        guards.push_back(Guard());
        events_.Raise([call = std::move(call), guards = std::move(guards), info](IUnknown* sink) {
            (void)guards;
            (void)info; // the record the event points to
            return call(sink);
        });
    }

    void InitialEvents(DWORD cookie)
    {
        // Advise reaches here with the hub lock held (CHubEventPoint).
        if (state_ == SwitchboardCallHubState_Idle) {
            ComPtr<IUnknown> guard = Guard();
            events_.RaiseTo(cookie, [self = Self(), guard](IUnknown* sink) {
                (void)guard;
                return static_cast<ISwitchboardCallHubEventNotification*>(sink)->OnIdle(self.Get());
            });
            return;
        }
        for (const auto& member : *calls_) {
            auto info = std::make_shared<SwitchboardCallInfo>();
            Internal(member)->get_Info(info.get());
            auto guards = CallGuards(Internal(member));
            guards.push_back(Guard());
            events_.RaiseTo(cookie, [self = Self(), member, info, guards](IUnknown* sink) {
                (void)guards;
                return static_cast<ISwitchboardCallHubEventNotification*>(sink)->OnCallAdded(self.Get(), member.Get(),
                                                                                            info.get());
            });
        }
    }

    void SetHeld(ISwitchboardCallInternal* call, bool held)
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto it = flags_.find(Key(call));
        if (it == flags_.end() || it->second.held == held) return;
        it->second.held = held;
        if (held)
            media_.Held(call);
        else
            media_.Unheld({call, it->second.muted, false});
    }

    // The tone and ringback steps: a hub that went idle has no engine any more, and only
    // members hear tones.
    void RequireMedia(ISwitchboardCallInternal* call)
    {
        if (state_ == SwitchboardCallHubState_Idle) ThrowComError(Platform::E_UNEXPECTED);
        if (call && !flags_.count(Key(call))) ThrowComError(Platform::E_INVALIDARG);
    }

    // ---- IHubMediaHost (under the hub lock) ----
    ISwitchHub* MediaSwitchHub() override { return switchHub_.Get(); }
    CVirtualPBX* MediaEngine() override { return engine_; }
    std::vector<HubMember> MediaMembers() override
    {
        std::vector<HubMember> members;
        members.reserve(calls_->size());
        for (const auto& c : *calls_) {
            const MemberFlags& f = flags_.at(c.Get());
            members.push_back({Internal(c), f.muted, f.held});
        }
        return members;
    }
    std::uint32_t OrdinaryCount() override { return ordinary_; }
    ISwitchboardCallHub* MediaHub() override { return static_cast<ISwitchboardCallHubInternal*>(this); }
    // The join and leave steps hold the hub lock once when they reach the assistant step.
    void UnlockHub() override { lock_.unlock(); }
    void RelockHub() override { lock_.lock(); }

    // Identities each member shows for the other side: the other call's own with two
    // members, a conference name with more, nothing with fewer.
    void UpdateConnectedIdentities()
    {
        twoCalls_ = calls_->size() == 2;
        if (twoCalls_) {
            ISwitchboardCallInternal* a = Internal(calls_->front());
            ISwitchboardCallInternal* b = Internal(calls_->back());
            Bstr aId, aName, bId, bName;
            a->GetThisID(&aId, &aName);
            b->GetThisID(&bId, &bName);
            a->SetConnectedID(bId, bName);
            b->SetConnectedID(aId, aName);
        } else if (calls_->size() > 2) {
            const Bstr name = ConferenceName(calls_->size());
            for (const auto& member : *calls_) Internal(member)->SetConnectedID(Bstr(), name);
        } else {
            for (const auto& member : *calls_) Internal(member)->SetConnectedID(Bstr(), Bstr());
        }
    }

    // A hub of external calls only is ended after ExternalAndNoInternalTimeout. After an
    // expiry the flag stays set: the timer is armed again only after the condition was
    // found false once.
    void CheckExternalOnly()
    {
        if (external_ != 0 && internal_ == 0) {
            if (externalOnlyArmed_ || externalOnlyMs_ == 0xFFFFFFFF) return;
            externalOnlyArmed_ = true;
            ComPtr<CSwitchboardCallHub> self(this);
            externalOnlyTimer_ = SetModuleTimer(externalOnlyMs_, std::make_unique<CFunctionTask>([self] {
                                                    self->ExternalOnlyExpired();
                                                }),
                                                false);
        } else {
            CancelExternalOnly();
        }
    }

    void CancelExternalOnly()
    {
        if (!externalOnlyArmed_) return;
        externalOnlyArmed_ = false;
        KillModuleTimer(std::exchange(externalOnlyTimer_, 0));
    }

    void ExternalOnlyExpired()
    {
        for (const auto& member : Members()) member->Disconnect(CCR_DISCONNECT_NORMAL);
    }

    std::recursive_mutex lock_; // the hub lock
    Bstr guid_;
    std::int32_t id_ = 0;
    const std::uint32_t created_;
    ComPtr<ISwitchHub> switchHub_;
    std::uint32_t maxParties_ = 0;
    CVirtualPBX* engine_ = nullptr;
    ComPtr<IVirtualPBX> engineRef_;
    std::unique_ptr<CIdleWatchdog> watchdog_;
    std::mutex guardLock_;
    ComPtr<IUnknown> idleGuard_;
    CExternalLock externalLock_;
    std::mutex dataLock_;
    Bstr data_;
    std::atomic<SwitchboardCallHubState> state_{SwitchboardCallHubState_Active};
    std::shared_ptr<CallList> calls_ = std::make_shared<CallList>();
    std::uint32_t ordinary_ = 0;
    std::uint32_t talking_ = 0;
    std::map<ISwitchboardCall*, MemberFlags> flags_;
    bool twoCalls_ = false;
    std::int32_t external_ = 0;
    std::int32_t internal_ = 0;
    bool externalOnlyArmed_ = false;
    std::uint32_t externalOnlyMs_ = 0xFFFFFFFF;
    std::uint32_t externalOnlyTimer_ = 0;
    std::recursive_mutex eventLock_;
    bool shutDownSwitchHub_ = true;
    CHubMedia media_{*this};
    HubEvents events_{this};
    CHubEventPoint clientPoint_{events_, lock_};
};

} // namespace

ComPtr<ISwitchboardCallHubInternal> CreateCallHubOver(CVirtualPBX* engine, ISwitchHub* switchHub,
                                                      bool shutDownWhenIdle)
{
    auto hub = CSwitchboardCallHub::Make();
    hub->Initialize(engine, switchHub, shutDownWhenIdle);
    return ComPtr<ISwitchboardCallHubInternal>(static_cast<ISwitchboardCallHubInternal*>(hub.Get()));
}

ComPtr<ISwitchboardCallHub> CreateSwitchboardCallHub(CVirtualPBX* engine)
{
    KELVO_ASSERT_ARG(engine);
    ComPtr<ISwitchboardResources> resources = engine->ResourceManager();
    if (!resources) ThrowComError(Platform::E_UNEXPECTED);
    const std::int64_t started = ModulePerformanceCounter();
    ComPtr<ISwitchHub> switchHub;
    if (HRESULT hr = resources->CreateSwitchHub(switchHub.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    StoreCounter(EngineCounter::SwitchHubCreationTime,
                 static_cast<std::int32_t>((ModulePerformanceCounter() - started) / (kPerformanceFrequency / 1000)));
    auto hub = CSwitchboardCallHub::Make();
    hub->Initialize(engine, switchHub.Get());
    // An active hub lives on while nobody holds it; going idle lets go.
    hub->LockSelf();
    return ComPtr<ISwitchboardCallHub>(static_cast<ISwitchboardCallHubInternal*>(hub.Get()));
}

} // namespace KELvo
