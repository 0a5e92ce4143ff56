// The redundancy setup's machine: the configuration store's settings, the suite's folder, a
// program started apart from the console, the event log and the suite's task scheduler.
#pragma once
#include "Components/Configurator/FirstRunConsole/RedundancySetup.h"

namespace KELvo::FirstRun {

// The active object the daily task runs, by the manager's display name, and its class.
inline constexpr char16_t kRedundancyTaskUrl[] = u"KELvo.ORB:Server\\Redundancy";
inline constexpr char16_t kRedundancyRunProgId[] = u"KELvo.Redundancy.DailyRun.1";

// The task's parameter text: the daily start as "H:MM".
std::u16string RedundancyTaskParameters(const RedundancyStart& start);

// Starts the program with its arguments in a process group of its own, its standard input
// from /dev/null and its output appended to the file; a thread of this process reaps it when
// it ends. False when it could not be started.
bool StartProgramApart(const std::vector<std::string>& argv, const std::filesystem::path& output);

// The daily run's block as the configuration object Server\Redundancy, made when missing,
// with the task's name and parameter text; raises ComError (REGDB_E_CLASSNOTREG when the
// block's module is not registered, so that no object of an unknown class breaks the
// server's start).
void StoreDailyRunObject(const std::u16string& name, const std::u16string& parameters);

class CServerRedundancyServices : public IRedundancyServices {
public:
    std::string StoreConnectString() override;
    std::filesystem::path SuiteFolder() override;
    // StartProgramApart.
    bool StartProgram(const std::vector<std::string>& argv, const std::filesystem::path& output) override;
    void Log(const std::string& text) override;
    // A task of the same service name pending in the scheduler is a name taken; the daily
    // run's object is stored before the task is added.
    void AddDailyTask(const std::u16string& name, const RedundancyStart& start) override;
};

} // namespace KELvo::FirstRun
