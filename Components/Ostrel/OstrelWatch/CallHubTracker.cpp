#include "Components/Ostrel/OstrelWatch/CallHubTracker.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Registry/Text.h"

#include <algorithm>
#include <cmath>

namespace KELvo::Ostrel {

using Platform::HRESULT;

namespace {

constexpr double kSecondsPerDay = 86400.0;

std::string Utf8(const Bstr& text) { return text.Utf8(); }

std::u16string Lower(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

// Whole seconds from one date to a later one; 0 when it is not later.
std::int32_t SecondsBetween(double from, double to)
{
    return to > from ? static_cast<std::int32_t>((to - from) * kSecondsPerDay + 1e-6) : 0;
}

class CRetryTask final : public CTask {
public:
    CRetryTask(CCallHubTracker* tracker, std::int64_t sequence) : tracker_(tracker), sequence_(sequence) {}
    void Run() override { tracker_->RetryTimer(sequence_); }

private:
    ComPtr<CCallHubTracker> tracker_;
    std::int64_t sequence_;
};

} // namespace

CCallHubTracker::CCallHubTracker(ITrackerEngine& engine, std::shared_ptr<const RuleSet> allowed,
                                 std::shared_ptr<const RuleSet> denied, std::int32_t hubId)
    : baseDate_(Platform::CurrentLocalDate()), baseTick_(ModuleTickCount()), engine_(engine), keepEngine_(engine.Owner()), allowed_(std::move(allowed)), denied_(std::move(denied))
{
    conversation_.hubNumber = hubId;
}

double CCallHubTracker::EventTime() const
{
    return baseDate_ + static_cast<std::uint32_t>(ModuleTickCount() - baseTick_) / (kSecondsPerDay * 1000.0);
}

void CCallHubTracker::Start(ISwitchboardCallHub* hub)
{
    std::lock_guard guard(engine_.Lock());
    hub_ = hub;
    CheckComResult(hub->QueryInterface(Platform::IConnectionPointContainer::iid, container_.PutVoid()));
    cookie_ = AdviseConnectionPoint(container_.Get(), ISwitchboardCallHubEventNotification::iid,
                                    static_cast<ISwitchboardCallHubEventNotification*>(this));
    engine_.RegisterHub(hub, this);
    // Calls that joined before the subscription are told of by no event: taken from the hub.
    // Their events still queued find them taken already.
    ComPtr<ISwitchboardCalls> calls;
    CheckComResult(hub->get_Calls(calls.Put()));
    std::int32_t count = 0;
    CheckComResult(calls->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ISwitchboardCall> call;
        SwitchboardCallInfo info;
        if (calls->get_Item(i, call.Put()) < 0 || !call || call->get_Info(&info) < 0) continue;
        AddCall(call.Get(), &info);
    }
    // A hub that went idle before the subscription tells nobody any more: it ends here.
    SwitchboardCallHubState state = SwitchboardCallHubState_Active;
    if (hub->get_State(&state) >= 0 && state == SwitchboardCallHubState_Idle && !finished_) Finish(EventTime());
}

std::int32_t CCallHubTracker::ClassOf(std::int32_t state)
{
    if (state & 0x30) return 0;
    if (state & 0x40) return 1;
    if (state & 0x80) return 2;
    return 3;
}

HRESULT CCallHubTracker::OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    return Platform::ComBoundary([&] {
        AddCall(call, info);
        return Platform::S_OK;
    });
}

void CCallHubTracker::AddCall(ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    {
        // A call that has ended already never becomes a party: no event would remove it.
        if (!call || !info || (info->lOrigin & 0x200) || (info->State & 0x100)) return;
        ComPtr<ISwitchboardLine> line;
        CheckComResult(call->get_Parent(line.Put()));
        if (!line) return;
        Bstr name;
        SwitchboardLineKind kind{};
        CheckComResult(line->get_Name(&name));
        CheckComResult(line->get_Kind(&kind));
        Bstr ownerId, ownerName;
        engine_.GetLineOwner(name, ownerId, ownerName);
        if (!IsWatchedLine(kind, name.View())) return;
        ComPtr<Platform::IUnknown> key;
        CheckComResult(call->QueryInterface(Platform::IID_IUnknown, key.PutVoid()));
        std::lock_guard guard(engine_.Lock());
        if (finished_ || parties_.count(key.Get())) return;
        const double now = EventTime();
        ++sequence_;
        Party party;
        party.call = call;
        party.rule.partyNumber = ++partyCounter_;
        party.rule.lineName = std::u16string(name.View());
        party.rule.ownNumber = std::u16string(info->strThisID.View());
        party.rule.userId = Lower(ownerId.View());
        party.rule.lineKind = kind;
        party.rule.origin = (info->lOrigin & 0x100) == 0;
        party.rule.stateClass = ClassOf(info->State);
        party.lastClass = party.rule.stateClass;
        party.start = party.lastChange = now;
        PartyRecord& r = party.record;
        r.name = Utf8(info->strThisIDName);
        r.number = Utf8(info->strThisID);
        r.line = Utf8(name);
        if (!ownerId.View().empty()) {
            r.userId = Platform::Registry::Text::Utf16ToUtf8Lossy(party.rule.userId);
            r.userName = Utf8(ownerName);
        }
        r.callGuid = Utf8(info->strGuid);
        r.incoming = party.rule.origin;
        r.lineKind = kind;
        r.created = r.lastChange = sequence_;
        if (party.rule.stateClass == 1) r.connectedDate = now;
        parties_.emplace(key.Get(), std::move(party));
        RefreshQueues();
        Decide(now);
    }
}

void CCallHubTracker::UpdateState(Party& party, std::int32_t state, double now)
{
    const std::int32_t cls = ClassOf(state);
    party.record.lastChange = sequence_;
    if (cls == 1 && party.record.connectedDate == 0) party.record.connectedDate = now;
    if (cls != party.lastClass) {
        if (party.lastClass < 3) party.seconds[party.lastClass] += SecondsBetween(party.lastChange, now);
        party.lastChange = now;
        party.lastClass = cls;
    }
    party.rule.stateClass = cls;
    party.record.secondsConnected = party.seconds[1];
}

void CCallHubTracker::RemoveParty(Platform::IUnknown* key, double now)
{
    auto it = parties_.find(key);
    if (it == parties_.end()) return;
    UpdateState(it->second, 0x100, now);
    conversation_.parties[it->second.rule.partyNumber] = it->second.record;
    parties_.erase(it);
}

HRESULT CCallHubTracker::OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall* call, CCR_STATE state)
{
    return Platform::ComBoundary([&] {
        if (!call) return Platform::S_OK;
        ComPtr<Platform::IUnknown> key;
        CheckComResult(call->QueryInterface(Platform::IID_IUnknown, key.PutVoid()));
        std::lock_guard guard(engine_.Lock());
        auto it = parties_.find(key.Get());
        if (finished_ || it == parties_.end()) return Platform::S_OK;
        const double now = EventTime();
        ++sequence_;
        UpdateState(it->second, state, now);
        if (state & 0x100)
            RemoveParty(key.Get(), now);
        else if (state == 0x40)
            RefreshQueues();
        Decide(now);
        return Platform::S_OK;
    });
}

