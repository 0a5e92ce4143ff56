// The script library: which files are scripts and which packages, the names and order of its
// scripts, scripts calling the scripts before them (across languages), error texts with file
// and line, a missing file, an interruption, and what Reset keeps.
#include "Components/ServiceBlocks/ScriptHost/ScriptLibrary.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Expando.h"
#include "Platform/Com/tests/TestGreeter.h"
#include "Platform/Script/tests/ScriptTestSite.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace KELvo::ScriptHost {
namespace {

using namespace Platform;

using Platform::Bstr;
using Platform::ComError;
using Platform::ComPtr;
using Platform::Variant;

// A library with the bag "Out" its scripts write their results to.
struct Library {
    CScriptLibrary library;
    ComPtr<Platform::IDispatchEx> out = Platform::MakeExpando();

    // Not done on construction, because the tests load first and loading resets the library. It
    // has to be called before Run if the scripts use Out.
    void AddOut() { library.AddNamedItem(Bstr(u"Out"), ComPtr<Platform::IUnknown>(out.Get()), false, false, false); }
    // A member never written gives "", so an empty result shows that the script did not get that
    // far.
    std::string Result(const char16_t* name = u"r")
    {
        Variant s;
        if (FAILED(Platform::ChangeType(s, Platform::Script::Member(out.Get(), name), VT_BSTR))) return "(?)";
        return s.Str().Utf8();
    }
    // Execute's failure text, or "" when it succeeds.
    std::string Run()
    {
        // Only the description is kept; tests that need the code read it from the library's
        // LastError. An interrupted run does not throw and so gives "" as well.
        try {
            library.Execute();
            return "";
        } catch (const ComError& e) {
            return e.Description().Utf8();
        }
    }
    // The names in the order the scripts run, which is what the tests on adding and replacing
    // compare.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const ScriptItemInfo& info : library.Items()) names.push_back(Bstr(info.itemName).Utf8());
        return names;
    }
};

std::u16string Write(const std::filesystem::path& path, const std::string& text)
{
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // the library opens it. Binary mode keeps the line ends as given, on which line numbers
    // depend.
    std::ofstream(path, std::ios::binary) << text;
    return Platform::Utf8ToUtf16(path.string());
}

TEST(ScriptLibraryTest, TheExtensionChoosesTheLanguageOrAPackage)
{
    Testing::TempDirectory dir;
    const std::string package = "<job><script language=\"VBScript\">Out.r = \"package\"</script></job>";
    // The contents tell which way was taken: === is JScript only and & joins strings in VBScript.
    // "a.JS" shows that case does not matter, "d.js.txt" that only the last extension counts.
    struct Case {
        const char* file;
        std::string text;
        std::string expected;
    } cases[] = {
        {"a.JS", "Out.r = \"js\" + (1 === 1);", "jstrue"},
        {"b.vbs", "Out.r = \"vb\" & 1", "vb1"},
        {"c.txt", package, "package"},
        {"d.js.txt", package, "package"},
    };
    for (const Case& c : cases) {
        // A new library for each file, so no result can be left over from the case before.
        Library l;
        l.library.LoadFile(Write(dir.Path() / c.file, c.text));
        l.AddOut();
        EXPECT_EQ(l.Run(), "") << c.file;
        EXPECT_EQ(l.Result(), c.expected) << c.file;
    }
    // The name ".js" alone is no script: as a package that cannot be opened it fails with the
    // open's code and leaves no record, where a script file would be recorded as not found.
    Library bare;
    try {
        bare.library.LoadFile(u".js");
        ADD_FAILURE() << "loaded";
    } catch (const ComError& e) {
        // The HRESULT form of the system's "file not found" error.
        EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x80070002));
    }
    EXPECT_EQ(bare.library.LastError().kind, ScriptErrorInfo::None);
    EXPECT_TRUE(bare.library.Items().empty());
    // Encoded scripts name languages no engine is registered for: an unknown class, before
    // any script error could be recorded.
    for (const char* file : {"e.vbe", "f.JSE"}) {
        Library encoded;
        try {
            // The file exists and is readable, so the failure can only come from its language.
            encoded.library.LoadFile(Write(dir.Path() / file, "x = 1"));
            ADD_FAILURE() << file;
        } catch (const ComError& e) {
            EXPECT_EQ(e.Error(), CO_E_CLASSSTRING) << file;
        }
        EXPECT_EQ(encoded.library.LastError().kind, ScriptErrorInfo::None) << file;
    }
}

