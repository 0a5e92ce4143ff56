// The scripting block loaded from the store by the manager: load failures step by step (with
// their events), the run script's branches, Quit, errors and their events, the session's stop
// event (also for a script that catches it, and through IsStopEnabled), named values, the
// run-time members and the script settings store.
#include "Components/ServiceBlocks/Scripting/Scripting.h"
#include "Platform/Com/Guid.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace KELvo::Scripting::Tests {
namespace {

namespace Log = Platform::EventLog;
namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Testing::ConfigObject;
using Testing::ServiceBlockScenario;

constexpr char kSource[] = "Kelvo Scripting Service Block";
constexpr char kSettings[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Scripting";

// Fixture that gives each test its own scenario with the scripting and flow block modules, plus a
// memory sink that records the events written while the test runs.
class ScriptingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_ = std::make_unique<ServiceBlockScenario>(
            std::vector<std::string>{KELVO_SCRIPTING_MODULE, KELVO_FLOW_BLOCKS_MODULE});
        // Script error events depend on the settings, so reporting is switched on explicitly. The
        // tests that expect an event for a script error rely on this value.
        SetSetting("ReportScriptErrors", 1);
        // The sink is added last and removed first, so anything logged while the scenario is built
        // or torn down stays out of the lists the tests compare.
        Log::AddSink(sink_);
    }
    void TearDown() override
    {
        Log::RemoveSink(sink_);
        s_.reset();
    }

    ServiceBlockScenario& S() { return *s_; }
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void. A failure ends only the helper, and the calling code carries on.
    static void SetSetting(const char* name, std::uint32_t value)
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kSettings, key), 0);
        ASSERT_EQ(key.SetDword(name, value), 0);
    }

    // A scripting block in JScript with three branches.
    ConfigObject Block(const std::u16string& name, const std::u16string& script,
                       const std::vector<std::pair<const char16_t*, Variant>>& more = {})
    {
        // This only writes properties; the tests call Commit before they load the block. With
        // three branches a script may assign 0 to 2 to Branch, and the value 3 is refused.
        ConfigObject block = S().Object(name, u"KELvo.ServiceBlock.Scripting.1");
        S().Set(block, u"Script", Variant(Bstr(script)));
        S().Set(block, u"DisplayName", Variant(Bstr(name)));
        S().Set(block, u"Branches", Variant(std::int32_t{3}));
        S().Set(block, u"Language", Variant(u"JScript"));
        // Extra properties are set after the defaults, so an entry with the same name replaces
        // one. The VBScript test changes Language this way.
        for (const auto& [property, value] : more) S().Set(block, property, value);
        return block;
    }
    // The events of the block's source, as "0x<id> <type> <category>: <first insert>".
    std::vector<std::string> Events()
    {
        std::vector<std::string> events;
        for (const Log::EventEntry& e : sink_->Entries()) {
            // Other sources write to the same log, so only entries of the block's own source
            // count. An entry without inserts ends after its category, with no colon, and the load
            // test compares against that short form.
            if (e.source != kSource) continue;
            char head[64];
            std::snprintf(head, sizeof head, "0x%08X %s %u", e.id, Log::EventTypeName(e.type), e.category);
            events.push_back(std::string(head) + (e.inserts.empty() ? "" : ": " + e.inserts[0]));
        }
        return events;
    }

    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();

private:
    std::unique_ptr<ServiceBlockScenario> s_;
};

