// The ACD client accessor: the distributor's agent, agent sessions, customer sessions and
// queues shown to desktop programs as remote objects called by name. The agent wrapper
// (KELvo.ACD.DeskGateor) is the one a desktop creates, for the agent whose login is the
// desktop's account; every other wrapper comes from it. Wrappers are made anew for every
// request and never cached.
//
// Reads stay open to every caller. Writes through wrappers that are not the caller's own (an
// agent from "AllAgents" and its sessions, a customer session not reached through an
// agent session of the caller's agent) and the queue's session operations need the call
// center supervisors' or the administrators' role (E_ACCESSDENIED otherwise): any signed-on
// user can create the accessor.
#pragma once
#include "Components/Acd/AgentDesk/RemoteWrapper.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <mutex>
#include <optional>
#include <string>

namespace KELvo::Acd::Desk {

class CACDDeskGateor;
class CACDAgentSessionWrapper;

inline constexpr Platform::GUID CLSID_ACDDeskGateor = Platform::MakeGuid("{5B28ED0F-A889-49d1-86CA-45DA4130DCE1}");

// Whether the caller of the call in progress holds the supervisors' or the administrators'
// role; asked before the call runs as the server.
bool CallerMayActForOthers();

class CACDCustomerSessionWrapper final : public CRemoteWrapper<CACDCustomerSessionWrapper, IACDSessionNotification> {
public:
    // agentSession: the agent-session wrapper through which the session was reached, or none.
    CACDCustomerSessionWrapper(Platform::ComPtr<IACDCustomerSession> session, CACDAgentSessionWrapper* agentSession);

    Platform::HRESULT InvokeMethod(const Platform::Bstr& name, const Platform::Variant* in, Platform::Variant* out) override;
    Platform::HRESULT OnActionResult(std::int32_t cookie, const Platform::Bstr& action, const Platform::Variant& value) override;
    Platform::HRESULT OnStateChanged(std::int32_t state) override;
    Platform::HRESULT OnInitializationFinished() override;

private:
    void Get(std::u16string_view property, Platform::Variant& out);
    void Put(std::u16string_view property, const Platform::Variant& value);
    void SetState(const Platform::Variant& value);
    bool CallersOwn() const;

    Platform::ComPtr<IACDCustomerSession> session_;
    Platform::ComPtr<IKelvoRemoteObject> connectedAgent_;
    CACDAgentSessionWrapper* agentSession_;
};

class CACDAgentSessionWrapper final : public CRemoteWrapper<CACDAgentSessionWrapper, IACDSessionNotification> {
public:
    CACDAgentSessionWrapper(Platform::ComPtr<IACDAgentSession> session, CACDDeskGateor* owner);

    Platform::HRESULT InvokeMethod(const Platform::Bstr& name, const Platform::Variant* in, Platform::Variant* out) override;
    Platform::HRESULT OnActionResult(std::int32_t cookie, const Platform::Bstr& action, const Platform::Variant& value) override;
    Platform::HRESULT OnStateChanged(std::int32_t state) override;
    Platform::HRESULT OnInitializationFinished() override;

    IACDAgentSession* Session() const { return session_.Get(); }
    // Whether the session belongs to the wrapper of the caller's own agent.
    bool CallersOwn() const;

private:
    void Get(std::u16string_view property, Platform::Variant& out);

    Platform::ComPtr<IACDAgentSession> session_;
    CACDDeskGateor* owner_;
    Platform::ComPtr<IKelvoRemoteObject> ownerRef_;
};

class CACDQueueWrapper final : public CRemoteWrapper<CACDQueueWrapper, IACDQueueNotification> {
public:
    CACDQueueWrapper(Platform::ComPtr<IACDQueue> queue, Platform::ComPtr<IACDConnection> connection);

    Platform::HRESULT InvokeMethod(const Platform::Bstr& name, const Platform::Variant* in, Platform::Variant* out) override;
    // The queue raises nothing to its clients.
    Platform::HRESULT OnRequestAdded(IACDCustomerSession*) override { return Platform::S_OK; }
    Platform::HRESULT OnRequestRemoved(IACDCustomerSession*) override { return Platform::S_OK; }
    Platform::HRESULT InitOnAdvise(IACDCustomerSessionCollection*) override { return Platform::S_OK; }

private:
    std::int32_t CloseSessions();

