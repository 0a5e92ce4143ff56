#include "Components/SetupKit/ConfigHelper.h"

#include "Components/AccountBook/Provider/DirectorySecret.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/SetupKit/DirectoryCheck.h"
#include "Platform/Registry/Key.h"

namespace KELvo::SetupKit {

using Platform::Bstr;
using Platform::HRESULT;

HRESULT CConfigHelper::TestADAccess(const Bstr& strUserName, const Bstr& strPassword)
{
    return Platform::ComBoundary([&] { RunDirectoryCheck(strUserName.View(), strPassword.View()); });
}

HRESULT CConfigHelper::SetADAccessAccount(const Bstr& strUserName, const Bstr& strPassword)
{
    return Platform::ComBoundary([&] {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        Platform::LONG rc = Reg::Key::Root(Reg::RootKey::LocalMachine)
                                .Create(AccountBook::kAccountBookKeyPath, key, Reg::KEY_READ | Reg::KEY_WRITE);
        if (rc == Platform::ERROR_SUCCESS)
            rc = key.SetString("ADUserName", strUserName.Utf8());
        if (rc != Platform::ERROR_SUCCESS)
            RaiseComError(HresultFromWin32(rc), nullptr);
        AccountBook::StoreLsaPrivateData(Bstr(AccountBook::kDirectoryPasswordKey),
                                         strPassword.IsNull() ? Bstr(u"") : strPassword);
    });
}

} // namespace KELvo::SetupKit
