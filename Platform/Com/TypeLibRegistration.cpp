/*
 * Writes or deletes the registry key of one type library, reporting failures as E_FAIL.
 */
#include "Platform/Com/TypeLibRegistration.h"

#include "Platform/Base/Win32Errors.h"
#include "Platform/Registry/Key.h"

namespace Platform {

HRESULT UpdateTypeLibraryKey(const GUID& libid, std::string_view helpString, const std::string& modulePath,
                             bool doRegister)
{
    namespace Reg = Platform::Registry;
    const std::string key = "TypeLib\\" + GuidToString(libid);
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    if (!doRegister) {
        const LONG rc = classes.DeleteTree(key);
        return rc == 0 || rc == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
    }
    // Keeps the trailing slash: "/opt/app/lib.so" gives "/opt/app/". Without a slash, npos + 1
    // wraps to 0 and the folder is empty.
    const std::string folder = modulePath.substr(0, modulePath.find_last_of('/') + 1);
    Reg::Key version, sub;
    // The chain stops at the first call that fails; sub is reopened for each subkey before its
    // default value is set.
    if (classes.Create(key + "\\1.0", version) != 0 || version.SetString("", helpString) != 0 ||
        version.Create("0\\linux", sub) != 0 || sub.SetString("", modulePath) != 0 ||
        version.Create("FLAGS", sub) != 0 || sub.SetString("", "0") != 0 || version.Create("HELPDIR", sub) != 0 ||
        sub.SetString("", folder) != 0)
        return E_FAIL;
    return S_OK;
}

} // namespace Platform
