#include "Components/ProfileStore/PropertyDatabase.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStore/Procedures.h"
#include "Components/ProfileStore/ValueCodec.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Db/Db.h"
#include "Platform/Db/Schema.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/Clock.h"

#include <atomic>
#include <new>
#include <optional>

namespace KELvo::ProfileStore {

extern const char kProfileStoreSchemaSql[];

using namespace Platform;
using Platform::Db::Command;
using Platform::Db::Connection;
using Platform::Db::Recordset;

// The statements that remove a property's old value rows and insert the first of its new
// ones, as one statement: a server runs the deletes and the insert with one snapshot, so the
// deletes never see the rows the insert adds. Run after the property's row was updated,
// which holds it against other writers, so the snapshot holds every value row an earlier
// writer of the property committed.
constexpr char kRemoveValues[] = "with l as ( delete from ProfileStore_LongProperties where PropID = ? ), "
                                 "s as ( delete from ProfileStore_StringProperties where PropID = ? ) ";

// A pooled session on a server: the planner told not to use bitmap scans. The store's tables
// are looked up by their keys, a handful of rows at a time, and on the small tables the
// planner's estimates favour bitmap scans, which cost the server more for such rows than
// walking the index.
std::unique_ptr<Connection> Tuned(std::unique_ptr<Connection> db)
{
    if (db->GetBackend() == Platform::Db::Backend::Postgresql)
        db->Execute("set enable_bitmapscan = off");
    return db;
}

// One pooled session: its own connection, the catalogue procedures and the value
// statements, all prepared when it is made.
class CDbSession {
public:
    explicit CDbSession(std::unique_ptr<Connection> db)
        : db_(Tuned(std::move(db))), procedures(*db_),
          insertLong(db_->Prepare("insert into ProfileStore_LongProperties ( PropID, Idx, Val ) values ( ?, ?, ? )")),
          insertString(db_->Prepare("insert into ProfileStore_StringProperties ( PropID, Idx, SubIdx, Len, Val ) "
                                    "values ( ?, ?, ?, ?, ? )")),
          insertStrings2(db_->Prepare("insert into ProfileStore_StringProperties ( PropID, Idx, SubIdx, Len, Val ) "
                                      "values ( ?, ?, ?, ?, ? ), ( ?, ?, ?, ?, ? )")),
          selectLong(db_->Prepare("select Val from ProfileStore_LongProperties where PropID = ? order by Idx")),
          selectString(db_->Prepare(
              "select Val, Idx, Len from ProfileStore_StringProperties where PropID = ? order by Idx, SubIdx"))
    {
        if (db_->GetBackend() != Platform::Db::Backend::Postgresql) {
            rewrite.emplace(Rewriting{
                // The rows in the order a write makes them: the numbers' table first, then
                // the texts' by Idx and SubIdx.
                db_->Prepare("select 0, rowid, Idx, 0, 0, Val from ProfileStore_LongProperties where PropID = ? "
                             "union all select 1, rowid, Idx, SubIdx, Len, Val from ProfileStore_StringProperties "
                             "where PropID = ? order by 1, 3, 4"),
                db_->Prepare("update ProfileStore_LongProperties set Val = ? where rowid = ?"),
                db_->Prepare("update ProfileStore_StringProperties set Len = ?, Val = ? where rowid = ?"),
                db_->Prepare("delete from ProfileStore_LongProperties where PropID = ?"),
                db_->Prepare("delete from ProfileStore_StringProperties where PropID = ?")});
            return;
        }
        replace.emplace(Replacing{
            db_->Prepare(std::string(kRemoveValues) +
                         "insert into ProfileStore_LongProperties ( PropID, Idx, Val ) values ( ?, ?, ? )"),
            db_->Prepare(std::string(kRemoveValues) +
                         "insert into ProfileStore_StringProperties ( PropID, Idx, SubIdx, Len, Val ) "
                         "values ( ?, ?, ?, ?, ? )"),
            db_->Prepare(std::string(kRemoveValues) +
                         "insert into ProfileStore_StringProperties ( PropID, Idx, SubIdx, Len, Val ) "
                         "values ( ?, ?, ?, ?, ? ), ( ?, ?, ?, ?, ? )")});
    }
    Connection& Db() { return *db_; }

private:
    std::unique_ptr<Connection> db_;

public:
    CProcedures procedures;
    Command insertLong;
    Command insertString;
    Command insertStrings2; // two chunks in one statement
    Command selectLong;
    Command selectString;
    // On a server: the inserts above, each removing the property's old value rows first.
    struct Replacing {
        Command insertLong;
        Command insertString;
        Command insertStrings2;
    };
    std::optional<Replacing> replace;
    // In a file: a property's old value rows, read, and rewritten where they differ from the
    // new ones (CPropertyDatabase::WriteProperty).
    struct Rewriting {
        Command selectRows;
        Command updateLong;
        Command updateString;
        Command deleteLongs;
        Command deleteStrings;
    };
    std::optional<Rewriting> rewrite;
    // The thread that acquired the session, for the per-thread count of the pool.
    std::thread::id owner;
};

namespace {

// The default settings: the connection string from the settings store, nothing else.
class CRegistrySettings final : public IPropertyDatabaseSettings {
public:
    void Open() override {}
    std::string ConnectString() override { return ReadConnectString(); }
    std::int32_t SessionLimit() override { return 0; }
    void StartGuard() override {}
    void StopGuard() noexcept override {}
    void ReportConnectionError(HRESULT, const Bstr&) noexcept override {}
};

std::unique_ptr<IPropertyDatabaseSettings> DefaultSettings() { return std::make_unique<CRegistrySettings>(); }

std::atomic<PropertyDatabaseSettingsFactory> g_settingsFactory{nullptr};
std::atomic<Platform::Sync::Clock*> g_clock{nullptr};
std::atomic<OperationCompletion> g_completion{nullptr};
std::atomic<std::uint64_t> g_sequence{0};

std::mutex g_instanceLock;
std::int32_t g_users = 0;
CPropertyDatabase* g_instance = nullptr;

[[noreturn]] void ThrowDbError(const Platform::Db::Error& e) { ThrowComErrorDescription(E_FAIL, std::string_view(e.what())); }

// Runs a database call, turning the layer's errors into ComError.
template <class F>
auto Guarded(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const Platform::Db::Error& e) {
        ThrowDbError(e);
    }
}

// Reads outside a transaction still see one state of the data: a read transaction around
// them, unless the caller has one open.
class ReadScope {
public:
    explicit ReadScope(Connection& db) : db_(db), own_(!db.InTransaction())
    {
        if (own_)
            db_.Begin(Platform::Db::TransactionMode::Read);
    }
    ~ReadScope()
    {
        if (own_ && db_.InTransaction()) {
            try {
                db_.Rollback();
            } catch (...) {
            }
        }
    }

private:
    Connection& db_;
    bool own_;
};

std::vector<Bstr> ToBstrs(std::vector<std::u16string> names)
{
    std::vector<Bstr> out;
    out.reserve(names.size());
    for (auto& n : names)
        out.emplace_back(std::move(n));
    return out;
}

Db::Value Utf8(std::u16string_view s) { return Db::Value(Utf16ToUtf8(s)); }

// One value row as a write makes it: the table (0 numbers, 1 texts), Idx, SubIdx, Len, Val.
struct ValueRow {
    int table;
    std::int32_t subIdx;
    std::int32_t len;
    Db::Value val;
};

// The rows a single value is stored as (Idx 0).
std::vector<ValueRow> RowsOf(char16_t type, const Variant& value)
{
    std::vector<ValueRow> rows;
    if (type != kTypeString) {
        rows.push_back({0, 0, 0, Db::Value(StoredLong(value))});
        return rows;
    }
    std::int32_t subIdx = 0;
    for (const std::u16string& chunk : SplitChunks(value.Str().View()))
        rows.push_back({1, subIdx++, static_cast<std::int32_t>(chunk.size()), Utf8(chunk)});
    return rows;
}

bool SameStored(const Db::Value& stored, const Db::Value& wanted)
{
    if (wanted.GetType() == Db::Value::Type::Text)
        return stored.GetType() == Db::Value::Type::Text && stored.AsText() == wanted.AsText();
    return (stored.GetType() == Db::Value::Type::Int32 || stored.GetType() == Db::Value::Type::Int64) &&
           stored.AsInt64() == wanted.AsInt64();
}

// A property's old value rows, left by the procedure, become the new value's. Where they
// have the new rows' places (table, Idx 0, SubIdx 0…n) each is updated only when its
// length or value differs, so rewriting a value changes only the pages of the rows that
// change, and rewriting the same value changes none: a file database writes and flushes
// nothing for it at the commit. Otherwise they are removed, and false tells the caller to
// insert the new rows. The rows stored are the same either way.
bool RewriteInPlace(CDbSession::Rewriting& rewrite, std::int32_t propId, char16_t type, const Variant& value)
{
    const std::vector<ValueRow> wanted = RowsOf(type, value);
    const Recordset old = rewrite.selectRows.Query({propId, propId});
    bool samePlaces = old.Size() == wanted.size();
    for (std::size_t i = 0; samePlaces && i < wanted.size(); ++i) {
        const auto& row = old[i];
        samePlaces = row[0].AsInt32() == wanted[i].table && row[2].AsInt64() == 0 &&
                     row[3].AsInt64() == wanted[i].subIdx;
    }
    if (samePlaces) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto& row = old[i];
            const ValueRow& want = wanted[i];
            if (want.table == 0) {
                if (!SameStored(row[5], want.val))
                    rewrite.updateLong.Execute({want.val, row[1]});
            } else if (row[4].IsNull() || row[4].AsInt64() != want.len || !SameStored(row[5], want.val)) {
                rewrite.updateString.Execute({want.len, want.val, row[1]});
            }
        }
        return true;
    }
    rewrite.deleteLongs.Execute({propId});
    rewrite.deleteStrings.Execute({propId});
    return false;
}

