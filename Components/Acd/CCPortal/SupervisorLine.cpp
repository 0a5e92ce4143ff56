#include "Components/Acd/CCPortal/SupervisorLine.h"

#include "Components/Acd/AlarmDesk/CounterRegistry.h"
#include "Components/Acd/CCPortal/FacadeEnvironment.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/Object.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace KELvo::Acd::Portal {

using namespace Platform;

namespace {

constexpr std::int32_t kKindNone = 0, kKindSpy = 1, kKindBargeIn = 2;

bool SameGuid(const Bstr& a, const Bstr& b)
{
    const auto x = a.View(), y = b.View();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
        if (lower(x[i]) != lower(y[i])) return false;
    }
    return true;
}

// Waits on the module's clock without holding any lock of the caller.
void PauseOnModuleClock(std::uint32_t ms)
{
    Sync::Clock& clock = ModuleClock();
    std::mutex lock;
    std::condition_variable wake;
    clock.attach(lock, wake);
    {
        std::unique_lock g(lock);
        const auto deadline = clock.deadlineAfter(ms);
        while (clock.now() < deadline) clock.waitUntil(g, wake, deadline);
    }
    clock.detach(lock, wake);
}

class CSupervisorLineControl;

// The supervisor line's events, passed to the control while attached.
class CLineSink final : public ComObject<CLineSink, ISwitchboardLinePrivateEventNotification, ISinkDetach> {
public:
    explicit CLineSink(CSupervisorLineControl* owner) : owner_(owner) {}
    HRESULT Detach() override
    {
        std::lock_guard g(lock_);
        owner_ = nullptr;
        return S_OK;
    }
    HRESULT OnShutdown() override;
    HRESULT OnRingModeChanged(std::int32_t) override { return S_OK; }
    HRESULT OnStateChanged(SwitchboardLineState) override { return S_OK; }
    HRESULT OnIsBusyChanged(VARIANT_BOOL) override { return S_OK; }
    HRESULT OnDoNotDisturbChanged(VARIANT_BOOL) override { return S_OK; }
    HRESULT OnInitSwitchboardLine(std::int32_t, SwitchboardLineState, VARIANT_BOOL, VARIANT_BOOL) override { return S_OK; }
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t, SwitchboardLineState, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL) override
    {
        return S_OK;
    }
    HRESULT OnConfigurationChanged(const Bstr&, const Bstr&) override { return S_OK; }
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return S_OK; }
    HRESULT OnMessageWaitingChanged(VARIANT_BOOL) override { return S_OK; }
    HRESULT OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info) override;
    HRESULT OnCallDeleted(ISwitchboardCall* call, CCR_STATE state) override;
    HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return S_OK; }
    HRESULT OnConnectedIDChanged(ISwitchboardCall*, const Bstr&, const Bstr&) override { return S_OK; }
    HRESULT OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t) override;
    HRESULT OnCallHubChanged(ISwitchboardCall*, ISwitchboardCallHub*, std::int32_t, const Bstr&, const Bstr&) override
    {
        return S_OK;
    }
    HRESULT OnIsMuteChanged(ISwitchboardCall*, VARIANT_BOOL) override { return S_OK; }
    HRESULT OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment) override { return S_OK; }
    HRESULT OnMonitorDigit(ISwitchboardCall*, std::uint8_t, SDT_MODE, std::int32_t) override { return S_OK; }
    HRESULT OnMonitorCustomTone(ISwitchboardCall*, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t) override { return S_OK; }

private:
    std::mutex lock_;
    CSupervisorLineControl* owner_;
};

class CSupervisorLineControl final : public ComObject<CSupervisorLineControl, ISupervisorLine> {
public:
    explicit CSupervisorLineControl(const Bstr& identity) : identity_(identity)
    {
        ComPtr<ILocationManager> locator;
        CheckComResult(environment_->GetLocationManager(locator.Put()));
        ComPtr<ILmUserInfo> user;
        CheckComResult(locator->get_UserInfoByLogonName(identity_, user.Put()));
        if (!user) ThrowAssertionFailed(E_FAIL, "spUser");
        ComPtr<ILmLineInfo> phone;
        CheckComResult(user->get_CurrentPhoneset(phone.Put()));
        if (!phone) ThrowComError(E_INVALIDARG);
        Bstr lineId;
        CheckComResult(phone->get_LineId(&lineId));
        line_ = ResolveLine(lineId);
        CheckComResult(line_->get_Guid(&lineGuid_));
        auto sink = CLineSink::Make(this);
        subscription_ = std::make_unique<CAdviseHolder>(line_.Get(), IID_ISwitchboardLinePrivateEventNotification, sink.Get());
    }
    ~CSupervisorLineControl() override { Release_(false); }

