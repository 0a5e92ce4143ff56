/*
 * Manages the store behind the items: one shared database, opened on first use from a connect
 * string in the registry, and a repository root with a folder for each owner. Connections and
 * items come here for both, through GetDatabaseConnection and ComposeFilePath. lock_ guards the
 * database pointer, the cached root and the set of prepared folders; methods holding it call
 * others that take it again, so it must stay recursive. Names pass IsPlainName before they become
 * part of a path. Failures are thrown inside ComBoundary, and database connection trouble is also
 * written to the event source.
 */
#include "Components/PromptVault/VaultManager.h"

#include "Components/Common/Module/CountedEventSource.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Configuration/StoreData/Props.h"
#include "Components/PromptVault/VaultCollections.h"
#include "Components/PromptVault/VaultConnection.h"
#include "Platform/Base/StateFolder.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Db/Schema.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::PromptVault {

extern const char kPromptVaultSchemaSql[];

namespace Reg = Platform::Registry;
using Platform::ComBoundary;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

namespace {

// Event ids: no connect string under either key, a database that could not be opened, and an open
// connection found lost, the last with the failure's text.
constexpr std::uint32_t kNoConnectString = 0x80040626u;
constexpr std::uint32_t kCannotConnect = 0x80040627u;
constexpr std::uint32_t kConnectionDropped = 0x80040628u;

// Shared by all managers in the process. Each constructor opens it and each destructor closes it,
// so the two calls must stay paired.
CCountedEventSource g_events(kEventSourceName);

// Turns an errno from making a folder into the Win32 style of code: ENOENT becomes 0x80070003,
// EACCES and EPERM become 0x80070005, and the rest E_FAIL.
HRESULT FromErrno(int error)
{
    switch (error) {
    case ENOENT: return Platform::HRESULT_FROM_WIN32(3); // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM: return Platform::HRESULT_FROM_WIN32(Platform::ERROR_ACCESS_DENIED);
    default: return Platform::E_FAIL;
    }
}

// "System" for a null owner or one shorter than two characters.
std::u16string NormalisedOwner(const Bstr& owner)
{
    if (owner.IsNull() || owner.View().size() < 2) return kSystemOwner;
    return std::u16string(owner.View());
}

} // namespace

void InstallPromptVaultSchema(Platform::Db::Connection& db)
{
    Platform::Db::InstallSchema(db, kSchemaComponent, kSchemaVersion, kPromptVaultSchemaSql);
}

// Accepts a string only if its terminating zero lies within the first kConnectStringBuffer
// characters. Bytes 41 00 42 00 00 00 give "AB"; without the last two bytes the value counts as
// missing. A REG_EXPAND_SZ value is taken as written, with no variables expanded.
std::optional<std::string> ReadConnectString(const Reg::Key& key)
{
    if (!key.IsOpen()) return std::nullopt;
    Reg::ValueData data;
    if (key.QueryValue("ConnectString", data, Reg::StringBytes::Utf16) != Reg::ERROR_SUCCESS) return std::nullopt;
    if ((data.type != Reg::REG_SZ && data.type != Reg::REG_EXPAND_SZ) || data.bytes.size() % 2 != 0)
        return std::nullopt;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < data.bytes.size() && i / 2 < kConnectStringBuffer; i += 2) {
        const char16_t c = static_cast<char16_t>(data.bytes[i] | (data.bytes[i + 1] << 8));
        // A zero in first place returns an empty string, which is a value, so the caller does not
        // go on to the second key.
        if (c == 0) return Utf16ToUtf8(text);
        text.push_back(c);
    }
    return std::nullopt;
}

// Decides whether a name can be a single path component: "a..b" passes, "..", "a/b" and the empty
// name do not.
bool IsPlainName(std::u16string_view name)
{
    if (name.empty() || name == u"." || name == u"..") return false;
    // The length 3 is given explicitly because the set contains a zero character, at which a view
    // built from the literal alone would end.
    return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

// Negative codes from a procedure are failure HRESULTs and are thrown unchanged; zero and positive
// codes pass.
void CheckReturnCode(std::int32_t code)
{
    if (code < 0) ThrowComError(static_cast<HRESULT>(code));
}

// --- The database ----------------------------------------------------------------------

CVaultDatabase::CVaultDatabase(const std::string& connectString) : db_(connectString), procedures_(db_)
{
    // An exception here leaves the constructor, so GetDatabaseConnection stores nothing and its
    // next call tries again.
    InstallPromptVaultSchema(db_);
}

std::optional<std::string> CVaultDatabase::LostConnection()
{
    // The failure belongs to db_, so its text is copied while the lock is held. Errors of another
    // kind, such as a failed statement, do not count as a lost connection.
    std::lock_guard lock(lock_);
    const Platform::Db::Error* failure = db_.LastFailure();
    if (failure && failure->Kind() == Platform::Db::ErrorKind::ConnectionFailed) return std::string(failure->what());
    return std::nullopt;
}

// --- The manager -----------------------------------------------------------------------

CPromptVault::CPromptVault()
{
    // A key that cannot be opened stays closed: its values count as missing.
    Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kSettingsKeyPath, settingsKeys_[0], Reg::KEY_READ);
    // The order matters: the connect string is looked for in the first key and then in this one,
    // while the repository path is read from the first alone.
    Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kConfigurationKeyPath, settingsKeys_[1], Reg::KEY_READ);
    g_events.Open();
}