[[noreturn]] void ThrowStatusNotZero()
{
    ThrowComErrorDescription(E_FAIL, std::string_view("Stored procedure returns not zero"));
}

} // namespace

void SetPropertyDatabaseSettingsFactory(PropertyDatabaseSettingsFactory factory) { g_settingsFactory = factory; }
void SetPropertyDatabaseClock(Platform::Sync::Clock* clock) { g_clock = clock; }
void SetOperationCompletion(OperationCompletion completion) { g_completion = completion; }

std::string ReadConnectString()
{
    namespace Reg = Platform::Registry;
    const auto fail = [] {
        ThrowAssertionFailed(E_FAIL, "m_regConnectStringReader.GetStringValue( CONNECT_STRING, connectString )");
    };
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kConnectStringKeyPath, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        fail();
    Reg::ValueData data;
    if (key.QueryValue(kConnectStringValueName, data, Reg::StringBytes::Utf16) != Reg::ERROR_SUCCESS)
        fail();
    if ((data.type != Reg::REG_SZ && data.type != Reg::REG_EXPAND_SZ) || data.bytes.size() % 2 != 0)
        fail();
    std::u16string text;
    for (std::size_t i = 0; i + 1 < data.bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(data.bytes[i] | (data.bytes[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    if (text.size() > kMaxConnectStringLength)
        fail();
    return Utf16ToUtf8(text);
}

void InstallProfileStoreSchema(Connection& db)
{
    Db::InstallSchema(db, kSchemaComponent, kSchemaVersion, kProfileStoreSchemaSql);
}

// --- The object and its lifetime ---------------------------------------------------------

CPropertyDatabase::CPropertyDatabase()
{
    Platform::Sync::Clock* clock = g_clock.load();
    clock_ = clock ? clock : &Platform::Sync::SteadyClock::instance();
    const PropertyDatabaseSettingsFactory factory = g_settingsFactory.load();
    settings_ = factory ? factory() : DefaultSettings();
}

CPropertyDatabase::~CPropertyDatabase()
{
    if (settings_)
        settings_->StopGuard();
}

void CPropertyDatabase::Create()
{
    try {
        settings_->Open();
        connectString_ = settings_->ConnectString();
        Guarded([&] {
            firstConnection_ = std::make_unique<Connection>(connectString_);
            InstallProfileStoreSchema(*firstConnection_);
        });
        sessionLimit_ = std::max<std::int32_t>(0, settings_->SessionLimit());
        ReleaseSession(AcquireSession());
        settings_->StartGuard();
        connectionError_ = S_OK;
    } catch (const ComError& e) {
        connectionError_ = e.Error();
        settings_->ReportConnectionError(e.Error(), e.Description());
    }
}

void CPropertyDatabase::AddRef()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (++g_users != 1)
        return;
    try {
        g_instance = new CPropertyDatabase();
    } catch (const std::bad_alloc&) {
        --g_users;
        ThrowAssertionFailed(E_FAIL, "m_ptr != NULL");
    } catch (...) {
        --g_users;
        throw;
    }
    g_instance->Create();
}

void CPropertyDatabase::Release() noexcept
{
    // Destroyed under the lock, so that the next creation's guard starts only after this
    // object's guard has stopped.
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_users == 0 || --g_users != 0)
        return;
    delete g_instance;
    g_instance = nullptr;
}

CPropertyDatabase& CPropertyDatabase::Instance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance)
        ThrowComError(E_OUTOFMEMORY);
    return *g_instance;
}

