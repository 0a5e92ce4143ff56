// The assembler over the tests' style sheet: what Config indexes and registers, in which
// order scripts run, the languages, a caller's Params, CheckPrompt reloading a definition,
// AssembleEx, Stop, and the time limit of an assembly.
#include "Components/PromptComposer/tests/ComposerFixture.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/HttpServer.h"
#include "Testing/Wait.h"

#include <future>
#include <thread>

namespace KELvo::PromptComposer::Tests {
namespace {

// A definition whose script adds `entry` when the play list asks for (id, locale).
std::string Vb(const std::string& id, int locale, const std::string& entry)
{
    return "<prompt id=\"" + id + "\" locale=\"" + std::to_string(locale) + "\">If Prompt.ID = \"" + id +
           "\" And Prompt.Language = " + std::to_string(locale) + " Then Prompt.Add \"" + entry + "\"</prompt>";
}

const std::string kFail = "0x80004005 ";

TEST_F(ComposerTest, ConfigIndexesEachIdAndLocaleOnceAndKeepsTheEndScriptLast)
{
    struct Step {
        const char* what;
        std::string text;
        std::string result;
        std::vector<std::string> order;
    } steps[] = {
        {"first", Vb("a", 1033, "first"), "S_OK", {"begin_script", "a1033", "end_script"}},
        {"the same pair again", Vb("a", 1033, "second"), "S_OK", {"begin_script", "a1033", "end_script"}},
        {"another locale", Vb("a", 1049, "ru"), "S_OK", {"begin_script", "a1033", "a1049", "end_script"}},
        {"x2 with 10", Vb("x2", 10, "x2"), "S_OK", {"begin_script", "a1033", "a1049", "x210", "end_script"}},
        // The same script name: the later one replaces the script.
        {"x with 210", Vb("x", 210, "x"), "S_OK", {"begin_script", "a1033", "a1049", "x210", "end_script"}},
    };
    int n = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(Config(Definition("d" + std::to_string(n++) + ".xml", s.text)), s.result) << s.what;
        EXPECT_EQ(Order(), s.order) << s.what;
    }
    EXPECT_EQ(Assemble(u"a", 1033), std::vector<std::string>{"first"}) << "the first definition of a pair stays";
    EXPECT_EQ(Assemble(u"a", 1049), std::vector<std::string>{"ru"});
    EXPECT_EQ(Assemble(u"x", 210), std::vector<std::string>{"x"});
    EXPECT_EQ(Assemble(u"x2", 10), std::vector<std::string>{}) << "x2's script was replaced";
    EXPECT_EQ(Param(u"ended"), "yes") << "the end script ran";
    EXPECT_EQ(Assemble(u"none", 1033), std::vector<std::string>{}) << "an id without definition runs all scripts";
}

TEST_F(ComposerTest, BadDefinitionsFailConfigAndLeaveTheIndexAsItWas)
{
    const std::string source = "file://" + (folder_.Path() / "bad.xml").string();
    struct Case {
        const char* what;
        std::string text;
        std::string result; // the start of Config's answer
    } cases[] = {
        {"not well-formed", "<prompt id=\"b\" locale=\"1033\">", kFail + "Error loading prompt definition XML file, ID:  " + source},
        {"no id", "<prompt locale=\"1033\"/>", kFail + "id attribute is missed in prompt definition, ID: " + source},
        {"another element", "<prompts id=\"b\" locale=\"1033\"/>", kFail + "id attribute is missed in prompt definition, ID: " + source},
        {"no locale", "<prompt id=\"b\"/>", kFail + "locale attribute is missed in prompt definition, ID: " + source},
        {"a locale of letters", "<prompt id=\"b\" locale=\"en\"/>", kFail + "locale attribute is missed in prompt definition, ID: " + source},
        {"a script that does not compile", "<prompt id=\"b\" locale=\"1033\">If Then Else</prompt>", kFail + "Unspecified error"},
        {"a language without an engine", "<prompt id=\"b\" locale=\"1033\" language=\"Perl\">print 1;</prompt>", kFail + "Unspecified error"},
    };
    ASSERT_EQ(Config(Definition("good.xml", Vb("a", 1033, "a"))), "S_OK");
    for (const Case& c : cases) {
        const std::string result = Config(Definition("bad.xml", c.text));
        EXPECT_EQ(result.substr(0, c.result.size()), c.result) << c.what << ": " << result;
        EXPECT_EQ(Order(), (std::vector<std::string>{"begin_script", "a1033", "end_script"})) << c.what;
    }
    // The pair was never indexed: a sound definition of it is taken.
    ASSERT_EQ(Config(Definition("bad.xml", Vb("b", 1033, "b"))), "S_OK");
    EXPECT_EQ(Assemble(u"b", 1033), std::vector<std::string>{"b"});
    EXPECT_EQ(Assemble(u"a", 1033), std::vector<std::string>{"a"});
}

TEST_F(ComposerTest, WithoutItsStyleSheetTheAssemblerRegistersNothing)
{
    namespace Reg = Platform::Registry;
    Reg::Key suite;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kSuiteKeyPath, suite, Reg::KEY_ALL_ACCESS), 0);
    ASSERT_EQ(suite.DeleteValue("ServerPath"), 0);
    const std::string source = Definition("a.xml", Vb("a", 1, "a"));
    EXPECT_EQ(Config(source), kFail + "Error loading XSL file ");
    // The style sheet is looked for once per object: later calls fail where they transform.
    UseStyleSheet(kData / "Fixture.xsl");
    EXPECT_EQ(Config(source).substr(0, kFail.size()), kFail);
    EXPECT_EQ(Order(), std::vector<std::string>{});
}

