// The script action's page offscreen, where it differs from the VoiceXML one: the arguments,
// the existence check at apply, Browse with the script filter, and Edit, which opens a script
// with the desktop's handler but never a missing file or one that could be run.
#include "Components/ScenarioEditor/FlowStep/ScriptFilePages.h"
#include "Components/ScenarioEditor/FlowStepScript/ScriptPages.h"
#include "Components/ScenarioEditor/FlowStepScript/ScriptState.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/SheetCallback.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/TempDirectory.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "Platform/EventLog/MessageTable.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include <filesystem>
#include <fstream>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();
// The comma expression installs the views during static initialisation, before any test runs. It
// stays below g_app because variables in one file are initialised in order of declaration, so the
// application is set up first.
[[maybe_unused]] static const bool g_pages = (KELvo::Script::InstallScriptPages(), true);

using namespace KELvo::FlowStep;
using KELvo::Script::CAAScripting;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

const QString kMissing = QStringLiteral("The specified script file doesn't exist.");
const QString kCannotEdit = QStringLiteral(
    "Cannot edit the specified script file!\nEither file doesn't exist, there is sharing violation, or no editor is "
    "associated with this file type.");

struct ScriptActionPages : ::testing::Test {
    // Opens the action's own page, shown number -1. The result is null when the first page is of
    // another type, so callers check it before use. The page belongs to the sheet and must not be
    // used after it.
    CScriptFileGeneralPage* Open(CAAScripting* state, CPropertySheet& sheet)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        return dynamic_cast<CScriptFileGeneralPage*>(sheet.Page(0));
    }
    // The first key replaces the selected text. With an empty text no key is pressed and the old
    // text stays, so a test that empties a field sends Backspace itself.
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // The temporary stream closes at the end of its statement, so the text is written before the
    // permissions change. The extra bits are added to those the file has, and the default adds
    // none.
    QString File(const char* name, const char* text, std::filesystem::perms extra = std::filesystem::perms::none)
    {
        const auto path = folder.Path() / name;
        std::ofstream(path) << text;
        std::filesystem::permissions(path, extra, std::filesystem::perm_options::add);
        return QString::fromStdString(path.string());
    }
    // Checks the caption and icon of every message on the way, so tests compare only the texts, in
    // the order shown.
    std::vector<QString> Messages() const
    {
        std::vector<QString> out;
        for (const auto& m : prompter.messages) {
            EXPECT_EQ(m.caption, "Kelvo Auto-Attendant");
            EXPECT_EQ(m.icon, Platform::Ui::MessageIcon::Exclamation);
            out.push_back(m.text);
        }
        return out;
    }

    Testing::ScriptedPrompter prompter;
    Testing::TempDirectory folder{"kelvo-script-pages"};
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
};

TEST_F(ScriptActionPages, TheScriptMustExistAndTheArgumentsAreStored)
{
    auto state = CAAScripting::Make();
    state->Arguments = Bstr(u"a b");
    CPropertySheet sheet("Script");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->DialogId(), 203);
    auto* arguments = page->findChild<QLineEdit*>(QStringLiteral("251"));
    ASSERT_NE(arguments, nullptr);
    EXPECT_EQ(arguments->text(), "a b");

    const QString missing = QString::fromStdString((folder.Path() / "missing.js").string());
    // Two fields are changed here, and only the path is bad. The refused Apply must leave the
    // state's path null and put the focus back on the path field.
    Type(page->PathEdit(), missing);
    arguments->setFocus();
    arguments->selectAll();
    QTest::keyClick(arguments, Qt::Key_Backspace);
    EXPECT_FALSE(sheet.Apply());
    EXPECT_EQ(Messages(), std::vector<QString>{kMissing});
    EXPECT_TRUE(page->focusWidget() == page->PathEdit());
    EXPECT_TRUE(state->ScriptFile.IsNull());

    const QString script = File("answer.js", "WScript.Quit(2);\n");
    Type(page->PathEdit(), script);
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->ScriptFile, Bstr::FromUtf8(script.toStdString()));
    Bstr data;
    state->get_Data(&data);
    // A name is stored after its length, 9 for "Arguments". The emptied value has length 0 and
    // nothing between its last two bars, which shows that the second Apply saved the arguments
    // along with the path.
    EXPECT_NE(data.View().find(u"|9|Arguments|0|0||"), std::u16string_view::npos) << data.Utf8();
}

TEST_F(ScriptActionPages, BrowseOffersTheScriptsTheServerRuns)
{
    auto state = CAAScripting::Make();
    CPropertySheet sheet("Script");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    const QString script = File("answer.js", "WScript.Quit(1);\n");
    // The answer has to be queued before the click, since the file prompt is answered during it.
    prompter.files.push_back(script);
    page->findChild<QPushButton*>(QStringLiteral("209"))->click();
    ASSERT_EQ(prompter.fileChoices.size(), 1u);
    EXPECT_EQ(prompter.fileChoices[0].filter, "Script Files (*.vbs;*.js;*.wsf)|*.vbs;*.js;*.wsf|All Files (*.*)|*.*||");
    EXPECT_EQ(page->PathEdit()->text(), script);
    // The chosen path counts as an edit although nothing was typed, so the next Apply saves it.
    EXPECT_TRUE(page->IsModified());
}

