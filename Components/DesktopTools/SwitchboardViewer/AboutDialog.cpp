#include "Components/DesktopTools/SwitchboardViewer/AboutDialog.h"

#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace KELvo::SwitchboardViewer {

CAboutDialog::CAboutDialog(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(Text(IDS_ABOUT_CAPTION));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("imgIcon"));
    icon->setPixmap(QPixmap(QStringLiteral(":/SwitchboardViewer/icon.png")));
    auto* label = new QLabel(Text(IDS_ABOUT_LABEL), this);
    label->setObjectName(QStringLiteral("lblTitle"));
    auto* close = new QPushButton(Text(IDS_CLOSE), this);
    close->setObjectName(QStringLiteral("cmdClose"));
    close->setDefault(true);
    // Close hides the dialog, which ends its modal run.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(label, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(close, 0, Qt::AlignRight);
    setFixedSize(sizeHint());
}

} // namespace KELvo::SwitchboardViewer
