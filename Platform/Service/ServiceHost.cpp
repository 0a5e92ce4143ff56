#include "Platform/Service/ServiceHost.h"

#include "Platform/Base/StateFolder.h"
#include "Platform/Security/Sid.h"
#include "Platform/Security/Token.h"
#include "Platform/Service/ControlSocket.h"
#include "Platform/Service/SystemdNotify.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <optional>
#include <thread>
#include <unistd.h>
#include <utility>

namespace Platform::Service {

namespace {

// A peer that connects has this long to send its request; the dispatcher serves one peer
// at a time, so a silent one must not hold the others up for longer.
constexpr int kRequestTimeoutMs = 2000;

// Signals are process-wide: one host at a time owns them, and its handler only writes the
// signal's number to this pipe, which the dispatcher reads.
std::atomic<bool> g_hosting{false};
std::atomic<int> g_signalWrite{-1};

extern "C" void OnSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(g_signalWrite.load(), &byte, 1);
    errno = saved;
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

[[noreturn]] void Fail(const std::string& what, int e)
{
    throw ServiceError(ERROR_GEN_FAILURE, what + ": " + std::strerror(e));
}

bool Admitted(const Security::Token& peer)
{
    if (peer.Uid() == 0 || peer.Uid() == ::geteuid())
        return true;
    const gid_t group = ServerGroup();
    return group != static_cast<gid_t>(-1) && peer.IsMember(Security::Sid::UnixGroup(group));
}

// The accepted-controls flag a standard control needs; 0 for those that need none; nothing
// for codes that are no control at all.
std::optional<DWORD> AcceptFlagFor(DWORD control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        return SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_SHUTDOWN:
        return SERVICE_ACCEPT_SHUTDOWN;
    case SERVICE_CONTROL_INTERROGATE:
        return DWORD{0};
    default:
        if (control >= kFirstUserControl && control <= kLastUserControl)
            return DWORD{0};
        return std::nullopt;
    }
}

bool TakesControls(DWORD state)
{
    return state != SERVICE_STOPPED && state != SERVICE_START_PENDING && state != SERVICE_STOP_PENDING;
}

class Host final : public ServiceContext {
public:
    Host(std::string name, HostMode mode) : name_(std::move(name)), mode_(mode) {}
    ~Host() override { Close(); }

    const std::string& Name() const override { return name_; }

    void SetControlHandler(ControlHandler handler) override
    {
        {
            std::lock_guard lock(mutex_);
            handler_ = std::move(handler);
        }
        Wake();
    }

    void SetStatus(const ServiceStatus& status) override
    {
        {
            // Held while systemd is told, so it hears the reports in the order they were made.
            std::lock_guard lock(mutex_);
            status_ = status;
            status_.processId = static_cast<DWORD>(::getpid());
            notify_.Send(StatusNotification(status_));
        }
        Wake();
    }

    ServiceStatus Status() const override
    {
        std::lock_guard lock(mutex_);
        return status_;
    }

    DWORD Run(const ServiceMain& main);

private:
    void Listen();
    void CatchSignals();
    void Close();
    void Wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    void RunMain(const ServiceMain& main);
    void TakeSignals();
    void DeliverSignalStop();
    void Serve(int fd);
    std::string Answer(DWORD control);
    // The handler and the status as they are now, read together.
    std::pair<ControlHandler, ServiceStatus> Snapshot() const
    {
        std::lock_guard lock(mutex_);
        return {handler_, status_};
    }
    // Passes the control to the handler unless the service has none or has stopped. The
    // state is read again here, under the lock the main's return takes, since the snapshot
    // the caller judged by may be stale: once the service reported itself stopped, or its
    // main returned, the handler may reach objects that are gone.
    void CallHandler(DWORD control)
    {
        std::lock_guard call(callMutex_);
        auto [handler, status] = Snapshot();
        if (!handler || status.currentState == SERVICE_STOPPED)
            return;
        try {
            handler(control);
        } catch (...) {
            // The handler's failure is the service's own affair; the host goes on serving.
        }
    }

    const std::string name_;
    const HostMode mode_;
    SystemdNotify notify_ = SystemdNotify::FromEnvironment();

