// The call distributor's module: the connection class, the remote-accessor link and the
// default agent-selection algorithm, the category of algorithms "Kelvo ACD Routers" (never
// removed) and the event source "Kelvo ACD". The queues, agents and sessions have no class
// object: the engine hands them out.
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Acd {

namespace {

constexpr char16_t kEventSource[] = u"Kelvo ACD";
constexpr std::uint32_t kEventTypes = 7; // error, warning, information
constexpr std::uint32_t kEventCategories = 7;
constexpr unsigned kRoutersCategoryScript = 205;

class CQueueEngineModule final : public CModule {
public:
    constexpr explicit CQueueEngineModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        CModule::Init();
        SetLockingModule(this);
    }

    void Term() override
    {
        SetLockingModule(nullptr);
        CModule::Term();
    }

    // The category, the event source, then every class's keys and categories; the first
    // failure ends it.
    HRESULT RegisterServer() override
    {
        if (HRESULT hr = UpdateRegistryFromResourceD(kRoutersCategoryScript, true); Platform::FAILED(hr))
            return hr;
        if (HRESULT hr = RegisterModuleEventSource(Path(), kEventSource, 0, kEventTypes, kEventCategories, false);
            Platform::FAILED(hr))
            return hr;
        return CModule::RegisterServer();
    }

    // The classes' categories and keys, then the event source; the category stays.
    HRESULT UnregisterServer() override
    {
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr))
            return hr;
        return UnregisterModuleEventSource(kEventSource);
    }
};

// The coclass every client creates, in whatever process it runs: the connection is made where
// the module runs under the distributor's application id, the one surrogate process of the
// machine, so that all connections front the same engine. Inside that process the creation
// stays in it.
HRESULT CreateConnectionInSurrogate(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return Platform::CoCreateInstance(CLSID_ACDConnectionInternal, nullptr, Platform::CLSCTX_LOCAL_SERVER, riid, ppv);
}

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_ACDConnectionInternal, CACDConnection::Create, RegistryScript<211>},
    {&ClassInfo_ACDConnection, CreateConnectionInSurrogate, RegistryScript<212>},
    {&ClassInfo_ACDRemoteAccessorInternal, CACDRemoteAccessorInternal::Create, RegistryScript<213>},
    {&ClassInfo_ACDDefaultAlgorithm, CACDDefaultAlgorithm::Create, RegistryScript<204>},
};

constinit CQueueEngineModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd

KELVO_MODULE(KELvo::Acd::g_module)