TEST_F(ComposerTest, EachScriptRunsInItsLanguageAndCallsTheScriptsBeforeIt)
{
    // VBScript without a language (calling the JScript begin script's function), JScript
    // when named; a script cannot call a later one's routine.
    ASSERT_EQ(Config(Definition("vb.xml", "<prompt id=\"v\" locale=\"1\">Function VbHelper(x) : VbHelper = \"vb:\" &amp; x : "
                                          "End Function\nIf Prompt.ID = \"v\" Then Prompt.Add FromBegin(\"v\") : "
                                          "Prompt.Add TypeName(Prompt)</prompt>")),
              "S_OK");
    ASSERT_EQ(Config(Definition("js.xml", "<prompt id=\"j\" locale=\"1\" language=\"JScript\">"
                                          "if (Prompt.ID == \"j\") { Prompt.Add(VbHelper(\"j\")); Prompt.Add(typeof Prompt); }"
                                          "</prompt>")),
              "S_OK");
    ASSERT_EQ(Config(Definition("early.xml", "<prompt id=\"e\" locale=\"1\" language=\"JScript\">"
                                             "if (Prompt.ID == \"e\") Prompt.Add(typeof LaterHelper);</prompt>")),
              "S_OK");
    ASSERT_EQ(Config(Definition("late.xml", "<prompt id=\"l\" locale=\"1\">Function LaterHelper() : End Function</prompt>")),
              "S_OK");
    EXPECT_EQ(Assemble(u"v", 1), (std::vector<std::string>{"begin:v", "Object"}));
    EXPECT_EQ(Assemble(u"j", 1), (std::vector<std::string>{"vb:j", "object"}));
    EXPECT_EQ(Assemble(u"e", 1), std::vector<std::string>{"undefined"});
    // Every assembly runs each script's top-level code afresh.
    ASSERT_EQ(Config(Definition("count.xml", "<prompt id=\"n\" locale=\"1\">Dim n\nn = n + 1\n"
                                             "If Prompt.ID = \"n\" Then Prompt.Add CStr(n)</prompt>")),
              "S_OK");
    EXPECT_EQ(Assemble(u"n", 1), std::vector<std::string>{"1"});
    EXPECT_EQ(Assemble(u"n", 1), std::vector<std::string>{"1"});
}

