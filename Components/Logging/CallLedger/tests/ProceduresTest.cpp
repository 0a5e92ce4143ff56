// The call log's schema and Tally2_ procedures on both backends.
#include "Components/Logging/CallLedger/tests/LedgerFixture.h"

#include "Platform/Db/Schema.h"

namespace KELvo::CallLedger::Tests {
namespace {

namespace Db = Platform::Db;

// Runs the schema installation and the procedures of CLedgerProcedures on each backend and checks
// what they stored, either by plain SQL or through the procedures' own lists. Open() hands a test
// a log in the current format, and a CLedgerProcedures works over that connection. Lines and users
// go in first, because the conversations carry the keys their inserts return. The journal tests
// share one seeded set of five conversations and name them by the keys that insertion order gives
// them.
class ProceduresTest : public LedgerTest {};
KELVO_LEDGER_ON_BOTH_BACKENDS(ProceduresTest);

// The schema file up to its second version: the format of the first releases.
std::string FirstFormatSql()
{
    // The marker is the cut point. Without it find() gives npos, substr() returns the whole text,
    // and the upgrade test would start from the current format.
    const std::string sql = kCallLedgerSchemaSql;
    return sql.substr(0, sql.find("-- version 2"));
}

TEST_P(ProceduresTest, InstallsAndUpgradesAFirstFormatLogKeepingItsRows)
{
    // Connected directly, since a log from Open() would already have the current format and leave
    // nothing to upgrade.
    Db::Connection db(connectString_);
    // Recorded as version 1 under the component name that InstallCallLedgerSchema uses, so that
    // the later call upgrades this log.
    Db::InstallSchema(db, kSchemaComponent, 1, FirstFormatSql());
    EXPECT_FALSE(HasCurrentFormat(db));
    // The row names only first-format columns, so whatever the other columns hold afterwards comes
    // from the upgrade.
    db.Execute("INSERT INTO Tally2_Conversation (DictKey, LineKey1, UserKey1, LineKey2, UserKey2, ConvType, StartTime, "
               "EndTime) VALUES (1, 1, 1, 2, 2, 2, 46000.5, 46000.6)");

    InstallCallLedgerSchema(db);
    EXPECT_EQ(Db::InstalledSchemaVersion(db, kSchemaComponent), kSchemaVersion);
    EXPECT_TRUE(HasCurrentFormat(db));
    const Db::Recordset rs = db.Query(
        "SELECT CallHubID, DisconnectionCode, TAPICalledIDNumber1, TAPICalledIDNumber2, BothConnectedTime "
        "FROM Tally2_Conversation WHERE DictKey = 1");
    ASSERT_EQ(rs.Size(), 1u);
    // Old rows get 0 as call hub and 256 as disconnection code, while the called numbers and the
    // connected time stay NULL.
    EXPECT_EQ(rs[0][0].AsInt32(), 0);
    EXPECT_EQ(rs[0][1].AsInt32(), 256);
    EXPECT_TRUE(rs[0][2].IsNull());
    EXPECT_TRUE(rs[0][3].IsNull());
    EXPECT_TRUE(rs[0][4].IsNull());

    // Installing again changes nothing.
    InstallCallLedgerSchema(db);
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM Tally2_Conversation")[0][0].AsInt64(), 1);
}

TEST_P(ProceduresTest, FormatCheckWantsAllFourColumns)
{
    for (const char* column : {"CallHubID", "DisconnectionCode", "TAPICalledIDNumber1", "TAPICalledIDNumber2"}) {
        SCOPED_TRACE(column);
        Db::Connection db = Open();
        EXPECT_TRUE(HasCurrentFormat(db));
        // The column is dropped inside a transaction and the rollback brings it back. The check at
        // the top of the next pass would fail if it did not, so each pass lacks exactly one
        // column.
        Db::Transaction t(db);
        db.Execute(std::string("ALTER TABLE Tally2_Conversation DROP COLUMN ") + column);
        EXPECT_FALSE(HasCurrentFormat(db));
        t.Rollback();
    }
}

TEST_P(ProceduresTest, DictionaryInsertsReturnTheEqualRowOrAddOne)
{
    Db::Connection db = Open();
    CLedgerProcedures p(db);
    // Zero is not a valid key: the writer gives identity 0 when an insert fails.
    const std::int32_t line = p.InsertLine("SIP/101", "101", 1);
    EXPECT_NE(line, 0);
    EXPECT_EQ(p.InsertLine("SIP/101", "101", 1), line);
    // All three fields make up a line's identity. A change of type alone, or of address alone,
    // adds a row, which gives the three lines counted below.
    EXPECT_NE(p.InsertLine("SIP/101", "101", 2), line);
    EXPECT_NE(p.InsertLine("SIP/101", "", 1), line);
    const std::int32_t user = p.InsertUser("S-1-5-21-1-2-3-1001", "Anna", "101");
    EXPECT_EQ(p.InsertUser("S-1-5-21-1-2-3-1001", "Anna", "101"), user);
    // A changed display name makes a second user row even under the same SID, so earlier
    // conversations keep the name they were logged with.
    EXPECT_NE(p.InsertUser("S-1-5-21-1-2-3-1001", "Anna K.", "101"), user);
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM Tally2_Line")[0][0].AsInt64(), 3);
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM Tally2_User")[0][0].AsInt64(), 2);

    // Texts longer than the bound widths are cut to them, by characters, and the cut text
    // is the row's identity.
    const std::string longName(300, 'x');
    // Sixty one-byte letters and one two-byte letter make 61 characters in 62 bytes. The cut to 50
    // leaves only the one-byte letters.
    const std::string cyrillic = std::string(60, 'a') + "\xD0\x96";
    const std::int32_t cut = p.InsertUser("S-1-5-21-1-2-3-1002", longName, cyrillic);
    // The widths are 255 for the name and 50 for the address. Passing the text already cut must
    // find the same row, otherwise each repeat of a long name would add a user.
    EXPECT_EQ(p.InsertUser("S-1-5-21-1-2-3-1002", longName.substr(0, 255), cyrillic.substr(0, 50)), cut);
    // Three letters of two bytes each, cut to two characters, leave four bytes. A cut by bytes
    // would leave a single letter.
    EXPECT_EQ(CutText("\xD0\x96\xD0\x96\xD0\x96", 2), "\xD0\x96\xD0\x96");

    const std::vector<LineRow> lines = p.GetLineList();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].key, line);
    EXPECT_EQ(lines[0].lineId, "SIP/101");
    EXPECT_EQ(lines[0].dialAddress, "101");
    EXPECT_EQ(lines[0].lineType, 1);
    const std::vector<UserRow> users = p.GetUserTable();
    // The two Anna rows and the one cut row; the repeated insert added none.
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].userId, "S-1-5-21-1-2-3-1001");
    EXPECT_EQ(users[0].displayName, "Anna");
}

