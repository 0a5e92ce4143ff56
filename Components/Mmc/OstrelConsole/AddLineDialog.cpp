/*
 * Offers the candidate lines in an editable combo box and keeps OK in step with its text. UpdateOk
 * judges the text at each change; accept checks it again, stores it cut to the limit and only then
 * closes the dialog, so Line stays empty after a cancel.
 */
#include "Components/Mmc/OstrelConsole/AddLineDialog.h"

#include "Components/Mmc/OstrelConsole/OstrelConsoleSnapin.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleStrings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace KELvo::OstrelConsole {

CAddLineDialog::CAddLineDialog(const std::set<std::u16string>& candidates, QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(kDialogId));
    setWindowTitle(QString::fromStdU16String(Text(IDS_ADD_LINE_CAPTION)));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromStdU16String(Text(IDS_ADD_LINE_LABEL)), this);
    combo_ = new QComboBox(this);
    combo_->setObjectName(QString::number(kComboId));
    combo_->setEditable(true);
    // Keeps a typed text that is ended with Enter from being added to the list.
    combo_->setInsertPolicy(QComboBox::NoInsert);
    combo_->setMinimumWidth(320);
    for (const std::u16string& line : candidates) combo_->addItem(QString::fromStdU16String(line));
    combo_->model()->sort(0);
    // Qt makes the first item added the current one; taking that back starts the box empty, and
    // UpdateOk below then disables OK.
    combo_->setCurrentIndex(-1);
    combo_->lineEdit()->setMaxLength(kTextLimit);
    label->setBuddy(combo_);
    layout->addWidget(label);
    layout->addWidget(combo_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A choice from the list reaches the edit field before OK is judged.
    connect(combo_, &QComboBox::currentTextChanged, this, [this] { UpdateOk(); });
    connect(combo_, &QComboBox::editTextChanged, this, [this] { UpdateOk(); });
    UpdateOk();
}

void CAddLineDialog::UpdateOk() { ok_->setEnabled(!combo_->currentText().isEmpty()); }

void CAddLineDialog::accept()
{
    // accept is public and can be called without the button, so an empty text is refused here too.
    if (combo_->currentText().isEmpty()) return;
    line_ = combo_->currentText().left(kTextLimit).toStdU16String();
    QDialog::accept();
}

} // namespace KELvo::OstrelConsole
