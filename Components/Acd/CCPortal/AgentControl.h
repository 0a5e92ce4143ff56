// The supervisors' agent control. Every AgentControl of a process registers, with its first
// client, at the one agents monitor, which fans every agent event out to all registered
// controls and, every "AgentsUpdateInterval" milliseconds (1000 unless the CCPortal key holds
// another DWORD, read anew on every pass, on the module's clock), makes each control send
// what it has collected: one OnUpdate whose text is "<AgS>", a property map with one Node
// per agent with news (one Node per event record in arrival order, named "0", "1", ...), and
// "</AgS>". A quiet interval sends nothing. Each event's record is made once and kept in the
// monitor's journal for all controls, and each pass writes the document of the journal once
// for every control that heard all of it and nothing of its own (a late control's replay).
//
// Locks, in this order: the monitor's listeners lock, a control's forwarding sink lock, the
// control's pending lock, its queue's lock; the agents lock is taken alone or inside the
// listeners lock. No client is called under any of them: documents leave on each control's
// serial queue.
#pragma once
#include "Components/Acd/CCPortal/CCPortal.h"
#include "Components/Acd/CCPortal/ControlSupport.h"
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo {
class CSerialTaskQueue;
}

namespace KELvo::Acd::Portal {

using Platform::HRESULT;

// What the monitor hands its listeners: one method per agent event, the agent's identifier
// first, and Flush, the monitor thread's call to send what was collected.
struct IAgentEvents : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{6C0F3A51-6E0B-4B7B-9A51-2B8F0D6C4E11}");
    virtual HRESULT OnStateChanged(const Platform::Bstr& agentID, std::int32_t state, std::int32_t stateSeconds) = 0;
    virtual HRESULT OnSessionCreated(const Platform::Bstr& agentID, const Platform::Bstr& sessionID,
                                     const Platform::Bstr& sessionType, const Platform::Bstr& computer,
                                     std::int32_t sessionSeconds, Platform::VARIANT_BOOL available) = 0;
    virtual HRESULT OnSessionAvailabilityChanged(const Platform::Bstr& agentID, const Platform::Bstr& sessionID,
                                                 Platform::VARIANT_BOOL available) = 0;
    virtual HRESULT OnSessionClosed(const Platform::Bstr& agentID, const Platform::Bstr& sessionID) = 0;
    virtual HRESULT OnRequestAdded(const Platform::Bstr& agentID, const Platform::Bstr& requestID,
                                   const Platform::Bstr& address, const Platform::Bstr& name, const Platform::Bstr& type,
                                   const Platform::Bstr& queueID, Platform::DATE start) = 0;
    virtual HRESULT OnRequestConnected(const Platform::Bstr& agentID, const Platform::Bstr& requestID) = 0;
    virtual HRESULT OnRequestDisconnected(const Platform::Bstr& agentID, const Platform::Bstr& requestID) = 0;
    virtual HRESULT OnRequestRemoved(const Platform::Bstr& agentID, const Platform::Bstr& requestID) = 0;
    virtual HRESULT OnQueueAdded(const Platform::Bstr& agentID, const Platform::Bstr& queueID) = 0;
    virtual HRESULT OnQueueRemoved(const Platform::Bstr& agentID, const Platform::Bstr& queueID) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT OnAgentTypeChanged(const Platform::Bstr& agentID, std::int32_t agentType) = 0;

protected:
    ~IAgentEvents() = default;
};

class CAgentsMonitor;
class CFlushPass;

// A record a control has collected, with its agent.
struct CPendingRecord {
    std::u16string agent;
    CPropertyMapPtr record;
};
using CPendingRecords = std::vector<CPendingRecord>;

class CAgentControl final
    : public Platform::ComObject<CAgentControl, Platform::DispatchImpl<IAgentControl>,
                                 Platform::Via<Platform::IDispatch, IAgentControl>, CSinglePointContainer,
                                 Platform::ISupportErrorInfo> {
public:
    CAgentControl();
    ~CAgentControl() override;
    // The facade's call right after construction: the user's logon name, and a use of the
    // process's monitor.
    void Initialize(const Platform::Bstr& identity);

    HRESULT SetState(const Platform::Bstr& AgentID, std::int32_t State) override;
    HRESULT Intercept(const Platform::Bstr& AgentID, const Platform::Bstr& RequestID) override;
    HRESULT BargeIn(const Platform::Bstr& AgentID, const Platform::Bstr& RequestID) override;
    HRESULT Spy(const Platform::Bstr& AgentID, const Platform::Bstr& RequestID) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

    // The listener side (through the forwarding sink): each event heard on its own (the
    // replay of the agents as they are) appends one record.
    void Collect(const Platform::Bstr& agentID, CPropertyMapPtr record);
    // Builds the document of what was collected and posts it; nothing when nothing came.
    // pass: the monitor thread's pass, with the records the control heard through the
    // monitor's journal from the from-th on, after its own.
    void Flush(CFlushPass* pass, std::size_t from);

private:
    class CSink;
    class CUpdateTask;
    class CMonitorUse;
    void Advised();

    std::unique_ptr<CMonitorUse> monitor_;
    std::uint32_t cookie_ = 0;
    Platform::ComPtr<CSink> listenerSink_;
    Platform::Bstr identity_;
    std::unique_ptr<CSerialTaskQueue> queue_;
    std::mutex objectLock_;
    std::mutex pendingLock_;
    // In arrival order; the document orders agents by UTF-16 code units.
    CPendingRecords pending_;
};

// The update document of the records collected per agent, as a flush writes it; empty when
// no agent has a record. The lists are emptied.
std::u16string WriteUpdateDocument(std::map<std::u16string, std::vector<CPropertyMapPtr>>& pending);
// The same of records in arrival order (each agent's records keep their order); the records
// are left as they are.
std::u16string WriteUpdateDocument(const CPendingRecords& batch);

// For tests: the monitor's own events sink, through which trackers report (null when no
// monitor exists), and the monitor's Unadvise.
Platform::ComPtr<IAgentEvents> AgentsMonitorEvents();
HRESULT AgentsMonitorUnadvise(std::uint32_t cookie);
bool AgentsMonitorExists();

} // namespace KELvo::Acd::Portal
