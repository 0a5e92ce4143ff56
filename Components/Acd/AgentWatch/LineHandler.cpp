/*
 * Keeps the table of calls on one agent's line and turns what the line and the call-hub monitors
 * announce into reports to the session handler. A new call gets a monitor, AddCall enters the pair
 * in the table, and MonitorDetached takes it out again; between the two, state and party events
 * choose the primary call and decide what is reported. The agent's operations work on that primary
 * call and mostly leave it to later events to update the table. Table, primary call and pending
 * distributions share one recursive lock. After Detach the owner reference is empty, which
 * silences the reports.
 */
#include "Components/Acd/AgentWatch/LineHandler.h"

#include "Components/Acd/AgentWatch/AgentCallObject.h"
#include "Components/Acd/AgentWatch/CallConnector.h"
#include "Components/Acd/AgentWatch/CallHelpers.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleTimers.h"

#include <algorithm>
#include <utility>

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

namespace {

// Bits of the operations mask. The constructor replaces both with 0 when no record assistant is
// configured, so recording is then never offered.
constexpr std::int32_t kStartRecordBit = 16;
constexpr std::int32_t kStopRecordBit = 32;

std::optional<Bstr> TextOrNone(const Bstr& text)
{
    if (text.IsNull())
        return std::nullopt;
    return text;
}

// A call without a parent line counts as internal and so as not virtual; a line that fails to tell
// its kind raises the error.
bool IsVirtual(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardLine> line = ParentOf(call);
    SwitchboardLineKind kind = SwitchboardLineKind_Internal;
    if (line)
        CheckComResult(line->get_Kind(&kind));
    return kind == SwitchboardLineKind_Virtual;
}

// The delayed release of a pending distribution: the record lives until the timer fires.
class CReleasePending final : public CTask {
public:
    explicit CReleasePending(std::shared_ptr<CPendingDistribution> pending) : pending_(std::move(pending)) {}
    // Drops the task's reference, the only one ConnectedDistribution leaves behind, so the
    // record's destructor runs here and takes it off the handler's list.
    void Run() override { pending_.reset(); }

private:
    std::shared_ptr<CPendingDistribution> pending_;
};

} // namespace

bool SameCall(ISwitchboardCall* a, ISwitchboardCall* b) { return Platform::IsSameObject(a, b); }

CPendingDistribution::CPendingDistribution(ComPtr<IACDDistribution> distribution, Bstr id,
                                           ComPtr<CAgentLineHandler> handler)
    : distribution_(std::move(distribution)), id_(std::move(id)), handler_(std::move(handler))
{
    // The list holds plain pointers, so the record must enter and leave it under the lock. Copying
    // is deleted, which keeps the registered address the right one for the record's whole life.
    std::lock_guard g(handler_->lock_);
    handler_->pending_.push_back(this);
}

CPendingDistribution::~CPendingDistribution()
{
    // The handler reference held by this record keeps the lock alive here. The guard ends before
    // the members are destroyed, so a last release of the handler never destroys a locked mutex.
    std::lock_guard g(handler_->lock_);
    auto& list = handler_->pending_;
    if (auto it = std::find(list.begin(), list.end(), this); it != list.end())
        list.erase(it);
}

// The record bits test the member recordAssistant_, not the parameter, which has been moved from
// by then; this relies on the member being declared before them. The headset kind is read once, so
// it stays known after Detach clears the owner.
CAgentLineHandler::CAgentLineHandler(Bstr recordAssistant, Bstr dialAssistantLine, CAgentSessionHandler* owner,
                                     ComPtr<CAgentSessionHandler> ownerReference,
                                     ComPtr<IWorkingObjectPool> beforeConnectBlock)
    : recordAssistant_(std::move(recordAssistant)),
      dialAssistantLine_(std::move(dialAssistantLine)),
      recordBit_(recordAssistant_.View().empty() ? 0 : kStartRecordBit),
      stopRecordBit_(recordAssistant_.View().empty() ? 0 : kStopRecordBit),
      ownerReference_(std::move(ownerReference)),
      owner_(owner),
      beforeConnectBlock_(std::move(beforeConnectBlock)),
      headset_(owner && owner->Kind() == HandlerKind::Headset)
{
}

CAgentLineHandler::~CAgentLineHandler() = default;

ComPtr<ISwitchboardCall> CAgentLineHandler::RequirePrimary()
{
    ComPtr<ISwitchboardCall> primary = PrimaryCall();
    if (!primary)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pCall");
    return primary;
}

