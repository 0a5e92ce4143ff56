#include "Platform/Registry/Sqlite.h"

#include <sqlite3.h>

#include <new>
#include <unistd.h>

namespace Platform::Registry::Sqlite {

namespace {

constexpr int kBusyTimeoutMs = 10000;

void Check(int rc)
{
    if (rc != SQLITE_OK)
        throw Error{rc};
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
    default:
        return ERROR_BADDB;
    }
}

Statement::~Statement()
{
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

std::int64_t Statement::Int(int col) { return sqlite3_column_int64(s_, col); }

std::string Statement::Text(int col)
{
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}

std::string Statement::Blob(int col)
{
    auto p = static_cast<const char*>(sqlite3_column_blob(s_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col))) : std::string();
}

int Statement::Changes() { return sqlite3_changes(db_); }

Connection::~Connection()
{
    if (IsOpen())
        Close();
}

bool Connection::IsOpen() const { return db_ && pid_ == static_cast<long>(::getpid()); }

void Connection::ForgetInherited()
{
    if (db_ && !IsOpen()) {
        db_ = nullptr;
        statements_.clear();
    }
}

LONG Connection::Open(const std::filesystem::path& file)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return MapError(rc);
    }
    db_ = db;
    pid_ = static_cast<long>(::getpid());
    try {
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=FULL");
    } catch (const Error& e) {
        Close();
        return MapError(e.rc);
    }
    return ERROR_SUCCESS;
}

void Connection::Close()
{
    for (auto& [text, stmt] : statements_)
        sqlite3_finalize(stmt);
    statements_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Connection::Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

void Connection::RollbackQuietly() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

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

LONG Connection::RunTransaction(bool write, const std::function<LONG()>& body, const std::function<void()>& beforeCommit)
{
    try {
        Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
        LONG rc = body();
        if (rc == ERROR_SUCCESS && write) {
            beforeCommit();
            Exec("COMMIT");
        } else {
            Exec("ROLLBACK");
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

} // namespace Platform::Registry::Sqlite
