// The call-center states and their pages offscreen in the sheet stand-in: the module's page
// rules (checks at Apply, integer fields, help by dialog), and each state's own cases.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ScenarioEditor/FlowStepQueue/PersonalGreeter.h"
#include "Components/ScenarioEditor/FlowStepQueue/PlayWaitTimePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueWaitingPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOnHoldPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOutboundPages.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::Queue;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

const QString kRangeMessage = "Value must be in the range from %1 to %2! Please enter the correct value.";
const QString kNumericMessage = "Please enter numeric value.";

Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

// A sheet with the pages of one state, the editor stand-in and the scripted prompter.
struct Sheet : ::testing::Test {
    template <class State>
    void Open(State* state, std::int32_t shown)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        ASSERT_EQ(state->CreatePropertyPages(callback.Get(), shown), Platform::S_OK);
        sheet.show();
    }
    template <class Page>
    Page* PageAt(int index)
    {
        return dynamic_cast<Page*>(sheet.Page(index));
    }
    // Replaces an edit's text as the user would.
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, text);
    }

    Testing::ScriptedPrompter prompter;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    CPropertySheet sheet{"Properties"};
};

// ---- the module's page rules

// A state whose validation the test counts, with the wait-on-hold page.
class CCountingHold final : public CQueueState<CCountingHold>, public CDataWaitOnHold {
public:
    std::int32_t FixedSlots() const override { return 1; }
    std::int32_t MinChildItems() const override { return 1; }
    std::int32_t MaxChildItems() const override { return 1; }
    Bstr ServiceBlockMoniker() const override { return Bstr(); }
    Bstr GetHardDisplayName(std::int32_t) override { return Bstr(); }
    HRESULT CreatePages(Platform::IUnknown* sheet, std::int32_t shown) override
    {
        if (RealTransition(shown) >= 0) return Platform::S_OK;
        return AddQueuePages({new CWaitOnHoldGeneralPage(this), new CWaitOnHoldGeneralPage(this)},
                             KELvo::FlowStep::SheetCallbackOf(sheet).Get());
    }
    void LoadPage(CPageInterface* page, std::int32_t, std::int32_t) override
    {
        static_cast<CDataWaitOnHold&>(*dynamic_cast<CWaitOnHoldGeneralPage*>(page)) = *this;
    }
    void SavePage(CPageInterface* page, std::int32_t, std::int32_t) override
    {
        ++saves;
        static_cast<CDataWaitOnHold&>(*this) = *dynamic_cast<CWaitOnHoldGeneralPage*>(page);
    }
    bool ApplyPage(CPageInterface* page, std::int32_t real, std::int32_t flag) override
    {
        ++applies;
        return CQueueState::ApplyPage(page, real, flag);
    }
    bool ValidatePage(CPageInterface*, std::int32_t, std::int32_t) override
    {
        ++validations;
        return true;
    }
    int saves = 0;
    int applies = 0;
    int validations = 0;
};

TEST_F(Sheet, AnOutOfRangePageCanBeLeftButNotApplied)
{
    auto state = CCountingHold::Make();
    Open(state.Get(), -1);
    auto* page = PageAt<CWaitOnHoldGeneralPage>(0);
    Type(page->TimeoutEdit(), "0");
    // Another tab: allowed, no message yet.
    EXPECT_TRUE(sheet.SetActivePage(1));
    EXPECT_TRUE(prompter.messages.empty());
    // Apply: the sheet goes back to the page, with the message and the focus on the field.
    EXPECT_FALSE(sheet.Apply());
    EXPECT_EQ(sheet.ActivePage(), page);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, kRangeMessage.arg(1).arg(999));
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Auto-Attendant");
    EXPECT_EQ(prompter.messages[0].icon, Platform::Ui::MessageIcon::Exclamation);
    EXPECT_EQ(sheet.focusWidget(), page->TimeoutEdit());
    EXPECT_EQ(state->saves, 0);
    EXPECT_EQ(state->Timeout, 60);
}

