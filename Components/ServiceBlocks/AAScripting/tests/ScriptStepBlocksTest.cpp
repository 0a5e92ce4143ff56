// The scripting action and run-in-parallel blocks loaded from the store by the manager: the
// branch a run takes (transitions, returned codes, the three ways to quit), the block's
// library and named entries, the run-time members, script errors with their events in
// English and Russian, the session's stop, many runs at once, the parallel run and its stop
// event, and the module's registration.
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Object.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/Format.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <memory>
#include <thread>

namespace KELvo::ScriptStep::Tests {
namespace {

namespace Log = Platform::EventLog;
namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Testing::ConfigObject;
using Testing::ServiceBlockScenario;

// Has to equal kEventSource of the blocks: Events and Russian skip entries of other sources, so a
// differing name would make every event check see an empty list.
constexpr char kSource[] = "Auto Attendant Scripting Action";
constexpr char16_t kAction[] = u"KELvo.ServiceBlock.AA.Scripting.1";
constexpr char16_t kParallel[] = u"KELvo.ServiceBlock.AA.RunInParallel.1";

// The block's library: a JScript function and a VBScript one every action can call.
constexpr char16_t kLibrary[] = u"<job>\n<script language=\"JScript\">function Twice(n) { return 2 * n; }</script>\n"
                                u"<script language=\"VBScript\">Function Thrice(n)\nThrice = 3 * n\nEnd Function</script>\n"
                                u"</job>\n";

using Params = std::vector<std::pair<const char16_t*, Variant>>;

// Each test gets a fresh scenario with both modules and a fresh memory sink, so events and stored
// objects of one test do not reach the next.
class ScriptStepTest : public ::testing::Test {
protected:
    // The sink is added after the scenario is built, so it does not collect what building it might
    // log.
    void SetUp() override
    {
        s_ = std::make_unique<ServiceBlockScenario>(std::vector<std::string>{KELVO_SCRIPTING_MODULE, KELVO_SCRIPT_STEP_MODULE});
        Log::AddSink(sink_);
    }
    void TearDown() override
    {
        // Taken out before the scenario goes, so that events logged during its teardown no longer
        // reach the sink.
        Log::RemoveSink(sink_);
        s_.reset();
    }
    ServiceBlockScenario& S() { return *s_; }