HRESULT CCallHubTracker::OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall* call)
{
    return Platform::ComBoundary([&] {
        if (!call) return Platform::S_OK;
        ComPtr<Platform::IUnknown> key;
        CheckComResult(call->QueryInterface(Platform::IID_IUnknown, key.PutVoid()));
        std::lock_guard guard(engine_.Lock());
        if (finished_ || !parties_.count(key.Get())) return Platform::S_OK;
        const double now = EventTime();
        ++sequence_;
        RemoveParty(key.Get(), now);
        Decide(now);
        return Platform::S_OK;
    });
}

HRESULT CCallHubTracker::OnIdle(ISwitchboardCallHub*)
{
    return Platform::ComBoundary([&] {
        std::lock_guard guard(engine_.Lock());
        if (!finished_) Finish(EventTime());
        return Platform::S_OK;
    });
}

HRESULT CCallHubTracker::OnDataChanged(ISwitchboardCallHub*, const Bstr&) { return Platform::S_OK; }

void CCallHubTracker::Finish(double now)
{
    finished_ = true;
    ++sequence_;
    while (!parties_.empty()) RemoveParty(parties_.begin()->first, now);
    KillModuleTimer(retryTimer_);
    retryTimer_ = 0;
    if (segmentState_ == 1 || segmentState_ == 2) StopRecording(now);
    ComPtr<CCallHubTracker> keep(this); // the engine's reference goes with the hub
    ComPtr<ISwitchboardCallHub> hub = std::move(hub_);
    engine_.UnregisterHub(hub.Get());
    engine_.SaveConversation(conversation_);
    if (container_) {
        try {
            UnadviseConnectionPoint(container_.Get(), ISwitchboardCallHubEventNotification::iid, cookie_);
        } catch (const Platform::ComError&) {
            // The hub has gone already.
        }
        container_ = nullptr;
    }
    keepEngine_ = nullptr;
}

