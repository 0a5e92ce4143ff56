// The objects the host gives its scripts: WScript's members (names in any case, Echo and
// Arguments through the script's own functions, Quit, Sleep on the library's clock) and
// Kelvo_SH_Runtime's getResource, called by scripts and directly.
#include "Components/ServiceBlocks/ScriptHost/HostObjects.h"
#include "Components/ServiceBlocks/ScriptHost/ScriptLibrary.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Expando.h"
#include "Platform/Script/tests/ScriptTestSite.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace KELvo::ScriptHost {
namespace {

using namespace Platform;

// A library of the package's scripts with WScript and the bag "Out".
struct Hosted {
    CScriptLibrary library;
    ComPtr<IDispatchEx> out = MakeExpando();

    // With no language given the text is read as a package, so one test can mix scripts of several
    // languages with resources. The items follow the load, which resets the library.
    explicit Hosted(const std::u16string& package)
    {
        library.LoadText(package, Bstr());
        library.AddNamedItem(Bstr(u"Out"), ComPtr<IUnknown>(out.Get()), false, false, false);
        library.SetWScriptEnabled(true);
    }
    // Gives "" for a member no script has written, which the tests use to show that a statement
    // was not reached.
    std::string Result(const char16_t* name = u"r")
    {
        Variant s;
        if (FAILED(ChangeType(s, Script::Member(out.Get(), name), VT_BSTR))) return "(?)";
        return s.Str().Utf8();
    }
};

// A call's result as "HRESULT: description" on failure, else the result's text.
std::string CallText(IDispatch* object, std::u16string_view name, std::vector<Variant> args, bool wantResult = true)
{
    Variant result;
    // Asking for a method and a property at once lets the same helper call Echo and read Version.
    // Without wantResult the callee gets a null result pointer.
    const HRESULT hr = DispatchCall(object, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args.data(), args.size(),
                                    wantResult ? &result : nullptr);
    if (FAILED(hr)) {
        ComPtr<IErrorInfo> info;
        Bstr description;
        // GetErrorInfo takes the error object off the thread. When there is none the description
        // stays empty, and the text ends after the colon, as in "800401F3: ".
        if (GetErrorInfo(0, info.Put()) == S_OK && info) info->GetDescription(&description);
        char code[16];
        std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
        return std::string(code) + ": " + description.Utf8();
    }
    // Objects are told apart by pointer before the conversion to text, so Application can be seen
    // to return the very object it was asked of.
    if (result.Type() == VT_DISPATCH) return result.Dispatch() == object ? "(itself)" : "(object)";
    Variant s;
    if (FAILED(ChangeType(s, result, VT_BSTR))) return "(?)";
    // Empty converts to "" just as an empty string does; the mark keeps the two apart.
    return (result.IsEmpty() ? "(empty)" : "") + s.Str().Utf8();
}

TEST(HostObjectsTest, WScriptMembersAnswerAsTheHostDefinesThem)
{
    CScriptLibrary library;
    // The resource is added directly and nothing is loaded or run: the two host objects answer
    // from the library they were made for.
    library.AddResource(Bstr(u"greeting"), Bstr(u"Hello"));
    const ComPtr<IDispatch> wscript = MakeWScriptObject(library);
    const ComPtr<IDispatch> runtime = MakeScriptHostRuntime(library);
    struct Case {
        IDispatch* object;
        const char16_t* name;
        std::vector<Variant> args;
        std::string expected;
    } cases[] = {
        {wscript.Get(), u"name", {}, "Kelvo Scripting Host"},
        {wscript.Get(), u"ScriptFullName", {}, "Kelvo Scripting Host"},
        {wscript.Get(), u"VERSION", {}, "1.0"},
        {wscript.Get(), u"StdOut", {}, "(empty)"},
        {wscript.Get(), u"Application", {}, "(itself)"},
        {wscript.Get(), u"Echo", {Variant(u"ignored")}, "(empty)"}, // no Echo_Implementation: nothing
        {wscript.Get(), u"Sleep", {}, "8002000E: Assertion failed - DispParams.size()==1"},
        {wscript.Get(), u"Quit", {Variant(std::int32_t{1}), Variant(std::int32_t{2})}, "8002000E: Assertion failed - DispParams.size()<=1"},
        {wscript.Get(), u"CreateObject", {}, "8002000E: Assertion failed - DispParams.size()>=1 && DispParams.size()<3"},
        {wscript.Get(), u"CreateObject", {Variant(u"No.Such.Class")}, "800401F3: "},
        {wscript.Get(), u"GetObject", {Variant(u"KELvo.ORB:/x")}, "800401E4: "}, // no binder given
        {runtime.Get(), u"GetResource", {Variant(u"greeting")}, "Hello"},
        {runtime.Get(), u"getResource", {Variant(u"unknown")}, "80070057: Assertion failed - it!=m_Resources.end()"},
        {runtime.Get(), u"getResource", {}, "8002000E: Assertion failed - DispParams.size()==1"},
    };
    // The names in the table vary in case on purpose, and the wrong argument counts must fail with
    // the exact condition text, which is part of what callers see.
    for (const Case& c : cases) EXPECT_EQ(CallText(c.object, c.name, c.args), c.expected) << Bstr(c.name).Utf8();
    // The same property that gives "1.0" in the table fails with E_FAIL when the caller passes no
    // place for the result.
    EXPECT_EQ(CallText(wscript.Get(), u"Version", {}, false), "80004005: Assertion failed - pVarResult!=NULL");
    // One known and one unknown name in a single query: the unknown one makes the whole query
    // fail.
    const char16_t* unknown[] = {u"Echo", u"Shout"};
    DISPID ids[2];
    EXPECT_EQ(wscript->GetIDsOfNames(GUID_NULL, unknown, 2, 1024, ids), DISP_E_UNKNOWNNAME);
}

TEST(HostObjectsTest, ScriptsReachWScriptAndTheirResourcesInAnyCase)
{
    // Echo joins its arguments with spaces before calling Echo_Implementation, so "text", 12, True
    // arrives as one string, with True as -1. The second script has no language attribute and runs
    // as JScript, yet its Echo reaches the VBScript function of the first.
    Hosted h(u"<job><resource id=\"greeting\">Hello</resource>"
             u"<script language=\"VBScript\">Function Echo_Implementation(text)\n Out.echo = Out.echo & \"[\" & text & \"]\"\n"
             u" Echo_Implementation = 7\nEnd Function\n"
             u"Function Arguments_Implementation(i) : Arguments_Implementation = \"arg\" & i : End Function\n"
             u"Out.echo = \"\"\nwscript.echo \"text\", 12, True\nOut.r = WScript.Arguments(2) & \" \" & GETRESOURCE(\"greeting\")</script>"
             u"<script>WScript.Echo('from', 'js'); WScript.Sleep(-1); Out.js = WScript.Version;</script></job>");
    h.library.Execute();
    // One bracket pair for each Echo call, in the order of the scripts.
    EXPECT_EQ(h.Result(u"echo"), "[text 12 -1][from js]");
    EXPECT_EQ(h.Result(), "arg2 Hello");
    // Out.js is written after Sleep(-1), so a negative time neither fails nor holds up the run.
    EXPECT_EQ(h.Result(u"js"), "1.0");
}

TEST(HostObjectsTest, QuitEndsTheRunWithItsExitCode)
{
    // Quit must stop two things: the statement after it in the same script, and the whole second
    // script. Either one would overwrite "first".
    Hosted h(u"<job><script language=\"VBScript\">Out.r = \"first\"\nWScript.Quit 3\nOut.r = \"after quit\"</script>"
             u"<script>Out.r = 'second';</script></job>");
    // Returns normally; Quit does not come out of Execute as an exception, nor is it recorded as
    // an error below.
    h.library.Execute();
    EXPECT_EQ(h.Result(), "first");
    EXPECT_EQ(h.library.ExitCode(), 3);
    EXPECT_EQ(h.library.LastError().kind, ScriptErrorInfo::None);
    // The next run starts without an exit code.
    Hosted plain(u"<job><script>Out.r = 'ran';</script></job>");
    plain.library.Execute();
    // -1 stands for a run in which no script called Quit.
    EXPECT_EQ(plain.library.ExitCode(), -1);
}

TEST(HostObjectsTest, ASleepIsNotCutShortAndAStopDuringItEndsTheRunWhenItReturns)
{
    Testing::VirtualClock clock;
    Hosted h(u"<job><script language=\"VBScript\">WScript.Sleep 2000\nOut.r = \"after sleep\"</script></job>");
    // Set before the run starts, so Sleep waits on this clock and the two seconds pass only when
    // the test advances it.
    h.library.SetClock(clock);
    std::atomic<bool> done{false};
    // Execute blocks inside Sleep until the clock moves, so it needs a thread of its own while
    // this one moves the clock.
    std::thread run([&] {
        h.library.Execute();
        done = true;
    });
    // Waits until the script is asleep, so that the interruption falls within the sleep and not
    // before it.
    ASSERT_TRUE(clock.waitForSleepers(1));
    h.library.Interrupt();
    // One millisecond short of the 2000 asked for. The sleeper is awaited again before done is
    // checked; without that, done could be false merely because the other thread had not got going
    // yet.
    clock.advance(std::chrono::milliseconds(1999));
    ASSERT_TRUE(clock.waitForSleepers(1)); // asleep again: 2 s have not passed
    EXPECT_FALSE(done);
    // Completes the 2000 ms. Only now does the sleep return, and the pending stop keeps the next
    // statement from running, so Out.r is never set.
    clock.advance(std::chrono::milliseconds(1));
    run.join();
    EXPECT_EQ(h.Result(), "");
    EXPECT_EQ(h.library.LastError().kind, ScriptErrorInfo::None);
}

} // namespace
} // namespace KELvo::ScriptHost
