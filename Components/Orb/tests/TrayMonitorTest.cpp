// The tray monitor's model on fake services, processes, icon and shell: the state display
// and its balloons across polls, blinks and commands, the menu and its enabling, the
// terminate and remove commands with their confirmations, and the per-user options.
#include "Components/Orb/Starter/Autostart.h"
#include "Components/Orb/Starter/Monitor/MonitorStrings.h"
#include "Components/Orb/Starter/Monitor/TrayMonitor.h"
#include "Components/Orb/Starter/TrayControl.h"
#include "Components/Orb/tests/TrayMonitorOptions.h"
#include "Platform/Base/Hresult.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeProcessSet.h"
#include "Testing/FakeServiceManager.h"
#include "Testing/RecordingTrayIcon.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace KELvo::Starter::Monitor::Tests {
namespace {

namespace Reg = Platform::Registry;
namespace Svc = Platform::Service;
using Testing::FakeServiceManager;

// Records the intervals asked for instead of running timers. Nothing here fires by itself, so the
// cases call Poll and Blink themselves and read pollMs and blinkMs to learn what a real timer
// would have been told.
class FakeTimers final : public IMonitorTimers {
public:
    std::uint32_t pollMs = 0;
    std::uint32_t blinkMs = 0; // 0: off
    void StartPoll(std::uint32_t ms) override { pollMs = ms; }
    void StartBlink(std::uint32_t ms) override { blinkMs = ms; }
    void StopBlink() override { blinkMs = 0; }
};

// Takes the place of the dialogs, the console and the program's end. Dialog and console requests
// go into calls in the order they arrive, while Quit leaves its code in exitCode, so a case
// compares the two separately.
class FakeShell final : public IMonitorShell {
public:
    // What Confirm gives back: true for Yes, false for No. It starts as Yes, so a case that sets
    // nothing sees the command carried out after the question.
    std::optional<bool> answer = true;
    std::vector<std::string> calls;
    // Empty until Quit is called. An exit with code 0 fills it, so EXPECT_FALSE(shell.exitCode)
    // asks whether the monitor has not quit, not whether the code is zero.
    std::optional<int> exitCode;
    std::optional<bool> Confirm(int dialog) override
    {
        calls.push_back("confirm " + std::to_string(dialog));
        return answer;
    }
    void ShowOptions() override { calls.push_back("options"); }
    void ShowAbout() override { calls.push_back("about"); }
    void OpenConsole() override { calls.push_back("console"); }
    void Quit(int code) override { exitCode = code; }
};

// Builds the model on fakes, afresh for each test. Members are initialised in the order they are
// declared, so control must follow processes, services and clock, and monitor must stay last,
// because its constructor is handed nearly all of the others.
class TrayMonitorTest : public ::testing::Test {
protected:
    TrayMonitorTest()
    {
        // The options live in the current user's registry key, not in the fixture, so an
        // AskTerminate of 0 stored by one test would silence the question in the next. This body
        // runs after monitor is built; options and service state set here count for calls made
        // later.
        ClearOptions();
        // A case that sets no state of its own starts from a running service.
        services.services[kServerServiceName].status = FakeServiceManager::State(Svc::SERVICE_RUNNING);
    }
    void SetState(DWORD state, DWORD exitCode = 0)
    {
        services.At(kServerServiceName).status = FakeServiceManager::State(state, exitCode);
    }
    // Text ids in the order the balloons were shown, so one comparison with a list checks their
    // number, order and wording together.
    std::vector<int> BalloonTexts() const
    {
        std::vector<int> out;
        for (const IconRecord& b : icon.balloons) out.push_back(b.balloonText);
        return out;
    }

