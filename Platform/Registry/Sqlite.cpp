/*
 * Wraps an SQLite connection and its prepared statements for the settings store. Below the surface
 * a failed SQLite call is thrown as Error; Open and the functions that run transactions catch it
 * and return a Win32 code through MapError. Statements are cached by their SQL, and a Statement
 * only borrows the cached one, so it must be gone before the same SQL is used again. A transaction
 * is either one RunTransaction call, or BeginOpen, a series of RunInOpenTransaction calls and then
 * CommitOpen or RollbackOpen. A connection belongs to the process that opened it and is dropped
 * unclosed in a forked child.
 */
#include "Platform/Registry/Sqlite.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Platform::Registry::Sqlite {

namespace {

// How long SQLite retries a locked database before it gives SQLITE_BUSY, which callers see as
// ERROR_BUSY.
constexpr int kBusyTimeoutMs = 10000;

void Check(int rc)
{
    if (rc != SQLITE_OK)
        throw Error{rc};
}

// The failures of a connection that could not be set up for writing which still leave the
// file readable: no write access, a full disk.
bool CannotWrite(int rc)
{
    // The low byte is the primary code; extended codes add detail above it. SQLITE_IOERR_READ is
    // 266, and 266 & 0xFF is 10, SQLITE_IOERR.
    switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
        return true;
    default:
        return false;
    }
}

// True when nothing can change the database: it lies on a file system mounted read-only and
// its WAL holds nothing. Only then may it be read as immutable, without the WAL index, which
// cannot be created there when it is missing; elsewhere a writer may still come.
bool IsFrozen(const std::filesystem::path& file)
{
    struct statvfs fs{};
    if (::statvfs(file.c_str(), &fs) != 0 || (fs.f_flag & ST_RDONLY) == 0)
        return false;
    struct stat wal{};
    // No WAL file counts as an empty one. If it cannot be examined for another reason, the answer
    // is no, and the file is opened the ordinary way.
    if (::stat((file.string() + "-wal").c_str(), &wal) != 0)
        return errno == ENOENT;
    return wal.st_size == 0;
}

// The file as a URI that says it will not change.
std::string ImmutableUri(const std::filesystem::path& file)
{
    std::string uri = "file:";
    // Everything outside the plain set is percent-encoded, a space as %20, so that a '?', '#' or
    // '%' in the path is not taken for URI syntax.
    for (unsigned char c : file.string()) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    return uri + "?immutable=1";
}

} // namespace

LONG MapError(int rc)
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
    // Damaged files end here, and so does any other code without a case above.
    default:
        return ERROR_BADDB;
    }
}

