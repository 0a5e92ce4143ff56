/*
 * Checks what callers of Connection, Command and Recordset rely on, against real databases: values
 * that survive a round trip, parameters, row counts, and errors with their kind and codes. The
 * general cases run on both backends and expect the same results except for the driver's own texts
 * and codes. The lost session is tried on PostgreSQL alone, and the connection string cases need
 * no database, since opening must fail. Tables of cases are walked under SCOPED_TRACE, so a
 * failure names its case.
 */
#include "BackendTest.h"

#include <functional>
#include <limits>

namespace Platform::Db::Tests {
namespace {

class DbConnectionTest : public BackendTest {};

// Compares a field with the value written, by the type written: integers may come back in
// the other width.
void ExpectSame(const Value& written, const Value& read)
{
    // SqliteCommand::Field returns integers as Int64, so an Int32 is read back through AsInt32,
    // which narrows it and throws if it does not fit. A field of the wrong type throws in its
    // accessor and fails the test too.
    switch (written.GetType()) {
    case Value::Type::Null: EXPECT_TRUE(read.IsNull()); break;
    case Value::Type::Int32: EXPECT_EQ(read.AsInt32(), written.AsInt32()); break;
    case Value::Type::Int64: EXPECT_EQ(read.AsInt64(), written.AsInt64()); break;
    // Exact equality on purpose: a double must not lose digits on the way, as it would if sent as
    // shortened text.
    case Value::Type::Double: EXPECT_EQ(read.AsDouble(), written.AsDouble()); break;
    case Value::Type::Text: EXPECT_EQ(read.AsText(), written.AsText()); break;
    case Value::Type::Blob: EXPECT_EQ(read.AsBlob(), written.AsBlob()); break;
    }
}

TEST_P(DbConnectionTest, TypedValuesComeBackAsWritten)
{
    Connection c = Open();
    // BYTEA is the blob column of both: SQLite keeps blobs in any column unchanged.
    c.Execute("CREATE TABLE V (ID INTEGER PRIMARY KEY, I INTEGER, B BIGINT, D DOUBLE PRECISION, T TEXT, X BYTEA)");
    // Holds the zero byte and bytes that are not valid UTF-8, so a blob handled as text would not
    // come back equal.
    Bytes allBytes;
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<std::uint8_t>(i));
    struct Case {
        const char* column;
        Value value;
    };
    // The limits of each type, and NULL in each column. Empty text and the empty blob must stay
    // apart from NULL: a NULL read back would throw in AsText or AsBlob. The long text is 1048576
    // + 3 bytes, and its "end" shows that the tail was not cut off.
    const Case cases[] = {
        {"I", Value()},
        {"I", std::numeric_limits<std::int32_t>::min()},
        {"I", std::numeric_limits<std::int32_t>::max()},
        {"B", Value()},
        {"B", std::numeric_limits<std::int64_t>::min()},
        {"B", std::numeric_limits<std::int64_t>::max()},
        {"D", Value()},
        {"D", 0.1},
        {"D", -1.5e300},
        {"D", std::numeric_limits<double>::denorm_min()},
        {"T", Value()},
        {"T", ""},
        {"T", "Привет, мир: ünïcödé ✓"},
        {"T", std::string(1 << 20, 'x') + "end"},
        {"X", Value()},
        {"X", Bytes{}},
        {"X", allBytes},
    };
    // Both commands are prepared once and run again for each case, so a binding left over from the
    // run before would show up as a wrong field.
    Command insert = c.Prepare("INSERT INTO V (ID, I, B, D, T, X) VALUES (?, ?, ?, ?, ?, ?)");
    Command read = c.Prepare("SELECT I, B, D, T, X FROM V WHERE ID = ?");
    int id = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.column) + " case " + std::to_string(id));
        // The trace above took id before this increment: "case 0" is the row with ID 1.
        std::vector<Value> row{++id, Value(), Value(), Value(), Value(), Value()};
        const std::string columns = "IBDTX";
        // Position 0 is the ID, hence the 1 added: for "D" find gives 2, and row[3] is the value
        // bound to column D. The other columns stay NULL.
        row[1 + columns.find(k.column[0])] = k.value;
        EXPECT_EQ(insert.Execute(row), 1);
        Recordset rs = read.Query({id});
        ASSERT_EQ(rs.Size(), 1u);
        ExpectSame(k.value, rs[0][k.column]);
        EXPECT_EQ(rs[0].IsNull(k.column), k.value.IsNull());
    }
}

