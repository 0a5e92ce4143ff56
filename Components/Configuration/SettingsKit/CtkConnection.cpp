// The connection's session, transaction, caches, user-management queue and settings
// members; its registry is in CtkObjectRegistry.cpp.
#include "Components/Configuration/SettingsKit/CtkConnection.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCommitSink.h"
#include "Components/Configuration/SettingsKit/CtkNumberingScheme.h"
#include "Components/Configuration/SettingsKit/CtkServices.h"
#include "Components/Configuration/SettingsKit/CtkSwitchboard.h"
#include "Components/Configuration/SettingsKit/CtkSwitchboardLines.h"
#include "Components/Configuration/SettingsKit/CtkTerminals.h"
#include "Components/Configuration/SettingsKit/CtkUsers.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Platform/Com/ClassRegistry.h"

#include <algorithm>

namespace KELvo {

using Platform::Variant;

namespace {

// The thread's error information, kept across work that must not change what the caller sees.
class SavedErrorInfo {
public:
    // GetErrorInfo takes the error object off the thread, so the work in between starts with none.
    // The destructor puts it back, replacing whatever that work left; if there was none, it sets
    // null.
    SavedErrorInfo() { Platform::GetErrorInfo(0, m_info.Put()); }
    ~SavedErrorInfo() { Platform::SetErrorInfo(0, m_info.Get()); }

private:
    ComPtr<Platform::IErrorInfo> m_info;
};

// Compares without regard to case. The view is copied first because the comparison needs
// terminated text, which a string_view does not promise.
bool Contains(const std::vector<std::u16string>& list, std::u16string_view id)
{
    const std::u16string text(id);
    for (const std::u16string& item : list)
        if (IsEqualNoCase(item.c_str(), text.c_str())) return true;
    return false;
}

// Drops each entry that matches without regard to case and does nothing when there is none.
void Remove(std::vector<std::u16string>& list, std::u16string_view id)
{
    const std::u16string text(id);
    std::erase_if(list, [&](const std::u16string& item) { return IsEqualNoCase(item.c_str(), text.c_str()); });
}

// The mirror-image queueing of creations and deletions.
bool Queue(std::vector<std::u16string>& to, std::vector<std::u16string>& other, std::u16string_view id)
{
    // True means the ID was already waiting in this queue; it is not added twice.
    if (Contains(to, id)) return true;
    // Opposite requests cancel out: "A1" queued for creation and then for deletion ends in neither
    // list, so the user manager hears of neither.
    if (Contains(other, id)) {
        Remove(other, id);
        return false;
    }
    to.emplace_back(id);
    return false;
}

// Creates the object in whichever server context the class offers, in process or outside it. A
// failure raises, so the returned pointer can be used without a check.
template <class I>
ComPtr<I> CreateInEveryContext(const Platform::GUID& clsid)
{
    ComPtr<I> made;
    HRESULT hr = Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, Platform::IidOf<I>(), made.PutVoid());
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    return made;
}

// The members that hand out objects of classes not built yet.
template <class I>
HRESULT NotYetBuilt(I** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::E_NOTIMPL;
}

} // namespace

// The link is held through a shared pointer and can outlive the connection. It carries the lock
// and a plain back pointer, which the destructor clears.
CtkConnection::CtkConnection()
{
    m_link = std::make_shared<CtkConnectionLink>();
    m_link->connection = this;
}

CtkConnection::~CtkConnection()
{
    // Done before the link's lock is taken, so the call out to the provider does not run under it.
    if (m_sink) m_sink->Unsubscribe();
    m_sink = nullptr;
    std::map<std::u16string, Registered, std::less<>> registry;
    {
        std::lock_guard lock(m_link->lock);
        InvalidateAll();
        // Cleared under the lock, so whoever takes the link's lock afterwards sees that the
        // connection is gone.
        m_link->connection = nullptr;
        registry.swap(m_registry);
        m_updateLock.Release();
    }
    // The objects go after the lock: a client may hold some of them and use them meanwhile.
    registry.clear();
}

