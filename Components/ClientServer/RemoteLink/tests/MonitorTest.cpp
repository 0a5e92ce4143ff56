// Connection information, the collections, the connection monitor's deliveries and the
// accessor class.
#include "ChannelFixture.h"

#include "Components/ClientServer/RemoteLink/ConnectionMonitor.h"
#include "Components/ClientServer/RemoteLink/RemoteConnection.h"
#include "Components/ClientServer/RemoteLink/RemoteAccessor.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include "Platform/EventLog/EventLog.h"
#include "Platform/Security/Error.h"

#include <arpa/inet.h>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

using namespace RemoteLinkTesting;
using namespace Platform;

// Exercises the connection information objects, the collection built from them, the connection
// monitor and the accessor, without a live remote connection behind them. The monitor delivers on
// threads of its own, so subscribers log their calls under a lock and the tests poll until the
// expected count is there. Retry timing runs on a virtual clock that the Monitor fixture installs
// and the tests advance by hand. The accessor tests start real servers on free ports and change
// process-wide state such as registered security packages, registry keys and an environment
// variable. This enumerator stands in for a connection that has no objects and no socket.
class CNoObjects final : public IConnectionEnumerator {
public:
    void AppendObjects(std::vector<ComPtr<IUnknown>>&) override {}
    int Socket() override { return -1; }
};

TEST(ConnectionInfo, AddressNumberAndWhatNeedsTheConnection)
{
    CNoObjects connection;
    auto first = CConnectionInfo::Make("10.0.0.5:2301", 0, &connection);
    auto second = CConnectionInfo::Make("10.0.0.6", 0, &connection);
    std::int32_t n1 = 0, n2 = 0;
    first->get_ConnectionNumber(&n1);
    second->get_ConnectionNumber(&n2);
    EXPECT_EQ(n2, n1 + 1) << "numbers count every connection of the process";
    Bstr address, qos;
    first->get_WorkstationAddress(&address);
    EXPECT_EQ(address.Utf8(), "10.0.0.5");
    second->get_WorkstationAddress(&address);
    EXPECT_EQ(address.Utf8(), "10.0.0.6");
    EXPECT_EQ(first->get_QOS(&qos), S_OK);
    EXPECT_EQ(qos.Utf8(), "<qos></qos>");
    // Detach cuts the link to the enumerator. QOS and Objects need that link and fail from here
    // on, while the address is held by the info object itself and stays readable.
    first->Detach();
    ComPtr<KELvo::IKelvoObjectCollection> objects;
    EXPECT_EQ(first->get_QOS(&qos), E_FAIL);
    EXPECT_EQ(first->get_Objects(objects.Put()), E_FAIL);
    EXPECT_EQ(first->get_WorkstationAddress(&address), S_OK) << "the rest stays readable";
    EXPECT_EQ(first->get_LoginName(nullptr), E_INVALIDARG);
}

// The setting is changed between two calls on the same info object. The second call must look the
// name up, so the plain address given while the setting was 0 must not be kept as the final
// answer.
TEST(ConnectionInfo, WorkstationNameResolvesOnceOrGivesTheAddress)
{
    CNoObjects connection;
    // The text address and the numeric one in network byte order name the same host; with lookup
    // turned off the result is the text without its port.
    auto info = CConnectionInfo::Make("127.0.0.1:5000", htonl(INADDR_LOOPBACK), &connection);
    Registry::Key key;
    ASSERT_EQ(Registry::Key::Root(Registry::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath("DeskGate"), key), 0);
    key.SetDword("ResolveWorkstationName", 0);
    Bstr name;
    ASSERT_EQ(info->get_WorkstationName(&name), S_OK);
    EXPECT_EQ(name.Utf8(), "127.0.0.1");
    key.SetDword("ResolveWorkstationName", 1);
    ASSERT_EQ(info->get_WorkstationName(&name), S_OK);
    EXPECT_NE(name.Utf8(), "127.0.0.1") << "the loopback address has a name";
    // The key lies in the machine-wide root, so the value is taken out again to let later readers
    // see the setting as absent.
    key.DeleteValue("ResolveWorkstationName");
}

