// The item list's commands: its context menu, Select, Properties, New, Delete and Play of
// the selected row. Every message box, sheet and menu goes through the prompter.
#include "Components/PromptVault/Browser/ItemListView.h"

#include "Components/PromptVault/Browser/BrowserPlayback.h"
#include "Components/PromptVault/Browser/ItemPropertySheet.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Components/PromptVault/Browser/PromptEditingStrings.h"
#include "Components/PromptVault/Browser/PromptVaultBrowserStrings.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>

#include <set>
#include <utility>

namespace KELvo::PromptBrowser {

using namespace Platform;
using Platform::Ui::Prompter;

namespace {

QString Text(unsigned id) { return QString::fromStdString(PromptEditing::EditingText(id)); }

// The display names a sheet's title shows whole.
constexpr std::size_t kTitleNameLimit = 48;

// Restores the cursor the command found, whichever way it ends.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

// Gives the key that links a row to its entry in rows_, kept in the first column's user data. 0
// means no entry: the row is out of range or holds no number, as toInt gives 0 for missing data.
int ItemListView::KeyOf(int row) const
{
    if (row < 0 || row >= topLevelItemCount()) return 0;
    return topLevelItem(row)->data(0, Qt::UserRole).toInt();
}

// Finds the entry of the first selected row; null when nothing is selected, the row has no key or
// EntryAt fails. row is written before the last two checks, so it counts only together with a
// non-null result.
const ListEntry* ItemListView::SelectedEntry(int* row) const
{
    const auto selected = selectedItems();
    if (selected.isEmpty()) return nullptr;
    const int at = indexOfTopLevelItem(selected.first());
    if (row) *row = at;
    if (KeyOf(at) == 0) return nullptr;
    const ListEntry* entry = nullptr;
    return SUCCEEDED(EntryAt(at, &entry)) ? entry : nullptr;
}

void ItemListView::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu opened from the keyboard belongs to no click; (-1, -1) asks ShowContextMenu to place
    // it at the selected row.
    ShowContextMenu(event->reason() == QContextMenuEvent::Keyboard ? QPoint(-1, -1) : event->globalPos());
    event->accept();
}

void ItemListView::ShowContextMenu(const QPoint& screen)
{
    QPoint at;
    if (screen.x() == -1) {
        const auto selected = selectedItems();
        if (selected.isEmpty()) return;
        // Scrolling comes first: visualItemRect gives the row's place in the viewport as it is
        // now, which for a row out of view would put the menu outside the list.
        scrollToItem(selected.first());
        at = visualItemRect(selected.first()).topLeft() + QPoint(8, 8);
    } else {
        at = viewport()->mapFromGlobal(screen);
        if (!viewport()->rect().contains(at) || !itemAt(at)) return;
    }

    QMenu menu(this);
    QAction* select = menu.addAction(Text(IDS_MENU_SELECT));
    menu.addSeparator();
    QAction* remove = menu.addAction(Text(IDS_MENU_DELETE));
    menu.addSeparator();
    QAction* properties = menu.addAction(Text(IDS_MENU_PROPERTIES));
    menu.setDefaultAction(session_.enableSelectButton ? select : properties);
    select->setEnabled(session_.enableSelectButton);
    properties->setEnabled(!session_.playing);
    const ListEntry* entry = SelectedEntry();
    remove->setEnabled(!session_.playing && entry && entry->IsDeletable() && session_.enableDeleteButton);

    // A null result matches none of the three actions, so nothing runs.
    QAction* chosen = Prompter().RunMenu(menu, viewport()->mapToGlobal(at));
    // The menu's path runs the list's commands as they are, without the dialog's busy flag.
    if (chosen == select) OnMenuSelect();
    else if (chosen == properties) ShowProperties();
    else if (chosen == remove) DeleteSelected();
}

void ItemListView::OnMenuSelect()
{
    if (onSelect) onSelect();
}

// Opens the property sheet for the item name the session holds after TakeSelectedItemName. Without
// user, service, name or store it gives up with Rejected; once the sheet has run, the list is
// refreshed whatever the answer was.
int ItemListView::ShowProperties()
{
    TakeSelectedItemName();
    Bstr user, service, name;
    ComPtr<IPromptVault> repository;
    if (FAILED(session_.GetUser(&user)) || FAILED(session_.GetService(&service)) ||
        FAILED(session_.GetItemName(&name)) || FAILED(session_.AcquireRepository(repository.Put())))
        return QDialog::Rejected;
    PromptEditing::CItemPropertySheet sheet(std::u16string(user.View()), std::u16string(service.View()),
                                            std::u16string(name.View()), repository, 0, QApplication::activeWindow());
    Bstr shown;
    if (SUCCEEDED(session_.GetDisplayName(&shown))) {
        std::u16string title(shown.View());
        // Counted in UTF-16 units: a name of 60 becomes its first 48 and three dots, 51 in all;
        // one of exactly 48 stays whole. When the display name cannot be read, the sheet keeps the
        // title it has.
        if (title.size() > kTitleNameLimit) title = title.substr(0, kTitleNameLimit) + u"...";
        sheet.setWindowTitle(QString::fromStdString(
            PromptEditing::FormatText(PromptEditing::EditingText(IDS_ITEM_PROPERTIES), {Utf16ToUtf8(title)})));
    }
    SharedDevice().Close();
    const int result = Prompter().RunDialog(sheet) == QDialog::Accepted ? QDialog::Accepted : QDialog::Rejected;
    Refresh();
    return result;
}

std::u16string ItemListView::MakeGuidName()
{
    return GuidToString16(NewGuid());
}

// Creates an item under a fresh GUID as its name, while the sheet is given the text from
// NextNewItemName to show. The session's item name is set here only after the sheet is accepted,
// so a cancelled attempt does not make the unused GUID the current item.
void ItemListView::NewItem()
{
    Bstr user, service;
    if (FAILED(session_.GetUser(&user)) || FAILED(session_.GetService(&service))) return;
    WaitCursor wait;
    ComPtr<IPromptVault> repository;
    if (FAILED(session_.AcquireRepository(repository.Put()))) return;
    const std::u16string name = MakeGuidName();
    PromptEditing::CItemPropertySheet sheet(std::u16string(user.View()), std::u16string(service.View()), name,
                                            repository, 0, QApplication::activeWindow());
    const std::string shown = NextNewItemName();
    std::int32_t language = 0;
    if (FAILED(session_.GetUserDefaultLanguage(&language))) return;
    sheet.GeneralPage()->InitNewItem(Utf8ToUtf16(shown), static_cast<std::uint16_t>(language));
    if (Prompter().RunDialog(sheet) != QDialog::Accepted) return;
    session_.SetItemName(Bstr(name));
    Refresh();
}

// Asks first, with the second button, No, as the default, then takes the row out before the store
// is touched. Returns true only when the store deleted the item; a failure refreshes the list to
// bring the row back.
bool ItemListView::DeleteSelected()
{
    const auto answer = Prompter().ShowMessage(this, Text(IDS_CONFIRM_DELETE), Text(IDS_CONFIRM_DELETE_CAPTION),
                                               Ui::MessageIcon::Information, Ui::MessageButtons::YesNo,
                                               Ui::DefaultButton::Second);
    if (answer != Ui::MessageAnswer::Yes) return false;
    int row = -1;
    // Looked up after the question, so no entry pointer is held while the message box runs.
    const ListEntry* entry = SelectedEntry(&row);
    if (!entry || !entry->IsDeletable()) return false;
    // The item deleted is the row's, whatever the selection does while the row goes.
    const Bstr name(entry->Name());
    // The key is read from the row, so it must be erased while the row is still there; entry must
    // not be used after this. takeTopLevelItem hands the item to the caller, who deletes it.
    rows_.erase(KeyOf(row));
    delete takeTopLevelItem(row);
    session_.SetItemName(name);
    if (FAILED(session_.DeleteItem())) {
        // The item is still in the store: say so, and show it again where it was.
        Prompter().ShowMessage(this, Text(IDS_DELETE_FAILED), Text(IDS_CAPTION), Ui::MessageIcon::Exclamation);
        Refresh();
        return false;
    }
    // The row below has moved up to the same index: with row 2 of rows 0 to 4 deleted, old row 3
    // is now row 2. When the last row was deleted, none is selected here.
    if (row < topLevelItemCount()) {
        QTreeWidgetItem* next = topLevelItem(row);
        setCurrentItem(next);
        next->setSelected(true);
        scrollToItem(next);
    }
    const ListEntry* now = SelectedEntry();
    if (!now) return true;
    session_.SetItemName(Bstr(now->Name()));
    Refresh();
    return true;
}

bool ItemListView::PlaySelected(const QPoint& screen)
{
    const ListEntry* entry = SelectedEntry();
    if (!entry || entry->Languages().empty()) return false;
    if (entry->Languages().size() == 1)
        return PlayLanguage(
            static_cast<std::uint16_t>(entry->Languages().begin()->second.EffectiveRecord().lLanguageId & 0xFFFF));

    // By name alone, in code-unit order; of two languages of one name the lower one stays.
    std::set<std::pair<std::u16string, std::uint16_t>> byName;
    std::set<std::u16string> names;
    for (const auto& [language, slot] : entry->Languages()) {
        std::u16string name = Utf8ToUtf16(PromptEditing::LanguageName(language));
        if (names.insert(name).second) byName.emplace(std::move(name), language);
    }
    QMenu menu(this);
    // The language is stored plus one so that 0 can mean no choice: 1033 is kept as 1034 and
    // turned back below, and language 0 is kept as 1.
    for (const auto& [name, language] : byName)
        menu.addAction(QString::fromStdU16String(name))->setData(static_cast<int>(language) + 1);
    QAction* chosen = Prompter().RunMenu(menu, screen);
    const int command = chosen ? chosen->data().toInt() : 0;
    if (command == 0) return false;
    return PlayLanguage(static_cast<std::uint16_t>(command - 1));
}

bool ItemListView::CanPlay() const
{
    return Prompter().HasAudioOutput() && SelectedEntry() != nullptr;
}

bool ItemListView::PlayLanguage(std::uint16_t language)
{
    if (!CanPlay()) return false;
    unsigned message = IDS_CANNOT_PLAY;
    SharedDevice().Close();
    // The test is against S_OK because S_FALSE, the answer for a missing file, is also a success
    // code; a check that fails is reported as a missing file too.
    if (session_.ItemFileExists(language) != S_OK) message = IDS_FILE_MISSING;
    else if (SUCCEEDED(PlayItem(session_, language, tempFile_, false))) return true;
    Prompter().ShowMessage(this, Text(message), Text(IDS_CAPTION), Ui::MessageIcon::Exclamation);
    return false;
}

} // namespace KELvo::PromptBrowser
