// The extension dialer's exits and its pages offscreen with the configurator and browser
// stand-ins.
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/ExtDialerState.h"
#include "Components/ScenarioEditor/FlowStep/ExtDialerPages.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PlayerPages.h"
#include "Components/ScenarioEditor/FlowStep/PromptIdentifier.h"
#include "Testing/FakePromptVaultBrowser.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Initialised before the tests run, as Qt needs an application object before any widget is built.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

TEST(ExtDialerState, ExitsNamesAndChildItems)
{
    auto state = CAAExtDialer::Make();
    // Values are taken by position, whatever their names: the fifth, e, switches the "#" exit on
    // and the sixth, f, leaves the timeout exit off.
    state->put_Data(Bstr(u"6|1|a|0|0||1|b|0|0||1|c|0|0||1|d|1|1|1|e|1|1|1|f|1|0|"));
    struct Case {
        std::int32_t shown;
        std::int32_t real;
    };
    // EnableTimeout 0, EnableOptionsMenu 1: shown 1 is real 2.
    for (const Case& c : {Case{0, 0}, Case{1, 2}, Case{-1, -1}}) {
        std::int32_t real = 0;
        state->RealTransitionNumber(c.shown, &real);
        EXPECT_EQ(real, c.real) << c.shown;
    }
    Bstr name;
    // Names go by real number, so 1 still gives the timeout's name although that exit is switched
    // off and shown 1 is the "#" exit.
    for (auto [n, text] : {std::pair{-1, u"Extension Dialer"}, {0, u"On end of attempts"}, {1, u"On timeout"},
                           {2, u"On \"#\""}}) {
        state->get_HardDisplayName(n, &name);
        EXPECT_EQ(name, Bstr(text)) << n;
    }
    // The name still holds the text for number 2, so a null result proves that the call cleared
    // it.
    state->get_HardDisplayName(3, &name);
    EXPECT_TRUE(name.IsNull());

    auto editor = Testing::FakeTransitionConfigurator::Make();
    state->Advise(editor.Get());
    EXPECT_EQ(state->DeleteChildItem(0), Platform::S_FALSE);
    EXPECT_EQ(state->DeleteChildItem(5), Platform::E_FAIL);
    // The argument is a shown number: 1 is converted to real 2, which clears enableOptionsMenu,
    // and the editor hears of it by the shown number. The two refused calls before it leave no
    // entry in the list of changes.
    EXPECT_EQ(state->DeleteChildItem(1), Platform::S_OK);  // the "#" exit
    EXPECT_EQ(state->enableOptionsMenu, 0);
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"Delete 1"}));
    EXPECT_EQ(state->AddChildItem(), Platform::E_FAIL);
    CPropertySheet sheet("x");
    auto callback = Platform::Ui::MakeSheetCallback(&sheet);
    EXPECT_EQ(state->CreatePropertyPages(callback.Get(), 3), Platform::E_UNEXPECTED);
}

struct ExtDialerPages : ::testing::Test {
    // Display names are looked up by service and item together, so a prompt shows its text only if
    // both parts were found correctly.
    ExtDialerPages()
    {
        state->Advise(editor.Get());
        browser.Script().displayNames[{u"Voice", u"hello"}] = Bstr(u"Hello");
        browser.Script().displayNames[{u"Voice", u"oops"}] = Bstr(u"Oops");
    }
    // By default this opens the action's own pages. The result is null when the first page is of
    // another type, so a test that opens an exit fetches its page from the sheet itself.
    CExtDialerGeneralPage* Open(std::int32_t shown = -1)
    {
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), shown), Platform::S_OK);
        sheet.show();
        return dynamic_cast<CExtDialerGeneralPage*>(sheet.Page(0));
    }
    Testing::ScriptedPrompter prompter;
    Testing::RegisteredPromptVaultBrowser browser;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CAAExtDialer> state = CAAExtDialer::Make();
    CPropertySheet sheet{"Extension Dialer"};
};

