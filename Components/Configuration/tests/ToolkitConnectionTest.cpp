// The toolkit's root and connections in one process over a store on SQLite: the sessions
// Connection opens or adopts, commit, rollback and refresh with the update lock, the
// out-of-date flag and reloading, the user-management calls a commit makes, and the
// connection's settings members.
#include "Components/Configuration/SettingsKit/CtkCommitSink.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"
#include "Testing/ToolkitFakes/FakeUserManager.h"

#include <functional>
#include <string>
#include <vector>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::S_FALSE;
using Platform::S_OK;

// The Win32 error ERROR_LOCK_VIOLATION (0x21, decimal 33) wrapped as an HRESULT. The cast is
// needed because the unsigned literal does not fit a signed 32-bit value.
constexpr HRESULT kLockViolation = static_cast<HRESULT>(0x80070021u);

// One root serves all connections of a test. Tests that need a second party open another
// connection from it, so locks and commits meet in the same store.
class ToolkitConnectionTest : public SettingsStoreTest {
protected:
    void SetUp() override
    {
        SettingsStoreTest::SetUp();
        kit_ = CSettingsKit::Make();
    }
    // Without a session the connection opens its own; a session passed in is adopted instead. A
    // failure is reported but does not stop the test, so the result can be null.
    ComPtr<ICtkConnection> Open(std::int32_t mode = CM_MODE_READWRITE, Platform::IUnknown* session = nullptr)
    {
        ComPtr<ICtkConnection> connection;
        EXPECT_EQ(kit_->get_Connection(mode, session, connection.Put()), S_OK);
        return connection;
    }
    // The cast is unchecked and the reference is not counted: pass a connection made by the kit,
    // and keep it alive while the reference is in use.
    static CtkConnection& Core(ICtkConnection* connection) { return static_cast<CtkConnection&>(*CtkCoreOf(connection)); }
    static bool OutOfDate(ICtkConnection* connection)
    {
        Platform::VARIANT_BOOL flag = Platform::VARIANT_FALSE;
        EXPECT_EQ(connection->get_IsOutOfDate(&flag), S_OK);
        return flag == Platform::VARIANT_TRUE;
    }
    // The collection "Bag" below the root, made and committed when missing.
    static CCtkCollectionBase& Bag(ICtkConnection* connection)
    {
        CtkConnection& c = Core(connection);
        CCtkObjectBase* core = nullptr;
        // The owning pointer this call returns is dropped and only the raw core is used. The
        // reference handed out therefore relies on the connection to keep the collection alive,
        // and must not be used after the connection is gone.
        c.GetOrCreateCtkObjectFromProperty(c.Config(), u"Bag", &g_ctkEnumerationClass, &core);
        return static_cast<CCtkCollectionBase&>(*core);
    }
    static void AddTo(ICtkConnection* connection, const char16_t* name)
    {
        // Leaves the new entry uncommitted. Callers decide whether a commit makes it visible to
        // others or a rollback drops it.
        Bag(connection).InsertEntry(-1, MakeNamedEntry(name, Core(connection).NewCtkObject(g_ctkKVPairClass)));
    }

    ComPtr<CSettingsKit> kit_;
};
INSTANTIATE_TEST_SUITE_P(Sqlite, ToolkitConnectionTest, ::testing::Values(Backend::Sqlite), BackendName);

