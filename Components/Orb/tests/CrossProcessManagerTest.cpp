// The manager in its own process, the ORB program, which a client in this process starts on
// first use: the manager answers across processes and approves or refuses the commits of
// this process after reading their pending versions, and the machine's one configuration
// event proxy it serves lets a subscriber in a third process hear this process's commits,
// read the pending versions through the view that comes with BeforeCommit, veto, and
// refuse the commit and be dropped when its process dies while the commit waits on it. A
// client in a third process keeps its proxy of an active object across reloads, and calls
// through it answer ORB_E_PROXY_DISCONNECTED once the manager has shut down.
#include "Components/Orb/tests/OrbTestSupport.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/Wait.h"

#include <functional>
#include <future>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KELvo::Orb::Tests {
namespace {

#ifdef KELVO_ORB_PROGRAM

// What a subscriber does when asked before a commit.
enum class Vote { Approve, Veto, Die };

// Sends the pending Value of the changed object, read through the commit's view, as one
// byte to the test; then votes.
class CSubscriber final : public Platform::ComObject<CSubscriber, IConfigEventNotification> {
public:
    CSubscriber(int channel, Vote vote) : channel_(channel), vote_(vote) {}

    HRESULT BeforeCommit(IConfigIdentities*, IConfigIdentities* changed, IConfigIdentities*, IConfigConnection* view,
                         Platform::VARIANT_BOOL* approved) override
    {
        *approved = Platform::VARIANT_FALSE;
        Testing::ChildSend(channel_, static_cast<char>('0' + PendingValue(changed, view)));
        if (vote_ == Vote::Die) Testing::ChildReceive(channel_, 4 * Testing::kChildPatienceMs); // killed meanwhile
        *approved = vote_ == Vote::Approve ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    HRESULT AfterCommit(Platform::VARIANT_BOOL) override { return Platform::S_OK; }

private:
    // The Value of the first changed object as the view reads it; 0 when it cannot be read.
    static int PendingValue(IConfigIdentities* changed, IConfigConnection* view)
    {
        Bstr id;
        ComPtr<IConfigObject> object;
        Variant value;
        if (Platform::FAILED(changed->get_Item(Variant(std::int32_t(0)), &id)) ||
            Platform::FAILED(view->get_Object(id, object.Put())) ||
            Platform::FAILED(object->get_Property(Bstr(u"Value"), &value)))
            return 0;
        return value.I4();
    }

    int channel_;
    Vote vote_;
};

// The ORB program registered under the test's state root as the local server of its
// classes, with the store's module; nothing serves the event proxy in this process.
class CrossProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
#ifdef KELVO_FAKE_EVENT_REGISTRAR
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
#endif
        ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE), Platform::S_OK);
#ifdef KELVO_ORB_TEST_OBJECTS
        ASSERT_EQ(Platform::RegisterModule(KELVO_ORB_TEST_OBJECTS), Platform::S_OK);
