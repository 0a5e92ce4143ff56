// The daily run's services on the server: the suite's task scheduler, the suite's folder, the
// redundancy program started apart and waited for, and the log file
// var/log/kelvo/redundancy/daily-run.log of the state root (the program's output goes there
// too).
#pragma once
#include "Components/Configurator/FirstRunConsole/RedundancyRun/DailyRun.h"

namespace KELvo::Redundancy {

class CServerDailyRun : public IDailyRunServices {
public:
    Platform::DATE Now() override;
    bool TaskPending(const std::u16string& serviceName) override;
    void AddTask(const std::u16string& serviceName, const std::u16string& parameters, Platform::DATE start) override;
    std::filesystem::path SuiteFolder() override;
    Outcome RunProgram(const std::filesystem::path& program, const std::function<bool(int)>& stopped) override;
    void Log(const std::string& text, bool error) override;

    static std::filesystem::path LogFile();
};

} // namespace KELvo::Redundancy
