// PhoneFeeder: the TFTP provisioning server, service "TFTP Server".
//
//   PhoneFeeder /UnregServer       removes the event source and the service's unit
//   PhoneFeeder /RegServer         (re)installs the source and the unit, started at boot
//   PhoneFeeder /RegServerNoAuto   the same, started on demand; a unit of this very program
//                                  is kept as it is (its start type too), only stopped
//   PhoneFeeder                    runs the service under the service host (in the
//                                  foreground when systemd did not start it) on UDP port 69
//   PhoneFeeder --listen <address>:<port>
//                                  runs it in the foreground on that IPv4 address and port
//                                  (port 0: one of the system's choosing), said on standard
//                                  output once it serves
//   PhoneFeeder --help | -h | --version
// A switch is '-' or '/' followed by the whole rest of the command line, in any letter
// case ("/RegServer now" names none). A switch ends the program with 0, or with the HRESULT
// of the event source step that failed. SIGHUP reopens the transfer log (after rotation).
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Orb/Starter/CommandWords.h"
#include "Components/PhoneConfiguration/PhoneFeeder/PhoneFeederMessages.h"
#include "Components/PhoneConfiguration/PhoneFeeder/TftpService.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Service/ControlSocket.h"
#include "Platform/Service/ServiceManager.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <sstream>
#include <thread>

namespace {

using namespace KELvo::PhoneFeeder;
namespace Log = Platform::EventLog;
namespace Svc = Platform::Service;

enum Word { UnregServer, RegServer, RegServerNoAuto };
constexpr std::array<std::string_view, 3> kWords{"UnregServer", "RegServer", "RegServerNoAuto"};

constexpr std::string_view kUsage =
    "usage: PhoneFeeder [/RegServer | /RegServerNoAuto | /UnregServer]\n"
    "       PhoneFeeder --listen <address>:<port>\n"
    "       PhoneFeeder --help | -h | --version\n"
    "Without a switch it runs the TFTP provisioning service \"TFTP Server\".\n";
constexpr Platform::CommandLine::Tool kTool("PhoneFeeder", kUsage, KELVO_VERSION_TEXT);
constexpr std::u16string_view kSource = u"Kelvo CallCenter TFTP Service";

std::string ProgramPath()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

Svc::UnitDefinition Unit(bool autoStart)
{
    const Log::ModuleHandle self = Log::ThisModule();
    Svc::UnitDefinition unit;
    unit.name = kServiceName;
    unit.displayName = Log::LoadString(self, IDS_TFTP_DISPLAY_NAME).value_or("").substr(0, 255);
    unit.description = Log::LoadString(self, IDS_TFTP_DESCRIPTION).value_or("").substr(0, 511);
    unit.command = {ProgramPath()};
    unit.autoStart = autoStart;
    return unit;
}

std::string ExecStartLine(const std::string& unitText)
{
    std::istringstream in(unitText);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ExecStart=", 0) == 0) return line;
    return {};
}

// 0 installed (also when a unit of that name is there already), 1 the services cannot be
// reached, 2 the unit cannot be made.
int InstallService(Svc::ServiceManager& services, bool autoStart)
{
    try {
        services.Install(Unit(autoStart));
        return 0;
    } catch (const Svc::ServiceError& e) {
        if (e.Code() == Svc::ERROR_SERVICE_EXISTS) return 0;
        return e.Code() == Platform::ERROR_ACCESS_DENIED ? 1 : 2;
    }
}

// 0 removed, not installed, or (with the path test) kept because it runs this very program;
// 3 the unit cannot be removed. The service is stopped first in every case.
int UninstallService(Svc::ServiceManager& services, bool pathTest)
{
    const std::filesystem::path file = Platform::StatePath("etc/systemd/system") / Svc::UnitName(kServiceName);
    if (!std::filesystem::exists(file)) return 0;
    try {
        services.Control(kServiceName, Svc::SERVICE_CONTROL_STOP);
    } catch (const Svc::ServiceError&) {
        // Not running: nothing to stop.
    }
    if (pathTest) {
        std::ifstream in(file);
        std::stringstream installed;
        installed << in.rdbuf();
        if (ExecStartLine(installed.str()) == ExecStartLine(Svc::UnitText(Unit(false)))) return 0;
    }
    try {
        services.Remove(kServiceName);
        return 0;
    } catch (const Svc::ServiceError& e) {
        return e.Code() == Svc::ERROR_SERVICE_DOES_NOT_EXIST ? 0 : 3;
    }
}

// A source that was never registered has nothing to remove: that is not a failure, or a
// first installation could never get past this step.
Platform::HRESULT UnregisterSource()
{
    const Platform::HRESULT hr = KELvo::UnregisterModuleEventSource(kSource);
    return hr == Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND) ? Platform::S_OK : hr;
}

