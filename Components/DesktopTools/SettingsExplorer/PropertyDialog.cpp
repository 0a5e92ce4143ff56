/*
 * Edits one property through fields that carry data both ways. The caller sets strName, strValue
 * and iType and calls SetVars to load the controls; OK copies the controls back and sets bOK.
 * Cancel leaves those fields as they were. SetEditMode changes the title and locks the name, but
 * loads nothing.
 */
#include "Components/DesktopTools/SettingsExplorer/PropertyDialog.h"

#include "Components/DesktopTools/SettingsExplorer/ExplorerStrings.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace KELvo::SettingsExplorer {

CPropertyDialog::CPropertyDialog(QWidget* owner) : CFixedDialog(owner, 4830, 2520, false)
{
    setObjectName(QStringLiteral("frmAddProp"));
    setWindowTitle(Text(IDS_ADD_PROPERTY));
    auto* nameLabel = new QLabel(Text(IDS_LABEL_PROP_NAME), this);
    Place(nameLabel, 120, 120);
    txtName = MakeControl<QLineEdit>(this, "txtName", QString(), 120, 360, 3135, 315);
    nameLabel->setBuddy(txtName);
    auto* valueLabel = new QLabel(Text(IDS_LABEL_VALUE), this);
    Place(valueLabel, 120, 840);
    txtValue = MakeControl<QLineEdit>(this, "txtValue", QString(), 120, 1080, 3135, 285);
    valueLabel->setBuddy(txtValue);
    OKButton = MakeControl<QPushButton>(this, "OKButton", Text(IDS_OK_KEY), 3480, 120, 1215, 375);
    OKButton->setDefault(true);
    CancelButton = MakeControl<QPushButton>(this, "CancelButton", Text(IDS_CANCEL_KEY), 3480, 600, 1215, 375);
    rbString = MakeControl<QRadioButton>(this, "rbString", Text(IDS_KIND_STRING), 120, 1500, 3195, 255);
    rbInteger = MakeControl<QRadioButton>(this, "rbInteger", Text(IDS_KIND_INTEGER), 120, 1800, 3195, 255);
    rbReference = MakeControl<QRadioButton>(this, "rbReference", Text(IDS_KIND_REFERENCE), 120, 2100, 3195, 255);
    // The ids equal the values of iType, so checkedId can be stored directly; ids assigned by the
    // group itself would be negative.
    auto* kinds = new QButtonGroup(this);
    kinds->addButton(rbString, 0);
    kinds->addButton(rbInteger, 1);
    kinds->addButton(rbReference, 2);
    // The group is exclusive, so once one button is checked there is always a kind to read, and
    // checkedId does not return -1.
    rbString->setChecked(true);
    lblLen = new QLabel(this);
    lblLen->setObjectName(QStringLiteral("lblLen"));
    Place(lblLen, 3480, 1140, 1215, 255);
    setTabOrder(txtName, txtValue);
    setTabOrder(txtValue, OKButton);
    setTabOrder(OKButton, CancelButton);
    setTabOrder(CancelButton, rbString);
    setTabOrder(rbString, rbInteger);
    setTabOrder(rbInteger, rbReference);

    connect(OKButton, &QPushButton::clicked, this, [this, kinds] {
        // The fields are filled before accept, because accept ends the dialog and the caller may
        // read them at once.
        strName = txtName->text();
        strValue = txtValue->text();
        iType = kinds->checkedId();
        bOK = true;
        accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void CPropertyDialog::SetEditMode()
{
    setWindowTitle(Text(IDS_EDIT_PROPERTY));
    // Read-only rather than disabled: the name can still be selected and copied, and OK hands it
    // back unchanged.
    txtName->setReadOnly(true);
}

void CPropertyDialog::SetVars()
{
    txtName->setText(strName);
    txtValue->setText(strValue);
    if (iType == 1) {
        rbInteger->setChecked(true);
    } else if (iType == 2) {
        rbReference->setChecked(true);
    } else {
        // An iType outside 0 to 2 also selects the string button but shows no length; a 7, for
        // example, comes back from OK as 0.
        rbString->setChecked(true);
        // The size counts UTF-16 units, so "abc" gives 3 and a single character outside the basic
        // plane gives 2. It describes the text loaded here.
        if (iType == 0) lblLen->setText(Text(IDS_LENGTH) + QString::number(strValue.size()));
    }
}

} // namespace KELvo::SettingsExplorer