TEST_F(ScriptingTest, AFailedLoadWritesTheEventOfItsStep)
{
    struct Case {
        const char16_t* name;
        std::u16string script, language;
        std::vector<std::pair<const char16_t*, Variant>> more;
        std::uint32_t step; // 0: loads
    };
    // The cases follow the order of the load steps, each failing at a later one. In the last four
    // the startup script decides: Quit(-2) and an uncaught throw fail the load, while Quit(0) and
    // Quit(-1) let it succeed. The throw after Quit(0) shows that Quit ends the script at once,
    // since running on would fail the load.
    const Case cases[] = {
        {u"NoScript", u"", u"JScript", {}, 0x80040403},
        {u"Perl", u"Branch = 1;", u"PerlScript", {}, 0x80040404},
        {u"Syntax", u"var = ;", u"JScript", {}, 0x80040406},
        {u"UnknownLibrary", u"", u"JScript", {{u"TypeLib_X", Variant(u"{0A1B2C3D-0000-4000-8000-00000000ABCD}")}},
         0x80040407},
        {u"QuitMinus2", u"", u"JScript", {{u"StartupScript", Variant(u"Quit(-2);")}}, 0x80040408},
        {u"StartupThrows", u"", u"JScript", {{u"StartupScript", Variant(u"throw new Error('no');")}}, 0x80040408},
        {u"Quit0", u"", u"JScript", {{u"StartupScript", Variant(u"Quit(0); throw new Error('never');")}}, 0},
        {u"QuitMinus1", u"", u"JScript", {{u"StartupScript", Variant(u"Quit(-1);")}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.name).Utf8());
        // All cases share one sink, so it is emptied here. Otherwise the events of an earlier case
        // would break the checks for an empty list and for two entries.
        sink_->Clear();
        ConfigObject block = S().Object(c.name, u"KELvo.ServiceBlock.Scripting.1");
        // Only the NoScript case leaves the property unset. The other cases with empty text do set
        // it, and an empty run script is valid: Quit0 loads with one.
        if (c.step != 0x80040403) S().Set(block, u"Script", Variant(Bstr(c.script)));
        S().Set(block, u"DisplayName", Variant(Bstr(c.name)));
        S().Set(block, u"Branches", Variant(std::int32_t{3}));
        S().Set(block, u"Language", Variant(Bstr(c.language)));
        for (const auto& [property, value] : c.more) S().Set(block, property, value);
        S().Commit();
        const HRESULT loaded = S().TryLoad(c.name);
        const auto events = Events();
        if (c.step == 0) {
            EXPECT_EQ(loaded, Platform::S_OK);
            // The streamed text is evaluated only when the check fails, that is when the list has
            // an entry, so events[0] is not touched on an empty list.
            EXPECT_TRUE(events.empty()) << events[0];
            continue;
        }
        EXPECT_TRUE(Platform::FAILED(loaded));
        char expected[48];
        std::snprintf(expected, sizeof expected, "0x%08X warning 3", c.step);
        ASSERT_FALSE(events.empty());
        // The event of the failed step is the last one written, because a script error is reported
        // before the load gives up. Comparing the whole string also proves that the event has no
        // inserts.
        EXPECT_EQ(events.back(), expected);
        if (Bstr(c.name).Utf8() == "StartupThrows") {
            ASSERT_EQ(events.size(), 2u);
            // The first 27 characters end right after the word Error, so the wording of the
            // message stays open. A startup script reports under 0xC0040401, a run script under
            // 0xC0040400.
            EXPECT_EQ(events[0].substr(0, 27), "0xC0040401 warning 0: Error");
        }
    }
}

