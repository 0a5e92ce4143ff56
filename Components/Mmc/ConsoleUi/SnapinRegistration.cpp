/*
 * Writes or removes the registry entries of one snap-in class, leaving the class's own keys and
 * the type library's key to shared helpers and writing the Snapin and TypeLib subkeys in between.
 */
#include "Components/Mmc/ConsoleUi/SnapinRegistration.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/TypeLibRegistration.h"
#include "Platform/Registry/Key.h"

namespace KELvo {

using namespace Platform;
namespace Reg = Platform::Registry;

HRESULT UpdateSnapinKeys(const SnapinKeys& keys, const std::string& modulePath, bool doRegister)
{
    if (!doRegister) {
        // Both removals run even when the first fails; if both fail, the type library's result is
        // the one returned.
        const HRESULT hr = UpdateTypeLibraryKey(keys.typeLibrary, keys.typeLibraryHelp, modulePath, false);
        const HRESULT classKeys = UnregisterClassKeys(keys.snapin);
        return FAILED(hr) ? hr : classKeys;
    }
    if (const HRESULT hr = RegisterClassKeys(keys.snapin, modulePath); FAILED(hr)) return hr;
    const std::string key = "CLSID\\" + GuidToString(keys.snapin.clsid);
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    Reg::Key snapin, sub, typeLib;
    // The chain stops at the first nonzero result. sub is reused because nothing is stored in
    // those two keys: their presence is the information.
    if (classes.Create(key + "\\Snapin", snapin) != 0 || snapin.SetString("NameString", keys.nameString) != 0 ||
        snapin.SetString("About", GuidToString(keys.about)) != 0 ||
        snapin.Create("NodeTypes\\" + GuidToString(keys.rootNodeType), sub) != 0 ||
        snapin.Create("StandAlone", sub) != 0 || classes.Create(key + "\\TypeLib", typeLib) != 0 ||
        typeLib.SetString("", GuidToString(keys.typeLibrary)) != 0)
        return E_FAIL;
    return UpdateTypeLibraryKey(keys.typeLibrary, keys.typeLibraryHelp, modulePath, true);
}

} // namespace KELvo
