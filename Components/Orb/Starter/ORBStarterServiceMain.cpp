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
// reached, 2 the service cannot be created. Uninstall results: 0 done or not installed, 3
// it cannot be removed.
#include "Components/Orb/OrbModule.h"
#include "Components/Orb/Starter/CommandWords.h"
#include "Components/Orb/Starter/StarterService.h"
#include "Components/Orb/Starter/StarterSettings.h"
#include "Components/Orb/Starter/StarterServiceMessages.h"
#include "Components/Orb/Starter/StarterTexts.h"
#include "Components/Orb/SupportHelpers.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>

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

int RunStarter()
{
    Svc::SystemServiceManager services;
    StarterEnvironment environment;
    environment.services = &services;
    environment.endProcess = [](int code) { std::_Exit(code); };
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
    if (argc > 1 && !match) return kTool.UnknownArgument(argc, argv);
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED))) return 1;
    KELvo::Orb::Module().Init();
    int rc = 0;
    if (!match) {
        rc = RunStarter();
    } else {
        Svc::SystemServiceManager services;
        rc = Uninstall(services);
        if (match->word != UnregServer) rc = Install(services, match->word == RegServer);
    }
    KELvo::Orb::Module().Term();
    Platform::CoUninitialize();
    return rc;
}
