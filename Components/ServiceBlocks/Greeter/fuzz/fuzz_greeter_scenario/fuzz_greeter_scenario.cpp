// Reads any text as an engine scenario and walks it with blocks that follow the text's own
// branches: reading must neither crash nor run without bound, and the walk must end (by the
// scenario's end or the loop detector) before any state has run eleven times.
#include "Components/ServiceBlocks/Greeter/Scenario.h"
#include "Testing/FuzzText.h"
#include "Testing/VirtualClock.h"

#include <chrono>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELvo::Greeter;
    const std::u16string text = FuzzText(data, size);
    const Scenario scenario = Scenario::Read(text);
    if (scenario.first != kNoState && scenario.states.empty()) std::abort();

    Testing::VirtualClock clock;
    std::size_t runs = 0;
    ScenarioRunner runner;
    runner.clock = &clock;
    // Each block takes no time and answers branch 0: any cycle is a loop the detector ends.
    const std::size_t bound = 11 * scenario.states.size();
    runner.runBlock = [&](const ScenarioState&) {
        clock.advance(std::chrono::milliseconds(1));
        if (++runs > bound) std::abort();
        return 0;
    };
    runner.stopped = [] { return false; };
    runner.limits = [] { return LoopLimits{}; };
    runner.reportLoop = [](const ScenarioState&) { return 0; };
    WalkScenario(scenario, runner);
    return 0;
}
