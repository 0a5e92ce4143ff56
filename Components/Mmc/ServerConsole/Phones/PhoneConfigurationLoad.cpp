#include "Components/Mmc/ServerConsole/Phones/PhoneConfigurationLoad.h"

#include "Components/Mmc/ServerConsole/Phones/PhoneConfiguration.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"

#include <QMessageBox>
#include <QString>

namespace KELvo::ServerConsole {

bool LoadPhoneConfiguration()
{
    const std::optional<std::u16string> error =
        LoadPhoneConfigurationText(reinterpret_cast<const void*>(&LoadPhoneConfiguration));
    if (!error) return true;
    QMessageBox box(QMessageBox::Critical, QString::fromStdU16String(Text(IDS_SIP_PHONES)),
        QString::fromStdU16String(*error), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("phoneConfigurationError"));
    box.exec();
    return false;
}

} // namespace KELvo::ServerConsole
