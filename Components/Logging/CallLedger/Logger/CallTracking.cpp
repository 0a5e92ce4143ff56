// The call tracking behind the four notifications: the call table, the identifiers with
// their pairs of legs, and the finalisation of an identifier whose last call went.
#include "Components/Logging/CallLedger/Logger/CallLedgerObject.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"

#include <algorithm>
#include <future>

namespace KELvo::CallLedger {

namespace {

constexpr char kUnknown[] = "<Unknown>";

bool IsUserLineKind(std::int32_t kind)
{
    return kind == kLineInternal || kind == kLineExternal || kind == kLineProxy;
}

bool IsConnectedOrHeld(T::CALL_STATE state)
{
    return state == T::CS_CONNECTED || state == T::CS_HOLD;
}

bool Outbound(T::ITCallInfo* call)
{
    std::int32_t origin = 0;
    return Platform::SUCCEEDED(call->get_CallInfoLong(T::CIL_ORIGIN, &origin)) &&
           (origin & static_cast<std::int32_t>(T::LINECALLORIGIN_OUTBOUND)) != 0;
}

T::CALL_STATE State(T::ITCallInfo* call)
{
    T::CALL_STATE state = T::CS_IDLE;
    CheckComResult(call->get_CallState(&state));
    return state;
}

std::int32_t CallIdOf(T::ITCallInfo* call)
{
    std::int32_t id = 0;
    CheckComResult(call->get_CallInfoLong(T::CIL_CALLID, &id));
    return id;
}

// The string when its query answers exactly S_OK, else none.
std::optional<std::string> Text(T::ITCallInfo* call, T::CALLINFO_STRING which)
{
    Platform::Bstr text;
    if (call->get_CallInfoString(which, &text) != Platform::S_OK) return std::nullopt;
    return text.Utf8();
}

std::string TextOr(T::ITCallInfo* call, T::CALLINFO_STRING which, const char* otherwise)
{
    return Text(call, which).value_or(otherwise);
}

// The state of the switchboard call behind a telephony call, 16 when there is none.
std::int32_t EndStateOf(T::ITCallInfo* call)
{
    Platform::ComPtr<Msp::ISwitchboardCallAccess> access;
    if (Platform::FAILED(call->QueryInterface(Msp::IID_ISwitchboardCallAccess, access.PutVoid())) || !access)
        return kEndStateUnknown;
    Platform::ComPtr<ISwitchboardCall> switchboardCall;
    if (Platform::FAILED(access->get_SwitchboardCall(switchboardCall.Put())) || !switchboardCall)
        return kEndStateUnknown;
    CCR_STATE state{};
    if (Platform::FAILED(switchboardCall->get_State(&state))) return kEndStateUnknown;
    return static_cast<std::int32_t>(state);
}

// The number of the switchboard call hub a telephony call is in, when its switchboard call
// can be reached.
std::optional<std::int32_t> SwitchboardHubOf(T::ITCallInfo* call)
{
    Platform::ComPtr<Msp::ISwitchboardCallAccess> access;
    if (Platform::FAILED(call->QueryInterface(Msp::IID_ISwitchboardCallAccess, access.PutVoid())) || !access)
        return std::nullopt;
    Platform::ComPtr<ISwitchboardCall> switchboardCall;
    if (Platform::FAILED(access->get_SwitchboardCall(switchboardCall.Put())) || !switchboardCall) return std::nullopt;
    std::int32_t hub = 0;
    if (Platform::FAILED(switchboardCall->get_CallHubID(&hub))) return std::nullopt;
    return hub;
}

std::uint32_t Setting(const Platform::Registry::Key& key, const char* name, std::uint32_t otherwise)
{
    std::uint32_t value = 0;
    return key.QueryDword(name, value) == Platform::ERROR_SUCCESS ? value : otherwise;
}

// One conversation write, holding the logger until it ran.
template <class Record>
class CWriteTask final : public CTask {
public:
    using Writer = void (CLedgerWriter::*)(const Record&);
    CWriteTask(Platform::ComPtr<CCallLedger> owner, CLedgerWriter* writer, Writer write, Record record)
        : owner_(std::move(owner)), writer_(writer), write_(write), record_(std::move(record))
    {
    }
    void Run() override { (writer_->*write_)(record_); }

private:
    Platform::ComPtr<CCallLedger> owner_;
    CLedgerWriter* writer_;
    Writer write_;
    Record record_;
};

} // namespace

// ---- The notifications ----------------------------------------------------------------

HRESULT CCallLedger::OnAddCall(T::ITCallInfo* pCall)
{
    return Platform::ComBoundary([&] { AddCall(pCall); });
}

HRESULT CCallLedger::OnRemoveCall(T::ITCallInfo* pCall)
{
    return Platform::ComBoundary([&] { RemoveCall(pCall); });
}

HRESULT CCallLedger::OnCallStateChanged(T::ITCallInfo* pCall)
{
    return Platform::ComBoundary([&] { CallStateChanged(pCall, std::nullopt); });
}

HRESULT CCallLedger::OnCallStateChangedTo(T::ITCallInfo* pCall, std::int32_t lState)
{
    return Platform::ComBoundary([&] { CallStateChanged(pCall, static_cast<T::CALL_STATE>(lState)); });
}

HRESULT CCallLedger::OnCallInfoChanged(T::ITCallInfo* pCall)
{
    return Platform::ComBoundary([&] { CallInfoChanged(pCall); });
}

CCallLedger::CallTable::iterator CCallLedger::Find(T::ITCallInfo* call)
{
    if (!call) ThrowComError(Platform::E_POINTER);
    Platform::ComPtr<Platform::IUnknown> identity;
    CheckComResult(call->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()));
    return calls_.find(identity.Get());
}

