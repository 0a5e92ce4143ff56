// The agent object a desktop gets from the root's Agent: it changes the agent's status,
// queues and temporary states in the distributor, opens the agent's phone session, and
// raises the tracker's events to the desktop. Its final release, which comes when the
// desktop's connection ends, can put the agent into the lost-connection state.
#pragma once
#include "Components/Acd/AgentDesk/AgentDesk.h"
#include "Components/Acd/AgentDesk/FacadeEvents.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Components/Acd/AgentDesk/DeskTime.h"

#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Acd::Desk {

class CCallCenterAgentTracker;

// How long OpenPhoneSession waits for the desktop's workstation to be found.
inline constexpr Platform::DWORD kWorkstationWaitMs = 10000;
// The roles that may change an agent's own rights.
inline constexpr char16_t kSupervisorsRole[] = u"Kelvo Call Center Supervisors";

class CCallCenterAgentCS final
    : public Platform::ComObject<CCallCenterAgentCS, Platform::DispatchImpl<ICallCenterAgentCS>,
                                 Platform::Via<Platform::IDispatch, ICallCenterAgentCS>,
                                 Platform::Via<ICallCenterBaseCS, ICallCenterAgentCS>, Platform::IConnectionPointContainer,
                                 Platform::ISupportErrorInfo> {
public:
    // Raises what the distributor answers (the lost-connection switch, the supervisor
    // statuses, the agent of the user).
    CCallCenterAgentCS(Platform::ComPtr<IACDConnection> connection, Platform::ComPtr<IKelvoConnectionMonitor> monitor,
                       std::u16string userName, Platform::ComPtr<CCallCenterAgentTracker> tracker);
    ~CCallCenterAgentCS() override;

    Platform::HRESULT get_Property(const Platform::Bstr& Name, Platform::Variant* pValue) override;
    Platform::HRESULT put_Property(const Platform::Bstr& Name, const Platform::Variant* pValue) override;
    Platform::HRESULT SetStatus(std::int32_t agent_status) override;
    Platform::HRESULT AddToQueue(const Platform::Bstr& queue_id) override;
    Platform::HRESULT RemoveFromQueue(const Platform::Bstr& queue_id) override;
    Platform::HRESULT SetTemporaryState(std::int32_t temp_state, std::int32_t timeout, std::int32_t resulting_state) override;
    Platform::HRESULT OpenPhoneSession(const Platform::Bstr& phone, PHONE_SESSION_TYPE session_type,
                                       const Platform::Bstr& workstation_name) override;
    Platform::HRESULT ChangeStatusOnDisconnect(Platform::VARIANT_BOOL changeOnDisconnect) override;

    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

    // Starts looking for the desktop's workstation; once the object is handed out.
    void StartWorkstationSearch();
    CDeliveryConnectionPoint& Events() { return events_; }
    bool TryHold() noexcept { return TryAddRef(); }

private:
    // Raises kErrSupervisorStatus while the agent is in a supervisor status.
    void CheckNotSupervisorStatus();
    // The work item that finds the desktop's client-access connection.
    void FindWorkstation();
    void SetLostConnectionState();

    std::recursive_mutex lock_;
    CDeliveryConnectionPoint events_{this, DIID_DCallCenterAgentCSEvents, kFacadeEvents, &lock_};
    Platform::ComPtr<IACDConnection> connection_;
    Platform::ComPtr<IKelvoConnectionMonitor> monitor_;
    Platform::ComPtr<IACDAgent> agent_;
    std::mutex workstationLock_;
    std::u16string workstationName_;
    std::u16string workstationAddress_;
    CReadyFlag workstationKnown_;
    Platform::ComPtr<CCallCenterAgentTracker> tracker_;
    bool lostConnectionEnabled_ = false;
    std::atomic<bool> changeStatusOnDisconnect_{false};
    std::vector<std::int32_t> supervisorStatuses_;
    std::u16string userName_;
};

} // namespace KELvo::Acd::Desk
