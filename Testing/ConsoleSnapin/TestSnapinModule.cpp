// The test snap-in as a module that a console loads through the class registry, for the
// acceptance case on the running server: both classes in the category of the console's
// snap-ins with their Snapin keys, the root listing the server's start-up items as the
// starter reports them (each child "0" … "Count-1" of the start-up object and whether the
// manager holds it loaded), and what the snap-ins were asked written to the file that
// KELVO_TEST_SNAPIN_LOG names, one line each, so a test sees what a console program did.
#include "Components/Orb/ConfigPath.h"
#include "Components/Orb/Orb.h"
#include "Components/Orb/Starter/StarterSettings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Key.h"
#include "Testing/ConsoleSnapin/TestSnapin.h"

#include <cstdlib>
#include <fstream>

namespace Testing {

namespace {

using namespace Platform;
namespace Reg = Platform::Registry;

constexpr CategoryInfo kSnapinCategory{Ui::CATID_KelvoConsoleSnapins, u"Kelvo Console Snap-ins"};
constexpr const CategoryInfo* kCategories[] = {&kSnapinCategory};
constexpr CoClassInfo kSnapinInfo{CLSID_TestSnapin, u"", u"", u"Test Snap-in", kCategories, 1};
constexpr CoClassInfo kExtensionInfo{CLSID_TestSnapinExtension, u"", u"", u"Test Snap-in Extension", kCategories, 1};

std::string SnapinKey(const GUID& clsid) { return "CLSID\\" + GuidToString(clsid) + "\\Snapin"; }

// The usual keys, then what the console reads of a snap-in: its name and where it goes.
HRESULT UpdateSnapin(ComModule& module, bool doRegister, const CoClassInfo& info, const char* name, const GUID* extends)
{
    // The class's own key goes with everything below it, its Snapin key too.
    if (!doRegister) return UnregisterClassKeys(info);
    const Reg::Key classes = Reg::Key::Root(Reg::RootKey::ClassesRoot);
    if (const HRESULT hr = RegisterClassKeys(info, module.Path()); FAILED(hr)) return hr;
    Reg::Key key, sub;
    if (classes.Create(SnapinKey(info.clsid), key) != 0 || key.SetString("NameString", name) != 0) return E_FAIL;
    const LONG rc = extends ? key.Create("Extends\\" + GuidToString(*extends), sub) : key.Create("StandAlone", sub);
    return rc == 0 ? S_OK : E_FAIL;
}

HRESULT UpdateTestSnapin(ComModule& module, bool doRegister)
{
    return UpdateSnapin(module, doRegister, kSnapinInfo, "Test Snap-in", nullptr);
}
HRESULT UpdateTestExtension(ComModule& module, bool doRegister)
{
    return UpdateSnapin(module, doRegister, kExtensionInfo, "Test Snap-in Extension", &kTestFolderType);
}

// One start-up item and the items of its collection, as the starter reports them: an item
// the manager does not hold of its own, below one it holds, is a value of that collection.
void ListItem(KELvo::IActiveObjectManager* manager, KELvo::IConfigConnection* connection, const std::string& path,
              std::vector<std::pair<std::u16string, std::u16string>>& rows, bool parentStarted = false)
{
    ComPtr<KELvo::IConfigObject> object;
    try {
        object = KELvo::Orb::ResolveConfigPath(connection, Utf8ToUtf16(path));
    } catch (...) {
        return;
    }
    ComPtr<IUnknown> loaded;
    const bool started =
        SUCCEEDED(manager->GetActiveObjectByPath(Bstr::FromUtf8(path), VARIANT_FALSE, loaded.Put())) && loaded;
    rows.emplace_back(Utf8ToUtf16(path), started ? u"started" : parentStarted ? u"value" : u"not loaded");
    Variant count;
    if (FAILED(object->get_Property(Bstr(u"Count"), &count)) || count.Type() != VT_I4) return;
    for (std::int32_t i = 0; i < count.I4(); ++i) ListItem(manager, connection, path + "\\" + std::to_string(i), rows, started);
}

// The running server's start-up items: the manager over the cross-process channel, the
// store read-only. None when the server does not run or has no start-up object.
std::vector<std::pair<std::u16string, std::u16string>> StartUpItems()
{
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    const auto path = KELvo::Starter::ReadStartUpPath();
    ComPtr<KELvo::IActiveObjectManager> manager;
    ComPtr<KELvo::IConfiguration> provider;
    ComPtr<KELvo::IConfigConnection> connection;
    if (!path ||
        FAILED(CoCreateInstance(KELvo::CLSID_ActiveObjectManager, nullptr, CLSCTX_LOCAL_SERVER,
                                KELvo::IID_IActiveObjectManager, manager.PutVoid())) ||
        FAILED(CoCreateInstance(KELvo::CLSID_Configuration, nullptr, CLSCTX_ALL, KELvo::IID_IConfiguration,
                                provider.PutVoid())) ||
        FAILED(provider->get_Connection(KELvo::CFG_MODE_READONLY, Bstr(u"Test Snap-in"), connection.Put())))
        return rows;
    ListItem(manager.Get(), connection.Get(), *path, rows);
    return rows;
}

// The module's class objects hand out snap-ins that hold no server lock of their own: the
// model is set up for this module's snap-ins before the first is made.
HRESULT CreateServerSnapin(IUnknown* outer, REFIID riid, void** ppv)
{
    TestSnapinModel& model = TestSnapinState();
    if (!model.serverRows) {
        model.serverRows = StartUpItems;
        if (const char* file = std::getenv("KELVO_TEST_SNAPIN_LOG"); file && *file) {
            const std::string path = file;
            model.onLog = [path](const std::string& line) { std::ofstream(path, std::ios::app) << line << std::endl; };
        }
    }
    return CreateTestSnapin(outer, riid, ppv);
}

const ObjectMapEntry kObjects[] = {
    {&kSnapinInfo, CreateServerSnapin, UpdateTestSnapin},
    {&kExtensionInfo, CreateTestSnapinExtension, UpdateTestExtension},
};

constinit ComModule g_module(kObjects);

} // namespace

} // namespace Testing

KELVO_COM_MODULE(Testing::g_module)
