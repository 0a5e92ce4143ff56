// The embedded backend: one SQLite database file per connection string.
#include "Platform/Db/Backend.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include <unistd.h>

namespace Platform::Db {

namespace {

// How long a statement waits for another connection's write lock before it fails Busy.
constexpr int kBusyTimeoutMs = 60000;

ErrorKind KindOf(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorKind::Busy;
    case SQLITE_CONSTRAINT: return ErrorKind::Constraint;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB: return ErrorKind::ConnectionFailed;
    case SQLITE_INTERRUPT: return ErrorKind::Cancelled;
    default: return ErrorKind::Other;
    }
}

// Set by Connection::Cancel until the next statement starts: a statement waiting for
// another connection's lock gives up then, as a running one does at sqlite3_interrupt.
using CancelFlag = std::atomic<bool>;

[[noreturn]] void Fail(sqlite3* db, int rc, const CancelFlag* cancelled = nullptr)
{
    if (cancelled && *cancelled && (rc & 0xff) == SQLITE_BUSY)
        throw Error(ErrorKind::Cancelled, sqlite3_errstr(SQLITE_INTERRUPT), SQLITE_INTERRUPT);
    // The connection is opened with extended result codes, so rc is the extended one.
    throw Error(KindOf(rc), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
}

// The busy time-out of sqlite3_busy_timeout, waiting in the same steps, that ends early
// when the connection is cancelled.
int WaitForLock(void* flag, int count)
{
    static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int kSteps = static_cast<int>(std::size(kDelaysMs));
    if (*static_cast<const CancelFlag*>(flag)) return 0;
    int waited = 0;
    for (int i = 0; i < std::min(count, kSteps); ++i) waited += kDelaysMs[i];
    if (count >= kSteps) waited += (count - kSteps) * kDelaysMs[kSteps - 1];
    if (waited >= kBusyTimeoutMs) return 0;
    const int delay = count < kSteps ? kDelaysMs[count] : kDelaysMs[kSteps - 1];
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(delay, kBusyTimeoutMs - waited)));
    return 1;
}

class SqliteConnection;

class SqliteCommand final : public Command::Impl {
public:
    SqliteCommand(Connection::Impl& c, sqlite3* db, sqlite3_stmt* s, CancelFlag& cancelled)
        : Command::Impl(c), db_(db), s_(s), cancelled_(cancelled)
    {
    }
    ~SqliteCommand() override { sqlite3_finalize(s_); }

    std::size_t ParameterCount() const override { return static_cast<std::size_t>(sqlite3_bind_parameter_count(s_)); }

    Recordset Query(const std::vector<Value>& parameters) override
    {
        Run run(*this, parameters);
        int n = sqlite3_column_count(s_);
        auto columns = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < n; ++i) columns->emplace_back(sqlite3_column_name(s_, i));
        std::vector<Row> rows;
        while (run.Step()) {
            std::vector<Value> values;
            values.reserve(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) values.push_back(Field(i));
            rows.emplace_back(columns, std::move(values));
        }
        return Recordset(std::move(columns), std::move(rows));
    }

    std::int64_t Execute(const std::vector<Value>& parameters) override
    {
        sqlite3_int64 before = sqlite3_total_changes64(db_);
        Run run(*this, parameters);
        while (run.Step()) {
        }
        // A statement that changes no row (DDL, a select) leaves the count of the last
        // change in place: report none.
        return sqlite3_total_changes64(db_) == before ? 0 : sqlite3_changes64(db_);
    }

    std::unique_ptr<RowReader::Impl> Read(const std::vector<Value>& parameters) override;

private:
    friend class SqliteRowReader;
    // One run of the statement: bound on the way in, reset and unbound on the way out so
    // the next run starts fresh whatever happened.
    class Run {
    public:
        Run(SqliteCommand& c, const std::vector<Value>& parameters) : c_(c)
        {
            c_.cancelled_ = false; // a cancel before the statement starts is lost, as SQLite loses it
            for (std::size_t i = 0; i < parameters.size(); ++i) c_.Bind(static_cast<int>(i + 1), parameters[i]);
        }
        ~Run()
        {
            sqlite3_reset(c_.s_);
            sqlite3_clear_bindings(c_.s_);
        }
        bool Step()
        {
            int rc = sqlite3_step(c_.s_);
            if (rc == SQLITE_ROW) return true;
            if (rc == SQLITE_DONE) return false;
            Fail(c_.db_, rc, &c_.cancelled_);
        }

    private:
        SqliteCommand& c_;
    };

    void Bind(int i, const Value& v)
    {
        int rc = SQLITE_OK;
        switch (v.GetType()) {
        case Value::Type::Null: rc = sqlite3_bind_null(s_, i); break;
        case Value::Type::Int32:
        case Value::Type::Int64: rc = sqlite3_bind_int64(s_, i, v.AsInt64()); break;
        case Value::Type::Double: rc = sqlite3_bind_double(s_, i, v.AsDouble()); break;
        case Value::Type::Text: {
            const std::string& t = v.AsText();
            rc = sqlite3_bind_text64(s_, i, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case Value::Type::Blob: {
            // A null pointer would bind NULL: an empty blob needs an address too.
            static const std::uint8_t empty = 0;
            const Bytes& b = v.AsBlob();
            rc = sqlite3_bind_blob64(s_, i, b.empty() ? &empty : b.data(), b.size(), SQLITE_TRANSIENT);
            break;
        }
        }
        if (rc != SQLITE_OK) Fail(db_, rc);
    }

    Value Field(int i)
    {
        switch (sqlite3_column_type(s_, i)) {
        case SQLITE_INTEGER: return Value(static_cast<std::int64_t>(sqlite3_column_int64(s_, i)));
        case SQLITE_FLOAT: return Value(sqlite3_column_double(s_, i));
        case SQLITE_TEXT: {
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
            int n = sqlite3_column_bytes(s_, i);
            if (!p) Fail(db_, sqlite3_errcode(db_));
            return Value(std::string(p, static_cast<std::size_t>(n)));
        }
        case SQLITE_BLOB: {
            auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, i));
            int n = sqlite3_column_bytes(s_, i);
            if (!p && n > 0) Fail(db_, sqlite3_errcode(db_));
            return Value(p ? Bytes(p, p + n) : Bytes());
        }
        default: return Value();
        }
    }

    sqlite3* db_;
    sqlite3_stmt* s_;
    CancelFlag& cancelled_;
};