TEST_P(ToolkitConnectionTest, TheSessionAConnectionWorksOn)
{
    // The application name a session gives shows as the owner of the locks it takes.
    for (std::int32_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        ComPtr<ICtkConnection> connection = Open(mode);
        ComPtr<Platform::IUnknown> unknown;
        ASSERT_EQ(connection->get_ConfigConnection(unknown.Put()), S_OK);
        ComPtr<IConfigConnection> session;
        ASSERT_EQ(unknown.As(&session), S_OK);
        ComPtr<IConfigObject> root = Root(session.Get());
        // The lock is taken only to make the session's application name readable as its owner.
        // Both modes give the same name, and the lock succeeds in both.
        ASSERT_EQ(root->Lock(), S_OK);
        Bstr owner;
        ASSERT_EQ(root->get_LockOwner(&owner), S_OK);
        EXPECT_EQ(owner.Utf8(), "SettingsKit (Read/Write)");
        // Gives the lock back before the next round locks the same root from another session.
        ASSERT_EQ(connection->RollbackTransaction(), S_OK);
    }

    ComPtr<IConfigConnection> mine = Connect();
    ComPtr<ICtkConnection> adopted = Open(CM_MODE_READONLY, mine.Get());
    ComPtr<Platform::IUnknown> unknown, expected;
    ASSERT_EQ(adopted->get_ConfigConnection(unknown.Put()), S_OK);
    // COM identity is compared through IUnknown: pointers to different interfaces of one object
    // may differ, but QueryInterface for IUnknown must give the same pointer each time.
    ASSERT_EQ(mine->QueryInterface(Platform::IID_IUnknown, expected.PutVoid()), S_OK);
    EXPECT_EQ(unknown.Get(), expected.Get()) << "the caller's session, whatever the mode";

    ComPtr<ICtkConnection> refused;
    // The kit is a valid COM object but no configuration session, so it is refused and the out
    // pointer stays null.
    EXPECT_EQ(kit_->get_Connection(1, static_cast<ISettingsKit*>(kit_.Get()), refused.Put()), Platform::E_NOINTERFACE);
    EXPECT_FALSE(refused);
    EXPECT_EQ(kit_->get_Connection(1, nullptr, nullptr), Platform::E_INVALIDARG);

    Bstr kitType, storeType;
    ASSERT_EQ(kit_->get_ProviderType(&kitType), S_OK);
    ASSERT_EQ(provider_->get_ProviderType(&storeType), S_OK);
    EXPECT_EQ(kitType, storeType);
}

TEST_P(ToolkitConnectionTest, TheUpdateLockIsHeldUntilCommitOrRollback)
{
    // Each connection has its own session, so the two compete for the one update lock.
    ComPtr<ICtkConnection> a = Open(), b = Open();
    ASSERT_EQ(a->LockUpdate(100), S_OK);
    EXPECT_EQ(b->LockUpdate(100), kLockViolation);
    EXPECT_EQ(a->LockUpdate(0), S_OK) << "held already: no wait";
    EXPECT_EQ(a->Refresh(), S_OK);
    EXPECT_EQ(b->LockUpdate(0), kLockViolation) << "refresh keeps it";
    EXPECT_EQ(a->CommitTransaction(), S_OK);
    // The lock is not counted: a asked for it twice, and a single commit still frees it for b.
    ASSERT_EQ(b->LockUpdate(0), S_OK) << "one commit releases it";
    // Confirms that the lock really moved to b, so the rollback that follows has something to
    // release.
    EXPECT_EQ(a->LockUpdate(0), kLockViolation);
    EXPECT_EQ(b->RollbackTransaction(), S_OK);
    ASSERT_EQ(a->LockUpdate(0), S_OK) << "rollback releases it";
    // This drops the only reference, so the connection ends while it holds the lock, with neither
    // commit nor rollback.
    a = nullptr;
    EXPECT_EQ(b->LockUpdate(0), S_OK) << "so does the connection's end";
}