// Reports nothing to the caller: with no session or no root object the connection stays without a
// configuration object and m_bValid is not set here.
void CtkConnection::Init(IConfigConnection* session)
{
    m_session = session;
    if (!session) return;
    ComPtr<IConfigObject> root;
    if (Platform::FAILED(session->get_RootObject(root.Put()))) return;
    m_spConfigObject = root;
    m_bValid = true;
    ComPtr<IConfiguration> configuration;
    if (Platform::FAILED(session->get_Configuration(configuration.Put())) || !configuration) return;
    ComPtr<CtkCommitSink> sink = CtkCommitSink::Make();
    // The sink is optional. Without it the connection still works, but get_IsOutOfDate answers
    // false and a successful commit does not drop the caches on account of other sessions.
    if (Platform::SUCCEEDED(sink->Subscribe(configuration.Get(), session))) m_sink = sink;
}

// Commits the store's transaction first and then does the work that depends on its outcome: user
// management, phone records, cache invalidation and release of the update lock. The result is that
// of the store's commit alone. Raises without a session, so callers need a ComBoundary.
HRESULT CtkConnection::CommitSession(bool keepUpdateLock)
{
    std::lock_guard lock(m_link->lock);
    if (!m_session) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
    const HRESULT hr = m_session->CommitTransaction();
    // Created right after the commit, so it holds the commit's own error information while the
    // later steps make COM calls that may overwrite it.
    SavedErrorInfo storeError;
    // Called after a failed commit as well, because it also empties the queues. It has to come
    // before InvalidateAll, which would clear them unread.
    RunUserManagement(Platform::SUCCEEDED(hr));
    // Phones are written only once the store holds the addresses they follow, in the order
    // the users changed them (under the lock, so two commits apply theirs in commit order).
    std::vector<PhoneRecordChange> phoneRecords;
    // The swap empties the member queue whatever the result, so changes belonging to a failed
    // commit are not applied by a later one.
    phoneRecords.swap(m_pendingPhoneRecords);
    if (Platform::SUCCEEDED(hr)) ApplyPhoneRecordChanges(phoneRecords);
    // Cached objects are dropped when the commit failed or another session has committed. After a
    // failure the flag is not read, so it stays set and the next successful commit invalidates
    // once more.
    if (Platform::FAILED(hr) || (m_sink && m_sink->TakeOutOfDate())) InvalidateAll();
    // Refresh passes true and so keeps an update lock that LockUpdate took.
    if (!keepUpdateLock) m_updateLock.Release();
    return hr;
}

// Drops everything queued for the commit, gives up the update lock and invalidates the objects,
// even when the store's rollback fails. That rollback's result and error information are what the
// caller gets.
HRESULT CtkConnection::RollbackSession()
{
    std::lock_guard lock(m_link->lock);
    if (!m_session) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
    const HRESULT hr = m_session->RollbackTransaction();
    SavedErrorInfo storeError;
    m_pendingCreated.clear();
    m_pendingDeleted.clear();
    // InvalidateAll clears the two user queues but not this one, so it has to be emptied here.
    m_pendingPhoneRecords.clear();
    m_updateLock.Release();
    InvalidateAll();
    return hr;
}

// Forgets the cached top-level objects, so the next getter resolves them again, and invalidates
// the registered objects. The registry entries themselves stay, so objects that clients hold
// remain registered.
void CtkConnection::InvalidateAll()
{
    // CommitSession, RollbackSession and the destructor already hold this lock when they call, so
    // it must allow the same thread to take it again.
    std::lock_guard lock(m_link->lock);
    m_usersCache = nullptr;
    m_switchboardCache = nullptr;
    m_numberingSchemeCache = nullptr;
    m_terminalsCache = nullptr;
    for (auto& [id, entry] : m_registry) entry.core->Invalidate(false);
    m_pendingCreated.clear();
    m_pendingDeleted.clear();
}

// Returns true only when the creation was already queued. False covers both a new entry and one
// that cancelled a waiting deletion.
bool CtkConnection::QueueCreateUser(std::u16string_view id)
{
    std::lock_guard lock(m_link->lock);
    return Queue(m_pendingCreated, m_pendingDeleted, id);
}

bool CtkConnection::QueueDeleteUser(std::u16string_view id)
{
    std::lock_guard lock(m_link->lock);
    return Queue(m_pendingDeleted, m_pendingCreated, id);
}

void CtkConnection::QueuePhoneRecordChange(PhoneRecordChange change)
{
    std::lock_guard lock(m_link->lock);
    // Nothing is merged: two changes to one phone both stay, and the later one is applied last.
    m_pendingPhoneRecords.push_back(std::move(change));
}

