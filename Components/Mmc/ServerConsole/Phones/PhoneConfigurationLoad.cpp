/*
 * Starts the phone configuration for the module that holds this code and shows a failure text at
 * once, so the caller gets only success or failure.
 */
#include "Components/Mmc/ServerConsole/Phones/PhoneConfigurationLoad.h"

#include "Components/Mmc/ServerConsole/Phones/PhoneConfiguration.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Platform/Ui/Prompter.h"

#include <QString>

namespace KELvo::ServerConsole {

bool LoadPhoneConfiguration()
{
    // The function's own address serves as the module address because it lies inside this module.
    const std::optional<std::u16string> error =
        LoadPhoneConfigurationText(reinterpret_cast<const void*>(&LoadPhoneConfiguration));
    if (!error) return true;
    // Without an owner window, with the error icon.
    Platform::Ui::Prompter().ShowMessage(nullptr, QString::fromStdU16String(*error),
                                         QString::fromStdU16String(Text(IDS_SIP_PHONES)),
                                         Platform::Ui::MessageIcon::Stop);
    return false;
}

} // namespace KELvo::ServerConsole
