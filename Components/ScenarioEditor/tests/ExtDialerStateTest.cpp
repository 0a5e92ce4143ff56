// The extension dialer: its twelve positional values, its switchable exits, and its pages
// offscreen with the configurator and browser stand-ins.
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

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

Bstr DataOf(CAAExtDialer* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

const char16_t kDefaults[] = u"12|11|ServiceName|0|0||6|Prompt|0|0||11|ErrorPrompt|0|0||7|Timeout|1|30000|"
                             u"17|EnableOptionsMenu|1|0|13|EnableTimeout|1|0|15|ContinuesPrompt|0|0||"
                             u"14|AttemptsNumber|1|3|14|ContinuesPause|1|7000|10|TransferTo|1|0|"
                             u"17|DialByNameEnabled|1|0|17|ClearDigitsBuffer|1|0|";

TEST(PromptIdentifiers, SplitAndJoin)
{
    struct Case {
        const char16_t* text;
        const char16_t* service;
        const char16_t* item;
    };
    for (const Case& c : {Case{u"Voice\\hello", u"Voice", u"hello"}, Case{u"hello", u"Old", u"hello"},
                          Case{u"\\hello", u"", u"hello"}, Case{u"Voice\\", u"Voice", u""},
                          Case{u"a\\b\\c", u"a", u"b\\c"}, Case{u"", u"", u""}}) {
        const PromptId id = SplitPromptId(Bstr(c.text), Bstr(u"Old"));
        EXPECT_EQ(id.service, Bstr(c.service)) << Bstr(c.text).Utf8();
        EXPECT_EQ(id.item, Bstr(c.item)) << Bstr(c.text).Utf8();
    }
    EXPECT_EQ(JoinPromptId(Bstr(u""), Bstr(u"")), Bstr(u""));
    EXPECT_EQ(JoinPromptId(Bstr(), Bstr()), Bstr(u""));
    EXPECT_EQ(JoinPromptId(Bstr(u"Voice"), Bstr(u"")), Bstr(u"Voice\\"));
    EXPECT_EQ(JoinPromptId(Bstr(u""), Bstr(u"hello")), Bstr(u"\\hello"));
}

TEST(ExtDialerState, TheTwelveValuesByPosition)
{
    auto state = CAAExtDialer::Make();
    EXPECT_EQ(DataOf(state.Get()), Bstr(kDefaults));
    struct Case {
        const char16_t* data;
        std::function<void(const CAAExtDialer&)> check;
    };
    const Case cases[] = {
        // The first three only: the rest keep their defaults.
        {u"3|11|ServiceName|0|5|Voice|6|Prompt|0|2|hi|11|ErrorPrompt|0|3|bad|",
         [](const CAAExtDialer& s) {
             EXPECT_EQ(s.serviceName, Bstr(u"Voice"));
             EXPECT_EQ(s.prompt, Bstr(u"hi"));
             EXPECT_EQ(s.errorPrompt, Bstr(u"bad"));
             EXPECT_EQ(s.timeout, 30000);
             EXPECT_EQ(s.attemptsNumber, 3);
         }},
        // Other names, the same positions; the enable values as stored; an integer where a text
        // belongs keeps the text.
        {u"12|1|a|1|7|1|b|0|1|p|1|c|0|1|e|1|d|1|5000|1|e|1|2|1|f|1|0|1|g|0|1|r|1|h|1|9|1|i|1|2500|1|j|1|3|1|k|1|1|"
         u"1|l|1|1|",
         [](const CAAExtDialer& s) {
             EXPECT_EQ(s.serviceName, Bstr(u""));
             EXPECT_EQ(s.prompt, Bstr(u"p"));
             EXPECT_EQ(s.errorPrompt, Bstr(u"e"));
             EXPECT_EQ(s.timeout, 5000);
             EXPECT_EQ(s.enableOptionsMenu, 2);
             EXPECT_EQ(s.enableTimeout, 0);
             EXPECT_EQ(s.continuesPrompt, Bstr(u"r"));
             EXPECT_EQ(s.attemptsNumber, 9);
             EXPECT_EQ(s.continuesPause, 2500);
             EXPECT_EQ(s.transferTo, 3);
             EXPECT_EQ(s.clearDigitsBuffer, 1);
         }},
    };
    for (const Case& c : cases) {
        auto fresh = CAAExtDialer::Make();
        ASSERT_EQ(fresh->put_Data(Bstr(c.data)), Platform::S_OK);
        c.check(*fresh.Get());
    }
    EXPECT_EQ(state->put_Data(Bstr()), Platform::S_OK);
    EXPECT_EQ(DataOf(state.Get()), Bstr(kDefaults));
}

TEST(ExtDialerState, ExitsNamesAndChildItems)
{
    auto state = CAAExtDialer::Make();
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
    for (auto [n, text] : {std::pair{-1, u"Extension Dialer"}, {0, u"On end of attempts"}, {1, u"On timeout"},
                           {2, u"On \"#\""}}) {
        state->get_HardDisplayName(n, &name);
        EXPECT_EQ(name, Bstr(text)) << n;
    }
    state->get_HardDisplayName(3, &name);
    EXPECT_TRUE(name.IsNull());

    auto editor = Testing::FakeTransitionConfigurator::Make();
    state->Advise(editor.Get());
    EXPECT_EQ(state->DeleteChildItem(0), Platform::S_FALSE);
    EXPECT_EQ(state->DeleteChildItem(5), Platform::E_FAIL);
    EXPECT_EQ(state->DeleteChildItem(1), Platform::S_OK);  // the "#" exit
    EXPECT_EQ(state->enableOptionsMenu, 0);
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"Delete 1"}));
    EXPECT_EQ(state->AddChildItem(), Platform::E_FAIL);
    CPropertySheet sheet("x");
    auto callback = Platform::Ui::MakeSheetCallback(&sheet);
    EXPECT_EQ(state->CreatePropertyPages(callback.Get(), 3), Platform::E_UNEXPECTED);
}

