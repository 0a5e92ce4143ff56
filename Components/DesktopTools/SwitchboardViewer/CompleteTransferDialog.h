// frmCompleteTransfer: completes a transfer or a conference of a call with a consultation
// call of its line.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace KELvo::SwitchboardViewer {

class CCompleteTransferDialog : public QDialog {
public:
    CCompleteTransferDialog(QWidget* owner, Platform::ComPtr<ISwitchboardCall> call);

    void CompleteTransfer();
    void CompleteConference();

    QLineEdit* tbxThisCall;
    QLineEdit* tbxRelatedCall;
    QComboBox* cbxConsultCall;
    QPushButton* cmdCompleteTransfer;
    QPushButton* cmdCompleteConference;
    QPushButton* cmdCancel;

private:
    // The selected consultation call, looked for among the line's calls; then the
    // completion, its failure shown with the text, and on success the dialog's end.
    void Complete(Platform::HRESULT (ISwitchboardCall::*complete)(ISwitchboardCall*), unsigned failureText);

    Platform::ComPtr<ISwitchboardCall> m_pCall;
};

} // namespace KELvo::SwitchboardViewer
