#include "Platform/Registry/Hive.h"

#include "Platform/Registry/HiveFile.h"
#include "Platform/Registry/Text.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <shared_mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Registry {

namespace {

constexpr int kSchemaVersion = 1;

std::mutex g_hookMutex;
std::function<void()> g_beforeCommit;

void RunBeforeCommitHook()
{
    std::function<void()> hook;
    {
        std::lock_guard hookLock(g_hookMutex);
        hook = g_beforeCommit;
    }
    if (hook)
        hook();
}

// The write scopes the calling thread has open, one entry per hive: how deeply they are
// nested and, once something went wrong, the result every later operation and the commit give.
struct OpenScope {
    const Hive* hive;
    int depth;
    LONG error;
    std::uint64_t* stamp; // the hive's write count, counted as begun; ended with the scope
};
thread_local std::vector<OpenScope> t_scopes;

OpenScope* ScopeOf(const Hive* hive)
{
    for (OpenScope& scope : t_scopes)
        if (scope.hive == hive)
            return &scope;
    return nullptr;
}

} // namespace

// The body of one transaction: the connection's statements and the key helpers every
// operation uses.
class Hive::Tx {
public:
    explicit Tx(Sqlite::Connection& db) : db_(db) {}

    Sqlite::Statement Sql(const char* sql) { return db_.Sql(sql); }

    bool KeyExists(std::int64_t id)
    {
        auto s = Sql("SELECT 1 FROM keys WHERE id = ?1");
        s.Bind(1, id);
        return s.Step();
    }

    // 0 when there is no such child.
    std::int64_t Child(std::int64_t parent, std::string_view name)
    {
        auto s = Sql("SELECT id FROM keys WHERE parent = ?1 AND name_folded = ?2");
        s.Bind(1, parent).Bind(2, Text::FoldName(name));
        return s.Step() ? s.Int(0) : 0;
    }

    LONG Walk(std::int64_t from, const std::vector<std::string>& parts, std::int64_t& id)
    {
        if (!KeyExists(from))
            return ERROR_KEY_DELETED;
        id = from;
        for (const auto& part : parts) {
            id = Child(id, part);
            if (!id)
                return ERROR_FILE_NOT_FOUND;
        }
        return ERROR_SUCCESS;
    }

    // Last-write times only move forward, by at least one tick per write, so every write is
    // seen even when the clock has not advanced since the one before.
    void Touch(std::int64_t id)
    {
        auto s = Sql("UPDATE keys SET last_write = max(?2, last_write + 1) WHERE id = ?1");
        s.Bind(1, id).Bind(2, static_cast<std::int64_t>(FileTimeNow()));
        s.Run();
    }

    std::int64_t Parent(std::int64_t id)
    {
        auto s = Sql("SELECT parent FROM keys WHERE id = ?1");
        s.Bind(1, id);
        return s.Step() ? s.Int(0) : 0;
    }

