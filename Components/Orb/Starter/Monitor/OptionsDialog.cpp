#include "Components/Orb/Starter/Monitor/OptionsDialog.h"

#include "Components/Orb/Starter/Monitor/MonitorText.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace KELvo::Starter::Monitor {

namespace {

QCheckBox* Box(QWidget* owner, const char* id, int text, int language, bool checked)
{
    auto* box = new QCheckBox(MonitorText(text, language), owner);
    box->setObjectName(QLatin1String(id));
    box->setChecked(checked);
    return box;
}

} // namespace

COptionsDialog::COptionsDialog(int language, QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("216"));
    setWindowTitle(MonitorText(kTextOptionsTitle, language));
    const MonitorOptions options = ReadOptions();

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(MonitorText(kTextOptionsInterval, language), this);
    interval = new QLineEdit(QString::number(options.pollingInterval), this);
    interval->setObjectName(QStringLiteral("207"));
    interval->setFixedWidth(interval->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 12);
    label->setBuddy(interval);
    up = new QToolButton(this);
    down = new QToolButton(this);
    up->setObjectName(QStringLiteral("206up"));
    down->setObjectName(QStringLiteral("206down"));
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    auto* updown = new QVBoxLayout;
    updown->setSpacing(0);
    for (QToolButton* b : {up, down}) {
        b->setAutoRepeat(true);
        b->setFixedSize(16, 11);
        updown->addWidget(b);
    }
    row->addWidget(label);
    row->addWidget(interval);
    row->addLayout(updown);
    row->addStretch();
    layout->addLayout(row);
    confirmTerminate = Box(this, "204", kTextConfirmTermination, language, options.askTerminate);
    confirmRemove = Box(this, "205", kTextConfirmRemove, language, options.askExit);
    confirmStop = Box(this, "210", kTextConfirmStop, language, options.askStop);
    confirmStop->hide();
    layout->addWidget(confirmTerminate);
    layout->addWidget(confirmRemove);
    layout->addWidget(confirmStop);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok = new QPushButton(MonitorText(kTextOk, language), this);
    cancel = new QPushButton(MonitorText(kTextCancel, language), this);
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(interval, &QLineEdit::textChanged, this, &COptionsDialog::Typed);
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
    connect(ok, &QPushButton::clicked, this, &COptionsDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &COptionsDialog::reject);
}

void COptionsDialog::Typed(const QString& text)
{
    // What the field holds is always an interval the monitor can poll at: it is corrected
    // at once and left selected, so the next key replaces it.
    const QString clamped = QString::number(ClampPollingField(text.toStdString()));
    if (clamped == text) return;
    const QSignalBlocker blocker(interval);
    interval->setText(clamped);
    interval->selectAll();
}

void COptionsDialog::Step(int by)
{
    const int value = static_cast<int>(ClampPollingField(interval->text().toStdString())) + by;
    if (value < 1 || value > 99) return;
    interval->setText(QString::number(value));
}

MonitorOptions COptionsDialog::Options() const
{
    MonitorOptions o;
    bool number = false;
    const uint value = interval->text().toUInt(&number);
    o.pollingInterval = number ? value : 0;
    o.askTerminate = confirmTerminate->isChecked();
    o.askExit = confirmRemove->isChecked();
    o.askStop = confirmStop->isChecked();
    return o;
}

void COptionsDialog::accept()
{
    WriteOptions(Options());
    QDialog::accept();
}

} // namespace KELvo::Starter::Monitor