    Testing::VirtualClock clock;
    FakeServiceManager services;
    Testing::FakeProcesses processes;
    CTrayControl control{processes, services, clock};
    Testing::RecordingTrayIcon icon;
    FakeTimers timers;
    FakeShell shell;
    std::vector<std::uint32_t> pauses;
    // The monitor gets a lambda that reads this member when it is called, not a copy of the value,
    // so a case can flip it between two calls on the same monitor.
    bool serverUp = false;
    CTrayMonitor monitor{{services, control, icon, timers, shell, [this] { return serverUp; },
                          [this](std::uint32_t ms) {
                              // The monitor's wait becomes a record of its length plus one Reap,
                              // so the fake processes get their chance to end during the pause
                              // without the test sleeping.
                              pauses.push_back(ms);
                              processes.Reap();
                          }}};
};

// One step of a display case: the service's state before a poll or a blink, or a command.
struct Step {
    // PollUnreadable makes the status query fail and then polls; it uses neither state nor
    // exitCode. Command uses just the command field.
    enum Kind { Poll, Blink, Command, PollUnreadable } kind;
    DWORD state = 0;
    DWORD exitCode = 0;
    int command = 0;
};
Step PollAt(DWORD state, DWORD exitCode = 0) { return {Step::Poll, state, exitCode}; }
Step BlinkAt(DWORD state, DWORD exitCode = 0) { return {Step::Blink, state, exitCode}; }
// The command is the last field of Step, so the two zeros fill state and exitCode, which a command
// step does not read.
Step Run(int command) { return {Step::Command, 0, 0, command}; }

// The expected outcome of a whole sequence of steps, not of each step. kinds runs parallel to
// balloons: entry i of both describes the same balloon, so the two lists must have equal length.
struct DisplayCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> icons;    // the icons shown in turn (repeats folded)
    std::vector<int> balloons; // balloon texts in turn
    std::vector<BalloonKind> kinds;
    int tooltip;               // at the end
};

