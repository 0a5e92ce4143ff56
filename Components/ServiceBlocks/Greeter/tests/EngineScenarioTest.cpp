// The engine loaded by the active object manager out of the built module, running test
// blocks the manager loads from a throw-away configuration store by their display names.
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Components/ServiceBlocks/Greeter/GreeterBlocks.h"
#include "Testing/BlockHarness.h"
#include "Testing/FakeTapiContext.h"
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"
#include "Testing/ServiceBlockScenario/VirtualStopEvent.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace Log = Platform::EventLog;
namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

// Registry key under LocalMachine that holds the engine's settings. SetUp deletes the whole tree,
// so a LoopDetectorMinRepeatCount left by one test cannot change the loop limit in the next.
constexpr char kSettings[] =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Applications\\Greeter";

// One state as Data writes it. The result of the state's block is a zero-based index into
// transitions, whose entries are state ids: with {1, 2} a result of 1 goes on to state 2, while
// with {1, 1, 1} a result of 3 lies past the end and the run stops.
struct State {
    std::int32_t id;
    std::u16string url;
    std::vector<std::int32_t> transitions;
    // The default lets a case leave the inputs out and write just {id, url, transitions}.
    std::vector<std::pair<std::u16string, Variant>> inputs = {};
};

// The Data text of a scenario, as the editor writes it: "|"-separated, strings as length
// then characters.
std::u16string Data(std::int32_t first, const std::vector<State>& states)
{
    // Each list is preceded by its count and nothing names the fields, so their order here is the
    // format. Data(1, {}) gives "8|Scenario|1|1|0|".
    std::u16string text;
    auto integer = [&](std::int64_t n) { text += Bstr::FromUtf8(std::to_string(n)).View(), text += u"|"; };
    // The length counts UTF-16 code units without the closing bar, so an empty string becomes
    // "0||".
    auto string = [&](const std::u16string& s) { integer(static_cast<std::int64_t>(s.size())), text += s, text += u"|"; };
    string(u"Scenario");
    integer(first);
    integer(1);
    integer(static_cast<std::int64_t>(states.size()));
    for (const State& s : states) {
        integer(s.id);
        string(u"name");
        string(u"");
        string(s.url);
        integer(static_cast<std::int64_t>(s.inputs.size()));
        for (const auto& [name, value] : s.inputs) {
            string(name);
            // A tag tells the kinds of value apart: 0 before a string, 1 before an integer, so
            // Count = 7 becomes "5|Count|1|7|". Whatever is not a string is read with I4(), so
            // inputs should hold only strings and 32-bit integers.
            if (value.Type() == Platform::VT_BSTR) {
                integer(0);
                string(std::u16string(value.Str().View()));
            } else {
                integer(1);
                integer(value.I4());
            }
        }
        integer(static_cast<std::int64_t>(s.transitions.size()));
        for (auto n : s.transitions) integer(n);
    }
    return text;
}

// Makes the address by which the engine binds a block. The loop event is expected to carry the
// same text as its second insert.
std::u16string Url(const std::u16string& name) { return u"KELvo.ORB:Blocks\\" + name; }

class EngineScenarioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(kSettings);
        // The engine is only described here; the store is committed when Engine() is first called,
        // which leaves each test room to add its blocks.
        engineObject_ = s_.Object(u"Engine", u"KELvo.ServiceBlock.AA.Engine.1");
        Log::AddSink(sink_);
    }
    void TearDown() override
    {
        Log::RemoveSink(sink_);
        // The virtual clock is a local of the test that sets it, so the module must not keep the
        // pointer for later tests. Doing this here also covers a test that returns early from a
        // failed ASSERT.
        KELvo::SetModuleClock(nullptr);
    }

    // A session whose telephony context holds the given call.
    Testing::SessionResult RunEngine(const std::u16string& data,
                                     Platform::ComPtr<Testing::CFakeCall> call = Testing::CFakeCall::Make(u"Line"))
    {
        // Both bags are new for each run, while the engine object is shared by all runs of a test.
        // The scenario travels in the parameters, the call in the session.
        auto params = Testing::ServiceBlockScenario::NewBag();
        Testing::ServiceBlockScenario::Put(params.Get(), u"Data", Variant(Bstr(data)));
        auto session = Testing::ServiceBlockScenario::NewBag();
        Testing::ServiceBlockScenario::Put(session.Get(), u"TAPIContext", Testing::CFakeTapiContext::Make(call)->AsVariant());
        return s_.Run(Engine().Get(), params, nullptr, session);
    }
    // Commits and loads on first use, then returns the same engine. Test blocks must be described
    // before the first call, since later calls do not commit again. The check of engine_ takes no
    // lock, so the first call must not race with another.
    Platform::ComPtr<KELvo::IWorkingObjectPool> Engine()
    {
        if (!engine_) {
            s_.Commit();
            engine_ = s_.Load(u"Engine");
        }
        return engine_;
    }
    std::vector<Log::EventEntry> LoopEvents() const
    {
        std::vector<Log::EventEntry> found;
        for (const auto& e : sink_->Entries())
            if (e.source == "Greeter" && e.id == 0xC0040100u) found.push_back(e);
        return found;
    }

    // Declared before engine_ so that it is destroyed after it: the engine is released while the
    // scenario that loaded it still exists.
    Testing::ServiceBlockScenario s_{{KELVO_GREETER_MODULE}};
    Testing::ConfigObject engineObject_;
    Platform::ComPtr<KELvo::IWorkingObjectPool> engine_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
};