    bool HasChildren(std::int64_t id)
    {
        auto s = Sql("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        s.Bind(1, id);
        return s.Step();
    }

    // Removes the key's values and every key below it; with `self` the key too.
    void Remove(std::int64_t id, bool self)
    {
        {
            auto s = Sql("WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                         "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
                         "DELETE FROM key_values WHERE key_id IN (SELECT id FROM sub)");
            s.Bind(1, id);
            s.Run();
        }
        {
            auto s = Sql("WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                         "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
                         "DELETE FROM keys WHERE id IN (SELECT id FROM sub) AND (?2 OR id <> ?1)");
            s.Bind(1, id).Bind(2, std::int64_t(self ? 1 : 0));
            s.Run();
        }
    }

private:
    Sqlite::Connection& db_;
};

std::uint64_t FileTimeNow()
{
    using namespace std::chrono;
    auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<std::uint64_t>(since1970) + 116444736000000000ULL;
}

Hive::Hive(std::filesystem::path path, bool machine) : path_(std::move(path)), machine_(machine) {}

std::uint64_t* Hive::Stamp(bool writable)
{
    std::uint64_t* stamp = stamp_.load(std::memory_order_acquire);
    if (stamp && !writable)
        return stamp;
    std::lock_guard g(stampLock_);
    stamp = stamp_.load(std::memory_order_relaxed);
    if (stamp && (stampWritable_ || !writable))
        return stamp;
    // What there is when no better mapping can be made: never a read-only one for a writer.
    const auto kept = [&] { return writable && !stampWritable_ ? nullptr : stamp; };
    const std::string file = path_.string() + "-stamp";
    // Owned and permitted as the database itself, as SQLite makes its -wal and -shm files:
    // whoever may write the database may count in it.
    struct stat db {};
    const bool dbKnown = ::stat(path_.c_str(), &db) == 0;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    bool rw = fd >= 0;
    if (rw) {
        if (dbKnown) {
            if (::geteuid() == 0)
                (void)::fchown(fd, db.st_uid, db.st_gid);
            (void)::fchmod(fd, db.st_mode & 0666);
        }
        struct stat st {};
        // Extending zero-fills; two processes extending at once agree.
        if (::fstat(fd, &st) != 0 || (st.st_size < 16 && ::ftruncate(fd, 16) != 0)) {
            ::close(fd);
            return kept();
        }
    } else if (!writable) {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_size < 16)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return kept();
    // Relied on only when everyone who may write the database may count in the stamp too: a
    // writer that could not would leave readers with a value it changed.
    struct stat own {};
    const bool trusted = dbKnown && ::fstat(fd, &own) == 0 && own.st_uid == db.st_uid && own.st_gid == db.st_gid &&
                         (db.st_mode & 0222 & ~own.st_mode) == 0;
    void* map = ::mmap(nullptr, 16, rw ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return kept();
    // A read-only mapping replaced by a writable one stays mapped: readers may hold it.
    stamp = static_cast<std::uint64_t*>(map);
    stampWritable_ = rw;
    stampTrusted_.store(trusted, std::memory_order_relaxed);
    stamp_.store(stamp, std::memory_order_release);
    return rw || !writable ? stamp : nullptr;
}

bool Hive::ChangeStamp(std::uint64_t& out)
{
    std::uint64_t* stamp = Stamp(false);
    if (!stamp || !stampTrusted_.load(std::memory_order_relaxed))
        return false;
    // Ended first: begun only grows and is never below ended, so the two equal means no write
    // was under way when ended was read.
    const std::uint64_t ended = __atomic_load_n(&stamp[1], __ATOMIC_SEQ_CST);
    const std::uint64_t begun = __atomic_load_n(&stamp[0], __ATOMIC_SEQ_CST);
    if (begun != ended)
        return false;
    out = ended;
    return true;
}

// One write counted: begun before it starts, ended once its commit or rollback has returned.
class Hive::StampedWrite {
public:
    explicit StampedWrite(Hive& hive) : stamp_(hive.Stamp(true))
    {
        if (stamp_)
            __atomic_fetch_add(&stamp_[0], 1, __ATOMIC_SEQ_CST);
    }
    ~StampedWrite()
    {
        if (stamp_)
            __atomic_fetch_add(&stamp_[1], 1, __ATOMIC_SEQ_CST);
    }
    StampedWrite(const StampedWrite&) = delete;
    StampedWrite& operator=(const StampedWrite&) = delete;
    std::uint64_t* Release() { return std::exchange(stamp_, nullptr); }

private:
    std::uint64_t* stamp_;
};

LONG Hive::Get(RootKey root, std::shared_ptr<Hive>& out)
{
    // Hives stay open for the life of the process: opening one costs a schema check, and
    // callers commonly take a root, read one value and let go.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<Hive>> open;
    auto path = HiveFilePath(root);
    std::lock_guard lock(mutex);
    auto& slot = open[path.string()];
    if (slot) {
        out = slot;
        return ERROR_SUCCESS;
    }
    std::shared_ptr<Hive> hive(new Hive(path, root != RootKey::CurrentUser));
    {
        std::lock_guard hiveLock(hive->lock_);
        if (LONG rc = hive->Connect(); rc != ERROR_SUCCESS)
            return rc;
    }
    slot = hive;
    out = std::move(hive);
    return ERROR_SUCCESS;
}

LONG Hive::Connect()
{
    db_.ForgetInherited();
    if (db_.IsOpen())
        return ERROR_SUCCESS;
    if (LONG rc = PrepareHiveFile(path_, machine_); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = db_.Open(path_); rc != ERROR_SUCCESS)
        return rc;
    try {
        // Read first: a hive that is set up needs no write, so a store this process may only
        // read still serves reads.
        int version = db_.UserVersion();
        if (version < kSchemaVersion) {
            db_.Exec("BEGIN IMMEDIATE");
            // Another process may have set it up meanwhile.
            version = db_.UserVersion();
            if (version < kSchemaVersion) {
                CreateSchema();
                version = kSchemaVersion;
            }
            db_.Exec("COMMIT");
        }
        if (version > kSchemaVersion) {
            db_.Close();
            return ERROR_BADDB;
        }
    } catch (const Sqlite::Error& e) {
        db_.RollbackQuietly();
        db_.Close();
        return Sqlite::MapError(e.rc);
    } catch (...) {
        // Never left open half set up: the next operation starts again.
        db_.RollbackQuietly();
        db_.Close();
        throw;
    }
    return ERROR_SUCCESS;
}

void Hive::CreateSchema()
{
    db_.Exec("CREATE TABLE IF NOT EXISTS keys("
             " id INTEGER PRIMARY KEY AUTOINCREMENT,"
             " parent INTEGER,"
             " name TEXT NOT NULL,"
             " name_folded TEXT NOT NULL,"
             " depth INTEGER NOT NULL,"
             " last_write INTEGER NOT NULL);"
             "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, name_folded);"
             "CREATE TABLE IF NOT EXISTS key_values("
             " id INTEGER PRIMARY KEY,"
             " key_id INTEGER NOT NULL,"
             " name TEXT NOT NULL,"
             " name_folded TEXT NOT NULL,"
             " type INTEGER NOT NULL,"
             " data BLOB NOT NULL,"
             " raw_utf16 INTEGER NOT NULL DEFAULT 0);"
             "CREATE UNIQUE INDEX IF NOT EXISTS key_values_by_name ON key_values(key_id, name_folded);"
             "PRAGMA user_version = 1;");
    std::string insertTop = "INSERT INTO keys(id, parent, name, name_folded, depth, last_write) "
                            "SELECT 1, NULL, '', '', 0, " +
                            std::to_string(FileTimeNow()) + " WHERE NOT EXISTS (SELECT 1 FROM keys WHERE id = 1)";
    db_.Exec(insertTop.c_str());
}

LONG Hive::ReadOne(const std::function<LONG(Tx&)>& body) { return Run(Mode::ReadOne, body); }
LONG Hive::Read(const std::function<LONG(Tx&)>& body) { return Run(Mode::Read, body); }
LONG Hive::Write(const std::function<LONG(Tx&)>& body) { return Run(Mode::Write, body); }

LONG Hive::Run(Mode mode, const std::function<LONG(Tx&)>& body)
{
    const bool write = mode == Mode::Write;
    // Inside a scope of this thread the hive's lock is already held and its transaction open.
    if (OpenScope* scope = ScopeOf(this)) {
        if (scope->error != ERROR_SUCCESS)
            return scope->error;
        Tx tx(db_);
        bool lost = false;
        const LONG rc = db_.RunInOpenTransaction(write, [&] { return body(tx); }, lost);
        if (lost)
            scope->error = rc;
        return rc;
    }
    if (!write) {
        LONG rc = ERROR_SUCCESS;
        if (ReadBeside(mode, body, rc))
            return rc;
    }
    std::lock_guard lock(lock_);
    // A connection that could only read when it was opened is opened again for a write, which
    // succeeds once the store can be written again and else fails as a write to it does.
    if (write && db_.IsOpen() && db_.ReadOnly())
        db_.Close();
    if (LONG rc = Connect(); rc != ERROR_SUCCESS)
        return rc;
    Tx tx(db_);
    if (mode == Mode::ReadOne)
        return db_.RunStatement([&] { return body(tx); });
    if (!write)
        return db_.RunTransaction(false, [&] { return body(tx); }, RunBeforeCommitHook);
    StampedWrite counted(*this);
    return db_.RunTransaction(true, [&] { return body(tx); }, RunBeforeCommitHook);
}

Hive::Lock::Lock()
{
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rw_, &attr);
    pthread_rwlockattr_destroy(&attr);
}

Hive::Lock::~Lock() { pthread_rwlock_destroy(&rw_); }
void Hive::Lock::lock() { pthread_rwlock_wrlock(&rw_); }
void Hive::Lock::unlock() { pthread_rwlock_unlock(&rw_); }
void Hive::Lock::lock_shared() { pthread_rwlock_rdlock(&rw_); }
void Hive::Lock::unlock_shared() { pthread_rwlock_unlock(&rw_); }

namespace {
// Reader connections a hive keeps for later reads.
constexpr std::size_t kKeptReaders = 16;
} // namespace

bool Hive::ReadBeside(Mode mode, const std::function<LONG(Tx&)>& body, LONG& rc)
{
    std::shared_lock shared(lock_);
    // The main connection opens the file and sets it up; until it is open, reads go its way.
    if (!db_.IsOpen() || db_.ReadOnly())
        return false;
    std::unique_ptr<Sqlite::Connection> reader;
    {
        std::lock_guard g(readersLock_);
        while (!readers_.empty() && !reader) {
            reader = std::move(readers_.back());
            readers_.pop_back();
            // One inherited through fork is the parent's: dropped unclosed.
            if (!reader->IsOpen()) {
                reader->ForgetInherited();
                reader.reset();
            }
        }
    }
    if (!reader) {
        reader = std::make_unique<Sqlite::Connection>();
        if (reader->Open(path_) != ERROR_SUCCESS)
            return false;
    }
    Tx tx(*reader);
    rc = mode == Mode::ReadOne ? reader->RunStatement([&] { return body(tx); })
                               : reader->RunTransaction(false, [&] { return body(tx); }, nullptr);
    std::lock_guard g(readersLock_);
    if (readers_.size() < kKeptReaders)
        readers_.push_back(std::move(reader));
    return true;
}

LONG Hive::BeginScope()
{
    if (OpenScope* scope = ScopeOf(this)) {
        ++scope->depth;
        return scope->error;
    }
    // Held until the outermost scope ends: the other threads of the process wait for the hive
    // as they wait for any operation of it.
    lock_.lock();
    LONG rc = ERROR_SUCCESS;
    if (db_.IsOpen() && db_.ReadOnly())
        db_.Close();
    rc = Connect();
    StampedWrite counted(*this);
    if (rc == ERROR_SUCCESS)
        rc = db_.BeginOpen();
    try {
        t_scopes.push_back({this, 1, rc, nullptr});
    } catch (...) {
        db_.RollbackOpen();
        lock_.unlock();
        throw;
    }
    // Ended when the scope ends.
    t_scopes.back().stamp = counted.Release();
    return rc;
}

LONG Hive::EndScope(bool commit)
{
    OpenScope* scope = ScopeOf(this);
    if (!scope)
        return ERROR_INVALID_HANDLE;
    if (scope->depth > 1) {
        --scope->depth;
        // An inner scope left without commit takes the whole with it: its writes are part of
        // the outer transaction and cannot be told apart any more.
        if (!commit && scope->error == ERROR_SUCCESS)
            scope->error = ERROR_OPERATION_ABORTED;
        return scope->error;
    }
    // The scope ends here whatever happens below, a throwing before-commit hook included.
    struct Finish {
        Hive& hive;
        OpenScope* scope;
        ~Finish()
        {
            hive.db_.RollbackOpen();
            if (scope->stamp)
                __atomic_fetch_add(&scope->stamp[1], 1, __ATOMIC_SEQ_CST);
            t_scopes.erase(t_scopes.begin() + (scope - t_scopes.data()));
            hive.lock_.unlock();
        }
    } finish{*this, scope};
    LONG rc = scope->error;
    if (rc == ERROR_SUCCESS && !commit)
        rc = ERROR_OPERATION_ABORTED;
    if (rc == ERROR_SUCCESS)
        rc = db_.CommitOpen(RunBeforeCommitHook);
    return rc;
}

LONG Hive::RootId(RootKey root, std::int64_t& id)
{
    id = 1;
    if (root != RootKey::ClassesRoot)
        return ERROR_SUCCESS;
    static const std::vector<std::string> classes{"SOFTWARE", "Classes"};
    if (OpenPath(1, classes, id) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    bool created = false;
    return CreatePath(1, classes, id, created);
}

LONG Hive::OpenPath(std::int64_t from, const std::vector<std::string>& parts, std::int64_t& id)
{
    return Read([&](Tx& tx) { return tx.Walk(from, parts, id); });
}

LONG Hive::CreatePath(std::int64_t from, const std::vector<std::string>& parts, std::int64_t& id, bool& created)
{
    created = false;
    // A key that exists is only opened: no write, so it works on a store that can only be read.
    if (LONG rc = OpenPath(from, parts, id); rc != ERROR_FILE_NOT_FOUND)
        return rc;
    return Write([&](Tx& tx) -> LONG {
        created = false;
        if (!tx.KeyExists(from))
            return ERROR_KEY_DELETED;
        std::int64_t depth;
        {
            auto s = tx.Sql("SELECT depth FROM keys WHERE id = ?1");
            s.Bind(1, from);
            s.Step();
            depth = s.Int(0);
        }
        id = from;
        for (const auto& part : parts) {
            ++depth;
            std::int64_t child = tx.Child(id, part);
            if (child) {
                id = child;
                created = false;
                continue;
            }
            if (depth > static_cast<std::int64_t>(kMaxKeyDepth))
                return ERROR_INVALID_PARAMETER;
            {
                auto s = tx.Sql("INSERT INTO keys(parent, name, name_folded, depth, last_write) VALUES(?1, ?2, ?3, ?4, ?5)");
                s.Bind(1, id).Bind(2, part).Bind(3, Text::FoldName(part)).Bind(4, depth);
                s.Bind(5, static_cast<std::int64_t>(FileTimeNow()));
                s.Run();
            }
            tx.Touch(id);
            id = db_.LastInsertRowid();
            created = true;
        }
        return ERROR_SUCCESS;
    });
}

LONG Hive::DeleteKey(std::int64_t from, const std::vector<std::string>& parts, bool recursive)
{
    return Write([&](Tx& tx) -> LONG {
        std::int64_t id;
        if (LONG rc = tx.Walk(from, parts, id); rc != ERROR_SUCCESS)
            return rc;
        std::int64_t parent = tx.Parent(id);
        if (!parent)
            return ERROR_ACCESS_DENIED; // the top of a hive stays
        if (!recursive && tx.HasChildren(id))
            return ERROR_ACCESS_DENIED;
        tx.Remove(id, true);
        tx.Touch(parent);
        return ERROR_SUCCESS;
    });
}

LONG Hive::DeleteContents(std::int64_t key)
{
    return Write([&](Tx& tx) -> LONG {
        if (!tx.KeyExists(key))
            return ERROR_KEY_DELETED;
        tx.Remove(key, false);
        tx.Touch(key);
        return ERROR_SUCCESS;
    });
}

LONG Hive::GetValue(std::int64_t key, std::string_view name, StoredValue& out)
{
    // The key and its value in one statement, so that both are seen in one state of the
    // store without a transaction around them: no row, no key; a row without a type, no value.
    return ReadOne([&](Tx& tx) -> LONG {
        auto s = tx.Sql("SELECT v.type, v.data, v.raw_utf16 FROM keys k LEFT JOIN key_values v "
                        "ON v.key_id = k.id AND v.name_folded = ?2 WHERE k.id = ?1");
        s.Bind(1, key).Bind(2, Text::FoldName(name));
        if (!s.Step())
            return ERROR_KEY_DELETED;
        if (s.IsNull(0))
            return ERROR_FILE_NOT_FOUND;
        out.type = static_cast<DWORD>(s.Int(0));
        out.data = s.Blob(1);
        out.raw16 = s.Int(2) != 0;
        return ERROR_SUCCESS;
    });
}

LONG Hive::SetValue(std::int64_t key, std::string_view name, const StoredValue& value)
{
    return Write([&](Tx& tx) -> LONG {
        if (!tx.KeyExists(key))
            return ERROR_KEY_DELETED;
        auto s = tx.Sql("INSERT INTO key_values(key_id, name, name_folded, type, data, raw_utf16) "
                        "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(key_id, name_folded) DO UPDATE SET "
                        "type = excluded.type, data = excluded.data, raw_utf16 = excluded.raw_utf16");
        s.Bind(1, key).Bind(2, name).Bind(3, Text::FoldName(name)).Bind(4, static_cast<std::int64_t>(value.type));
        s.BindBlob(5, value.data).Bind(6, std::int64_t(value.raw16 ? 1 : 0));
        s.Run();
        tx.Touch(key);
        return ERROR_SUCCESS;
    });
}

LONG Hive::QueryOrCreate(std::int64_t key, std::string_view name, const std::function<bool(const StoredValue&)>& accept,
                         const StoredValue& def, StoredValue& out)
{
    // A value that is there and of the right kind is only read, as above; the write below
    // looks again, so two processes creating the default at once still agree.
    StoredValue found;
    const LONG rc = GetValue(key, name, found);
    if (rc == ERROR_SUCCESS && accept(found)) {
        out = std::move(found);
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return rc;
    return Write([&](Tx& tx) -> LONG {
        if (!tx.KeyExists(key))
            return ERROR_KEY_DELETED;
        {
            auto s = tx.Sql("SELECT type, data, raw_utf16 FROM key_values WHERE key_id = ?1 AND name_folded = ?2");
            s.Bind(1, key).Bind(2, Text::FoldName(name));
            if (s.Step()) {
                StoredValue found{static_cast<DWORD>(s.Int(0)), s.Blob(1), s.Int(2) != 0};
                if (accept(found)) {
                    out = std::move(found);
                    return ERROR_SUCCESS;
                }
            }
        }
        auto s = tx.Sql("INSERT INTO key_values(key_id, name, name_folded, type, data, raw_utf16) "
                        "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(key_id, name_folded) DO UPDATE SET "
                        "type = excluded.type, data = excluded.data, raw_utf16 = excluded.raw_utf16");
        s.Bind(1, key).Bind(2, name).Bind(3, Text::FoldName(name)).Bind(4, static_cast<std::int64_t>(def.type));
        s.BindBlob(5, def.data).Bind(6, std::int64_t(def.raw16 ? 1 : 0));
        s.Run();
        tx.Touch(key);
        out = def;
        return ERROR_SUCCESS;
    });
}

LONG Hive::DeleteValue(std::int64_t key, std::string_view name)
{
    return Write([&](Tx& tx) -> LONG {
        if (!tx.KeyExists(key))
            return ERROR_KEY_DELETED;
        auto s = tx.Sql("DELETE FROM key_values WHERE key_id = ?1 AND name_folded = ?2");
        s.Bind(1, key).Bind(2, Text::FoldName(name));
        s.Run();
        if (s.Changes() == 0)
            return ERROR_FILE_NOT_FOUND;
        tx.Touch(key);
        return ERROR_SUCCESS;
    });
}

LONG Hive::EnumKey(std::int64_t key, DWORD index, std::string& name, std::uint64_t* lastWrite)
{
    return Read([&](Tx& tx) -> LONG {
        if (!tx.KeyExists(key))
            return ERROR_KEY_DELETED;
        auto s = tx.Sql("SELECT name, last_write FROM keys WHERE parent = ?1 ORDER BY name_folded LIMIT 1 OFFSET ?2");
        s.Bind(1, key).Bind(2, static_cast<std::int64_t>(index));
        if (!s.Step())
            return ERROR_NO_MORE_ITEMS;
        name = s.Text(0);
        if (lastWrite)
            *lastWrite = static_cast<std::uint64_t>(s.Int(1));
        return ERROR_SUCCESS;
    });
}

LONG Hive::EnumValue(std::int64_t key, DWORD index, std::string& name, StoredValue* value)
{
    return Read([&](Tx& tx) -> LONG {
        if (!tx.KeyExists(key))
            return ERROR_KEY_DELETED;
        auto s = tx.Sql("SELECT name, type, data, raw_utf16 FROM key_values WHERE key_id = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
        s.Bind(1, key).Bind(2, static_cast<std::int64_t>(index));
        if (!s.Step())
            return ERROR_NO_MORE_ITEMS;
        name = s.Text(0);
        if (value) {
            value->type = static_cast<DWORD>(s.Int(1));
            value->data = s.Blob(2);
            value->raw16 = s.Int(3) != 0;
        }
        return ERROR_SUCCESS;
    });
}

LONG Hive::SubKeyNames(std::int64_t key, std::vector<std::string>& names)
{
    names.clear();
    return Read([&](Tx& tx) -> LONG {
        if (!tx.KeyExists(key))
            return ERROR_KEY_DELETED;
        auto s = tx.Sql("SELECT name FROM keys WHERE parent = ?1 ORDER BY name_folded");
        s.Bind(1, key);
        while (s.Step())
            names.push_back(s.Text(0));
        return ERROR_SUCCESS;
    });
}

LONG Hive::ValueNames(std::int64_t key, std::vector<std::string>& names)
{
    names.clear();
    return Read([&](Tx& tx) -> LONG {
        if (!tx.KeyExists(key))
            return ERROR_KEY_DELETED;
        auto s = tx.Sql("SELECT name FROM key_values WHERE key_id = ?1 ORDER BY id");
        s.Bind(1, key);
        while (s.Step())
            names.push_back(s.Text(0));
        return ERROR_SUCCESS;
    });
}

LONG Hive::ReadTree(std::int64_t key, std::vector<StoredTreeKey>& tree)
{
    tree.clear();
    return Read([&](Tx& tx) -> LONG {
        if (!tx.KeyExists(key))
            return ERROR_KEY_DELETED;
        // Depth first without recursion (trees go 512 levels deep): the keys still to read,
        // the next on top, so subkeys are pushed in reverse order.
        std::vector<std::pair<std::int64_t, std::vector<std::string>>> pending{{key, {}}};
        while (!pending.empty()) {
            auto [id, path] = std::move(pending.back());
            pending.pop_back();
            StoredTreeKey& entry = tree.emplace_back();
            {
                auto s = tx.Sql("SELECT name, type, data, raw_utf16 FROM key_values WHERE key_id = ?1 ORDER BY id");
                s.Bind(1, id);
                while (s.Step()) {
                    StoredValue v{static_cast<DWORD>(s.Int(1)), s.Blob(2), s.Int(3) != 0};
                    entry.values.emplace_back(s.Text(0), std::move(v));
                }
            }
            std::vector<std::pair<std::int64_t, std::string>> children;
            {
                auto s = tx.Sql("SELECT id, name FROM keys WHERE parent = ?1 ORDER BY name_folded");
                s.Bind(1, id);
                while (s.Step())
                    children.emplace_back(s.Int(0), s.Text(1));
            }
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                std::vector<std::string> childPath = path;
                childPath.push_back(std::move(child->second));
                pending.emplace_back(child->first, std::move(childPath));
            }
            entry.path = std::move(path);
        }
        return ERROR_SUCCESS;
    });
}

LONG Hive::Info(std::int64_t key, KeyInfo& info)
{
    info = KeyInfo{};
    return Read([&](Tx& tx) -> LONG {
        {
            auto s = tx.Sql("SELECT last_write FROM keys WHERE id = ?1");
            s.Bind(1, key);
            if (!s.Step())
                return ERROR_KEY_DELETED;
            info.lastWrite = static_cast<std::uint64_t>(s.Int(0));
        }
        {
            auto s = tx.Sql("SELECT name FROM keys WHERE parent = ?1");
            s.Bind(1, key);
            while (s.Step()) {
                ++info.subKeys;
                info.maxSubKeyLen = std::max<DWORD>(info.maxSubKeyLen, static_cast<DWORD>(Text::Utf16Length(s.Text(0))));
            }
        }
        {
            auto s = tx.Sql("SELECT name, type, data, raw_utf16 FROM key_values WHERE key_id = ?1");
            s.Bind(1, key);
            while (s.Step()) {
                ++info.values;
                info.maxValueNameLen =
                    std::max<DWORD>(info.maxValueNameLen, static_cast<DWORD>(Text::Utf16Length(s.Text(0))));
                StoredValue v{static_cast<DWORD>(s.Int(1)), s.Blob(2), s.Int(3) != 0};
                std::size_t size = IsStringType(v.type) && !v.raw16 ? 2 * Text::Utf16Length(v.data) : v.data.size();
                info.maxValueLen = std::max<DWORD>(info.maxValueLen, static_cast<DWORD>(size));
            }
        }
        return ERROR_SUCCESS;
    });
}

namespace TestHooks {
void SetBeforeCommit(std::function<void()> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_beforeCommit = std::move(hook);
}
} // namespace TestHooks

} // namespace Platform::Registry
