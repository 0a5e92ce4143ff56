// The host as a hosted service meets it: controls over the socket and by signal, what
// systemd is told, peers that may not control it.
#include "HostedChild.h"

#include "Platform/Service/ControlSocket.h"
#include "Platform/Service/SystemdNotify.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace Platform::Service;
using Platform::DWORD;
using ServiceTests::HostedOptions;
using ServiceTests::StartHosted;

namespace {

constexpr DWORD kStopAndShutdown = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;

class ServiceHost : public Testing::TempStateRootTest {};

// The control's error code; 0 when it was passed.
DWORD ControlError(const std::string& name, DWORD control, ServiceStatus* status = nullptr)
{
    try {
        const ServiceStatus s = ControlHostedService(name, control);
        if (status)
            *status = s;
        return 0;
    } catch (const ServiceError& e) {
        return e.Code();
    }
}

// Ends a running child with a shut-down and checks it stops cleanly.
void ShutDown(Testing::ChildProcess& child, const std::string& name)
{
    EXPECT_EQ(ControlError(name, SERVICE_CONTROL_SHUTDOWN), 0u);
    EXPECT_EQ(child.Receive(), static_cast<int>(SERVICE_CONTROL_SHUTDOWN));
    EXPECT_EQ(child.Join(), 0);
}

TEST_F(ServiceHost, ControlsOverTheSocketReachTheHandlerWhenTheServiceTakesThem)
{
    struct Case {
        DWORD control;
        DWORD accepted;
        DWORD error; // 0: passed to the handler
        bool stops;
    };
    const Case cases[] = {
        {SERVICE_CONTROL_STOP, kStopAndShutdown, 0, true},
        {SERVICE_CONTROL_SHUTDOWN, kStopAndShutdown, 0, true},
        {SERVICE_CONTROL_INTERROGATE, kStopAndShutdown, 0, false},
        {128, kStopAndShutdown, 0, false},
        {158, SERVICE_ACCEPT_SHUTDOWN, 0, false}, // user-defined codes need no declaration
        {255, kStopAndShutdown, 0, false},
        {SERVICE_CONTROL_STOP, SERVICE_ACCEPT_SHUTDOWN, ERROR_INVALID_SERVICE_CONTROL, false},
        {SERVICE_CONTROL_PAUSE, kStopAndShutdown, ERROR_INVALID_SERVICE_CONTROL, false},
        {SERVICE_CONTROL_CONTINUE, kStopAndShutdown, ERROR_INVALID_SERVICE_CONTROL, false},
        {64, kStopAndShutdown, ERROR_INVALID_SERVICE_CONTROL, false},
        {256, kStopAndShutdown, ERROR_INVALID_SERVICE_CONTROL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("control " + std::to_string(c.control) + " accepted " + std::to_string(c.accepted));
        HostedOptions options;
        options.accepted = c.accepted;
        options.holdStop = c.stops; // else the stopped report may overtake the answer
        auto child = StartHosted(options);
        ASSERT_TRUE(child);
        ServiceStatus after;
        ASSERT_EQ(ControlError(options.name, c.control, &after), c.error);
        if (c.error == 0) {
            EXPECT_EQ(child->Receive(), static_cast<int>(c.control));
            EXPECT_EQ(after.processId, static_cast<DWORD>(child->Pid()));
        }
        if (c.stops) {
            EXPECT_EQ(after.currentState, SERVICE_STOP_PENDING);
            EXPECT_EQ(after.checkPoint, 1u);
            ASSERT_TRUE(child->Send('G'));
            EXPECT_EQ(child->Join(), 0);
        } else {
            if (c.error == 0) {
                EXPECT_EQ(after.currentState, SERVICE_RUNNING);
            }
            // The next control the handler sees is the shut-down: a refused one never reached it.
            ShutDown(*child, options.name);
        }
    }
}

TEST_F(ServiceHost, StopSignalsBecomeTheStopOrShutdownTheServiceTakes)
{
    struct Case {
        int signal;
        HostMode mode;
        DWORD accepted;
        int expected; // the control the handler sees first
    };
    const Case cases[] = {
        {SIGTERM, HostMode::Foreground, kStopAndShutdown, SERVICE_CONTROL_STOP},
        {SIGINT, HostMode::Foreground, kStopAndShutdown, SERVICE_CONTROL_STOP},
        {SIGTERM, HostMode::Service, kStopAndShutdown, SERVICE_CONTROL_STOP},
        {SIGTERM, HostMode::Foreground, SERVICE_ACCEPT_SHUTDOWN, SERVICE_CONTROL_SHUTDOWN},
        // A service has no terminal: Ctrl-C is ignored, the next control is the test's own.
        {SIGINT, HostMode::Service, kStopAndShutdown, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal) + " mode " + std::to_string(static_cast<int>(c.mode)));
        HostedOptions options;
        options.mode = c.mode;
        options.accepted = c.accepted;
        auto child = StartHosted(options);
        ASSERT_TRUE(child);
        ASSERT_EQ(::kill(child->Pid(), c.signal), 0);
        if (c.expected == 128) {
            EXPECT_EQ(ControlError(options.name, 128), 0u);
            EXPECT_EQ(child->Receive(), 128);
            ShutDown(*child, options.name);
            continue;
        }
        EXPECT_EQ(child->Receive(), c.expected);
        EXPECT_EQ(child->Join(), 0);
    }
}

TEST_F(ServiceHost, AStopSignalWhileStartingWaitsUntilTheServiceRuns)
{
    HostedOptions options;
    options.holdStart = true;
    auto child = StartHosted(options);
    ASSERT_TRUE(child);
    // While it starts, the socket refuses controls and the signal is kept.
    EXPECT_EQ(ControlError(options.name, 128), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    EXPECT_EQ(QueryHostedService(options.name).currentState, SERVICE_START_PENDING);
    ASSERT_EQ(::kill(child->Pid(), SIGTERM), 0);
    ASSERT_TRUE(child->Send('G'));
    // The kept stop is passed as soon as running is reported, so the handler's byte and the
    // service's own 'R' come from two threads in either order; a stop passed while starting
    // would show as '!'.
    std::multiset<int> seen;
    for (int i = 0; i < 2; ++i)
        seen.insert(child->Receive());
    EXPECT_EQ(seen, (std::multiset<int>{'R', static_cast<int>(SERVICE_CONTROL_STOP)}));
    EXPECT_EQ(child->Join(), 0);
    // The host leaves no socket behind, and the name is free again.
    EXPECT_FALSE(std::filesystem::exists(ControlSocketPath(options.name)));
    EXPECT_EQ(ControlError(options.name, 128), ERROR_SERVICE_NOT_ACTIVE);
}

// A datagram socket standing in for systemd's notification socket.
class FakeNotifySocket {
public:
    // address: a path, or an abstract name given with a leading NUL.
    explicit FakeNotifySocket(const std::string& address)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, address.data(), address.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) == 0;
    }
    ~FakeNotifySocket() { ::close(fd_); }
    bool Bound() const { return bound_; }
    // The next message; "" when none came in time.
    std::string Next()
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(Testing::kPatience.count())) != 1)
            return "";
        char buf[1024];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST_F(ServiceHost, SystemdHearsEveryStatusWithItsCheckPoint)
{
    for (const char* form : {"path", "abstract"}) {
        SCOPED_TRACE(form);
        // systemd names an abstract socket with a leading '@'.
        const bool abstract = std::string(form) == "abstract";
        const std::string abstractName = "kelvo-notify-" + std::to_string(::getpid());
        const std::string bound = abstract ? std::string(1, '\0') + abstractName : (Root() / "notify.sock").string();
        const std::string address = abstract ? "@" + abstractName : bound;
        FakeNotifySocket systemd(bound);
        ASSERT_TRUE(systemd.Bound());
        Testing::ScopedEnv variable("NOTIFY_SOCKET", address);

        HostedOptions options;
        options.mode = HostMode::Auto; // started by systemd, as the variable says
        options.startCheckPoints = 3;
        auto child = StartHosted(options);
        ASSERT_TRUE(child);
        ASSERT_EQ(::kill(child->Pid(), SIGTERM), 0);
        EXPECT_EQ(child->Receive(), static_cast<int>(SERVICE_CONTROL_STOP));
        EXPECT_EQ(child->Join(), 0);

        const std::vector<std::string> expected = {
            "STATUS=Starting (check point 1)\nEXTEND_TIMEOUT_USEC=3000000",
            "STATUS=Starting (check point 2)\nEXTEND_TIMEOUT_USEC=3000000",
            "STATUS=Starting (check point 3)\nEXTEND_TIMEOUT_USEC=3000000",
            "READY=1\nSTATUS=Running",
            "STOPPING=1\nSTATUS=Stopping (check point 1)\nEXTEND_TIMEOUT_USEC=3000000",
            "STOPPING=1\nSTATUS=Stopped",
        };
        for (const std::string& message : expected)
            EXPECT_EQ(systemd.Next(), message);
    }
}

