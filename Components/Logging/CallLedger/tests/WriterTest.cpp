// The call log's writer: opening, the format check, identity caches, lost and reopened
// databases and their events, and the masking of connection strings in events.
#include "Components/Logging/CallLedger/tests/LedgerFixture.h"

namespace KELvo::CallLedger::Tests {
namespace {

namespace Db = Platform::Db;

// Checks the masking of connection strings on its own, then drives CLedgerWriter against a
// database on each backend. Load() opens the log and fills the identity caches. Identities are
// asked for, and a lost database reopened, while holding the writer's Lock(); conversations are
// written without holding it. A failure marks the database lost and leaves one event, after which
// writes are dropped until Reopen() succeeds. The tests compare those events with the rows found
// over a separate connection.
TEST(MaskConnectStringTest, CredentialsBecomeAsterisks)
{
    // A value becomes as many asterisks as it has characters in the string, quotes and escapes
    // included: 'a b\'c' gives eight, s%40t gives five. Keys match in any case and keep their
    // spelling and spacing.
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"sqlite:/var/lib/kelvo/calllog.db", "sqlite:/var/lib/kelvo/calllog.db"},
        {"postgresql:host=db dbname=calllog user=kelvo", "postgresql:host=db dbname=calllog user=kelvo"},
        {"Provider=SQLOLEDB;Password=secret;User ID=sa", "Provider=SQLOLEDB;Password=******;User ID=sa"},
        {"postgresql:host=db password=secret user=kelvo", "postgresql:host=db password=****** user=kelvo"},
        {"postgresql:host=db PASSWORD = 'a b\\'c' user=kelvo", "postgresql:host=db PASSWORD = ******** user=kelvo"},
        {"Server=db;PWD=secret;Database=calllog", "Server=db;PWD=******;Database=calllog"},
        {"Server=db;pwd=x;Pwd=yy", "Server=db;pwd=*;Pwd=**"},
        {"postgresql://kelvo:secret@db:5432/calllog", "postgresql://kelvo:******@db:5432/calllog"},
        {"postgresql://kelvo:s%40t@db/calllog?password=other&sslmode=require",
         "postgresql://kelvo:*****@db/calllog?password=*****&sslmode=require"},
        {"postgresql://kelvo@db/calllog", "postgresql://kelvo@db/calllog"},
        // Words that merely contain the keys are not settings.
        {"postgresql:host=db user=pwdreset passwordhint=x", "postgresql:host=db user=pwdreset passwordhint=x"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskConnectString(c.given), c.shown) << c.given;
}

class WriterTest : public LedgerTest {
protected:
    // Called numbers, end state and connected time are left at their defaults, so a test sets only
    // those it is about.
    static SystemConversation System(std::int32_t line1, std::int32_t user1, std::int32_t line2, std::int32_t user2)
    {
        SystemConversation c;
        c.callId = 5;
        c.lineIdentity1 = line1;
        c.userIdentity1 = user1;
        c.lineIdentity2 = line2;
        c.userIdentity2 = user2;
        c.type = 2;
        c.startTime = 46000.5;
        c.endTime = 46000.6;
        return c;
    }
    static UserConversation User(std::int32_t line1, std::int32_t user1, std::int32_t line2, std::int32_t user2)
    {
        return UserConversation{2, line1, user1, 6, line2, user2, 2, 46000.5, 46000.6, 0.0};
    }
    // Counts over its own connection, so it sees only what the writer has committed and works
    // while the writer's database is lost.
    std::int64_t Rows(const char* table)
    {
        Db::Connection db(connectString_);
        return db.Query(std::string("SELECT COUNT(*) FROM ") + table)[0][0].AsInt64();
    }
};
KELVO_LEDGER_ON_BOTH_BACKENDS(WriterTest);

TEST_P(WriterTest, WritesBothLogsWithCachedIdentities)
{
    // The rows are later found under connectString_, so the string given here is not the one the
    // log is written to.
    CLedgerWriter writer("sqlite:/nowhere/configuration-store.db");
    writer.Load();
    ASSERT_FALSE(writer.Lost()) << ::testing::PrintToString(Events());
    // A unique_lock, because it has to be released before the writes further down.
    std::unique_lock lock(writer.Lock());
    const std::int32_t l1 = writer.LineIdentity("SIP/100", "100", 1);
    const std::int32_t u1 = writer.UserIdentity("S-1-U", "Ursula", "100", 1);
    const std::int32_t l2 = writer.LineIdentity("PSTN/1", "", 2);
    const std::int32_t u2 = writer.UserIdentity("PSTN/1", "", "", 2);
    EXPECT_EQ(writer.LineIdentity("SIP/100", "100", 1), l1);
    EXPECT_EQ(writer.UserIdentity("S-1-U", "Ursula", "100", 1), u1);
    EXPECT_EQ(writer.DatabaseIdentityQueries(), 4u) << "internal lines and users come from the caches";
    // External legs are asked every time.
    EXPECT_EQ(writer.LineIdentity("PSTN/1", "", 2), l2);
    EXPECT_EQ(writer.UserIdentity("PSTN/1", "", "", 2), u2);
    // Two repeated external lookups raise the count from 4 to 6, yet return the same keys, since
    // the insert procedures give back an equal row.
    EXPECT_EQ(writer.DatabaseIdentityQueries(), 6u);
    // Fields are kept apart in the cache keys.
    const std::int32_t ab = writer.LineIdentity("ab", "c", 1);
    const std::int32_t a = writer.LineIdentity("a", "bc", 1);
    const std::int32_t uab = writer.UserIdentity("ab", "c", "d", 1);
    const std::int32_t ua = writer.UserIdentity("a", "bc", "d", 1);
    // Joined without a separator, both lines would read "abc" and both users "abcd", and the
    // second would be given the first one's key.
    EXPECT_NE(ab, a);
    EXPECT_NE(uab, ua);
    // Asked again once both entries exist, so a mix-up inside the cache would show as well.
    EXPECT_EQ(writer.LineIdentity("a", "bc", 1), a);
    EXPECT_EQ(writer.UserIdentity("ab", "c", "d", 1), uab);
    lock.unlock();

    SystemConversation s = System(l1, u1, l2, u2);
    s.calledNumber2 = "5550199";
    s.endState = 259;
    writer.WriteSystemConversation(s);
    writer.WriteUserConversation(User(l1, u1, l2, u2));
    Db::Connection db(connectString_);
    const Db::Recordset rs = db.Query("SELECT CallHubID, TAPICalledIDNumber1, TAPICalledIDNumber2, DisconnectionCode, "
                                      "BothConnectedTime FROM Tally2_Conversation");
    ASSERT_EQ(rs.Size(), 1u);
    EXPECT_EQ(rs[0][0].AsInt32(), 5);
    // The number and the connected time that were never set are stored as NULL.
    EXPECT_TRUE(rs[0][1].IsNull());
    EXPECT_EQ(rs[0][2].AsText(), "5550199");
    EXPECT_EQ(rs[0][3].AsInt32(), 259);
    EXPECT_TRUE(rs[0][4].IsNull());
    EXPECT_EQ(Rows("Tally2_Conversation2"), 1);

    // A new writer preloads the caches: known lines and users cost no query.
    CLedgerWriter second("");
    second.Load();
    std::lock_guard lock2(second.Lock());
    EXPECT_EQ(second.LineIdentity("a", "bc", 1), a);
    EXPECT_EQ(second.UserIdentity("S-1-U", "Ursula", "100", 1), u1);
    EXPECT_EQ(second.DatabaseIdentityQueries(), 0u);
    EXPECT_TRUE(Events().empty()) << ::testing::PrintToString(Events());
}

TEST_P(WriterTest, DownAtLoadDropsConversationsUntilAReopenRestoresWriting)
{
    // Only the server string carries a password; for SQLite the search for it below finds nothing
    // in any case.
    const std::string unreachable = UnreachableConnectString() + (GetParam() == Backend::Sqlite ? "" : " password=hush");
    // Has to precede Load(), which opens whatever the setting names at that moment.
    SetConnectString(unreachable);
    CLedgerWriter writer("");
    writer.Load();
    EXPECT_TRUE(writer.Lost());
    std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 1u);
    // The first 22 characters are the event id and the error code with their separators. The
    // description after them depends on the backend.
    EXPECT_EQ(events[0].substr(0, 22), "C0040000 | 80004005 | ");
    EXPECT_EQ(events[0].find("hush"), std::string::npos) << events[0];
    EXPECT_NE(events[0].find(MaskConnectString(unreachable)), std::string::npos) << events[0];
    EXPECT_EQ(events_->Entries()[0].category, 3);

