/*
 * Keeps do-not-call lists in the distributor database and serves them as COM objects. DNC_Lists
 * has one row per list, and each list's numbers are in a table of their own, named from the list's
 * ID. The manager reads the rows into a catalogue when it is created; a list reads its numbers on
 * first use and then answers from memory. Changes go to the database first and to memory after the
 * commit. Locks are taken in the order numbers lock, object lock, schema lock, while the
 * catalogue's lock is not held during database work.
 */
#include "Components/Acd/Outbound/OutDialer/DncLists.h"

#include "Components/Acd/Outbound/OutDialer/NumberSet.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/CallerContext.h"
#include "Components/Common/Security/Roles.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Db/Db.h"
#include "Platform/Db/Schema.h"
#include "Platform/Registry/Key.h"

#include <array>
#include <set>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace KELvo::Outbound {

extern const char kOutDialerSchemaSql[];

namespace {

namespace Db = Platform::Db;
namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

constexpr std::size_t kMaxConnectStringLength = 1023;
constexpr std::size_t kMaxDisplayNameLength = 255;
constexpr HRESULT kDbErrorsInCommand = static_cast<HRESULT>(0x80040E14);
constexpr HRESULT kDbIntegrityViolation = static_cast<HRESULT>(0x80040E2F);

// The databases this process installed the module's tables in.
std::mutex g_installedLock;
// Keyed by connect string, so a changed registry value gets its own schema installation.
std::set<std::string> g_installed;

// Read anew for each operation, so a changed setting takes effect without a restart. A missing
// value or one over 1023 characters throws the matching Win32 error as an HRESULT.
std::string ReadConnectString()
{
    Reg::Key key;
    Platform::LONG rc = OpenSuiteKey("ACD", Reg::KEY_READ, key);
    std::string text;
    if (rc == Reg::ERROR_SUCCESS) rc = key.QueryString("ConnectString", text);
    if (rc != Reg::ERROR_SUCCESS) ThrowComError(Platform::HRESULT_FROM_WIN32(rc));
    if (text.size() > kMaxConnectStringLength) ThrowComError(Platform::HRESULT_FROM_WIN32(Platform::ERROR_MORE_DATA));
    return text;
}

// Constraint violations and other command errors get the OLE DB codes clients can tell apart; a
// failed connection stays E_FAIL. The database's own message becomes the description.
[[noreturn]] void RaiseDbError(const Db::Error& e)
{
    HRESULT hr = Platform::E_FAIL;
    if (e.Kind() == Db::ErrorKind::Constraint) hr = kDbIntegrityViolation;
    else if (e.Kind() != Db::ErrorKind::ConnectionFailed) hr = kDbErrorsInCommand;
    ThrowComErrorDescription(hr, std::string_view(e.what()));
}

// One operation's own connection to the distributor database, and its transaction when it
// asks for one; nothing of it outlives the operation.
template <class Body>
void UnitOfWork(bool transaction, Body&& body)
{
    // Outside the try block, as its failures are already COM errors. Within the block just
    // database errors are translated; a COM error thrown by the body passes through unchanged.
    const std::string connectString = ReadConnectString();
    try {
        Db::Connection c(connectString);
        {
            // Held during the installation, so simultaneous first operations wait for the tables
            // instead of installing them twice. The string is recorded after success, so a failed
            // installation is tried again next time.
            std::lock_guard guard(g_installedLock);
            if (!g_installed.count(connectString)) {
                Db::InstallSchema(c, "OutDialer", 1, kOutDialerSchemaSql);
                g_installed.insert(connectString);
            }
        }
        if (!transaction) {
            body(c);
            return;
        }
        Db::Transaction t(c);
        // An exception from the body skips the commit below.
        body(c);
        t.Commit();
    } catch (const Db::Error& e) {
        RaiseDbError(e);
    }
}

// Whether the caller may change lists: code of this process may; a caller from outside
// needs the administrators' role.
void CheckMayChange()
{
    // No peer token means that the call did not come from outside the process.
    if (!Security::CurrentPeerToken()) return;
    bool admin = false;
    try {
        // A failed role lookup counts as not being an administrator, so the caller gets
        // E_ACCESSDENIED rather than the lookup's error.
        Security::CCallerContext caller;
        admin = caller.IsInRole(Security::KELVO_ROLE_ADMINS);
    } catch (const Platform::ComError&) {
        admin = false;
    }
    if (!admin) ThrowComError(Platform::E_ACCESSDENIED);
}

// The one text form used for writing and matching ListID; a different form in one place would make
// updates and deletes miss their row.
std::string IdText(const Platform::GUID& id) { return Platform::GuidToString(id); }

// The tokens of a numbers argument: blanks and ';' before a token are skipped; a token runs
// to the next CR, LF or ';'.
std::vector<std::u16string_view> Tokens(std::u16string_view text)
{
    // The views point into the argument, which has to outlive them. Blanks within a token stay: "
    // 555 12;\n77" gives "555 12" and "77".
    std::vector<std::u16string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t ch = text[i];
        // The test for ch < 128 comes first because a wider unit cast to unsigned char could pass
        // for a blank.
        if (ch == u';' || (ch < 128 && std::isspace(static_cast<unsigned char>(ch)))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n' && text[end] != u';') ++end;
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// The digits of a token as the table keeps them: all of them, at most 20.
std::string TableNumber(std::u16string_view token)
{
    // "+1 555-0100" becomes "15550100". A token without digits gives an empty string, which Modify
    // drops; too many digits throw.
    std::string digits;
    for (char16_t ch : token)
        if (ch >= u'0' && ch <= u'9') digits.push_back(static_cast<char>(ch));
    if (digits.size() > kMaxNumberLength) ThrowAssertionFailed(Platform::E_FAIL, "digits <= MAX_NUMBER_LENGTH");
    return digits;
}

// What the catalogue and its lists share: the lists by ID. The lists see it only weakly,
// so a catalogue nobody holds any more goes with its lists.
struct Catalogue {
    // Compares the raw 16 bytes. The map needs nothing more than a consistent order; it is not the
    // order of the IDs' text form, and get_Lists returns the lists in it.
    struct Less {
        bool operator()(const Platform::GUID& a, const Platform::GUID& b) const
        {
            std::array<std::uint8_t, 16> x{}, y{};
            std::memcpy(x.data(), &a, 16);
            std::memcpy(y.data(), &b, 16);
            return x < y;
        }
    };
    // Guards the map. References taken out of the map are released after this lock is given up.
    std::mutex lock;
    std::map<Platform::GUID, ComPtr<ZEZOutboundDNCList>, Less> lists;
};

// One list, usable as long as a client holds it, even after its catalogue is gone or the list was
// deleted. numbersLock_ guards loaded_ and set_; objectLock_ guards name_ and serialises this
// object's database work. A method needing both takes numbersLock_ first.
class CDncList final : public Platform::ComObject<CDncList, Platform::DispatchImpl<ZEZOutboundDNCList>,
                                                  Platform::ISupportErrorInfo> {
public:
    CDncList(const Platform::GUID& id, Bstr name, std::weak_ptr<Catalogue> catalogue)
        : id_(id), suffix_(DncTableSuffix(id)), name_(std::move(name)), catalogue_(std::move(catalogue))
    {
    }

    HRESULT get_ID(Bstr* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        *out = Bstr(Platform::GuidToString16(id_));
        return Platform::S_OK;
    }
    HRESULT get_DisplayName(Bstr* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        std::lock_guard guard(objectLock_);
        *out = name_;
        return Platform::S_OK;
    }
    HRESULT put_DisplayName(const Bstr& name) override
    {
        return Platform::ComBoundary([&] {
            CheckMayChange();
            std::lock_guard guard(objectLock_);
            // The row is updated first, so a database failure throws before the name in memory
            // changes.
            UnitOfWork(false, [&](Db::Connection& c) {
                c.Execute("UPDATE DNC_Lists Set DisplayName=? where ListID=?", {name.Utf8(), IdText(id_)});
            });
            name_ = name;
        });
    }
    HRESULT get_Count(std::int32_t* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] {
            std::lock_guard numbers(numbersLock_);
            LoadNumbers();
            // Taken after LoadNumbers, which locks this non-recursive mutex itself; holding it
            // earlier would deadlock on the first load.
            std::lock_guard guard(objectLock_);
            *out = static_cast<std::int32_t>(set_.Count());
        });
    }
    HRESULT Test(const Bstr& numbers, Platform::VARIANT_BOOL* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] {
            std::lock_guard numbersGuard(numbersLock_);
            LoadNumbers();
            // One listed number among the tokens is enough for true. An argument without tokens
            // gives false.
            bool found = false;
            for (std::u16string_view token : Tokens(numbers.View()))
                if ((found = set_.Contains(token))) break;
            *out = found ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        });
    }
    HRESULT Modify(const Bstr& toAdd, const Bstr& toRemove) override
    {
        return Platform::ComBoundary([&] {
            CheckMayChange();
            // Every number is checked before anything is written, and the set follows the
            // table only once the table's change is committed: they never disagree.
            std::vector<std::string> removals, additions;
            // Parsed before any lock is taken: a number that is too long throws here, with neither
            // table nor set touched.
            for (std::u16string_view token : Tokens(toRemove.View()))
                if (std::string n = TableNumber(token); !n.empty()) removals.push_back(std::move(n));
            for (std::u16string_view token : Tokens(toAdd.View()))
                if (std::string n = TableNumber(token); !n.empty()) additions.push_back(std::move(n));
            std::lock_guard numbers(numbersLock_);
            {
                std::lock_guard guard(objectLock_);
                // A table name cannot be bound as a parameter, so it is joined into the SQL; the
                // suffix consists of 32 hex digits.
                const std::string table = "DNC_List_" + suffix_;
                UnitOfWork(true, [&](Db::Connection& c) {
                    // Removals run before additions, here and in the set below, so a number given
                    // in both arguments ends up on the list.
                    if (!removals.empty()) {
                        Db::Command remove = c.Prepare("DELETE FROM " + table + " WHERE PhoneNumber=?");
                        for (const std::string& n : removals) remove.Execute({n});
                    }
                    if (!additions.empty()) {
                        // The number is bound twice, once to insert and once for the existence
                        // test. A number already in the table, or repeated in the argument, is
                        // passed over instead of violating the primary key.
                        Db::Command add = c.Prepare("INSERT INTO " + table + " (PhoneNumber) SELECT ? WHERE NOT EXISTS "
                                                    "( SELECT 1 FROM " + table + " WHERE PhoneNumber=? )");
                        for (const std::string& n : additions) add.Execute({n, n});
                    }
                });
            }
            // A set not loaded yet needs no update: the first LoadNumbers will read the committed
            // table.
            if (!loaded_) return;
            for (const std::string& n : removals) set_.Remove(Bstr::FromUtf8(n).View());
            for (const std::string& n : additions) set_.AddDigits(n);
        });
    }
    HRESULT Delete() override
    {
        return Platform::ComBoundary([&] {
            CheckMayChange();
            {
                std::lock_guard numbers(numbersLock_);
                std::lock_guard guard(objectLock_);
                // The catalogue row and the numbers table go in one transaction; if it fails, the
                // exception leaves the set and the catalogue as they were.
                UnitOfWork(true, [&](Db::Connection& c) {
                    c.Execute("delete from DNC_Lists where ListID = ?", {IdText(id_)});
                    c.Execute("DROP TABLE DNC_List_" + suffix_);
                });
                // A deleted list blocks nothing: its empty set is all there is.
                set_.Clear();
                // Marked as loaded so that later Test and Count calls use the empty set instead of
                // querying the dropped table.
                loaded_ = true;
            }
            // Declared outside the catalogue guard, so the catalogue's reference is released after
            // that lock. The list's own locks were given up above, so they are not held if this
            // reference is the last.
            ComPtr<ZEZOutboundDNCList> released;
            // Gives null when the manager is already gone; then there is no entry to remove.
            if (auto catalogue = catalogue_.lock()) {
                std::lock_guard guard(catalogue->lock);
                if (auto found = catalogue->lists.find(id_); found != catalogue->lists.end()) {
                    released = std::move(found->second);
                    catalogue->lists.erase(found);
                }
            }
        });
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == ZEZOutboundDNCList::iid ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    // Under the numbers lock.
    void LoadNumbers()
    {
        if (loaded_) return;
        std::lock_guard guard(objectLock_);
        // Filled locally and moved into set_ once all rows are read. If the query fails, loaded_
        // stays false and the next use tries again.
        CNumberSet read;
        UnitOfWork(false, [&](Db::Connection& c) {
            Db::Command select = c.Prepare("SELECT PhoneNumber FROM DNC_List_" + suffix_);
            Db::RowReader rows = select.Read();
            Db::Row row({}, {});
            while (rows.Next(row)) {
                if (row[0].IsNull()) continue;
                const Bstr number = Bstr::FromUtf8(row[0].AsText());
                // A row written by hand with more digits than a number has blocks nothing.
                if (CountDigits(number.View()) > kMaxNumberLength) continue;
                read.Add(number.View());
            }
        });
        set_ = std::move(read);
        loaded_ = true;
    }

    const Platform::GUID id_;
    const std::string suffix_;
    Bstr name_;
    std::weak_ptr<Catalogue> catalogue_;
    std::mutex numbersLock_; // before objectLock_
    std::mutex objectLock_;
    bool loaded_ = false;
    CNumberSet set_;
};

