// The switchboard viewer's call and call-hub windows over fakes of the engine's call and
// hub: the record's rows, each command's engine call, failure text and refresh rule, the
// data editor, the hub's window and its events, the transfer dialog.
#include "Components/DesktopTools/SwitchboardViewer/CallHubWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/CallWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/CompleteTransferDialog.h"
#include "Components/DesktopTools/SwitchboardViewer/DataDialog.h"
#include "Components/DesktopTools/tests/ViewerFakes.h"
#include "Components/DesktopTools/tests/ViewerFixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <thread>

namespace KELvo::SwitchboardViewer::Tests {

namespace {

// Lets the compiler work out the type, so a fake goes straight from new into its counted pointer
// without naming its class twice.
template <class T>
Platform::ComPtr<T> Own(T* object)
{
    return Platform::ComPtr<T>(object);
}

} // namespace

// Sets up one line, Phone301, with one connected call, {C}, and the call's window open in the main
// frame. The cases change the fake's record or its results, press a button, and then check the
// engine calls made, the messages shown and the number of times the record was read.
class CallWindowTest : public ViewerTest {
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        Start();
        line_ = Own(new CFakeLine(static_cast<ISwitchboardPrivateLine*>(phone_.Get())));
        calls_ = Own(new CFakeCalls);
        line_->calls = calls_;
        call_ = Own(new CFakeCall(u"{C}"));
        // Closes a ring of counted pointers: the line holds the list of calls, the list holds the
        // call, and the call holds the line. TearDown has to open it again.
        call_->line = Platform::ComPtr<ISwitchboardLine>(static_cast<ISwitchboardLine*>(line_.Get()));
        calls_->items = {Platform::ComPtr<ISwitchboardCall>(call_.Get())};
        // A plain pointer, because the frame takes the window as its child; the fixture does not
        // delete it.
        window_ = new CCallWindow(F(), "{C}", call_);
        F().AddChild(window_)->show();
        window_->RefreshData();
        // The refresh above has already read the record. Clearing the count and the log here lets
        // a case count just what its own steps cause.
        call_->infoReads = 0;
        call_->Take();
    }

    // The fakes refer to one another as the engine's objects do: the links are cut here.
    void TearDown() override
    {
        // Without this the counts in the ring would not drop to zero and the fakes would outlive
        // the case. It comes before the base class's TearDown.
        calls_->items.clear();
        call_->line = nullptr;
        call_->hub = nullptr;
        call_->info.pRelatedCall = nullptr;
        ViewerTest::TearDown();
    }

    // The value of the record's row.
    QString Row(const QString& key) const
    {
        for (int i = 0; i < window_->lvProperties->topLevelItemCount(); ++i)
            if (window_->lvProperties->topLevelItem(i)->text(0) == key) return window_->lvProperties->topLevelItem(i)->text(1);
        // A marker instead of an empty text, so that a row that is not there differs from one
        // whose value is empty.
        return QStringLiteral("<missing>");
    }
    // Gives a list, not the first match, so that a case can show that a second window was not
    // opened. The cast leaves out other forms with the same caption.
    std::vector<CCallHubWindow*> HubWindows(const QString& guid) const
    {
        std::vector<CCallHubWindow*> windows;
        for (QWidget* form : F().FormsCaptioned(guid))
            if (auto* hub = dynamic_cast<CCallHubWindow*>(form)) windows.push_back(hub);
        return windows;
    }
    // The const form is there for const helpers such as HubWindows.
    const CMainFrame& F() const { return *frame_; }
    CMainFrame& F() { return *frame_; }

    Platform::ComPtr<CFakeLine> line_;
    Platform::ComPtr<CFakeCalls> calls_;
    Platform::ComPtr<CFakeCall> call_;
    CCallWindow* window_ = nullptr;
};