TEST_F(ScriptActionPages, EditNeverStartsAProgram)
{
    const QString script = File("edit.vbs", "WScript.Quit 1\n");
    // The owner's execute bit is what sets this file apart from the script that may be opened.
    const QString runnable = File("run.js", "WScript.Quit(1);\n", std::filesystem::perms::owner_exec);
    struct Case {
        QString path;
        bool opens;  // what the desktop's handler answers
        std::vector<QString> messages;
        bool opened;
    };
    // The first three cases let the handler succeed, so an empty URL list shows that the page
    // refused before asking it. In the fourth the handler is asked and fails, which gives both a
    // URL and a message. The last one opens without a message.
    const Case cases[] = {
        {QStringLiteral("edit.vbs"), true, {QStringLiteral("File path should be absolute! You can not enter relative path.")},
         false},
        {QString::fromStdString((folder.Path() / "missing.js").string()), true, {kMissing}, false},
        {runnable, true, {kCannotEdit}, false},
        {script, false, {kCannotEdit}, true},
        {script, true, {}, true},
    };
    for (const Case& c : cases) {
        prompter.messages.clear();
        prompter.urls.clear();
        prompter.opens = c.opens;
        // A new state and sheet for each case keep one path from carrying over to the next.
        auto state = CAAScripting::Make();
        CPropertySheet sheet("Script");
        auto* page = Open(state.Get(), sheet);
        ASSERT_NE(page, nullptr);
        // Nothing is applied before the click, so Edit has to work from the text in the box, not
        // from the state's stored path.
        page->PathEdit()->setText(c.path);
        page->findChild<QPushButton*>(QStringLiteral("210"))->click();
        EXPECT_EQ(Messages(), c.messages) << c.path.toStdString();
        ASSERT_EQ(prompter.urls.size(), c.opened ? 1u : 0u) << c.path.toStdString();
        // Both cases that open use the same script, so one expected URL is enough.
        if (c.opened) EXPECT_EQ(prompter.urls[0], QUrl::fromLocalFile(script));
    }
}

// Pictures of every page, in English and in Russian, written to
// <build>/screenshots/FlowStepScript/<page>-<language>.png for review.
TEST(ScriptScreenshots, EveryPageInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    Testing::ScriptedPrompter prompter;
    auto editor = Testing::FakeTransitionConfigurator::Make();
    auto state = CAAScripting::Make();
    state->put_Data(Bstr(u"3|11|Transitions|0|4|1|1||10|ScriptFile|0|19|/srv/ivr/answer.js|9|Arguments|0|5|--day|"));
    state->Advise(editor.Get());
    const std::tuple<const char*, KELvo::IFlowStep*, std::int32_t> shots[] = {
        {"Script-General", state.Get(), -1}, {"Script-Default", state.Get(), 0}, {"Script-Return", state.Get(), 2}};
    // Without the variable the pictures go below the current directory.
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/FlowStepScript";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        // The language is set before the sheets are made, so that their texts are loaded in it.
        Log::SetModuleLanguage(Log::ThisModule(), language);
        // The state bound here is the tuple's plain pointer and hides the ComPtr of the same name,
        // which keeps the object alive through the loop.
        for (const auto& [name, state, n] : shots) {
            CPropertySheet sheet(QString::fromLatin1(name));
            auto callback = Platform::Ui::MakeSheetCallback(&sheet);
            ASSERT_EQ(state->CreatePropertyPages(callback.Get(), n), Platform::S_OK) << name;
            // Takes the larger of each dimension: a hint of 300 by 500 gives 440 by 500.
            sheet.resize(sheet.sizeHint().expandedTo(QSize(440, 380)));
            sheet.show();
            const QString file = dir + QString("/%1-%2.png").arg(QString::fromLatin1(name), QString::fromLatin1(suffix));
            EXPECT_TRUE(sheet.grab().save(file)) << file.toStdString();
        }
    }
    // The language belongs to the whole module, so it is put back for tests that run later in this
    // process and compare English messages.
    Log::SetModuleLanguage(Log::ThisModule(), 0);
    EXPECT_TRUE(prompter.messages.empty());
}

// Help opens the module's help file at the topic of the page's dialog.
TEST_F(ScriptActionPages, HelpTopicsByDialog)
{
    auto state = CAAScripting::Make();
    state->returnValues = {1};
    const std::tuple<KELvo::IFlowStep*, std::int32_t, QString> topics[] = {
        {state.Get(), -1, "Script.htm"}, {state.Get(), 0, "Script.htm"}, {state.Get(), 2, "Script.htm"}};
    for (const auto& [state, n, topic] : topics) {
        CPropertySheet sheet("Help");
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        ASSERT_EQ(state->CreatePropertyPages(callback.Get(), n), Platform::S_OK);
        sheet.show();
        // Cleared on each pass, so the size of 1 below counts only this page's help call.
        prompter.helpTopics.clear();
        sheet.Help();
        ASSERT_EQ(prompter.helpTopics.size(), 1u) << n;
        EXPECT_TRUE(prompter.helpTopics[0].endsWith(QStringLiteral("/KelvoCallCenterServer/") + topic))
            << prompter.helpTopics[0].toStdString();
    }
}

} // namespace
