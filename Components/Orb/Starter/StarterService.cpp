/*
 * Runs the server's life as a service: Main starts it, supervises the manager, then stops it in
 * order or gives up after a manager failure. Start-up and shut-down work runs on a worker thread
 * while Main's thread keeps reporting check points. Controls arrive through OnControl, which
 * leaves a flag and a signal that Supervise picks up, so the stop itself is done on Main's thread
 * and its worker. Failures travel as an HRESULT recorded in the shared status record, and the next
 * status report carries them to the host.
 */
#include "Components/Orb/Starter/StarterService.h"

#include "Components/Common/Module/Module.h"
#include "Components/Orb/Starter/CallDistributor.h"
#include "Components/Orb/Starter/EnsureService.h"
#include "Components/Orb/Starter/StarterServiceMessages.h"
#include "Components/Orb/Starter/StarterSettings.h"
#include "Components/Orb/Starter/StarterTexts.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"

#include <chrono>
#include <iostream>
#include <malloc.h>
#include <thread>
#include <unistd.h>

namespace KELvo::Starter {

namespace Log = Platform::EventLog;
namespace Svc = Platform::Service;

namespace {
// The manager's process has gone: the call's channel is down (RPC_S_SERVER_UNAVAILABLE).
constexpr HRESULT kServerUnavailable = Platform::RPC_S_SERVER_UNAVAILABLE;
} // namespace

// The stop the controls ask for: a flag with a wait measured on the starter's clock.
class CStarterService::CStopSignal {
public:
    // The clock is given this mutex and condition variable for as long as the signal lives. The
    // destructor's body runs before the members are destroyed, so the clock is detached while both
    // still exist.
    explicit CStopSignal(Platform::Sync::Clock& clock) : clock_(clock) { clock_.attach(mutex_, cv_); }
    ~CStopSignal() { clock_.detach(mutex_, cv_); }