TEST_F(Sheet, AnUnmodifiedApplyChecksAndSavesNothing)
{
    auto state = CCountingHold::Make();
    Open(state.Get(), -1);
    EXPECT_TRUE(sheet.Apply());
    // Both pages: the page's check and the state's, and nothing saved or applied.
    EXPECT_EQ(state->validations, 2);
    EXPECT_EQ(state->saves, 0);
    EXPECT_EQ(state->applies, 0);
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(Sheet, AFieldWithoutANumberSavesZeroAndEndsTheExchange)
{
    // Fax detection off: its field is not checked at Apply, so its empty text reaches the save.
    auto state = CAAWaitOutboundConnection::Make();
    editor->names[-1] = Bstr(u"Old name");
    Open(state.Get(), -1);
    auto* page = PageAt<CWaitOutboundConnectionGeneralPage>(0);
    page->Field(362)->setText("");
    Type(page->findChild<QLineEdit*>("201"), "New name");
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->FaxDetectionTimeout, 0);
    EXPECT_EQ(prompter.beeps, 1);
    // The fields after it in the exchange, and the name, keep what the page had.
    EXPECT_EQ(state->AnsweringMachineDetectionTimeout, 3000);
    EXPECT_EQ(state->MaxSpeechDuration, 1500);
    EXPECT_EQ(editor->names[-1], Bstr(u"Old name"));
}

TEST_F(Sheet, HelpOpensTheTopicOfThePagesDialog)
{
    auto hold = CAAWaitOnHold::Make();
    auto stop = CStopWaitInQueue::Make();
    auto outbound = CAAWaitOutboundConnection::Make();
    Open(hold.Get(), -1);
    Open(hold.Get(), 0);
    Open(stop.Get(), -1);
    Open(outbound.Get(), -1);
    const char* topics[] = {"Waiting_time.htm", "Processing_scenario_actions.htm", "Stop_waiting_in_ACD_queue.htm",
                            "Wait_for_outbound_connection.htm"};
    for (int i = 0; i < 4; ++i) {
        sheet.SetActivePage(i);
        sheet.Help();
        ASSERT_EQ(prompter.helpTopics.size(), static_cast<std::size_t>(i + 1));
        EXPECT_TRUE(prompter.helpTopics.back().endsWith(QString("KelvoCallCenterServer/") + topics[i]))
            << prompter.helpTopics.back().toStdString();
    }
    // Traced help names the call-center reference file with the dialog's id.
    Platform::Registry::Key key;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(KELvo::kSuiteKeyPath, key),
              Platform::Registry::ERROR_SUCCESS);
    key.SetDword("TraceHelp", 1);
    sheet.SetActivePage(0);
    sheet.Help();
    key.DeleteValue("TraceHelp");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text,
              "reference file: ..\\..\\..\\Help\\Reference\\FlowStepQueueHelp.h\ndialog id:250\ncontrol id:0");
    EXPECT_EQ(HelpTopicForDialog(715), "Report_Kelvo_IVR_activity.htm");
    EXPECT_EQ(HelpTopicForDialog(12345), "Processing_scenario_actions.htm");
}

// ---- wait on hold

TEST_F(Sheet, WaitOnHoldKeepsAnUnknownTreatment)
{
    auto state = CAAWaitOnHold::Make();
    state->put_Data(Bstr(u"2|7|Timeout|1|5000|9|Treatment|1|1|"));
    Open(state.Get(), -1);
    auto* page = PageAt<CWaitOnHoldGeneralPage>(0);
    EXPECT_EQ(page->TreatmentBox()->currentIndex(), -1);
    Type(page->TimeoutEdit(), "7");
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"2|7|Timeout|1|7000|9|Treatment|1|1|"));
    // Choosing an item takes its value.
    page->TreatmentBox()->setCurrentIndex(1);
    emit page->TreatmentBox()->activated(1);
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->Treatment, CDataWaitOnHold::kRingback);
}

TEST_F(Sheet, WaitOnHoldTimeoutField)
{
    auto state = CAAWaitOnHold::Make();
    Open(state.Get(), -1);
    auto* page = PageAt<CWaitOnHoldGeneralPage>(0);
    QLineEdit* edit = page->TimeoutEdit();
    // Pasted text keeps its digits; the caret goes where the last one was dropped.
    edit->clear();
    QApplication::clipboard()->setText("1a2");
    edit->setFocus();
    QTest::keySequence(edit, QKeySequence::Paste);
    EXPECT_EQ(edit->text(), "12");
    EXPECT_EQ(edit->cursorPosition(), 1);
    EXPECT_EQ(prompter.beeps, 1);
    // At most three digits.
    Type(edit, "12345");
    EXPECT_EQ(edit->text(), "123");

    struct Case {
        const char* text;
        QString message;
    };
    const Case refused[] = {{"0", kRangeMessage.arg(1).arg(999)}, {"", kNumericMessage}};
    for (const Case& c : refused) {
        prompter.messages.clear();
        Type(edit, c.text);
        EXPECT_FALSE(sheet.Apply()) << c.text;
        ASSERT_EQ(prompter.messages.size(), 1u) << c.text;
        EXPECT_EQ(prompter.messages[0].text, c.message);
        EXPECT_EQ(sheet.focusWidget(), edit);
    }
    EXPECT_EQ(state->Timeout, 60);
}

