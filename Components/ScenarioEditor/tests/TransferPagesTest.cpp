// The call transfer's pages offscreen with a users list fed by a source of the test's own.
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/TransferState.h"
#include "Components/ScenarioEditor/FlowStep/TransferPages.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// The initialiser runs before main, so the application is there before a fixture makes its first
// widget. The value itself is never read.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

// A users source the test lets go on: two users at once, the rest when released; it ends
// early when the list asks it to stop.
struct GatedUsers {
    // Guards go and stopped, since the source waits on a different thread from the test that
    // releases it.
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
    bool stopped = false;

    // The returned function keeps a pointer to this object, so the object has to outlive the
    // loading. The fixture sees to that by declaring users before sheet.
    CKelvoUsersList::Source Source()
    {
        // The list hands in both arguments: add takes one user, and stop turns true when the
        // loading has to end.
        return [this](const std::function<bool(CUserRecord)>& add, const std::atomic<bool>& stop) {
            add({"Bob", "102", ""});
            add({"alice", "101", ""});
            // Nothing here notifies the condition when stop is set, so the wait wakes every 20 ms
            // to look at it. With go already set the loop is never entered.
            std::unique_lock hold(lock);
            while (!go && !stop) released.wait_for(hold, std::chrono::milliseconds(20));
            // A stop counts even if go was set as well: the source notes it and returns without
            // adding Carol and Dave.
            if (stop) {
                stopped = true;
                return;
            }
            // Unlocked before the remaining users are added, so a call to Release is not held up
            // while add runs.
            hold.unlock();
            add({"Carol", "", ""});
            add({"Dave", "2000", ""});
        };
    }
    void Release()
    {
        // Setting go under the lock keeps the waiting source from missing the change. It stays
        // set, so a release before Open lets the source run straight through.
        std::lock_guard hold(lock);
        go = true;
        released.notify_all();
    }
};

struct TransferPages : ::testing::Test {
    // The advice and the user source are set before the pages are made. What a test puts into the
    // state beforehand is what the pages start from. The result is null if the first page is of
    // another type.
    CTransferGeneralPage* Open()
    {
        state->Advise(editor.Get());
        state->SetUserSource(users.Source());
        auto callback = Platform::Ui::MakeSheetCallback(sheet.get());
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet->show();
        return dynamic_cast<CTransferGeneralPage*>(sheet->Page(0));
    }
    // Reads the first column from top to bottom as displayed, so a comparison checks the sorting
    // as well as the content.
    std::vector<QString> Names(CKelvoUsersList* list)
    {
        std::vector<QString> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(0));
        return out;
    }
    // Sends key events instead of setting the text, so the field's own filtering of characters
    // takes part. Select and Delete come first, because typing an empty text has to leave the
    // field empty.
    void Type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    Testing::ScriptedPrompter prompter;
    GatedUsers users;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CAATransfer> state = CAATransfer::Make();
    // Declared last and so destroyed first, while state, editor and users are still alive. A
    // pointer lets a test close the sheet early.
    std::unique_ptr<CPropertySheet> sheet = std::make_unique<CPropertySheet>("Transfer");
};

TEST_F(TransferPages, TheListFillsWhileThePageIsAppliedSortedAndClosed)
{
    state->transferTo = Bstr(u"100");
    CTransferGeneralPage* page = Open();
    CKelvoUsersList* list = page->Users();
    // Bob and alice are added before the gate. The source then waits, so the list stays loading
    // through the steps up to Release.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 2; }, 5000));
    EXPECT_TRUE(list->Loading());
    EXPECT_EQ(list->cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(page->Timeout()->isEnabled());  // a blind transfer

    // Name first: descending on the first click; then Extension, in the same direction.
    list->HeaderClicked(0);
    // The order goes by character code, capitals below small letters: 'a' is 97 and 'B' is 66, so
    // descending puts alice above Bob.
    EXPECT_EQ(Names(list), (std::vector<QString>{"alice", "Bob"}));
    // The click goes near the left edge, where the check box has its indicator, at half the
    // height.
    QTest::mouseClick(page->Consultative(), Qt::LeftButton, {}, QPoint(6, page->Consultative()->height() / 2));
    EXPECT_TRUE(page->Timeout()->isEnabled());
    // Applied while the source is still held: a running load must not keep the page from writing
    // to the state and telling the editor.
    QTest::mouseClick(sheet->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(state->enableTransitions, 1);
    EXPECT_NE(std::find(editor->calls.begin(), editor->calls.end(), "InsertTransition 0 null null -1"), editor->calls.end());

    users.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->Loading(); }, 5000));
    EXPECT_EQ(list->cursor().shape(), Qt::ArrowCursor);
    // Users that arrive after the sorting are put in their sorted places: Dave (68) and Carol (67)
    // land between alice (97) and Bob (66).
    EXPECT_EQ(Names(list), (std::vector<QString>{"alice", "Dave", "Carol", "Bob"}));
    list->HeaderClicked(1);
    EXPECT_EQ(list->SortColumn(), 1);
    EXPECT_FALSE(list->Ascending());
    EXPECT_EQ(list->topLevelItem(0)->text(1), "2000");

    // A user without a number empties the transfer-to text, which the check then refuses.
    QTreeWidgetItem* carol = list->findItems("Carol", Qt::MatchExactly).front();
    emit list->itemDoubleClicked(carol, 0);
    EXPECT_EQ(page->TransferTo()->text(), "");
    // Dave has a number, so the text is filled again. This shows that Carol's empty number caused
    // the empty text, not the double click.
    emit list->itemDoubleClicked(list->findItems("Dave", Qt::MatchExactly).front(), 0);
    EXPECT_EQ(page->TransferTo()->text(), "2000");
}