    HRESULT Intercept(const Bstr& lineName, const Bstr& callID) override
    {
        return ComBoundary([&] {
            auto [call, calls, count] = AgentCallAndHub(lineName, callID);
            ComPtr<ISwitchboardCall> take = call;
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<ISwitchboardCall> other;
                CheckComResult(calls->get_Item(i, other.Put()));
                if (!other) ThrowAssertionFailed(E_FAIL, "spTempCall");
                Bstr guid;
                CheckComResult(other->get_Guid(&guid));
                if (guid.View().empty()) ThrowAssertionFailed(E_FAIL, "bstrTempGuid.Length()");
                if (SameGuid(guid, callID)) continue;
                ComPtr<ISwitchboardLine> parent;
                CheckComResult(other->get_Parent(parent.Put()));
                if (!parent) ThrowAssertionFailed(E_FAIL, "spTempLine");
                Bstr parentGuid;
                CheckComResult(parent->get_Guid(&parentGuid));
                if (SameGuid(parentGuid, lineGuid_)) {
                    // The supervisor's own call in the hub (a spy call) goes first.
                    CheckComResult(other->Disconnect(CCR_DISCONNECT_NORMAL));
                    continue;
                }
                SwitchboardLineKind kind = SwitchboardLineKind_Virtual;
                CheckComResult(parent->get_Kind(&kind));
                if (kind != SwitchboardLineKind_Virtual || count == 2) take = other;
            }
            ComPtr<ISwitchboardPrivateLine> line = SupervisorLine();
            if (!line) ThrowAssertionFailed(E_FAIL, "m_spLine");
            ComPtr<ISwitchboardCall> taken;
            CheckComResult(line->TakeCall(take.Get(), Bstr(), taken.Put()));
        });
    }

    HRESULT BargeIn(const Bstr& lineName, const Bstr& callID) override
    {
        return ComBoundary([&] {
            const Bstr number = SupervisorNumber();
            auto [call, calls, count] = AgentCallAndHub(lineName, callID);
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<ISwitchboardCall> other;
                CheckComResult(calls->get_Item(i, other.Put()));
                if (!other) ThrowAssertionFailed(E_FAIL, "spTempCall");
                Bstr guid;
                CheckComResult(other->get_Guid(&guid));
                if (SameGuid(guid, callID)) continue;
                ComPtr<ISwitchboardLine> parent;
                CheckComResult(other->get_Parent(parent.Put()));
                if (!parent) ThrowAssertionFailed(E_FAIL, "spTempLine");
                Bstr parentGuid;
                CheckComResult(parent->get_Guid(&parentGuid));
                if (!SameGuid(parentGuid, lineGuid_)) continue;
                CheckComResult(other->Disconnect(CCR_DISCONNECT_NORMAL));
                // The PBX needs the dropped call gone before the conference; no lock is held.
                PauseOnModuleClock(1000);
                break;
            }
            SwitchboardPlaceCallParams params{};
            ComPtr<ISwitchboardCall> made;
            CheckComResult(call->NoHoldConference(number, &params, made.Put()));
            if (made) Record(made.Get(), kKindBargeIn);
        });
    }

    HRESULT Spy(const Bstr& lineName, const Bstr& callID) override
    {
        return ComBoundary([&] {
            const Bstr number = SupervisorNumber();
            ComPtr<ISwitchboardPrivateLine> agentLine = ResolveLine(lineName);
            ComPtr<ISwitchboardCall> call;
            CheckComResult(agentLine->FindCallByGuid(callID, call.Put()));
            if (!call) ThrowAssertionFailed(E_FAIL, "spCall");
            SwitchboardPlaceCallParams params{};
            params.lFlags = SwitchboardPlaceCallFlag_Spy | SwitchboardPlaceCallFlag_Mute;
            ComPtr<ISwitchboardCall> made;
            CheckComResult(call->NoHoldConference(number, &params, made.Put()));
            if (!made) ThrowAssertionFailed(E_FAIL, "spNewCall");
            Bstr guid;
            CheckComResult(made->get_Guid(&guid));
            CheckComResult(call->_ScheduleCallToDisconnectOnIdle(guid, made.Get()));
            Record(made.Get(), kKindSpy);
        });
    }

    // The line's events.
    void CallState(ISwitchboardCall* call, CCR_STATE state, bool deleted)
    {
        Bstr guid;
        if (!call || FAILED(call->get_Guid(&guid))) return;
        {
            std::lock_guard g(lock_);
            calls_[std::u16string(guid.View())].state = state;
        }
        React(guid);
        if (deleted) {
            std::lock_guard g(lock_);
            calls_.erase(std::u16string(guid.View()));
        }
    }
    // The line is going: its sink, already detached, stays subscribed until the control goes.
    void Shutdown() { Release_(true); }