CCallLedger::NewCall CCallLedger::Describe(T::ITCallInfo* call)
{
    NewCall out;
    CallInfo& info = out.info;
    info.outbound = Outbound(call);

    Platform::ComPtr<T::ITAddress> address;
    CheckComResult(call->get_Address(address.Put()));
    if (!address) ThrowComError(Platform::E_POINTER);
    Platform::Bstr name;
    CheckComResult(address->get_AddressName(&name));
    info.lineId = name.Utf8();
    const Platform::ComPtr<ILocationManager> locator = Locator();
    if (!locator) ThrowComError(Platform::E_UNEXPECTED);
    LmLineInfo line{};
    CheckComResult(locator->_GetLineInfo(name, 0, &line));
    info.lineKind = static_cast<std::int32_t>(line.Kind);
    Platform::Bstr dialable;
    CheckComResult(address->get_DialableAddress(&dialable));
    info.lineDialAddress = dialable.Utf8();

    if (info.lineKind == kLineExternal) {
        info.userIdentity = info.lineId;
        if (info.outbound) {
            info.userName = TextOr(call, T::CIS_CALLERIDNAME, kUnknown);
            info.userDialAddress = TextOr(call, T::CIS_CALLERIDNUMBER, kUnknown);
        } else {
            T::CALLINFO_STRING nameIndex = T::CIS_CALLEDIDNAME;
            T::CALLINFO_STRING numberIndex = T::CIS_CALLEDIDNUMBER;
            if (auto redirection = Text(call, T::CIS_REDIRECTIONIDNUMBER); redirection && !redirection->empty()) {
                nameIndex = T::CIS_REDIRECTIONIDNAME;
                numberIndex = T::CIS_REDIRECTIONIDNUMBER;
            }
            Platform::Bstr text;
            info.userName = Platform::SUCCEEDED(call->get_CallInfoString(nameIndex, &text)) ? text.Utf8() : kUnknown;
            info.userDialAddress =
                Platform::SUCCEEDED(call->get_CallInfoString(numberIndex, &text)) ? text.Utf8() : kUnknown;
        }
    } else {
        LmUserInfo owner{};
        if (Platform::SUCCEEDED(locator->_GetOwnerInfo(name, LM_UI_UserId | LM_UI_DialableAddress | LM_UI_DisplayName,
                                                       &owner))) {
            info.userIdentity = owner.strUserId.Utf8();
            info.userName = owner.strDisplayName.Utf8();
            info.userDialAddress = owner.strDialableAddress.Utf8();
            if (info.userDialAddress.empty()) info.userDialAddress = info.lineDialAddress;
        } else {
            info.userIdentity = info.lineId;
            info.userName = kUnknown;
            info.userDialAddress = info.lineDialAddress;
        }
    }

    info.callerName = Text(call, T::CIS_CALLERIDNAME).value_or("");
    info.callerNumber = Text(call, T::CIS_CALLERIDNUMBER).value_or("");
    info.calledNumber = Text(call, T::CIS_CALLEDIDNUMBER).value_or("");
    if (Platform::FAILED(call->get_CallInfoLong(T::CIL_RELATEDCALLID, &info.relatedCallId))) info.relatedCallId = 0;

    std::int32_t id = 0;
    if (call->get_CallInfoLong(T::CIL_CALLID, &id) == Platform::S_OK && id != 0) {
        out.bindable = true;
        out.callId = id;
    }
    return out;
}

