/*
 * Shows the accounts of a picker listing in a dialog and gives back the paths of the selected
 * ones. The constructor fills the window, accept() collects the paths, and CAccountChooser runs
 * one dialog for each request. Rows are added in the order of listing.users and have to stay so,
 * because accept() uses the row number as the index into that list.
 */
#include "Components/Mmc/ServerConsole/Users/AccountChooserDialog.h"

#include "Platform/Ui/Prompter.h"

#include "Components/Mmc/ServerConsole/ServerConsoleText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::ServerConsole {

using namespace AccountBookClient;

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// The computer for its own accounts; the domain, as the account's principal name gives it,
// for the directory's.
QString From(const UserPickerListing& listing, const UserPickerEntry& entry)
{
    if (entry.scopeType == kScopeTargetComputer) return Q(listing.targetComputer);
    // A principal name of the form user@domain shows domain; an entry without the sign shows its
    // whole path.
    const std::size_t at = entry.upn.find(u'@');
    return at == std::u16string::npos ? Q(entry.path) : Q(entry.upn.substr(at + 1));
}

} // namespace

CAccountChooserDialog::CAccountChooserDialog(const UserPickerListing& listing, QWidget* parent)
    : QDialog(parent), listing_(listing), list_(new QTreeWidget(this)), ok_(new QPushButton(Q(IDS_OK), this))
{
    setWindowTitle(Q(IDS_SELECT_USERS_TITLE));
    resize(420, 300);
    auto* layout = new QVBoxLayout(this);
    // Scopes that could not be read do not stop the choice: their reasons, joined as "first;
    // second", stand above the accounts that were found.
    if (!listing.unavailable.empty()) {
        QStringList reasons;
        for (const UserPickerScopeError& error : listing.unavailable) reasons << Q(error.description);
        auto* note = new QLabel(Q(IDS_SCOPE_UNAVAILABLE).replace(QStringLiteral("%ls"), reasons.join(QStringLiteral("; "))),
                                this);
        note->setObjectName(QString::number(kUnavailableId));
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    list_->setObjectName(QString::number(kListId));
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(listing.multiSelect ? QAbstractItemView::ExtendedSelection
                                                : QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({Q(IDS_ACCOUNT_NAME), Q(IDS_ACCOUNT_FROM)});
    list_->setColumnWidth(0, 200);
    for (const UserPickerEntry& entry : listing.users)
        list_->addTopLevelItem(new QTreeWidgetItem({Q(entry.name), From(listing, entry)}));
    layout->addWidget(list_, 1);
    // Has no parent yet; addLayout below hands it to the outer layout, so the dialog frees it with
    // the rest.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(Q(IDS_CANCEL), this);
    ok_->setObjectName(QStringLiteral("1"));
    cancel->setObjectName(QStringLiteral("2"));
    ok_->setDefault(true);
    // Nothing is selected at first; the selection handler below enables the button with the first
    // selected row and disables it again with none.
    ok_->setEnabled(false);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { ok_->setEnabled(!list_->selectedItems().isEmpty()); });
    // Goes through accept() like the button, so the check for an empty selection holds for both.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(ok_, &QPushButton::clicked, this, &CAccountChooserDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CAccountChooserDialog::reject);
}

// Goes through the rows from top to bottom, so the paths come in the order of the listing and not
// in the order of the clicks. Clearing first drops what an earlier attempt collected.
void CAccountChooserDialog::accept()
{
    chosen_.clear();
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->isSelected()) chosen_.push_back(listing_.users[static_cast<std::size_t>(i)].path);
    // A double click with Ctrl held can deselect the row it hits; the dialog then stays open
    // instead of closing with an empty choice.
    if (chosen_.empty()) return;
    QDialog::accept();
}

std::optional<std::vector<std::u16string>> CAccountChooser::ChooseUsers(const UserPickerListing& listing)
{
    CAccountChooserDialog dialog(listing, owner_);
    // No value means that the dialog was cancelled. Since accept() closes only with a selection, a
    // list chosen through it holds at least one path.
    if (Platform::Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return std::nullopt;
    // The result is a vector of its own, so it outlives the dialog, which ends with this call.
    return dialog.Chosen();
}

} // namespace KELvo::ServerConsole
