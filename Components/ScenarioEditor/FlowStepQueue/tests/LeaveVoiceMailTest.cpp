// The leave-voice-mail action over a call distributor in the test's process and the prompt
// browser's stand-in: its defaults, the folder check at apply and in Validate, the digit
// filter, the queue rows, the header prompt, and fields typed past the spin ranges.
#include "Components/ScenarioEditor/FlowStepQueue/LeaveVoiceMailPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/InProcessDistributor.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/StatePictures.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/FakePromptVaultBrowser.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/TempDirectory.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// Takes a leave-voice-mail action through its property sheet: defaults shown, values typed or
// chosen, Apply, then the fields stored in the state and the text that Validate gives. The fixture
// supplies the queues, the prompt browser and a temporary folder, and the offscreen application is
// set up by a namespace-scope initializer before widgets are made. Browser results and folder
// choices are scripted before the button that asks for them is clicked. A refused Apply opens a
// modal panel, so the code that reads and closes it is queued before Apply is called.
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

struct VoiceMailPages : ::testing::Test {
    // Gives the state its editor before the pages are created, and returns the first page, or null
    // if it has another type. The sheet belongs to the caller and has to outlive the use of the
    // page.
    CLeaveVoiceMailPage* Open(CLeaveVoiceMail* state, CPropertySheet& sheet)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        return dynamic_cast<CLeaveVoiceMailPage*>(sheet.Page(0));
    }
    // Replaces the whole content through key events, so the edit sees the text as user input, with
    // its filters and textEdited signal, which setText would bypass. An empty text sends no keys
    // and leaves the old content in place.
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // Closes the next message panel and gives back its message and reason.
    static void ExpectPanel(QString* shown)
    {
        // Runs inside the panel's own event loop, so it must be queued before the Apply that opens
        // the panel. It handles one panel only and writes through shown, which has to stay alive
        // until then.
        QTimer::singleShot(0, [shown] {
            auto* panel = dynamic_cast<CMessagePanel*>(QApplication::activeModalWidget());
            ASSERT_NE(panel, nullptr);
            *shown = panel->MessageBox()->toPlainText() + "|" + panel->ReasonBox()->toPlainText();
            panel->done(1);
        });
    }
    // Returns only the text and drops the result code. The tests take a null text to mean that the
    // action passed.
    Bstr Validation(KELvo::IFlowStep* state)
    {
        Bstr text;
        state->Validate(-1, &text);
        return text;
    }

    Testing::ScriptedPrompter prompter;
    Testing::InProcessDistributor distributor;
    Testing::RegisteredPromptVaultBrowser browser;
    Testing::TempDirectory folder{"queue-voicemail"};
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
};

