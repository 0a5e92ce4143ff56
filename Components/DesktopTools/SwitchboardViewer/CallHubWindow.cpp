#include "Components/DesktopTools/SwitchboardViewer/CallHubWindow.h"

#include "Components/DesktopTools/SwitchboardViewer/CallSinks.h"
#include "Components/DesktopTools/SwitchboardViewer/DataDialog.h"
#include "Components/DesktopTools/SwitchboardViewer/EngineReads.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerTexts.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::SwitchboardViewer {

CCallHubWindow::CCallHubWindow(const QString& guid, Platform::ComPtr<ISwitchboardCallHub> hub) : m_pCallHub(std::move(hub))
{
    setObjectName(QStringLiteral("frmCallHub"));
    setWindowTitle(guid);
    lvCalls = new QTreeWidget(this);
    lvCalls->setObjectName(QStringLiteral("lvCalls"));
    lvCalls->setRootIsDecorated(false);
    lvCalls->setHeaderLabels({Text(IDS_COLUMN_LINE), Text(IDS_COLUMN_STATE), Text(IDS_COLUMN_GUID)});
    Label1 = new QLabel(Text(IDS_HUB_IDLE), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->hide();
    tbxID = new QLineEdit(this);
    tbxID->setObjectName(QStringLiteral("tbxID"));
    tbxID->setReadOnly(true);
    cmdData = new QPushButton(Text(IDS_VIEW_DATA), this);
    cmdData->setObjectName(QStringLiteral("cmdData"));
    cmdRefresh = new QPushButton(Text(IDS_REFRESH), this);
    cmdRefresh->setObjectName(QStringLiteral("cmdRefresh"));
    connect(cmdData, &QPushButton::clicked, this, &CCallHubWindow::ViewData);
    connect(cmdRefresh, &QPushButton::clicked, this, &CCallHubWindow::RefreshData);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(Text(IDS_ID), this));
    bottom->addWidget(tbxID, 1);
    bottom->addWidget(cmdData);
    bottom->addWidget(cmdRefresh);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lvCalls, 1);
    layout->addWidget(Label1, 1);
    layout->addLayout(bottom);
    m_pEventSink = CCallHubEventSink::Make(*this, m_pCallHub);
    m_pEventSink->Connect();
}

CCallHubWindow::~CCallHubWindow()
{
    if (m_pEventSink) m_pEventSink->Close();
}

// After the hub went idle its list is not read again.
ISwitchboardCallHub* CCallHubWindow::Hub() const { return m_pEventSink && m_pEventSink->Hub() ? m_pCallHub.Get() : nullptr; }

void CCallHubWindow::ReportFailure(Platform::HRESULT hr)
{
    Platform::Ui::Prompter().ShowMessage(this, ErrorText(CallFailure(hr)), AppTitle(), Platform::Ui::MessageIcon::Exclamation);
}

void CCallHubWindow::RefreshData()
{
    ISwitchboardCallHub* hub = Hub();
    if (!hub) return;
    std::int32_t id = 0;
    Platform::HRESULT hr = hub->get_ID(&id);
    if (Platform::FAILED(hr)) return ReportFailure(hr);
    tbxID->setText(QString::number(id));
    lvCalls->clear();
    Platform::ComPtr<ISwitchboardCalls> calls;
    std::int32_t count = 0;
    hr = hub->get_Calls(calls.Put());
    if (Platform::SUCCEEDED(hr)) hr = calls->get_Count(&count);
    for (std::int32_t i = 0; Platform::SUCCEEDED(hr) && i < count; ++i) {
        Platform::ComPtr<ISwitchboardCall> call;
        Platform::ComPtr<ISwitchboardLine> line;
        CCR_STATE state{};
        hr = calls->get_Item(i, call.Put());
        if (Platform::SUCCEEDED(hr)) hr = call->get_Parent(line.Put());
        if (Platform::SUCCEEDED(hr)) hr = call->get_State(&state);
        if (Platform::FAILED(hr)) break;
        new QTreeWidgetItem(lvCalls, {NameText(line.Get()), QString::fromStdU16String(CallStateText(static_cast<std::int32_t>(state))),
                                      GuidText(call.Get())});
    }
    if (Platform::FAILED(hr)) ReportFailure(hr);
}

void CCallHubWindow::ViewData()
{
    ISwitchboardCallHub* hub = m_pCallHub.Get();
    Platform::Bstr data;
    Platform::HRESULT hr = hub->get_Data(&data);
    if (Platform::FAILED(hr)) return ReportFailure(hr);
    CDataDialog dialog(this, QString::fromStdU16String(std::u16string(data.View())));
    Platform::Ui::Prompter().RunDialog(dialog);
    hr = hub->put_Data(Platform::Bstr(dialog.tbxData->toPlainText().toStdU16String()));
    if (Platform::FAILED(hr)) ReportFailure(hr);
}

void CCallHubWindow::ShowIdle()
{
    lvCalls->hide();
    Label1->show();
    cmdRefresh->setEnabled(false);
}

} // namespace KELvo::SwitchboardViewer
