/*
 * Checks and bookkeeping between callers and the backend that does the work. A connection string's
 * scheme picks the backend; afterwards the public calls forward to an Impl, mostly through two
 * wrappers. Recorded keeps the outcome as the connection's last failure, and Guarded adds the rule
 * that a failed statement spoils the open transaction. Commands and readers reach the same flags
 * through the connection reference in their own Impl, so a failure in one blocks the others until
 * a rollback.
 */
#include "Platform/Db/Backend.h"

#include <type_traits>

namespace Platform::Db {

namespace {

constexpr std::string_view kSqliteScheme = "sqlite:";
constexpr std::string_view kPostgresqlScheme = "postgresql:";

[[noreturn]] void Misuse(const char* what)
{
    throw Error(ErrorKind::Other, what);
}

// Runs an operation, keeping its failure as the connection's last (or clearing that).
template <class F>
auto Recorded(Connection::Impl& c, F&& run)
{
    // The value branch needs a local so that the last failure is cleared only after the run
    // succeeded; a void result cannot be stored, hence the two branches. Exceptions other than
    // Error pass through and leave the earlier record as it was.
    try {
        if constexpr (std::is_void_v<decltype(run())>) {
            run();
            c.lastFailure.reset();
        } else {
            auto result = run();
            c.lastFailure.reset();
            return result;
        }
    } catch (const Error& e) {
        c.lastFailure = e;
        throw;
    }
}

// Runs a statement, marking the open transaction failed when it throws.
template <class F>
auto Guarded(Connection::Impl& c, F&& run)
{
    // The refusal is thrown inside Recorded, so it becomes the last failure in its turn.
    return Recorded(c, [&] {
        if (c.inTransaction && c.failed)
            Misuse("a statement of this transaction failed: it can only be rolled back");
        try {
            return run();
        } catch (...) {
            // Any exception type spoils the transaction, not just Error. Outside a transaction
            // there is nothing to spoil, and the next statement runs normally.
            if (c.inTransaction) c.failed = true;
            throw;
        }
    });
}

} // namespace

// Callers run this before entering Guarded, so a wrong count or a NUL neither spoils the open
// transaction nor changes the last failure.
void CheckParameters(std::size_t expected, const std::vector<Value>& parameters)
{
    if (parameters.size() != expected)
        throw Error(ErrorKind::Other, "the statement has " + std::to_string(expected) + " parameters but " +
                                          std::to_string(parameters.size()) + " values were given");
    for (const Value& v : parameters) {
        if (v.GetType() == Value::Type::Text && v.AsText().find('\0') != std::string::npos)
            Misuse("text values cannot hold a NUL character; store such data as a blob");
    }
}

Connection::Connection(std::string_view connectionString)
{
    if (connectionString.find('\0') != std::string_view::npos)
        throw Error(ErrorKind::ConnectionFailed, "the connection string holds a NUL character");
    if (connectionString.starts_with(kSqliteScheme)) {
        std::string_view path = connectionString.substr(kSqliteScheme.size());
        if (path.empty()) throw Error(ErrorKind::ConnectionFailed, "the connection string \"sqlite:\" names no database file");
        impl_ = OpenSqlite(path);
    } else if (connectionString.starts_with(kPostgresqlScheme)) {
        // A URI goes to libpq whole; the key=value form goes without the scheme.
        std::string_view rest = connectionString.substr(kPostgresqlScheme.size());
        std::string conninfo(rest.starts_with("//") ? connectionString : rest);
        if (rest.empty() || rest == "//")
            throw Error(ErrorKind::ConnectionFailed, "the connection string \"" + std::string(connectionString) + "\" names no database");
        impl_ = OpenPostgresql(conninfo);
    } else {
        // "foo:bar" is reported as the unknown scheme "foo"; a string without a colon gets the
        // message about a missing scheme.
        std::size_t colon = connectionString.find(':');
        throw Error(ErrorKind::ConnectionFailed,
                    colon == std::string_view::npos
                        ? "the connection string has no scheme: it must start with \"sqlite:\" or \"postgresql:\""
                        : "unknown database scheme \"" + std::string(connectionString.substr(0, colon)) +
                              "\": the connection string must start with \"sqlite:\" or \"postgresql:\"");
    }
}

// Commands hold a reference to the Impl, not to the Connection. The Impl stays at its heap address
// when the pointer moves, so prepared and cached commands remain valid.
Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept
{
    // Without this test a self-move would drop the connection's own cached statements.
    if (this == &other) return *this;
    // The cached statements of this connection go before it does.
    cached_.clear();
    impl_ = std::move(other.impl_);
    cached_ = std::move(other.cached_);
    return *this;
}

Connection::~Connection()
{
    // A moved-from connection has no Impl, hence the null test.
    if (impl_ && impl_->inTransaction) {
        try {
            impl_->Rollback();
        } catch (...) {
            // Closing ends the transaction on the database's side anyway.
        }
    }
}

Backend Connection::GetBackend() const
{
    return impl_->GetBackend();
}

Command Connection::Prepare(std::string_view sql)
{
    if (sql.find('\0') != std::string_view::npos) Misuse("the command text holds a NUL character");
    // Preparing counts as a statement: a failure here inside a transaction spoils it.
    return Command(Guarded(*impl_, [&] { return impl_->Prepare(sql); }));
}

Recordset Connection::Query(std::string_view sql, const std::vector<Value>& parameters)
{
    return Prepare(sql).Query(parameters);
}

std::int64_t Connection::Execute(std::string_view sql, const std::vector<Value>& parameters)
{
    return Prepare(sql).Execute(parameters);
}

Command& Connection::Cached(std::string_view sql)
{
    if (auto it = cached_.find(sql); it != cached_.end()) return it->second;
    // When Prepare throws, nothing is added and the next call tries again. The returned reference
    // survives later insertions, since map elements do not move.
    return cached_.emplace(std::string(sql), Prepare(sql)).first->second;
}

void Connection::Begin(TransactionMode mode)
{
    if (impl_->inTransaction) Misuse("a transaction is open already on this connection");
    Recorded(*impl_, [&] { impl_->Begin(mode); });
    // Set only once the backend has begun, so a failed Begin leaves no transaction open.
    impl_->inTransaction = true;
    impl_->failed = false;
    impl_->savepoints = 0;
}

void Connection::Commit()
{
    if (!impl_->inTransaction) Misuse("no transaction is open to commit");
    if (impl_->failed) {
        // Rollback clears the flags, so the connection can begin anew after the throw below. If
        // the rollback itself throws, that error is the one the caller sees.
        Rollback();
        Misuse("the transaction was rolled back: a statement in it failed");
    }
    try {
        Recorded(*impl_, [&] { impl_->Commit(); });
    } catch (...) {
        try {
            // Calls the backend directly, not through Recorded, so the last failure remains the
            // commit's error.
            impl_->Rollback();
        } catch (...) {
            // The commit's own failure is the one to report.
        }
        impl_->inTransaction = false;
        impl_->savepoints = 0;
        throw;
    }
    impl_->inTransaction = false;
    impl_->savepoints = 0;
}

void Connection::Rollback()
{
    if (!impl_->inTransaction) Misuse("no transaction is open to roll back");
    // The flags are cleared before the backend runs, so the transaction counts as closed even when
    // the rollback throws.
    impl_->inTransaction = false;
    impl_->failed = false;
    impl_->savepoints = 0;
    Recorded(*impl_, [&] { impl_->Rollback(); });
}

void Connection::Savepoint()
{
    if (!impl_->inTransaction) Misuse("no transaction is open for a savepoint");
    Guarded(*impl_, [&] { impl_->Savepoint(); });
    ++impl_->savepoints;
}

void Connection::ReleaseSavepoint()
{
    if (!impl_->inTransaction || impl_->savepoints == 0) Misuse("no savepoint is open to release");
    // When this throws, the count is not lowered and the transaction is marked failed. With one
    // savepoint open the count stays 1, so RollbackToSavepoint is still allowed and clears the
    // mark.
    Guarded(*impl_, [&] { impl_->ReleaseSavepoint(); });
    --impl_->savepoints;
}

void Connection::RollbackToSavepoint()
{
    if (!impl_->inTransaction || impl_->savepoints == 0) Misuse("no savepoint is open to roll back to");
    --impl_->savepoints;
    try {
        // Recorded rather than Guarded: Guarded would refuse to run in a failed transaction, which
        // is the very state this call repairs.
        Recorded(*impl_, [&] { impl_->RollbackToSavepoint(); });
    } catch (...) {
        // Whatever the transaction holds now, it is not what the savepoint marked.
        impl_->failed = true;
        throw;
    }
    // Nothing before the mark had failed (the mark could not have been set otherwise).
    impl_->failed = false;
}

const Error* Connection::LastFailure() const
{
    // Points into the connection's own record, which the next recorded operation overwrites or
    // clears; copy the Error to keep it longer.
    return impl_->lastFailure ? &*impl_->lastFailure : nullptr;
}

void Connection::Cancel() noexcept
{
    if (impl_) impl_->Cancel();
}

bool Connection::InTransaction() const
{
    return impl_->inTransaction;
}

void Connection::Flush()
{
    // Outside a transaction Queue runs statements at once, so nothing can be waiting.
    if (!impl_->inTransaction) return;
    Guarded(*impl_, [&] { impl_->Flush(); });
}

void Command::Queue(const std::vector<Value>& parameters, Recordset* rows)
{
    CheckParameters(impl_->ParameterCount(), parameters);
    // The backend may send earlier runs here as well, so a failure thrown by this call can belong
    // to one of them; it spoils the transaction either way.
    Guarded(impl_->connection, [&] {
        if (!impl_->connection.inTransaction) {
            if (rows)
                *rows = impl_->Query(parameters);
            else
                impl_->Execute(parameters);
            return;
        }
        impl_->Queue(parameters, rows);
    });
}

Command::Command(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Command::Command(Command&&) noexcept = default;
Command& Command::operator=(Command&&) noexcept = default;
// Defaulted here, where Impl is a complete type, because unique_ptr must be able to delete it.
Command::~Command() = default;

std::size_t Command::ParameterCount() const
{
    return impl_->ParameterCount();
}

Recordset Command::Query(const std::vector<Value>& parameters)
{
    CheckParameters(impl_->ParameterCount(), parameters);
    return Guarded(impl_->connection, [&] { return impl_->Query(parameters); });
}

std::int64_t Command::Execute(const std::vector<Value>& parameters)
{
    CheckParameters(impl_->ParameterCount(), parameters);
    return Guarded(impl_->connection, [&] { return impl_->Execute(parameters); });
}

RowReader Command::Read(const std::vector<Value>& parameters)
{
    CheckParameters(impl_->ParameterCount(), parameters);
    // Guarded covers only the start of the run; failures while fetching rows are caught by the one
    // in RowReader::Next.
    return RowReader(Guarded(impl_->connection, [&] { return impl_->Read(parameters); }));
}

RowReader::RowReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RowReader::RowReader(RowReader&&) noexcept = default;
RowReader& RowReader::operator=(RowReader&&) noexcept = default;
RowReader::~RowReader() = default;

bool RowReader::Next(Row& row)
{
    // Each fetch is guarded like a statement, so a reader also stops giving rows once another
    // statement has spoiled the transaction.
    return Guarded(impl_->connection, [&] { return impl_->Next(row); });
}

const std::vector<std::string>& RowReader::Columns() const
{
    return impl_->Columns();
}

Transaction::~Transaction()
{
    if (!open_) return;
    try {
        connection_.Rollback();
    } catch (...) {
        // A destructor must not throw; the database ends the transaction when the
        // connection closes.
    }
}

void Transaction::Commit()
{
    // Cleared first because Connection::Commit leaves no transaction open even when it throws; the
    // destructor then has nothing to roll back.
    open_ = false;
    connection_.Commit();
}

void Transaction::Rollback()
{
    // Connection::Rollback likewise closes the transaction before it can fail, so the destructor
    // must not try again.
    open_ = false;
    connection_.Rollback();
}

} // namespace Platform::Db
