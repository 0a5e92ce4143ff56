// The browser's item list: one row per item of the session's service with its display
// name, languages and (when the caller asks for it) status, sorted by display name; each
// row's key finds the entry behind it. It reads the store through the session in one bulk
// request per fill and never writes to it.
#pragma once
#include "Components/PromptVault/Browser/ItemEntries.h"

#include <QTreeWidget>

#include <map>
#include <string>

namespace KELvo::PromptBrowser {

class ItemListView : public QTreeWidget {
public:
    ItemListView(BrowserSession& session, QWidget* parent = nullptr);

    // Clears, fills, then selects the row of the session's ItemName.
    void Refresh();
    // Every item of the session's service as rows (the list cleared first).
    void Fill();
    void Clear();
    // The entry of the row (in the order shown): E_POINTER without somewhere to put it,
    // E_FAIL for a row that is not there.
    HRESULT EntryAt(int row, const ListEntry** out) const;
    bool HasSelection() const { return !selectedItems().isEmpty(); }
    // The selected row's Name becomes the session's ItemName.
    void TakeSelectedItemName();
    // Selects, focuses and shows the first row whose Name is exactly the name.
    bool SelectByItemName(const std::u16string& name);
    // "New Item n" with the lowest n whose text no row shows.
    std::string NextNewItemName() const;
    bool IsNameShown(const std::string& text) const;

private:
    BrowserSession& session_;
    std::map<int, ListEntry> rows_;
    int lastKey_ = 1;
};

} // namespace KELvo::PromptBrowser
