// The least-occupied algorithm's module: its class, and its event source, registered through
// the event-log registrar before the class and removed after it.
#include "Components/Acd/Algorithms/AcdAlgorithms.h"
#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouter/LeastOccupied.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"

namespace KELvo::Acd {

namespace {

constexpr char16_t kEventSource[] = u"Least Occupied Agent Algorithm";
constexpr std::uint32_t kSourceDisplayName = 1;
constexpr std::uint32_t kEventTypes = 7; // error, warning, information

class CIdlestAgentRouterModule final : public CModule {
public:
    constexpr explicit CIdlestAgentRouterModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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

    // The class is registered only once its event source is.
    HRESULT RegisterServer() override
    {
        if (HRESULT hr = RegisterModuleEventSource(Path(), kEventSource, kSourceDisplayName, kEventTypes, 0, false);
            Platform::FAILED(hr))
            return hr;
        return CModule::RegisterServer();
    }

    HRESULT UnregisterServer() override
    {
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr))
            return hr;
        return UnregisterModuleEventSource(kEventSource);
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_LeastOccupiedAlgorithm, CLeastOccupied::Create, RegistryScript<201>},
};

constinit CIdlestAgentRouterModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd

KELVO_MODULE(KELvo::Acd::g_module)