    // The block's own Script property holds the library; the script of an action comes with the
    // parameters of a run. The entries of more are set last and so can replace the library, as
    // LoadFailuresOfTheLibrary does with its broken package. Callers commit the store before they
    // load the block.
    ConfigObject Action(const std::u16string& name, const Params& more = {})
    {
        ConfigObject block = S().Object(name, kAction);
        S().Set(block, u"Script", Variant(kLibrary));
        for (const auto& [property, value] : more) S().Set(block, property, value);
        return block;
    }
    static ComPtr<Platform::IDispatchEx> Bag(const Params& params)
    {
        auto bag = ServiceBlockScenario::NewBag();
        for (const auto& [name, value] : params) ServiceBlockScenario::Put(bag.Get(), name, value);
        return bag;
    }
    // The events of the module's source, as "0x<id> <type>: <English text>".
    std::vector<std::string> Events()
    {
        std::vector<std::string> events;
        for (const Log::EventEntry& e : sink_->Entries()) {
            if (e.source != kSource) continue;
            char head[48];
            std::snprintf(head, sizeof head, "0x%08X %s: ", e.id, Log::EventTypeName(e.type));
            events.push_back(head + e.text);
        }
        return events;
    }
    // The last event's text in Russian.
    std::string Russian()
    {
        // Walks from the newest entry back and formats the first one of the module's source. The
        // text is not taken from the entry: the pattern is read from the module's own message
        // table for language 1049, Russian, and filled with the entry's inserts. This shows that
        // the translated message exists and that the same inserts fit it.
        const auto entries = sink_->Entries();
        for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
            if (e->source != kSource) continue;
            const auto pattern = Log::LoadMessage(Log::FindModule(KELVO_SCRIPT_STEP_MODULE), e->id, 1049);
            if (!pattern) return "(no text)";
            std::vector<Log::Insert> inserts(e->inserts.begin(), e->inserts.end());
            std::string out;
            EXPECT_EQ(Log::FormatText(*pattern, inserts, &out), Platform::S_OK);
            return out;
        }
        return "(no event)";
    }

    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();

private:
    std::unique_ptr<ServiceBlockScenario> s_;
};

// Checks that a run's result is derived from the branch value and, when the parameters hold them,
// from Transitions and ReturnBranchCode. The rows also cover the library's functions, the named
// entries and the members of the run-time object.
TEST_F(ScriptStepTest, TheBranchValueBecomesTheActionsTransition)
{
    struct Case {
        const char* name;
        std::u16string script, language;
        Params more;
        // What Run returns: 0 when no branch applies, otherwise the branch or the transition found
        // for it. A plain HRESULT comparison is enough because these are small non-negative
        // numbers.
        HRESULT expected;
        Variant returned; // ReturnedBranch afterwards
    };
    // An empty Variant: ReturnedBranch must stay unset unless ReturnBranchCode is true.
    const Variant none;
    // Transitions holds a count and then the codes, separated by bars. A match gives the code's
    // position counted from 1, plus 1: with 3|10|20|30| a Branch of 20 is the second code and
    // gives 3, while 10 gives 2 and the unlisted 40 gives 0. The added 1 leaves the result 1 to
    // script errors. In "2| +5" the second code is absent and reads as 0, so Branch 0 gives 3; a
    // code below the 32-bit range is taken as the lowest value, so -2147483648 matches the second
    // code there and also gives 3.
    const Case cases[] = {
        {"nothing set", u"", u"JScript", {}, 0, none},
        {"Branch without transitions", u"Branch = 7;", u"JScript", {}, 7, none},
        {"20 of 10|20|30", u"Branch = 20;", u"JScript", {{u"Transitions", Variant(u"3|10|20|30|")}}, 3, none},
        {"10 of 10|20|30, no last bar", u"Kelvo.Branch = 10;", u"JScript", {{u"Transitions", Variant(u"3|10|20|30")}}, 2, none},
        {"40 of 10|20|30", u"Branch = 40;", u"JScript", {{u"Transitions", Variant(u"3|10|20|30|")}}, 0, none},
        {"count 0", u"Branch = 0;", u"JScript", {{u"Transitions", Variant(u"0|")}}, 0, none},
        {"codes missing read 0", u"Branch = 0;", u"JScript", {{u"Transitions", Variant(u"2| +5")}}, 3, none},
        {"codes beyond the range", u"Branch = -2147483648;", u"JScript", {{u"Transitions", Variant(u"2|99999999999|-99999999999|")}}, 3,
         none},
        {"empty transitions", u"Branch = 6;", u"JScript", {{u"Transitions", Variant(u"")}}, 6, none},
        {"ReturnBranchCode", u"Branch = 5;", u"JScript", {{u"ReturnBranchCode", Variant(true)}, {u"Transitions", Variant(u"1|5|")}}, 0,
         Variant(std::int32_t{5})},
        {"ReturnBranchCode false", u"Branch = 5;", u"JScript", {{u"ReturnBranchCode", Variant(false)}}, 5, none},
        {"WScript.Quit over Branch", u"Branch = 2; WScript.Quit(4); Branch = 3;", u"JScript", {}, 4, none},
        {"Kelvo.Quit", u"Quit(3); Branch = 1;", u"JScript", {}, 3, none},
        {"the library's functions", u"Branch = Twice(3) + Thrice(1);", u"JScript", {}, 9, none},
        {"a VBScript action", u"Branch = Thrice(Twice(1))\nWScript.Echo \"x\"", u"VBScript", {}, 6, none},
        {"a package action", u"<job><script>Branch = Twice(4);</script></job>", u"", {}, 8, none},
        {"named entries", u"Branch = GetValue('Greeting') == 'Hello' && GetValue('Number') == 12 ? 1 : 2;", u"JScript", {}, 1, none},
        {"unknown entry", u"try { GetValue('Missing'); } catch (e) { Branch = e.number == -2147024809 ? 1 : 2; }", u"JScript", {}, 1,
         none},
        {"GetActiveObject of a number", u"try { GetActiveObject('Number'); } catch (e) { Branch = e.number == -2147352571 ? 1 : 2; }",
         u"JScript", {}, 1, none},
        {"an active object entry", u"Branch = GetActiveObject('Block') != null ? 1 : 2;",
         u"JScript", {}, 1, none},
        {"RunServiceBlock", u"Branch = RunServiceBlock('Five', Params);", u"JScript", {}, 5, none},
        {"RunServiceBlock of a failing block", u"RunServiceBlock('Failing', Params); Branch = 1;", u"JScript", {}, 1, none},
        {"RunServiceBlock of no entry", u"try { RunServiceBlock('None', Params); } catch (e) { Branch = e.number == -2147024809 ? 1 : 2; }",
         u"JScript", {}, 1, none},
        {"ReadSetting leaves the result", u"Branch = typeof ReadSetting('x', 5) == 'undefined' ? 1 : 2; WriteSetting('x', 1);",
         u"JScript", {}, 1, none},
        {"FormatMessage", u"try { FormatMessage('Scripting', 1, 1033); } catch (e) { Branch = e.number == -2147467263 ? 1 : 2; }",
         u"JScript", {}, 1, none},
        {"IsStopEnabled", u"var a = IsStopEnabled; IsStopEnabled = false; Branch = a && !IsStopEnabled ? 1 : 2;", u"JScript", {}, 1,
         none},
        {"events of the script", u"ReportEventlogMessage('careful', true); ReportEventlogMessage('fine', false);", u"JScript", {}, 0,
         none},
    };
    // Value_Greeting refers to this string object instead of holding text itself, so the
    // comparison with 'Hello' in the script holds only if GetValue leads to the object's Value.
    ConfigObject greeting = S().Object(u"Greeting", u"KELvo.ORB.Value.String.1");
    S().Set(greeting, u"Value", Variant(u"Hello"));
    // The second argument is the result the test block returns: 5 here, which RunServiceBlock
    // hands to the script as its value. The failing block returns a negative number, and its row
    // expects the script to carry on to its next statement.
    ConfigObject five = S().TestBlock(u"Five", u"5");
    ConfigObject failing = S().TestBlock(u"Failing", u"-2147467259");
    // The part behind the prefix is the name a script uses: Value_Number is read with
    // GetValue('Number') and ServiceBlock_Five is run as 'Five'. Value_ has nothing behind its
    // prefix, and the block must still load with it. Five is entered under two prefixes, once to
    // be run and once to be fetched with GetActiveObject.
    Action(u"Action", {{u"Value_Greeting", ServiceBlockScenario::Ref(greeting)},
                       {u"Value_Number", Variant(std::int32_t{12})},
                       {u"Value_", Variant(u"not collected")},
                       {u"ServiceBlock_Five", ServiceBlockScenario::Ref(five)},
                       {u"ActiveObject_Block", ServiceBlockScenario::Ref(five)},
                       {u"ServiceBlock_Failing", ServiceBlockScenario::Ref(failing)},
                       {u"UseRegen", Variant(std::int32_t{1})}});
    S().Commit();
    // Every case runs on this one loaded block, so anything a run left behind would show in a
    // later one. The last case sets no Branch and expects 0, right after a run that ended with 1.
    auto pool = S().Load(u"Action");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Params params = c.more;
        params.emplace_back(u"Script", Variant(Bstr(c.script)));
        // A package carries its script in its own markup, so its row has no language and the
        // property is left out altogether instead of being set to an empty string.
        if (!c.language.empty()) params.emplace_back(u"Language", Variant(Bstr(c.language)));
        auto r = S().Run(pool.Get(), Bag(params));
        EXPECT_EQ(r.hr, c.expected) << r.error;
        EXPECT_EQ(ServiceBlockScenario::Get(r.params.Get(), u"ReturnedBranch"), c.returned);
    }
    // Checked once after all cases, so it also proves that the others log nothing, including those
    // whose script catches an error and the one that runs the failing block. The flag of
    // ReportEventlogMessage picks the event: true gives the warning, false the information.
    EXPECT_EQ(Events(), (std::vector<std::string>{"0x80040487 warning: careful", "0x40040488 information: fine"}));
}