TEST_P(ToolkitConnectionTest, AnotherSessionsCommitMakesAConnectionOutOfDate)
{
    // Both are open before anything is written, so the reader has to learn of the commit while it
    // is running.
    ComPtr<ICtkConnection> reader = Open(), writer = Open();
    AddTo(writer.Get(), u"First");
    ASSERT_EQ(writer->CommitTransaction(), S_OK);
    EXPECT_FALSE(OutOfDate(writer.Get())) << "its own commit";
    EXPECT_TRUE(OutOfDate(reader.Get()));
    // The property only reports the state. It takes a refresh, or a commit as further down, to
    // bring the connection up to date.
    EXPECT_TRUE(OutOfDate(reader.Get())) << "reading does not clear it";

    ASSERT_EQ(reader->Refresh(), S_OK);
    EXPECT_FALSE(OutOfDate(reader.Get()));
    // Kept as a reference across the next commits, so the checks below see one and the same object
    // go from loaded to invalid to reloaded.
    CCtkCollectionBase& bag = Bag(reader.Get());
    EXPECT_EQ(bag.Count(), 1);

    AddTo(writer.Get(), u"Second");
    ASSERT_EQ(writer->CommitTransaction(), S_OK);
    EXPECT_EQ(bag.Count(), 1) << "the loaded list until the connection catches up";
    // The reader has changed nothing itself. Its commit is merely the point where it notices the
    // writer's commit and invalidates what it has loaded.
    ASSERT_EQ(reader->CommitTransaction(), S_OK);
    // Has to be checked before Count(), which loads the list again and then finds both "First" and
    // "Second".
    EXPECT_FALSE(bag.IsValid()) << "invalidated by the commit that found it out of date";
    EXPECT_EQ(bag.Count(), 2);
}

TEST_P(ToolkitConnectionTest, RollbackDropsTheChangesAndReloads)
{
    ComPtr<ICtkConnection> connection = Open();
    CCtkCollectionBase& bag = Bag(connection.Get());
    // Commits the empty collection first, so that the rollback below undoes only the added entry
    // and not the collection itself.
    ASSERT_EQ(connection->CommitTransaction(), S_OK);
    AddTo(connection.Get(), u"Uncommitted");
    // The connection sees its own change before any commit.
    EXPECT_EQ(bag.Count(), 1);
    ASSERT_EQ(connection->RollbackTransaction(), S_OK);
    EXPECT_EQ(bag.Count(), 0);
}

TEST_P(ToolkitConnectionTest, UserManagementFollowsASuccessfulCommit)
{
    // Declared before the connection, so it is destroyed after it and is in place for every call
    // the connection makes.
    Testing::ScopedFakeUserManager users;
    ComPtr<ICtkConnection> connection = Open();
    CtkConnection& c = Core(connection.Get());

    // The return value tells whether the same call was queued already. Ids are compared without
    // regard to case, so "{u1}" on the next line counts as a repeat of "{U1}".
    EXPECT_FALSE(c.QueueCreateUser(u"{U1}"));
    EXPECT_TRUE(c.QueueCreateUser(u"{u1}")) << "queued already";
    // Cancels the queued creation instead of adding a deletion. Of the five distinct requests made
    // here, only create {U2}, delete {U3} and delete {U4} are left for the commit.
    EXPECT_FALSE(c.QueueDeleteUser(u"{U1}")) << "created and deleted in one transaction: no call";
    EXPECT_FALSE(c.QueueCreateUser(u"{U2}"));
    EXPECT_FALSE(c.QueueDeleteUser(u"{U3}"));
    EXPECT_FALSE(c.QueueDeleteUser(u"{U4}"));
    ASSERT_EQ(connection->CommitTransaction(), S_OK);
    EXPECT_EQ(users.Log().Calls(), (std::vector<std::string>{"create {U2}", "delete {U3}", "delete {U4}"}));

    c.QueueCreateUser(u"{U5}");
    ASSERT_EQ(connection->RollbackTransaction(), S_OK);
    ASSERT_EQ(connection->CommitTransaction(), S_OK);
    // Still the three calls of the first commit: the creation of {U5} went with the rollback, so
    // the commit after it had nothing to send.
    EXPECT_EQ(users.Log().Calls().size(), 3u) << "a rollback drops the queue";
}