TEST_P(ProceduresTest, ConversationsKeepNullForMissingTimesAndNumbers)
{
    Db::Connection db = Open();
    CLedgerProcedures p(db);
    // Both called numbers and the connected time are left unset here, and each must arrive as
    // NULL, not as an empty text or zero.
    SystemConversationRow never;
    never.callHubId = 77;
    never.lineKey1 = 1;
    never.userKey1 = 2;
    never.lineKey2 = 3;
    never.userKey2 = 4;
    never.convType = 2;
    never.startTime = 46000.25;
    never.endTime = 46000.26;
    never.disconnectionCode = 259;
    p.InsertConversation(never);
    // A copy, so the two rows differ only in the fields set below.
    SystemConversationRow dialled = never;
    dialled.calledNumber1 = "+4930123456";
    dialled.bothConnectedTime = 46000.255;
    dialled.disconnectionCode = 256;
    p.InsertConversation(dialled);

    const Db::Recordset rs = db.Query(
        "SELECT DictKey, CallHubID, LineKey1, UserKey1, TAPICalledIDNumber1, LineKey2, UserKey2, TAPICalledIDNumber2, "
        "ConvType, StartTime, BothConnectedTime, EndTime, DisconnectionCode FROM Tally2_Conversation ORDER BY DictKey");
    ASSERT_EQ(rs.Size(), 2u);
    // Keys grow with insertion, which the paging by last key in the journal relies on.
    EXPECT_LT(rs[0][0].AsInt32(), rs[1][0].AsInt32());
    // The indexes follow the SELECT list: 4 and 7 are the called numbers, 10 is the connected
    // time.
    EXPECT_EQ(rs[0][1].AsInt32(), 77);
    EXPECT_EQ(rs[0][3].AsInt32(), 2);
    EXPECT_TRUE(rs[0][4].IsNull());
    EXPECT_EQ(rs[0][6].AsInt32(), 4);
    EXPECT_TRUE(rs[0][7].IsNull());
    EXPECT_DOUBLE_EQ(rs[0][9].AsDouble(), 46000.25);
    EXPECT_TRUE(rs[0][10].IsNull());
    EXPECT_DOUBLE_EQ(rs[0][11].AsDouble(), 46000.26);
    EXPECT_EQ(rs[0][12].AsInt32(), 259);
    EXPECT_EQ(rs[1][4].AsText(), "+4930123456");
    // Only the first side's number was set, so the second side's stays NULL in this row too.
    EXPECT_TRUE(rs[1][7].IsNull());
    EXPECT_DOUBLE_EQ(rs[1][10].AsDouble(), 46000.255);

    UserConversationRow user;
    user.flags1 = 2;
    user.flags2 = 6;
    user.convType = 2;
    user.startTime = 46000.25;
    user.endTime = 46000.26;
    p.InsertConversation2(user);
    const Db::Recordset rs2 = db.Query("SELECT ConvTypeFC1, ConvTypeFC2, BothConnectedTime FROM Tally2_Conversation2");
    ASSERT_EQ(rs2.Size(), 1u);
    EXPECT_EQ(rs2[0][0].AsInt32(), 2);
    EXPECT_EQ(rs2[0][1].AsInt32(), 6);
    EXPECT_TRUE(rs2[0][2].IsNull());
}

