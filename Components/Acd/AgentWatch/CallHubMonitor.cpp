/*
 * Follows one agent call through its call hub and keeps a record of the other calls there, so that
 * the line handler can learn which party the call is mainly about. Start does the setup; after
 * that the hub's events drive the work: added and removed calls change the records, Select picks a
 * party again, and the handler is told when the pick differs. Events on the agent's own call lead
 * to Detach, or to MoveTo when that call now sits in another hub. One non-recursive mutex guards
 * the records and the selection, so the handler is called only with it released.
 */
#include "Components/Acd/AgentWatch/CallHubMonitor.h"

#include "Components/Acd/AgentWatch/AgentCallObject.h"
#include "Components/Acd/AgentWatch/CallHelpers.h"
#include "Components/Acd/AgentWatch/LineHandler.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Platform/Com/ConnectionPoint.h"

#include <utility>

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

constexpr std::u16string_view kCustomerSessionId = u"CustomerSessionID";
constexpr std::int32_t kOutgoing = 0x100;

bool Contains(const Bstr& text, std::u16string_view part) { return text.View().find(part) != std::u16string_view::npos; }

Bstr NameOf(ISwitchboardLine* line)
{
    Bstr name;
    CheckComResult(line->get_Name(&name));
    return name;
}

// The party line's kind, with the service lines the monitor knows by name.
std::int32_t LineKindOf(ISwitchboardLine* line)
{
    if (!line)
        ThrowComError(Platform::E_POINTER);
    SwitchboardLineKind kind = SwitchboardLineKind_Internal;
    CheckComResult(line->get_Kind(&kind));
    // Only virtual lines are told apart by name; an internal or external line returns here without
    // its name being read.
    if (kind != SwitchboardLineKind_Virtual)
        return kind;
    const Bstr name = NameOf(line);
    if (Contains(name, u"ACDGarnitureConnector"))
        return kGarnitureConnectorKind;
    if (Contains(name, u"ACDPromptPlayer"))
        return kPromptPlayerKind;
    // A virtual line with neither name keeps its plain kind, which Rank scores 16 just like the
    // two named kinds.
    return kind;
}

} // namespace

std::optional<Bstr> CustomerSessionIdIn(std::u16string_view data)
{
    const auto at = data.find(kCustomerSessionId);
    if (at == std::u16string_view::npos)
        return std::nullopt;
    // The search starts behind the name, so an earlier brace is passed over: "{A}
    // CustomerSessionID={B}" gives "{B}".
    const auto brace = data.find(u'{', at + kCustomerSessionId.size());
    if (brace == std::u16string_view::npos)
        return std::nullopt;
    return Bstr(data.substr(brace, 38));
}

std::int32_t CCallHubMonitor::Rank(bool distributed, std::int32_t lineKind, std::int32_t origin)
{
    std::int32_t rank = distributed ? 128 : 0;
    rank += lineKind == SwitchboardLineKind_External ? 64 : lineKind == SwitchboardLineKind_Internal ? 32 : 16;
    if (origin & kOutgoing)
        rank += 8;
    return rank;
}

CCallHubMonitor::CCallHubMonitor(Creation creation)
    : hub_(std::move(creation.hub)),
      call_(std::move(creation.call)),
      handler_(std::move(creation.handler)),
      locator_(std::move(creation.locator)),
      beforeConnectBlock_(std::move(creation.beforeConnectBlock)),
      connection_(std::move(creation.connection))
{
}

// Covers a monitor released before Detach ran, for example when advising the hub raised in Run
// after the call had been added. If the handler has already been told, SendDetach finds nothing
// pending. An exception leaving a destructor would end the program, hence the catch.
CCallHubMonitor::~CCallHubMonitor()
{
    try {
        SendDetach(0);
    } catch (...) {
    }
}

ComPtr<CCallHubMonitor> CCallHubMonitor::Start(Creation creation)
{
    // Run uses these three unconditionally. The locator may be null, as LocatorLineKind tests for
    // it.
    if (!creation.hub || !creation.call || !creation.handler)
        ThrowComError(Platform::E_INVALIDARG);
    ComPtr<CCallHubMonitor> monitor = Make(std::move(creation));
    monitor->Run();
    return monitor;
}