TEST_F(ComposerTest, ScriptsMakeNoObjectsByClassName)
{
    // The classes exist: only the scripts are refused them.
    ASSERT_EQ(RegisterModule(KELVO_PROMPT_COMPOSER_MODULE), S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(Config(Definition("vb.xml", "<prompt id=\"vb\" locale=\"1\">If Prompt.ID = \"vb\" Then\n"
                                          "On Error Resume Next\nSet o = CreateObject(\"KELvo.PromptComposer.PlayList\")\n"
                                          "Prompt.Add \"CreateObject \" &amp; Err.Number\nErr.Clear\n"
                                          "Set o = GetObject(\"\", \"KELvo.PromptComposer.PlayList\")\n"
                                          "Prompt.Add \"GetObject \" &amp; Err.Number\nEnd If</prompt>")),
              "S_OK");
    ASSERT_EQ(Config(Definition("js.xml", "<prompt id=\"js\" locale=\"1\" language=\"JScript\">if (Prompt.ID == \"js\") {"
                                          "try { new ActiveXObject(\"KELvo.PromptComposer.PlayList\"); Prompt.Add(\"made\"); }"
                                          " catch (e) { Prompt.Add(\"ActiveXObject refused\"); } }</prompt>")),
              "S_OK");
    EXPECT_EQ(Assemble(u"vb", 1), (std::vector<std::string>{"CreateObject 429", "GetObject 429"}));
    EXPECT_EQ(Assemble(u"js", 1), std::vector<std::string>{"ActiveXObject refused"});
}

TEST_F(ComposerTest, ParamsMustBeAnObjectAndAScriptErrorFailsOnlyItsAssembly)
{
    ASSERT_EQ(Config(Definition("p.xml", "<prompt id=\"p\" locale=\"1\">If Prompt.ID = \"p\" Then Prompt.Add Params.Name\n"
                                         "If Prompt.ID = \"bad\" Then Err.Raise 5</prompt>")),
              "S_OK");
    SetParam(u"Name", Variant(u"Ann"));
    EXPECT_EQ(Assemble(u"p", 1), std::vector<std::string>{"Ann"});
    EXPECT_EQ(Assemble(u"bad", 1), std::vector<std::string>{"0x80004005"});
    EXPECT_EQ(Assemble(u"p", 1), std::vector<std::string>{"Ann"});

    struct Case {
        const char* what;
        Variant params;
    } cases[] = {
        {"a null object", Variant(static_cast<IUnknown*>(nullptr))},
        {"a null dispatch", Variant(static_cast<IDispatch*>(nullptr))},
        {"empty", Variant()},
    };
    for (Case& c : cases) {
        Variant out;
        EXPECT_TRUE(FAILED(Assembler()->Assemble(Bstr(u"p"), 1, &c.params, &out))) << c.what;
    }
    Variant null(static_cast<IUnknown*>(nullptr)), out;
    EXPECT_EQ(Assembler()->Assemble(Bstr(u"p"), 1, &null, &out), E_FAIL);
}

TEST_F(ComposerTest, ACheckedPromptWhoseSourceChangedIsReloadedAndTheRunStartsAgain)
{
    const std::string checked = Definition("checked.xml", Vb("c", 1033, "old.wav"));
    ASSERT_EQ(Config(checked), "S_OK");
    ASSERT_EQ(Config(Definition("asker.xml", "<prompt id=\"q\" locale=\"1033\">If Prompt.ID = \"c\" Then\n"
                                             "  If Prompt.CheckPrompt(\"c\", 1033) Then Prompt.Add \"current\" Else "
                                             "Prompt.Add \"reloaded\"\nEnd If</prompt>")),
              "S_OK");
    // Before the change: current, with the old script.
    EXPECT_EQ(Assemble(u"c", 1033), (std::vector<std::string>{"old.wav", "current"}));

    const fs::path file = folder_.Path() / "checked.xml";
    const auto before = fs::last_write_time(file);
    WriteFile(file, Vb("c", 1033, "new.wav"));
    fs::last_write_time(file, before + std::chrono::seconds(10));
    // The first run is thrown away; the second runs the new script and finds it current.
    EXPECT_EQ(Assemble(u"c", 1033), (std::vector<std::string>{"new.wav", "current"}));
    EXPECT_EQ(Order(), (std::vector<std::string>{"begin_script", "c1033", "q1033", "end_script"}))
        << "the reloaded script keeps its place";

    // A pair without definition is a script error.
    ASSERT_EQ(Config(Definition("unknown.xml", "<prompt id=\"u\" locale=\"1\">If Prompt.ID = \"u\" Then "
                                               "Prompt.CheckPrompt \"nothing\", 1</prompt>")),
              "S_OK");
    EXPECT_EQ(Assemble(u"u", 1), std::vector<std::string>{"0x80004005"});
    VARIANT_BOOL current = VARIANT_TRUE;
    EXPECT_EQ(Assembler()->CheckPrompt(Bstr(u"nothing"), 1, &current), E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "No such prompt in index file, ID: nothing");
}

TEST_F(ComposerTest, AssembleExStartsFromTheInputListAndMovesItOut)
{
    ASSERT_EQ(Config(Definition("e.xml", Vb("e", 1, "mine"))), "S_OK");
    SafeArray in(VT_VARIANT, 1);
    ASSERT_EQ(in.Put({0}, Variant(u"theirs")), S_OK);
    Variant input = Variant::FromArray(std::move(in)), params(static_cast<IUnknown*>(params_.Get())), out;
    ASSERT_EQ(Assembler()->AssembleEx(Bstr(u"e"), 1, &params, &input, &out), S_OK) << Testing::ErrorDescription();
    EXPECT_TRUE(input.IsEmpty());
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"theirs", "mine"}));
    // Not a list: the assembly fails and what was given still moves.
    Variant text(u"x"), moved;
    EXPECT_EQ(Assembler()->AssembleEx(Bstr(u"e"), 1, &params, &text, &moved), E_FAIL);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(moved.Type(), VT_BSTR);
}

