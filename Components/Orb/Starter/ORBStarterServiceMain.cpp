// ORBStarterService: the server starter service "KelvoBrennet".
//
//   ORBStarterService /RegServer        installs the service, started at boot       install result
//   ORBStarterService /RegServerNoAuto  installs it, started on demand              install result
//   ORBStarterService /UnregServer      stops (without waiting) and removes it      uninstall result
//   ORBStarterService                   runs the service under the service host (foreground
//                                       when systemd did not start it)
//   ORBStarterService --help | -h | --version   answers and ends
// A word matches only as the last thing on the command line ('-' serves as well as '/'). A
// command line with words and no word of these starts nothing: it is bad usage (status 2).
// Install results: 0 done (also when the service exists already), 1 the services cannot be
// reached, 2 the service cannot be created, 4 the service runs (it is left running and
// nothing is changed). Uninstall results: 0 done or not installed, 3
// it cannot be removed.
#include "Components/Orb/OrbModule.h"
#include "Components/Orb/Starter/CommandWords.h"
#include "Components/Orb/Starter/StarterService.h"
#include "Components/Orb/Starter/StarterSettings.h"
#include "Components/Orb/Starter/StarterServiceMessages.h"
#include "Components/Orb/Starter/StarterTexts.h"
#include "Components/Orb/ConfigPath.h"
#include "Components/Orb/SupportHelpers.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Key.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace {

using namespace KELvo::Starter;
namespace Log = Platform::EventLog;
namespace Reg = Platform::Registry;
namespace Svc = Platform::Service;

enum Word { UnregServer, RegServer, RegServerNoAuto };
constexpr std::array<std::string_view, 3> kWords{"UnregServer", "RegServer", "RegServerNoAuto"};

constexpr std::string_view kUsage =
    "usage: ORBStarterService [/RegServer | /RegServerNoAuto | /UnregServer]\n"
    "       ORBStarterService --help | -h | --version\n"
    "Without a word it runs the server's starter service \"KelvoBrennet\".\n";
constexpr Platform::CommandLine::Tool kTool("ORBStarterService", kUsage, KELVO_VERSION_TEXT);

std::string ProgramPath()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// The services the server's unit requires: the Dependencies setting, each comma ending a
// name. Without it there are none: the cross-process calls need no service of their own.
std::vector<std::string> Dependencies()
{
    std::vector<std::string> names;
    Reg::Key key;
    std::string text;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kStarterKeyPath, key, Reg::KEY_READ) != 0 ||
        key.QueryString("Dependencies", text) != 0)
        return names;
    text = text.substr(0, 255);
    std::size_t begin = 0;
    for (std::size_t comma; (comma = text.find(',', begin)) != std::string::npos; begin = comma + 1)
        names.push_back(text.substr(begin, comma - begin));
    if (begin < text.size()) names.push_back(text.substr(begin));
    return names;
}

// The install result while the service runs: nothing is changed.
constexpr int kServerRuns = 4;

bool Running(Svc::ServiceManager& services)
{
    try {
        return services.Query(kServerServiceName).currentState != Svc::SERVICE_STOPPED;
    } catch (const Svc::ServiceError&) {
        return false; // not installed, or not reachable: nothing runs to be stopped
    }
}

int Uninstall(Svc::ServiceManager& services)
{
    try {
        services.Control(kServerServiceName, Svc::SERVICE_CONTROL_STOP);
    } catch (const Svc::ServiceError&) {
        // Not running, or not installed: the removal says which.
    }
    try {
        services.Remove(kServerServiceName);
    } catch (const Svc::ServiceError& e) {
        if (e.Code() == Svc::ERROR_SERVICE_DOES_NOT_EXIST) return 0;
        std::cerr << "ORBStarterService: " << e.what() << "\n";
        KELvo::Orb::RegistrarUnregisterSource(u"Kelvo Call Center Server");
        return 3;
    }
    KELvo::Orb::RegistrarUnregisterSource(u"Kelvo Call Center Server");
    return 0;
}

int Install(Svc::ServiceManager& services, bool autoStart)
{
    const Log::ModuleHandle texts = StarterTextsModule();
    Svc::UnitDefinition unit;
    unit.name = kServerServiceName;
    unit.displayName = Log::LoadString(texts, IDS_STARTER_DISPLAY_NAME).value_or("").substr(0, 255);
    unit.description = Log::LoadString(texts, IDS_STARTER_DESCRIPTION).value_or("");
    unit.command = {ProgramPath()};
    unit.autoStart = autoStart;
    unit.dependencies = Dependencies();
    try {
        services.Install(unit);
    } catch (const Svc::ServiceError& e) {
        if (e.Code() != Svc::ERROR_SERVICE_EXISTS) {
            std::cerr << "ORBStarterService: " << e.what() << "\n";
            return e.Code() == Platform::ERROR_ACCESS_DENIED ? 1 : 2;
        }
        return 0; // a unit of that name is still there: nothing is created
    }
    // The texts' module is the event source's message file.
    KELvo::Orb::RegisterModuleEventSource(Log::ModulePath(texts), u"Kelvo Call Center Server",
                                          MSG_STARTER_SOURCE_DISPLAY_NAME, 7, 0, false);
    return 0;
}