// Makes the queued user manager calls once the commit has succeeded, creations before deletions.
void CtkConnection::RunUserManagement(bool succeeded)
{
    std::vector<std::u16string> created, deleted;
    // Swapped out before the result is looked at, so a failed commit discards the requests.
    created.swap(m_pendingCreated);
    deleted.swap(m_pendingDeleted);
    if (!succeeded || (created.empty() && deleted.empty())) return;
    try {
        // If the manager cannot be created this raises into the handler below, and none of the
        // queued calls is made.
        ComPtr<IUserManagement> manager = GetUserManager();
        // The dispatcher reports its own failures; the commit has happened whatever they are.
        for (const std::u16string& id : created) manager->CreateUser(Bstr(id));
        for (const std::u16string& id : deleted) manager->DeleteUser(Bstr(id));
    } catch (const std::exception&) {
        // The rest of the calls is dropped: the commit's result stands.
    }
}

// Created at first use and kept from then on; InvalidateAll does not drop it. A failed creation
// raises and stores nothing, so the next call tries again.
ComPtr<IUserManagement> CtkConnection::GetUserManager()
{
    std::lock_guard lock(m_link->lock);
    if (!m_userManager) m_userManager = CreateInEveryContext<IUserManagement>(kUserManagerClassId);
    return m_userManager;
}

// Follows the same pattern as GetUserManager: one object, made on demand under the lock.
ComPtr<IAccountBook> CtkConnection::GetAccountBook()
{
    std::lock_guard lock(m_link->lock);
    if (!m_accountBook) m_accountBook = CreateInEveryContext<IAccountBook>(CLSID_AccountBook);
    return m_accountBook;
}

HRESULT CtkConnection::get_ConfigConnection(Platform::IUnknown** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        // A connection initialised without a session has nothing to hand out and raises here.
        if (!m_session) ThrowComError(E_CTK_OBJECT_NOT_FOUND);
        return m_session->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out));
    });
}

HRESULT CtkConnection::get_Users(ICtkUsers** out)
{
    return CachedTopLevel(m_usersCache, u"Users", &g_ctkUsersClass, IID_ICtkUsers, reinterpret_cast<void**>(out));
}

HRESULT CtkConnection::EnumerateUsers(IEnumCtkUser** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    ComPtr<ICtkUsers> users;
    if (HRESULT hr = get_Users(users.Put()); Platform::FAILED(hr)) return hr;
    return users->EnumerateUsers(out);
}
HRESULT CtkConnection::get_Switchboard(ICtkSwitchboard** out)
{
    return CachedTopLevel(m_switchboardCache, u"Switchboard", &g_ctkSwitchboardClass, IID_ICtkSwitchboard,
                          reinterpret_cast<void**>(out));
}

HRESULT CtkConnection::get_NumberingScheme(ICtkNumberingScheme** out)
{
    return CachedTopLevel(m_numberingSchemeCache, u"NumberingScheme", &g_ctkNumberingSchemeClass,
                          IID_ICtkNumberingScheme, reinterpret_cast<void**>(out));
}

// Resolves a top-level object from the root's property on the first call and answers from the
// cache until InvalidateAll clears it. The cache is a reference to one of the connection's
// members, so it is read and written only under the lock here.
HRESULT CtkConnection::CachedTopLevel(ComPtr<Platform::IUnknown>& cache, std::u16string_view property,
                                      const CCtkClass* cls, REFIID iid, void** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_link->lock);
        if (!cache) {
            // Runs only on a miss; a filled cache answers without this check.
            CheckExists();
            ComPtr<ICtkObject> object = GetCtkObjectFromProperty(m_spConfigObject.Get(), property, cls);
            ComPtr<Platform::IUnknown> wanted;
            // Asked for the wanted interface before it is stored, so an object of the wrong kind
            // fails the call and does not enter the cache.
            if (HRESULT hr = object->QueryInterface(iid, wanted.PutVoid()); Platform::FAILED(hr)) ThrowComError(hr);
            cache = wanted;
        }
        // The caller gets a reference of its own, separate from the one the cache keeps.
        return cache->QueryInterface(iid, out);
    });
}

