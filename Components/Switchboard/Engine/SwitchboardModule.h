// The Switchboard module: the engine's classes (the virtual PBX; the line classes join
// later). Registration first makes sure the components' and lines' categories exist
// (script 100), then writes the classes, then registers the event source
// "Kelvo Virtual PBX" through the event-log registrar, whose result is ignored.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo {

class CSwitchboardModule final : public CModule {
public:
    constexpr explicit CSwitchboardModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    // Opens the shared counter blocks before any object exists.
    void Init() override;
    HRESULT RegisterServer() override;
    HRESULT UnregisterServer() override;
};

// The one module object: objects hold their Platform::ServerLock on it.
CSwitchboardModule& SwitchboardModule();

// The registered class of the virtual PBX.
extern const Platform::CoClassInfo ClassInfo_SwitchboardVirtualPBX;

} // namespace KELvo
