// The engine's walk over a scenario: reading the Data text, following branches, where a walk
// ends, the loop detector on the virtual clock (its wrap and its settings), and the block URLs
// the engine refuses.
#include "Components/ServiceBlocks/Greeter/Scenario.h"

#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace KELvo::Greeter {
namespace {

namespace Reg = Platform::Registry;
using namespace std::chrono_literals;

// E_FAIL, the one result for every failing block: both -5 and 0x80070005 come back from a walk as
// this value. The cast is needed because the unsigned literal is above the largest int32.
constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);
// MK_E_SYNTAX, the result for a URL the engine refuses before any block runs.
constexpr std::int32_t kSyntax = static_cast<std::int32_t>(0x800401E4u);

// One state record as the tests describe it. A transition's place in the list is the branch that
// takes it, and inputs is already archive text, by default a list of none.
struct StateText {
    std::int32_t id;
    std::u16string url;
    std::vector<std::int32_t> transitions;
    std::u16string inputs = u"0|";
};

// A Data text as the editor writes it.
std::u16string Data(std::int32_t first, const std::vector<StateText>& states)
{
    // The archive writes a number as its digits and a bar, and a string as its length, a bar, the
    // text and a bar. Data(1, {}) gives "8|Scenario|1|1|0|".
    CTextArchive a;
    a.WriteString(u"Scenario");
    a.WriteInt(first);
    a.WriteInt(1);
    a.WriteInt(static_cast<std::int32_t>(states.size()));
    std::u16string text = a.Text();
    for (const auto& s : states) {
        CTextArchive r;
        r.WriteInt(s.id);
        r.WriteString(u"name");
        r.WriteString(u"");
        r.WriteString(s.url);
        // The inputs are joined on as raw text, since WriteString would put a length before them.
        // That is why each record is built from two archives, one for the fields before the inputs
        // and one for the transitions after.
        text += r.Text() + s.inputs;
        CTextArchive t;
        t.WriteInt(static_cast<std::int32_t>(s.transitions.size()));
        for (auto n : s.transitions) t.WriteInt(n);
        text += t.Text();
    }
    return text;
}

// The blocks are scripted and never created, so these URLs only need the accepted form and have to
// differ from each other.
const std::u16string kBlockA = u"KELvo.ORB:!{11111111-1111-1111-1111-111111111111}";
const std::u16string kBlockB = u"KELvo.ORB:!{22222222-2222-2222-2222-222222222222}";

// Blocks that answer from a script of branches and take a set time each.
struct Walker {
    // Moves only when a block runs, by blockTime, so the time between visits is exact and no test
    // waits.
    Testing::VirtualClock clock;
    // The nth block run answers with the nth entry. After the end the last entry repeats, and an
    // empty list answers 0 each time.
    std::vector<std::int32_t> branches;
    std::chrono::milliseconds blockTime = 0ms;
    std::vector<std::u16string> ran;
    std::vector<std::u16string> loops;
    bool stopAfterFirst = false;
    LoopLimits limits;
    // When set, replaces the fixed limits, so a test can have them read from the registry.
    std::function<LoopLimits()> readLimits;

    // Reads the scenario anew and walks it to its end. What ran and loops hold is kept from call
    // to call, so a second walk on one Walker has to clear ran first, or the script and the counts
    // go on from the earlier walk.
    std::int32_t Walk(std::u16string_view data)
    {
        ScenarioRunner runner;
        runner.runBlock = [this](const ScenarioState& s) {
            ran.push_back(s.url);
            clock.advance(blockTime);
            const std::size_t i = ran.size() - 1;
            return i < branches.size() ? branches[i] : branches.empty() ? 0 : branches.back();
        };
        // Asked by the engine during the walk; it turns true once the first block has run.
        runner.stopped = [this] { return stopAfterFirst && !ran.empty(); };
        runner.limits = readLimits ? readLimits : [this] { return limits; };
        runner.reportLoop = [this](const ScenarioState& s) {
            loops.push_back(s.url);
            return 0;
        };
        runner.clock = &clock;
        return WalkScenario(Scenario::Read(data), runner);
    }
};