int RunSwitch(Word word)
{
    Svc::SystemServiceManager services;
    if (const Platform::HRESULT hr = UnregisterSource(); Platform::FAILED(hr)) return static_cast<int>(hr);
    UninstallService(services, word == RegServerNoAuto);
    if (word == UnregServer) return 0;
    if (const Platform::HRESULT hr = KELvo::RegisterModuleEventSource(ProgramPath(), kSource, 0, 7, 0, false);
        Platform::FAILED(hr))
        return static_cast<int>(hr);
    InstallService(services, word == RegServer);
    return 0;
}

// "--listen <address>:<port>" anywhere on the command line.
bool FindListen(int argc, char** argv, ServiceOptions& options, bool& found)
{
    found = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--listen") continue;
        found = true;
        if (i + 1 >= argc) return false;
        const std::string value = argv[i + 1];
        const std::size_t colon = value.rfind(':');
        if (colon == std::string::npos) return false;
        in_addr address{};
        if (::inet_pton(AF_INET, value.substr(0, colon).c_str(), &address) != 1) return false;
        char* end = nullptr;
        const unsigned long port = std::strtoul(value.c_str() + colon + 1, &end, 10);
        if (colon + 1 == value.size() || *end != '\0' || port > 65535) return false;
        options.address = address.s_addr;
        options.port = static_cast<std::uint16_t>(port);
        return true;
    }
    return true;
}

std::atomic<bool> g_ending{false};

int RunServer(const ServiceOptions& given, bool foreground)
{
    ServiceOptions options = given;
    if (foreground)
        options.onRunning = [&options](std::uint16_t port) {
            in_addr a{};
            a.s_addr = options.address;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &a, text, sizeof text);
            std::cout << "PhoneFeeder: serving TFTP on " << text << ":" << port << "; stop it with Ctrl-C" << std::endl;
        };
    // SIGHUP is taken by a thread of its own: blocked here, before any other thread exists.
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &hup, nullptr);
    CTftpService service(options);
    std::thread reopen([&] {
        for (;;) {
            int signal = 0;
            if (sigwait(&hup, &signal) != 0 || g_ending) return;
            service.ReopenLog();
        }
    });
    Log::RegisterSource(KELvo::PhoneFeeder::kEventSource, Log::ThisModule());
    int rc = 0;
    try {
        rc = static_cast<int>(Svc::RunService(
            kServiceName, [&](Svc::ServiceContext& context) { service.Main(context); },
            foreground ? Svc::HostMode::Foreground : Svc::HostMode::Auto));
    } catch (const Svc::ServiceError& e) {
        std::cerr << "PhoneFeeder: " << e.what() << "\n";
        rc = static_cast<int>(Platform::HRESULT_FROM_WIN32(e.Code()));
    }
    Log::UnregisterSource(KELvo::PhoneFeeder::kEventSource);
    g_ending = true;
    pthread_kill(reopen.native_handle(), SIGHUP);
    reopen.join();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv)) return *done;
    if (const auto match = KELvo::Starter::FindCommandWord(KELvo::Starter::JoinArguments(argc, argv), kWords))
        return RunSwitch(static_cast<Word>(match->word));
    ServiceOptions options;
    bool foreground = false;
    if (!FindListen(argc, argv, options, foreground))
        return kTool.UsageError("--listen takes <IPv4 address>:<port>");
    // A command line that names none of the switches (a switch followed by a word still
    // names one, and runs the service) is a mistake: it starts nothing.
    if (argc > 1 && !foreground && !Platform::CommandLine::NamesASwitch(argc, argv, kWords))
        return kTool.UnknownArgument(argc, argv);
    return RunServer(options, foreground);
}
