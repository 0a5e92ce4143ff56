// The media-server snap-in's widget module: it makes the snap-in's objects for the module
// without widgets beside it, which registers them and passes the console host's class-object
// requests on. It registers nothing itself, so it exports only the two entries that module
// looks up.
#include "Components/MediaServer/VoxcoreConsole/Ui/VoxcoreConsoleSnapin.h"
#include "Components/MediaServer/VoxcoreConsole/VoxcoreConsoleClasses.h"
#include "Platform/Com/Module.h"

namespace msc::console_ui {
namespace {

const Platform::ObjectMapEntry kObjects[] = {
    {&console_module::kSnapinInfo, CreateVoxcoreConsole},
    {&console_module::kAboutInfo, CreateVoxcoreConsoleAbout},
};

constinit Platform::ComModule g_module(kObjects);

} // namespace
} // namespace msc::console_ui

#define VOXCORE_UI_EXPORT extern "C" __attribute__((visibility("default")))

VOXCORE_UI_EXPORT Platform::HRESULT DllGetClassObject(const Platform::CLSID& clsid, const Platform::IID& riid, void** ppv)
{
    return Platform::EntryPointBoundary([&] { return msc::console_ui::g_module.GetClassObject(clsid, riid, ppv); });
}

VOXCORE_UI_EXPORT Platform::HRESULT DllCanUnloadNow()
{
    return Platform::EntryPointBoundary([] { return msc::console_ui::g_module.CanUnloadNow(); });
}

__attribute__((destructor)) static void VoxcoreConsoleUiDetach() { msc::console_ui::g_module.Term(); }