TEST_F(ScriptingTest, TheRunReturnsTheBranchTheScriptChose)
{
    struct Case {
        const char16_t* name;
        std::u16string script;
        HRESULT expected;
    };
    // Branch and Quit differ in their checks. Assigning 3 raises an error and leaves the earlier 1
    // in place, yet -5 is accepted, and Quit(5) returns 5 although there are only three branches.
    // Quit(-1) ends the script but keeps the Branch chosen so far, here 2. The number -2147467260
    // is 0x80004004, raised when there is no startup data, and -2147024809 is 0x80070057, an
    // invalid argument.
    const Case cases[] = {
        {u"Nothing", u"", 0},
        {u"Two", u"Branch = 2;", 2},
        {u"OutOfRange", u"Branch = 1; try { Branch = 3; } catch (e) { Params.error = e.number; }", 1},
        {u"Negative", u"Branch = -5;", -5},
        {u"Quit5", u"Branch = 1; Quit(5); Branch = 2;", 5},
        {u"QuitMinus1", u"Branch = 2; Quit(-1); Branch = 0;", 2},
        {u"NoStartupData", u"try { StartupData; } catch (e) { Branch = e.number == -2147467260 ? 1 : 2; }", 1},
        {u"Greeting", u"Branch = GetValue('Greeting') == 'Hello' ? 1 : 2;", 1},
        {u"UnknownValue", u"try { GetValue('Missing'); } catch (e) { Branch = e.number == -2147024809 ? 1 : 2; }", 1},
        {u"Bags", u"var c = CreateContext(); AddProperty(c, 'x', 4); AddProperty(c, 'e', undefined);"
                  u"Session.seen = c.x + ':' + typeof c.e; Branch = Session.seen == '4:undefined' ? 1 : 2;", 1},
        {u"RunsBlock", u"var p = CreateContext(); p.Value = 2; Branch = RunServiceBlock('Pick', p);", 1},
    };
    ConfigObject greeting = S().Object(u"Greeting", u"KELvo.ORB.Value.String.1");
    S().Set(greeting, u"Value", Variant(u"Hello"));
    ConfigObject pick = S().Object(u"Pick", u"KELvo.ServiceBlock.Switch.1");
    // The RunsBlock case passes the value 2, which stands at position 1 of this list counted from
    // zero, so the expected branch is 1.
    S().Set(pick, u"Values", ServiceBlockScenario::Ref(S().List(pick, u"Values", {Variant(u"1"), Variant(u"2")})));
    // Every block gets both references, though only two scripts use them. The part after the
    // prefix is the name a script asks for: Value_Greeting is read with GetValue('Greeting'), and
    // ServiceBlock_Pick is run as 'Pick'.
    for (const Case& c : cases)
        Block(c.name, c.script,
              {{u"Value_Greeting", ServiceBlockScenario::Ref(greeting)}, {u"ServiceBlock_Pick", ServiceBlockScenario::Ref(pick)}});
    S().Commit();
    for (const Case& c : cases) {
        auto r = S().Run(S().Load(c.name).Get());
        // The result carries the branch itself and not a success code, so a negative value such as
        // -5 is a valid outcome here.
        EXPECT_EQ(r.hr, c.expected) << Bstr(c.name).Utf8();
        if (Bstr(c.name).Utf8() == "OutOfRange")
            EXPECT_EQ(ServiceBlockScenario::Get(r.params.Get(), u"error"), Variant(std::int32_t{-2147024809}));
    }
    // Errors that a script catches, and a script ended by Quit, leave no event.
    EXPECT_TRUE(Events().empty());
}

TEST_F(ScriptingTest, AScriptErrorIsTheRunsResultAndAnEventWithItsText)
{
    Block(u"Faulty", u"Branch = 1;\nvar a;\na.x = 1;");
    S().Commit();
    auto r = S().Run(S().Load(u"Faulty").Get());
    // The error code replaces the Branch of 1 that the first line had already set.
    EXPECT_EQ(r.hr, static_cast<HRESULT>(0x800A1005)); // a TypeError
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    // These 51 characters reach just into the word line and so cover the code and the block's
    // display name. The searches below check the position and the quoted source line, which leaves
    // the engine's own description free to vary.
    EXPECT_EQ(events[0].substr(0, 51), "0xC0040400 warning 0: Error 0x800A1005 in Faulty li");
    EXPECT_NE(events[0].find("line 3, pos 0.\nDescription: "), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("\nText: a.x = 1;\n"), std::string::npos) << events[0];
}

