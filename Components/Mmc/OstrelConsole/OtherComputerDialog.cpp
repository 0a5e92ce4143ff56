/*
 * Asks for a computer by two radio buttons and a name box, and gives the choice back as one
 * string. One handler, run on every change, keeps the name box and the OK button in step with the
 * choice, so a dialog accepted by OK yields an empty string only for this computer.
 */
#include "Components/Mmc/OstrelConsole/OtherComputerDialog.h"

#include "Components/Mmc/OstrelConsole/OstrelConsoleSnapin.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleStrings.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace KELvo::OstrelConsole {

COtherComputerDialog::COtherComputerDialog(const QString& current, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromStdU16String(Text(IDS_OTHER_COMPUTER_CAPTION)));
    auto* layout = new QVBoxLayout(this);
    local_ = new QRadioButton(QString::fromStdU16String(Text(IDS_OTHER_COMPUTER_LOCAL)), this);
    named_ = new QRadioButton(QString::fromStdU16String(Text(IDS_OTHER_COMPUTER_NAMED)), this);
    name_ = new QLineEdit(current, this);
    name_->setMinimumWidth(260);
    layout->addWidget(local_);
    layout->addWidget(named_);
    layout->addWidget(name_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    const auto follow = [this, buttons] {
        name_->setEnabled(named_->isChecked());
        buttons->button(QDialogButtonBox::Ok)->setEnabled(local_->isChecked() || !name_->text().trimmed().isEmpty());
    };
    // Watching one button is enough: siblings under one parent exclude each other, so choosing the
    // other toggles this one too.
    connect(local_, &QRadioButton::toggled, this, follow);
    connect(name_, &QLineEdit::textChanged, this, follow);
    (current.isEmpty() ? local_ : named_)->setChecked(true);
    // With a name given, the local button was never checked and emits no toggle, so the first
    // state is set here.
    follow();
}

QString COtherComputerDialog::Computer() const { return local_->isChecked() ? QString() : name_->text().trimmed(); }

} // namespace KELvo::OstrelConsole