class SqliteRowReader final : public RowReader::Impl {
public:
    SqliteRowReader(SqliteCommand& c, const std::vector<Value>& parameters)
        : RowReader::Impl(c.connection), c_(c), run_(c, parameters), columns_(std::make_shared<std::vector<std::string>>())
    {
        const int n = sqlite3_column_count(c_.s_);
        for (int i = 0; i < n; ++i) columns_->emplace_back(sqlite3_column_name(c_.s_, i));
    }
    bool Next(Row& row) override
    {
        if (done_ || !run_.Step()) {
            done_ = true;
            return false;
        }
        std::vector<Value> values;
        values.reserve(columns_->size());
        for (std::size_t i = 0; i < columns_->size(); ++i) values.push_back(c_.Field(static_cast<int>(i)));
        row = Row(columns_, std::move(values));
        return true;
    }
    const std::vector<std::string>& Columns() const override { return *columns_; }

private:
    SqliteCommand& c_;
    SqliteCommand::Run run_;
    std::shared_ptr<std::vector<std::string>> columns_;
    bool done_ = false;
};

std::unique_ptr<RowReader::Impl> SqliteCommand::Read(const std::vector<Value>& parameters)
{
    return std::make_unique<SqliteRowReader>(*this, parameters);
}

class SqliteConnection final : public Connection::Impl {
public:
    explicit SqliteConnection(const std::string& path) : pid_(::getpid())
    {
        int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE,
                                 nullptr);
        if (rc != SQLITE_OK) {
            std::string text = std::string(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)) + ": " + path;
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw Error(ErrorKind::ConnectionFailed, text, rc);
        }
        try {
            sqlite3_busy_handler(db_, WaitForLock, &cancelled_);
            // WAL lets readers go on while one writer writes, in every process; foreign keys
            // are checked as the server checks them.
            Exec("PRAGMA journal_mode=WAL");
            Exec("PRAGMA foreign_keys=ON");
        } catch (const Error& e) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw Error(ErrorKind::ConnectionFailed, e.what() + std::string(": ") + path, e.NativeCode());
        }
    }

    ~SqliteConnection() override
    {
        // A connection inherited through fork belongs to the parent: closing it here would
        // drop the parent's file locks.
        if (::getpid() == pid_) sqlite3_close_v2(db_);
    }

    Backend GetBackend() const override { return Backend::Sqlite; }

    std::unique_ptr<Command::Impl> Prepare(std::string_view sql) override
    {
        sqlite3_stmt* s = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, &tail);
        if (rc != SQLITE_OK) Fail(db_, rc);
        if (!s) throw Error(ErrorKind::Other, "the command holds no statement");
        auto command = std::make_unique<SqliteCommand>(*this, db_, s, cancelled_);
        // What follows the statement must be nothing but spaces and comments.
        std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
        sqlite3_stmt* extra = nullptr;
        rc = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &extra, nullptr);
        sqlite3_finalize(extra);
        if (rc != SQLITE_OK || extra) throw Error(ErrorKind::Other, "a command holds one statement only");
        return command;
    }

    void Begin(TransactionMode mode) override { Exec(mode == TransactionMode::Write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); }
    void Commit() override { Exec("COMMIT"); }
    void Rollback() override
    {
        // Some failures (a full disk, an interrupted write) end the transaction on their own.
        if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
    }
    void Savepoint() override { Exec("SAVEPOINT kelvo_savepoint"); }
    void ReleaseSavepoint() override { Exec("RELEASE kelvo_savepoint"); }
    void RollbackToSavepoint() override
    {
        // Some failures (a full disk, an interrupted write) roll the whole transaction back;
        // its savepoints went with it.
        if (sqlite3_get_autocommit(db_))
            throw Error(ErrorKind::Other, "the database rolled the transaction back: its savepoint is gone");
        // Rolling back to a savepoint keeps it open: the release ends it.
        Exec("ROLLBACK TO kelvo_savepoint");
        Exec("RELEASE kelvo_savepoint");
    }
    // sqlite3_interrupt may be called from any thread while the handle is open.
    void Cancel() noexcept override
    {
        cancelled_ = true;
        sqlite3_interrupt(db_);
    }

private:
    void Exec(const char* sql)
    {
        cancelled_ = false;
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) Fail(db_, rc, &cancelled_);
    }

    sqlite3* db_ = nullptr;
    CancelFlag cancelled_{false};
    pid_t pid_;
};

} // namespace

std::unique_ptr<Connection::Impl> OpenSqlite(std::string_view path)
{
    return std::make_unique<SqliteConnection>(std::string(path));
}

} // namespace Platform::Db
