// The switchboard viewer's line window and its logger: the texts of the line's events, the
// refreshes they cause, the state controls and the line's commands.
#include "Components/DesktopTools/SwitchboardViewer/CallWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/CapabilitiesWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/EventsLog.h"
#include "Components/DesktopTools/SwitchboardViewer/PlaceCallDialog.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerTables.h"
#include "Components/DesktopTools/tests/ViewerFakes.h"
#include "Components/DesktopTools/tests/ViewerFixture.h"
#include "Testing/Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <functional>
#include <thread>

namespace KELvo::SwitchboardViewer::Tests {

namespace {

QStringList LogLines(const CLineWindow* window)
{
    QStringList lines = window->tbxLog->toPlainText().split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

template <class T>
Platform::ComPtr<T> Own(T* object)
{
    return Platform::ComPtr<T>(object);
}

QString Text(const Platform::Bstr& text) { return QString::fromStdU16String(std::u16string(text.View())); }

} // namespace

class LineWindowTest : public ViewerTest {
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        Start();
        real_ = static_cast<ISwitchboardPrivateLine*>(phone_.Get());
        fake_ = Own(new CFakeLine(real_));
        call_ = Own(new CFakeCall(u"{C}"));
        calls_ = Own(new CFakeCalls);
        calls_->items = {Platform::ComPtr<ISwitchboardCall>(call_.Get())};
    }
    void TearDown() override
    {
        calls_->items.clear();
        ViewerTest::TearDown();
    }
    // Raises the event from another thread, as the channel does, and lets it reach the window.
    void Raise(const std::function<void(ISwitchboardLinePrivateEventNotification*)>& event, CLineWindow* window)
    {
        std::thread channel([&] { event(window->Logger()); });
        channel.join();
        Deliver();
    }

