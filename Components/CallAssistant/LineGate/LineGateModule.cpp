// The client-access module: the manager and the property list, registered with the event
// source "Kelvo Wicket". The per-client object has no class object: only Connect makes one.
#include "Components/CallAssistant/LineGate/LineGateEvents.h"
#include "Components/CallAssistant/LineGate/LineGateManager.h"
#include "Components/CallAssistant/LineGate/LineGateMessages.h"
#include "Components/CallAssistant/LineGate/PropertyList.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::LineGate {

namespace {

constexpr std::uint32_t kTypesSupported = 7; // error, warning, information
constexpr std::uint32_t kCategoryCount = 7;

std::u16string SourceName() { return Platform::Utf8ToUtf16(kEventSourceName); }

class CLineGateModule final : public CModule {
public:
    constexpr explicit CLineGateModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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

    // The classes' keys first, then the event source.
    HRESULT RegisterServer() override
    {
        if (HRESULT hr = CModule::RegisterServer(); Platform::FAILED(hr)) return hr;
        return RegisterModuleEventSource(Path(), SourceName(), MSG_LINEGATE_SOURCE, kTypesSupported, kCategoryCount,
                                         false);
    }

    HRESULT UnregisterServer() override
    {
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr)) return hr;
        return UnregisterModuleEventSource(SourceName());
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_LineGateManager, Platform::CreatorOf<CLineGateManager>, RegistryScript<101>},
    {&ClassInfo_PropertyList, Platform::CreatorOf<CPropertyList>, RegistryScript<103>},
};

constinit CLineGateModule g_module(kObjects);

} // namespace

} // namespace KELvo::LineGate

KELVO_MODULE(KELvo::LineGate::g_module)
