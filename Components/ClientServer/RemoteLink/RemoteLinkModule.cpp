// The RemoteLink module: its creatable classes, the remote accessor and the facade engine.
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteAccessor.h"
#include "Components/Common/Module/Module.h"
#include "Components/Common/Module/ModuleLock.h"

namespace KELvo::RemoteLink {

namespace {

class CRemoteLinkModule final : public CModule {
public:
    constexpr explicit CRemoteLinkModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        // The base is initialised before the module is published as the locking module. Term takes
        // the same steps backwards, so the pointer is cleared before the base ends.
        CModule::Init();
        SetLockingModule(this);
    }

    void Term() override
    {
        SetLockingModule(nullptr);
        CModule::Term();
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_RemoteAccessor, Platform::CreatorOf<CRemoteAccessor>, RegistryScript<100>},
    {&ClassInfo_CAFacadeEngine, Platform::CreatorOf<CCAFacadeEngine>, RegistryScript<101>},
};

// constinit makes the compiler refuse anything but constant initialisation, so the object is
// complete before dynamic initialisers in other source files run.
constinit CRemoteLinkModule g_module(kObjects);

} // namespace

} // namespace KELvo::RemoteLink

KELVO_MODULE(KELvo::RemoteLink::g_module)
