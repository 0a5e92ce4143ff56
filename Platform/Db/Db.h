// Database access on the embedded SQLite and on a PostgreSQL server, behind one small
// interface: connections from a connection string, prepared commands with positional
// parameters and typed values, recordsets, read-committed transactions and one error type.
// Procedures the components call are written in C++ over this layer and run with
// RunProcedure; schemas are installed with Platform/Db/Schema.h.
//
//     Platform::Db::Connection db("sqlite:/var/lib/kelvo/config.db");
//     Platform::Db::Command read = db.Prepare("select Props from T where ID = ? and Stamp < ?");
//     Platform::Db::Recordset rs = read.Query({id, std::int32_t{10}});
//     if (!rs.Empty()) text = rs[0]["props"].AsText();
//
// Connection strings:
//   "sqlite:<path>"        a database file (created when missing), in WAL mode with a busy
//                          time-out, so writers in several processes wait for each other
//                          instead of failing at once.
//   "postgresql://..."     a libpq URI; "postgresql:<key=value ...>" passes the key=value
//                          form after the prefix to libpq as it is.
// Anything else (no scheme, an unknown scheme, an empty path) is refused with an Error of
// kind ConnectionFailed whose text says what is wrong.
//
// The SQL is the part common to both backends. Parameters are written "?" and numbered from
// the left; a "?" inside a quoted literal ('...'), a quoted name ("...") or a comment is
// text, not a parameter. Column types: INTEGER (32 bits), BIGINT, DOUBLE PRECISION, TEXT or
// VARCHAR(n), and BYTEA for blobs (SQLite keeps a blob in such a column unchanged).
// Parameter values go to the server untyped and take the type their place in the statement
// calls for, as in SQLite; where nothing gives a type ("SELECT ?"), PostgreSQL reads text.
//
// Transactions run at read committed: a statement never sees another connection's
// uncommitted changes, and sees what was committed before the statement began. On
// PostgreSQL that is the server's READ COMMITTED level. SQLite gives each transaction one
// snapshot, taken at its first read, so inside a transaction reads are also repeatable:
// stronger than read committed, never weaker. A writer's transaction on SQLite starts with
// BEGIN IMMEDIATE, so two writers queue at the start instead of deadlocking when both try
// to upgrade a read lock.
//
// Threads and processes: a Connection and its Commands are used by one thread at a time;
// the one exception is Connection::Cancel, which any thread may call while the connection
// lives. A connection inherited through fork belongs to the parent: the child opens its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace Platform::Db {

// What went wrong, for the caller to map onto its own codes.
enum class ErrorKind {
    ConnectionFailed, // a malformed connection string, an unknown scheme, a server or file that cannot be opened, a lost connection
    Constraint,       // a unique, primary key, foreign key, not-null or check constraint refused a change
    Busy,             // another writer held the database past the time-out, a serialisation failure or a deadlock: worth retrying
    Cancelled,        // Connection::Cancel stopped the statement
    Other,            // SQL errors, type mismatches, misuse
};

// The one exception of the layer. what() is the driver's own description of the failure
// (SQLite's or the server's message) where the driver reported it, else our own text.
// NativeCode and SqlState are the driver's codes, for a caller that shows them to an
// administrator: SQLite gives its extended result code and no SQL state ("HY000", the
// general error); PostgreSQL gives no native code (0) and the server's SQLSTATE. A failure
// the layer finds itself (misuse, a lost round trip) has 0 and "HY000".
class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& description, int nativeCode = 0, std::string sqlState = kGeneralSqlState)
        : std::runtime_error(description), kind_(kind), nativeCode_(nativeCode), sqlState_(std::move(sqlState))
    {
    }
    ErrorKind Kind() const { return kind_; }
    int NativeCode() const { return nativeCode_; }
    const std::string& SqlState() const { return sqlState_; }

    static constexpr const char* kGeneralSqlState = "HY000";

private:
    ErrorKind kind_;
    int nativeCode_;
    std::string sqlState_;
};

// Bytes of a blob.
using Bytes = std::vector<std::uint8_t>;

// A typed value: a parameter or a field. Integers read from a database come back as Int32
// or Int64 depending on the backend and the column; the As accessors convert between them
// when the value fits, so callers ask for the type they mean.
class Value {
public:
    enum class Type { Null, Int32, Int64, Double, Text, Blob };

    Value() = default; // null
    Value(std::nullptr_t) {}
    Value(std::int32_t v) : v_(v) {}
    Value(std::int64_t v) : v_(v) {}
    Value(double v) : v_(v) {}
    // UTF-8 text. A NUL character inside text is refused when the value is bound.
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(Bytes v) : v_(std::move(v)) {}

    Type GetType() const { return static_cast<Type>(v_.index()); }
    bool IsNull() const { return GetType() == Type::Null; }

    // Typed access; a null, a value of another type, or an integer that does not fit throws
    // Error (kind Other). AsInt32 and AsInt64 accept either integer type; AsDouble accepts
    // integers too.
    std::int32_t AsInt32() const;
    std::int64_t AsInt64() const;
    double AsDouble() const;
    const std::string& AsText() const;
    const Bytes& AsBlob() const;

    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::monostate, std::int32_t, std::int64_t, double, std::string, Bytes> v_;
};

