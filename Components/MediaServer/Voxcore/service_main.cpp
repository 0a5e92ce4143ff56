/*
 * Answers the command line and runs the media service's life from start to stop. Installing and
 * deleting go to the service manager and end the process; with no argument voxcore_main hands
 * run_service_main to the service host. That function brings up the event log, the fiber runtime,
 * the logs, the main queue and the tick timer, starts one of two driving components, and then
 * blocks on a stop event which the control handler sets. Shutdown stops the driving component
 * first, clears the telephony on the main queue, and only then takes the queue, timer and runtime
 * away.
 */
#include "Components/MediaServer/Voxcore/service_main.h"

#include "Components/MediaServer/Voxcore/call_agent.h"
#include "Components/MediaServer/Voxcore/media_facade.h"
#include "Components/MediaServer/Voxcore/provider_connection.h"
#include "Components/MediaServer/Voxcore/service_telephony.h"
#include "Components/MediaServer/msc/reload.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Components/MediaServer/utils/log.h"
#include "Components/MediaServer/utils/timer.h"
#include "Components/MediaServer/utils/win32_error.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Registry/Key.h"
#include "Platform/Service/ServiceHost.h"
#include "Platform/Service/ServiceManager.h"
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Sync/TimerQueue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#ifndef KELVO_VERSION_TEXT
// Used only when the build does not define the version itself.
#define KELVO_VERSION_TEXT "0"
#endif

namespace voxcore {

namespace {

namespace Svc = Platform::Service;
namespace Reg = Platform::Registry;
using Platform::DWORD;
using Platform::HRESULT;

constexpr std::string_view kUsage =
    "usage: Voxcore                               run the media service\n"
    "       Voxcore install [account password]    install the service (also /RegServer)\n"
    "       Voxcore delete                        remove the service (also /UnregServer)\n";
constexpr Platform::CommandLine::Tool kTool("Voxcore", kUsage, KELVO_VERSION_TEXT);

constexpr const char* kServiceKey = "software\\VORQUEN\\Dored Everer";
constexpr const char* kLogsKey = "software\\VORQUEN\\Dored Everer\\Logs";
constexpr const char* kEventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Kelvo\\Dored Everer";
constexpr const char* kDisplayName = "KelvoVoxcore";
constexpr const char* kDescription = "Vorquen Dored Everer";
constexpr DWORD kNormalPriorityClass = 0x20;
constexpr DWORD kRealtimePriorityClass = 0x100;
// Service controls from 128 up are free for a program's own use; the control handler treats this
// one exactly like a stop.
constexpr DWORD kUserControlStop = 128;

// Compares without regard to case, so "/regserver" is taken for "/RegServer".
bool same_word(std::string_view a, std::string_view b)
{
    // Equal lengths are what make b[i] valid in the loop. The casts there matter too: tolower is
    // undefined for a negative char.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Falls back when the key cannot be opened as well as when the value cannot be read, so a caller
// cannot tell a missing setting from an unreadable one.
DWORD read_setting(const char* name, DWORD fallback)
{
    Reg::Key key;
    std::uint32_t value = 0;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kServiceKey, key, Reg::KEY_READ) != Platform::ERROR_SUCCESS ||
        key.QueryDword(name, value) != Platform::ERROR_SUCCESS)
        return fallback;
    return value;
}

// The priority classes as nice values; real time is the highest nice priority, never a
// real-time scheduling class, under which one spinning fiber would freeze the machine. A
// nice value belongs to one thread on Linux, and a priority class to the whole process: every
// thread there is gets it, and the threads they start later inherit it.
bool set_priority(DWORD priority_class)
{
    int nice_value;
    switch (priority_class) {
    case 0x40: nice_value = 19; break;     // idle
    case 0x4000: nice_value = 10; break;   // below normal
    case 0x20: nice_value = 0; break;      // normal
    case 0x8000: nice_value = -5; break;   // above normal
    case 0x80: nice_value = -10; break;    // high
    case 0x100: nice_value = -20; break;   // real time
    default: return false;                 // not a class: nothing changes
    }
    // An id of 0 means the calling thread. It goes first as a probe: a refusal here returns before
    // any other thread has been touched.
    if (::setpriority(PRIO_PROCESS, 0, nice_value) != 0)
        return false; // not allowed: nothing changes
    std::error_code ec;
    bool all = true;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        // A name that is no number parses to 0, which would mean the calling thread again, hence
        // the test for 0 below.
        const id_t thread = static_cast<id_t>(std::strtoul(task.path().filename().c_str(), nullptr, 10));
        // A thread that ended meanwhile is no failure.
        if (thread != 0 && ::setpriority(PRIO_PROCESS, thread, nice_value) != 0 && errno != ESRCH)
            all = false;
    }
    // False here can mean a partial change: the threads that accepted the new value keep it.
    return !ec && all;
}

