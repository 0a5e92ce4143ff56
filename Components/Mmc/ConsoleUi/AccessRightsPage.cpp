#include "Components/Mmc/ConsoleUi/AccessRightsPage.h"

#include "Platform/Com/ErrorInfo.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::ConsoleUi {

namespace {

// An entry's row in the grid of rights: the column of its kind is checked for its rights.
constexpr int kAllowColumn = 1;
constexpr int kDenyColumn = 2;

} // namespace

CAccessRightsPage::CAccessRightsPage(int dialogId, AccessRightsPageTexts texts, std::vector<AccessRight> rights,
                                     std::vector<AccessEntry> entries, Resolve resolve, Choose choose, Store store,
                                     QString helpTopic, QWidget* parent)
    : CBasePageEx(dialogId, texts.caption, std::move(helpTopic), parent), texts_(std::move(texts)), rights_(std::move(rights)),
      entries_(std::move(entries)), resolve_(std::move(resolve)), choose_(std::move(choose)), store_(std::move(store))
{
    auto* layout = new QVBoxLayout(this);
    auto* accounts = new QLabel(texts_.accounts, this);
    layout->addWidget(accounts);
    list_ = new QTreeWidget(this);
    accounts->setBuddy(list_);
    list_->setObjectName(QString::number(kListId));
    list_->setRootIsDecorated(false);
    list_->setHeaderHidden(true);
    list_->setColumnCount(2);
    layout->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    auto* nameLabel = new QLabel(texts_.accountName, this);
    name_ = new QLineEdit(this);
    name_->setObjectName(QString::number(kNameId));
    nameLabel->setBuddy(name_);
    add_ = new QPushButton(texts_.add, this);
    add_->setObjectName(QString::number(kAddId));
    remove_ = new QPushButton(texts_.remove, this);
    remove_->setObjectName(QString::number(kRemoveId));
    buttons->addWidget(nameLabel);
    buttons->addWidget(name_, 1);
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    layout->addLayout(buttons);
    grid_ = new QTableWidget(static_cast<int>(rights_.size()), 3, this);
    grid_->setObjectName(QString::number(kRightsId));
    grid_->setHorizontalHeaderLabels({QString(), texts_.allow, texts_.deny});
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    grid_->setSelectionMode(QAbstractItemView::NoSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int row = 0; row < grid_->rowCount(); ++row) {
        grid_->setItem(row, 0, new QTableWidgetItem(rights_[static_cast<std::size_t>(row)].text));
        grid_->item(row, 0)->setFlags(Qt::ItemIsEnabled);
        for (int column : {kAllowColumn, kDenyColumn}) {
            auto* cell = new QTableWidgetItem;
            cell->setCheckState(Qt::Unchecked);
            grid_->setItem(row, column, cell);
        }
    }
    layout->addWidget(grid_);

    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { ShowRights(); });
    connect(add_, &QPushButton::clicked, this, [this] {
        if (name_->text().trimmed().isEmpty()) AddChosen();
        else AddTyped(name_->text());
    });
    connect(remove_, &QPushButton::clicked, this, [this] { RemoveSelected(); });
    connect(grid_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* cell) {
        if (filling_ || cell->column() == 0) return;
        SetRight(static_cast<std::size_t>(cell->row()), cell->column() == kDenyColumn, cell->checkState() == Qt::Checked);
    });
    Fill(entries_.empty() ? std::nullopt : std::optional<std::size_t>(0));
}

CAccessRightsPage::~CAccessRightsPage() = default;

void CAccessRightsPage::SetupControls() {}

void CAccessRightsPage::SetActivePage()
{
    if (!startsModified_) return;
    startsModified_ = false;
    MarkModified();
}

std::optional<std::size_t> CAccessRightsPage::Selected() const
{
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    if (row < 0) return std::nullopt;
    return static_cast<std::size_t>(row);
}

void CAccessRightsPage::Select(std::size_t index)
{
    if (index < entries_.size()) list_->setCurrentItem(list_->topLevelItem(static_cast<int>(index)));
}