    mutable std::mutex mutex_; // guards handler_, status_; held while systemd is told
    // Held around each handler call, and by the main's return while it drops the handler, so
    // no call starts after the main returned. Not taken by SetStatus: services commonly report
    // under a lock of their own that their handler takes as well.
    std::mutex callMutex_;
    ControlHandler handler_;
    ServiceStatus status_{SERVICE_START_PENDING};

    std::filesystem::path socketPath_;
    int listenFd_ = -1;
    int lockFd_ = -1;
    int wakeFd_ = -1;
    int signalRead_ = -1;
    struct sigaction oldTerm_{};
    struct sigaction oldInt_{};
    bool signalsCaught_ = false;
    std::atomic<bool> mainDone_{false};
    bool signalStopPending_ = false; // the dispatcher's own
};

void Host::Listen()
{
    socketPath_ = ControlSocketPath(name_);
    sockaddr_un addr{};
    if (socketPath_.native().size() >= sizeof addr.sun_path)
        throw ServiceError(ERROR_GEN_FAILURE, "The control socket path is too long: " + socketPath_.string());
    if (int e = MakeStateFolder(socketPath_.parent_path(), 02770))
        Fail("Cannot make the folder " + socketPath_.parent_path().string(), e);

    // The lock tells a live host from a socket a dead one left behind.
    const std::string lockPath = socketPath_.string() + ".lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (lockFd_ < 0)
        Fail("Cannot open " + lockPath, errno);
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0)
        throw ServiceError(ERROR_SERVICE_ALREADY_RUNNING, "The service " + Quoted(name_) + " is already running");

    ::unlink(socketPath_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        Fail("Cannot make a socket", errno);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.native().size());
    // Made without any access for others from the start: fchmod cannot reach a socket file.
    const mode_t old = ::umask(0117);
    const int bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int e = errno;
    ::umask(old);
    if (bound != 0)
        Fail("Cannot listen at " + socketPath_.string(), e);
    if (::listen(listenFd_, 16) != 0)
        Fail("Cannot listen at " + socketPath_.string(), errno);
    const gid_t group = ServerGroup();
    if (group != static_cast<gid_t>(-1) && ::chown(socketPath_.c_str(), static_cast<uid_t>(-1), group) != 0) {
        // Not a member of the group: the socket keeps the creator's group.
    }
}

void Host::CatchSignals()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        Fail("Cannot make a pipe", errno);
    signalRead_ = fds[0];
    g_signalWrite = fds[1];
    struct sigaction action{};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, &oldTerm_);
    if (mode_ == HostMode::Service)
        action.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &action, &oldInt_);
    signalsCaught_ = true;
}

void Host::Close()
{
    if (signalsCaught_) {
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
        ::sigaction(SIGINT, &oldInt_, nullptr);
        signalsCaught_ = false;
    }
    if (const int w = g_signalWrite.exchange(-1); w >= 0)
        ::close(w);
    if (signalRead_ >= 0)
        ::close(std::exchange(signalRead_, -1));
    if (listenFd_ >= 0) {
        ::close(std::exchange(listenFd_, -1));
        ::unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0)
        ::close(std::exchange(lockFd_, -1));
    if (wakeFd_ >= 0)
        ::close(std::exchange(wakeFd_, -1));
}

void Host::RunMain(const ServiceMain& main)
{
    bool failed = false;
    try {
        main(*this);
    } catch (...) {
        failed = true;
    }
    ControlHandler dropped; // its captures end outside the locks
    {
        std::lock_guard call(callMutex_);
        std::lock_guard lock(mutex_);
        dropped = std::exchange(handler_, nullptr);
    }
    ServiceStatus last = Status();
    if (last.currentState != SERVICE_STOPPED || (failed && last.win32ExitCode == 0)) {
        // A service main that throws did not succeed, whatever it reported before.
        if (failed && last.win32ExitCode == 0)
            last.win32ExitCode = ERROR_GEN_FAILURE;
        SetStatus({SERVICE_STOPPED, 0, last.win32ExitCode, last.serviceSpecificExitCode, 0, 0});
    }
    mainDone_ = true;
    Wake();
}