void CAgentLineHandler::Detach() noexcept
{
    // These locals are declared outside the locked block so that the references moved into them
    // are released after the lock is given up; a release may run destructors that call elsewhere.
    std::vector<Entry> entries;
    ComPtr<CAgentSessionHandler> owner;
    ComPtr<ISwitchboardCall> primary, first;
    {
        std::lock_guard g(lock_);
        // From here on OnCallCreated starts no monitor and AddCall enters no call, so the emptied
        // table stays empty.
        detached_ = true;
        entries = std::move(entries_);
        // A moved-from vector is only promised to be valid, not empty; clear makes it certain.
        entries_.clear();
        primary = std::move(primary_);
        first = std::move(first_);
        owner = std::move(ownerReference_);
        owner_ = nullptr;
    }
    // The monitors of calls still on the line keep listening until their calls end; they
    // find no entry then.
}

// Hands out a counted reference, so the session handler survives a Detach on another thread while
// the caller is still reporting to it. After Detach the result is null.
ComPtr<CAgentSessionHandler> CAgentLineHandler::Owner()
{
    std::lock_guard g(lock_);
    return ownerReference_;
}

// Call under the lock. The pointer goes into the vector and is good only until an entry is added
// or erased, which a report can cause through a callback; look the entry up again after reporting.
CAgentLineHandler::Entry* CAgentLineHandler::EntryOf(ISwitchboardCall* call)
{
    for (auto& e : entries_)
        if (SameCall(e.call.Get(), call))
            return &e;
    return nullptr;
}

CAgentLineHandler::Entry* CAgentLineHandler::EntryOf(CCallHubMonitor* monitor)
{
    for (auto& e : entries_)
        if (e.monitor.Get() == monitor)
            return &e;
    return nullptr;
}

// False means the line could not be asked, and *busy is then left untouched. Callers therefore set
// it to false beforehand and choose whether an unknown state matters to them.
bool CAgentLineHandler::LineBusy(bool* busy)
{
    auto owner = Owner();
    Platform::VARIANT_BOOL value = Platform::VARIANT_FALSE;
    if (!owner || !owner->Line() || Platform::FAILED(owner->Line()->get_IsBusy(&value)))
        return false;
    *busy = value != Platform::VARIANT_FALSE;
    return true;
}

double CAgentLineHandler::WrapupFactor()
{
    auto owner = Owner();
    return owner ? owner->Settings().wrapupFactor : 1.0;
}

HRESULT CAgentLineHandler::OnShutdown()
{
    if (auto owner = Owner())
        owner->Reports().OutOfService();
    return Platform::S_OK;
}

HRESULT CAgentLineHandler::OnRingModeChanged(std::int32_t mode)
{
    auto owner = Owner();
    if (!owner)
        return Platform::S_OK;
    // The busy state is asked for only when ringing stops (mode 0); while it rings, or if the line
    // cannot be asked, false is reported.
    bool busy = false;
    if (mode == 0)
        LineBusy(&busy);
    owner->Reports().Ringing(mode != 0, busy);
    return Platform::S_OK;
}

HRESULT CAgentLineHandler::OnIsBusyChanged(Platform::VARIANT_BOOL busy)
{
    auto owner = Owner();
    if (!owner)
        return Platform::S_OK;
    if (busy != Platform::VARIANT_FALSE) {
        // LineFree takes the busy flag: true says the line is in use, false that it is free.
        owner->Reports().LineFree(true);
        return Platform::S_OK;
    }
    {
        std::lock_guard g(lock_);
        for (auto& e : entries_) {
            CCR_STATE state{};
            const HRESULT hr = e.call->get_State(&state);
            if (Platform::FAILED(hr))
                return hr;
            // The transferred flag is shared with MonitorDetached: whichever notices the transfer
            // first reports it, and the other stays silent. Here the report goes out before the
            // line is announced free.
            if (state == CCR_STATE_IDLE_TRANSFER && !e.transferred) {
                e.transferred = true;
                owner->Reports().TransferFinished();
            }
        }
    }
    owner->Reports().LineFree(false);
    return Platform::S_OK;
}

HRESULT CAgentLineHandler::OnInitSwitchboardLine(std::int32_t mode, SwitchboardLineState, Platform::VARIANT_BOOL busy,
                                                 Platform::VARIANT_BOOL)
{
    // The line's initial state takes the same path as later changes, ringing first and busy
    // second; only the result of the second is returned.
    OnRingModeChanged(mode);
    return OnIsBusyChanged(busy);
}

