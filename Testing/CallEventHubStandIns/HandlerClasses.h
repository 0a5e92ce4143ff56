// The classes a telephony event handler's sessions make, served in the test's process as the
// server's own classes would be: the suite's event and context objects, the property set of
// the calls' data (from its module), the handler's own classes and the MSP's address, with a
// refusing prompt store. The handler's module is registered first, so that the stored
// objects' class names resolve. For programs that link the handler, its provider and the
// MSP; the two module paths are the built modules'.
#pragma once
#include "Components/Loom/EventObject.h"
#include "Components/Orb/ServiceLocator.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/EventHub.h"
#include "Components/Switchboard/CallEventHub/LineConfig.h"
#include "Components/Switchboard/CallEventHub/TapiProxy.h"
#include "Components/Switchboard/Switchboard_MSP/Address.h"
#include "Platform/Com/ClassRegistry.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Platform/Com/Expando.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <utility>
#include <vector>

namespace Testing {

// Registers them and appends their cookies; false when any is missing.
inline bool RegisterHandlerClasses(std::vector<Platform::DWORD>& cookies, const char* callEventHubModule,
                                   const char* propertySetModule)
{
    using namespace KELvo;
    using Platform::ComPtr;
    using Platform::HRESULT;
    if (Platform::RegisterModule(callEventHubModule) != Platform::S_OK) return false;
    // Loaded for the program's life: the handler's class cache may keep its class object.
    void* const propertySets = dlopen(propertySetModule, RTLD_NOW | RTLD_LOCAL);
    if (!propertySets) return false;
    using GetClassObject = HRESULT (*)(Platform::REFCLSID, Platform::REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(dlsym(propertySets, "DllGetClassObject"));
    ComPtr<Platform::IUnknown> propertyMap;
    if (!get || get(CLSID_PropertyMapClass, Platform::IID_IClassFactory, propertyMap.PutVoid()) != Platform::S_OK)
        return false;
    const auto refuse = [](Platform::IUnknown*, Platform::REFIID, void** ppv) -> HRESULT {
        *ppv = nullptr;
        return Platform::E_NOTIMPL;
    };
    const auto context = [](Platform::IUnknown*, Platform::REFIID riid, void** ppv) -> HRESULT {
        return Platform::MakeExpando()->QueryInterface(riid, ppv);
    };
    std::vector<std::pair<const Platform::CLSID*, ComPtr<Platform::IUnknown>>> classes = {
        {&CLSID_PropertyMapClass, propertyMap}};
    const std::pair<const Platform::CLSID*, HRESULT (*)(Platform::IUnknown*, Platform::REFIID, void**)> made[] = {
        {&CLSID_EventObjectClass, &Loom::CreateEventObject},
        {&CLSID_ContextObjectClass, +context},
        {&CLSID_PromptVaultClass, +refuse},
        {&CLSID_TapiProxyClass, &CreateTapiProxy},
        {&CLSID_ServiceLocator, &Orb::CreateServiceLocator},
        {&CLSID_CallEventHub, &CreateCallEventHub},
        {&CLSID_CallEventHubLine, &CreateHandledLine},
        {&Msp::CLSID_SwitchboardAddress, &Msp::CSwitchboardAddress::Create}};
    for (const auto& [clsid, creator] : made)
        classes.emplace_back(clsid, Platform::MakeClassFactory(creator, Platform::FactoryKind::Normal));
    for (const auto& [clsid, factory] : classes) {
        Platform::DWORD cookie = 0;
        if (Platform::CoRegisterClassObject(*clsid, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                            Platform::REGCLS_MULTIPLEUSE, &cookie) != Platform::S_OK)
            return false;
        cookies.push_back(cookie);
    }
    return true;
}

// The telephony object goes 5 s after its last user, who may be a line that the call
// registry's release passes let go only after a period or two: a case's teardown moves the
// clock until the handler reports the shutdown, so that the next case does not find it still
// shutting down on this case's clock.
inline void WaitForTelephonyShutdown(VirtualClock& clock, Platform::EventLog::MemorySink& sink)
{
    const auto shutdowns = [&] {
        const auto entries = sink.Entries();
        return std::count_if(entries.begin(), entries.end(), [](const auto& e) {
            return e.source == KELvo::kHandlerEventSource && e.id == 0x4004020D;
        });
    };
    const auto before = shutdowns();
    for (int round = 0; round < 6; ++round) {
        clock.advance(std::chrono::milliseconds(5000));
        KELvo::ModuleTimerQueue().WaitIdle();
        // The last user may go on a pool thread after the pass.
        if (Eventually([&] { return shutdowns() != before; }, std::chrono::milliseconds(2000))) break;
    }
}

} // namespace Testing