void CCallHubTracker::RefreshQueues()
{
    for (auto& [key, party] : parties_) {
        PartyRecord& r = party.record;
        if (!r.sessionId.empty()) continue;
        Bstr data;
        if (party.call->get_Data(&data) < 0) continue;
        const std::u16string_view text = data.View();
        const std::size_t at = text.find(u"CustomerSessionID");
        if (at == std::u16string_view::npos) continue;
        const std::size_t brace = text.find(u'{', at);
        if (brace == std::u16string_view::npos || text.size() - brace < 38) continue;
        const Bstr session(text.substr(brace, 38));
        r.sessionId = Utf8(session);
        Acd::IACDConnection* distributor = engine_.GetCallDistributor();
        if (!distributor) continue;
        ComPtr<Acd::IACDCustomerSession> customer;
        ComPtr<Acd::IACDQueue> queue;
        Bstr id, name;
        if (distributor->GetCustomerSessionByID(session, customer.Put()) < 0 || !customer ||
            customer->get_Queue(queue.Put()) < 0 || !queue || queue->get_QueueID(&id) < 0 ||
            queue->get_DisplayName(&name) < 0)
            continue;
        r.queueId = Utf8(id);
        r.queueName = Utf8(name);
    }
}

int CCallHubTracker::Evaluate()
{
    bool denied = false, allowed = false, virtualAllowed = false;
    int connectedReal = 0, connectedVirtual = 0, held = 0;
    std::int32_t marks = 0, kinds = 0;
    std::vector<const Party*> ordered;
    for (const auto& [key, party] : parties_) ordered.push_back(&party);
    std::sort(ordered.begin(), ordered.end(),
              [](const Party* a, const Party* b) { return a->rule.partyNumber < b->rule.partyNumber; });
    for (const Party* party : ordered) {
        const RuleParty& p = party->rule;
        const bool real = p.lineKind == 0 || p.lineKind == 1;
        if (IsPartyListed(*denied_, p)) {
            denied = true;
            break;
        }
        if (IsPartyListed(*allowed_, p)) (real ? allowed : virtualAllowed) = true;
        if (p.stateClass == 1) ++(real ? connectedReal : connectedVirtual);
        if (p.stateClass == 2) ++held;
        std::int32_t mark = 0;
        if (party->call->get_AppSpecific(&mark) < 0) mark = 0;
        if (mark == 0)
            kinds |= p.lineKind == 0 ? 1 : p.lineKind == 1 ? 2 : 0;
        else
            marks |= mark;
    }
    if (marks & kinds) allowed = true;
    int verdict;
    const int connected = connectedReal + connectedVirtual;
    if (denied)
        verdict = 0;
    else if ((allowed && connectedReal >= 2) || (virtualAllowed && connectedReal >= 1))
        verdict = 1;
    else if (held >= 1 && connected < 2)
        verdict = 2;
    else if (connected < 2)
        verdict = 0;
    else
        verdict = 3;
    if (verdict == 1 || verdict == 3) {
        RuleParties set;
        for (const Party* party : ordered) set.push_back(&party->rule);
        if (CallMatches(denied_->general, set))
            verdict = 0;
        else if (verdict == 3)
            verdict = CallMatches(allowed_->general, set) ? 1 : 0;
    }
    return verdict;
}

void CCallHubTracker::Decide(double now)
{
    const int verdict = Evaluate();
    if (verdict == 0 && (segmentState_ == 1 || segmentState_ == 2)) {
        StopRecording(now);
    } else if (verdict == 1 && segmentState_ == 0) {
        StartRecording(now);
    } else if (verdict == 1 && segmentState_ == 2) {
        CheckComResult(recorder_->Unhold());
        pausedSeconds_ += (now - pausedAt_) * kSecondsPerDay;
        segmentState_ = 1;
    } else if (verdict == 2 && segmentState_ == 1) {
        CheckComResult(recorder_->Hold(static_cast<CCR_ONHOLD>(0)));
        pausedAt_ = now;
        segmentState_ = 2;
    }
}

