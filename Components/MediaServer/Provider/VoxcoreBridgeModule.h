#pragma once
// The VoxcoreBridge module: the media-server provider class. Its objects hold a server lock
// on it while they live.
#include "Components/Common/Module/Module.h"

#include <vector>

namespace VoxcoreBridge {

using Platform::HRESULT;

class BridgeModule final : public KELvo::CModule {
public:
    constexpr explicit BridgeModule(std::span<const KELvo::ObjectMapEntry> objects) : CModule(objects) {}

    // Also registers and removes the module's application identifier.
    HRESULT RegisterServer() override;
    HRESULT UnregisterServer() override;

protected:
    // The scripts' replacements with the module's application identifier as "APPID".
    std::vector<KELvo::RegistryReplacement> MakeRegistryReplacements(std::span<const unsigned> stringIds) override;
};

BridgeModule& Module();

} // namespace VoxcoreBridge