Statement::~Statement()
{
    // The statement lives on in the cache. A reset ends its run but keeps the bound values, so
    // these are cleared separately, or the next user could run with old ones.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}

Statement& Statement::Bind(int i, std::int64_t v)
{
    Check(sqlite3_bind_int64(s_, i, v));
    return *this;
}

Statement& Statement::Bind(int i, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before Step.
    Check(sqlite3_bind_text64(s_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::BindBlob(int i, std::string_view bytes)
{
    // A zero-length blob must still be a blob, not NULL.
    Check(sqlite3_bind_blob64(s_, i, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

bool Statement::Step()
{
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw Error{rc};
}

void Statement::Run()
{
    while (Step()) {
    }
}

// Ask before reading the column in another type; after a conversion SQLite no longer defines the
// answer.
bool Statement::IsNull(int col) { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

std::int64_t Statement::Int(int col) { return sqlite3_column_int64(s_, col); }

std::string Statement::Text(int col)
{
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    // The length is asked after the text, so it counts the UTF-8 form, and it keeps text with a
    // NUL inside whole.
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}

std::string Statement::Blob(int col)
{
    auto p = static_cast<const char*>(sqlite3_column_blob(s_, col));
    // SQLite gives a null pointer for an empty blob as well as for NULL; both come back empty, and
    // IsNull tells them apart.
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}

int Statement::Changes() { return sqlite3_changes(db_); }

Connection::~Connection()
{
    if (IsOpen())
        Close();
}

// After a fork the child holds the same pointer but has another pid. SQLite connections must not
// be used across a fork, so there it counts as not open.
bool Connection::IsOpen() const { return db_ && pid_ == static_cast<long>(::getpid()); }

void Connection::ForgetInherited()
{
    // Forgets the handle without closing it or finalizing its statements, since either would use
    // the parent's connection from the child.
    if (db_ && !IsOpen()) {
        db_ = nullptr;
        statements_.clear();
        readOnly_ = false;
    }
}

int Connection::OpenAs(const std::string& name, int flags)
{
    sqlite3* db = nullptr;
    // With NOMUTEX SQLite does not serialize calls on this connection, so only one thread may use
    // it at a time.
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still hands out a handle that has to be released; for a null one
        // the call does nothing.
        sqlite3_close_v2(db);
        return rc;
    }
    db_ = db;
    pid_ = static_cast<long>(::getpid());
    readOnly_ = (flags & SQLITE_OPEN_READONLY) != 0;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return SQLITE_OK;
}

LONG Connection::Open(const std::filesystem::path& file)
{
    // SQLite itself falls back to reading when the file cannot be opened for writing; such a
    // connection is opened again below as what it is.
    int rc = OpenAs(file.string(), SQLITE_OPEN_READWRITE);
    if (rc == SQLITE_OK && !sqlite3_db_readonly(db_, "main")) {
        try {
            int persist = 1;
            // Keeps the WAL files when the last connection closes, so that a later reader without
            // the right to create files can still open the database.
            Check(sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist));
            Exec("PRAGMA journal_mode=WAL");
            // In WAL mode this syncs the log at each commit, so a committed change survives a
            // power loss.
            Exec("PRAGMA synchronous=FULL");
            // Also cuts the kept WAL to nothing when the last connection closes.
            Exec("PRAGMA journal_size_limit=4194304");
            return ERROR_SUCCESS;
        } catch (const Error& e) {
            rc = e.rc;
        }
    }
    if (db_)
        Close();
    // rc is still SQLITE_OK when the file opened but only for reading. Errors such as a busy or
    // damaged database are reported and not hidden behind a read-only connection.
    if (rc != SQLITE_OK && !CannotWrite(rc))
        return MapError(rc);
    rc = IsFrozen(file) ? OpenAs(ImmutableUri(file), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)
                        : OpenAs(file.string(), SQLITE_OPEN_READONLY);
    return rc == SQLITE_OK ? ERROR_SUCCESS : MapError(rc);
}

void Connection::Close()
{
    // sqlite3_close_v2 keeps the connection alive in the background while statements remain, so
    // they are finalized first.
    for (auto& [text, stmt] : statements_)
        sqlite3_finalize(stmt);
    statements_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    readOnly_ = false;
}

void Connection::Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

void Connection::Step(const char* sql) { Sql(sql).Run(); }

void Connection::RollbackQuietly()
{
    // Without its cached statement (no memory to prepare one) it is run as plain text.
    try {
        Sql("ROLLBACK").Run();
    } catch (const Error&) {
        // Some errors, a full disk for example, make SQLite roll back by itself. ROLLBACK then
        // fails for lack of a transaction, and autocommit being on shows that nothing is left to
        // do.
        if (sqlite3_get_autocommit(db_) == 0)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    } catch (const std::bad_alloc&) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

Statement Connection::Sql(const char* sql)
{
    for (auto& [text, stmt] : statements_)
        if (text == sql)
            return Statement(db_, stmt);
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr));
    statements_.emplace_back(sql, stmt);
    return Statement(db_, stmt);
}

std::int64_t Connection::LastInsertRowid() { return sqlite3_last_insert_rowid(db_); }

int Connection::UserVersion()
{
    int version = 0;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) != SQLITE_OK)
        throw Error{sqlite3_errcode(db_)};
    if (sqlite3_step(s) == SQLITE_ROW)
        version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return version;
}

// Commits only when a writing body returns ERROR_SUCCESS. A reading one ends in ROLLBACK either
// way, as it has nothing to keep.
LONG Connection::RunTransaction(bool write, const std::function<LONG()>& body, const std::function<void()>& beforeCommit)
{
    try {
        // IMMEDIATE takes the write lock at the start, so waiting for another writer happens
        // before the body has read anything that could go stale.
        Step(write ? "BEGIN IMMEDIATE" : "BEGIN");
        LONG rc = body();
        if (rc == ERROR_SUCCESS && write) {
            // Runs inside the transaction: what it writes is committed with the body's changes,
            // and if it throws, both are undone.
            beforeCommit();
            Step("COMMIT");
        } else {
            Step("ROLLBACK");
        }
        return rc;
    } catch (const Error& e) {
        RollbackQuietly();
        return MapError(e.rc);
    } catch (const std::bad_alloc&) {
        RollbackQuietly();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LONG Connection::RunStatement(const std::function<LONG()>& body)
{
    try {
        return body();
    } catch (const Error& e) {
        return MapError(e.rc);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Leaves the transaction open on success; CommitOpen or RollbackOpen has to end it.
LONG Connection::BeginOpen()
{
    try {
        Step("BEGIN IMMEDIATE");
        return ERROR_SUCCESS;
    } catch (const Error& e) {
        return MapError(e.rc);
    }
}

LONG Connection::RunInOpenTransaction(bool write, const std::function<LONG()>& body, bool& lost)
{
    lost = false;
    // Takes back what the failed operation did; when even that fails, the whole transaction
    // goes, and the scope learns it through `lost`.
    auto undo = [&] {
        if (write && sqlite3_get_autocommit(db_) == 0 &&
            sqlite3_exec(db_, "ROLLBACK TO operation; RELEASE operation", nullptr, nullptr, nullptr) != SQLITE_OK)
            RollbackQuietly();
        // Autocommit is on only when no transaction is open, so this tells whether the outer one
        // is gone.
        lost = sqlite3_get_autocommit(db_) != 0;
    };
    try {
        // The savepoint confines a failure to one operation: if the second of three fails, the
        // first and third can still be committed.
        if (write)
            Step("SAVEPOINT operation");
        LONG rc = body();
        if (write) {
            // ROLLBACK TO undoes the changes but leaves the savepoint in place, so the RELEASE
            // below is needed in both cases.
            if (rc != ERROR_SUCCESS)
                Step("ROLLBACK TO operation");
            Step("RELEASE operation");
        }
        return rc;
    } catch (const Error& e) {
        undo();
        return MapError(e.rc);
    } catch (const std::bad_alloc&) {
        undo();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LONG Connection::CommitOpen(const std::function<void()>& beforeCommit)
{
    try {
        beforeCommit();
        Step("COMMIT");
        return ERROR_SUCCESS;
    } catch (const Error& e) {
        // A failed COMMIT can leave the transaction open, still holding the write lock.
        RollbackQuietly();
        return MapError(e.rc);
    } catch (const std::bad_alloc&) {
        RollbackQuietly();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

void Connection::RollbackOpen()
{
    // Does nothing when the connection is closed or the transaction has already ended.
    if (db_ && sqlite3_get_autocommit(db_) == 0)
        RollbackQuietly();
}

} // namespace Platform::Registry::Sqlite