// The call object is stored before AddCall, so a handler that asks for CallObject during that call
// finds it. The pending mark follows AddCall, so a failure up to that point sends no
// MonitorDetached for a call whose adding did not complete.
void CCallHubMonitor::Run()
{
    Bstr data;
    CheckComResult(call_->get_Data(&data));
    if (auto id = CustomerSessionIdIn(data.View()))
        callDistribution_ = handler_->FindDistribution(*id);
    ComPtr<CAgentCallObject> object =
        CAgentCallObject::Start({call_, callDistribution_, handler_->RecordAssistant(), handler_->DialAssistantLine(),
                                 beforeConnectBlock_, connection_});
    {
        std::lock_guard g(lock_);
        callObject_ = std::move(object);
    }
    handler_->AddCall(this, call_.Get());
    {
        std::lock_guard g(lock_);
        detachPending_ = true;
    }
    // The hub tells a new listener of the calls it holds, after the advise returns.
    const Platform::DWORD cookie = AdviseConnectionPoint(
        Query<Platform::IConnectionPointContainer>(hub_.Get()).Get(),
        Platform::IidOf<ISwitchboardCallHubEventNotification>(),
        static_cast<ISwitchboardCallHubEventNotification*>(this));
    {
        std::lock_guard g(lock_);
        cookie_ = cookie;
    }
    // A call that ended before the advise took effect is no longer in the hub, so the hub never
    // tells of its end: read its state now, or the line would keep it as a live call for good.
    CCR_STATE state{};
    if (Platform::SUCCEEDED(call_->get_State(&state)) && (state & (CCR_STATE_DISCONNECTED_ | CCR_STATE_IDLE_))) {
        if (state == CCR_STATE_IDLE_TRANSFER)
            SendDetach(2);
        Detach();
    }
}

// Runs without the lock, because it calls into the handler, the distribution and the queue. A call
// that names no session, or whose distribution is not found, still gives a party, with an empty id
// and no distribution. Once a distribution is found, a missing agent session, customer session or
// queue raises E_POINTER and no party results.
CCallHubMonitor::Party CCallHubMonitor::MakeParty(ISwitchboardCall* call, const SwitchboardCallInfo& info)
{
    Party party;
    party.call = call;
    party.origin = info.lOrigin;
    party.address = info.strThisID;
    party.name = info.strThisIDName;
    party.lineKind = LineKindOf(info.pParent.Get());

    auto id = CustomerSessionIdIn(info.strData.View());
    if (!id)
        return party;
    ComPtr<IACDDistribution> distribution = handler_->FindDistribution(*id);
    if (!distribution)
        return party;

    ComPtr<IACDAgentSession> agentSession;
    CheckComResult(distribution->get_AgentSession(agentSession.Put()));
    if (!agentSession)
        ThrowComError(Platform::E_POINTER);
    party.agentSession = Query<IACDSessionManager>(agentSession.Get());
    CheckComResult(agentSession->get_AgentInfo(party.agent.Put()));
    ComPtr<IACDCustomerSession> customer;
    CheckComResult(distribution->get_CustomerSession(customer.Put()));
    if (!customer)
        ThrowComError(Platform::E_POINTER);
    ComPtr<IACDQueue> queue;
    CheckComResult(customer->get_Queue(queue.Put()));
    if (!queue)
        ThrowComError(Platform::E_POINTER);
    Variant enabled;
    CheckComResult(queue->get_Property(Bstr(u"EnableAgentWrapupStatus"), &enabled));
    CheckComResult(queue->get_DisplayName(&party.queueName));
    Variant flag;
    // A setting that is empty, does not convert to a Boolean or is false leaves wrapup at 0, which
    // EndParty takes as no wrap-up. When it is true, a time that cannot be read or converted
    // raises its error.
    if (!enabled.IsEmpty() && Platform::SUCCEEDED(Platform::ChangeType(flag, enabled, Platform::VT_BOOL)) &&
        flag.Bool() != Platform::VARIANT_FALSE) {
        Variant time, seconds;
        CheckComResult(queue->get_Property(Bstr(u"AgentWrapupTime"), &time));
        CheckComResult(Platform::ChangeType(seconds, time, Platform::VT_I4));
        party.wrapup = static_cast<std::int32_t>(seconds.I4() * handler_->WrapupFactor());
    }
    party.id = std::move(*id);
    party.distribution = std::move(distribution);
    return party;
}

