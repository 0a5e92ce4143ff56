// frmCreateObj: the name, class and (optional) identifier of a child object to create.
#pragma once
#include "Components/DesktopTools/SettingsExplorer/FixedDialog.h"

class QLineEdit;
class QPushButton;

namespace KELvo::SettingsExplorer {

class CCreateObjectDialog : public CFixedDialog {
public:
    explicit CCreateObjectDialog(QWidget* owner);

    // The results, read after the dialog closed: bOK only after OK.
    bool bOK = false;
    QString strName, strClass, strID;

    QLineEdit* txtName;
    QLineEdit* txtClass;
    QLineEdit* txtID;
    QPushButton* OKButton;
    QPushButton* CancelButton;
};

} // namespace KELvo::SettingsExplorer