TEST(ScriptLibraryTest, UnnamedScriptsAreNumberedAndAReplacedScriptRunsLast)
{
    Library two;
    // Neither script has an id, so each is named after its position, counted from 0.
    two.library.LoadText(u"<job><script>Out.r += \"0\";</script><script>Out.r += \"1\";</script></job>", Bstr());
    EXPECT_EQ(two.Names(), (std::vector<std::string>{"Kelvo_Named_Script_Item0", "Kelvo_Named_Script_Item1"}));

    Library l;
    l.library.LoadText(u"<job><script id=\"a\">Out.r = \"a\";</script><script id=\"b\">Out.r += \"b\";</script>"
                       u"<script id=\"c\">Out.r += \"c\";</script></job>",
                       Bstr());
    // The appended scripts are named anew for the place they get: after a, b and c, Item0 becomes
    // Item3 and Item1 becomes Item4.
    l.library.AppendFrom(two.library);
    EXPECT_EQ(l.Names(), (std::vector<std::string>{"a", "b", "c", "Kelvo_Named_Script_Item3", "Kelvo_Named_Script_Item4"}));

    CScriptItem b;
    b.Parse(Bstr(u"JScript"), u"Out.r += \"B\";");
    // Without the last argument a script of the same name is taken out and the new one goes to the
    // end. The others keep their names: Item3 is still called that, though it now stands at
    // position 2.
    l.library.AddScript(b, {Bstr(), 1, u"b"});
    EXPECT_EQ(l.Names(), (std::vector<std::string>{"a", "c", "Kelvo_Named_Script_Item3", "Kelvo_Named_Script_Item4", "b"}));
    l.AddOut();
    EXPECT_EQ(l.Run(), "");
    // Each script adds its letter, so the result spells the running order: a, c, the two appended
    // ones, then the new b.
    EXPECT_EQ(l.Result(), "ac01B");
    // Runs again from the start, the same way.
    EXPECT_EQ(l.Run(), "");
    // Script a assigns Out.r where the others append, so a second run starts the string over
    // instead of doubling it.
    EXPECT_EQ(l.Result(), "ac01B");

    // Replaced in place, a script keeps its place in the order and runs its new text there.
    CScriptItem c;
    c.Parse(Bstr(u"VBScript"), u"Out.r = Out.r & \"C\"");
    // With true the script takes over the old one's position. The language may change with it: c
    // was JScript and is now VBScript, between JScript neighbours.
    l.library.AddScript(c, {Bstr(), 1, u"c"}, true);
    EXPECT_EQ(l.Names(), (std::vector<std::string>{"a", "c", "Kelvo_Named_Script_Item3", "Kelvo_Named_Script_Item4", "b"}));
    EXPECT_EQ(l.Run(), "");
    EXPECT_EQ(l.Result(), "aC01B");
}

TEST(ScriptLibraryTest, AScriptCallsTheScriptsBeforeItAndNotThoseAfter)
{
    Library l;
    // The first script calls G before the second has defined it, so the call throws and the catch
    // writes "not reached". The second then uses F from the first, and the third uses G from the
    // second, each time across languages.
    l.library.LoadText(u"<job>\n"
                       u"<script id=\"first\">function F() { return \"f\"; }\n"
                       u"try { G(); Out.r1 = \"reached\"; } catch (e) { Out.r1 = \"not reached\"; }</script>\n"
                       u"<script id=\"second\" language=\"VBScript\">Function G(x) : G = x : End Function\nOut.r2 = F() & G(\"g\")</script>\n"
                       u"<script id=\"third\">Out.r3 = G(\"g\") + F();</script>\n"
                       u"</job>",
                       Bstr());
    l.AddOut();
    EXPECT_EQ(l.Run(), "");
    EXPECT_EQ(l.Result(u"r1"), "not reached");
    EXPECT_EQ(l.Result(u"r2"), "fg");
    EXPECT_EQ(l.Result(u"r3"), "gf");
    DISPID id = 0;
    // After the run the library finds a name any of its scripts defined: G comes from the second,
    // while H is defined nowhere.
    EXPECT_TRUE(l.library.FindGlobalName(u"G", 1024, &id));
    EXPECT_FALSE(l.library.FindGlobalName(u"H", 1024, &id));
}

