/*
 * Builds two modal dialogs whose OK and Cancel come from one shared helper. The PIN dialog
 * overrides accept, so OK first runs the check and closes the dialog only when it passes; the
 * delete dialog adds no check, and its result code is the whole answer. The child widgets belong
 * to their dialog through Qt's parent links and are not deleted by hand.
 */
#include "Components/Mmc/ServerConsole/Users/UserDialogs.h"

#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/UserLine.h"
#include "Platform/Ui/Prompter.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QPushButton>
#include <QVBoxLayout>

namespace KELvo::ServerConsole {

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }

// OK (the default) and Cancel under the dialog's fields.
void AddButtons(QDialog* dialog, QVBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(Q(IDS_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    // Enter presses the default button, so it confirms in both dialogs, the deletion included.
    ok->setDefault(true);
    buttons->addButton(Q(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    // QDialog::accept is virtual, so this connection reaches CSetPinDialog::accept when the dialog
    // is that one.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

QLineEdit* PinBox(QWidget* parent, int id)
{
    auto* edit = new QLineEdit(parent);
    // The control's number serves as its object name, so the new PIN's box is found as "282" and
    // the confirmation as "283".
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
    AddButtons(this, layout);
}

void CSetPinDialog::accept()
{
    const std::u16string pin = newPin_->text().toStdU16String();
    // A fault shows its message, selects the text of the box it names and returns without calling
    // the base class, which keeps the dialog open for another try.
    if (const std::optional<PinFault> fault = CheckNewPin(pin, confirm_->text().toStdU16String())) {
        Platform::Ui::Prompter().ShowMessage(this, Q(fault->textId), SnapinTitle(), Platform::Ui::MessageIcon::Exclamation);
        QLineEdit* mend = fault->focusConfirmation ? confirm_ : newPin_;
        mend->setFocus();
        mend->selectAll();
        return;
    }
    // Stored only after the check has passed and before the dialog closes, so Pin() is ready when
    // the caller sees Accepted. After Cancel it is still empty.
    pin_ = pin;
    QDialog::accept();
}

CDeleteUserDialog::CDeleteUserDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(Q(IDS_DELETE_USER_TITLE));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* question = new QLabel(Q(IDS_DELETE_USER_QUESTION), this);
    question->setObjectName(QStringLiteral("question"));
    question->setWordWrap(true);
    // The stretch of 1 gives the spare width to the wrapped question, while the icon keeps its
    // size.
    row->addWidget(question, 1);
    layout->addLayout(row);
    AddButtons(this, layout);
}

} // namespace KELvo::ServerConsole
