/*
 * Builds two dialogs that edit a caller's string in place. Each keeps a reference to the string,
 * shows it in an edit box and writes the box back in done(), which accept and reject both pass
 * through. The caller must keep the string alive until the dialog has ended, and must tell from
 * the result, not from the text, whether the user confirmed.
 */
#include "Components/Mmc/Tally/NameDialogs.h"

#include "Components/Mmc/Tally/ItemLists.h"
#include "Components/Mmc/Tally/TallyStrings.h"
#include "Platform/Ui/UiStrings.h"
#include "Platform/Ui/UiTexts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace KELvo::Tally {

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(TallyText(id)); }

// The box is created without a parent; the layout it is added to hands it to the dialog, which
// then owns it.
QDialogButtonBox* OkCancel(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox;
    const auto ui = Platform::EventLog::FindModule("PlatformUi");
    QPushButton* ok = buttons->addButton(Platform::Ui::ModuleText(ui, IDS_SHEET_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName("1");
    ok->setDefault(true);
    buttons->addButton(Platform::Ui::ModuleText(ui, IDS_SHEET_CANCEL), QDialogButtonBox::RejectRole)->setObjectName("2");
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QLabel* Icon(QStyle::StandardPixmap which, QWidget* dialog)
{
    auto* icon = new QLabel;
    icon->setPixmap(dialog->style()->standardIcon(which).pixmap(32, 32));
    return icon;
}

} // namespace

CTemplateNameDlg::CTemplateNameDlg(QString& text, QWidget* parent) : QDialog(parent), text_(text)
{
    setWindowTitle(Q(IDS_PATTERN_TITLE));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(Icon(QStyle::SP_MessageBoxInformation, this));
    auto* explanation = new QLabel(Q(IDS_PATTERN_EXPLANATION));
    explanation->setObjectName("226");
    explanation->setWordWrap(true);
    row->addWidget(explanation, 1);
    layout->addLayout(row);
    box_ = new QLineEdit(text);
    box_->setObjectName("225");
    explanation->setBuddy(box_);
    layout->addWidget(box_);
    layout->addWidget(OkCancel(this));
}

void CTemplateNameDlg::done(int result)
{
    // Runs for Cancel as well. The edit box is not given this limit, so the cut is made here.
    text_ = box_->text().left(kMaxPattern);
    QDialog::done(result);
}

CInvalidNameDlg::CInvalidNameDlg(QString& name, QWidget* parent) : QDialog(parent), name_(name)
{
    setWindowTitle(Q(IDS_INVALID_NAME_TITLE));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(Icon(QStyle::SP_MessageBoxWarning, this));
    auto* message = new QLabel(Q(IDS_CANNOT_FIND) + name + Q(IDS_CORRECT_SPELLING));
    message->setObjectName("226");
    message->setWordWrap(true);
    row->addWidget(message, 1);
    layout->addLayout(row);
    layout->addWidget(new QLabel(Q(IDS_WHAT_TO_DO)));
    correct_ = new QRadioButton(Q(IDS_CORRECT_NAME) + "\n" + Q(IDS_SEARCH_AGAIN));
    correct_->setObjectName("222");
    removeOption_ = new QRadioButton(Q(IDS_REMOVE_NAME));
    removeOption_->setObjectName("223");
    box_ = new QLineEdit(name);
    box_->setObjectName("225");
    layout->addWidget(correct_);
    layout->addWidget(box_);
    layout->addWidget(removeOption_);
    layout->addWidget(OkCancel(this));
    // Set before the handler is connected, so the handler does not run for it; remove_ is already
    // false and the box enabled, which fits this option.
    correct_->setChecked(true);
    // Radio buttons with the same parent exclude each other, so watching this one also covers a
    // click on removeOption_.
    connect(correct_, &QRadioButton::toggled, this, [this](bool on) {
        box_->setEnabled(on);
        remove_ = !on;
    });
}

void CInvalidNameDlg::done(int result)
{
    // The text comes back even when the name is to be removed; Remove() tells the two cases apart.
    name_ = box_->text();
    QDialog::done(result);
}

} // namespace KELvo::Tally