void CCallHubTracker::StartRecording(double now)
{
    ComPtr<ISwitchboardCalls> calls;
    CheckComResult(hub_->get_Calls(calls.Put()));
    std::int32_t count = 0;
    CheckComResult(calls->get_Count(&count));
    ComPtr<ISwitchboardCall> chosen, lastInternal, firstVirtual;
    for (std::int32_t i = 0; i < count && !chosen; ++i) {
        ComPtr<ISwitchboardCall> call;
        CheckComResult(calls->get_Item(i, call.Put()));
        CCR_STATE state{};
        CheckComResult(call->get_State(&state));
        if (!(state & 0x40)) continue;
        ComPtr<ISwitchboardLine> line;
        CheckComResult(call->get_Parent(line.Put()));
        SwitchboardLineKind kind{};
        CheckComResult(line->get_Kind(&kind));
        if (kind == 1)
            chosen = call;
        else if (kind == 0)
            lastInternal = call;
        else if (kind == 2 && !firstVirtual)
            firstVirtual = call;
    }
    if (!chosen) chosen = lastInternal ? lastInternal : firstVirtual;
    if (!chosen) return;
    SwitchboardPlaceCallParams params{};
    params.MediaType = static_cast<SwitchboardMediaType>(1);
    params.lFlags = 0x22;
    std::string fileName;
    engine_.PrepareRecording(now, conversation_.hubNumber, params.strData, fileName);
    ComPtr<ISwitchboardCall> recorder;
    const HRESULT hr = chosen->NoHoldConference(engine_.GetRecorderAddress(), &params, recorder.Put());
    if (hr >= 0 && recorder) {
        recorder_ = recorder;
        segmentState_ = 1;
        segment_ = RecordingSegment{};
        segment_.fileName = fileName;
        segment_.start = now;
        segment_.startSequence = sequence_;
        pausedSeconds_ = 0;
        OstrelCounters().Increment(Counter::RecordingsInProgress);
        OstrelCounters().Store(Counter::RecordingMark, -1);
        if (startAttempts_ != 0) {
            OstrelCounters().Increment(Counter::RecordingsAfterRetry);
            startAttempts_ = 0;
        }
        return;
    }
    std::uint32_t delay = 0;
    if (engine_.CanRetry(++startAttempts_, conversation_.hubNumber, delay)) {
        KillModuleTimer(retryTimer_);
        retryTimer_ = SetModuleTimer(delay, std::make_unique<CRetryTask>(this, sequence_), true);
    } else {
        OstrelCounters().Increment(Counter::RecorderRetriesGivenUp);
    }
}

void CCallHubTracker::StopRecording(double now)
{
    ComPtr<ISwitchboardCall> recorder = std::move(recorder_);
    if (segmentState_ == 2) pausedSeconds_ += (now - pausedAt_) * kSecondsPerDay;
    segmentState_ = 0;
    const double seconds = (now - segment_.start) * kSecondsPerDay - pausedSeconds_;
    segment_.duration = seconds > 0 ? static_cast<std::int32_t>(std::lround(seconds)) : 0;
    segment_.endSequence = sequence_;
    conversation_.segments.push_back(segment_);
    OstrelCounters().Decrement(Counter::RecordingsInProgress);
    OstrelCounters().Store(Counter::RecordingMark, -1);
    if (recorder) CheckComResult(recorder->Disconnect(static_cast<CCR_DISCONNECT>(0)));
}

void CCallHubTracker::RetryTimer(std::int64_t sequence)
{
    std::lock_guard guard(engine_.Lock());
    retryTimer_ = 0;
    if (finished_) return;
    if (sequence != sequence_) {
        OstrelCounters().Increment(Counter::StaleRetryTimers);
        return;
    }
    try {
        Decide(EventTime());
    } catch (const Platform::ComError&) {
        // No caller to hand it to: the next event decides again.
    }
}

int CCallHubTracker::Verdict()
{
    std::lock_guard guard(engine_.Lock());
    return Evaluate();
}

int CCallHubTracker::SegmentState()
{
    std::lock_guard guard(engine_.Lock());
    return segmentState_;
}

std::size_t CCallHubTracker::PartyCount()
{
    std::lock_guard guard(engine_.Lock());
    return parties_.size();
}

} // namespace KELvo::Ostrel
