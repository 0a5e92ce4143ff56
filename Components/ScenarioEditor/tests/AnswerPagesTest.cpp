// The Answer action's pages and the pages every state shares, offscreen in the sheet
// stand-in with the configurator stand-in.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;
using Testing::FakeTransitionConfigurator;

// Members are destroyed in reverse order, so the sheet with its pages goes before the state and
// the editor those pages work with. The keys of the texts are transition numbers, with -1 for the
// action itself.
struct AnswerPages : ::testing::Test {
    AnswerPages()
    {
        state->Advise(editor.Get());
        editor->names[0] = Bstr(u"Greeting done");
        editor->descriptions[0] = Bstr(u"after the answer");
        editor->names[-1] = Bstr(u"Answer the call");
    }
    // Opens the sheet of a shown number; the number of pages it got.
    int Open(std::int32_t shown)
    {
        // Pages are added to the same sheet on each call, so the result is a running total:
        // opening -1 and then 0 gives 1 and then 2.
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), shown), Platform::S_OK);
        sheet.show();
        return sheet.PageCount();
    }
    template <class T>
    T* Control(const char* id)
    {
        // Searches the active page alone, by object name, which for these controls is the numeric
        // id. It yields null when the page or the type is wrong, so a test must activate the right
        // page first.
        return sheet.ActivePage()->findChild<T*>(id);
    }

    Testing::ScriptedPrompter prompter;
    ComPtr<FakeTransitionConfigurator> editor = FakeTransitionConfigurator::Make();
    ComPtr<CAAAnswer> state = CAAAnswer::Make();
    CPropertySheet sheet{"Answer"};
};

TEST_F(AnswerPages, EachNumberGetsItsPage)
{
    // Answer has a single transition, number 0, so 1 gets no page; that is still a success.
    EXPECT_EQ(Open(1), 0);
    EXPECT_EQ(Open(-1), 1);
    EXPECT_EQ(Control<QLineEdit>("201")->text(), "Answer the call");
    EXPECT_EQ(Open(0), 2);
    sheet.SetActivePage(1);
    EXPECT_EQ(Control<QLineEdit>("201")->text(), "Greeting done");
    EXPECT_EQ(Control<QPlainTextEdit>("217")->toPlainText(), "after the answer");
    EXPECT_EQ(Control<QLineEdit>("208")->text(), "Disconnect");  // not connected yet
    EXPECT_EQ(state->CreatePropertyPages(nullptr, 0), Platform::E_POINTER);
    // The missing callback does not matter here, because there is no page to hand over for 1; for
    // 0 the same null is an error.
    EXPECT_EQ(state->CreatePropertyPages(nullptr, 1), Platform::S_OK);
    // Filling the controls with the stored texts must not count as an edit.
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
}

TEST_F(AnswerPages, AnUnchangedPageAppliesWithoutCalls)
{
    Open(0);
    editor->calls.clear();
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    // Checks the whole call list and not just Changes(), so applying an untouched page may not
    // even read from the editor.
    EXPECT_TRUE(editor->calls.empty());
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(AnswerPages, ChangeThenApplyConfiguresTheTransition)
{
    Open(0);
    editor->choice = FakeTransitionConfigurator::Choice{Bstr(u"Main menu"), Bstr(u"FlowStep.AAMenu"), 12};
    editor->calls.clear();
    QTest::mouseClick(Control<QPushButton>("209"), Qt::LeftButton);
    EXPECT_EQ(Control<QLineEdit>("208")->text(), "Main menu");
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    // SelectState comes from the click on the button; the remaining calls wait for Apply. The
    // texts go first, then the new target, and PagesApplied closes the sequence.
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"SelectState 0", "put_UserDisplayName 0 Greeting done",
                                                           "put_UserDescription 0 after the answer",
                                                           "ConfigureTransition 0 Main menu FlowStep.AAMenu 12",
                                                           "PagesApplied 0"}));
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
}

TEST_F(AnswerPages, ACancelledChoiceOrNoEditorChangesNothing)
{
    Open(0);
    editor->calls.clear();
    QTest::mouseClick(Control<QPushButton>("209"), Qt::LeftButton);  // no choice scripted: cancelled
    EXPECT_EQ(Control<QLineEdit>("208")->text(), "Disconnect");
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    // From here the state has no editor, so the second click can ask nobody: two clicks leave one
    // SelectState in the list.
    state->UnAdvise();
    QTest::mouseClick(Control<QPushButton>("209"), Qt::LeftButton);
    EXPECT_EQ(Control<QLineEdit>("208")->text(), "Disconnect");
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"SelectState 0"}));
}