// Each kind of script failure must give the result 1 and exactly one warning of its own id:
// 0xC0040480 at run time, 0xC0040482 for syntax, 0xC0040485 for a missing file and 0xC0040486 when
// the script cannot be set up.
TEST_F(ScriptStepTest, ScriptErrorsTakeTheErrorWayWithTheirEvents)
{
    Testing::TempDirectory dir;
    const std::string jsFile = (dir.Path() / "action.js").string();
    // The variable a is declared but has no value, so the assignment to a.x fails on the third
    // line, after Branch was already set to 2. The run must still return 1: an error outweighs the
    // branch chosen before it. The temporary stream closes at the end of the statement, so the
    // file is complete before a run reads it.
    std::ofstream(jsFile) << "Branch = 2;\nvar a;\na.x = 1;\n";
    const std::string missing = (dir.Path() / "missing.js").string();
    struct Case {
        const char* name;
        Params params;
        std::string english, russian; // "" : no event
    };
    // An empty ScriptFile in the parameters is an error even with a usable Script beside it. The
    // block's library differs here: with an empty ScriptFile it loads from Script, as
    // LoadFailuresOfTheLibrary checks.
    const Case cases[] = {
        {"a run-time error in a file", {{u"ScriptFile", Variant(Bstr::FromUtf8(jsFile))}},
         "0xC0040480 warning: Script execution error: \r\r\n" + jsFile + " \r\r\nnumber:800a1005",
         "Ошибка во время выполнения скрипта: \r\r\n" + jsFile + " \r\r\nкод:800a1005"},
        {"a syntax error", {{u"Script", Variant(u"\nvar = ;")}, {u"Language", Variant(u"JScript")}},
         "0xC0040482 warning: Script compilation error: \r\r\nKelvo_Named_Script_Item0 \r\r\nnumber: 800a1004",
         "Ошибка компиляции скрипта: \r\r\nKelvo_Named_Script_Item0 \r\r\nкод:800a1004"},
        {"a missing file", {{u"ScriptFile", Variant(Bstr::FromUtf8(missing))}},
         "0xC0040485 warning: Cannot execute script " + missing + ". Script file was not found. ",
         "Невозможно выполнить скрипт " + missing + ". Файл скрипта не найден. \r\n"},
        {"an empty ScriptFile", {{u"ScriptFile", Variant(u"")}, {u"Script", Variant(u"Branch = 2;")}},
         "0xC0040486 warning: Script initialization error.\r\n", "Ошибка инициализации скрипта.\r\n"},
        {"a .vbe file", {{u"ScriptFile", Variant(Bstr::FromUtf8((dir.Path() / "action.vbe").string()))}},
         "0xC0040486 warning: Script initialization error.\r\n", "Ошибка инициализации скрипта.\r\n"},
        {"an unknown language", {{u"Script", Variant(u"x")}, {u"Language", Variant(u"PerlScript")}},
         "0xC0040486 warning: Script initialization error.\r\n", "Ошибка инициализации скрипта.\r\n"},
    };
    // The file has to exist, or the .vbe case could end as a missing file with 0xC0040485 instead
    // of the initialization error it expects.
    std::ofstream((dir.Path() / "action.vbe").string()) << "x = 1\n";
    Action(u"Action");
    S().Commit();
    auto pool = S().Load(u"Action");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the count of one below belongs to this run alone.
        sink_->Clear();
        auto r = S().Run(pool.Get(), Bag(c.params));
        // A failed script is reported as the positive result 1, not as a failed HRESULT. Matched
        // transitions start at 2, so the two cannot be confused.
        EXPECT_EQ(r.hr, 1);
        const auto events = Events();
        ASSERT_EQ(events.size(), 1u);
        // Only the beginning is compared; the rest of the message is left open, and the whole text
        // is printed when the beginning differs.
        EXPECT_EQ(events[0].substr(0, c.english.size()), c.english) << events[0];
        EXPECT_EQ(Russian().substr(0, c.russian.size()), c.russian);
    }
    // The line of the run-time error: line 3 of the file.
    sink_->Clear();
    S().Run(pool.Get(), Bag({{u"ScriptFile", Variant(Bstr::FromUtf8(jsFile))}}));
    ASSERT_EQ(sink_->Entries().size(), 1u);
    EXPECT_EQ(sink_->Entries()[0].inserts[2], "3");
}

