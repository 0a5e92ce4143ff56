#include "Platform/Service/ServiceManager.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/Service/ControlSocket.h"
#include "Platform/Service/ProgramRun.h"

#include <charconv>
#include <fstream>
#include <map>
#include <system_error>

namespace Platform::Service {

namespace {

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::filesystem::path UnitFolder() { return StatePath("etc/systemd/system"); }

void CheckName(std::string_view name)
{
    if (!IsServiceName(name))
        throw ServiceError(ERROR_INVALID_NAME, "Not a service name: " + Quoted(name));
}

// systemctl's own words about what went wrong, on one line.
std::string Reason(const ProgramResult& run)
{
    std::string text = run.err.empty() ? run.out : run.err;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    if (text.empty())
        text = run.exitCode < 0 ? "it did not end in time" : "exit code " + std::to_string(run.exitCode);
    return text;
}

// A time span as systemctl shows it ("1min 30s", "500ms", "infinity"), in milliseconds;
// 0 for none or an endless one.
DWORD SpanMs(std::string_view text)
{
    static const std::pair<std::string_view, double> units[] = {
        {"us", 0.001}, {"ms", 1}, {"s", 1000}, {"min", 60000}, {"h", 3600000}, {"d", 86400000}};
    double total = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        std::uint64_t number = 0;
        auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), number);
        if (ec != std::errc())
            return 0;
        i = static_cast<std::size_t>(end - text.data());
        const std::size_t unitEnd = std::min(text.find(' ', i), text.size());
        const std::string_view unit = text.substr(i, unitEnd - i);
        bool known = false;
        for (const auto& [name, ms] : units)
            if (unit == name) {
                total += static_cast<double>(number) * ms;
                known = true;
            }
        if (!known)
            return 0;
        i = unitEnd;
    }
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(total);
}

DWORD Number(const std::map<std::string, std::string>& properties, const std::string& name)
{
    DWORD value = 0;
    if (auto it = properties.find(name); it != properties.end())
        std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
    return value;
}

} // namespace

SystemServiceManager::SystemServiceManager(std::string systemctl, std::filesystem::path systemManagerMark)
    : systemctl_(std::move(systemctl)), systemManagerMark_(std::move(systemManagerMark))
{
}

ServiceStatus SystemServiceManager::QueryWithoutSystemManager(std::string_view name) const
{
    const std::string unit = UnitName(name);
    // The state root's own units first, then the folders systemd loads units from.
    const std::filesystem::path folders[] = {UnitFolder(), "/etc/systemd/system",
                                             "/lib/systemd/system", "/usr/lib/systemd/system"};
    for (const std::filesystem::path& folder : folders) {
        std::error_code ec;
        if (std::filesystem::exists(folder / unit, ec)) {
            ServiceStatus status;
            status.currentState = SERVICE_STOPPED;
            return status;
        }
    }
    throw ServiceError(ERROR_SERVICE_DOES_NOT_EXIST,
                       "The service " + Quoted(name) + " does not exist (no unit " + unit + ")");
}

