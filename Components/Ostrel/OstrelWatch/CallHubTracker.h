// One call hub followed for recording: its watched calls as parties, the decision after
// every hub event whether the conversation is recorded, paused or not, the recorder call
// conferenced in for it (retried on the module's timers when it fails to start) and, when
// the hub goes idle, the finished conversation handed to the engine. Every event and timer
// takes the engine lock, which is held while the tracker calls the virtual PBX: the PBX
// never calls a subscriber on the raising thread, so those calls cannot meet their own
// events under it.
#pragma once
#include "Components/Ostrel/OstrelWatch/RecordingEngine.h"

#include <cstdint>
#include <map>
#include <memory>

namespace KELvo::Ostrel {

class CCallHubTracker final : public Platform::ComObject<CCallHubTracker, ISwitchboardCallHubEventNotification> {
public:
    CCallHubTracker(ITrackerEngine& engine, std::shared_ptr<const RuleSet> allowed,
                    std::shared_ptr<const RuleSet> denied, std::int32_t hubId);
    // Advises itself to the hub's events and registers with the engine; raises a failure.
    void Start(ISwitchboardCallHub* hub);

    HRESULT OnCallAdded(ISwitchboardCallHub* hub, ISwitchboardCall* call, const SwitchboardCallInfo* info) override;
    HRESULT OnCallStateChanged(ISwitchboardCallHub* hub, ISwitchboardCall* call, CCR_STATE state) override;
    HRESULT OnCallRemoved(ISwitchboardCallHub* hub, ISwitchboardCall* call) override;
    HRESULT OnIdle(ISwitchboardCallHub* hub) override;
    HRESULT OnDataChanged(ISwitchboardCallHub* hub, const Bstr& data) override;

    // The retry timer's entry.
    void RetryTimer(std::int64_t sequence);

    // For the tests: the verdict of the current parties (0 none, 1 record, 2 pause, 3 rules
    // decide, resolved as the decision does) and the recording state (0, 1 recording, 2 paused).
    int Verdict();
    int SegmentState();
    std::size_t PartyCount();

private:
    struct Party {
        RuleParty rule;
        PartyRecord record;
        double start = 0, lastChange = 0;
        std::int32_t seconds[3] = {0, 0, 0};
        std::int32_t lastClass = 3;
        ComPtr<ISwitchboardCall> call;
    };

    static std::int32_t ClassOf(std::int32_t state);
    void AddCall(ISwitchboardCall* call, const SwitchboardCallInfo* info);
    void UpdateState(Party& party, std::int32_t state, double now);
    void RemoveParty(Platform::IUnknown* key, double now);
    void RefreshQueues();
    void Decide(double now);
    int Evaluate();
    void StartRecording(double now);
    void StopRecording(double now);
    void Finish(double now);
    // Local time on the module's clock: the date the tracker was made, moved on by the
    // clock's ticks since.
    double EventTime() const;

    const double baseDate_;
    const std::uint32_t baseTick_;
    ITrackerEngine& engine_;
    ComPtr<Platform::IUnknown> keepEngine_;
    std::shared_ptr<const RuleSet> allowed_, denied_;
    std::map<Platform::IUnknown*, Party> parties_;
    std::int32_t partyCounter_ = 0;
    std::int64_t sequence_ = 0;
    int segmentState_ = 0;
    RecordingSegment segment_;
    double pausedAt_ = 0;
    double pausedSeconds_ = 0;
    ConversationRecord conversation_;
    ComPtr<ISwitchboardCall> recorder_;
    std::int32_t startAttempts_ = 0;
    ComPtr<ISwitchboardCallHub> hub_;
    ComPtr<Platform::IConnectionPointContainer> container_;
    Platform::DWORD cookie_ = 0;
    std::uint32_t retryTimer_ = 0;
    bool finished_ = false;
};

} // namespace KELvo::Ostrel