// Covers a library that is absent, one that does not compile and one whose ScriptFile is empty;
// the first two must fail the load and log one event each.
TEST_F(ScriptStepTest, LoadFailuresOfTheLibrary)
{
    // Made without the Action helper, so the block has neither Script nor ScriptFile.
    S().Object(u"Empty", kAction);
    Action(u"Syntax", {{u"Script", Variant(u"<job>\n<script>\nvar = ;</script></job>")}});
    Action(u"EmptyFile", {{u"ScriptFile", Variant(u"")}});
    S().Commit();
    std::string error;
    EXPECT_TRUE(Platform::FAILED(S().TryLoad(u"Empty", &error)));
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    // rfind with position 0 looks for the text at the very start, so a result of 0 means the event
    // begins with it. The error text TryLoad returned is built into the expected event, so the
    // caller and the log must tell of the same failure.
    EXPECT_EQ(events[0].rfind("0xC0040486 warning: Script initialization error.\r\n" + error + ". \r\nnumber: -", 0), 0u)
        << events[0] << " / " << error;
    sink_->Clear();
    EXPECT_EQ(S().TryLoad(u"Syntax"), Platform::E_FAIL);
    events = Events();
    ASSERT_EQ(events.size(), 1u);
    // A library that does not compile has its own id and is logged as an error, while the same
    // mistake in an action's script is the warning 0xC0040482.
    EXPECT_EQ(events[0].rfind("0xC0040481 error: Library Script error:  \r\r\nKelvo_Named_Script_Item0 \r\r\nnumber:800a1004", 0),
              0u)
        << events[0];
    EXPECT_EQ(sink_->Entries()[0].inserts[2], "3"); // the package's line
    sink_->Clear();
    EXPECT_EQ(S().TryLoad(u"EmptyFile"), Platform::S_OK); // falls back to Script
    EXPECT_TRUE(Events().empty());
}

