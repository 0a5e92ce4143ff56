/*
 * Reads the assembler's settings from the registry, starting from the defaults and replacing only
 * what is found there.
 */
#include "Components/PromptComposer/ComposerSettings.h"

#include "Components/Common/Module/RegistryHelpers.h"

namespace KELvo::PromptComposer {

namespace Reg = Platform::Registry;

ComposerSettings ReadComposerSettings()
{
    ComposerSettings settings;
    Reg::Key key;
    if (OpenSuiteKey(kSettingsSubKey, Reg::KEY_READ, key) != Reg::ERROR_SUCCESS) return settings;
    // Zero counts as missing, so a limit cannot be switched off this way: a DownloadTimeout of 0
    // leaves 30000 in place.
    const auto read = [&](const char* name, std::uint32_t* value) {
        std::uint32_t v = 0;
        if (key.QueryDword(name, v) == Reg::ERROR_SUCCESS && v != 0) *value = v;
    };
    read("AssembleTimeLimit", &settings.assembleTimeLimitMs);
    read("DownloadTimeout", &settings.downloadTimeoutMs);
    read("DownloadSizeLimit", &settings.downloadSizeLimit);
    return settings;
}

bool ReadServerPath(std::string* path)
{
    Reg::Key key;
    if (OpenSuiteKey("", Reg::KEY_READ, key) != Reg::ERROR_SUCCESS) return false;
    return key.QueryString("ServerPath", *path) == Reg::ERROR_SUCCESS;
}

} // namespace KELvo::PromptComposer