// Pictures 201 to 204 stand for running, stopped, starting and stopping, with tooltips 101 to 104
// in the same order. A blink swaps the picture but not the tooltip. In
// BlinkWhileStartingAlternates203And201 the first poll shows 202 and the command 203; three blinks
// while pending give 201, 203, 201; the last blink finds the service running and shows 201 again,
// which folds into the one before, and balloon 122 appears.
const DisplayCase kDisplayCases[] = {
    {"FirstPollRunningHasNoBalloon", {PollAt(Svc::SERVICE_RUNNING)}, {201}, {}, {}, 101},
    {"FirstPollStoppedAbortedHasNoBalloon", {PollAt(Svc::SERVICE_STOPPED, 1067)}, {202}, {}, {}, 102},
    {"SameStateOnlyRefreshes", {PollAt(Svc::SERVICE_RUNNING), PollAt(Svc::SERVICE_RUNNING)}, {201}, {}, {}, 101},
    {"UnreadableStatusKeepsTheDisplay", {PollAt(Svc::SERVICE_RUNNING), {Step::PollUnreadable}}, {201}, {}, {}, 101},
    {"StopByAnotherToolInforms",
     {PollAt(Svc::SERVICE_RUNNING), PollAt(Svc::SERVICE_STOP_PENDING), PollAt(Svc::SERVICE_STOPPED)},
     {201, 204, 202}, {123}, {BalloonKind::Information}, 102},
    {"ManagerDyingIsAFailure", {PollAt(Svc::SERVICE_RUNNING), PollAt(Svc::SERVICE_STOPPED, 1067)},
     {201, 202}, {128}, {BalloonKind::Error}, 102},
    {"StartFromTheMenuEndingStoppedIsAnError",
     {PollAt(Svc::SERVICE_STOPPED), Run(kCmdStart), PollAt(Svc::SERVICE_START_PENDING), PollAt(Svc::SERVICE_STOPPED)},
     {202, 203, 202}, {124}, {BalloonKind::Error}, 102},
    // A start refused at once leaves the state the poll last saw; the blink catches it.
    {"StartFromTheMenuNeverLeavingStoppedIsAnError",
     {PollAt(Svc::SERVICE_STOPPED), Run(kCmdStart), PollAt(Svc::SERVICE_STOPPED), BlinkAt(Svc::SERVICE_STOPPED)},
     {202, 203, 202}, {124}, {BalloonKind::Error}, 102},
    {"StartFromTheMenuRunning",
     {PollAt(Svc::SERVICE_STOPPED), Run(kCmdStart), PollAt(Svc::SERVICE_START_PENDING), PollAt(Svc::SERVICE_RUNNING)},
     {202, 203, 201}, {122}, {BalloonKind::Information}, 101},
    {"StartedByAnotherToolInforms", {PollAt(Svc::SERVICE_STOPPED), PollAt(Svc::SERVICE_RUNNING)},
     {202, 201}, {122}, {BalloonKind::Information}, 101},
    {"BlinkWhileStartingAlternates203And201",
     {PollAt(Svc::SERVICE_STOPPED), Run(kCmdStart), BlinkAt(Svc::SERVICE_START_PENDING),
      BlinkAt(Svc::SERVICE_START_PENDING), BlinkAt(Svc::SERVICE_START_PENDING), BlinkAt(Svc::SERVICE_RUNNING)},
     {202, 203, 201, 203, 201}, {122}, {BalloonKind::Information}, 101},
    {"BlinkWhileStoppingAlternates204And202",
     {PollAt(Svc::SERVICE_RUNNING), PollAt(Svc::SERVICE_STOP_PENDING), BlinkAt(Svc::SERVICE_STOP_PENDING),
      BlinkAt(Svc::SERVICE_STOP_PENDING), BlinkAt(Svc::SERVICE_STOP_PENDING)},
     {201, 204, 202, 204, 202}, {}, {}, 104},
    // A blink never shows the failure display: an aborted stop seen by it is an ordinary stop.
    {"BlinkSeeingAnAbortedStopInforms",
     {PollAt(Svc::SERVICE_RUNNING), PollAt(Svc::SERVICE_STOP_PENDING), BlinkAt(Svc::SERVICE_STOPPED, 1067)},
     {201, 204, 202}, {123}, {BalloonKind::Information}, 102},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DisplayCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture with the table: GoogleTest makes a new object for every case, so no icon,
// balloon or timer carries over from one row to the next.
class TrayMonitorDisplay : public TrayMonitorTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(TrayMonitorDisplay, ShowsStateAndBalloons)
{
    const DisplayCase& c = GetParam();
    bool started = false;
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Poll:
            SetState(step.state, step.exitCode);
            // The first Poll step goes through Start, which does the monitor's first poll and
            // shows a state without a balloon. Later ones call Poll, where a change against the
            // known state can raise one. The service's state is set beforehand in both cases.
            if (!started)
                monitor.Start(), started = true;
            else
                monitor.Poll();
            break;
        case Step::Blink:
            SetState(step.state, step.exitCode);
            // A blink can reach the monitor just while its timer runs, so a table row with a Blink
            // step at any other moment would describe something that cannot happen. This check
            // catches such a row.
            EXPECT_EQ(timers.blinkMs, 500u) << "blinking is on";
            monitor.Blink();
            break;
        case Step::PollUnreadable:
            // The step's own state is ignored and the stored status stays as it was; the query
            // error alone makes the poll fail. The monitor has to keep the display from the last
            // poll that succeeded.
            services.At(kServerServiceName).queryError = Svc::ERROR_SERVICE_REQUEST_TIMEOUT;
            monitor.Poll();
            break;
        case Step::Command:
            // What the service does after the command is not left to the fake: in the table each
            // command is followed by a step that sets the state.
            monitor.Command(step.command);
            break;
        }
    }
    EXPECT_EQ(icon.icons, c.icons);
    EXPECT_EQ(BalloonTexts(), c.balloons);
    // An ASSERT, because the loop below indexes icon.balloons by the length of kinds and would
    // read past the end if fewer balloons were shown.
    ASSERT_EQ(icon.balloons.size(), c.kinds.size());
    for (std::size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(icon.balloons[i].balloonKind, c.kinds[i]);
    // The tooltip is compared on its own because it can differ from the picture:
    // BlinkWhileStoppingAlternates204And202 ends on picture 202 with tooltip 104.
    EXPECT_EQ(monitor.Icon().tooltip, c.tooltip);
}

