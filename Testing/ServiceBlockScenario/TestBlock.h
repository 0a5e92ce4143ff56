// A service block for tests, whose behaviour its configuration scripts: the results it
// returns run after run, whether it waits for the stop event or fires it, and what it
// writes into its parameters. Every run is logged (block name and the parameters it was
// given), so a test reads which blocks ran in which order and what they saw.
//
// Configuration (all optional but Name):
//   Name        string  the name in the log and in error texts
//   Results     string  comma-separated branches (or negative HRESULTs) of successive runs;
//                       the last one repeats; empty: 0
//   WaitForStop boolean wait until the run's stop event fires before returning
//   Takes       integer milliseconds the run waits on its stop event before returning (on
//                       the event's own clock: a virtual stop event makes it virtual time)
//   FireStop    boolean fire the run's stop event before returning
//   Writes      string  "name=value;..." strings put into the parameters before returning
// A negative result leaves error information "<Name> failed" for the thread.
#pragma once
#include "Platform/Com/Guid.h"
#include "Platform/Com/Variant.h"

#include <string>
#include <vector>

namespace Testing {

// The class, registered in the process by ServiceBlockScenario.
constexpr Platform::CLSID kTestBlockClass = Platform::MakeGuid("{6B1F3A52-7C44-4E0D-9A61-2E8F5D3C7B10}");

struct TestBlockRun {
    std::string block;
    // The parameters the run was given, as "name=text" in the bag's order; "(none)" when the
    // run had no parameters bag.
    std::vector<std::string> params;
    bool stopFiredAtStart = false;
};

// The runs of every test block since the last ClearTestBlockLog.
std::vector<TestBlockRun> TestBlockLog();
void ClearTestBlockLog();
// The names of the logged runs, in order.
std::vector<std::string> TestBlockRunNames();

// The class factory the scenario registers (one per process).
Platform::HRESULT CreateTestBlock(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace Testing
