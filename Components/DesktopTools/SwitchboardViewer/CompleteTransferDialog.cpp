#include "Components/DesktopTools/SwitchboardViewer/CompleteTransferDialog.h"

#include "Components/DesktopTools/SwitchboardViewer/EngineReads.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace KELvo::SwitchboardViewer {

CCompleteTransferDialog::CCompleteTransferDialog(QWidget* owner, Platform::ComPtr<ISwitchboardCall> call)
    : QDialog(owner), m_pCall(std::move(call))
{
    setObjectName(QStringLiteral("frmCompleteTransfer"));
    setWindowTitle(Text(IDS_TRANSFER_CAPTION));
    tbxThisCall = new QLineEdit(GuidText(m_pCall.Get()), this);
    tbxThisCall->setObjectName(QStringLiteral("tbxThisCall"));
    tbxThisCall->setReadOnly(true);
    Platform::ComPtr<ISwitchboardCall> related;
    (void)m_pCall->get_RelatedCall(related.Put());
    tbxRelatedCall = new QLineEdit(related ? GuidText(related.Get()) : Text(IDS_RELATED_NONE), this);
    tbxRelatedCall->setObjectName(QStringLiteral("tbxRelatedCall"));
    tbxRelatedCall->setReadOnly(true);
    cbxConsultCall = new QComboBox(this);
    cbxConsultCall->setObjectName(QStringLiteral("cbxConsultCall"));
    for (const auto& [guid, lineCall] : CallsOfLineOf(m_pCall.Get())) cbxConsultCall->addItem(guid);
    cmdCompleteTransfer = new QPushButton(Text(IDS_COMPLETE_TRANSFER), this);
    cmdCompleteTransfer->setObjectName(QStringLiteral("cmdCompleteTransfer"));
    cmdCompleteTransfer->setDefault(true);
    cmdCompleteConference = new QPushButton(Text(IDS_COMPLETE_CONFERENCE), this);
    cmdCompleteConference->setObjectName(QStringLiteral("cmdCompleteConference"));
    cmdCancel = new QPushButton(Text(IDS_CANCEL), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(cmdCompleteTransfer, &QPushButton::clicked, this, &CCompleteTransferDialog::CompleteTransfer);
    connect(cmdCompleteConference, &QPushButton::clicked, this, &CCompleteTransferDialog::CompleteConference);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* fields = new QFormLayout;
    fields->addRow(Text(IDS_THIS_CALL), tbxThisCall);
    fields->addRow(Text(IDS_RELATED_CALL), tbxRelatedCall);
    fields->addRow(Text(IDS_CONSULT_CALL), cbxConsultCall);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdCompleteTransfer);
    buttons->addWidget(cmdCompleteConference);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
}

void CCompleteTransferDialog::Complete(Platform::HRESULT (ISwitchboardCall::*complete)(ISwitchboardCall*),
                                       unsigned failureText)
{
    const QString selected = cbxConsultCall->currentText();
    for (const auto& [guid, consult] : CallsOfLineOf(m_pCall.Get())) {
        if (guid != selected) continue;
        if (Platform::FAILED(((*m_pCall).*complete)(consult.Get())))
            Platform::Ui::Prompter().ShowMessage(this, Text(failureText), AppTitle(), Platform::Ui::MessageIcon::None);
        accept();
        return;
    }
}

void CCompleteTransferDialog::CompleteTransfer() { Complete(&ISwitchboardCall::CompleteTransfer, IDS_CANT_COMPLETE_TRANSFER); }

void CCompleteTransferDialog::CompleteConference()
{
    Complete(&ISwitchboardCall::CompleteConference, IDS_CANT_COMPLETE_CONFERENCE);
}

} // namespace KELvo::SwitchboardViewer
