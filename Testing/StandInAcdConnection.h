// A stand-in for the distributor's connection: each new (name, object type) registered as a
// custom state gets the next number of its type, the same name again gets the same number,
// and the queue and global types are refused with 0 as the distributor does; a test may have
// it refuse a name. It finds the queues, agents and customer sessions the test gives it by
// their identifiers (another is not found) and counts the queue look-ups; it takes
// agent-session subscribers, hands out the supervisor session and the global properties a
// test gives and counts Shutdown calls; it stores the global properties put. Every other
// operation answers E_NOTIMPL.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Testing/StandInDistribution.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

class StandInAcdConnection final
    : public Platform::ComObject<StandInAcdConnection, Platform::DispatchImpl<KELvo::Acd::IACDConnection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<KELvo::Acd::IACDConnection>>> {
    // The agent-session subscribers' container, handed out for IConnectionPointContainer
    // (an object of its own, so the connection keeps one path to IUnknown).
    class Subscribers final : public Platform::ComObject<Subscribers, Platform::ConnectionPointContainerImpl> {
    public:
        Subscribers()
        {
            point = &AddConnectionPoint(Platform::IidOf<KELvo::Acd::IACDAgentSessionConnectionNotification>());
        }
        Platform::ConnectionPoint* point = nullptr;
    };

public:

    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;
    using Type = KELvo::Acd::ACDObjectsType;

    // The names registered, in order of their first registration.
    std::vector<std::pair<std::u16string, Type>> Registered()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_order;
    }

    // Registering the name with the type fails with E_FAIL from now on.
    void Refuse(std::u16string name, Type type)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_refused.emplace_back(std::move(name), type);
    }
    std::size_t SubscriberCount() const { return m_sessions->point->Sinks().size(); }
    Platform::ConnectionPoint& SessionSubscribers() { return *m_sessions->point; }
    int Shutdowns() const { return m_shutdowns; }
    // What OpenSupervisorSession hands out (none: E_NOTIMPL).
    void SetSupervisorSession(Platform::ComPtr<KELvo::Acd::IACDSupervisorSession> session)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_supervisor = std::move(session);
    }

    HRESULT RegisterCustomState(const Bstr& name, Type type, const Bstr&, std::int32_t* id) override
    {
        if (!id)
            return Platform::E_POINTER;
        *id = 0;
        if (type == KELvo::Acd::ACDObjectsType_Queue || type == KELvo::Acd::ACDObjectsType_Global)
            return Platform::S_OK;
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& [refusedName, refusedType] : m_refused)
            if (refusedType == type && refusedName == name.View())
                return Platform::E_FAIL;
        auto key = std::make_pair(std::u16string(name.View()), type);
        auto it = m_ids.find(key);
        if (it == m_ids.end()) {
            static constexpr std::int32_t kKinds[] = {0x20000000, 0x10000000, 0x40000000};
            it = m_ids.emplace(key, kKinds[type] | (0x100 + static_cast<std::int32_t>(m_ids.size()))).first;
            m_order.push_back(key);
        }
        *id = it->second;
        return Platform::S_OK;
    }

    HRESULT OpenSupervisorSession(KELvo::Acd::IACDSupervisorSession** out) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_supervisor)
            return Platform::E_NOTIMPL;
        *out = Platform::ComPtr<KELvo::Acd::IACDSupervisorSession>(m_supervisor).Detach();
        return Platform::S_OK;
    }
    HRESULT OpenAdministratorSession(KELvo::Acd::IACDAdministratorSession**) override { return Platform::E_NOTIMPL; }
    std::map<std::u16string, Platform::ComPtr<StandInQueue>> queues;
    std::map<std::u16string, Platform::ComPtr<StandInCustomerSession>> sessions;
    std::map<std::u16string, Platform::ComPtr<StandInAgent>> agents;
    int queueLookups = 0;
    HRESULT GetQueueByID(const Bstr& id, KELvo::Acd::IACDQueue** out) override
    {
        ++queueLookups;
        auto it = queues.find(std::u16string(id.View()));
        if (it == queues.end()) return KELvo::Acd::ACD_E_ObjectNotFound;
        *out = Platform::ComPtr<KELvo::Acd::IACDQueue>(it->second.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT GetAgentByLoginName(const Bstr& name, KELvo::Acd::IACDAgent** out) override
    {
        auto it = agents.find(std::u16string(name.View()));
        if (it == agents.end()) return KELvo::Acd::ACD_E_ObjectNotFound;
        *out = Platform::ComPtr<KELvo::Acd::IACDAgent>(it->second.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT GetCustomerSessionByID(const Bstr& id, KELvo::Acd::IACDCustomerSession** out) override
    {
        auto it = sessions.find(std::u16string(id.View()));
        if (it == sessions.end()) return KELvo::Acd::ACD_E_ObjectNotFound;
        *out = Platform::ComPtr<KELvo::Acd::IACDCustomerSession>(it->second.Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT GetAgentSessionByID(const Bstr&, KELvo::Acd::IACDAgentSession**) override { return Platform::E_NOTIMPL; }
    HRESULT GetWorkstationByName(const Bstr&, KELvo::Acd::IACDWorkstation**) override { return Platform::E_NOTIMPL; }
    HRESULT RestoreAgentSessions(const Bstr&, KELvo::Acd::IACDAgentSessionCollection**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT RestoreCustomerSessions(const Bstr&, KELvo::Acd::IACDCustomerSessionCollection**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT GetStateName(std::int32_t, Type, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRegisteredStates(Type, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetStateDisplayName(std::int32_t, Type, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT GetRegisteredStates2(Type, Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Statistics(KELvo::Acd::IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    // The global properties the test sets; a name not set is empty.
    void SetProperty(std::u16string name, Platform::Variant value)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_properties[std::move(name)] = std::move(value);
    }
    HRESULT get_Property(const Bstr& name, Platform::Variant* value) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_properties.find(std::u16string(name.View()));
        *value = it == m_properties.end() ? Platform::Variant() : it->second;
        return Platform::S_OK;
    }
    // Stores the value, as the distributor keeps its global properties.
    HRESULT put_Property(const Bstr& name, const Platform::Variant* value) override
    {
        if (!value)
            return Platform::E_POINTER;
        SetProperty(std::u16string(name.View()), *value);
        return Platform::S_OK;
    }
    HRESULT CreateSessionParameters(const Bstr&, const Bstr&, const Bstr&, Platform::VARIANT_BOOL,
                                    KELvo::Acd::IACDSessionCreationParameters**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT get_Properties(KELvo::Acd::IACDProperties**) override { return Platform::E_NOTIMPL; }
    HRESULT Shutdown() override
    {
        ++m_shutdowns;
        return Platform::S_OK;
    }

protected:
    HRESULT QueryMore(const Platform::IID& iid, void** ppv) override
    {
        if (iid == Platform::IID_IConnectionPointContainer)
            return m_sessions->QueryInterface(iid, ppv);
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }

private:
    Platform::ComPtr<Subscribers> m_sessions = Subscribers::Make();
    std::atomic<int> m_shutdowns{0};
    Platform::ComPtr<KELvo::Acd::IACDSupervisorSession> m_supervisor;
    std::map<std::u16string, Platform::Variant> m_properties;
    std::vector<std::pair<std::u16string, Type>> m_refused;
    std::mutex m_lock;
    std::map<std::pair<std::u16string, Type>, std::int32_t> m_ids;
    std::vector<std::pair<std::u16string, Type>> m_order;
};

} // namespace Testing
