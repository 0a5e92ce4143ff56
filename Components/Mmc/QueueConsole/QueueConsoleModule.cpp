// The module the console host loads: the snap-in and its about object, registered as the
// host registers snap-ins (the category of its snap-ins, and the Snapin key with the caption,
// the about class, the root's node type and the stand-alone mark), and the type library that
// describes both classes.
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/QueueConsole.h"
#include "Components/Mmc/QueueConsole/QueueConsoleSnapin.h"
#include "Components/Mmc/QueueConsole/QueueConsoleStrings.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/TypeLibRegistration.h"
#include "Platform/Registry/Key.h"

#include <QString>

namespace KELvo::QueueConsole {

namespace {

using namespace Platform;
namespace Reg = Platform::Registry;

std::string Utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

HRESULT UpdateTypeLibrary(const std::string& modulePath, bool doRegister)
{
    return UpdateTypeLibraryKey(LIBID_KELvoQueueConsole, "KELvo QueueConsole Snapin 1.0", modulePath, doRegister);
}

HRESULT UpdateSnapin(ComModule& module, bool doRegister)
{
    const std::string key = "CLSID\\" + GuidToString(CLSID_QueueConsoleSnapin);
    if (!doRegister) {
        const HRESULT hr = UpdateTypeLibrary(module.Path(), false);
        const HRESULT keys = UnregisterClassKeys(ClassInfo_QueueConsoleSnapin);
        return FAILED(hr) ? hr : keys;
    }
    if (const HRESULT hr = RegisterClassKeys(ClassInfo_QueueConsoleSnapin, module.Path()); FAILED(hr)) return hr;
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    Reg::Key snapin, sub;
    if (classes.Create(key + "\\Snapin", snapin) != 0 ||
        snapin.SetString("NameString", Utf8(ConsoleText(IDS_SNAPIN_CAPTION))) != 0 ||
        snapin.SetString("About", GuidToString(CLSID_QueueConsoleSnapinAbout)) != 0 ||
        snapin.Create("NodeTypes\\" + GuidToString(kRootNodeType), sub) != 0 || snapin.Create("StandAlone", sub) != 0)
        return E_FAIL;
    Reg::Key typeLib;
    if (classes.Create(key + "\\TypeLib", typeLib) != 0 ||
        typeLib.SetString("", GuidToString(LIBID_KELvoQueueConsole)) != 0)
        return E_FAIL;
    return UpdateTypeLibrary(module.Path(), true);
}

// The about class is named by its description (string 105) rather than its help string.
HRESULT UpdateAbout(ComModule& module, bool doRegister)
{
    if (!doRegister) return UnregisterClassKeys(ClassInfo_QueueConsoleSnapinAbout);
    if (const HRESULT hr = RegisterClassKeys(ClassInfo_QueueConsoleSnapinAbout, module.Path()); FAILED(hr)) return hr;
    Reg::Key clsid;
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    if (classes.Create("CLSID\\" + GuidToString(CLSID_QueueConsoleSnapinAbout), clsid) != 0 ||
        clsid.SetString("", Utf8(ConsoleText(IDS_SNAPIN_DESCRIPTION))) != 0)
        return E_FAIL;
    return S_OK;
}

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_QueueConsoleSnapin, CreateQueueConsoleSnapin, UpdateSnapin},
    {&ClassInfo_QueueConsoleSnapinAbout, CreateQueueConsoleSnapinAbout, UpdateAbout},
};

constinit ComModule g_module(kObjects);

} // namespace

} // namespace KELvo::QueueConsole

KELVO_COM_MODULE(KELvo::QueueConsole::g_module)