// ---- wait for outbound connection

TEST_F(Sheet, WaitOutboundChecks)
{
    auto state = CAAWaitOutboundConnection::Make();
    Open(state.Get(), -1);
    auto* page = PageAt<CWaitOutboundConnectionGeneralPage>(0);
    // Both detections on with the defaults: valid.
    page->FaxBox()->click();
    page->MachineBox()->click();
    EXPECT_TRUE(page->ValidatePage());
    struct Case {
        int field;
        const char* value;
        QString message;
        int focus;
    };
    const Case cases[] = {
        {364, "1700", "Detection time should be not less than the sum of maximum speech duration and speech pause!", 364},
        {367, "800", "Maximum duration should be not less than the minimum one!", 367},
        {362, "100001", kRangeMessage.arg(1).arg(100000), 362},
        {371, "x", kNumericMessage, 371},
    };
    for (const Case& c : cases) {
        const std::pair<int, const char*> defaults[] = {{362, "2500"}, {364, "3000"}, {367, "230"}, {369, "1500"}, {371, "300"}};
        for (const auto& [id, value] : defaults) page->Field(id)->setText(value);
        if (c.field == 367) page->Field(369)->setText("700");
        page->Field(c.field)->setText(c.value);
        prompter.messages.clear();
        EXPECT_FALSE(page->ValidatePage()) << c.value;
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, c.message);
        EXPECT_EQ(sheet.focusWidget(), page->Field(c.focus)) << c.value;
    }
    // The answering-machine fields are not checked while that detection is off.
    page->MachineBox()->click();
    page->Field(362)->setText("2500");
    EXPECT_TRUE(page->ValidatePage());
    EXPECT_FALSE(page->Field(364)->isEnabled());
}

TEST_F(Sheet, WaitOutboundSwitchesTheFaxExit)
{
    auto state = CAAWaitOutboundConnection::Make();
    Open(state.Get(), -1);
    auto* page = PageAt<CWaitOutboundConnectionGeneralPage>(0);
    // On and off again before Apply: nothing for the editor.
    page->FaxBox()->click();
    page->FaxBox()->click();
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"put_UserDisplayName -1 ", "put_UserDescription -1 ",
                                                           "PagesApplied -1"}));
    // On: "Fax" goes in, unconnected, at its shown number.
    editor->calls.clear();
    page->FaxBox()->click();
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"put_UserDisplayName -1 ", "put_UserDescription -1 ",
                                                           "InsertTransition 5 null null -1", "PagesApplied -1"}));
    std::int32_t real = 0;
    state->RealTransitionNumber(5, &real);
    EXPECT_EQ(real, 5);
    Bstr name;
    state->get_HardDisplayName(5, &name);
    EXPECT_EQ(name, Bstr(u"Fax"));

    // Off again with the fax exit's page open: deleted at its shown number, its sheet closed.
    CPropertySheet faxSheet("Fax");
    auto faxCallback = Platform::Ui::MakeSheetCallback(&faxSheet);
    ASSERT_EQ(state->CreatePropertyPages(faxCallback.Get(), 5), Platform::S_OK);
    faxSheet.show();
    editor->calls.clear();
    page->FaxBox()->click();
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"put_UserDisplayName -1 ", "put_UserDescription -1 ",
                                                           "Delete 5", "PagesApplied -1"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !faxSheet.isVisible(); }, 5000));
}

// ---- play waiting time