TEST(SystemdNotification, FailuresAndOtherStatesAreToldAsSuch)
{
    struct Case {
        ServiceStatus status;
        std::string text;
    };
    const Case cases[] = {
        {{SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 0x8000FFFFu}, "STOPPING=1\nSTATUS=Stopped with the service's error 0x8000ffff"},
        {{SERVICE_STOPPED, 0, 1053}, "STOPPING=1\nSTATUS=Stopped with error 1053"},
        {{SERVICE_START_PENDING, 0, 0, 0, 7, 0}, "STATUS=Starting (check point 7)"},
        {{SERVICE_PAUSED}, "STATUS=Paused"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusNotification(c.status), c.text);
}

TEST_F(ServiceHost, PeersOutsideTheServersGroupAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "dropping to another user needs root";
    // With the folder and socket opened to everyone, the host's own check is what refuses;
    // as made, their modes refuse first.
    for (const bool opened : {true, false}) {
        SCOPED_TRACE(opened ? "socket opened to everyone" : "socket as made");
        HostedOptions options;
        auto child = StartHosted(options);
        ASSERT_TRUE(child);
        const std::filesystem::path socket = ControlSocketPath(options.name);
        if (opened) {
            for (std::filesystem::path p = socket.parent_path(); p != Root().parent_path(); p = p.parent_path())
                ASSERT_EQ(::chmod(p.c_str(), 0755), 0) << p;
            ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
        }
        Testing::ChildProcess stranger([&](int) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 90;
            const DWORD error = ControlError(options.name, 128);
            return error == static_cast<DWORD>(Platform::ERROR_ACCESS_DENIED) ? 0 : error == 0 ? 91 : 92;
        });
        EXPECT_EQ(stranger.Join(), 0);
        // The refused control never reached the handler.
        ShutDown(*child, options.name);
    }
}

