// The JScript engine on duktape: values both ways between VARIANTs and the script, dispatch
// objects and property bags as script objects, global members of named items, type-library
// constants, error records (code, line, position, source line), interruption from another
// thread (also of a script that catches it), and a clone running beside its original.
#include "Platform/Script/tests/ScriptTestSite.h"

#include "Platform/Com/DateTime.h"
#include "Platform/Com/Expando.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/tests/TestGreeter.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <thread>

namespace Platform::Script {
namespace {

// Sets a member of a bag the way a script host would: the name is turned into an id, created if it
// is missing, and the value is then stored through that id. A failed ASSERT here leaves only this
// helper, so the calling test goes on and fails later on the missing value.
void Put(IDispatchEx* bag, const char16_t* name, const Variant& value)
{
    DISPID id = 0;
    ASSERT_EQ(bag->GetDispID(Bstr(name), fdexNameEnsure, &id), S_OK);
    // The call's argument array takes a pointer to a non-const VARIANT, hence a local copy of the
    // value.
    Variant argument = value;
    // Automation expects the new value of a property put as a named argument with this id, which
    // is why the one argument is counted in both cArgs and cNamedArgs below.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params;
    params.rgvarg = &argument;
    params.rgdispidNamedArgs = &named;
    params.cArgs = params.cNamedArgs = 1;
    ASSERT_EQ(bag->InvokeEx(id, 1024, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
}

// An engine with the bags "In" and "Out" as named items, and the given code parsed.
struct Scripted {
    // Members are destroyed in reverse order, so the engine goes first, while the site and the
    // bags it was given still exist. Keep the engine declared last.
    TestSite site;
    ComPtr<IDispatchEx> in = MakeExpando(), out = MakeExpando();
    std::unique_ptr<ScriptEngine> engine;

    // Leaves the engine set up but not started, so a test can still put values into the bags, add
    // items or parse more text before Start runs the code. The start line is the number that error
    // records give to the first line of the code.
    explicit Scripted(const std::u16string& code, ULONG startLine = 0)
    {
        EXPECT_EQ(CreateScriptEngine(u"JScript", &engine), S_OK);
        // The site's table is filled before the engine learns the item names, so each name has an
        // object behind it when it is asked for.
        site.items[u"In"] = ComPtr<IUnknown>(in.Get());
        site.items[u"Out"] = ComPtr<IUnknown>(out.Get());
        engine->SetScriptSite(&site);
        engine->InitNew();
        engine->AddNamedItem(u"In", SCRIPTITEM_ISVISIBLE);
        engine->AddNamedItem(u"Out", SCRIPTITEM_ISVISIBLE);
        // With empty code nothing is parsed. Tests of clones use that to get a site and bags, then
        // put the clone in place of this engine. The 7 is the cookie that error records hand back.
        if (!code.empty()) engine->ParseScriptText(code, 7, startLine, SCRIPTTEXT_ISVISIBLE | SCRIPTTEXT_ISPERSISTENT);
    }
    // Runs the script on the calling thread and returns when it ends, so tests that interrupt an
    // endless script call this from a second thread.
    HRESULT Start() { return engine->SetScriptState(ScriptState::Started); }
    Variant Result(const char16_t* name = u"r") { return Member(out.Get(), name); }
};

// Gives "(?)" for a value that has no string form, such as null or an array, which keeps it apart
// from a real empty string.
std::string Text(const Variant& v)
{
    Variant s;
    if (FAILED(ChangeType(s, v, VT_BSTR))) return "(?)";
    return s.Str().Utf8();
}

TEST(ScriptEngineTest, LanguagesAreFoundByProgIdAndAnUnknownOneIsAnUnknownClass)
{
    std::unique_ptr<ScriptEngine> engine;
    EXPECT_EQ(CreateScriptEngine(u"jscript", &engine), S_OK);
    EXPECT_EQ(CreateScriptEngine(u"JavaScript", &engine), S_OK);
    // The pointer still holds the engine of the call before, so the null check that follows shows
    // that a failed creation also clears it.
    EXPECT_EQ(CreateScriptEngine(u"PerlScript", &engine), CO_E_CLASSSTRING);
    EXPECT_FALSE(engine);
}

TEST(ScriptEngineTest, ScriptValuesBecomeVariants)
{
    // The calendar month here counts from 1 and the script's Date month from 0, so month 1 here
    // and month 0 in the case below are both January.
    const auto date = DateFromCalendar({2020, 1, 2, 3, 4, 5, 0});
    struct Case {
        const char16_t* expression;
        VARTYPE type;
        std::string text;
    };
    // Whole numbers that fit 32 signed bits become VT_I4 and others VT_R8: -2147483648 is the
    // lowest that fits, 2147483648 is one too many. True reads "-1" because VARIANT_TRUE is -1.
    // Null and the array cannot be changed to a string, hence "(?)".
    const Case cases[] = {
        {u"undefined", VT_EMPTY, ""},
        {u"null", VT_NULL, "(?)"},
        {u"''", VT_BSTR, ""},
        {u"'Жук'", VT_BSTR, "Жук"},
        {u"5", VT_I4, "5"},
        {u"-2147483648", VT_I4, "-2147483648"},
        {u"2147483648", VT_R8, "2147483648"},
        {u"2.5", VT_R8, "2.5"},
        {u"true", VT_BOOL, "-1"},
        {u"new Date(2020, 0, 2, 3, 4, 5)", VT_DATE, Text(Variant::Date(*date))},
        {u"[1, 'a', null]", VT_ARRAY | VT_VARIANT, "(?)"},
        {u"({a: 1})", VT_DISPATCH, "[object Object]"},
    };
    for (const Case& c : cases) {
        // A new engine for each expression, so neither globals nor errors carry over from one case
        // to the next.
        Scripted s(u"Out.r = " + std::u16string(c.expression) + u";");
        s.Start();
        const Variant r = s.Result();
        EXPECT_EQ(r.Type(), c.type) << Bstr(c.expression).Utf8();
        if (c.type != VT_EMPTY) EXPECT_EQ(Text(r), c.text) << Bstr(c.expression).Utf8();
        if (r.IsArray()) {
            // The count is asserted, not just expected, because the lines below index into the
            // elements.
            ASSERT_EQ(r.Array()->Count(), 3u);
            EXPECT_EQ(r.Array()->Elements()[1], Variant(u"a"));
            EXPECT_TRUE(r.Array()->Elements()[2].IsNull());
        }
        if (r.Type() == VT_DISPATCH) {
            Variant a;
            // The object is read while its engine still exists, since s lives to the end of the
            // loop body.
            EXPECT_EQ(DispatchCall(r.Dispatch(), u"a", DISPATCH_PROPERTYGET, nullptr, 0, &a), S_OK);
            EXPECT_EQ(a, Variant(std::int32_t{1}));
        }
        EXPECT_TRUE(s.site.Errors().empty()) << Bstr(c.expression).Utf8();
    }
}

TEST(ScriptEngineTest, VariantsBecomeScriptValuesAndObjectsLookNative)
{
    // The code is parsed here, before the values are put into the bag, and finds them by name when
    // it runs. Each array entry gives one part of the expected text between semicolons: the date's
    // month 2 plus 1 gives 3, and three elements from index 0 give the upper bound 2. The comma
    // expression first sets Name, then yields the greeting, repeated twice.
    Scripted s(u"Out.r = [typeof In.nullText + In.nullText.length, typeof In.empty, In.date.getFullYear() + '-' +"
               u" (In.date.getMonth() + 1) + '-' + In.date.getDate() + ' ' + In.date.getHours(),"
               u" new VBArray(In.list).toArray().join(',') + '|' + new VBArray(In.list).ubound(),"
               u" (In.greeter.Name = 'Bob', In.greeter.Greet(2)), In.greeter.Add(2, 0.5), In.greeter.Self.Name,"
               u" typeof In.nothing, In.greeter.Value + ''].join(';');"
               u"In.made = 7;"
               u"var e = new Enumerator(In.list), sum = 0; for (; !e.atEnd(); e.moveNext()) sum += e.item(); Out.sum = sum;");
    // A default Bstr must reach the script as a string of length 0 ("string0"), unlike the empty
    // Variant on the next line, which becomes undefined.
    Put(s.in.Get(), u"nullText", Variant(Bstr()));
    Put(s.in.Get(), u"empty", Variant());
    Put(s.in.Get(), u"date", Variant::Date(*DateFromCalendar({2021, 3, 4, 5, 6, 7, 0})));
    SafeArray list(VT_VARIANT, 3);
    for (LONG i = 0; i < 3; ++i) list.Put({i}, Variant(std::int32_t{i + 1}));
    Put(s.in.Get(), u"list", Variant::FromArray(std::move(list)));
    auto greeter = ComTest::CGreeter::Make();
    // The inner cast chooses the base through which IDispatch is reached, the one for IGreeter;
    // the same object also implements ICounter.
    Put(s.in.Get(), u"greeter", Variant(static_cast<IDispatch*>(static_cast<DispatchImpl<ComTest::IGreeter>*>(greeter.Get()))));
    s.Start();
    EXPECT_TRUE(s.site.Errors().empty()) << (s.site.Errors().empty() ? "" : s.site.Errors()[0].description.Utf8());
    EXPECT_EQ(Text(s.Result()), "string0;undefined;2021-3-4 5;1,2,3|2;Hello, Bob!Hello, Bob!;2.5;Bob;undefined;Hello, Bob");
    EXPECT_EQ(Member(s.in.Get(), u"made"), Variant(std::int32_t{7})); // an assignment creates the member
    // The enumerator visits each element once: 1 + 2 + 3 = 6.
    EXPECT_EQ(s.Result(u"sum"), Variant(std::int32_t{6}));
}

TEST(ScriptEngineTest, GlobalMembersAndTypeLibraryConstantsAreBareNames)
{
    // The bare assignment to Name must reach the global item's member and not make a new script
    // variable; the greeting "Hello, Ann!" proves it. Foo is known to neither the item nor the
    // library, so typeof yields undefined without an error.
    Scripted s(u"Name = 'Ann'; Out.r = Greet(1) + '/' + ToneLoud + '/' + DefaultName + '/' + typeof Foo;");
    auto greeter = ComTest::CGreeter::Make();
    s.site.items[u"Kelvo"] = ComPtr<IUnknown>(static_cast<ComTest::ICounter*>(greeter.Get()));
    // Added after the code was parsed but before it runs, which is early enough for its bare names
    // to be found.
    EXPECT_EQ(s.engine->AddNamedItem(u"Kelvo", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS), S_OK);
    const GUID lib = MakeGuid("{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C10}");
    EXPECT_EQ(s.engine->AddTypeLib(lib, 2, 1), S_OK);
    // A version that cannot be found is refused at the call, and the constants of the library
    // added before it stay usable.
    EXPECT_EQ(s.engine->AddTypeLib(lib, 1, 0), E_INVALIDARG);
    s.Start();
    EXPECT_TRUE(s.site.Errors().empty()) << (s.site.Errors().empty() ? "" : s.site.Errors()[0].description.Utf8());
    EXPECT_EQ(Text(s.Result()), "Hello, Ann!/16/world/undefined");

    // A top-level function named like a member is the script's own from then on.
    ASSERT_EQ(s.engine->ParseScriptText(u"function Greet(n) { return 'own ' + n; } Out.r = Greet(2);", 7, 0,
                                        SCRIPTTEXT_ISVISIBLE),
              S_OK);
    s.Start();
    EXPECT_TRUE(s.site.Errors().empty()) << (s.site.Errors().empty() ? "" : s.site.Errors()[0].description.Utf8());
    EXPECT_EQ(Text(s.Result()), "own 2");
}

// A top-level function named like a built-in (or like a member of Object.prototype) is the
// script's own from then on, for the script and for the host; a variable of such a name is
// the built-in's property, as before.
TEST(ScriptEngineTest, ATopLevelFunctionNamedLikeABuiltInReplacesIt)
{
    // The built-in unescape would turn '%41' into 'A', so "own %41" shows that the script's
    // function ran, while the untouched decodeURI still gives 'A'. The variable escape starts at 1
    // and ends at 2.
    Scripted s(u"function unescape(s) { return 'own ' + s; }\n"
               u"function toString() { return 'own global'; }\n"
               u"var escape = 1; escape = escape + 1;\n"
               u"Out.r = unescape('%41') + '/' + toString() + '/' + escape + '/' + decodeURI('%41');");
    // A second script parsed before the start. It runs after the first, so the first still sees
    // its own unescape, and only later calls see this one.
    ASSERT_EQ(s.engine->ParseScriptText(u"function unescape(s) { return 'again ' + s; } Out.again = unescape('b');", 7, 0,
                                        SCRIPTTEXT_ISVISIBLE),
              S_OK);
    ASSERT_EQ(s.Start(), S_OK);
    EXPECT_TRUE(s.site.Errors().empty()) << (s.site.Errors().empty() ? "" : s.site.Errors()[0].description.Utf8());
    EXPECT_EQ(Text(s.Result()), "own %41/own global/2/A");
    EXPECT_EQ(Text(s.Result(u"again")), "again b") << "a later declaration replaces an earlier one";

    ComPtr<IDispatch> global;
    ASSERT_EQ(s.engine->GetScriptDispatch(&global), S_OK);
    Variant args[] = {Variant(Bstr(u"x"))}, result;
    // The host's call comes after both scripts have run and so gets the later declaration.
    ASSERT_EQ(DispatchCall(global.Get(), u"unescape", DISPATCH_METHOD, args, 1, &result), S_OK);
    EXPECT_EQ(Text(result), "again x");
}

TEST(ScriptEngineTest, ErrorsCarryTheirCodeLineAndSourceLine)
{
    struct Case {
        const char* name;
        std::u16string code;
        HRESULT expected;
        ULONG line;
        std::string description, sourceLine;
    };
    const Case cases[] = {
        {"syntax", u"var a = 1;\nvar b = 2;\nvar = 3;\n", SCRIPT_E_SYNTAX, 12, "", "var = 3;"},
        {"type", u"var a;\na.x = 1;", SCRIPT_E_TYPE, 11, "", "a.x = 1;"},
        {"reference", u"Undefined();", SCRIPT_E_REFERENCE, 10, "", "Undefined();"},
        {"number", u"\nvar e = new Error('bad'); e.number = 0x80070005 | 0; throw e;", static_cast<HRESULT>(0x80070005),
         11, "bad", "var e = new Error('bad'); e.number = 0x80070005 | 0; throw e;"},
        {"thrown text", u"throw 'plain';", SCRIPT_E_ERROR, 10, "plain", "throw 'plain';"},
        {"host failure", u"\n\nIn.greeter.Fail('nope');", ComTest::E_GREETER_REFUSED, 12, "nope",
         "In.greeter.Fail('nope');"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s(c.code, 10);
        auto greeter = ComTest::CGreeter::Make();
        Put(s.in.Get(), u"greeter", Variant(static_cast<IDispatch*>(static_cast<DispatchImpl<ComTest::IGreeter>*>(greeter.Get()))));
        s.Start();
        const auto errors = s.site.Errors();
        // Exactly one record is wanted, also for the syntax error, where the code is parsed in the
        // constructor and Start is still called afterwards.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, c.expected);
        EXPECT_EQ(errors[0].line, c.line);
        // The position is 0 even where the failing statement stands further along its line, as the
        // throw in the "number" case does.
        EXPECT_EQ(errors[0].position, 0);
        EXPECT_EQ(errors[0].cookie, 7u);
        EXPECT_EQ(errors[0].sourceLine.Utf8(), c.sourceLine);
        if (!c.description.empty()) EXPECT_EQ(errors[0].description.Utf8(), c.description);
    }
}

TEST(ScriptEngineTest, AnotherThreadStopsARunningScriptEvenOneThatCatchesTheStop)
{
    // The second script swallows whatever is thrown inside its try and loops again. A stop raised
    // only once as an ordinary exception would be caught there, and the join below would never
    // return.
    const std::u16string codes[] = {
        u"Out.started = 1; while (true) {}",
        u"Out.started = 1; for (;;) { try { while (true) {} } catch (e) { Out.caught = 1; } }",
    };
    for (const auto& code : codes) {
        Scripted s(code);
        std::thread runner([&] { s.Start(); });
        // Waits until the script has set its first member, so the stop meets a run in progress and
        // not one yet to begin.
        ASSERT_TRUE(Testing::Eventually([&] { return !Member(s.out.Get(), u"started").IsEmpty(); }));
        EXPECT_EQ(s.engine->InterruptScriptThread({Bstr(u"Host"), Bstr(u"Stop event fired."), 1}), S_OK);
        // The join comes before the errors are read, so the running thread has finished reporting.
        runner.join();
        const auto errors = s.site.Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 1);
        EXPECT_EQ(errors[0].description.Utf8(), "Stop event fired.");
        EXPECT_EQ(errors[0].source.Utf8(), "Host");
    }
}

TEST(ScriptEngineTest, AStoppedRunFailsWithTheStopAndTheEngineServesTheHostAndTheNextRun)
{
    // The function sits in a script of its own that ends normally, so it is already defined when
    // the next one is stopped. The constructor parses it as persistent text, which matters for the
    // reset below.
    Scripted s(u"function twice(x) { return 2 * x; }");
    ASSERT_EQ(s.engine->ParseScriptText(u"Out.started = 1; for (;;) {}", 7, 0, SCRIPTTEXT_ISVISIBLE), S_OK);
    std::thread runner([&] { s.Start(); });
    ASSERT_TRUE(Testing::Eventually([&] { return !Member(s.out.Get(), u"started").IsEmpty(); }));
    EXPECT_EQ(s.engine->InterruptScriptThread({Bstr(u"Host"), Bstr(u"Stop event fired."), 1}), S_OK);
    runner.join();
    auto errors = s.site.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 1);
    EXPECT_EQ(errors[0].description.Utf8(), "Stop event fired.");

    // The stopped run still hands out its global object; its script code stays stopped.
    ComPtr<IDispatch> global;
    ASSERT_EQ(s.engine->GetScriptDispatch(&global), S_OK);
    Variant args[] = {Variant(std::int32_t{21})}, result;
    EXPECT_EQ(DispatchCall(global.Get(), u"twice", DISPATCH_METHOD, args, 1, &result), DISP_E_EXCEPTION);

    // Reset, the engine runs again, without the stop.
    ASSERT_EQ(s.engine->SetScriptState(ScriptState::Initialized), S_OK);
    ASSERT_EQ(s.engine->ParseScriptText(u"Out.r = twice(21);", 7, 0, SCRIPTTEXT_ISVISIBLE), S_OK);
    ASSERT_EQ(s.Start(), S_OK);
    // The site's list is not emptied by the reset, so the one record is still the earlier stop and
    // the new run added none.
    EXPECT_EQ(s.site.Errors().size(), 1u);
    EXPECT_EQ(Text(s.Result()), "42");
    // The global object is fetched again after the reset, and the call that failed before now
    // succeeds.
    ASSERT_EQ(s.engine->GetScriptDispatch(&global), S_OK);
    EXPECT_EQ(DispatchCall(global.Get(), u"twice", DISPATCH_METHOD, args, 1, &result), S_OK);
    EXPECT_EQ(result, Variant(std::int32_t{42}));
}

TEST(ScriptEngineTest, AStopBeforeTheRunBuildsItsHeapFailsTheRunWithTheStop)
{
    // A clone builds its heap when it starts: a stop that came first holds for its script,
    // not for the engine's own setting up.
    Scripted original(u"Out.r = 1;");
    std::unique_ptr<ScriptEngine> copy;
    ASSERT_EQ(original.engine->Clone(&copy), S_OK);
    // Lends its site and bags to the clone; the engine it made for itself is destroyed by the move
    // on the next line.
    Scripted clone(u"");
    clone.engine = std::move(copy);
    clone.engine->SetScriptSite(&clone.site);
    EXPECT_EQ(clone.engine->InterruptScriptThread({Bstr(u"Host"), Bstr(u"Stop event fired."), 1}), S_OK);
    // The start itself succeeds, and the stop shows only in the error record and in the missing
    // result.
    EXPECT_EQ(clone.Start(), S_OK);
    const auto errors = clone.site.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 1);
    EXPECT_EQ(errors[0].source.Utf8(), "Host");
    EXPECT_TRUE(clone.Result().IsEmpty());
}

TEST(ScriptEngineTest, AClonRunsTheSameProgramInFreshGlobalsBesideItsOriginal)
{
    // In fresh globals n becomes 1; if the two runs shared them, one would see the other's n and
    // give 2. The loop adds 0 to 19999, which is 19999 * 20000 / 2 = 199990000, and keeps both
    // runs busy long enough to overlap.
    Scripted original(u"var n = (typeof n === 'undefined') ? 1 : n + 1; var t = 0;"
                      u"for (var i = 0; i < 20000; ++i) t += i; Out.r = n + ':' + t;"
                      u"function twice(x) { return 2 * x; }");
    std::unique_ptr<ScriptEngine> copy;
    ASSERT_EQ(original.engine->Clone(&copy), S_OK);
    Scripted clone(u"");
    clone.engine = std::move(copy);
    // The clone gets a site of its own but no named items are added: it brings In and Out along
    // from the original, and this site supplies other objects for them, so the results land in
    // separate bags.
    clone.engine->SetScriptSite(&clone.site);
    std::thread other([&] { clone.Start(); });
    original.Start();
    other.join();
    EXPECT_EQ(Text(original.Result()), "1:199990000");
    EXPECT_EQ(Text(clone.Result()), "1:199990000");
    // The host calls the script's functions through its global object.
    ComPtr<IDispatch> global;
    ASSERT_EQ(original.engine->GetScriptDispatch(&global), S_OK);
    Variant args[] = {Variant(std::int32_t{21})}, result;
    EXPECT_EQ(DispatchCall(global.Get(), u"twice", DISPATCH_METHOD, args, 1, &result), S_OK);
    EXPECT_EQ(result, Variant(std::int32_t{42}));
    original.engine->Close();
    // The host may hold the global object past Close; a call through it then fails with a plain
    // status code.
    EXPECT_EQ(DispatchCall(global.Get(), u"twice", DISPATCH_METHOD, args, 1, &result), E_UNEXPECTED);
}

TEST(ScriptEngineTest, AScriptsGlobalObjectAnswersOnlyItsOwnNamesAndItsFunctionsStayCallable)
{
    Scripted first(u"function F(x) { return 'f' + x; } var v = 1;");
    ASSERT_EQ(first.Start(), S_OK);
    ComPtr<IDispatch> global;
    ASSERT_EQ(first.engine->GetScriptDispatch(&global), S_OK);
    const char16_t* missing[] = {u"H"};
    DISPID id = 0;
    EXPECT_EQ(global->GetIDsOfNames(GUID_NULL, missing, 1, 1024, &id), DISP_E_UNKNOWNNAME);
    const char16_t* present[] = {u"v"};
    EXPECT_EQ(global->GetIDsOfNames(GUID_NULL, present, 1, 1024, &id), S_OK);
    ComPtr<IDispatchEx> ex;
    ASSERT_EQ(global->QueryInterface(IID_IDispatchEx, ex.PutVoid()), S_OK);
    EXPECT_EQ(ex->GetDispID(Bstr(u"H"), fdexNameCaseSensitive, &id), DISP_E_UNKNOWNNAME);
    // Only the ensure flag creates a missing name; the two lookups before it had to fail and must
    // not have left the name behind.
    EXPECT_EQ(ex->GetDispID(Bstr(u"H"), fdexNameEnsure, &id), S_OK); // an assignment creates it

    // Another engine given that global object's members calls F by its bare name, and the
    // names F lacks fall through to the next object.
    Scripted second(u"Out.r = F(1) + typeof F + Greet(1) + typeof Foo;");
    auto greeter = ComTest::CGreeter::Make();
    // The second engine now depends on an object of the first. As first is declared earlier in the
    // test, it is destroyed later.
    second.site.items[u"First"] = ComPtr<IUnknown>(global.Get());
    second.site.items[u"Kelvo"] = ComPtr<IUnknown>(static_cast<ComTest::ICounter*>(greeter.Get()));
    second.engine->AddNamedItem(u"First", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS);
    second.engine->AddNamedItem(u"Kelvo", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS);
    second.engine->AddNamedItem(u"Kelvo", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS); // added again: once
    ASSERT_EQ(second.Start(), S_OK);
    EXPECT_TRUE(second.site.Errors().empty()) << (second.site.Errors().empty() ? "" : second.site.Errors()[0].description.Utf8());
    EXPECT_EQ(Text(second.Result()), "f1functionHello, world!undefined");
}

} // namespace
} // namespace Platform::Script
