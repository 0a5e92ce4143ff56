// The media service's main in process, over a telephony of the test's own and a service
// context that keeps every status reported: the start in its order with its check points,
// the controls while running, and a driving component whose start fails.
#include "Components/MediaServer/Voxcore/service_main.h"
#include "Components/MediaServer/utils/win32_error.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace Svc = Platform::Service;
namespace Reg = Platform::Registry;
using Platform::DWORD;

class RecordingService final : public Svc::ServiceContext {
public:
    const std::string& Name() const override { return name_; }
    void SetControlHandler(Svc::ControlHandler handler) override
    {
        std::lock_guard<std::mutex> g(lock_);
        handler_ = std::move(handler);
    }
    void SetStatus(const Svc::ServiceStatus& status) override
    {
        std::lock_guard<std::mutex> g(lock_);
        statuses_.push_back(status);
    }
    Svc::ServiceStatus Status() const override
    {
        std::lock_guard<std::mutex> g(lock_);
        return statuses_.empty() ? Svc::ServiceStatus{} : statuses_.back();
    }
    // As the dispatcher does: one control, outside every lock.
    void Control(DWORD control)
    {
        Svc::ControlHandler handler;
        {
            std::lock_guard<std::mutex> g(lock_);
            handler = handler_;
        }
        ASSERT_TRUE(handler);
        handler(control);
    }
    std::vector<Svc::ServiceStatus> Statuses() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return statuses_;
    }

private:
    std::string name_ = "KelvoVoxcore";
    mutable std::mutex lock_;
    Svc::ControlHandler handler_;
    std::vector<Svc::ServiceStatus> statuses_;
};

Svc::ServiceStatus Status(DWORD state, DWORD checkPoint, DWORD waitHint, DWORD exitCode = 0)
{
    Svc::ServiceStatus s;
    s.currentState = state;
    s.controlsAccepted = state == Svc::SERVICE_RUNNING ? Svc::SERVICE_ACCEPT_STOP : 0;
    s.win32ExitCode = exitCode;
    s.checkPoint = checkPoint;
    s.waitHint = waitHint;
    return s;
}

// The start up to the driving component, as every run reports it.
std::vector<Svc::ServiceStatus> StartPending()
{
    return {Status(Svc::SERVICE_START_PENDING, 0, 2000), Status(Svc::SERVICE_START_PENDING, 1, 1000),
            Status(Svc::SERVICE_START_PENDING, 2, 1000), Status(Svc::SERVICE_START_PENDING, 3, 2000),
            Status(Svc::SERVICE_START_PENDING, 4, 1000)};
}

std::string Describe(const std::vector<Svc::ServiceStatus>& statuses)
{
    std::ostringstream text;
    for (const Svc::ServiceStatus& s : statuses)
        text << Svc::StateName(s.currentState) << " cp=" << s.checkPoint << " hint=" << s.waitHint << " exit=0x"
             << std::hex << s.win32ExitCode << std::dec << " accepts=" << s.controlsAccepted << "\n";
    return text.str();
}

void SetSetting(const char* name, DWORD value)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create("software\\VORQUEN\\Dored Everer", key), 0);
    ASSERT_EQ(key.SetDword(name, value), 0);
}

void SetMode(DWORD mode) { SetSetting("Mode", mode); }

// The nice value of every thread of this process.
std::vector<int> ThreadNices()
{
    std::vector<int> nices;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoul(task.path().filename().string())));
        if (errno == 0)
            nices.push_back(nice);
    }
    return nices;
}

class VoxcoreStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        with_.start_media = [this] {
            ++mediaStarts_;
            if (failMedia_)
                throw utils::win32_error(0x5AA, "no media for the test");
        };
        with_.stop_media = [this] { ++mediaStops_; };
        with_.reload = [this] { ++reloads_; };
    }
    void TearDown() override
    {
        if (!main_.joinable())
            return;
        if (!ended_)
            service_->Control(Svc::SERVICE_CONTROL_STOP); // a case that failed half-way
        main_.join();
    }
    void Run()
    {
        main_ = std::thread([this] {
            voxcore::run_service_main(*service_, with_);
            ended_ = true;
        });
    }
    bool Reached(DWORD state)
    {
        return Testing::Eventually([&] {
            for (const Svc::ServiceStatus& s : service_->Statuses())
                if (s.currentState == state)
                    return true;
            return false;
        });
    }

    std::unique_ptr<RecordingService> service_ = std::make_unique<RecordingService>();
    cmd_if::telephony with_;
    std::thread main_;
    std::atomic<bool> ended_{false};
    std::atomic<int> mediaStarts_{0}, mediaStops_{0}, reloads_{0};
    bool failMedia_ = false;
};