TEST_F(ExtDialerPages, TheOlderFormIsJoinedOnApplyAndThePauseStoredInWholeSeconds)
{
    // 7500 ms, the older form: a service of its own and bare items; no reminder.
    state->put_Data(Bstr(u"9|1|a|0|5|Voice|1|b|0|5|hello|1|c|0|4|oops|1|d|1|30000|1|e|1|0|1|f|1|0|1|g|0|0||1|h|1|3|"
                         u"1|i|1|7500|"));
    CExtDialerGeneralPage* page = Open();
    EXPECT_EQ(sheet.PageCount(), 2);
    // Milliseconds are cut to whole seconds for display: 7500 / 1000 gives 7.
    EXPECT_EQ(page->Reminder()->Edit()->text(), "7");
    QTreeWidget* list = page->Prompts()->List();
    // The stored items are bare, so finding "Hello" and "Oops" shows that the page added the
    // separate service name. Row 1 is the reminder prompt, which is empty here.
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Hello");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "");
    EXPECT_EQ(list->topLevelItem(2)->text(1), "Oops");

    // An unchanged page stores nothing.
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    // The cut-off half second is still in the state, since an unmodified page is not saved back.
    EXPECT_EQ(state->continuesPause, 7500);
    EXPECT_EQ(state->serviceName, Bstr(u"Voice"));

    // On the box itself: a check box wider than its text takes clicks on the text only.
    auto* timeoutCheck = page->findChild<QCheckBox*>("timeoutCheck");
    QTest::mouseClick(timeoutCheck, Qt::LeftButton, {}, QPoint(6, timeoutCheck->height() / 2));
    // One changed field marks the whole page as modified, so the next Apply rewrites the pause and
    // the prompts too, although only the check box was touched.
    EXPECT_TRUE(page->IsModified());
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    // The page saves what it displays, 7 seconds, so 7500 becomes 7000.
    EXPECT_EQ(state->continuesPause, 7000);
    // The service now stands in front of each item that is set, so the separate field is emptied
    // in the same save.
    EXPECT_EQ(state->serviceName, Bstr(u""));
    EXPECT_EQ(state->prompt, Bstr(u"Voice\\hello"));
    EXPECT_EQ(state->errorPrompt, Bstr(u"Voice\\oops"));
    EXPECT_EQ(state->continuesPrompt, Bstr(u""));  // not a lone backslash
    EXPECT_EQ(state->enableTimeout, 1);
    // The timeout exit came on: inserted at its shown number.
    const auto changes = editor->Changes();
    // The "#" exit is off in this data, so the timeout takes shown number 1, right after the first
    // exit. It starts without a target, hence the nulls and -1.
    EXPECT_NE(std::find(changes.begin(), changes.end(), "InsertTransition 1 null null -1"), changes.end());
    EXPECT_EQ(editor->Changes().back(), "PagesApplied -1");
}

TEST_F(ExtDialerPages, TheReminderAndTheNeededPromptsAreChecked)
{
    // The greeting is already in the joined form, 11 characters with its backslash counted once.
    // The service and the invalid-extension prompt are empty.
    state->put_Data(Bstr(u"3|1|a|0|0||1|b|0|11|Voice\\hello|1|c|0|0||"));
    CExtDialerGeneralPage* page = Open();
    QLineEdit* reminder = page->Reminder()->Edit();
    reminder->setFocus();
    reminder->selectAll();
    QTest::keyClicks(reminder, "1000");
    EXPECT_EQ(reminder->text(), "100");  // three characters at most
    reminder->selectAll();
    QTest::keyClicks(reminder, "0");
    // The range comes before the prompts: the missing prompt is there already, but a pause of 0
    // gives only the range message.
    EXPECT_FALSE(page->OnKillActive());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Pause value must be between 1 and 999! Please enter the correct value.");
    reminder->selectAll();
    QTest::keyClicks(reminder, "5");
    // The greeting is there, the invalid-extension prompt is not.
    EXPECT_FALSE(page->OnKillActive());
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[1].text, "A necessary prompt isn't configured. Please, configure.");
    // The refusal selects the row that lacks its prompt. Row 1, the reminder, is empty as well but
    // is passed over, as it is not a needed one.
    EXPECT_EQ(page->Prompts()->Selected(), 2);
}

TEST_F(ExtDialerPages, TheTimeoutPageShowsSecondsAndStoresMilliseconds)
{
    // The exit must be on before its page can be opened by shown number 1.
    state->enableTimeout = 1;
    state->timeout = 15500;
    Open(1);
    auto* page = dynamic_cast<CValueTransitionPage*>(sheet.Page(0));
    ASSERT_NE(page, nullptr);
    // 15500 ms is shown as 15. Saving multiplies by 1000 again, so the typed 20 is stored as
    // 20000.
    EXPECT_EQ(page->ValueEdit()->text(), "15");
    page->ValueEdit()->setFocus();
    page->ValueEdit()->selectAll();
    QTest::keyClicks(page->ValueEdit(), "20");
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    EXPECT_EQ(state->timeout, 20000);
    EXPECT_EQ(editor->Changes().back(), "PagesApplied 1");
}

} // namespace