TEST_P(ToolkitConnectionTest, AFailedCommitDropsTheCallsAndReloads)
{
    Testing::ScopedFakeUserManager users;
    ComPtr<ICtkConnection> connection = Open();
    CCtkCollectionBase& bag = Bag(connection.Get());
    ASSERT_EQ(connection->CommitTransaction(), S_OK);
    // Taken so that the failing commit has an update lock to release, which the second connection
    // checks below.
    ASSERT_EQ(connection->LockUpdate(0), S_OK);

    auto veto = CRecordingSubscriber::Make();
    // A subscriber that votes false makes the commit fail, with the entry and the queued user call
    // both pending.
    veto->vote = Platform::VARIANT_FALSE;
    {
        // Ends with the block. Otherwise the veto would also hit the commit at the end of the
        // test, which has to succeed.
        Subscription subscription(provider_.Get(), veto.Get());
        AddTo(connection.Get(), u"Refused");
        Core(connection.Get()).QueueCreateUser(u"{U1}");
        const HRESULT hr = connection->CommitTransaction();
        EXPECT_TRUE(Platform::FAILED(hr)) << std::hex << hr;
        // The loaded list still held the refused entry, so it may not be used further without a
        // reload.
        EXPECT_FALSE(bag.IsValid()) << "invalidated";
    }
    EXPECT_TRUE(users.Log().Calls().empty());
    ComPtr<ICtkConnection> other = Open();
    EXPECT_EQ(other->LockUpdate(0), S_OK) << "a commit releases the lock whatever its outcome";
    // A successful commit is what would send queued calls, so only this one can show that {U1} was
    // dropped and not merely postponed.
    ASSERT_EQ(connection->CommitTransaction(), S_OK);
    EXPECT_TRUE(users.Log().Calls().empty()) << "the failed commit's queue is gone";
}

TEST_P(ToolkitConnectionTest, ConnectionStringsAndLogging)
{
    ComPtr<ICtkConnection> connection = Open();
    // Starts with a text so that the check for null proves the getter clears its output even when
    // it answers S_FALSE.
    Bstr text(u"stale");
    EXPECT_EQ(connection->get_ConnectionStringLogger(&text), S_FALSE) << "no Logger folder";
    EXPECT_TRUE(text.IsNull());
    EXPECT_TRUE(Platform::FAILED(connection->put_ConnectionStringLogger(Bstr(u"x"))));
    // Any value but 0 would do: the getter must overwrite it although it fails.
    std::int32_t logging = 7;
    EXPECT_TRUE(Platform::FAILED(connection->get_LoggingOn(&logging)));
    EXPECT_EQ(logging, 0);

    CtkConnection& c = Core(connection.Get());
    // The setters do not make a missing folder, as the failed put above shows, so all four are
    // created before the members are tried.
    for (const char16_t* folder : {u"ProfileStore", u"Logger", u"PromptVault", u"CallLedger"}) {
        ComPtr<IConfigObject> made;
        ASSERT_EQ(c.Config()->CreateObject(Bstr(folder), Bstr(u"Item"), Bstr(), made.Put()), S_OK);
    }
    // Pairs each folder with its setter and getter through member pointers, so the four members go
    // through the same steps.
    const struct {
        const char16_t* folder;
        HRESULT (ICtkConnection::*put)(const Bstr&);
        HRESULT (ICtkConnection::*get)(Bstr*);
    } members[] = {
        {u"ProfileStore", &ICtkConnection::put_ConnectionStringProfileStore, &ICtkConnection::get_ConnectionStringProfileStore},
        {u"Logger", &ICtkConnection::put_ConnectionStringLogger, &ICtkConnection::get_ConnectionStringLogger},
        {u"PromptVault", &ICtkConnection::put_ConnectionStringPromptVault, &ICtkConnection::get_ConnectionStringPromptVault},
        {u"CallLedger", &ICtkConnection::put_ConnectionStringCallLedger, &ICtkConnection::get_ConnectionStringCallLedger},
    };
    for (const auto& m : members) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(m.folder));
        // Writes the folder's own name as the value. If a setter wrote to another folder, the
        // direct read below would find the wrong text or none.
        ASSERT_EQ((connection.Get()->*m.put)(Bstr(m.folder)), S_OK);
        ComPtr<IConfigObject> folder;
        Variant value;
        ASSERT_EQ(c.Config()->get_Property(Bstr(m.folder), &value), S_OK);
        ASSERT_EQ(value.Dispatch()->QueryInterface(IID_IConfigObject, folder.PutVoid()), S_OK);
        EXPECT_EQ(Get(folder.Get(), u"ConnectionString"), Variant(m.folder)) << "the folder's own value";
        // Null and missing stay distinct: a stored null reads back as an empty text with S_OK,
        // while a missing folder gave a null text with S_FALSE.
        ASSERT_EQ((connection.Get()->*m.put)(Bstr()), S_OK);
        ASSERT_EQ((connection.Get()->*m.get)(&text), S_OK);
        EXPECT_EQ(text, Bstr(u"")) << "a null text is stored empty";
    }
    // Succeeds now that the folders exist; without them, reading the same setting failed above.
    ASSERT_EQ(connection->put_LoggingOn(1), S_OK);
    ASSERT_EQ(connection->get_LoggingOn(&logging), S_OK);
    EXPECT_EQ(logging, 1);
}

