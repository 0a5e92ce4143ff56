// The store's database: snapshot reads by stamp, the commands a connection prepares, the
// procedures' sessions and stamps, the parents scan, and how failures are reported.
#include "Components/Configuration/StoreData/ConfigurationErrors.h"
#include "Components/Configuration/tests/StoreDataBackend.h"

namespace KELvo::ConfigStore::Tests {
namespace {

// Exercises the store's database layer on both backends: rows are planted with PutVersion or plain
// SQL, then read or changed through a connection opened by Connect. Session ids and commit stamps
// are drawn from the same rising numbers, and a read sees the stamps strictly below its session,
// which most expected values here rest on. Failures are checked twice, as the error code raised
// and as the event recorded in events_. The last test needs no database and checks the error text
// alone.
constexpr char kObject[] = "{0B1EC700-0000-0000-0000-000000000001}";
// The same identity as kObject, in UTF-16 for the store's calls; PutVersion takes the narrow one.
// The two must stay equal.
constexpr char16_t kObject16[] = u"{0B1EC700-0000-0000-0000-000000000001}";

class StoreDataDatabaseTest : public StoreBackendTest {};
KELVO_STORE_ON_BOTH_BACKENDS(StoreDataDatabaseTest);

TEST_P(StoreDataDatabaseTest, VersionReadGivesTheNewestStampBelowTheSession)
{
    // Below is strict: session 9 reads stamp 5 and session 10 reads stamp 9. For session 9 the
    // other object's stamp 7 would win if the read did not filter by identity.
    PutVersion(kObject, 5, "^<V^=s5^>");
    PutVersion(kObject, 9, "^<V^=s9^>");
    PutVersion(kObject, 12, "^<V^=s12^>");
    PutVersion("{OTHER}", 7, "^<V^=sother^>");
    const struct {
        std::int32_t session;
        std::optional<std::u16string> props;
    } cases[] = {
        {10, u"^<V^=s9^>"}, {5, std::nullopt}, {6, u"^<V^=s5^>"}, {9, u"^<V^=s5^>"},
        {12, u"^<V^=s9^>"}, {13, u"^<V^=s12^>"}, {1, std::nullopt},
    };
    // ReadVersion takes the session number as an argument, so one connection can try numbers that
    // were never registered.
    auto store = Connect(0);
    for (const auto& c : cases)
        EXPECT_EQ(store->Database().ReadVersion(kObject16, c.session), c.props) << "session " << c.session;
}

TEST_P(StoreDataDatabaseTest, ReadOnlyConnectionsPrepareTwoStatementsAndTwoProcedures)
{
    EXPECT_EQ(Connect(0)->Database().PreparedCommands(),
              (std::vector<StoreCommand>{StoreCommand::VersionRead, StoreCommand::LockOwner, StoreCommand::RegSession,
                                         StoreCommand::UnregSession}));
    EXPECT_EQ(Connect(1)->Database().PreparedCommands(),
              (std::vector<StoreCommand>{StoreCommand::VersionRead, StoreCommand::VersionInsert,
                                         StoreCommand::LockOwner, StoreCommand::RegSession, StoreCommand::UnregSession,
                                         StoreCommand::LockObject, StoreCommand::UnlockObject}));
    // Only bit 0 of the mode counts.
    EXPECT_FALSE(Connect(2)->IsReadWrite());
    // 3 is binary 11, with bit 0 set; 2 is binary 10, with bit 0 clear.
    EXPECT_TRUE(Connect(3)->IsReadWrite());

    // Locking and committing have no prepared command on this connection, and the caller must get
    // an access error for them, not a database error.
    auto readOnly = Connect(0);
    const VersionRow row{kObject16, u""};
    EXPECT_EQ(ErrorOf([&] { readOnly->Database().LockObject(kObject16, 1); }), Platform::E_ACCESSDENIED);
    EXPECT_EQ(ErrorOf([&] { readOnly->Database().CommitVersions(1, std::span(&row, 1)); }), Platform::E_ACCESSDENIED);
}

TEST_P(StoreDataDatabaseTest, SessionIdsAndStampsComeFromOneRisingSequence)
{
    auto store = Connect(1);
    CStoreDatabase& db = store->Database();
    const std::int32_t first = db.RegisterSession(u"A");
    // The name is longer than the 256 characters stored; it is cut, and the registration still
    // succeeds.
    const std::int32_t second = db.RegisterSession(std::u16string(300, u'n'));
    EXPECT_GT(second, first);
    EXPECT_EQ(db_->Query("SELECT AppName FROM CFG_Sessions WHERE ID = ?", {second})[0][0].AsText(),
              std::string(256, 'n'));
    EXPECT_EQ(db.UnregisterSession(first, false), 0) << "a read-only end draws no stamp";
    // An end that writes draws from the sequence the ids come from, so the order is first, second,
    // stamp, and then the id of the session registered below.
    const std::int32_t stamp = db.UnregisterSession(second, true);
    EXPECT_GT(stamp, second);
    EXPECT_EQ(Count("CFG_Sessions"), 0);
    EXPECT_GT(db.RegisterSession(u"B"), stamp);
}

// A commit of many versions, more than one statement carries: every row goes in under the one
// stamp drawn, in the given order (the insert hook hears of each row once, counting up).
TEST_P(StoreDataDatabaseTest, ACommitOfManyVersionsWritesEveryRowUnderItsStamp)
{
    auto store = Connect(1);
    CStoreDatabase& db = store->Database();
    constexpr std::size_t kRows = 37;
    std::vector<VersionRow> rows;
    for (std::size_t i = 0; i < kRows; ++i) {
        // Counting from 100 to 136 keeps the suffix at three digits, so the identities all have
        // the same length.
        const std::string n = std::to_string(100 + i);
        rows.push_back({Platform::Utf8ToUtf16("{0B1EC700-0000-0000-0000-000000000" + n + "}"),
                        Platform::Utf8ToUtf16("^<N^=i" + n + "^>")});
    }
    // Static, so that the hook's lambda can reach it without a capture. It outlives the test,
    // which runs once for each backend, hence the clear.
    static std::vector<std::size_t> heard;
    heard.clear();
    SetVersionInsertHook([](std::size_t inserted) { heard.push_back(inserted); });
    const std::int32_t stamp = db.CommitVersions(db.RegisterSession(u"Many"), rows);
    SetVersionInsertHook(nullptr);
    std::vector<std::size_t> counting;
    for (std::size_t i = 1; i <= kRows; ++i) counting.push_back(i);
    EXPECT_EQ(heard, counting);
    // A session equal to the stamp would not see these rows; stamp + 1 is the lowest number that
    // does.
    for (const VersionRow& row : rows) EXPECT_EQ(db.ReadVersion(row.identity, stamp + 1), row.props);
    EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM CFG_Objects2 WHERE CommitStamp = ?", {stamp})[0][0].AsInt64(),
              static_cast<std::int64_t>(kRows));
}

TEST_P(StoreDataDatabaseTest, ANullPropsFailsTheReadAndIsSkippedByTheParentsScan)
{
    // Stamp 0 lies below the id of the session begun next, so the load does find this row and
    // fails on its null Props.
    PutVersion(kObject, 0, nullptr);
    auto store = Connect(1, u"Reader");
    store->EnsureSession();
    EXPECT_EQ(ErrorOf([&] { store->LoadObject(kObject16); }), E_CFG_READ_ERROR);
    // Taken before the second load below, so that the count covers the first failure alone.
    const auto events = events_.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, EVENT_CFG_DATABASE_ERROR);
    ASSERT_EQ(events[0].inserts.size(), 2u);
    EXPECT_EQ(events[0].inserts[0], u"LoadObject");
    EXPECT_NE(events[0].inserts[1].find(kObject16), std::u16string::npos) << "the text names the object";
    std::int32_t loaded = 0;
    // Had the failed load left a cache entry, this call would return it and raise nothing.
    EXPECT_EQ(ErrorOf([&] { store->LoadForUse(kObject16, loaded); }), E_CFG_READ_ERROR) << "nothing was cached";