void CCallLedger::AddCall(T::ITCallInfo* call)
{
    {
        std::lock_guard g(lock_);
        if (!loggingOn_ || unloaded_) return;
        if (Find(call) != calls_.end()) return;
    }
    // The call and the user locator are asked without the lock; a mandatory answer that
    // fails leaves the call untracked.
    NewCall described = Describe(call);

    std::lock_guard g(lock_);
    Platform::ComPtr<Platform::IUnknown> identity;
    CheckComResult(call->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()));
    if (calls_.count(identity.Get())) return; // reported twice meanwhile
    CallEntry entry;
    entry.guid = Platform::NewGuid();
    entry.lineKind = described.info.lineKind;
    entry.call = Platform::ComPtr<T::ITCallInfo>(call);
    entry.identity = identity;
    assembler_.AddCallInfo(entry.guid, described.info);
    calls_.emplace(identity.Get(), std::move(entry));
    if (described.bindable) BindCallId(call, described.callId);
}

void CCallLedger::RemoveCall(T::ITCallInfo* call)
{
    std::lock_guard g(lock_);
    if (!loggingOn_ || unloaded_) return;
    auto it = Find(call);
    if (it == calls_.end()) return;
    if (it->second.callId != 0) {
        try {
            UnbindCallId(call);
        } catch (const ComError&) {
            // The call is gone all the same: nobody reports its removal again.
            Forget(call);
            throw;
        }
        it = Find(call);
        if (it == calls_.end() || it->second.callId != 0) return;
    }
    Forget(call);
}

void CCallLedger::Forget(T::ITCallInfo* call)
{
    auto it = Find(call);
    if (it == calls_.end() || it->second.callId != 0) return;
    const Platform::GUID guid = it->second.guid;
    CallEntry gone = std::move(it->second);
    calls_.erase(it);
    assembler_.DropCallInfo(guid);
}

T::CALL_STATE CCallLedger::KnownState(const CallEntry& entry)
{
    return entry.state ? *entry.state : State(entry.call.Get());
}

void CCallLedger::CallStateChanged(T::ITCallInfo* call, std::optional<T::CALL_STATE> reported)
{
    std::lock_guard g(lock_);
    if (!loggingOn_ || unloaded_) return;
    auto it = Find(call);
    if (it == calls_.end()) return;
    const T::CALL_STATE state = reported ? *reported : State(call);
    it->second.state = state;
    if (it->second.callId == 0) {
        if (const std::int32_t id = CallIdOf(call); id != 0) BindCallId(call, id);
        it = Find(call);
        if (it == calls_.end() || it->second.callId == 0) return;
    }
    if (IsConnectedOrHeld(state)) CountConnected(it->second);
}