TEST_F(ScriptingTest, TheStopEventInterruptsTheScriptEvenOneThatCatchesIt)
{
    // The second script wraps its inner loop in a try inside an endless loop. If the interruption
    // could be caught like an ordinary error, the script would go round again and the run would
    // not end.
    const std::u16string scripts[] = {
        u"Branch = 2; Params.started = 1; while (true) {}",
        u"Branch = 2; Params.started = 1; for (;;) { try { while (true) {} } catch (e) { Params.caught = 1; } }",
    };
    int n = 0;
    for (const auto& script : scripts) Block(u"Loop" + Platform::Utf8ToUtf16(std::to_string(n++)), script);
    // Stopping is not enabled until the script enables it, after the event fired.
    Block(u"Late", u"Branch = 1; Params.started = 1; while (!StopEvent.IsFired) {} IsStopEnabled = true; Branch = 2;",
          {{u"ProcessStopEvent", Variant(std::int32_t{0})}});
    S().Commit();
    for (const char16_t* name : {u"Loop0", u"Loop1", u"Late"}) {
        SCOPED_TRACE(Bstr(name).Utf8());
        auto pool = S().Load(name);
        auto params = ServiceBlockScenario::NewBag();
        auto stop = ServiceBlockScenario::NewEvent();
        Testing::SessionResult r;
        std::thread session([&] { r = S().Run(pool.Get(), params, stop); });
        // The script sets started just before it begins to loop, so waiting for it ensures that
        // the event fires into a running script and not before the run has begun.
        ASSERT_TRUE(Testing::Eventually([&] { return !ServiceBlockScenario::Get(params.Get(), u"started").IsEmpty(); }));
        // For Late the event at first only ends the script's own wait loop, as ProcessStopEvent is
        // 0. Setting IsStopEnabled afterwards must then act on an event that has already fired.
        stop->Fire();
        session.join();
        // A stopped run returns the branch chosen so far. The two loops had set 2, while Late is
        // interrupted as it enables stopping and so keeps 1 instead of reaching its last
        // assignment. The result is written by the session thread and read only after the join.
        EXPECT_EQ(r.hr, Bstr(name).Utf8() == "Late" ? 1 : 2);
    }
    EXPECT_TRUE(Events().empty()); // a stop is no script error
}

TEST_F(ScriptingTest, ScriptSettingsAreKeptUnderTheApplicationsKey)
{
    Reg::Key root;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Applications", root),
              0);
    const std::uint8_t bytes[] = {1, 2, 3};
    // A binary value is put in directly to give ReadSetting a stored type it refuses.
    ASSERT_EQ(root.SetBinary("Binary", bytes), 0);
    // The helper t turns each result, or the number and text of a caught error, into a string, so
    // one property can hold all seven outcomes. Two rounds of escaping apply: four backslashes
    // here are two in the script and one in the setting's name.
    Block(u"Settings",
          u"function t(f) { try { return String(f()); } catch (e) { return 'error ' + (e.number >>> 0).toString(16) +"
          u" ' ' + e.description; } }"
          u"Params.r = [t(function () { return ReadSetting('Counters\\\\Calls', 0); }),"
          u" t(function () { WriteSetting('Counters\\\\Calls', 5); var v = ReadSetting('Counters\\\\Calls');"
          u"   return typeof v + v; }),"
          u" t(function () { WriteSetting('Minus', -1); var v = ReadSetting('Minus'); return typeof v + v; }),"
          u" t(function () { WriteSetting('Big', 4294967295); return ReadSetting('Big'); }),"
          u" t(function () { return ReadSetting('Binary'); }),"
          u" t(function () { return ReadSetting('\\\\'); }),"
          u" t(function () { WriteSetting('Flag', 'on'); return ReadSetting('Flag'); })].join('|');");
    S().Commit();
    auto r = S().Run(S().Load(u"Settings").Get());
    EXPECT_EQ(r.hr, 0);
    // In order: a missing setting yields the default 0; 5 comes back as a number; -1 comes back as
    // a string; 4294967295 reads as -1, the same 32 bits taken as signed; the binary value is
    // refused; a name of just a backslash is an invalid argument; text is returned unchanged.
    EXPECT_EQ(ServiceBlockScenario::Get(r.params.Get(), u"r"),
              Variant(u"0|number5|string-1|-1|error 80004005 Unknown stored type|"
                      u"error 80070057 Assertion failed - *pKey || *pName|on"));
    Reg::Key counters;
    std::uint32_t calls = 0;
    // Reading past the script shows how the name is split: the part before the backslash is a
    // subkey, the rest is the value's name, and 5 is stored as a DWORD.
    ASSERT_EQ(root.Open("Counters", counters, Reg::KEY_READ), 0);
    EXPECT_EQ(counters.QueryDword("Calls", calls), 0);
    EXPECT_EQ(calls, 5u);
}

