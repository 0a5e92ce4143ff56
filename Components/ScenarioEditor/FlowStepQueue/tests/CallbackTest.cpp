// The callback action: its Data and check, and its general page over the queues of a call
// distributor running in the test's process (and a stopped one), with the script page beside.
#include "Components/ScenarioEditor/FlowStepQueue/CallbackPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/ScriptPage.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/InProcessDistributor.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/StatePictures.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Follows the callback action from its stored Data through its pages and back. A case puts queues
// in the distributor, gives the action a Data string, opens the pages, and compares the controls
// and then the values that Apply leaves in the action. Queues have to be added before Open,
// because the page reads them during that call. A failed read raises a modal panel, so the code
// that closes it is also scheduled before Open. One case checks the sorting without a distributor,
// and the last one draws the pages.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::Queue;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(Callback, QueuesSortByNameKeepingTheOrderOfEqualNames)
{
    std::vector<CQueueEntry> queues = {{Bstr(u"3"), Bstr(u"Gamma")}, {Bstr(u"1"), Bstr(u"Beta")},
                                       {Bstr(u"2"), Bstr(u"Beta")}, {Bstr(u"4"), Bstr(u"Alpha")}};
    SortQueuesByName(queues);
    // The ids are compared because the two Beta queues look alike by name, and a swap of them
    // would go unseen.
    std::vector<std::string> ids;
    for (const auto& q : queues) ids.push_back(q.QueueID.Utf8());
    // By name; the two of one name stay in the distributor's order.
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "1", "2", "3"}));
}

struct CallbackPages : ::testing::Test {
    // Returns nothing and leaves its result in page, because gtest's ASSERT macros work only in
    // functions that return nothing.
    void Open(CAACallback* state)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        ASSERT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        page = dynamic_cast<CCallbackGeneralPage*>(sheet.Page(0));
        ASSERT_NE(page, nullptr);
    }
    // Sends key events, which raise the edit's textEdited signal as a user's typing does; setText
    // would not. With everything selected the new text replaces the old. An empty text needs the
    // Delete key, since keyClicks would have nothing to send.
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, text);
    }
    QStringList Items() const
    {
        QStringList items;
        for (int i = 0; i < page->QueueBox()->count(); ++i) items << page->QueueBox()->itemText(i);
        return items;
    }

    // Members are destroyed from the last to the first, so the sheet goes before the editor and
    // the distributor, whose destructor expects its objects to have been released.
    Testing::ScriptedPrompter prompter;
    Testing::InProcessDistributor distributor;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    CPropertySheet sheet{"Callback"};
    // Set by Open to the sheet's first page, and usable only while the sheet lives.
    CCallbackGeneralPage* page = nullptr;
};

TEST_F(CallbackPages, ChoosingAQueueAndTheNumber)
{
    distributor.AddQueue(u"Support", u"q-support");
    distributor.AddQueue(u"Sales", u"q-sales-1");
    distributor.AddQueue(u"Sales", u"q-sales-2");
    auto state = CAACallback::Make();
    // The second of the two queues of one name is stored: the first of that name is shown.
    state->put_Data(Bstr(u"3|7|QueueID|0|9|q-sales-2|6|Remove|1|3|7|Confirm|1|1|"));
    Open(state.Get());
    ASSERT_EQ(sheet.PageCount(), 2);
    EXPECT_NE(dynamic_cast<CScriptPage*>(sheet.Page(1)), nullptr);
    EXPECT_EQ(Items(), (QStringList{"Sales", "Sales", "Support"}));
    EXPECT_EQ(page->QueueBox()->currentIndex(), 0);
    // The Data above holds no Type, so the checked button shows the action's default.
    EXPECT_TRUE(page->CallerIdButton()->isChecked());
    EXPECT_TRUE(page->ConfirmBox()->isChecked() && page->ConfirmBox()->isEnabled());
    EXPECT_EQ(page->RemoveEdit()->text(), "3");

    // "Enter the callback number": Confirm and Remove disabled, their values kept and saved.
    page->EnteredButton()->click();
    EXPECT_FALSE(page->ConfirmBox()->isEnabled());
    EXPECT_FALSE(page->RemoveEdit()->isEnabled());
    EXPECT_FALSE(page->CallerIdButton()->isChecked());
    page->QueueBox()->setCurrentIndex(2);
    // setCurrentIndex moves the selection without the activated signal that a user's choice sends,
    // so the case sends it.
    emit page->QueueBox()->activated(2);
    Type(page->PrefixEdit(), "8");
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->Type, 1);
    EXPECT_TRUE(state->Confirm);
    EXPECT_EQ(state->Remove, 3);
    EXPECT_EQ(state->QueueID, Bstr(u"q-support"));
    EXPECT_EQ(state->Prefix, Bstr(u"8"));

    // Remove 100 is refused with the range message, even while disabled.
    page->RemoveEdit()->setText("100");
    // The disabled edit takes no typing and its text was set from code, so the page is marked
    // modified by hand.
    page->SetModified(true);
    EXPECT_FALSE(sheet.Apply());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Value must be in the range from 0 to 99! Please enter the correct value.");
    // The refused 100 does not reach the action, which still has the 3 of the earlier Apply.
    EXPECT_EQ(state->Remove, 3);
}