CPromptVault::~CPromptVault()
{
    g_events.Close();
}

// Called from catch handlers, so it must not let an exception out; being noexcept, it would end
// the process if it did.
void CPromptVault::ReportRepositoryEvent(std::uint32_t id, const std::vector<std::string>& inserts) noexcept
{
    g_events.Write(0, id, inserts);
}

// The caller holds lock_, since this reads and may clear db_.
void CPromptVault::CheckDroppedConnection()
{
    if (!db_) return;
    const std::uint32_t now = ModuleTickCount();
    // At most one check per interval. The second test covers the tick count wrapping: with a last
    // check at 4294967000 and now at 200, the difference is only 496, but now is the smaller, so
    // the check runs at once.
    if (now - lastErrorCheck_ <= kErrorCheckInterval && now >= lastErrorCheck_) return;
    lastErrorCheck_ = now;
    if (std::optional<std::string> lost = db_->LostConnection()) {
        ReportRepositoryEvent(kConnectionDropped, {*lost});
        // Gives up the manager's share only; a caller still inside Run keeps the database alive
        // through its own pointer. GetDatabaseConnection then opens a new one.
        db_.reset();
    }
}

// Returns a shared pointer so that a caller can finish its work even if another thread finds the
// connection lost and drops db_. Opening happens under the lock, so concurrent first calls end up
// with one database.
std::shared_ptr<CVaultDatabase> CPromptVault::GetDatabaseConnection()
{
    std::lock_guard lock(lock_);
    CheckDroppedConnection();
    if (db_) return db_;
    std::optional<std::string> connectString = ReadConnectString(settingsKeys_[0]);
    if (!connectString) connectString = ReadConnectString(settingsKeys_[1]);
    // A missing string is reported but does not end the attempt.
    if (!connectString) ReportRepositoryEvent(kNoConnectString, {});
    try {
        auto db = std::make_shared<CVaultDatabase>(connectString.value_or(std::string()));
        // Runs before db_ is set: a database on which this step fails is not handed to anyone.
        db->Run([](CVaultProcedures& p) { p.ClearConnections(); });
        db_ = std::move(db);
        return db_;
    } catch (const Platform::Db::Error& e) {
        // The database error becomes E_FAIL with its text as description, while a ComError below
        // keeps its own code. Both leave db_ empty, so the next call reads the settings afresh.
        ReportRepositoryEvent(kCannotConnect, {});
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view(e.what()));
    } catch (const Platform::ComError&) {
        ReportRepositoryEvent(kCannotConnect, {});
        throw;
    }
}

std::filesystem::path CPromptVault::GetRepositoryRoot()
{
    std::lock_guard lock(lock_);
    // Once found, the root stays for this manager's lifetime; a later change of "Path" is not
    // noticed.
    if (root_) return *root_;
    std::string path;
    if (!settingsKeys_[0].IsOpen()) ThrowComError(Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND));
    if (Platform::LONG rc = settingsKeys_[0].QueryString("Path", path); rc != Reg::ERROR_SUCCESS)
        ThrowComError(Platform::HRESULT_FROM_WIN32(rc));
    // "/srv/vault/" becomes "/srv/vault", but a lone "/" is kept.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) ThrowComError(Platform::E_FAIL);
    const std::filesystem::path root = std::filesystem::path(path).lexically_normal();
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0 && Platform::MakeStateFolder(root) != 0) ThrowComError(Platform::E_FAIL);
    // Set only after the folder was found or made, so a failure is tried again at the next call.
    root_ = root;
    return root;
}