// Users A and B, and a second entry of A; conversations of A with B, B with A, A with his
// own other entry's line (same entry: left out), and B with C.
class JournalProceduresTest : public LedgerTest {
protected:
    static constexpr char kA[] = "S-1-5-21-10-20-30-1001";
    static constexpr char kB[] = "S-1-5-21-10-20-30-1002";
    static constexpr char kC[] = "S-1-5-21-10-20-30-1003";

    // Needs an empty log: the tests expect the keys 1 to 5 in the order of the add calls, so a new
    // conversation belongs at the end.
    void Seed(CLedgerProcedures& p)
    {
        const std::int32_t la = p.InsertLine("SIP/101", "101", 1);
        const std::int32_t la2 = p.InsertLine("SIP/111", "111", 1);
        const std::int32_t lb = p.InsertLine("SIP/102", "102", 1);
        const std::int32_t lc = p.InsertLine("SIP/103", "103", 1);
        const std::int32_t ua = p.InsertUser(kA, "Anna", "101");
        const std::int32_t ub = p.InsertUser(kB, "Boris", "");
        const std::int32_t uc = p.InsertUser(kC, "Clara", "103");
        auto add = [&](std::int32_t l1, std::int32_t u1, std::int32_t f1, std::int32_t l2, std::int32_t u2,
                       std::int32_t f2, double start, std::optional<double> connected) {
            // The row takes each side's flags before its line and user, while add() takes them
            // after. Every conversation has type 2 and ends 0.001 after its start.
            UserConversationRow r{f1, l1, u1, f2, l2, u2, 2, start, start + 0.001, connected};
            p.InsertConversation2(r);
        };
        add(la, ua, 2, lb, ub, 6, 46000.1, 46000.1005); // 1: A calls B
        add(lb, ub, 2, la, ua, 6, 46000.2, std::nullopt); // 2: B calls A, never connected
        add(la, ua, 2, la2, ua, 6, 46000.3, 46000.3005);  // 3: A with himself
        add(lb, ub, 2, lc, uc, 6, 46000.4, 46000.4005);   // 4: B calls C
        add(la, ua, 10, lc, uc, 6, 46000.5, 46000.5005);  // 5: A calls C
    }
    // Reduces rows to their keys in the order returned, so one comparison checks both selection
    // and sorting.
    static std::vector<std::int32_t> Keys(const std::vector<JournalRow>& rows)
    {
        std::vector<std::int32_t> keys;
        for (const JournalRow& r : rows) keys.push_back(r.dictKey);
        return keys;
    }
};
KELVO_LEDGER_ON_BOTH_BACKENDS(JournalProceduresTest);

