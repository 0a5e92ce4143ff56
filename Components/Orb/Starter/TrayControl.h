// The tray monitor's process control: the list of the server's running processes, the
// terminate control 128 to the server service and the further services configured, the
// kill passes that end the server's processes, and the command words of ORBStarter.
//
// Settings, read at every use (HKLM Software\VORQUEN\Kelvo Communications Suite\
// CurrentVersion\ORBStarter): the value names of the subkey Modules are further module
// names of server processes; those of Services further services that get control 128.
//
// Everything runs on the caller's thread; the pauses are measured on the given clock.
#pragma once
#include "Components/Orb/Starter/ProcessSet.h"
#include "Components/Orb/Starter/ServiceControl.h"
#include "Platform/Sync/Clock.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::Starter {

inline constexpr const char* kTrayKeyPath = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORBStarter";

// The fixed programs of the server.
inline constexpr const char* kManagerProgram = "ORB";
inline constexpr const char* kHostProgram = "ORBHost";
inline constexpr const char* kMediaProgram = "Voxcore";
inline constexpr const char* kProxyStubProgram = "ORBps";

// Module names ordered without regard to case.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class CTrayControl {
public:
    CTrayControl(IProcessSet& processes, ServiceManager& services,
                 Platform::Sync::Clock& clock = Platform::Sync::SteadyClock::instance());

    // The process list: module name -> id of a process that has it loaded. Built on demand
    // and kept until invalidated.
    void BuildProcessList();
    void InvalidateProcessList();
    const std::multimap<std::string, pid_t, CaseInsensitiveLess>& ProcessList() const { return list_; }
    // The first id listed under the name, -1 when none; all of them in the list's order.
    pid_t FirstProcess(const std::string& module) const;
    std::vector<pid_t> Processes(const std::string& module) const;

    // ORB, ORBHost or ORBps, else a module of the Modules key, in the list as it stands.
    bool ServerProcessesRunning() const;
    // Control 128 to the server service, then to each service of the Services key, each
    // followed until it has stopped (about 3.3 s at most for one that ignores it).
    void TerminateServices();
    // Ends every listed process of ORB, ORBHost, the Modules key, Voxcore and ORBps, in
    // that order: its stop event and SIGTERM, then SIGKILL when it has not ended in 1 s.
    void KillPass();
    // Terminates the services, then up to `passes` kill passes, each followed by a pause of
    // 1 s and a fresh list: 0 when no server process is left, else 1.
    int KillCycle(int passes);

    // The command words (CommandWords.h): their exit codes. RegServer and UnregServer
    // write and delete the autostart entry of `program`.
    int Kill() { return KillCycle(1); }
    int Kill2() { return KillCycle(2); }
    int KillAndRestart();
    int Check();

private:
    void TerminateService(const std::string& name);
    void EndProcess(pid_t pid);

    IProcessSet& processes_;
    ServiceManager& services_;
    Platform::Sync::Clock& clock_;
    std::multimap<std::string, pid_t, CaseInsensitiveLess> list_;
    bool current_ = false;
};

// The names of the values of the ORBStarter subkey (Modules or Services); empty when it
// cannot be opened. Names longer than 259 characters are passed over.
std::vector<std::string> TraySettingNames(std::string_view subkey);

} // namespace KELvo::Starter
