// A toolkit connection: one configuration store session seen as typed objects. It owns the
// session, the lock every object of the connection uses, the registry that gives each
// configuration object one toolkit object, the caches of its top-level objects, the
// user-management calls and the users' SIP phone changes that follow a commit, the watch on
// other sessions' commits (IsOutOfDate) and the machine-wide update lock of LockUpdate.
//
// Lock order: the connection lock, then the commit sink's flag lock; the update lock is
// waited for with the connection lock held.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Configuration/SettingsKit/CtkObjectBase.h"
#include "Components/Configuration/SettingsKit/CtkUpdateLock.h"
#include "Components/Configuration/SettingsKit/CtkUserPhoneRecords.h"
#include "Components/Locus/UserManagement.h"
#include "Components/ProfileStore/ProfileStore.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace KELvo {

class CtkCommitSink;

// A collection that keeps what it read of its elements between calls (a line's name and
// service type, a user's directory identifier): told when an object's kept state may have
// changed, so that it reads that element again.
class CtkElementWatch {
public:
    virtual void ElementChanged(CCtkObjectBase& object) = 0;

protected:
    ~CtkElementWatch() = default;
};

// The user-management dispatcher the connection tells of users created and deleted.
inline constexpr Platform::GUID kUserManagerClassId = Platform::MakeGuid("{CF47FE41-8E36-42B5-889A-1F426610FB56}");

class CtkConnection final : public CtkObjectShell<CtkConnection, ICtkConnection, Platform::ISupportErrorInfo> {
public:
    // Raises when the update lock's file cannot be opened: no connection is made then.
    CtkConnection();
    ~CtkConnection() override;

    // Called once, right after creation; a failing step leaves the connection without a
    // root object (members that need it answer 0x80040800) or without the commit watch.
    void Init(IConfigConnection* session);

    IConfigConnection* Session() const { return m_session.Get(); }

    // The registry. A class of null means the class registered under the configuration
    // object's class name. *core, when asked, is the toolkit object.
    ComPtr<ICtkObject> GetCtkObject(IConfigObject* config, const CCtkClass* cls, CCtkObjectBase** core = nullptr);
    ComPtr<ICtkObject> GetCtkObjectById(std::u16string_view id, const CCtkClass* cls, CCtkObjectBase** core = nullptr);
    ComPtr<ICtkObject> GetCtkObjectFromProperty(IConfigObject* parent, std::u16string_view name, const CCtkClass* cls,
                                                CCtkObjectBase** core = nullptr);
    // Null when the property is missing.
    ComPtr<ICtkObject> FindCtkObjectFromProperty(IConfigObject* parent, std::u16string_view name,
                                                 const CCtkClass* cls, CCtkObjectBase** core = nullptr);
    ComPtr<ICtkObject> GetOrCreateCtkObjectFromProperty(IConfigObject* parent, std::u16string_view name,
                                                        const CCtkClass* cls, CCtkObjectBase** core = nullptr);
    ComPtr<ICtkObject> CreateCtkObject(IConfigObject* parent, std::u16string_view name, const CCtkClass& cls,
                                       CCtkObjectBase** core = nullptr);
    // A new object of a class, not yet in the store (a collection's pending element).
    ComPtr<ICtkObject> NewCtkObject(const CCtkClass& cls, CCtkObjectBase** core = nullptr);
    // Creates the object's configuration object as property name of parent and attaches it.
    void RegisterNewObject(IConfigObject* parent, std::u16string_view name, CCtkObjectBase& object);
    // Marks the object deleted (found by its configuration object when not given); every
    // failure is ignored.
    void DeleteCtkObject(CCtkObjectBase* object, IConfigObject* config) noexcept;
    ComPtr<IConfigObject> GetConfigObjectById(std::u16string_view id);

    // The transaction of the whole connection: Commit also releases the update lock,
    // Refresh keeps it.
    HRESULT CommitSession(bool keepUpdateLock);
    HRESULT RollbackSession();
    void InvalidateAll();