std::uint64_t CPropertyDatabase::NextSequence() noexcept { return ++g_sequence; }

// --- The pool -------------------------------------------------------------------------------

std::int32_t CPropertyDatabase::SessionsCreated() const
{
    std::lock_guard<std::mutex> guard(poolLock_);
    return created_;
}

std::unique_ptr<CDbSession> CPropertyDatabase::NewSession()
{
    return Guarded([&] {
        std::unique_ptr<Connection> db =
            firstConnection_ ? std::move(firstConnection_) : std::make_unique<Connection>(connectString_);
        return std::make_unique<CDbSession>(std::move(db));
    });
}

CDbSession* CPropertyDatabase::TakeSession(std::thread::id me)
{
    std::unique_ptr<CDbSession> session;
    if (!free_.empty()) {
        session = std::move(free_.back());
        free_.pop_back();
    } else if (sessionLimit_ == 0 || created_ < sessionLimit_) {
        session = NewSession(); // under the lock, so the count never passes the limit
        ++created_;
    } else {
        return nullptr;
    }
    session->owner = me;
    ++held_[me];
    return session.release();
}

CDbSession* CPropertyDatabase::AcquireSession()
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(poolLock_);
    if (CDbSession* session = TakeSession(me))
        return session;
    // Waiting would be for a session this very thread has to give back first.
    const auto mine = held_.find(me);
    if (mine != held_.end() && mine->second >= sessionLimit_) {
        ThrowComErrorDescription(kSessionWaitFailed,
                                 std::string_view("This thread already holds all " + std::to_string(sessionLimit_) +
                                                  " database sessions that the setting Connections allows"));
    }
    // The clock takes its own lock and then ours when it moves time: attach and detach only
    // without ours held.
    lock.unlock();
    clock_->attach(poolLock_, sessionReturned_);
    const auto leave = [&] {
        if (lock.owns_lock())
            lock.unlock();
        clock_->detach(poolLock_, sessionReturned_);
    };
    try {
        lock.lock();
        const auto deadline = clock_->now() + kSessionWait;
        for (;;) {
            if (CDbSession* session = TakeSession(me)) {
                leave();
                return session;
            }
            if (clock_->now() >= deadline) {
                ThrowComErrorDescription(kSessionWaitFailed,
                                         std::string_view("No database session became free within 30 seconds; the "
                                                          "setting Connections limits the sessions to " +
                                                          std::to_string(sessionLimit_)));
            }
            clock_->waitUntil(lock, sessionReturned_, deadline);
        }
    } catch (...) {
        leave();
        throw;
    }
}