HRESULT CAgentLineHandler::OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    if (!call || !info || !info->pCallHub)
        return Platform::S_OK;
    ComPtr<CAgentSessionHandler> owner;
    {
        std::lock_guard g(lock_);
        if (detached_)
            return Platform::S_OK;
        // Remembers the call that arrives on an idle line, so that OnCallStateChanged can take it
        // off hold until it is in progress or connected.
        if (entries_.empty())
            first_ = call;
        owner = ownerReference_;
    }
    try {
        // Started outside the lock and not entered in the table here: the call counts as tracked
        // only once AddCall has been called for it.
        CCallHubMonitor::Start({info->pCallHub, ComPtr<ISwitchboardCall>(call), ComPtr<CAgentLineHandler>(this),
                                owner->Locator(), beforeConnectBlock_, owner->Connection()});
    } catch (...) {
        // A call whose hub cannot be watched is not tracked.
    }
    return Platform::S_OK;
}

ComPtr<CAgentCallObject> CAgentLineHandler::CallObjectOf(ISwitchboardCall* call)
{
    // The monitor is referenced under the lock but asked outside it, so it stays alive even if its
    // entry is removed in between.
    ComPtr<CCallHubMonitor> monitor;
    {
        std::lock_guard g(lock_);
        if (Entry* entry = EntryOf(call))
            monitor = entry->monitor;
    }
    return monitor ? monitor->CallObject() : nullptr;
}

void CAgentLineHandler::AddCall(CCallHubMonitor* monitor, ISwitchboardCall* call)
{
    std::lock_guard g(lock_);
    if (detached_)
        return;
    // The first call becomes primary before it is connected, so the operations have something to
    // act on. Later calls take over only through a state event. The field is set directly, hence
    // without a connection report; PartyChanged brings that.
    if (!primary_)
        primary_ = call;
    entries_.push_back({ComPtr<CCallHubMonitor>(monitor), ComPtr<ISwitchboardCall>(call)});
    RecomputeMask();
}

HRESULT CAgentLineHandler::OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t)
{
    if (!call)
        return Platform::S_OK;
    return Guarded([&] {
        auto owner = Owner();
        if (!owner)
            return;
        std::lock_guard g(lock_);
        // With two or more calls in the table another one remains on the line, so the end of one
        // is not reported as the line's disconnection.
        if (state & CCR_STATE_DISCONNECTED_) {
            if (entries_.size() < 2) {
                bool busy = false;
                if (LineBusy(&busy))
                    owner->Reports().LineDisconnected(busy);
            }
        }
        // The first call of an idle line is never left on hold before it has rung through.
        if ((state & CCR_STATE_ONHOLD_) && SameCall(call, first_.Get()))
            CheckComResult(call->Unhold());
        // A call held or ending changes what the agent may do with it; the mask follows at
        // once rather than at the line's next call event.
        if (!(state & (CCR_STATE_INPROGRESS_ | CCR_STATE_CONNECTED_))) {
            // A call neither in progress nor connected never becomes primary here; at most the
            // mask changes, and only if the call is tracked.
            if (EntryOf(call))
                RecomputeMask();
            return;
        }
        // Once the call is in progress or connected, a later hold is intended and must not be
        // undone by the check above.
        if (SameCall(call, first_.Get()))
            first_ = nullptr;
        // The line's notifications and the end a call's monitor hears come on queues of their
        // own: a call whose monitor is gone may still be reported connected. It has left the
        // line, and never again becomes the call the agent's operations act on.
        if (!EntryOf(call))
            return;
        // The primary call is set first because PartyAdded ends in the conversation report, which
        // for a headset agent looks at the primary call. The mask comes last, when the reports
        // have had their effect.
        SetPrimary(call);
        PartyAdded(call);
        RecomputeMask();
    });
}

void CAgentLineHandler::SetPrimary(ISwitchboardCall* call)
{
    if (SameCall(call, primary_.Get()))
        return;
    primary_ = call;
    auto owner = Owner();
    if (!owner)
        return;
    // No primary call clears the connection description at the receiver. A call without an entry
    // changes the primary but reports nothing, as there is no monitor to supply the text.
    if (!call) {
        owner->Reports().ConnectionInfo(std::nullopt);
        return;
    }
    Entry* entry = EntryOf(call);
    if (!entry)
        return;
    owner->Reports().ConnectionInfo(TextOrNone(entry->monitor->ConnectionText()));
}

