/*
 * Checks that rows read one by one through a RowReader arrive in order, and that the connection
 * can run other statements once the reader is exhausted or destroyed. Each test fills its own
 * table R, prepares a SELECT and pulls rows with Next into one reused Row. The first two read both
 * alone and inside a read transaction; the last makes a row fail and expects the driver's error.
 */
#include "BackendTest.h"

#include <optional>

namespace Platform::Db::Tests {
namespace {

class DbRowReaderTest : public BackendTest {};

TEST_P(DbRowReaderTest, RowsComeOneAtATimeInOrderAndTheConnectionServesAgainAfterTheLast)
{
    Connection c = Open();
    c.Execute("CREATE TABLE R (ID INTEGER, T TEXT)");
    Command insert = c.Prepare("INSERT INTO R (ID, T) VALUES (?, ?)");
    {
        Transaction t(c);
        // Every seventh row has a null T, so nulls turn up between texts: row 14 is null, row 15
        // holds "t15".
        for (int i = 1; i <= 2000; ++i)
            insert.Execute({i, i % 7 == 0 ? Value() : Value("t" + std::to_string(i))});
        t.Commit();
    }
    Command select = c.Prepare("SELECT ID, T FROM R WHERE ID > ? ORDER BY ID");
    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a read transaction" : "alone");
        std::optional<Transaction> t;
        if (inTransaction) t.emplace(c, TransactionMode::Read);
        // The bound 10 is exclusive, so the reader must deliver IDs 11 to 2000.
        RowReader reader = select.Read({10});
        Row row({}, {});
        int expected = 11;
        while (reader.Next(row)) {
            ASSERT_EQ(row[0].AsInt32(), expected);
            // The column is created as T and asked for as "t": the lookup by name must not depend
            // on case.
            EXPECT_EQ(row["t"].IsNull(), expected % 7 == 0);
            ++expected;
        }
        // The counter is raised after each row, so it stands one past the last ID, 2000.
        EXPECT_EQ(expected, 2001);
        EXPECT_EQ(reader.Columns().size(), 2u);
        EXPECT_FALSE(reader.Next(row)) << "the end stays the end";
        if (t) t->Commit();
        EXPECT_EQ(c.Query("SELECT COUNT(*) FROM R")[0][0].AsInt64(), 2000);
    }
}

TEST_P(DbRowReaderTest, AnEmptyResultAndAReaderDroppedEarlyLeaveTheConnectionUsable)
{
    Connection c = Open();
    c.Execute("CREATE TABLE R (ID INTEGER)");
    for (int i = 0; i < 100; ++i) c.Execute("INSERT INTO R (ID) VALUES (?)", {i});
    Command select = c.Prepare("SELECT ID FROM R WHERE ID >= ? ORDER BY ID");
    Row row({}, {});
    {
        RowReader none = select.Read({1000});
        EXPECT_FALSE(none.Next(row));
    }
    for (bool inTransaction : {false, true}) {
        std::optional<Transaction> t;
        if (inTransaction) t.emplace(c, TransactionMode::Read);
        {
            // Takes one of 100 rows; the end of this block destroys the reader with 99 unread,
            // before the count below uses the connection.
            RowReader early = select.Read({0});
            ASSERT_TRUE(early.Next(row));
            EXPECT_EQ(row[0].AsInt32(), 0);
        }
        EXPECT_EQ(c.Query("SELECT COUNT(*) FROM R")[0][0].AsInt64(), 100) << (inTransaction ? "in a transaction" : "alone");
        if (t) t->Commit();
    }
}

TEST_P(DbRowReaderTest, AFailingRunThrowsTheDriversError)
{
    Connection c = Open();
    c.Execute("CREATE TABLE R (T TEXT)");
    // On SQLite '1' takes the expression below to -9223372036854775808, whose abs overflows, while
    // 'x' casts to 0 and passes. On the server it is 'x' that cannot be cast.
    c.Execute("INSERT INTO R (T) VALUES ('1'), ('x')");
    // A cast that fails on the server's second row, or a division SQLite refuses at a row.
    Command select = c.Prepare(GetParam() == Backend::Postgresql ? "SELECT CAST(T AS INTEGER) FROM R ORDER BY T"
                                                                  : "SELECT abs(-9223372036854775807 - CAST(T AS INTEGER)) FROM R ORDER BY T");
    RowReader reader = select.Read();
    Row row({}, {});
    EXPECT_THROW(
        {
            while (reader.Next(row)) {
            }
        },
        Error);
    EXPECT_NE(c.LastFailure(), nullptr);
}

KELVO_ON_BOTH_BACKENDS(DbRowReaderTest);

} // namespace
} // namespace Platform::Db::Tests
