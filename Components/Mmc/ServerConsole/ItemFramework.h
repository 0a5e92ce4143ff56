// The defaults every item of the snap-in keeps unless it overrides them, as hooks over the
// console UI framework's items: its menu as one resource with a submenu per insertion point,
// deletion after a question through the prompter, the view hints that update a row (-1)
// and insert a row then sort it (-6), the requests of its property pages (a direct call:
// pages run on the GUI thread) and the pages it closes when it goes, and the message view
// for items that show the server's state instead of a list. An item class adds it beside
// the framework classes it needs:
//
//     class CFolder final : public CRefreshResultChildrenItem, public CServerItem { ... };
//
// GUI thread only.
#pragma once
#include "Components/Mmc/ConsoleUi/SnapinItem.h"
#include "Components/Mmc/ServerConsole/MultiDelete.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

class CPbxConnection;
class CSnapinPageBase;

// One entry of a menu resource: a command (its text from the string table, its status text
// the string whose id is the command's), or a separator (command 0).
struct MenuResourceItem {
    long command = 0;
    unsigned textId = 0;
    long state = 0;
};
// The submenus for the insertion points TOP, NEW, TASK and VIEW, in that order.
using MenuResource = std::array<std::vector<MenuResourceItem>, 4>;

// The codes of a page's requests to its item.
enum PageRequestCode : int {
    kRequestApplying = 0,    // before the page saves; false refuses the save
    kRequestApplied = 1,     // after the page saved
    kRequestInitialized = 2, // the page has filled its fields
    kRequestCustomFirst = 101,
};

class CServerItem : public virtual CItemBase {
public:
    CServerItem() = default;
    ~CServerItem() override;

    // ---- Hooks, with the defaults the items keep
    // The dialog id of the item's help topic.
    virtual int HelpDialogId() { return 0; }
    // Requests 0, 1 and 2, each given 0, the page, the page's object and the request's data.
    virtual bool OnApplying(long, CSnapinPageBase&, void*, void*) { return true; }
    virtual bool OnApplied(long, CSnapinPageBase&, void*, void*) { return true; }
    virtual bool OnPageRequest2(long, CSnapinPageBase&, void*, void*) { return true; }
    // Requests above 100: the answer is the request's result.
    virtual long OnCustomPageRequest(CSnapinPageBase&, void*, long, void*) { return 0; }
    // A page of the item was closed and let the item go.
    virtual void OnPageDetached(CSnapinPageBase&) {}

    // "Do you want to delete this object?" (one item) and "... these objects?" (a selection),
    // Yes and No with No as the default; true on Yes.
    virtual bool ConfirmDelete(IConsole* console);
    virtual bool ConfirmDeleteMany(IConsole* console);
    // The parent takes the item out of every view and its list and destroys it; raises
    // "Assertion failed - m_pParent != NULL" for an item without a parent.
    virtual void DeleteItem(IConsole* console);
    // The menu resource of the class; null: no menu.
    virtual const MenuResource* Menu() { return nullptr; }
    // May change an entry's text or state before it is added.
    virtual void UpdateMenuState(long, std::u16string&, long&) {}
    // Whether the result pane is the message view (now), and filling it when shown.
    virtual bool UsesMessageView() { return false; }
    virtual void FillMessageView(IMessageView*) {}

    // ---- Framework operations with the snap-in's defaults
    // ConfirmDelete, then DeleteItem; S_FALSE when the answer was No.
    HRESULT OnDelete(IConsole* console) override;
    HRESULT OnShow(IConsole* console, bool shown) override;
    HRESULT OnViewChange(IConsole* console, LPARAM arg, LPARAM hint) override;
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override;
    // The topic of (HelpDialogId, control 0) from the folder beside the module, through the
    // prompter, after the trace box when TraceHelp is on.
    HRESULT OnContextHelp() override;
    void OnError(const Platform::ComError& error) override;
    // The item's open sheets close (as cancelled) before it goes.
    void Release(DWORD flags) override;

    // ---- Pages
    // A page's request, answered at once: 0, 1 and 2 by the hooks (1 or 0), above 100 by the
    // custom hook; 3 to 100 are not executed and answer 1.
    long PageRequest(CSnapinPageBase& page, int code, void* data);
    void RegisterPage(CSnapinPageBase* page);
    void UnregisterPage(CSnapinPageBase* page);
    // Every open page forgets the item and closes its sheet.
    void ClosePagesOfItem();

    // hint -1 for this item in every view: its line and image again.
    void UpdateResultItem();

protected:
    std::vector<ItemMenuEntry> MenuEntries() override;

private:
    std::vector<QPointer<CSnapinPageBase>> pages_;
};

// A container of result rows with the snap-in's defaults. Its selected rows are deleted
// together: one question ("... these objects?"), the progress in the status bar, held Esc
// asking whether to stop, and the first failure shown once; each row goes through its
// DeleteItem, without a question of its own.
class CServerResultContainer : public CRefreshResultChildrenItem, public CServerItem {
public:
    bool DeleteSelectedResultChildren(IConsole* console) override;
    // A multiple selection being made enables Delete; a delete on it runs the loop above.
    // Always S_OK for those two; other events are the framework's.
    HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) override;
    // A new row joins the list and every view showing it (hint -6), where it is then sorted by
    // its stored sort (iIndent: the column in the high half, the options in the low one;
    // negative: not sorted). Before the list is made the row comes with it at the first show.
    void AddResultChildSorted(CResultItem* child) { InsertResultChild(child, -6); }

    // The loop's texts, and the question when Esc is held (Yes and No under the snap-in's
    // title over the main window; true on Yes).
    virtual MultiDeleteTexts DeleteTexts() { return ItemDeleteTexts(); }
    virtual bool AskToBreak(const std::u16string& text);
};

// Fills a message view with the state of the server connection: the error icon, and "... is
// not started" or "Can't connect to ..." with the failure's text.
void ShowState(const CPbxConnection& connection, IMessageView* view);

} // namespace KELvo::ServerConsole
