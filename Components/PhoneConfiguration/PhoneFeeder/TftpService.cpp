/*
 * Runs the TFTP server as a system service: it loads the provisioning data, starts the server on
 * top of it and takes both down in reverse order. Main drives the whole life on one thread,
 * running Start and Stop on helper threads so that it can keep reporting progress meanwhile. The
 * control handler just records a stop request, which Main waits for and then acts on. Outcomes are
 * written to the event log, and a failed event write never disturbs the service.
 */
#include "Components/PhoneConfiguration/PhoneFeeder/TftpService.h"

#include "Components/PhoneConfiguration/PhoneFeeder/PhoneFeederMessages.h"
#include "Components/PhoneConfiguration/Provisioning/ProvHelpers.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Platform/Base/StateFolder.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace KELvo::PhoneFeeder {

namespace Svc = Platform::Service;
namespace Log = Platform::EventLog;

// Without an install directory the log goes to the platform's log folder, which is created first.
std::string TransferLogPath()
{
    if (!GetInstallDirectory().empty()) return (ProvisioningRoot() / "tftp.log").string();
    Platform::MakeStateFolder(Platform::LogDir());
    return (Platform::LogDir() / "tftp.log").string();
}

void ReportTftpEvent(std::uint16_t category, std::uint32_t id, const std::string& insert) noexcept
{
    try {
        std::vector<std::string> inserts;
        // An empty insert is left out altogether, so the event then carries no insert strings.
        if (!insert.empty()) inserts.push_back(insert);
        Log::ReportEvent(kEventSource, Log::EventTypeFromId(id), category, id, inserts);
    } catch (...) {
        // An event that cannot be written changes nothing for the service.
    }
}

CTftpService::CTftpService(ServiceOptions options, Platform::Sync::TimerQueue& timers)
    : options_(std::move(options)), timers_(timers)
{
}

CTftpService::~CTftpService() { Stop(); }

// The flag is set under the lock that Main waits with, so a stop request cannot slip in between
// its test and its sleep.
void CTftpService::SetStop()
{
    std::lock_guard lock(stopLock_);
    stop_ = true;
    stopChanged_.notify_all();
}

// Provisioning is loaded first because the server's resolver depends on it. Its lock is released
// before serverLock_ is taken, so the two are never held together here.
bool CTftpService::Start()
{
    bool ok = false;
    try {
        std::lock_guard lock(ProvisioningLock());
        // Set before the load, so that Stop also terminates provisioning when the load returns
        // false or throws.
        provisioningStarted_ = true;
        ok = CProvisioning::Initialize();
        if (!ok) ReportTftpEvent(0, MSG_TFTP_CONFIGURATION_FAILED);
    } catch (...) {
        // A load that raised (no Locales, an unreadable provisioning.xml, keys that cannot be
        // made, a template that fails its check) has no event of its own.
    }
    // After an exception ok is still false, so the server is skipped and the general start failure
    // is reported below.
    if (ok) {
        std::lock_guard lock(serverLock_);
        server_ = std::make_unique<Tftp::TftpServer>(resolver_, timers_);
        const std::string log = options_.logPath.empty() ? TransferLogPath() : options_.logPath;
        ok = server_->Start(options_.address, options_.port, log);
        if (!ok) {
            // Names the failed step in an event of its own; the general start failure event
            // follows in each case.
            switch (server_->FailedStep()) {
            case Tftp::TftpServer::Step::Socket: ReportTftpEvent(0, MSG_TFTP_SOCKET_FAILED); break;
            case Tftp::TftpServer::Step::Poll: ReportTftpEvent(0, MSG_TFTP_POLL_FAILED); break;
            case Tftp::TftpServer::Step::Timer: ReportTftpEvent(0, MSG_TFTP_TIMER_FAILED); break;
            default: break; // the log: no event of its own
            }
        }
    }
    if (!ok) {
        ReportTftpEvent(0, MSG_TFTP_START_FAILED);
        SetStop();
    }
    return ok;
}

// The server goes first, because its remaining resolution jobs still run while it stops and need
// provisioning loaded. Either half is skipped when it was not started, so Stop works after a
// failed start and when called again by the destructor.
void CTftpService::Stop()
{
    {
        std::lock_guard lock(serverLock_);
        if (server_) {
            server_->Stop();
            server_.reset();
        }
    }
    if (provisioningStarted_) {
        std::lock_guard lock(ProvisioningLock());
        ReleaseLocationManager();
        CProvisioning::Terminate();
        provisioningStarted_ = false;
    }
}

