// Two connections in two processes: what each sees of the other's sessions, locks and
// commits, and what a writer that dies in the middle of a commit leaves behind.
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"
#include "Components/Configuration/SettingsStore/ConfigConnection.h"
#include "Components/Configuration/StoreData/StoreSession.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/ChildProcess.h"

#include <csignal>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::S_OK;
using Testing::ChildReceive;
using Testing::ChildSend;

// Each case plays one process in the test body and the other in a Testing::ChildProcess, both
// working on the fixture's one database. Where the order of events matters, the two sides trade
// single letters over the child's channel, and a letter is sent only once the step it stands for
// has happened. The child ends with an exit code that tells which step stopped it, and the parent
// compares that code after Join. What the store holds afterwards is then read through new
// connections or straight from the table.
class SettingsStoreProcessesTest : public SettingsStoreTest {
protected:
    // The newest stamp the object has a version under.
    std::int32_t NewestStamp(const std::u16string& id) const
    {
        // This reads the table outside the store's sessions, so no session snapshot affects the
        // answer. MAX without GROUP BY gives one row even for an unknown identity, so the [0][0]
        // index exists.
        Platform::Db::Connection db(store_->ConnectString());
        return db.Query("SELECT MAX(CommitStamp) FROM CFG_Objects2 WHERE ID = ?", {Platform::Utf16ToUtf8(id)})[0][0]
            .AsInt32();
    }
    // In a child: a connection of its own through a provider of its own.
    static ComPtr<IConfigConnection> ChildConnection(const char16_t* app)
    {
        // Stays empty when no provider could be made, so callers test the pointer before using it.
        ComPtr<IConfigConnection> connection;
        ComPtr<IConfiguration> provider = NewProvider();
        if (provider) provider->get_Connection(CFG_MODE_READWRITE, Bstr(app), connection.Put());
        return connection;
    }
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(SettingsStoreProcessesTest);

TEST_P(SettingsStoreProcessesTest, ASessionKeepsItsSnapshotWhileAnotherProcessCommits)
{
    ComPtr<IConfigConnection> reader = Connect(CFG_MODE_READONLY);
    ComPtr<IConfigObject> root = Root(reader.Get());
    // Read before the child starts, so the session is already working from a state without Port
    // when the other commit lands.
    ASSERT_EQ(Get(root.Get(), u"Port"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));

    Testing::ChildProcess child([](int) {
        ComPtr<IConfigConnection> c = ChildConnection(u"Writer");
        ComPtr<IConfigObject> r;
        if (!c || c->get_RootObject(r.Put()) != S_OK) return 1;
        if (r->put_Property(Bstr(u"Port"), Variant(std::int32_t{5})) != S_OK) return 2;
        return c->CommitTransaction() == S_OK ? 0 : 3;
    });
    ASSERT_EQ(child.Join(), 0);

    EXPECT_EQ(Get(root.Get(), u"Port"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND)) << "the session's snapshot";
    // The rollback has no change to undo; it ends the session. The same root pointer then serves
    // the next one, which is why no new object is fetched before Port reads 5.
    ASSERT_EQ(reader->RollbackTransaction(), S_OK);
    EXPECT_EQ(Get(root.Get(), u"Port"), Variant(std::int32_t{5})) << "a new session sees the commit";
}

TEST_P(SettingsStoreProcessesTest, ALockHeldInAnotherProcess)
{
    const std::u16string item = MakeCommitted(u"Item");
    Testing::ChildProcess child([&](int channel) {
        ComPtr<IConfigConnection> c = ChildConnection(u"Child Editor");
        ComPtr<IConfigObject> o;
        if (!c || c->get_Object(Bstr(item), o.Put()) != S_OK || o->Lock() != S_OK) return 1;
        // Sent only after Lock succeeded, so the parent's own attempt is sure to meet a held lock.
        ChildSend(channel, 'L');
        if (ChildReceive(channel) != 'u') return 2;
        c->RollbackTransaction(); // ends the session and its lock
        // Sent after the rollback has returned; earlier, the parent's second Lock could run while
        // the first was still in place.
        ChildSend(channel, 'U');
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'L');
    // The connection is a temporary released at the end of this statement, so the calls below rely
    // on the object working without it being held here.
    ComPtr<IConfigObject> object = Object(Connect().Get(), item.c_str());
    EXPECT_EQ(object->Lock(), E_CFG_OBJECT_ALREADY_LOCKED);
    Bstr owner;
    EXPECT_EQ(object->get_LockOwner(&owner), S_OK);
    EXPECT_EQ(owner, Bstr(u"Child Editor"));
    ASSERT_TRUE(child.Send('u'));
    ASSERT_EQ(child.Receive(), 'U');
    EXPECT_EQ(object->Lock(), S_OK);
    EXPECT_EQ(child.Join(), 0);
}

TEST_P(SettingsStoreProcessesTest, ACommitVetoedInAnotherProcessLeavesNoRows)
{
    const std::u16string item = MakeCommitted(u"Item");
    // Counted after Item was committed, so its own rows belong to the baseline.
    const std::int64_t before = VersionRows();
    Testing::ChildProcess child([&](int) {
        ComPtr<IConfigConnection> c = ChildConnection(u"Vetoed");
        if (!c) return 1;
        auto refusing = CRecordingSubscriber::Make();
        // The subscriber still returns S_OK, so the commit is refused by the vote and not by a
        // failing call.
        refusing->vote = Platform::VARIANT_FALSE;
        ComPtr<IConfiguration> provider;
        c->get_Configuration(provider.Put());
        Subscription subscription(provider.Get(), refusing.Get());
        ComPtr<IConfigObject> o, made;
        c->get_Object(Bstr(item), o.Put());
        o->put_Property(Bstr(u"Port"), Variant(std::int32_t{7}));
        // With the Port change above, the refused commit carries both a changed object and a
        // created one.
        o->CreateObject(Bstr(u"Child"), Bstr(u"Line"), Bstr(), made.Put());
        return c->CommitTransaction() == E_CFG_COMMIT_PROHIBITED ? 0 : 2;
    });
    ASSERT_EQ(child.Join(), 0);
    EXPECT_EQ(VersionRows(), before);
    ComPtr<IConfigObject> object = Object(Connect().Get(), item.c_str());
    EXPECT_EQ(Get(object.Get(), u"Port"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));
    EXPECT_EQ(Get(object.Get(), u"Child"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));
}

// While one process's commit waits for its subscribers, the machine-wide commit mutex is
// held: another process finds it taken, and its own commit goes after, under a later stamp.
TEST_P(SettingsStoreProcessesTest, CommitsOfTwoProcessesGoOneAfterTheOther)
{
    const std::u16string item = MakeCommitted(u"Item");
    Testing::ChildProcess child([&](int channel) {
        ComPtr<IConfigConnection> c = ChildConnection(u"Second");
        ComPtr<IConfigObject> o;
        if (!c || c->get_Object(Bstr(item), o.Put()) != S_OK) return 1;
        // The child edits Item while the parent edits the root, so the two commits touch different
        // objects and both can succeed.
        if (o->put_Property(Bstr(u"By"), Variant(u"child")) != S_OK) return 2;
        if (ChildReceive(channel) != 'g') return 3;
        Platform::Sync::Mutex mutex;
        if (Platform::FAILED(Platform::Sync::Mutex::Create(false, kCommitMutexName, mutex))) return 4;
        // A zero timeout makes this a probe that returns at once: WAIT_TIMEOUT means another
        // holder, reported as 'H'.
        const bool held = Platform::Sync::Wait(mutex, 0) == Platform::Sync::WAIT_TIMEOUT;
        ChildSend(channel, held ? 'H' : 'F');
        return c->CommitTransaction() == S_OK ? 0 : 5;
    });
    auto subscriber = CRecordingSubscriber::Make();
    char probe = 0;
    // Runs inside the parent's CommitTransaction. It waits only for the probe letter; joining the
    // child here would deadlock, since the child's commit needs the mutex this commit holds.
    subscriber->onBefore = [&](IConfigConnection*) {
        child.Send('g');
        probe = static_cast<char>(child.Receive());
    };
    Subscription subscription(provider_.Get(), subscriber.Get());
    ComPtr<IConfigConnection> c = Connect();
    ASSERT_EQ(Root(c.Get())->put_Property(Bstr(u"By"), Variant(u"parent")), S_OK);
    ASSERT_EQ(c->CommitTransaction(), S_OK);
    EXPECT_EQ(probe, 'H') << "the commit mutex is held while subscribers run";
    ASSERT_EQ(child.Join(), 0);
    // Strictly greater, so a shared stamp fails as well as the reverse order.
    EXPECT_GT(NewestStamp(item), NewestStamp(u"{00000000-0000-0000-0000-000000000000}"));
    EXPECT_EQ(Get(Object(Connect().Get(), item.c_str()).Get(), u"By"), Variant(u"child"));
}

// The writer process dies after the first of its two versions went in: the database
// transaction never commits, the mutex it held is handed on, and the store reads as before.
TEST_P(SettingsStoreProcessesTest, AWriterKilledInTheMiddleOfACommitLeavesTheStoreAsItWas)
{
    const std::u16string item = MakeCommitted(u"Item");
    const std::int64_t before = VersionRows();
    // Static, so the hook below can reach the channel without capturing anything.
    static int s_channel = -1;
    Testing::ChildProcess child([&](int channel) {
        s_channel = channel;
        namespace Store = ConfigStore;
        // The child drives CStoreSession directly, so it takes the commit mutex itself before
        // loading anything.
        Platform::Sync::Mutex mutex;
        if (Platform::FAILED(Platform::Sync::Mutex::Create(false, kCommitMutexName, mutex)) ||
            Platform::Sync::Wait(mutex, Platform::Sync::INFINITE) != Platform::Sync::WAIT_OBJECT_0)
            return 1;
        Store::CStoreSession session(store_->ConnectString(), 1, u"Dying", nullptr);
        std::lock_guard lock(session.Lock());
        // Two objects give the commit two versions to insert, so stopping after the first leaves
        // it truly half done.
        for (const std::u16string& id : {std::u16string(Store::kRootIdentity), item}) {
            std::int32_t loaded = 0;
            Store::CacheEntry& entry = session.LoadForUse(id, loaded);
            Store::WriteProperty(entry.props, u"Port", Store::kLetterInteger, u"13");
            entry.dirty = true;
            session.AddChanged(id);
        }
        Store::SetVersionInsertHook([](std::size_t inserted) {
            if (inserted == 1) {
                ChildSend(s_channel, 'I');
                // The parent never sends a letter, so the child waits here with its transaction
                // open and the mutex held.
                ChildReceive(s_channel); // killed here
            }
        });
        session.CommitSession();
        // Reached only if the hook did not hold the child; the exit code check in the parent then
        // fails.
        return 2;
    });
    ASSERT_EQ(child.Receive(), 'I');
    child.Kill();
    // A death by signal shows as 128 plus the signal number: SIGKILL is 9, so 137.
    EXPECT_EQ(child.Join(), 128 + SIGKILL);

    EXPECT_EQ(VersionRows(), before);
    ComPtr<IConfigConnection> c = Connect();
    EXPECT_EQ(Get(Root(c.Get()).Get(), u"Port"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));
    EXPECT_EQ(Get(Object(c.Get(), item.c_str()).Get(), u"Port"), Variant::Error(E_CFG_PROPERTY_NOT_FOUND));
    // The next commit takes the mutex the dead writer left.
    ASSERT_EQ(Root(c.Get())->put_Property(Bstr(u"Port"), Variant(std::int32_t{14})), S_OK);
    EXPECT_EQ(c->CommitTransaction(), S_OK);
    // One more row, for the root alone: the dead writer's first insert does not surface later.
    EXPECT_EQ(VersionRows(), before + 1);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