// The case name becomes part of the test's name. GoogleTest accepts letters, digits and
// underscores there and wants the names unique, which is why the table's names are written without
// spaces.
INSTANTIATE_TEST_SUITE_P(Cases, TrayMonitorDisplay, ::testing::ValuesIn(kDisplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The option is stored in seconds and handed to the timer in milliseconds: 7 becomes 7000 and 99
// becomes 99000. An absent value and a stored 0 both give 5 seconds, so the timer is not started
// with a zero interval.
TEST_F(TrayMonitorTest, PollsAtTheConfiguredIntervalZeroCountingAsFive)
{
    struct Case {
        std::optional<std::uint32_t> stored;
        std::uint32_t ms;
    } cases[] = {{std::nullopt, 5000}, {0, 5000}, {7, 7000}, {99, 99000}};
    for (const Case& c : cases) {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kOptionsKeyPath, key), 0);
        // Removes the row before's value, without which "absent" could not be told from a
        // leftover. SetOption goes through Create again, so it does not depend on what the
        // deletion leaves.
        key.DeleteTree();
        if (c.stored) SetOption("PollingInterval", *c.stored);
        monitor.OptionsSaved();
        EXPECT_EQ(timers.pollMs, c.ms) << (c.stored ? std::to_string(*c.stored) : "absent");
    }
    // The last row left 99000 in pollMs, so reading 5000 after Start proves that Start sets the
    // timer itself and treats 0 as OptionsSaved does.
    SetOption("PollingInterval", 0);
    monitor.Start();
    EXPECT_EQ(timers.pollMs, 5000u);
}

// While no tray is there, a poll that finds the same running state still adds the icon, so it can
// turn up once a tray appears.
TEST_F(TrayMonitorTest, WithoutATrayTheIconIsAddedAgainAtEachPoll)
{
    icon.trayPresent = false;
    monitor.Start();
    // Counted after Start, so the check covers the two polls alone, one add for each, whatever
    // Start itself did.
    const int adds = icon.adds;
    monitor.Poll();
    monitor.Poll();
    EXPECT_EQ(icon.adds, adds + 2);
    // The repeated add hands over the full display, picture and tooltip, although the state has
    // not changed since Start.
    EXPECT_EQ(icon.shown.icon, kIconRunning);
    EXPECT_EQ(icon.shown.tooltip, 101);
}

// The menu's order, texts, pictures and default item, without the enabling.
TEST_F(TrayMonitorTest, MenuHasItsItemsInOrder)
{
    SetState(Svc::SERVICE_STOPPED);
    const std::vector<MenuItem> menu = monitor.BuildMenu();
    struct Row {
        int command, text, bitmap;
        bool isDefault;
    };
    // Rows of zeros are separators, at 2, 5 and 8, so the ten rows hold seven real items. Command
    // -1 marks the item that just opens the start type submenu, whose two choices are compared
    // separately below.
    const std::vector<Row> expected{{200, 105, 205, false}, {210, 107, 207, false}, {0, 0, 0, false},
                                    {-1, 109, 0, false},    {230, 108, 209, true},  {0, 0, 0, false},
                                    {220, 129, 0, false},   {221, 116, 0, false},   {0, 0, 0, false},
                                    {240, 117, 212, false}};
    ASSERT_EQ(menu.size(), expected.size());
    for (std::size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].command, expected[i].command) << i;
        EXPECT_EQ(menu[i].text, expected[i].text) << i;
        EXPECT_EQ(menu[i].bitmap, expected[i].bitmap) << i;
        EXPECT_EQ(menu[i].isDefault, expected[i].isDefault) << i;
    }
    ASSERT_EQ(menu[3].submenu.size(), 2u);
    EXPECT_EQ(menu[3].submenu[0].command, kCmdAutomatic);
    EXPECT_EQ(menu[3].submenu[0].text, 111);
    EXPECT_EQ(menu[3].submenu[1].command, kCmdManual);
    EXPECT_EQ(menu[3].submenu[1].text, 110);
}

