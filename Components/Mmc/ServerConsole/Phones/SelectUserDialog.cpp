/*
 * Lets the user pick a located user with a free phone number and hands the display name to a grid
 * row. SelectUserDialog collects the used addresses and runs the dialog, whose constructor fills
 * the list through Fill. Each row remembers its user's place in the enumeration, and Choose goes
 * back to that place in the same enumerator, kept in users_, to read the name. The name is stored
 * before the dialog ends with Accepted, so Chosen is read after that.
 */
#include "Components/Mmc/ServerConsole/Phones/SelectUserDialog.h"

#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"
#include "Components/Mmc/ConsoleUi/WaitCursor.h"
#include "Components/Mmc/ServerConsole/Phones/DialogHelp.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Platform/Com/Bstr.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }

// Holds the user's place in the enumeration. The row index would not do, as users are left out and
// the list can be sorted.
constexpr int kPositionRole = Qt::UserRole;

} // namespace

std::vector<std::u16string> UsedPhoneAddresses(const std::vector<std::u16string>& filter)
{
    std::vector<std::u16string> addresses;
    // Without a provisioning instance just the filter's addresses are left out.
    if (const CProvisioning* provisioning = CProvisioning::GetInstance()) {
        std::vector<std::string> extensions;
        provisioning->GetAllExtensions(extensions);
        for (const std::string& extension : extensions) addresses.push_back(Utf8ToUtf16(extension));
    }
    addresses.insert(addresses.end(), filter.begin(), filter.end());
    return addresses;
}

CSelectUserDialog::CSelectUserDialog(ILocationManager* locator, std::vector<std::u16string> leaveOut, QWidget* parent)
    : QDialog(parent), locator_(locator), leaveOut_(std::move(leaveOut)), list_(new ConsoleUi::CListCtrlFlatSorted(this))
{
    setWindowTitle(Q(IDS_SELECT_USER_TITLE));
    list_->setObjectName(QString::number(kListId));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({Q(IDS_USER_NAME_COLUMN), Q(IDS_PHONE_NUMBERS_COLUMN)});
    list_->header()->resizeSection(0, 200);
    list_->header()->resizeSection(1, 150);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Q(IDS_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addButton(Q(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        const QList<QTreeWidgetItem*> selected = list_->selectedItems();
        // OK without a selected row passes null, which ends the dialog with 0, the same value as
        // Rejected.
        Choose(selected.isEmpty() ? nullptr : selected.front());
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item) Choose(item);
    });
    layout->addWidget(buttons);
    // Comes last because it adds rows to the list set up above; without a locator the dialog still
    // opens, with an empty list.
    Fill();
}

void CSelectUserDialog::Fill()
{
    ConsoleUi::WaitCursor wait;
    if (!locator_ || FAILED(locator_->EnumerateUsers(users_.Put())) || !users_) return;
    // position counts every user fetched, also those skipped by continue below. If the second of
    // three users has no number, the rows carry 0 and 2, which is what Skip needs later.
    for (int position = 0;; ++position) {
        ComPtr<ILmUserInfo> user;
        std::uint32_t fetched = 0;
        if (users_->Next(1, user.Put(), &fetched) != S_OK || fetched != 1 || !user) break;
        Bstr address, name;
        if (FAILED(user->get_DialableAddress(&address)) || FAILED(user->get_DisplayName(&name))) continue;
        const std::u16string number(address.View());
        // Numbers are compared as whole strings, so another spelling of the same number still gets
        // a row.
        if (number.empty() || std::find(leaveOut_.begin(), leaveOut_.end(), number) != leaveOut_.end()) continue;
        auto* row = new QTreeWidgetItem(list_, {QString::fromStdU16String(std::u16string(name.View())),
                                                   QString::fromStdU16String(number)});
        row->setData(0, kPositionRole, position);
    }
}

void CSelectUserDialog::Choose(QTreeWidgetItem* row)
{
    if (!row || !users_) return done(0);
    const int position = row->data(0, kPositionRole).toInt();
    ComPtr<ILmUserInfo> user;
    std::uint32_t fetched = 0;
    Bstr name;
    // Rewinds and steps over the users before the chosen one: for position 2, Skip(2) and then
    // Next gives the third. Position 0 needs no Skip. This relies on the enumerator keeping its
    // order after Reset; any failure ends the dialog with 0.
    if (FAILED(users_->Reset()) || (position > 0 && users_->Skip(static_cast<std::uint32_t>(position)) != S_OK) ||
        users_->Next(1, user.Put(), &fetched) != S_OK || fetched != 1 || !user || FAILED(user->get_DisplayName(&name)))
        return done(0);
    chosen_ = std::u16string(name.View());
    accept();
}

bool SelectUserDialog(ILocationManager* locator, IGridActionParam& result, const std::vector<std::u16string>& filter)
{
    CSelectUserDialog dialog(locator, UsedPhoneAddresses(filter), QApplication::activeWindow());
    // A cancelled or failed choice returns here, leaving result as the caller passed it.
    if (dialog.exec() != QDialog::Accepted) return false;
    result.Set(dialog.Chosen());
    return true;
}

void CSelectUserDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) return ShowDialogHelp(this, kDialogId);
    QDialog::keyPressEvent(event);
}

} // namespace KELvo::ServerConsole