// The connection is fetched by HasDistribution, so a party for which that never ran ends without a
// report. The report and the wrap-up are independent: a party with a session but a wrapup of 0
// still sends "PartyRemoved".
void CCallHubMonitor::EndParty(const Party& party) noexcept
{
    if (!party.distributionConnection || !party.distribution)
        return;
    if (party.agentSession)
        party.agentSession->ReturnActionResult(Bstr(u"PartyRemoved"), Variant(party.id), 0);
    if (party.wrapup != 0 && party.agent)
        party.agent->SetTemporaryState(ModuleStates().Agent(u"Wrapup"), 0, party.wrapup);
}

// The returned pointer holds its own reference, which lets the event methods call the object after
// the lock is released.
ComPtr<CAgentCallObject> CCallHubMonitor::CallObject()
{
    std::lock_guard g(lock_);
    return callObject_;
}

std::int32_t CCallHubMonitor::LocatorLineKind(ISwitchboardLine* line)
{
    Bstr name;
    ComPtr<ILmLineInfo> info;
    LM_LINEKIND kind = LMLK_UNKNOWN;
    // The chain is evaluated left to right, so the name is read before the locator gets it, and
    // info is known to be non-null before its kind is asked for.
    if (!locator_ || !line || Platform::FAILED(line->get_Name(&name)) ||
        Platform::FAILED(locator_->get_LineInfo(name, info.Put())) || !info || Platform::FAILED(info->get_Kind(&kind)))
        return 0;
    return kind;
}

// Needs no lock, since call_ is const and set at construction.
bool CCallHubMonitor::IsOwnCall(ISwitchboardCall* call) const { return SameCall(call, call_.Get()); }

// MoveTo changes hub_, so a late idle event from the hub left behind does not match and OnIdle
// drops it.
bool CCallHubMonitor::IsWatched(ISwitchboardCallHub* hub)
{
    std::lock_guard g(lock_);
    return hub_ && hub && Platform::IsSameObject(hub_.Get(), hub);
}

// The caller holds the lock. The result points into the vector, so it is good only until parties_
// is next changed.
CCallHubMonitor::Party* CCallHubMonitor::SelectedRecord()
{
    if (!selected_)
        return nullptr;
    for (auto& party : parties_)
        if (SameCall(party.call.Get(), selected_.Get()))
            return &party;
    return nullptr;
}

// The comparison begins at the selected party's record; records before it are not weighed, and a
// later one takes over only with a strictly higher rank. With ranks 32, 32 and 64, a selected
// first party holds against the second and loses to the third. Without a selected record the
// comparison covers the whole list.
bool CCallHubMonitor::Select()
{
    std::size_t from = 0;
    if (selected_) {
        for (std::size_t i = 0; i < parties_.size(); ++i)
            if (SameCall(parties_[i].call.Get(), selected_.Get())) {
                from = i;
                break;
            }
    }
    const Party* winner = nullptr;
    std::int32_t best = -1;
    for (std::size_t i = from; i < parties_.size(); ++i) {
        const Party& p = parties_[i];
        const std::int32_t rank = Rank(p.distribution != nullptr, p.lineKind, p.origin);
        if (rank > best) {
            best = rank;
            winner = &p;
        }
    }
    ISwitchboardCall* chosen = winner ? winner->call.Get() : nullptr;
    if (SameCall(chosen, selected_.Get()))
        return false;
    selected_ = chosen;
    selectedRank_ = winner ? best : 0;
    return true;
}

