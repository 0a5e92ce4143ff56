// The tray monitor's process control on a fake set of processes and services: the command
// words, the server-process check, the kill passes and their order, the terminate control
// to the services, and the autostart entry.
#include "Components/Orb/Starter/Autostart.h"
#include "Components/Orb/Starter/CommandWords.h"
#include "Components/Orb/Starter/TrayControl.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeProcessSet.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace KELvo::Starter::Tests {
namespace {

namespace Reg = Platform::Registry;
namespace Svc = Platform::Service;
using namespace std::chrono_literals;

using Testing::FakeProcesses;

// Services that stop on control 128 unless told otherwise.
class FakeServices final : public ServiceManager {
public:
    std::map<std::string, DWORD> states;
    std::set<std::string> ignoreTerminate;
    DWORD startError = 0;
    std::vector<std::string> calls;

    ServiceStatus Query(std::string_view name) override
    {
        auto it = states.find(std::string(name));
        if (it == states.end()) throw ServiceError(Svc::ERROR_SERVICE_DOES_NOT_EXIST, "unknown");
        ServiceStatus s;
        s.currentState = it->second;
        return s;
    }
    void Start(std::string_view name) override
    {
        calls.push_back("start " + std::string(name));
        if (startError) throw ServiceError(startError, "start");
    }
    ServiceStatus Control(std::string_view name, DWORD control) override
    {
        ServiceStatus s = Query(name);
        calls.push_back("control " + std::to_string(control) + " " + std::string(name));
        if (!ignoreTerminate.count(std::string(name))) states[std::string(name)] = Svc::SERVICE_STOPPED;
        return s;
    }
    void Install(const Svc::UnitDefinition&) override {}
    void Remove(std::string_view) override {}
};

// Moves the clock by 100 ms each time the control begins a pause (or goes on with one),
// so a command runs through and the time it paused is the time moved.
class Pump {
public:
    explicit Pump(Testing::VirtualClock& clock) : clock_(clock), seen_(clock.sleepsBegun()), thread_([this] { Run(); }) {}
    ~Pump()
    {
        stop_ = true;
        thread_.join();
    }
    std::chrono::milliseconds Moved() const { return moved_; }

private:
    void Run()
    {
        // Each step wakes the sleeper, which either sleeps again or goes on to its next
        // pause: one new sleep per step.
        while (!stop_)
            if (clock_.waitForSleepsBegun(seen_ + 1, 20ms)) {
                ++seen_;
                moved_ = moved_.load() + 100ms; // before the sleeper can go on
                clock_.advance(100ms);
            }
    }
    Testing::VirtualClock& clock_;
    std::uint64_t seen_;
    std::atomic<bool> stop_{false};
    std::atomic<std::chrono::milliseconds> moved_{0ms};
    std::thread thread_;
};

void SetNames(const char* subkey, const std::vector<std::string>& names)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(std::string(kTrayKeyPath) + "\\" + subkey, key), 0);
    key.DeleteTree();
    for (const std::string& name : names) ASSERT_EQ(key.SetString(name, ""), 0);
}

TEST(TrayCommandWordsTest, AWordMatchesOnlyAsTheWholeRestOfTheLine)
{
    const std::string_view words[] = {"UnregServer", "RegServer", "Kill", "Kill2", "KillAndRestart",
                                      "Check",       "Exit",      "Silent"};
    struct Case {
        std::string line;
        std::optional<std::size_t> word;
    };
    const Case cases[] = {
        {"/Kill", 2},
        {"-kill2", 3},
        {"/KILLANDRESTART", 4},
        {"/Silent /Kill", 2},          // "Silent /Kill" is not a word; "Kill" is
        {"/Kill /Silent", 7},
        {"/Kill extra", std::nullopt},  // a word followed by more matches nothing
        {"Kill", std::nullopt},         // no marker
        {"/Check-", std::nullopt},
        {"a/b -RegServer", 1},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto match = FindCommandWord(c.line, words);
        ASSERT_EQ(match.has_value(), c.word.has_value());
        if (match) EXPECT_EQ(match->word, *c.word);
    }
    // The search goes on behind a word that was taken.
    const std::string line = "/Silent";
    const auto silent = FindCommandWord(line, words);
    ASSERT_TRUE(silent);
    EXPECT_FALSE(FindCommandWord(line, words, silent->next));
}

class TrayControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetNames("Modules", {});
        SetNames("Services", {});
        services_.states[kServerServiceName] = Svc::SERVICE_RUNNING;
    }
    FakeProcesses processes_;
    FakeServices services_;
    Testing::VirtualClock clock_;
    CTrayControl control_{processes_, services_, clock_};
};

TEST_F(TrayControlTest, CheckCountsTheServerProgramsAndTheConfiguredModulesButNotTheMediaService)
{
    struct Case {
        const char* name;
        std::vector<ProcessModules> running;
        std::vector<std::string> modules;
        int expected;
    };
    const Case cases[] = {
        {"none", {{10, {"bash", "libc.so.6"}}}, {}, 0},
        {"manager", {{10, {"ORB", "libc.so.6"}}}, {}, 1},
        {"host, other case", {{11, {"orbhost"}}}, {}, 1},
        {"media service alone", {{12, {"Voxcore"}}}, {}, 0},
        {"a configured library", {{13, {"SomeTool", "libKelvoExtra.so"}}}, {"LIBKELVOEXTRA.SO"}, 1},
        {"configured, not loaded", {{13, {"SomeTool"}}}, {"libKelvoExtra.so"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetNames("Modules", c.modules);
        processes_.running = c.running;
        EXPECT_EQ(control_.Check(), c.expected);
        EXPECT_TRUE(control_.ProcessList().empty()); // invalidated after the command
    }
}

TEST_F(TrayControlTest, AKillPassEndsTheServerProcessesInOrderWithSigtermThenSigkillAfterASecond)
{
    SetNames("Modules", {"libKelvoExtra.so"});
    processes_.running = {
        {5, {"ORBps"}}, {6, {"Voxcore"}}, {7, {"Tool", "libkelvoextra.so"}}, {8, {"ORBHost"}}, {9, {"ORB"}},
        {3, {"ORB"}},   {4, {"bash"}},
    };
    processes_.withStopEvent = {9, 8};
    processes_.stubborn = {8};
    control_.BuildProcessList();
    // Processes of one name in the order they were found.
    EXPECT_EQ(control_.FirstProcess("orb"), 9);
    EXPECT_EQ(control_.Processes("ORB"), (std::vector<pid_t>{9, 3}));
    EXPECT_EQ(control_.FirstProcess("nothing"), -1);
    control_.KillPass();
    const std::vector<std::string> expected = {
        "stop 9",                                                     // ORB, ends by its stop event
        "term 3", "wait 3 1000",                                      // ORB, without a stop event
        "stop 8", "term 8", "wait 8 1000", "kill 8",                  // ORBHost ignores both
        "term 7", "wait 7 1000",                                      // the configured module
        "term 6", "wait 6 1000",                                      // Voxcore
        "term 5", "wait 5 1000",                                      // ORBps
    };
    EXPECT_EQ(processes_.log, expected);
}

TEST_F(TrayControlTest, KillCommandsTerminateTheServicesAndAnswerWhetherServerProcessesAreLeft)
{
    struct Case {
        const char* name;
        int (CTrayControl::*command)();
        std::set<pid_t> unkillable;
        DWORD startError;
        int expected;
        int passes;
        bool started;
    };
    const Case cases[] = {
        {"Kill", &CTrayControl::Kill, {}, 0, 0, 1, false},
        {"Kill, survivor", &CTrayControl::Kill, {9}, 0, 1, 1, false},
        {"Kill2, survivor", &CTrayControl::Kill2, {9}, 0, 1, 2, false},
        {"KillAndRestart", &CTrayControl::KillAndRestart, {}, 0, 0, 1, true},
        {"KillAndRestart, survivor", &CTrayControl::KillAndRestart, {9}, 0, 1, 2, false},
        {"KillAndRestart, no service", &CTrayControl::KillAndRestart, {}, Svc::ERROR_SERVICE_DOES_NOT_EXIST, 3, 1, true},
        {"KillAndRestart, start fails", &CTrayControl::KillAndRestart, {}, Svc::ERROR_SERVICE_ALREADY_RUNNING, 4, 1, true},
    };
    SetNames("Services", {"KelvoMedia"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        processes_ = FakeProcesses{};
        processes_.running = {{9, {"ORB"}}, {6, {"Voxcore"}}};
        processes_.unkillable = c.unkillable;
        services_.calls.clear();
        services_.states = {{kServerServiceName, Svc::SERVICE_RUNNING}, {"KelvoMedia", Svc::SERVICE_RUNNING}};
        services_.startError = c.startError;
        // The fake's processes are gone once ended: the list after each pass shows it.
        struct Reaping : IProcessSet {
            FakeProcesses& inner;
            explicit Reaping(FakeProcesses& p) : inner(p) {}
            std::optional<std::vector<ProcessModules>> Enumerate() override
            {
                inner.Reap();
                return inner.Enumerate();
            }
            bool SetStopEvent(pid_t pid) override { return inner.SetStopEvent(pid); }
            bool Signal(pid_t pid, int s) override { return inner.Signal(pid, s); }
            bool WaitForEnd(pid_t pid, unsigned ms) override { return inner.WaitForEnd(pid, ms); }
        } reaping(processes_);
        CTrayControl control(reaping, services_, clock_);
        int result = 0;
        std::chrono::milliseconds moved{};
        {
            Pump pump(clock_);
            result = (control.*c.command)();
            moved = pump.Moved();
        }
        EXPECT_EQ(result, c.expected);
        const std::vector<std::string> terminated = {"control 128 KelvoBrennet", "control 128 KelvoMedia"};
        ASSERT_GE(services_.calls.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(services_.calls.begin(), services_.calls.begin() + 2), terminated);
        EXPECT_EQ(services_.calls.size() == 3 && services_.calls[2] == "start KelvoBrennet", c.started);
        // One pause of a second after each pass.
        EXPECT_EQ(moved, std::chrono::milliseconds(1000 * c.passes));
    }
}

TEST_F(TrayControlTest, AServiceThatIgnoresTheTerminateControlIsWatchedForElevenPausesOnly)
{
    services_.ignoreTerminate = {kServerServiceName};
    std::chrono::milliseconds moved{};
    {
        Pump pump(clock_);
        control_.TerminateServices();
        moved = pump.Moved();
    }
    EXPECT_EQ(moved, 3300ms);
    // A stopped service gets no control at all.
    services_.calls.clear();
    services_.states[kServerServiceName] = Svc::SERVICE_STOPPED;
    control_.TerminateServices();
    EXPECT_TRUE(services_.calls.empty());
}

TEST(TrayAutostartTest, RegServerWritesTheEntryAndUnregServerDeletesIt)
{
    const std::string program = "/opt/kelvo dir/bin/ORBStarter";
    EXPECT_EQ(AutostartEntryText(program),
              "[Desktop Entry]\nType=Application\nName=KELvoORBStarter\nExec=\"/opt/kelvo dir/bin/ORBStarter\" /Silent\n");
    WriteAutostartEntry(program);
    std::ifstream in(AutostartEntryPath());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), AutostartEntryText(program));
    DeleteAutostartEntry();
    EXPECT_FALSE(std::filesystem::exists(AutostartEntryPath()));
    DeleteAutostartEntry(); // nothing to delete: no harm
}

} // namespace
} // namespace KELvo::Starter::Tests
