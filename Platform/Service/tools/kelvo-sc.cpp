// kelvo-sc: installs, removes, starts, stops, queries and controls the server's services.
//
//   kelvo-sc install [/display <text>] [/description <text>] [/demand] [/depend <name>]...
//                    <name> <program> [<argument>...]
//   kelvo-sc remove  <name>
//   kelvo-sc start   <name>
//   kelvo-sc stop    <name>
//   kelvo-sc query   <name>
//   kelvo-sc control <name> <code>
//   kelvo-sc --help | --version
//
// Services hosted by the suite's service host answer through their control sockets; other
// installed units through systemctl. It follows the tools' conventions
// (Platform/Base/CommandLine.h): errors go to standard error, the exit code is 1 for a failed
// operation and 2 for bad usage.
#include "Platform/Base/CommandLine.h"
#include "Platform/Service/ServiceManager.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

using namespace Platform::Service;
using Platform::DWORD;

namespace {

constexpr std::string_view kUsage =
    "usage: kelvo-sc install [/display <text>] [/description <text>] [/demand] [/depend <name>]...\n"
    "                        <name> <program> [<argument>...]\n"
    "       kelvo-sc remove  <name>\n"
    "       kelvo-sc start   <name>\n"
    "       kelvo-sc stop    <name>\n"
    "       kelvo-sc query   <name>\n"
    "       kelvo-sc control <name> <code>\n"
    "       kelvo-sc --help | --version\n";

constexpr Platform::CommandLine::Tool kTool("kelvo-sc", kUsage, KELVO_VERSION_TEXT);

std::string Accepted(DWORD accepted)
{
    std::string text;
    for (auto [flag, name] : {std::pair<DWORD, const char*>{SERVICE_ACCEPT_STOP, "stop"},
                              {SERVICE_ACCEPT_PAUSE_CONTINUE, "pause-continue"},
                              {SERVICE_ACCEPT_SHUTDOWN, "shutdown"}})
        if (accepted & flag)
            text += (text.empty() ? "" : " ") + std::string(name);
    return text.empty() ? "none" : text;
}

void Print(std::string_view name, const ServiceStatus& s)
{
    char specific[16];
    std::snprintf(specific, sizeof specific, "0x%08x", s.serviceSpecificExitCode);
    std::cout << "service: " << name << "\n"
              << "state: " << StateName(s.currentState) << "\n"
              << "accepts: " << Accepted(s.controlsAccepted) << "\n"
              << "exit code: " << s.win32ExitCode << "\n"
              << "service exit code: " << specific << "\n"
              << "check point: " << s.checkPoint << "\n"
              << "wait hint: " << s.waitHint << " ms\n"
              << "pid: " << s.processId << "\n";
}

int Install(ServiceManager& services, const std::vector<std::string>& args)
{
    UnitDefinition unit;
    std::size_t i = 0;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '/'; ++i) {
        const std::string& option = args[i];
        auto value = [&](std::string& slot) {
            if (i + 1 >= args.size())
                return false;
            slot = args[++i];
            return true;
        };
        std::string dependency;
        if (option == "/display") {
            if (!value(unit.displayName))
                return kTool.UsageError(option + " needs an argument");
        } else if (option == "/description") {
            if (!value(unit.description))
                return kTool.UsageError(option + " needs an argument");
        } else if (option == "/depend") {
            if (!value(dependency))
                return kTool.UsageError(option + " needs an argument");
            unit.dependencies.push_back(dependency);
        } else if (option == "/demand") {
            unit.autoStart = false;
        } else {
            return kTool.UsageError("unknown option '" + option + "'");
        }
    }
    if (args.size() - i < 2)
        return kTool.UsageError("install needs a name and a program");
    unit.name = args[i];
    unit.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    services.Install(unit);
    return Platform::CommandLine::kExitSuccess;
}

int Run(const std::string& command, const std::vector<std::string>& args)
{
    SystemServiceManager services;
    if (command == "install")
        return Install(services, args);

    const bool control = command == "control";
    if (command != "remove" && command != "start" && command != "stop" && command != "query" && !control)
        return kTool.UsageError("unknown command '" + command + "'");
    if (args.size() != (control ? 2u : 1u))
        return kTool.UsageError(command + (control ? " needs a name and a control code" : " needs a name"));
    const std::string& name = args[0];
    if (command == "remove") {
        services.Remove(name);
    } else if (command == "start") {
        services.Start(name);
    } else if (command == "stop") {
        Print(name, services.Control(name, SERVICE_CONTROL_STOP));
    } else if (command == "query") {
        Print(name, services.Query(name));
    } else {
        DWORD code = 0;
        const std::string& text = args[1];
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
        if (ec != std::errc() || end != text.data() + text.size() || code == 0)
            return kTool.UsageError("'" + text + "' is not a control code");
        Print(name, services.Control(name, code));
    }
    return Platform::CommandLine::kExitSuccess;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerOwnOptions(argc, argv))
        return *done;
    if (argc < 2)
        return kTool.UsageError("no command");
    try {
        return Run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    } catch (const ServiceError& e) {
        return kTool.Failure(e.what());
    } catch (const std::exception& e) {
        return kTool.Failure(e.what());
    }
}
