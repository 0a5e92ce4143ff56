// The server backend over libpq. Statements are prepared on the server under names of their
// own; values go as text (blobs as bytes) and the server gives each parameter the type its
// place in the statement calls for, as SQLite does; fields come back typed by their columns.
//
// Round trips: BEGIN is not sent on its own but queued, and queued runs (Command::Queue)
// wait with it; the next call that needs an answer sends them all, then its own statement,
// in one pipeline (libpq's pipeline mode) and reads every answer in one go. At read
// committed a transaction takes its snapshot at its first statement, not at BEGIN, so what
// the statements see is the same as when each went on its own. A transaction whose only
// statement is still queued at its commit sends that statement without BEGIN and COMMIT.
#include "Platform/Db/Backend.h"
#include "Platform/Db/Placeholders.h"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <unistd.h>

namespace Platform::Db {

namespace {

// Column types of the catalogue that come back as numbers or bytes; the rest is text.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string Trimmed(const char* text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

ErrorKind KindOf(std::string_view state)
{
    if (state.starts_with("23")) return ErrorKind::Constraint;
    // query_canceled: a cancel request (Connection::Cancel) or a statement time-out.
    if (state == "57014") return ErrorKind::Cancelled;
    // Serialisation failure, deadlock, lock not available.
    if (state == "40001" || state == "40P01" || state == "55P03") return ErrorKind::Busy;
    // Connection exceptions, the server shutting down.
    if (state.starts_with("08") || state.starts_with("57P")) return ErrorKind::ConnectionFailed;
    return ErrorKind::Other;
}

template <class T>
T Number(std::string_view s)
{
    T v{};
    if constexpr (std::is_floating_point_v<T>) {
        if (s == "NaN") return NAN;
        if (s == "Infinity") return INFINITY;
        if (s == "-Infinity") return -INFINITY;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        throw Error(ErrorKind::Other, "the server sent \"" + std::string(s) + "\" for a number");
    return v;
}

Value Field(const PGresult* r, int row, int i)
{
    if (PQgetisnull(r, row, i)) return Value();
    const char* text = PQgetvalue(r, row, i);
    std::string_view s(text, static_cast<std::size_t>(PQgetlength(r, row, i)));
    switch (PQftype(r, i)) {
    case kBool: return Value(std::int32_t{s == "t" ? 1 : 0});
    case kInt2:
    case kInt4: return Value(Number<std::int32_t>(s));
    case kInt8:
    case kOid: return Value(Number<std::int64_t>(s));
    case kFloat4:
    case kFloat8:
    case kNumeric: return Value(Number<double>(s));
    case kBytea: {
        std::size_t n = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
        if (!bytes) throw Error(ErrorKind::Other, "out of memory reading a blob");
        Bytes b(bytes, bytes + n);
        PQfreemem(bytes);
        return Value(std::move(b));
    }
    default: return Value(std::string(s));
    }
}

Recordset RowsOf(const PGresult* r)
{
    int n = PQnfields(r);
    auto columns = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < n; ++i) columns->emplace_back(PQfname(r, i));
    std::vector<Row> rows;
    int count = PQntuples(r);
    rows.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) values.push_back(Field(r, row, i));
        rows.emplace_back(columns, std::move(values));
    }
    return Recordset(std::move(columns), std::move(rows));
}

std::string DoubleText(double d)
{
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, end);
}

// Parameter values in libpq's form; they point into the values given, which must outlive
// the object.
struct BoundValues {
    explicit BoundValues(const std::vector<Value>& parameters)
        : texts(parameters.size()), values(parameters.size()), lengths(parameters.size()), formats(parameters.size())
    {
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const Value& v = parameters[i];
            switch (v.GetType()) {
            case Value::Type::Null: values[i] = nullptr; continue;
            case Value::Type::Int32:
            case Value::Type::Int64: texts[i] = std::to_string(v.AsInt64()); break;
            case Value::Type::Double: texts[i] = DoubleText(v.AsDouble()); break;
            case Value::Type::Text: values[i] = v.AsText().c_str(); continue;
            case Value::Type::Blob: {
                static const char empty = 0;
                const Bytes& b = v.AsBlob();
                values[i] = b.empty() ? &empty : reinterpret_cast<const char*>(b.data());
                lengths[i] = static_cast<int>(b.size());
                formats[i] = 1;
                continue;
            }
            }
            values[i] = texts[i].c_str();
        }
    }
    int Count() const { return static_cast<int>(values.size()); }

    std::vector<std::string> texts;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
};

