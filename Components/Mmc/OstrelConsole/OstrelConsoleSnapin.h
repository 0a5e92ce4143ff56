// The recording database snap-in as the console host sees it, and the connection every
// node works through: the recording store's facade, made on this computer by the store's
// facade factory for the console's user (the store takes the console's process as the
// caller), and the user directory. Another computer's store cannot be reached from here:
// choosing one fails the connection with a text that says so. GUI thread only; pages run on
// it too, so they hold plain references.
#pragma once
#include "Components/Mmc/ConsoleUi/SnapinBase.h"
#include "Components/Mmc/OstrelConsole/OstrelConsole.h" // generated
#include "Components/Mmc/OstrelConsole/RecordableObjects.h"

#include <string>

namespace KELvo::OstrelConsole {

inline constexpr Platform::GUID kRootNodeType = Platform::MakeGuid("{CBF41D42-A4CA-4c91-ADF8-7DD0AD3DE3BA}");
inline constexpr Platform::GUID kLinesNodeType = Platform::MakeGuid("{811D6070-FC66-4687-9743-CB8CDE66BDC7}");
inline constexpr Platform::GUID kLineNodeType = Platform::MakeGuid("{8E3936B4-8C09-4a6e-882A-78ABC7F73A61}");
inline constexpr Platform::GUID kUsersNodeType = Platform::MakeGuid("{AF7EF158-4103-4700-BBC1-B5A7A5F4CA42}");
inline constexpr Platform::GUID kUserNodeType = Platform::MakeGuid("{8C8C7114-4A80-4090-995A-4ACC7BED3EBA}");

enum OstrelCommand : long {
    kCommandConnectToAnotherComputer = 32768,
    kCommandNewLine = 32776,
    kCommandNewUser = 32778,
};

inline constexpr char16_t kHelpTopic[] = u"Setting_up_rights_of_access_to_Kelvo_Ostrel_recording_database.htm";

class COstrelConsoleComponent;

class COstrelConsole final : public CSnapinBase<COstrelConsole, COstrelConsoleComponent> {
public:
    COstrelConsole();
    ~COstrelConsole() override;

    Platform::CLSID SnapinClass() const override { return CLSID_OstrelConsole; }

    // A new connection to the store of the chosen computer; false with the error kept.
    bool ConnectToServer();
    // The connection, made once on demand; null when it cannot be made.
    IOstrelDBConnection* GetDBConnection();
    // The connection's security manager; null without a connection. The facade's refusal
    // is raised.
    Platform::ComPtr<IOstrelDBSecurityManager> GetSecurityManager();
    IAccountBook* GetAccountBook() const { return directory_.Get(); }
    const std::u16string& GetServerName() const { return serverName_; }
    const std::u16string& GetLastConnectionError() const { return lastError_; }
    // Lets the administrator choose the computer; a changed choice connects anew.
    void ConnectToAnotherComputer();
    // The computer the next connection is made to (empty: this one).
    void SetComputer(std::u16string computer) { computer_ = std::move(computer); }
    std::u16string GetAccountDisplayName(std::u16string_view accountId) const;

protected:
    CItemBase* CreateRootItem() override;
    void GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask) override;

private:
    Platform::ComPtr<IOstrelDBConnection> connection_;
    Platform::ComPtr<IAccountBook> directory_;
    std::u16string computer_;
    std::u16string serverName_;
    std::u16string lastError_;
};

class COstrelConsoleComponent final : public CSnapinComponentBase<COstrelConsole, COstrelConsoleComponent>,
                                      public CResultDataCompareExImpl {
    using Base = CSnapinComponentBase<COstrelConsole, COstrelConsoleComponent>;

public:
    // The root's static node has cookie 0, and its view depends on the connection.
    HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options) override;
};

// The snap-in's text of the id.
std::u16string Text(unsigned id);

Platform::HRESULT CreateOstrelConsole(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateOstrelConsoleAbout(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::OstrelConsole