// Renames in the switchboard first and then in the numbering scheme. An error in the first ends
// the call before the second is touched.
HRESULT CtkConnection::RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix)
{
    // Held across both renames, so another thread that takes this lock cannot come in between. The
    // getters below take it again.
    std::lock_guard lock(m_link->lock);
    const auto renameIn = [&](ComPtr<Platform::IUnknown> object) {
        ComPtr<ICtkAddressPrefixRename> rename;
        // An object that does not offer the rename interface has nothing to rename and counts as
        // success.
        if (Platform::FAILED(object->QueryInterface(IID_ICtkAddressPrefixRename, rename.PutVoid())) || !rename)
            return Platform::S_OK;
        return rename->RenamePrefix(oldPrefix, newPrefix);
    };
    ComPtr<ICtkSwitchboard> switchboard;
    if (HRESULT hr = get_Switchboard(switchboard.Put()); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = renameIn(ComPtr<Platform::IUnknown>(switchboard.Get())); Platform::FAILED(hr)) return hr;
    ComPtr<ICtkNumberingScheme> scheme;
    if (HRESULT hr = get_NumberingScheme(scheme.Put()); Platform::FAILED(hr)) return hr;
    return renameIn(ComPtr<Platform::IUnknown>(scheme.Get()));
}
// The two lists are resolved on every call: the registry gives the same object each time.
HRESULT CtkConnection::ServicesList(std::u16string_view property, const CCtkClass& cls, REFIID iid, void** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        // With no cache in front, the check runs on each call, unlike in CachedTopLevel.
        CheckExists();
        ComPtr<IConfigObject> folder;
        if (HRESULT hr = GetConfigPropertyObject(m_spConfigObject.Get(), u"Services", folder.Put()); Platform::FAILED(hr))
            ThrowComErrorInfo(hr);
        // The list hangs under the Services folder and not directly under the root, hence the two
        // steps.
        ComPtr<ICtkObject> list = GetCtkObjectFromProperty(folder.Get(), property, &cls);
        return list->QueryInterface(iid, out);
    });
}

HRESULT CtkConnection::get_ServiceTypes(ICtkServiceTypes** out)
{
    return ServicesList(u"ServiceTypes", g_ctkServiceTypesClass, IID_ICtkServiceTypes, reinterpret_cast<void**>(out));
}

HRESULT CtkConnection::EnumerateServiceTypes(IEnumCtkServiceType** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    // The list is needed only to make the enumerator; its reference is released when this method
    // returns.
    ComPtr<ICtkServiceTypes> types;
    if (HRESULT hr = get_ServiceTypes(types.Put()); Platform::FAILED(hr)) return hr;
    return types->EnumerateServiceTypes(out);
}

HRESULT CtkConnection::get_Services(ICtkServices** out)
{
    return ServicesList(u"ServiceList", g_ctkServicesClass, IID_ICtkServices, reinterpret_cast<void**>(out));
}

HRESULT CtkConnection::EnumerateServices(IEnumCtkService** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    ComPtr<ICtkServices> services;
    if (HRESULT hr = get_Services(services.Put()); Platform::FAILED(hr)) return hr;
    return services->EnumerateServices(out);
}