TEST_P(ToolkitConnectionTest, TheProfileStoreConnectionIsMadeOnce)
{
    // Stands in for the property manager while the connection makes its profile store connection,
    // and is declared first so that it outlives it.
    Testing::ScopedFakePropertyManager properties;
    ComPtr<ICtkConnection> connection = Open();
    ComPtr<Platform::IUnknown> first, second;
    ASSERT_EQ(connection->get_ProfileStoreConnection(first.Put()), S_OK);
    ASSERT_EQ(connection->get_ProfileStoreConnection(second.Put()), S_OK);
    // The second request gets the object made by the first, not a new one.
    EXPECT_EQ(first, second);
    ComPtr<IPropertyManager> manager;
    EXPECT_EQ(first.As(&manager), S_OK);
}

// A session that answers only its number (a failure, when given one).
class NumberedSession final : public Platform::ComObject<NumberedSession, Platform::DispatchImpl<IConfigConnection>> {
public:
    explicit NumberedSession(HRESULT answer, std::int32_t id = 0) : answer_(answer), id_(id) {}
    // The number is written even when the answer is a failure. A caller that looks only at the
    // number would take a failed session for a valid one, which the sink's test below relies on.
    HRESULT get_SessionID(std::int32_t* out) override
    {
        *out = id_;
        return answer_;
    }
    // The remaining members just fail, so a sink that needed more than the session number would
    // not get it from here.
    HRESULT get_RootObject(IConfigObject**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Object(const Bstr&, IConfigObject**) override { return Platform::E_NOTIMPL; }
    HRESULT CommitTransaction() override { return Platform::E_NOTIMPL; }
    HRESULT RollbackTransaction() override { return Platform::E_NOTIMPL; }
    HRESULT get_Configuration(IConfiguration**) override { return Platform::E_NOTIMPL; }

private:
    HRESULT answer_;
    std::int32_t id_;
};

TEST_P(ToolkitConnectionTest, LateBoundCallsUseTheLibrarysDispatchIds)
{
    ComPtr<ICtkConnection> connection = Open();
    // Clients can be bound to these numbers, so changing one breaks them even if the name still
    // resolves. Ids are unique only within one target: "Connection" on the kit and "CtkConnection"
    // on the connection share 0x60020000.
    const struct {
        Platform::IDispatch* target;
        const char16_t* name;
        Platform::DISPID id;
    } members[] = {
        {static_cast<ISettingsKit*>(kit_.Get()), u"Connection", 0x60020000},
        {static_cast<ISettingsKit*>(kit_.Get()), u"ProviderType", 0x60020001},
        {connection.Get(), u"CtkConnection", 0x60020000},
        {connection.Get(), u"RollbackTransaction", 0x60020004},
        {connection.Get(), u"ConfigConnection", 0x60030000},
        {connection.Get(), u"ConnectionStringCallLedger", 0x6003000b},
        {connection.Get(), u"LoggingOn", 0x6003000e},
        {connection.Get(), u"IsOutOfDate", 0x60030014},
        {connection.Get(), u"LockUpdate", 0x60030016},
        {connection.Get(), u"EnumerateTerminals", 0x60030018},
    };
    for (const auto& m : members) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(m.name));
        const char16_t* names[] = {m.name};
        // No expected id is 0, so a lookup that answers S_OK without writing an id is caught.
        Platform::DISPID id = 0;
        ASSERT_EQ(m.target->GetIDsOfNames(Platform::GUID_NULL, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, m.id);
    }
    // Goes one step further than the lookup: the property is read by name through IDispatch, and
    // its flag arrives as a Boolean variant.
    Variant result;
    ASSERT_EQ(Platform::DispatchCall(connection.Get(), u"IsOutOfDate", Platform::DISPATCH_PROPERTYGET, nullptr, 0, &result),
              S_OK);
    EXPECT_EQ(result, Variant(false));
}

