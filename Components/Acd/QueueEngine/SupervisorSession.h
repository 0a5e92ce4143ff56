// The supervisor session: snapshots of the distributor's queues, agents, sessions,
// workstations and installed algorithms, the reset of the run-time statistics, and two
// event streams (queues and agents created or deleted; counters created or deleted).
// Handed out by a connection; no class object serves it.
#pragma once
#include "Components/Acd/QueueEngine/CollectionEnum.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"
#include "Components/Acd/QueueEngine/RuntimeStatisticsMonitor.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/SupervisorBroadcaster.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::Acd {

// The supervisors' own collections (workstations, algorithms): Item counts from 1; a null
// out pointer E_POINTER, an index below 1 E_INVALIDARG, one beyond the last E_FAIL.
template <class Itf, class Element>
class CSupervisorCollection final
    : public Platform::ComObject<CSupervisorCollection<Itf, Element>, Platform::DispatchImpl<Itf>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<Itf>>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    void Append(Element* item) { m_items.Append(item); }

    Platform::HRESULT get_Item(std::int32_t index, Element** item) override
    {
        if (!item) return Platform::E_POINTER;
        *item = nullptr;
        if (index < 1) return Platform::E_INVALIDARG;
        if (index > m_items.Count()) return Platform::E_FAIL;
        return m_items.Item(index - 1, Platform::IidOf<Element>(), reinterpret_cast<void**>(item));
    }
    Platform::HRESULT get__NewEnum(Platform::IUnknown** enumerator) override { return m_items.NewEnum(enumerator); }
    Platform::HRESULT get_Count(std::int32_t* count) override
    {
        if (!count) return Platform::E_POINTER;
        *count = m_items.Count();
        return Platform::S_OK;
    }
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == Platform::IidOf<Itf>() ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    CModuleLock m_moduleLock;
    CObjectSnapshot m_items;
};

using CACDWorkstationCollection = CSupervisorCollection<IACDWorkstationCollection, IACDWorkstation>;
using CACDAlgorithms = CSupervisorCollection<IACDAlgorithms, IACDAlgorithm>;

class CACDSupervisorSession final
    : public Platform::ComObject<CACDSupervisorSession, Platform::DispatchImpl<IACDSupervisorSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDSupervisorSession>>,
                                 Platform::IConnectionPointContainer, Platform::ISupportErrorInfo>,
      public ISupervisorEventPoint {
public:
    static constexpr bool aggregatable = false;

    // Takes the engine objects (queue, agent and workstation registries through the engine
    // core, the statistics monitor, the broadcaster, in this order).
    CACDSupervisorSession();
    ~CACDSupervisorSession();
    // A new session registered with the broadcaster, queried for riid.
    static Platform::HRESULT CreateObject(Platform::REFIID riid, void** ppv);

    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;

    Platform::HRESULT get_Queues(IACDQueueCollection** queues) override;
    Platform::HRESULT get_Agents(IACDAgentCollection** agents) override;
    Platform::HRESULT get_Algorithms(IACDAlgorithms** algorithms) override;
    Platform::HRESULT get_AgentSessions(const Platform::Bstr& type, IACDAgentSessionCollection** sessions) override;
    Platform::HRESULT get_CustomerSessions(const Platform::Bstr& type, IACDCustomerSessionCollection** sessions) override;
    Platform::HRESULT ResetRunTimeStatistics() override;
    Platform::HRESULT get_Workstations(IACDWorkstationCollection** workstations) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** points) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** point) override;

    // ISupervisorEventPoint
    void FireAgentCreated(Platform::IUnknown* agent) override;
    void FireAgentDeleted(Platform::IUnknown* agent) override;
    void FireQueueCreated(Platform::IUnknown* queue) override;
    void FireQueueDeleted(Platform::IUnknown* queue) override;

private:
    class CCounterRelay;
    struct CounterSubscription {
        Platform::ComPtr<CCounterRelay> relay;
        Platform::DWORD monitorCookie = 0;
    };

    Platform::ComPtr<IACDQueueCollection> Queues();
    // The counter-monitor subscriber of a new subscription: the monitor replays every
    // object's counters to it, then tells it of later ones, each through its own queue.
    void SubscribeCounters(Platform::DWORD cookie);
    void UnsubscribeCounters(Platform::DWORD cookie);
    // The last reference: the monitor lets go of the session's relays while it is whole.
    void OnLastRelease();

    Platform::ComPtr<IACDAgentCollection> Agents();
    template <class Method>
    void FireObject(Platform::IUnknown* object, const Platform::IID& iid, Method method);

    CModuleLock moduleLock_;
    SharedInstanceUse<CEngineCore> core_;
    SharedInstanceUse<CRuntimeStatisticsMonitor> monitor_;
    SharedInstanceUse<CSupervisorBroadcaster> broadcaster_;
    std::recursive_mutex lock_;
    bool registered_ = false;
    std::atomic<Platform::ULONG> references_{0}; // for the last-release hook
    std::map<Platform::DWORD, CounterSubscription> counterSubscriptions_; // by the point's cookie; lock_
    // In the order FindConnectionPoint searches them.
    CDeliveryConnectionPoint countersPoint_;
    CDeliveryConnectionPoint supervisorPoint_;
};

} // namespace KELvo::Acd
