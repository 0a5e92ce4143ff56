// The SwitchboardResources module object: the skeleton's module with the resource manager
// class. Registration first makes sure the components' categories exist (script 100),
// then writes the class (script 101) and registers the event source "Kelvo Switchboard
// Resource Manager" through the event-log registrar, whose result is ignored. Loading the
// module registers the resource model's record types in the process.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo {

class CResourcesModule final : public CModule {
public:
    constexpr explicit CResourcesModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override;
    HRESULT RegisterServer() override;
    HRESULT UnregisterServer() override;
};

// The one module object: objects hold their Platform::ServerLock on it.
CResourcesModule& ResourcesModule();

} // namespace KELvo