    ISwitchboardPrivateLine* real_ = nullptr;
    Platform::ComPtr<CFakeLine> fake_;
    Platform::ComPtr<CFakeCall> call_;
    Platform::ComPtr<CFakeCalls> calls_;
};

TEST_F(LineWindowTest, EveryLineEventWritesItsTextAndRefreshesWhereItShould)
{
    fake_->calls = calls_;
    CLineWindow* window = OpenLineWindow(fake_.Get());
    ISwitchboardCall* call = call_.Get();
    SwitchboardCallInfo created;
    created.strGuid = Bstr(u"{G1}");
    using Sink = ISwitchboardLinePrivateEventNotification;
    struct Case {
        std::function<void(Sink*)> event;
        const char* text; // null: nothing logged
        bool refresh;
    };
    const Case cases[] = {
        {[](Sink* s) { s->OnRingModeChanged(3); }, "Ring mode = 3", false},
        {[](Sink* s) { s->OnStateChanged(SwitchboardLineState_OutOfOrder); }, "State changed = 1", false},
        {[](Sink* s) { s->OnIsBusyChanged(Platform::VARIANT_TRUE); }, "Busy = True", true},
        {[](Sink* s) { s->OnDoNotDisturbChanged(Platform::VARIANT_FALSE); }, "DoNotDisturb = False", true},
        {[](Sink* s) { s->OnConfigurationChanged(Bstr(u"P2"), Bstr(u"302")); }, "Line info changed (name=P2, addr=302)", false},
        {[](Sink* s) { s->OnForwardInfoChanged(nullptr); }, "Forward changed", false},
        {[](Sink* s) { s->OnMessageWaitingChanged(Platform::VARIANT_TRUE); }, "MessageWaiting = True", true},
        {[&](Sink* s) { s->OnCallCreated(call, &created); }, "Call created {G1}", true},
        {[&](Sink* s) { s->OnCallDeleted(call, static_cast<CCR_STATE>(256)); }, "Call deleted {C}", true},
        {[&](Sink* s) { s->OnAppSpecificChanged(call, 9); }, "AppSpecific = 9", false},
        {[&](Sink* s) { s->OnConnectedIDChanged(call, Bstr(u"7200"), Bstr(u"Bob")); }, "ConnectedID = 7200 {C}", false},
        {[&](Sink* s) { s->OnCallStateChanged(call, static_cast<CCR_STATE>(64), 0); }, "Call state = Connected {C}", true},
        {[&](Sink* s) { s->OnCallHubChanged(call, nullptr, 5, Bstr(), Bstr()); }, "Call hub changed 5 {C}", false},
        {[&](Sink* s) { s->OnIsMuteChanged(call, Platform::VARIANT_TRUE); }, "Mute = True  {C}", false},
        {[&](Sink* s) { s->OnTreatmentChanged(call, static_cast<SwitchboardCallTreatment>(1)); }, "Treatment = 1 ", false},
        {[&](Sink* s) { s->OnMonitorDigit(call, '5', SDT_DTMF, 0); }, "Monitor tone (5)", false},
        {[&](Sink* s) { s->OnMonitorDigit(call, '5', static_cast<SDT_MODE>(3), 0); }, nullptr, false},
        {[&](Sink* s) { s->OnMonitorDigit(call, '#', SDT_PULSE, 0); }, "Monitor pulse (#)", false},
        {[&](Sink* s) { s->OnMonitorDigit(call, '1', SDT_DTMFEND, 0); }, "Monitor tone end (1)", false},
        {[&](Sink* s) { s->OnMonitorCustomTone(call, 1, 0); }, "Monitor custom tone", false},
        {[&](Sink* s) { s->OnGenerateComplete(call, static_cast<CE_REASON>(1), 7, 0); }, "Generate completed, cookie = 7)", false},
        {[&](Sink* s) { s->OnGenerateComplete(call, static_cast<CE_REASON>(0), 2, 0); }, "Generate failed, cookie = 2)", false},
        {[&](Sink* s) { s->OnGenerateComplete(call, static_cast<CE_REASON>(2), 1, 0); }, "Generate interrupted, cookie = 1)", false},
        {[&](Sink* s) { s->OnGenerateComplete(call, static_cast<CE_REASON>(3), 7, 0); }, nullptr, false},
        {[&](Sink* s) { s->OnMonitorMedia(call, SwitchboardMediaType_Audio, 0); }, "OnMonitorMedia", false},
        {[](Sink* s) { s->OnInitSwitchboardLine(0, SwitchboardLineState_InOrder, 0, 0); }, nullptr, false},
        {[](Sink* s) { s->OnInitSwitchboardLinePrivate(0, SwitchboardLineState_InOrder, 0, 0, 0); }, nullptr, false},
    };
    for (const Case& c : cases) {
        window->lvCalls->clear();
        const QStringList before = LogLines(window);
        Raise(c.event, window);
        QStringList expected = before;
        if (c.text) expected << QString::fromUtf8(c.text);
        EXPECT_EQ(LogLines(window), expected) << (c.text ? c.text : "(nothing)");
        EXPECT_EQ(window->lvCalls->topLevelItemCount(), c.refresh ? 1 : 0) << (c.text ? c.text : "(nothing)");
    }
    ASSERT_EQ(window->lvCalls->topLevelItemCount(), 0);
    window->cmdRefresh->click();
    ASSERT_EQ(window->lvCalls->topLevelItemCount(), 1);
    EXPECT_EQ(window->lvCalls->topLevelItem(0)->text(0), "{C}");
    EXPECT_EQ(window->lvCalls->topLevelItem(0)->text(1), "Connected");
    EXPECT_EQ(window->lvCalls->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 0);
    window->cmdClearLog->click();
    EXPECT_TRUE(LogLines(window).isEmpty());
}

TEST_F(LineWindowTest, TheLinesShutdownLeavesTheWindowInert)
{
    CLineWindow* window = OpenLineWindow(fake_.Get());
    Raise([](ISwitchboardLinePrivateEventNotification* s) { s->OnShutdown(); }, window);
    EXPECT_EQ(LogLines(window), QStringList({"Shutdown"}));
    ASSERT_NE(F().Log(), nullptr);
    EXPECT_EQ(F().Log()->tbxLog->toPlainText(), "Phone301 shuts down\n");
    EXPECT_EQ(window->Logger()->Line(), nullptr);

    fake_->calls = calls_;
    window->cmdRefresh->click();
    EXPECT_EQ(window->lvCalls->topLevelItemCount(), 0);
    window->tbxDestAddress->setText("302");
    for (QPushButton* command : {window->cmdPlaceCall, window->cmdPickup, window->cmdGroupPickup, window->cmdUnpark,
                                 window->cmdCapabilities, window->cmdPlaceCallEx})
        command->click();
    window->cbxDontDisturb->click();
    window->cbxMessageWaiting->click();
    EXPECT_TRUE(fake_->destinations.empty());
    EXPECT_EQ(fake_->dndWrites, 0);
    EXPECT_EQ(fake_->mwWrites, 0);
    EXPECT_TRUE(prompter_.messages.empty());
    EXPECT_TRUE(prompter_.dialogs.empty());
}

TEST_F(LineWindowTest, ARefreshSetsTheBoxesWithoutWritingBackAndAClickWrites)
{
    ASSERT_EQ(real_->put_DoNotDisturb(Platform::VARIANT_TRUE), S_OK);
    ASSERT_EQ(real_->put_MessageWaiting(Platform::VARIANT_TRUE), S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        Platform::VARIANT_BOOL dnd = Platform::VARIANT_FALSE, mw = Platform::VARIANT_FALSE;
        return real_->get_DoNotDisturb(&dnd) == S_OK && real_->get_MessageWaiting(&mw) == S_OK && dnd && mw;
    }));
    CLineWindow* window = OpenLineWindow(fake_.Get());
    window->Logger()->Refresh();
    EXPECT_TRUE(window->cbxDontDisturb->isChecked());
    EXPECT_TRUE(window->cbxMessageWaiting->isChecked());
    EXPECT_EQ(fake_->dndWrites, 0);
    EXPECT_EQ(fake_->mwWrites, 0);

    window->cbxDontDisturb->click();
    window->cbxMessageWaiting->click();
    EXPECT_EQ(fake_->dndWrites, 1);
    EXPECT_EQ(fake_->mwWrites, 1);
    // The line takes a value once the user properties report the write.
    EXPECT_TRUE(Testing::Eventually([&] {
        Platform::VARIANT_BOOL dnd = Platform::VARIANT_TRUE, mw = Platform::VARIANT_TRUE;
        return real_->get_DoNotDisturb(&dnd) == S_OK && real_->get_MessageWaiting(&mw) == S_OK &&
               dnd == Platform::VARIANT_FALSE && mw == Platform::VARIANT_FALSE;
    }));
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(LineWindowTest, TheAddressShowsRingingGreenBusyRedAndIdleAsAButton)
{
    CLineWindow* window = OpenLineWindow(fake_.Get());
    struct Case {
        bool busy;
        std::int32_t ringMode;
        QColor colour;
    };
    const Case cases[] = {{true, 2, QColor(0x00, 0xC0, 0x00)},
                          {false, 1, QColor(0x00, 0xC0, 0x00)},
                          {true, 0, QColor(0xFF, 0x00, 0x00)},
                          {false, 0, QApplication::palette().color(QPalette::Button)}};
    for (const Case& c : cases) {
        fake_->busy = c.busy;
        fake_->ringMode = c.ringMode;
        window->cmdRefresh->click();
        EXPECT_EQ(window->tbxDialableAddress->palette().color(QPalette::Base), c.colour) << c.busy << " " << c.ringMode;
    }
}