void Host::TakeSignals()
{
    unsigned char signals[16];
    ssize_t n;
    while ((n = ::read(signalRead_, signals, sizeof signals)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (signals[i] == SIGTERM || (signals[i] == SIGINT && mode_ == HostMode::Foreground))
                signalStopPending_ = true;
}

void Host::DeliverSignalStop()
{
    if (!signalStopPending_)
        return;
    auto [handler, status] = Snapshot();
    if (status.currentState == SERVICE_STOPPED || status.currentState == SERVICE_STOP_PENDING) {
        signalStopPending_ = false; // already on its way down
        return;
    }
    if (!handler || !TakesControls(status.currentState))
        return; // kept until the service can take it
    DWORD control;
    if (status.controlsAccepted & SERVICE_ACCEPT_STOP)
        control = SERVICE_CONTROL_STOP;
    else if (status.controlsAccepted & SERVICE_ACCEPT_SHUTDOWN)
        control = SERVICE_CONTROL_SHUTDOWN;
    else
        return;
    signalStopPending_ = false;
    CallHandler(control);
}

std::string Host::Answer(DWORD control)
{
    if (control == 0)
        return ControlProtocol::StatusLine(Status());
    const std::optional<DWORD> flag = AcceptFlagFor(control);
    if (!flag)
        return ControlProtocol::ErrorLine(ERROR_INVALID_SERVICE_CONTROL);
    auto [handler, status] = Snapshot();
    if (control == SERVICE_CONTROL_INTERROGATE) {
        // A stopped service is not asked: its last report is the answer.
        CallHandler(control);
        return ControlProtocol::StatusLine(Status());
    }
    if (!handler || !TakesControls(status.currentState))
        return ControlProtocol::ErrorLine(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    if (*flag && !(status.controlsAccepted & *flag))
        return ControlProtocol::ErrorLine(ERROR_INVALID_SERVICE_CONTROL);
    CallHandler(control);
    return ControlProtocol::StatusLine(Status());
}

void Host::Serve(int fd)
{
    std::string answer;
    try {
        if (!Admitted(Security::Token::OfPeer(fd)))
            answer = ControlProtocol::ErrorLine(ERROR_ACCESS_DENIED);
    } catch (const std::exception&) {
        return;
    }
    if (answer.empty()) {
        std::string request;
        char buf[64];
        while (request.find('\n') == std::string::npos && request.size() < 128) {
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, kRequestTimeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            const ssize_t got = n == 1 ? ::recv(fd, buf, sizeof buf, 0) : -1;
            if (got <= 0)
                return;
            request.append(buf, static_cast<std::size_t>(got));
        }
        const std::size_t end = request.find('\n');
        const auto parsed = end == std::string::npos ? std::nullopt : ControlProtocol::ParseRequest(request.substr(0, end));
        answer = parsed ? Answer(*parsed) : ControlProtocol::ErrorLine(ERROR_INVALID_PARAMETER);
    }
    answer += "\n";
    [[maybe_unused]] ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

DWORD Host::Run(const ServiceMain& main)
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        Fail("Cannot make an event", errno);
    Listen();
    CatchSignals();

    std::thread service([&] { RunMain(main); });
    while (!mainDone_) {
        pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {signalRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0)
            continue; // a signal: its byte is in the pipe
        if (fds[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        if (fds[1].revents)
            TakeSignals();
        DeliverSignalStop();
        if (fds[2].revents) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Serve(fd);
                ::close(fd);
            }
        }
    }
    service.join();
    return Status().win32ExitCode;
}

} // namespace

DWORD RunService(std::string_view name, const ServiceMain& main, HostMode mode)
{
    if (!IsServiceName(name))
        throw ServiceError(ERROR_INVALID_NAME, "Not a service name: " + Quoted(name));
    if (g_hosting.exchange(true))
        throw ServiceError(ERROR_SERVICE_ALREADY_RUNNING, "This process hosts a service already");
    struct Release {
        ~Release() { g_hosting = false; }
    } release;
    if (mode == HostMode::Auto) {
        const char* socket = std::getenv("NOTIFY_SOCKET");
        mode = socket && *socket ? HostMode::Service : HostMode::Foreground;
    }
    Host host{std::string(name), mode};
    return host.Run(main);
}

} // namespace Platform::Service
