/*
 * Reads the engine's Data text into a map of states and walks it block by block. The branch a
 * block returns picks the next state from the current one's transitions, and an identifier that
 * finds no state ends the walk. Each state has its own loop detector for the walk, judged by
 * limits the runner supplies; GreeterSettings keeps such limits in the registry.
 */
#include "Components/ServiceBlocks/Greeter/Scenario.h"

#include "Platform/Registry/Key.h"

#include <chrono>

namespace KELvo::Greeter {

namespace Reg = Platform::Registry;

namespace {

constexpr std::string_view kMinRepeatCount = "LoopDetectorMinRepeatCount";
constexpr std::string_view kMinRepeatTime = "LoopDetectorMinRepeatTime";
constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);
// MK_E_SYNTAX: the name is no block name the engine resolves.
constexpr std::int32_t kBadUrl = static_cast<std::int32_t>(0x800401E4u);

std::uint32_t ReadOr(const Reg::Key& key, std::string_view name, std::uint32_t byDefault)
{
    std::uint32_t value = 0;
    return key.QueryDword(name, value) == 0 ? value : byDefault;
}

} // namespace

std::int32_t ScenarioState::Next(std::int32_t branch) const
{
    if (branch < 0 || static_cast<std::size_t>(branch) >= transitions.size()) return kNoState;
    return transitions[static_cast<std::size_t>(branch)];
}

// Fields whose results are dropped must still be read, since each read moves the archive on to the
// next field.
Scenario Scenario::Read(std::u16string_view data)
{
    CTextArchive archive(data);
    Scenario scenario;
    archive.ReadString();
    scenario.first = archive.ReadInt();
    archive.ReadInt();
    const std::size_t count = archive.ReadCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t id = archive.ReadInt();
        ScenarioState state;
        archive.ReadString();
        archive.ReadString();
        state.url = archive.ReadString();
        state.inputs.Deserialize(archive);
        const std::size_t transitions = archive.ReadCount();
        for (std::size_t t = 0; t < transitions; ++t) state.transitions.push_back(archive.ReadInt());
        // A record numbered kNoState is dropped only once all its fields are consumed, so the next
        // record starts in the right place; emplace leaves an earlier state of the same identifier
        // untouched.
        if (id != kNoState) scenario.states.emplace(id, std::move(state));
    }
    if (scenario.states.empty()) scenario.first = kNoState;
    return scenario;
}

const ScenarioState* Scenario::Find(std::int32_t id) const
{
    if (id == kNoState) return nullptr;
    const auto it = states.find(id);
    return it == states.end() ? nullptr : &it->second;
}

bool IsConfiguredBlockUrl(std::u16string_view url)
{
    constexpr std::u16string_view kPrefix = u"KELvo.ORB:";
    return url.size() > kPrefix.size() && url.substr(0, kPrefix.size()) == kPrefix;
}

std::uint32_t TickCount(const Platform::Sync::Clock& clock)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms);
}

// The first visit only stores its tick, so eleven visits 100 ms apart give ten intervals: m_total
// 1000, m_count 10, mean 100, below the default 500, and the result is true. The mean covers all
// visits so far, not just the latest.
bool CLoopDetector::Visit(std::uint32_t tick, const LoopLimits& limits)
{
    if (m_lastVisit != 0) {
        // Unsigned subtraction survives the wrap: from 0xFFFFFFFB to 5 it gives 10.
        m_total += tick - m_lastVisit;
        ++m_count;
    }
    m_lastVisit = tick;
    // The zero test keeps a minRepeatCount of 0 from causing a division by zero on the first
    // visit.
    if (m_count < limits.minRepeatCount || m_count == 0) return false;
    return m_total / m_count < limits.minRepeatTime;
}

GreeterSettings::GreeterSettings()
{
    const LoopLimits defaults;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kGreeterSettingsKey, key, Reg::KEY_READ | Reg::KEY_WRITE) != 0)
        return;
    std::uint32_t value = 0;
    if (key.QueryDword(kMinRepeatCount, value) != 0) key.SetDword(kMinRepeatCount, defaults.minRepeatCount);
    if (key.QueryDword(kMinRepeatTime, value) != 0) key.SetDword(kMinRepeatTime, defaults.minRepeatTime);
}

LoopLimits GreeterSettings::Read() const
{
    LoopLimits limits;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kGreeterSettingsKey, key, Reg::KEY_QUERY_VALUE) != 0)
        return limits;
    limits.minRepeatCount = ReadOr(key, kMinRepeatCount, limits.minRepeatCount);
    limits.minRepeatTime = ReadOr(key, kMinRepeatTime, limits.minRepeatTime);
    return limits;
}

std::int32_t WalkScenario(const Scenario& scenario, const ScenarioRunner& runner)
{
    std::map<std::int32_t, CLoopDetector> detectors;
    std::int32_t id = scenario.first;
    const ScenarioState* state = scenario.Find(id);
    while (state) {
        // Tested before the prefix, which an empty URL would fail: a state without a block is a
        // normal end.
        if (state->url.empty()) return 0;
        if (!IsConfiguredBlockUrl(state->url)) return kBadUrl;
        const std::int32_t branch = runner.runBlock(*state);
        // Tested before the stop, so a block that fails during a stop still gives kFail.
        if (branch < 0) return kFail;
        if (runner.stopped()) return 0;
        const std::uint32_t tick = runner.clock ? TickCount(*runner.clock) : TickCount(Platform::Sync::SteadyClock::instance());
        // Noted after the block has run, so the interval between visits includes the block's own
        // running time.
        if (detectors[id].Visit(tick, runner.limits())) return runner.reportLoop(*state);
        id = state->Next(branch);
        state = scenario.Find(id);
    }
    return 0;
}

} // namespace KELvo::Greeter