void CAccessRightsPage::Fill(std::optional<std::size_t> select)
{
    filling_ = true;
    list_->clear();
    for (const AccessEntry& entry : entries_) {
        auto* row = new QTreeWidgetItem(list_, {QString::fromStdU16String(entry.shownName),
                                                (entry.deny ? texts_.deny : texts_.allow) +
                                                    (entry.inherited ? QStringLiteral(" (") + texts_.inherited + u')' : QString())});
        if (entry.inherited) row->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
    }
    filling_ = false;
    if (select && *select < entries_.size()) Select(*select);
    ShowRights();
}

void CAccessRightsPage::ShowRights()
{
    filling_ = true;
    const std::optional<std::size_t> selected = Selected();
    remove_->setEnabled(selected && !entries_[*selected].inherited);
    for (int row = 0; row < grid_->rowCount(); ++row) {
        const std::uint32_t mask = rights_[static_cast<std::size_t>(row)].mask;
        for (int column : {kAllowColumn, kDenyColumn}) {
            QTableWidgetItem* cell = grid_->item(row, column);
            bool on = false;
            if (selected) {
                const AccessEntry& entry = entries_[*selected];
                on = (entry.mask & mask) != 0 && entry.deny == (column == kDenyColumn);
            }
            cell->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
            if (selected && !entries_[*selected].inherited) flags |= Qt::ItemIsEnabled;
            cell->setFlags(flags);
        }
    }
    filling_ = false;
}

bool CAccessRightsPage::RightChecked(std::size_t row, bool deny) const
{
    return grid_->item(static_cast<int>(row), deny ? kDenyColumn : kAllowColumn)->checkState() == Qt::Checked;
}

bool CAccessRightsPage::RightEnabled(std::size_t row) const
{
    return (grid_->item(static_cast<int>(row), kAllowColumn)->flags() & Qt::ItemIsEnabled) != 0;
}

// An entry allows or denies, as its access list holds it: checking a right in the other
// column turns the entry over to that kind with that right alone.
void CAccessRightsPage::SetRight(std::size_t row, bool deny, bool on)
{
    const std::optional<std::size_t> selected = Selected();
    if (!selected || row >= rights_.size()) return;
    AccessEntry& entry = entries_[*selected];
    if (entry.inherited) return;
    const std::uint32_t mask = rights_[row].mask;
    if (on && entry.deny != deny) {
        entry.deny = deny;
        entry.mask = mask;
    } else if (on) {
        entry.mask |= mask;
    } else if (entry.deny == deny) {
        entry.mask &= ~mask;
    }
    MarkModified();
    Fill(selected);
}

void CAccessRightsPage::Append(std::vector<AccessEntry> added)
{
    std::optional<std::size_t> first;
    // Own entries go before the inherited ones, as the list is checked.
    auto at = entries_.begin();
    while (at != entries_.end() && !at->inherited) ++at;
    for (AccessEntry& entry : added) {
        bool listed = false;
        for (const AccessEntry& e : entries_) listed = listed || (!e.inherited && e.sid == entry.sid);
        if (listed) continue;
        entry.inherited = false;
        if (entry.mask == 0 && !rights_.empty()) entry.mask = rights_.front().mask;
        const auto index = static_cast<std::size_t>(at - entries_.begin());
        at = entries_.insert(at, std::move(entry)) + 1;
        if (!first) first = index;
    }
    if (!first) return;
    MarkModified();
    Fill(first);
}

void CAccessRightsPage::AddTyped(const QString& name)
{
    if (!resolve_) return;
    if (std::optional<AccessEntry> entry = resolve_(name.trimmed().toStdU16String())) {
        name_->clear();
        Append({std::move(*entry)});
    }
}

void CAccessRightsPage::AddChosen()
{
    if (choose_) Append(choose_(this));
}

void CAccessRightsPage::RemoveSelected()
{
    const std::optional<std::size_t> selected = Selected();
    if (!selected || entries_[*selected].inherited) return;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*selected));
    MarkModified();
    Fill(entries_.empty() ? std::nullopt : std::optional<std::size_t>(std::min(*selected, entries_.size() - 1)));
}

bool CAccessRightsPage::ApplyPage()
{
    std::vector<AccessEntry> own;
    for (const AccessEntry& entry : entries_)
        if (!entry.inherited) own.push_back(entry);
    try {
        store_(own);
    } catch (const Platform::ComError& e) {
        ShowError(QString::fromStdU16String(std::u16string(e.Description().View())));
        return false;
    }
    return true;
}

} // namespace KELvo::ConsoleUi