#endif
        Testing::ProgramRun run = Testing::RunProgram(KELVO_ORB_PROGRAM, {"-RegServer"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    void TearDown() override
    {
        manager_ = nullptr;
        provider_ = nullptr;
        if (orb_ <= 0) return;
        if (!Testing::StopProcess(orb_))
            ADD_FAILURE() << "the ORB program did not stop";
    }

    // The provider of this process; the first one starts the ORB program.
    void StartProvider()
    {
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             provider_.PutVoid()),
                  Platform::S_OK);
        std::shared_ptr<Platform::Ipc::Connection> connection;
        ASSERT_EQ(Platform::Ipc::Connect("ORB", &connection), Platform::S_OK);
        orb_ = connection->Peer().Pid();
        ASSERT_NE(orb_, ::getpid());
    }
    ComPtr<IConfigObject> Watched(IConfigConnection* connection)
    {
        ComPtr<IConfigObject> root, object;
        EXPECT_EQ(connection->get_RootObject(root.Put()), Platform::S_OK);
        Variant found;
        EXPECT_EQ(root->get_Property(Bstr(u"Watched"), &found), Platform::S_OK);
        if (found.Dispatch()) found.Dispatch()->QueryInterface(IID_IConfigObject, object.PutVoid());
        return object;
    }
    // Commits Value = value on the watched object; runs on a thread of its own, so the test
    // can meet the subscriber meanwhile.
    std::future<HRESULT> CommitValue(int value)
    {
        return std::async(std::launch::async, [this, value] {
            ComPtr<IConfigConnection> writer;
            if (HRESULT hr = provider_->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), writer.Put());
                Platform::FAILED(hr))
                return hr;
            ComPtr<IConfigObject> object = Watched(writer.Get());
            if (!object) return Platform::E_POINTER;
            object->put_Property(Bstr(u"Value"), Variant(std::int32_t(value)));
            return writer->CommitTransaction();
        });
    }
    int StoredValue()
    {
        ComPtr<IConfigConnection> reader;
        EXPECT_EQ(provider_->get_Connection(CFG_MODE_READONLY, Bstr(u"Test"), reader.Put()), Platform::S_OK);
        Variant value;
        ComPtr<IConfigObject> object = Watched(reader.Get());
        if (!object || Platform::FAILED(object->get_Property(Bstr(u"Value"), &value))) return -1;
        return value.I4();
    }

    // Makes the watched object an active object of the test class with its register flags
    // and the Value; the commit's result.
    HRESULT StoreWatched(std::int32_t flags, std::int32_t value)
    {
        ComPtr<IConfigConnection> writer;
        EXPECT_EQ(provider_->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), writer.Put()), Platform::S_OK);
        ComPtr<IConfigObject> root, made;
        EXPECT_EQ(writer->get_RootObject(root.Put()), Platform::S_OK);
        EXPECT_EQ(root->CreateObject(Bstr(u"Watched"), Bstr(u"Item"), Bstr(), made.Put()), Platform::S_OK);
        if (flags != 0) {
            made->put_Property(Bstr(u"__ProgID"), Variant(u"KELvo.OrbTest.ActiveObject.1"));
            made->put_Property(Bstr(u"Name"), Variant(u"Watched"));
            made->put_Property(Bstr(u"Flags"), Variant(flags));
        }
        made->put_Property(Bstr(u"Value"), Variant(value));
        return writer->CommitTransaction();
    }
    // Sets one property of the watched object in a commit of its own; the commit's result.
    HRESULT ChangeWatched(const char16_t* name, const Variant& value)
    {
        ComPtr<IConfigConnection> writer;
        EXPECT_EQ(provider_->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), writer.Put()), Platform::S_OK);
        ComPtr<IConfigObject> object = Watched(writer.Get());
        if (!object) return Platform::E_POINTER;
        EXPECT_EQ(object->put_Property(Bstr(name), value), Platform::S_OK);
        return writer->CommitTransaction();
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    ComPtr<IConfiguration> provider_;
    ComPtr<IActiveObjectManager> manager_;
    pid_t orb_ = -1;
};

// The body of a subscriber process: waits for 'g', advises on a provider of its own (which
// reaches the ORB program the test started), says 'r', and unadvises on 'q'.
int Subscribe(int channel, Vote vote)
{
    if (Testing::ChildReceive(channel, 6 * Testing::kChildPatienceMs) != 'g') return 1;
    ComPtr<IConfiguration> provider;
    if (Platform::FAILED(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL,
                                                    IID_IConfiguration, provider.PutVoid())))
        return 2;
    ComPtr<Platform::IConnectionPointContainer> points;
    ComPtr<Platform::IConnectionPoint> point;
    if (Platform::FAILED(provider->QueryInterface(Platform::IID_IConnectionPointContainer, points.PutVoid())) ||
        Platform::FAILED(points->FindConnectionPoint(IID_IConfigEventNotification, point.Put())))
        return 3;
    ComPtr<CSubscriber> sink = CSubscriber::Make(channel, vote);
    Platform::DWORD cookie = 0;
    if (Platform::FAILED(point->Advise(sink.Get(), &cookie))) return 4;
    Testing::ChildSend(channel, 'r');
    if (Testing::ChildReceive(channel, 6 * Testing::kChildPatienceMs) != 'q') return 5;
    return Platform::SUCCEEDED(point->Unadvise(cookie)) ? 0 : 6;
}