// Owns the catalogue and hands out its lists. The lists get the shared catalogue as a weak
// pointer, so they do not keep it alive, and there is no ownership cycle between them.
class CDncListManager final
    : public Platform::ComObject<CDncListManager, Platform::DispatchImpl<ZEZOutboundDNCListManager>,
                                 Platform::ISupportErrorInfo> {
public:
    ~CDncListManager() override
    {
        // Takes the lists out under the lock and releases them after it. Lists that clients still
        // hold live on without a catalogue.
        decltype(catalogue_->lists) lists;
        {
            std::lock_guard guard(catalogue_->lock);
            lists.swap(catalogue_->lists);
        }
    }

    void LoadCatalogue()
    {
        // Rows are collected first, so the catalogue lock is not held during the query. Numbers
        // are not read here, which keeps start-up independent of the lists' sizes.
        std::vector<std::pair<Platform::GUID, Bstr>> rows;
        UnitOfWork(false, [&](Db::Connection& c) {
            for (const Db::Row& row : c.Query("select DisplayName, ListID from DNC_Lists")) {
                Platform::GUID id;
                // A row whose ID is null or malformed is skipped, since neither a lookup nor a
                // table name could be formed from it; the other rows still load.
                if (row[1].IsNull() || Platform::FAILED(Platform::GuidFromString(row[1].AsText(), &id))) continue;
                Bstr name = row[0].IsNull() ? Bstr(u"") : Bstr::FromUtf8(row[0].AsText());
                if (name.View().size() > kMaxDisplayNameLength)
                    name = Bstr(std::u16string(name.View().substr(0, kMaxDisplayNameLength)));
                rows.emplace_back(id, std::move(name));
            }
        });
        std::lock_guard guard(catalogue_->lock);
        // Should two rows carry the same ID, the later one replaces the earlier.
        for (auto& [id, name] : rows)
            catalogue_->lists[id] = ComPtr<ZEZOutboundDNCList>(CDncList::Make(id, std::move(name), catalogue_).Get());
    }

    HRESULT get_Lists(Variant* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] {
            // One lock covers both the size and the loop, so the array has exactly one element for
            // each list.
            std::lock_guard guard(catalogue_->lock);
            Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(catalogue_->lists.size()), 0);
            Platform::LONG i = 0;
            for (auto& [id, list] : catalogue_->lists)
                CheckComResult(array.Put({i++}, Variant(static_cast<Platform::IDispatch*>(list.Get()))));
            *out = Variant::FromArray(std::move(array));
        });
    }
    HRESULT AddList(const Bstr& name, const Bstr& idText, ZEZOutboundDNCList** out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            CheckMayChange();
            Platform::GUID id;
            // An empty ID asks for a new one; a text that is not a GUID is refused before the
            // database is touched.
            if (idText.View().empty()) id = Platform::NewGuid();
            else if (Platform::FAILED(Platform::GuidFromString(idText.View(), &id))) ThrowComError(Platform::E_INVALIDARG);
            const std::string suffix = DncTableSuffix(id);
            // Row and table are created together. If the ID's table already exists, CREATE TABLE
            // fails, the transaction is not committed and the catalogue keeps its present entry.
            UnitOfWork(true, [&](Db::Connection& c) {
                c.Execute("insert into DNC_Lists (DisplayName,ListID) values(?,?)", {name.Utf8(), IdText(id)});
                c.Execute("CREATE TABLE DNC_List_" + suffix + " ( PhoneNumber VARCHAR(50) NOT NULL, CONSTRAINT pk_number_" +
                          suffix + " PRIMARY KEY ( PhoneNumber ) )");
            });
            ComPtr<CDncList> list = CDncList::Make(id, name.IsNull() ? Bstr(u"") : name, catalogue_);
            // An entry can still be here for this ID if another manager deleted the list. The old
            // object is released after the lock, and clients holding it keep their own references.
            ComPtr<ZEZOutboundDNCList> replaced;
            {
                std::lock_guard guard(catalogue_->lock);
                ComPtr<ZEZOutboundDNCList>& slot = catalogue_->lists[id];
                replaced = std::move(slot);
                slot = ComPtr<ZEZOutboundDNCList>(list.Get());
            }
            *out = ComPtr<ZEZOutboundDNCList>(list.Get()).Detach();
        });
    }
    HRESULT GetListByID(const Bstr& idText, ZEZOutboundDNCList** out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        *out = nullptr;
        Platform::GUID id;
        if (Platform::FAILED(Platform::GuidFromString(idText.View(), &id))) return Platform::E_INVALIDARG;
        // The caller gets its own reference, taken under the lock, so a Delete at the same moment
        // cannot free the list first. An unknown ID returns E_INVALIDARG just as a malformed one
        // does.
        std::lock_guard guard(catalogue_->lock);
        auto found = catalogue_->lists.find(id);
        if (found == catalogue_->lists.end()) return Platform::E_INVALIDARG;
        *out = ComPtr<ZEZOutboundDNCList>(found->second).Detach();
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == ZEZOutboundDNCListManager::iid ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    std::shared_ptr<Catalogue> catalogue_ = std::make_shared<Catalogue>();
};

} // namespace