TEST(ScriptLibraryTest, ErrorsNameTheFileAndTheLineCountedFromItsStart)
{
    Testing::TempDirectory dir;
    // The first two lines are valid, so the failure has to be placed on the third.
    const std::u16string file = Write(dir.Path() / "three.js", "var a = 1;\nvar b = 2;\nnull.x = 1;\n");
    Library plain;
    plain.library.LoadFile(file);
    const std::string text = plain.Run();
    // Only the end of the message is compared, as the words before it are the engine's own.
    const std::string where = "\nFile: " + Bstr(file).Utf8() + "\nLine: 3";
    // Must stop the test here: with a shorter text the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(text.size(), where.size());
    EXPECT_EQ(text.substr(text.size() - where.size()), where) << text;
    // The record counts lines from 0, the message from 1: 2 here is "Line: 3" above.
    EXPECT_EQ(plain.library.LastError().line, 2);
    ASSERT_TRUE(plain.library.FailedItemInfo());
    EXPECT_EQ(plain.library.FailedItemInfo()->sourceName, Bstr(file));

    Library package;
    package.library.LoadText(u"<job id=\"pkg\">" + std::u16string(11, u'\n') + u"<script language=\"VBScript\">x = 1 / 0\n</script></job>",
                             Bstr());
    EXPECT_EQ(package.Run(), "Division by zero\nFile: pkg\nLine: 12");
    // VBScript's error 11, division by zero, is 0x0B in the low part of the code.
    EXPECT_EQ(package.library.LastError().Result(), static_cast<HRESULT>(0x800A000B));

    // A syntax error while loading leaves the script in the library with the record.
    Library syntax;
    // Scripts are parsed while loading, so the unfinished If fails here and not in Execute.
    EXPECT_THROW(syntax.library.LoadText(u"<job><script language=\"VBScript\">\nIf x Then</script></job>", Bstr()), ComError);
    EXPECT_EQ(syntax.library.LastError().kind, ScriptErrorInfo::Script);
    EXPECT_EQ(syntax.library.Items().size(), 1u);
}

TEST(ScriptLibraryTest, AMissingScriptFileIsRecordedWithItsPath)
{
    const std::u16string missing = u"/nonexistent/kelvo/missing.vbs";
    Library fromPackage;
    try {
        // The script's src file is opened during the load; the code thrown is that of the failed
        // open.
        fromPackage.library.LoadText(u"<job><script language=\"VBScript\" src=\"" + missing + u"\"/></job>", Bstr());
        ADD_FAILURE() << "loaded";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x80070002));
    }
    EXPECT_EQ(fromPackage.library.LastError().kind, ScriptErrorInfo::FileNotFound);
    EXPECT_EQ(fromPackage.library.LastError().description, Bstr(missing));
    // The script stays in the library although it has no text, so the record's failure can be
    // traced to an item with the missing path as its source.
    ASSERT_EQ(fromPackage.library.Items().size(), 1u);
    EXPECT_EQ(fromPackage.library.Items()[0].sourceName, Bstr(missing));

    Library file;
    EXPECT_THROW(file.library.LoadFile(missing), ComError);
    EXPECT_EQ(file.library.LastError().kind, ScriptErrorInfo::FileNotFound);
    // The record gives the general E_FAIL, while the exception in the package case above carries
    // the system's own code.
    EXPECT_EQ(file.library.LastError().Result(), E_FAIL);
}

TEST(ScriptLibraryTest, AnErrorRecordIsOneResult)
{
    // The kind decides first: None is S_OK whatever the other fields hold, and FileNotFound is
    // E_FAIL even with S_OK as its status. For a script error a failing status wins over the code;
    // otherwise the code is added to 0x80040200, so 5 gives 0x80040205. 0xFE00 would carry the sum
    // to 0x80050000, so the result stops at 0x8004FFFF.
    struct Case {
        int kind;
        HRESULT status;
        std::uint16_t code;
        HRESULT expected;
    } cases[] = {
        {ScriptErrorInfo::None, E_FAIL, 5, S_OK},
        {ScriptErrorInfo::FileNotFound, S_OK, 0, E_FAIL},
        {ScriptErrorInfo::Script, static_cast<HRESULT>(0x800A000D), 5, static_cast<HRESULT>(0x800A000D)},
        {ScriptErrorInfo::Script, S_OK, 0, S_OK}, // no code: the run goes on
        {ScriptErrorInfo::Script, S_OK, 5, static_cast<HRESULT>(0x80040205)},
        {ScriptErrorInfo::Script, S_OK, 0xFE00, static_cast<HRESULT>(0x8004FFFF)},
    };
    for (const Case& c : cases) {
        ScriptErrorInfo e;
        e.kind = c.kind;
        e.statusCode = c.status;
        e.errorCode = c.code;
        EXPECT_EQ(e.Result(), c.expected) << c.kind << " " << c.code;
    }
}

