// The module the console host loads: the snap-in, in the category of the host's snap-ins
// with its Snapin key (name, about class, node type, stand-alone mark), its about object, and
// the type library that describes both classes.
#include "Components/Mmc/ConsoleUi/SnapinRegistration.h"
#include "Components/Mmc/Tally/TallySnapin.h"
#include "Platform/Com/Module.h"

namespace KELvo::Tally {

namespace {

using namespace Platform;

HRESULT UpdateSnapin(ComModule& module, bool doRegister)
{
    return UpdateSnapinKeys({ClassInfo_TallySnapIn, CLSID_TallySnapInAbout, kRootNodeType, "Kelvo Zerive Deva Durure",
                             LIBID_TallyLib, "Zerive Deva Durure SnapIn 1.0"},
                            module.Path(), doRegister);
}

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_TallySnapIn, CreateTallySnapIn, UpdateSnapin},
    {&ClassInfo_TallySnapInAbout, CreateTallySnapInAbout},
};

constinit ComModule g_module(kObjects);

} // namespace

} // namespace KELvo::Tally

KELVO_COM_MODULE(KELvo::Tally::g_module)
