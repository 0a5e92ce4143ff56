// Sessions of store connections: the cache, snapshot reads, commits under one stamp,
// rollback, the commit view, and object locks, between connections of one process and of
// two.
#include "Components/Configuration/StoreData/ConfigurationErrors.h"
#include "Components/Configuration/tests/StoreDataBackend.h"
#include "Testing/ChildProcess.h"

#include <thread>

namespace KELvo::ConfigStore::Tests {
namespace {

constexpr char kO[] = "{00000000-0000-0000-0000-0000000000A1}";
constexpr char16_t kO16[] = u"{00000000-0000-0000-0000-0000000000A1}";
constexpr char kP[] = "{00000000-0000-0000-0000-0000000000B2}";
constexpr char16_t kP16[] = u"{00000000-0000-0000-0000-0000000000B2}";
constexpr char16_t kQ16[] = u"{00000000-0000-0000-0000-0000000000C3}";

class StoreDataSessionTest : public StoreBackendTest {
protected:
    void SetUp() override
    {
        StoreBackendTest::SetUp();
        PutVersion(kO, 0, "^<V^=s1^>");
        PutVersion(kP, 0, "^<V^=s1^>");
    }
};
KELVO_STORE_ON_BOTH_BACKENDS(StoreDataSessionTest);

TEST_P(StoreDataSessionTest, ACacheEntryHidesTheStoredVersionUntilTheSessionEnds)
{
    auto s = Connect(1);
    EXPECT_EQ(s->SessionId(), 0) << "no session before the first data access";
    s->EnsureSession();
    EXPECT_NE(s->SessionId(), 0);
    EXPECT_FALSE(s->LoadObject(kQ16)) << "an object without a version is not found";
    EXPECT_EQ(ErrorOf([&] { s->FindCachedObject(kQ16); }), E_CFG_OBJECT_NOT_FOUND) << "and not cached";

    // A lower-case identity is read, and cached, upper-cased.
    const std::u16string lower = LowerCase(kO16);
    ASSERT_TRUE(s->LoadObject(lower));
    EXPECT_EQ(s->FindCachedObject(kO16).props, u"^<V^=s1^>");
    EXPECT_FALSE(s->FindCachedObject(kO16).dirty);
    std::int32_t loaded = 0;
    EXPECT_EQ(&s->LoadForUse(lower, loaded), &s->FindCachedObject(kO16));
    EXPECT_EQ(loaded, s->SessionId());

    // What the session holds wins over what the database holds.
    db_->Execute("UPDATE CFG_Objects2 SET Props = '^<V^=sX^>'");
    EXPECT_EQ(GetProperty(*s, kO16, u"V"), u"1");

    // AddCachedObject keeps an existing entry and marks a new one dirty.
    EXPECT_EQ(s->AddCachedObject(kO16, u"other").props, u"^<V^=s1^>");
    EXPECT_TRUE(s->AddCachedObject(kQ16, u"").dirty);

    s->RollbackSession();
    EXPECT_EQ(s->SessionId(), 0);
    EXPECT_EQ(ErrorOf([&] { s->FindCachedObject(kO16); }), E_CFG_OBJECT_NOT_FOUND);
    EXPECT_EQ(GetProperty(*s, kO16, u"V"), u"X") << "a new session reads the database again";
}

TEST_P(StoreDataSessionTest, ACommitWritesTheDirtyEntriesUnderOneStampAndEndsTheSession)
{
    auto before = Connect(0);
    before->EnsureSession();
    auto writer = Connect(1);
    SetProperty(*writer, kO16, u"V", u"2");
    writer->AddCachedObject(kQ16, u"^<New^=s1^>");
    writer->AddCreated(kQ16);
    std::int32_t loaded = 0;
    writer->LoadForUse(kP16, loaded); // read only: not written
    EXPECT_EQ(writer->Changed(), IdentitySet{kO16});
    EXPECT_EQ(writer->Created(), IdentitySet{kQ16});
    EXPECT_TRUE(writer->Deleted().empty());

    const std::int32_t session = writer->SessionId();
    const std::int32_t stamp = writer->CommitSession();
    EXPECT_GT(stamp, session);
    EXPECT_EQ(writer->SessionId(), 0);
    EXPECT_TRUE(writer->Changed().empty());
    EXPECT_TRUE(writer->Created().empty());
    const auto rows = db_->Query("SELECT ID, CommitStamp FROM CFG_Objects2 WHERE CommitStamp > 0 ORDER BY ID");
    ASSERT_EQ(rows.Size(), 2u);
    EXPECT_EQ(rows[0][0].AsText(), kO);
    EXPECT_EQ(rows[1][1].AsInt32(), stamp);
    EXPECT_EQ(rows[0][1].AsInt32(), stamp);
    EXPECT_EQ(Count("CFG_Sessions"), 1) << "only the reader's session is left";

    // A session begun before the commit keeps its snapshot; one begun after sees it all.
    EXPECT_EQ(GetProperty(*before, kO16, u"V"), u"1");
    EXPECT_FALSE(before->LoadObject(kQ16));
    auto after = Connect(0);
    EXPECT_EQ(GetProperty(*after, kO16, u"V"), u"2");
    EXPECT_TRUE(after->LoadObject(kQ16));
    EXPECT_EQ(after->CommitSession(), 0) << "a read-only session ends without a stamp";
    EXPECT_EQ(Count("CFG_Objects2"), 4);
}

// The log of a connection's writes, for callers that keep what they read: every write
// and creation is named, in order, from the first call of an epoch; the epoch stays across
// a commit that nothing else came between, and changes when the next session may read
// otherwise (another commit in between, a rollback).
TEST_P(StoreDataSessionTest, TheChangeLogNamesEveryWriteAndItsEpochChangesWhenTheSessionsReadsMay)
{
    auto s = Connect(1);
    std::vector<std::u16string> written;
    const std::uint64_t first = s->ChangeEpoch();
    std::uint64_t at = s->ChangedSince(~std::uint64_t{0}, written);
    EXPECT_TRUE(written.empty());
    SetProperty(*s, kO16, u"V", u"2");
    SetProperty(*s, kP16, u"V", u"2");
    SetProperty(*s, kO16, u"V", u"3");
    s->AddCachedObject(kQ16, u"");
    s->AddCreated(kQ16);
    at = s->ChangedSince(at, written);
    EXPECT_EQ(written, (std::vector<std::u16string>{kO16, kP16, kO16, kQ16}));
    written.clear();
    EXPECT_EQ(s->ChangedSince(at, written), at);
    EXPECT_TRUE(written.empty());

    // A commit alone: the next session reads what this one did.
    ASSERT_NE(s->CommitSession(), 0);
    EXPECT_EQ(s->ChangeEpoch(), first);
    EXPECT_EQ(GetProperty(*s, kO16, u"V"), u"3");
    SetProperty(*s, kP16, u"V", u"4");
    at = s->ChangedSince(at, written);
    EXPECT_EQ(written, (std::vector<std::u16string>{kP16}));

    // Another connection commits between this commit and the next session.
    ASSERT_NE(s->CommitSession(), 0);
    auto other = Connect(1);
    SetProperty(*other, kO16, u"V", u"9");
    ASSERT_NE(other->CommitSession(), 0);
    const std::uint64_t second = s->ChangeEpoch();
    EXPECT_NE(second, first);
    EXPECT_EQ(GetProperty(*s, kO16, u"V"), u"9");

    // And another commit while this session is open.
    SetProperty(*other, kP16, u"V", u"8");
    ASSERT_NE(other->CommitSession(), 0);
    SetProperty(*s, kQ16, u"V", u"1");
    ASSERT_NE(s->CommitSession(), 0);
    const std::uint64_t third = s->ChangeEpoch();
    EXPECT_NE(third, second);
    EXPECT_EQ(GetProperty(*s, kP16, u"V"), u"8");

    // A rollback.
    SetProperty(*s, kO16, u"V", u"5");
    s->RollbackSession();
    EXPECT_NE(s->ChangeEpoch(), third);
    EXPECT_EQ(GetProperty(*s, kO16, u"V"), u"9");
}

TEST_P(StoreDataSessionTest, AFailedCommitWritesNothingAndStillEndsTheSession)
{
    auto writer = Connect(1, u"Writer");
    SetProperty(*writer, kO16, u"V", u"2");
    writer->LockObject(kP16);
    // An identity wider than the column fails the commit.
    writer->AddCachedObject(std::u16string(41, u'Z'), u"");
    EXPECT_EQ(ErrorOf([&] { writer->CommitSession(); }), E_CFG_CANT_COMMIT_SESSION);
    EXPECT_EQ(events_.Events().at(0).inserts.at(0), u"CommitSession");
    EXPECT_EQ(Count("CFG_Objects2"), 2) << "nothing of the commit is written";
    EXPECT_EQ(Count("CFG_Sessions"), 0);
    EXPECT_EQ(Count("CFG_Editing"), 0) << "the session's locks went with it";
    EXPECT_EQ(writer->SessionId(), 0);
    EXPECT_EQ(GetProperty(*writer, kO16, u"V"), u"1") << "the changes are lost";
}

TEST_P(StoreDataSessionTest, ARollbackThatFailsStillEmptiesTheCacheButKeepsTheSession)
{
    auto s = Connect(1);
    SetProperty(*s, kO16, u"V", u"2");
    const std::int32_t session = s->SessionId();
    db_->Execute("DROP TABLE CFG_Editing");
    EXPECT_EQ(ErrorOf([&] { s->RollbackSession(); }), E_CFG_CANT_ROLLBACK_SESSION);
    EXPECT_EQ(events_.Events().at(0).inserts.at(0), u"RollbackSession");
    EXPECT_EQ(s->SessionId(), session) << "the session was not ended in the database";
    EXPECT_EQ(ErrorOf([&] { s->FindCachedObject(kO16); }), E_CFG_OBJECT_NOT_FOUND);
    EXPECT_TRUE(s->Changed().empty());
    db_->Execute("CREATE TABLE CFG_Editing (ID VARCHAR(40) NOT NULL PRIMARY KEY, Lock INTEGER NOT NULL)");
    s->RollbackSession();
    EXPECT_EQ(s->SessionId(), 0);
    EXPECT_EQ(Count("CFG_Sessions"), 0);
}

TEST_P(StoreDataSessionTest, ACommitViewSharesTheCacheAndRefusesToEndTheSession)
{
    auto writer = Connect(1);
    SetProperty(*writer, kO16, u"V", u"pending");
    auto view = writer->MakeCommitView();
    EXPECT_TRUE(view->IsCommitView());
    EXPECT_FALSE(view->IsReadWrite());
    EXPECT_EQ(view->SessionId(), writer->SessionId());
    EXPECT_EQ(&view->Lock(), &writer->Lock());
    EXPECT_EQ(GetProperty(*view, kO16, u"V"), u"pending") << "the view shows the pending change";
    EXPECT_EQ(GetProperty(*view, kP16, u"V"), u"1") << "and the session's snapshot elsewhere";
    EXPECT_EQ(ErrorOf([&] { view->CommitSession(); }), Platform::E_ACCESSDENIED);
    EXPECT_EQ(ErrorOf([&] { view->RollbackSession(); }), Platform::E_ACCESSDENIED);
    EXPECT_EQ(ErrorOf([&] { view->LockObject(kO16); }), Platform::E_ACCESSDENIED);
    EXPECT_EQ(ErrorOf([&] { view->LockOwner(kO16); }), Platform::E_ACCESSDENIED);
    EXPECT_EQ(ErrorOf([&] { view->FindParents(kO16); }), Platform::E_ACCESSDENIED);
    view.reset();
    EXPECT_NE(writer->SessionId(), 0) << "a view going away leaves the session alone";
    writer->CommitSession();
    EXPECT_EQ(db_->Query("SELECT Props FROM CFG_Objects2 WHERE CommitStamp > 0")[0][0].AsText(), "^<V^=spending^>");
}

TEST_P(StoreDataSessionTest, LocksAreAdvisoryAndEndWithTheirSession)
{
    auto a = Connect(1, u"Console");
    auto b = Connect(1, u"Merger");
    EXPECT_EQ(a->LockOwner(kO16), std::nullopt) << "nobody holds it";
    a->LockObject(kO16);
    a->LockObject(kO16); // granted again to its holder
    EXPECT_EQ(a->LockOwner(kO16), u"Console");
    EXPECT_EQ(ErrorOf([&] { b->LockObject(kO16); }), E_CFG_OBJECT_ALREADY_LOCKED);
    b->UnlockObject(kO16); // not b's lock: nothing happens
    EXPECT_EQ(b->LockOwner(kO16), u"Console");

    // A lock never stops another session from changing the object.
    SetProperty(*b, kO16, u"V", u"b");
    b->CommitSession();

    // Several at once: the first failure stops, the locks before it stay.
    const std::u16string three[] = {kP16, kO16, kQ16};
    EXPECT_EQ(ErrorOf([&] { b->LockObjects(three); }), E_CFG_OBJECT_ALREADY_LOCKED);
    EXPECT_EQ(b->LockOwner(kP16), u"Merger");
    EXPECT_EQ(b->LockOwner(kQ16), std::nullopt);

    a->UnlockObject(kO16);
    EXPECT_EQ(a->LockOwner(kO16), std::nullopt);
    a->LockObject(kQ16);
    a->RollbackSession();
    EXPECT_EQ(b->LockOwner(kQ16), std::nullopt) << "a's locks ended with its session";
    b.reset();
    EXPECT_EQ(Count("CFG_Editing"), 0) << "a connection going away rolls its session back";
    EXPECT_EQ(ErrorOf([&] { Connect(0)->LockObject(kO16); }), Platform::E_ACCESSDENIED);
}

TEST_P(StoreDataSessionTest, NoSessionBeginsWhileACommitIsWritingItsVersions)
{
    auto writer = Connect(1);
    SetProperty(*writer, kO16, u"V", u"2");
    SetProperty(*writer, kP16, u"V", u"2");
    // Between the two inserts of the commit another connection begins a session and reads
    // both objects: it must see the whole commit or none of it.
    static std::function<void(std::size_t)> onInsert;
    std::thread reader;
    std::u16string seenO, seenP;
    auto other = Connect(0);
    onInsert = [&](std::size_t inserted) {
        if (inserted == 1 && !reader.joinable())
            reader = std::thread([&] {
                seenO = GetProperty(*other, kO16, u"V");
                seenP = GetProperty(*other, kP16, u"V");
            });
    };
    SetVersionInsertHook([](std::size_t inserted) { onInsert(inserted); });
    writer->CommitSession();
    SetVersionInsertHook(nullptr);
    onInsert = nullptr;
    ASSERT_TRUE(reader.joinable());
    reader.join();
    EXPECT_EQ(seenO, seenP);
    EXPECT_EQ(seenO, u"2") << "its session began after the commit";
}

// Everything a session's registration or end could change: the rows of the sessions, the
// locks and the sequence with, on PostgreSQL, the transaction that last wrote each row, the
// number of versions, and on SQLite the database's data version, which moves whenever
// another connection commits a change.
std::string StoreState(Platform::Db::Connection& db, Backend backend)
{
    const char* const queries[] = {
        backend == Backend::Postgresql ? "SELECT ID, AppName, xmin::text FROM CFG_Sessions ORDER BY ID"
                                       : "SELECT ID, AppName FROM CFG_Sessions ORDER BY ID",
        backend == Backend::Postgresql ? "SELECT ID, LastValue, xmin::text FROM CFG_Sequence"
                                       : "SELECT ID, LastValue FROM CFG_Sequence",
        "SELECT ID, Lock FROM CFG_Editing ORDER BY ID",
        "SELECT COUNT(*) FROM CFG_Objects2",
        backend == Backend::Postgresql ? "SELECT 0" : "PRAGMA data_version",
    };
    std::string state;
    for (const char* query : queries) {
        for (const Platform::Db::Row& row : db.Query(query)) {
            for (std::size_t i = 0; i < row.Size(); ++i)
                state += (row[i].GetType() == Platform::Db::Value::Type::Text ? row[i].AsText()
                                                                             : std::to_string(row[i].AsInt64())) +
                         "|";
            state += "\n";
        }
        state += "--\n";
    }
    return state;
}

// A connection whose sessions only read registers once: the sessions after the first reuse
// its id, and beginning and ending them writes nothing, as long as nothing is committed.
// After a commit the next session takes a new id above the stamp and sees the commit, with
// the old registration swapped for the new one; the registration goes with the connection.
TEST_P(StoreDataSessionTest, ASessionThatOnlyReadsWritesNothingAndItsConnectionRegistersOnce)
{
    auto reader = Connect(0, u"Reader");
    std::int32_t loaded = 0; // as a configuration object keeps it across sessions
    auto readO = [&] { return FindProperty(reader->LoadForUse(kO16, loaded).props, u"V")->value; };
    EXPECT_EQ(readO(), u"1");
    const std::int32_t id = reader->SessionId();
    ASSERT_NE(id, 0);
    const std::string state = StoreState(*db_, GetParam());
    for (int round = 0; round < 6; ++round) {
        if (round % 2 == 0)
            reader->RollbackSession();
        else
            EXPECT_EQ(reader->CommitSession(), 0);
        EXPECT_EQ(reader->SessionId(), 0);
        EXPECT_EQ(ErrorOf([&] { reader->FindCachedObject(kO16); }), E_CFG_OBJECT_NOT_FOUND) << "the cache went";
        EXPECT_EQ(readO(), u"1") << "an object loaded in an earlier session under the same id loads again";
        EXPECT_EQ(reader->SessionId(), id);
        EXPECT_EQ(GetProperty(*reader, kP16, u"V"), u"1");
    }
    EXPECT_EQ(StoreState(*db_, GetParam()), state) << "no session of the reader wrote anything";

    // A commit moves the sequence: the open session keeps its snapshot, the next one does not.
    auto writer = Connect(1, u"Writer");
    SetProperty(*writer, kO16, u"V", u"2");
    const std::int32_t stamp = writer->CommitSession();
    EXPECT_EQ(readO(), u"1");
    reader->RollbackSession();
    EXPECT_EQ(readO(), u"2");
    const std::int32_t second = reader->SessionId();
    EXPECT_GT(second, stamp);
    auto sessions = db_->Query("SELECT ID, AppName FROM CFG_Sessions");
    ASSERT_EQ(sessions.Size(), 1u) << "the reader's old row was swapped, the writer's ended with its commit";
    EXPECT_EQ(sessions[0][0].AsInt32(), second);
    EXPECT_EQ(sessions[0][1].AsText(), "Reader");

    // Another connection's registration moves it too; each connection keeps one row.
    reader->RollbackSession();
    auto other = Connect(0, u"Other");
    other->EnsureSession();
    reader->EnsureSession();
    EXPECT_GT(reader->SessionId(), other->SessionId());
    EXPECT_EQ(Count("CFG_Sessions"), 2);

    // A read-write session that only read keeps its registration as well; one that used a
    // lock ends it in the database, the lock with it.
    EXPECT_EQ(GetProperty(*writer, kP16, u"V"), u"1");
    const std::int32_t writing = writer->SessionId();
    writer->RollbackSession();
    writer->EnsureSession();
    EXPECT_EQ(writer->SessionId(), writing);
    writer->LockObject(kO16);
    writer->RollbackSession();
    EXPECT_EQ(Count("CFG_Editing"), 0);
    EXPECT_TRUE(db_->Query("SELECT ID FROM CFG_Sessions WHERE ID = ?", {writing}).Empty());

    reader->RollbackSession();
    reader.reset();
    other.reset();
    writer.reset();
    EXPECT_EQ(Count("CFG_Sessions"), 0) << "the kept registrations went with their connections";
}

// A read-write connection that commits again and again registers its next session in each
// commit after its first: the id lies just above the stamp, the ended session's row becomes
// the new one's, and beginning that session writes nothing. A draw by anyone else in between
// gives it a new id as a fresh registration would; locks still end with their session.
TEST_P(StoreDataSessionTest, ACommitAfterTheFirstRegistersTheConnectionsNextSession)
{
    auto writer = Connect(1, u"Writer");
    SetProperty(*writer, kO16, u"V", u"2");
    writer->CommitSession();
    EXPECT_EQ(Count("CFG_Sessions"), 0) << "a first commit registers nothing";

    SetProperty(*writer, kO16, u"V", u"3");
    const std::int32_t stamp = writer->CommitSession();
    EXPECT_EQ(writer->SessionId(), 0);
    auto sessions = db_->Query("SELECT ID, AppName FROM CFG_Sessions");
    ASSERT_EQ(sessions.Size(), 1u);
    EXPECT_EQ(sessions[0][0].AsInt32(), stamp + 1);
    EXPECT_EQ(sessions[0][1].AsText(), "Writer");
    EXPECT_EQ(db_->Query("SELECT Props FROM CFG_Objects2 WHERE ID = ? AND CommitStamp = ?", {kO, stamp})[0][0].AsText(),
              "^<V^=s3^>")
        << "the versions carry the stamp, below the new id";

    const std::string state = StoreState(*db_, GetParam());
    EXPECT_EQ(GetProperty(*writer, kO16, u"V"), u"3");
    EXPECT_EQ(writer->SessionId(), stamp + 1);
    EXPECT_EQ(StoreState(*db_, GetParam()), state) << "the session began on the registration the commit made";

    // A lock taken in such a session ends with it; so does its row at a failed commit.
    writer->LockObject(kP16);
    SetProperty(*writer, kO16, u"V", u"4");
    const std::int32_t locked = writer->SessionId();
    const std::int32_t second = writer->CommitSession();
    EXPECT_EQ(Count("CFG_Editing"), 0);
    EXPECT_TRUE(db_->Query("SELECT ID FROM CFG_Sessions WHERE ID = ?", {locked}).Empty());
    EXPECT_EQ(db_->Query("SELECT ID FROM CFG_Sessions")[0][0].AsInt32(), second + 1);

    // Another connection commits in between: the next session takes a new id above that
    // commit and sees it, its row swapped for the kept one.
    auto other = Connect(1, u"Other");
    SetProperty(*other, kP16, u"V", u"other");
    const std::int32_t otherStamp = other->CommitSession();
    EXPECT_EQ(GetProperty(*writer, kP16, u"V"), u"other");
    EXPECT_GT(writer->SessionId(), otherStamp);
    sessions = db_->Query("SELECT ID FROM CFG_Sessions");
    ASSERT_EQ(sessions.Size(), 1u);
    EXPECT_EQ(sessions[0][0].AsInt32(), writer->SessionId());

    writer->AddCachedObject(std::u16string(41, u'Z'), u"");
    writer->AddCreated(std::u16string(41, u'Z'));
    EXPECT_EQ(ErrorOf([&] { writer->CommitSession(); }), E_CFG_CANT_COMMIT_SESSION);
    EXPECT_EQ(Count("CFG_Sessions"), 0) << "a failed commit registers nothing";

    SetProperty(*writer, kO16, u"V", u"5");
    writer->CommitSession();
    writer->RollbackSession();
    EXPECT_EQ(Count("CFG_Sessions"), 1);
    writer.reset();
    EXPECT_EQ(Count("CFG_Sessions"), 0) << "the kept registration goes with the connection";
}

// A session begun on the id its connection's last commit drew, with nothing drawn since,
// sees what that commit's session saw and wrote: it keeps the cache instead of reading the
// objects again (a version changed behind the store's back shows which). Anything drawn in
// between, by another connection's commit or registration, and the next session reads the
// database again.
TEST_P(StoreDataSessionTest, ASessionRightAfterItsConnectionsCommitKeepsWhatThatCommitSaw)
{
    auto writer = Connect(1, u"Writer");
    SetProperty(*writer, kO16, u"V", u"2");
    writer->CommitSession(); // the first commit registers nothing
    const auto behindTheStoresBack = [&](const char* id) {
        db_->Execute("UPDATE CFG_Objects2 SET Props = '^<V^=sbehind^>' WHERE ID = ?", {std::string(id)});
    };

    EXPECT_EQ(GetProperty(*writer, kP16, u"V"), u"1");
    SetProperty(*writer, kO16, u"V", u"3");
    writer->CommitSession();
    behindTheStoresBack(kO);
    behindTheStoresBack(kP);
    EXPECT_EQ(GetProperty(*writer, kO16, u"V"), u"3") << "its own write, kept";
    EXPECT_EQ(GetProperty(*writer, kP16, u"V"), u"1") << "what it read, kept";

    // Kept again across a second commit of the same kind; writes stay the session's own.
    SetProperty(*writer, kP16, u"V", u"4");
    const std::int32_t stamp = writer->CommitSession();
    EXPECT_EQ(db_->Query("SELECT Props FROM CFG_Objects2 WHERE ID = ? AND CommitStamp = ?", {std::string(kP), stamp})[0][0]
                  .AsText(),
              "^<V^=s4^>");
    EXPECT_TRUE(db_->Query("SELECT Props FROM CFG_Objects2 WHERE ID = ? AND CommitStamp = ?", {std::string(kO), stamp})
                    .Empty())
        << "a kept entry is not written again";
    EXPECT_EQ(GetProperty(*writer, kO16, u"V"), u"3");

    // Another connection commits in between: the next session reads what the store holds.
    SetProperty(*writer, kO16, u"V", u"5");
    writer->CommitSession();
    auto other = Connect(1, u"Other");
    SetProperty(*other, kP16, u"V", u"other");
    other->CommitSession();
    EXPECT_EQ(GetProperty(*writer, kP16, u"V"), u"other");
    EXPECT_EQ(GetProperty(*writer, kO16, u"V"), u"5");

    // A registration drawn in between does the same.
    SetProperty(*writer, kO16, u"V", u"6");
    writer->CommitSession();
    behindTheStoresBack(kP);
    auto reader = Connect(0, u"Reader");
    reader->EnsureSession();
    EXPECT_EQ(GetProperty(*writer, kP16, u"V"), u"behind");

    // A rollback drops the kept cache as it drops the session's.
    SetProperty(*writer, kO16, u"V", u"7");
    writer->CommitSession();
    writer->RollbackSession();
    behindTheStoresBack(kO);
    EXPECT_EQ(GetProperty(*writer, kO16, u"V"), u"behind");
}

TEST_P(StoreDataSessionTest, TwoProcessesKeepTheirSnapshotsAndSeeEachOthersLocks)
{
    auto mine = Connect(1, u"Parent");
    EXPECT_EQ(GetProperty(*mine, kO16, u"V"), u"1");
    const std::string connectString = connectString_;
    Testing::ChildProcess child([connectString](int channel) {
        CStoreSession theirs(connectString, 1, u"Child", nullptr);
        SetProperty(theirs, kO16, u"V", u"2");
        SetProperty(theirs, kP16, u"V", u"2");
        theirs.CommitSession();
        theirs.LockObject(kQ16);
        if (!Testing::ChildSend(channel, 'c') || Testing::ChildReceive(channel) != 'r')
            return 1;
        theirs.RollbackSession();
        return Testing::ChildSend(channel, 'd') ? 0 : 2;
    });
    ASSERT_EQ(child.Receive(), 'c');
    // The other process committed: this session still reads what it began with, also for
    // an object it never read before.
    EXPECT_EQ(GetProperty(*mine, kO16, u"V"), u"1");
    EXPECT_EQ(GetProperty(*mine, kP16, u"V"), u"1");
    EXPECT_EQ(ErrorOf([&] { mine->LockObject(kQ16); }), E_CFG_OBJECT_ALREADY_LOCKED);
    EXPECT_EQ(mine->LockOwner(kQ16), u"Child");
    ASSERT_TRUE(child.Send('r'));
    ASSERT_EQ(child.Receive(), 'd');
    EXPECT_EQ(child.Join(), 0);
    mine->LockObject(kQ16);
    mine->RollbackSession();
    EXPECT_EQ(GetProperty(*mine, kO16, u"V"), u"2") << "a new session sees the other process's commit";
    EXPECT_EQ(GetProperty(*mine, kP16, u"V"), u"2");
}

} // namespace
} // namespace KELvo::ConfigStore::Tests