TEST(GreeterScenario, ReadsStatesInputsAndTransitions)
{
    // Three records for two states: 7 appears twice with different URLs, so the check below can
    // tell which one was kept.
    const auto data = Data(7, {{7, kBlockA, {8, -1}, u"1|6|Prompt|0|2|12|"}, {8, kBlockB, {}}, {7, kBlockB, {}}});
    const Scenario s = Scenario::Read(data);
    EXPECT_EQ(s.first, 7);
    ASSERT_EQ(s.states.size(), 2u);
    const ScenarioState* first = s.Find(7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->url, kBlockA) << "of two records of one state the first is kept";
    ASSERT_EQ(first->inputs.size(), 1u);
    EXPECT_EQ(first->inputs[0].Name(), u"Prompt");
    // Branch 0 is the first transition. A branch past the list or below zero gives kNoState
    // instead of reading outside it.
    EXPECT_EQ(first->Next(0), 8);
    EXPECT_EQ(first->Next(2), kNoState);
    EXPECT_EQ(first->Next(-1), kNoState);
    EXPECT_EQ(s.Find(-1), nullptr);

    EXPECT_EQ(Scenario::Read(u"").first, kNoState);
    EXPECT_EQ(Scenario::Read(u"0||5|1|0|").first, kNoState) << "no states, no first state";
    EXPECT_EQ(Scenario::Read(u"0||5|1|99999999|").states.size(), 1u) << "a count is held to the text left";
}

TEST(GreeterScenario, WhereAWalkEnds)
{
    struct Case {
        const char* what;
        std::u16string data;
        std::vector<std::int32_t> branches;
        std::int32_t result;
        // Tells apart the walks that end with 0: with 0 blocks run the walk ended before its first
        // block, with 1 or 2 after one.
        std::size_t blocksRun;
    } cases[] = {
        {"no states", Data(1, {}), {}, 0, 0},
        {"a first state that names no record", Data(2, {{1, kBlockA, {}}}), {}, 0, 0},
        {"an empty URL", Data(1, {{1, u"", {2}}, {2, kBlockA, {}}}), {}, 0, 0},
        {"a branch past the transitions", Data(1, {{1, kBlockA, {2, 2, 2}}, {2, kBlockB, {}}}), {3}, 0, 1},
        {"the last branch of three", Data(1, {{1, kBlockA, {3, 3, 2}}, {2, kBlockB, {}}, {3, kBlockA, {}}}),
         {2, 0}, 0, 2},
        {"a transition to no record", Data(1, {{1, kBlockA, {9}}}), {0}, 0, 1},
        {"a failing block", Data(1, {{1, kBlockA, {1}}}), {-5}, kFail, 1},
        {"any negative code", Data(1, {{1, kBlockA, {1}}}), {static_cast<std::int32_t>(0x80070005u)}, kFail, 1},
        {"a moniker of another kind", Data(1, {{1, u"new:{00000000-0000-0000-0000-000000000000}", {}}}), {}, kSyntax,
         0},
        {"a file moniker", Data(1, {{1, u"/etc/passwd", {}}}), {}, kSyntax, 0},
        {"the prefix alone", Data(1, {{1, u"KELvo.ORB:", {}}}), {}, kSyntax, 0},
        {"the prefix in other case", Data(1, {{1, u"kelvo.orb:!{1}", {}}}), {}, kSyntax, 0},
    };
    for (const auto& c : cases) {
        Walker run;
        run.branches = c.branches;
        // Above the default minimum of 500 ms, so the loop detector does not end any of these
        // walks.
        run.blockTime = 1000ms;
        EXPECT_EQ(run.Walk(c.data), c.result) << c.what;
        EXPECT_EQ(run.ran.size(), c.blocksRun) << c.what;
        EXPECT_TRUE(run.loops.empty()) << c.what;
    }

    Walker stopping;
    stopping.blockTime = 1000ms;
    // The state leads back to itself and is too slow for the loop detector, so only the stop can
    // end this walk.
    stopping.stopAfterFirst = true;
    EXPECT_EQ(stopping.Walk(Data(1, {{1, kBlockA, {1}}})), 0);
    EXPECT_EQ(stopping.ran.size(), 1u) << "the stop event ends the walk after the block";
}

TEST(GreeterScenario, ASelfLoopEndsAtTheTenthReentry)
{
    const auto selfLoop = Data(1, {{1, kBlockA, {1}}});
    Walker fast;
    fast.blockTime = 10ms;
    EXPECT_EQ(fast.Walk(selfLoop), 0);
    // The first visit has no interval to measure; visits 2 to 11 give ten short ones, and the
    // block of the eleventh has still run.
    EXPECT_EQ(fast.ran.size(), 11u) << "the first visit and ten re-entries";
    EXPECT_EQ(fast.loops, std::vector<std::u16string>{kBlockA});

    // Slower than the minimum time: the walk goes on until something else ends it.
    Walker slow;
    // One millisecond over the minimum, so no interval counts as short. The forty zeros lead back
    // to the state, and the 5 of run 41 lies past its single transition and ends the walk.
    slow.blockTime = 501ms;
    slow.branches = std::vector<std::int32_t>(40, 0);
    slow.branches.push_back(5);
    EXPECT_EQ(slow.Walk(selfLoop), 0);
    EXPECT_EQ(slow.ran.size(), 41u);
    EXPECT_TRUE(slow.loops.empty());

    // Two states alternating are two detectors, each re-entered every other visit.
    Walker pair;
    pair.blockTime = 10ms;
    EXPECT_EQ(pair.Walk(Data(1, {{1, kBlockA, {2}}, {2, kBlockB, {1}}})), 0);
    // The first block runs on the odd runs 1, 3 and so on to 21, which makes its tenth re-entry
    // run 21. The second has had only ten visits by then, so it is not reported.
    EXPECT_EQ(pair.ran.size(), 21u);
    EXPECT_EQ(pair.loops, std::vector<std::u16string>{kBlockA});
}

