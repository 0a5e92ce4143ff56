// The agent's line as its session's connector hears it: the calls on the agent's private
// line with a call-hub monitor each, the call the agent's operations act on, and from the
// line's and the monitors' events what the distributor and the desktop learn of the agent
// (the session's state and availability, the parties added and offered, the connection's
// description, the operations the agent may use now). Customer sessions connected to the
// agent are kept for a second, so that the monitors of the agent's new calls find their
// distributions without asking the distributor again.
#pragma once
#include "Components/Acd/AgentWatch/CallHubMonitor.h"
#include "Components/Acd/AgentWatch/SessionHandler.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace KELvo::Acd {

// The mark of the calls the module places for the agent (a consultation among them).
inline constexpr char16_t kAgentCallCreator[] = u"{59E4E4B9-B49D-45a0-8F79-C4FCE3069764}";
// The key under which a recording call is kept on the call it records.
inline constexpr char16_t kRecordingCallKey[] = u"{F6477794-D53B-44a2-A0C1-58C870E76828}";

class CPendingDistribution;

class CAgentLineHandler final : public Platform::ComObject<CAgentLineHandler, Platform::IUnknown>,
                                public CCallOperations {
public:
    using HRESULT = Platform::HRESULT;

    // The owner is held until Detach, so that it outlives every report made to it.
    CAgentLineHandler(Platform::Bstr recordAssistant, Platform::Bstr dialAssistantLine, CAgentSessionHandler* owner,
                      Platform::ComPtr<CAgentSessionHandler> ownerReference,
                      Platform::ComPtr<IWorkingObjectPool> beforeConnectBlock);
    ~CAgentLineHandler() override;

    // The session ended: no more reports, and the monitors stop listening.
    void Detach() noexcept;

    // The agent's line events the connector hands on.
    HRESULT OnShutdown();
    HRESULT OnRingModeChanged(std::int32_t mode);
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL busy);
    HRESULT OnInitSwitchboardLine(std::int32_t mode, SwitchboardLineState state, Platform::VARIANT_BOOL busy,
                                  Platform::VARIANT_BOOL dnd);
    HRESULT OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info);
    HRESULT OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t operations);

    // What the call-hub monitors ask of the handler.
    Platform::ComPtr<IACDDistribution> FindDistribution(const Platform::Bstr& customerSessionId);
    void PartyChanged(CCallHubMonitor* monitor);
    void AddCall(CCallHubMonitor* monitor, ISwitchboardCall* call);
    // Reasons: 0 the call left the line or the monitor stopped, 2 the call ended by a transfer.
    void MonitorDetached(CCallHubMonitor* monitor, std::int32_t reason);
    Platform::Bstr RecordAssistant() const { return recordAssistant_; }
    Platform::Bstr DialAssistantLine() const { return dialAssistantLine_; }
    double WrapupFactor();

    // A distribution connected to the agent: kept for a second under its customer session.
    void ConnectedDistribution(IACDDistribution* distribution);
    // The distribution kept under a customer session, if any; unlike FindDistribution it never
    // asks the distributor.
    Platform::ComPtr<IACDDistribution> HeldDistribution(const Platform::Bstr& customerSessionId);

    Platform::ComPtr<ISwitchboardCall> PrimaryCall();
    std::size_t CallCount();
    // The desktop's object for a call of the line; none for a call the line does not track.
    Platform::ComPtr<CAgentCallObject> CallObjectOf(ISwitchboardCall* call);
    // The connector's test whether the agent is free and its action on the line run under it.
    std::recursive_mutex& Lock() { return lock_; }

    // CCallOperations, on the primary call and the line's calls.
    void StartRecord() override;
    void StopRecord() override;
    void DropCall() override;
    void Transfer(const Platform::Bstr& destination) override;
    void ConsultativeTransfer(const Platform::Bstr& destination) override;
    void FinishConsultativeTransfer() override { FinishConsultation(false); }
    void FinishAsConference() override { FinishConsultation(true); }
    void NextCall() override;
    void Dial(const Platform::Bstr& destination) override;
    void EndDialTone() override;
    std::int32_t OperationsMask() override;

private:
    friend class CPendingDistribution;
    struct Entry {
        Platform::ComPtr<CCallHubMonitor> monitor;
        Platform::ComPtr<ISwitchboardCall> call;
        bool offered = false;
        bool added = false;
        bool transferred = false;
    };

    // The primary call, read under the lock; none raises "Assertion failed - pCall".
    Platform::ComPtr<ISwitchboardCall> RequirePrimary();
    void FinishConsultation(bool conference);
    Platform::ComPtr<CAgentSessionHandler> Owner();
    Entry* EntryOf(ISwitchboardCall* call);
    Entry* EntryOf(CCallHubMonitor* monitor);
    // Under the lock.
    void SetPrimary(ISwitchboardCall* call);
    void PartyOffered(ISwitchboardCall* call);
    void PartyAdded(ISwitchboardCall* call);
    void ConversationState(Entry& entry);
    void HeadsetSystemCall(CSessionReports& reports, bool busy);
    void RecomputeMask();
    bool RecordingRunning();
    bool LineBusy(bool* busy);
    // Under the lock: a headset line left with no call idle again, or its held call taken back.
    void TidyHeadsetLine();

    const Platform::Bstr recordAssistant_;
    const Platform::Bstr dialAssistantLine_;
    const std::int32_t recordBit_;
    const std::int32_t stopRecordBit_;
    std::int32_t lastMask_ = 0;
    Platform::ComPtr<CAgentSessionHandler> ownerReference_;
    // Recursive: the virtual PBX may answer a call made under the lock with an event of the
    // same thread.
    std::recursive_mutex lock_;
    std::vector<Entry> entries_;
    CAgentSessionHandler* owner_;
    Platform::ComPtr<ISwitchboardCall> primary_;
    Platform::ComPtr<ISwitchboardCall> first_;
    std::vector<CPendingDistribution*> pending_;
    const Platform::ComPtr<IWorkingObjectPool> beforeConnectBlock_;
    bool detached_ = false;
    const bool headset_;
};

// A distribution connected to the agent, findable by its customer session identifier for
// as long as it lives.
class CPendingDistribution {
public:
    CPendingDistribution(Platform::ComPtr<IACDDistribution> distribution, Platform::Bstr id,
                         Platform::ComPtr<CAgentLineHandler> handler);
    ~CPendingDistribution();
    CPendingDistribution(const CPendingDistribution&) = delete;
    CPendingDistribution& operator=(const CPendingDistribution&) = delete;

    const Platform::ComPtr<IACDDistribution>& Distribution() const { return distribution_; }
    const Platform::Bstr& Id() const { return id_; }

private:
    Platform::ComPtr<IACDDistribution> distribution_;
    Platform::Bstr id_;
    Platform::ComPtr<CAgentLineHandler> handler_;
};

// How long a connected distribution stays findable.
inline constexpr std::uint32_t kPendingDistributionMs = 1000;

// The same call, by COM identity.
bool SameCall(ISwitchboardCall* a, ISwitchboardCall* b);

} // namespace KELvo::Acd
