#include "Components/Orb/Starter/Monitor/ConfirmDialog.h"

#include "Components/Orb/Starter/Monitor/MonitorText.h"
#include "Components/Orb/Starter/Monitor/TrayMonitor.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace KELvo::Starter::Monitor {

CConfirmDialog::CConfirmDialog(int dialog, int language, QWidget* owner) : QDialog(owner), dialog_(dialog)
{
    const bool terminate = dialog == kDialogConfirmTerminate;
    setObjectName(QString::number(dialog));
    setWindowTitle(MonitorText(120, language));
    auto* grid = new QGridLayout(this);
    auto* picture = new QLabel(this);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    grid->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
    for (int line = 0; line < 2; ++line) {
        const int id = terminate ? kTextConfirmTerminate1 + line : kTextConfirmExit1 + line;
        auto* text = new QLabel(MonitorText(id, language), this);
        text->setObjectName(QStringLiteral("text%1").arg(line + 1));
        text->setWordWrap(true);
        text->setMinimumWidth(320);
        grid->addWidget(text, line, 1);
    }
    dontAsk = new QCheckBox(MonitorText(kTextDontAsk, language), this);
    dontAsk->setObjectName(QStringLiteral("202"));
    grid->addWidget(dontAsk, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    yes = new QPushButton(MonitorText(kTextYes, language), this);
    no = new QPushButton(MonitorText(kTextNo, language), this);
    yes->setObjectName(QStringLiteral("yes"));
    no->setObjectName(QStringLiteral("no"));
    yes->setDefault(true);
    buttons->addWidget(yes);
    buttons->addWidget(no);
    buttons->addStretch();
    grid->addLayout(buttons, 3, 0, 1, 2);
    connect(yes, &QPushButton::clicked, this, [this] { done(kYes); });
    connect(no, &QPushButton::clicked, this, [this] { done(kNo); });
}

bool CConfirmDialog::DontAskAgain() const
{
    return dontAsk->isChecked();
}

} // namespace KELvo::Starter::Monitor
