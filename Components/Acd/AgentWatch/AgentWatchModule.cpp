// The AgentWatch module: the state monitor's class, its registration (the class's keys and
// categories, then the event source "ACD Agent Handler") and the lock count its objects
// hold.
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::Acd {

namespace {

constexpr std::uint32_t kDisplayNameId = 1;
constexpr std::uint32_t kEventTypes = 7; // error, warning, information

std::u16string SourceName() { return Platform::Utf8ToUtf16(kAgentHandlerEventSource); }

class CAgentWatchModule final : public CModule {
public:
    constexpr explicit CAgentWatchModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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

    // The class's keys and categories, then the event source; the first failure ends it.
    HRESULT RegisterServer() override
    {
        if (HRESULT hr = CModule::RegisterServer(); Platform::FAILED(hr))
            return hr;
        return RegisterModuleEventSource(Path(), SourceName(), kDisplayNameId, kEventTypes, 0, false);
    }

    // The reverse: the event source, then the class's keys.
    HRESULT UnregisterServer() override
    {
        const HRESULT source = UnregisterModuleEventSource(SourceName());
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr))
            return hr;
        return source;
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_ACDStateMonitor, &CreateStateMonitor, RegistryScript<101>},
};

constinit CAgentWatchModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd

KELVO_MODULE(KELvo::Acd::g_module)