void CAgentLineHandler::PartyChanged(CCallHubMonitor* monitor)
{
    std::lock_guard g(lock_);
    auto owner = Owner();
    Entry* entry = EntryOf(monitor);
    // Only the primary call's party is reported; a change on another call still reaches the mask
    // below.
    if (owner && entry && primary_ && SameCall(entry->call.Get(), primary_.Get())) {
        owner->Reports().ConnectionInfo(TextOrNone(monitor->ConnectionText()));
        CCR_STATE state{};
        // A separate reference, because a report made below can come back on this thread and
        // replace primary_ while the call is still in use.
        const ComPtr<ISwitchboardCall> primary = primary_;
        if (Platform::SUCCEEDED(primary->get_State(&state))) {
            if (state & CCR_STATE_CONNECTED_)
                PartyAdded(primary.Get());
            else if (state & CCR_STATE_OFFERED_)
                PartyOffered(primary.Get());
        }
    }
    RecomputeMask();
}

void CAgentLineHandler::PartyOffered(ISwitchboardCall* call)
{
    Entry* entry = EntryOf(call);
    if (!entry || entry->offered)
        return;
    // Without a party or its identifier the offered flag stays unset, so the next party change
    // tries again.
    auto info = entry->monitor->SelectedParty();
    if (!info || info->id.View().empty())
        return;
    // Marked before the report, so a callback during it does not offer the same party twice.
    entry->offered = true;
    if (auto owner = Owner())
        owner->Reports().PartyOffered(info->id);
}

void CAgentLineHandler::PartyAdded(ISwitchboardCall* call)
{
    Entry* entry = EntryOf(call);
    if (!entry)
        return;
    auto owner = Owner();
    if (!owner)
        return;
    // The monitor is referenced on its own because the entry may move or vanish during the reports
    // below.
    const ComPtr<CCallHubMonitor> monitor = entry->monitor;
    std::optional<CPartyInfo> info;
    // For a call already marked as added, info stays empty: the whole party section is skipped and
    // only the conversation state is reported again.
    if (!entry->added)
        info = monitor->SelectedParty();
    if (info && !info->id.View().empty() && info->lineKind != SwitchboardLineKind_Virtual) {
        const auto calls = HubCalls(call);
        ComPtr<ISwitchboardCall> peer, other;
        // peer is the first other call on a non-virtual line, other the first other call of
        // whatever kind. With the agent's call, a virtual V and a customer C in the hub, other is
        // V and peer is C; without C, peer stays null and the name of V's line decides.
        if (calls.size() >= 2)
            for (const auto& c : calls) {
                if (SameCall(c.Get(), call))
                    continue;
                if (!other)
                    other = c;
                if (!IsVirtual(c.Get())) {
                    peer = c;
                    break;
                }
            }
        Bstr creator;
        if (peer && Platform::SUCCEEDED(peer->get_CreatorGuid(&creator)) && creator.View() == kAgentCallCreator) {
            // A consultation the agent placed: the customer waits while the agents talk.
            monitor->ChangeState(ModuleStates().CustomerSession(u"Consulting with Agent"));
            owner->Reports().PartyAdded(info->id);
        } else {
            bool party = peer != nullptr;
            if (!peer && other) {
                ComPtr<ISwitchboardLine> line = ParentOf(other.Get());
                Bstr name;
                if (line)
                    CheckComResult(line->get_Name(&name));
                // A virtual line counts as a party unless its name contains one of these three
                // service names. If the call has no line, the name is empty and the party counts.
                const auto n = name.View();
                party = n.find(u"ACDGarnitureConnector") == n.npos && n.find(u"DialAssistant") == n.npos &&
                        n.find(u"PersonalAttendant") == n.npos;
            }
            if (party) {
                // The party-added report can raise a new callback; the entry is found again.
                const bool distributed = monitor->HasDistribution();
                // Set before the report, and only when the monitor has a distribution; a call
                // without one stays unmarked, so a later event reports its party again.
                if (Entry* e = EntryOf(call))
                    e->added = distributed;
                owner->Reports().PartyAdded(info->id);
            }
        }
    }
    // Looked up afresh, since the reports above may have changed the table.
    if (Entry* e = EntryOf(call))
        ConversationState(*e);
}