    writer.WriteSystemConversation(System(1, 1, 2, 2));
    writer.WriteUserConversation(User(1, 1, 2, 2));
    EXPECT_EQ(Events().size(), 1u) << "dropped, not reported again";

    {
        // A reopen that fails raises and reports nothing; the database stays lost.
        std::lock_guard lock(writer.Lock());
        EXPECT_THROW(writer.Reopen(), Platform::ComError);
        EXPECT_TRUE(writer.Lost());
        // Reopen() reads the setting anew, so the same writer can move to a corrected string
        // without being rebuilt.
        SetConnectString(connectString_);
        writer.Reopen();
        EXPECT_FALSE(writer.Lost());
    }
    events = Events();
    // One event for the failed load and one for the successful reopen; the failed reopen in
    // between added none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "40040000 | " + MaskConnectString(connectString_));
    writer.WriteSystemConversation(System(1, 1, 2, 2));
    writer.WriteUserConversation(User(1, 1, 2, 2));
    // One row, not two: the conversations dropped while the database was lost are not kept and
    // written later.
    EXPECT_EQ(Rows("Tally2_Conversation"), 1);
    EXPECT_EQ(Rows("Tally2_Conversation2"), 1);
}

TEST_P(WriterTest, AFailedLineInsertGivesIdentityZeroAndMarksTheDatabaseLost)
{
    CLedgerWriter writer("");
    writer.Load();
    ASSERT_FALSE(writer.Lost());
    Db::Connection db(connectString_);
    // Renaming the table makes the insert fail while the connection itself stays usable.
    db.Execute("ALTER TABLE Tally2_Line RENAME TO Tally2_LineAside");
    {
        std::lock_guard lock(writer.Lock());
        // The failure does not reach the caller as an exception; it gets 0, which is no row's key.
        EXPECT_EQ(writer.LineIdentity("SIP/100", "100", 1), 0);
        EXPECT_TRUE(writer.Lost());
    }
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 1u);
    // A failed statement has the id C0040001 and category 1, a failed opening C0040000 and
    // category 3.
    EXPECT_EQ(events[0].substr(0, 22), "C0040001 | 80004005 | ");
    EXPECT_EQ(events_->Entries()[0].category, 1);
    // The table is whole again, but the writer does not notice by itself: it stays lost until a
    // reopen, so the write below is still dropped.
    db.Execute("ALTER TABLE Tally2_LineAside RENAME TO Tally2_Line");
    EXPECT_EQ(Rows("Tally2_Line"), 0);
    // Writes meanwhile are dropped.
    writer.WriteSystemConversation(System(1, 1, 2, 2));
    EXPECT_EQ(Rows("Tally2_Conversation"), 0);
}

