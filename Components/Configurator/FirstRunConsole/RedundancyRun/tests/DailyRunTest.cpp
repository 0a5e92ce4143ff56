// The daily run over scripted services: the time of day read from the task's parameter text,
// the next run's moment, a run adding the next day's task before it starts the one program
// below the suite's folder and logging how it ended, a load adding a task only when none is
// pending; and the real program start: its exit status, a stop ending it, and a program
// that is missing.
#include "Components/Configurator/FirstRunConsole/RedundancyRun/ServerDailyRun.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

using namespace KELvo::Redundancy;
namespace fs = std::filesystem;

Platform::DATE At(int year, int month, int day, int hour, int minute)
{
    // The conversion's result is dereferenced unchecked, so the arguments must form a real
    // calendar date.
    Platform::CalendarTime time;
    time.year = year;
    time.month = month;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    return *Platform::DateFromCalendar(time);
}

TEST(DailyRunTest, TheTimeOfDayIsHoursAndTwoDigitMinutes)
{
    // Each refused text breaks one rule: "7:5" is too short, "123:00" has its colon too far right,
    // "24:00" and "7:60" are out of range, and "a:05" passes the length check but fails on its
    // digit.
    const struct {
        const char16_t* text;
        std::optional<std::pair<int, int>> time;
    } cases[] = {
        {u"7:05", std::pair{7, 5}}, {u"23:59", std::pair{23, 59}}, {u"0:00", std::pair{0, 0}}, {u"07:30", std::pair{7, 30}},
        {u"7:5", std::nullopt},     {u"24:00", std::nullopt},      {u"7:60", std::nullopt},    {u"", std::nullopt},
        {u":05", std::nullopt},     {u"7-05", std::nullopt},       {u"7:05 ", std::nullopt},   {u"123:00", std::nullopt},
        {u"a:05", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto time = ParseDailyTime(c.text);
        // Stops the test on a mismatch, so that c.time is certain to hold a value when it is read
        // below.
        ASSERT_EQ(time.has_value(), c.time.has_value()) << Platform::Utf16ToUtf8(c.text);
        if (time) {
            EXPECT_EQ(time->hour, c.time->first);
            EXPECT_EQ(time->minute, c.time->second);
        }
    }
}

TEST(DailyRunTest, TheNextRunIsTodaysWhenStillAheadElseTomorrows)
{
    EXPECT_DOUBLE_EQ(NextRunAfter(At(2027, 1, 1, 6, 0), {7, 5}), At(2027, 1, 1, 7, 5));
    // At exactly the time of day the next run is tomorrow's, which keeps a punctual run from
    // scheduling itself again.
    EXPECT_DOUBLE_EQ(NextRunAfter(At(2027, 1, 1, 7, 5), {7, 5}), At(2027, 1, 2, 7, 5));
    EXPECT_DOUBLE_EQ(NextRunAfter(At(2027, 1, 1, 7, 6), {7, 5}), At(2027, 1, 2, 7, 5));
    // Adding one day to the DATE carries over the end of the year without calendar code.
    EXPECT_DOUBLE_EQ(NextRunAfter(At(2026, 12, 31, 23, 0), {7, 5}), At(2027, 1, 1, 7, 5));
}

// Records scheduler and program calls in one list, so tests can compare their order as well as
// their content. Log lines are kept apart, and Now and SuiteFolder leave no trace.
class ScriptedRun : public IDailyRunServices {
public:
    Platform::DATE Now() override { return now; }
    bool TaskPending(const std::u16string& name) override
    {
        calls.push_back("TaskPending " + Platform::Utf16ToUtf8(name));
        return pending;
    }
    void AddTask(const std::u16string& name, const std::u16string& parameters, Platform::DATE start) override
    {
        calls.push_back("AddTask " + Platform::Utf16ToUtf8(name) + " " + Platform::Utf16ToUtf8(parameters));
        starts.push_back(start);
        // Thrown after recording, so a refused addition still shows in calls and starts.
        if (refuse) throw Platform::ComError(Platform::E_FAIL, std::string_view("scheduler down"));
    }
    fs::path SuiteFolder() override { return "/opt/kelvo"; }
    Outcome RunProgram(const fs::path& program, const std::function<bool(int)>&) override
    {
        calls.push_back("RunProgram " + program.string());
        return outcome;
    }
    void Log(const std::string& text, bool error) override { logged.push_back((error ? "error: " : "") + text); }

    // Exactly the 7:05 the tests schedule for, as when a task starts on time; the next start is
    // therefore a day later.
    Platform::DATE now = At(2027, 1, 2, 7, 5);
    bool pending = false;
    bool refuse = false;
    Outcome outcome{.started = true, .stopped = false, .status = 0};
    std::vector<std::string> calls, logged;
    std::vector<Platform::DATE> starts;
};

// Returns at once without waiting, so the real RunProgram looks again without a pause until the
// program ends.
const auto kNever = [](int) { return false; };

TEST(DailyRunTest, ARunAddsTomorrowsTaskFirstThenRunsTheProgramAndLogsHowItEnded)
{
    // The four outcomes cover each branch of the logging. The stopped case carries 143, yet its
    // line names the stop and no status.
    const struct {
        IDailyRunServices::Outcome outcome;
        const char* log;
    } cases[] = {
        {{true, false, 0}, "The redundancy program /opt/kelvo/Utils/Redundancy/kelvo-redundancy ended with exit status 0"},
        {{true, false, 2}, "error: The redundancy program /opt/kelvo/Utils/Redundancy/kelvo-redundancy ended with exit status 2"},
        {{true, true, 143}, "error: The redundancy program /opt/kelvo/Utils/Redundancy/kelvo-redundancy was ended as the server stops"},
        {{false, false, 0}, "error: The redundancy program /opt/kelvo/Utils/Redundancy/kelvo-redundancy could not be started"},
    };
    for (const auto& c : cases) {
        ScriptedRun run;
        run.outcome = c.outcome;
        EXPECT_TRUE(RunDaily(run, u"Redundancy Solution", u"7:05", kNever));
        // The whole list is compared, so this also fails if the program starts before tomorrow's
        // task is added.
        EXPECT_EQ(run.calls, (std::vector<std::string>{"TaskPending Redundancy Solution", "AddTask Redundancy Solution 7:05",
                                                        "RunProgram /opt/kelvo/Utils/Redundancy/kelvo-redundancy"}));
        ASSERT_EQ(run.starts.size(), 1u);
        // The scripted clock stands at 7:05 on 2 January, so the start falls on the 3rd.
        EXPECT_DOUBLE_EQ(run.starts[0], At(2027, 1, 3, 7, 5));
        EXPECT_EQ(run.logged, std::vector<std::string>{c.log});
    }
}

// The first run after a start loads the block, whose load adds the next task too: a task of
// the name already pending is not added again.
TEST(DailyRunTest, ARunAddsNoSecondTaskWhenOneIsPending)
{
    ScriptedRun run;
    run.pending = true;
    EXPECT_TRUE(RunDaily(run, u"Redundancy Solution", u"7:05", kNever));
    // No AddTask between the two calls: the pending task counts as tomorrow's, and the program
    // still runs.
    EXPECT_EQ(run.calls, (std::vector<std::string>{"TaskPending Redundancy Solution",
                                                    "RunProgram /opt/kelvo/Utils/Redundancy/kelvo-redundancy"}));
}

TEST(DailyRunTest, ARefusedNextTaskIsLoggedAndTheRunGoesOn)
{
    ScriptedRun run;
    run.refuse = true;
    EXPECT_TRUE(RunDaily(run, u"Redundancy Solution", u"7:05", kNever));
    // The exception from AddTask ends inside EnsureNext, and RunDaily does not look at the false
    // it returns.
    EXPECT_EQ(run.calls.back(), "RunProgram /opt/kelvo/Utils/Redundancy/kelvo-redundancy");
    // The refusal comes first, then the line on the program's exit status 0.
    ASSERT_EQ(run.logged.size(), 2u);
    EXPECT_EQ(run.logged[0], "error: The next redundancy task \"Redundancy Solution\" could not be scheduled: scheduler down (0x80004005)");
}

TEST(DailyRunTest, AParameterTextThatIsNoTimeOfDayRunsNothing)
{
    // A command line as parameter is refused like any other text without a time; nothing of it
    // reaches RunProgram.
    for (const char16_t* text : {u"", u"/bin/sh -c reboot", u"7:5"}) {
        ScriptedRun run;
        EXPECT_FALSE(RunDaily(run, u"Redundancy Solution", text, kNever));
        // Not even the scheduler is asked, because parsing comes before everything else; the one
        // log line reports the bad text.
        EXPECT_TRUE(run.calls.empty());
        ASSERT_EQ(run.logged.size(), 1u);
    }
}

TEST(DailyRunTest, ALoadAddsTheNextTaskOnlyWhenNoneIsPending)
{
    ScriptedRun run;
    // An hour before the time of day, so that today's run is still ahead, unlike the default
    // clock.
    run.now = At(2027, 1, 2, 6, 0);
    EXPECT_TRUE(EnsureNextTask(run, u"Redundancy Solution", u"7:05"));
    EXPECT_EQ(run.calls, (std::vector<std::string>{"TaskPending Redundancy Solution", "AddTask Redundancy Solution 7:05"}));
    ASSERT_EQ(run.starts.size(), 1u);
    EXPECT_DOUBLE_EQ(run.starts[0], At(2027, 1, 2, 7, 5));

    ScriptedRun pending;
    pending.pending = true;
    // True also when nothing was added: the result says that a next task is there.
    EXPECT_TRUE(EnsureNextTask(pending, u"Redundancy Solution", u"7:05"));
    EXPECT_EQ(pending.calls, std::vector<std::string>{"TaskPending Redundancy Solution"});

    ScriptedRun unnamed;
    EXPECT_FALSE(EnsureNextTask(unnamed, u"", u"7:05"));
    EXPECT_FALSE(EnsureNextTask(unnamed, u"Redundancy Solution", u"soon"));
    // One object serves both refusals, so the empty list shows that neither the empty name nor the
    // bad time got as far as the scheduler.
    EXPECT_TRUE(unnamed.calls.empty());
}

// Runs the real service class with real processes, using small shell scripts in the temporary root
// in place of the redundancy program.
class ServerDailyRunTest : public Testing::TempStateRootTest {
protected:
    fs::path Script(const std::string& body)
    {
        const fs::path path = Root() / "kelvo-redundancy";
        // The temporary stream closes at the end of this statement; a file still open for writing
        // could not be executed. The first line lets the script be started directly as a program.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string LogText()
    {
        // A log that was never written reads as an empty string.
        std::ifstream in(CServerDailyRun::LogFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    CServerDailyRun services_;
};

TEST_F(ServerDailyRunTest, TheProgramRunsToItsExitStatusWithItsOutputInTheLog)
{
    const auto outcome = services_.RunProgram(Script("echo copying; exit 3"), kNever);
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.status, 3);
    // The exact match shows that RunProgram adds no line of its own; reporting the outcome is left
    // to RunDaily.
    EXPECT_EQ(LogText(), "copying\n");
}

// The exec replaces the shell with sleep, so the signal ends the very process being waited for and
// the status comes from it. The stop callback answers true on its first call, so the test does not
// last the 600 seconds.
TEST_F(ServerDailyRunTest, AStopEndsTheProgram)
{
    // The stop has fired before the program could end by itself.
    const auto outcome = services_.RunProgram(Script("exec sleep 600"), [](int) { return true; });
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.stopped);
    // SIGTERM is 15, so 143, which tells an end by signal from an ordinary exit.
    EXPECT_EQ(outcome.status, 128 + SIGTERM);
}

TEST_F(ServerDailyRunTest, AMissingProgramIsNotStarted)
{
    // The failed spawn returns the untouched outcome, without any wait for a child.
    EXPECT_FALSE(services_.RunProgram(Root() / "missing", kNever).started);
}

} // namespace