// STOP and the user-defined 128 end the service alike; INTERROGATE reports the status again,
// and 158 runs the reload with no provider attached.
TEST_F(VoxcoreStart, ReportsTheStartInOrderAndStopsOnEitherStopControl)
{
    SetMode(0);
    for (const DWORD stop : {Svc::SERVICE_CONTROL_STOP, DWORD{128}}) {
        SCOPED_TRACE(stop);
        service_ = std::make_unique<RecordingService>();
        reloads_ = 0;
        Run();
        ASSERT_TRUE(Reached(Svc::SERVICE_RUNNING)) << Describe(service_->Statuses());
        service_->Control(Svc::SERVICE_CONTROL_INTERROGATE);
        service_->Control(158);
        EXPECT_TRUE(Testing::Eventually([&] { return reloads_ == 1; })) << "the reload runs on the main queue";
        service_->Control(200); // not a control of the service: nothing happens
        EXPECT_FALSE(ended_);
        service_->Control(stop);
        main_.join();
        std::vector<Svc::ServiceStatus> expected = StartPending();
        expected.push_back(Status(Svc::SERVICE_RUNNING, 0, 0));
        expected.push_back(Status(Svc::SERVICE_RUNNING, 0, 0)); // the interrogation's report
        expected.push_back(Status(Svc::SERVICE_STOP_PENDING, 0, 3000));
        expected.push_back(Status(Svc::SERVICE_STOPPED, 0, 0));
        EXPECT_EQ(service_->Statuses(), expected) << Describe(service_->Statuses());
        EXPECT_EQ(mediaStarts_, 0) << "nothing attaches before a provider connects";
        ended_ = false;
    }
}

TEST_F(VoxcoreStart, TheAgentAttachesAtOnceAndDetachesAtTheStop)
{
    SetMode(1);
    Run();
    ASSERT_TRUE(Reached(Svc::SERVICE_RUNNING)) << Describe(service_->Statuses());
    EXPECT_EQ(mediaStarts_, 1);
    EXPECT_EQ(reloads_, 1) << "the attach reads the configuration";
    service_->Control(Svc::SERVICE_CONTROL_STOP);
    main_.join();
    EXPECT_EQ(mediaStops_, 1);
    EXPECT_EQ(service_->Statuses().back(), Status(Svc::SERVICE_STOPPED, 0, 0));
}

// A priority class is the whole process's: every thread runs at its nice value, and at the
// stop at the normal one again. A value that is no class changes nothing.
TEST_F(VoxcoreStart, ThePriorityClassReachesEveryThread)
{
    SetMode(0);
    const std::pair<DWORD, int> cases[] = {{0x4000, 10}, {0x1234, 0}};
    for (const auto& [priority, nice] : cases) {
        SCOPED_TRACE(priority);
        SetSetting("Priority", priority);
        service_ = std::make_unique<RecordingService>();
        Run();
        ASSERT_TRUE(Reached(Svc::SERVICE_RUNNING)) << Describe(service_->Statuses());
        for (const int n : ThreadNices())
            EXPECT_EQ(n, nice);
        service_->Control(Svc::SERVICE_CONTROL_STOP);
        main_.join();
        ended_ = false;
        if (::geteuid() == 0) // only a privileged process may lower its nice value again
            for (const int n : ThreadNices())
                EXPECT_EQ(n, 0);
    }
}

// The agent's attach fails as media does not start: the service never runs, tells the event
// log why, and stops with E_FAIL as its exit code.
TEST_F(VoxcoreStart, ADrivingComponentThatFailsToStartStopsTheService)
{
    SetMode(1);
    failMedia_ = true;
    Run();
    main_.join();
    std::vector<Svc::ServiceStatus> expected = StartPending();
    expected.push_back(Status(Svc::SERVICE_STOPPED, 0, 0, 0x80004005));
    EXPECT_EQ(service_->Statuses(), expected) << Describe(service_->Statuses());
    EXPECT_EQ(mediaStarts_, 1);
    EXPECT_EQ(mediaStops_, 1) << "what the failed attach left is detached";
    std::ifstream in(Platform::LogDir() / "events.jsonl");
    std::stringstream events;
    events << in.rdbuf();
    EXPECT_NE(events.str().find("no media for the test"), std::string::npos) << events.str();
}

} // namespace