TEST_F(TransferPages, ClosingThePageStopsTheLoading)
{
    Open();
    // Waiting for the first two users makes sure the source has started before the sheet goes. It
    // is never released here, so only a stop can end it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dynamic_cast<CTransferGeneralPage*>(sheet->Page(0))->Users()->topLevelItemCount() == 2; }, 5000));
    // Destroying the sheet has to set stop and wait for the source to return, or stopped could
    // still be false on the next line.
    sheet.reset();
    EXPECT_TRUE(users.stopped);
}

TEST_F(TransferPages, TheNumberAndTheTimeoutAreChecked)
{
    users.Release();
    CTransferGeneralPage* page = Open();
    // A null message means that the page accepts the number. The text shown can differ from the
    // text typed: the x of "+7 (495) x1" is dropped while typing, whereas "***" gets in and is
    // refused only on leaving the page.
    struct Case {
        const char* typed;
        const char* shown;
        const char* message;
    };
    const Case cases[] = {
        {"   ", "   ", "You haven't entered a phone number to transfer a call to."},
        {"***", "***", "Phone number can't contain only special characters."},
        {"+7 (495) x1", "+7 (495) 1", nullptr},
        {"101", "101", nullptr},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that the count of one below covers this case alone.
        prompter.messages.clear();
        Type(page->TransferTo(), c.typed);
        EXPECT_EQ(page->TransferTo()->text(), c.shown);
        EXPECT_EQ(page->OnKillActive(), c.message == nullptr) << c.typed;
        if (c.message) {
            ASSERT_EQ(prompter.messages.size(), 1u);
            EXPECT_EQ(prompter.messages[0].text, c.message);
        }
    }
    // The timeout is checked even for a blind transfer.
    page->Timeout()->SetValue(0);
    // The last case left 101 in the field, which passes, so the refusal comes from the timeout of
    // 0.
    EXPECT_FALSE(page->OnKillActive());
}

TEST_F(TransferPages, TheConsultativeCallPage)
{
    users.Release();
    state->treatment = 4;
    // The first page has to hold a valid number, since it is checked when the sheet moves on to
    // the second page.
    state->transferTo = Bstr(u"101");
    Open();
    ASSERT_TRUE(sheet->SetActivePage(1));
    auto* page = dynamic_cast<CTransferAdvancedPage*>(sheet->Page(1));
    EXPECT_EQ(page->Treatment()->currentText(), "Music");
    auto* id = page->findChild<QLineEdit*>("callerId");
    Type(id, "***");
    EXPECT_FALSE(page->OnKillActive());
    // An empty caller number is accepted, unlike an empty transfer-to number.
    Type(id, "");
    EXPECT_TRUE(page->OnKillActive());
    page->Treatment()->setCurrentIndex(1);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it by hand.
    emit page->Treatment()->activated(1);
    Type(id, "+74951234567");
    QTest::mouseClick(sheet->OkButton(), Qt::LeftButton);
    // The entry at index 1 is stored as 2, replacing the 4 that was shown as "Music".
    EXPECT_EQ(state->treatment, 2);
    EXPECT_EQ(state->callerId, Bstr(u"+74951234567"));
}

} // namespace