    PutVersion("{PARENT-NULL}", 1, nullptr);
    PutVersion("{PARENT-A}", 1, "^<Child^=r{C_D}^>");
    EXPECT_EQ(store->FindParents(u"{C_D}"), std::vector<std::u16string>{u"{PARENT-A}"});
}

// The expected lists also fix the order: {p0} comes before {P1}, so case is ignored in sorting,
// though it counts in matching. {P2} is found through its stamp 1, although its stamp 3 no longer
// holds the reference.
TEST_P(StoreDataDatabaseTest, ParentsScanMatchesTheFullScanOfEveryVersion)
{
    PutVersion("{P1}", 1, "^<A^=r{X}^>");
    PutVersion("{P1}", 2, "^<A^=r{X}^>^<B^=r{X}^>");  // the same parent twice
    PutVersion("{P2}", 1, "^<A^=r{X}^>");
    PutVersion("{P2}", 3, "^<A^=s^>");                 // an old version counts too
    PutVersion("{P3}", 1, "^<A^=s{X}^>");              // a string is not a reference
    PutVersion("{P4}", 1, "^<A^=r{x}^>");              // case counts
    PutVersion("{P5}", 1, "^<A^=r{Y}^>");
    PutVersion("{p0}", 1, "^<A^=r{X}^>");
    // As a bare LIKE pattern, {A_} would match all four of these rows, since an underscore stands
    // for any one character.
    PutVersion("{Q1}", 1, "^<A^=r{AB}^>");             // LIKE wildcards in the identity are text
    PutVersion("{Q2}", 1, "^<A^=r{A_}^>");
    PutVersion("{Q3}", 1, "^<A^=r{A%}^>");
    PutVersion("{Q4}", 1, "^<A^=r{A!}^>");
    auto store = Connect(0);
    const struct {
        std::u16string identity;
        std::vector<std::u16string> parents;
    } cases[] = {
        {u"{X}", {u"{p0}", u"{P1}", u"{P2}"}},
        {u"{A_}", {u"{Q2}"}},
        {u"{A%}", {u"{Q3}"}},
        {u"{A!}", {u"{Q4}"}},
        {u"{NONE}", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store->FindParents(c.identity), c.parents);
}

TEST_P(StoreDataDatabaseTest, ABrokenConnectionStringFailsTheOpeningWithItsEvent)
{
    // The temporary never comes to life: the opening fails inside the constructor, and the event
    // is recorded before the exception leaves it.
    const HRESULT hr = ErrorOf([&] { CStoreSession("nosuchscheme:x", 1, u"App", &events_); });
    EXPECT_EQ(hr, E_CFG_CANT_CREATE_SESSION);
    const auto events = events_.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, EVENT_CFG_DATABASE_ERROR);
    EXPECT_EQ(events[0].inserts.at(0), u"OpenDBConnection");
    EXPECT_FALSE(events[0].inserts.at(1).empty()) << "the driver's description";
}

