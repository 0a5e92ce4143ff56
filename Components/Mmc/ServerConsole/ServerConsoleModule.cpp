// The module the console host loads: the snap-in and its about object, registered as the
// host registers snap-ins (the category of its snap-ins, and the Snapin key with the name,
// the about class, the node type and the stand-alone mark), and the type library that
// describes both classes.
#include "Components/Mmc/ConsoleUi/SnapinRegistration.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Platform/Com/Module.h"

namespace KELvo::ServerConsole {

namespace {

using namespace Platform;

HRESULT UpdateSnapin(ComModule& module, bool doRegister)
{
    return UpdateSnapinKeys({ClassInfo_ServerConsole, CLSID_ServerConsoleAbout, kRootNodeType,
                             "Kelvo Call Center Server Management", LIBID_ServerConsoleLib, "KELvo Management Snapin 1.0"},
                            module.Path(), doRegister);
}

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_ServerConsole, CreateServerConsole, UpdateSnapin},
    {&ClassInfo_ServerConsoleAbout, CreateServerConsoleAbout},
};

constinit ComModule g_module(kObjects);

} // namespace

} // namespace KELvo::ServerConsole

KELVO_COM_MODULE(KELvo::ServerConsole::g_module)
