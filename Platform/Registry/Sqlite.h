// The store's thin layer over SQLite: a connection with its cached statements, transactions,
// and the mapping of SQLite failures onto the store's results. Internal to the store.
//
// Failures inside a transaction are thrown as Sqlite::Error and turned into a result where
// the transaction ends, so the operations of a hive read as straight-line code.
#pragma once
#include "Platform/Registry/Types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Platform::Registry::Sqlite {

// A failed SQLite call and its result code.
struct Error {
    int rc;
};

// The store's result for an SQLite result code.
LONG MapError(int rc);

// A cached statement in use. It is reset and its bindings cleared when this goes, so the
// next user finds it fresh. Binding and stepping throw Error on failure.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, std::int64_t v);
    Statement& Bind(int i, std::string_view text);
    Statement& BindBlob(int i, std::string_view bytes);
    // True while rows come.
    bool Step();
    void Run();
    bool IsNull(int col);
    std::int64_t Int(int col);
    std::string Text(int col);
    std::string Blob(int col);
    // Rows changed by the last statement of the connection.
    int Changes();

private:
    sqlite3* db_;
    sqlite3_stmt* s_;
};

// One connection to a database file. A connection inherited through fork belongs to the
// parent: the child must neither use nor close it (SQLite's locks are per process), so it
// opens its own.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // True when this process has the connection open.
    bool IsOpen() const;
    // Drops, without closing, a connection this process inherited through fork.
    void ForgetInherited();

    // Opens an existing file with the store's busy time-out. For reading and writing when
    // this process can write it: WAL mode, full syncs, and the WAL and its index kept (empty)
    // when the last connection closes, so that a process that cannot create files beside the
    // database (a read-only folder, a full disk) still finds them and can read. Else for
    // reading only: see ReadOnly().
    LONG Open(const std::filesystem::path& file);
    void Close();
    // True when the open connection can only read; its writes fail with ERROR_ACCESS_DENIED.
    bool ReadOnly() const { return readOnly_; }

    // Runs SQL without results.
    void Exec(const char* sql);
    // Runs one statement without results through its cached prepared form (the transaction
    // statements, run at every operation, are not parsed again each time).
    void Step(const char* sql);
    // Ends the open transaction without its changes where a failure is already being
    // reported; a failure here adds nothing to it.
    void RollbackQuietly();

    // The prepared statement for `sql`, kept until the connection closes. Statements are
    // found by the address of their text, so pass literals.
    Statement Sql(const char* sql);
    std::int64_t LastInsertRowid();
    // The schema version the database carries (0 for a new one).
    int UserVersion();

    // Runs `body` in one transaction (BEGIN IMMEDIATE for a writer, so writers queue at the
    // start instead of failing to upgrade a read lock later). A writer whose body succeeds
    // calls `beforeCommit` and commits; anything else rolls back. SQLite failures and
    // exhausted memory become the result.
    LONG RunTransaction(bool write, const std::function<LONG()>& body, const std::function<void()>& beforeCommit);

    // Runs `body`, a read made of one statement, without a transaction of its own: SQLite
    // reads a single statement from one state of the database, so the BEGIN and ROLLBACK
    // around it would add nothing. Failures become the result as in RunTransaction.
    LONG RunStatement(const std::function<LONG()>& body);

    // A write transaction held open across several operations (a write scope): begun with
    // BEGIN IMMEDIATE, each operation inside it runs through RunInOpenTransaction, and it ends
    // with CommitOpen or RollbackOpen.
    LONG BeginOpen();
    // A writer runs under a savepoint, so an operation that fails takes back only its own
    // changes, as it would on its own. A failure that ended the whole transaction (SQLite
    // rolls back by itself on some I/O errors) sets `lost`.
    LONG RunInOpenTransaction(bool write, const std::function<LONG()>& body, bool& lost);
    LONG CommitOpen(const std::function<void()>& beforeCommit);
    void RollbackOpen();

private:
    int OpenAs(const std::string& name, int flags);

    sqlite3* db_ = nullptr;
    long pid_ = 0;
    bool readOnly_ = false;
    std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
};

} // namespace Platform::Registry::Sqlite