void CPropertyDatabase::ReleaseSession(CDbSession* session) noexcept
{
    if (!session)
        return;
    std::unique_ptr<CDbSession> owned(session);
    if (owned->Db().InTransaction()) {
        try {
            owned->Db().Rollback();
        } catch (...) {
        }
    }
    {
        std::lock_guard<std::mutex> guard(poolLock_);
        const auto mine = held_.find(owned->owner);
        if (mine != held_.end() && --mine->second <= 0)
            held_.erase(mine);
        free_.push_back(std::move(owned));
    }
    sessionReturned_.notify_all();
}

// --- Holders and transactions ----------------------------------------------------------------

CDbSessionHolder::CDbSessionHolder() : db_(&*database_), sequence_(CPropertyDatabase::NextSequence())
{
    session_ = db_->AcquireSession();
    if (!session_)
        ThrowAssertionFailed(E_FAIL, "m_pSession");
}

CDbSessionHolder::~CDbSessionHolder() { ReturnSession(); }

CDbSession& CDbSessionHolder::Session()
{
    if (!session_)
        ThrowAssertionFailed(E_FAIL, "m_pSession");
    return *session_;
}

void CDbSessionHolder::ReturnSession() noexcept
{
    CDbSession* session = session_;
    session_ = nullptr;
    if (session)
        db_->ReleaseSession(session);
}

