// The locator module: the user-management dispatcher with the event source "Kelvo User
// Management" registered and removed with it, and the two classes that hand out the
// process's locator. LocationManager itself has no class object here: the class-object
// proxy serves its class identifier.
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Locus/LocatorFactory.h"
#include "Components/Locus/LocusMessages.h"
#include "Components/Locus/UserManager.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::Locus {

namespace {

constexpr std::uint32_t kTypesSupported = 7; // error, warning, information

class CLocusModule final : public CModule {
public:
    constexpr explicit CLocusModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        CModule::Init();
        SetLockingModule(this);
    }

    // An idle locator goes like a class object's kept instance (LocatorFactory.h): the
    // manager of a server process that stops asks, and the process can then end. A locator
    // or its factory object that a client still holds keeps the locator; any object of the
    // module a client holds keeps the module.
    HRESULT CanUnloadNow()
    {
        ReleaseIdleLocator();
        return CModule::CanUnloadNow();
    }

    // The locator ends first, while the store and the platform it unsubscribes through are
    // still there.
    void Term() override
    {
        ReleaseLocatorSingleton();
        SetLockingModule(nullptr);
        CModule::Term();
    }

    // The event source first, then the classes' keys and categories. The source has no
    // categories: its events are written with category 0.
    HRESULT RegisterServer() override
    {
        if (HRESULT hr = RegisterModuleEventSource(Path(), SourceName(), MSG_LOCUS_USER_MANAGEMENT_SOURCE,
                                                   kTypesSupported, 0, false);
            Platform::FAILED(hr))
            return hr;
        return CModule::RegisterServer();
    }

    // The classes' keys and categories, then the event source; the first failure.
    HRESULT UnregisterServer() override
    {
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr)) return hr;
        return UnregisterModuleEventSource(SourceName());
    }

private:
    static std::u16string SourceName() { return Platform::Utf8ToUtf16(kUserManagementEventSource); }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_UserManager, Platform::CreatorOf<CUserManager>, RegistryScript<101>},
    {&ClassInfo_LocationManagerLocalFactory, Platform::CreatorOf<CLocationManagerLocalFactory>, RegistryScript<102>},
    {&ClassInfo_LocationManagerActiveObject, Platform::CreatorOf<CLocationManagerActiveObject>, RegistryScript<103>},
};

constinit CLocusModule g_module(kObjects);

} // namespace

} // namespace KELvo::Locus

KELVO_MODULE(KELvo::Locus::g_module)
