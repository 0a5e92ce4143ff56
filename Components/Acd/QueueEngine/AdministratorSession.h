// The administrator session: the configuration front of the distributor. It creates and
// deletes queues, agents and workstations and changes queue membership; every change is
// stored in the database first and then announced to the supervisor sessions. Handed out by
// a connection; no class object serves it.
#pragma once
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/SupervisorBroadcaster.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace KELvo::Acd {

class CACDAdministratorSession final
    : public Platform::ComObject<CACDAdministratorSession, Platform::DispatchImpl<IACDAdministratorSession>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAdministratorSession>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // A new session with its own supervisor session, queried for riid.
    static Platform::HRESULT CreateObject(Platform::REFIID riid, void** ppv);

    Platform::HRESULT get_SupervisorSession(IACDSupervisorSession** session) override;
    Platform::HRESULT AddAgent(IACDQueue* queue, const Platform::Bstr& loginName, IACDAgent** agent) override;
    Platform::HRESULT RemoveAgent(IACDQueue* queue, IACDAgent* agent) override;
    Platform::HRESULT CreateQueue(const Platform::Bstr& name, const Platform::Bstr& id, IACDQueue** queue) override;
    Platform::HRESULT DeleteQueue(IACDQueue* queue) override;
    Platform::HRESULT CreateWorkstation(const Platform::Bstr& name, const Platform::Bstr& address,
                                        IACDWorkstation** workstation) override;
    Platform::HRESULT DeleteWorkstation(IACDWorkstation* workstation) override;
    Platform::HRESULT CreateAgent(const Platform::Bstr& loginName, const Platform::Bstr& displayName, IACDAgent** agent) override;
    Platform::HRESULT DeleteAgent(IACDAgent* agent) override;
    Platform::HRESULT CreateAgent2(const Platform::Bstr& loginName, const Platform::Bstr& displayName,
                                   const Platform::Bstr& personalQueueId, IACDAgent** agent) override;

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    // The deletion DeleteQueue and DeleteAgent share: a queue with requests is refused
    // (0x8005090D) before anything changes.
    void RemoveQueue(IACDQueue* queue);
    static bool IsPersonal(IACDQueue* queue);
    void RemoveMember(IACDQueue* queue, IACDAgent* agent);

    CModuleLock moduleLock_;
    SharedInstanceUse<CEngineCore> core_;
    SharedInstanceUse<CACDDatabase> db_;
    SharedInstanceUse<CSupervisorBroadcaster> broadcaster_;
    Platform::ComPtr<IACDSupervisorSession> supervisor_;
};

} // namespace KELvo::Acd