TEST_F(LineWindowTest, FailingCommandsShowTheirTextsAndAnEmptyDestinationReachesTheEngine)
{
    CLineWindow* window = OpenLineWindow(fake_.Get());
    // The engine itself refuses a call to nowhere.
    window->cmdPlaceCall->click();
    ASSERT_EQ(fake_->destinations.size(), 1u);
    EXPECT_EQ(fake_->destinations[0], u"");
    EXPECT_EQ(TakeMessages(), QStringList({"Call placing failed"}));

    const std::pair<const char*, const char*> failures[] = {{"PickupCallFromAddress", "Call pick up from address failed"},
                                                            {"PickupCallFromGroup", "Call pick up from group failed"},
                                                            {"UnparkCall", "Unpark call failed"}};
    for (const auto& [operation, text] : failures) fake_->results[operation] = Platform::E_FAIL;
    window->tbxDestAddress->setText("302");
    for (QPushButton* command : {window->cmdPickup, window->cmdGroupPickup, window->cmdUnpark}) command->click();
    EXPECT_EQ(TakeMessages(), QStringList({"Call pick up from address failed", "Call pick up from group failed", "Unpark call failed"}));
    EXPECT_EQ(prompter_.messages.size(), 0u);
}

TEST_F(LineWindowTest, CapabilitiesShowEveryFieldOfTheLinesRecord)
{
    CLineWindow* window = OpenLineWindow(real_);
    window->cmdCapabilities->click();
    CCapabilitiesWindow* shown = nullptr;
    for (QWidget* form : F().Forms())
        if (auto* capabilities = dynamic_cast<CCapabilitiesWindow*>(form)) shown = capabilities;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowTitle(), "Phone301 Capabilities");
    EXPECT_TRUE(shown->parentWidget()->isVisible());
    SwitchboardLineCapabilities capabilities;
    ASSERT_EQ(real_->get_Capabilities(&capabilities), S_OK);
    const Rows rows = CapabilityRows(capabilities);
    ASSERT_EQ(shown->lvCapabilities->topLevelItemCount(), static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QTreeWidgetItem* item = shown->lvCapabilities->topLevelItem(static_cast<int>(i));
        EXPECT_EQ(item->text(0).toStdU16String(), rows[i].first);
        EXPECT_EQ(item->text(1).toStdU16String(), rows[i].second);
    }
    EXPECT_EQ(shown->lvCapabilities->topLevelItem(4)->text(1), QStringLiteral("0x") + QString::number(capabilities.lOperations, 16).toUpper());
}