TEST(Collections, ItemsByZeroBasedIndex)
{
    CNoObjects connection;
    std::vector<ComPtr<KELvo::IKelvoConnectionInfo>> items{CConnectionInfo::Make("a", 0, &connection),
                                                           CConnectionInfo::Make("b", 0, &connection)};
    auto collection = MakeConnectionInfoCollection(items);
    std::int32_t count = 0;
    collection->get_Count(&count);
    EXPECT_EQ(count, 2);
    // The index is signed, so both ends need a row: with two items 0 and 1 are valid, 2 is one
    // past the end and -1 lies below the start. A refused index must also leave the output pointer
    // null.
    struct Case {
        std::int32_t index;
        HRESULT expected;
        KELvo::IKelvoConnectionInfo* item;
    } cases[] = {{0, S_OK, items[0].Get()}, {1, S_OK, items[1].Get()}, {2, E_INVALIDARG, nullptr}, {-1, E_INVALIDARG, nullptr}};
    for (const auto& c : cases) {
        ComPtr<KELvo::IKelvoConnectionInfo> got;
        EXPECT_EQ(collection->Item(c.index, got.Put()), c.expected) << c.index;
        EXPECT_EQ(got.Get(), c.item) << c.index;
    }
    // A missing output pointer has its own code, E_POINTER, even though index 0 is valid here.
    EXPECT_EQ(collection->Item(0, nullptr), E_POINTER);
}

// A subscriber that writes down its events and answers with the results the test sets.
class CSubscriber final : public ComObject<CSubscriber, KELvo::IKelvoConnectionInfoNotification> {
public:
    HRESULT OnNewConnection(KELvo::IKelvoConnectionInfo*) override { return Add("new"); }
    HRESULT OnAuthenticationCompleted(KELvo::IKelvoConnectionInfo*) override { return Add("signed on"); }
    HRESULT OnAuthenticationFailed(KELvo::IKelvoConnectionInfo*) override { return Add("refused"); }
    HRESULT OnConnectionDropped(KELvo::IKelvoConnectionInfo*) override { return Add("dropped"); }

    // Atomic because the test thread changes it while a delivery thread may be reading it.
    std::atomic<HRESULT> answer{S_OK};
    // Returns a copy taken under the lock, so the caller can compare it while deliveries go on.
    std::vector<std::string> Calls()
    {
        std::lock_guard g(m);
        return calls;
    }
    std::size_t Count()
    {
        std::lock_guard g(m);
        return calls.size();
    }

private:
    // Logs the event before answering, so a try that is answered busy counts as a call and a
    // retried event appears once per try.
    HRESULT Add(const char* e)
    {
        // The answer is read while the lock is still held. Once Count() shows a call, that call's
        // answer is fixed, and a later change to answer can affect only the calls after it.
        std::lock_guard g(m);
        calls.push_back(e);
        return answer.load();
    }
    std::mutex m;
    std::vector<std::string> calls;
};

// Members are built before SetUp runs, so the monitor already exists when the virtual clock is
// installed. They are destroyed in reverse order, so connection_ is declared before info_, which
// was given its address.
class Monitor : public ::testing::Test {
protected:
    void SetUp() override { KELvo::SetModuleClock(&clock_); }
    void TearDown() override
    {
        // The fixture gives up its monitor while the virtual clock is still installed, and only
        // then takes the clock away.
        monitor_ = nullptr;
        KELvo::SetModuleClock(nullptr);
    }
    // A failed subscription is reported here and does not stop the test; the cookie then returned
    // may be 0.
    DWORD Advise(CSubscriber* s)
    {
        DWORD cookie = 0;
        EXPECT_EQ(monitor_->Advise(static_cast<IUnknown*>(s), &cookie), S_OK);
        return cookie;
    }

    Testing::VirtualClock clock_;
    CNoObjects connection_;
    ComPtr<CConnectionMonitor> monitor_ = CConnectionMonitor::Make();
    ComPtr<CConnectionInfo> info_ = CConnectionInfo::Make("a", 0, &connection_);
};