TEST_P(JournalProceduresTest, PagesTheUsersConversationsAboveTheLastKey)
{
    Db::Connection db = Open();
    CLedgerProcedures p(db);
    Seed(p);

    const std::vector<JournalRow> all = p.GetUserJournal(kA, 0);
    // Conversation 2 counts although A is its second party. 3 is left out because both sides are
    // A, and 4 because A has no part in it.
    EXPECT_EQ(Keys(all), (std::vector<std::int32_t>{1, 2, 5}));
    // The last key is exclusive: a caller passes the highest key it has seen and gets only what
    // came after it.
    EXPECT_EQ(Keys(p.GetUserJournal(kA, 1)), (std::vector<std::int32_t>{2, 5}));
    EXPECT_EQ(Keys(p.GetUserJournal(kA, 5)), std::vector<std::int32_t>{});
    EXPECT_EQ(Keys(p.GetUserJournal(kC, 0)), (std::vector<std::int32_t>{4, 5}));
    EXPECT_EQ(Keys(p.GetUserJournal("S-1-5-21-nobody", 0)), std::vector<std::int32_t>{});

    // The columns: the client type is the flags of the user's own side; a conversation
    // never connected reports its end as connected time; an empty address stays empty.
    ASSERT_EQ(all.size(), 3u);
    // A is the first side in 1 and 5, giving flags 2 and 10, and the second side in 2, giving 6.
    EXPECT_EQ(all[0].clientType, 2);
    EXPECT_EQ(all[1].clientType, 6);
    EXPECT_EQ(all[2].clientType, 10);
    EXPECT_EQ(all[0].convType, 2);
    EXPECT_DOUBLE_EQ(*all[0].connectedTime, 46000.1005);
    // Conversation 2 has no connected time, so its end, 46000.2 + 0.001 = 46000.201, stands in.
    EXPECT_DOUBLE_EQ(*all[1].connectedTime, *all[1].endTime);
    EXPECT_DOUBLE_EQ(*all[1].endTime, 46000.201);
    EXPECT_EQ(all[0].dispName1, "Anna");
    EXPECT_EQ(all[0].dialAddress1, "101");
    EXPECT_EQ(all[0].dispName2, "Boris");
    EXPECT_EQ(all[0].dialAddress2, "");
    EXPECT_EQ(all[0].lineId1, "SIP/101");
    EXPECT_EQ(all[0].lineId2, "SIP/102");
}

TEST_P(JournalProceduresTest, FirstReadTakesTheNewestInAscendingOrder)
{
    Db::Connection db = Open();
    CLedgerProcedures p(db);
    Seed(p);
    EXPECT_EQ(Keys(p.FirstRead(kA, 500)), (std::vector<std::int32_t>{1, 2, 5}));
    // The limit picks the highest keys, 5 and 2, which then come back in ascending order.
    EXPECT_EQ(Keys(p.FirstRead(kA, 2)), (std::vector<std::int32_t>{2, 5}));
    EXPECT_EQ(Keys(p.FirstRead(kA, 0)), std::vector<std::int32_t>{});
    // The SID text is a value, never SQL: a quote in it finds nothing and breaks nothing.
    EXPECT_EQ(Keys(p.FirstRead("x' OR '1'='1", 500)), std::vector<std::int32_t>{});
    EXPECT_EQ(Keys(p.GetUserJournal("x' OR '1'='1", 0)), std::vector<std::int32_t>{});
    EXPECT_EQ(db.Query("SELECT COUNT(*) FROM Tally2_Conversation2")[0][0].AsInt64(), 5);
}

