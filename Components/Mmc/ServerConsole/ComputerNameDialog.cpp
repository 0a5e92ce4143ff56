#include "Components/Mmc/ServerConsole/ComputerNameDialog.h"

#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Validators.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace KELvo::ServerConsole {

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(KELvo::ServerConsole::Text(id)); }

// The label, the edit under it, and OK and Cancel.
QPushButton* Lay(QDialog* dialog, unsigned title, unsigned label, QLineEdit* edit)
{
    dialog->setWindowTitle(Q(title));
    auto* layout = new QVBoxLayout(dialog);
    auto* caption = new QLabel(Q(label), dialog);
    caption->setBuddy(edit);
    layout->addWidget(caption);
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* ok = buttons->addButton(Q(IDS_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addButton(Q(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return ok;
}

} // namespace

CComputerNameDialog::CComputerNameDialog(QWidget* parent) : QDialog(parent), edit_(new QLineEdit(this))
{
    edit_->setObjectName(QStringLiteral("computer"));
    // A host name is at most 255 characters.
    edit_->setMaxLength(255);
    Lay(this, IDS_COMPUTER_TITLE, IDS_COMPUTER_LABEL, edit_);
}

QString CComputerNameDialog::ComputerName() const { return edit_->text().trimmed(); }

CNewAliasDialog::CNewAliasDialog(QWidget* parent) : QDialog(parent), edit_(new QLineEdit(this))
{
    edit_->setObjectName(QString::number(kEditId));
    ok_ = Lay(this, IDS_NEW_ALIAS_TITLE, IDS_NEW_ALIAS_LABEL, edit_);
    ok_->setEnabled(false);
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& entry) {
        text_ = AliasName(entry.toStdU16String());
        ok_->setEnabled(IsAcceptableAlias(text_));
    });
}

} // namespace KELvo::ServerConsole
