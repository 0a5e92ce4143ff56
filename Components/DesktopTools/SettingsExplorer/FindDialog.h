// frmFind: the text to find, under the caption the command gives.
#pragma once
#include "Components/DesktopTools/SettingsExplorer/FixedDialog.h"

class QLineEdit;
class QPushButton;

namespace KELvo::SettingsExplorer {

class CFindDialog : public CFixedDialog {
public:
    CFindDialog(QWidget* owner, const QString& caption);

    bool bOK = false;
    QString strSearchFor;

    QLineEdit* txtSearchFor;
    QPushButton* OKButton;
    QPushButton* CancelButton;
};

} // namespace KELvo::SettingsExplorer