ServiceStatus SystemServiceManager::Query(std::string_view name)
{
    CheckName(name);
    try {
        return QueryHostedService(name);
    } catch (const ServiceError& e) {
        if (e.Code() != ERROR_SERVICE_NOT_ACTIVE)
            throw;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(systemManagerMark_, ec))
        return QueryWithoutSystemManager(name);
    const std::string unit = UnitName(name);
    const ProgramResult run = RunHelperProgram(
        {systemctl_, "show", "--property=LoadState,ActiveState,MainPID,ExecMainStatus,TimeoutStartUSec,TimeoutStopUSec,Result",
         unit});
    if (run.exitCode != 0)
        throw ServiceError(ERROR_GEN_FAILURE, "Cannot query the service " + Quoted(name) + ": " + Reason(run));
    std::map<std::string, std::string> properties;
    std::size_t i = 0;
    while (i < run.out.size()) {
        std::size_t end = run.out.find('\n', i);
        if (end == std::string::npos)
            end = run.out.size();
        const std::string line = run.out.substr(i, end - i);
        if (const std::size_t eq = line.find('='); eq != std::string::npos)
            properties[line.substr(0, eq)] = line.substr(eq + 1);
        i = end + 1;
    }
    const std::string& load = properties["LoadState"];
    if (load.empty() || load == "not-found")
        throw ServiceError(ERROR_SERVICE_DOES_NOT_EXIST,
                           "The service " + Quoted(name) + " does not exist (no unit " + unit + ")");
    const std::string& active = properties["ActiveState"];
    ServiceStatus status;
    status.processId = Number(properties, "MainPID");
    if (active == "active" || active == "reloading") {
        status.currentState = SERVICE_RUNNING;
        status.controlsAccepted = SERVICE_ACCEPT_STOP;
    } else if (active == "activating") {
        status.currentState = SERVICE_START_PENDING;
        status.waitHint = SpanMs(properties["TimeoutStartUSec"]);
    } else if (active == "deactivating") {
        status.currentState = SERVICE_STOP_PENDING;
        status.waitHint = SpanMs(properties["TimeoutStopUSec"]);
    } else {
        status.currentState = SERVICE_STOPPED;
        if (active == "failed") {
            // A program killed or crashed never said it stopped; one that ended with a code did.
            const std::string& result = properties["Result"];
            if (result == "signal" || result == "core-dump") {
                status.win32ExitCode = ERROR_PROCESS_ABORTED;
            } else {
                status.win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
                status.serviceSpecificExitCode = Number(properties, "ExecMainStatus");
            }
        }
    }
    return status;
}

void SystemServiceManager::Start(std::string_view name)
{
    if (Query(name).currentState != SERVICE_STOPPED)
        throw ServiceError(ERROR_SERVICE_ALREADY_RUNNING, "The service " + Quoted(name) + " is already running");
    const ProgramResult run = RunHelperProgram({systemctl_, "start", "--no-block", UnitName(name)});
    if (run.exitCode != 0)
        throw ServiceError(ERROR_GEN_FAILURE, "Cannot start the service " + Quoted(name) + ": " + Reason(run));
}

ServiceStatus SystemServiceManager::Control(std::string_view name, DWORD control)
{
    CheckName(name);
    try {
        return ControlHostedService(name, control);
    } catch (const ServiceError& e) {
        if (e.Code() != ERROR_SERVICE_NOT_ACTIVE)
            throw;
    }
    const ServiceStatus status = Query(name);
    if (status.currentState == SERVICE_STOPPED)
        throw ServiceError(ERROR_SERVICE_NOT_ACTIVE, "The service " + Quoted(name) + " is not running");
    if (control == SERVICE_CONTROL_INTERROGATE)
        return status;
    if (control != SERVICE_CONTROL_STOP)
        throw ServiceError(ERROR_INVALID_SERVICE_CONTROL,
                           "The service " + Quoted(name) + " does not take this control");
    const ProgramResult run = RunHelperProgram({systemctl_, "stop", "--no-block", UnitName(name)});
    if (run.exitCode != 0)
        throw ServiceError(ERROR_GEN_FAILURE, "Cannot stop the service " + Quoted(name) + ": " + Reason(run));
    return Query(name);
}