// Call under the lock after parties_ has changed; both flags are rebuilt from the records. Prompt
// players and unnamed virtual lines count for neither flag.
void CCallHubMonitor::LineFlags()
{
    hasRealParty_ = hasConnectorParty_ = false;
    for (const auto& p : parties_) {
        if (p.lineKind == SwitchboardLineKind_Internal || p.lineKind == SwitchboardLineKind_External)
            hasRealParty_ = true;
        if (p.lineKind == kGarnitureConnectorKind)
            hasConnectorParty_ = true;
    }
}

std::optional<CPartyInfo> CCallHubMonitor::SelectedParty()
{
    std::lock_guard g(lock_);
    const Party* p = SelectedRecord();
    if (!p)
        return std::nullopt;
    return CPartyInfo{p->id, p->origin, p->lineKind};
}

std::int32_t CCallHubMonitor::SelectedRank()
{
    std::lock_guard g(lock_);
    return SelectedRecord() ? selectedRank_ : 0;
}

Bstr CCallHubMonitor::ConnectionText()
{
    std::lock_guard g(lock_);
    Party* p = SelectedRecord();
    if (!p)
        return Bstr();
    // The text is built once and kept in the record. Queue "Sales", address "42" and name "Lobby"
    // give "Sales 42, Lobby". With all three empty it becomes a single space, so an empty result
    // means that no party is selected.
    if (!p->display) {
        std::u16string text(p->queueName.View());
        if (!text.empty())
            text += u' ';
        text += p->address.View();
        if (!p->name.View().empty()) {
            text += u", ";
            text += p->name.View();
        }
        if (text.empty())
            text = u" ";
        p->display = Bstr(text);
    }
    return *p->display;
}

bool CCallHubMonitor::HasDistribution()
{
    std::lock_guard g(lock_);
    Party* p = SelectedRecord();
    if (!p || !p->distribution)
        return false;
    // If this raises, the record stays unmarked and the next asking tries again.
    if (!p->distributionConnection)
        CheckComResult(p->distribution->get_Connection(p->distributionConnection.Put()));
    return true;
}

ComPtr<IACDDistribution> CCallHubMonitor::SelectedDistribution()
{
    std::lock_guard g(lock_);
    Party* p = SelectedRecord();
    return p ? p->distribution : nullptr;
}

void CCallHubMonitor::ChangeState(std::int32_t state)
{
    // Copied out under the lock and called after it, because a distribution's ChangeState leaves
    // this class and could lead back to a method that takes the lock.
    std::vector<ComPtr<IACDDistribution>> distributions;
    {
        std::lock_guard g(lock_);
        for (const auto& p : parties_)
            if (selected_ && SameCall(p.call.Get(), selected_.Get()) && p.distribution)
                distributions.push_back(p.distribution);
    }
    for (const auto& d : distributions)
        d->ChangeState(state);
}

ComPtr<ISwitchboardCall> CCallHubMonitor::SelectedCall()
{
    std::lock_guard g(lock_);
    return selected_;
}

bool CCallHubMonitor::HasRealParty()
{
    std::lock_guard g(lock_);
    return hasRealParty_;
}

bool CCallHubMonitor::HasConnectorParty()
{
    std::lock_guard g(lock_);
    return hasConnectorParty_;
}

HRESULT CCallHubMonitor::OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    if (!call || IsOwnCall(call))
        return Platform::S_OK;
    return Guarded([&] {
        std::optional<Party> party;
        {
            std::lock_guard g(lock_);
            for (auto it = parties_.begin(); it != parties_.end(); ++it)
                if (SameCall(it->call.Get(), call)) {
                    // A call announced again keeps its record, with its cached text and reported
                    // mark, and moves to the end of the list.
                    party = std::move(*it);
                    parties_.erase(it);
                    break;
                }
        }
        if (!party) {
            if (!info)
                ThrowComError(Platform::E_POINTER);
            party = MakeParty(call, *info);
        }
        // Taken now because the record is moved into parties_ before the call object needs the
        // distribution.
        const ComPtr<IACDDistribution> distribution = party->distribution;
        bool changed = false;
        {
            std::lock_guard g(lock_);
            parties_.push_back(std::move(*party));
            changed = Select();
            LineFlags();
        }
        if (ComPtr<CAgentCallObject> object = CallObject())
            object->CallAdded(call, distribution.Get(), LocatorLineKind(ParentOf(call).Get()));
        // The lock is free here, so the handler can answer by calling SelectedParty or another
        // method that takes it.
        if (changed)
            handler_->PartyChanged(this);
    });
}

