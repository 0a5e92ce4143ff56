#include "Components/DesktopTools/SwitchboardViewer/LineWindow.h"

#include "Components/DesktopTools/SwitchboardViewer/CallWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/CapabilitiesWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/EngineReads.h"
#include "Components/DesktopTools/SwitchboardViewer/Logger.h"
#include "Components/DesktopTools/SwitchboardViewer/MainFrame.h"
#include "Components/DesktopTools/SwitchboardViewer/PlaceCallDialog.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::SwitchboardViewer {

namespace {

template <class Control>
Control* Make(QWidget* form, const char* name, const QString& caption)
{
    auto* control = new Control(caption, form);
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

Platform::VARIANT_BOOL Bool(bool value) { return value ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE; }

} // namespace

CLineWindow::CLineWindow(CMainFrame& frame, const QString& name, const QString& address) : frame_(frame)
{
    setObjectName(QStringLiteral("frmLine"));
    setWindowTitle(name);
    tbxLog = MakeLogText(this, "tbxLog");
    cmdClearLog = Make<QPushButton>(this, "cmdClearLog", Text(IDS_CLEAR_LOG));
    cmdRefresh = Make<QPushButton>(this, "cmdRefresh", Text(IDS_REFRESH));
    Label1 = Make<QLabel>(this, "Label1", Text(IDS_DIALABLE_ADDRESS));
    tbxDialableAddress = Make<QLineEdit>(this, "tbxDialableAddress", address);
    tbxDialableAddress->setReadOnly(true);
    tbxDialableAddress->setAutoFillBackground(true);
    cmdCapabilities = Make<QPushButton>(this, "cmdCapabilities", Text(IDS_CAPABILITIES));
    cbxDontDisturb = Make<QCheckBox>(this, "cbxDontDisturb", Text(IDS_DONT_DISTURB));
    cbxMessageWaiting = Make<QCheckBox>(this, "cbxMessageWaiting", Text(IDS_MESSAGE_WAITING));
    tbxDestAddress = Make<QLineEdit>(this, "tbxDestAddress", QString());
    cmdPlaceCall = Make<QPushButton>(this, "cmdPlaceCall", Text(IDS_PLACE_CALL));
    cmdPlaceCall->setDefault(true);
    cmdPickup = Make<QPushButton>(this, "cmdPickup", Text(IDS_PICKUP));
    cmdGroupPickup = Make<QPushButton>(this, "cmdGroupPickup", Text(IDS_GROUP_PICKUP));
    cmdUnpark = Make<QPushButton>(this, "cmdUnpark", Text(IDS_UNPARK));
    cmdPlaceCallEx = Make<QPushButton>(this, "cmdPlaceCallEx", Text(IDS_PLACE_CALL_EX));
    lvCalls = new QTreeWidget(this);
    lvCalls->setObjectName(QStringLiteral("lvCalls"));
    lvCalls->setRootIsDecorated(false);
    lvCalls->setHeaderLabels({Text(IDS_COLUMN_GUID), Text(IDS_COLUMN_STATE)});

    connect(cmdClearLog, &QPushButton::clicked, tbxLog, &QPlainTextEdit::clear);
    connect(cmdRefresh, &QPushButton::clicked, this, [this] {
        if (m_pLogger) m_pLogger->Refresh();
    });
    connect(cmdPlaceCall, &QPushButton::clicked, this, &CLineWindow::PlaceCall);
    connect(cmdPickup, &QPushButton::clicked, this, &CLineWindow::Pickup);
    connect(cmdGroupPickup, &QPushButton::clicked, this, &CLineWindow::GroupPickup);
    connect(cmdUnpark, &QPushButton::clicked, this, &CLineWindow::Unpark);
    connect(cmdCapabilities, &QPushButton::clicked, this, &CLineWindow::ShowCapabilities);
    connect(cmdPlaceCallEx, &QPushButton::clicked, this, &CLineWindow::PlaceCallEx);
    connect(lvCalls, &QTreeWidget::itemDoubleClicked, this, &CLineWindow::OpenCall);
    // Toggled, not clicked: a refresh setting a box runs the handler too, which then finds
    // the line already so and writes nothing back.
    connect(cbxDontDisturb, &QCheckBox::toggled, this, &CLineWindow::DontDisturbClicked);
    connect(cbxMessageWaiting, &QCheckBox::toggled, this, &CLineWindow::MessageWaitingClicked);

    auto* address_ = new QHBoxLayout;
    address_->addWidget(Label1);
    address_->addWidget(tbxDialableAddress, 1);
    address_->addWidget(cmdCapabilities);
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(cbxDontDisturb);
    boxes->addWidget(cbxMessageWaiting);
    boxes->addStretch(1);
    auto* commands = new QGridLayout;
    commands->addWidget(tbxDestAddress, 0, 0, 1, 3);
    commands->addWidget(cmdPlaceCall, 1, 0);
    commands->addWidget(cmdPickup, 1, 1);
    commands->addWidget(cmdGroupPickup, 1, 2);
    commands->addWidget(cmdUnpark, 2, 0);
    commands->addWidget(cmdPlaceCallEx, 2, 1, 1, 2);
    auto* logButtons = new QHBoxLayout;
    logButtons->addWidget(cmdClearLog);
    logButtons->addWidget(cmdRefresh);
    logButtons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(address_);
    layout->addLayout(boxes);
    layout->addLayout(commands);
    layout->addWidget(lvCalls, 1);
    layout->addWidget(tbxLog, 2);
    layout->addLayout(logButtons);
}

CLineWindow::~CLineWindow()
{
    if (m_pLogger) m_pLogger->Close();
}

void CLineWindow::InitSize() { frame_.PlaceChild(this); }

void CLineWindow::SetLogger(Platform::ComPtr<CLogger> logger) { m_pLogger = std::move(logger); }

template <class Call>
void CLineWindow::Command(unsigned failureText, Call call)
{
    ISwitchboardPrivateLine* line = m_pLogger ? m_pLogger->Line() : nullptr;
    if (!line) return;
    if (Platform::SUCCEEDED(call(line))) return;
    Platform::Ui::Prompter().ShowMessage(this, Text(failureText), AppTitle(), Platform::Ui::MessageIcon::None);
}

// The remotable form of the call with an empty parameter record: the engine's own defaults.
void CLineWindow::PlaceCall()
{
    const Platform::Bstr destination(tbxDestAddress->text().toStdU16String());
    Command(IDS_PLACE_CALL_FAILED, [&](ISwitchboardPrivateLine* line) {
        Platform::ComPtr<ISwitchboardPlaceCallParameters> params;
        if (Platform::HRESULT hr = line->CreatePlaceCallParams(params.Put()); Platform::FAILED(hr)) return hr;
        Platform::ComPtr<ISwitchboardCall> call;
        return line->PlaceCall2(destination, params.Get(), call.Put());
    });
}

// The operations taking the destination text and an empty creator GUID.
void CLineWindow::AddressCommand(unsigned failureText,
                                 Platform::HRESULT (ISwitchboardPrivateLine::*operation)(const Platform::Bstr&, const Platform::Bstr&,
                                                                                      ISwitchboardCall**))
{
    const Platform::Bstr destination(tbxDestAddress->text().toStdU16String());
    Command(failureText, [&](ISwitchboardPrivateLine* line) {
        Platform::ComPtr<ISwitchboardCall> call;
        return (line->*operation)(destination, Platform::Bstr(u""), call.Put());
    });
}

void CLineWindow::Pickup() { AddressCommand(IDS_PICKUP_FAILED, &ISwitchboardPrivateLine::PickupCallFromAddress); }
void CLineWindow::GroupPickup() { AddressCommand(IDS_GROUP_PICKUP_FAILED, &ISwitchboardPrivateLine::PickupCallFromGroup); }
void CLineWindow::Unpark() { AddressCommand(IDS_UNPARK_FAILED, &ISwitchboardPrivateLine::UnparkCall); }

void CLineWindow::DontDisturbClicked()
{
    const bool wanted = cbxDontDisturb->isChecked();
    Command(IDS_DND_FAILED, [&](ISwitchboardPrivateLine* line) {
        Platform::VARIANT_BOOL now = Platform::VARIANT_FALSE;
        if (Platform::HRESULT hr = line->get_DoNotDisturb(&now); Platform::FAILED(hr)) return hr;
        if ((now != Platform::VARIANT_FALSE) == wanted) return Platform::S_OK;
        return line->put_DoNotDisturb(Bool(wanted));
    });
}

void CLineWindow::MessageWaitingClicked()
{
    const bool wanted = cbxMessageWaiting->isChecked();
    Command(IDS_MW_FAILED, [&](ISwitchboardPrivateLine* line) {
        Platform::VARIANT_BOOL now = Platform::VARIANT_FALSE;
        if (Platform::HRESULT hr = line->get_MessageWaiting(&now); Platform::FAILED(hr)) return hr;
        if ((now != Platform::VARIANT_FALSE) == wanted) return Platform::S_OK;
        return line->put_MessageWaiting(Bool(wanted));
    });
}

void CLineWindow::ShowCapabilities()
{
    ISwitchboardPrivateLine* line = m_pLogger ? m_pLogger->Line() : nullptr;
    if (!line) return;
    SwitchboardLineCapabilities capabilities;
    if (const Platform::HRESULT hr = line->get_Capabilities(&capabilities); Platform::FAILED(hr)) {
        Platform::Ui::Prompter().ShowMessage(this, ErrorText(CallFailure(hr)), AppTitle(), Platform::Ui::MessageIcon::Exclamation);
        return;
    }
    auto* window = new CCapabilitiesWindow(windowTitle(), CapabilityRows(capabilities));
    frame_.AddChild(window)->show();
}

void CLineWindow::PlaceCallEx()
{
    ISwitchboardPrivateLine* line = m_pLogger ? m_pLogger->Line() : nullptr;
    if (!line) return;
    CPlaceCallDialog dialog(this, line, tbxDestAddress->text());
    Platform::Ui::Prompter().RunDialog(dialog);
}

void CLineWindow::OpenCall()
{
    ISwitchboardPrivateLine* line = m_pLogger ? m_pLogger->Line() : nullptr;
    const QTreeWidgetItem* item = lvCalls->currentItem();
    if (!line || !item) return;
    const QString guid = item->text(0);
    for (auto& [text, call] : CallsOfLine(line)) {
        if (text != guid) continue;
        for (QWidget* form : frame_.FormsCaptioned(guid)) {
            auto* open = dynamic_cast<CCallWindow*>(form);
            if (!open) continue;
            open->RefreshData();
            open->parentWidget()->show();
            return;
        }
        try {
            auto* window = new CCallWindow(frame_, guid, call);
            frame_.AddChild(window);
            window->RefreshData();
            window->parentWidget()->show();
        } catch (const Platform::ComError& error) {
            Platform::Ui::Prompter().ShowMessage(this, ErrorText(error), AppTitle(), Platform::Ui::MessageIcon::Exclamation);
        }
        return;
    }
}

void CLineWindow::closeEvent(QCloseEvent* event)
{
    frame_.SaveChildPlace(this);
    event->accept();
}

} // namespace KELvo::SwitchboardViewer