namespace {

// The first virtual line of the list whose service type is the type, read from every line.
HRESULT ScanForServiceType(ICtkSwitchboard* facade, const Bstr& guid, ICtkSwitchboardVirtualLine** out)
{
    ComPtr<IEnumCtkSwitchboardLine> lines;
    if (HRESULT hr = facade->EnumerateLines(VLT_VIRTUAL_LINE, lines.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    for (;;) {
        ComPtr<ICtkSwitchboardGenericLine> line;
        Platform::ULONG fetched = 0;
        // One line is asked for at a time, so anything but S_OK with a line fetched ends the scan.
        if (lines->Next(1, line.Put(), &fetched) != Platform::S_OK || fetched == 0) break;
        ComPtr<ICtkSwitchboardVirtualLine> virtualLine;
        // The enumeration was asked for virtual lines only, so one without that interface is an
        // error and is not skipped.
        if (HRESULT hr = line->QueryInterface(IID_ICtkSwitchboardVirtualLine, virtualLine.PutVoid()); Platform::FAILED(hr))
            ThrowComError(hr);
        // An unbound line has no service type and matches nothing.
        Bstr lineType;
        if (Platform::FAILED(virtualLine->get_ServiceType(&lineType))) continue;
        // The GUIDs are compared as text without regard to case, so "{AB...}" matches "{ab...}".
        if (IsEqualNoCase(lineType.Str().c_str(), guid.Str().c_str())) {
            *out = virtualLine.Detach();
            return Platform::S_OK;
        }
    }
    // Not found is a success code; the caller has already set the out pointer to null.
    return Platform::S_FALSE;
}

} // namespace

// Looks for a line in two ways: by an object named after the service, then by the service type of
// that name and the first virtual line bound to it. S_FALSE with a null pointer means that there
// is no such type or no such line; real failures raise.
HRESULT CtkConnection::FindServiceLine(const Bstr& name, ICtkSwitchboardVirtualLine** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_link->lock);
        ComPtr<ICtkSwitchboard> facade;
        if (HRESULT hr = get_Switchboard(facade.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        IConfigObject* facadeConfig = CtkCoreOf(facade.Get())->Config();
        // For the name "Fax" this looks for "FaxLine" under the switchboard. Once such an object
        // exists it decides the result: if it is not a virtual line, the interface error is
        // returned and the search by type is not tried.
        if (ComPtr<ICtkObject> named = FindCtkObjectFromProperty(facadeConfig, std::u16string(name.View()) + u"Line", nullptr))
            return named->QueryInterface(IID_ICtkSwitchboardVirtualLine, reinterpret_cast<void**>(out));

        ComPtr<ICtkServiceTypes> types;
        if (HRESULT hr = get_ServiceTypes(types.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        ComPtr<ICtkServiceType> type;
        // A name that is no service type is an ordinary miss, not an error. A null name is looked
        // up as the empty string.
        if (Platform::FAILED(types->get_Item(Variant(name.IsNull() ? Bstr(u"") : name), type.Put())) || !type)
            return Platform::S_FALSE;
        Bstr guid;
        if (HRESULT hr = type->get_Guid(&guid); Platform::FAILED(hr)) ThrowComErrorInfo(hr);

        // Every new line asks for its assistants' lines: the list answers from what it keeps
        // of its lines where it can.
        ComPtr<ICtkSwitchboardLines> lines;
        if (HRESULT hr = facade->get_Lines(lines.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        // The quick answer needs the concrete list class; with another implementation the cast
        // gives null and the scan below does the work.
        if (auto* list = dynamic_cast<CtkSwitchboardLines*>(CtkCoreOf(lines.Get()))) {
            ComPtr<ICtkSwitchboardVirtualLine> found;
            // True means the list could decide, even if the decision is that no line matches,
            // which gives S_FALSE. False means it could not tell, so the lines are scanned.
            if (list->FirstLineOfServiceType(guid, &found)) {
                *out = found.Detach();
                return *out ? Platform::S_OK : Platform::S_FALSE;
            }
        }
        return ScanForServiceType(facade.Get(), guid, out);
    });
}

// Keeps the bare pointer without owning it, so a watch must be removed before it is destroyed.
// Adding the same watch again changes nothing, so it is told once per change.
void CtkConnection::WatchElements(CtkElementWatch* watch)
{
    if (std::find(m_elementWatches.begin(), m_elementWatches.end(), watch) == m_elementWatches.end())
        m_elementWatches.push_back(watch);
}

void CtkConnection::UnwatchElements(CtkElementWatch* watch) noexcept
{
    // Removing a watch that is not in the list has no effect.
    std::erase(m_elementWatches, watch);
}

// Calls the watches in the order they were added. A watch must not add or remove watches from its
// callback, as that would change the vector during the loop, and an exception leaving it would end
// the process because of noexcept.
void CtkConnection::ElementChanged(CCtkObjectBase& object) noexcept
{
    for (CtkElementWatch* watch : m_elementWatches) watch->ElementChanged(object);
}

HRESULT CtkConnection::get_Terminals(ICtkTerminals** out)
{
    return CachedTopLevel(m_terminalsCache, u"Terminals", &g_ctkTerminalsClass, IID_ICtkTerminals,
                          reinterpret_cast<void**>(out));
}

HRESULT CtkConnection::EnumerateTerminals(IEnumCtkTerminal** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    ComPtr<ICtkTerminals> terminals;
    if (HRESULT hr = get_Terminals(terminals.Put()); Platform::FAILED(hr)) return hr;
    return terminals->EnumerateTerminals(out);
}

// Reads the ConnectionString property of a folder under the root. A value that cannot be read
// gives S_FALSE and a null string; only a value that does not convert to text raises.
HRESULT CtkConnection::GetConnectionString(std::u16string_view folder, Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    return Platform::ComBoundary([&] {
        CheckExists();
        Variant value;
        if (Platform::FAILED(GetConfigPropertyByPath(m_spConfigObject.Get(), folder, u"ConnectionString", &value)))
            return Platform::S_FALSE;
        Variant text;
        if (HRESULT hr = Platform::ChangeType(text, value, Platform::VT_BSTR); Platform::FAILED(hr)) ThrowComError(hr);
        *out = text.Str();
        return Platform::S_OK;
    });
}

HRESULT CtkConnection::PutConnectionString(std::u16string_view folder, const Bstr& value)
{
    return Platform::ComBoundary([&] {
        CheckExists();
        // A null string is written as an empty one, so the stored value still has text type.
        return PutConfigPropertyByPath(m_spConfigObject.Get(), folder, u"ConnectionString",
                                       Variant(value.IsNull() ? Bstr(u"") : value));
    });
}

// These pairs differ only in the folder: the Logger pair, for instance, works on ConnectionString
// under "Logger".
HRESULT CtkConnection::put_ConnectionStringProfileStore(const Bstr& value) { return PutConnectionString(u"ProfileStore", value); }
HRESULT CtkConnection::get_ConnectionStringProfileStore(Bstr* out) { return GetConnectionString(u"ProfileStore", out); }
HRESULT CtkConnection::put_ConnectionStringLogger(const Bstr& value) { return PutConnectionString(u"Logger", value); }
HRESULT CtkConnection::get_ConnectionStringLogger(Bstr* out) { return GetConnectionString(u"Logger", out); }
HRESULT CtkConnection::put_ConnectionStringPromptVault(const Bstr& value) { return PutConnectionString(u"PromptVault", value); }
HRESULT CtkConnection::get_ConnectionStringPromptVault(Bstr* out) { return GetConnectionString(u"PromptVault", out); }
HRESULT CtkConnection::put_ConnectionStringCallLedger(const Bstr& value) { return PutConnectionString(u"CallLedger", value); }
HRESULT CtkConnection::get_ConnectionStringCallLedger(Bstr* out) { return GetConnectionString(u"CallLedger", out); }

// Hands out the property manager, made at first use and then shared by later calls. The
// ProfileStore connection string is not read here.
HRESULT CtkConnection::get_ProfileStoreConnection(Platform::IUnknown** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_link->lock);
        if (!m_propertyManager) m_propertyManager = CreateInEveryContext<IPropertyManager>(CLSID_PropertiesManager);
        return m_propertyManager->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out));
    });
}