TEST_F(VoiceMailPages, ANewActionWantsAFolder)
{
    // The browser looks display names up by service and item. This pair is the header prompt of a
    // new action, so it is scripted before the page opens and asks for it.
    browser.Script().displayNames[{u"VMM", u"Tone"}] = Bstr(u"Short tone");
    auto state = CLeaveVoiceMail::Make();
    QFile golden(QStringLiteral(KELVO_GOLDEN_DIR "/LeaveVoiceMail-new.txt"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(DataOf(state.Get()), Bstr::FromUtf8(golden.readAll().toStdString()));
    CPropertySheet sheet("Voice mail");
    auto* page = Open(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->QueueBox()->currentText(), "Current queue");
    EXPECT_EQ(page->MaximumEdit()->text(), "10");
    EXPECT_EQ(page->MinimumEdit()->text(), "5");
    EXPECT_EQ(page->DigitsEdit()->text(), "#");
    EXPECT_TRUE(page->ToneBox()->isChecked());
    EXPECT_FALSE(page->HeaderBox()->isChecked());
    EXPECT_EQ(page->MediaEdit()->text(), "Short tone");
    // The prompt's name is shown even while the header is off, but its edit is disabled until the
    // header is switched on.
    EXPECT_FALSE(page->MediaEdit()->isEnabled());
    EXPECT_EQ(page->PriorityEdit()->text(), "45");
    EXPECT_TRUE(page->FolderEdit()->text().isEmpty());
    EXPECT_EQ(Validation(state.Get()), Bstr(u"Voice mail folder path is invalid."));

    // Applying: refused by the state, with the panel.
    QString shown;
    ExpectPanel(&shown);
    // Marked modified by hand, as no field has been edited yet.
    page->SetModified(true);
    EXPECT_FALSE(sheet.Apply());
    EXPECT_EQ(shown, "Voice mail folder path is invalid.|Path is empty.");
    // A path that does not exist is named in the reason.
    const QString missing = QString::fromStdString((folder.Path() / "missing").string());
    Type(page->FolderEdit(), missing);
    // The first callback was used up by the first panel, so a second refusal needs its own.
    ExpectPanel(&shown);
    EXPECT_FALSE(sheet.Apply());
    EXPECT_EQ(shown, "Voice mail folder path is invalid.|Path is invalid:" + missing);
    // The refused Apply left the state's path as it was, still empty.
    EXPECT_TRUE(state->VoiceMailPath.Length() == 0);
}

TEST_F(VoiceMailPages, AFolderOrAFilePassesAndValuesAreStoredAsTyped)
{
    auto a = distributor.AddQueue(u"Sales", u"q-sales");
    auto b = distributor.AddQueue(u"Support", u"q-support");
    auto state = CLeaveVoiceMail::Make();
    CPropertySheet sheet("Voice mail");
    auto* page = Open(state.Get(), sheet);
    // The Current queue row and the two queues added above.
    ASSERT_EQ(page->QueueBox()->count(), 3);
    // The third row's queue.
    page->QueueBox()->setCurrentIndex(2);
    // Changing the index from code does not emit activated, so the user's choice is completed by
    // hand.
    emit page->QueueBox()->activated(2);
    // The identifier is read from the row itself, so the test does not depend on the order in
    // which the distributor lists its queues.
    const QString third = page->QueueBox()->itemData(2).toString();
    // Past the spin ranges, stored as typed.
    Type(page->MaximumEdit(), "0");
    Type(page->PriorityEdit(), "999");
    const QString dir = QString::fromStdString(folder.Path().string());
    Type(page->FolderEdit(), dir);
    // The folder exists, so the path check passes. The out-of-range 0 and 999 do not stop Apply,
    // nor are they clamped.
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(KELvo::FlowStep::ToQString(state->QueueID), third);
    EXPECT_TRUE(third == "q-sales" || third == "q-support");
    EXPECT_EQ(state->Timeout, 0);
    EXPECT_EQ(state->Priority, 999);
    EXPECT_TRUE(Validation(state.Get()).IsNull());

    // A file passes too; the first row stores "current".
    const std::filesystem::path file = folder.Path() / "messages.txt";
    // The temporary stream is closed at the end of this statement, so the file exists on disk
    // before Apply checks the path.
    std::ofstream(file) << "x";
    Type(page->FolderEdit(), QString::fromStdString(file.string()));
    page->QueueBox()->setCurrentIndex(0);
    emit page->QueueBox()->activated(0);
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->QueueID, Bstr(u"current"));
    EXPECT_TRUE(Validation(state.Get()).IsNull());
    // "current" needs no distributor; a queue that is gone is reported while it runs.
    state->QueueID = Bstr(u"gone");
    // The identifier is set on the state directly, since the page offers only queues that exist.
    EXPECT_EQ(Validation(state.Get()), Bstr(u"ACD queue is not specified"));
    // Stopped only after the missing queue has been reported, because that check needs a
    // distributor to ask.
    distributor.Stop();
    state->QueueID = Bstr(u"current");
    EXPECT_TRUE(Validation(state.Get()).IsNull());
}

TEST_F(VoiceMailPages, DigitsFolderAndHeaderPrompt)
{
    browser.Script().displayNames[{u"Voice", u"Hello"}] = Bstr(u"Hello there");
    auto state = CLeaveVoiceMail::Make();
    CPropertySheet sheet("Voice mail");
    auto* page = Open(state.Get(), sheet);
    // Two digits, a letter, the hash sign and a letter: the digits and the hash stay.
    QLineEdit* digits = page->DigitsEdit();
    digits->setFocus();
    // Selects the default hash sign so that the paste replaces it; otherwise it would remain
    // beside the pasted digits.
    digits->selectAll();
    QApplication::clipboard()->setText("12a#b");
    // Pasting hands the filter all five characters at once. Both letters are dropped, the cursor
    // ends after the three that stay, and the user hears one beep, not one for each letter.
    QTest::keySequence(digits, QKeySequence::Paste);
    EXPECT_EQ(digits->text(), "12#");
    EXPECT_EQ(digits->cursorPosition(), 3);
    EXPECT_EQ(prompter.beeps, 1);

    // The folder chosen through the prompter.
    prompter.folder = QString::fromStdString(folder.Path().string());
    page->FolderButton()->click();
    EXPECT_EQ(page->FolderEdit()->text(), prompter.folder);

    // A prompt chosen in the browser: shown, the header switched on.
    browser.Script().invokeResult = Platform::S_OK;
    browser.Script().chosenService = Bstr(u"Voice");
    browser.Script().chosenItem = Bstr(u"Hello");
    page->MediaButton()->click();
    EXPECT_EQ(page->MediaEdit()->text(), "Hello there");
    // The header was off by default; choosing a prompt both checks the box and enables the edit.
    EXPECT_TRUE(page->HeaderBox()->isChecked() && page->MediaEdit()->isEnabled());
    // Apply can succeed because the folder chosen above exists.
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->HeaderMRServiceName, Bstr(u"Voice"));
    EXPECT_EQ(state->HeaderMRItemName, Bstr(u"Hello"));
    EXPECT_TRUE(state->PlayHeader);
    EXPECT_EQ(state->TerminatingDigits, Bstr(u"12#"));
    EXPECT_EQ(KELvo::FlowStep::ToQString(state->VoiceMailPath), prompter.folder);
    // A browser that is cancelled changes nothing.
    browser.Script().invokeResult = Platform::S_FALSE;
    // The script still holds the service and item of the first choice, so the unchanged text shows
    // that the result code decides.
    page->MediaButton()->click();
    EXPECT_EQ(page->MediaEdit()->text(), "Hello there");
}

TEST_F(VoiceMailPages, Screenshots)
{
    namespace Log = Platform::EventLog;
    distributor.AddQueue(u"Sales", u"q-sales");
    browser.Script().displayNames[{u"VMM", u"Tone"}] = Bstr(u"Short tone");
    editor->names[-1] = Bstr(u"Leave a message");
    Testing::StatePictures::InBothLanguages([&](const char* suffix) {
        auto state = CLeaveVoiceMail::Make();
        // Only the path is stored: one property, a name of 13 characters and a value of 16.
        state->put_Data(Bstr(u"1|13|VoiceMailPath|0|16|/var/spool/voice|"));
        state->Advise(editor.Get());
        for (auto [shown, name] : {std::pair{-1, "LeaveVoiceMail-General"}, std::pair{2, "LeaveVoiceMail-Transition"}})
            Testing::StatePictures::Pages(state.Get(), shown, name, suffix);
    });
}

} // namespace
