#include "Components/AccountBook/Provider/ProviderModule.h"

#include "Components/AccountBook/Provider/AccountBookProvider.h"
#include "Components/AccountBook/Provider/DirectoryEvents.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::AccountBook {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AccountBookProvider, Platform::CreatorOf<CAccountBookProvider>, RegistryScript<101>},
};

constinit CProviderModule g_module(kObjects);

constexpr std::uint32_t kDisplayNameId = 0x40040001u;
constexpr std::uint32_t kTypesSupported = 7; // error, warning, information
constexpr std::uint32_t kCategoryCount = 7;

const std::u16string& SourceName()
{
    static const std::u16string name = Platform::Utf8ToUtf16(kEventSourceName);
    return name;
}

} // namespace

CProviderModule& Module()
{
    return g_module;
}

HRESULT RegisterDirectoryEventSource(const std::string& modulePath)
{
    return RegisterModuleEventSource(modulePath, SourceName(), kDisplayNameId, kTypesSupported, kCategoryCount, false);
}

HRESULT UnregisterDirectoryEventSource()
{
    return UnregisterModuleEventSource(SourceName());
}

HRESULT CProviderModule::RegisterServer()
{
    RegisterDirectoryEventSource(Path()); // the classes are registered whatever the registrar says
    return CModule::RegisterServer();
}

HRESULT CProviderModule::UnregisterServer()
{
    UnregisterDirectoryEventSource();
    return CModule::UnregisterServer();
}

} // namespace KELvo::AccountBook