// One run of a prepared statement to send.
struct Run {
    std::string statement; // the prepared statement's name
    std::vector<Value> parameters;
    Recordset* rows = nullptr; // where a queued run's rows go
};

// BEGIN and COMMIT are prepared once per connection under these names, so a transaction
// costs the server no parsing of them.
constexpr char kBegin[] = "kelvo_begin";
constexpr char kCommit[] = "kelvo_commit";
// Savepoints reuse one name: the server finds the most recent savepoint of a name, which is
// the innermost one open.
constexpr char kSavepoint[] = "kelvo_savepoint";
constexpr char kRelease[] = "kelvo_release";

class PostgresqlCommand;

class PostgresqlConnection final : public Connection::Impl {
public:
    explicit PostgresqlConnection(const std::string& conninfo) : pid_(::getpid())
    {
        // Defaults first, so that what the string itself says wins: text is UTF-8, and a
        // server that does not answer fails the open instead of hanging it.
        const char* keys[] = {"connect_timeout", "client_encoding", "dbname", nullptr};
        const char* values[] = {"15", "UTF8", conninfo.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (!conn_) throw Error(ErrorKind::ConnectionFailed, "out of memory opening a PostgreSQL connection");
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string text = Trimmed(PQerrorMessage(conn_));
            PQfinish(conn_);
            conn_ = nullptr;
            throw Error(ErrorKind::ConnectionFailed, text.empty() ? "cannot connect to the PostgreSQL server" : text);
        }
        // Notices (such as "already exists, skipping") are not errors and must not reach stderr.
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
        try {
            // Statements outside BEGIN (and a transaction of one statement, sent alone) run
            // at read committed too, whatever the server's default.
            Exec("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED");
            Check(PQprepare(conn_, kBegin, "BEGIN ISOLATION LEVEL READ COMMITTED", 0, nullptr));
            Check(PQprepare(conn_, kCommit, "COMMIT", 0, nullptr));
            Check(PQprepare(conn_, kSavepoint, "SAVEPOINT kelvo_savepoint", 0, nullptr));
            Check(PQprepare(conn_, kRelease, "RELEASE SAVEPOINT kelvo_savepoint", 0, nullptr));
        } catch (const Error& e) {
            PQfinish(conn_);
            conn_ = nullptr;
            throw Error(ErrorKind::ConnectionFailed, e.what(), 0, e.SqlState());
        }
        // Made once, here: PQcancel on it is safe from any thread, PQgetCancel is not.
        cancel_ = PQgetCancel(conn_);
    }

    ~PostgresqlConnection() override
    {
        // A connection inherited through fork belongs to the parent: closing it here would
        // end the parent's session on the server.
        if (cancel_) PQfreeCancel(cancel_);
        if (::getpid() == pid_) PQfinish(conn_);
    }

    Backend GetBackend() const override { return Backend::Postgresql; }

    void Cancel() noexcept override
    {
        if (!cancel_) return;
        char error[256];
        PQcancel(cancel_, error, sizeof error); // a request that fails leaves the statement to finish
    }

    std::unique_ptr<Command::Impl> Prepare(std::string_view sql) override;