TEST_F(Sheet, PlayWaitTimeScript)
{
    auto state = CAAPlayWaitTime::Make();
    EXPECT_EQ(BuiltInWaitTimeScript().Length(), 221u);
    Open(state.Get(), -1);
    auto* page = PageAt<CPlayWaitTimeGeneralPage>(0);
    EXPECT_EQ(page->ScriptEdit()->document()->blockCount(), 8);  // seven lines and the empty last one
    // An emptied box is stored empty and reads as the built-in script again.
    page->ScriptEdit()->setFocus();
    page->ScriptEdit()->selectAll();
    QTest::keyClick(page->ScriptEdit(), Qt::Key_Delete);
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"1|6|script|0|0||"));
    state->put_Data(Bstr(u"1|6|script|0|0||"));
    EXPECT_EQ(state->Script, BuiltInWaitTimeScript());
    // An integer value reads as its decimal text.
    state->put_Data(Bstr(u"1|6|script|1|42|"));
    EXPECT_EQ(state->Script, Bstr(u"42"));
}

// ---- personal auto attendant

TEST(PersonalGreeter, HasNothingToKeep)
{
    auto state = CPersonalGreeter::Make();
    for (const char16_t* data : {u"0|", u"2|1|a|1|1|1|b|0|1|x|", u"not an archive", u""}) {
        EXPECT_EQ(state->put_Data(Bstr(data)), Platform::S_OK);
        EXPECT_EQ(DataOf(state.Get()), Bstr(u"0|"));
    }
    std::int32_t count = -1;
    state->get_MinChildItemCount(&count);
    EXPECT_EQ(count, 0);
    state->get_MaxChildItemCount(&count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(state->DeleteChildItem(0), Platform::E_FAIL);
    CPropertySheet sheet("Personal");
    auto callback = Platform::Ui::MakeSheetCallback(&sheet);
    EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::E_UNEXPECTED);
    EXPECT_EQ(state->CreatePropertyPages(callback.Get(), 0), Platform::E_UNEXPECTED);
    EXPECT_EQ(sheet.PageCount(), 0);
    Bstr name(u"x");
    EXPECT_EQ(state->get_HardDisplayName(0, &name), Platform::S_OK);
    EXPECT_TRUE(name.IsNull());
}

// ---- queue waiting

TEST_F(Sheet, StartWaitingPriorityAndLimit)
{
    auto state = CStartWaitInQueue::Make();
    Open(state.Get(), -1);
    auto* page = PageAt<CACDPutInQueuePage>(0);
    EXPECT_EQ(page->PriorityEdit()->text(), "50");
    EXPECT_FALSE(page->LimitBox()->isChecked());
    EXPECT_FALSE(page->LimitEdit()->isEnabled());

    // Checked with 0: stored 0, so the box is clear when the page opens again.
    page->LimitBox()->click();
    EXPECT_TRUE(page->LimitEdit()->isEnabled());
    Type(page->LimitEdit(), "0");
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->WaitingCallsLimit, 0);
    {
        CPropertySheet again("again");
        auto callback = Platform::Ui::MakeSheetCallback(&again);
        ASSERT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        EXPECT_FALSE(dynamic_cast<CACDPutInQueuePage*>(again.Page(0))->LimitBox()->isChecked());
    }

    // A limit, then the box cleared: the edit keeps the number, the state stores 0.
    Type(page->LimitEdit(), "25");
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(state->WaitingCallsLimit, 25);
    page->LimitBox()->click();
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(page->LimitEdit()->text(), "25");
    EXPECT_EQ(state->WaitingCallsLimit, 0);
    // The values without controls are written back as read.
    state->put_Data(Bstr(u"2|15|NoAnswerTimeout|1|33|13|WrapupTimeout|1|7|"));
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"6|11|AgentsLimit|1|0|15|NoAnswerTimeout|1|33|8|Priority|1|50|17|"
                                        u"SetNoAnswerStatus|1|1|17|WaitingCallsLimit|1|0|13|WrapupTimeout|1|7|"));
}

} // namespace

namespace {

TEST(QueuePages, AFailedAddPageIsTheResult)
{
    // A callback whose sheet is gone refuses every page.
    auto state = CAAWaitOnHold::Make();
    auto sheet = std::make_unique<CPropertySheet>("gone");
    auto callback = Platform::Ui::MakeSheetCallback(sheet.get());
    sheet.reset();
    EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::E_UNEXPECTED);
    // No page for a number the state has none for: nothing added, success.
    CPropertySheet open("open");
    auto openCallback = Platform::Ui::MakeSheetCallback(&open);
    EXPECT_EQ(state->CreatePropertyPages(openCallback.Get(), 3), Platform::S_OK);
    EXPECT_EQ(open.PageCount(), 0);
}

} // namespace
