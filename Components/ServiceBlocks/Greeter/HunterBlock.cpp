// The group hunter block: it places calls from the caller's line to the group's lines, all at
// once or one after another, and transfers the caller to the first member who answers. The
// order of calls is Hunt's; this file rings the members on the virtual PBX and hears what
// becomes of their calls on the caller's line.
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Components/ServiceBlocks/Greeter/ClockEvent.h"
#include "Components/ServiceBlocks/Greeter/GreeterBlocks.h"
#include "Components/ServiceBlocks/Greeter/Hunt.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Greeter {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;
using ServiceBlocks::Check;
using ServiceBlocks::Subscription;
namespace Tel = Platform::Telephony;
namespace PS = Platform::PropertySet;

namespace {

constexpr char16_t kTransferAddressName[] = u"PAABlindTransferAddress";

bool Disconnected(CCR_STATE state) { return (static_cast<std::uint32_t>(state) & CCR_STATE_DISCONNECTED_) != 0; }

} // namespace

std::int32_t CAAGroupHunterBlock::LoadConfig(IConfigObjectReader* reader)
{
    Check(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL, IID_ILocationManager,
                                     locator_.PutVoid()));
    ComPtr<IWorkingObjectPool> translator;
    ServiceBlocks::ReadObject(reader, u"AddressTranslator", 0, translator);
    translator_ = std::move(translator);
    return 1;
}

// What the run and its three sinks share: the two outcomes and the member calls still
// ringing.
struct HuntShared {
    std::mutex lock;
    std::condition_variable changed;
    bool allEnded = false; // every placed call ended unanswered
    bool over = false;     // the hunt is over
    std::vector<ComPtr<ISwitchboardCall>> pending;
    ComPtr<ISwitchboardCall> caller;

    enum class Woken { TimedOut, AllEnded, Over };

    void SetOver()
    {
        std::lock_guard g(lock);
        over = true;
        changed.notify_all();
    }
    bool IsOver()
    {
        std::lock_guard g(lock);
        return over;
    }
    void ResetAllEnded()
    {
        std::lock_guard g(lock);
        allEnded = false;
    }
    // The hunt being over wins over every call having ended.
    Woken Wait(std::uint32_t milliseconds)
    {
        Platform::Sync::Clock& clock = ModuleClock();
        clock.attach(lock, changed);
        const auto deadline = clock.deadlineAfter(milliseconds);
        Woken woken = Woken::TimedOut;
        {
            std::unique_lock guard(lock);
            for (;;) {
                if (over) woken = Woken::Over;
                else if (allEnded) woken = Woken::AllEnded;
                if (woken != Woken::TimedOut || clock.now() >= deadline) break;
                clock.waitUntil(guard, changed, deadline);
            }
        }
        clock.detach(lock, changed);
        return woken;
    }

    // Takes the call out of the pending list; true when it was there.
    bool TakePending(ISwitchboardCall* call)
    {
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (ServiceBlocks::SameObject(it->Get(), call)) {
                pending.erase(it);
                return true;
            }
        return false;
    }

    // A member call changed state on the caller's line: one that answered gets the caller,
    // one that ended may leave nothing ringing.
    HRESULT OnState(ISwitchboardCall* call, CCR_STATE state)
    {
        if (state == CCR_STATE_CONNECTED) {
            ComPtr<ISwitchboardCall> transferred;
            {
                std::lock_guard g(lock);
                if (!caller || !TakePending(call)) return Platform::S_OK;
                transferred = caller;
            }
            const HRESULT hr = transferred->CompleteTransfer(call);
            if (Platform::FAILED(hr)) return hr;
            SetOver();
            return Platform::S_OK;
        }
        if (Disconnected(state)) {
            std::lock_guard g(lock);
            TakePending(call);
            if (pending.empty() && !over) {
                allEnded = true;
                changed.notify_all();
            }
        }
        return Platform::S_OK;
    }