    // BEGIN waits for the transaction's first statement.
    void Begin(TransactionMode) override
    {
        marks_.clear();
        queued_.push_back(Run{kBegin, {}, nullptr});
    }
    void Commit() override
    {
        marks_.clear();
        // A transaction that sent nothing has nothing to commit.
        if (queued_.size() == 1 && queued_.front().statement == kBegin) {
            queued_.clear();
            return;
        }
        // A transaction of one statement not yet sent is that statement alone: the server
        // runs a statement outside BEGIN as a transaction of its own, all or nothing, at
        // the session's read committed level, and skips two statements' work.
        if (queued_.size() == 2 && queued_.front().statement == kBegin) {
            Run only = std::move(queued_.back());
            queued_.clear();
            Recordset* rows = only.rows;
            Result r = RoundTrip(std::move(only));
            if (rows) *rows = RowsOf(r.get());
            return;
        }
        Result r = RoundTrip(Run{kCommit, {}, nullptr});
        // A transaction the server has given up answers COMMIT with ROLLBACK.
        if (std::string_view(PQcmdStatus(r.get())) == "ROLLBACK")
            throw Error(ErrorKind::Other, "the server rolled the transaction back instead of committing it");
    }
    void Rollback() override
    {
        // What is still queued never reached the server (BEGIN included, when it is there).
        marks_.clear();
        queued_.clear();
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE) Exec("ROLLBACK");
    }
    void Flush() override
    {
        if (queued_.empty() || (queued_.size() == 1 && queued_.front().statement == kBegin)) return;
        RoundTrip(std::nullopt);
    }

    // A mark waits for the next round trip, unless runs of the caller wait already: they are
    // sent first, so that a failure among them is reported before the mark is set and is
    // not taken for one of the savepoint's own.
    void Savepoint() override
    {
        const bool send = HoldsRunsOfTheCaller();
        queued_.push_back(Run{kSavepoint, {}, nullptr});
        marks_.push_back(Mark{false, queued_.size() - 1});
        if (send) {
            try {
                RoundTrip(std::nullopt);
            } catch (...) {
                marks_.pop_back();
                throw;
            }
        }
    }
    // The release sends the runs held back since the mark, so their failure is thrown while
    // the mark can still undo them; without such runs it waits for the next round trip.
    void ReleaseSavepoint() override
    {
        const bool send = HoldsRunsOfTheCaller();
        queued_.push_back(Run{kRelease, {}, nullptr});
        if (send) RoundTrip(std::nullopt); // on failure the mark stays, to be rolled back to
        marks_.pop_back();
    }
    void RollbackToSavepoint() override
    {
        const Mark mark = marks_.back();
        marks_.pop_back();
        if (!mark.sent) {
            // The server never saw the mark: what was queued from it on is simply dropped.
            queued_.resize(mark.queuedAt);
            return;
        }
        // Everything queued was queued after the mark (the round trip that sent it emptied
        // the queue). Rolling back to a savepoint keeps it open: the release ends it.
        queued_.clear();
        Exec("ROLLBACK TO SAVEPOINT kelvo_savepoint; RELEASE SAVEPOINT kelvo_savepoint");
    }

    // The error of a result, as the server describes it; nothing for a success.
    std::optional<Error> Failure(const PGresult* r)
    {
        ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return std::nullopt;
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        std::string text = Trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
        if (text.empty()) text = Trimmed(PQerrorMessage(conn_));
        ErrorKind kind = PQstatus(conn_) == CONNECTION_BAD ? ErrorKind::ConnectionFailed : KindOf(state ? state : "");
        return Error(kind, text, 0, state && *state ? state : Error::kGeneralSqlState);
    }

    // Checks a result: the server's error, as it describes it, is thrown.
    Result Check(PGresult* raw)
    {
        Result r(raw);
        if (std::optional<Error> e = Failure(r.get())) throw *e;
        return r;
    }

    Result Exec(const char* sql) { return Check(PQexec(conn_, sql)); }

    // Sends the queued runs and then `last` (when given) in one round trip, fills the
    // queued runs' rows, and returns the answer to `last`. The first failure is thrown; the
    // server skips what follows it up to the end of the round trip.
    Result RoundTrip(std::optional<Run> last)
    {
        std::vector<Run> runs = std::move(queued_);
        queued_.clear();
        for (Mark& m : marks_) m.sent = true;
        if (runs.empty()) {
            if (!last) return nullptr;
            BoundValues b(last->parameters);
            return Check(PQexecPrepared(conn_, last->statement.c_str(), b.Count(), b.values.data(), b.lengths.data(),
                                        b.formats.data(), 0));
        }
        if (last) runs.push_back(std::move(*last));
        if (PQenterPipelineMode(conn_) != 1) throw Lost();
        for (const Run& run : runs) {
            BoundValues b(run.parameters);
            if (PQsendQueryPrepared(conn_, run.statement.c_str(), b.Count(), b.values.data(), b.lengths.data(),
                                    b.formats.data(), 0) != 1)
                throw Lost();
        }
        if (PQpipelineSync(conn_) != 1) throw Lost();
        std::optional<Error> first;
        Result answer;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            Result r(PQgetResult(conn_));
            if (!r) throw Lost();
            // The end of this statement's answers.
            while (PGresult* more = PQgetResult(conn_)) PQclear(more);
            if (PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED) continue; // skipped after a failure
            if (std::optional<Error> e = Failure(r.get())) {
                if (!first) first = std::move(e);
                continue;
            }
            if (runs[i].rows) *runs[i].rows = RowsOf(r.get());
            if (last && i + 1 == runs.size()) answer = std::move(r);
        }
        Result sync(PQgetResult(conn_));
        if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(conn_) != 1) throw Lost();
        if (first) throw *first;
        return answer;
    }

    // The connection broke in the middle of a round trip.
    Error Lost()
    {
        std::string text = Trimmed(PQerrorMessage(conn_));
        return Error(PQstatus(conn_) == CONNECTION_BAD ? ErrorKind::ConnectionFailed : ErrorKind::Other,
                     text.empty() ? "the round trip to the PostgreSQL server failed" : text);
    }

    // True when a queued run uses the prepared statement.
    bool Queues(const std::string& name) const
    {
        for (const Run& run : queued_)
            if (run.statement == name) return true;
        return false;
    }

    // Whether runs the caller queued (not BEGIN or savepoint marks) wait to be sent.
    bool HoldsRunsOfTheCaller() const
    {
        for (const Run& run : queued_)
            if (run.statement != kBegin && run.statement != kSavepoint && run.statement != kRelease) return true;
        return false;
    }

    PGconn* conn_ = nullptr;
    PGcancel* cancel_ = nullptr;
    unsigned long nextName_ = 0;
    std::vector<Run> queued_;
    // The open savepoints, innermost last: whether the mark reached the server, and where
    // it stands in the queue while it has not.
    struct Mark {
        bool sent;
        std::size_t queuedAt;
    };
    std::vector<Mark> marks_;

