#include "Components/Acd/AgentWatch/LineHandler.h"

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

constexpr std::int32_t kStartRecordBit = 16;
constexpr std::int32_t kStopRecordBit = 32;

std::optional<Bstr> TextOrNone(const Bstr& text)
{
    if (text.IsNull())
        return std::nullopt;
    return text;
}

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
    std::lock_guard g(handler_->lock_);
    handler_->pending_.push_back(this);
}

CPendingDistribution::~CPendingDistribution()
{
    std::lock_guard g(handler_->lock_);
    auto& list = handler_->pending_;
    if (auto it = std::find(list.begin(), list.end(), this); it != list.end())
        list.erase(it);
}

CAgentLineHandler::CAgentLineHandler(Bstr recordAssistant, Bstr dialAssistantLine, CAgentSessionHandler* owner,
                                     ComPtr<CAgentSessionHandler> ownerReference,
                                     ComPtr<IWorkingObjectPool> beforeConnectBlock)
    : recordAssistant_(std::move(recordAssistant)),
      dialAssistantLine_(std::move(dialAssistantLine)),
      recordBit_(recordAssistant_.View().empty() ? 0 : kStartRecordBit),
      stopRecordBit_(recordAssistant_.View().empty() ? 0 : kStopRecordBit),
      ownerReference_(std::move(ownerReference)),
      owner_(owner),
      beforeConnectBlock_(std::move(beforeConnectBlock))
{
}

CAgentLineHandler::~CAgentLineHandler() = default;

void CAgentLineHandler::Unavailable(const char16_t* operation)
{
    throw ComError(Platform::E_NOTIMPL, std::u16string(u"The call operation ") + operation + u" is not available");
}

void CAgentLineHandler::Detach() noexcept
{
    std::vector<Entry> entries;
    ComPtr<CAgentSessionHandler> owner;
    ComPtr<ISwitchboardCall> primary, first;
    {
        std::lock_guard g(lock_);
        detached_ = true;
        entries = std::move(entries_);
        entries_.clear();
        primary = std::move(primary_);
        first = std::move(first_);
        owner = std::move(ownerReference_);
        owner_ = nullptr;
    }
    // The monitors of calls still on the line keep listening until their calls end; they
    // find no entry then.
}

ComPtr<CAgentSessionHandler> CAgentLineHandler::Owner()
{
    std::lock_guard g(lock_);
    return ownerReference_;
}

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
        if (entries_.empty())
            first_ = call;
        owner = ownerReference_;
    }
    try {
        CCallHubMonitor::Start({info->pCallHub, ComPtr<ISwitchboardCall>(call), ComPtr<CAgentLineHandler>(this),
                                owner->Locator(), beforeConnectBlock_, owner->Connection()});
    } catch (...) {
        // A call whose hub cannot be watched is not tracked.
    }
    return Platform::S_OK;
}

void CAgentLineHandler::AddCall(CCallHubMonitor* monitor, ISwitchboardCall* call)
{
    std::lock_guard g(lock_);
    if (detached_)
        return;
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
            if (EntryOf(call))
                RecomputeMask();
            return;
        }
        if (SameCall(call, first_.Get()))
            first_ = nullptr;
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
    if (owner && entry && primary_ && SameCall(entry->call.Get(), primary_.Get())) {
        owner->Reports().ConnectionInfo(TextOrNone(monitor->ConnectionText()));
        CCR_STATE state{};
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
    auto info = entry->monitor->SelectedParty();
    if (!info || info->id.View().empty())
        return;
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
    const ComPtr<CCallHubMonitor> monitor = entry->monitor;
    std::optional<CPartyInfo> info;
    if (!entry->added)
        info = monitor->SelectedParty();
    if (info && !info->id.View().empty() && info->lineKind != SwitchboardLineKind_Virtual) {
        const auto calls = HubCalls(call);
        ComPtr<ISwitchboardCall> peer, other;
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
                const auto n = name.View();
                party = n.find(u"ACDGarnitureConnector") == n.npos && n.find(u"DialAssistant") == n.npos &&
                        n.find(u"PersonalAttendant") == n.npos;
            }
            if (party) {
                // The party-added report can raise a new callback; the entry is found again.
                const bool distributed = monitor->HasDistribution();
                if (Entry* e = EntryOf(call))
                    e->added = distributed;
                owner->Reports().PartyAdded(info->id);
            }
        }
    }
    if (Entry* e = EntryOf(call))
        ConversationState(*e);
}

void CAgentLineHandler::ConversationState(Entry& entry)
{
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
    if (LineBusy(&busy) && !busy)
        return;
    auto owner = Owner();
    if (!owner)
        return;
    CSessionReports& reports = owner->Reports();
    switch (info->lineKind) {
    case kGarnitureConnectorKind: reports.Ringing(true, busy); break;
    case kPromptPlayerKind: reports.Connected(ConnectedKind::VoiceMail); break;
    case SwitchboardLineKind_Virtual: reports.Connected(ConnectedKind::System); break;
    case SwitchboardLineKind_Internal: reports.Connected(ConnectedKind::Internal); break;
    default:
        reports.Connected((info->origin & SwitchboardCallOrigin_Outgoing) ? ConnectedKind::Inbound
                                                                          : ConnectedKind::Outbound);
    }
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
        if (SameCall(entry->call.Get(), primary_.Get()))
            SetPrimary(nullptr);
        if (Entry* e = EntryOf(monitor))
            entries_.erase(entries_.begin() + (e - entries_.data()));
    }
    RecomputeMask();
}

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
        if (Platform::SUCCEEDED(e.call->get_State(&state)) && (state & 0xFF) < CCR_STATE_ONHOLD_) {
            active = &e;
            s = state;
            break;
        }
    }
    std::int32_t mask = 0;
    bool always = false;
    if (!active) {
        mask = entries_.empty() ? 0 : 64;
        always = true;
    } else if (entries_.size() >= 2) {
        mask = s == CCR_STATE_CONNECTED ? 196 : 72;
    } else {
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
    std::lock_guard g(lock_);
    return lastMask_;
}

ComPtr<IACDDistribution> CAgentLineHandler::FindDistribution(const Bstr& id)
{
    {
        std::lock_guard g(lock_);
        if (!id.IsNull())
            for (const auto* p : pending_)
                if (!p->Id().IsNull() && p->Id().View() == id.View())
                    return p->Distribution();
    }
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
    std::lock_guard g(lock_);
    return entries_.size();
}

} // namespace KELvo::Acd