TEST_P(ToolkitConnectionTest, OnlyTheOwnSessionsCommitsLeaveTheSinkUpToDate)
{
    // A commit counts as the sink's own only if both sessions answer and their numbers are equal
    // and not 0. Thus 5 and 5 is up to date, 0 and 0 is not, and 5 and 5 with one failed answer is
    // not either. In doubt the sink reports out of date, which costs a reload but never hides a
    // foreign commit.
    const struct {
        const char* name;
        HRESULT ownAnswer;
        std::int32_t own;
        HRESULT theirAnswer;
        std::int32_t theirs;
        bool outOfDate;
    } cases[] = {
        {"its own session", S_OK, 5, S_OK, 5, false},
        {"another session", S_OK, 5, S_OK, 6, true},
        {"its own number unknown", S_OK, 0, S_OK, 0, true},
        {"the committing session does not answer", S_OK, 5, Platform::E_FAIL, 5, true},
        {"its own session does not answer", Platform::E_FAIL, 5, S_OK, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sink = CtkCommitSink::Make();
        // The session passed here is a temporary that the test releases at the end of the
        // statement, so the sink has to keep for itself whatever it needs later.
        ASSERT_EQ(sink->Subscribe(provider_.Get(), NumberedSession::Make(c.ownAnswer, c.own).Get()), S_OK);
        // Starts as a refusal, so an approval can only have been written by the sink. The same
        // reset is made before the second call below.
        Platform::VARIANT_BOOL approved = Platform::VARIANT_FALSE;
        EXPECT_EQ(sink->BeforeCommit(nullptr, nullptr, nullptr, NumberedSession::Make(c.theirAnswer, c.theirs).Get(),
                                     &approved),
                  S_OK);
        EXPECT_EQ(approved, Platform::VARIANT_TRUE) << "never a veto";
        EXPECT_EQ(sink->OutOfDate(), c.outOfDate);
        // Returns the flag and clears it in one call, whereas OutOfDate() just looks. That is why
        // the look comes first.
        EXPECT_EQ(sink->TakeOutOfDate(), c.outOfDate);
        EXPECT_FALSE(sink->OutOfDate()) << "taken";
        approved = Platform::VARIANT_FALSE;
        // Without a committing session the call fails, but the vote must already be written, so
        // that even a failing sink does not block someone else's commit.
        EXPECT_EQ(sink->BeforeCommit(nullptr, nullptr, nullptr, nullptr, &approved), Platform::E_INVALIDARG);
        EXPECT_EQ(approved, Platform::VARIANT_TRUE) << "approved before anything is checked";
        // Ends the subscription at the provider before the next round subscribes a sink of its
        // own.
        sink->Unsubscribe();
    }
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
