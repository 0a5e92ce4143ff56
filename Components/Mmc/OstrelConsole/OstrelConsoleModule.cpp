// The module the console host loads: the snap-in, in the category of the host's snap-ins
// with its Snapin key (name, about class, node type, stand-alone mark), its about object, and
// the type library that describes both classes.
#include "Components/Mmc/ConsoleUi/SnapinRegistration.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleSnapin.h"
#include "Platform/Com/Module.h"

namespace KELvo::OstrelConsole {

namespace {

using namespace Platform;

HRESULT UpdateSnapin(ComModule& module, bool doRegister)
{
    return UpdateSnapinKeys({ClassInfo_OstrelConsole, CLSID_OstrelConsoleAbout, kRootNodeType, "Recording Database Access Manager",
                             LIBID_KELvoOstrelConsole, "KELvo OstrelDB Snapin 1.0"},
                            module.Path(), doRegister);
}

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_OstrelConsole, CreateOstrelConsole, UpdateSnapin},
    {&ClassInfo_OstrelConsoleAbout, CreateOstrelConsoleAbout},
};

constinit ComModule g_module(kObjects);

} // namespace

} // namespace KELvo::OstrelConsole

KELVO_COM_MODULE(KELvo::OstrelConsole::g_module)
