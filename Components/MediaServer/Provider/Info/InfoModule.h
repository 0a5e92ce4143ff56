#pragma once
// The VoxcoreInfo module: the InfoProvider class, registered with the module's application
// identifier.
#include "Components/Common/Module/Module.h"

#include <vector>

namespace VoxcoreInfo {

using Platform::HRESULT;

class InfoModule final : public KELvo::CModule {
public:
    constexpr explicit InfoModule(std::span<const KELvo::ObjectMapEntry> objects) : CModule(objects) {}

    HRESULT RegisterServer() override;
    HRESULT UnregisterServer() override;

protected:
    std::vector<KELvo::RegistryReplacement> MakeRegistryReplacements(std::span<const unsigned> stringIds) override;
};

InfoModule& Module();

} // namespace VoxcoreInfo