// Writing to the event log can itself throw; that is swallowed, so a failed start still runs
// through the shutdown steps.
void report(const std::exception& error) noexcept
{
    try {
        utils::report_exception(error);
    } catch (const std::exception&) {
    }
}

// Gives an empty string when the link cannot be read, which install refuses.
std::string program_path()
{
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

// Puts a Win32 code into the HRESULT form used for exit codes and messages: 1060 (0x424) becomes
// 0x80070424, and 0 stays S_OK.
HRESULT hresult_of(DWORD win32) { return Platform::HRESULT_FROM_WIN32(win32); }

// Every SIP connection, RTP and RTCP socket and log file is a descriptor: the usual soft
// limit of 1024 would be used up by a few hundred calls or idle connections, so the service
// takes all the hard limit allows. Not allowed: it goes on with what it has.
void raise_descriptor_limit() noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// Replaces the unit, then registers the event source, and reports a single failure at the end. The
// unit's failure takes precedence over one of the event source.
int install(const std::string& account)
{
    Svc::SystemServiceManager services;
    const std::string path = program_path();
    if (path.empty() || path.size() > 260)
        return kTool.Failure("the program's path cannot be had");
    Svc::UnitDefinition unit;
    unit.name = std::string(msc::media_service_name);
    unit.displayName = kDisplayName;
    unit.description = kDescription;
    unit.command = {path};
    unit.autoStart = false; // started on demand
    unit.user = account;
    HRESULT result = Platform::S_OK;
    std::string failure;
    try {
        // An installed service is configured anew.
        try {
            services.Remove(unit.name);
        } catch (const Svc::ServiceError& e) {
            // Only the absence of an old service is ignored. Another code goes to the outer catch,
            // becomes the result, and Install is not reached.
            if (e.Code() != Svc::ERROR_SERVICE_DOES_NOT_EXIST)
                throw;
        }
        services.Install(unit);
    } catch (const Svc::ServiceError& e) {
        result = hresult_of(e.Code());
        failure = e.what();
    }
    // The event source is registered even when the unit could not be written.
    Reg::Key source;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kEventSourceKey, source) != Platform::ERROR_SUCCESS ||
        source.SetString("EventMessageFile", path) != Platform::ERROR_SUCCESS ||
        source.SetDword("TypesSupported", 7) != Platform::ERROR_SUCCESS) {
        // Keeps the first failure: a unit error already held is not overwritten by this one.
        if (result == Platform::S_OK) {
            result = Platform::E_FAIL;
            failure = "the event source cannot be registered";
        }
    }
    if (result != Platform::S_OK) {
        // The text needs 11 bytes: "0x", eight digits and the terminating null, as in 0x80004005
        // for E_FAIL.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
        return kTool.Failure(failure + " (" + code + ")");
    }
    return Platform::CommandLine::kExitSuccess;
}

// Unlike install, this reports a service that does not exist as a failure.
int remove()
{
    Svc::SystemServiceManager services;
    try {
        services.Remove(msc::media_service_name);
    } catch (const Svc::ServiceError& e) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hresult_of(e.Code())));
        return kTool.Failure(std::string(e.what()) + " (" + code + ")");
    }
    return Platform::CommandLine::kExitSuccess;
}

