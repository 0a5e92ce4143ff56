// A connection: one owner's transaction on the store. Items opened, changed or deleted
// through it are recorded under its number until Commit or Rollback; releasing it without
// Commit rolls back.
#pragma once
#include "Components/PromptVault/VaultManager.h"

namespace KELvo::PromptVault {

class CMRConnection final
    : public Platform::ComObject<CMRConnection, Platform::DispatchImpl<IMRConnection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IMRConnection>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // Runs MR_OpenConnection2 for the owner and fetches the owner's default language.
    static ComPtr<CMRConnection> Open(CPromptVault* manager, std::shared_ptr<CVaultDatabase> db, std::u16string owner);
    CMRConnection(CPromptVault* manager, std::u16string owner);
    ~CMRConnection() override;

    // IMRConnection
    HRESULT Commit(Platform::VARIANT_BOOL reconnect) override;
    HRESULT Rollback(Platform::VARIANT_BOOL reconnect) override;
    HRESULT get_DefaultLanguage(std::int32_t* language) override;
    HRESULT put_DefaultLanguage(std::int32_t language) override;
    HRESULT OpenItem(std::int32_t flags, const Bstr& service, const Bstr& name, std::int32_t locale,
                     const Bstr& extension, IMRItem** item) override;
    HRESULT DeleteItem(const Bstr& service, const Bstr& name, std::int32_t locale,
                       Platform::VARIANT_BOOL allLocales) override;
    HRESULT EnumerateItems(const Bstr& service, const Bstr& item, std::int32_t language, IEnumMRItem** items) override;
    HRESULT get_Items(const Bstr& service, const Bstr& item, std::int32_t language, IMRItems** items) override;
    HRESULT get_Owner(Bstr* owner) override;
    HRESULT get_IsValid(Platform::VARIANT_BOOL* valid) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // For the items.
    bool IsValidConnection() const { return valid_.load() && number_ >= 0; }
    std::int32_t Number() const { return number_; }
    CPromptVault* Manager() const { return manager_; }
    // An item object for a row read through this connection.
    ComPtr<IMRItem> MakeItem(const ItemRecordRow& row, std::int32_t flags);
    void DeleteItemRows(const Bstr& service, const Bstr& name, std::int32_t language);

private:
    std::vector<ComPtr<IMRItem>> EnumerateItemRecords(const Bstr& service, const Bstr& pattern, std::int32_t language);
    void OpenItemAt(std::int32_t flags, const Bstr& service, const Bstr& name, std::int32_t language,
                    const std::string& extension, IMRItem** item);
    std::vector<std::string> RunRollback(bool reconnect);
    void DeleteOwnerFiles(const std::vector<std::string>& files);

    CModuleLock m_moduleLock;
    ComPtr<IPromptVault> managerRef_;
    CPromptVault* manager_;
    std::atomic<bool> valid_{false};
    std::int32_t number_ = -1;
    std::u16string owner_;
    std::atomic<std::int32_t> defaultLanguage_{0};
};

} // namespace KELvo::PromptVault
