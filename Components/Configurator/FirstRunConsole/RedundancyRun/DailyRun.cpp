/*
 * Turns a task's parameter text into a time of day, and that time into the next start. RunDaily
 * and EnsureNextTask both parse first and touch neither scheduler nor program when the text is no
 * time of day. Both add through EnsureNext, under one lock for the whole process. The services
 * object supplies clock, scheduler, program start and log, so the logic here can run against
 * scripted ones.
 */
#include "Components/Configurator/FirstRunConsole/RedundancyRun/DailyRun.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Text.h"

#include <cmath>
#include <mutex>

namespace KELvo::Redundancy {

namespace fs = std::filesystem;

std::optional<DailyTime> ParseDailyTime(const std::u16string& text)
{
    // The length check forces exactly two characters after the colon: "7:05" has its colon at 1
    // and size 4, while "7:5" has size 3 and is refused.
    const auto colon = text.find(u':');
    if (colon == std::u16string::npos || colon == 0 || colon > 2 || text.size() != colon + 3)
        return std::nullopt;
    DailyTime time;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == colon)
            continue;
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
        // At most two digits reach each part, so it cannot overflow: "23" gives 2, then 23.
        int& part = i < colon ? time.hour : time.minute;
        part = part * 10 + (text[i] - u'0');
    }
    if (time.hour > 23 || time.minute > 59)
        return std::nullopt;
    return time;
}

Platform::DATE NextRunAfter(Platform::DATE now, DailyTime time)
{
    // A DATE counts days with the time as fraction, so the floor is midnight; 7:05 adds 425 / 1440
    // of a day.
    const Platform::DATE today = std::floor(now);
    Platform::DATE next = today + (time.hour * 60 + time.minute) / (24.0 * 60);
    // Equality moves on too: a run starting exactly at 7:05 must not get its successor at that
    // same moment.
    if (next <= now)
        next += 1;
    return next;
}

fs::path RedundancyProgram(const fs::path& suiteFolder)
{
    return suiteFolder / "Utils" / "Redundancy" / "kelvo-redundancy";
}

namespace {

std::string Utf8(const std::u16string& text) { return Platform::Registry::Text::Utf16ToUtf8Lossy(text); }

// The next task unless one of the name is pending. A run and a load of the block can come
// together (the first run after a start loads the block): the check and the addition are one
// step in the process, so that the two never add a task each.
bool EnsureNext(IDailyRunServices& services, const std::u16string& serviceName, const std::u16string& parameters,
                DailyTime time)
{
    static std::mutex adding;
    std::lock_guard lock(adding);
    try {
        if (services.TaskPending(serviceName))
            return true;
    } catch (const Platform::ComError& e) {
        // With no answer nothing is added, since a task of the name may already be pending.
        services.Log(std::string("The task scheduler could not be asked for the redundancy task: ") + e.what(), true);
        return false;
    }
    try {
        services.AddTask(serviceName, parameters, NextRunAfter(services.Now(), time));
        return true;
    } catch (const Platform::ComError& e) {
        services.Log("The next redundancy task \"" + Utf8(serviceName) + "\" could not be scheduled: " + e.what(), true);
        return false;
    }
}

} // namespace

bool RunDaily(IDailyRunServices& services, const std::u16string& serviceName, const std::u16string& parameters,
              const std::function<bool(int)>& stopped)
{
    const auto time = ParseDailyTime(parameters);
    if (!time) {
        services.Log("The redundancy task \"" + Utf8(serviceName) + "\" has no time of day: \"" + Utf8(parameters) + "\"",
                     true);
        return false;
    }
    // The next day's first: a run that fails or hangs still leaves tomorrow's.
    EnsureNext(services, serviceName, parameters, *time);
    const fs::path program = RedundancyProgram(services.SuiteFolder());
    const IDailyRunServices::Outcome outcome = services.RunProgram(program, stopped);
    // A stopped program also carries a status, such as 143, so the stop is tested before the
    // status is logged.
    if (!outcome.started)
        services.Log("The redundancy program " + program.string() + " could not be started", true);
    else if (outcome.stopped)
        services.Log("The redundancy program " + program.string() + " was ended as the server stops", true);
    else
        services.Log("The redundancy program " + program.string() + " ended with exit status " +
                         std::to_string(outcome.status),
                     outcome.status != 0);
    // True means the text was valid, however the program ended.
    return true;
}

bool EnsureNextTask(IDailyRunServices& services, const std::u16string& serviceName, const std::u16string& parameters)
{
    const auto time = ParseDailyTime(parameters);
    if (serviceName.empty() || !time)
        return false;
    return EnsureNext(services, serviceName, parameters, *time);
}

} // namespace KELvo::Redundancy
