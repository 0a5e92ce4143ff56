#include "Components/Common/Module/ResourceLanguage.h"

namespace KELvo {

namespace EventLog = Platform::EventLog;

LANGID GetDefaultLanguage()
{
    return EventLog::DefaultLanguage(EventLog::ReadLocales());
}

LANGID GetInstalledDefaultLanguage()
{
    EventLog::LocalesSnapshot locales = EventLog::ReadLocales();
    return locales.keyExists ? EventLog::DefaultLanguage(locales) : 0;
}

bool IsLanguageInstalled(LANGID language)
{
    return EventLog::IsLanguageInstalled(EventLog::ReadLocales(), language);
}

LANGID SelectLanguage(std::uint32_t requested)
{
    return EventLog::SelectLanguage(EventLog::ReadLocales(), static_cast<LANGID>(requested & 0xFFFF));
}

std::string ResourceLibraryPath(LANGID language, const std::string& modulePath)
{
    const auto slash = modulePath.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : modulePath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return dir + "Res/" + std::to_string(language) + "/" + name + ".rll";
}

ResourceInstance LoadResourceLibrary(EventLog::ModuleHandle module, std::uint32_t requested)
{
    LANGID chosen = SelectLanguage(requested);
    if (chosen == 0 || !EventLog::HasLanguage(module, chosen)) chosen = EventLog::LANG_ENGLISH_US;
    return ResourceInstance{module, chosen};
}

} // namespace KELvo