TEST_F(ComposerTest, AfterStopNoDefinitionCanBeRead)
{
    ASSERT_EQ(Config(Definition("s.xml", Vb("s", 1, "s"))), "S_OK");
    ASSERT_EQ(Assembler()->Stop(), S_OK);
    EXPECT_EQ(Config(Definition("t.xml", Vb("t", 1, "t"))), kFail + "Assertion failed - pStream");
    EXPECT_EQ(Assemble(u"s", 1), std::vector<std::string>{"s"}) << "what is registered still assembles";
}

TEST_F(ComposerTest, AnAssemblyThatLoopsIsInterruptedAtTheLimitInEitherLanguage)
{
    ASSERT_EQ(Config(Definition("vb.xml", "<prompt id=\"vb\" locale=\"1\">If Prompt.ID = \"vb\" Then\nDo\nLoop\nEnd If\n"
                                          "If Prompt.ID = \"ok\" Then Prompt.Add \"ok\"</prompt>")),
              "S_OK");
    ASSERT_EQ(Config(Definition("js.xml", "<prompt id=\"js\" locale=\"1\" language=\"JScript\">"
                                          "if (Prompt.ID == \"js\") for (;;) {}</prompt>")),
              "S_OK");
    for (const char16_t* id : {u"vb", u"js"}) {
        const auto start = clock_.now();
        auto run = std::async(std::launch::async, [&] { return Assemble(id, 1); });
        // Time moves in steps until the assembly ends; it cannot end before the limit.
        const auto giveUp = std::chrono::steady_clock::now() + Testing::kPatience;
        while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < giveUp)
            clock_.advance(std::chrono::milliseconds(500));
        ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_GE(clock_.now() - start, std::chrono::milliseconds(10000));
        EXPECT_EQ(run.get(), std::vector<std::string>{"0x80004005"});
        EXPECT_EQ(Assemble(u"ok", 1), std::vector<std::string>{"ok"}) << "the next assembly runs";
    }
}

TEST_F(ComposerTest, StopDuringTheReloadOfADefinitionFromAServerThatNeverAnswersEndsTheAssembly)
{
    // The server answers the first GET, reports a newer time at every HEAD, and never
    // answers the second GET: the reload that CheckPrompt starts waits on it.
    const fs::path site = folder_.Path() / "site";
    fs::create_directories(site);
    WriteFile(site / "h.xml", "<prompt id=\"h\" locale=\"1\">If Prompt.ID = \"h\" Then Prompt.CheckPrompt \"h\", 1</prompt>");
    Testing::HttpServer server(site, kData / "stall-server.py");
    ASSERT_EQ(Config(server.Url("h.xml")), "S_OK");
    auto run = std::async(std::launch::async, [&] { return Assemble(u"h", 1); });
    ASSERT_TRUE(Testing::Eventually([&] { return fs::exists(site / "h.xml.stalled"); }));
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(Assembler()->Stop(), S_OK);
    ASSERT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
    EXPECT_EQ(run.get(), std::vector<std::string>{"0x80004005"});
}

TEST_F(ComposerTest, AServerWhoseTimeChangesAtEveryLookCannotHoldTheAssemblyPastTheLimit)
{
    // Every CheckPrompt finds a newer time and reloads, so every run starts again.
    const fs::path site = folder_.Path() / "site";
    fs::create_directories(site);
    WriteFile(site / "h.xml", "<prompt id=\"h\" locale=\"1\">If Prompt.ID = \"h\" Then Prompt.CheckPrompt \"h\", 1</prompt>");
    Testing::HttpServer server(site, kData / "stall-server.py", {"--always-answer"});
    ASSERT_EQ(Config(server.Url("h.xml")), "S_OK");
    ASSERT_EQ(Config(Definition("ok.xml", Vb("ok", 1, "ok"))), "S_OK");
    const auto start = clock_.now();
    auto run = std::async(std::launch::async, [&] { return Assemble(u"h", 1); });
    const auto giveUp = std::chrono::steady_clock::now() + Testing::kPatience;
    while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < giveUp)
        clock_.advance(std::chrono::milliseconds(500));
    ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_GE(clock_.now() - start, std::chrono::milliseconds(10000));
    EXPECT_EQ(run.get(), std::vector<std::string>{"0x80004005"});
    EXPECT_EQ(Assemble(u"ok", 1), std::vector<std::string>{"ok"}) << "the next assembly runs";
}

} // namespace
} // namespace KELvo::PromptComposer::Tests
