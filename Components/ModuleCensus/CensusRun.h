// The ModuleCensus program: its command line, the banner, and the choice between the
// usage, the check of a report and the report itself.
#pragma once
#include "Components/ModuleCensus/CensusReport.h"

namespace KELvo::Census {

// The whole run; the exit status (0 done, 1 an error ended it, 2 bad usage).
int RunModuleCensus(int argc, char** argv, const ReportEnvironment& environment);

// The log file of a program invoked as programPath: a final ".exe" removed, ".log" added.
std::string LogFileName(const std::string& programPath);

} // namespace KELvo::Census