TEST_F(Monitor, EachSubscriberGetsEveryEventInOrder)
{
    auto a = CSubscriber::Make();
    auto b = CSubscriber::Make();
    Advise(a.Get());
    Advise(b.Get());
    monitor_->OnNewConnection(info_.Get());
    monitor_->OnAuthenticationFailed(info_.Get());
    monitor_->OnAuthenticationCompleted(info_.Get());
    monitor_->OnConnectionDropped(info_.Get());
    const std::vector<std::string> all{"new", "refused", "signed on", "dropped"};
    // Waiting for both counts comes first, because the four calls above may return before any
    // event has arrived. The logs are then compared whole, which checks order as well as number.
    EXPECT_TRUE(Testing::Eventually([&] { return a->Count() == 4 && b->Count() == 4; }));
    EXPECT_EQ(a->Calls(), all);
    EXPECT_EQ(b->Calls(), all);
}

// Traced through: "new" is tried at 0 ms and again at 200 ms, both times answered busy. The third
// try is accepted, and "dropped" follows it, which makes 4 calls. The later event must wait behind
// the busy one and may not overtake it.
TEST_F(Monitor, BusySubscriberIsRetriedEveryTwoHundredMilliseconds)
{
    auto busy = CSubscriber::Make();
    busy->answer = RPC_E_SERVERCALL_RETRYLATER;
    Advise(busy.Get());
    // Each busy answer arms a retry: the timer thread then sleeps toward it.
    std::uint64_t sleeps = clock_.sleepsBegun();
    monitor_->OnNewConnection(info_.Get());
    monitor_->OnConnectionDropped(info_.Get());
    // The sleep count was taken before the events were sent, so one more sleep shows that the
    // first busy answer has armed its retry. Advancing the clock earlier could move time on before
    // there was a deadline to reach.
    ASSERT_TRUE(clock_.waitForSleepsBegun(++sleeps));
    EXPECT_EQ(busy->Count(), 1u);
    // 199 ms is one short of the retry interval, so nothing may arrive; the next single
    // millisecond makes the retry due.
    clock_.advance(std::chrono::milliseconds(199));
    EXPECT_EQ(busy->Count(), 1u);
    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(Testing::Eventually([&] { return busy->Count() == 2; }));
    busy->answer = S_OK;
    // The next retry is armed on another thread at a moment the test does not see, so one advance
    // could come before it. The clock is therefore stepped repeatedly, with a short real wait each
    // time, until four calls are logged or 50 steps are used up.
    for (int i = 0; i < 50 && busy->Count() < 4; ++i) {
        clock_.advance(std::chrono::milliseconds(200));
        Testing::Eventually([&] { return busy->Count() >= 4; }, std::chrono::milliseconds(100));
    }
    ASSERT_EQ(busy->Count(), 4u);
    EXPECT_EQ(busy->Calls(), (std::vector<std::string>{"new", "new", "new", "dropped"})) << "the order holds";
}

