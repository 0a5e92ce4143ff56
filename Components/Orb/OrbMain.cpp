// ORB: the process in which every active object of the server runs. A local server of the
// classes ActiveObjectManager, ConfigEventProxy and ServiceLocator; it serves until its last server
// reference goes (the module sets the process's stop event) or someone else sets that event.
//
//   ORB -RegServer | /RegServer      writes its classes' keys and its event source
//   ORB -UnregServer | /UnregServer  removes them
//   ORB                              runs the server
//   ORB --help | -h | --version      answers and ends
// A switch matches only as the last word of the command line; other words before it are
// ignored. A command line with words and no switch starts nothing: it is bad usage.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/ActiveObjectManager.h"
#include "Components/Orb/CallTimeoutSetting.h"
#include "Components/Orb/ConfigEventProxy.h"
#include "Components/Orb/KernelObjects.h"
#include "Components/Orb/OrbEvents.h"
#include "Components/Orb/OrbMessages.h"
#include "Components/Orb/OrbModule.h"
#include "Components/Orb/ServiceLocator.h"
#include "Components/Orb/SupportHelpers.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ServerProcessEnding.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"

#include <csignal>
#include <cstdint>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace KELvo::Orb;
using Platform::HRESULT;
namespace Log = Platform::EventLog;
namespace Reg = Platform::Registry;

constexpr const char* kManagerKeyPath = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORB";

constexpr std::string_view kUsage = "usage: ORB [-RegServer | /RegServer | -UnregServer | /UnregServer]\n"
                                    "       ORB --help | -h | --version\n"
                                    "Without a switch it runs the active object manager's server.\n";
constexpr Platform::CommandLine::Tool kTool("ORB", kUsage, KELVO_VERSION_TEXT);

enum class Switch { None, RegServer, UnregServer };

// The switch that ends the command line, if any.
Switch FindSwitch(int argc, char** argv)
{
    if (argc < 2) return Switch::None;
    const std::string_view last = argv[argc - 1];
    if (last.size() < 2 || (last[0] != '-' && last[0] != '/')) return Switch::None;
    const std::string word(last.substr(1));
    if (strcasecmp(word.c_str(), "RegServer") == 0) return Switch::RegServer;
    if (strcasecmp(word.c_str(), "UnregServer") == 0) return Switch::UnregServer;
    return Switch::None;
}

HRESULT Register()
{
    KELvo::CModule& module = KELvo::Orb::Module();
    if (HRESULT hr = module.UpdateRegistryFromResourceD(100, true); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = module.RegisterServer(); Platform::FAILED(hr)) return hr;
    return RegisterManagerEventSource(module.Path());
}

HRESULT Unregister()
{
    KELvo::CModule& module = KELvo::Orb::Module();
    HRESULT hr = module.UpdateRegistryFromResourceD(100, false);
    HRESULT classes = module.UnregisterServer();
    HRESULT source = UnregisterManagerEventSource();
    return Platform::FAILED(hr) ? hr : Platform::FAILED(classes) ? classes : source;
}

// The manager's settings that the start creates with their defaults. The heap aids they
// steer are not part of this program; the values are kept for the tools that set them.
void CreateHeapSettings()
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kManagerKeyPath, key) != 0) return;
    std::uint32_t value = 0, delay = 0, trace = 0;
    key.QueryOrCreateDword("HeapFreeDelay", 0, delay);
    for (const char* name : {"HeapFreeBufferSize", "AttachDebugger", "CheckDoubleFree"})
        key.QueryOrCreateDword(name, 0, value);
    key.QueryOrCreateDword("TraceHeapAlloc", 0, trace);
    if (trace == 0 && delay == 0) key.QueryOrCreateDword("HookHeapAlloc", 0, value);
}

// Names that must not exist before the manager starts: one event per start for each that does.
void CheckObjects()
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(std::string(kManagerKeyPath) + "\\ObjectsToCheck", key) != 0)
        return;
    std::string name;
    for (Platform::DWORD i = 0; key.EnumValue(i, name) == 0; ++i) {
        if (name.size() >= 260) break; // a name the enumeration's buffer cannot take ends it
        Platform::Sync::Event probe;
        bool existed = false;
        if (Platform::FAILED(Platform::Sync::Event::Create(false, false, name, probe, &existed)) || existed)
            ReportOrbEvent(Log::CategoryGeneral, MSG_ORB_E_OBJECT_EXISTS, {name});
    }
}