// One start-up item and the items of its collection (the children "0", "1", ... that its
// Count names), each with its class and whether the manager holds it loaded.
// An item the manager does not hold of its own, below one it holds, was read as a value of
// that collection.
void ReportItem(KELvo::IActiveObjectManager* manager, KELvo::IConfigConnection* connection, const std::string& path,
                bool parentStarted = false)
{
    using Platform::Bstr;
    using Platform::Variant;
    Platform::ComPtr<KELvo::IConfigObject> object;
    try {
        object = KELvo::Orb::ResolveConfigPath(connection, Platform::Utf8ToUtf16(path));
    } catch (...) {
        return;
    }
    Variant progId;
    object->get_Property(Bstr(u"__ProgID"), &progId);
    Platform::ComPtr<Platform::IUnknown> loaded;
    const bool started =
        Platform::SUCCEEDED(manager->GetActiveObjectByPath(Bstr::FromUtf8(path), Platform::VARIANT_FALSE, loaded.Put())) &&
        loaded;
    std::cout << "ORBStarterService: "
              << (started ? "started     " : parentStarted ? "value       " : "not loaded  ") << path
              << (progId.Type() == Platform::VT_BSTR ? "  (" + progId.Str().Utf8() + ")" : std::string()) << "\n";
    Variant count;
    if (Platform::FAILED(object->get_Property(Bstr(u"Count"), &count)) || count.Type() != Platform::VT_I4) return;
    for (std::int32_t i = 0; i < count.I4(); ++i) ReportItem(manager, connection, path + "\\" + std::to_string(i), started);
}

// What the user running the server in the foreground wants to know once it runs: what
// started, and how to stop it.
void ReportRunning(KELvo::IActiveObjectManager* manager, const std::string& startUpPath)
{
    Platform::ComPtr<KELvo::IConfiguration> provider;
    Platform::ComPtr<KELvo::IConfigConnection> connection;
    if (Platform::SUCCEEDED(Platform::CoCreateInstance(KELvo::CLSID_Configuration, nullptr, Platform::CLSCTX_ALL,
                                                       KELvo::IID_IConfiguration, provider.PutVoid())) &&
        Platform::SUCCEEDED(provider->get_Connection(KELvo::CFG_MODE_READONLY, Platform::Bstr(u"ORBStarterService"),
                                                     connection.Put())))
        ReportItem(manager, connection.Get(), startUpPath);
    std::cout << "ORBStarterService: the server runs; stop it with Ctrl-C (or kill -TERM " << getpid() << ")"
              << std::endl;
}

int RunStarter()
{
    Svc::SystemServiceManager services;
    StarterEnvironment environment;
    environment.services = &services;
    environment.endProcess = [](int code) { std::_Exit(code); };
    environment.onRunning = ReportRunning;
    environment.stopScheduler = [] { StopSchedulerProcesses(*SystemProcessSet()); };
    CStarterService starter(std::move(environment));
    try {
        return static_cast<int>(
            Svc::RunService(kServerServiceName, [&](Svc::ServiceContext& service) { starter.Main(service); }));
    } catch (const Svc::ServiceError& e) {
        std::cerr << "ORBStarterService: " << e.what() << "\n";
        return static_cast<int>(Platform::E_FAIL);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv)) return *done;
    const auto match = FindCommandWord(JoinArguments(argc, argv), kWords);
    if (argc > 1 && !Platform::CommandLine::NamesASwitch(argc, argv, kWords))
        return kTool.UnknownArgument(argc, argv);
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED))) return 1;
    KELvo::Orb::Module().Init();
    int rc = 0;
    if (!match) {
        rc = RunStarter();
    } else {
        Svc::SystemServiceManager services;
        if (match->word != UnregServer && Running(services)) {
            // Installing again removes the unit first, and the removal stops the service: a
            // set-up run beside a running server would end it.
            std::cerr << "ORBStarterService: the server runs; stop it before installing it again\n";
            rc = kServerRuns;
        } else {
            rc = Uninstall(services);
            if (match->word != UnregServer) rc = Install(services, match->word == RegServer);
        }
    }
    KELvo::Orb::Module().Term();
    Platform::CoUninitialize();
    return rc;
}