// PostgreSQL folds unquoted names to lower case, so Alpha comes back as "alpha" there and as
// "Alpha" from SQLite. Lookup that ignores case lets callers use one spelling for both.
TEST_P(DbConnectionTest, FieldsByNameIgnoreCaseAndByPosition)
{
    Connection c = Open();
    Recordset rs = c.Query("SELECT 1 AS Alpha, 'b' AS Beta");
    ASSERT_EQ(rs.Size(), 1u);
    ASSERT_EQ(rs.Columns().size(), 2u);
    const Row& row = rs[0];
    EXPECT_EQ(row["ALPHA"].AsInt32(), 1);
    EXPECT_EQ(row["alpha"].AsInt32(), 1);
    EXPECT_EQ(row[1].AsText(), "b");
    EXPECT_EQ(row["Beta"].AsText(), row[1].AsText());
    // An unknown name, and a position one past the last field or row, must throw rather than give
    // an empty value.
    EXPECT_THROW(row["Gamma"], Error);
    EXPECT_THROW(row[2], Error);
    EXPECT_THROW(rs[1], Error);
}

TEST_P(DbConnectionTest, QuestionMarksInsideQuotesAndCommentsAreNotParameters)
{
    Connection c = Open();
    c.Execute("CREATE TABLE Q (\"a?\" INTEGER, T TEXT)");
    // Question marks in a quoted name, a comment and a literal, and one real parameter. The line
    // break ends the "--" comment; without it VALUES would belong to the comment. The doubled
    // quote must not end the literal early.
    Command insert = c.Prepare("INSERT INTO Q (\"a?\", T) -- which?\n VALUES (?, 'it''s ? /* no */')");
    EXPECT_EQ(insert.ParameterCount(), 1u);
    EXPECT_EQ(insert.Execute({5}), 1);
    Recordset rs = c.Query("SELECT \"a?\" AS A, T, '?' AS Q FROM Q WHERE \"a?\" = ?", {5});
    ASSERT_EQ(rs.Size(), 1u);
    EXPECT_EQ(rs[0]["A"].AsInt32(), 5);
    EXPECT_EQ(rs[0]["T"].AsText(), "it's ? /* no */");
    EXPECT_EQ(rs[0]["Q"].AsText(), "?");
}

TEST_P(DbConnectionTest, ExecuteCountsTheRowsItChanged)
{
    Connection c = Open();
    EXPECT_EQ(c.Execute("CREATE TABLE R (ID INTEGER PRIMARY KEY, K INTEGER)"), 0);
    Command insert = c.Prepare("INSERT INTO R (ID, K) VALUES (?, ?)");
    // K becomes 1, 0, 1 for the IDs 1 to 3, so the update of K = 1 below changes two rows.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(insert.Execute({i, i % 2}), 1);
    EXPECT_EQ(c.Execute("UPDATE R SET K = 5 WHERE K = ?", {1}), 2);
    EXPECT_EQ(c.Execute("UPDATE R SET K = 6 WHERE K = ?", {7}), 0);
    EXPECT_EQ(c.Execute("CREATE INDEX RK ON R (K)"), 0);
    EXPECT_EQ(c.Execute("DELETE FROM R"), 3);
}

