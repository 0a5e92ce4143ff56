// The "SIP phones" node: every phone the provisioning library knows, one row each from its
// line 1, with "Create Phone Account..." and "Modify Default Settings"; a phone is modified
// in its account editor and deleted with its media-server records and terminals, one or a
// selection at a time. A user page that saved marks the list for reading again on the next
// tick. Another computer's phones are not reached: the list shows the connection's refusal.
// GUI thread only.
#pragma once
#include "Components/Mmc/ServerConsole/ItemFramework.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneAccountEditor.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneRow.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneServices.h"
#include "Components/Mmc/ServerConsole/TickTimer.h"

#include <memory>
#include <string>

namespace KELvo::ServerConsole {

class CServerConsole;

inline constexpr Platform::GUID kSipPhonesNodeType = Platform::MakeGuid("{2045A08B-9A35-4e82-9CE3-46299DAB521E}");
inline constexpr Platform::GUID kSipPhoneItemType = Platform::MakeGuid("{B5EE8098-330B-46d4-933B-9E7D99B02317}");
inline constexpr long kCommandCreatePhoneAccount = 32803;
inline constexpr long kCommandModifyPhone = 32807;
inline constexpr long kCommandModifyDefaultSettings = 32809;

class CSipPhonesNode final : public CServerResultContainer, public CTimerClient {
public:
    explicit CSipPhonesNode(CServerConsole* owner);
    ~CSipPhonesNode() override;

    CServerConsole* Owner() const { return owner_; }
    PhoneAccountServices& Services() { return *services_; }
    CSipPhoneEditor::LocatorSource Locator();

    std::u16string GetDisplayName() override;
    void InsertColumns(IHeaderCtrl2* header) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT OnSelect(IConsole* console, bool scope, bool select) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnMultiSelect(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, IConsole* console) override;
    HRESULT GetResultViewType(LPOLESTR* viewType, long* options) override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;
    const MenuResource* Menu() override;
    MultiDeleteTexts DeleteTexts() override;
    bool AskToBreak(const std::u16string& text) override;
    int HelpDialogId() override { return 463; }

    // The owner's deferred-refresh mark: read the list again, once per mark.
    void OnTick(std::uint32_t time) override;
    void OnIdle(std::uint32_t) override {}

    void SetStatus(IConsole* console, const std::u16string& text);

protected:
    void MakeResultChildren(CResultCallback& callback) override;

private:
    HRESULT CreatePhoneAccount();

    CServerConsole* owner_;
    std::unique_ptr<ConsolePhoneServices> services_;
    bool configurationLoaded_ = false;
};

class CSipPhoneItem final : public CResultItem, public CServerItem {
public:
    // key: the device's record; empty for an account being created (it gets a new one).
    CSipPhoneItem(CSipPhonesNode* node, std::string key);

    CSipPhoneEditor& Device() { return device_; }
    const SipPhoneRow& Row() const { return row_; }
    void UpdateColumns();

    std::u16string GetResultPaneColInfo(int column) override;
    void SetVerbs(IConsoleVerb* verbs) override;
    HRESULT OnSelect(IConsole* console, bool scope, bool select) override;
    HRESULT OnRefresh(LPARAM arg, LPARAM param) override;
    HRESULT OnDblClick() override;
    HRESULT Command(long commandId, DATA_OBJECT_TYPES type) override;
    const MenuResource* Menu() override;
    HRESULT QueryPagesFor(DATA_OBJECT_TYPES) override { return Platform::E_NOTIMPL; }
    HRESULT CreatePropertyPages(IPropertySheetCallback*, LONG_PTR, DATA_OBJECT_TYPES) override
    {
        return Platform::E_NOTIMPL;
    }
    // The phone's records, terminals and device go, then its row.
    void DeleteItem(IConsole* console) override;
    int HelpDialogId() override { return 463; }

private:
    HRESULT ModifyAccount();

    CSipPhonesNode* node_;
    CSipPhoneEditor device_;
    SipPhoneRow row_;
};

} // namespace KELvo::ServerConsole
