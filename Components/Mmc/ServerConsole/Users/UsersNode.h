// The Users node: the first child of the root, listing every normal user of the server's
// configuration as a user line. It imports directory accounts, refreshes its list from a
// fresh view of the configuration, and deletes a selection of users after the "Delete User"
// question, with the progress in the status bar and held Esc asking whether to stop. It
// keeps its own toolkit connection and the terminal registry its lines share. GUI thread only.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/ItemFramework.h"
#include "Components/Mmc/ServerConsole/Users/TerminalRegistry.h"

#include <vector>

namespace KELvo::ServerConsole {

class CServerConsole;

// {B6CD3BAE-FC96-4844-993F-79F9C1E65BC1}
inline constexpr Platform::GUID kUsersNodeType = Platform::MakeGuid("{B6CD3BAE-FC96-4844-993F-79F9C1E65BC1}");
inline constexpr long kCommandImportUsers = 32793;

class CUsersNode final : public CServerResultContainer {
public:
    explicit CUsersNode(CServerConsole* owner);
    ~CUsersNode() override;

    CTerminalRegistry& Registry() { return registry_; }
    // The node's own toolkit connection, taken from the snap-in at the first use (a computer
    // that cannot be reached is told when the list is first shown); raises its ComError.
    ICtkConnection* Connection();
    CServerConsole* Owner() const { return owner_; }

    std::u16string GetDisplayName() override;
    void InsertColumns(IHeaderCtrl2* header) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT OnSelect(IConsole* console, bool scope, bool select) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) override;
    bool DeleteSelectedResultChildren(IConsole* console) override;
    // A selection of several users stands for the node: their summary and Advanced pages.
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES type) override;
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    // "Delete User" once for the selection, the users' own texts, and the break question
    // without an owner window.
    bool ConfirmDeleteMany(IConsole* console) override;
    MultiDeleteTexts DeleteTexts() override;
    bool AskToBreak(const std::u16string& text) override;
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;
    const MenuResource* Menu() override;
    // A page of several users saved: every line is read again.
    bool OnApplied(long, CSnapinPageBase&, void*, void*) override;

    // The status text of the console: the node's name, or the selection's count.
    void SetStatus(IConsole* console, const std::u16string& text);

protected:
    void MakeResultChildren(CResultCallback& callback) override;

private:
    HRESULT ImportUsers();
    // The users selected in the result pane of the view that last selected several, in list
    // order.
    std::vector<class CUserItem*> SelectedUsers();

    CServerConsole* owner_;
    Platform::ComPtr<ICtkConnection> connection_;
    CTerminalRegistry registry_;
    Platform::ComPtr<IConsole> selectionConsole_;
};

} // namespace KELvo::ServerConsole