// Must run under lock_, because it reads and changes knownOwnerFolders_. An empty owner stands for
// the root itself.
std::filesystem::path CPromptVault::PrepareOwnerFolder(std::u16string_view owner)
{
    const std::filesystem::path root = GetRepositoryRoot();
    if (owner.empty()) return root;
    if (!IsPlainName(owner)) ThrowComError(Platform::E_INVALIDARG);
    const std::filesystem::path folder = root / Utf16ToUtf8(owner);
    // A known owner costs no file system access. DeleteUser removes the entry, so a folder needed
    // again later is made again.
    if (knownOwnerFolders_.count(std::u16string(owner))) return folder;
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (int e = Platform::MakeStateFolder(folder)) ThrowComError(FromErrno(e));
    }
    if (owner != kSystemOwner) {
        try {
            GrantOwnerFolderAccess(owner, folder);
        } catch (const Platform::ComError&) {
            // A failed grant leaves the folder as it is; the owner counts as prepared.
        }
    }
    // Recorded even after a failed grant, so the grant is not repeated on each path composed for
    // this owner.
    knownOwnerFolders_.insert(std::u16string(owner));
    return folder;
}

// With root "/srv/vault", owner "u42" and file "p1.wav" give "/srv/vault/u42/p1.wav"; an empty
// owner gives "/srv/vault/p1.wav". The folder is made if needed, the file is not touched.
std::filesystem::path CPromptVault::ComposeFilePath(std::u16string_view owner, std::u16string_view fileName)
{
    std::lock_guard lock(lock_);
    if (!owner.empty() && !IsPlainName(owner)) ThrowComError(Platform::E_INVALIDARG);
    // Checked before the folder is prepared, so a refused file name creates nothing on disk.
    if (!fileName.empty() && !IsPlainName(fileName)) ThrowComError(Platform::E_INVALIDARG);
    const std::filesystem::path folder = PrepareOwnerFolder(owner);
    if (fileName.empty()) ThrowAssertionFailed(Platform::E_FAIL, "::PathAppend (lpszPath, OLE2T(bstrFileName))");
    return folder / Utf16ToUtf8(fileName);
}

HRESULT CPromptVault::Connect(const Bstr& owner, IMRConnection** connection)
{
    if (!connection) return Platform::E_POINTER;
    *connection = nullptr;
    return ComBoundary([&] {
        // The owner later names a folder, so it is checked before a database is opened. An empty
        // owner is let through and, unlike in the default language methods, is not turned into
        // System.
        if (!owner.View().empty() && !IsPlainName(owner.View())) ThrowComError(Platform::E_INVALIDARG);
        std::shared_ptr<CVaultDatabase> db = GetDatabaseConnection();
        *connection = CMRConnection::Open(this, std::move(db), std::u16string(owner.View())).Detach();
    });
}

HRESULT CPromptVault::get_DefaultLanguage(const Bstr& owner, std::int32_t* language)
{
    if (!language) return Platform::E_POINTER;
    *language = 0;
    return ComBoundary([&] {
        const std::u16string name = NormalisedOwner(owner);
        const bool system = name == kSystemOwner;
        if (system) {
            // 0 means not cached yet, so a stored language of 0 is fetched from the database each
            // time. Other owners' languages are not cached.
            if (std::int32_t cached = systemDefaultLanguage_.load()) {
                *language = cached;
                return;
            }
        }
        const std::int32_t value =
            GetDatabaseConnection()->Run([&](CVaultProcedures& p) { return p.GetDefaultLanguage(Utf16ToUtf8(name)); });
        if (system) systemDefaultLanguage_ = value;
        *language = value;
    });
}

HRESULT CPromptVault::put_DefaultLanguage(const Bstr& owner, std::int32_t language)
{
    return ComBoundary([&] {
        // A null or one-character owner sets the System language, matching what
        // get_DefaultLanguage reads.
        const std::u16string name = NormalisedOwner(owner);
        if (name == kSystemOwner) {
            if (systemDefaultLanguage_.load() == language) return;
            systemDefaultLanguage_ = language;
        }
        GetDatabaseConnection()->Run([&](CVaultProcedures& p) { p.SetDefaultLanguage(Utf16ToUtf8(name), language); });
    });
}

HRESULT CPromptVault::get_Users(const Bstr& service, IMRUsers** users)
{
    if (!users) return Platform::E_POINTER;
    *users = nullptr;
    return ComBoundary([&] {
        std::vector<std::string> owners;
        // Negative return codes throw before the list is built, leaving the caller's pointer null.
        CheckReturnCode(
            GetDatabaseConnection()->Run([&](CVaultProcedures& p) { return p.GetUsers(service.Utf8(), &owners); }));
        std::vector<Bstr> names;
        for (const std::string& o : owners) names.emplace_back(Utf8ToUtf16(o));
        *users = CMRUsers::Make(std::move(names)).Detach();
    });
}