TEST_F(ScriptingTest, FormatMessageFillsTheInsertsFromAnArrayAndEventsComeFromTheScript)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\MessageResources\\Scripting", key),
              0);
    // FormatMessage finds its text through this key: the script passes the key's name, and
    // FileName says which module holds the messages. Nowhere is registered too, but its file does
    // not exist, which separates a missing file from an unknown name.
    ASSERT_EQ(key.SetString("FileName", KELVO_SCRIPTING_MODULE), 0);
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\MessageResources\\Nowhere", key),
              0);
    ASSERT_EQ(key.SetString("FileName", "/nonexistent/libNowhere.so"), 0);
    // The expression "| 0" turns an id above 0x7FFFFFFF into the signed 32-bit number that the
    // parameter takes.
    Block(u"Texts", u"Params.r = FormatMessage('Scripting', 0xC0040400 | 0, 1033, ['x']);"
                    u"Params.three = FormatMessage('Scripting', 0x8004020A | 0, 1033, [7, 8, 9]);"
                    u"try { FormatMessage('Nowhere', 1, -1); } catch (e) { Params.missing = e.number; }"
                    u"ReportEventlogMessage('careful', true); ReportEventlogMessage('fine', false);");
    S().Commit();
    auto r = S().Run(S().Load(u"Texts").Get());
    EXPECT_EQ(r.hr, 0) << r.error;
    EXPECT_EQ(ServiceBlockScenario::Get(r.params.Get(), u"r"), Variant(u"Script execution error: \r\r\nx.\r\n"));
    // The array's elements fill the inserts in order, and the numbers 7, 8 and 9 are turned into
    // text.
    EXPECT_EQ(ServiceBlockScenario::Get(r.params.Get(), u"three"),
              Variant(u"Active object host '7' (process ORBHost.exe, pid=8) unexpectedly exited with return code 9\r\n"));
    EXPECT_EQ(ServiceBlockScenario::Get(r.params.Get(), u"missing"), Variant(std::int32_t{-2147024894})); // file not found
    // The second argument picks both id and type: true writes 0x80040410 as a warning, false
    // 0x40040411 as information. The caught failure for Nowhere adds no event.
    EXPECT_EQ(Events(), (std::vector<std::string>{"0x80040410 warning 3: careful", "0x40040411 information 3: fine"}));
}

TEST_F(ScriptingTest, TheModuleRegistersItsEventSourceAndItsBlockClass)
{
    Reg::Key source = Testing::RegisteredEventSource(kSource);
    ASSERT_TRUE(source.IsOpen());
    std::string file;
    std::uint32_t displayName = 0, categories = 0, types = 0;
    EXPECT_EQ(source.QueryString("EventMessageFile", file), 0);
    EXPECT_EQ(file, KELVO_SCRIPTING_MODULE);
    EXPECT_EQ(source.QueryDword("DisplayNameID", displayName), 0);
    // The numbers 1, 7 and 7 checked here are those the module passes when it registers its
    // source, so both places must change together.
    EXPECT_EQ(displayName, 1u);
    EXPECT_EQ(source.QueryDword("CategoryCount", categories), 0);
    EXPECT_EQ(categories, 7u);
    EXPECT_EQ(source.QueryDword("TypesSupported", types), 0);
    EXPECT_EQ(types, 7u);
    Reg::Key classKey;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                  .Open("CLSID\\{1727A5B5-D23D-49e0-B9EC-2DC028F3DBB6}", classKey, Reg::KEY_READ),
              0);
    std::string name, progId, threading;
    // An empty name addresses the default value of a key, which holds the class's display name
    // and, under ProgID, its program id.
    classKey.QueryString("", name);
    EXPECT_EQ(name, "Scripting Service Block");
    Reg::Key sub;
    ASSERT_EQ(classKey.Open("ProgID", sub, Reg::KEY_READ), 0);
    sub.QueryString("", progId);
    EXPECT_EQ(progId, "KELvo.ServiceBlock.Scripting.1");
    ASSERT_EQ(classKey.Open("InprocServer32", sub, Reg::KEY_READ), 0);
    sub.QueryString("ThreadingModel", threading);
    EXPECT_EQ(threading, "Free");
    for (const char* category : {"{EE3623B1-02CE-11D3-9602-00000101371B}", "{EE3623B2-02CE-11D3-9602-00000101371B}",
                                 "{EE3623B4-02CE-11D3-9602-00000101371B}"})
        EXPECT_EQ(classKey.Open(std::string("Implemented Categories\\") + category, sub, Reg::KEY_READ), 0) << category;
}