TEST(ScriptLibraryTest, AnInterruptionSkipsTheRestAndLeavesNoRecord)
{
    Library l;
    // On Error Resume Next is there to show that a script cannot swallow the interruption as it
    // would an error. The loop has no end of its own, so the run returns only if the interruption
    // works.
    l.library.LoadText(u"<job><script language=\"VBScript\">On Error Resume Next\nOut.started = 1\nDo : Loop</script>"
                       u"<script>Out.r = \"ran\";</script></job>",
                       Bstr());
    l.AddOut();
    std::thread stopper([&] {
        // Out.started is written just before the loop, so waiting for it makes sure the
        // interruption meets a running script and not one still to start.
        EXPECT_TRUE(Testing::Eventually([&] { return l.Result(u"started") == "1"; }));
        l.library.Interrupt();
    });
    // Returns without an exception; a stopped run is not a failed one.
    EXPECT_EQ(l.Run(), "");
    stopper.join();
    // The second script would have written "ran"; the stop holds for the whole run and not just
    // for the script it met.
    EXPECT_EQ(l.Result(), "");
    EXPECT_EQ(l.library.LastError().kind, ScriptErrorInfo::None);
    // Being interrupted is not quitting, so there is no exit code.
    EXPECT_EQ(l.library.ExitCode(), -1);
}

TEST(ScriptLibraryTest, AJobsReferencesResourcesAndLanguagesAreReadAsThePackageFormatSays)
{
    Library l;
    // The four references cover a missing version, read as 1.0, a full one, one without a minor
    // part, read as 3.0, and one without a guid, which is left out instead of failing the load.
    l.library.LoadText(u"<job id=\"refs\">"
                       u"<reference guid=\"{00000000-0000-0000-0000-000000000001}\"/>"
                       u"<reference guid=\"{00000000-0000-0000-0000-000000000002}\" version=\"2.5\"/>"
                       u"<reference guid=\"{00000000-0000-0000-0000-000000000003}\" version=\"3\"/>"
                       u"<reference version=\"4.4\"/>"
                       u"<resource id=\"a\">  text  </resource><resource>no id</resource></job>",
                       Bstr());
    std::string refs;
    // The key is a GUID in braces, 38 characters long; the three from position 34 are its last
    // digits before the closing brace, "001" for the first.
    for (const auto& [key, def] : l.library.TypeLibRefs())
        refs += Bstr(key).Utf8().substr(34, 3) + " " + std::to_string(def.major) + "." + std::to_string(def.minor) + ";";
    EXPECT_EQ(refs, "001 1.0;002 2.5;003 3.0;");
    // The blanks around the resource's text are gone.
    EXPECT_EQ(l.library.GetResource(Bstr(u"a")), Bstr(u"text"));

    // A language in single quotes keeps them, and no engine has that name.
    Library quoted;
    try {
        quoted.library.LoadText(u"<job><script language='VBScript'>x = 1</script></job>", Bstr());
        ADD_FAILURE() << "loaded";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), CO_E_CLASSSTRING);
    }
    // A malformed GUID fails the load with the conversion's code.
    Library bad;
    try {
        bad.library.LoadText(u"<job><reference guid=\"not a guid\"/></job>", Bstr());
        ADD_FAILURE() << "loaded";
    } catch (const ComError& e) {
        // The same code as for an unknown language above, so the code alone does not tell a caller
        // which of the two was wrong.
        EXPECT_EQ(e.Error(), CO_E_CLASSSTRING);
    }
}

TEST(ScriptLibraryTest, ResetKeepsResourcesAndTypeLibraryReferences)
{
    Library l;
    // This load gives only a resource and a reference; both must outlast the next load for the
    // script there to work.
    l.library.LoadText(u"<job><resource id=\"greeting\">Hello</resource>"
                       u"<reference guid=\"{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C10}\" version=\"2.1\"/></job>",
                       Bstr());
    EXPECT_EQ(l.library.GetResource(Bstr(u"greeting")), Bstr(u"Hello"));
    // ToneLoud is declared nowhere in the script and comes from the type library referenced by the
    // first load. Name and Greet have no object in front of them and need the global item added
    // below.
    l.library.LoadText(u"Name = \"Ann\"\nOut.r = ToneLoud & \" \" & Greet(1)", Bstr(u"VBScript")); // loading resets first
    l.AddOut();
    // The test type library's object, its members global to the scripts.
    auto greeter = ComTest::CGreeter::Make();
    // The third argument makes the item's members global: Name = "Ann" sets the greeter's
    // property, and Greet(1) then answers with that name.
    l.library.AddNamedItem(Bstr(u"Kelvo"), ComPtr<Platform::IUnknown>(static_cast<ComTest::ICounter*>(greeter.Get())),
                           true, false, false);
    EXPECT_EQ(l.Run(), "");
    // The 16 is ToneLoud's value, which shows that the reference was kept through the reset.
    EXPECT_EQ(l.Result(), "16 Hello, Ann!");
    EXPECT_EQ(l.library.GetResource(Bstr(u"greeting")), Bstr(u"Hello"));
    // An unknown id throws rather than giving an empty text, so a missing resource cannot pass for
    // an empty one.
    EXPECT_THROW(l.library.GetResource(Bstr(u"unknown")), ComError);
}

} // namespace
} // namespace KELvo::ScriptHost
