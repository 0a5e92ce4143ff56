// What each backend implements under Connection and Command, and the bookkeeping of
// transactions both share. Internal to the layer.
#pragma once
#include "Platform/Db/Db.h"

#include <memory>
#include <optional>
#include <string_view>

namespace Platform::Db {

class Connection::Impl {
public:
    virtual ~Impl() = default;
    virtual Backend GetBackend() const = 0;
    virtual std::unique_ptr<Command::Impl> Prepare(std::string_view sql) = 0;
    // Starts a transaction at read committed.
    virtual void Begin(TransactionMode mode) = 0;
    virtual void Commit() = 0;
    // Ends the open transaction without its changes; quiet when the database has ended it
    // already.
    virtual void Rollback() = 0;
    // Sends the runs queued in the open transaction, throwing the first failure; nothing
    // where runs are never held back.
    virtual void Flush() {}
    // Savepoints in the open transaction (Connection::Savepoint and the others); the layer
    // checks that a transaction, and for the last two a savepoint, is open.
    virtual void Savepoint() = 0;
    virtual void ReleaseSavepoint() = 0;
    virtual void RollbackToSavepoint() = 0;
    // Connection::Cancel: thread-safe, never throws.
    virtual void Cancel() noexcept = 0;

    bool inTransaction = false;
    // A statement failed inside the open transaction. PostgreSQL refuses everything but a
    // rollback after that; SQLite would go on, so the layer refuses it on both and code
    // tried on one backend behaves the same on the other.
    bool failed = false;
    // Savepoints open in the transaction.
    int savepoints = 0;
    // What the last operation on the connection threw (Connection::LastFailure).
    std::optional<Error> lastFailure;
};

class Command::Impl {
public:
    explicit Impl(Connection::Impl& connection) : connection(connection) {}
    virtual ~Impl() = default;
    virtual std::size_t ParameterCount() const = 0;
    virtual Recordset Query(const std::vector<Value>& parameters) = 0;
    virtual std::int64_t Execute(const std::vector<Value>& parameters) = 0;
    // A run inside a transaction whose answer can wait (Command::Queue); by default it runs
    // at once.
    virtual void Queue(const std::vector<Value>& parameters, Recordset* rows)
    {
        if (rows)
            *rows = Query(parameters);
        else
            Execute(parameters);
    }

    // A run read one row at a time. Runs still held back go first.
    virtual std::unique_ptr<RowReader::Impl> Read(const std::vector<Value>& parameters) = 0;

    Connection::Impl& connection;
};

class RowReader::Impl {
public:
    explicit Impl(Connection::Impl& connection) : connection(connection) {}
    virtual ~Impl() = default;
    virtual bool Next(Row& row) = 0;
    virtual const std::vector<std::string>& Columns() const = 0;

    Connection::Impl& connection;
};

// The backends, opened from what follows their scheme in the connection string.
std::unique_ptr<Connection::Impl> OpenSqlite(std::string_view path);
std::unique_ptr<Connection::Impl> OpenPostgresql(const std::string& conninfo);

// Throws when a run passes a number of values other than the statement's parameters, or
// text with a NUL character, which neither backend keeps as text.
void CheckParameters(std::size_t expected, const std::vector<Value>& parameters);

} // namespace Platform::Db