// Start is enabled for a stopped service and greyed while it runs or is starting. Terminate needs
// a sign of the server itself: the server-up answer or a running server process is enough. While
// the start is pending with neither sign, both are greyed.
TEST_F(TrayMonitorTest, MenuEnablingAndStartTypeMark)
{
    struct Case {
        const char* name;
        DWORD state;
        bool automatic, serverUp, orbRunning;
        bool startEnabled, terminateEnabled;
    } cases[] = {
        {"stopped on demand", Svc::SERVICE_STOPPED, false, false, false, true, false},
        {"running, server up", Svc::SERVICE_RUNNING, true, true, false, false, true},
        {"running, server processes only", Svc::SERVICE_RUNNING, true, false, true, false, true},
        {"start pending", Svc::SERVICE_START_PENDING, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SetState(c.state);
        services.At(kServerServiceName).automatic = c.automatic;
        serverUp = c.serverUp;
        // All rows share one monitor and one set of fakes, so every input is set again in each
        // row; process 41 from the third row would otherwise enable Terminate in the fourth.
        processes.running.clear();
        // The process is described by its list of modules, and ORB among them is what makes it
        // count as a server process.
        if (c.orbRunning) processes.running.push_back({41, {"ORB", "libc.so.6"}});
        const std::vector<MenuItem> menu = monitor.BuildMenu();
        EXPECT_EQ(menu[0].enabled, c.startEnabled) << c.name;
        EXPECT_EQ(menu[1].enabled, c.terminateEnabled) << c.name;
        EXPECT_EQ(menu[3].submenu[0].checked, c.automatic) << c.name;
        EXPECT_EQ(menu[3].submenu[1].checked, !c.automatic) << c.name;
        for (std::size_t i = 2; i < menu.size(); ++i) EXPECT_TRUE(menu[i].enabled) << c.name << " " << i;
        // In the third row process 41 is still running at this point, so an empty list there comes
        // from the invalidation and not from a lack of processes. The next menu therefore has to
        // look again.
        EXPECT_TRUE(control.ProcessList().empty()) << "the list is invalidated after the menu";
    }
}

// A failed query is handled differently here than in Poll: the poll keeps the old display, while
// BuildMenu has no state to enable its items by and throws ServiceError with the query's code.
TEST_F(TrayMonitorTest, MenuWithAnUnreadableStatusThrowsItsError)
{
    services.At(kServerServiceName).queryError = Svc::ERROR_SERVICE_REQUEST_TIMEOUT;
    try {
        monitor.BuildMenu();
        // Reached when BuildMenu returns normally. FAIL records the failure and returns from the
        // test.
        FAIL() << "no error";
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.Code(), Svc::ERROR_SERVICE_REQUEST_TIMEOUT);
    }
}

// Each command is checked twice, in the service's configuration and in the mark of a newly built
// menu, so a mark that did not follow the service would show. Manual comes second, so that it too
// has something to change.
TEST_F(TrayMonitorTest, StartTypeCommands)
{
    monitor.Command(kCmdAutomatic);
    EXPECT_TRUE(services.At(kServerServiceName).automatic);
    EXPECT_TRUE(monitor.BuildMenu()[3].submenu[0].checked);
    monitor.Command(kCmdManual);
    EXPECT_FALSE(services.At(kServerServiceName).automatic);
    EXPECT_TRUE(monitor.BuildMenu()[3].submenu[1].checked);
}