void CAgentLineHandler::ConversationState(Entry& entry)
{
    // The highest-ranked party on the line speaks for the agent's state, whichever call caused the
    // event. Ties stay with the given entry: at rank 2 it keeps its place against another 2 but
    // yields to a 3.
    CCallHubMonitor* best = entry.monitor.Get();
    std::int32_t bestRank = best->SelectedRank();
    for (auto& e : entries_) {
        const std::int32_t rank = e.monitor->SelectedRank();
        if (rank > bestRank) {
            bestRank = rank;
            best = e.monitor.Get();
        }
    }
    const auto info = best->SelectedParty();
    if (!info)
        return;
    bool busy = false;
    // Stops only if the line answers that it is not busy. If it cannot be asked, the report goes
    // ahead with busy as false.
    if (LineBusy(&busy) && !busy)
        return;
    auto owner = Owner();
    if (!owner)
        return;
    CSessionReports& reports = owner->Reports();
    switch (info->lineKind) {
    case kGarnitureConnectorKind: reports.Ringing(true, busy); break;
    case kPromptPlayerKind: reports.Connected(ConnectedKind::VoiceMail); break;
    case SwitchboardLineKind_Virtual:
        if (owner->Kind() == HandlerKind::Headset)
            HeadsetSystemCall(reports, busy);
        else
            reports.Connected(ConnectedKind::System);
        break;
    case SwitchboardLineKind_Internal: reports.Connected(ConnectedKind::Internal); break;
    // The origin is the party's, so the direction turns round for the agent: a call outgoing on
    // the party's side is inbound on hers.
    default:
        reports.Connected((info->origin & SwitchboardCallOrigin_Outgoing) ? ConnectedKind::Inbound
                                                                          : ConnectedKind::Outbound);
    }
}

// A headset agent's call to a service line: her standing headset call (its peer the login
// line) says nothing of her state; an offer from the connector line sounds in her headset;
// a call with no peer left is a system call.
void CAgentLineHandler::HeadsetSystemCall(CSessionReports& reports, bool busy)
{
    auto owner = Owner();
    if (!owner || !primary_)
        return;
    ComPtr<ISwitchboardCall> peer = ConnectorPeerOf(primary_.Get());
    if (!peer) {
        reports.Connected(ConnectedKind::System);
        return;
    }
    ISwitchboardLine* connectorLine = owner->Connector() ? owner->Connector()->ConnectorLine() : nullptr;
    if (connectorLine && Platform::IsSameObject(ParentOf(peer.Get()).Get(), connectorLine))
        reports.Ringing(true, busy);
}

void CAgentLineHandler::MonitorDetached(CCallHubMonitor* monitor, std::int32_t reason)
{
    std::lock_guard g(lock_);
    ComPtr<CCallHubMonitor> keep(monitor); // the entry's reference goes with the entry
    if (Entry* entry = EntryOf(monitor)) {
        if (reason == 2 && !entry->transferred) {
            entry->transferred = true;
            if (auto owner = Owner())
                owner->Reports().TransferFinished();
        }
        // Cleared before the entry goes. No successor is chosen here: the next call to be added or
        // reported connected becomes primary.
        if (SameCall(entry->call.Get(), primary_.Get()))
            SetPrimary(nullptr);
        // The reports above may have changed the vector, so the entry is searched again and its
        // index taken from the fresh pointer.
        if (Entry* e = EntryOf(monitor))
            entries_.erase(entries_.begin() + (e - entries_.data()));
    }
    RecomputeMask();
    if (headset_ && !detached_) {
        try {
            TidyHeadsetLine();
        } catch (const ComError&) {
            // The next call leaving the line tidies it again.
        }
    }
}

void CAgentLineHandler::TidyHeadsetLine()
{
    bool busy = false;
    if (!LineBusy(&busy))
        return;
    if (entries_.empty()) {
        // Only the headset call is left: the agent is ready for the next customer.
        if (busy)
            if (auto owner = Owner())
                owner->Reports().LineFree(false);
        return;
    }
    // While the primary call is still in the table the agent is in conversation, and a held call
    // must stay held.
    for (const auto& e : entries_)
        if (SameCall(e.call.Get(), primary_.Get()))
            return;
    for (const auto& e : entries_) {
        CCR_STATE state{};
        CheckComResult(e.call->get_State(&state));
        // Takes back just the first held call; it becomes primary when the line reports it
        // connected.
        if (state & CCR_STATE_ONHOLD_) {
            CheckComResult(e.call->Unhold());
            return;
        }
    }
}