TEST_F(ScriptStepTest, TheSessionsStopEndsARunAndManyRunsGoOnAtOnce)
{
    Action(u"Action");
    S().Commit();
    auto pool = S().Load(u"Action");
    // A stop fired before the run: nothing runs.
    auto stopped = ServiceBlockScenario::NewEvent();
    stopped->Fire();
    auto early = S().Run(pool.Get(), Bag({{u"Script", Variant(u"Params.ran = 1; Branch = 2;")}, {u"Language", Variant(u"JScript")}}),
                         stopped);
    // The script would have given 2, so 0 already speaks against a run; the empty ran entry below
    // confirms that not even its first statement was carried out.
    EXPECT_EQ(early.hr, 0);
    EXPECT_TRUE(ServiceBlockScenario::Get(early.params.Get(), u"ran").IsEmpty());

    // Runs at once, every other one looping until its stop; a script that turns stopping off
    // runs on until it turns it on again.
    const std::u16string looping = u"Branch = 2; Params.started = 1; while (true) {}";
    // Both scripts set started last before they loop, so once the test sees it, Branch has its
    // value and, in this script, stopping is already off. The script leaves its loop when the
    // event is fired, sets Branch to 4 and turns stopping on, which has to end it there: the
    // expected result is 4, not 5.
    const std::u16string late = u"Branch = 3; IsStopEnabled = false; Params.started = 1; while (!StopEvent.IsFired) {}"
                                u" Branch = 4; IsStopEnabled = true; Branch = 5;";
    constexpr int kSessions = 8;
    std::vector<std::thread> sessions;
    // Sized before the threads start: each thread writes its own element, and the vector does not
    // reallocate, so no lock is needed.
    std::vector<Testing::SessionResult> results(kSessions);
    std::vector<ComPtr<Platform::IDispatchEx>> bags;
    std::vector<ComPtr<IEventObject>> stops;
    // Sessions 1 and 5 loop, 3 and 7 turn stopping off, and the even ones call the library's
    // Twice. All bags and events are made before the first thread starts, because the threads
    // index these vectors while they run.
    for (int i = 0; i < kSessions; ++i) {
        const std::u16string script = i % 4 == 1 ? looping : i % 4 == 3 ? late : u"Branch = Twice(" + Platform::Utf8ToUtf16(std::to_string(i)) + u");";
        bags.push_back(Bag({{u"Script", Variant(Bstr(script))}, {u"Language", Variant(u"JScript")}}));
        stops.push_back(ServiceBlockScenario::NewEvent());
    }
    for (int i = 0; i < kSessions; ++i)
        sessions.emplace_back([&, i] {
            // Even sessions run three times on the same pool to overlap with the long ones. An odd
            // session runs once, since its event stays fired and a further run would end before
            // its script began.
            for (int round = 0; round < 3 && i % 2 == 0; ++round) results[i] = S().Run(pool.Get(), bags[i], stops[i]);
            if (i % 2) results[i] = S().Run(pool.Get(), bags[i], stops[i]);
        });
    for (int i = 1; i < kSessions; i += 2) {
        // The wait is needed: a stop fired before the script has begun would keep it from running,
        // and the session would return 0 instead of 2 or 4.
        ASSERT_TRUE(Testing::Eventually([&] { return !ServiceBlockScenario::Get(bags[i].Get(), u"started").IsEmpty(); }));
        stops[i]->Fire();
    }
    for (auto& t : sessions) t.join();
    // An even session i gives Twice(i), so session 6 gives 12. A looping session gives 2, the
    // Branch it had set when it was stopped: a stop ends the script but keeps its branch.
    for (int i = 0; i < kSessions; ++i) EXPECT_EQ(results[i].hr, i % 4 == 1 ? 2 : i % 4 == 3 ? 4 : 2 * i) << i;
    // Ending a script by its stop is not a script error, so the log must stay empty.
    EXPECT_TRUE(Events().empty());
}