// One row of a recordset: fields by position (from 0) or by column name, the name matched
// without regard to ASCII case. An unknown name or a position out of range throws Error.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
        : columns_(std::move(columns)), values_(std::move(values))
    {
    }
    std::size_t Size() const { return values_.size(); }
    const Value& operator[](std::size_t position) const;
    const Value& operator[](int position) const { return (*this)[static_cast<std::size_t>(position)]; }
    const Value& operator[](std::string_view name) const;
    const Value& operator[](const char* name) const { return (*this)[std::string_view(name)]; }
    bool IsNull(std::string_view name) const { return (*this)[name].IsNull(); }

private:
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<Value> values_;
};

// The rows a query returned, all read into memory, in the order the database gave them.
class Recordset {
public:
    Recordset() : columns_(std::make_shared<const std::vector<std::string>>()) {}
    Recordset(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Row> rows)
        : columns_(std::move(columns)), rows_(std::move(rows))
    {
    }
    const std::vector<std::string>& Columns() const { return *columns_; }
    std::size_t Size() const { return rows_.size(); }
    bool Empty() const { return rows_.empty(); }
    const Row& operator[](std::size_t i) const;
    std::vector<Row>::const_iterator begin() const { return rows_.begin(); }
    std::vector<Row>::const_iterator end() const { return rows_.end(); }

private:
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<Row> rows_;
};

// The rows of one run of a query, handed out one at a time as the database produces them
// (SQLite's step, PostgreSQL's single-row mode), so a long result is never held in memory.
// While a reader has rows to give, its connection runs nothing else; it must not outlive
// its command. A reader dropped before its end stops the run (on a server, by cancelling it).
class RowReader {
public:
    RowReader(RowReader&&) noexcept;
    RowReader& operator=(RowReader&&) noexcept;
    ~RowReader();

    // The next row into `row`; false after the last one. A failure of the run throws Error
    // (and spoils the open transaction, as any failed statement does).
    bool Next(Row& row);
    const std::vector<std::string>& Columns() const;

    class Impl;

private:
    friend class Command;
    explicit RowReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

enum class Backend { Sqlite, Postgresql };

enum class TransactionMode {
    Read,  // only reads (SQLite: BEGIN DEFERRED)
    Write, // may write (SQLite: BEGIN IMMEDIATE, taking the write lock at the start)
};

class Connection;

// A prepared statement: one SQL statement, prepared once and run any number of times with
// new parameter values. It must not outlive its connection. Each run passes exactly as many
// values as the statement has "?" (else Error, kind Other).
class Command {
public:
    Command(Command&&) noexcept;
    Command& operator=(Command&&) noexcept;
    ~Command();

    // The number of "?" parameters.
    std::size_t ParameterCount() const;
    // Runs a statement that returns rows.
    Recordset Query(const std::vector<Value>& parameters = {});
    // Runs a statement that returns rows, reading them one at a time.
    RowReader Read(const std::vector<Value>& parameters = {});
    // Runs a statement that changes rows: the number of rows it inserted, updated or deleted
    // (0 for one that changes none, such as CREATE TABLE).
    std::int64_t Execute(const std::vector<Value>& parameters = {});
    // Runs the statement inside the open transaction when its answer can wait: on a server
    // the run is held back and sent with the connection's next round trip (the next Prepare,
    // Query, Execute, Flush or Commit of the connection), together with the other runs held back,
    // in the order they were given; so a transaction's writes and its commit can cost one
    // round trip. SQLite, in the process, runs it at once. A statement that returns rows
    // puts them in *rows, filled when the round trip that carried the run has returned;
    // `rows` and the command must live until then. A failure of the run is thrown by the
    // call that made that round trip and spoils the transaction as any failed statement
    // does; Rollback drops runs still held back. Outside a transaction the run goes at once,
    // as Execute (or Query, with `rows`) would.
    void Queue(const std::vector<Value>& parameters = {}, Recordset* rows = nullptr);