void CAgentLineHandler::DropCall()
{
    ComPtr<ISwitchboardCall> current = RequirePrimary();
    if (headset_) {
        // The headset call stays; only the customer's side goes.
        CheckComResult(current->Disconnect(CCR_DISCONNECT_NORMAL));
        return;
    }
    // A call whose hub holds nobody but a listener has no conversation to end: dropping it
    // would cut the agent's line off a call the supervisor watches.
    const auto calls = HubCalls(current.Get());
    // Counts the others in the hub whose origin lacks the spy bit. Agent and listener give 0, and
    // nothing is disconnected; agent, customer and listener give 1, and the call is dropped. An
    // agent alone in the hub also gives 0.
    std::size_t talking = 0;
    if (calls.size() >= 2)
        for (const auto& call : calls) {
            if (SameCall(call.Get(), current.Get()))
                continue;
            std::int32_t origin = 0;
            CheckComResult(call->get_Origin(&origin));
            if (!(origin & SwitchboardCallOrigin_Spy))
                ++talking;
        }
    if (talking > 0)
        CheckComResult(current->Disconnect(CCR_DISCONNECT_NORMAL));
}

void CAgentLineHandler::Transfer(const Bstr& destination)
{
    ComPtr<ISwitchboardCall> current = RequirePrimary();
    CheckComResult(current->BlindTransfer(destination, 0));
}

void CAgentLineHandler::ConsultativeTransfer(const Bstr& destination)
{
    ComPtr<ISwitchboardCall> current, party;
    {
        std::lock_guard g(lock_);
        // Primary call and party are read under one lock so that they belong together; the calls
        // to the virtual PBX follow outside it.
        current = primary_;
        if (!current)
            ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pCall");
        if (Entry* entry = EntryOf(current.Get()))
            party = entry->monitor->SelectedCall();
    }
    if (!party)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pPartyCall");
    ComPtr<ISwitchboardPrivateLine> line = Query<ISwitchboardPrivateLine>(ParentOf(current.Get()).Get());
    Bstr data;
    CheckComResult(party->get_Data(&data));
    SwitchboardPlaceCallParams params{};
    params.MediaType = SwitchboardMediaType_Audio;
    // The related call lets FinishConsultation find the partner again, and the creator mark below
    // lets PartyAdded recognise the call as a consultation.
    params.pRelatedCall = current.Get();
    params.strCreatorGuid = Bstr(kAgentCallCreator);
    params.strData = std::move(data);
    // The consultation is no part of the recorded conversation.
    StopRecord();
    // StopRecord has to run before the call is placed: it looks for the recorder on the primary
    // call, and the consultation takes that role once it is in progress or connected.
    ComPtr<ISwitchboardCall> consultation;
    CheckComResult(line->PlaceCall(destination, &params, consultation.Put()));
}

void CAgentLineHandler::FinishConsultation(bool conference)
{
    ComPtr<ISwitchboardCall> current, related;
    {
        std::lock_guard g(lock_);
        current = primary_;
        if (!current)
            ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pCall");
        if (Platform::FAILED(current->get_RelatedCall(related.Put())))
            related = nullptr;
        // If the PBX names no related call, the first other call in the table stands in. With a
        // customer and a consultation there, and the consultation primary, that is the customer.
        // Without a second call the method ends quietly.
        if (!related)
            for (const auto& e : entries_)
                if (!SameCall(e.call.Get(), current.Get())) {
                    related = e.call;
                    break;
                }
    }
    if (!related)
        return;
    // What the virtual PBX answers is the desktop's to see in the calls' states, not here.
    if (conference)
        (void)related->CompleteConference(current.Get());
    else
        (void)related->CompleteTransfer(current.Get());
}

void CAgentLineHandler::NextCall()
{
    ComPtr<ISwitchboardCall> chosen;
    {
        std::lock_guard g(lock_);
        // Starts at the size, meaning "primary not found". The choice is the following entry, else
        // the preceding one, without wrapping round: of three calls, index 0 leads to 1 and 2
        // leads to 1. A primary not found gives 3 and so the last entry, 2; a single primary call
        // gives no choice.
        std::size_t at = entries_.size();
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (primary_ && SameCall(entries_[i].call.Get(), primary_.Get())) {
                at = i;
                break;
            }
        if (at + 1 < entries_.size())
            chosen = entries_[at + 1].call;
        else if (at > 0 && !entries_.empty())
            chosen = entries_[std::min(at, entries_.size()) - 1].call;
        if (chosen && primary_) {
            CCR_STATE state{};
            // A call still ringing out, or one already gone, makes way for the next.
            if (Platform::SUCCEEDED(primary_->get_State(&state)) &&
                (state & (CCR_STATE_DISCONNECTED_ | CCR_STATE_INPROGRESS_)))
                (void)primary_->Disconnect(CCR_DISCONNECT_NORMAL);
        }
    }
    // primary_ is not changed here; it follows when the line reports the chosen call connected.
    if (chosen)
        (void)chosen->Unhold();
}