TEST_F(CrossProcessTest, ASubscriberInAnotherProcessReadsThePendingVersionVotesOrRefusesByDying)
{
    struct Case {
        const char* name;
        Vote vote;
        int value;       // committed; the subscriber reads it through the view
        bool committed;  // the commit's outcome
    };
    const Case cases[] = {
        {"approves", Vote::Approve, 7, true},
        {"vetoes", Vote::Veto, 8, false},
        {"dies while asked", Vote::Die, 9, false}, // refuses, and is dropped
    };
    // The subscribers are forked before this process opens any channel, so none inherits one.
    std::vector<std::unique_ptr<Testing::ChildProcess>> subscribers;
    for (const Case& c : cases)
        subscribers.push_back(
            std::make_unique<Testing::ChildProcess>([vote = c.vote](int channel) { return Subscribe(channel, vote); }));

    StartProvider();
    ASSERT_EQ(StoreWatched(0, 1), Platform::S_OK);

    int expected = 1;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Testing::ChildProcess& subscriber = *subscribers[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(subscriber.Send('g'));
        ASSERT_EQ(subscriber.Receive(), 'r') << "the subscriber ended with " << subscriber.Join();

        std::future<HRESULT> commit = CommitValue(c.value);
        EXPECT_EQ(subscriber.Receive(), '0' + c.value); // read in the other process before the commit ends
        if (c.vote == Vote::Die) subscriber.Kill();
        ASSERT_EQ(commit.wait_for(Testing::kPatience), std::future_status::ready);
        const HRESULT hr = commit.get();
        EXPECT_EQ(Platform::SUCCEEDED(hr), c.committed) << std::hex << hr;
        if (c.committed) expected = c.value;
        EXPECT_EQ(StoredValue(), expected);

        if (c.vote == Vote::Die) {
            // Dropped: the next commit asks nobody and goes through.
            std::future<HRESULT> next = CommitValue(c.value + 1);
            ASSERT_EQ(next.wait_for(Testing::kPatience), std::future_status::ready);
            EXPECT_EQ(next.get(), Platform::S_OK);
            EXPECT_EQ(StoredValue(), c.value + 1);
        } else {
            ASSERT_TRUE(subscriber.Send('q'));
            EXPECT_EQ(subscriber.Join(), 0);
        }
    }
}

TEST_F(CrossProcessTest, TheManagerInItsOwnProcessReadsThisProcesssCommitsAndVetoesAFailingReload)
{
    StartProvider();
    ASSERT_EQ(StoreWatched(0x111, 1), Platform::S_OK);
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                         IID_IActiveObjectManager, manager_.PutVoid()),
              Platform::S_OK);
    std::int32_t pid = 0;
    ASSERT_EQ(manager_->get__ProcessId(&pid), Platform::S_OK);
    EXPECT_EQ(pid, orb_); // the one program serves the manager and the event proxy
    ComPtr<IUnknown> loaded;
    ASSERT_EQ(manager_->GetActiveObjectByPath(Bstr(u"Watched"), Platform::VARIANT_TRUE, loaded.Put()), Platform::S_OK);
    ASSERT_TRUE(loaded);

    struct Step {
        const char* what;
        const char16_t* property;
        std::int32_t value;
        bool committed;  // the manager in the other process approves
        std::int32_t stored; // Value afterwards
    };
    const Step steps[] = {
        {"a change of the loaded object reloads it", u"Value", 2, true, 2},
        {"a reload the new version makes fail refuses the commit", u"FailBeforeReload", std::int32_t(0x80041111), false, 2},
        {"the old object runs on and reloads later", u"Value", 3, true, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(Platform::SUCCEEDED(ChangeWatched(s.property, Variant(s.value))), s.committed);
        EXPECT_EQ(StoredValue(), s.stored);
        ComPtr<IUnknown> again; // waits for the restart to end
        EXPECT_EQ(manager_->GetActiveObjectByPath(Bstr(u"Watched"), Platform::VARIANT_FALSE, again.Put()),
                  Platform::S_OK);
        EXPECT_EQ(again, loaded); // the same proxy, as the manager's process holds it
    }

    ASSERT_EQ(manager_->Shutdown(), Platform::S_OK);
    ComPtr<IUnknown> none;
    EXPECT_EQ(manager_->GetActiveObjectByPath(Bstr(u"Watched"), Platform::VARIANT_TRUE, none.Put()),
              static_cast<HRESULT>(ORB_E_HAS_SHUT_DOWN));
    // Commits no longer ask the manager.
    EXPECT_EQ(ChangeWatched(u"FailBeforeReload", Variant(std::int32_t(0))), Platform::S_OK);
    EXPECT_EQ(ChangeWatched(u"Value", Variant(std::int32_t(4))), Platform::S_OK);
    EXPECT_EQ(StoredValue(), 4);
}

