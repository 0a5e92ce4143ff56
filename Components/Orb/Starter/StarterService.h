// The server starter service: brings the server up (the database and the TFTP service it
// needs, then the active object manager and the start-up object named by StartUpPath),
// watches the manager while the server runs, and takes the server down on the shut-down
// and stop controls (the manager's shut-down, then the task scheduler's process is told to
// stop), or only the call distributor on the terminate control 128, which the tray monitor
// sends before it ends the server's processes.
//
// Threads: the host's dispatcher runs OnControl, which only sets the terminate flag and
// the stop signal; Main runs the start (with a start-up thread), the supervision loop and
// the stop sequence (with a shutdown thread). The status record is guarded by its own
// lock, taken by no other code, and reported under it so reports keep their order.
#pragma once
#include "Components/Orb/Orb.h"
#include "Components/Orb/Starter/ProcessSet.h"
#include "Components/Orb/Starter/ProcessWatch.h"
#include "Components/Orb/Starter/ServiceControl.h"
#include "Components/Orb/Starter/StarterEvents.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Sync/Clock.h"
#include "Platform/Sync/KernelObjects.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace KELvo::Starter {

using Platform::HRESULT;

// The supervision period and the check-point period of the pending states.
inline constexpr std::uint32_t kSupervisionPeriodMs = 5000;
inline constexpr std::uint32_t kCheckPointPeriodMs = 2000;
inline constexpr DWORD kPendingWaitHintMs = 3000;

// The active object manager in the manager's own process, the ORB program, which the
// class's local server registration starts when it does not run yet.
HRESULT CreateManagerProcess(Platform::ComPtr<IActiveObjectManager>& manager);

struct StarterEnvironment {
    Platform::Sync::Clock* clock = &Platform::Sync::SteadyClock::instance();
    ServiceManager* services = nullptr;
    // Makes the active object manager.
    std::function<HRESULT(Platform::ComPtr<IActiveObjectManager>& manager)> createManager = CreateManagerProcess;
    // Watches the manager's process.
    std::function<std::unique_ptr<IProcessWatch>(pid_t pid)> watchProcess = WatchProcess;
    // Ends the starter's process at once with the exit code, without a stopped report, so
    // the service's recovery applies. Tests record it; Main returns after it.
    std::function<void(int exitCode)> endProcess;
    // Told once the server runs, with the manager and the start-up path it loaded: the
    // program tells the user in the foreground what started.
    std::function<void(IActiveObjectManager* manager, const std::string& startUpPath)> onRunning;
    // Told after the manager's shut-down in an ordered stop (not on terminate, after which
    // the tray monitor ends the processes): the task scheduler's process, which stays while
    // it has tasks pending, has nothing to run them on until the server starts again. The
    // program sets the stop event of the scheduler's processes (StopSchedulerProcesses).
    std::function<void()> stopScheduler;
};

// The task scheduler's program.
inline constexpr const char* kSchedulerProgram = "LoomScheduler";

// Sets the stop event of every process of the task scheduler's program among `processes`.
// A scheduler of another state root has no stop event under this one and is left alone.
void StopSchedulerProcesses(IProcessSet& processes);

class CStarterService {
public:
    explicit CStarterService(StarterEnvironment environment);
    ~CStarterService();
    CStarterService(const CStarterService&) = delete;
    CStarterService& operator=(const CStarterService&) = delete;

    // The service main: returns when the service has stopped, or after endProcess.
    void Main(ServiceContext& service);
    // The control handler: interrogate reports again; stop and shut-down stop the server in
    // order; terminate (128) sets the terminate flag and then stops; others change nothing.
    void OnControl(DWORD control);

private:
    class CStopSignal;

    // Start; false when it failed and the service has reported stopped.
    bool Start();
    // The start-up thread's work: the start-up object, the manager's process.
    HRESULT StartUp();
    // The supervision loop; true when it asks for the stop sequence, false when it ended
    // the process.
    bool Supervise();
    void StopSequence();
    HRESULT ShutDown();
    // Ends the process after a manager failure: the manager is dropped without a release.
    void EndAfterManagerFailure();
    // Runs `work` on a thread of its own and, until it ends, raises the check point every
    // two seconds and reports `state`.
    HRESULT RunWithCheckPoints(DWORD state, const std::function<HRESULT()>& work);

    void SetStatus(DWORD state, std::optional<DWORD> checkPoint = std::nullopt);
    void SetFailure(HRESULT hr);
    void ReportStatus();

    StarterEnvironment env_;
    ServiceContext* service_ = nullptr;
    CStarterEventSource eventSource_;

    std::mutex statusMutex_; // the status lock
    ServiceStatus status_;

    std::atomic<bool> terminate_{false};
    std::unique_ptr<CStopSignal> stop_;
    Platform::Sync::Event processStopEvent_;

    // Written by the start-up thread before the service reports running, read by Main
    // afterwards, and given up by the shutdown thread or the failure branches.
    Platform::ComPtr<IActiveObjectManager> manager_;
    IActiveObjectManager* abandoned_ = nullptr; // dropped without a release
    std::int32_t managerPid_ = -1;
    std::unique_ptr<IProcessWatch> managerProcess_;
};

} // namespace KELvo::Starter
