// The module object of the scheduler process: its class table (TaskScheduler alone, script
// 101), the program's own registration (script 100: the program's application id; script
// 102: the suite's component category, kept on unregistration) and the lock count whose last release sets the process's stop
// event. The program has no message table: its errors carry the system's texts.
#pragma once
#include "Components/Common/Module/Module.h"

#include <string_view>

namespace KELvo::Scheduler {

CModule& Module();

// The switches of the program's command line.
enum class SchedulerSwitch { None, RegServer, UnregServer };

// The switch of a command line (the arguments after the program's name, joined by blanks):
// from each '-' or '/' in turn, the rest of the line is compared with the switch names
// without regard to case, so text after a switch's name spoils it and the search goes on.
SchedulerSwitch FindSchedulerSwitch(std::string_view commandLine);

// RegServer: scripts 102 and 100, then the class. UnregServer: script 100 removed, then the
// class.
HRESULT RegisterScheduler();
HRESULT UnregisterScheduler();

} // namespace KELvo::Scheduler
