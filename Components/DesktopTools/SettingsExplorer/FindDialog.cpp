/*
 * Builds the find dialog and hands its result back through public members. OK copies the typed
 * text and sets bOK before closing; any other way out leaves both as they were.
 */
#include "Components/DesktopTools/SettingsExplorer/FindDialog.h"

#include "Components/DesktopTools/SettingsExplorer/ExplorerStrings.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace KELvo::SettingsExplorer {

// The last argument makes the base class ignore Escape.
CFindDialog::CFindDialog(QWidget* owner, const QString& caption) : CFixedDialog(owner, 4590, 1110, false)
{
    setObjectName(QStringLiteral("frmFind"));
    setWindowTitle(caption);
    txtSearchFor = MakeControl<QLineEdit>(this, "txtSearchFor", QString(), 1080, 120, 3315, 315);
    OKButton = MakeControl<QPushButton>(this, "OKButton", Text(IDS_OK), 1800, 600, 1215, 375);
    OKButton->setDefault(true);
    CancelButton = MakeControl<QPushButton>(this, "CancelButton", Text(IDS_CANCEL), 3180, 600, 1215, 375);
    auto* label = new QLabel(Text(IDS_FIND_WHAT), this);
    Place(label, 120, 180, 915, 255);
    setTabOrder(txtSearchFor, OKButton);
    setTabOrder(OKButton, CancelButton);
    connect(OKButton, &QPushButton::clicked, this, [this] {
        // The results must be set before accept, which ends the dialog and lets the caller read
        // them. Empty text is accepted too.
        strSearchFor = txtSearchFor->text();
        bOK = true;
        accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

} // namespace KELvo::SettingsExplorer