void CCallLedger::CallInfoChanged(T::ITCallInfo* call)
{
    std::lock_guard g(lock_);
    if (!loggingOn_ || unloaded_) return;
    auto it = Find(call);
    if (it == calls_.end()) return;
    const std::int32_t newId = CallIdOf(call);
    bool assigned = false;
    if (it->second.callId != 0 && newId != 0 && newId != it->second.callId) {
        UnbindCallId(call);
        BindCallId(call, newId);
        assigned = true;
    }
    it = Find(call);
    if (it == calls_.end()) return;
    if (it->second.callId == 0 && newId != 0) {
        BindCallId(call, newId);
        assigned = true;
    } else if (it->second.callId != 0 && newId == 0) {
        UnbindCallId(call);
    }
    it = Find(call);
    if (it != calls_.end() && it->second.callId != 0 && IsConnectedOrHeld(KnownState(it->second)) && assigned)
        CountConnected(it->second);
}

// ---- Binding --------------------------------------------------------------------------

void CCallLedger::BindCallId(T::ITCallInfo* call, std::int32_t id)
{
    auto it = Find(call);
    if (it == calls_.end() || it->second.callId != 0) return;
    CallEntry& entry = it->second;

    // A call bound to the identifier whose switchboard call is in another hub by now has
    // left this call (a blind transfer moves the transferring call to a hub of its own
    // before it offers the new one): the news of its move comes on its own line, in no
    // order with this one's, and would make the new leg its partner, or a conference. It is
    // unbound first, as its move would have done.
    std::vector<Platform::ComPtr<T::ITCallInfo>> left;
    for (const auto& [key, other] : calls_) {
        if (&other == &entry || other.callId != id || !other.call) continue;
        if (const auto hub = SwitchboardHubOf(other.call.Get()); hub && *hub != id) left.push_back(other.call);
    }
    for (const auto& gone : left) UnbindCallId(gone.Get());

    auto known = callIds_.find(id);
    if (known == callIds_.end()) {
        callIds_.emplace(id, CallIdEntry{Platform::NewGuid(), 1});
        entry.callId = id;
        assembler_.OpenCallId(id);
        return;
    }

    // The other calls are asked first, so that a failing query changes nothing.
    struct Other {
        const CallEntry* entry;
        bool outbound;
        bool connected;
    };
    std::vector<Other> others;
    for (const auto& [key, other] : calls_) {
        if (&other == &entry || other.callId != id) continue;
        if (!other.call) ThrowComError(Platform::E_INVALIDARG);
        others.push_back({&other, Outbound(other.call.Get()), IsConnectedOrHeld(KnownState(other))});
    }
    const bool thisOut = Outbound(call);

    entry.callId = id;
    ++known->second.bound;
    const Platform::GUID callIdGuid = known->second.guid;
    int userLinePairs = 0;
    for (const Other& other : others) {
        const bool thisFirst = !other.outbound && thisOut;
        Pair pair;
        pair.first = thisFirst ? entry.guid : other.entry->guid;
        pair.second = thisFirst ? other.entry->guid : entry.guid;
        pair.connectedSeen = other.connected;
        if (IsUserLineKind(entry.lineKind) && IsUserLineKind(other.entry->lineKind)) {
            pair.type = 2;
            ++userLinePairs;
        } else {
            pair.type = 1;
        }
        pairs_.emplace(id, pair);
        assembler_.BeginConversation(id, callIdGuid, pair.first, pair.second, pair.type, LedgerNow());
    }
    if (userLinePairs > 1) {
        auto [from, to] = pairs_.equal_range(id);
        for (auto p = from; p != to; ++p) {
            if (p->second.type != 2) continue;
            p->second.type = 3;
            assembler_.MarkConference(id, callIdGuid, p->second.first, p->second.second);
        }
    }
    if (!others.empty()) KeepOpen(id);
}

void CCallLedger::CountConnected(const CallEntry& entry)
{
    const auto known = callIds_.find(entry.callId);
    if (known == callIds_.end()) return;
    bool reported = false;
    auto [from, to] = pairs_.equal_range(entry.callId);
    for (auto p = from; p != to; ++p) {
        Pair& pair = p->second;
        if (pair.first != entry.guid && pair.second != entry.guid) continue;
        if (!pair.connectedSeen) {
            pair.connectedSeen = true;
        } else if (!pair.bothConnectedReported) {
            pair.bothConnectedReported = true;
            assembler_.SetBothConnected(entry.callId, known->second.guid, pair.first, pair.second, LedgerNow());
            reported = true;
        }
    }
    if (reported) KeepOpen(entry.callId);
}