    void Set()
    {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    // True when the stop was asked for within `ms` milliseconds.
    bool Wait(std::uint32_t ms)
    {
        std::unique_lock lock(mutex_);
        // The deadline is fixed once, so an early wake-up goes back to waiting for the remainder
        // only. The flag is never cleared: after Set, each later Wait returns true at once.
        const auto deadline = clock_.deadlineAfter(ms);
        while (!set_ && clock_.now() < deadline) clock_.waitUntil(lock, cv_, deadline);
        return set_;
    }

private:
    Platform::Sync::Clock& clock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

HRESULT CreateManagerProcess(Platform::ComPtr<IActiveObjectManager>& manager)
{
    return Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                      IID_IActiveObjectManager, manager.PutVoid());
}

// The clock must not be null. Members are initialised in declaration order, so env_ is already
// filled when stop_ takes the clock from it; the parameter has been moved from by then.
CStarterService::CStarterService(StarterEnvironment environment)
    : env_(std::move(environment)), stop_(std::make_unique<CStopSignal>(*env_.clock))
{
}

// Defined here because destroying stop_ needs the complete CStopSignal, which the header only
// declares.
CStarterService::~CStarterService() = default;

// Without a check point the last number stays in the record. Before Main has set service_, the
// state is recorded but not reported.
void CStarterService::SetStatus(DWORD state, std::optional<DWORD> checkPoint)
{
    std::lock_guard lock(statusMutex_);
    status_.currentState = state;
    status_.waitHint = state == Svc::SERVICE_START_PENDING || state == Svc::SERVICE_STOP_PENDING ? kPendingWaitHintMs : 0;
    if (checkPoint) status_.checkPoint = *checkPoint;
    if (service_) service_->SetStatus(status_);
}

// Only records the failure; the SetStatus that follows reports it. StartUp and ShutDown call this
// on their worker thread, and Main's thread then reports stopped.
void CStarterService::SetFailure(HRESULT hr)
{
    std::lock_guard lock(statusMutex_);
    status_.win32ExitCode = Svc::ERROR_SERVICE_SPECIFIC_ERROR;
    status_.serviceSpecificExitCode = static_cast<DWORD>(hr);
}

void CStarterService::ReportStatus()
{
    std::lock_guard lock(statusMutex_);
    if (service_) service_->SetStatus(status_);
}

void CStarterService::OnControl(DWORD control)
{
    switch (control) {
    case Svc::SERVICE_CONTROL_INTERROGATE: ReportStatus(); break;
    case kControlTerminate:
        // The flag must be set before the signal: once Supervise wakes, StopSequence reads it to
        // choose between terminating and an ordered stop.
        terminate_ = true;
        [[fallthrough]];
    case Svc::SERVICE_CONTROL_STOP:
    case Svc::SERVICE_CONTROL_SHUTDOWN:
        // Others reach the starter through its process's stop event as well.
        if (Platform::Sync::Event stop;
            Platform::SUCCEEDED(CreateProcessStopEvent(static_cast<std::uint32_t>(getpid()), stop)))
            stop.Set();
        stop_->Set();
        break;
    default: break;
    }
}

void CStarterService::Main(ServiceContext& service)
{
    service_ = &service;
    {
        std::lock_guard lock(statusMutex_);
        status_ = ServiceStatus{};
        // Stop runs the stop sequence as shut-down does, so that the host's stop (systemd's
        // stop, Ctrl-C in the foreground) takes the server down in order.
        status_.controlsAccepted = Svc::SERVICE_ACCEPT_STOP | Svc::SERVICE_ACCEPT_SHUTDOWN;
    }
    // Installed before the start, so a stop that arrives during start-up is kept in stop_ and ends
    // the first wait of Supervise at once.
    service.SetControlHandler([this](DWORD control) { OnControl(control); });
    SetStatus(Svc::SERVICE_START_PENDING, 0);
    if (!Start()) return;
    if (Supervise()) StopSequence();
}

bool CStarterService::Start()
{
    if (env_.services) {
        if (auto database = DatabaseServiceName())
            EnsureServiceRunning(*env_.services, *env_.clock, *database, kDatabaseMessages);
        if (ReadStartTftp()) EnsureServiceRunning(*env_.services, *env_.clock, kTftpServiceName, kTftpMessages);
    }
    // Taken after the database and TFTP steps, so the logged time leaves them out. Fractions are
    // cut off: 12.7 seconds are logged as "12".
    const auto began = env_.clock->now();
    if (Platform::FAILED(RunWithCheckPoints(Svc::SERVICE_START_PENDING, [this] { return StartUp(); }))) {
        // Reported here rather than on the start-up thread, so no start-pending report of
        // this thread can follow it.
        SetStatus(Svc::SERVICE_STOPPED, 0);
        return false;
    }
    SetStatus(Svc::SERVICE_RUNNING, 0);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(env_.clock->now() - began).count();
    ReportStarterEvent(Log::EventType::Information, Log::CategoryStartup, MSG_STARTER_STARTED,
                       {std::to_string(seconds)});
    if (env_.onRunning && manager_) {
        if (const auto path = ReadStartUpPath()) env_.onRunning(manager_.Get(), *path);
    }
    malloc_trim(0); // the start's garbage goes back to the system
    CreateProcessStopEvent(static_cast<std::uint32_t>(getpid()), processStopEvent_);
    return true;
}

// The first report comes at once and the next after each full period: work of 5 seconds that
// begins at check point 0 reports 1, 2 and 3 at about 0, 2 and 4 seconds. The period is shorter
// than the wait hint of 3000 ms, so a new number is due before the hint runs out. The worker uses
// this frame's locals by reference, so it must be joined before they go. `work` has to return its
// failures, since an exception leaving a thread ends the process.
HRESULT CStarterService::RunWithCheckPoints(DWORD state, const std::function<HRESULT()>& work)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    HRESULT result = Platform::S_OK;
    env_.clock->attach(mutex, cv);
    std::thread worker([&] {
        Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED);
        const HRESULT hr = work();
        Platform::CoUninitialize();
        {
            std::lock_guard lock(mutex);
            result = hr;
            done = true;
        }
        cv.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        while (!done) {
            {
                std::lock_guard statusLock(statusMutex_);
                ++status_.checkPoint;
                status_.currentState = state;
                status_.waitHint = kPendingWaitHintMs;
                if (service_) service_->SetStatus(status_);
            }
            const auto deadline = env_.clock->deadlineAfter(kCheckPointPeriodMs);
            while (!done && env_.clock->now() < deadline) env_.clock->waitUntil(lock, cv, deadline);
        }
    }
    worker.join();
    env_.clock->detach(mutex, cv);
    return result;
}

HRESULT CStarterService::StartUp()
{
    HRESULT hr = Platform::S_OK;
    const std::optional<std::string> path = ReadStartUpPath();
    if (!path) {
        // No one sits at a service's screen: the reason goes to the log and to standard error.
        const std::string text = Log::LoadString(StarterTextsModule(), IDS_STARTER_NO_STARTUP_PATH).value_or("");
        std::cerr << "ORBStarterService: " << text << std::endl;
        hr = Platform::E_UNEXPECTED;
        // Stored as the thread's error information so that FailureDescription below puts this text
        // in the event.
        Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Platform::Bstr::FromUtf8(text)).Get());
    } else if (!env_.createManager) {
        hr = Platform::E_UNEXPECTED;
    } else if (hr = env_.createManager(manager_); Platform::SUCCEEDED(hr)) {
        Platform::ComPtr<Platform::IUnknown> object;
        hr = manager_->GetActiveObjectByPath(Platform::Bstr::FromUtf8(*path), Platform::VARIANT_TRUE, object.Put());
        object = nullptr; // the manager keeps it loaded
        std::int32_t pid = -1;
        if (Platform::SUCCEEDED(hr)) hr = manager_->get__ProcessId(&pid);
        if (Platform::SUCCEEDED(hr)) {
            managerPid_ = pid;
            // With a null watch Supervise takes the process as still running and has only the ping
            // to judge it by.
            managerProcess_ = env_.watchProcess ? env_.watchProcess(static_cast<pid_t>(pid)) : nullptr;
        }
    }
    if (Platform::SUCCEEDED(hr)) return Platform::S_OK;

    // Written before the manager's Shutdown, since that call could replace the error information
    // being described.
    ReportStarterEvent(Log::EventType::Error, Log::CategoryStartup, MSG_STARTER_START_FAILED,
                       {HresultInsert(hr), FailureDescription(hr)});
    if (manager_) {
        manager_->Shutdown();
        manager_ = nullptr;
    }
    SetFailure(hr);
    return hr;
}

