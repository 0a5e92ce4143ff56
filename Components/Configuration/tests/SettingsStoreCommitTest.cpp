// Commits and rollbacks through the SettingsStore module: what the subscribers are told,
// what they may read and refuse, and what a refused commit leaves, on both backends.
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Components/Configuration/StoreData/ConfigurationErrors.h"
#include "Platform/EventLog/EventLog.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::S_OK;
using Platform::VARIANT_FALSE;
using Platform::VARIANT_TRUE;
using Ids16 = std::vector<std::u16string>;

// These tests run a session on a connection, end it with a commit or a rollback, and compare what
// was stored with what was announced. The first access to an object opens the session, and its
// changes stay pending until CommitTransaction asks each subscriber in turn. Recording
// subscribers, attached to a provider through a Subscription, keep the lists and outcomes they are
// handed. VersionRows, taken before and after, shows what reached the table. A subscriber
// therefore has to be attached, and the row count taken, before the commit under test.
constexpr const char16_t* kRoot = u"{00000000-0000-0000-0000-000000000000}";

class SettingsStoreCommitTest : public SettingsStoreTest {};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(SettingsStoreCommitTest);

// What each kind of session tells the subscribers, and what it leaves in the table.
TEST_P(SettingsStoreCommitTest, ListsHandedToSubscribers)
{
    // Committed before any subscriber is attached, so this object's own creation never shows up in
    // the recorded lists.
    const std::u16string item = MakeCommitted(u"Item");
    const struct {
        const char* what;
        std::function<std::u16string(IConfigConnection*)> session; // the identity it made, if any
        bool notified;
        Ids16 changed;
        // The identity of a made object is known only after its session has run, so the table
        // holds a flag and the loop builds the expected list from the returned string.
        bool created; // the made identity is the one created
        std::int64_t newRows;
    } cases[] = {
        {"a session that only read", [&](IConfigConnection* c) {
             Get(Object(c, item.c_str()).Get(), u"__objectclass");
             return std::u16string();
         }, false, {}, false, 0},
        {"one property changed", [&](IConfigConnection* c) {
             Object(c, item.c_str())->put_Property(Bstr(u"Port"), Variant(std::int32_t{5}));
             return std::u16string();
         }, true, {item}, false, 1},
        {"an object made under the root", [&](IConfigConnection* c) {
             // Two rows follow: the new object's first version, and a new version of the root,
             // which now holds the reference to it. The root is listed as changed, while the new
             // object is listed as created only.
             ComPtr<IConfigObject> made;
             Root(c)->CreateObject(Bstr(u"New"), Bstr(u"Line"), Bstr(), made.Put());
             Bstr id;
             made->get_ID(&id);
             return std::u16string(id.View());
         }, true, {kRoot}, true, 2},
        {"a property deleted that did not exist", [&](IConfigConnection* c) {
             // Deleting an absent property still marks the object as touched: subscribers hear of
             // it as changed, yet no new version is stored, so newRows is 0.
             Object(c, item.c_str())->Delete(Bstr(u"Nothing"));
             return std::u16string();
         }, true, {item}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto subscriber = CRecordingSubscriber::Make();
        Subscription subscription(provider_.Get(), subscriber.Get());
        ComPtr<IConfigConnection> connection = Connect();
        const std::int64_t before = VersionRows();
        const std::u16string made = c.session(connection.Get());
        ASSERT_EQ(connection->CommitTransaction(), S_OK);
        // Starts at -1 so that the 0 expected below must have been written by get_SessionID.
        std::int32_t session = -1;
        connection->get_SessionID(&session);
        EXPECT_EQ(session, 0) << "a commit ends the session";
        EXPECT_EQ(VersionRows() - before, c.newRows);
        const auto commits = subscriber->Commits();
        if (!c.notified) {
            EXPECT_TRUE(commits.empty());
            continue;
        }
        // A fatal check, because the lines after it index the first recorded commit.
        ASSERT_EQ(commits.size(), 1u);
        EXPECT_EQ(commits[0].created, c.created ? Ids16{made} : Ids16{});
        EXPECT_EQ(commits[0].changed, c.changed);
        EXPECT_TRUE(commits[0].deleted.empty()) << "the store never deletes an object";
        // The outcome is told after the vote. One VARIANT_TRUE means the commit went through; the
        // refusal test expects VARIANT_FALSE in the same place.
        EXPECT_EQ(commits[0].outcomes, std::vector<Platform::VARIANT_BOOL>{VARIANT_TRUE});
    }
}

// Refusals: a vote against, a vote left unset, a failing subscriber.
TEST_P(SettingsStoreCommitTest, RefusedCommitLeavesNoRowsAndEndsTheSession)
{
    const std::u16string item = MakeCommitted(u"Item");
    auto events = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(events);
    const struct {
        const char* what;
        // In the last two rows the vote itself is in favour, so the refusal can come only from the
        // unset vote or from the failing result.
        Platform::VARIANT_BOOL vote;
        bool unset;
        HRESULT result;
    } cases[] = {
        {"a vote against", VARIANT_FALSE, false, S_OK},
        {"a vote left unset", VARIANT_TRUE, true, S_OK},
        {"a failing subscriber", VARIANT_TRUE, false, Platform::E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One sink serves the three cases; without clearing it, the check for exactly one event
        // would also count those of earlier cases.
        events->Clear();
        auto approving = CRecordingSubscriber::Make();
        auto refusing = CRecordingSubscriber::Make();
        auto later = CRecordingSubscriber::Make();
        refusing->vote = c.vote;
        refusing->leaveVoteUnset = c.unset;
        refusing->result = c.result;
        // Subscribers are asked in the order they subscribed. The approving one must come before
        // the refusing one and the third after it, or the expectations about who was asked would
        // not hold.
        Subscription a(provider_.Get(), approving.Get());
        Subscription b(provider_.Get(), refusing.Get());
        Subscription d(provider_.Get(), later.Get());

        ComPtr<IConfigConnection> connection = Connect();
        ComPtr<IConfigObject> object = Object(connection.Get(), item.c_str());
        ASSERT_EQ(object->put_Property(Bstr(u"Port"), Variant(std::int32_t{99})), S_OK);
        ASSERT_EQ(object->Lock(), S_OK);
        // Counted while the change and the lock are still pending, so an equal count after the
        // commit shows that the refusal stored nothing.
        const std::int64_t before = VersionRows();
        EXPECT_EQ(connection->CommitTransaction(), E_CFG_COMMIT_PROHIBITED);
        EXPECT_EQ(ErrorDescription(), Bstr(u"The changes could not be applied when Kelvo Call Center Server is running."));
        EXPECT_EQ(VersionRows(), before);
        // The refused changes are gone with the session, and so is its lock.
        EXPECT_EQ(Get(object.Get(), u"Port"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));
        Bstr owner;
        EXPECT_EQ(object->get_LockOwner(&owner), Platform::S_FALSE);

        // The outcome goes to both subscribers that were asked, including the one that had voted
        // in favour.
        EXPECT_EQ(approving->Commits().at(0).outcomes, std::vector<Platform::VARIANT_BOOL>{VARIANT_FALSE});
        EXPECT_EQ(refusing->Commits().at(0).outcomes, std::vector<Platform::VARIANT_BOOL>{VARIANT_FALSE});
        EXPECT_TRUE(later->Commits().empty()) << "after a refusal nobody else is asked";
        ASSERT_EQ(events->Entries().size(), 1u);
        // The event carries the id of the same message whose text the client has just received as
        // its error description.
        EXPECT_EQ(events->Entries()[0].id, 0x80040511u);
        EXPECT_EQ(events->Entries()[0].source, "Kelvo Configuration");
        EXPECT_EQ(events->Entries()[0].type, Platform::EventLog::EventType::Error);
        // Reading the object after the refusal began another session on this connection; it is
        // ended here before the next case.
        connection->RollbackTransaction();
    }
    Platform::EventLog::RemoveSink(events);
}

// Subscribers read the pending changes through the commit view and can change nothing
// through it; a commit on the view fails at once instead of waiting for the commit mutex
// its own committer holds.
TEST_P(SettingsStoreCommitTest, CommitViewShowsPendingChangesReadOnly)
{
    const std::u16string item = MakeCommitted(u"Item");
    auto subscriber = CRecordingSubscriber::Make();
    // The defaults are values the checks below do not accept, so the test also fails if the
    // callback never ran.
    struct Seen {
        Variant pending, untouched;
        HRESULT commit = S_OK, rollback = S_OK, write = S_OK, lock = S_OK;
        std::int32_t session = 0;
    } seen;
    // Runs inside CommitTransaction, on the view handed to the subscriber. It only records
    // results, and they are compared once the commit has returned.
    subscriber->onBefore = [&](IConfigConnection* view) {
        seen.pending = Get(Object(view, item.c_str()).Get(), u"Port");
        seen.untouched = Get(Root(view).Get(), u"Item");
        view->get_SessionID(&seen.session);
        seen.commit = view->CommitTransaction();
        seen.rollback = view->RollbackTransaction();
        seen.write = Object(view, item.c_str())->put_Property(Bstr(u"Port"), Variant(std::int32_t{1}));
        seen.lock = Object(view, item.c_str())->Lock();
    };
    Subscription subscription(provider_.Get(), subscriber.Get());
    ComPtr<IConfigConnection> connection = Connect();
    ASSERT_EQ(Object(connection.Get(), item.c_str())->put_Property(Bstr(u"Port"), Variant(std::int32_t{42})), S_OK);
    // The id has to be read before the commit, which ends the session and would leave 0 to compare
    // with.
    std::int32_t session = 0;
    connection->get_SessionID(&session);
    ASSERT_EQ(connection->CommitTransaction(), S_OK);

    EXPECT_EQ(seen.pending, Variant(std::int32_t{42}));
    EXPECT_EQ(seen.untouched.Type(), Platform::VT_DISPATCH) << "objects the session never touched read from its snapshot";
    EXPECT_EQ(seen.session, session);
    EXPECT_EQ(seen.commit, Platform::E_ACCESSDENIED);
    EXPECT_EQ(seen.rollback, Platform::E_ACCESSDENIED);
    // The view answers as a read-only connection does: a property write gets the store's own code,
    // a lock gets plain access denied.
    EXPECT_EQ(seen.write, E_CFG_CANT_MODIFY_PROPERTY);
    EXPECT_EQ(seen.lock, Platform::E_ACCESSDENIED);
    // A fresh connection reads what was stored: 42 from the committer, not the 1 tried through the
    // view.
    EXPECT_EQ(Get(Object(Connect().Get(), item.c_str()).Get(), u"Port"), Variant(std::int32_t{42}));
}

TEST_P(SettingsStoreCommitTest, SubscribersOfAnyProviderHearOfEveryCommit)
{
    // The subscriber hangs on this provider while the commit runs through the fixture's own, so
    // the announcement has to cross from one provider instance to the other.
    ComPtr<IConfiguration> second = NewProvider();
    auto subscriber = CRecordingSubscriber::Make();
    Subscription subscription(second.Get(), subscriber.Get());
    ComPtr<IConfigConnection> connection = Connect(); // through the first provider
    ASSERT_EQ(Root(connection.Get())->put_Property(Bstr(u"X"), Variant(std::int32_t{1})), S_OK);
    ASSERT_EQ(connection->CommitTransaction(), S_OK);
    ASSERT_EQ(subscriber->Commits().size(), 1u);
    EXPECT_EQ(subscriber->Commits()[0].changed, Ids16{kRoot});
}

TEST_P(SettingsStoreCommitTest, RollbackDropsChangesAndANewSessionSeesNewCommits)
{
    ComPtr<IConfigConnection> reader = Connect(CFG_MODE_READONLY);
    ComPtr<IConfigConnection> writer = Connect();
    ComPtr<IConfigObject> seenByReader = Root(reader.Get());
    // This read opens the reader's session and fixes its snapshot before the writer commits. Were
    // it left until later, the reader would see the committed 2 at once.
    EXPECT_EQ(Get(seenByReader.Get(), u"Port"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));
    ASSERT_EQ(Root(writer.Get())->put_Property(Bstr(u"Port"), Variant(std::int32_t{1})), S_OK);
    ASSERT_EQ(writer->RollbackTransaction(), S_OK);
    ASSERT_EQ(writer->CommitTransaction(), S_OK) << "no session open: nothing to do";
    // Only the root's initial version is there, so neither the rolled-back write nor the empty
    // commit added a row.
    EXPECT_EQ(VersionRows(), 1);

    ASSERT_EQ(Root(writer.Get())->put_Property(Bstr(u"Port"), Variant(std::int32_t{2})), S_OK);
    ASSERT_EQ(writer->CommitTransaction(), S_OK);
    EXPECT_EQ(Get(seenByReader.Get(), u"Port"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND)) << "its snapshot";
    std::int32_t first = 0, second = 0;
    // Taken before the commit resets it, so that it can be compared with the id of the session the
    // next read opens.
    reader->get_SessionID(&first);
    ASSERT_EQ(reader->CommitTransaction(), S_OK) << "a read-only commit ends the session like a rollback";
    EXPECT_EQ(Get(seenByReader.Get(), u"Port"), Variant(std::int32_t{2})) << "the object reloads in the next session";
    reader->get_SessionID(&second);
    EXPECT_GT(second, first);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