void CCallLedger::UnbindCallId(T::ITCallInfo* call)
{
    const std::int32_t endState = EndStateOf(call);
    auto it = Find(call);
    if (it == calls_.end() || it->second.callId == 0) return;
    CallEntry& entry = it->second;
    const std::int32_t id = entry.callId;
    const auto known = callIds_.find(id);
    if (known == callIds_.end()) return;

    for (;;) {
        auto [from, to] = pairs_.equal_range(id);
        auto p = from;
        while (p != to && p->second.first != entry.guid && p->second.second != entry.guid) ++p;
        if (p == to) break;
        const Pair pair = p->second;
        pairs_.erase(p);
        assembler_.EndConversation(id, known->second.guid, pair.first, pair.second, LedgerNow(), endState);
    }
    entry.callId = 0;

    if (known->second.bound != 1) {
        --known->second.bound;
        KeepOpen(id);
        return;
    }
    Finalise(id);
}

void CCallLedger::KeepOpen(std::int32_t id)
{
    open_.Keep(id, assembler_.CopyConversations(id));
}

// ---- Finalisation ---------------------------------------------------------------------

void CCallLedger::Finalise(std::int32_t id)
{
    // The identifier goes whatever happens below: a reopen that fails leaves nothing behind
    // that a later call of the same identifier would find.
    struct Erase {
        CCallLedger* self;
        std::int32_t id;
        ~Erase() { self->callIds_.erase(id); }
    } erase{this, id};
    // Whatever becomes of the writes, the identifier is no longer in progress.
    open_.Forget(id);
    WriteConversations(id);
}

void CCallLedger::WriteConversations(std::int32_t id)
{
    std::unique_lock w(writer_->Lock());
    if (writer_->Lost()) {
        try {
            writer_->Reopen();
        } catch (const ComError&) {
            // The database stays lost; what the identifier gathered cannot be written.
            assembler_.TakeUserConversations(id);
            throw;
        }
    }

    std::vector<std::unique_ptr<CTask>> writes;
    const Platform::ComPtr<CCallLedger> self(this);
    for (const ConversationRecord& c : assembler_.CopyConversations(id)) {
        SystemConversation r;
        r.callId = c.callId;
        r.lineIdentity1 = writer_->LineIdentity(c.first.lineId, c.first.lineDialAddress, c.first.lineKind);
        r.userIdentity1 = writer_->UserIdentity(c.first.userIdentity, c.first.userName, c.first.userDialAddress,
                                                c.first.lineKind);
        r.calledNumber1 = c.first.calledNumber;
        r.lineIdentity2 = writer_->LineIdentity(c.second.lineId, c.second.lineDialAddress, c.second.lineKind);
        r.userIdentity2 = writer_->UserIdentity(c.second.userIdentity, c.second.userName, c.second.userDialAddress,
                                                c.second.lineKind);
        r.calledNumber2 = c.second.calledNumber;
        r.type = c.type;
        r.startTime = c.startTime;
        r.bothConnectedTime = c.bothConnectedTime;
        r.endTime = c.endTime;
        r.endState = c.endState;
        if (r.lineIdentity1 == 0 || r.userIdentity1 == 0 || r.lineIdentity2 == 0 || r.userIdentity2 == 0) continue;
        if (Setting(settings_, "EnableSystemLog", 1) != 0 && (r.type != 1 || Setting(settings_, "Verbose", 0) != 0))
            writes.push_back(std::make_unique<CWriteTask<SystemConversation>>(
                self, writer_.get(), &CLedgerWriter::WriteSystemConversation, std::move(r)));
    }
    for (const ConversationRecord& c : assembler_.TakeUserConversations(id)) {
        UserConversation r;
        r.flags1 = c.first.flags;
        r.lineIdentity1 = writer_->LineIdentity(c.first.lineId, c.first.lineDialAddress, c.first.lineKind);
        r.userIdentity1 = writer_->UserIdentity(c.first.userIdentity, c.first.userName, c.first.userDialAddress,
                                                c.first.lineKind);
        r.flags2 = c.second.flags;
        r.lineIdentity2 = writer_->LineIdentity(c.second.lineId, c.second.lineDialAddress, c.second.lineKind);
        r.userIdentity2 = writer_->UserIdentity(c.second.userIdentity, c.second.userName, c.second.userDialAddress,
                                                c.second.lineKind);
        r.type = c.type;
        r.startTime = c.startTime;
        r.endTime = c.endTime;
        r.bothConnectedTime = c.bothConnectedTime;
        if (r.lineIdentity1 == 0 || r.userIdentity1 == 0 || r.lineIdentity2 == 0 || r.userIdentity2 == 0) continue;
        if (Setting(settings_, "EnableUserLog", 1) != 0)
            writes.push_back(std::make_unique<CWriteTask<UserConversation>>(
                self, writer_.get(), &CLedgerWriter::WriteUserConversation, std::move(r)));
    }
    w.unlock();
    for (auto& task : writes) QueueWrite(std::move(task));
}

