// The script interpreter in test mode: the trace of store actions each script gives, written
// from the language's rules, and the error that stops it.
#include "Components/Configuration/SettingsMerger/MergeActions.h"
#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Components/Configuration/SettingsMerger/ScriptInterpreter.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace KELvo;

namespace {

// Keeps each output text in the order it arrives and drops the second argument, so a test sees the
// wording of a line but not whether it was an error. Trace attaches one of these to a fresh
// context, runs a script in test mode, and hands the collected lines back for comparison with the
// expected trace.
struct Lines : IMergeOutputTarget {
    void OnMergeOutput(const std::u16string& text, bool) override { lines.push_back(text); }
    std::vector<std::u16string> lines;
};

// What is left of a run once its context and listener are gone: Run's return value, the output
// lines, and the context's error record. The record is filled after a successful run too, with a
// number such as 301 and the line where the run ended.
struct Traced {
    bool merged;
    std::vector<std::u16string> lines;
    MergeError error;
};

// Each call builds its own context, so classes, constants and identities declared by one script
// cannot reach the next. The directory matters just to scripts that include or import files; left
// empty, the context keeps its own default.
Traced Trace(const std::u16string& script, bool deleteMode = false, const std::filesystem::path& dir = {})
{
    CMergeContext context;
    if (!dir.empty())
        context.SetCurrentDirectory(dir);
    Lines lines;
    context.SetEventTarget(&lines);
    // No store is opened here: in test mode the actions arrive at the target as text. Both modes
    // are set before Run, which reads the script under them.
    context.SetTestMode(true);
    context.SetDeleteMode(deleteMode);
    CMergeTrace trace(context);
    CScriptInterpreter interpreter(context, trace);
    bool merged = interpreter.Run(script);
    // The listener is declared after the context and therefore destroyed before it; clearing the
    // target leaves the context without a pointer to a dead object while it is torn down.
    context.ClearEventTarget(&lines);
    return {merged, lines.lines, context.Error};
}

struct TraceCase {
    const char* name;
    std::u16string script;
    std::vector<std::u16string> lines;
    int code; // the error record's number when the run ends
    int line = 1;
};

// Checks with EXPECT throughout, so one wrong case does not hide the ones after it; the scoped
// trace puts the case's name into the failure.
void RunCases(const std::vector<TraceCase>& cases, bool deleteMode)
{
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Traced t = Trace(c.script, deleteMode);
        EXPECT_EQ(t.lines, c.lines);
        EXPECT_EQ(t.error.Number, c.code);
        // The return value is derived from the number instead of being listed per case. An open
        // comment shows the difference: after the last statement it ends the run with 304 and
        // still counts as merged, while inside an object's body it gives 216 and does not.
        EXPECT_EQ(t.merged, c.code == 301 || c.code == 304 || c.code == 200);
        EXPECT_EQ(t.error.Line, c.line);
    }
}

} // namespace

