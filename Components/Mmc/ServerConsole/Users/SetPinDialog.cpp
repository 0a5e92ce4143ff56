/*
 * Asks for a new PIN twice and closes with success only when CheckNewPin finds no fault. The OK
 * button leads to accept(), which either keeps the PIN in pin_ and closes, or shows the fault and
 * leaves the dialog open.
 */
#include "Components/Mmc/ServerConsole/Users/SetPinDialog.h"

#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/UserLine.h"
#include "Platform/Ui/Prompter.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace KELvo::ServerConsole {

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }

// Makes a masked box; both entries come from here so that they share the same limit of 10
// characters.
QLineEdit* PinBox(QWidget* parent, int id)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(10);
    return edit;
}

} // namespace

CSetPinDialog::CSetPinDialog(QWidget* parent)
    : QDialog(parent), newPin_(PinBox(this, kNewPinId)), confirm_(PinBox(this, kConfirmPinId))
{
    setWindowTitle(Q(IDS_SET_PIN_TITLE));
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    fields->addRow(Q(IDS_NEW_PIN_LABEL), newPin_);
    fields->addRow(Q(IDS_CONFIRM_PIN_LABEL), confirm_);
    layout->addLayout(fields);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Q(IDS_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addButton(Q(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    // accept is virtual, so this connection reaches the check below and not just QDialog's own
    // version.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Runs for each attempt to confirm. Returning without calling QDialog::accept keeps the window
// open with both entries in place.
void CSetPinDialog::accept()
{
    const std::u16string pin = newPin_->text().toStdU16String();
    if (const std::optional<PinFault> fault = CheckNewPin(pin, confirm_->text().toStdU16String())) {
        Platform::Ui::Prompter().ShowMessage(this, Q(fault->textId), SnapinTitle(), Platform::Ui::MessageIcon::Exclamation);
        // The fault says which box to correct; its text is selected so that typing replaces it.
        QLineEdit* mend = fault->focusConfirmation ? confirm_ : newPin_;
        mend->setFocus();
        mend->selectAll();
        return;
    }
    // Written only after the check has passed, so a cancelled or rejected entry never gets into
    // pin_.
    pin_ = pin;
    QDialog::accept();
}

} // namespace KELvo::ServerConsole