TEST_P(StoreDataDatabaseTest, AMissingTableFailsTheSessionAndTheNextTryAgain)
{
    auto store = Connect(1);
    db_->Execute("DROP TABLE CFG_Sessions");
    // The code is the same as for a failed opening; the event's first insert, BeginSession here
    // and OpenDBConnection there, tells the two apart.
    EXPECT_EQ(ErrorOf([&] { store->EnsureSession(); }), E_CFG_CANT_CREATE_SESSION);
    EXPECT_EQ(store->SessionId(), 0);
    EXPECT_EQ(events_.Events().at(0).inserts.at(0), u"BeginSession");
    db_->Execute("CREATE TABLE CFG_Sessions (ID INTEGER NOT NULL PRIMARY KEY, AppName VARCHAR(256))");
    // The id stayed 0 after the failure, so the same connection tries to register again and needs
    // no reopening.
    store->EnsureSession();
    EXPECT_NE(store->SessionId(), 0);
}

TEST(StoreDataErrorTextTest, TextsAreCutAndTrimmed)
{
    // This program carries no store message table, so the description stands for the text.
    EXPECT_EQ(DatabaseErrorText(E_CFG_CANT_CREATE_SESSION, u"no server \r\n \r\n"), u"no server");
    // 2000 characters are cut to 1023.
    EXPECT_EQ(DatabaseErrorText(E_CFG_CANT_CREATE_SESSION, std::u16string(2000, u'x')), std::u16string(1023, u'x'));
    RecordedEvents events;
    try {
        // Must record the event and then throw; a normal return reaches FAIL. The trailing line
        // break is gone from both the exception's description and the event's second insert.
        RaiseDatabaseError("CommitSession", E_CFG_CANT_COMMIT_SESSION, u"disk full\r\n", &events);
        FAIL() << "nothing raised";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), E_CFG_CANT_COMMIT_SESSION);
        EXPECT_EQ(e.Description(), Platform::Bstr(u"disk full"));
    }
    ASSERT_EQ(events.Events().size(), 1u);
    EXPECT_EQ(events.Events()[0].inserts, (std::vector<std::u16string>{u"CommitSession", u"disk full"}));
}

} // namespace
} // namespace KELvo::ConfigStore::Tests
