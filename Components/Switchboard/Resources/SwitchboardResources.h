// The resource manager: the active object through which the virtual PBX reaches its
// resource providers. It keeps the working-object pool of each provider its configuration
// names, logs each provider it reads, makes switch hubs on the first provider, and offers
// subscribers a connection point for pool events (which it never fires itself).
#pragma once
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Components/Switchboard/Resources/ProviderList.h"
#include "Components/Switchboard/Resources/ResourceManagerEvents.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo {

using Platform::HRESULT;
using Platform::REFIID;

// The registration flags Load returns.
inline constexpr std::int32_t kResourceManagerRegisterFlags = 0x111;

// IWorkingObjectPool is dual, but the object does not answer IDispatch: the interface's
// late-bound members are there only because the interface derives from it.
class CSwitchboardResources final
    : public Platform::ComObject<CSwitchboardResources, ISwitchboardResources, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::ConnectionPointContainerImpl, IActiveObject, Platform::ISupportErrorInfo> {
public:
    CSwitchboardResources();
    ~CSwitchboardResources() override;

    // ISwitchboardResources
    HRESULT CreateSwitchHub(ISwitchHub** ret) override;
    HRESULT EnumerateSwitchHubs(IEnumSwitchHub** ret) override;

    // IWorkingObjectPool: the manager is its own working object.
    HRESULT Get(Platform::IUnknown** ret) override;
    HRESULT Get2(REFIID iid, void** ret) override;

    // IActiveObject
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(IConfigObjectReader* pReader) override;
    HRESULT Reload(IConfigObjectReader* pReader) override;
    HRESULT Unload() override;
    HRESULT Ping() override;

    // ISupportErrorInfo: S_OK for ISwitchboardResources and IActiveObject.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    Platform::ServerLock serverLock_;
    CResourceManagerEventSource eventSource_;
    // Load is the only writer; CreateSwitchHub takes the first element under the lock and
    // calls the provider outside it.
    std::mutex mutex_;
    ProviderList providers_;
};

} // namespace KELvo