TEST_F(LineWindowTest, TheAdvancedDialogFillsEveryFieldOfTheRecordAndClears)
{
    fake_->calls = calls_;
    fake_->results["PlaceCall2"] = S_OK;
    CLineWindow* window = OpenLineWindow(fake_.Get());
    window->tbxDestAddress->setText("7102");
    QStringList media, related;
    QString country, destination;
    std::vector<QString> afterClear;
    prompter_.dialogs.push_back([&](QDialog& d) {
        auto& dialog = static_cast<CPlaceCallDialog&>(d);
        EXPECT_EQ(dialog.windowTitle(), "Place Call");
        destination = dialog.tbxDestAddress->text();
        country = dialog.tbxCountryCode->text();
        for (int i = 0; i < dialog.cbxMediaType->count(); ++i) media << dialog.cbxMediaType->itemText(i);
        for (int i = 0; i < dialog.cbxRelatedCall->count(); ++i) related << dialog.cbxRelatedCall->itemText(i);
        dialog.tbxCountryCode->setText("-7");
        dialog.tbxCalledPartyName->setText("Bob");
        dialog.tbxComment->setText("note");
        dialog.tbxCallData->setText("data");
        dialog.tbxCreatorGuid->setText("{CREATOR}");
        dialog.tbxCallerID->setText("7101");
        dialog.tbxCallerIDName->setText("Alice");
        dialog.cbxMediaType->setCurrentText("Fax");
        dialog.cbxRelatedCall->setCurrentText("{C}");
        for (QCheckBox* box : {dialog.cbxMute, dialog.cbxSecure, dialog.cbxBlockID}) box->setChecked(true);
        dialog.cmdPlaceCall->click();
        // The related call ends meanwhile: the next call goes without one.
        calls_->items.clear();
        dialog.cbxMute->setChecked(false);
        dialog.cbxMediaType->setCurrentText("Data");
        dialog.cmdPlaceCall->click();
        EXPECT_TRUE(dialog.isVisible() || !dialog.result());
        dialog.cmdClear->click();
        for (QLineEdit* edit : {dialog.tbxCountryCode, dialog.tbxCalledPartyName, dialog.tbxComment, dialog.tbxCallData,
                                dialog.tbxCreatorGuid, dialog.tbxCallerID, dialog.tbxCallerIDName})
            afterClear.push_back(edit->text());
        EXPECT_EQ(dialog.cbxMediaType->currentIndex(), 0);
        EXPECT_EQ(dialog.cbxRelatedCall->currentIndex(), 0);
        EXPECT_FALSE(dialog.cbxMute->isChecked() || dialog.cbxSecure->isChecked() || dialog.cbxBlockID->isChecked());
        dialog.cmdCancel->click();
    });
    window->cmdPlaceCallEx->click();
    EXPECT_EQ(destination, "7102");
    EXPECT_EQ(country, "0");
    EXPECT_EQ(media, QStringList({"Audio", "Video", "Data", "Fax"}));
    EXPECT_EQ(related, QStringList({"None", "{C}"}));
    EXPECT_EQ(afterClear, (std::vector<QString>{"0", "", "", "", "", "", ""}));
    EXPECT_TRUE(prompter_.messages.empty());

    ASSERT_EQ(fake_->placed.size(), 2u);
    EXPECT_EQ(fake_->destinations[0], u"7102");
    ISwitchboardPlaceCallParameters* first = fake_->placed[0].Get();
    std::int32_t number = 0;
    Bstr text;
    ASSERT_EQ(first->get_CountryCode(&number), S_OK);
    EXPECT_EQ(number, -7);
    ASSERT_EQ(first->get_Flags(&number), S_OK);
    EXPECT_EQ(number, 7);
    SwitchboardMediaType type{};
    ASSERT_EQ(first->get_MediaType(&type), S_OK);
    EXPECT_EQ(type, SwitchboardMediaType_Fax);
    const std::pair<HRESULT (ISwitchboardPlaceCallParameters::*)(Bstr*), const char*> texts[] = {
        {&ISwitchboardPlaceCallParameters::get_CreatorGuid, "{CREATOR}"},
        {&ISwitchboardPlaceCallParameters::get_Comment, "note"},
        {&ISwitchboardPlaceCallParameters::get_CallingID, "7101"},
        {&ISwitchboardPlaceCallParameters::get_CallingIDName, "Alice"},
        {&ISwitchboardPlaceCallParameters::get_CalledIDName, "Bob"},
        {&ISwitchboardPlaceCallParameters::get_Data, "data"}};
    for (const auto& [get, expected] : texts) {
        ASSERT_EQ((first->*get)(&text), S_OK);
        EXPECT_EQ(Text(text), expected);
    }
    Platform::ComPtr<ISwitchboardCall> relatedCall;
    ASSERT_EQ(first->get_RelatedCall(relatedCall.Put()), S_OK);
    EXPECT_EQ(relatedCall.Get(), static_cast<ISwitchboardCall*>(call_.Get()));

    ISwitchboardPlaceCallParameters* second = fake_->placed[1].Get();
    ASSERT_TRUE(Platform::SUCCEEDED(second->get_RelatedCall(relatedCall.Put())));
    EXPECT_EQ(relatedCall.Get(), nullptr);
    ASSERT_EQ(second->get_Flags(&number), S_OK);
    EXPECT_EQ(number, 5);
    ASSERT_EQ(second->get_MediaType(&type), S_OK);
    EXPECT_EQ(type, SwitchboardMediaType_Data);
}

