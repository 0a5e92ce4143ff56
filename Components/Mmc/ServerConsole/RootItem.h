// The snap-in's static node: the server it administers, with "Connect to another
// computer...", the connection to the server's virtual PBX, and the nodes under which
// everything else hangs (they join as they are built).
#pragma once
#include "Components/Mmc/ConsoleUi/SnapinItem.h"
#include "Components/Mmc/ServerConsole/ItemFramework.h"
#include "Components/Mmc/ServerConsole/ServerConnection.h"

namespace KELvo::ServerConsole {

class CServerConsole;

inline constexpr long kCommandConnectToAnotherComputer = 32791;

class CRootItem final : public CRefreshScopeChildrenItem, public CServerItem {
public:
    explicit CRootItem(CServerConsole* owner);
    ~CRootItem() override;

    CPbxConnection& Pbx() { return pbx_; }
    // Fills a message view of a node that needs the virtual PBX with the connection's state.
    void ShowState(IMessageView* view) const;
    // Stores the computer (empty for this machine), names the root after it and builds the
    // children again.
    HRESULT ChangeComputer(const std::u16string& name);

    std::u16string GetDisplayName() override;
    HRESULT OnExpand() override;
    HRESULT OnSelect(IConsole* console, bool scope, bool select) override;
    HRESULT OnShow(IConsole* console, bool shown) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnViewChange(IConsole* console, LPARAM arg, LPARAM hint) override;
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override;
    const MenuResource* Menu() override;
    void UpdateMenuState(long command, std::u16string& text, long& state) override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;

protected:
    void MakeScopeChildren(CScopeCallback& callback) override;

private:
    HRESULT ConnectToAnotherComputer();

    CServerConsole* owner_;
    CPbxConnection pbx_;
    std::u16string displayName_;
    // The root's scope handle, learnt from its first expansion.
    HSCOPEITEM expandedId_ = 0;
};

} // namespace KELvo::ServerConsole