// What a client in another process asks of the manager and of a pool with an interface: the
// lookups by path and by identifier and Get2 hand out the interface asked for, typed or
// late-bound (the interface as its text, the object as a VT_UNKNOWN).
TEST_F(CrossProcessTest, TheLookupsWithAnInterfaceAndGet2CrossEarlyAndLateBound)
{
    StartProvider();
    ASSERT_EQ(StoreWatched(0x111, 1), Platform::S_OK);
    ASSERT_EQ(ChangeWatched(u"Name", Variant(u"Pooled")), Platform::S_OK);
    ComPtr<IConfigConnection> reader;
    ASSERT_EQ(provider_->get_Connection(CFG_MODE_READONLY, Bstr(u"Test"), reader.Put()), Platform::S_OK);
    Bstr id;
    ASSERT_EQ(Watched(reader.Get())->get_ID(&id), Platform::S_OK);
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                         IID_IActiveObjectManager, manager_.PutVoid()),
              Platform::S_OK);
    ComPtr<Platform::IDispatch> lateManager;
    ASSERT_EQ(manager_->QueryInterface(Platform::IID_IDispatch, lateManager.PutVoid()), Platform::S_OK);
    const Bstr poolIid(Platform::GuidToString16(IID_IWorkingObjectPool));

    // The pool, as each way gives it; then the object through its Get2, early and late-bound.
    const auto describe = [](IUnknown* object) -> std::string {
        ComPtr<ITestActiveObject> typed;
        if (!object || Platform::FAILED(object->QueryInterface(IID_ITestActiveObject, typed.PutVoid()))) return "none";
        Bstr text;
        return Platform::SUCCEEDED(typed->Describe(&text)) ? text.Utf8() : "failed";
    };
    const struct {
        const char* way;
        std::function<HRESULT(ComPtr<IWorkingObjectPool>*)> lookup;
    } ways[] = {
        {"_GetActiveObjectByPath", [&](ComPtr<IWorkingObjectPool>* pool) {
             return manager_->_GetActiveObjectByPath(Bstr(u"Watched"), Platform::VARIANT_TRUE, IID_IWorkingObjectPool,
                                                     pool->PutVoid());
         }},
        {"_GetActiveObjectByID", [&](ComPtr<IWorkingObjectPool>* pool) {
             return manager_->_GetActiveObjectByID(id, Platform::VARIANT_FALSE, IID_IWorkingObjectPool,
                                                   pool->PutVoid());
         }},
        {"_GetActiveObjectByPath late-bound", [&](ComPtr<IWorkingObjectPool>* pool) {
             const Variant args[] = {Variant(u"Watched"), Variant(true), Variant(poolIid)};
             Variant result;
             HRESULT hr = Platform::DispatchCall(lateManager.Get(), u"_GetActiveObjectByPath",
                                                 Platform::DISPATCH_METHOD, args, 3, &result);
             EXPECT_EQ(result.Type(), Platform::VT_UNKNOWN);
             if (Platform::SUCCEEDED(hr) && result.Unknown())
                 hr = result.Unknown()->QueryInterface(IID_IWorkingObjectPool, pool->PutVoid());
             return hr;
         }},
        {"_GetActiveObjectByID late-bound", [&](ComPtr<IWorkingObjectPool>* pool) {
             const Variant args[] = {Variant(id), Variant(false), Variant(poolIid)};
             Variant result;
             HRESULT hr = Platform::DispatchCall(lateManager.Get(), u"_GetActiveObjectByID", Platform::DISPATCH_METHOD,
                                                 args, 3, &result);
             if (Platform::SUCCEEDED(hr) && result.Unknown())
                 hr = result.Unknown()->QueryInterface(IID_IWorkingObjectPool, pool->PutVoid());
             return hr;
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        ComPtr<IWorkingObjectPool> pool;
        ASSERT_EQ(w.lookup(&pool), Platform::S_OK) << ErrorDescription();
        ASSERT_TRUE(pool);
        ComPtr<ITestActiveObject> object;
        ASSERT_EQ(pool->Get2(IID_ITestActiveObject, object.PutVoid()), Platform::S_OK);
        EXPECT_EQ(describe(object.Get()), "Pooled#1");
        ComPtr<Platform::IDispatch> latePool;
        ASSERT_EQ(pool->QueryInterface(Platform::IID_IDispatch, latePool.PutVoid()), Platform::S_OK);
        const Variant args[] = {Variant(Bstr(Platform::GuidToString16(IID_ITestActiveObject)))};
        Variant result;
        ASSERT_EQ(Platform::DispatchCall(latePool.Get(), u"Get2", Platform::DISPATCH_METHOD, args, 1, &result),
                  Platform::S_OK);
        EXPECT_EQ(describe(result.Unknown()), "Pooled#1");
    }

    // What the object lacks, or what is not loaded and may not be: as in the manager's process.
    ComPtr<IConfigObjectReader> lacking;
    EXPECT_EQ(manager_->_GetActiveObjectByPath(Bstr(u"Watched"), Platform::VARIANT_FALSE, IID_IConfigObjectReader,
                                               lacking.PutVoid()),
              Platform::E_NOINTERFACE);
    ComPtr<IWorkingObjectPool> pool;
    ASSERT_EQ(manager_->_GetActiveObjectByID(id, Platform::VARIANT_FALSE, IID_IWorkingObjectPool, pool.PutVoid()),
              Platform::S_OK);
    EXPECT_EQ(pool->Get2(IID_IConfigObjectReader, lacking.PutVoid()), Platform::E_NOINTERFACE);
    EXPECT_FALSE(lacking);
    ASSERT_EQ(manager_->Shutdown(), Platform::S_OK);
    EXPECT_EQ(manager_->_GetActiveObjectByID(id, Platform::VARIANT_TRUE, IID_IWorkingObjectPool, pool.PutVoid()),
              static_cast<HRESULT>(ORB_E_HAS_SHUT_DOWN));
    EXPECT_FALSE(pool);
}

// The body of a client process: on 'g' looks the watched object up through the manager
// the test's process started and keeps the proxy it gets; on every 'c' calls the object
// through that one proxy and answers with the first letter of its description, 'd' when
// the call answers ORB_E_PROXY_DISCONNECTED, 'x' on any other failure; ends on 'q'.
int UseWatched(int channel)
{
    if (Testing::ChildReceive(channel, 6 * Testing::kChildPatienceMs) != 'g') return 1;
    ComPtr<IActiveObjectManager> manager;
    if (Platform::FAILED(Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                                    IID_IActiveObjectManager, manager.PutVoid())))
        return 2;
    ComPtr<IUnknown> proxy;
    ComPtr<ITestActiveObject> object;
    if (Platform::FAILED(manager->GetActiveObjectByPath(Bstr(u"Watched"), Platform::VARIANT_FALSE, proxy.Put())) ||
        !proxy || Platform::FAILED(proxy->QueryInterface(IID_ITestActiveObject, object.PutVoid())))
        return 3;
    for (;;) {
        const int command = Testing::ChildReceive(channel, 6 * Testing::kChildPatienceMs);
        if (command == 'q') return 0;
        if (command != 'c') return 4;
        Bstr text;
        const HRESULT hr = object->Describe(&text);
        char answer = 'x';
        if (hr == static_cast<HRESULT>(ORB_E_PROXY_DISCONNECTED))
            answer = 'd';
        else if (Platform::SUCCEEDED(hr) && !text.View().empty())
            answer = static_cast<char>(text.View()[0]);
        Testing::ChildSend(channel, answer);
    }
}

