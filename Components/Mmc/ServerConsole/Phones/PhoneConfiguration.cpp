/*
 * Turns the start of the provisioning object into a plain result: whatever Initialize throws ends
 * here, so callers test an optional instead of catching.
 */
#include "Components/Mmc/ServerConsole/Phones/PhoneConfiguration.h"

#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/PhoneConfiguration/Provisioning/ProvTemplateFile.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::ServerConsole {

std::optional<std::u16string> LoadPhoneConfigurationText(const void* moduleAddress)
{
    try {
        CProvisioning::Initialize(moduleAddress);
        return std::nullopt;
    } catch (const CProvTemplateIntegrityError& e) {
        // The library's text already names the file.
        return Platform::Utf8ToUtf16(e.what());
    } catch (...) {
        // Exceptions of any other type lose their own text here and give the fixed one.
        return Text(IDS_PHONE_CONFIGURATION_FAILED);
    }
}

} // namespace KELvo::ServerConsole
