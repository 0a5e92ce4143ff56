// The module object of the crash reporter process: its class table (CrashReporter, script
// 101; HardErrorHandler, script 102), its application identity (script 201) and the lock
// count whose last release sets the process's stop event.
#pragma once
#include "Components/Common/Module/Module.h"

#include <string_view>

namespace KELvo::Report {

CModule& Module();

enum class ReporterSwitch { None, RegServer, UnregServer };

// The switch of a command line (the arguments after the program's name, joined by blanks):
// from each '-' or '/' in turn the whole rest of the line is compared with the switch names
// without regard to case, so text after a switch's name spoils it and the search goes on.
ReporterSwitch FindReporterSwitch(std::string_view commandLine);

// RegServer: the application identity (its failure does not count), then the classes and
// the type library. UnregServer: the same, removing.
HRESULT RegisterReporter();
HRESULT UnregisterReporter();

} // namespace KELvo::Report