    // A call just placed joins the list. It may have answered or ended before it was in
    // it, when the line's events about it found nothing to act on: its state now decides.
    // A new pending call also means not every call has ended, whatever an earlier member's
    // late end said.
    void Admit(ComPtr<ISwitchboardCall> call)
    {
        {
            std::lock_guard g(lock);
            pending.push_back(call);
            allEnded = false;
        }
        CCR_STATE state = CCR_STATE_UNKNOWN;
        if (Platform::SUCCEEDED(call->get_State(&state)) && (state == CCR_STATE_CONNECTED || Disconnected(state)))
            CheckComResult(OnState(call.Get(), state));
    }

    // The end of every run: nothing of the hunt keeps ringing.
    void DisconnectPending() noexcept
    {
        std::vector<ComPtr<ISwitchboardCall>> calls;
        {
            std::lock_guard g(lock);
            calls.swap(pending);
            allEnded = false;
            over = false;
            caller = nullptr;
        }
        for (auto& call : calls) call->Disconnect(CCR_DISCONNECT_NORMAL);
    }
};

namespace {

class CHuntStopSink final : public Platform::ComObject<CHuntStopSink, IEventObjectNotification> {
public:
    explicit CHuntStopSink(std::shared_ptr<HuntShared> shared) : shared_(std::move(shared)) {}
    HRESULT OnEvent(Platform::VARIANT_BOOL) override
    {
        shared_->SetOver();
        return Platform::S_OK;
    }

private:
    std::shared_ptr<HuntShared> shared_;
};

// The caller's call connected elsewhere, ended or went on hold: nobody is left to hand over.
class CHuntTapiSink final : public Platform::ComObject<CHuntTapiSink, Tel::ITTAPIEventNotification> {
public:
    explicit CHuntTapiSink(std::shared_ptr<HuntShared> shared) : shared_(std::move(shared)) {}
    HRESULT Event(Tel::TAPI_EVENT type, Platform::IDispatch* event) override
    {
        return Platform::ComBoundary([&] {
            Tel::CALL_STATE state{};
            if (ServiceBlocks::StateOfEvent(type, event, state) &&
                (state == Tel::CS_CONNECTED || state == Tel::CS_DISCONNECTED || state == Tel::CS_HOLD))
                shared_->SetOver();
            return Platform::S_OK;
        });
    }

private:
    std::shared_ptr<HuntShared> shared_;
};

class CHuntLineSink final : public Platform::ComObject<CHuntLineSink, ISwitchboardLinePrivateEventNotification> {
public:
    explicit CHuntLineSink(std::shared_ptr<HuntShared> shared) : shared_(std::move(shared)) {}

    HRESULT OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t) override
    {
        return shared_->OnState(call, state);
    }
    HRESULT OnCallDeleted(ISwitchboardCall* call, CCR_STATE state) override { return shared_->OnState(call, state); }