void CAgentLineHandler::Dial(const Bstr& destination)
{
    {
        std::lock_guard g(lock_);
        // Dialling is ignored without an error while the line has a tracked call. The lock ends
        // with this block, before the call is placed.
        if (!entries_.empty())
            return;
    }
    StopRecord();
    auto owner = Owner();
    if (!owner || !owner->Line())
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - m_pLine");
    SwitchboardPlaceCallParams params{};
    params.MediaType = SwitchboardMediaType_Audio;
    ComPtr<ISwitchboardCall> call;
    CheckComResult(owner->Line()->PlaceCall(destination, &params, call.Put()));
}

void CAgentLineHandler::EndDialTone()
{
    auto owner = Owner();
    if (!owner || !owner->Line())
        return;
    // Reads the calls from the line itself, not from the table, so calls that have no monitor are
    // covered too.
    ComPtr<ISwitchboardCalls> calls;
    CheckComResult(owner->Line()->get_Calls(calls.Put()));
    for (const auto& call : CallsOf(calls.Get())) {
        ComPtr<ISwitchboardCall> party = ConnectorPeerOf(call.Get());
        if (!party)
            continue;
        ComPtr<ISwitchboardLine> line = ParentOf(party.Get());
        if (!line)
            continue;
        Bstr name;
        CheckComResult(line->get_Name(&name));
        // The test for an empty name is needed because a search for empty text succeeds at
        // position 0, and each call with a named or unnamed connector peer line would be hung up.
        if (!dialAssistantLine_.View().empty() && name.View().find(dialAssistantLine_.View()) != std::u16string_view::npos)
            (void)call->Disconnect(CCR_DISCONNECT_NORMAL);
    }
}

void CAgentLineHandler::StartRecord()
{
    if (recordAssistant_.View().empty())
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - m_bstrRAAddress.Length()");
    ComPtr<ISwitchboardCall> current = RequirePrimary();
    ComPtr<ISwitchboardCall> running;
    // The recorder is kept on the call itself under this key. If one is found, a second start does
    // nothing instead of adding another recorder.
    CheckComResult(current->_GetCallToDisconnectOnIdle(Bstr(kRecordingCallKey), running.Put()));
    if (running)
        return;
    SwitchboardPlaceCallParams params{};
    params.MediaType = SwitchboardMediaType_Audio;
    params.lFlags = SwitchboardPlaceCallFlag_Mute;
    ComPtr<ISwitchboardCall> recorder;
    CheckComResult(current->NoHoldConference(recordAssistant_, &params, recorder.Put()));
    // The virtual PBX ends the recording with the conversation.
    CheckComResult(current->_ScheduleCallToDisconnectOnIdle(Bstr(kRecordingCallKey), recorder.Get()));
    // Done after the recorder is stored under its key, so that RecordingRunning finds it and the
    // mask changes from the start bit to the stop bit.
    std::lock_guard g(lock_);
    RecomputeMask();
}

void CAgentLineHandler::StopRecord()
{
    // No primary call is no error here, since Dial and ConsultativeTransfer call this without
    // knowing whether anything is being recorded.
    ComPtr<ISwitchboardCall> current = PrimaryCall();
    if (current) {
        ComPtr<ISwitchboardCall> recorder;
        CheckComResult(current->_GetCallToDisconnectOnIdle(Bstr(kRecordingCallKey), recorder.Put()));
        // Besides ending the recorder, the key is emptied, as both StartRecord and
        // RecordingRunning take what is stored there for a running recording.
        if (recorder) {
            (void)recorder->Disconnect(CCR_DISCONNECT_NORMAL);
            (void)current->_ScheduleCallToDisconnectOnIdle(Bstr(kRecordingCallKey), nullptr);
        }
    }
    std::lock_guard g(lock_);
    RecomputeMask();
}