HRESULT CCallHubMonitor::OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall* call, CCR_STATE state)
{
    if (!call)
        return Platform::S_OK;
    // Detach may lead the handler to drop its reference; this one keeps the monitor alive until
    // the event is handled.
    ComPtr<CCallHubMonitor> self(this);
    return Guarded([&] {
        if (IsOwnCall(call)) {
            if (ComPtr<CAgentCallObject> object = CallObject())
                object->CallStateChanged(state);
            if (state & (CCR_STATE_DISCONNECTED_ | CCR_STATE_IDLE_)) {
                if (state == CCR_STATE_IDLE_TRANSFER)
                    SendDetach(2);
                Detach();
            }
            return;
        }
        if (state != CCR_STATE_CONNECTED_HELD)
            return;
        // The headset's connector never holds the agent: its call back to the agent is the
        // agent's own line, so the hold is taken off at once.
        ComPtr<ISwitchboardLine> line;
        CheckComResult(call->get_Parent(line.Put()));
        if (line && Contains(NameOf(line.Get()), u"ACDGarnitureConnector"))
            CheckComResult(call_->Unhold());
    });
}

HRESULT CCallHubMonitor::OnCallRemoved(ISwitchboardCallHub* hub, ISwitchboardCall* call)
{
    if (!call)
        return Platform::S_OK;
    ComPtr<CCallHubMonitor> self(this);
    return Guarded([&] {
        if (IsOwnCall(call)) {
            ComPtr<ISwitchboardCallHub> now;
            CheckComResult(call_->get_CallHub(now.Put()));
            // Leaving a hub does not by itself mean that the call ended. If the call reports a
            // different hub, the monitor follows it there; no hub, or the same one, counts as the
            // end.
            if (now && !Platform::IsSameObject(now.Get(), hub)) {
                MoveTo(hub, now.Get());
                return;
            }
            CCR_STATE state{};
            CheckComResult(call_->get_State(&state));
            if (state == CCR_STATE_IDLE_TRANSFER)
                SendDetach(2);
            Detach();
            return;
        }
        if (ComPtr<CAgentCallObject> object = CallObject())
            object->CallRemoved(call);
        std::optional<Party> removed;
        bool changed = false;
        {
            std::lock_guard g(lock_);
            const ComPtr<ISwitchboardCall> before = selected_;
            for (auto it = parties_.begin(); it != parties_.end(); ++it)
                if (SameCall(it->call.Get(), call)) {
                    removed = std::move(*it);
                    parties_.erase(it);
                    break;
                }
            if (removed && before && SameCall(before.Get(), call)) {
                // During MoveTo a second record of the same call can exist. Clearing the selection
                // makes Select weigh the whole list afresh instead of starting at that record.
                selected_ = nullptr;
                selectedRank_ = 0;
                Select();
            }
            LineFlags();
            // Compares calls, not records, so the handler hears nothing when another record of the
            // same call is chosen.
            changed = !SameCall(before.Get(), selected_.Get());
        }
        if (removed)
            EndParty(*removed);
        if (changed)
            handler_->PartyChanged(this);
    });
}

HRESULT CCallHubMonitor::OnIdle(ISwitchboardCallHub* hub)
{
    if (!IsWatched(hub))
        return Platform::S_OK;
    ComPtr<CCallHubMonitor> self(this);
    return Guarded([&] {
        ComPtr<ISwitchboardCallHub> now;
        CheckComResult(call_->get_CallHub(now.Put()));
        if (now && !Platform::IsSameObject(now.Get(), hub))
            MoveTo(hub, now.Get());
        else
            Detach();
    });
}

