#include "Components/Mmc/ConsoleUi/SnapinRegistration.h"

#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"

namespace KELvo {

using namespace Platform;
namespace Reg = Platform::Registry;

HRESULT UpdateTypeLibraryKey(const GUID& library, const std::string& help, const std::string& modulePath,
                             bool doRegister)
{
    const std::string key = "TypeLib\\" + GuidToString(library);
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    if (!doRegister) {
        const LONG rc = classes.DeleteTree(key);
        return rc == 0 || rc == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
    }
    const std::string folder = modulePath.substr(0, modulePath.find_last_of('/') + 1);
    Reg::Key version, sub;
    if (classes.Create(key + "\\1.0", version) != 0 || version.SetString("", help) != 0 ||
        version.Create("0\\linux", sub) != 0 || sub.SetString("", modulePath) != 0 ||
        version.Create("FLAGS", sub) != 0 || sub.SetString("", "0") != 0 || version.Create("HELPDIR", sub) != 0 ||
        sub.SetString("", folder) != 0)
        return E_FAIL;
    return S_OK;
}

HRESULT UpdateSnapinKeys(const SnapinKeys& keys, const std::string& modulePath, bool doRegister)
{
    if (!doRegister) {
        const HRESULT hr = UpdateTypeLibraryKey(keys.typeLibrary, keys.typeLibraryHelp, modulePath, false);
        const HRESULT classKeys = UnregisterClassKeys(keys.snapin);
        return FAILED(hr) ? hr : classKeys;
    }
    if (const HRESULT hr = RegisterClassKeys(keys.snapin, modulePath); FAILED(hr)) return hr;
    const std::string key = "CLSID\\" + GuidToString(keys.snapin.clsid);
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    Reg::Key snapin, sub, typeLib;
    if (classes.Create(key + "\\Snapin", snapin) != 0 || snapin.SetString("NameString", keys.nameString) != 0 ||
        snapin.SetString("About", GuidToString(keys.about)) != 0 ||
        snapin.Create("NodeTypes\\" + GuidToString(keys.rootNodeType), sub) != 0 ||
        snapin.Create("StandAlone", sub) != 0 || classes.Create(key + "\\TypeLib", typeLib) != 0 ||
        typeLib.SetString("", GuidToString(keys.typeLibrary)) != 0)
        return E_FAIL;
    return UpdateTypeLibraryKey(keys.typeLibrary, keys.typeLibraryHelp, modulePath, true);
}

} // namespace KELvo
