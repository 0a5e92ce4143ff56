#include "Components/DeskGate/DeskGateModule.h"

#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/DeskGate/DeskGate.h"
#include "Components/DeskGate/DeskGateControl.h"
#include "Components/Orb/Starter/CommandWords.h"


namespace KELvo::DeskGate {

namespace {

constexpr unsigned kAppIdScript = 201;
constexpr std::uint32_t kDisplayNameMessage = 0x100;
constexpr std::uint32_t kTypesSupported = 7; // error, warning, information

// Every creation goes to the one class object, so the instance is shared.
HRESULT CreateDeskGateControl(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CDeskGateControlFactory::Instance().CreateInstance(outer, riid, ppv);
}

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_DeskGateControl, &CreateDeskGateControl, RegistryScript<101>},
};

// Every control object and wrapper holds a lock on this module while it lives, so the
// process serves while a client holds any of them.
class CDeskGateModule final : public CModule {
public:
    constexpr explicit CDeskGateModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}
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
};

constinit CDeskGateModule g_module(kObjects);

} // namespace

CModule& Module()
{
    return g_module;
}

DeskGateSwitch FindDeskGateSwitch(std::string_view commandLine)
{
    constexpr std::string_view kSwitches[] = {"UnregServer", "RegServer"};
    const auto found = Starter::FindCommandWord(commandLine, kSwitches);
    if (!found) return DeskGateSwitch::None;
    return found->word == 0 ? DeskGateSwitch::UnregServer : DeskGateSwitch::RegServer;
}

HRESULT RegisterDeskGate()
{
    g_module.UpdateRegistryFromResourceD(kAppIdScript, true);
    const HRESULT hr = g_module.RegisterServer();
    RegisterModuleEventSource(g_module.Path(), kEventSource, kDisplayNameMessage, kTypesSupported, 0, false);
    return hr;
}

HRESULT UnregisterDeskGate()
{
    g_module.UpdateRegistryFromResourceD(kAppIdScript, false);
    const HRESULT hr = g_module.UnregisterServer();
    UnregisterModuleEventSource(kEventSource);
    return hr;
}

} // namespace KELvo::DeskGate
