// What an agent-session handler tells the distributor about the agent's line: session
// states with the agent's availability, and the action results the agent's desktop reads
// (the parties added, offered and removed, the connection's description and the call
// operations the agent may use now). State names are the module's registered custom states.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <mutex>
#include <optional>

namespace KELvo::Acd {

enum class HandlerKind { Phone, Headset };
enum class ConnectedKind { Outbound, Inbound, Internal, System, VoiceMail };

// The operations the agent is offered, one bit each in this order from bit value 1.
inline constexpr char16_t kAvailableActions[] =
    u"Transfer,ConsultativeTransfer,FinishConsultativeTransfer,DropCall,StartRecord,StopRecord,NextCall,"
    u"FinishAsConference,Answer,Dial";

class CSessionReports {
public:
    CSessionReports(Platform::ComPtr<IACDSessionManager> manager, HandlerKind kind);

    // Busy: nothing; free: "Idle", then available.
    void LineFree(bool busy);
    // Ringing: not available, then "Alerting"; ringing stopped: the line-free report.
    void Ringing(bool ringing, bool lineBusy);
    void DoNotDisturb();
    void OutOfService();
    void Connected(ConnectedKind kind);
    // Phone handler: while the line is still busy, not available, then "Disconnected".
    void LineDisconnected(bool lineBusy);
    void TransferFinished();
    // Forgets the last added party; the headset handler's offer watcher reports offers
    // itself, so these are dropped there.
    void PartyOffered(const Platform::Bstr& id);
    // The headset offer watcher's own report of an offer she answered: the action result
    // alone, for either kind, the last added party left as it is.
    void PartyOfferedDirectly(const Platform::Bstr& id);
    // Nothing when the identifier was the last one reported as added.
    void PartyAdded(const Platform::Bstr& id);
    void PartyRemoved(const Platform::Bstr& id);
    // None: an empty result.
    void ConnectionInfo(const std::optional<Platform::Bstr>& text);
    void EnableActions(std::int32_t mask);
    // The distributor's distribution of the customer session to this agent; none when it
    // refuses or gives none.
    Platform::ComPtr<IACDDistribution> TakeDistribution(const Platform::Bstr& id);
    void Available(bool available);

private:
    void State(std::u16string_view name);
    void Result(const char16_t* action, const Platform::Variant& value);

    Platform::ComPtr<IACDSessionManager> manager_;
    HandlerKind kind_;
    std::mutex lock_; // the last added party only
    Platform::Bstr lastAdded_;
};

// The handler's settings from the agent and the distributor: the wrap-up adjustment factor
// (1.0 unless the agent's wrap-up time is adjusted) and the two no-answer timeouts.
struct CHandlerSettings {
    double wrapupFactor = 1.0;
    std::optional<std::int32_t> agentNoAnswerTimeout;
    std::optional<std::int32_t> connectionNoAnswerTimeout;
};

// Values that do not convert are ignored; a read that fails raises its HRESULT.
CHandlerSettings ReadHandlerSettings(IACDAgent* agent, IACDConnection* connection);

} // namespace KELvo::Acd
