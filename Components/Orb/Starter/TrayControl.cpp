#include "Components/Orb/Starter/TrayControl.h"

#include "Components/Orb/Starter/ClockSleep.h"
#include "Platform/Registry/Key.h"

#include <algorithm>
#include <csignal>
#include <strings.h>

namespace KELvo::Starter {

namespace Reg = Platform::Registry;
namespace Svc = Platform::Service;

namespace {
// How long a server process gets to end by itself.
constexpr unsigned kEndWaitMs = 1000;
// The pause after a kill pass before the processes are listed again.
constexpr std::uint32_t kPassPauseMs = 1000;
// A service that is not stopping is looked at every 300 ms, eleven times at most.
constexpr std::uint32_t kServicePollMs = 300;
constexpr int kServicePolls = 11;
} // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::vector<std::string> TraySettingNames(std::string_view subkey)
{
    std::vector<std::string> names;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(std::string(kTrayKeyPath) + "\\" + std::string(subkey), key,
                                                        Reg::KEY_READ) != 0)
        return names;
    std::string name;
    for (Platform::DWORD i = 0; key.EnumValue(i, name) == 0; ++i)
        if (name.size() <= 259) names.push_back(name);
    return names;
}

CTrayControl::CTrayControl(IProcessSet& processes, ServiceManager& services, Platform::Sync::Clock& clock)
    : processes_(processes), services_(services), clock_(clock)
{
}

void CTrayControl::BuildProcessList()
{
    if (current_) return;
    list_.clear();
    auto processes = processes_.Enumerate();
    if (!processes) return;
    for (const ProcessModules& process : *processes)
        for (const std::string& module : process.modules) list_.emplace(module, process.pid);
    current_ = true;
}

void CTrayControl::InvalidateProcessList()
{
    list_.clear();
    current_ = false;
}

pid_t CTrayControl::FirstProcess(const std::string& module) const
{
    const auto it = list_.find(module);
    return it == list_.end() ? -1 : it->second;
}

std::vector<pid_t> CTrayControl::Processes(const std::string& module) const
{
    std::vector<pid_t> pids;
    const auto [first, last] = list_.equal_range(module);
    for (auto it = first; it != last; ++it) pids.push_back(it->second);
    return pids;
}

bool CTrayControl::ServerProcessesRunning() const
{
    // The media service alone does not count: it may run without the server.
    for (const char* program : {kManagerProgram, kHostProgram, kProxyStubProgram})
        if (list_.count(program) != 0) return true;
    for (const std::string& module : TraySettingNames("Modules"))
        if (list_.count(module) != 0) return true;
    return false;
}

void CTrayControl::TerminateService(const std::string& name)
{
    try {
        if (services_.Query(name).currentState == Svc::SERVICE_STOPPED) return;
    } catch (const ServiceError&) {
        // A status that cannot be read does not stop the attempt.
    }
    try {
        services_.Control(name, kControlTerminate);
    } catch (const ServiceError&) {
        return;
    }
    int polls = 0;
    for (;;) {
        ServiceStatus status;
        status.currentState = 0; // unknown until read
        try {
            status = services_.Query(name);
        } catch (const ServiceError&) {
        }
        if (status.currentState == Svc::SERVICE_STOPPED) return;
        if (status.currentState == Svc::SERVICE_STOP_PENDING) {
            SleepOn(clock_, status.waitHint / 3);
        } else {
            SleepOn(clock_, kServicePollMs);
            if (++polls == kServicePolls) return;
        }
    }
}

void CTrayControl::TerminateServices()
{
    TerminateService(kServerServiceName);
    for (const std::string& name : TraySettingNames("Services")) TerminateService(name);
}

void CTrayControl::EndProcess(pid_t pid)
{
    processes_.SetStopEvent(pid);
    if (!processes_.Signal(pid, SIGTERM)) return; // gone already, or not ours to end
    if (!processes_.WaitForEnd(pid, kEndWaitMs)) processes_.Signal(pid, SIGKILL);
}

void CTrayControl::KillPass()
{
    std::vector<std::string> order{kManagerProgram, kHostProgram};
    for (std::string& module : TraySettingNames("Modules")) order.push_back(std::move(module));
    order.push_back(kMediaProgram);
    order.push_back(kProxyStubProgram);
    for (const std::string& module : order)
        for (pid_t pid : Processes(module)) EndProcess(pid);
}

int CTrayControl::KillCycle(int passes)
{
    TerminateServices();
    BuildProcessList();
    for (int pass = 0; pass < passes; ++pass) {
        KillPass();
        SleepOn(clock_, kPassPauseMs);
        InvalidateProcessList();
        BuildProcessList();
        if (!ServerProcessesRunning()) {
            InvalidateProcessList();
            return 0;
        }
    }
    InvalidateProcessList();
    return 1;
}

int CTrayControl::KillAndRestart()
{
    if (KillCycle(2) != 0) return 1;
    try {
        services_.Start(kServerServiceName);
    } catch (const ServiceError& e) {
        const bool cannotOpen = e.Code() == Svc::ERROR_SERVICE_DOES_NOT_EXIST || e.Code() == Platform::ERROR_ACCESS_DENIED;
        return cannotOpen ? 3 : 4;
    }
    return 0;
}

int CTrayControl::Check()
{
    BuildProcessList();
    const bool running = ServerProcessesRunning();
    InvalidateProcessList();
    return running ? 1 : 0;
}

} // namespace KELvo::Starter
