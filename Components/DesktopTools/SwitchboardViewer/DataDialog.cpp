#include "Components/DesktopTools/SwitchboardViewer/DataDialog.h"

#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace KELvo::SwitchboardViewer {

CDataDialog::CDataDialog(QWidget* owner, const QString& data) : QDialog(owner)
{
    setObjectName(QStringLiteral("frmData"));
    setWindowTitle(Text(IDS_DATA_CAPTION));
    tbxData = MakeLogText(this, "tbxData", false);
    tbxData->setPlainText(data);
    cmdClose = new QPushButton(Text(IDS_CLOSE_SAVE), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tbxData, 1);
    layout->addWidget(cmdClose, 0, Qt::AlignRight);
}

} // namespace KELvo::SwitchboardViewer