    Platform::ComPtr<IACDQueue> queue_;
    Platform::ComPtr<IACDConnection> connection_;
};

// The agent wrapper. Made by its class object for the calling account's agent, or by
// "AllAgents" for another agent (no login name then).
class CACDDeskGateor final : public CRemoteWrapper<CACDDeskGateor, IACDAgentNotification> {
public:
    // The creatable class: the caller's agent, on a distributor connection of its own.
    CACDDeskGateor();
    // Another agent, on the maker's connection.
    CACDDeskGateor(Platform::ComPtr<IACDAgent> agent, Platform::ComPtr<IACDConnection> connection);
    ~CACDDeskGateor() override;

    Platform::HRESULT InvokeMethod(const Platform::Bstr& name, const Platform::Variant* in, Platform::Variant* out) override;

    Platform::HRESULT OnSessionCreated(IACDAgentSession* pSession) override;
    Platform::HRESULT OnSessionClosed(const Platform::Bstr&) override { return Platform::S_OK; }
    Platform::HRESULT OnStateChanged(std::int32_t State) override;
    Platform::HRESULT OnQueueAdded(IACDQueue*) override { return Platform::S_OK; }
    Platform::HRESULT OnQueueRemoved(const Platform::Bstr&) override { return Platform::S_OK; }
    Platform::HRESULT OnSessionAvailabilityChanged(IACDAgentSession*, Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    Platform::HRESULT InitOnAdvise(std::int32_t, Platform::DATE, IACDAgentSessionCollection*, IACDQueueCollection*) override
    {
        return Platform::S_OK;
    }
    Platform::HRESULT OnAgentSessionAddressChanged(IACDAgentSession*, const Platform::Bstr&) override { return Platform::S_OK; }
    Platform::HRESULT OnAgentTypeChanged(ACDAgentType) override { return Platform::S_OK; }
    Platform::HRESULT OnAgentRoleChanged(ACDAgentRole) override { return Platform::S_OK; }

    IACDConnection* Connection() const { return connection_.Get(); }
    // The agent of the account that made this wrapper (not one from "AllAgents").
    bool CallersOwn() const { return loginName_.has_value(); }
    // The name of the workstation of the desktop connection that holds this wrapper.
    std::u16string ClientWorkstation();

private:
    struct Counted {
        Counted();
        ~Counted();
    };

    void Get(std::u16string_view property, Platform::Variant& out);
    void Put(std::u16string_view property, const Platform::Variant& value);
    void OpenSession(const Platform::Variant& in);
    void OpenSessionEx(const Platform::Variant& in);
    void SetTemporaryState(const Platform::Variant& in);
    // Whether the agent has a live session of the type (any session at all for an empty type).
    bool HasSession(std::u16string_view type);
    std::optional<std::u16string> WorkstationForNewSession();
    Platform::ComPtr<IACDSupervisorSession> SupervisorView();

    Counted counted_;
    Platform::ComPtr<IACDAgent> agent_;
    Platform::ComPtr<IACDConnection> connection_;
    std::optional<std::u16string> loginName_;
    std::mutex workstationLock_;
    std::optional<std::u16string> workstationName_;
};

// Internal makers; each returns the new wrapper's IUnknown (IDispatch for "Sessions").
Platform::ComPtr<Platform::IUnknown> WrapAgent(Platform::ComPtr<IACDAgent> agent, Platform::ComPtr<IACDConnection> connection);
Platform::ComPtr<Platform::IUnknown> WrapQueue(Platform::ComPtr<IACDQueue> queue, Platform::ComPtr<IACDConnection> connection);
Platform::ComPtr<CACDAgentSessionWrapper> WrapAgentSession(Platform::ComPtr<IACDAgentSession> session, CACDDeskGateor* owner);
Platform::ComPtr<Platform::IUnknown> WrapCustomerSession(Platform::ComPtr<IACDCustomerSession> session,
                                                        CACDAgentSessionWrapper* agentSession);

} // namespace KELvo::Acd::Desk