HRESULT CtkConnection::get_LoggingOn(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = 0;
    return Platform::ComBoundary([&] {
        CheckExists();
        Variant value;
        // Unlike a connection string, a setting that cannot be read is an error here, and the
        // caller's value stays 0.
        if (HRESULT hr = GetConfigPropertyByPath(m_spConfigObject.Get(), u"Logger", u"LoggingOn", &value);
            Platform::FAILED(hr))
            ThrowComErrorInfo(hr);
        Variant number;
        if (HRESULT hr = Platform::ChangeType(number, value, Platform::VT_I4); Platform::FAILED(hr)) ThrowComError(hr);
        *out = number.I4();
    });
}

HRESULT CtkConnection::put_LoggingOn(std::int32_t value)
{
    return Platform::ComBoundary([&] {
        CheckExists();
        // The number is stored as given: 5 is written as 5 and not reduced to 0 or 1.
        return PutConfigPropertyByPath(m_spConfigObject.Get(), u"Logger", u"LoggingOn", Variant(value));
    });
}

// Only looks at the flag. It stays set until a successful CommitSession takes it, so repeated
// calls give the same answer meanwhile.
HRESULT CtkConnection::get_IsOutOfDate(Platform::VARIANT_BOOL* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = m_sink && m_sink->OutOfDate() ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

// Refreshing is a commit: this session's pending changes go to the store, and the objects are
// invalidated if another session has committed or the commit fails.
HRESULT CtkConnection::Refresh()
{
    return Platform::ComBoundary([&] { return CommitSession(true); });
}

// Takes the update lock, which stays held after the call until a commit that does not keep it, a
// rollback or the connection's destruction releases it.
HRESULT CtkConnection::LockUpdate(std::int32_t timeoutMs)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_link->lock);
        // The cast turns a negative timeout into a very large one: -1 arrives as 4294967295.
        if (HRESULT hr = m_updateLock.Acquire(static_cast<std::uint32_t>(timeoutMs)); Platform::FAILED(hr))
            ThrowComError(hr);
    });
}

HRESULT CtkConnection::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkConnection, true);
}

} // namespace KELvo