// Process 41 has a stop event and is gone after the pause, which gives the information balloon
// 121. Process 42 cannot be killed and is still there, which gives the warning 125. The control
// sent, the pause and the icons are the same for both.
TEST_F(TrayMonitorTest, TerminateWithoutAskingEndsTheServerAndTellsHowItWent)
{
    struct Case {
        const char* module;
        pid_t pid;
        bool survives;
        int balloon;
        BalloonKind kind;
    } cases[] = {
        {"ORB", 41, false, 121, BalloonKind::Information},
        {"ORBHost", 42, true, 125, BalloonKind::Warning},
    };
    SetOption("AskTerminate", 0);
    monitor.Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        // The rows share the fixture, so the recordings of the row before are emptied first; the
        // comparisons below are with complete lists, not with their last entries.
        services.calls.clear();
        icon.icons.clear();
        icon.balloons.clear();
        pauses.clear();
        SetState(Svc::SERVICE_RUNNING);
        (c.survives ? processes.unkillable : processes.withStopEvent).insert(c.pid);
        processes.running = {{c.pid, {c.module}}};
        monitor.Command(kCmdTerminate);
        EXPECT_TRUE(shell.calls.empty()) << "no dialog";
        EXPECT_EQ(services.calls, (std::vector<std::string>{"control 128 KelvoBrennet"}));
        EXPECT_EQ(pauses, (std::vector<std::uint32_t>{1000}));
        // Picture 213 shows while the termination is under way and 202 once it is over, even when
        // the process survived. The balloon is what tells the two outcomes apart.
        EXPECT_EQ(icon.icons, (std::vector<int>{213, 202}));
        EXPECT_EQ(BalloonTexts(), (std::vector<int>{c.balloon}));
        ASSERT_EQ(icon.balloons.size(), 1u);
        EXPECT_EQ(icon.balloons[0].balloonKind, c.kind);
        EXPECT_EQ(monitor.Icon().tooltip, 102);
        EXPECT_EQ(processes.running.empty(), !c.survives);
        // The stop seen by the next poll is the one asked for: no second balloon.
        monitor.Poll();
        EXPECT_EQ(icon.balloons.size(), 1u);
    }
}

// A missing option counts as "ask". No and a dialog that is already open both leave the service
// alone. In the row "0" the scripted answer is No, yet the server is terminated, which shows that
// the answer is not consulted once the question is off.
TEST_F(TrayMonitorTest, TerminateAsksUnlessTurnedOff)
{
    struct Case {
        const char* name;
        std::optional<std::uint32_t> askTerminate;
        std::optional<bool> answer; // nullopt: the dialog is open already
        bool asked, terminated;
    } cases[] = {
        {"absent, Yes", std::nullopt, true, true, true},
        {"absent, No", std::nullopt, false, true, false},
        {"open already", std::nullopt, std::nullopt, true, false},
        {"1, Yes", 1, true, true, true},
        {"0", 0, false, false, true},
    };
    for (const Case& c : cases) {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kOptionsKeyPath, key), 0);
        key.DeleteTree();
        if (c.askTerminate) SetOption("AskTerminate", *c.askTerminate);
        shell.calls.clear();
        services.calls.clear();
        shell.answer = c.answer;
        SetState(Svc::SERVICE_RUNNING);
        monitor.Command(kCmdTerminate);
        EXPECT_EQ(!shell.calls.empty(), c.asked) << c.name;
        if (c.asked) EXPECT_EQ(shell.calls[0], "confirm 214") << c.name;
        EXPECT_EQ(!services.calls.empty(), c.terminated) << c.name;
    }
}

// Removing the icon does two things, deleting the autostart entry and quitting with 0, and
// answering No must prevent both.
TEST_F(TrayMonitorTest, RemoveDeletesTheAutostartEntryAndQuits)
{
    WriteAutostartEntry("/opt/kelvo/bin/ORBStarter");
    ASSERT_TRUE(std::filesystem::exists(AutostartEntryPath()));
    shell.answer = false;
    monitor.Command(kCmdRemoveIcon);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"confirm 215"}));
    EXPECT_FALSE(shell.exitCode);
    EXPECT_TRUE(std::filesystem::exists(AutostartEntryPath()));

    shell.answer = true;
    monitor.Command(kCmdRemoveIcon);
    EXPECT_EQ(shell.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(AutostartEntryPath()));

    // Without asking.
    WriteAutostartEntry("/opt/kelvo/bin/ORBStarter");
    SetOption("AskExit", 0);
    shell.calls.clear();
    // The answer Yes above has already left 0 here, so without the reset the check below would
    // pass even if the command did not quit.
    shell.exitCode.reset();
    monitor.Command(kCmdRemoveIcon);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_EQ(shell.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(AutostartEntryPath()));
}