// The class objects this program registers for other processes, revoked in reverse order
// when it goes; the configuration event proxy's registration is its own and goes last.
class CClassObjects {
public:
    CClassObjects() = default;
    CClassObjects(const CClassObjects&) = delete;
    CClassObjects& operator=(const CClassObjects&) = delete;
    ~CClassObjects()
    {
        for (auto cookie = cookies_.rbegin(); cookie != cookies_.rend(); ++cookie)
            Platform::CoRevokeClassObject(*cookie);
        RevokeConfigEventProxyClass();
    }

    HRESULT Register(const Platform::CLSID& clsid, Platform::CreatorFn create, Platform::FactoryKind kind)
    {
        Platform::ComPtr<Platform::IClassFactory> factory =
            Platform::MakeClassFactory(create, kind, &KELvo::Orb::Module());
        Platform::DWORD cookie = 0;
        HRESULT hr = Platform::CoRegisterClassObject(clsid, factory.Get(), Platform::CLSCTX_LOCAL_SERVER,
                                                     Platform::REGCLS_MULTIPLEUSE, &cookie);
        if (Platform::SUCCEEDED(hr)) cookies_.push_back(cookie);
        return hr;
    }

private:
    std::vector<Platform::DWORD> cookies_;
};

int RunServer()
{
    CreateHeapSettings();
    // A subscriber in another process that stops answering holds no event or commit for ever.
    ApplyCallTimeoutSetting();
    CheckObjects();
    Platform::Sync::Event single;
    bool existed = false;
    if (HRESULT hr = Platform::Sync::Event::Create(true, false, kSingleInstanceEventName, single, &existed);
        Platform::FAILED(hr))
        return hr;
    if (existed) {
        ReportOrbEvent(Log::CategoryGeneral, MSG_ORB_E_ALREADY_RUNNING);
        return 0;
    }
    Platform::Sync::Event stop;
    if (HRESULT hr = KELvo::CreateProcessStopEvent(static_cast<std::uint32_t>(getpid()), stop); Platform::FAILED(hr))
        return hr;
    KELvo::StopOnSignals(stop);
    CProcessObjects processObjects;
    // It ends with its last server reference: a client that comes then starts a new one.
    Platform::EndWithLastServerReference();

    if (HRESULT hr = RegisterConfigEventProxyClass(); Platform::FAILED(hr)) return hr;
    CClassObjects classes;
    if (HRESULT hr = classes.Register(KELvo::CLSID_ActiveObjectManager, &CActiveObjectManager::CreateUnlessStopping,
                                      Platform::FactoryKind::SharedInstance);
        Platform::FAILED(hr))
        return hr;
    // The locator's creator keeps its one shared instance itself.
    if (HRESULT hr = classes.Register(KELvo::CLSID_ServiceLocator, &CreateServiceLocator,
                                      Platform::FactoryKind::Normal);
        Platform::FAILED(hr))
        return hr;
    // Other processes reach the classes through this program's socket; the class objects are
    // registered first, so the first peer's activation finds them.
    std::optional<Platform::Ipc::Server> server;
    try {
        server.emplace(Platform::Ipc::Server::ProgramName());
    } catch (const Platform::ComError& e) {
        return e.Error();
    }
    Platform::Sync::Wait(stop, Platform::INFINITE); // the stop path: last server reference, a signal, the tray
    server->Stop(); // the peers' references go before the classes do
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv)) return *done;
    if (argc > 1 && !Platform::CommandLine::NamesASwitch(argc, argv, {"RegServer", "UnregServer"}))
        return kTool.UnknownArgument(argc, argv);
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED))) return 1;
    KELvo::Orb::Module().Init();
    int rc = 0;
    {
        CEventSourceHold source;
        switch (FindSwitch(argc, argv)) {
        case Switch::RegServer: rc = Register(); break;
        case Switch::UnregServer: rc = Unregister(); break;
        case Switch::None: rc = RunServer(); break;
        }
    }
    KELvo::Orb::Module().Term();
    Platform::CoUninitialize();
    return rc;
}