    // True when the user was already queued for that call.
    bool QueueCreateUser(std::u16string_view id);
    bool QueueDeleteUser(std::u16string_view id);
    ComPtr<IUserManagement> GetUserManager();
    // A user's SIP phone change, applied after the next successful commit or refresh and
    // dropped by a rollback or a failed commit (CtkUserPhoneRecords.h).
    void QueuePhoneRecordChange(PhoneRecordChange change);
    // An address prefix changed: the facade, then the numbering scheme, rewrite what they
    // hold that began with the old one. The first failure ends it.
    HRESULT RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix);
    // The virtual line of a service type, by type name: the facade's "<name>Line" when it
    // has one, else the first virtual line whose service is of that type. S_FALSE and null
    // when there is none.
    HRESULT FindServiceLine(const Bstr& name, ICtkSwitchboardVirtualLine** out);
    // The watches are told of every object whose kept state may have changed (loaded,
    // forgotten, set up, a line bound to another service). Under the connection's lock.
    void WatchElements(CtkElementWatch* watch);
    void UnwatchElements(CtkElementWatch* watch) noexcept;
    void ElementChanged(CCtkObjectBase& object) noexcept;
    ComPtr<IAccountBook> GetAccountBook();

    // ICtkConnection
    HRESULT get_ConfigConnection(Platform::IUnknown** out) override;
    HRESULT get_Users(ICtkUsers** out) override;
    HRESULT EnumerateUsers(IEnumCtkUser** out) override;
    HRESULT get_Switchboard(ICtkSwitchboard** out) override;
    HRESULT get_NumberingScheme(ICtkNumberingScheme** out) override;
    HRESULT put_ConnectionStringProfileStore(const Bstr& value) override;
    HRESULT get_ConnectionStringProfileStore(Bstr* out) override;
    HRESULT put_ConnectionStringLogger(const Bstr& value) override;
    HRESULT get_ConnectionStringLogger(Bstr* out) override;
    HRESULT put_ConnectionStringPromptVault(const Bstr& value) override;
    HRESULT get_ConnectionStringPromptVault(Bstr* out) override;
    HRESULT put_ConnectionStringCallLedger(const Bstr& value) override;
    HRESULT get_ConnectionStringCallLedger(Bstr* out) override;
    HRESULT get_ProfileStoreConnection(Platform::IUnknown** out) override;
    HRESULT get_LoggingOn(std::int32_t* out) override;
    HRESULT put_LoggingOn(std::int32_t value) override;
    HRESULT get_ServiceTypes(ICtkServiceTypes** out) override;
    HRESULT EnumerateServiceTypes(IEnumCtkServiceType** out) override;
    HRESULT get_Services(ICtkServices** out) override;
    HRESULT EnumerateServices(IEnumCtkService** out) override;
    HRESULT get_IsOutOfDate(Platform::VARIANT_BOOL* out) override;
    HRESULT Refresh() override;
    HRESULT LockUpdate(std::int32_t timeoutMs) override;
    HRESULT get_Terminals(ICtkTerminals** out) override;
    HRESULT EnumerateTerminals(IEnumCtkTerminal** out) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    struct Registered {
        ComPtr<ICtkObject> object;
        CCtkObjectBase* core = nullptr;
    };

    void RunUserManagement(bool succeeded);
    HRESULT GetConnectionString(std::u16string_view folder, Bstr* out);
    // A list of the root's "Services" folder, asked for iid.
    HRESULT ServicesList(std::u16string_view property, const CCtkClass& cls, REFIID iid, void** out);
    // A member of the root's object, asked for iid, kept until the connection invalidates.
    HRESULT CachedTopLevel(ComPtr<Platform::IUnknown>& cache, std::u16string_view property, const CCtkClass* cls,
                           REFIID iid, void** out);
    HRESULT PutConnectionString(std::u16string_view folder, const Bstr& value);

    ComPtr<IConfigConnection> m_session;
    ComPtr<Platform::IUnknown> m_usersCache, m_switchboardCache, m_numberingSchemeCache, m_terminalsCache;
    ComPtr<IPropertyManager> m_propertyManager;
    ComPtr<IUserManagement> m_userManager;
    ComPtr<IAccountBook> m_accountBook;
    std::vector<std::u16string> m_pendingCreated, m_pendingDeleted;
    std::vector<PhoneRecordChange> m_pendingPhoneRecords;
    std::map<std::u16string, Registered, std::less<>> m_registry;
    std::vector<CtkElementWatch*> m_elementWatches;
    ComPtr<CtkCommitSink> m_sink;
    CtkUpdateLock m_updateLock;
};

// Drops an index that a collection (or a collection's owner) keeps over its elements, and
// with it the connection's reports of changed elements to the watch.
template <class Index>
void DropWatchedIndex(std::optional<Index>& index, const CtkLinkPtr& link, CtkElementWatch* watch) noexcept
{
    if (!index) return;
    index.reset();
    if (!link) return;
    std::lock_guard lock(link->lock);
    if (link->connection) link->connection->UnwatchElements(watch);
}

} // namespace KELvo