void SystemServiceManager::Install(const UnitDefinition& unit)
{
    const std::string text = UnitText(unit); // checks the definition
    const std::string unitName = UnitName(unit.name);
    const std::filesystem::path folder = UnitFolder();
    const std::filesystem::path path = folder / unitName;
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        throw ServiceError(ERROR_SERVICE_EXISTS, "The service " + Quoted(unit.name) + " is installed already");
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path temporary = folder / ("." + unitName + ".new");
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        if (!file) {
            std::filesystem::remove(temporary, ec);
            throw ServiceError(ERROR_GEN_FAILURE, "Cannot write " + path.string());
        }
    }
    std::filesystem::permissions(temporary, std::filesystem::perms(0644), ec);
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        throw ServiceError(ERROR_GEN_FAILURE, "Cannot write " + path.string());
    }

    // A moved state root is a development machine's: its units are enabled in that root and
    // the running system manager is not told.
    std::vector<std::vector<std::string>> steps;
    if (StateRootMoved()) {
        if (unit.autoStart)
            steps.push_back({systemctl_, "--root=" + StateRoot().string(), "enable", unitName});
    } else {
        steps.push_back({systemctl_, "daemon-reload"});
        if (unit.autoStart)
            steps.push_back({systemctl_, "enable", unitName});
    }
    for (const auto& step : steps) {
        const ProgramResult run = RunHelperProgram(step);
        if (run.exitCode != 0) {
            // Nothing is left half-installed.
            std::filesystem::remove(path, ec);
            throw ServiceError(ERROR_GEN_FAILURE, "Cannot install the service " + Quoted(unit.name) + ": " + Reason(run));
        }
    }
}

void SystemServiceManager::Remove(std::string_view name)
{
    CheckName(name);
    const std::string unitName = UnitName(name);
    const std::filesystem::path path = UnitFolder() / unitName;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw ServiceError(ERROR_SERVICE_DOES_NOT_EXIST, "The service " + Quoted(name) + " is not installed");
    const bool moved = StateRootMoved();
    std::vector<std::string> disable = {systemctl_};
    if (moved)
        disable.push_back("--root=" + StateRoot().string());
    disable.insert(disable.end(), {"disable", unitName});
    if (const ProgramResult run = RunHelperProgram(disable); run.exitCode != 0)
        throw ServiceError(ERROR_GEN_FAILURE, "Cannot remove the service " + Quoted(name) + ": " + Reason(run));
    if (!std::filesystem::remove(path, ec))
        throw ServiceError(ERROR_GEN_FAILURE, "Cannot remove " + path.string() + ": " + ec.message());
    if (!moved) {
        if (const ProgramResult run = RunHelperProgram({systemctl_, "daemon-reload"}); run.exitCode != 0)
            throw ServiceError(ERROR_GEN_FAILURE, "Cannot remove the service " + Quoted(name) + ": " + Reason(run));
    }
}

std::vector<std::string> SystemServiceManager::Systemctl(std::initializer_list<std::string> words) const
{
    std::vector<std::string> command{systemctl_};
    if (StateRootMoved())
        command.push_back("--root=" + StateRoot().string());
    command.insert(command.end(), words);
    return command;
}

ServiceStartType SystemServiceManager::StartType(std::string_view name)
{
    CheckName(name);
    // is-enabled ends with a non-zero code for a unit that is not enabled: its word decides.
    const ProgramResult run = RunHelperProgram(Systemctl({"is-enabled", UnitName(name)}));
    const std::string word = run.out.substr(0, run.out.find_first_of(" \n"));
    if (word == "enabled" || word == "enabled-runtime")
        return ServiceStartType::Automatic;
    if (word == "not-found")
        throw ServiceError(ERROR_SERVICE_DOES_NOT_EXIST, "The service " + Quoted(name) + " does not exist");
    if (word.empty())
        throw ServiceError(ERROR_GEN_FAILURE,
                           "Cannot read the start type of the service " + Quoted(name) + ": " + Reason(run));
    return ServiceStartType::Demand;
}

void SystemServiceManager::SetStartType(std::string_view name, ServiceStartType type)
{
    CheckName(name);
    const ProgramResult run =
        RunHelperProgram(Systemctl({type == ServiceStartType::Automatic ? "enable" : "disable", UnitName(name)}));
    if (run.exitCode != 0)
        throw ServiceError(ERROR_GEN_FAILURE,
                           "Cannot change the start type of the service " + Quoted(name) + ": " + Reason(run));
}

} // namespace Platform::Service