    class Impl;

private:
    friend class Connection;
    explicit Command(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// One open connection to a database. Opening throws Error (kind ConnectionFailed) with the
// driver's description when the string is malformed or the database cannot be reached.
// Closing rolls back a transaction left open.
class Connection {
public:
    explicit Connection(std::string_view connectionString);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    Backend GetBackend() const;

    // Prepares one statement; SQL errors are reported here, as the driver describes them.
    Command Prepare(std::string_view sql);
    // Prepare and run once.
    Recordset Query(std::string_view sql, const std::vector<Value>& parameters = {});
    std::int64_t Execute(std::string_view sql, const std::vector<Value>& parameters = {});
    // The statement prepared at its first use and kept by the connection for its life, for
    // statements of fixed text run often: on a server a run then costs no parse and no
    // deallocation. Each distinct text stays prepared until the connection closes, so texts
    // carrying values (rather than "?") do not belong here.
    Command& Cached(std::string_view sql);

    // Transactions at read committed; prefer Transaction or RunProcedure to these. Begin
    // while a transaction is open, or Commit and Rollback without one, throw Error (Other).
    // A failed Commit leaves no transaction open: its changes are gone. A statement that
    // fails inside a transaction spoils it: later statements throw (kind Other) and Commit
    // rolls back and throws; PostgreSQL works so, and the layer makes SQLite do the same.
    // On a server BEGIN is sent with the transaction's first statement (a transaction that
    // sent none is neither begun nor committed there, and one whose only statement is still
    // held back at Commit is sent as that statement alone, which the server runs all or
    // nothing): at read committed a transaction's reads see what was committed before each
    // statement, not before BEGIN.
    void Begin(TransactionMode mode = TransactionMode::Write);
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // Savepoints in the open transaction, for a part of it that may fail while the rest goes
    // on. Savepoint marks the point; ReleaseSavepoint keeps what was done since the innermost
    // mark; RollbackToSavepoint undoes that and, when a statement since the mark failed,
    // makes the transaction usable again. Savepoints nest; committing or rolling back the
    // transaction ends those still open. Without a transaction, or without an open
    // savepoint, they throw Error (Other); in a spoiled transaction Savepoint and
    // ReleaseSavepoint throw as any statement does. A failed ReleaseSavepoint leaves the
    // savepoint open, to be rolled back to. On a server the mark and the release go with
    // the next round trip; a release sends at once the runs held back since the mark, so a
    // failure among them is thrown by the release, while the mark can still undo it.
    void Savepoint();
    void ReleaseSavepoint();
    void RollbackToSavepoint();
    // Sends the runs held back by Command::Queue now, throwing the failure of the first that
    // failed (which spoils the transaction); nothing when none are held back.
    void Flush();

    // The failure of the last statement, Begin, Commit or Rollback run on this connection;
    // null when it succeeded (or nothing ran yet). A caller that keeps one connection for
    // long asks it whether the server went away (kind ConnectionFailed) and opens a new one.
    const Error* LastFailure() const;

    // Asks the database to stop the statement running on this connection, from any thread
    // (the one call that may come from another thread than the connection's user, as long
    // as the connection is not being destroyed or moved meanwhile). The statement then
    // fails with an Error of kind Cancelled, which spoils an open transaction as any failure
    // does (SQLite rolls a writing transaction back at once). A cancel that finds nothing
    // running is lost: it does not stop the next statement, so a caller that stops a
    // series of statements keeps its own flag as well. Never throws.
    void Cancel() noexcept;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
    // After impl_: the cached statements go before the connection they belong to.
    std::map<std::string, Command, std::less<>> cached_;
};

// A transaction for the life of the object: rolled back when it goes without Commit.
class Transaction {
public:
    explicit Transaction(Connection& connection, TransactionMode mode = TransactionMode::Write)
        : connection_(connection)
    {
        connection_.Begin(mode);
    }
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();
    void Rollback();

private:
    Connection& connection_;
    bool open_ = true;
};

// Runs `body(connection)` in a savepoint of the open transaction and returns what it
// returns. When it throws, what it did is rolled back to the savepoint, the transaction
// stays usable, and the exception is thrown on; when the rollback itself fails (the
// connection is gone, the database ended the transaction), the transaction is spoiled and
// the body's exception still the one thrown.
template <class Body>
auto RunInSavepoint(Connection& connection, Body&& body) -> std::invoke_result_t<Body&, Connection&>
{
    connection.Savepoint();
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&, Connection&>>) {
            body(connection);
            connection.ReleaseSavepoint();
            return;
        } else {
            auto result = body(connection);
            connection.ReleaseSavepoint();
            return result;
        }
    } catch (...) {
        try {
            connection.RollbackToSavepoint();
        } catch (const Error&) {
            // The transaction is spoiled; the body's failure is the one to report.
        }
        throw;
    }
}

// How many times RunProcedure tries a procedure before giving up on a busy database.
constexpr int kProcedureAttempts = 5;

// Runs `procedure(connection)` in a transaction and commits it; returns what the procedure
// returns. When the procedure or the commit fails with a Busy error (a writer held the
// database past the time-out, a serialisation failure or a deadlock), the transaction is
// rolled back and the procedure run again, up to `attempts` times in all; the last error is
// thrown. Any other exception rolls back and is thrown at once. A procedure may therefore
// run more than once: it must do nothing outside the database that cannot be repeated.
template <class Procedure>
auto RunProcedure(Connection& connection, Procedure&& procedure, TransactionMode mode = TransactionMode::Write,
                  int attempts = kProcedureAttempts) -> std::invoke_result_t<Procedure&, Connection&>
{
    for (int attempt = 1;; ++attempt) {
        try {
            Transaction t(connection, mode);
            if constexpr (std::is_void_v<std::invoke_result_t<Procedure&, Connection&>>) {
                procedure(connection);
                t.Commit();
                return;
            } else {
                auto result = procedure(connection);
                t.Commit();
                return result;
            }
        } catch (const Error& e) {
            if (e.Kind() != ErrorKind::Busy || attempt >= attempts) throw;
        }
    }
}

} // namespace Platform::Db