bool CStarterService::Supervise()
{
    for (;;) {
        if (stop_->Wait(kSupervisionPeriodMs)) return true;
        if (processStopEvent_ && Platform::Sync::Wait(processStopEvent_, 0) == Platform::Sync::WAIT_OBJECT_0) return true;
        if (!manager_) continue;
        const std::int32_t exitCode = managerProcess_ ? managerProcess_->ExitCode() : kStillActive;
        // Read after the exit code on purpose. A terminate control comes before the processes are
        // ended, so if the exit came from it, the flag is already visible here and the exit is not
        // logged as a failure.
        if (terminate_) return true;
        if (exitCode != kStillActive) {
            ReportStarterEvent(Log::EventType::Error, Log::CategoryGeneral, MSG_STARTER_MANAGER_EXITED,
                               {std::to_string(managerPid_), std::to_string(exitCode)});
            EndAfterManagerFailure();
            return false;
        }
        // One failed ping is enough to end supervision, except for an unavailable server, which
        // leaves the verdict to the exit code on a later pass.
        const HRESULT hr = manager_->_Ping();
        // An unavailable server is the process going away: the next pass sees it ended.
        if (Platform::SUCCEEDED(hr) || hr == kServerUnavailable) continue;
        // The ping may have taken a while, so a terminate that came in meanwhile still wins over
        // the failure.
        if (terminate_) return true;
        ReportStarterEvent(Log::EventType::Error, Log::CategoryGeneral, MSG_STARTER_MANAGER_NOT_RESPONDING,
                           {HresultInsert(hr), FailureDescription(hr)});
        if (const std::int32_t code = managerProcess_ ? managerProcess_->ExitCode() : kStillActive; code != kStillActive)
            ReportStarterEvent(Log::EventType::Error, Log::CategoryGeneral, MSG_STARTER_MANAGER_EXITED,
                               {std::to_string(managerPid_), std::to_string(code)});
        EndAfterManagerFailure();
        return false;
    }
}

void CStarterService::EndAfterManagerFailure()
{
    // A release could wait on a manager that no longer answers.
    abandoned_ = manager_.Detach();
    // The program's callback leaves the process here. Where it returns, Supervise gives false and
    // Main ends without a stopped report.
    if (env_.endProcess) env_.endProcess(1);
}

void CStarterService::StopSequence()
{
    {
        std::lock_guard lock(statusMutex_);
        status_.win32ExitCode = 0;
        status_.serviceSpecificExitCode = 0;
    }
    SetStatus(Svc::SERVICE_STOP_PENDING, 0);
    ShutDownCallDistributor();
    // Tested only after the call distributor's shut-down, so a terminate that arrives during that
    // call still takes this branch.
    if (terminate_) {
        // Terminate: the tray monitor ends the server's processes right after; the manager
        // is neither called nor released.
        abandoned_ = manager_.Detach();
        ReportStarterEvent(Log::EventType::Information, Log::CategoryShutdown, MSG_STARTER_TERMINATED);
        SetStatus(Svc::SERVICE_STOPPED);
    } else {
        SetStatus(Svc::SERVICE_STOP_PENDING);
        RunWithCheckPoints(Svc::SERVICE_STOP_PENDING, [this] { return ShutDown(); });
        ReportStarterEvent(Log::EventType::Information, Log::CategoryShutdown, MSG_STARTER_STOPPED);
        SetStatus(Svc::SERVICE_STOPPED, 0);
    }
    processStopEvent_.Close();
}

HRESULT CStarterService::ShutDown()
{
    HRESULT hr = Platform::S_OK;
    if (manager_) {
        ShutDownCallDistributor();
        hr = manager_->Shutdown();
    }
    // A failed shut-down is logged and recorded, but the steps below still run: the manager is
    // released and the scheduler told to stop.
    if (Platform::FAILED(hr)) {
        ReportStarterEvent(Log::EventType::Error, Log::CategoryShutdown, MSG_STARTER_STOP_FAILED,
                           {HresultInsert(hr), FailureDescription(hr)});
        SetFailure(hr); // the stop sequence reports stopped with it
    }
    manager_ = nullptr;
    managerProcess_.reset();
    managerPid_ = -1;
    if (env_.stopScheduler) env_.stopScheduler();
    return hr;
}

// Only the first module, the program itself, is compared, so a process that merely has a module of
// that name mapped is passed over. If the processes cannot be listed, nothing is done.
void StopSchedulerProcesses(IProcessSet& processes)
{
    const auto listed = processes.Enumerate();
    if (!listed) return;
    for (const ProcessModules& process : *listed)
        if (!process.modules.empty() && process.modules.front() == kSchedulerProgram) processes.SetStopEvent(process.pid);
}

} // namespace KELvo::Starter
