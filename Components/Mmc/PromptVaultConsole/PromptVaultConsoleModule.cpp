// The module the console host loads: the snap-in, in the category of the host's snap-ins
// with its Snapin key (name, about class, node type, stand-alone mark), its about object, and
// the type library that describes both classes.
#include "Components/Mmc/ConsoleUi/SnapinRegistration.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultSnapin.h"
#include "Platform/Com/Module.h"

namespace KELvo::PromptVaultConsole {

namespace {

using namespace Platform;

HRESULT UpdateSnapin(ComModule& module, bool doRegister)
{
    return UpdateSnapinKeys({ClassInfo_KELvoPromptVaultConsole, CLSID_KELvoPromptVaultConsoleAbout, kRootNodeType,
                             "Kelvo Zuvud Uzodaruzev", LIBID_KELvoPromptVaultConsoleLib,
                             "Kelvo Zuvud Uzodaruzev Management Snapin 1.0 Type Library"},
                            module.Path(), doRegister);
}

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_KELvoPromptVaultConsole, CreatePromptVaultConsole, UpdateSnapin},
    {&ClassInfo_KELvoPromptVaultConsoleAbout, CreatePromptVaultConsoleAbout},
};

constinit ComModule g_module(kObjects);

} // namespace

} // namespace KELvo::PromptVaultConsole

KELVO_COM_MODULE(KELvo::PromptVaultConsole::g_module)
