#include "Platform/Registry/Hive.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <new>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Registry {

namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 10000;

struct DbError {
    int rc;
};

std::mutex g_hookMutex;
std::function<void()> g_beforeCommit;

LONG MapSqlite(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_IOERR:
    case SQLITE_FULL:
        return ERROR_CANTWRITE;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_BADDB;
    }
}

// The group that shares the machine hive with the server: KELVO_GROUP, else "kelvo" when it
// exists; -1 keeps the creating process's group.
gid_t ServerGroup()
{
    const char* name = std::getenv("KELVO_GROUP");
    if (!name || !*name)
        name = "kelvo";
    std::vector<char> buf(16384);
    group grp{};
    group* found = nullptr;
    if (getgrnam_r(name, &grp, buf.data(), buf.size(), &found) == 0 && found)
        return found->gr_gid;
    return static_cast<gid_t>(-1);
}

LONG ErrnoToError(int e)
{
    switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_CANTOPEN;
    }
}

// Creates the directory of a hive and the empty file with the hive's permissions, so they
// never exist, even for a moment, with wider ones.
LONG PrepareFile(const std::filesystem::path& file, bool machine)
{
    std::error_code ec;
    auto dir = file.parent_path();
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) == 0) {
        if (machine) {
            gid_t gid = ServerGroup();
            if (gid != static_cast<gid_t>(-1) && ::chown(dir.c_str(), static_cast<uid_t>(-1), gid) != 0) {
                // Not a member of the group: the directory keeps our own group.
            }
            // Set-group-id, so the journal files SQLite adds beside the database get the group too.
            ::chmod(dir.c_str(), 02770);
        }
    } else if (errno != EEXIST) {
        return ErrnoToError(errno);
    }
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (machine) {
            gid_t gid = ServerGroup();
            if (gid != static_cast<gid_t>(-1) && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
                // As above: the file keeps our own group.
            }
            ::fchmod(fd, 0660);
        }
        ::close(fd);
    } else if (errno != EEXIST) {
        return ErrnoToError(errno);
    }
    if (::access(file.c_str(), R_OK | W_OK) != 0)
        return ErrnoToError(errno);
    return ERROR_SUCCESS;
}

