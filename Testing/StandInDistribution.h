// Stand-ins for one distribution of the distributor with its customer session and queue,
// for the tests of the distributor's clients that follow distributed calls: the queue's
// display name and properties, the customer session's identifier and queue, and the
// distribution's sessions and connection are set by the test; the distribution records the
// states it is changed to. Every other operation answers E_NOTIMPL.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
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
    std::map<std::u16string, Variant> properties;

    HRESULT get_QueueID(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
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
                                 Platform::Via<KELvo::Acd::IACDSession, Platform::DispatchImpl<KELvo::Acd::IACDCustomerSession>>> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Variant = Platform::Variant;

    Bstr sessionId;
    Platform::ComPtr<StandInQueue> queue = StandInQueue::Make();

    HRESULT get_StartTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_EndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_SessionID(Bstr* out) override { return *out = sessionId, Platform::S_OK; }
    HRESULT get_Type(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Property(const Platform::Bstr&, Platform::Variant*) override { return Platform::E_NOTIMPL; }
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
    HRESULT get_Address(Platform::Bstr*) override { return Platform::E_NOTIMPL; }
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
    HRESULT SetControl(Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    HRESULT RemoveControl(Platform::IUnknown*) override { return Platform::E_NOTIMPL; }
    HRESULT Cancel() override { return Platform::E_NOTIMPL; }
    HRESULT get_Connection(Platform::IUnknown** out) override
    {
        *out = Platform::ComPtr<Platform::IUnknown>(connection).Detach();
        return Platform::S_OK;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::int32_t> m_states;
};

} // namespace Testing