TEST_F(CallWindowTest, TheRecordIsShownRowByRowInTheViewersOrder)
{
    auto related = Own(new CFakeCall(u"{R}"));
    auto hub = Own(new CFakeHub(u"{H}"));
    SwitchboardCallInfo& info = call_->info;
    // Shown in hexadecimal with its prefix, "0x1A2", unlike the plain decimal of the hub id or the
    // duration.
    info.lOperations = 0x1A2;
    info.lCallHubID = 4;
    info.lOrigin = 0x11;
    info.Treatment = static_cast<SwitchboardCallTreatment>(1);
    info.strThisID = Bstr(u"301");
    info.strConnectedIDName = Bstr(u"Bob");
    info.strRedirectingID = Bstr(u"305");
    info.strRedirectionIDName = Bstr(u"Eve");
    info.lCountryCode = 7;
    info.lDuration = 12;
    info.lAppSpecific = 3;
    // Fax is shown as its number, 4, whereas Audio, set further down, is shown by name.
    info.MediaType = SwitchboardMediaType_Fax;
    info.strComment = Bstr(u"note");
    info.strCreatorGuid = Bstr(u"{CR}");
    info.bMute = Platform::VARIANT_TRUE;
    info.pRelatedCall = Platform::ComPtr<ISwitchboardCall>(related.Get());
    call_->hub = Platform::ComPtr<ISwitchboardCallHub>(hub.Get());
    window_->cmdRefresh->click();
    QStringList keys;
    for (int i = 0; i < window_->lvProperties->topLevelItemCount(); ++i) keys << window_->lvProperties->topLevelItem(i)->text(0);
    // The whole list is compared, so an added, lost or moved row fails here; the values below are
    // checked for a selection of rows.
    EXPECT_EQ(keys, QStringList({"Line", "State", "Operations", "CallHub", "CallHubID", "Origin", "Treatment", "ThisID",
                                 "ThisName", "ConctdID", "ConctdName", "CallerID", "CallerName", "CalledID", "CalledName",
                                 "RdirngID", "RdirngName", "RdironID", "RdironName", "CountryCode", "Duration",
                                 "RelatedCall", "AppSpec", "Media", "Comment", "Creator"}));
    const std::pair<const char*, const char*> rows[] = {
        {"Line", "Phone301"},   {"State", "Connected"},   {"Operations", "0x1A2"}, {"CallHub", "{H}"},
        {"CallHubID", "4"},     {"Origin", "Parked (external)"}, {"Treatment", "Ringback"}, {"ThisID", "301"},
        {"ConctdName", "Bob"},  {"RdirngID", "305"},      {"RdironName", "Eve"},   {"CountryCode", "7"},
        {"Duration", "12"},     {"RelatedCall", "{R}"},   {"AppSpec", "3"},        {"Media", "4"},
        {"Comment", "note"},    {"Creator", "{CR}"}};
    for (const auto& [key, value] : rows) EXPECT_EQ(Row(key), value) << key;
    EXPECT_TRUE(window_->cbxMute->isChecked());
    EXPECT_TRUE(call_->Take().empty()); // setting the box is no Mute command

    // Without a hub or a related call the rows stay and show fixed texts, and the two texts
    // differ.
    call_->hub = nullptr;
    info.pRelatedCall = nullptr;
    info.MediaType = SwitchboardMediaType_Audio;
    info.lOrigin = 256;
    window_->cmdRefresh->click();
    EXPECT_EQ(Row("CallHub"), "null");
    EXPECT_EQ(Row("RelatedCall"), "<no related call>");
    EXPECT_EQ(Row("Media"), "Audio");
    EXPECT_EQ(Row("Origin"), "Outgoing");

    // A call the engine no longer has: its failure, and the list as it was.
    call_->infoResult = Platform::ComError(Platform::E_FAIL, std::string_view("The call is gone")).Error();
    window_->cmdRefresh->click();
    ASSERT_EQ(prompter_.messages.size(), 1u);
    // The rows from the last good read are still there, so the list is not cleared before the
    // record has been read.
    EXPECT_EQ(Row("Origin"), "Outgoing");
}