// Quit differs from removing the icon in that it asks nothing and leaves the autostart entry, so
// the entry survives for the next login. The shell's calls must come in the order of the commands.
TEST_F(TrayMonitorTest, QuitKeepsTheAutostartEntryAndOtherCommandsReachTheShell)
{
    WriteAutostartEntry("/opt/kelvo/bin/ORBStarter");
    monitor.Command(kCmdOptions);
    monitor.Command(kCmdManage);
    monitor.Command(kCmdAbout);
    monitor.Command(kCmdQuit);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"options", "console", "about"}));
    EXPECT_EQ(shell.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(AutostartEntryPath()));
    // The entry is a file outside the fixture, so it is deleted by hand to keep it from reaching
    // other tests.
    DeleteAutostartEntry();
}

// Closing with the box clear writes nothing, and closing with it set writes a DWORD 0 under the
// value belonging to that dialog. The answer given is not passed in, so it cannot influence what
// is stored.
TEST_F(TrayMonitorTest, ConfirmationCheckBoxWritesZero)
{
    ConfirmationClosed(kDialogConfirmTerminate, false);
    // Asks whether the value is absent. A stored 0 would make the optional non-empty and fail
    // here, which is why the checks for zero compare with 0u instead.
    EXPECT_FALSE(Option("AskTerminate"));
    EXPECT_TRUE(AsksConfirmation("AskTerminate"));
    ConfirmationClosed(kDialogConfirmTerminate, true);
    EXPECT_EQ(Option("AskTerminate"), 0u);
    EXPECT_FALSE(AsksConfirmation("AskTerminate"));
    ConfirmationClosed(kDialogConfirmExit, true);
    EXPECT_EQ(Option("AskExit"), 0u);
    // Only a DWORD 0 turns the question off.
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kOptionsKeyPath, key), 0);
    // The text "0" has the wrong registry type. It replaces the DWORD 0 written just before, and
    // the question comes back.
    ASSERT_EQ(key.SetString("AskExit", "0"), 0);
    EXPECT_TRUE(AsksConfirmation("AskExit"));
}

TEST_F(TrayMonitorTest, OptionsRoundTrip)
{
    // The fixture has cleared the key, so these are the values used when nothing is stored: 5
    // seconds and all three questions on.
    MonitorOptions defaults = ReadOptions();
    EXPECT_EQ(defaults.pollingInterval, 5u);
    EXPECT_TRUE(defaults.askTerminate && defaults.askExit && defaults.askStop);
    // The fields are the interval, askTerminate, askExit and askStop. Neighbouring flags differ,
    // so two of them swapped in reading or writing would show.
    WriteOptions({12, false, true, false});
    MonitorOptions read = ReadOptions();
    EXPECT_EQ(read.pollingInterval, 12u);
    EXPECT_FALSE(read.askTerminate);
    EXPECT_TRUE(read.askExit);
    EXPECT_FALSE(read.askStop);
    EXPECT_EQ(Option("AskStop"), 0u);
    // A field without a number leaves the stored interval.
    WriteOptions({0, true, true, true});
    EXPECT_EQ(ReadOptions().pollingInterval, 12u);
}