    HRESULT OnShutdown() override { return Platform::S_OK; }
    HRESULT OnRingModeChanged(std::int32_t) override { return Platform::S_OK; }
    HRESULT OnStateChanged(SwitchboardLineState) override { return Platform::S_OK; }
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnInitSwitchboardLine(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                  Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t, SwitchboardLineState, Platform::VARIANT_BOOL,
                                         Platform::VARIANT_BOOL, Platform::VARIANT_BOOL) override
    {
        return Platform::S_OK;
    }
    HRESULT OnConfigurationChanged(const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo*) override { return Platform::S_OK; }
    HRESULT OnMessageWaitingChanged(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnCallCreated(ISwitchboardCall*, const SwitchboardCallInfo*) override { return Platform::S_OK; }
    HRESULT OnAppSpecificChanged(ISwitchboardCall*, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnConnectedIDChanged(ISwitchboardCall*, const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnCallHubChanged(ISwitchboardCall*, ISwitchboardCallHub*, std::int32_t, const Bstr&, const Bstr&) override
    {
        return Platform::S_OK;
    }
    HRESULT OnIsMuteChanged(ISwitchboardCall*, Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment) override { return Platform::S_OK; }
    HRESULT OnMonitorDigit(ISwitchboardCall*, std::uint8_t, SDT_MODE, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnMonitorCustomTone(ISwitchboardCall*, std::int32_t, std::int32_t) override { return Platform::S_OK; }
    HRESULT OnGenerateComplete(ISwitchboardCall*, CE_REASON, std::int32_t, std::int32_t) override
    {
        return Platform::S_OK;
    }
    HRESULT OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t) override { return Platform::S_OK; }

private:
    std::shared_ptr<HuntShared> shared_;
};

// The members: the one Line, or the archive of names in Data.
std::vector<std::u16string> ReadMembers(Platform::IDispatch* params)
{
    Variant line;
    Check(ServiceBlocks::FetchParam(params, u"Line", line));
    if (!line.IsEmpty()) {
        Variant text;
        Check(Platform::ChangeType(text, line, Platform::VT_BSTR));
        return {std::u16string(text.Str().View())};
    }
    Bstr data;
    Check(ServiceBlocks::ReadWideParam(params, u"Data", data));
    CTextArchive archive(data.View());
    AA::SerializedVector<AA::CSerializedString> names;
    names.Deserialize(archive);
    return {names.begin(), names.end()};
}

std::int32_t ReadInteger(Platform::IDispatch* params, const char16_t* name)
{
    std::int32_t value = 0;
    Check(ServiceBlocks::ReadInt32Param(params, name, value));
    return value;
}

} // namespace

CAAGroupHunterWorker::CAAGroupHunterWorker(CAAGroupHunterBlock* block)
    : CWorkingObject(block), shared_(std::make_shared<HuntShared>())
{
    // The named values travel with each placed call; without them the worker cannot be made.
    if (Platform::FAILED(Platform::CoCreateInstance(PS::CLSID_PersistentPropertySet, nullptr, Platform::CLSCTX_ALL,
                                                    PS::IID_IPersistentPropertySet, values_.PutVoid())) ||
        !values_)
        ThrowComError(Platform::E_OUTOFMEMORY);
    params_.MediaType = SwitchboardMediaType_Audio;
}

CAAGroupHunterWorker::~CAAGroupHunterWorker() = default;

ComPtr<ISwitchboardCall> CAAGroupHunterWorker::TryMember(const std::u16string& member)
{
    ComPtr<Tel::ITAddress> address;
    Check(context_->get_TAPILine(Bstr(member), address.Put()));
    ComPtr<Msp::ISwitchboardLineAccess> access;
    if (address) Check(address->QueryInterface(Msp::ISwitchboardLineAccess::iid, access.PutVoid()));
    ComPtr<ISwitchboardLine> line;
    if (access) Check(access->get_SwitchboardLine(line.Put()));
    if (!line) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pDestAddress");

    SwitchboardLineState state{};
    Check(line->get_State(&state));
    Platform::VARIANT_BOOL flag = Platform::VARIANT_FALSE;
    Check(line->get_DoNotDisturb(&flag));
    if (state == SwitchboardLineState_OutOfOrder || flag) return nullptr;

    ComPtr<ISwitchboardPrivateLine> privateLine;
    if (Platform::FAILED(line->QueryInterface(ISwitchboardPrivateLine::iid, privateLine.PutVoid())) || !privateLine)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - pSwitchboardPvtLine");
    ComPtr<IEnumSwitchboardCall> calls;
    Check(privateLine->EnumerateCalls(calls.Put()));
    Check(calls->Reset());
    // A call that has ended stays listed until the line has taken it off; it does not make the
    // member busy (the hunt's own call to this member, hung up a turn ago, is one).
    for (;;) {
        ComPtr<ISwitchboardCall> listed;
        std::uint32_t fetched = 0;
        if (calls->Next(1, listed.Put(), &fetched) != Platform::S_OK || fetched != 1) break;
        CCR_STATE callState{};
        if (!listed || Platform::FAILED(listed->get_State(&callState)) ||
            (callState & (CCR_STATE_DISCONNECTED_ | CCR_STATE_IDLE_)) == 0)
            return nullptr;
    }
    Check(line->get_IsBusy(&flag));
    if (flag) return nullptr;

    ILocationManager* locator = TheBlock().Locator();
    ComPtr<ILmLineInfo> info;
    Check(locator->get_LineInfo(Bstr(member), info.Put()));
    Bstr owner, dialable;
    Check(info->get_CurrentOwner(&owner));
    Check(info->get_DialableNumber(&dialable));

    Check(values_->PutValue(Bstr(kTransferAddressName), Variant(dialable)));
    Bstr text;
    Check(values_->Save(&text));
    params_.strData = text;

    Bstr number = dialable;
    if (!owner.View().empty()) {
        ComPtr<ILmUserInfo> user;
        Check(locator->get_UserInfo(owner, user.Put()));
        Check(user->get_DialableAddress(&number));
    }

    IWorkingObjectPool* pool = TheBlock().Translator();
    if (!pool) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ISwitchboardAddressTranslator2> translator;
    Check(pool->Get2(IID_ISwitchboardAddressTranslator2, translator.PutVoid()));
    _SV_RESULT valid{};
    Check(translator->IsSequenceValid(Bstr(), number, &valid));
    if ((static_cast<std::uint32_t>(valid) & SVR_S_VALID_SEQUENCE) == 0) return nullptr;

    ComPtr<ISwitchboardCall> call;
    Check(callerLine_->PlaceCall(number, &params_, call.Put()));
    return call;
}

CycleResult CAAGroupHunterWorker::CycleAll(const std::vector<std::u16string>& members, std::uint32_t remainingMs)
{
    const std::uint32_t start = ModuleTickCount();
    auto used = [&] { return ModuleTickCount() - start; };
    bool unavailable = false, placed = false;
    for (const std::u16string& member : members) {
        {
            HuntClaim claim(member);
            ComPtr<ISwitchboardCall> call = claim.Taken() ? TryMember(member) : nullptr;
            if (call) {
                shared_->Admit(std::move(call));
                placed = true;
            } else {
                unavailable = true;
            }
        }
        if (shared_->IsOver()) return CycleResult::Answered;
        if (remainingMs != kHuntNoLimit && used() >= remainingMs) return CycleResult::AllUnanswered;
    }
    if (unavailable && !placed) return CycleResult::NoneAvailable;
    const std::uint32_t left = remainingMs == kHuntNoLimit ? kNoLimit : remainingMs - std::min(used(), remainingMs);
    switch (shared_->Wait(left)) {
    case HuntShared::Woken::Over:
        return CycleResult::Answered;
    case HuntShared::Woken::AllEnded:
        shared_->ResetAllEnded();
        return CycleResult::AllUnanswered;
    case HuntShared::Woken::TimedOut:
        break;
    }
    return CycleResult::NoneAvailable;
}

TurnResult CAAGroupHunterWorker::TryInTurn(const std::u16string& member, std::uint32_t ringMs)
{
    // Held for the whole ring, so another hunt passes over the line meanwhile.
    HuntClaim claim(member);
    if (!claim.Taken()) return TurnResult::Unavailable;
    ComPtr<ISwitchboardCall> call = TryMember(member);
    if (!call) return TurnResult::Unavailable;
    shared_->Admit(call);
    switch (shared_->Wait(ringMs == kHuntNoLimit ? kNoLimit : ringMs)) {
    case HuntShared::Woken::Over:
        return TurnResult::Answered;
    case HuntShared::Woken::AllEnded:
        shared_->ResetAllEnded();
        return TurnResult::Unanswered;
    case HuntShared::Woken::TimedOut:
        break;
    }
    Check(call->Disconnect(CCR_DISCONNECT_NORMAL));
    // Ended by the hunt itself: its late report must not count against the next member.
    std::lock_guard g(shared_->lock);
    shared_->TakePending(call.Get());
    return TurnResult::Unanswered;
}

std::int32_t CAAGroupHunterWorker::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params,
                                           IEventObject* stop)
{
    context_ = ServiceBlocks::GetTAPIContext(session);
    auto stopSink = CHuntStopSink::Make(shared_);
    auto tapiSink = CHuntTapiSink::Make(shared_);
    auto lineSink = CHuntLineSink::Make(shared_);
    Subscription stopped, tapiEvents, lineEvents;

    // Whatever ends the run, the member calls stop ringing and the worker is as it was made;
    // the subscriptions end first, so that no sink acts on what goes.
    struct Ending {
        CAAGroupHunterWorker& worker;
        Subscription &stopped, &tapiEvents, &lineEvents;
        ~Ending()
        {
            lineEvents.Unadvise();
            tapiEvents.Unadvise();
            stopped.Unadvise();
            worker.shared_->DisconnectPending();
            worker.context_ = nullptr;
            worker.callerLine_ = nullptr;
            worker.params_ = SwitchboardPlaceCallParams{};
            worker.params_.MediaType = SwitchboardMediaType_Audio;
            worker.values_->Remove(Bstr(kTransferAddressName));
        }
    } ending{*this, stopped, tapiEvents, lineEvents};

    if (stop) stopped.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(stopSink.Get()));
    tapiEvents.Advise(context_.Get(), Tel::ITTAPIEventNotification::iid,
                      static_cast<Tel::ITTAPIEventNotification*>(tapiSink.Get()));

