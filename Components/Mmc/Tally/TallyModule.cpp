// The module the console host loads: the snap-in, in the category of the host's snap-ins
// with its Snapin key (name, about class, node type, stand-alone mark), and its about object.
#include "Components/Mmc/Tally/TallySnapin.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/Console/ConsoleInterfaces.h"

namespace KELvo::Tally {

namespace {

using namespace Platform;
namespace Reg = Platform::Registry;

constexpr CategoryInfo kSnapinCategory{Ui::CATID_KelvoConsoleSnapins, u"Kelvo Console Snap-ins"};
constexpr const CategoryInfo* kCategories[] = {&kSnapinCategory};
constexpr CoClassInfo kSnapinInfo{CLSID_TallySnapIn, u"Kelvo.Logging.TallySnapIn.1", u"Kelvo.Logging.TallySnapIn",
                                  u"Kelvo Zerive Deva Durure SnapIn", kCategories, 1};
constexpr CoClassInfo kAboutInfo{CLSID_TallySnapInAbout, u"TallySnapInAbout.1", u"TallySnapInAbout.1",
                                 u"System Call Log Viewer", nullptr, 0};

HRESULT UpdateSnapin(ComModule& module, bool doRegister)
{
    if (!doRegister) return UnregisterClassKeys(kSnapinInfo);
    if (const HRESULT hr = RegisterClassKeys(kSnapinInfo, module.Path()); FAILED(hr)) return hr;
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    Reg::Key snapin, sub;
    if (classes.Create("CLSID\\" + GuidToString(CLSID_TallySnapIn) + "\\Snapin", snapin) != 0 ||
        snapin.SetString("NameString", "Kelvo Zerive Deva Durure") != 0 ||
        snapin.SetString("About", GuidToString(CLSID_TallySnapInAbout)) != 0 ||
        snapin.Create("NodeTypes\\" + GuidToString(kRootNodeType), sub) != 0 || snapin.Create("StandAlone", sub) != 0)
        return E_FAIL;
    return S_OK;
}

const ObjectMapEntry kObjects[] = {
    {&kSnapinInfo, CreateTallySnapIn, UpdateSnapin},
    {&kAboutInfo, CreateTallySnapInAbout},
};

constinit ComModule g_module(kObjects);

} // namespace

} // namespace KELvo::Tally

KELVO_COM_MODULE(KELvo::Tally::g_module)