TEST_P(JournalProceduresTest, FirstReadStopsAt512)
{
    Db::Connection db = Open();
    CLedgerProcedures p(db);
    const std::int32_t la = p.InsertLine("SIP/101", "101", 1);
    const std::int32_t lb = p.InsertLine("SIP/102", "102", 1);
    const std::int32_t ua = p.InsertUser(kA, "Anna", "101");
    const std::int32_t ub = p.InsertUser(kB, "Boris", "102");
    {
        // One transaction spares a commit for each of the 600 rows.
        Db::Transaction t(db);
        // The keys are set explicitly, so the bounds expected below can be worked out from them.
        for (int i = 1; i <= 600; ++i)
            db.Execute("INSERT INTO Tally2_Conversation2 (DictKey, ConvTypeFC1, LineKey1, UserKey1, ConvTypeFC2, "
                       "LineKey2, UserKey2, ConvType, StartTime, EndTime) VALUES (?, 2, ?, ?, 6, ?, ?, 2, 1.0, 1.5)",
                       {i, la, ua, lb, ub});
        t.Commit();
    }
    // The newest 550 of 600 are the keys 51 to 600. The cap of 512 keeps 51 to 51 + 511 = 562, so
    // 563 to 600 still lie above the last key returned.
    const std::vector<std::int32_t> keys = Keys(p.FirstRead(kA, 550));
    ASSERT_EQ(keys.size(), 512u);
    EXPECT_EQ(keys.front(), 51);  // the oldest 512 of the newest 550
    EXPECT_EQ(keys.back(), 562);
}

TEST_P(ProceduresTest, ViewerListsCountsAndClears)
{
    Db::Connection db = Open();
    CLedgerProcedures p(db);
    EXPECT_EQ(p.Count(), 0);
    // An empty log has no first date, which callers must tell apart from a date of zero.
    EXPECT_FALSE(p.GetFirstDate().has_value());
    const std::int32_t l1 = p.InsertLine("SIP/101", "101", 1);
    const std::int32_t l2 = p.InsertLine("PSTN/1", "", 2);
    p.InsertLine("SIP/199", "199", 1); // referred to by nothing
    const std::int32_t u1 = p.InsertUser("S-1", "Anna", "101");
    const std::int32_t u2 = p.InsertUser("PSTN/1", "", "");
    // Whole days apart, so that a cut-off between two of them is unambiguous.
    for (double start : {46001.0, 46002.0, 46003.0}) {
        SystemConversationRow r;
        r.lineKey1 = l1;
        r.userKey1 = u1;
        r.lineKey2 = l2;
        r.userKey2 = u2;
        r.calledNumber2 = start == 46002.0 ? "555" : "444";
        r.convType = 2;
        r.startTime = start;
        r.endTime = start + 0.01;
        p.InsertConversation(r);
    }
    EXPECT_EQ(p.Count(), 3);
    EXPECT_DOUBLE_EQ(*p.GetFirstDate(), 46001.0);
    // Numbers are the parties' own, each once with its first party; called numbers are not.
    p.InsertUser("S-3", "Anna at home", "101");
    const std::int32_t u4 = p.InsertUser("S-4", "Boris", "100");
    // Sorted by number, not by key: u4 with 100 precedes u1 with 101. The later holder of 101 is
    // not listed, nor is the party with an empty number.
    EXPECT_EQ(p.GetNumberList(), (std::vector<NumberRow>{{u4, "100", "Boris"}, {u1, "101", "Anna"}}));
    EXPECT_EQ(p.GetUserList().size(), 4u);

    // Conversations that started before the given time go: 46001 and 46002 are removed and 46003
    // stays.
    p.Clear(46002.5);
    EXPECT_EQ(p.Count(), 1);
    EXPECT_DOUBLE_EQ(*p.GetFirstDate(), 46003.0);
    p.ClearDictionaries();
    // The remaining conversation still refers to l1 and l2, so only SIP/199 is dropped.
    EXPECT_EQ(p.GetLineList().size(), 2u);
    // With no conversation left, nothing holds a line or user any more and both dictionaries empty
    // out.
    p.Clear(46010.0);
    p.ClearDictionaries();
    EXPECT_TRUE(p.GetLineList().empty());
    EXPECT_TRUE(p.GetUserList().empty());
}

} // namespace
} // namespace KELvo::CallLedger::Tests