TEST(GreeterScenario, LoopDetectorCountsAcrossTheTickWrap)
{
    const LoopLimits limits{3, 500};
    CLoopDetector across;
    // 256 ms before the 32-bit tick wraps. The visits fall on 0xFFFFFF00, 0xFFFFFFC8, 0x90 and
    // 0x158; unsigned subtraction still gives 200 for the step over zero, so all three intervals
    // count as short.
    std::uint32_t tick = 0xFFFFFF00u;
    EXPECT_FALSE(across.Visit(tick, limits));
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(across.Visit(tick += 200, limits)) << i;
    EXPECT_TRUE(across.Visit(tick += 200, limits)) << "intervals of 200 ms measured across the wrap";

    CLoopDetector zero;
    const LoopLimits none{0, 500};
    EXPECT_FALSE(zero.Visit(100, none)) << "a count of 0 measures nothing on the first visit";
    EXPECT_TRUE(zero.Visit(200, none));

    CLoopDetector noTime;
    const LoopLimits never{1, 0};
    EXPECT_FALSE(noTime.Visit(100, never));
    // An interval has to be strictly below the minimum time, so a minimum of 0 turns the detector
    // off.
    EXPECT_FALSE(noTime.Visit(100, never)) << "nothing is below a minimum time of 0";
}

class GreeterSettingsTest : public Testing::TempStateRootTest {
protected:
    static Reg::Key Key()
    {
        Reg::Key key;
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kGreeterSettingsKey, key), 0);
        return key;
    }
};

TEST_F(GreeterSettingsTest, CreatedWithDefaultsAndReadAtEveryTest)
{
    {
        Reg::Key root;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kGreeterSettingsKey, root), 0);
        // A string where a number belongs, to show that the type is checked and not just the
        // presence of the value.
        ASSERT_EQ(root.SetString("LoopDetectorMinRepeatTime", "fast"), 0);
        ASSERT_EQ(root.SetDword("LoopDetectorMinRepeatCount", 3), 0);
    }
    // Constructing the settings fills in the key; the checks below look at the registry before any
    // Read.
    GreeterSettings settings;
    std::uint32_t value = 0;
    EXPECT_EQ(Key().QueryDword("LoopDetectorMinRepeatCount", value), 0);
    EXPECT_EQ(value, 3u) << "a number already there is kept";
    EXPECT_EQ(Key().QueryDword("LoopDetectorMinRepeatTime", value), 0);
    EXPECT_EQ(value, 500u) << "a value that is no number gets the default";

    Walker run;
    run.blockTime = 10ms;
    run.readLimits = [&] { return settings.Read(); };
    const auto selfLoop = Data(1, {{1, kBlockA, {1}}});
    EXPECT_EQ(run.Walk(selfLoop), 0);
    // The count of 3 kept from the registry: the first visit and three re-entries.
    EXPECT_EQ(run.ran.size(), 4u);

    // Changed and deleted while the system runs: the next test reads what is there now.
    ASSERT_EQ(Key().SetDword("LoopDetectorMinRepeatCount", 0), 0);
    run.ran.clear();
    EXPECT_EQ(run.Walk(selfLoop), 0);
    EXPECT_EQ(run.ran.size(), 2u) << "a count of 0 still needs one measured interval";
    ASSERT_EQ(Key().DeleteValue("LoopDetectorMinRepeatCount"), 0);
    run.ran.clear();
    EXPECT_EQ(run.Walk(selfLoop), 0);
    EXPECT_EQ(run.ran.size(), 11u) << "a deleted setting counts as its default";
}

TEST_F(GreeterSettingsTest, AFreshMachineGetsBothDefaults)
{
    GreeterSettings settings;
    std::uint32_t count = 0;
    std::uint32_t time = 0;
    EXPECT_EQ(Key().QueryDword("LoopDetectorMinRepeatCount", count), 0);
    EXPECT_EQ(Key().QueryDword("LoopDetectorMinRepeatTime", time), 0);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(time, 500u);
    // Removes the key while the settings object is alive; Read then has to answer without it.
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(kGreeterSettingsKey), 0);
    const LoopLimits limits = settings.Read();
    EXPECT_EQ(limits.minRepeatCount, 10u) << "the key gone: defaults";
    EXPECT_EQ(limits.minRepeatTime, 500u);
}

} // namespace
} // namespace KELvo::Greeter
