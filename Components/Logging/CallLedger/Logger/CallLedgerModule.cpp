// The CallLedger module: its one class, the system call logger, and its registration: the
// event source "Kelvo System Call Logger" with this module as its message file, then the
// class's keys and categories. Type information is compiled into the module and every
// interface is called in process, so there is no type library to register.
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Logging/CallLedger/Logger/CallLedgerObject.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::CallLedger {

namespace {

constexpr std::uint32_t kEventTypes = 7; // error, warning, information
constexpr std::uint32_t kEventCategories = 0;

std::u16string SourceName() { return Platform::Utf8ToUtf16(kLedgerEventSource); }

class CCallLedgerModule final : public CModule {
public:
    constexpr explicit CCallLedgerModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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

    // The event source first; a failure there registers nothing else.
    HRESULT RegisterServer() override
    {
        if (HRESULT hr = RegisterModuleEventSource(Path(), SourceName(), kMessageDisplayName, kEventTypes,
                                                   kEventCategories, false);
            Platform::FAILED(hr))
            return hr;
        return CModule::RegisterServer();
    }

    HRESULT UnregisterServer() override
    {
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr)) return hr;
        return UnregisterModuleEventSource(SourceName());
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_CallLedger, Platform::CreatorOf<CCallLedger>, RegistryScript<101>},
};

constinit CCallLedgerModule g_module(kObjects);

} // namespace

} // namespace KELvo::CallLedger

KELVO_MODULE(KELvo::CallLedger::g_module)
