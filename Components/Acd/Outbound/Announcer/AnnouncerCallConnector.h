// The call connector of one outbound IVR session. The distributor's call monitor finds it
// as the session's property "CallConnector" and hands it each distributed call: the
// connector claims the distribution (the session "Busy", the request "Processed by
// Outbound IVR", both taken out of distribution), follows the call in its hub until the
// call is disconnected or removed or the hub goes idle, and then frees the session ("Idle",
// available again) for the next call. It never touches the call's media.
//
// The session holds the connector (as its handler's subscriber and through the property)
// and the connector holds the session, until the session ends: then the connector ends its
// subscriptions and clears the property, and the pair falls apart. The connector holds a
// connection to the distributor too: the distributor's objects live only while some
// connection does, and the connector calls them after the IVR object may have gone.
//
// Locks: the connector lock (recursive) guards every field and is held while the
// connector subscribes, ends subscriptions and sets the session's state and availability;
// the distributor delivers its notifications away from the caller's thread and locks, so
// this never waits behind them. No other lock of this module is taken inside it.
#pragma once
#include "Components/Acd/AgentWatch/AgentWatch.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::Announcer {

using Platform::HRESULT;

// The session type of the IVR's sessions, and the display name of its agent.
inline constexpr char16_t kAnnouncerType[] = u"Announcer";

class CAnnouncerCallConnector final
    : public Platform::ComObject<CAnnouncerCallConnector, Acd::IACDSessionHandlerNotification,
                                 Acd::IACDSessionNotification, ISwitchboardCallHubEventNotification,
                                 Platform::DispatchImpl<Acd::IACDCallConnector>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<Acd::IACDCallConnector>>> {
public:
    CAnnouncerCallConnector(Platform::ComPtr<Acd::IACDAgentSession> session,
                            Platform::ComPtr<Acd::IACDConnection> connection);
    ~CAnnouncerCallConnector() override;

    // Becomes the session's handler, publishes itself as its "CallConnector", and makes the
    // session "Idle" and available. A failure of the subscription or of the property is
    // raised with what was done left in place; the state and availability are not checked.
    void Start();

    // IACDCallConnector
    HRESULT Connect(Platform::IDispatch*, Acd::ConnectionResult*) override { return Platform::E_NOTIMPL; }
    HRESULT Connect2(Platform::IDispatch*, Acd::BusyProcessingScenario, Acd::ConnectionResult*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT ConnectDistribution(Platform::IDispatch* call, Platform::IDispatch* distribution,
                                const Platform::Bstr& callData, Acd::ConnectionResult* result) override;
    HRESULT ConnectDistribution2(Platform::IDispatch* call, Platform::IDispatch* distribution,
                                 const Platform::Bstr& callData, Acd::BusyProcessingScenario,
                                 Acd::ConnectionResult* result) override
    {
        return ConnectDistribution(call, distribution, callData, result);
    }

    // IACDSessionHandlerNotification: the agent session's handler.
    HRESULT OnAction(std::int32_t, const Platform::Bstr&, const Platform::Variant&) override { return Platform::S_OK; }
    HRESULT OnStartConnection(Acd::IACDDistribution*) override { return Platform::S_OK; }
    HRESULT OnSessionEnded() override;

    // IACDSessionNotification: the connected request's state.
    HRESULT OnActionResult(std::int32_t, const Platform::Bstr&, const Platform::Variant&) override
    {
        return Platform::S_OK;
    }
    HRESULT OnStateChanged(std::int32_t state) override;
    HRESULT OnInitializationFinished() override { return Platform::S_OK; }

    // ISwitchboardCallHubEventNotification: the connected call's hub.
    HRESULT OnCallAdded(ISwitchboardCallHub*, ISwitchboardCall*, const SwitchboardCallInfo*) override
    {
        return Platform::S_OK;
    }
    HRESULT OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall* call, CCR_STATE state) override;
    HRESULT OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall* call) override;
    HRESULT OnIdle(ISwitchboardCallHub*) override;
    HRESULT OnDataChanged(ISwitchboardCallHub*, const Platform::Bstr&) override { return Platform::S_OK; }

    // The end of the connection: the hub let go (the session "Idle" unless stopping), the
    // request let go, the session available again. Runs on any thread.
    void Finish();

private:
    // Under the connector lock.
    void Attach(ISwitchboardCall* call, Acd::IACDDistribution* distribution);
    void Detach() noexcept;
    void EndHubSubscription() noexcept;
    bool IsOwnCall(ISwitchboardCall* call);

    std::recursive_mutex lock_;
    const Platform::ComPtr<Acd::IACDConnection> connection_;
    const Platform::ComPtr<Acd::IACDAgentSession> session_;
    Platform::ComPtr<Acd::IACDSessionManager> manager_;
    Platform::ComPtr<ISwitchboardCall> call_;
    Platform::ComPtr<ISwitchboardCallHub> hub_;
    Platform::ComPtr<Acd::IACDDistribution> distribution_;
    Platform::ComPtr<Acd::IACDCustomerSession> customer_;
    Platform::DWORD handlerCookie_ = 0;
    Platform::DWORD customerCookie_ = 0;
    Platform::DWORD hubCookie_ = 0;
    bool stopping_ = false;
    // Connectors outlive the IVR object: each keeps the module loaded itself.
    CModuleLock moduleLock_;
};

} // namespace KELvo::Announcer