TEST_F(EngineScenarioTest, StatesRunByBranchUntilOneLeadsNowhere)
{
    s_.TestBlock(u"A", u"3");
    s_.TestBlock(u"B", u"1");
    // A negative block result ends the run as a failure, and the run returns E_FAIL rather than
    // the block's own number.
    s_.TestBlock(u"Fails", u"-2147024809");
    struct Case {
        const char* what;
        std::u16string data;
        HRESULT result;
        std::vector<std::string> ran;
    } const cases[] = {
        {"no states", Data(1, {}), 0, {}},
        {"an empty URL", Data(1, {{1, u"", {2}}}), 0, {}},
        {"branch 3 of three", Data(1, {{1, Url(u"A"), {1, 1, 1}}}), 0, {"A"}},
        {"on to the branch's state", Data(1, {{1, Url(u"B"), {1, 2}}, {2, Url(u"A"), {}}}), 0, {"B", "A"}},
        {"a negative result", Data(1, {{1, Url(u"Fails"), {1}}}), Platform::E_FAIL, {"Fails"}},
        {"a URL that names no configured block", Data(1, {{1, u"clsid:6B1F3A52-7C44-4E0D-9A61-2E8F5D3C7B10", {}}}),
         static_cast<HRESULT>(0x800401E4u), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one engine and one block log, so without this the names from earlier
        // cases would be counted in this one.
        Testing::ClearTestBlockLog();
        EXPECT_EQ(RunEngine(c.data).hr, c.result);
        EXPECT_EQ(Testing::TestBlockRunNames(), c.ran);
    }
}

TEST_F(EngineScenarioTest, InputValuesReachTheBlockInAParameterObject)
{
    s_.TestBlock(u"A", u"0");
    // The block returns 0 but the state has no transitions, so it runs just once. The log is
    // expected to show the inputs in the order in which they were written.
    EXPECT_EQ(RunEngine(Data(1, {{1, Url(u"A"), {}, {{u"Greeting", Variant(Bstr(u"hello"))}, {u"Count", Variant(std::int32_t{7})}}}})).hr, 0);
    const auto log = Testing::TestBlockLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].params, (std::vector<std::string>{"Greeting=hello", "Count=7"}));
}

TEST_F(EngineScenarioTest, ASelfLoopEndsAtItsTenthReentryWithOneEvent)
{
    // Result 0 picks the first transition, which is state 1 itself, so only the loop detector can
    // end this run.
    s_.TestBlock(u"Loop", u"0");
    const std::u16string data = Data(1, {{1, Url(u"Loop"), {1}}});
    const auto line = Testing::CFakeCall::Make(u"Line");
    // The address has to be set before the run because the event names the scenario by it.
    line->Address().SetDialableAddress(u"2001");
    EXPECT_EQ(RunEngine(data, line).hr, 0);
    EXPECT_EQ(Testing::TestBlockRunNames().size(), 11u); // the first visit and ten re-entries
    const auto events = LoopEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, Log::EventType::Error);
    EXPECT_EQ(events[0].inserts, (std::vector<std::string>{"2001", "KELvo.ORB:Blocks\\Loop"}));
    EXPECT_NE(events[0].text.find("Infinite loop detected in Auto Attendant Scenario 2001."), std::string::npos)
        << events[0].text;
    sink_->Clear();

    // With the count at 0 the first visit measures nothing and nothing divides by zero.
    Reg::Key key;
    // The engine from the first run stays loaded, so this value can only take effect if the
    // settings are read again after loading.
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kSettings, key), 0);
    ASSERT_EQ(key.SetDword("LoopDetectorMinRepeatCount", 0), 0);
    Testing::ClearTestBlockLog();
    RunEngine(data, line);
    EXPECT_EQ(Testing::TestBlockRunNames().size(), 2u); // the first re-entry already loops
    // A setting deleted while the engine runs is read as its default again.
    key.DeleteValue("LoopDetectorMinRepeatCount");
    Testing::ClearTestBlockLog();
    RunEngine(data, line);
    EXPECT_EQ(Testing::TestBlockRunNames().size(), 11u);
}