TEST_F(LineWindowTest, TheCountryCodeTakesOnlySixteenBitWholeNumbers)
{
    CPlaceCallDialog dialog(&F(), fake_, QString());
    const std::pair<const char*, bool> cases[] = {{"-32768", true}, {"32767", true}, {"32768", false}, {"-32769", false},
                                                  {"1.5", false},   {"12a", false}};
    for (const auto& [text, acceptable] : cases) {
        dialog.tbxCountryCode->setText(QString::fromLatin1(text));
        EXPECT_EQ(dialog.tbxCountryCode->hasAcceptableInput(), acceptable) << text;
    }
}

TEST_F(LineWindowTest, ADoubleClickOnACallOpensItsWindowOnceAndRefreshesIt)
{
    fake_->calls = calls_;
    call_->line = Platform::ComPtr<ISwitchboardLine>(static_cast<ISwitchboardLine*>(real_));
    CLineWindow* window = OpenLineWindow(fake_.Get());
    window->cmdRefresh->click();
    ASSERT_EQ(window->lvCalls->topLevelItemCount(), 1);
    window->lvCalls->setCurrentItem(window->lvCalls->topLevelItem(0));
    emit window->lvCalls->itemDoubleClicked(window->lvCalls->topLevelItem(0), 0);
    emit window->lvCalls->itemDoubleClicked(window->lvCalls->topLevelItem(0), 0);
    std::vector<CCallWindow*> opened;
    for (QWidget* form : F().FormsCaptioned("{C}"))
        if (auto* call = dynamic_cast<CCallWindow*>(form)) opened.push_back(call);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0]->parentWidget()->isVisible());
    EXPECT_EQ(call_->infoReads, 2);
    EXPECT_EQ(call_->Subscribers(), 1u);
    EXPECT_EQ(opened[0]->lvProperties->topLevelItem(0)->text(1), "Phone301");
}

} // namespace KELvo::SwitchboardViewer::Tests