// Builds a complete status for each report. Stop is accepted only in the running state, so none is
// announced while starting or stopping; wait hints are in milliseconds.
Svc::ServiceStatus status(DWORD state, DWORD check_point, DWORD wait_hint, DWORD exit_code = 0)
{
    Svc::ServiceStatus s;
    s.currentState = state;
    s.controlsAccepted = state == Svc::SERVICE_RUNNING ? Svc::SERVICE_ACCEPT_STOP : 0;
    s.win32ExitCode = exit_code;
    s.checkPoint = check_point;
    s.waitHint = wait_hint;
    return s;
}

// Runs `work` on the main clause queue and waits for it (bounded).
void on_main_queue(std::function<void()> work)
{
    Platform::Sync::Event done;
    // Without the event there would be no way to wait, so the work is not posted at all.
    if (Platform::FAILED(Platform::Sync::Event::Create(true, false, "", done)))
        return;
    // The closure owns the work and its own event object, so a job that runs after the 30 second
    // wait has given up does not touch this function's locals. The wait's result is dropped:
    // shutdown goes on either way.
    if (utils::post_call([work = std::move(work), done]() mutable {
            work();
            (void)done.Set();
        }))
        (void)Platform::Sync::Wait(done, 30000);
}

} // namespace

void run_service_main(Svc::ServiceContext& service, cmd_if::telephony& with)
{
    raise_descriptor_limit();
    Platform::Sync::Event stop;
    service.SetControlHandler([&](DWORD control) {
        switch (control) {
        case Svc::SERVICE_CONTROL_STOP:
        case kUserControlStop:
            (void)stop.Set();
            break;
        case Svc::SERVICE_CONTROL_INTERROGATE:
            // Reports the current status again, unchanged.
            service.SetStatus(service.Status());
            break;
        case msc::reload_control:
            utils::reload_log_settings();
            // Reloading belongs on the main clause queue, so the handler only posts it. The
            // telephony passed in may have no reload function.
            if (with.reload)
                (void)utils::post_call([&with] { with.reload(); });
            break;
        default:
            break;
        }
    });
    // The check point climbs from 0 to 4 over the start-pending reports, which is how a service
    // shows that its start is progressing.
    service.SetStatus(status(Svc::SERVICE_START_PENDING, 0, 2000));
    if (const HRESULT hr = Platform::Sync::Event::Create(true, false, "", stop); Platform::FAILED(hr)) {
        service.SetStatus(status(Svc::SERVICE_STOPPED, 0, 0, static_cast<DWORD>(hr)));
        return;
    }
    service.SetStatus(status(Svc::SERVICE_START_PENDING, 1, 1000));
    // 0, also the fallback, selects the provider connection; any other value selects the built-in
    // agent.
    const DWORD mode = read_setting("Mode", 0);
    service.SetStatus(status(Svc::SERVICE_START_PENDING, 2, 1000));
    try {
        utils::open_event_log();
    } catch (const utils::win32_error& error) {
        // Without its event source the service would run blind: it does not start.
        std::cerr << "Voxcore: " << error.what() << std::endl;
        service.SetStatus(status(Svc::SERVICE_STOPPED, 0, 0, static_cast<DWORD>(hresult_of(error.code()))));
        return;
    } catch (const std::exception& error) {
        std::cerr << "Voxcore: " << error.what() << std::endl;
        service.SetStatus(status(Svc::SERVICE_STOPPED, 0, 0, static_cast<DWORD>(Platform::E_FAIL)));
        return;
    }
    DWORD exit_code = 0;
    // If the runtime does not start, nothing below is built; only the event log is closed and the
    // code goes into the final status.
    if (const HRESULT hr = Platform::Fiber::Start(); Platform::FAILED(hr)) {
        exit_code = static_cast<DWORD>(hr);
    } else {
        utils::start_log_manager(kLogsKey);
        utils::create_main_queue();
        auto tick_queue = std::make_unique<Platform::Sync::TimerQueue>();
        utils::start_tick_timer(*tick_queue);
        service.SetStatus(status(Svc::SERVICE_START_PENDING, 3, 2000));
        service.SetStatus(status(Svc::SERVICE_START_PENDING, 4, 1000));

        // At most one of these is set. The shutdown goes by the pointer and not by the start's
        // result, so a component that was made but failed to start is stopped as well.
        std::unique_ptr<cmd_if::CResourceProviderConnection> connection;
        std::unique_ptr<Prototype2::CCallAgent> agent;
        HRESULT started = Platform::E_FAIL;
        try {
            if (mode == 0) {
                connection = std::make_unique<cmd_if::CResourceProviderConnection>(with);
                started = connection->start();
            } else {
                agent = std::make_unique<Prototype2::CCallAgent>(with);
                started = agent->start();
            }
        } catch (const std::exception& error) {
            report(error);
            started = Platform::E_FAIL;
        }
        // Raised only after the start, so that the threads already made by then are covered. A
        // refused priority does not keep the service from running.
        if (Platform::SUCCEEDED(started)) {
            (void)set_priority(read_setting("Priority", kRealtimePriorityClass));
            service.SetStatus(status(Svc::SERVICE_RUNNING, 0, 0));
            (void)Platform::Sync::Wait(stop, Platform::Sync::INFINITE);
            (void)set_priority(kNormalPriorityClass);
            service.SetStatus(status(Svc::SERVICE_STOP_PENDING, 0, 3000, static_cast<DWORD>(started)));
        } else {
            std::cerr << "Voxcore: the driving component did not start (0x" << std::hex << started << std::dec << ")"
                      << std::endl;
        }
        // The connection's stop waits for its serving fiber to end, so that fiber reads no further
        // requests once the detach below is posted.
        if (connection)
            connection->stop();
        if (agent)
            agent->stop();
        // Any success code ends as 0: S_FALSE, which is 1, must not look like an error exit.
        exit_code = Platform::SUCCEEDED(started) ? 0 : static_cast<DWORD>(started);
        // Requests run on the main clause queue, so clearing there keeps this work from
        // overlapping with them. It also runs after a failed start.
        on_main_queue([&with] {
            cmd_if::detach(with);
            (void)media_control::stop_media();
            close_sip_transports();
            cmd_if::clear_registry();
        });
        // What was told to end (the sockets of the closed transports) ends before the runtime
        // does: a fiber still waiting when it stops is unwound, and not every path takes that.
        (void)Platform::Fiber::WaitIdle();
        // The tick timer is deleted before the queue that carries it is destroyed, and the runtime
        // stops last of these.
        utils::delete_tick_timer();
        utils::stop_main_queue();
        utils::stop_log_manager();
        tick_queue.reset();
        (void)Platform::Fiber::Stop();
    }
    utils::close_event_log();
    service.SetStatus(status(Svc::SERVICE_STOPPED, 0, 0, exit_code));
}

