// The browser's item list: one row per item of the session's service with its display
// name, languages and (when the caller asks for it) status, sorted by display name; each
// row's key finds the entry behind it. It reads the store through the session in one bulk
// request per fill. Its commands act on the selected row: Select, Properties and Delete
// from its context menu, and New, Delete, Properties and Play for the browser dialog's
// toolbar and keys (which decide beforehand whether a command is offered).
#pragma once
#include "Components/PromptVault/Browser/FileRoutines.h"
#include "Components/PromptVault/Browser/ItemEntries.h"

#include <QTreeWidget>

#include <functional>
#include <map>
#include <string>

class QContextMenuEvent;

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

    // The context menu at a point of the screen; (-1, -1) asks for it at the selected row,
    // as from the keyboard. Nothing opens off the rows or without a selection.
    void ShowContextMenu(const QPoint& screen);
    // The menu's Select: whoever owns the list ends the choice (the dialog's Select).
    std::function<void()> onSelect;
    void OnMenuSelect();
    // The selected item in the property sheet; the sheet's result (QDialog::Accepted), else
    // QDialog::Rejected, also when it could not be shown. The list is refreshed after it.
    int ShowProperties();
    // Asks, then deletes the selected item in every language; whether a row was removed.
    bool DeleteSelected();
    // A new item (a fresh braced GUID as its Name) made in the property sheet.
    void NewItem();
    // Plays the selected item: its only language at once, else the one chosen from a menu
    // of its languages opened at the point; whether playback started.
    bool PlaySelected(const QPoint& screen);
    bool PlayLanguage(std::uint16_t language);
    bool CanPlay() const;
    static std::u16string MakeGuidName();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    const ListEntry* SelectedEntry(int* row = nullptr) const;
    int KeyOf(int row) const;

    BrowserSession& session_;
    PromptEditing::CTempFile tempFile_;
    std::map<int, ListEntry> rows_;
    int lastKey_ = 1;
};

} // namespace KELvo::PromptBrowser
