// The redundancy's daily run, the block the suite's task scheduler runs at the time the
// redundancy wizard chose (the task's parameter text "H:MM"). The scheduler keeps a task for
// one run, so a run first adds the next day's task under the same name (unless one is
// pending already), then starts the
// redundancy program Utils/Redundancy/kelvo-redundancy below the suite's folder (that one
// program only, whatever a parameter says), waits for it under the run's stop event and logs
// how it ended. When the block is loaded, it adds the next task when none of its name is
// pending (a task due while the server was down was erased unrun).
#pragma once
#include "Platform/Com/DateTime.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace KELvo::Redundancy {

// The time of day of a task's parameter text "H:MM" (hour 0-23, two-digit minute); none for
// any other text.
struct DailyTime {
    int hour = 0, minute = 0;
};
std::optional<DailyTime> ParseDailyTime(const std::u16string& text);

// The first moment after `now` at the time of day: today's when still ahead, else the next
// day's.
Platform::DATE NextRunAfter(Platform::DATE now, DailyTime time);

// What a run works with on this computer.
class IDailyRunServices {
public:
    virtual ~IDailyRunServices() = default;
    virtual Platform::DATE Now() = 0;
    // Whether the scheduler holds a task of the service name.
    virtual bool TaskPending(const std::u16string& serviceName) = 0;
    // Adds the task; raises ComError when the scheduler refuses it.
    virtual void AddTask(const std::u16string& serviceName, const std::u16string& parameters, Platform::DATE start) = 0;
    virtual std::filesystem::path SuiteFolder() = 0;
    // Runs the program (no arguments) until it ends or `stopped` says the run is to end, when
    // the program is ended too; its exit status, or none when it could not be started.
    // `stopped` waits up to the given milliseconds and is true once the stop event fired.
    struct Outcome {
        bool started = false;
        bool stopped = false;
        int status = 0;  // the exit status, or 128 + the signal that ended it
    };
    virtual Outcome RunProgram(const std::filesystem::path& program, const std::function<bool(int)>& stopped) = 0;
    virtual void Log(const std::string& text, bool error) = 0;
};

// The redundancy program below the suite's folder.
std::filesystem::path RedundancyProgram(const std::filesystem::path& suiteFolder);

// One run of the task named `serviceName` with its parameter text: the next task when none
// of the name is pending, then the program. False when the parameter text is not a time of day (nothing is done then).
bool RunDaily(IDailyRunServices& services, const std::u16string& serviceName, const std::u16string& parameters,
              const std::function<bool(int)>& stopped);

// At load: the next task when none of the name is pending. False when the name is empty or
// the time not one of day, or the scheduler could not be asked.
bool EnsureNextTask(IDailyRunServices& services, const std::u16string& serviceName, const std::u16string& parameters);

} // namespace KELvo::Redundancy
