/*
 * Shows the session's entries as sortable rows and keeps the entries themselves in rows_. A row
 * and its entry are tied by an integer key, held in the row's user data and used as the map's key,
 * so sorting can move rows without breaking the link. Fill creates both sides together, and
 * EntryAt is the way back from a shown row to its entry. Selecting by name and passing the
 * selected name to the session both go through it.
 */
#include "Components/PromptVault/Browser/ItemListView.h"

#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Components/PromptVault/Browser/PromptVaultBrowserStrings.h"

#include <QHeaderView>

namespace KELvo::PromptBrowser {

using namespace Platform;

namespace {

// Logical column numbers. Moving the status section in the header changes only where it is seen,
// so text and data are still set and read with these values.
enum Column { kName = 0, kLanguages = 1, kStatus = 2 };

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }
QString Text(const std::u16string& text) { return QString::fromStdU16String(text); }

} // namespace

ItemListView::ItemListView(BrowserSession& session, QWidget* parent) : QTreeWidget(parent), session_(session)
{
    setObjectName("249");
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    const bool status = session_.enableStatusColumn;
    setColumnCount(status ? 3 : 2);
    QStringList labels{Text(PromptEditing::EditingText(IDS_LIST_NAME)),
                       Text(PromptEditing::EditingText(IDS_LIST_LANGUAGES))};
    if (status) labels << Text(PromptEditing::EditingText(IDS_LIST_STATUS));
    setHeaderLabels(labels);
    setColumnWidth(kName, 180);
    setColumnWidth(kLanguages, 185);
    if (status) {
        setColumnWidth(kStatus, 60);
        // Read as Name, Status, Languages.
        header()->moveSection(kStatus, 1);
    }
    setSortingEnabled(true);
    sortByColumn(kName, Qt::AscendingOrder);
}

void ItemListView::Clear()
{
    rows_.clear();
    clear();
}

void ItemListView::Fill()
{
    Clear();
    const bool status = session_.enableStatusColumn;
    // Rows go in as one batch and are sorted once: sorting on every insertion would make a
    // large service's fill quadratic.
    QList<QTreeWidgetItem*> batch;
    for (auto& [name, entry] : LoadServiceEntries(session_)) {
        // Clear does not reset the counter, so a key from an earlier fill never finds an entry of
        // a later one.
        const int key = ++lastKey_;
        auto* row = new QTreeWidgetItem;
        row->setText(kName, Text(entry.DisplayName()));
        row->setText(kLanguages, Text(entry.LanguagesText()));
        if (status) row->setText(kStatus, Text(entry.StatusText()));
        row->setData(kName, Qt::UserRole, key);
        rows_.emplace(key, std::move(entry));
        batch.append(row);
    }
    setSortingEnabled(false);
    addTopLevelItems(batch);
    // Turning sorting on again sorts at once by the header's current column and order, so a sort
    // the user chose outlives a refill.
    setSortingEnabled(true);
}

void ItemListView::Refresh()
{
    Clear();
    Fill();
    Bstr name;
    // A null name, or one that no row has, leaves the refilled list without a selection made here.
    if (SUCCEEDED(session_.GetItemName(&name)) && !name.IsNull()) SelectByItemName(std::u16string(name.View()));
}

HRESULT ItemListView::EntryAt(int row, const ListEntry** out) const
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (row < 0 || row >= topLevelItemCount()) return E_FAIL;
    auto it = rows_.find(topLevelItem(row)->data(kName, Qt::UserRole).toInt());
    if (it == rows_.end()) return E_FAIL;
    *out = &it->second;
    return S_OK;
}

void ItemListView::TakeSelectedItemName()
{
    const auto selected = selectedItems();
    // Without a selection the session keeps the name it had.
    if (selected.isEmpty()) return;
    const ListEntry* entry = nullptr;
    if (SUCCEEDED(EntryAt(indexOfTopLevelItem(selected.first()), &entry)))
        session_.SetItemName(Bstr(entry->Name()));
}

bool ItemListView::SelectByItemName(const std::u16string& name)
{
    for (int row = 0; row < topLevelItemCount(); ++row) {
        const ListEntry* entry = nullptr;
        if (FAILED(EntryAt(row, &entry)) || entry->Name() != name) continue;
        QTreeWidgetItem* item = topLevelItem(row);
        setCurrentItem(item);
        item->setSelected(true);
        scrollToItem(item);
        return true;
    }
    return false;
}

bool ItemListView::IsNameShown(const std::string& text) const
{
    const QString wanted = Text(text);
    for (int row = 0; row < topLevelItemCount(); ++row)
        if (topLevelItem(row)->text(kName) == wanted) return true;
    return false;
}

std::string ItemListView::NextNewItemName() const
{
    const std::string format = PromptEditing::EditingText(IDS_NEW_ITEM);
    // Gaps are filled first: with a format of "New Item %d" and rows showing 1 and 3, the result
    // is "New Item 2". The comparison is with shown display names, not with the entries' Name.
    for (int n = 1;; ++n) {
        std::string text = format;
        if (auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(n));
        if (!IsNameShown(text)) return text;
    }
}

} // namespace KELvo::PromptBrowser
