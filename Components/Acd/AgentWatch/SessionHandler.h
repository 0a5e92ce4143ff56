// The agent-session handler: the distributor's handler of one bound agent session. It makes
// the session's call connector and publishes it (session property and member of the agent's
// service context), takes the agent's desktop actions, logs the agent off the terminal the
// binding logged her on to when the session ends, and detaches on the thread pool. A
// headset session that starts while the agent's phone still holds a call to a service line
// only drops that call and starts idle.
#pragma once
#include "Components/Acd/AgentWatch/CallConnector.h"
#include "Components/Acd/AgentWatch/SessionReports.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <mutex>

namespace KELvo::Acd {

// What the binding hands a new handler.
struct CHandlerStart {
    Platform::ComPtr<IACDAgentSession> session;
    Platform::ComPtr<Platform::IUnknown> line; // the agent's line
    Platform::ComPtr<IACDConnection> connection;
    Platform::ComPtr<Platform::IDispatchEx> serviceContext; // of the agent's extension line
    Platform::ComPtr<ILocationManager> locator;
    Platform::ComPtr<IWorkingObjectPool> beforeConnectBlock; // or none
    Platform::Bstr recordAssistant;
    Platform::Bstr dialAssistantLine;
    Platform::Bstr agentAddress;
    Platform::Bstr userId;
    bool loggedOn = false;
};

// The operations on the agent's current call that the desktop's actions ask for, and the
// mask of those the agent may use now; provided by the agent's line handler.
class CCallOperations {
public:
    virtual ~CCallOperations() = default;
    // Each raises a ComError when the operation fails.
    virtual void StartRecord() = 0;
    virtual void StopRecord() = 0;
    virtual void DropCall() = 0;
    virtual void Transfer(const Platform::Bstr& destination) = 0;
    virtual void ConsultativeTransfer(const Platform::Bstr& destination) = 0;
    virtual void FinishConsultativeTransfer() = 0;
    virtual void FinishAsConference() = 0;
    virtual void NextCall() = 0;
    virtual void Dial(const Platform::Bstr& number) = 0;
    virtual void EndDialTone() = 0;
    virtual std::int32_t OperationsMask() = 0;
};

class CAgentSessionHandler final : public Platform::ComObject<CAgentSessionHandler, IACDSessionHandlerNotification> {
public:
    using HRESULT = Platform::HRESULT;

    CAgentSessionHandler(HandlerKind kind, CHandlerStart start);
    ~CAgentSessionHandler() override;

    // A started handler: published, advised and the session's initialisation finished.
    // Raises the first failing step's ComError; nothing stays published or advised then.
    static Platform::ComPtr<CAgentSessionHandler> Start(HandlerKind kind, CHandlerStart start, bool autoAnswer);

    HandlerKind Kind() const { return kind_; }
    CCallConnector* Connector() const { return connector_.Get(); }
    CSessionReports& Reports() { return *reports_; }
    const CHandlerSettings& Settings() const { return settings_; }
    ISwitchboardPrivateLine* Line() const { return line_.Get(); }
    const Platform::ComPtr<IACDAgentSession>& Session() const { return start_.session; }
    const Platform::ComPtr<ILocationManager>& Locator() const { return start_.locator; }
    const Platform::ComPtr<IACDConnection>& Connection() const { return start_.connection; }
    void SetCallOperations(std::shared_ptr<CCallOperations> operations);

    // IACDSessionHandlerNotification
    HRESULT OnAction(std::int32_t cookie, const Platform::Bstr& action, const Platform::Variant& param) override;
    HRESULT OnStartConnection(IACDDistribution*) override { return Platform::S_OK; }
    HRESULT OnSessionEnded() override;

    // The detaching work: the connector unpublished, the connector and the handler unadvised.
    void Detach() noexcept;

private:
    void Run(HandlerKind kind, bool autoAnswer);
    void CheckHeadsetIdle();
    void Answer();
    std::shared_ptr<CCallOperations> Operations();
    CCallOperations& RequireOperations();

    const HandlerKind kind_;
    CHandlerStart start_;
    Platform::ComPtr<IACDSessionManager> manager_;
    Platform::ComPtr<ISwitchboardPrivateLine> line_;
    std::unique_ptr<CSessionReports> reports_;
    CHandlerSettings settings_;
    Platform::ComPtr<CCallConnector> connector_;
    std::shared_ptr<CCallOperations> operations_;
    Platform::DWORD lineCookie_ = 0;
    Platform::DWORD sessionCookie_ = 0;
    bool published_ = false;
    bool detached_ = false; // the session ended (or the start failed): nothing more is advised
    std::mutex lock_;
};

} // namespace KELvo::Acd
