// The media side of a call hub: which members are parties of its switch hub and how
// (talking or listen-only), the member left alone while the others hold (connected to the
// holder's treatment instead), the disconnection and error tones, ringback, and the
// conference assistant that is brought in whenever a party joins or leaves a conference.
// The hub keeps the membership; this part is called from its steps, under the hub lock.
//
// Lock order: the hub lock, then a special line agent's lock (attach and detach), then
// the lock of the agent's own special-call hub. The conference assistant step leaves the
// hub lock while it places the assistant call (the call joins this hub on its own) and
// takes it again; the placing flag keeps the other steps from starting a second request.
#pragma once
#include "Components/Switchboard/Engine/CallInternal.h"

#include <deque>
#include <optional>
#include <set>
#include <vector>

namespace KELvo {

enum class SpecialAgent : std::size_t;

// A member as the hub keeps it.
struct HubMember {
    ISwitchboardCallInternal* call = nullptr;
    bool muted = false;
    bool held = false;
};

// What the media part asks of its hub; every answer is read under the hub lock.
class IHubMediaHost {
public:
    virtual ISwitchHub* MediaSwitchHub() = 0;
    // Null for a hub that has gone idle, and for hubs built without an engine (tests of the
    // hub alone): those mix their switch hub but reach no special line.
    virtual CVirtualPBX* MediaEngine() = 0;
    // The members in joining order.
    virtual std::vector<HubMember> MediaMembers() = 0;
    virtual std::uint32_t OrdinaryCount() = 0;
    virtual ISwitchboardCallHub* MediaHub() = 0;
    // Leaves the hub lock, once held, and takes it again.
    virtual void UnlockHub() = 0;
    virtual void RelockHub() = 0;

protected:
    ~IHubMediaHost() = default;
};

class CHubMedia {
public:
    explicit CHubMedia(IHubMediaHost& host) : host_(host) {}

    // Join, before the hub's bookkeeping: the switch hub and conference-assistant part.
    void Joining(ISwitchboardCallInternal* call, bool muted, bool held);
    // Leave, before the hub's bookkeeping: tones, ringback, treatment and switch hub.
    void Leaving(ISwitchboardCallInternal* call, bool held);
    // Leave, after the bookkeeping and the events, when the hub stays: the assistant's end
    // or a new request, then the treatment check.
    void Left(ISwitchboardCallInternal* call);
    // After every join, leave, hold and unhold.
    void CheckTreatment();

    bool IsAssistantCall(ISwitchboardCallInternal* call) const;
    // The member's new muted flag (already stored by the hub).
    void Muted(const HubMember& member);
    void Held(ISwitchboardCallInternal* call);
    void Unheld(const HubMember& member);
    void StartTone(ISwitchboardCallInternal* call, bool error);
    void StartRingback(ISwitchboardCallInternal* call);
    void EndRingback();
    bool IsRingbackCall(ISwitchboardCallInternal* call) const;

    // The hub went idle: the assistant call, to release outside the hub lock.
    ComPtr<ISwitchboardCall> Idle();

private:
    struct SourceCall {
        ComPtr<ISwitchboardCall> call;
        std::optional<SpecialAgent> source; // the agent it was attached to, if any
        explicit operator bool() const { return static_cast<bool>(call); }
    };

    bool Is(const SourceCall& s, ISwitchboardCallInternal* call) const;
    bool InSwitchHub(ISwitchboardCallInternal* call) const;
    std::optional<HubMember> Member(ISwitchboardCallInternal* call);
    void AddParty(ISwitchboardCallInternal* call, bool monitor);
    void RemoveParty(ISwitchboardCallInternal* call);
    // Attaches to the agent's sound; the result is not examined.
    std::optional<SpecialAgent> Attach(ISwitchboardCallInternal* call, SpecialAgent which);
    void Detach(ISwitchboardCallInternal* call, std::optional<SpecialAgent> which);
    // Every member in the switch hub becomes listen-only (an assistant request starts).
    void AllListenOnly();
    // The queue is done: every member in the switch hub talks with its own muted flag again.
    void RestoreMembers();
    // Serves the front request; a request that yields no assistant call is dropped at once.
    void ServeQueue();

    IHubMediaHost& host_;
    std::set<ISwitchboardCall*> inMixer_; // members this hub made parties of its switch hub
    std::int32_t connected_ = 0; // members added to the switch hub as parties
    SourceCall treated_;
    SwitchboardCallTreatment treatment_ = SwitchboardCallTreatment_Music;
    SourceCall tone_;
    bool errorTone_ = false;
    SourceCall ringback_;
    std::deque<std::int32_t> queue_; // 0: a party joined, 1: a party left
    ComPtr<ISwitchboardCall> assistant_;
    bool placing_ = false;
};

} // namespace KELvo
