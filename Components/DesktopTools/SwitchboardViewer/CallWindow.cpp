#include "Components/DesktopTools/SwitchboardViewer/CallWindow.h"

#include "Components/DesktopTools/SwitchboardViewer/CallHubWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/CallSinks.h"
#include "Components/DesktopTools/SwitchboardViewer/CompleteTransferDialog.h"
#include "Components/DesktopTools/SwitchboardViewer/DataDialog.h"
#include "Components/DesktopTools/SwitchboardViewer/EngineReads.h"
#include "Components/DesktopTools/SwitchboardViewer/MainFrame.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerTables.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::SwitchboardViewer {

using Platform::Bstr;
using Platform::HRESULT;

namespace {

QPushButton* Button(QWidget* form, const char* name, unsigned text)
{
    auto* button = new QPushButton(Text(text), form);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

constexpr std::int32_t kToneDial = 1;
constexpr std::int32_t kDigitsDtmf = 2;

} // namespace

CCallWindow::CCallWindow(CMainFrame& frame, const QString& guid, Platform::ComPtr<ISwitchboardCall> call)
    : frame_(frame), m_call(std::move(call))
{
    setObjectName(QStringLiteral("frmCall"));
    setWindowTitle(guid);
    lvProperties = new QTreeWidget(this);
    lvProperties->setObjectName(QStringLiteral("lvProperties"));
    lvProperties->setRootIsDecorated(false);
    lvProperties->setHeaderLabels({Text(IDS_COLUMN_KEY), Text(IDS_COLUMN_VALUE)});
    cmdAccept = Button(this, "cmdAccept", IDS_ACCEPT);
    cmdAnswer = Button(this, "cmdAnswer", IDS_ANSWER);
    cmdDisconnect = Button(this, "cmdDisconnect", IDS_DISCONNECT);
    cmdHold = Button(this, "cmdHold", IDS_HOLD);
    cmdUnhold = Button(this, "cmdUnhold", IDS_UNHOLD);
    cmdNoHoldConference = Button(this, "cmdNoHoldConference", IDS_NO_HOLD_CONF);
    btnBlindTransfer = Button(this, "btnBlindTransfer", IDS_BLIND_TRANSFER);
    cmdDial = Button(this, "cmdDial", IDS_DIAL);
    cmdCompleteTransfer = Button(this, "cmdCompleteTransfer", IDS_COMPLETE_TRANSFER_CMD);
    cmdPark = Button(this, "cmdPark", IDS_PARK);
    cmdSecure = Button(this, "cmdSecure", IDS_SECURE);
    lblTreatment = new QLabel(Text(IDS_SET_TREATMENT), this);
    cmdMusic = Button(this, "cmdMusic", IDS_MUSIC);
    cmdRingback = Button(this, "cmdRingback", IDS_RINGBACK);
    cmdPlayTone = Button(this, "cmdPlayTone", IDS_PLAY_TONE);
    cmdPlayDigits = Button(this, "cmdPlayDigits", IDS_PLAY_DIGITS);
    cmdStopPlay = Button(this, "cmdStopPlay", IDS_STOP_PLAY);
    cmdData = Button(this, "cmdData", IDS_DATA_CMD);
    cmdCallHub = Button(this, "cmdCallHub", IDS_CALL_HUB_CMD);
    cmdRefresh = Button(this, "cmdRefresh", IDS_REFRESH);
    cbxMute = new QCheckBox(Text(IDS_MUTE), this);
    cbxMute->setObjectName(QStringLiteral("cbxMute"));
    cbxMonitorDigits = new QCheckBox(Text(IDS_MONITOR_DIGITS), this);
    cbxMonitorDigits->setObjectName(QStringLiteral("cbxMonitorDigits"));
    tbxDestAddress = new QLineEdit(this);
    tbxDestAddress->setObjectName(QStringLiteral("tbxDestAddress"));

    const std::pair<QPushButton*, void (CCallWindow::*)()> commands[] = {
        {cmdAccept, &CCallWindow::Accept},
        {cmdAnswer, &CCallWindow::Answer},
        {cmdDisconnect, &CCallWindow::Disconnect},
        {cmdHold, &CCallWindow::Hold},
        {cmdUnhold, &CCallWindow::Unhold},
        {cmdNoHoldConference, &CCallWindow::NoHoldConference},
        {btnBlindTransfer, &CCallWindow::BlindTransfer},
        {cmdCompleteTransfer, &CCallWindow::CompleteTransfer},
        {cmdPark, &CCallWindow::Park},
        {cmdSecure, &CCallWindow::Secure},
        {cmdMusic, &CCallWindow::SetMusic},
        {cmdRingback, &CCallWindow::SetRingback},
        {cmdPlayTone, &CCallWindow::PlayTone},
        {cmdPlayDigits, &CCallWindow::PlayDigits},
        {cmdStopPlay, &CCallWindow::StopPlay},
        {cmdData, &CCallWindow::EditData},
        {cmdCallHub, &CCallWindow::OpenCallHub},
        {cmdRefresh, &CCallWindow::RefreshData},
    };
    for (const auto& [button, command] : commands) connect(button, &QPushButton::clicked, this, command);
    // Clicked, not toggled: RefreshData setting the Mute box is no command.
    connect(cbxMute, &QCheckBox::clicked, this, &CCallWindow::MuteClicked);
    connect(cbxMonitorDigits, &QCheckBox::clicked, this, &CCallWindow::MonitorDigitsClicked);

    auto* grid = new QGridLayout;
    QWidget* cells[][3] = {
        {cmdAccept, cmdAnswer, cmdDisconnect},
        {cmdHold, cmdUnhold, cmdPark},
        {cmdNoHoldConference, btnBlindTransfer, cmdDial},
        {cmdSecure, cbxMute, cbxMonitorDigits},
        {lblTreatment, cmdMusic, cmdRingback},
        {cmdPlayTone, cmdPlayDigits, cmdStopPlay},
        {cmdData, cmdCallHub, cmdRefresh},
    };
    int row = 0;
    grid->addWidget(tbxDestAddress, row++, 0, 1, 3);
    for (const auto& cellsOfRow : cells) {
        for (int column = 0; column < 3; ++column) grid->addWidget(cellsOfRow[column], row, column);
        ++row;
    }
    grid->addWidget(cmdCompleteTransfer, row, 0, 1, 3);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(lvProperties, 1);
    layout->addLayout(grid);

    m_ces = CCallEventSink::Make();
    m_ces->Connect(m_call.Get());
}

CCallWindow::~CCallWindow()
{
    if (m_ces) m_ces->Disconnect();
}

void CCallWindow::Message(const QString& text)
{
    Platform::Ui::Prompter().ShowMessage(this, text, AppTitle(), Platform::Ui::MessageIcon::None);
}

void CCallWindow::RefreshData()
{
    SwitchboardCallInfo info;
    if (HRESULT hr = ReadCallInfo(m_call.Get(), info); Platform::FAILED(hr)) {
        Platform::Ui::Prompter().ShowMessage(this, ErrorText(CallFailure(hr)), AppTitle(), Platform::Ui::MessageIcon::Exclamation);
        return;
    }
    CallReferences references{NameText(info.pParent.Get()).toStdU16String(), GuidText(info.pCallHub.Get()).toStdU16String(),
                              GuidText(info.pRelatedCall.Get()).toStdU16String()};
    lvProperties->clear();
    for (const auto& [key, value] : CallRecordRows(info, references))
        new QTreeWidgetItem(lvProperties, {QString::fromStdU16String(key), QString::fromStdU16String(value)});
    Platform::VARIANT_BOOL mute = Platform::VARIANT_FALSE;
    if (Platform::SUCCEEDED(m_call->get_IsMute(&mute))) cbxMute->setChecked(mute != Platform::VARIANT_FALSE);
}

void CCallWindow::Command(HRESULT hr, const QString& failureText, Refresh refresh)
{
    if (Platform::FAILED(hr)) Message(failureText);
    if (refresh == Refresh::Always || (refresh == Refresh::OnSuccess && Platform::SUCCEEDED(hr))) RefreshData();
}

void CCallWindow::Accept() { Command(m_call->Accept(), Text(IDS_CANT_ACCEPT)); }
void CCallWindow::Answer() { Command(m_call->Answer(), Text(IDS_CANT_ANSWER)); }
void CCallWindow::Disconnect()
{
    Command(m_call->Disconnect(static_cast<CCR_DISCONNECT>(0)), Text(IDS_CANT_DISCONNECT), Refresh::Always);
}
void CCallWindow::Hold() { Command(m_call->Hold(static_cast<CCR_ONHOLD>(0)), Text(IDS_CANT_HOLD), Refresh::OnSuccess); }
void CCallWindow::Unhold() { Command(m_call->Unhold(), Text(IDS_CANT_UNHOLD), Refresh::OnSuccess); }

void CCallWindow::BlindTransfer()
{
    const QString destination = tbxDestAddress->text();
    Command(m_call->BlindTransfer(Bstr(destination.toStdU16String()), 0), Text(IDS_CANT_BLIND_TRANSFER) + destination);
}

void CCallWindow::NoHoldConference()
{
    const QString destination = tbxDestAddress->text();
    Platform::ComPtr<ISwitchboardCall> consult;
    Command(m_call->NoHoldConference2(Bstr(destination.toStdU16String()), nullptr, consult.Put()),
            Text(IDS_CANT_CONFERENCE) + destination);
}

void CCallWindow::Park()
{
    Bstr address;
    const HRESULT hr = m_call->Park(&address);
    if (Platform::SUCCEEDED(hr)) Message(Text(IDS_PARKED_TO) + QString::fromStdU16String(std::u16string(address.View())));
    Command(hr, Text(IDS_CANT_PARK), Refresh::Always);
}

void CCallWindow::Secure() { Command(m_call->Secure(), Text(IDS_CANT_SECURE)); }
void CCallWindow::SetMusic() { Command(m_call->put_Treatment(static_cast<SwitchboardCallTreatment>(0)), Text(IDS_CANT_TREATMENT)); }
void CCallWindow::SetRingback()
{
    Command(m_call->put_Treatment(static_cast<SwitchboardCallTreatment>(1)), Text(IDS_CANT_TREATMENT));
}

void CCallWindow::PlayTone()
{
    Command(m_call->GenerateStandardTone(2, static_cast<SGN_STDTONE>(kToneDial), 5000), Text(IDS_CANT_PLAY_TONE));
}

void CCallWindow::PlayDigits()
{
    Command(m_call->GenerateDigits(1, Bstr(u"12345"), 0, 0, static_cast<SGN_MODE>(kDigitsDtmf)), Text(IDS_CANT_PLAY_DIGITS));
}

void CCallWindow::StopPlay()
{
    Command(m_call->GenerateDigits(0, Bstr(u""), 0, 0, static_cast<SGN_MODE>(kDigitsDtmf)), Text(IDS_CANT_PLAY_TONE));
}

void CCallWindow::MonitorDigitsClicked()
{
    Command(m_call->MonitorDigits(cbxMonitorDigits->isChecked() ? 7 : 0), Text(IDS_CANT_MONITOR_DIGITS));
}

void CCallWindow::MuteClicked()
{
    const HRESULT hr = m_call->Mute(cbxMute->isChecked() ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
    if (Platform::FAILED(hr))
        Platform::Ui::Prompter().ShowMessage(this, ErrorText(CallFailure(hr)), AppTitle(), Platform::Ui::MessageIcon::Exclamation);
}

void CCallWindow::EditData()
{
    Bstr data;
    HRESULT hr = m_call->get_Data(&data);
    if (Platform::SUCCEEDED(hr)) {
        CDataDialog dialog(this, QString::fromStdU16String(std::u16string(data.View())));
        Platform::Ui::Prompter().RunDialog(dialog);
        hr = m_call->put_Data(Bstr(dialog.tbxData->toPlainText().toStdU16String()));
    }
    if (Platform::FAILED(hr))
        Platform::Ui::Prompter().ShowMessage(this, ErrorText(CallFailure(hr)), AppTitle(), Platform::Ui::MessageIcon::Exclamation);
}

void CCallWindow::OpenCallHub()
{
    Platform::ComPtr<ISwitchboardCallHub> hub;
    if (Platform::FAILED(m_call->get_CallHub(hub.Put())) || !hub) {
        Message(Text(IDS_NO_CALL_HUB));
        return;
    }
    const QString guid = GuidText(hub.Get());
    for (QWidget* form : frame_.FormsCaptioned(guid)) {
        if (!dynamic_cast<CCallHubWindow*>(form)) continue;
        form->parentWidget()->show();
        frame_.mdiArea->setActiveSubWindow(static_cast<QMdiSubWindow*>(form->parentWidget()));
        return;
    }
    try {
        auto* window = new CCallHubWindow(guid, hub);
        frame_.AddChild(window)->show();
    } catch (const Platform::ComError& error) {
        Platform::Ui::Prompter().ShowMessage(this, ErrorText(error), AppTitle(), Platform::Ui::MessageIcon::Exclamation);
    }
}

void CCallWindow::CompleteTransfer()
{
    CCompleteTransferDialog dialog(this, m_call);
    Platform::Ui::Prompter().RunDialog(dialog);
}

} // namespace KELvo::SwitchboardViewer