// Call under the lock. The state is asked of the call each time rather than kept in a flag, so a
// recording that ended by itself is noticed at the next mask.
bool CAgentLineHandler::RecordingRunning()
{
    if (!primary_)
        return false;
    ComPtr<ISwitchboardCall> recording;
    CheckComResult(primary_->_GetCallToDisconnectOnIdle(Bstr(kRecordingCallKey), recording.Put()));
    return recording != nullptr;
}

void CAgentLineHandler::RecomputeMask()
{
    const Entry* active = nullptr;
    CCR_STATE s{};
    for (const auto& e : entries_) {
        CCR_STATE state{};
        // The active call is the first whose state, in its low byte, lies below the on-hold value;
        // calls that cannot tell their state are passed over.
        if (Platform::SUCCEEDED(e.call->get_State(&state)) && (state & 0xFF) < CCR_STATE_ONHOLD_) {
            active = &e;
            s = state;
            break;
        }
    }
    std::int32_t mask = 0;
    bool always = false;
    if (!active) {
        // Without an active call the mask is reported even if unchanged, 64 if calls remain and 0
        // if none do.
        mask = entries_.empty() ? 0 : 64;
        always = true;
    } else if (entries_.size() >= 2) {
        mask = s == CCR_STATE_CONNECTED ? 196 : 72;
    } else {
        // These tests want exactly the connected state, not just its bit. One connected call with
        // a real party gives 3 + 8 = 11, with a record assistant 27, and 43 while recording; a
        // connector party gives 256 + 8 = 264 and no recording bit.
        if (s == CCR_STATE_CONNECTED && active->monitor->HasConnectorParty())
            mask |= 256;
        else if (s == CCR_STATE_CONNECTED && active->monitor->HasRealParty())
            mask |= 3 | (RecordingRunning() ? stopRecordBit_ : recordBit_);
        mask |= 8;
    }
    if (!always && mask == lastMask_)
        return;
    lastMask_ = mask;
    if (auto owner = Owner())
        owner->Reports().EnableActions(mask);
}

std::int32_t CAgentLineHandler::OperationsMask()
{
    // Returns the mask last computed, without asking the calls again.
    std::lock_guard g(lock_);
    return lastMask_;
}

ComPtr<IACDDistribution> CAgentLineHandler::HeldDistribution(const Bstr& id)
{
    // A null identifier finds nothing. The result is a reference of its own, so it outlives the
    // record if the timer fires right after.
    std::lock_guard g(lock_);
    if (!id.IsNull())
        for (const auto* p : pending_)
            if (!p->Id().IsNull() && p->Id().View() == id.View())
                return p->Distribution();
    return nullptr;
}

ComPtr<IACDDistribution> CAgentLineHandler::FindDistribution(const Bstr& id)
{
    // The lock is already released when the distributor is asked below, so a slow answer does not
    // block the line's events.
    if (ComPtr<IACDDistribution> held = HeldDistribution(id))
        return held;
    // Not held: the distributor hands the distribution over on this thread.
    auto owner = Owner();
    return owner ? owner->Reports().TakeDistribution(id) : nullptr;
}

void CAgentLineHandler::ConnectedDistribution(IACDDistribution* distribution)
{
    if (!distribution)
        return;
    ComPtr<IACDCustomerSession> customer;
    if (Platform::FAILED(distribution->get_CustomerSession(customer.Put())) || !customer)
        return;
    Bstr id;
    if (Platform::FAILED(customer->get_SessionID(&id)))
        return;
    // The record enters itself in the list on construction, and its ownership passes to the timer
    // task. If no timer can be set, the task is destroyed with it and the record leaves the list.
    // Until then it also keeps this handler alive, even past Detach.
    auto pending = std::make_shared<CPendingDistribution>(ComPtr<IACDDistribution>(distribution), std::move(id),
                                                         ComPtr<CAgentLineHandler>(this));
    try {
        SetModuleTimer(kPendingDistributionMs, std::make_unique<CReleasePending>(std::move(pending)), true);
    } catch (const ComError&) {
        // Without a timer the record ends at once.
    }
}

ComPtr<ISwitchboardCall> CAgentLineHandler::PrimaryCall()
{
    std::lock_guard g(lock_);
    return primary_;
}

std::size_t CAgentLineHandler::CallCount()
{
    // Counts the tracked calls only: one whose monitor has not yet been entered by AddCall is
    // missing from the number.
    std::lock_guard g(lock_);
    return entries_.size();
}

} // namespace KELvo::Acd