private:
    pid_t pid_;
};

class PostgresqlCommand final : public Command::Impl {
public:
    PostgresqlCommand(PostgresqlConnection& c, std::string name, std::size_t count)
        : Command::Impl(c), c_(c), name_(std::move(name)), count_(count)
    {
    }
    ~PostgresqlCommand() override
    {
        // Statements are not part of transactions; one left behind (the transaction has
        // failed, the connection is gone, a queued run still needs it) goes with the session.
        if (PQstatus(c_.conn_) == CONNECTION_OK && PQtransactionStatus(c_.conn_) != PQTRANS_INERROR && !c_.Queues(name_))
            PQclear(PQexec(c_.conn_, ("DEALLOCATE " + name_).c_str()));
    }

    std::size_t ParameterCount() const override { return count_; }

    Recordset Query(const std::vector<Value>& parameters) override
    {
        return RowsOf(c_.RoundTrip(Run{name_, parameters, nullptr}).get());
    }

    std::int64_t Execute(const std::vector<Value>& parameters) override
    {
        Result r = c_.RoundTrip(Run{name_, parameters, nullptr});
        std::string_view tuples = PQcmdTuples(r.get());
        std::int64_t n = 0;
        std::from_chars(tuples.data(), tuples.data() + tuples.size(), n);
        return n;
    }

    void Queue(const std::vector<Value>& parameters, Recordset* rows) override
    {
        c_.queued_.push_back(Run{name_, parameters, rows});
    }

