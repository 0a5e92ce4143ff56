// The direct-connection action: its Data, its check against the distributor, and its page
// with "Current queue" over the queues of a distributor in the test's process.
#include "Components/ScenarioEditor/FlowStepQueue/DirectConnectionPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/InProcessDistributor.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/StatePictures.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Loads a Data string into the direct-connection action, opens its page, changes the controls and
// reads Data back after Apply. With a working distributor the queue box holds a fixed first row
// and then the sorted queues, so a queue's row is one higher than its place in that order.
// ExpectReport has to be called before the step that opens the page, because the error panel holds
// up that step until it is closed.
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

struct DirectPages : ::testing::Test {
    // Leaves the sheet's first page in page. The -1 asks for the action's own pages and not for a
    // transition's.
    void Open(CACDDirectConnection* state)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        ASSERT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        page = dynamic_cast<CACDDirectConnectionPage*>(sheet.Page(0));
        ASSERT_NE(page, nullptr);
    }
    QStringList Rows() const
    {
        QStringList rows;
        for (int i = 0; i < page->QueueBox()->count(); ++i) rows << page->QueueBox()->itemText(i);
        return rows;
    }
    // Closes the next message panel and gives back its message.
    static void ExpectReport(QString* message)
    {
        // The zero timer fires once, inside the panel's own event loop. The pointer is copied into
        // the lambda because this function has returned by then, so the caller's string has to
        // outlive the panel. If no panel is up, the string stays as it was and the case fails.
        QTimer::singleShot(0, [message] {
            auto* panel = dynamic_cast<CMessagePanel*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            *message = panel->MessageBox()->toPlainText();
            panel->done(1);
        });
    }

    // The order lets the sheet and its pages go before the distributor, which checks at its end
    // that its objects have been released.
    Testing::ScriptedPrompter prompter;
    Testing::InProcessDistributor distributor;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    CPropertySheet sheet{"Direct"};
    CACDDirectConnectionPage* page = nullptr;
};

TEST_F(DirectPages, CurrentQueueFirstThenTheQueuesByName)
{
    distributor.AddQueue(u"Support", u"q-support");
    distributor.AddQueue(u"Sales", u"q-sales");
    auto state = CACDDirectConnection::Make();
    // The id current belongs to no added queue; it selects row 0, "Current queue".
    state->put_Data(Bstr(u"1|7|QueueID|0|7|current|"));
    Open(state.Get());
    EXPECT_EQ(Rows(), (QStringList{"Current queue", "Sales", "Support"}));
    EXPECT_EQ(page->QueueBox()->currentIndex(), 0);
    // No OnBusyAction was stored, so button 0 is the default.
    EXPECT_TRUE(page->BusyButton(0)->isChecked());
    // Another queue and busy action.
    page->QueueBox()->setCurrentIndex(2);
    // Sent by hand, since setCurrentIndex does not emit activated.
    emit page->QueueBox()->activated(2);
    page->BusyButton(1)->click();
    EXPECT_FALSE(page->BusyButton(0)->isChecked());
    EXPECT_TRUE(sheet.Apply());
    // Row 2 is Support, after "Current queue" and Sales, so its id of 9 characters is stored. Busy
    // button 1 gives OnBusyAction 1.
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"2|12|OnBusyAction|1|1|7|QueueID|0|9|q-support|"));
}