void CTftpService::ReopenLog()
{
    std::lock_guard lock(serverLock_);
    // Before the start and after the stop there is no server, and the call does nothing.
    if (server_) server_->ReopenLog();
}

namespace {

// Runs `work` on a thread of its own and reports the pending state with a check point
// counting up every 2 s until it has ended.
void RunReporting(Svc::ServiceContext& service, Svc::ServiceStatus& status, const std::function<void()>& work)
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread worker([&] {
        work();
        std::lock_guard g(lock);
        done = true;
        changed.notify_all();
    });
    std::unique_lock g(lock);
    while (!done) {
        // Work lasting 5 s is reported at about 0, 2 and 4 s with check points 1, 2 and 3. Work
        // that ends before the loop is reached is not reported at all.
        ++status.checkPoint;
        service.SetStatus(status);
        // Wakes as soon as the work is done, so short work does not cost the full 2 s.
        changed.wait_for(g, std::chrono::milliseconds(2000), [&] { return done; });
    }
    g.unlock();
    worker.join();
}

} // namespace

void CTftpService::Main(Svc::ServiceContext& service)
{
    // Remembered because only a successful initialisation may be paired with CoUninitialize.
    const bool com = Platform::SUCCEEDED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED));
    Svc::ServiceStatus status;
    status.currentState = Svc::SERVICE_START_PENDING;
    status.controlsAccepted = Svc::SERVICE_ACCEPT_STOP | Svc::SERVICE_ACCEPT_SHUTDOWN;
    // Returns quickly: it reports the pending stop and sets the flag, while the real work of
    // stopping is left to Main.
    service.SetControlHandler([this, &service](Platform::DWORD control) {
        if (control == Svc::SERVICE_CONTROL_STOP || control == Svc::SERVICE_CONTROL_SHUTDOWN) {
            Svc::ServiceStatus now = service.Status();
            now.currentState = Svc::SERVICE_STOP_PENDING;
            service.SetStatus(now);
            SetStop();
        } else if (control == Svc::SERVICE_CONTROL_INTERROGATE) {
            service.SetStatus(service.Status());
        }
    });
    // Longer than the 2 s between reports, so each new check point arrives before the announced
    // wait has run out.
    status.waitHint = 3000;
    service.SetStatus(status);

    const auto began = std::chrono::steady_clock::now();
    bool started = false;
    RunReporting(service, status, [this, &started] { started = Start(); });
    if (!started) {
        // The start failed (its error event is written): the service never ran, so it tells
        // no start or stop of its own and ends with a failure its exit status carries.
        RunReporting(service, status, [this] { Stop(); });
        status.checkPoint = 0;
        status.waitHint = 0;
        status.win32ExitCode = Platform::ERROR_GEN_FAILURE;
        status.currentState = Svc::SERVICE_STOPPED;
        service.SetStatus(status);
        if (com) Platform::CoUninitialize();
        return;
    }
    char seconds[32];
    // A start that took 3.27 s is reported as "3.3".
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    ReportTftpEvent(Log::CategoryStartup, MSG_TFTP_STARTED, seconds);

    status.checkPoint = 0;
    status.currentState = Svc::SERVICE_RUNNING;
    service.SetStatus(status);
    // Passes on the port really bound, which the caller cannot know beforehand when it asked for
    // port 0.
    if (options_.onRunning && Port() != 0) options_.onRunning(Port());
    {
        std::unique_lock lock(stopLock_);
        // The flag is tested before sleeping, so a stop requested during the start ends the wait
        // at once.
        stopChanged_.wait(lock, [this] { return stop_; });
    }

    status.win32ExitCode = 0;
    // Begins the count again for the stop phase, so its first report carries check point 1.
    status.checkPoint = 0;
    status.waitHint = 3000;
    status.currentState = Svc::SERVICE_STOP_PENDING;
    service.SetStatus(status);
    RunReporting(service, status, [this] { Stop(); });
    ReportTftpEvent(Log::CategoryShutdown, MSG_TFTP_STOPPED);
    status.checkPoint = 0;
    status.currentState = Svc::SERVICE_STOPPED;
    // Reported last, after the server and provisioning are down and the stop event has been handed
    // over.
    service.SetStatus(status);
    if (com) Platform::CoUninitialize();
}

} // namespace KELvo::PhoneFeeder