// The clock stands still while 10005 events are sent, so the first is tried once and the rest pile
// up behind it. The backlog holds 10000 events including that first one, and the last 5 are lost.
// The log therefore ends at 1 busy try plus 10000 deliveries, 10001 calls.
TEST_F(Monitor, ASubscriberTenThousandBehindGetsNoMore)
{
    auto busy = CSubscriber::Make();
    busy->answer = RPC_E_SERVERCALL_RETRYLATER;
    Advise(busy.Get());
    for (int i = 0; i < 10005; ++i) monitor_->OnNewConnection(info_.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return busy->Count() == 1; })) << "the first try was answered busy";
    busy->answer = S_OK;
    for (int i = 0; i < 60 && busy->Count() < 10000; ++i) {
        clock_.advance(std::chrono::milliseconds(200));
        Testing::Eventually([&] { return busy->Count() >= 10000; }, std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(Testing::Eventually([&] { return busy->Count() == 10001; })) << "the first try and 10000 queued";
    // The cut-off lasts: even with the backlog worked off, a new event no longer reaches this
    // subscriber.
    monitor_->OnConnectionDropped(info_.Get());
    EXPECT_EQ(busy->Count(), 10001u);
}

// The same object is subscribed twice, and one answer of RPC_E_DISCONNECTED must end both
// subscriptions. How many calls it gets before that is left open, hence the wait for at least one.
TEST_F(Monitor, DisconnectedSubscriberIsRemovedAndUnadviseChecksCookies)
{
    auto gone = CSubscriber::Make();
    gone->answer = RPC_E_DISCONNECTED;
    Advise(gone.Get());
    Advise(gone.Get());
    monitor_->OnNewConnection(info_.Get());
    ASSERT_TRUE(Testing::Eventually([&] { return gone->Count() >= 1; }));
    ComPtr<IEnumConnections> e;
    EXPECT_TRUE(Testing::Eventually([&] {
        monitor_->EnumConnections(e.Put());
        CONNECTDATA d;
        ULONG n = 0;
        bool empty = e->Next(1, &d, &n) != S_OK || n == 0;
        // Next hands out a counted reference, so each poll must release it or the subscriber would
        // gain a reference per round.
        if (n && d.pUnk) d.pUnk->Release();
        return empty;
    })) << "every subscription of that subscriber goes";
    EXPECT_EQ(monitor_->Unadvise(12345), CONNECT_E_NOCONNECTION);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(monitor_->FindConnectionPoint(IID_IDispatch, point.Put()), CONNECT_E_NOCONNECTION);
    // The monitor offers a connection point for its notification interface, while the request for
    // IDispatch above is refused.
    EXPECT_EQ(monitor_->FindConnectionPoint(KELvo::IKelvoConnectionInfoNotification::iid, point.Put()), S_OK);
    DWORD cookie;
    auto notASink = Testing::CTestDispatchObject::Make();
    // An object without the notification interface is turned away when it subscribes, not at the
    // first event.
    EXPECT_EQ(monitor_->Advise(static_cast<IUnknown*>(static_cast<IDispatch*>(notASink.Get())), &cookie), CONNECT_E_CANNOTCONNECT);
}

// A subscriber that ends its subscription from inside its own event, or answers that it has
// gone only once the monitor's last outside reference went while its event was under way.
class CLeavingSubscriber final : public ComObject<CLeavingSubscriber, KELvo::IKelvoConnectionInfoNotification> {
public:
    HRESULT OnNewConnection(KELvo::IKelvoConnectionInfo*) override { return Leave(); }
    HRESULT OnAuthenticationCompleted(KELvo::IKelvoConnectionInfo*) override { return Leave(); }
    HRESULT OnAuthenticationFailed(KELvo::IKelvoConnectionInfo*) override { return Leave(); }
    HRESULT OnConnectionDropped(KELvo::IKelvoConnectionInfo*) override { return Leave(); }

    // A counted pointer here would keep the monitor alive, and the test could then never let go of
    // its last outside reference.
    CConnectionMonitor* monitor = nullptr; // not counted
    DWORD cookie = 0;
    bool unadvise = false;
    Testing::Counter entered;
    Testing::Gate proceed;

private:
    // Runs inside the monitor's delivery. It reports its entry, optionally unsubscribes, and then
    // holds the event open until the test opens the gate, so the test can act on the monitor in
    // between.
    HRESULT Leave()
    {
        entered.Add();
        // The call must return while this very event is still under way; an Unadvise that waited
        // for running events to finish would wait for itself.
        if (unadvise) EXPECT_EQ(monitor->Unadvise(cookie), S_OK);
        EXPECT_TRUE(proceed.Wait());
        if (unadvise) return S_OK;
        // The event under way holds the monitor that still lists this subscription.
        ComPtr<IEnumConnections> e;
        EXPECT_EQ(monitor->EnumConnections(e.Put()), S_OK);
        CONNECTDATA d{};
        ULONG n = 0;
        if (e && e->Next(1, &d, &n) == S_OK && n == 1) {
            EXPECT_EQ(d.dwCookie, cookie);
            d.pUnk->Release();
        } else {
            ADD_FAILURE() << "the monitor no longer lists the subscription";
        }
        return RPC_E_DISCONNECTED;
    }
};

// AddRef followed by Release gives the current count without changing it. The caller must hold a
// reference of its own, so 1 means that nobody else holds one.
ULONG References(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

TEST_F(Monitor, ASubscriberLeavingInItsEventOrGoneAfterTheMonitorsLastReleaseEndsCleanly)
{
    for (bool unadvise : {true, false}) {
        SCOPED_TRACE(unadvise ? "unadvised in its event" : "gone after the last release");
        if (!monitor_) monitor_ = CConnectionMonitor::Make();
        auto s = CLeavingSubscriber::Make();
        s->monitor = monitor_.Get();
        s->unadvise = unadvise;
        // The cookie is written straight into the subscriber before any event is sent, so Leave
        // finds it set.
        ASSERT_EQ(monitor_->Advise(static_cast<IUnknown*>(s.Get()), &s->cookie), S_OK);
        monitor_->OnNewConnection(info_.Get());
        // The event has to be under way before the next step; in the second row it is then what
        // keeps the monitor alive after monitor_ is cleared.
        ASSERT_TRUE(s->entered.WaitFor(1));
        if (unadvise)
            monitor_->OnConnectionDropped(info_.Get());
        else
            monitor_ = nullptr;
        s->proceed.Open();
        // The monitor (gone with its last pending event in the second row) lets the subscriber go.
        EXPECT_TRUE(Testing::Eventually([&] { return References(s.Get()) == 1; }));
        // In the first row the dropped event may be queued before or after the Unadvise takes
        // effect, and in neither case may it be delivered.
        EXPECT_EQ(s->entered.Value(), 1);
    }
}

// Start takes 0 for the port as "keep the present setting", which is why 12331 is still there
// after the failed start. The same rule lets the test set port 0 on the server itself, so that the
// system picks a free port and BoundPort tells which.
TEST(Accessor, StartKeepsDefaultsAndRunningSettings)
{
    auto accessor = CRemoteAccessor::Make();
    Platform::Security::RegisterSecurityPackage("Negotiate", nullptr);
    // Without the package nothing starts, and the defaults stand.
    EXPECT_EQ(accessor->Start(0, 0, Bstr(u"")), E_FAIL);
    EXPECT_EQ(accessor->Server().port, 12331);
    EXPECT_EQ(accessor->Server().threadCount, 3);
    EXPECT_EQ(accessor->Server().package, "Negotiate");
    auto package = Testing::ScriptedSecurityPackage::Register();
    accessor->Server().port = 0;
    EXPECT_EQ(accessor->Start(0, 2, Bstr(u"Scripted")), S_OK);
    EXPECT_EQ(accessor->Server().threadCount, 3) << "2 threads give 3 as the defaults do";
    const auto port = accessor->Server().BoundPort();
    // Starting a running server answers S_FALSE and applies none of the new values, so the port
    // and the package stay those of the first start.
    EXPECT_EQ(accessor->Start(port + 1, 5, Bstr(u"Other")), S_FALSE);
    EXPECT_EQ(accessor->Server().BoundPort(), port);
    EXPECT_EQ(accessor->Server().package, "Scripted");
    std::int32_t active = -1;
    EXPECT_EQ(accessor->get_ActiveConnections(&active), S_OK);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(accessor->get_ActiveConnections(nullptr), E_INVALIDARG);
    EXPECT_EQ(accessor->RegisterInstance(Bstr(), nullptr), E_INVALIDARG);
    EXPECT_EQ(accessor->RegisterInstance2(Bstr(), nullptr), E_INVALIDARG);
    EXPECT_EQ(accessor->Shutdown(), S_OK);
    EXPECT_EQ(accessor->Shutdown(), S_OK) << "also when stopped";
}

// A host without a Kerberos key of its own: unless a key is set, the channel starts for the
// host's own clients and refuses every remote sign-on with a warning that says why; a key that
// is set but unusable still stops the start.
TEST(Accessor, WithoutAKeyOfItsOwnTheChannelRunsAndRefusesSignOns)
{
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    const fs::path dir = fs::temp_directory_path() / ("remote-nokey-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = KELvo::SuiteKeyPath("RemoteLink");
    // Also when a case stops early.
    struct Cleanup {
        fs::path dir;
        std::string path;
        ~Cleanup()
        {
            Registry::Key::Root(Registry::RootKey::LocalMachine).DeleteTree(path);
            ::unsetenv("KRB5_KTNAME");
            // With an error code remove_all reports a failure instead of throwing, and an
            // exception must not leave a destructor.
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir, path};
    // The library's default keytab is one that does not exist, whatever this machine holds.
    ::setenv("KRB5_KTNAME", ("FILE:" + (dir / "default.keytab").string()).c_str(), 1);
    struct Case {
        const char* name;
        std::optional<std::string> keytab; // the RemoteLink\Keytab setting
        HRESULT start;
    };
    const Case cases[] = {
        {"no key set", std::nullopt, S_OK},
        {"a key set that is missing", (dir / "missing.keytab").string(), E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = Registry::Key::Root(Registry::RootKey::LocalMachine);
        // Each row begins without the key, so no Keytab value from an earlier row or run can
        // decide the result.
        root.DeleteTree(path);
        if (c.keytab) {
            Registry::Key key;
            ASSERT_EQ(root.Create(path, key), Registry::ERROR_SUCCESS);
            ASSERT_EQ(key.SetString("Keytab", *c.keytab), Registry::ERROR_SUCCESS);
        }
        // The sink is in place before Start and removed right after it, so it holds what was
        // logged during the start. The shared pointer keeps the entries readable after removal.
        auto sink = std::make_shared<Platform::EventLog::MemorySink>();
        Platform::EventLog::AddSink(sink);
        auto accessor = CRemoteAccessor::Make();
        accessor->Server().port = 0;
        EXPECT_EQ(accessor->Start(0, 2, Bstr(u"Negotiate")), c.start);
        Platform::EventLog::RemoveSink(sink);
        std::vector<std::vector<std::string>> warnings;
        for (const auto& e : sink->Entries())
            if (e.source == kEventSource && e.id == kNoCredentialsEventId) warnings.push_back(e.inserts);
        // A start that fails outright must not also log the warning, which belongs to a channel
        // that runs without credentials.
        if (c.start != S_OK) {
            EXPECT_TRUE(warnings.empty());
            EXPECT_FALSE(accessor->Server().Running());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        ASSERT_EQ(warnings[0].size(), 2u);
        EXPECT_EQ(warnings[0][0], "Negotiate");
        // The host's own clients reach the monitor; a remote client cannot sign on.
        ComPtr<KELvo::IKelvoConnectionMonitor> monitor;
        EXPECT_EQ(accessor->get_ConnectionMonitor(monitor.Put()), S_OK);
        EXPECT_TRUE(monitor);
        CRemoteClient client("127.0.0.1", accessor->Server().BoundPort(), kServerVersion, {});
        EXPECT_EQ(client.SignOn("any token"), static_cast<HRESULT>(Platform::Security::SEC_E_NO_CREDENTIALS));
        Message created = client.Request(MK_Call, 0, CRemoteClient::CallBody(u"CreateInstance", Variant(Bstr(u"Remote")), true));
        EXPECT_NE(created.header.kind, static_cast<std::uint32_t>(MK_Call)) << "nothing is called before a sign-on";
        EXPECT_EQ(accessor->Shutdown(), S_OK);
    }
}

// The accessor goes at the end of the inner block while the monitor is still held outside it.
// Before that an accessor without connections gives an empty list and S_OK; afterwards the same
// call fails.
TEST(Accessor, MonitorOutlivesItsAccessorButLosesTheConnections)
{
    ComPtr<KELvo::IKelvoConnectionMonitor> monitor;
    {
        auto accessor = CRemoteAccessor::Make();
        ASSERT_EQ(accessor->get_ConnectionMonitor(monitor.Put()), S_OK);
        ComPtr<KELvo::IKelvoConnectionInfoCollection> list;
        ASSERT_EQ(monitor->get_Connections(list.Put()), S_OK);
        std::int32_t n = -1;
        list->get_Count(&n);
        EXPECT_EQ(n, 0);
    }
    ComPtr<KELvo::IKelvoConnectionInfoCollection> list;
    EXPECT_EQ(monitor->get_Connections(list.Put()), E_FAIL);
    ComPtr<IErrorInfo> error;
    // GetErrorInfo hands over the calling thread's error object, so it has to be read before
    // another call on this thread replaces it.
    ASSERT_EQ(GetErrorInfo(0, error.Put()), S_OK);
    Bstr text;
    error->GetDescription(&text);
    EXPECT_EQ(text.Utf8(), "Assertion failed - m_pParent");
}

} // namespace