    HuntSettings settings;
    settings.mode = HuntModeOf(ReadInteger(params, u"Mode"));
    settings.members = ReadMembers(params);
    settings.timeout = ReadInteger(params, u"Timeout");
    settings.singleCallTimeout = ReadInteger(params, u"SingleCallTimeout");
    if (settings.members.empty()) return 0;

    ComPtr<Tel::ITCallInfo> call = ServiceBlocks::CurrentCall(context_.Get());
    ComPtr<ISwitchboardCall> caller = ServiceBlocks::SwitchboardCallOf(call.Get(), "pSwitchboardCall");
    ComPtr<ISwitchboardLine> line;
    Check(caller->get_Parent(line.Put()));
    if (!line) ThrowComError(Platform::E_POINTER);
    Check(line->QueryInterface(ISwitchboardPrivateLine::iid, callerLine_.PutVoid()));
    Check(caller->get_PartyID(SwitchboardPartyType_Connected, &params_.strCallingID));
    Check(caller->get_PartyIDName(SwitchboardPartyType_Connected, &params_.strCallingIDName));
    params_.pRelatedCall = caller;
    {
        std::lock_guard g(shared_->lock);
        shared_->caller = caller;
    }
    lineEvents.Advise(callerLine_.Get(), ISwitchboardLinePrivateEventNotification::iid,
                      static_cast<ISwitchboardLinePrivateEventNotification*>(lineSink.Get()));

    const std::u16string positionName = HuntPositionName(settings.members);
    HuntRunner runner;
    runner.clock = &ModuleClock();
    runner.tryInTurn = [&](const std::u16string& member, std::uint32_t ringMs) { return TryInTurn(member, ringMs); };
    runner.cycleAll = [&](std::uint32_t remainingMs) { return CycleAll(settings.members, remainingMs); };
    runner.loadPosition = [&]() -> std::optional<std::int32_t> {
        Variant kept;
        Check(ServiceBlocks::FetchParam(service, positionName.c_str(), kept));
        if (kept.IsEmpty()) return std::nullopt;
        Variant number;
        Check(Platform::ChangeType(number, kept, Platform::VT_I4));
        return number.I4();
    };
    runner.savePosition = [&](std::int32_t position) {
        try {
            ServiceBlocks::PutByName(service, Bstr(positionName), Variant(position));
        } catch (const ComError&) {
            // The next hunt of the group then starts where this one started.
        }
    };
    runner.pause = [](std::uint32_t ms) { ClockEvent().Wait(ms); };
    return Hunt(settings, runner);
}

} // namespace KELvo::Greeter