TEST_F(CallbackPages, AnUnknownTypeAndAnUnlistedQueueAreKept)
{
    distributor.AddQueue(u"Sales", u"q-sales");
    auto state = CAACallback::Make();
    // The page can show neither value: no queue has the id gone, and neither button stands for
    // Type 2.
    state->put_Data(Bstr(u"2|7|QueueID|0|4|gone|4|Type|1|2|"));
    Open(state.Get());
    EXPECT_EQ(page->QueueBox()->currentIndex(), -1);
    EXPECT_FALSE(page->CallerIdButton()->isChecked());
    EXPECT_FALSE(page->EnteredButton()->isChecked());
    EXPECT_FALSE(page->RemoveEdit()->isEnabled());
    // A real edit makes Apply write the page, which puts the two values it cannot show to the
    // test.
    Type(page->PrefixEdit(), "9");
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->Type, 2);
    EXPECT_EQ(state->QueueID, Bstr(u"gone"));
    // Searches for this one value so that the rest of the string does not matter: 4 is the length
    // of the name, 1 the number type and 2 the value.
    EXPECT_NE(DataOf(state.Get()).Utf8().find("|4|Type|1|2|"), std::string::npos);
}

TEST_F(CallbackPages, AStoppedDistributorLeavesTheBoxEmptyWithAReport)
{
    distributor.AddQueue(u"Sales", u"q-sales");
    // The queue exists and only the connection's class is withdrawn, so the empty box below comes
    // from the failed connection and not from a lack of queues. The action itself can still be
    // made; its page is what needs the distributor.
    distributor.Stop();
    auto state = CAACallback::Make();
    state->put_Data(Bstr(u"1|7|QueueID|0|7|q-sales|"));
    QString reported;
    // Open does not return while the panel is up. The panel's own event loop runs this zero timer,
    // which finds the panel as the active modal widget, reads it and closes it with done.
    // Scheduled after Open, it would come too late.
    QTimer::singleShot(0, [&] {
        auto* panel = dynamic_cast<CMessagePanel*>(QApplication::activeModalWidget());
        ASSERT_NE(panel, nullptr);
        reported = panel->MessageBox()->toPlainText() + "|" + panel->ReasonBox()->toPlainText();
        EXPECT_TRUE(panel->DetailsButton()->isEnabled());
        panel->done(1);
    });
    Open(state.Get());
    EXPECT_EQ(reported, "Cannot open Callback property page.|"
                        "Cannot identify the error reason, please contact to developers.");
    EXPECT_EQ(page->QueueBox()->count(), 0);
    // The page is usable; the stored queue stays.
    Type(page->PrefixEdit(), "0");
    EXPECT_TRUE(sheet.Apply());
    // The box has no selection, and the page must not store that as a choice.
    EXPECT_EQ(state->QueueID, Bstr(u"q-sales"));
    EXPECT_EQ(state->Prefix, Bstr(u"0"));
}

TEST_F(CallbackPages, TheScriptEditedOnItsPageSurvivesALaterApplyOfTheGeneralPage)
{
    auto state = CAACallback::Make();
    Open(state.Get());
    auto* script = dynamic_cast<CScriptPage*>(sheet.Page(1));
    ASSERT_NE(script, nullptr);
    // A new action starts with a script of three lines, all replaced by the typing below.
    EXPECT_EQ(script->Editor()->document()->blockCount(), 3);
    // Brings the script page to the front, so that its editor is visible when it takes the focus.
    sheet.SetActivePage(1);
    script->Editor()->setFocus();
    script->Editor()->selectAll();
    QTest::keyClicks(script->Editor(), "ValidateNumber = false");
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->Script, Bstr(u"ValidateNumber = false"));
    sheet.SetActivePage(0);
    Type(page->PrefixEdit(), "7");
    // The general page was opened before the script changed, so it would undo the change if it
    // wrote back the script it started with.
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->Script, Bstr(u"ValidateNumber = false"));
    EXPECT_EQ(state->Prefix, Bstr(u"7"));
}

} // namespace

namespace {

// The callback's pages with the distributor's queues listed, in English and in Russian, in
// <build>/screenshots/FlowStepQueue beside the other pages.
TEST(CallbackScreenshots, PagesInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    Testing::ScriptedPrompter prompter;
    Testing::InProcessDistributor distributor;
    distributor.AddQueue(u"Support", u"q-support");
    distributor.AddQueue(u"Sales", u"q-sales");
    auto editor = Testing::FakeTransitionConfigurator::Make();
    // Index -1 stands for the action and 0 for its transition, the same numbers as are passed to
    // Pages below.
    editor->names[-1] = Bstr(u"Call me back");
    editor->nextNames[0] = Bstr(u"Good bye");
    Testing::StatePictures::InBothLanguages([&](const char* suffix) {
        auto state = CAACallback::Make();
        // QueueID is a text of 7 characters, Prefix the one-character text 9 and Remove the number
        // 2. Type and Confirm keep their defaults.
        state->put_Data(Bstr(u"3|7|QueueID|0|7|q-sales|6|Prefix|0|1|9|6|Remove|1|2|"));
        state->Advise(editor.Get());
        for (auto [shown, name] : {std::pair{-1, "Callback-General"}, std::pair{0, "Callback-Transition"}})
            Testing::StatePictures::Pages(state.Get(), shown, name, suffix);
    });
    EXPECT_TRUE(prompter.messages.empty());
}

} // namespace