TEST_F(CrossProcessTest, AClientsProxyInAThirdProcessFollowsAReloadAndIsDisconnectedByShutdown)
{
    // Forked before this process opens any channel, so it inherits none.
    Testing::ChildProcess client(&UseWatched);
    StartProvider();
    ASSERT_EQ(StoreWatched(0x111, 1), Platform::S_OK);
    ASSERT_EQ(ChangeWatched(u"Name", Variant(u"First")), Platform::S_OK);
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                         IID_IActiveObjectManager, manager_.PutVoid()),
              Platform::S_OK);
    ComPtr<IUnknown> loaded;
    ASSERT_EQ(manager_->GetActiveObjectByPath(Bstr(u"Watched"), Platform::VARIANT_TRUE, loaded.Put()), Platform::S_OK);
    ComPtr<ITestActiveObject> mine;
    ASSERT_EQ(loaded->QueryInterface(IID_ITestActiveObject, mine.PutVoid()), Platform::S_OK);
    ASSERT_TRUE(client.Send('g'));

    struct Step {
        const char* what;
        const char16_t* name; // committed as the object's Name first; null: no commit
        char heard;           // the client's answer afterwards
    };
    const Step steps[] = {
        {"as loaded", nullptr, 'F'},
        {"after a commit reloads it", u"Second", 'S'},
        {"after another", u"Third", 'T'},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.name) {
            ASSERT_EQ(ChangeWatched(u"Name", Variant(s.name)), Platform::S_OK);
            ComPtr<IUnknown> again; // waits for the restart to end
            ASSERT_EQ(manager_->GetActiveObjectByPath(Bstr(u"Watched"), Platform::VARIANT_FALSE, again.Put()),
                      Platform::S_OK);
        }
        ASSERT_TRUE(client.Send('c'));
        EXPECT_EQ(client.Receive(), s.heard) << "the client ended with " << client.Join();
    }

    ASSERT_EQ(manager_->Shutdown(), Platform::S_OK);
    ASSERT_TRUE(client.Send('c'));
    EXPECT_EQ(client.Receive(), 'd');
    Bstr text;
    EXPECT_EQ(mine->Describe(&text), static_cast<HRESULT>(ORB_E_PROXY_DISCONNECTED));
    ASSERT_TRUE(client.Send('q'));
    EXPECT_EQ(client.Join(), 0);
}

#endif

} // namespace
} // namespace KELvo::Orb::Tests
