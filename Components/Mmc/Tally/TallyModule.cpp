// The module the console host loads: the snap-in, in the category of the host's snap-ins
// with its Snapin key (name, about class, node type, stand-alone mark), its about object, and
// the type library that describes both classes.
#include "Components/Mmc/Tally/TallySnapin.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/TypeLibRegistration.h"
#include "Platform/Registry/Key.h"

namespace KELvo::Tally {

namespace {

using namespace Platform;
namespace Reg = Platform::Registry;

constexpr std::string_view kTypeLibraryHelp = "Zerive Deva Durure SnapIn 1.0";

HRESULT UpdateSnapin(ComModule& module, bool doRegister)
{
    if (!doRegister) {
        const HRESULT hr = UpdateTypeLibraryKey(LIBID_TallyLib, kTypeLibraryHelp, module.Path(), false);
        const HRESULT keys = UnregisterClassKeys(ClassInfo_TallySnapIn);
        return FAILED(hr) ? hr : keys;
    }
    if (const HRESULT hr = RegisterClassKeys(ClassInfo_TallySnapIn, module.Path()); FAILED(hr)) return hr;
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    Reg::Key snapin, sub;
    if (classes.Create("CLSID\\" + GuidToString(CLSID_TallySnapIn) + "\\Snapin", snapin) != 0 ||
        snapin.SetString("NameString", "Kelvo Zerive Deva Durure") != 0 ||
        snapin.SetString("About", GuidToString(CLSID_TallySnapInAbout)) != 0 ||
        snapin.Create("NodeTypes\\" + GuidToString(kRootNodeType), sub) != 0 || snapin.Create("StandAlone", sub) != 0)
        return E_FAIL;
    Reg::Key typeLib;
    if (classes.Create("CLSID\\" + GuidToString(CLSID_TallySnapIn) + "\\TypeLib", typeLib) != 0 ||
        typeLib.SetString("", GuidToString(LIBID_TallyLib)) != 0)
        return E_FAIL;
    return UpdateTypeLibraryKey(LIBID_TallyLib, kTypeLibraryHelp, module.Path(), true);
}

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_TallySnapIn, CreateTallySnapIn, UpdateSnapin},
    {&ClassInfo_TallySnapInAbout, CreateTallySnapInAbout},
};

constinit ComModule g_module(kObjects);

} // namespace

} // namespace KELvo::Tally

KELVO_COM_MODULE(KELvo::Tally::g_module)