void CCallLedger::EndCallsLeftBehind()
{
    std::vector<COpenCalls::LeftBehind> left = COpenCalls::TakeLeftBehind(LedgerNow());
    std::stable_sort(left.begin(), left.end(), [](const auto& x, const auto& y) { return x.callId < y.callId; });
    for (COpenCalls::LeftBehind& call : left) {
        // The identifiers of the process that died are not those of this one: each is written
        // alone, before any call of this logger is heard of.
        assembler_.RestoreConversations(call.callId, std::move(call.conversations));
        try {
            WriteConversations(call.callId);
        } catch (const ComError&) {
            // The database is out of reach: what the dead process left cannot be written,
            // as at any finalisation.
        }
    }
}

std::vector<CCallLedger::CallEntry> CCallLedger::EndEveryCall()
{
    // Each bound call is unbound as its removal would unbind it: the pairs end now, with the
    // state its switchboard call has, and its identifier is finalised with its last call. The
    // identifiers go in their order, so the log's rows come in the order the calls began.
    std::vector<std::pair<std::int32_t, Platform::ComPtr<T::ITCallInfo>>> bound;
    for (const auto& [key, entry] : calls_)
        if (entry.callId != 0 && entry.call) bound.emplace_back(entry.callId, entry.call);
    std::stable_sort(bound.begin(), bound.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [id, call] : bound) {
        try {
            UnbindCallId(call.Get());
        } catch (const ComError&) {
            // The database stays lost: what the identifier gathered cannot be written, as
            // at any finalisation; the other calls are still ended.
        }
    }
    std::vector<CallEntry> gone;
    for (auto& [key, entry] : calls_) {
        assembler_.DropCallInfo(entry.guid);
        gone.push_back(std::move(entry));
    }
    calls_.clear();
    for (const auto& [id, entry] : callIds_) assembler_.TakeUserConversations(id);
    callIds_.clear();
    pairs_.clear();
    return gone;
}

bool CCallLedger::WaitForWrites(std::chrono::milliseconds patience)
{
    // A mark queued behind the writes: the queue runs its tasks in order. A mark discarded
    // with the queue breaks its promise, which ends the wait as well.
    class CMark final : public CTask {
    public:
        explicit CMark(std::promise<void> ran) : ran_(std::move(ran)) {}
        void Run() override { ran_.set_value(); }

    private:
        std::promise<void> ran_;
    };
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    try {
        QueueWrite(std::make_unique<CMark>(std::move(ran)));
    } catch (const ComError&) {
        return false; // the pool took no drain: the writes wait with the queue
    }
    return done.wait_for(patience) == std::future_status::ready;
}

void CCallLedger::QueueWrite(std::unique_ptr<CTask> task)
{
    queue_.Post(task.release());
}

} // namespace KELvo::CallLedger