TEST_F(ScriptingTest, TheStartupScriptFillsTheStartupDataEveryRunReads)
{
    // Both conditions must hold for branch 1: the greeting set by the startup script, and a
    // constant that the script never defines and that comes from the type library listed below.
    Block(u"Started", u"Branch = StartupData.greeting == 'hi' && TSK_RECURRENCE_DAILY == 1 ? 1 : 2;",
          {{u"StartupScript", Variant(u"StartupData.greeting = 'hi'; AddProperty(StartupData, 'seen', 1);")},
           {u"TypeLib_Loom", Variant(u"{40E4E702-0222-11D3-9601-00000101371B}")}});
    S().Commit();
    auto pool = S().Load(u"Started");
    // Running twice from one load shows that the startup data outlives a run and is not used up by
    // the first.
    for (int run = 0; run < 2; ++run) EXPECT_EQ(S().Run(pool.Get()).hr, 1) << run;
    EXPECT_TRUE(Events().empty());
}

TEST_F(ScriptingTest, AVbScriptRunScriptChoosesTheBranchAndIsStoppedUnderOnErrorResumeNext)
{
    // The parameter is ignored; the lambda only supplies the Language entry that overrides the
    // JScript default.
    auto vb = [](std::u16string) {
        return std::vector<std::pair<const char16_t*, Variant>>{{u"Language", Variant(u"VBScript")}};
    };
    // Members can be reached through the named item, as in Kelvo.Params, or without it, as with
    // Branch.
    Block(u"VbBranch", u"Kelvo.Params.seen = \"yes\"\nBranch = 2", vb(u""));
    Block(u"VbQuit", u"Branch = 1\nQuit 5\nBranch = 2", vb(u""));
    // Variables go to the run-time members by reference; the session keeps values.
    Block(u"VbBags", u"v = \"kept\"\nAddProperty Session, \"x\", v\nn = 7\nWriteSetting \"N\", n\n"
                     u"Session.y = ReadSetting(\"N\", n)", vb(u""));
    // Each pass raises a division by zero that the script ignores. The interruption must not be
    // skipped in the same way, or the loop would go on after the event fires.
    Block(u"VbLoop", u"On Error Resume Next\nBranch = 2\nParams.started = 1\nDo\n x = 1 / 0\nLoop", vb(u""));
    S().Commit();
    auto r = S().Run(S().Load(u"VbBranch").Get());
    EXPECT_EQ(r.hr, 2);
    EXPECT_EQ(ServiceBlockScenario::Get(r.params.Get(), u"seen"), Variant(u"yes"));
    EXPECT_EQ(S().Run(S().Load(u"VbQuit").Get()).hr, 5);
    auto bags = S().Run(S().Load(u"VbBags").Get());
    EXPECT_EQ(bags.hr, 0) << bags.error;
    // The bag is read after the run has ended, so it must hold the text itself and not a reference
    // to the script's variable.
    EXPECT_EQ(ServiceBlockScenario::Get(bags.session.Get(), u"x"), Variant(u"kept"));
    EXPECT_EQ(ServiceBlockScenario::Get(bags.session.Get(), u"y"), Variant(std::int32_t{7}));
    auto pool = S().Load(u"VbLoop");
    auto params = ServiceBlockScenario::NewBag();
    auto stop = ServiceBlockScenario::NewEvent();
    Testing::SessionResult looped;
    std::thread session([&] { looped = S().Run(pool.Get(), params, stop); });
    ASSERT_TRUE(Testing::Eventually([&] { return !ServiceBlockScenario::Get(params.Get(), u"started").IsEmpty(); }));
    stop->Fire();
    session.join();
    EXPECT_EQ(looped.hr, 2);
    EXPECT_TRUE(Events().empty());
}

} // namespace
} // namespace KELvo::Scripting::Tests