HRESULT CPromptVault::get_Services(IMRServices** services)
{
    if (!services) return Platform::E_POINTER;
    *services = nullptr;
    return ComBoundary([&] {
        const std::vector<ServiceRow> rows = GetDatabaseConnection()->Run([](CVaultProcedures& p) { return p.GetServices(); });
        // Groups the rows, one per service and language, into one entry per service. Rows (Mail,
        // 7), (Mail, 9) and (Fax, 7) give two services, Mail with two display names. Names that
        // LocaleOrder treats as equal share an entry, which keeps the spelling of its first row.
        std::map<std::u16string, MRServiceData, ConfigStore::LocaleOrder> byName;
        for (const ServiceRow& row : rows) {
            const std::u16string name = Utf8ToUtf16(row.serviceName);
            auto [it, made] = byName.try_emplace(name);
            if (made) it->second = MRServiceData{-1, Bstr(name), true, {}, {}, this};
            it->second.displayNames[row.languageId] = Bstr(Utf8ToUtf16(row.displayName));
            it->second.descriptions[row.languageId] = Bstr(Utf8ToUtf16(row.description));
        }
        std::vector<ComPtr<IMRService>> list;
        for (auto& [name, data] : byName) list.push_back(CMRService::Make(data));
        *services = CMRServices::Make(std::move(list)).Detach();
    });
}

HRESULT CPromptVault::SetServiceProperties(const Bstr& service, std::int32_t language, const Bstr& displayName,
                                           const Bstr& description)
{
    return ComBoundary([&] {
        GetDatabaseConnection()->Run([&](CVaultProcedures& p) {
            p.SetServiceProperties(service.Utf8(), language, displayName.Utf8(), description.Utf8());
        });
    });
}

HRESULT CPromptVault::get_UserFolder(const Bstr& owner, Bstr* folder)
{
    if (!folder) return Platform::E_POINTER;
    *folder = Bstr();
    return ComBoundary([&] {
        // PrepareOwnerFolder needs the lock. Asking for the path is not a mere query: it creates
        // the owner's folder if it is missing.
        std::lock_guard lock(lock_);
        if (!owner.View().empty() && !IsPlainName(owner.View())) ThrowComError(Platform::E_INVALIDARG);
        *folder = Bstr(Utf8ToUtf16(PrepareOwnerFolder(owner.View()).string()));
    });
}

HRESULT CPromptVault::CreateStreamOnFile(const Bstr&, std::uint32_t, Platform::IStream** stream)
{
    if (stream) *stream = nullptr;
    return Platform::E_NOTIMPL;
}

// Clears the error text and succeeds without storing anything; an owner's folder is made by
// PrepareOwnerFolder when a path is first needed.
HRESULT CPromptVault::CreateUser(const Bstr&)
{
    std::lock_guard lock(errorLock_);
    errorDescription_ = Bstr();
    return Platform::S_OK;
}

HRESULT CPromptVault::DeleteUser(const Bstr& userId)
{
    {
        std::lock_guard lock(errorLock_);
        errorDescription_ = Bstr();
    }
    return ComBoundary([&] {
        // Checked first: nothing is deleted for a name that is not an owner folder's.
        if (!IsPlainName(userId.View())) ThrowComError(Platform::E_INVALIDARG);
        // The database goes first: if it fails, the owner's files are still there.
        GetDatabaseConnection()->Run([&](CVaultProcedures& p) { p.DeleteUser(userId.Utf8()); });
        // Held to the end, so no other thread can prepare this owner's folder through this manager
        // while it is being emptied.
        std::lock_guard lock(lock_);
        knownOwnerFolders_.erase(std::u16string(userId.View()));
        const std::filesystem::path folder = GetRepositoryRoot() / userId.Utf8();
        // Files are removed relative to the folder itself: the process's current directory
        // belongs to every thread, and the folder is not followed if it is a link.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // An owner without a folder is a success. A link or a plain file in its place fails to
            // open and is reported as an error.
            if (errno == ENOENT) return;
            ThrowAssertionFailed(Platform::E_FAIL, "RemoveDirectory(bstrPath)");
        }
        // From here the directory stream owns fd, and closedir closes it; the explicit close is
        // for the case where no stream was made.
        if (DIR* dir = ::fdopendir(fd)) {
            while (dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                ::unlinkat(fd, entry->d_name, 0); // a subfolder stays; the removal below then fails
            }
            ::closedir(dir);
        } else {
            ::close(fd);
        }
        if (::rmdir(folder.c_str()) != 0) ThrowAssertionFailed(Platform::E_FAIL, "RemoveDirectory(bstrPath)");
    });
}

HRESULT CPromptVault::get_ErrorDescription(Bstr* text)
{
    if (!text) return Platform::E_POINTER;
    // A lock of its own keeps this getter from waiting while DeleteUser holds lock_ for its file
    // work.
    std::lock_guard lock(errorLock_);
    *text = errorDescription_;
    return Platform::S_OK;
}

HRESULT CPromptVault::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IPromptVault || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::PromptVault