TEST_P(DbConnectionTest, MisuseIsRefusedBeforeItReachesTheDatabase)
{
    Connection c = Open();
    Command one = c.Prepare("SELECT ? AS P");
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"too few values", [&] { one.Query({}); }},
        {"too many values", [&] { one.Query({1, 2}); }},
        {"NUL inside text", [&] { one.Query({std::string("a\0b", 3)}); }},
        {"two statements in one command", [&] { c.Prepare("SELECT 1; SELECT 2"); }},
        {"commit without a transaction", [&] { c.Commit(); }},
        {"rollback without a transaction", [&] { c.Rollback(); }},
    };
    // The lambdas hold c and one by reference and run here, while both are alive. ADD_FAILURE does
    // not leave the loop, so the remaining cases still run.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        try {
            k.run();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Other);
            EXPECT_STRNE(e.what(), "");
        }
    }
    // The refused calls must leave the prepared command usable.
    EXPECT_EQ(one.Query({"still usable"})[0]["P"].AsText(), "still usable");
}

// Callers show what the driver said: the error carries its text, a kind to map, and the
// driver's own codes (SQLite's extended result code; the server's SQLSTATE).
TEST_P(DbConnectionTest, ErrorsCarryTheDriversDescriptionKindAndCodes)
{
    Connection c = Open();
    c.Execute("CREATE TABLE E (ID INTEGER PRIMARY KEY, N TEXT NOT NULL)");
    c.Execute("INSERT INTO E (ID, N) VALUES (1, 'one')");
    struct Case {
        const char* sql;
        std::vector<Value> parameters;
        ErrorKind kind;
        const char* sqliteText;
        int sqliteCode;
        const char* postgresqlText;
        const char* postgresqlState;
    };
    // The names differ in case because PostgreSQL folds E and N to lower case, while SQLite
    // reports them as written. SQLite's codes are extended ones: 1555 is 6 * 256 + 19 and 1299 is
    // 5 * 256 + 19, and KindOf looks at the low byte, 19, which is SQLITE_CONSTRAINT.
    const Case cases[] = {
        {"INSERT INTO E (ID, N) VALUES (?, ?)", {1, "again"}, ErrorKind::Constraint, "UNIQUE constraint failed: E.ID",
         1555 /* SQLITE_CONSTRAINT_PRIMARYKEY */, "duplicate key value violates unique constraint \"e_pkey\"", "23505"},
        {"INSERT INTO E (ID, N) VALUES (?, ?)", {2, Value()}, ErrorKind::Constraint, "NOT NULL constraint failed: E.N",
         1299 /* SQLITE_CONSTRAINT_NOTNULL */, "null value in column \"n\"", "23502"},
        {"SELEKT 1", {}, ErrorKind::Other, "syntax error", 1, "syntax error at or near \"SELEKT\"", "42601"},
        {"SELECT * FROM Missing", {}, ErrorKind::Other, "no such table: Missing", 1, "relation \"missing\" does not exist",
         "42P01"},
    };
    const bool sqlite = GetParam() == Backend::Sqlite;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        try {
            c.Execute(k.sql, k.parameters);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.Kind(), k.kind);
            EXPECT_TRUE(Contains(e.what(), sqlite ? k.sqliteText : k.postgresqlText));
            // Each backend fills one of the two codes: the native code is 0 on PostgreSQL, and the
            // SQLSTATE is the general "HY000" on SQLite.
            EXPECT_EQ(e.NativeCode(), sqlite ? k.sqliteCode : 0);
            EXPECT_EQ(e.SqlState(), sqlite ? "HY000" : k.postgresqlState);
            // Fatal, unlike the checks around it, because the next lines dereference the pointer.
            ASSERT_NE(c.LastFailure(), nullptr) << "the connection keeps its last failure";
            EXPECT_EQ(c.LastFailure()->Kind(), k.kind);
            EXPECT_STREQ(c.LastFailure()->what(), e.what());
            EXPECT_EQ(c.LastFailure()->NativeCode(), e.NativeCode());
            EXPECT_EQ(c.LastFailure()->SqlState(), e.SqlState());
        }
    }
    c.Query("SELECT ID FROM E");
    EXPECT_EQ(c.LastFailure(), nullptr) << "a statement that works clears it";
}

