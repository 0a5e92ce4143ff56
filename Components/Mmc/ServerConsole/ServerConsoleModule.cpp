// The module the console host loads: the snap-in and its about object, registered as the
// host registers snap-ins (the category of its snap-ins, and the Snapin key with the name,
// the about class, the node type and the stand-alone mark), and the type library that
// describes both classes.
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/TypeLibRegistration.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Registry/Key.h"

namespace KELvo::ServerConsole {

namespace {

using namespace Platform;
namespace Reg = Platform::Registry;

HRESULT UpdateTypeLibrary(const std::string& modulePath, bool doRegister)
{
    return UpdateTypeLibraryKey(LIBID_ServerConsoleLib, "KELvo Management Snapin 1.0", modulePath, doRegister);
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
