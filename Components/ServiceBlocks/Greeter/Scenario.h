// What the auto-attendant engine runs: a scenario read from the engine's Data text, the
// loop detector that ends a scenario re-entering one state too quickly, the engine's two
// settings, and the walk from state to state over the blocks the states name.
//
// Data, in archive order: a string (the editor's), the first state, a flag (the editor's),
// the number of states, and per state its identifier, two strings (the editor's), the block
// URL, the input values (a list of CInput) and the transitions (a list of next states by
// branch index).
#pragma once
#include "Components/Common/StateArchive/StateValues.h"
#include "Platform/Sync/Clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace KELvo::Greeter {

inline constexpr std::int32_t kNoState = -1;

struct ScenarioState {
    std::u16string url;
    AA::SerializedVector<AA::CInput> inputs;
    std::vector<std::int32_t> transitions;

    // The state a branch leads to, kNoState past the transitions (or for a negative branch).
    std::int32_t Next(std::int32_t branch) const;
};

struct Scenario {
    std::int32_t first = kNoState;
    std::map<std::int32_t, ScenarioState> states;

    // Reads leniently as every archive is read; of two records of one state the first is kept.
    static Scenario Read(std::u16string_view data);
    const ScenarioState* Find(std::int32_t id) const;
};

// Block URLs name a configured block ("KELvo.ORB:!{…}"); nothing else is resolved, so that
// scenario data cannot make the engine create an object of any class it names.
bool IsConfiguredBlockUrl(std::u16string_view url);

// The 32-bit millisecond tick of a clock; it wraps, and intervals are unsigned differences.
std::uint32_t TickCount(const Platform::Sync::Clock& clock);

struct LoopLimits {
    std::uint32_t minRepeatCount = 10;
    std::uint32_t minRepeatTime = 500;
};

// One state's visits within one run.
class CLoopDetector {
public:
    // Notes a completed visit at `tick`; true when the state has been re-entered at least
    // minRepeatCount times at a mean interval below minRepeatTime.
    bool Visit(std::uint32_t tick, const LoopLimits& limits);

private:
    std::uint32_t m_lastVisit = 0;
    std::uint32_t m_total = 0;
    std::uint32_t m_count = 0;
};

// The engine's settings under Applications\Greeter of the local machine: created with
// their defaults when missing or not numbers, then read again at every loop test.
class GreeterSettings {
public:
    GreeterSettings();
    // A value missing, not a REG_DWORD or unreadable counts as its default.
    LoopLimits Read() const;
};

inline constexpr std::string_view kGreeterSettingsKey =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Applications\\Greeter";

// What a walk needs of the run it belongs to.
struct ScenarioRunner {
    // Runs the state's block; its branch index, or a negative failure.
    std::function<std::int32_t(const ScenarioState&)> runBlock;
    std::function<bool()> stopped;
    std::function<LoopLimits()> limits;
    // Reports a loop in the state; its result is the walk's (0 once the event is written).
    std::function<std::int32_t(const ScenarioState&)> reportLoop;
    const Platform::Sync::Clock* clock = nullptr;
};

// Walks the scenario from its first state: 0 when it ends (no state, no block, a branch
// leading nowhere, the stop event, a loop), E_FAIL when a block fails, MK_E_SYNTAX for a
// block URL that names no configured block, or what the runner's calls raise.
std::int32_t WalkScenario(const Scenario& scenario, const ScenarioRunner& runner);

} // namespace KELvo::Greeter