private:
    struct Entry {
        std::int32_t state = CCR_STATE_UNKNOWN;
        bool createdHere = false;
        std::int32_t kind = kKindNone;
    };
    struct AgentCall {
        ComPtr<ISwitchboardCall> call;
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t count;
    };

    ComPtr<ISwitchboardPrivateLine> ResolveLine(const Bstr& name)
    {
        ComPtr<IVirtualPBX> pbx;
        CheckComResult(environment_->GetVirtualPBX(pbx.Put()));
        ComPtr<ISwitchboardLine> line;
        CheckComResult(pbx->FindLineByName(name, line.Put()));
        if (!line) ThrowAssertionFailed(E_FAIL, "spLine");
        ComPtr<ISwitchboardPrivateLine> privateLine;
        line->QueryInterface(IID_ISwitchboardPrivateLine, privateLine.PutVoid());
        if (!privateLine) ThrowAssertionFailed(E_FAIL, "spPrivateLine");
        return privateLine;
    }

    AgentCall AgentCallAndHub(const Bstr& lineName, const Bstr& callID)
    {
        ComPtr<ISwitchboardPrivateLine> agentLine = ResolveLine(lineName);
        AgentCall result;
        CheckComResult(agentLine->FindCallByGuid(callID, result.call.Put()));
        if (!result.call) ThrowAssertionFailed(E_FAIL, "spCall");
        ComPtr<ISwitchboardCallHub> hub;
        CheckComResult(result.call->get_CallHub(hub.Put()));
        if (!hub) ThrowAssertionFailed(E_FAIL, "spHub");
        CheckComResult(hub->get_Calls(result.calls.Put()));
        if (!result.calls) ThrowAssertionFailed(E_FAIL, "spCalls");
        result.count = 0;
        CheckComResult(result.calls->get_Count(&result.count));
        return result;
    }

    // Looked up again on every call: the supervisor may have moved to another phone.
    Bstr SupervisorNumber()
    {
        ComPtr<ILocationManager> locator;
        CheckComResult(environment_->GetLocationManager(locator.Put()));
        ComPtr<ILmUserInfo> user;
        CheckComResult(locator->get_UserInfoByLogonName(identity_, user.Put()));
        if (!user) ThrowAssertionFailed(E_FAIL, "spUser");
        ComPtr<ILmLineInfo> phone;
        CheckComResult(user->get_CurrentPhoneset(phone.Put()));
        Bstr number;
        if (phone) CheckComResult(phone->get_DialableNumber(&number));
        if (number.View().empty()) ThrowAssertionFailed(E_FAIL, "bstrSupervisorLineNumber.Length()");
        return number;
    }

    ComPtr<ISwitchboardPrivateLine> SupervisorLine()
    {
        std::lock_guard g(lock_);
        return line_;
    }

    void Record(ISwitchboardCall* call, std::int32_t kind)
    {
        Bstr guid;
        CheckComResult(call->get_Guid(&guid));
        {
            std::lock_guard g(lock_);
            Entry& entry = calls_[std::u16string(guid.View())];
            entry.createdHere = true;
            entry.kind = kind;
        }
        React(guid);
    }

    void React(const Bstr& guid)
    {
        bool unhold = false, unmute = false;
        ComPtr<ISwitchboardPrivateLine> line;
        {
            std::lock_guard g(lock_);
            auto it = calls_.find(std::u16string(guid.View()));
            if (it == calls_.end()) return;
            Entry& entry = it->second;
            if (entry.createdHere) {
                if (entry.state & 0x80)
                    unhold = true;
                else if (entry.state & 0x40)
                    entry.createdHere = false;
            }
            unmute = entry.kind == kKindBargeIn;
            line = line_;
        }
        // Outside the lock; failures of either change nothing.
        if (!line || (!unhold && !unmute)) return;
        ComPtr<ISwitchboardCall> call;
        if (FAILED(line->FindCallByGuid(guid, call.Put())) || !call) return;
        if (unhold) call->Unhold();
        if (unmute) call->Mute(VARIANT_FALSE);
    }

    void Release_(bool shutdown)
    {
        std::unique_ptr<CAdviseHolder> subscription;
        ComPtr<ISwitchboardPrivateLine> line;
        {
            std::lock_guard g(lock_);
            // A shutdown arrives through the sink, whose lock its detach would wait for.
            if (!shutdown) subscription = std::move(subscription_);
            line = std::move(line_);
            calls_.clear();
        }
    }

    friend class CLineSink;
    CFacadeEnvironmentUse environment_;
    Bstr identity_;
    std::mutex lock_;
    ComPtr<ISwitchboardPrivateLine> line_;
    Bstr lineGuid_;
    std::unique_ptr<CAdviseHolder> subscription_;
    std::map<std::u16string, Entry> calls_;
};

HRESULT CLineSink::OnShutdown()
{
    std::lock_guard g(lock_);
    if (CSupervisorLineControl* owner = std::exchange(owner_, nullptr)) owner->Shutdown();
    return S_OK;
}

HRESULT CLineSink::OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    std::lock_guard g(lock_);
    if (owner_) owner_->CallState(call, info ? info->State : CCR_STATE_UNKNOWN, false);
    return S_OK;
}

HRESULT CLineSink::OnCallDeleted(ISwitchboardCall* call, CCR_STATE state)
{
    std::lock_guard g(lock_);
    if (owner_) owner_->CallState(call, state, true);
    return S_OK;
}

HRESULT CLineSink::OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t)
{
    std::lock_guard g(lock_);
    if (owner_) owner_->CallState(call, state, false);
    return S_OK;
}

} // namespace

ComPtr<ISupervisorLine> CreateSupervisorLineControl(const Bstr& identity)
{
    ComPtr<CSupervisorLineControl> control = CSupervisorLineControl::Make(identity);
    return ComPtr<ISupervisorLine>(control.Get());
}

} // namespace KELvo::Acd::Portal