struct ExtDialerPages : ::testing::Test {
    ExtDialerPages()
    {
        state->Advise(editor.Get());
        browser.Script().displayNames[{u"Voice", u"hello"}] = Bstr(u"Hello");
        browser.Script().displayNames[{u"Voice", u"oops"}] = Bstr(u"Oops");
    }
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
    EXPECT_EQ(page->Reminder()->Edit()->text(), "7");
    QTreeWidget* list = page->Prompts()->List();
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Hello");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "");
    EXPECT_EQ(list->topLevelItem(2)->text(1), "Oops");

    // An unchanged page stores nothing.
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(state->continuesPause, 7500);
    EXPECT_EQ(state->serviceName, Bstr(u"Voice"));

    // On the box itself: a check box wider than its text takes clicks on the text only.
    auto* timeoutCheck = page->findChild<QCheckBox*>("timeoutCheck");
    QTest::mouseClick(timeoutCheck, Qt::LeftButton, {}, QPoint(6, timeoutCheck->height() / 2));
    EXPECT_TRUE(page->IsModified());
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(state->continuesPause, 7000);
    EXPECT_EQ(state->serviceName, Bstr(u""));
    EXPECT_EQ(state->prompt, Bstr(u"Voice\\hello"));
    EXPECT_EQ(state->errorPrompt, Bstr(u"Voice\\oops"));
    EXPECT_EQ(state->continuesPrompt, Bstr(u""));  // not a lone backslash
    EXPECT_EQ(state->enableTimeout, 1);
    // The timeout exit came on: inserted at its shown number.
    const auto changes = editor->Changes();
    EXPECT_NE(std::find(changes.begin(), changes.end(), "InsertTransition 1 null null -1"), changes.end());
    EXPECT_EQ(editor->Changes().back(), "PagesApplied -1");
}

TEST_F(ExtDialerPages, TheReminderAndTheNeededPromptsAreChecked)
{
    state->put_Data(Bstr(u"3|1|a|0|0||1|b|0|11|Voice\\hello|1|c|0|0||"));
    CExtDialerGeneralPage* page = Open();
    QLineEdit* reminder = page->Reminder()->Edit();
    reminder->setFocus();
    reminder->selectAll();
    QTest::keyClicks(reminder, "1000");
    EXPECT_EQ(reminder->text(), "100");  // three characters at most
    reminder->selectAll();
    QTest::keyClicks(reminder, "0");
    EXPECT_FALSE(page->OnKillActive());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Pause value must be between 1 and 999! Please enter the correct value.");
    reminder->selectAll();
    QTest::keyClicks(reminder, "5");
    // The greeting is there, the invalid-extension prompt is not.
    EXPECT_FALSE(page->OnKillActive());
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[1].text, "A necessary prompt isn't configured. Please, configure.");
    EXPECT_EQ(page->Prompts()->Selected(), 2);
}

TEST_F(ExtDialerPages, TheTimeoutPageShowsSecondsAndStoresMilliseconds)
{
    state->enableTimeout = 1;
    state->timeout = 15500;
    Open(1);
    auto* page = dynamic_cast<CValueTransitionPage*>(sheet.Page(0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->ValueEdit()->text(), "15");
    page->ValueEdit()->setFocus();
    page->ValueEdit()->selectAll();
    QTest::keyClicks(page->ValueEdit(), "20");
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    EXPECT_EQ(state->timeout, 20000);
    EXPECT_EQ(editor->Changes().back(), "PagesApplied 1");
}

} // namespace