CDbTransaction::CDbTransaction()
{
    Guarded([&] { Session().Db().Begin(Platform::Db::TransactionMode::Write); });
}

CDbTransaction::~CDbTransaction()
{
    if (!finished_) {
        try {
            Abort();
        } catch (...) {
        }
    }
}

void CDbTransaction::Commit()
{
    Guarded([&] { Session().Db().Commit(); });
    finished_ = true;
    ReturnSession();
    Complete(true);
}

void CDbTransaction::Flush()
{
    Guarded([&] { Session().Db().Flush(); });
}

void CDbTransaction::Abort()
{
    finished_ = true;
    std::exception_ptr failure;
    try {
        Connection& db = Session().Db();
        if (db.InTransaction())
            Guarded([&] { db.Rollback(); });
    } catch (...) {
        failure = std::current_exception();
    }
    ReturnSession();
    Complete(false);
    if (failure)
        std::rethrow_exception(failure);
}

void CDbTransaction::Complete(bool committed) noexcept
{
    if (const OperationCompletion completion = g_completion.load())
        completion(Sequence(), committed);
}

// --- Storage operations -------------------------------------------------------------------------

void CPropertyDatabase::ReadProperty(CDbSessionHolder& holder, std::int32_t update, const Bstr& group,
                                     const Bstr& folder, const Bstr& name, Variant* value)
{
    CDbSession& session = holder.Session();
    Guarded([&] {
        ReadScope scope(session.Db());
        PropertyEntry entry;
        if (session.procedures.OpenPropertyForRead(NameParameter(group), NameParameter(folder), NameParameter(name),
                                                   &entry, update != 0 ? 1 : 0) != 0)
            ThrowStatusNotZero();
        if (entry.count == 0)
            return;
        if (entry.count == 1 && entry.type != kTypeString) {
            const Recordset rows = session.selectLong.Query({entry.propId});
            if (rows.Empty())
                return;
            const std::int32_t stored = rows[0][0].AsInt32();
            *value = entry.type == kTypeBool ? Variant(stored != 0) : Variant(stored);
            return;
        }
        if (entry.count == 1) {
            std::u16string text;
            for (const auto& row : session.selectString.Query({entry.propId}))
                AppendChunk(text, row[0].IsNull() ? std::u16string() : Utf8ToUtf16(row[0].AsText()), row[2].AsInt32());
            *value = Variant(Bstr(std::move(text)));
            return;
        }
        // An array written by an earlier version of the store.
        VARTYPE elementType = VT_EMPTY;
        switch (entry.type) {
        case kTypeString: elementType = VT_BSTR; break;
        case kTypeLong: elementType = VT_I4; break;
        case kTypeBool: elementType = VT_BOOL; break;
        default: ThrowComErrorDescription(E_ABORT, std::string_view("Not supported property type"));
        }
        std::vector<Variant> elements;
        if (elementType == VT_BSTR) {
            std::u16string text;
            bool started = false;
            std::int32_t currentIdx = 0;
            for (const auto& row : session.selectString.Query({entry.propId})) {
                const std::int32_t idx = row[1].AsInt32();
                if (started && idx != currentIdx) {
                    elements.emplace_back(Bstr(std::move(text)));
                    text.clear();
                }
                started = true;
                currentIdx = idx;
                AppendChunk(text, row[0].IsNull() ? std::u16string() : Utf8ToUtf16(row[0].AsText()), row[2].AsInt32());
            }
            if (started)
                elements.emplace_back(Bstr(std::move(text)));
        } else {
            for (const auto& row : session.selectLong.Query({entry.propId})) {
                const std::int32_t stored = row[0].AsInt32();
                if (elementType == VT_BOOL)
                    elements.emplace_back(static_cast<std::int16_t>(stored) != 0);
                else
                    elements.emplace_back(stored);
            }
        }
        const std::size_t size = std::max<std::size_t>(static_cast<std::size_t>(entry.count), elements.size());
        SafeArray array(elementType, static_cast<ULONG>(size), 0);
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const HRESULT hr = array.Put({static_cast<LONG>(i)}, elements[i]);
            if (FAILED(hr))
                ThrowComError(hr);
        }
        *value = Variant::FromArray(std::move(array));
    });
}