class Stmt {
public:
    Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
    ~Stmt()
    {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Bind(int i, std::int64_t v)
    {
        Check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    Stmt& Bind(int i, std::string_view text)
    {
        Check(sqlite3_bind_text64(s_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
        return *this;
    }
    Stmt& BindBlob(int i, std::string_view bytes)
    {
        // A zero-length blob must still be a blob, not NULL.
        Check(sqlite3_bind_blob64(s_, i, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
        return *this;
    }
    // True while rows come.
    bool Step()
    {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw DbError{rc};
    }
    void Run()
    {
        while (Step()) {
        }
    }
    std::int64_t Int(int col) { return sqlite3_column_int64(s_, col); }
    std::string Text(int col)
    {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }
    std::string Blob(int col)
    {
        auto p = static_cast<const char*>(sqlite3_column_blob(s_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }
    int Changes() { return sqlite3_changes(db_); }

private:
    void Check(int rc)
    {
        if (rc != SQLITE_OK)
            throw DbError{rc};
    }
    sqlite3* db_;
    sqlite3_stmt* s_;
};

void Exec(sqlite3* db, const char* sql)
{
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw DbError{rc};
}

} // namespace

// The body of one transaction: cached statements and the key helpers every operation uses.
class Hive::Tx {
public:
    explicit Tx(Hive& hive) : hive_(hive) {}

    Stmt Sql(const char* sql)
    {
        for (auto& [text, stmt] : hive_.statements_)
            if (text == sql)
                return Stmt(hive_.db_, stmt);
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(hive_.db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK)
            throw DbError{rc};
        hive_.statements_.emplace_back(sql, stmt);
        return Stmt(hive_.db_, stmt);
    }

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
    Hive& hive_;
};

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

StoredValue FromUtf16Bytes(DWORD type, std::string_view bytes)
{
    StoredValue v;
    v.type = type;
    std::u16string units;
    if (IsStringType(type) && Text::BytesToUtf16(bytes, units) && Text::Utf16ToUtf8(units, v.data))
        return v;
    v.data.assign(bytes);
    v.raw16 = IsStringType(type);
    return v;
}

std::string ToUtf16Bytes(const StoredValue& v)
{
    if (IsStringType(v.type) && !v.raw16)
        return Text::Utf16ToBytes(Text::Utf8ToUtf16Lossy(v.data));
    return v.data;
}

StoredValue FromUtf8Bytes(DWORD type, std::string_view bytes)
{
    StoredValue v;
    v.type = type;
    v.data.assign(bytes);
    return v;
}

std::string ToUtf8Bytes(const StoredValue& v)
{
    if (IsStringType(v.type) && v.raw16) {
        std::u16string units;
        Text::BytesToUtf16(v.data.substr(0, v.data.size() & ~std::size_t(1)), units);
        return Text::Utf16ToUtf8Lossy(units);
    }
    return v.data;
}

LONG SplitKeyPath(std::string_view path, std::vector<std::string>& parts)
{
    parts.clear();
    if (path.empty())
        return ERROR_SUCCESS;
    if (path.front() == '\\')
        return ERROR_BAD_PATHNAME;
    if (path.back() == '\\')
        path.remove_suffix(1);
    if (path.find('\0') != std::string_view::npos)
        return ERROR_INVALID_PARAMETER;
    if (!Text::IsValidUtf8(path))
        return ERROR_NO_UNICODE_TRANSLATION;
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty())
            return ERROR_BAD_PATHNAME;
        if (Text::Utf16Length(part) > kMaxKeyNameLength)
            return ERROR_INVALID_PARAMETER;
        parts.emplace_back(part);
        if (parts.size() > kMaxKeyDepth)
            return ERROR_INVALID_PARAMETER;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

LONG CheckValueName(std::string_view name)
{
    if (name.find('\0') != std::string_view::npos)
        return ERROR_INVALID_PARAMETER;
    if (!Text::IsValidUtf8(name))
        return ERROR_NO_UNICODE_TRANSLATION;
    if (Text::Utf16Length(name) > kMaxValueNameLength)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

std::uint64_t FileTimeNow()
{
    using namespace std::chrono;
    auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<std::uint64_t>(since1970) + 116444736000000000ULL;
}

Hive::Hive(std::filesystem::path path, bool machine) : path_(std::move(path)), machine_(machine) {}

Hive::~Hive()
{
    // A hive inherited through fork belongs to the parent's connection; leave it alone.
    if (db_ && pid_ == static_cast<long>(::getpid())) {
        for (auto& [text, stmt] : statements_)
            sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }
}

std::filesystem::path Hive::PathOf(RootKey root)
{
    if (root != RootKey::CurrentUser)
        return StateDir() / "registry" / "machine.db";
    std::string userFile = "user-" + std::to_string(::getuid()) + ".db";
    if (StateRootMoved())
        return StateDir() / "registry" / userFile;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "kelvo" / "registry.db";
    const char* home = std::getenv("HOME");
    std::string homeDir;
    if (home && *home == '/') {
        homeDir = home;
    } else {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
            homeDir = found->pw_dir;
    }
    if (homeDir.empty() || homeDir == "/")
        return StateDir() / "registry" / userFile;
    return std::filesystem::path(homeDir) / ".local" / "state" / "kelvo" / "registry.db";
}

LONG Hive::Get(RootKey root, std::shared_ptr<Hive>& out)
{
    // Hives stay open for the life of the process: opening one costs a schema check, and
    // callers commonly take a root, read one value and let go.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<Hive>> open;
    auto path = PathOf(root);
    std::lock_guard lock(mutex);
    auto& slot = open[path.string()];
    if (slot) {
        out = slot;
        return ERROR_SUCCESS;
    }
    std::shared_ptr<Hive> hive(new Hive(path, root != RootKey::CurrentUser));
    {
        std::lock_guard hiveLock(hive->mutex_);
        if (LONG rc = hive->Connect(); rc != ERROR_SUCCESS)
            return rc;
    }
    slot = hive;
    out = std::move(hive);
    return ERROR_SUCCESS;
}

LONG Hive::Connect()
{
    long pid = static_cast<long>(::getpid());
    if (db_ && pid_ == pid)
        return ERROR_SUCCESS;
    if (db_) {
        // A connection inherited through fork must not be used, nor closed, in the child.
        db_ = nullptr;
        statements_.clear();
    }
    if (LONG rc = PrepareFile(path_, machine_); rc != ERROR_SUCCESS)
        return rc;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return MapSqlite(rc);
    }
    try {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        Exec(db, "PRAGMA journal_mode=WAL");
        Exec(db, "PRAGMA synchronous=FULL");
        Exec(db, "BEGIN IMMEDIATE");
        int version = 0;
        {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) != SQLITE_OK)
                throw DbError{sqlite3_errcode(db)};
            if (sqlite3_step(s) == SQLITE_ROW)
                version = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
        }
        if (version > kSchemaVersion) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close_v2(db);
            return ERROR_BADDB;
        }
        if (version < kSchemaVersion) {
            Exec(db, "CREATE TABLE IF NOT EXISTS keys("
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
            Exec(db, insertTop.c_str());
        }
        Exec(db, "COMMIT");
    } catch (const DbError& e) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        return MapSqlite(e.rc);
    }
    db_ = db;
    pid_ = pid;
    return ERROR_SUCCESS;
}

LONG Hive::Read(const std::function<LONG(Tx&)>& body) { return Run(false, body); }
LONG Hive::Write(const std::function<LONG(Tx&)>& body) { return Run(true, body); }

LONG Hive::Run(bool write, const std::function<LONG(Tx&)>& body)
{
    std::lock_guard lock(mutex_);
    if (LONG rc = Connect(); rc != ERROR_SUCCESS)
        return rc;
    try {
        Exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN");
        Tx tx(*this);
        LONG rc = body(tx);
        if (rc == ERROR_SUCCESS && write) {
            std::function<void()> hook;
            {
                std::lock_guard hookLock(g_hookMutex);
                hook = g_beforeCommit;
            }
            if (hook)
                hook();
            Exec(db_, "COMMIT");
        } else {
            Exec(db_, "ROLLBACK");
        }
        return rc;
    } catch (const DbError& e) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return MapSqlite(e.rc);
    } catch (const std::bad_alloc&) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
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
            id = sqlite3_last_insert_rowid(db_);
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
    return Read([&](Tx& tx) -> LONG {
        if (!tx.KeyExists(key))
            return ERROR_KEY_DELETED;
        auto s = tx.Sql("SELECT type, data, raw_utf16 FROM key_values WHERE key_id = ?1 AND name_folded = ?2");
        s.Bind(1, key).Bind(2, Text::FoldName(name));
        if (!s.Step())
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