    std::unique_ptr<RowReader::Impl> Read(const std::vector<Value>& parameters) override;

private:
    PostgresqlConnection& c_;
    std::string name_;
    std::size_t count_;
};

// One run in single-row mode: the server's rows are taken one result at a time.
class PostgresqlRowReader final : public RowReader::Impl {
public:
    explicit PostgresqlRowReader(PostgresqlConnection& c) : RowReader::Impl(c), c_(c) {}
    ~PostgresqlRowReader() override
    {
        if (done_) return;
        // Outside a transaction the rest of the run is not wanted: the server is asked to
        // stop. Inside one a cancel would end the transaction, so the rest is only read away.
        if (!c_.inTransaction) {
            if (PGcancel* cancel = PQgetCancel(c_.conn_)) {
                char error[256];
                PQcancel(cancel, error, sizeof error);
                PQfreeCancel(cancel);
            }
        }
        while (PGresult* r = PQgetResult(c_.conn_)) PQclear(r);
    }

    bool Next(Row& row) override
    {
        if (done_) return false;
        Result r(PQgetResult(c_.conn_));
        if (!r) {
            done_ = true;
            return false;
        }
        const ExecStatusType status = PQresultStatus(r.get());
        if (!columns_ && (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK)) {
            auto columns = std::make_shared<std::vector<std::string>>();
            for (int i = 0; i < PQnfields(r.get()); ++i) columns->emplace_back(PQfname(r.get(), i));
            columns_ = std::move(columns);
        }
        if (status == PGRES_SINGLE_TUPLE) {
            std::vector<Value> values;
            values.reserve(columns_->size());
            for (int i = 0; i < static_cast<int>(columns_->size()); ++i) values.push_back(Field(r.get(), 0, i));
            row = Row(columns_, std::move(values));
            return true;
        }
        done_ = true;
        while (PGresult* more = PQgetResult(c_.conn_)) PQclear(more);
        if (std::optional<Error> e = c_.Failure(r.get())) throw *e;
        return false;
    }

    const std::vector<std::string>& Columns() const override
    {
        static const std::vector<std::string> none;
        return columns_ ? *columns_ : none;
    }

private:
    PostgresqlConnection& c_;
    std::shared_ptr<const std::vector<std::string>> columns_;
    bool done_ = false;
};

std::unique_ptr<RowReader::Impl> PostgresqlCommand::Read(const std::vector<Value>& parameters)
{
    // What waits to be sent (BEGIN among it) goes before the run, in its own round trip.
    if (!c_.queued_.empty()) c_.RoundTrip(std::nullopt);
    BoundValues b(parameters);
    if (PQsendQueryPrepared(c_.conn_, name_.c_str(), b.Count(), b.values.data(), b.lengths.data(), b.formats.data(), 0) != 1)
        throw c_.Lost();
    auto reader = std::make_unique<PostgresqlRowReader>(c_);
    if (PQsetSingleRowMode(c_.conn_) != 1) throw c_.Lost();
    return reader;
}

std::unique_ptr<Command::Impl> PostgresqlConnection::Prepare(std::string_view sql)
{
    // A statement the server refuses to prepare aborts the transaction it is prepared in:
    // what waits (a savepoint mark above all) must reach the server first, so that the mark
    // can undo the failure.
    if (!queued_.empty() && !(queued_.size() == 1 && queued_.front().statement == kBegin)) RoundTrip(std::nullopt);
    NumberedPlaceholders numbered = NumberPlaceholders(sql);
    std::string name = "kelvo_" + std::to_string(++nextName_);
    Check(PQprepare(conn_, name.c_str(), numbered.sql.c_str(), 0, nullptr));
    return std::make_unique<PostgresqlCommand>(*this, std::move(name), numbered.count);
}

} // namespace

std::unique_ptr<Connection::Impl> OpenPostgresql(const std::string& conninfo)
{
    return std::make_unique<PostgresqlConnection>(conninfo);
}

} // namespace Platform::Db