// Instantiates the suite with both backends as its parameter: each TEST_P above runs once on
// either.
KELVO_ON_BOTH_BACKENDS(DbConnectionTest);

// A server session ended from outside: the next statement fails as a lost connection and
// the connection says so until something works on it again, which nothing will.
class DbLostSessionTest : public BackendTest {};

TEST_P(DbLostSessionTest, TheLastFailureTellsThatTheServerSessionIsGone)
{
    Connection c = Open();
    const std::int64_t pid = c.Query("SELECT pg_backend_pid() AS P")[0]["P"].AsInt64();
    EXPECT_EQ(c.LastFailure(), nullptr);
    Connection other = Open();
    // Sent from a second connection, so that c learns of the end of its session from its own next
    // statement. The cast is there because pid is a 64-bit value and pg_terminate_backend takes an
    // integer.
    other.Query("SELECT pg_terminate_backend(?::integer)", {pid});
    EXPECT_THROW(c.Query("SELECT 1"), Error);
    ASSERT_NE(c.LastFailure(), nullptr);
    EXPECT_EQ(c.LastFailure()->Kind(), ErrorKind::ConnectionFailed) << c.LastFailure()->what();
    // A second try must fail the same way: the connection does not quietly open a new session,
    // which would have lost any transaction or session state.
    EXPECT_THROW(c.Query("SELECT 1"), Error);
    EXPECT_EQ(c.LastFailure()->Kind(), ErrorKind::ConnectionFailed);
}

// PostgreSQL only: SQLite runs inside the process and has no server session to end.
INSTANTIATE_TEST_SUITE_P(Backends, DbLostSessionTest, ::testing::Values(Backend::Postgresql), BackendName);

TEST(DbConnectionStringTest, MalformedOrUnreachableIsAConnectionFailureThatSaysWhy)
{
    struct Case {
        // A std::string, not a const char*, so that the case with a NUL inside keeps its full
        // length.
        std::string connectionString;
        const char* says;
    };
    // Schemes are matched with case, so "SQLITE" is unknown. SQLite creates a missing file but not
    // a missing directory. The string with the NUL is 18 bytes long; if it were let through,
    // path.c_str() would end at the NUL and name /tmp/a, another file. A PostgreSQL host that
    // starts with a slash is a socket directory, so the last case fails without any network.
    const Case cases[] = {
        {"", "no scheme"},
        {"/var/lib/kelvo/config.db", "no scheme"},
        {"mysql://host/db", "unknown database scheme \"mysql\""},
        {"SQLITE:/tmp/x.db", "unknown database scheme \"SQLITE\""},
        {"sqlite:", "names no database file"},
        {"sqlite:/nonexistent-kelvo-dir/sub/x.db", "unable to open database file"},
        {std::string("sqlite:/tmp/a\0b.db", 18), "NUL"},
        {"postgresql:", "names no database"},
        {"postgresql://", "names no database"},
        {"postgresql://localhost:notaport/db", "invalid integer value \"notaport\""},
        {"postgresql:///db?nosuchoption=1", "invalid URI query parameter: \"nosuchoption\""},
        {"postgresql:dbname=db nosuch=1", "invalid connection option \"nosuch\""},
        {"postgresql:///db?host=/nonexistent-kelvo-socket-dir", "No such file or directory"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.connectionString);
        try {
            Connection c(k.connectionString);
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::ConnectionFailed);
            // Looks for a piece of the message only, since the rest may hold the path or the
            // driver's own additions.
            EXPECT_TRUE(Contains(e.what(), k.says));
        }
    }
}

} // namespace
} // namespace Platform::Db::Tests