void CPropertyDatabase::WriteProperty(CDbTransaction& transaction, const Bstr& group, const Bstr& folder,
                                      const Bstr& name, Variant& value)
{
    CDbSession& session = transaction.Session();
    NormalizePropertyValue(value); // before anything reaches the database
    const char16_t type = StorageType(value);
    Guarded([&] {
        std::int32_t propId = 0;
        // Where the old value rows can go with the first new ones, or be rewritten in place,
        // the procedure leaves them.
        bool removeOld = false;
        if (session.procedures.OpenPropertyForWrite(NameParameter(group), NameParameter(folder), NameParameter(name),
                                                    type, 1, &propId,
                                                    session.replace || session.rewrite ? &removeOld : nullptr) != 0)
            ThrowStatusNotZero();
        if (session.rewrite && removeOld) {
            if (RewriteInPlace(*session.rewrite, propId, type, value))
                return;
            removeOld = false; // the old rows are gone: the new ones are inserted
        }
        // Queues a run of insert; the first one removes the old rows when the procedure left them.
        const auto queue = [&](Command& insert, Command CDbSession::Replacing::*replacing,
                               std::vector<Db::Value> values) {
            if (!removeOld) {
                insert.Queue(values);
                return;
            }
            values.insert(values.begin(), {propId, propId});
            ((*session.replace).*replacing).Queue(values);
            removeOld = false;
        };
        if (type != kTypeString) {
            queue(session.insertLong, &CDbSession::Replacing::insertLong, {propId, std::int32_t{0}, StoredLong(value)});
            return;
        }
        // The chunks go two to a statement, in order; there is always one.
        const std::vector<std::u16string> chunks = SplitChunks(value.Str().View());
        std::int32_t subIdx = 0;
        std::size_t i = 0;
        for (; chunks.size() - i >= 2; i += 2, subIdx += 2) {
            queue(session.insertStrings2, &CDbSession::Replacing::insertStrings2,
                  {propId, std::int32_t{0}, subIdx, static_cast<std::int32_t>(chunks[i].size()), Utf8(chunks[i]),
                   propId, std::int32_t{0}, subIdx + 1, static_cast<std::int32_t>(chunks[i + 1].size()),
                   Utf8(chunks[i + 1])});
        }
        if (i < chunks.size()) {
            queue(session.insertString, &CDbSession::Replacing::insertString,
                  {propId, std::int32_t{0}, subIdx, static_cast<std::int32_t>(chunks[i].size()), Utf8(chunks[i])});
        }
    });
}

void CPropertyDatabase::EraseProperty(CDbSessionHolder& holder, const Bstr& group, const Bstr& folder,
                                      const Bstr& name)
{
    CDbSession& session = holder.Session();
    Guarded([&] {
        if (folder.IsNull() || name.IsNull())
            session.procedures.EraseFolder(NameParameter(group), u"");
        else if (name.Empty())
            session.procedures.EraseFolder(NameParameter(group), NameParameter(folder));
        else
            session.procedures.EraseProperty(NameParameter(group), NameParameter(folder), NameParameter(name));
    });
}

void CPropertyDatabase::EraseGroup(CDbSessionHolder& holder, const Bstr& group)
{
    if (group.IsNull())
        ThrowComError(E_INVALIDARG);
    CDbSession& session = holder.Session();
    Guarded([&] { session.procedures.EraseGroup(NameParameter(group)); });
}

void CPropertyDatabase::ListGroups(CDbSessionHolder& holder, std::vector<Bstr>* names, const Bstr& account)
{
    names->clear();
    CDbSession& session = holder.Session();
    *names = ToBstrs(Guarded([&] {
        ReadScope scope(session.Db());
        return account.IsNull() ? session.procedures.GetGroups()
                                : session.procedures.GetUserGroups(NameParameter(account));
    }));
}

void CPropertyDatabase::ListFolders(CDbSessionHolder& holder, const Bstr& group, std::vector<Bstr>* names)
{
    names->clear();
    CDbSession& session = holder.Session();
    *names = ToBstrs(Guarded([&] {
        ReadScope scope(session.Db());
        return session.procedures.GetFolders(NameParameter(group));
    }));
}

void CPropertyDatabase::ListProperties(CDbSessionHolder& holder, const Bstr& group, const Bstr& folder,
                                       std::vector<Bstr>* names)
{
    names->clear();
    CDbSession& session = holder.Session();
    *names = ToBstrs(Guarded([&] {
        ReadScope scope(session.Db());
        return session.procedures.GetProperties(NameParameter(group), NameParameter(folder));
    }));
}

} // namespace KELvo::ProfileStore