TEST_P(WriterTest, AFailedWriteMarksTheDatabaseLost)
{
    CLedgerWriter writer("");
    writer.Load();
    Db::Connection db(connectString_);
    db.Execute("ALTER TABLE Tally2_Conversation2 RENAME TO Tally2_Aside");
    // Returns normally although the insert fails; only Lost() and the event tell of it.
    writer.WriteUserConversation(User(1, 1, 2, 2));
    {
        std::lock_guard lock(writer.Lock());
        EXPECT_TRUE(writer.Lost());
    }
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].substr(0, 11), "C0040001 | ");
}

TEST_P(WriterTest, OpenFailsOnALogWithoutDisconnectionCode)
{
    {
        // The scope closes this connection before the writer opens the altered log.
        Db::Connection db = Open();
        db.Execute("ALTER TABLE Tally2_Conversation DROP COLUMN DisconnectionCode");
    }
    CLedgerWriter writer("");
    writer.Load();
    EXPECT_TRUE(writer.Lost());
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 1u);
    // The full event: id, error code, description and the masked connection string.
    EXPECT_EQ(events[0], "C0040000 | 80004005 | " + std::string(kOldFormatText) + " | " +
                             MaskConnectString(connectString_));
    // Load() turns this failure into an event, while OpenDatabase() throws it. The exception is
    // caught by hand because its code and text are checked.
    try {
        std::lock_guard lock(writer.Lock());
        writer.OpenDatabase();
        ADD_FAILURE() << "opened";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        EXPECT_EQ(e.Description().Utf8(), kOldFormatText);
    }
}

} // namespace
} // namespace KELvo::CallLedger::Tests
