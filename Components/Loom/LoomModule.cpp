#include "Components/Loom/LoomModule.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Loom/ContextObject.h"
#include "Components/Loom/EventObject.h"

namespace KELvo::Loom {

namespace {

// Script 100 names the suite's component categories. It is never run to unregister: that
// would take the names away, and the categories stay when the module goes, as other
// modules' classes belong to them too.
constexpr unsigned kCategoriesScript = 100;

class CLoomModule final : public CModule {
public:
    using CModule::CModule;

    HRESULT RegisterServer() override
    {
        if (HRESULT hr = UpdateRegistryFromResourceD(kCategoriesScript, true); Platform::FAILED(hr)) return hr;
        return CModule::RegisterServer();
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_EventObject, &CreateEventObject, RegistryScript<101>},
    {&ClassInfo_ContextObject, &CreateContextObject, RegistryScript<102>},
};

constinit CLoomModule g_module(kObjects);

} // namespace

CModule& Module()
{
    return g_module;
}

HRESULT ReportResult(HRESULT hr) noexcept
{
    if (Platform::SUCCEEDED(hr)) return hr;
    return Platform::ComBoundary([hr] { ThrowComError(hr); });
}

} // namespace KELvo::Loom