int voxcore_main(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv))
        return *done;
    if (argc >= 2) {
        const std::string_view word = argv[1];
        if (same_word(word, "install") || same_word(word, "/RegServer")) {
            // The password is taken as the command line has it and goes nowhere: the unit
            // runs as the account, which needs none.
            return install(argc == 4 ? argv[2] : "");
        }
        if (same_word(word, "delete") || same_word(word, "/UnregServer")) {
            if (argc != 2)
                return kTool.UsageError("delete takes no further argument");
            return remove();
        }
        // A lone "-" does not count as an option and is reported as an unknown command.
        if (word.size() > 1 && word[0] == '-')
            return kTool.UsageError("unknown option '" + std::string(word) + "'");
        return kTool.UsageError("unknown command '" + std::string(word) + "'");
    }
    try {
        // Returns the exit code of the service's run; a nonzero one is printed in hex and turned
        // into the plain failure exit.
        const DWORD exit_code = Svc::RunService(msc::media_service_name,
                                               [](Svc::ServiceContext& service) { run_service_main(service, service_telephony()); });
        if (exit_code != 0)
            std::cerr << "Voxcore: stopped with 0x" << std::hex << exit_code << std::dec << std::endl;
        return exit_code == 0 ? Platform::CommandLine::kExitSuccess : Platform::CommandLine::kExitFailure;
    } catch (const Svc::ServiceError& e) {
        return kTool.Failure(e.what());
    }
}

} // namespace voxcore