// The order is to stop listening to the old hub, record the new hub's calls, remove the old
// records, then listen to the new hub. With the new records in place first, Select can go straight
// to a party in the new hub instead of passing through no selection.
void CCallHubMonitor::MoveTo(ISwitchboardCallHub* from, ISwitchboardCallHub* to)
{
    std::vector<ComPtr<ISwitchboardCall>> old;
    Platform::DWORD cookie = 0;
    {
        std::lock_guard g(lock_);
        // A move can arrive through OnCallRemoved and again through OnIdle; once hub_ has changed,
        // the second arrival ends here.
        if (!hub_ || !Platform::IsSameObject(hub_.Get(), from))
            return;
        cookie = std::exchange(cookie_, 0);
        for (const auto& p : parties_)
            old.push_back(p.call);
    }
    if (cookie)
        UnadviseConnectionPoint(Query<Platform::IConnectionPointContainer>(from).Get(),
                                Platform::IidOf<ISwitchboardCallHubEventNotification>(), cookie);

    ComPtr<ISwitchboardCalls> calls;
    CheckComResult(to->get_Calls(calls.Put()));
    for (const auto& member : CallsOf(calls.Get())) {
        if (IsOwnCall(member.Get()))
            continue;
        SwitchboardCallInfo info;
        CheckComResult(member->get_Info(&info));
        Party party = MakeParty(member.Get(), info);
        std::lock_guard g(lock_);
        parties_.push_back(std::move(party));
    }
    // The lock must be free, since OnCallRemoved takes it. For a call present in both hubs, the
    // erase there hits the first match, which is the older record.
    for (const auto& call : old)
        OnCallRemoved(from, call.Get());

    {
        std::lock_guard g(lock_);
        hub_ = to;
    }
    // The call object hears of the new parties only after this advise, when the hub announces its
    // calls and OnCallAdded reuses the records made above.
    const Platform::DWORD next =
        AdviseConnectionPoint(Query<Platform::IConnectionPointContainer>(to).Get(),
                              Platform::IidOf<ISwitchboardCallHubEventNotification>(),
                              static_cast<ISwitchboardCallHubEventNotification*>(this));
    std::lock_guard g(lock_);
    cookie_ = next;
}

// The mark is taken under the lock, so the handler hears once, with the first caller's reason. On
// a transfer SendDetach(2) runs before Detach, and the SendDetach(0) inside Detach then does
// nothing.
void CCallHubMonitor::SendDetach(std::int32_t reason)
{
    {
        std::lock_guard g(lock_);
        if (!std::exchange(detachPending_, false))
            return;
    }
    handler_->MonitorDetached(this, reason);
}

// The handler is told first, while the records and the selection can still be read. A repeated
// call finds a cookie of 0 and no records, so it neither unadvises nor ends a party twice.
void CCallHubMonitor::Detach()
{
    ComPtr<CCallHubMonitor> self(this);
    SendDetach(0);
    if (ComPtr<CAgentCallObject> object = CallObject())
        object->Detach();
    std::vector<Party> ended;
    Platform::DWORD cookie = 0;
    ComPtr<ISwitchboardCallHub> hub;
    {
        std::lock_guard g(lock_);
        cookie = std::exchange(cookie_, 0);
        hub = hub_;
        ended = std::move(parties_);
        // A moved-from vector has unspecified contents; clearing it makes sure that LineFlags sees
        // no records.
        parties_.clear();
        selected_ = nullptr;
        selectedRank_ = 0;
        LineFlags();
    }
    for (const auto& p : ended)
        EndParty(p);
    if (cookie && hub)
        UnadviseConnectionPoint(Query<Platform::IConnectionPointContainer>(hub.Get()).Get(),
                                Platform::IidOf<ISwitchboardCallHubEventNotification>(), cookie);
}

} // namespace KELvo::Acd