// The engine made in process on the virtual clock, its blocks still bound through the
// manager: a state re-entered every 600 ms is no loop, one re-entered every 400 ms is.
TEST_F(EngineScenarioTest, OnlyAStateReenteredFasterThanTheMinimumTimeLoops)
{
    // With 600 ms the block's own results end the run: twelve zeros re-enter the state and the 1
    // in thirteenth place leaves it. With 400 ms the detector stops it after 11 runs, before those
    // results are used up.
    const struct {
        std::int32_t takes;
        std::size_t runs, events;
    } cases[] = {{600, 13, 0}, {400, 11, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.takes);
        const std::u16string name = u"Takes" + Platform::Utf8ToUtf16(std::to_string(c.takes));
        auto block = s_.TestBlock(name, u"0,0,0,0,0,0,0,0,0,0,0,0,1"); // branch 1 leads nowhere
        s_.Set(block, u"Takes", Variant(c.takes));
    }
    // This test never calls Engine(), so it has to commit the blocks itself.
    s_.Commit();
    Testing::VirtualClock clock;
    KELvo::SetModuleClock(&clock);
    Testing::BlockHarness<KELvo::Greeter::CAAEngineBlock> engine;
    ASSERT_EQ(engine.loaded, Platform::S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.takes);
        Testing::ClearTestBlockLog();
        sink_->Clear();
        const std::u16string name = u"Takes" + Platform::Utf8ToUtf16(std::to_string(c.takes));
        auto params = Testing::ServiceBlockScenario::NewBag();
        Testing::ServiceBlockScenario::Put(params.Get(), u"Data", Variant(Bstr(Data(1, {{1, Url(name), {1}}}))));
        auto session = Testing::ServiceBlockScenario::NewBag();
        auto call = Testing::CFakeCall::Make(u"Line");
        call->Address().SetDialableAddress(u"2001");
        Testing::ServiceBlockScenario::Put(session.Get(), u"TAPIContext", Testing::CFakeTapiContext::Make(call)->AsVariant());
        auto stop = Testing::CVirtualStopEvent::Make(clock);
        // The clock serves both cases and its count of sleeps keeps growing, so each case waits
        // relative to the count at its start.
        const auto sleeps = clock.sleepsBegun();
        // The run blocks on virtual time, which only this thread moves on, so it needs a thread of
        // its own.
        auto run = std::async(std::launch::async, [&] {
            return engine.Runner()->Run(Testing::ServiceBlockScenario::NewBag().Get(), session.Get(), params.Get(),
                                        stop.Get());
        });
        for (std::size_t n = 1; n <= c.runs; ++n) {
            // Time may move only once the block of visit n is asleep. An earlier advance would
            // pass before the sleep began, and the block would then wait for time that nobody
            // adds.
            ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + n));
            clock.advance(std::chrono::milliseconds(c.takes));
        }
        ASSERT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
        EXPECT_EQ(run.get(), 0);
        EXPECT_EQ(Testing::TestBlockRunNames().size(), c.runs);
        EXPECT_EQ(LoopEvents().size(), c.events);
    }
}

// Checks that two runs of the same scenario, overlapping on one engine, both return 0 and that
// each runs the block once.
TEST_F(EngineScenarioTest, TwoSessionsMakeOneCacheEntry)
{
    s_.TestBlock(u"A", u"0");
    const std::u16string data = Data(1, {{1, Url(u"A"), {}}});
    // Loads the engine before the second thread starts, as both threads would otherwise commit and
    // load it at the same time.
    Engine();
    std::thread other([&] { EXPECT_EQ(RunEngine(data).hr, 0); });
    EXPECT_EQ(RunEngine(data).hr, 0);
    other.join();
    EXPECT_EQ(Testing::TestBlockRunNames().size(), 2u);
}

} // namespace