// The exit code depends on the query error: 2 for a general failure, 3 for denied access, 1 for a
// service that does not exist and 4 for the other error tried. Silent suppresses message 130 but
// not 126. A missing service also costs the autostart entry, while the other errors leave it.
TEST_F(TrayMonitorTest, StartChecksTheServerService)
{
    // An empty exitCode means the monitor may go on, a message of 0 that nothing is told. A
    // queryError of 0 lets the query succeed.
    struct Case {
        DWORD queryError;
        bool silent;
        std::optional<int> exitCode;
        int message;
        bool autostartAfter;
    } cases[] = {
        {0, false, std::nullopt, 0, true},
        {static_cast<DWORD>(Platform::ERROR_GEN_FAILURE), false, 2, 130, true},
        {static_cast<DWORD>(Platform::ERROR_GEN_FAILURE), true, 2, 0, true},
        {static_cast<DWORD>(Platform::ERROR_ACCESS_DENIED), false, 3, 130, true},
        {static_cast<DWORD>(Platform::ERROR_ACCESS_DENIED), true, 3, 0, true},
        {Svc::ERROR_SERVICE_DOES_NOT_EXIST, false, 1, 126, false},
        {Svc::ERROR_SERVICE_DOES_NOT_EXIST, true, 1, 126, false},
        {Svc::ERROR_SERVICE_REQUEST_TIMEOUT, false, 4, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.queryError) + (c.silent ? " silent" : ""));
        // Written anew for every row, because a row with a missing service deletes it and the next
        // one would start without an entry.
        WriteAutostartEntry("/opt/kelvo/bin/ORBStarter");
        services.At(kServerServiceName).queryError = c.queryError;
        const StartupCheck check = CheckServerService(services, c.silent, "/opt/kelvo/bin/ORBStarter");
        EXPECT_EQ(check.exitCode, c.exitCode);
        EXPECT_EQ(check.message, c.message);
        EXPECT_EQ(std::filesystem::exists(AutostartEntryPath()), c.autostartAfter);
    }
    DeleteAutostartEntry();
}

// The result lies between 1 and 99 for every text tried: empty or non-numeric input gives 1, 120
// gives 99, and 100000000000, too big for 32 bits, also gives 99 instead of wrapping round.
TEST(TrayMonitorOptions, PollingFieldIsClamped)
{
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"0", 1}, {"", 1}, {"x", 1}, {"00", 1}, {"1", 1}, {"5", 5}, {"99", 99}, {"120", 99}, {"100000000000", 99},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ClampPollingField(text), value) << '"' << text << '"';
}

// The service pack is appended when it is neither empty nor "0", so "2" gives " SP2" after the
// bracket, while DEBUG goes inside it behind the build number.
TEST(TrayMonitorAbout, VersionLine)
{
    const std::string t = MonitorString(kTextVersionTemplate);
    struct Case {
        bool debug;
        const char* sp;
        const char* line;
    } cases[] = {
        {false, "", "Version 4.0 (Build 636)"},
        {true, "", "Version 4.0 (Build 636 DEBUG)"},
        {false, "0", "Version 4.0 (Build 636)"},
        {false, "2", "Version 4.0 (Build 636) SP2"},
        {true, "1", "Version 4.0 (Build 636 DEBUG) SP1"},
    };
    for (const Case& c : cases) EXPECT_EQ(AboutVersionLine(t, 4, 0, 636, c.debug, c.sp), c.line);
    // The wording comes from the template passed in and the function supplies the numbers and the
    // suffix, so SP3 looks the same in Russian.
    EXPECT_EQ(AboutVersionLine(MonitorString(kTextVersionTemplate, kLanguageRussian), 4, 0, 636, false, "3"),
              "Версия 4.0 (сборка 636) SP3");
}

TEST(TrayMonitorStrings, EveryTextInBothLanguages)
{
    const int ids[] = {101, 102, 103, 104, 105, 107, 108, 109, 110, 111, 116, 117, 119, 120,
                       121, 122, 123, 124, 125, 126, 128, 129, 130};
    for (int id : ids) {
        EXPECT_FALSE(MonitorString(id).empty()) << id;
        // Differing from the English text shows that the Russian entry exists and that the lookup
        // has not fallen back to English.
        EXPECT_NE(MonitorString(id, kLanguageRussian), MonitorString(id)) << id;
    }
    EXPECT_EQ(MonitorString(126), "The service \"Kelvo Call Center Server\" is not registered.\n\nNOTE: This may be "
                                  "caused by incorrect installation.\n");
    // Language 1031 gets the English text for 110, and the unknown id 999 below gives an empty
    // string, so a caller gets a string in both cases.
    EXPECT_EQ(MonitorString(110, 1031), "&Manual");
    EXPECT_EQ(MonitorString(999), "");
}

} // namespace
} // namespace KELvo::Starter::Monitor::Tests
