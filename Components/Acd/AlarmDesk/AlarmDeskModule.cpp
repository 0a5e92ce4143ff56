// The AlarmDesk module: the alert service's three classes, their registration (the event
// source "Kelvo Alert Service" first, then the classes) and the lock count its objects hold.
// Removing the module leaves the event source, so the entries already written keep their
// texts.
#include "Components/Acd/AlarmDesk/AlarmDeskClasses.h"
#include "Components/Acd/AlarmDesk/AlertConfigurationLoader.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::Acd {

namespace {

constexpr std::uint32_t kDisplayNameId = 1;
constexpr std::uint32_t kEventTypes = 7; // error, warning, information

class CAlarmDeskModule final : public CModule {
public:
    constexpr explicit CAlarmDeskModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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

    HRESULT RegisterServer() override
    {
        if (HRESULT hr = RegisterModuleEventSource(Path(), Platform::Utf8ToUtf16(kAlertServiceEventSource),
                                                   kDisplayNameId, kEventTypes, 0, false);
            Platform::FAILED(hr))
            return hr;
        return CModule::RegisterServer();
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AlarmDesk, &CreateAlarmDeskProxy, RegistryScript<101>},
    {&ClassInfo_AlarmDeskInt, &CreateAlarmDeskInt, RegistryScript<102>},
    {&ClassInfo_AlarmDeskAO, &CreateAlarmDeskAO, RegistryScript<103>},
};

constinit CAlarmDeskModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd

KELVO_MODULE(KELvo::Acd::g_module)