// The block must return 0 without waiting for its target and leave an event in the parameters as
// ParallelRunStopEvent, through which the test follows the background run.
TEST_F(ScriptStepTest, RunInParallelStartsTheBlockAndSignalsItsEnd)
{
    ConfigObject waiting = S().TestBlock(u"Waiting");
    // Keeps the target running until its stop event fires, so the test can look at the event while
    // the background run is still going on.
    S().Set(waiting, u"WaitForStop", Variant(std::int32_t{1}));
    ConfigObject done = S().TestBlock(u"Done", u"2");
    ConfigObject failing = S().TestBlock(u"Failing", u"-2147467259");
    for (auto [name, target] : {std::pair{u"ParallelWaiting", waiting}, {u"ParallelDone", done}, {u"ParallelFailing", failing}}) {
        ConfigObject block = S().Object(name, kParallel);
        S().Set(block, u"ServiceBlock", ServiceBlockScenario::Ref(target));
    }
    S().Object(u"ParallelMissing", kParallel);
    S().Commit();
    // Takes the event from the parameters the run gave back and asks for its state. A missing or
    // foreign object counts as not fired, and the type check reports it separately.
    auto fired = [](const Testing::SessionResult& r) {
        Variant event = ServiceBlockScenario::Get(r.params.Get(), u"ParallelRunStopEvent");
        ComPtr<IEventObject> object;
        EXPECT_EQ(event.Type(), Platform::VT_DISPATCH);
        if (!event.Dispatch() || Platform::FAILED(event.Dispatch()->QueryInterface(IEventObject::iid, object.PutVoid()))) return false;
        Platform::VARIANT_BOOL isFired = Platform::VARIANT_FALSE;
        object->get_IsFired(&isFired);
        return isFired != 0;
    };
    // The target runs in the background, so its name may turn up only some time after Run has
    // returned; hence the polling.
    auto ran = [](const char* block) {
        return Testing::Eventually([&] {
            for (const auto& name : Testing::TestBlockRunNames())
                if (name == block) return true;
            return false;
        });
    };

    // Run returns at once; the session's stop reaches the parallel block through its own event.
    auto stop = ServiceBlockScenario::NewEvent();
    // No parameters are passed, yet the result must hold a bag with the event. The reference to
    // the pool returned by Load ends with this statement, while the target goes on running.
    auto r = S().Run(S().Load(u"ParallelWaiting").Get(), nullptr, stop);
    EXPECT_EQ(r.hr, 0);
    ASSERT_TRUE(ran("Waiting"));
    EXPECT_FALSE(fired(r));
    stop->Fire();
    EXPECT_TRUE(Testing::Eventually([&] { return fired(r); }));

    // A stop already fired is passed on before the parallel block runs.
    auto already = ServiceBlockScenario::NewEvent();
    already->Fire();
    auto early = S().Run(S().Load(u"ParallelWaiting").Get(), nullptr, already);
    EXPECT_EQ(early.hr, 0);
    EXPECT_TRUE(Testing::Eventually([&] { return fired(early); }));

    // The parallel block's success fires the event; its failure does not.
    auto ok = S().Run(S().Load(u"ParallelDone").Get());
    EXPECT_TRUE(Testing::Eventually([&] { return fired(ok); }));
    auto failed = S().Run(S().Load(u"ParallelFailing").Get());
    EXPECT_EQ(failed.hr, 0);
    // Waits until the failing block has run; otherwise the unfired event below would prove nothing
    // about its failure.
    ASSERT_TRUE(ran("Failing"));
    EXPECT_FALSE(fired(failed));
    // A block without ServiceBlock does not load.
    std::string error;
    // The load fails with the code for a property that cannot be read, and the error text names
    // the key, so the configuration mistake can be found.
    EXPECT_EQ(S().TryLoad(u"ParallelMissing", &error), static_cast<HRESULT>(0x80040202));
    EXPECT_NE(error.find("key:  ServiceBlock"), std::string::npos) << error;
}

