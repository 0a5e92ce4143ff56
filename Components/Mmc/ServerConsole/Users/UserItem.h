// One user of the Users list: its line (name, numbers, roaming phone, the account's
// description, forwarding, voice mail), "Set PIN", and its deletion, which takes the user
// out of the configuration and the account out of the server's users group while the
// account itself stays. The line registers the user's terminal with the node's registry,
// so that the lines of users who share a terminal are refreshed together. GUI thread only.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/ItemFramework.h"
#include "Components/Mmc/ServerConsole/Users/TerminalRegistry.h"
#include "Components/Mmc/ServerConsole/Users/UserLine.h"

#include <optional>

namespace KELvo::ServerConsole {

class CServerConsole;
class CUsersNode;

// {3A95D4CF-E380-4858-93DB-0B086673D525}
inline constexpr Platform::GUID kUserNodeType = Platform::MakeGuid("{3A95D4CF-E380-4858-93DB-0B086673D525}");
inline constexpr long kCommandSetPin = 32800;

class CUserItem final : public CResultItem, public CServerItem, public IUserLine {
public:
    // Reads the line at once; a user that cannot be read stays listed as "<Account not
    // found>", without Properties, and its error is shown once.
    CUserItem(CServerConsole* owner, CUsersNode* node, Platform::ComPtr<ICtkUser> user);
    ~CUserItem() override;

    ICtkUser* User() const { return user_.Get(); }
    bool Loaded() const { return loaded_; }

    // Takes the user out of the configuration (and the account out of the users group),
    // then removes the line; refreshSharing refreshes the lines of the users on its
    // terminal. The item is gone afterwards. Raises a ComError when a step fails.
    void DeleteUser(IConsole* console, bool refreshSharing);

    // IUserLine: the line read again and shown in every view.
    void RefreshLine() override;

    std::u16string GetResultPaneColInfo(int column) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT OnSelect(IConsole* console, bool scope, bool select) override;
    HRESULT OnDelete(IConsole* console) override;
    void DeleteItem(IConsole* console) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;
    const MenuResource* Menu() override;
    // The General, Advanced and Roaming pages (the security page joins when it is built).
    HRESULT CreatePropertyPages(IPropertySheetCallback* provider, LONG_PTR handle, DATA_OBJECT_TYPES type) override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES) override { return loaded_ ? Platform::S_OK : Platform::S_FALSE; }
    // A page of the user saved: its line and those of the users on its phone are read again.
    bool OnApplied(long, CSnapinPageBase&, void*, void*) override;

private:
    void Load();
    void SetUserPin();

    CServerConsole* owner_;
    CUsersNode* node_;
    Platform::ComPtr<ICtkUser> user_;
    UserLineTexts texts_;
    std::optional<std::u16string> description_;
    bool loaded_ = false;
};

} // namespace KELvo::ServerConsole
