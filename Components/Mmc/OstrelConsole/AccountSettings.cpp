/*
 * Reads and writes the account through the security manager, where an empty user id stands for no
 * account and the placeholder for a password that is not to change.
 */
#include "Components/Mmc/OstrelConsole/AccountSettings.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::OstrelConsole {

using Platform::Bstr;

AccountValues ReadAccount(Ostrel::IOstrelDBSecurityManager* manager)
{
    AccountValues values;
    if (!manager) return values;
    Bstr user;
    if (Platform::FAILED(manager->get_UserID(&user)) || user.Empty()) {
        // The failed read is answered with empty values, so its error object is cleared and cannot
        // be taken for that of a later call.
        Platform::SetErrorInfo(0, nullptr);
        return values;
    }
    Bstr domain;
    CheckComResult(manager->get_Domain(&domain));
    values.use = true;
    values.user = user.View();
    values.domain = domain.View();
    values.password = kPasswordPlaceholder;
    return values;
}

void ApplyAccount(Ostrel::IOstrelDBSecurityManager& manager, const AccountValues& values)
{
    if (!values.use) {
        CheckComResult(manager.put_UserID(Bstr()));
        CheckComResult(manager.put_Domain(Bstr()));
        return;
    }
    CheckComResult(manager.put_UserID(Bstr(values.user)));
    CheckComResult(manager.put_Domain(Bstr(values.domain)));
    if (values.password != kPasswordPlaceholder) CheckComResult(manager.put_Password(Bstr(values.password)));
}

} // namespace KELvo::OstrelConsole
