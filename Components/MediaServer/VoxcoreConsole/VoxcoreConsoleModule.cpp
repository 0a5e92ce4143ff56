// The media-server snap-in's module without widgets: its registration, the first-run and
// apply entries that the programs writing media-server records bind by path, and the class
// objects, which the widget module beside it (libVoxcoreConsoleUi.so) serves. Only the
// console host needs that module, so it is loaded on the first class-object request and
// the TFTP service and the provisioning programs never pull in the widget toolkit.
#include "Components/Common/Module/Module.h"
#include "Components/MediaServer/VoxcoreConsole/Core/EditorServices.h"
#include "Components/MediaServer/VoxcoreConsole/Core/StartUp.h"
#include "Components/MediaServer/VoxcoreConsole/Core/VoxcoreConsoleStrings.h"
#include "Components/MediaServer/VoxcoreConsole/VoxcoreConsoleClasses.h"
#include "Components/MediaServer/msc/reload.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Guid.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

namespace msc::console_module {

namespace {

using Platform::HRESULT;

constexpr const char* kUiModuleName = "libVoxcoreConsoleUi.so";

// The snap-in's class keys, its category and its Snapin key, whose name is string 100.
HRESULT UpdateSnapin(Platform::ComModule& module, bool doRegister)
{
    auto& own = static_cast<KELvo::CModule&>(module);
    const unsigned names[] = {IDS_PROVIDER};
    return own.UpdateRegistryFromResourceD(106, doRegister, names, 1);
}

// The about object's keys without a script: its description is string 103 in the module's
// language, and it runs in any apartment.
HRESULT UpdateAbout(Platform::ComModule& module, bool doRegister)
{
    if (!doRegister) return Platform::UnregisterClassKeys(kAboutInfo);
    const std::u16string description = Platform::Utf8ToUtf16(static_cast<KELvo::CModule&>(module).LoadResourceString(IDS_SNAPIN_DESCRIPTION));
    Platform::CoClassInfo info = kAboutInfo;
    info.description = description.c_str();
    return Platform::RegisterClassKeys(info, module.Path());
}

// Never called: the class objects come from the widget module.
HRESULT NotServedHere(Platform::IUnknown*, Platform::REFIID, void** ppv)
{
    if (ppv) *ppv = nullptr;
    return Platform::CLASS_E_CLASSNOTAVAILABLE;
}

const KELvo::ObjectMapEntry kObjects[] = {
    {&kSnapinInfo, NotServedHere, UpdateSnapin},
    {&kAboutInfo, NotServedHere, UpdateAbout},
};

constinit KELvo::CModule g_module(kObjects);

using ClassObjectEntry = HRESULT (*)(const Platform::CLSID&, const Platform::IID&, void**);
using CanUnloadEntry = HRESULT (*)();

// The widget module, loaded once and kept for the life of the process: the objects it
// handed out may outlive any request.
struct UiModule {
    ClassObjectEntry getClassObject = nullptr;
    CanUnloadEntry canUnloadNow = nullptr;
    // Why it could not be used: the loader's text, or the entry it lacks.
    std::string failure;
};

const UiModule& LoadUiModule()
{
    static UiModule ui;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::filesystem::path path = std::filesystem::path(g_module.Path()).parent_path() / kUiModuleName;
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            ui.failure = why ? why : path.string();
            return;
        }
        ui.getClassObject = reinterpret_cast<ClassObjectEntry>(dlsym(library, "DllGetClassObject"));
        ui.canUnloadNow = reinterpret_cast<CanUnloadEntry>(dlsym(library, "DllCanUnloadNow"));
        if (!ui.getClassObject) ui.failure = path.string() + ": no DllGetClassObject";
    });
    return ui;
}

std::atomic<bool> g_uiRequested{false};

} // namespace

HRESULT PrivateInit() noexcept
{
    try {
        // The handler is what the console's root keeps; here only the start-up counts.
        const console_context context{system_editor_services(), nullptr};
        open_media_server_configuration(context);
        return Platform::S_OK;
    } catch (...) {
        return Platform::E_FAIL;
    }
}

HRESULT GetClassObject(const Platform::CLSID& clsid, const Platform::IID& riid, void** ppv) noexcept
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_VoxcoreConsole && clsid != CLSID_VoxcoreConsoleAbout) return Platform::CLASS_E_CLASSNOTAVAILABLE;
    g_uiRequested = true;
    const UiModule& ui = LoadUiModule();
    return Platform::EntryPointBoundary([&] {
        // The console host shows this text: a snap-in installed without its widget module
        // says which file is missing rather than failing without a word.
        if (!ui.getClassObject) {
            std::string text = g_module.LoadResourceString(IDS_UI_MODULE_MISSING);
            if (const auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, ui.failure);
            throw Platform::ComError(Platform::CLASS_E_CLASSNOTAVAILABLE, text);
        }
        return ui.getClassObject(clsid, riid, ppv);
    });
}

HRESULT CanUnloadNow() noexcept
{
    if (!g_uiRequested) return Platform::S_OK;
    const UiModule& ui = LoadUiModule();
    return ui.canUnloadNow ? ui.canUnloadNow() : Platform::S_OK;
}

KELvo::CModule& Module() { return g_module; }

} // namespace msc::console_module

#define VOXCORE_EXPORT extern "C" __attribute__((visibility("default")))

// Makes sure the media server's configuration exists and the ISDN ports follow the boards:
// S_OK, or E_FAIL on any error (what was committed before it stays).
VOXCORE_EXPORT Platform::HRESULT DllPrivateInit() { return msc::console_module::PrivateInit(); }

// Asks the running media service to read its configuration again. A service that is not
// installed or not running reads it when it starts, so nothing is reported.
VOXCORE_EXPORT Platform::HRESULT DllPrivateApply()
{
    msc::SendVoxcoreReload();
    return Platform::S_OK;
}

// Registering the snap-in also makes its configuration; a failure of that does not stop
// the registration.
VOXCORE_EXPORT Platform::HRESULT DllRegisterServer()
{
    (void)msc::console_module::PrivateInit();
    return Platform::EntryPointBoundary([] { return msc::console_module::Module().RegisterServer(); });
}

VOXCORE_EXPORT Platform::HRESULT DllUnregisterServer()
{
    return Platform::EntryPointBoundary([] { return msc::console_module::Module().UnregisterServer(); });
}

VOXCORE_EXPORT Platform::HRESULT DllGetClassObject(const Platform::CLSID& clsid, const Platform::IID& riid, void** ppv)
{
    return msc::console_module::GetClassObject(clsid, riid, ppv);
}

VOXCORE_EXPORT Platform::HRESULT DllCanUnloadNow() { return msc::console_module::CanUnloadNow(); }

__attribute__((constructor)) static void VoxcoreConsoleAttach() { msc::console_module::Module().Init(); }
__attribute__((destructor)) static void VoxcoreConsoleDetach() { msc::console_module::Module().Term(); }