TEST_F(ServiceHost, ANameIsHostedOnceAndMustBeAName)
{
    HostedOptions options;
    auto child = StartHosted(options);
    ASSERT_TRUE(child);
    Testing::ChildProcess second([&](int) {
        try {
            RunService(options.name, [](ServiceContext&) {});
        } catch (const ServiceError& e) {
            return e.Code() == ERROR_SERVICE_ALREADY_RUNNING ? 0 : 1;
        }
        return 2;
    });
    EXPECT_EQ(second.Join(), 0);
    ShutDown(*child, options.name);

    for (const char* bad : {"", "a/b", "a\\b", "line\nbreak"}) {
        try {
            RunService(bad, [](ServiceContext&) { ADD_FAILURE() << "ran"; });
            ADD_FAILURE() << "hosted '" << bad << "'";
        } catch (const ServiceError& e) {
            EXPECT_EQ(e.Code(), static_cast<DWORD>(Platform::ERROR_INVALID_NAME));
        }
    }
}

TEST_F(ServiceHost, AStoppedServiceIsNotAskedAgainEvenWhileItsMainIsStillEnding)
{
    // The main reports itself stopped and, before it returns, the test asks it again: an
    // interrogation is answered from the last report and other controls are refused, all
    // without calling the handler, which may reach objects the main is tearing down.
    std::mutex m;
    std::condition_variable cv;
    bool stopped = false, asked = false;
    std::vector<DWORD> calls;
    std::thread controls([&] {
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return stopped; }));
        }
        ServiceStatus status;
        EXPECT_EQ(ControlError("EndingTest", SERVICE_CONTROL_INTERROGATE, &status), 0u);
        EXPECT_EQ(status.currentState, SERVICE_STOPPED);
        EXPECT_EQ(ControlError("EndingTest", 128), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        EXPECT_EQ(ControlError("EndingTest", SERVICE_CONTROL_STOP), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        std::lock_guard lock(m);
        asked = true;
        cv.notify_all();
    });
    const DWORD code = RunService("EndingTest", [&](ServiceContext& service) {
        service.SetControlHandler([&](DWORD control) {
            std::lock_guard lock(m);
            calls.push_back(control);
        });
        service.SetStatus({SERVICE_RUNNING, kStopAndShutdown});
        // Asked while running, the handler hears the interrogation.
        EXPECT_EQ(ControlError("EndingTest", SERVICE_CONTROL_INTERROGATE), 0u);
        service.SetStatus({SERVICE_STOPPED, 0});
        std::unique_lock lock(m);
        stopped = true;
        cv.notify_all();
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return asked; }));
    }, HostMode::Foreground);
    controls.join();
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(calls, std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE});
}

TEST_F(ServiceHost, AServiceMainThatEndsWithoutStoppingIsReportedStopped)
{
    struct Case {
        bool throws;
        ServiceStatus left;
        DWORD exitCode;
    };
    const Case cases[] = {
        {false, {SERVICE_RUNNING, SERVICE_ACCEPT_STOP}, 0},
        {false, {SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 0x8000FFFFu}, ERROR_SERVICE_SPECIFIC_ERROR},
        {true, {SERVICE_RUNNING, SERVICE_ACCEPT_STOP}, Platform::ERROR_GEN_FAILURE},
    };
    for (const Case& c : cases) {
        const DWORD code = RunService("EndTest", [&](ServiceContext& service) {
            service.SetStatus(c.left);
            if (c.throws)
                throw std::runtime_error("failed");
        }, HostMode::Foreground);
        EXPECT_EQ(code, c.exitCode);
    }
}

} // namespace