// Writes the GUID's 16 bytes as four little-endian 32-bit words.
// 00112233-4455-6677-8899-aabbccddeeff gives w1 = 00112233, w2 = 66774455, then bbaa9988 and
// ffeeddcc, so the suffix is 0011223366774455bbaa9988ffeeddcc. Existing tables carry names built
// this way; another word order would no longer find them.
std::string DncTableSuffix(const Platform::GUID& id)
{
    const std::uint32_t w1 = id.Data1;
    const std::uint32_t w2 = static_cast<std::uint32_t>(id.Data2) | (static_cast<std::uint32_t>(id.Data3) << 16);
    auto word = [&](int from) {
        return static_cast<std::uint32_t>(id.Data4[from]) | (static_cast<std::uint32_t>(id.Data4[from + 1]) << 8) |
               (static_cast<std::uint32_t>(id.Data4[from + 2]) << 16) |
               (static_cast<std::uint32_t>(id.Data4[from + 3]) << 24);
    };
    // 32 hex digits and the terminating zero.
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", w1, w2, word(0), word(4));
    return text;
}

// Installs the tables in a given database without reading the registry. It does not record the
// connect string, so the first UnitOfWork there calls the installation again, and database errors
// leave here as Db::Error, not as COM errors.
void InstallOutboundSchema(const std::string& connectString)
{
    Db::Connection c(connectString);
    Db::InstallSchema(c, "OutDialer", 1, kOutDialerSchemaSql);
}

HRESULT CreateDncListManager(ZEZOutboundDNCListManager** out)
{
    if (!out) return Platform::E_POINTER;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<CDncListManager> manager = CDncListManager::Make();
        // Loaded before the pointer is handed out, so a caller does not see a partly filled
        // manager; if loading throws, the manager is released and the result stays null.
        manager->LoadCatalogue();
        *out = ComPtr<ZEZOutboundDNCListManager>(manager.Get()).Detach();
    });
}

} // namespace KELvo::Outbound
