// PromptVault, the store's one creatable class: one manager per process while referenced
// (the module's class object shares it), holding the database connection every connection
// object of the process uses, the repository root, the owner folders prepared so far, the
// cached default language of "System" and the event source. It also hears from user
// administration that a user is gone (IUserManagement).
//
// Lock order: the manager's recursive lock, then the database's lock (CVaultDatabase). The
// database lock is held only while one procedure runs; nothing calls out under it.
#pragma once
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/PromptVault/PromptVault.h"
#include "Components/PromptVault/VaultProcedures.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace KELvo::PromptVault {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

inline constexpr char kSettingsKeyPath[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\PromptVault";
inline constexpr char kConfigurationKeyPath[] =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Configuration";
inline constexpr char kEventSourceName[] = "Kelvo Zuvud Uzodaruzev";
inline constexpr char16_t kSystemOwner[] = u"System";
// The connection string and its terminator fit into this many characters.
inline constexpr std::size_t kConnectStringBuffer = 1024;
// The dropped-connection check runs at most once in this many milliseconds.
inline constexpr std::uint32_t kErrorCheckInterval = 5000;

// The schema (PromptVault.sql) under the name and version the installer records.
inline constexpr char kSchemaComponent[] = "PromptVault";
inline constexpr int kSchemaVersion = 1;
void InstallPromptVaultSchema(Platform::Db::Connection& db);

// The value ConnectString of an open key: a string or expandable string (not expanded)
// with its terminator inside 1024 characters; nothing otherwise.
std::optional<std::string> ReadConnectString(const Platform::Registry::Key& key);

// A name that may become a folder or file name below the root: not empty, no separator,
// no NUL, not "." or "..".
bool IsPlainName(std::u16string_view name);

// The shared database connection and the procedures on it, one procedure at a time.
class CVaultDatabase {
public:
    explicit CVaultDatabase(const std::string& connectString);
    // Runs f(procedures) under the database's lock; a database failure becomes ComError
    // E_FAIL with the driver's text, a refusal the MR_E_ code with its text.
    template <class F>
    auto Run(F&& f) -> decltype(f(std::declval<CVaultProcedures&>()));
    // The failure of the last operation, when the server session was lost (text), else none.
    std::optional<std::string> LostConnection();

private:
    std::mutex lock_;
    Platform::Db::Connection db_;
    CVaultProcedures procedures_;
};

// The code of a procedure with a return code: a negative one is raised with its text.
void CheckReturnCode(std::int32_t code);

class CPromptVault final
    : public Platform::ComObject<CPromptVault, Platform::DispatchImpl<IPromptVault>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IPromptVault>>,
                                 Platform::ISupportErrorInfo, Platform::DispatchImpl<IUserManagement>> {
public:
    static constexpr bool aggregatable = false;

    CPromptVault();
    ~CPromptVault() override;

    // IPromptVault
    HRESULT Connect(const Bstr& owner, IMRConnection** connection) override;
    HRESULT get_DefaultLanguage(const Bstr& owner, std::int32_t* language) override;
    HRESULT put_DefaultLanguage(const Bstr& owner, std::int32_t language) override;
    HRESULT get_Users(const Bstr& service, IMRUsers** users) override;
    HRESULT get_Services(IMRServices** services) override;
    HRESULT SetServiceProperties(const Bstr& service, std::int32_t language, const Bstr& displayName,
                                 const Bstr& description) override;
    HRESULT get_UserFolder(const Bstr& owner, Bstr* folder) override;
    HRESULT CreateStreamOnFile(const Bstr& path, std::uint32_t mode, Platform::IStream** stream) override;

    // IUserManagement
    HRESULT CreateUser(const Bstr& userId) override;
    HRESULT DeleteUser(const Bstr& userId) override;
    HRESULT get_ErrorDescription(Bstr* text) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // For the connections and items of this manager.
    std::recursive_mutex& Lock() { return lock_; }
    // The shared database connection, opened (or replaced, after a lost session) on demand.
    std::shared_ptr<CVaultDatabase> GetDatabaseConnection();
    // The root folder, read once.
    std::filesystem::path GetRepositoryRoot();
    // root/owner/fileName, preparing the owner's folder on first use (raises on failure).
    std::filesystem::path ComposeFilePath(std::u16string_view owner, std::u16string_view fileName);
    // Writes a warning of the store's source; never fails.
    void ReportRepositoryEvent(std::uint32_t id, const std::vector<std::string>& inserts) noexcept;

private:
    std::filesystem::path PrepareOwnerFolder(std::u16string_view owner);
    void CheckDroppedConnection();

    CModuleLock m_moduleLock;
    std::recursive_mutex lock_;
    Platform::Registry::Key settingsKeys_[2];
    std::shared_ptr<CVaultDatabase> db_;
    std::optional<std::filesystem::path> root_;
    std::set<std::u16string> knownOwnerFolders_;
    std::mutex errorLock_;
    Bstr errorDescription_;
    std::atomic<std::int32_t> systemDefaultLanguage_{0};
    std::uint32_t lastErrorCheck_ = 0;
};

// Gives the owner (an account ID or a string SID) full access to the folder when its SID is
// a Unix user's or group's: an entry of the folder's ACL and of its default ACL, so that
// files made in it inherit it. Another SID gets none. Raises E_FAIL with the failed
// condition when the owner has no SID or the ACL cannot be written.
void GrantOwnerFolderAccess(std::u16string_view owner, const std::filesystem::path& folder);

template <class F>
auto CVaultDatabase::Run(F&& f) -> decltype(f(std::declval<CVaultProcedures&>()))
{
    std::lock_guard lock(lock_);
    try {
        return f(procedures_);
    } catch (const Platform::Db::Error& e) {
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view(e.what()));
    } catch (const CVaultRefusal& r) {
        ThrowComError(static_cast<HRESULT>(r.Code()));
    }
}

} // namespace KELvo::PromptVault