TEST_F(AnswerPages, EditsMarkThePageAndApplyWritesTheTextsBack)
{
    Open(-1);
    Control<QLineEdit>("201")->setFocus();
    QTest::keyClicks(Control<QLineEdit>("201"), " now");
    EXPECT_TRUE(sheet.IsChanged(sheet.Page(0)));
    editor->calls.clear();
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    // Both texts are written although only the name was edited; the second entry ends in a space
    // because the description is empty. The action's own page configures no transition.
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"put_UserDisplayName -1 Answer the call now",
                                                           "put_UserDescription -1 ", "PagesApplied -1"}));
}

TEST_F(AnswerPages, F1OpensTheTopicBesideTheModuleAfterTheTraceBox)
{
    namespace Log = Platform::EventLog;
    // The expected folder is worked out from the running module's path, as the help files are
    // looked for beside it wherever the tests are built.
    const QString folder =
        QFileInfo(QString::fromStdString(Log::ModulePath(Log::ThisModule()))).absolutePath() + "/KelvoCallCenterServer/";
    Open(0);
    // Qt gives keyboard focus only within an active window, and the trace text below names the
    // focused control, 201.
    sheet.activateWindow();
    Control<QLineEdit>("201")->setFocus();
    QTest::keyClick(Control<QLineEdit>("201"), Qt::Key_F1);
    ASSERT_EQ(prompter.helpTopics.size(), 1u);
    EXPECT_EQ(prompter.helpTopics[0], folder + "Processing_scenario_actions.htm");
    EXPECT_TRUE(prompter.messages.empty());

    Platform::Registry::Key key;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(KELvo::kSuiteKeyPath, key),
              Platform::Registry::ERROR_SUCCESS);
    // Set after the first F1, which shows that the value is read at each request and not once at
    // start.
    key.SetDword("TraceHelp", 1);
    prompter.opens = false;
    QTest::keyClick(Control<QLineEdit>("201"), Qt::Key_F1);
    // Removed before the ASSERTs, which leave the test on failure and would otherwise keep the
    // trace box switched on for later runs.
    key.DeleteValue("TraceHelp");
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[0].caption, folder + "Processing_scenario_actions.htm");
    EXPECT_EQ(prompter.messages[0].text,
              "reference file: ..\\..\\..\\Help\\Reference\\FlowStepHelp.h\ndialog id:150\ncontrol id:201");
    EXPECT_EQ(prompter.messages[0].icon, Platform::Ui::MessageIcon::Information);
    EXPECT_FALSE(prompter.messages[0].owned);
    // The topic could not be shown.
    EXPECT_EQ(prompter.messages[1].caption, "HTML Help: Can't open help topic");
    EXPECT_EQ(prompter.messages[1].text, folder + "Processing_scenario_actions.htm");
    EXPECT_EQ(prompter.helpTopics.size(), 2u);

    // The general page has the action's own topic.
    Open(-1);
    // The sheet still holds the transition's page at 0, so the page just opened is at 1. The topic
    // follows the active page, and the Help button asks for it as F1 does.
    sheet.SetActivePage(1);
    prompter.opens = true;
    QTest::mouseClick(sheet.HelpButton(), Qt::LeftButton);
    EXPECT_EQ(prompter.helpTopics.back(), folder + "Answer.htm");
}

TEST(PageTips, TakeWhatFollowsTheFirstLineBreak)
{
    // Text before the first break is dropped, later breaks stay, and text without a break is used
    // whole. The result is limited to 80 characters, so 100 come back as 80.
    EXPECT_EQ(CBasePropPage::ToolTipOf("Plays prompt\nPlay"), "Play");
    EXPECT_EQ(CBasePropPage::ToolTipOf("Browses for media"), "Browses for media");
    EXPECT_EQ(CBasePropPage::ToolTipOf("a\nb\nc"), "b\nc");
    EXPECT_EQ(CBasePropPage::ToolTipOf(QString(100, 'x')).size(), 80);
}

} // namespace
