#include "Components/AccountBook/Provider/ProviderModule.h"

#include "Components/AccountBook/Provider/AccountBookConfiguration.h"
#include "Components/AccountBook/Provider/AccountBookProvider.h"
#include "Components/AccountBook/Provider/DirectoryEvents.h"
#include "Components/AccountBook/Provider/SecurityManager.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

#include <algorithm>
#include <cctype>

namespace KELvo::AccountBook {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AccountBookProvider, Platform::CreatorOf<CAccountBookProvider>, RegistryScript<101>},
    // One security manager per process, shared while any client holds it.
    {&ClassInfo_SecurityManager, Platform::CreatorOf<CSecurityManager>, RegistryScript<102>,
     Platform::FactoryKind::SharedInstance},
    {&ClassInfo_AccountBookConfiguration, Platform::CreatorOf<CAccountBookConfiguration>, RegistryScript<103>},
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

Platform::EventLog::LANGID ResourceLibraryLanguage()
{
    Platform::Registry::Key key;
    if (OpenSuiteKey("Localization", Platform::Registry::KEY_READ, key) != 0)
        return 0;
    std::string suffix;
    if (key.QueryString("DefaultResourceLibrarySuffix", suffix) != 0 || Platform::Utf8ToUtf16(suffix).size() > 19)
        return 0;
    static constexpr struct {
        std::string_view suffix;
        Platform::EventLog::LANGID language;
    } kLibraries[] = {{"ENU", Platform::EventLog::LANG_ENGLISH_US}, {"RUS", Platform::EventLog::LANG_RUSSIAN}};
    for (const auto& library : kLibraries) {
        if (suffix.size() == library.suffix.size() &&
            std::equal(suffix.begin(), suffix.end(), library.suffix.begin(),
                       [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
            return library.language;
    }
    return 0;
}

void CProviderModule::Init()
{
    CModule::Init();
    // Both the module's strings and its messages (error descriptions) follow the library.
    if (Platform::EventLog::LANGID language = ResourceLibraryLanguage()) {
        SetResourceInstance(ResourceInstance{Handle(), language});
        Platform::EventLog::SetModuleLanguage(Handle(), language);
    }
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
