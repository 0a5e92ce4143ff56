// The watcher of one call on an agent's line: it listens to the call's call hub, keeps a
// record of every other call there (the parties the agent talks to), ties a party whose
// call data names a customer session to that session's distribution, chooses the party
// the agent's call is mainly about, follows the agent's call into another hub, and tells
// the line handler when that choice changes and when the agent's call is gone. A
// distributed party leaving the agent ends with "PartyRemoved" on the agent's session and,
// where the party's queue asks for it, the agent put into "Wrapup" for the queue's time.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <optional>
#include <vector>

namespace KELvo::Acd {

class CAgentCallObject;
class CAgentLineHandler;

// Line kinds of a party beyond the virtual PBX's own three: the virtual lines the monitor
// knows by name.
inline constexpr std::int32_t kGarnitureConnectorKind = 12;
inline constexpr std::int32_t kPromptPlayerKind = 13;

// What the handler learns of the selected party.
struct CPartyInfo {
    Platform::Bstr id; // the customer session identifier, or none
    std::int32_t origin = 0;
    std::int32_t lineKind = 0;
};

// The customer session identifier in a call's data text: the 38 characters from the first
// "{" after "CustomerSessionID" (fewer when the text ends earlier); none without either.
std::optional<Platform::Bstr> CustomerSessionIdIn(std::u16string_view data);

class CCallHubMonitor final : public Platform::ComObject<CCallHubMonitor, ISwitchboardCallHubEventNotification> {
public:
    using HRESULT = Platform::HRESULT;

    struct Creation {
        Platform::ComPtr<ISwitchboardCallHub> hub;
        Platform::ComPtr<ISwitchboardCall> call; // the agent's call
        Platform::ComPtr<CAgentLineHandler> handler;
        Platform::ComPtr<ILocationManager> locator;
        Platform::ComPtr<IWorkingObjectPool> beforeConnectBlock;
        Platform::ComPtr<IACDConnection> connection;
    };

    explicit CCallHubMonitor(Creation creation);
    ~CCallHubMonitor() override;

    // A monitor that has added its call to the handler and listens to the hub. Raises the
    // failing step's error.
    static Platform::ComPtr<CCallHubMonitor> Start(Creation creation);

    ISwitchboardCall* Call() const { return call_.Get(); }
    // The desktop's object for the agent's call.
    Platform::ComPtr<CAgentCallObject> CallObject();
    // The distribution the agent's own call data named when the monitor started, if any.
    Platform::ComPtr<IACDDistribution> CallDistribution() const { return callDistribution_; }

    // What the line handler asks, each under the monitor's lock.
    std::optional<CPartyInfo> SelectedParty();
    std::int32_t SelectedRank();
    Platform::Bstr ConnectionText();
    // Whether the selected party has a distribution; the first asking marks the party as
    // reported added, so that its leaving is reported.
    bool HasDistribution();
    Platform::ComPtr<IACDDistribution> SelectedDistribution();
    // ChangeState with the customer-session state on the distribution of every record of
    // the selected party's call.
    void ChangeState(std::int32_t state);
    Platform::ComPtr<ISwitchboardCall> SelectedCall();
    bool HasRealParty();
    bool HasConnectorParty();

    // ISwitchboardCallHubEventNotification
    HRESULT OnCallAdded(ISwitchboardCallHub* hub, ISwitchboardCall* call, const SwitchboardCallInfo* info) override;
    HRESULT OnCallStateChanged(ISwitchboardCallHub* hub, ISwitchboardCall* call, CCR_STATE state) override;
    HRESULT OnCallRemoved(ISwitchboardCallHub* hub, ISwitchboardCall* call) override;
    HRESULT OnIdle(ISwitchboardCallHub* hub) override;
    HRESULT OnDataChanged(ISwitchboardCallHub*, const Platform::Bstr&) override { return Platform::S_OK; }

    // The party's rank in the selection.
    static std::int32_t Rank(bool distributed, std::int32_t lineKind, std::int32_t origin);

private:
    struct Party {
        Platform::ComPtr<ISwitchboardCall> call;
        Platform::ComPtr<IACDDistribution> distribution;
        Platform::Bstr id;
        std::int32_t origin = 0;
        std::int32_t lineKind = 0;
        std::optional<Platform::Bstr> display;
        Platform::Bstr address, name, queueName;
        Platform::ComPtr<Platform::IUnknown> distributionConnection;
        std::int32_t wrapup = 0;
        Platform::ComPtr<IACDAgent> agent;
        Platform::ComPtr<IACDSessionManager> agentSession;
    };

    void Run();
    Party MakeParty(ISwitchboardCall* call, const SwitchboardCallInfo& info);
    static void EndParty(const Party& party) noexcept;
    // Under the lock: true when the selected call changed.
    bool Select();
    void LineFlags();
    Party* SelectedRecord();
    void Detach();
    void SendDetach(std::int32_t reason);
    void MoveTo(ISwitchboardCallHub* from, ISwitchboardCallHub* to);
    bool IsOwnCall(ISwitchboardCall* call) const;
    bool IsWatched(ISwitchboardCallHub* hub);
    // The user locator's kind of the party's line; 0 when it cannot be read.
    std::int32_t LocatorLineKind(ISwitchboardLine* line);

    std::vector<Party> parties_;
    std::mutex lock_;
    Platform::ComPtr<ISwitchboardCall> selected_;
    bool detachPending_ = false;
    Platform::ComPtr<ISwitchboardCallHub> hub_;
    const Platform::ComPtr<ISwitchboardCall> call_;
    Platform::ComPtr<CAgentLineHandler> handler_;
    Platform::DWORD cookie_ = 0;
    std::int32_t selectedRank_ = 0;
    bool hasRealParty_ = false;
    bool hasConnectorParty_ = false;
    Platform::ComPtr<ILocationManager> locator_;
    Platform::ComPtr<IWorkingObjectPool> beforeConnectBlock_;
    Platform::ComPtr<IACDConnection> connection_;
    Platform::ComPtr<IACDDistribution> callDistribution_;
    Platform::ComPtr<CAgentCallObject> callObject_;
};

} // namespace KELvo::Acd