// The store holds no empty object reference: a block given one is loaded from a reader of the
// test, as the manager would load it (aggregated).
class CEmptyReferenceReader final : public Platform::ComObject<CEmptyReferenceReader, Platform::DispatchImpl<IConfigObjectReader>> {
public:
    HRESULT get_ConfigObject(IConfigObject**) override { return Platform::E_NOTIMPL; }
    HRESULT GetPropertyValue(const Bstr& key, std::int32_t, std::int32_t, Variant* ret) override
    {
        // Any other key answers with the same code as a property missing from the store.
        // ServiceBlock itself succeeds with a null object, which is how an empty reference differs
        // from an absent one.
        if (key.View() != u"ServiceBlock") return static_cast<HRESULT>(0x80040202);
        *ret = Variant(static_cast<Platform::IUnknown*>(nullptr));
        return Platform::S_OK;
    }
};

// An outer object that owns what it aggregates, as the manager's does: the parallel run keeps
// the working object through it.
class COuter final : public Platform::ComObject<COuter, Platform::IUnknown> {
public:
    // Holds the inner unknowns of the aggregated objects, so they live as long as the outer object
    // does.
    std::vector<ComPtr<Platform::IUnknown>> inner;
};

TEST_F(ScriptStepTest, RunInParallelWithAnEmptyServiceBlockLoadsAndItsRunsReturnAtOnce)
{
    auto outer = COuter::Make();
    ComPtr<Platform::IUnknown> inner;
    // COM lets an aggregated object be created only for IUnknown. The pointer returned is the
    // object's own unknown, which controls its lifetime; interfaces queried from it count their
    // references on the outer object.
    ASSERT_EQ(Platform::CoCreateInstance(Platform::MakeGuid("{47F46864-2619-471c-8045-20B964847821}"), outer.Get(),
                                         Platform::CLSCTX_INPROC_SERVER, Platform::IID_IUnknown, inner.PutVoid()),
              Platform::S_OK);
    ComPtr<IActiveObject> active;
    ASSERT_EQ(inner->QueryInterface(IActiveObject::iid, active.PutVoid()), Platform::S_OK);
    std::int32_t flags = 0;
    ASSERT_EQ(active->Load(CEmptyReferenceReader::Make().Get(), &flags), Platform::S_OK);
    EXPECT_EQ(flags, 1);
    ComPtr<Platform::IClassFactory> factory;
    ASSERT_EQ(inner->QueryInterface(Platform::IID_IClassFactory, factory.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IUnknown> working;
    // The block is also the class factory of its working objects. The working object is aggregated
    // into the same outer object, so a reference to it keeps the outer one alive.
    ASSERT_EQ(factory->CreateInstance(outer.Get(), Platform::IID_IUnknown, working.PutVoid()), Platform::S_OK);
    ComPtr<IServiceBlock> block;
    ASSERT_EQ(working->QueryInterface(IServiceBlock::iid, block.PutVoid()), Platform::S_OK);
    // The outer object takes over the inner unknowns before the run. The load and factory
    // interfaces are then let go, and block is the one aggregated interface the test still holds.
    outer->inner = {inner, working};
    active = nullptr;
    factory = nullptr;
    auto params = ServiceBlockScenario::NewBag();
    EXPECT_EQ(block->Run(ServiceBlockScenario::NewBag().Get(), ServiceBlockScenario::NewBag().Get(), params.Get(),
                         ServiceBlockScenario::NewEvent().Get()),
              0);
    // The event is put into the parameters even when there is no block to start, so a script
    // reading it finds an object in this case too.
    EXPECT_EQ(ServiceBlockScenario::Get(params.Get(), u"ParallelRunStopEvent").Type(), Platform::VT_DISPATCH);
}

TEST_F(ScriptStepTest, TheModuleRegistersItsEventSourceAndItsClasses)
{
    Reg::Key source = Testing::RegisteredEventSource(kSource);
    ASSERT_TRUE(source.IsOpen());
    std::string file;
    std::uint32_t displayName = 0, categories = 0;
    EXPECT_EQ(source.QueryString("EventMessageFile", file), 0);
    // The messages are read from the module itself, which is why the fixture can load their
    // Russian text from it. The 1 and 7 below answer to the numbers RegisterServer passes on.
    EXPECT_EQ(file, KELVO_SCRIPT_STEP_MODULE);
    EXPECT_EQ(source.QueryDword("DisplayNameID", displayName), 0);
    EXPECT_EQ(displayName, 1u);
    EXPECT_EQ(source.QueryDword("CategoryCount", categories), 0);
    EXPECT_EQ(categories, 7u);
    struct Class {
        const char *clsid, *name, *progId;
    };
    // Both classes must match the descriptions in the module's object map: the class id, the
    // display name and the versioned ProgID.
    for (const Class& c : {Class{"{51262C54-923B-4add-8AC5-28D596EB0688}", "Auto Attendant Scripting Service Block",
                                 "KELvo.ServiceBlock.AA.Scripting.1"},
                           Class{"{47F46864-2619-471c-8045-20B964847821}", "Run in Parallel Service Block",
                                 "KELvo.ServiceBlock.AA.RunInParallel.1"}}) {
        SCOPED_TRACE(c.name);
        Reg::Key classKey, sub;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(std::string("CLSID\\") + c.clsid, classKey, Reg::KEY_READ), 0);
        std::string text;
        // The empty name reads the key's default value, which holds the display name here and the
        // ProgID in the subkey below.
        classKey.QueryString("", text);
        EXPECT_EQ(text, c.name);
        ASSERT_EQ(classKey.Open("ProgID", sub, Reg::KEY_READ), 0);
        sub.QueryString("", text);
        EXPECT_EQ(text, c.progId);
        ASSERT_EQ(classKey.Open("InprocServer32", sub, Reg::KEY_READ), 0);
        sub.QueryString("ThreadingModel", text);
        EXPECT_EQ(text, "Free");
        // Each class is entered under all three categories of the module's list, as a subkey of
        // Implemented Categories.
        for (const char* category : {"{EE3623B1-02CE-11D3-9602-00000101371B}", "{EE3623B2-02CE-11D3-9602-00000101371B}",
                                     "{EE3623B4-02CE-11D3-9602-00000101371B}"})
            EXPECT_EQ(classKey.Open(std::string("Implemented Categories\\") + category, sub, Reg::KEY_READ), 0) << category;
    }
}

TEST_F(ScriptStepTest, TheEventSourceIsRegisteredBeforeTheClassesAndRemovedAfterThem)
{
    void* registrar = ::dlopen(KELVO_EVENT_REGISTRAR, RTLD_NOW); // kept loaded: the module loads this same library
    ASSERT_NE(registrar, nullptr) << ::dlerror();
    // Loading the same path again gives the instance already in the process, so the failure set
    // through this function is the one the module meets when it registers its source.
    auto failWith = reinterpret_cast<void (*)(HRESULT)>(::dlsym(registrar, "FakeEventRegistrarFailWith"));
    ASSERT_NE(failWith, nullptr);
    // One class stands for both here; the test before this one checks the two in full.
    auto classRegistered = [] {
        Reg::Key key;
        return Reg::Key::Root(Reg::RootKey::ClassesRoot)
                   .Open("CLSID\\{51262C54-923B-4add-8AC5-28D596EB0688}", key, Reg::KEY_READ) == 0;
    };
    // Begins from a module that is not registered, so that a class found later can only come from
    // the calls below.
    ASSERT_EQ(Platform::UnregisterModule(KELVO_SCRIPT_STEP_MODULE), Platform::S_OK);
    EXPECT_FALSE(classRegistered());
    EXPECT_FALSE(Testing::RegisteredEventSource(kSource).IsOpen());
    // A source that cannot be registered stops the registration before any class.
    failWith(Platform::E_ACCESSDENIED);
    // The registrar's code must come back unchanged.
    EXPECT_EQ(Platform::RegisterModule(KELVO_SCRIPT_STEP_MODULE), Platform::E_ACCESSDENIED);
    // The fake is set back before the next registration, which is expected to succeed.
    failWith(Platform::S_OK);
    EXPECT_FALSE(classRegistered());
    // Also leaves the module registered again at the end, as the test found it.
    ASSERT_EQ(Platform::RegisterModule(KELVO_SCRIPT_STEP_MODULE), Platform::S_OK);
    EXPECT_TRUE(classRegistered());
    EXPECT_TRUE(Testing::RegisteredEventSource(kSource).IsOpen());
    ::dlclose(registrar);
}

} // namespace
} // namespace KELvo::ScriptStep::Tests
