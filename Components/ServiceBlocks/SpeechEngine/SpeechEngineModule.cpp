// Registration writes the event source first (nothing else when it fails), then the
// engine's class; unregistration removes the class first and the source last.
#include "Components/ServiceBlocks/SpeechEngine/SpeechEngineModule.h"

#include "Components/Common/Module/EventRegistrar.h"
#include "Components/ServiceBlocks/SpeechEngine/SpeechEngine.h"

namespace KELvo::SpeechEngine {

namespace {

constexpr std::uint32_t kDisplayNameId = 1;
constexpr std::uint32_t kEventTypes = 7; // error, warning, information

class CSpeechEngineModule final : public CModule {
public:
    using CModule::CModule;

    HRESULT RegisterServer() override
    {
        const HRESULT hr = RegisterModuleEventSource(Path(), kEventSource16, kDisplayNameId, kEventTypes, 0, false);
        if (Platform::FAILED(hr)) return hr;
        // Goes through the entries in table order, stops at the first failure and hands back its
        // code.
        for (const ObjectMapEntry& entry : Objects())
            if (const HRESULT step = UpdateRegistry(entry, true); Platform::FAILED(step)) return step;
        return Platform::S_OK;
    }
    HRESULT UnregisterServer() override
    {
        // A class that cannot be removed ends the call here, with the event source still
        // registered.
        for (const ObjectMapEntry& entry : Objects())
            if (const HRESULT step = UpdateRegistry(entry, false); Platform::FAILED(step)) return step;
        return UnregisterModuleEventSource(kEventSource16);
    }
};

constexpr Platform::CoClassInfo kEngineClass{kSpeechEngineClsid, u"KELvo.SpeechEngine", u"KELvo.SpeechEngine",
                                             u"Kelvo Speech Recognition Engine", nullptr, 0};

// A row ties a class description to the function that creates the object and to its registry
// script; the module is built over this table.
const ObjectMapEntry kObjects[] = {
    {&kEngineClass, Platform::CreatorOf<CSpeechEngine>, RegistryScript<101>},
};

// constinit makes the compiler insist on constant initialisation, so the object is ready before
// any dynamic initialiser could call Module().
constinit CSpeechEngineModule g_module(kObjects);

} // namespace

CModule& Module()
{
    return g_module;
}

} // namespace KELvo::SpeechEngine
