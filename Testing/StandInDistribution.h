// Stand-ins for one distribution of the distributor with its customer session and queue,
// for the tests of the distributor's clients that follow distributed calls: the queue's
// display name and properties, the customer session's identifier and queue, and the
// distribution's sessions and connection are set by the test; the distribution records the
// states it is changed to and the controls registered on it, and takes subscribers to its
// break of the connection; the customer session, as its session manager, records its
// availability ("Available <0|1>"). A customer session the test describes also answers its
// address, type and start time. Every other operation answers E_NOTIMPL.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

class StandInQueue final : public Platform::ComObject<StandInQueue, Platform::DispatchImpl<KELvo::Acd::IACDQueue>> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    Bstr displayName;
    Bstr queueId;
    std::map<std::u16string, Variant> properties;

    HRESULT get_QueueID(Bstr* out) override { return *out = queueId, Platform::S_OK; }
    HRESULT get_DisplayName(Bstr* out) override { return *out = displayName, Platform::S_OK; }
    HRESULT put_DisplayName(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        auto it = properties.find(std::u16string(name.View()));
        *out = it == properties.end() ? Variant() : it->second;
        return Platform::S_OK;
    }
    HRESULT put_Property(const Platform::Bstr&, const Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Algorithm(KELvo::Acd::IACDAlgorithm**) override { return Platform::E_NOTIMPL; }
    HRESULT SetAlgorithm(const Platform::Bstr&, const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_AlgorithmData(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Sessions(KELvo::Acd::IACDCustomerSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT OpenCustomerSession(const Platform::Bstr&, Platform::VARIANT_BOOL, KELvo::Acd::IACDCustomerSession**) override { return Platform::E_NOTIMPL; }
    HRESULT OpenCustomerSessionEx(KELvo::Acd::IACDSessionCreationParameters*, KELvo::Acd::IACDCustomerSession**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Agents(KELvo::Acd::IACDAgentCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Statistics(KELvo::Acd::IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentAvailableStatus(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_AgentAvailableStatus(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_DistributionLimit(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DistributionLimit(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_WaitingLimit(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_WaitingLimit(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Enabled(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Enabled(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(KELvo::Acd::IACDProperties**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Personal(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT ClearRequests() override { return Platform::E_NOTIMPL; }
    HRESULT get_ActivationTime(KELvo::Acd::IActivationTime**) override { return Platform::E_NOTIMPL; }
    HRESULT BulkImport(const Platform::Bstr&, std::int32_t, const Platform::Variant&, const Platform::Variant&, const Platform::Variant&, const Platform::Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_QueueType(KELvo::Acd::ACDQueueType*) override { return Platform::E_NOTIMPL; }
    HRESULT put_QueueType(KELvo::Acd::ACDQueueType) override { return Platform::E_NOTIMPL; }
};

class StandInCustomerSession final
    : public Platform::ComObject<StandInCustomerSession, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSession>>,
                                 Platform::Via<KELvo::Acd::IACDSession, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSession>>,
                                 KELvo::Acd::IACDSessionManager> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    Bstr sessionId;
    Platform::ComPtr<StandInQueue> queue = StandInQueue::Make();
    std::map<std::u16string, Variant> properties;
    // Address, Type and StartTime answer these once described is set.
    bool described = false;
    Bstr address, type;
    Platform::DATE startTime = 0;
    // What SetAvailableForDistribution answers (the change is reported all the same).
    HRESULT availableResult = Platform::S_OK;

    std::vector<std::string> Reports() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_reports;
    }
    HRESULT SetAvailableForDistribution(Platform::VARIANT_BOOL available) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_reports.push_back(std::string("Available ") + (available ? "1" : "0"));
        return availableResult;
    }
    HRESULT SetSessionState(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT SetAddress(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SetPropertyValue(const Bstr&, const Variant&, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT ReturnActionResult(const Bstr&, const Variant&, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT FinishInitialization() override { return Platform::E_NOTIMPL; }
    HRESULT Distribute(const Bstr&, KELvo::Acd::IACDDistribution**) override { return Platform::E_NOTIMPL; }
    HRESULT Take(const Bstr&, KELvo::Acd::IACDDistribution**) override { return Platform::E_NOTIMPL; }
    HRESULT CancelConnection() override { return Platform::E_NOTIMPL; }

    HRESULT get_StartTime(Platform::DATE* out) override
    {
        return described ? (*out = startTime, Platform::S_OK) : Platform::E_NOTIMPL;
    }
    HRESULT get_EndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionID(Bstr* out) override { return *out = sessionId, Platform::S_OK; }
    HRESULT get_Type(Platform::Bstr* out) override { return described ? (*out = type, Platform::S_OK) : Platform::E_NOTIMPL; }
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        auto it = properties.find(std::u16string(name.View()));
        *out = it == properties.end() ? Variant() : it->second;
        return Platform::S_OK;
    }
    HRESULT put_Property(const Platform::Bstr&, const Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT Close() override { return Platform::E_NOTIMPL; }
    HRESULT get_RunTimeStatistics(Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT DoAction(const Platform::Bstr&, const Platform::Variant&, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_State(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_State(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDate(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LastStateDuration(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsAvailableForDistribution(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT SaveProperty(const Platform::Bstr&, const Platform::Variant&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Address(Platform::Bstr* out) override
    {
        return described ? (*out = address, Platform::S_OK) : Platform::E_NOTIMPL;
    }
    HRESULT put_Address(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsRestorable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_IsRestorable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Statistics(KELvo::Acd::IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CustomerID(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_CustomerID(const Platform::Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Queue(KELvo::Acd::IACDQueue** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDQueue>(queue.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT put_Queue(KELvo::Acd::IACDQueue*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Position(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Priority(double*) override { return Platform::E_NOTIMPL; }
    HRESULT get_RelativePriority(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_RelativePriority(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Unloaded(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Unloadable(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Unloadable(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_ActivationTime(KELvo::Acd::IActivationTime**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parties(KELvo::Acd::IACDAgentSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT ChangeState(std::int32_t, KELvo::Acd::IACDAgentSession*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(KELvo::Acd::IACDProperties**) override { return Platform::E_NOTIMPL; }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_reports;
};

class StandInDistribution final
    : public Platform::ComObject<StandInDistribution, Platform::DispatchImpl<KELvo::Acd::IACDDistribution>> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    Platform::ComPtr<StandInCustomerSession> customer = StandInCustomerSession::Make();
    Platform::ComPtr<KELvo::Acd::IACDAgentSession> agentSession;
    Platform::ComPtr<Platform::IUnknown> connection;

    // The subscribers to the break of the connection, handed out for
    // IConnectionPointContainer (an object of its own, so the distribution keeps one path to
    // IUnknown).
    class Notifications final : public Platform::ComObject<Notifications, Platform::ConnectionPointContainerImpl> {
    public:
        Notifications() { point = &AddConnectionPoint(Platform::IidOf<KELvo::Acd::IACDDistributionNotification>()); }
        Platform::ConnectionPoint* point = nullptr;
    };
    std::size_t SubscriberCount() const { return m_notifications->point->Sinks().size(); }

    std::vector<std::int32_t> States() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_states;
    }

    HRESULT get_CustomerSession(KELvo::Acd::IACDCustomerSession** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDCustomerSession>(customer.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get_AgentSession(KELvo::Acd::IACDAgentSession** out) override
    {
        *out = Platform::ComPtr<KELvo::Acd::IACDAgentSession>(agentSession).Detach();
        return Platform::S_OK;
    }
    HRESULT get_DistributionKind(KELvo::Acd::ACDDistributionKind*) override { return Platform::E_NOTIMPL; }
    HRESULT Finish() override { return Platform::E_NOTIMPL; }
    HRESULT ChangeState(std::int32_t state) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_states.push_back(state);
        return Platform::S_OK;
    }
    // The controls registered now (each registration counts).
    std::size_t ControlCount() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_controls.size();
    }
    HRESULT SetControl(Platform::IUnknown* control) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_controls.push_back(Platform::ComPtr<Platform::IUnknown>(control));
        return Platform::S_OK;
    }
    HRESULT RemoveControl(Platform::IUnknown* control) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_controls.begin(); it != m_controls.end(); ++it)
            if (it->Get() == control) {
                m_controls.erase(it);
                return Platform::S_OK;
            }
        return Platform::E_INVALIDARG;
    }
    HRESULT Cancel() override { return Platform::E_NOTIMPL; }
    HRESULT get_Connection(Platform::IUnknown** out) override
    {
        *out = Platform::ComPtr<Platform::IUnknown>(connection).Detach();
        return Platform::S_OK;
    }

protected:
    HRESULT QueryMore(const Platform::IID& iid, void** ppv) override
    {
        if (iid == Platform::IID_IConnectionPointContainer)
            return m_notifications->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    Platform::ComPtr<Notifications> m_notifications = Notifications::Make();
    mutable std::mutex m_lock;
    std::vector<std::int32_t> m_states;
    std::vector<Platform::ComPtr<Platform::IUnknown>> m_controls;
};

} // namespace Testing