// A failing script still yields the lines of the actions taken before the error, so the expected
// lists also pin down when a fault is noticed. The typed mismatch 219 comes before any property
// line, while the duplicate 221 comes after the first A has been put.
TEST(MergeInterpreter, TestModeTraces)
{
    const std::u16string classC = u"class C string Name required end\n";
    // The default 5060 is put after the object's own assignments, and just when none of them names
    // the property in any letter case: "X = 0x1F" gives X and then Port = 5060, while "port = 7"
    // gives that one line.
    const std::u16string port = u"class P integer Port = 5060 end\n";
    // Children and deletes act as they are read, but an object's security descriptor and
    // properties wait for its end. In "object A P = 1 object B Q = 2 end end" B is created, filled
    // and released before P is put. This is also why the lexical error after "A = 1" leaves no
    // line for A, and why a property named like a child collides after the child has been
    // released.
    RunCases({
        {"required property missing", classC + u"C c1 end", {u"Define Class C", u"Create Object c1 of Class C"}, 220, 2},
        {"required property given", classC + u"C c1 Name = \"x\" end",
         {u"Define Class C", u"Create Object c1 of Class C", u"Put String Property Name = x", u"Release Object c1"}, 301, 2},
        {"typed property against its class", port + u"P p string Port = \"1\" end",
         {u"Define Class P", u"Create Object p of Class P"}, 219, 2},
        {"untyped property takes the class type", port + u"P p Port = \"1\" end",
         {u"Define Class P", u"Create Object p of Class P", u"Put Integer Property Port = 1", u"Release Object p"}, 301, 2},
        {"name matched ignoring case, no default added", port + u"P p port = 7 end",
         {u"Define Class P", u"Create Object p of Class P", u"Put Integer Property port = 7", u"Release Object p"}, 301, 2},
        {"default added after the assignments", port + u"P p X = 0x1F end",
         {u"Define Class P", u"Create Object p of Class P", u"Put Variant Property X = 1F",
          u"Put Integer Property Port = 5060", u"Release Object p"}, 301, 2},
        {"duplicate after the first is written", u"object o A = 1 A = 2 end",
         {u"Create Object o of Class (null)", u"Put Variant Property A = 1"}, 221},
        {"names differing in case are two", u"object o A = 1 a = 2 end",
         {u"Create Object o of Class (null)", u"Put Variant Property A = 1", u"Put Variant Property a = 2",
          u"Release Object o"}, 301},
        {"constant as a value", u"const integer Limit = 10\nobject o Count = Limit end",
         {u"Define Integer Constant Limit = 10", u"Create Object o of Class (null)", u"Put Variant Property Count = 10",
          u"Release Object o"}, 301, 2},
        {"undefined identifier as a value", u"object o Count = Limit end", {u"Create Object o of Class (null)"}, 213},
        {"identity value prefix", classC + u"id{X1}: C obj Name = \"n\" end",
         {u"Define Class C", u"Create Object obj of Class C", u"Put String Property Name = n", u"Release Object obj"}, 301, 2},
        {"identity prefix without colon", u"id{X1} obj end", {}, 215},
        {"declared identity as prefix and link", u"declid Main id{M}\nMain : object Root1 end\nobject o Ref = Main end",
         {u"Create Object Root1 of Class (null)", u"Release Object Root1", u"Create Object o of Class (null)",
          u"Put Variant Property Ref = {M}", u"Release Object o"}, 301, 3},
        {"forceremove", u"forceremove object X end",
         {u"Delete Object X", u"Create Object X of Class (null)", u"Release Object X"}, 301},
        {"children before the parent's properties", u"object A P = 1 object B Q = 2 end end",
         {u"Create Object A of Class (null)", u"Create Object B of Class (null)", u"Put Variant Property Q = 2",
          u"Release Object B", u"Put Variant Property P = 1", u"Release Object A"}, 301},
        {"child and property of one name collide", u"object A B = 1 object B end end",
         {u"Create Object A of Class (null)", u"Create Object B of Class (null)", u"Release Object B",
          u"Put Variant Property B = 1"}, 221},
        {"security descriptor before properties, delete at once",
         u"object A (sd = \"a\" sd = \"b\") X = \"1\" delete Old end",
         {u"Create Object A of Class (null)", u"Delete Object Old", u"Put Security Descriptor",
          u"Put Variant Property X = 1", u"Release Object A"}, 301},
        {"a class name cannot be assigned untyped", classC + u"object o C = 1 end",
         {u"Define Class C", u"Create Object o of Class (null)"}, 201, 2},
        {"typed assignment to a class name works", classC + u"object o string C = \"1\" end",
         {u"Define Class C", u"Create Object o of Class (null)", u"Put String Property C = 1", u"Release Object o"}, 301, 2},
        {"delete without a name at the end", u"object o end delete",
         {u"Create Object o of Class (null)", u"Release Object o"}, 301},
        {"object without end", u"object X", {u"Create Object X of Class (null)"}, 216},
        {"open comment after the last statement", u"object X end /* open",
         {u"Create Object X of Class (null)", u"Release Object X"}, 304},
        {"open comment in a body", u"object X /* open", {u"Create Object X of Class (null)"}, 216},
        {"stray name at the top level", u"Undefined object X end",
         {u"Create Object X of Class (null)", u"Release Object X"}, 301},
        {"stray name with a value", u"Undefined = 5", {}, 202},
        {"end at the top level", u"end", {}, 202},
        {"class attributes", u"class K (extendable, persist_id) end class L (auto) end", {u"Define Class K"}, 217},
        {"object attributes", u"object o (auto) end", {u"Create Object o of Class (null)"}, 218},
        {"constant kinds", u"const string S = \"s\" const R = id{I} const X 5", {u"Define String Constant S = s",
         u"Define Variant Constant R = {I}"}, 211},
        {"declid kinds", u"declid D 5", {}, 214},
        {"include without a string", u"include X", {}, 206},
        {"a value of the wrong kind", u"object o A = { end", {u"Create Object o of Class (null)"}, 205},
        {"a lexical error stops the run", u"object o\n A = 1 % end", {u"Create Object o of Class (null)"}, 303, 2},
    }, false);
}