// One table drives the buttons. Its rows are run first with the engine succeeding and then with it
// failing, so a new command needs just a new row.
TEST_F(CallWindowTest, EachCommandMakesItsEngineCallShowsItsFailureAndRefreshesByItsRule)
{
    window_->tbxDestAddress->setText("7200");
    // When the record is read again after the command: not at all, whatever the outcome, or just
    // when the engine call succeeded.
    enum Refresh { No, Always, OnSuccess };
    struct Case {
        QAbstractButton* button;
        const char* operation; // the result set to fail
        const char* call;      // what the engine was asked
        const char* failure;
        Refresh refresh;
    };
    // The two rows without an operation make no engine call and cannot be made to fail, so they
    // behave alike in both rounds. The address typed above comes back in the calls and failure
    // texts of the two commands that use it.
    const Case cases[] = {
        {window_->cmdAccept, "Accept", "Accept", "Can't accept call", No},
        {window_->cmdAnswer, "Answer", "Answer", "Can't answer call", No},
        {window_->cmdDisconnect, "Disconnect", "Disconnect 0", "Can't disconnect call", Always},
        {window_->cmdHold, "Hold", "Hold 0", "Can't hold call", OnSuccess},
        {window_->cmdUnhold, "Unhold", "Unhold", "Can't unhold call", OnSuccess},
        {window_->btnBlindTransfer, "BlindTransfer", "BlindTransfer 7200 0", "Can't blind transfer to 7200", No},
        {window_->cmdNoHoldConference, "NoHoldConference2", "NoHoldConference2 7200 null", "Can't conference with 7200", No},
        {window_->cmdPark, "Park", "Park", "Can't park indirectly", Always},
        {window_->cmdSecure, "Secure", "Secure", "Can't secure call", No},
        {window_->cmdMusic, "put_Treatment", "put_Treatment 0", "Can't change treatment", No},
        {window_->cmdRingback, "put_Treatment", "put_Treatment 1", "Can't change treatment", No},
        {window_->cmdPlayTone, "GenerateStandardTone", "GenerateStandardTone 2 1 5000", "Can't play tone", No},
        {window_->cmdPlayDigits, "GenerateDigits", "GenerateDigits 1 '12345' 0 0 2", "Can't play digits", No},
        {window_->cmdStopPlay, "GenerateDigits", "GenerateDigits 0 '' 0 0 2", "Can't play tone", No},
        {window_->cbxMonitorDigits, "MonitorDigits", "MonitorDigits 7", "Can't change digit monitoring", No},
        {window_->cmdDial, nullptr, nullptr, nullptr, No},
        {window_->cmdRefresh, nullptr, nullptr, nullptr, Always},
    };
    for (bool fail : {false, true}) {
        for (const Case& c : cases) {
            const QString what = c.button->objectName() + (fail ? " failing" : "");
            // Cleared for each row, or the failure set for one command would still be there for a
            // later row with the same operation, such as the two put_Treatment ones.
            call_->results.clear();
            if (fail && c.operation) call_->results[c.operation] = Platform::E_FAIL;
            // Unchecked first, so that the click checks the box in both rounds and the expected
            // call is the same. Unchecking it from code makes no engine call, since just the one
            // from the click is expected below.
            if (auto* box = qobject_cast<QCheckBox*>(c.button)) box->setChecked(false);
            call_->infoReads = 0;
            c.button->click();
            const std::vector<std::string> made = call_->Take();
            EXPECT_EQ(made, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << what.toStdString();
            QStringList expected;
            if (fail && c.failure) expected << QString::fromUtf8(c.failure);
            else if (!fail && c.button == window_->cmdPark) expected << "Call has parked to *71";
            EXPECT_EQ(TakeMessages(), expected) << what.toStdString();
            // Traced for the failing round: Hold refreshes on success, so it expects 0 reads;
            // Disconnect refreshes regardless, so it expects 1.
            const bool refreshed = c.refresh == Always || (c.refresh == OnSuccess && !(fail && c.operation));
            EXPECT_EQ(call_->infoReads, refreshed ? 1 : 0) << what.toStdString();
        }
    }
    window_->cbxMonitorDigits->click(); // checked by the last round: unchecked now
    window_->cbxMonitorDigits->click();
    EXPECT_EQ(call_->Take(), (std::vector<std::string>{"MonitorDigits 0", "MonitorDigits 7"}));
    window_->cbxMute->click();
    // The expected text is taken from the box after the click, so the check holds whichever state
    // the box had before.
    EXPECT_EQ(call_->Take(), (std::vector<std::string>{window_->cbxMute->isChecked() ? "Mute true" : "Mute false"}));
}

TEST_F(CallWindowTest, HoldThatFailsLeavesTheListAndHoldThatSucceedsShowsTheNewState)
{
    call_->results["Hold"] = Platform::E_FAIL;
    window_->cmdHold->click();
    // A failed hold is not followed by a refresh, so the row shows what was read before.
    EXPECT_EQ(Row("State"), "Connected");
    call_->results.clear();
    window_->cmdHold->click();
    EXPECT_EQ(Row("State"), "On hold");
    // Disconnecting a call already gone: the failure, then the list read again.
    call_->results["Disconnect"] = Platform::E_FAIL;
    // Set in the record behind the window's back, so the new state can reach the list only by a
    // fresh read. That read must happen although Disconnect itself fails.
    call_->info.State = static_cast<CCR_STATE>(256);
    window_->cmdDisconnect->click();
    // Messages are collected until they are taken, so the failed hold from the start of the case
    // is still in the list.
    EXPECT_EQ(TakeMessages(), QStringList({"Can't hold call", "Can't disconnect call"}));
    EXPECT_EQ(Row("State"), "Disconnected");
}

TEST_F(CallWindowTest, TheDataEditorWritesTheTextBackEvenWhenUnchanged)
{
    call_->data = u"before";
    QString shown, caption, button;
    // Queued before the click, as the dialog runs inside it; what it shows is kept in the locals
    // and checked once it has closed.
    prompter_.dialogs.push_back([&](QDialog& d) {
        auto& dialog = static_cast<CDataDialog&>(d);
        shown = dialog.tbxData->toPlainText();
        caption = dialog.windowTitle();
        button = dialog.cmdClose->text();
        dialog.tbxData->setPlainText("after\nline two");
        dialog.cmdClose->click();
    });
    window_->cmdData->click();
    EXPECT_EQ(shown, "before");
    EXPECT_EQ(caption, "Data");
    // A doubled ampersand is how Qt writes a literal one in a button text; a single one would mark
    // a shortcut key.
    EXPECT_EQ(button, "Close && Save");
    EXPECT_EQ(call_->data, u"after\nline two");
    // Closes without touching the text. The log below still has a second put_Data, so the dialog
    // does not compare old and new text before writing.
    prompter_.dialogs.push_back([](QDialog& d) { static_cast<CDataDialog&>(d).cmdClose->click(); });
    window_->cmdData->click();
    EXPECT_EQ(call_->Take(), (std::vector<std::string>{"get_Data", "put_Data", "get_Data", "put_Data"}));
}

TEST_F(CallWindowTest, CallHubTwiceGivesOneWindowWhichGoesInertWhenTheHubIsIdle)
{
    window_->cmdCallHub->click();
    // Without a hub the command gives a message and goes no further.
    EXPECT_EQ(TakeMessages(), QStringList({"No call hub"}));

    auto hub = Own(new CFakeHub(u"{H}"));
    hub->calls->items = {Platform::ComPtr<ISwitchboardCall>(call_.Get())};
    call_->hub = Platform::ComPtr<ISwitchboardCallHub>(hub.Get());
    window_->cmdCallHub->click();
    window_->cmdCallHub->click();
    ASSERT_EQ(HubWindows("{H}").size(), 1u);
    CCallHubWindow* hubWindow = HubWindows("{H}")[0];
    EXPECT_TRUE(hubWindow->parentWidget()->isVisible());
    // The second click must not subscribe again, or each hub event would be handled twice.
    EXPECT_EQ(hub->Subscribers(), 1u);
    // A new window starts empty until a refresh or an event.
    EXPECT_EQ(hubWindow->lvCalls->topLevelItemCount(), 0);
    EXPECT_EQ(hubWindow->tbxID->text(), "");

    // The event is raised on another thread, as events from an engine may be. The window only
    // queues its reaction, so the join and then Deliver are both needed before the widgets can be
    // checked. The join also keeps the captured locals alive long enough.
    std::thread channel([&] {
        hub->Raise<ISwitchboardCallHubEventNotification>([&](ISwitchboardCallHubEventNotification* sink) {
            return sink->OnCallAdded(hub.Get(), call_.Get(), nullptr);
        });
    });
    channel.join();
    Deliver();
    // The event itself is enough to fill the window: the id and the list of calls are both read
    // without a press of Refresh.
    EXPECT_EQ(hubWindow->tbxID->text(), "17");
    ASSERT_EQ(hubWindow->lvCalls->topLevelItemCount(), 1);
    EXPECT_EQ(hubWindow->lvCalls->topLevelItem(0)->text(0), "Phone301");
    EXPECT_EQ(hubWindow->lvCalls->topLevelItem(0)->text(1), "Connected");
    EXPECT_EQ(hubWindow->lvCalls->topLevelItem(0)->text(2), "{C}");

    hub->data = u"hub data";
    QString shown;
    prompter_.dialogs.push_back([&](QDialog& d) {
        auto& dialog = static_cast<CDataDialog&>(d);
        shown = dialog.tbxData->toPlainText();
        dialog.tbxData->setPlainText("new");
        dialog.cmdClose->click();
    });
    hubWindow->cmdData->click();
    EXPECT_EQ(shown, "hub data");
    EXPECT_EQ(hub->data, u"new");

    EXPECT_FALSE(hubWindow->Label1->isVisible());
    // Raised on the test's own thread this time, yet still handled through the queue, so Deliver
    // is needed here too.
    hub->Raise<ISwitchboardCallHubEventNotification>(
        [&](ISwitchboardCallHubEventNotification* sink) { return sink->OnIdle(hub.Get()); });
    Deliver();
    EXPECT_TRUE(hubWindow->Label1->isVisible());
    EXPECT_EQ(hubWindow->Label1->text(), "The call hub is in idle state");
    EXPECT_FALSE(hubWindow->lvCalls->isVisible());
    EXPECT_FALSE(hubWindow->cmdRefresh->isEnabled());
    // Once the hub is idle the window gives up its subscription, and with the button greyed it has
    // no way left to read the hub.
    EXPECT_EQ(hub->Subscribers(), 0u);
    // Noted before the late event, so that any read it caused would show as a difference.
    const int reads = hub->idReads;
    hub->Raise<ISwitchboardCallHubEventNotification>(
        [&](ISwitchboardCallHubEventNotification* sink) { return sink->OnCallRemoved(hub.Get(), call_.Get()); });
    Deliver();
    EXPECT_EQ(hub->idReads, reads);
}

TEST_F(CallWindowTest, TheTransferDialogOfALineWithOneCallOffersThatCall)
{
    QString thisCall, relatedCall, caption;
    QStringList consult;
    prompter_.dialogs.push_back([&](QDialog& d) {
        auto& dialog = static_cast<CCompleteTransferDialog&>(d);
        caption = dialog.windowTitle();
        thisCall = dialog.tbxThisCall->text();
        relatedCall = dialog.tbxRelatedCall->text();
        // The line's calls are offered without leaving out the call being transferred, so with one
        // call on the line the list holds that call itself.
        for (int i = 0; i < dialog.cbxConsultCall->count(); ++i) consult << dialog.cbxConsultCall->itemText(i);
        dialog.cmdCancel->click();
    });
    window_->cmdCompleteTransfer->click();
    EXPECT_EQ(caption, "Complete Transfer or Conference");
    EXPECT_EQ(thisCall, "{C}");
    EXPECT_EQ(relatedCall, "<none>");
    EXPECT_EQ(consult, QStringList({"{C}"}));
    // Opening the dialog and cancelling it asks the engine for nothing.
    EXPECT_TRUE(call_->Take().empty());
}

TEST_F(CallWindowTest, CompleteTransferAndConferenceWithTheChosenConsultationCall)
{
    auto consult = Own(new CFakeCall(u"{K}"));
    // The consultation call is offered because it is on the line's list; being the related call
    // fills just the box above it. The case sets both, and TearDown undoes both.
    calls_->items.push_back(Platform::ComPtr<ISwitchboardCall>(consult.Get()));
    call_->info.pRelatedCall = Platform::ComPtr<ISwitchboardCall>(consult.Get());
    // The same steps run for both buttons, found by object name, since transfer and conference
    // differ only in the engine call they make.
    for (const char* button : {"cmdCompleteTransfer", "cmdCompleteConference"}) {
        prompter_.dialogs.push_back([button](QDialog& d) {
            auto& dialog = static_cast<CCompleteTransferDialog&>(d);
            EXPECT_EQ(dialog.tbxRelatedCall->text(), "{K}");
            dialog.cbxConsultCall->setCurrentText("{K}");
            dialog.findChild<QPushButton*>(QString::fromLatin1(button))->click();
            // On success the dialog closes by itself; the script does not cancel it.
            EXPECT_FALSE(dialog.isVisible());
        });
        window_->cmdCompleteTransfer->click();
    }
    EXPECT_EQ(call_->Take(), (std::vector<std::string>{"CompleteTransfer {K}", "CompleteConference {K}"}));
    // Fails the engine call by its name, so the dialog is expected to report that the conference
    // could not be completed.
    call_->results["CompleteConference"] = Platform::E_FAIL;
    prompter_.dialogs.push_back([](QDialog& d) {
        auto& dialog = static_cast<CCompleteTransferDialog&>(d);
        dialog.cbxConsultCall->setCurrentText("{K}");
        dialog.cmdCompleteConference->click();
    });
    window_->cmdCompleteTransfer->click();
    EXPECT_EQ(TakeMessages(), QStringList({"Can't complete conference"}));
}

} // namespace KELvo::SwitchboardViewer::Tests
