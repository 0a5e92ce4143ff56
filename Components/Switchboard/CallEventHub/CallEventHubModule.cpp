// The CallEventHub module: its class table, its registration (the event source
// "Kelvo TAPI Event Handler", the classes' keys and categories) and the lock count its
// objects hold. Type information is compiled into the module's dispatch tables, and every
// interface is called in process, so there is no proxy/stub or type library to register.
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventHub/EventHub.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/CallEventHub/LineConfig.h"
#include "Components/Switchboard/CallEventHub/SpeechReader.h"
#include "Components/Switchboard/CallEventHub/TapiProxy.h"
#include "Platform/Com/Bstr.h"

namespace KELvo {

namespace {

constexpr std::uint32_t kDisplayNameId = 1;
constexpr std::uint32_t kEventTypes = 7; // error, warning, information
constexpr std::uint32_t kEventCategories = 7;

std::u16string SourceName() { return Platform::Utf8ToUtf16(kHandlerEventSource); }

class CCallEventHubModule final : public CModule {
public:
    constexpr explicit CCallEventHubModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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

    // The event source first, then every class's keys and categories; the first failure
    // ends it.
    HRESULT RegisterServer() override
    {
        if (HRESULT hr = RegisterModuleEventSource(Path(), SourceName(), kDisplayNameId, kEventTypes,
                                                   kEventCategories, false);
            Platform::FAILED(hr))
            return hr;
        return CModule::RegisterServer();
    }

    // The classes' categories and keys, then the event source, whose result is the answer.
    HRESULT UnregisterServer() override
    {
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr))
            return hr;
        return UnregisterModuleEventSource(SourceName());
    }
};

// New classes join at the end.
const ObjectMapEntry kObjects[] = {
    {&ClassInfo_CallEventHub, &CreateCallEventHub, RegistryScript<101>},
    {&ClassInfo_CallEventHubLine, &CreateHandledLine, RegistryScript<102>},
    {&ClassInfo_TAPIProxy, &CreateTapiProxy, RegistryScript<103>},
    {&ClassInfo_TTSProxy, &CreateTTSProxy, RegistryScript<104>},
};

constinit CCallEventHubModule g_module(kObjects);

} // namespace

} // namespace KELvo

KELVO_MODULE(KELvo::g_module)
