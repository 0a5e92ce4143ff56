// The module the console host loads: the snap-in and its about object, registered as the
// host registers snap-ins (the category of its snap-ins, and the Snapin key with the name,
// the about class, the node type and the stand-alone mark), and the type library that
// describes both classes.
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Registry/Key.h"

namespace KELvo::ServerConsole {

namespace {

using namespace Platform;
namespace Reg = Platform::Registry;

// The type library's key: its version 1.0 with its help string, the module that holds it (as
// the library of locale 0 on this platform), no flags, and the module's folder for its help.
HRESULT UpdateTypeLibrary(const std::string& modulePath, bool doRegister)
{
    const std::string key = "TypeLib\\" + GuidToString(LIBID_ServerConsoleLib);
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    if (!doRegister) {
        const LONG rc = classes.DeleteTree(key);
        return rc == 0 || rc == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
    }
    const std::string folder = modulePath.substr(0, modulePath.find_last_of('/') + 1);
    Reg::Key version, sub;
    if (classes.Create(key + "\\1.0", version) != 0 || version.SetString("", "KELvo Management Snapin 1.0") != 0 ||
        version.Create("0\\linux", sub) != 0 || sub.SetString("", modulePath) != 0 ||
        version.Create("FLAGS", sub) != 0 || sub.SetString("", "0") != 0 || version.Create("HELPDIR", sub) != 0 ||
        sub.SetString("", folder) != 0)
        return E_FAIL;
    return S_OK;
}

HRESULT UpdateSnapin(ComModule& module, bool doRegister)
{
    const std::string key = "CLSID\\" + GuidToString(CLSID_ServerConsole);
    if (!doRegister) {
        const HRESULT hr = UpdateTypeLibrary(module.Path(), false);
        const HRESULT keys = UnregisterClassKeys(ClassInfo_ServerConsole);
        return FAILED(hr) ? hr : keys;
    }
    if (const HRESULT hr = RegisterClassKeys(ClassInfo_ServerConsole, module.Path()); FAILED(hr)) return hr;
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    Reg::Key snapin, sub;
    if (classes.Create(key + "\\Snapin", snapin) != 0 ||
        snapin.SetString("NameString", "Kelvo Call Center Server Management") != 0 ||
        snapin.SetString("About", GuidToString(CLSID_ServerConsoleAbout)) != 0 ||
        snapin.Create("NodeTypes\\" + GuidToString(kRootNodeType), sub) != 0 || snapin.Create("StandAlone", sub) != 0)
        return E_FAIL;
    Reg::Key typeLib;
    if (classes.Create(key + "\\TypeLib", typeLib) != 0 || typeLib.SetString("", GuidToString(LIBID_ServerConsoleLib)) != 0)
        return E_FAIL;
    return UpdateTypeLibrary(module.Path(), true);
}

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_ServerConsole, CreateServerConsole, UpdateSnapin},
    {&ClassInfo_ServerConsoleAbout, CreateServerConsoleAbout},
};

constinit ComModule g_module(kObjects);

} // namespace

} // namespace KELvo::ServerConsole

KELVO_COM_MODULE(KELvo::ServerConsole::g_module)
