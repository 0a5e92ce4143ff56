// frmAddProp: a property's name, value text and kind, to add ("Add Property") or to change
// ("Edit Property", the name fixed).
#pragma once
#include "Components/DesktopTools/SettingsExplorer/FixedDialog.h"

#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace KELvo::SettingsExplorer {

class CPropertyDialog : public CFixedDialog {
public:
    explicit CPropertyDialog(QWidget* owner);

    void SetEditMode();
    // Puts strName, strValue and iType into the controls; a string's length is shown.
    void SetVars();

    bool bOK = false;
    QString strName, strValue;
    std::int32_t iType = 0; // 0 string, 1 integer, 2 reference

    QLineEdit* txtName;
    QLineEdit* txtValue;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QRadioButton* rbString;
    QRadioButton* rbInteger;
    QRadioButton* rbReference;
    QLabel* lblLen;
};

} // namespace KELvo::SettingsExplorer