// In delete mode an object gives a push and a release, nested objects give their own pair inside
// it, and assignments give nothing. A persistent object is opened instead, and a delete inside it
// does act. Classes are still traced, whereas constants and declared identities pass without a
// line.
TEST(MergeInterpreter, DeleteModeTraces)
{
    // The last case expects 0x80004005, which is too large for a signed int and so needs the cast
    // to match the record's negative number. The same lone "end" gives 202 outside delete mode.
    RunCases({
        {"objects are deleted and their insides act on nothing",
         u"class C string N = \"x\" end\nC c1 N = \"y\" object inner end end\nobject o end",
         {u"Define Class C", u"Delete Object Push c1", u"Delete Object Push inner", u"Release Object inner",
          u"Release Object c1", u"Delete Object Push o", u"Release Object o"}, 301, 3},
        {"persistent objects are opened", u"persistent object P delete Q end",
         {u"OpenObject P", u"Delete Object Q", u"Release Object P"}, 301},
        {"persistent class object", u"class C end persistent C c end",
         {u"Define Class C", u"OpenObject c", u"Release Object c"}, 301},
        {"persistent without a name", u"persistent 5", {}, 209},
        {"values and modifiers are skipped", u"const integer L = 5 declid D auto removable forceremove object o X = 0x1 end",
         {u"Delete Object Push o", u"Release Object o"}, 301},
        {"tokens that start nothing", u"object o (sd = \"x\") end", {u"Delete Object Push o"}, 202},
        {"end without an object", u"end", {}, static_cast<int>(0x80004005)},
    }, true);
}

// Names in an included file are resolved from that file's own folder: outer.kch reaches deep from
// h, and inner.kch finds value.txt beside itself. Looked up from the starting directory, neither
// would be found.
TEST(MergeInterpreter, IncludesNestAndStopRecursion)
{
    Testing::TempDirectory dir("kelvo-merge-include");
    std::filesystem::create_directories(dir.Path() / "h" / "deep");
    // The four backslashes in this literal put two into the file, and the include still finds
    // h/deep/inner.kch. C takes its value from B, which the nested include defines, so constants
    // are shared across files.
    std::ofstream(dir.Path() / "h" / "outer.kch") << "const A = 1\ninclude \"deep\\\\inner.kch\"\nconst C = B\n";
    std::ofstream(dir.Path() / "h" / "deep" / "inner.kch") << "\nconst B = import \"value.txt\"\n";
    std::ofstream(dir.Path() / "h" / "deep" / "value.txt") << "v";
    std::ofstream(dir.Path() / "self.kch") << "\n\ninclude \"self.kch\"";

    Traced t = Trace(u"include \"h/outer.kch\"\n\nobject o X = C end", false, dir.Path());
    EXPECT_EQ(t.lines, (std::vector<std::u16string>{u"Define Variant Constant A = 1", u"Define Variant Constant B = v",
                                                    u"Define Variant Constant C = v", u"Create Object o of Class (null)",
                                                    u"Put Variant Property X = v", u"Release Object o"}));
    EXPECT_TRUE(t.merged);
    EXPECT_EQ(t.error.Line, 3);

    t = Trace(u"\ninclude \"h/missing.kch\"", false, dir.Path());
    EXPECT_FALSE(t.merged);
    EXPECT_EQ(t.error.Number, 102);
    EXPECT_EQ(t.error.File, u"h/missing.kch");

    // The recursion ends with 102, the number a missing file gives, instead of nesting without
    // end.
    t = Trace(u"include \"self.kch\"", false, dir.Path());
    EXPECT_FALSE(t.merged);
    EXPECT_EQ(t.error.Number, 102);
    EXPECT_EQ(t.error.File, u"self.kch");
    EXPECT_EQ(t.error.Line, 3); // the line of the include inside self.kch
}

// Each opened object gives one Create line and none is ever closed, so 1000 lines mean that 1000
// objects were open when 210 stopped the run. Changing the nesting limit changes this count.
TEST(MergeInterpreter, ObjectsNestedWithoutBoundStop)
{
    std::u16string script;
    for (int i = 0; i < 5000; ++i)
        script += u"object o ";
    Traced t = Trace(script);
    EXPECT_FALSE(t.merged);
    EXPECT_EQ(t.error.Number, 210);
    EXPECT_EQ(t.lines.size(), 1000u);
}

TEST(MergeInterpreter, AutoIdentityIsNewEveryRun)
{
    const std::u16string script = u"declid Main auto\nMain : object Root1 end\nobject o Ref = Main end";
    Traced first = Trace(script);
    Traced second = Trace(script);
    // The declaration itself gives no line: Root1 is created and released, then o is created,
    // given Ref and released, which puts Ref at index 3.
    ASSERT_EQ(first.lines.size(), 5u);
    const std::u16string prefix = u"Put Variant Property Ref = ";
    ASSERT_EQ(first.lines[3].substr(0, prefix.size()), prefix);
    std::u16string id = first.lines[3].substr(prefix.size());
    // 32 hexadecimal digits, four hyphens and two braces make 38 characters.
    EXPECT_EQ(id.size(), 38u);
    EXPECT_EQ(id.front(), u'{');
    EXPECT_EQ(id.back(), u'}');
    for (char16_t c : id)
        EXPECT_FALSE(c >= u'a' && c <= u'z');
    // Both lines start with the same prefix, so a difference can come just from the identity.
    EXPECT_NE(first.lines[3], second.lines[3]);
}
