// The OstrelStore module: its one creatable class, the facade factory, and the event source
// "Kelvo Ostrel DB Facade" registered and removed with it.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Ostrel/OstrelStore/FacadeFactory.h"
#include "Components/Ostrel/OstrelStore/StoreDatabase.h"

namespace KELvo::Ostrel {

namespace {

constexpr std::uint32_t kDisplayNameId = 0x80u;
constexpr std::uint32_t kTypesSupported = 7; // error, warning, information
constexpr std::uint32_t kCategoryCount = 1;

class COstrelStoreModule final : public CModule {
public:
    constexpr explicit COstrelStoreModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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

    // The event source first; its failure ends the registration and is the caller's error.
    HRESULT RegisterServer() override
    {
        if (HRESULT hr = RegisterModuleEventSource(Path(), SourceName(), kDisplayNameId, kTypesSupported,
                                                   kCategoryCount, false);
            Platform::FAILED(hr))
            return SetErrorInfoMessage(hr);
        return CModule::RegisterServer();
    }

    // The class's keys, then the event source when they went.
    HRESULT UnregisterServer() override
    {
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr)) return hr;
        return UnregisterModuleEventSource(SourceName());
    }

private:
    static std::u16string SourceName() { return Platform::Utf8ToUtf16(kStoreEventSource); }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_OstrelDBFacadeFactory, Platform::CreatorOf<COstrelDBFacadeFactory>, RegistryScript<213>},
};

constinit COstrelStoreModule g_module(kObjects);

} // namespace

} // namespace KELvo::Ostrel

KELVO_MODULE(KELvo::Ostrel::g_module)
