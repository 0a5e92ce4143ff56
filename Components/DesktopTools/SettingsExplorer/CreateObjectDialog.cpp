/*
 * Asks for an object's name, class and ID. OK copies the three fields into strName, strClass and
 * strID, sets bOK and closes; Cancel closes without touching them, so bOK tells the caller whether
 * to use the strings. The texts are handed on as typed, empty ones too.
 */
#include "Components/DesktopTools/SettingsExplorer/CreateObjectDialog.h"

#include "Components/DesktopTools/SettingsExplorer/ExplorerStrings.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace KELvo::SettingsExplorer {

CCreateObjectDialog::CCreateObjectDialog(QWidget* owner) : CFixedDialog(owner, 4800, 2205, false)
{
    setObjectName(QStringLiteral("frmCreateObj"));
    setWindowTitle(Text(IDS_CREATE_OBJECT));
    auto* nameLabel = new QLabel(Text(IDS_LABEL_NAME), this);
    Place(nameLabel, 120, 120);
    txtName = MakeControl<QLineEdit>(this, "txtName", QString(), 120, 360, 3135, 315);
    auto* classLabel = new QLabel(Text(IDS_LABEL_CLASS), this);
    Place(classLabel, 120, 840);
    txtClass = MakeControl<QLineEdit>(this, "txtClass", QString(), 120, 1080, 3135, 285);
    OKButton = MakeControl<QPushButton>(this, "OKButton", Text(IDS_OK), 3480, 120, 1215, 375);
    // Enter in one of the text fields acts as OK.
    OKButton->setDefault(true);
    CancelButton = MakeControl<QPushButton>(this, "CancelButton", Text(IDS_CANCEL), 3480, 600, 1215, 375);
    txtID = MakeControl<QLineEdit>(this, "txtID", QString(), 120, 1740, 3135, 285);
    auto* idLabel = new QLabel(Text(IDS_LABEL_ID), this);
    Place(idLabel, 120, 1500);
    // Each call links two widgets, so the pairs have to run in this order to form one chain, which
    // ends at the ID field after both buttons.
    setTabOrder(txtName, txtClass);
    setTabOrder(txtClass, OKButton);
    setTabOrder(OKButton, CancelButton);
    setTabOrder(CancelButton, txtID);

    connect(OKButton, &QPushButton::clicked, this, [this] {
        strName = txtName->text();
        strClass = txtClass->text();
        strID = txtID->text();
        bOK = true;
        accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

} // namespace KELvo::SettingsExplorer
