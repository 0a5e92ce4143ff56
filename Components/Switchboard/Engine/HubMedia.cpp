/*
 * Moves the members of a call hub between its switch hub and the special-line agents as calls
 * join, hold, hear tones and leave. The slots treated_, tone_ and ringback_ name the calls that
 * are outside the switch hub, and InSwitchHub is the test built on them. connected_ counts the
 * members not on hold and drives CheckTreatment, which takes a member left alone out of the mix.
 * queue_ holds the assistant requests, and ordinary members only listen while it has entries.
 * Joining and Leaving expect the hub's member list before the change, Left expects it after.
 */
#include "Components/Switchboard/Engine/HubMedia.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/SourceLineAgent.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"

namespace KELvo {

namespace {

// One pointer form serves for comparisons, set keys and stored references. CheckTreatment and
// EndRingback cast a stored pointer back to the internal interface, which is valid only because it
// was stored through this function.
ISwitchboardCall* Key(ISwitchboardCallInternal* call) { return static_cast<ISwitchboardCall*>(call); }

SpecialAgent TreatmentSource(SwitchboardCallTreatment treatment)
{
    // There is no default case: a value outside these three reaches the throw below instead of
    // picking a sound.
    switch (treatment) {
    case SwitchboardCallTreatment_Music: return SpecialAgent::Music;
    case SwitchboardCallTreatment_Ringback: return SpecialAgent::Ringback;
    case SwitchboardCallTreatment_Music2: return SpecialAgent::Music2;
    }
    ThrowComError(Platform::E_UNEXPECTED);
}

// The assistant line's call in the hub: a call of the line made by its own offer.
ComPtr<ISwitchboardCall> OfferAssistantCall(CVirtualPBX& engine, bool out, ISwitchboardCallHub* hub)
{
    // Every step up to the offer that fails gives null, which ServeQueue takes as a request
    // without an assistant and drops.
    ComPtr<IWorkingObjectPool> pool = engine.ConferenceAssistantLine(out);
    if (!pool) return nullptr;
    ComPtr<ISwitchboardLineInternal> line;
    if (Platform::FAILED(Orb::WorkingObjectPoolGet2(pool.Get(), IID_ISwitchboardLineInternal, line.PutVoid())) || !line)
        return nullptr;
    ComPtr<ISwitchboardLineLock> lockable;
    ComPtr<IUnknown> lock;
    if (Platform::FAILED(line->QueryInterface(IID_ISwitchboardLineLock, lockable.PutVoid())) || !lockable ||
        Platform::FAILED(lockable->GetLock(lock.Put())))
        return nullptr;
    SwitchboardCallInfo info{};
    info.State = CCR_STATE_UNKNOWN;
    info.lOperations = -1;
    info.MediaType = SwitchboardMediaType_Audio;
    info.Treatment = SwitchboardCallTreatment_Music;
    info.lOrigin = SwitchboardCallOrigin_Incoming;
    ComPtr<ISwitchboardCall> call;
    line->OfferCall(lock.Get(), hub, &info, Platform::Bstr(), call.Put()); // the call tells whether it came
    return call;
}

} // namespace

bool CHubMedia::Is(const SourceCall& s, ISwitchboardCallInternal* call) const { return s.call.Get() == Key(call); }

bool CHubMedia::InSwitchHub(ISwitchboardCallInternal* call) const
{
    return !Is(treated_, call) && !Is(tone_, call) && !Is(ringback_, call);
}

bool CHubMedia::IsAssistantCall(ISwitchboardCallInternal* call) const { return assistant_.Get() == Key(call); }

bool CHubMedia::IsRingbackCall(ISwitchboardCallInternal* call) const { return Is(ringback_, call); }

std::optional<HubMember> CHubMedia::Member(ISwitchboardCallInternal* call)
{
    for (const HubMember& m : host_.MediaMembers())
        if (m.call == call) return m;
    return std::nullopt;
}

void CHubMedia::AddParty(ISwitchboardCallInternal* call, bool monitor)
{
    ISwitchHub* switchHub = host_.MediaSwitchHub();
    if (!switchHub) return;
    ComPtr<IResourceGroup> group = call->GetResourceGroup();
    if (!group) return; // a call without media is no party
    // A switch hub may refuse a group it holds already: a new mode replaces the party.
    if (!inMixer_.insert(Key(call)).second) switchHub->RemoveParty(group.Get());
    const std::int64_t started = ModulePerformanceCounter();
    switchHub->AddParty(group.Get(), monitor ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE); // not examined
    // The divisor is the number of ticks in a millisecond, and the rest is cut off. At 10,000,000
    // ticks a second it would be 10,000, so 25,000 ticks are stored as 2.
    const auto ms = static_cast<std::int32_t>((ModulePerformanceCounter() - started) / (kPerformanceFrequency / 1000));
    // Joining and Unheld raise connected_ only after this call, so 0 here means that the first
    // party is being added and 1 the second.
    if (connected_ == 0)
        StoreCounter(EngineCounter::FirstPartyAddTime, ms);
    else if (connected_ == 1)
        StoreCounter(EngineCounter::SecondPartyAddTime, ms);
}

void CHubMedia::RemoveParty(ISwitchboardCallInternal* call)
{
    ISwitchHub* switchHub = host_.MediaSwitchHub();
    // The entry goes even when there is no switch hub or no group, so that the next AddParty
    // counts as a first add and does not try to remove the party again.
    inMixer_.erase(Key(call));
    if (!switchHub) return;
    ComPtr<IResourceGroup> group = call->GetResourceGroup();
    if (group) switchHub->RemoveParty(group.Get()); // not examined
}

std::optional<SpecialAgent> CHubMedia::Attach(ISwitchboardCallInternal* call, SpecialAgent which)
{
    CVirtualPBX* engine = host_.MediaEngine();
    if (!engine) return std::nullopt;
    ComPtr<ISwitchboardSourceLineAgentInternal> agent = engine->SourceLineAgent(which);
    if (!agent) return std::nullopt;
    try {
        agent->Attach(call->GetResourceGroup().Get());
    } catch (const ComError&) {
        // The agent counted the listener: its detach follows when the call stops listening.
    }
    return which;
}

void CHubMedia::Detach(ISwitchboardCallInternal* call, std::optional<SpecialAgent> which)
{
    CVirtualPBX* engine = host_.MediaEngine();
    // The source is empty when Attach found no engine or agent, or when a virtual or spy call was
    // given no sound. Nothing is detached then.
    if (!which || !engine) return;
    ComPtr<ISwitchboardSourceLineAgentInternal> agent = engine->SourceLineAgent(*which);
    if (!agent) return;
    try {
        agent->Detach(call->GetResourceGroup().Get());
    } catch (const ComError&) {
    }
}

void CHubMedia::AllListenOnly()
{
    // Held members and those hearing a special line stay out of the switch hub.
    for (const HubMember& m : host_.MediaMembers())
        if (!m.held && InSwitchHub(m.call)) AddParty(m.call, true);
}

void CHubMedia::RestoreMembers()
{
    // AddParty removes and adds again a party it already knows, so members whose mode stays the
    // same are cycled through the switch hub too.
    for (const HubMember& m : host_.MediaMembers())
        if (!m.held && InSwitchHub(m.call)) AddParty(m.call, m.muted);
}

void CHubMedia::ServeQueue()
{
    // The front request stays in the queue while its assistant call is in the hub, and Left pops
    // it when that call goes. Until then a further join or leave finds the queue filled and only
    // appends its own entry.
    while (!queue_.empty()) {
        ComPtr<ISwitchboardCall> call;
        if (CVirtualPBX* engine = host_.MediaEngine()) {
            placing_ = true;
            const bool out = queue_.front() == 1;
            ISwitchboardCallHub* hub = host_.MediaHub();
            // The flag is set before the lock is left: the assistant call joins through Joining,
            // and placing_ keeps that join from queuing a request of its own and from being made
            // listen-only.
            host_.UnlockHub();
            try {
                call = OfferAssistantCall(*engine, out, hub);
            } catch (const ComError&) {
                // An assistant line that cannot be reached yields no assistant call.
            }
            host_.RelockHub();
            placing_ = false;
        }
        // The call may have come and gone while the hub lock was left.
        bool member = false;
        if (call)
            for (const HubMember& m : host_.MediaMembers()) member = member || Key(m.call) == call.Get();
        if (member) {
            assistant_ = call;
            return;
        }
        // Nobody would end this request: drop it, or the members would stay listen-only.
        queue_.pop_front();
        if (queue_.empty()) RestoreMembers();
    }
}

void CHubMedia::Joining(ISwitchboardCallInternal* call, bool muted, bool held)
{
    // The count does not include the joining call yet. With two ordinary calls present the third
    // one makes a conference and asks for the assistant; with one present, the second is simply
    // added.
    if (!call->IsVirtual() && !call->IsSpy() && host_.OrdinaryCount() >= 2 && !placing_) {
        const bool first = queue_.empty();
        queue_.push_back(0);
        // Only the request that finds the queue empty starts serving. ServeQueue may drop it at
        // once, so the queue is looked at again before the newcomer is made listen-only.
        if (first) {
            AllListenOnly();
            ServeQueue();
        }
        if (!queue_.empty()) muted = true; // listen-only while the assistant speaks
    }
    if (!held) {
        AddParty(call, muted);
        ++connected_;
    }
}

void CHubMedia::Leaving(ISwitchboardCallInternal* call, bool held)
{
    // A call in one of the three slots was taken out of the switch hub when it entered the slot,
    // so it is detached from its agent instead of being removed as a party.
    bool outside = false;
    if (Is(treated_, call)) {
        Detach(call, treated_.source);
        treated_ = {};
        outside = true;
    }
    if (Is(tone_, call)) {
        Detach(call, tone_.source);
        tone_ = {};
        outside = true;
    }
    if (Is(ringback_, call)) {
        Detach(call, ringback_.source);
        ringback_ = {};
        outside = true;
    }
    if (!held) {
        if (!outside) RemoveParty(call);
        --connected_;
    }
    // The set holds plain addresses without a reference. An entry left behind would make a later
    // call at the same address look like a party already added.
    inMixer_.erase(Key(call));
}

void CHubMedia::Left(ISwitchboardCallInternal* call)
{
    if (IsAssistantCall(call)) {
        assistant_ = nullptr;
        if (!queue_.empty()) queue_.pop_front();
        // With requests left the members stay listen-only and the next one is served. With none
        // left they get their own muted flags back.
        if (queue_.empty())
            RestoreMembers();
        else
            ServeQueue();
    } else if (host_.OrdinaryCount() > 1 && !call->IsVirtual() && !call->IsSpy()) {
        // The count no longer includes the call that left: going from three ordinary calls to two
        // asks for the assistant, going from two to one does not.
        const bool first = queue_.empty();
        queue_.push_back(1);
        if (first) {
            AllListenOnly();
            ServeQueue();
        }
    }
    CheckTreatment();
}

void CHubMedia::CheckTreatment()
{
    const std::vector<HubMember> members = host_.MediaMembers();
    // With members A and B and B on hold, connected_ is 1 and the list has 2 entries, so A is
    // alone and gets the treatment. A hub with a single member is left as it is.
    if (connected_ == 1 && members.size() >= 2 && !treated_) {
        const HubMember* alone = nullptr;
        for (const HubMember& m : members)
            if (!m.held) {
                alone = &m;
                break;
            }
        if (!alone) return;
        ISwitchboardCallInternal* call = alone->call;
        RemoveParty(call);
        treated_.call = ComPtr<ISwitchboardCall>(Key(call));
        // A virtual or spy call hears no sound, but it is still recorded as treated and told of
        // the remote hold, so the branch below undoes both alike.
        if (!call->IsVirtual() && !call->IsSpy()) {
            // The one other member that is no spy call; with none or several, music.
            ISwitchboardCallInternal* peer = nullptr;
            int others = 0;
            for (const HubMember& m : members)
                if (m.call != call && !m.call->IsSpy()) {
                    peer = m.call;
                    ++others;
                }
            treatment_ = SwitchboardCallTreatment_Music;
            // With A alone and only B holding, B's own treatment is used. With B and C both
            // holding, others is 2 and the music set above stays.
            if (others == 1)
                if (HRESULT hr = peer->get_Treatment(&treatment_); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
            treated_.source = Attach(call, TreatmentSource(treatment_));
        }
        call->PostRemoteHold();
    } else if ((connected_ != 1 || members.size() < 2) && treated_) {
        ISwitchboardCallInternal* call = static_cast<ISwitchboardCallInternal*>(treated_.call.Get());
        // The local copy keeps the call alive to the end of the branch. The field is cleared by
        // hand because an optional that was moved from still counts as filled.
        const SourceCall was = std::move(treated_);
        treated_ = {};
        call->PostRemoteUnhold();
        Detach(call, was.source);
        // A treated member that has been put on hold since stays out of the switch hub.
        if (std::optional<HubMember> m = Member(call); m && !m->held)
            AddParty(call, IsAssistantCall(call) ? false : (queue_.empty() ? m->muted : true));
    }
}

void CHubMedia::Muted(const HubMember& member)
{
    // While requests are queued the new flag is not applied here; RestoreMembers reads it from the
    // hub once the queue is done.
    if (!member.held && queue_.empty() && InSwitchHub(member.call)) AddParty(member.call, member.muted);
}

void CHubMedia::Held(ISwitchboardCallInternal* call)
{
    if (InSwitchHub(call)) RemoveParty(call);
    // Going from 2 to 1 here lets the check below treat the remaining member. Going from 1 to 0
    // ends the treatment of the member that was alone.
    --connected_;
    CheckTreatment();
}

void CHubMedia::Unheld(const HubMember& member)
{
    if (InSwitchHub(member.call)) AddParty(member.call, queue_.empty() ? member.muted : true);
    ++connected_;
    CheckTreatment();
}

void CHubMedia::StartTone(ISwitchboardCallInternal* call, bool error)
{
    if (tone_) ThrowComError(Platform::E_UNEXPECTED);
    // Ending the ringback may put the call back into the switch hub, so this has to come before
    // RemoveParty. The tone slot is filled only after both.
    if (Is(ringback_, call)) EndRingback();
    RemoveParty(call);
    tone_.call = ComPtr<ISwitchboardCall>(Key(call));
    errorTone_ = error;
    tone_.source = Attach(call, error ? SpecialAgent::Error : SpecialAgent::Disconnection);
}

void CHubMedia::StartRingback(ISwitchboardCallInternal* call)
{
    if (ringback_) return;
    RemoveParty(call);
    ringback_.call = ComPtr<ISwitchboardCall>(Key(call));
    if (!call->IsVirtual()) ringback_.source = Attach(call, SpecialAgent::Ringback);
}

void CHubMedia::EndRingback()
{
    if (!ringback_) return;
    ISwitchboardCallInternal* call = static_cast<ISwitchboardCallInternal*>(ringback_.call.Get());
    const SourceCall was = std::move(ringback_);
    // The slot must be empty before InSwitchHub is asked below, or the call would still count as
    // outside and would not be added again.
    ringback_ = {};
    Detach(call, was.source);
    if (std::optional<HubMember> m = Member(call); m && !m->held && InSwitchHub(call)) AddParty(call, m->muted);
}

// The move empties the member as it returns the reference; a plain return would copy it and leave
// the hub holding the call.
ComPtr<ISwitchboardCall> CHubMedia::Idle() { return std::move(assistant_); }

} // namespace KELvo