TEST_F(DirectPages, ANewActionAndAnUnknownBusyAction)
{
    distributor.AddQueue(u"Sales", u"q-sales");
    auto state = CACDDirectConnection::Make();
    Open(state.Get());
    // Nothing chosen: Apply refused with the message and the focus on the box.
    EXPECT_EQ(page->QueueBox()->currentIndex(), -1);
    EXPECT_TRUE(page->BusyButton(0)->isChecked());
    page->SetModified(true);
    EXPECT_FALSE(sheet.Apply());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "You have not specified ACD queue! Please, choose one from the list.");
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Auto-Attendant");
    // Asks the sheet and not the application, so the answer does not depend on the window being
    // active.
    EXPECT_EQ(sheet.focusWidget(), page->QueueBox());

    // OnBusyAction 5: no button; applied, -1 is stored.
    CPropertySheet again("again");
    // Put before the second set of pages is made, which then loads it; the first sheet's page was
    // filled from the earlier values.
    state->put_Data(Bstr(u"2|12|OnBusyAction|1|5|7|QueueID|0|7|q-sales|"));
    auto callback = Platform::Ui::MakeSheetCallback(&again);
    ASSERT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
    auto* second = dynamic_cast<CACDDirectConnectionPage*>(again.Page(0));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(second->BusyButton(i)->isChecked());
    EXPECT_EQ(second->QueueBox()->currentText(), "Sales");
    second->SetModified(true);
    EXPECT_TRUE(again.Apply());
    // The 5 is not kept when no button is checked, whereas the callback page keeps a Type it
    // cannot show.
    EXPECT_EQ(state->OnBusyAction, -1);
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"2|12|OnBusyAction|1|-1|7|QueueID|0|7|q-sales|"));
}

TEST_F(DirectPages, FailuresWhileTheQueuesAreRead)
{
    distributor.AddQueue(u"Sales", u"q-sales");
    distributor.AddQueue(u"Support", u"q-support");
    auto state = CACDDirectConnection::Make();
    state->put_Data(Bstr(u"1|7|QueueID|0|7|q-sales|"));
    // A queue fails while the list is read: "Current queue" alone, with the report.
    distributor.FailQueueItemAt(1);
    QString message;
    ExpectReport(&message);
    Open(state.Get());
    EXPECT_EQ(message, "Cannot open ACD Queue Changer property page.");
    // Item 0 could be read and only item 1 failed, yet the queue already read is not shown either.
    EXPECT_EQ(Rows(), QStringList{"Current queue"});
    // The stored q-sales has no row to select.
    EXPECT_EQ(page->QueueBox()->currentIndex(), -1);

    // No distributor at all: an empty box.
    CPropertySheet again("again");
    // Now the connection itself cannot be made, where before it worked and one queue failed.
    distributor.Stop();
    // Both reports have the same text, so without this the second check could pass on the first
    // report.
    message.clear();
    ExpectReport(&message);
    auto callback = Platform::Ui::MakeSheetCallback(&again);
    // The panel comes up while the pages are being made, so the report is complete when this
    // returns, without the sheet being shown.
    ASSERT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
    EXPECT_EQ(message, "Cannot open ACD Queue Changer property page.");
    // Here even the "Current queue" row is absent.
    EXPECT_EQ(dynamic_cast<CACDDirectConnectionPage*>(again.Page(0))->QueueBox()->count(), 0);
}

TEST(DirectConnectionScreenshots, PageInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    Testing::ScriptedPrompter prompter;
    Testing::InProcessDistributor distributor;
    distributor.AddQueue(u"Support", u"q-support");
    auto editor = Testing::FakeTransitionConfigurator::Make();
    editor->names[-1] = Bstr(u"To the agent");
    Testing::StatePictures::InBothLanguages([&](const char* suffix) {
        auto state = CACDDirectConnection::Make();
        state->put_Data(Bstr(u"1|7|QueueID|0|9|q-support|"));
        state->Advise(editor.Get());
        // -1 draws the action's own page and 1 one of its transitions, each under the name beside
        // it.
        for (auto [shown, name] : {std::pair{-1, "DirectConnection-General"}, std::pair{1, "DirectConnection-Transition"}})
            Testing::StatePictures::Pages(state.Get(), shown, name, suffix);
    });
    // The prompter collects messages, so an empty list shows that none was raised in either
    // language.
    EXPECT_TRUE(prompter.messages.empty());
}

} // namespace
