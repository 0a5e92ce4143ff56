// The connection object on both backends: the engine's start (state names, settings, the
// rows it loads, the remote-access link started once), the start across connections (a
// second one waits for the first; a failed start releases it), every member's cases, the
// restore of stored sessions, the replays a new subscriber gets, and Shutdown.
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/QueueEngine/SessionCreationParameters.h"
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Security/Token.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Server.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/ChildProcess.h"
#include "Testing/VirtualClock.h"

#include <algorithm>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
namespace Reg = Platform::Registry;

// What the lookups answer when the identifier or name is well formed but matches nothing. A null
// or empty argument gets E_INVALIDARG instead, and the table of member cases keeps the two apart.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80050905);
// What CACDConnection::Create returns when the engine's start fails, whatever the cause was. The
// event counted beside it, 0xC005090B, has the same low digits and differs only in its top bits.
constexpr HRESULT kCannotLoad = static_cast<HRESULT>(0x8005090B);

// What a connection's subscriber hears, one line per notification.
class CConnectionSink final
    : public Platform::ComObject<CConnectionSink, IACDAgentSessionConnectionNotification,
                                 IACDCustomerSessionConnectionNotification, IACDPropertiesNotification> {
public:
    HRESULT OnAgentSessionCreated(IACDAgentSession* session) override { return Add("agent session " + Id(session)); }
    HRESULT OnCustomerSessionCreated(IACDCustomerSession* session) override
    {
        return Add("customer session " + Id(session));
    }
    // Gives one line per notification, however many properties it carries. Text values are shown
    // and other types become "?": Site set to the text north reads "properties Site=north", while
    // an integer write reads "properties A=?". Tests that write integers can therefore only count
    // lines.
    HRESULT OnPropertiesChanged(std::uint32_t count, const Bstr* names, const Platform::Variant* values) override
    {
        std::string line = "properties";
        for (std::uint32_t i = 0; i < count; ++i) {
            line += " " + names[i].Utf8() + "=" + (values[i].Type() == Platform::VT_BSTR ? values[i].Str().Utf8() : "?");
        }
        return Add(line);
    }
    HRESULT OnDisplayNameChanged(const Bstr&) override { return Add("display name"); }

    // Returns a copy made under the lock, so the caller can walk it while further notifications
    // are still being added.
    std::vector<std::string> Lines()
    {
        std::lock_guard g(lock_);
        return lines_;
    }
    std::size_t Count()
    {
        std::lock_guard g(lock_);
        return lines_.size();
    }
    // Succeeds at n lines or more. A test that must rule out extra notifications has to check
    // Count or the exact Lines afterwards.
    bool WaitForCount(std::size_t n)
    {
        return Testing::Eventually([&] { return Count() >= n; });
    }
    // Different lines: a replay may repeat a session the live news told already.
    std::size_t Distinct()
    {
        std::lock_guard g(lock_);
        return std::set<std::string>(lines_.begin(), lines_.end()).size();
    }

private:
    // A template because the agent and customer session interfaces are separate types that both
    // offer get_SessionID. The out string is freed with the local Bstr.
    template <class S>
    static std::string Id(S* session)
    {
        Bstr id;
        session->get_SessionID(&id);
        return id.Utf8();
    }
    // Notifications may arrive on another thread while the test reads, so lines_ is touched only
    // under lock_. It answers S_OK, which means this sink never refuses a notification;
    // CBusyOnceSink further down is the one that does.
    HRESULT Add(std::string line)
    {
        std::lock_guard g(lock_);
        lines_.push_back(std::move(line));
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Goes the standard COM way: container, then the point for iid, then Advise. Callers cast their
// sink to the notification interface first, because a sink with several interfaces has no single
// conversion to IUnknown. The cookie is the only handle for Unadvise; tests that drop it leave the
// sink subscribed until the connection goes.
Platform::DWORD Advise(IACDConnection* connection, const Platform::IID& iid, Platform::IUnknown* sink)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    EXPECT_EQ(connection->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(iid, point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), Platform::S_OK);
    return cookie;
}

class ConnectionTest : public AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        // The order of these steps matters: the timers must exist before the virtual clock is
        // installed on the next line.
        ProcessTimers(); // made on the real clock: it outlives the case's virtual one
        SetModuleClock(&clock_);
        Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAcdSettingsKeyPath, settings_);
    }
    void TearDown() override
    {
        // The hook and the clock are taken out before the base class tears down. Hooks capture a
        // test's locals by reference and clock_ dies with the fixture, so neither may still be
        // reachable when later code runs.
        SetEngineStartHook(nullptr);
        SetModuleClock(nullptr);
        AcdLiveObjectsTest::TearDown();
    }
    // Creates a connection inside this process; the null first argument means no outer object. The
    // first one starts the engine, and later ones share it while it lives. A failure is recorded
    // but an empty pointer is still returned, so callers that go on using it check it first.
    ComPtr<IACDConnection> Connect()
    {
        ComPtr<IACDConnection> connection;
        EXPECT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
        return connection;
    }
    // A new connection and Ann's agent on desk1 with as many voice sessions open as `sessions` holds.
    void OpenAnnsSessions(ComPtr<IACDConnection>& c, ComPtr<IACDAgent>& agent, std::vector<ComPtr<IACDAgentSession>>& sessions)
    {
        {
            // The rows have to be there before Connect, because the engine loads its agents when
            // it starts. The inner block gives the database use back before that.
            SharedInstanceUse<CACDDatabase> db;
            db->CreateAgent("ann", "Ann", "");
            db->GetWorkstation("desk1");
        }
        c = Connect();
        // A failing ASSERT leaves only this helper, not the test. Callers therefore wrap the call
        // in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(c->GetAgentByLoginName(Bstr(u"ann"), agent.Put()), Platform::S_OK);
        for (auto& s : sessions)
            ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(u"desk1"), Platform::VARIANT_FALSE, s.Put()), Platform::S_OK);
    }
    // Reads the value as a DWORD, so it also proves the type: a setting still stored as text would
    // record a failure here and return 0.
    std::uint32_t Dword(const char* name)
    {
        std::uint32_t value = 0;
        EXPECT_EQ(settings_.QueryDword(name, value), Reg::ERROR_SUCCESS) << name;
        return value;
    }

    // Replaces the module clock for the length of a test. Pauses taken on it end only when the
    // test advances it, which lets tests check a wait to the millisecond without waiting for it.
    Testing::VirtualClock clock_;
    Testing::CAcdRemoteStandIns standIns_;
    Reg::Key settings_;
};

TEST_P(ConnectionTest, TheEngineStartsOnceWithItsSettingsStatesAndRows)
{
    {
        SharedInstanceUse<CACDDatabase> db;
        // One queue and one agent are stored before the start, which is why the start event
        // checked below carries the inserts "1" and "1".
        db->AddQueue("Sales", "");
        db->CreateAgent("ann", "Ann", "");
        db->GetWorkstation("desk1");
    }
    // Three starting points are set up: a number stored as text (MinimumQueuedItems), a proper
    // DWORD (MaximumQueuedItems), and, by leaving them out, settings that do not exist yet.
    // TCPPort is text too, but it is treated differently from the rest.
    ASSERT_EQ(settings_.SetString("MinimumQueuedItems", "5"), Reg::ERROR_SUCCESS);
    ASSERT_EQ(settings_.SetString("TCPPort", "12345"), Reg::ERROR_SUCCESS);
    ASSERT_EQ(settings_.SetDword("MaximumQueuedItems", 300), Reg::ERROR_SUCCESS);

    ComPtr<IACDConnection> first = Connect();
    ASSERT_TRUE(first);
    // The remote accessor on its fixed port; the facade engine on 12330, TCPPort being text.
    EXPECT_EQ(standIns_.Calls(), (std::vector<std::string>{"accessor Start 12331 2 Negotiate", "facade Start 12330"}));
    // Settings: a text value is replaced by its default, a DWORD kept, the missing written.
    EXPECT_EQ(Dword("MinimumQueuedItems"), 100u);
    EXPECT_EQ(Dword("MaximumQueuedItems"), 300u);
    EXPECT_EQ(Dword("DistributionAttemptsLimit"), 1000u);
    EXPECT_EQ(Dword("ForceRequestEndTime"), 900000u);
    EXPECT_EQ(Dword("SQLEventLogging"), 0u);
    // Reading it as text succeeds, so the start left the value in its original type, unlike
    // MinimumQueuedItems, which it replaced.
    std::string port;
    EXPECT_EQ(settings_.QueryString("TCPPort", port), Reg::ERROR_SUCCESS) << "TCPPort is read, never written";
    // The start is reported with the queues and agents loaded.
    auto started = EventsWithId(0x40040265);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].inserts, (std::vector<std::string>{"1", "1"}));

    // Built-in states carry their kind's bits; the names come back by identifier.
    const struct {
        ACDObjectsType type;
        const char16_t* name;
        std::uint32_t bits;
    } states[] = {
        {ACDObjectsType_Agent, u"Logoff", 0x20000000u},
        {ACDObjectsType_Agent, u"Ready", 0x20000000u},
        {ACDObjectsType_AgentSession, u"Restored", 0x10000000u},
        {ACDObjectsType_CustomerSession, u"Connected with Agent", 0x40000000u},
        {ACDObjectsType_CustomerSession, u"ForceEnded", 0x40000000u},
    };
    for (const auto& s : states) {
        std::int32_t id = 0;
        ASSERT_EQ(first->RegisterCustomState(Bstr(s.name), s.type, Bstr(), &id), Platform::S_OK);
        // Only the top four bits are compared, since they tell the kind of state: 2 for an agent,
        // 1 for an agent session, 4 for a customer session. The lower 28 bits vary from state to
        // state. The cast to unsigned comes first because identifiers are signed.
        EXPECT_EQ(static_cast<std::uint32_t>(id) & 0xF0000000u, s.bits) << Bstr(s.name).Utf8();
        Bstr name;
        ASSERT_EQ(first->GetStateName(id, s.type, &name), Platform::S_OK);
        EXPECT_EQ(name.View(), std::u16string_view(s.name));
    }

    // A second connection shares the started link: no Start again.
    ComPtr<IACDConnection> second = Connect();
    // Still the two calls recorded for the first connection, one for the accessor and one for the
    // facade.
    EXPECT_EQ(standIns_.Calls().size(), 2u);
    // The connection answers for the facade engine with the engine's own identity.
    ComPtr<ICAFacadeEngine> facade;
    ASSERT_EQ(second->QueryInterface(IID_ICAFacadeEngine, facade.PutVoid()), Platform::S_OK);
    // By COM's identity rule, different IUnknown pointers mean different objects. The connection
    // hands out the facade engine itself and not a wrapper of its own, so the facade does not lead
    // back to IACDConnection.
    ComPtr<Platform::IUnknown> facadeIdentity, connectionIdentity;
    facade->QueryInterface(Platform::IID_IUnknown, facadeIdentity.PutVoid());
    second->QueryInterface(Platform::IID_IUnknown, connectionIdentity.PutVoid());
    EXPECT_NE(facadeIdentity.Get(), connectionIdentity.Get());
    ComPtr<IACDConnection> back;
    EXPECT_EQ(facade->QueryInterface(IID_IACDConnection, back.PutVoid()), Platform::E_NOINTERFACE);
    // The accessor's monitor; a failing monitor fails the query with E_FAIL.
    ComPtr<KELvo::IKelvoConnectionMonitor> monitor;
    EXPECT_EQ(second->QueryInterface(KELvo::IID_IKelvoConnectionMonitor, monitor.PutVoid()), Platform::S_OK);
    standIns_.FailMonitor(true);
    EXPECT_EQ(second->QueryInterface(KELvo::IID_IKelvoConnectionMonitor, monitor.PutVoid()), Platform::E_FAIL);
}

TEST_P(ConnectionTest, AKeyThatCannotBeOpenedGivesTheDefaultsAndWritesNothing)
{
    ASSERT_EQ(settings_.SetDword("MinimumQueuedItems", 7), Reg::ERROR_SUCCESS);
    // The fixture's own handle is closed before the tree is deleted, so the key is really gone
    // when the settings are read.
    settings_.Close();
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(kAcdSettingsKeyPath), Reg::ERROR_SUCCESS);
    // Calls the settings reader directly with no engine in play. The stored 7 went with the key,
    // so the built-in 100 comes back.
    const CEngineSettings read = CEngineSettings::ReadOrWriteDefaults();
    EXPECT_EQ(read.requests.minimumQueuedItems, 100u);
    EXPECT_EQ(read.distributionAttemptsLimit, 1000u);
    Reg::Key absent;
    EXPECT_NE(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kAcdSettingsKeyPath, absent, Reg::KEY_READ),
              Reg::ERROR_SUCCESS)
        << "nothing is written";
    // ConnectString lived in the deleted key, so it is put back for whatever runs on this fixture
    // afterwards.
    SetConnectString(connectString_);
}

TEST_P(ConnectionTest, ASecondConnectionWaitsForTheStartAndAFailedStartReleasesIt)
{
    // entered tells the test that the start has reached the hook, and proceed lets the start go
    // on. The future is shared and captured by value because a std::function must be copyable.
    std::promise<void> entered, proceed;
    auto proceedFuture = proceed.get_future().share();
    SetEngineStartHook([&, proceedFuture] {
        entered.set_value();
        proceedFuture.wait();
    });
    auto first = std::async(std::launch::async, [&] { return Connect(); });
    entered.get_future().wait();
    // Removed as soon as the first start is inside it. Were the hook to run again,
    // entered.set_value() would throw, since a promise can be set only once.
    SetEngineStartHook(nullptr);
    std::atomic<bool> secondDone{false};
    auto second = std::async(std::launch::async, [&] {
        ComPtr<IACDConnection> c = Connect();
        secondDone = true;
        return c;
    });
    // The second stays in its wait while the first holds the start.
    EXPECT_FALSE(Testing::Eventually([&] { return secondDone.load(); }, std::chrono::milliseconds(300)));
    // Up to here the second connection has been watched for 300 ms without completing. Only now
    // may the start finish, and both calls must then return.
    proceed.set_value();
    ComPtr<IACDConnection> a = first.get();
    ComPtr<IACDConnection> b = second.get();
    EXPECT_TRUE(a && b);
    // Both connections must go so that the engine goes with them. While one lives, a new
    // connection joins the running engine and the hook set below would never run.
    a = nullptr;
    b = nullptr;

    // Now the start fails (the database is gone when the session numbers are loaded): the
    // connection waiting behind it fails too, with the event, and the next one starts again.
    std::promise<void> entered2, proceed2;
    auto proceed2Future = proceed2.get_future().share();
    SetEngineStartHook([&, proceed2Future] {
        entered2.set_value();
        proceed2Future.wait();
        // Thrown from inside the start, after the second connection has begun to wait. The E_FAIL
        // given here is not what the callers see: Create turns it into kCannotLoad.
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view("ConnectString is missing"));
    });
    // Both start as S_OK, so a call that never stored its result would fail the comparison with
    // kCannotLoad.
    HRESULT firstResult = Platform::S_OK, secondResult = Platform::S_OK;
    auto failing = std::async(std::launch::async, [&] {
        ComPtr<IACDConnection> c;
        firstResult = CACDConnection::Create(nullptr, IID_IACDConnection, c.PutVoid());
    });
    entered2.get_future().wait();
    SetEngineStartHook(nullptr);
    auto waiting = std::async(std::launch::async, [&] {
        ComPtr<IACDConnection> c;
        secondResult = CACDConnection::Create(nullptr, IID_IACDConnection, c.PutVoid());
    });
    EXPECT_FALSE(Testing::Eventually([&] { return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                     std::chrono::milliseconds(300)));
    proceed2.set_value();
    failing.get();
    waiting.get();
    // The waiting connection does not try a start of its own after the failure; it shares the
    // first one's result. The connection made afterwards does start again and succeeds, as the
    // hook has been removed by then.
    EXPECT_EQ(firstResult, kCannotLoad);
    EXPECT_EQ(secondResult, kCannotLoad);
    EXPECT_GE(EventsWithId(0xC005090B).size(), 2u);
    ComPtr<IACDConnection> again = Connect();
    EXPECT_TRUE(again);
}

// The hook counts starts. The engine belongs to its connections together and not to the one that
// started it, so releasing starter while other lives leaves the count at 1. Only after the last
// connection is released does a new one raise it to 2.
TEST_P(ConnectionTest, TheStartRunsAgainOnlyWithANewEngine)
{
    std::atomic<int> starts{0};
    SetEngineStartHook([&] { ++starts; });
    ComPtr<IACDConnection> starter = Connect();
    ComPtr<IACDConnection> other = Connect();
    starter = nullptr; // the engine lives on with the other connection
    ComPtr<IACDConnection> later = Connect();
    EXPECT_EQ(starts.load(), 1) << "the live engine's sessions keep their rows";
    other = nullptr;
    later = nullptr;
    ComPtr<IACDConnection> fresh = Connect(); // a new engine starts again
    EXPECT_EQ(starts.load(), 2);
}

TEST_P(ConnectionTest, AStartFailingOnAMissingConnectStringReportsTheEvent)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kAcdSettingsKeyPath, key), Reg::ERROR_SUCCESS);
    // The settings key itself stays, so this is a start with its connect string missing, not one
    // with the whole key gone. The database's open connection is dropped next, so that the start
    // needs the string again.
    ASSERT_EQ(key.DeleteValue("ConnectString"), Reg::ERROR_SUCCESS);
    { SharedInstanceUse<CACDDatabase> db; db->DropConnection(); }
    ComPtr<IACDConnection> connection;
    EXPECT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), kCannotLoad);
    EXPECT_FALSE(connection);
    ASSERT_EQ(EventsWithId(0xC005090B).size(), 1u);
    // The remote link failing is a creation failure too.
    SetConnectString(connectString_);
    // The database is usable again, so the facade is the only thing that can fail. Its
    // E_ACCESSDENIED is also reported as kCannotLoad, and the event count goes from 1 to 2: one
    // event for each failed creation.
    standIns_.FailFacadeStart(Platform::E_ACCESSDENIED);
    EXPECT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), kCannotLoad);
    EXPECT_EQ(EventsWithId(0xC005090B).size(), 2u);
}

TEST_P(ConnectionTest, MembersFindTheEngineObjectsAndRefuseBadArguments)
{
    std::string queueId;
    {
        SharedInstanceUse<CACDDatabase> db;
        queueId = RecordText(db->AddQueue("Sales", ""), "QueueID");
        db->CreateAgent("ann", "Ann", "");
        db->GetWorkstation("desk1");
    }
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    ComPtr<IACDQueue> queue;
    EXPECT_EQ(c->GetQueueByID(Bstr::FromUtf8(queueId), queue.Put()), Platform::S_OK);
    ComPtr<IACDAgent> agent;
    // The agent was stored as "ann", so finding it as "ANN" shows that login names are looked up
    // without regard to case.
    EXPECT_EQ(c->GetAgentByLoginName(Bstr(u"ANN"), agent.Put()), Platform::S_OK);
    ComPtr<IACDWorkstation> workstation;
    EXPECT_EQ(c->GetWorkstationByName(Bstr(u"desk1"), workstation.Put()), Platform::S_OK);
    Bstr name;
    ASSERT_EQ(workstation->get_Name(&name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), "desk1");

    ComPtr<IACDQueue> noQueue;
    ComPtr<IACDAgent> noAgent;
    ComPtr<IACDWorkstation> noWorkstation;
    ComPtr<IACDCustomerSession> noRequest;
    ComPtr<IACDAgentSession> noSession;
    std::int32_t id = 0;
    Bstr text;
    Platform::Variant states;
    // The calls run while the array is being built, top to bottom, and their results are compared
    // only in the loop below. One failing case therefore does not keep the others from being
    // reported. The out pointers are shared between cases because a refused call should leave them
    // empty.
    const struct {
        const char* what;
        HRESULT got, expected;
    } cases[] = {
        {"unknown queue", c->GetQueueByID(Bstr(u"{00000000-0000-0000-0000-000000000001}"), noQueue.Put()), kNotFound},
        {"empty queue id", c->GetQueueByID(Bstr(u""), noQueue.Put()), Platform::E_INVALIDARG},
        {"null queue out", c->GetQueueByID(Bstr(u"x"), nullptr), Platform::E_INVALIDARG},
        {"unknown agent", c->GetAgentByLoginName(Bstr(u"bob"), noAgent.Put()), kNotFound},
        {"unknown workstation", c->GetWorkstationByName(Bstr(u"desk9"), noWorkstation.Put()), Platform::E_INVALIDARG},
        {"empty workstation", c->GetWorkstationByName(Bstr(u""), noWorkstation.Put()), Platform::E_INVALIDARG},
        {"unknown request", c->GetCustomerSessionByID(Bstr(u"r1"), noRequest.Put()), kNotFound},
        {"null request id", c->GetCustomerSessionByID(Bstr(), noRequest.Put()), Platform::E_INVALIDARG},
        {"unknown agent session", c->GetAgentSessionByID(Bstr(u"s1"), noSession.Put()), kNotFound},
        {"empty agent session", c->GetAgentSessionByID(Bstr(u""), noSession.Put()), Platform::E_INVALIDARG},
        {"queue kind of state", c->RegisterCustomState(Bstr(u"X"), ACDObjectsType_Queue, Bstr(), &id), Platform::E_INVALIDARG},
        {"global kind of state", c->RegisterCustomState(Bstr(u"X"), ACDObjectsType_Global, Bstr(), &id), Platform::E_INVALIDARG},
        {"empty state name", c->RegisterCustomState(Bstr(u""), ACDObjectsType_Agent, Bstr(), &id), Platform::E_INVALIDARG},
        {"null state out", c->RegisterCustomState(Bstr(u"X"), ACDObjectsType_Agent, Bstr(), nullptr), Platform::E_INVALIDARG},
        {"state name of kind 3", c->GetStateName(1, ACDObjectsType_Queue, &text), Platform::E_INVALIDARG},
        {"states of kind 4", c->GetRegisteredStates(ACDObjectsType_Global, &states), Platform::E_INVALIDARG},
        {"blank property name", c->put_Property(Bstr(u"  "), nullptr), Platform::E_INVALIDARG},
        {"null property name", c->put_Property(Bstr(), nullptr), Platform::E_INVALIDARG},
    };
    for (const auto& k : cases) EXPECT_EQ(k.got, k.expected) << k.what;

    // Its points in their order; another interface has none; a sink must answer the point's.
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(c->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Put()), Platform::S_OK);
    std::vector<Platform::IID> order;
    // Fetches one point at a time and stops at the first result other than S_OK. The order is
    // compared as well as the set, so adding or moving a connection point on the class shows up
    // here.
    for (;;) {
        ComPtr<Platform::IConnectionPoint> point;
        Platform::ULONG fetched = 0;
        if (points->Next(1, point.Put(), &fetched) != Platform::S_OK) break;
        Platform::IID iid{};
        point->GetConnectionInterface(&iid);
        order.push_back(iid);
    }
    EXPECT_EQ(order, (std::vector<Platform::IID>{IID_IACDAgentSessionConnectionNotification,
                                                 IID_IACDCustomerSessionConnectionNotification, IID_IACDPropertiesNotification}));
    ComPtr<Platform::IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IACDQueueNotification, point.Put()), Platform::CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(IID_IACDPropertiesNotification, point.Put()), Platform::S_OK);
    Platform::DWORD cookie = 0;
    // The workstation is a valid COM object but has no properties notification interface, so
    // Advise refuses it. The cookie used on the next line was never handed out.
    EXPECT_EQ(point->Advise(workstation.Get(), &cookie), Platform::CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(point->Unadvise(4242), Platform::CONNECT_E_NOCONNECTION);
    ComPtr<Platform::ISupportErrorInfo> errorInfo;
    ASSERT_EQ(c->QueryInterface(Platform::ISupportErrorInfo::iid, errorInfo.PutVoid()), Platform::S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IACDConnection), Platform::S_OK);
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(Platform::IID_IConnectionPointContainer), Platform::S_FALSE);

    // An unknown identifier leaves the name untouched.
    Bstr kept(u"kept");
    // The identifier carries the agent kind's bits but no registered state. The call still answers
    // S_OK, so a caller cannot tell from the result that nothing was found; only the untouched
    // string shows it.
    EXPECT_EQ(c->GetStateName(0x2000FFFF, ACDObjectsType_Agent, &kept), Platform::S_OK);
    EXPECT_EQ(kept.Utf8(), "kept");
    // Two values per state, three with display names.
    Platform::Variant list, list2;
    ASSERT_EQ(c->GetRegisteredStates(ACDObjectsType_Agent, &list), Platform::S_OK);
    ASSERT_EQ(c->GetRegisteredStates2(ACDObjectsType_Agent, &list2), Platform::S_OK);
    // For n states the first list holds 2n values and the second 3n, so 2n * 3 equals 3n * 2. With
    // ten states that is 20 * 3 = 30 * 2. The test needs no knowledge of how many states there
    // are.
    EXPECT_EQ(list.Array()->Count() * 3, list2.Array()->Count() * 2);

    // Session parameters keep what they are given, a 150-character address included.
    ComPtr<IACDSessionCreationParameters> parameters;
    const Bstr longAddress(std::u16string(150, u'5'));
    ASSERT_EQ(c->CreateSessionParameters(Bstr(u"id1"), Bstr(u"Inbound"), longAddress, Platform::VARIANT_TRUE,
                                         parameters.Put()),
              Platform::S_OK);
    Bstr address;
    ASSERT_EQ(parameters->get_Address(&address), Platform::S_OK);
    EXPECT_EQ(address.Length(), 150u);
}

TEST_P(ConnectionTest, APropertyWriteReachesEveryConnectionsSubscribersAndIsStored)
{
    ComPtr<IACDConnection> writer = Connect();
    ComPtr<IACDConnection> reader = Connect();
    ASSERT_TRUE(writer && reader);
    const Platform::Variant first(Bstr(u"north"));
    // Written before the sink subscribes, so the first line the sink hears must be the picture
    // given to a new subscriber and not a live change.
    ASSERT_EQ(writer->put_Property(Bstr(u"Site"), &first), Platform::S_OK);
    auto sink = ComPtr<CConnectionSink>(CConnectionSink::Make());
    Advise(reader.Get(), IID_IACDPropertiesNotification, static_cast<IACDPropertiesNotification*>(sink.Get()));
    // The new subscriber first hears every property, then each change.
    ASSERT_TRUE(sink->WaitForCount(1));
    const Platform::Variant second(Bstr(u"south"));
    // The wait above keeps the picture and this change apart: the exact comparison of two lines
    // needs north to be told before south is written.
    ASSERT_EQ(writer->put_Property(Bstr(u"Site"), &second), Platform::S_OK);
    ASSERT_TRUE(sink->WaitForCount(2));
    EXPECT_EQ(sink->Lines(), (std::vector<std::string>{"properties Site=north", "properties Site=south"}));
    Platform::Variant read;
    ASSERT_EQ(reader->get_Property(Bstr(u"Site"), &read), Platform::S_OK);
    EXPECT_EQ(read.Str().Utf8(), "south");
    // Stored in this host's row: a new engine reads it back.
    writer = nullptr;
    reader = nullptr;
    sink = nullptr;
    // Waits until the engine has let go of the database. Otherwise the next connection could join
    // the old engine and read the value from memory instead of from the stored row.
    EXPECT_TRUE(Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 1; }));
    ComPtr<IACDConnection> later = Connect();
    Platform::Variant again;
    ASSERT_EQ(later->get_Property(Bstr(u"Site"), &again), Platform::S_OK);
    EXPECT_EQ(again.Type(), Platform::VT_BSTR);
}

TEST_P(ConnectionTest, PropertyWritesThroughTwoConnectionsAndAPropertiesObjectDoNotBlockEachOther)
{
    ComPtr<IACDConnection> first = Connect();
    ComPtr<IACDConnection> second = Connect();
    ASSERT_TRUE(first && second);
    auto sink = ComPtr<CConnectionSink>(CConnectionSink::Make());
    Advise(first.Get(), IID_IACDPropertiesNotification, static_cast<IACDPropertiesNotification*>(sink.Get()));
    constexpr int kRounds = 100;
    // Each round writes and then reads the same name, so a writer crosses both the write path and
    // the read path of its connection. The loop value is not compared: the test is about the calls
    // coming back, not about what they return.
    auto writer = [](IACDConnection* c, const char16_t* name) {
        for (int i = 0; i < kRounds; ++i) {
            const Platform::Variant value(static_cast<std::int32_t>(i));
            if (c->put_Property(Bstr(name), &value) != Platform::S_OK) return false;
            Platform::Variant read;
            if (c->get_Property(Bstr(name), &read) != Platform::S_OK) return false;
        }
        return true;
    };
    auto a = std::async(std::launch::async, writer, first.Get(), u"A");
    auto b = std::async(std::launch::async, writer, second.Get(), u"B");
    // The third writer goes through a properties object of the second connection, setting the
    // value and then applying it, while another thread writes through that connection directly.
    auto c = std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; ++i) {
            ComPtr<IACDProperties> properties;
            if (second->get_Properties(properties.Put()) != Platform::S_OK) return false;
            const Platform::Variant value(static_cast<std::int32_t>(i));
            if (Platform::FAILED(properties->SetProperty(Bstr(u"C"), ACDPropType_Persistent, &value))) return false;
            if (Platform::FAILED(properties->ApplyChanges())) return false;
        }
        return true;
    });
    // Locks taken in opposite orders would show as a future that never becomes ready, so the wait
    // is bounded. Only after that is it fair to ask whether the calls themselves succeeded.
    for (auto* f : {&a, &b, &c}) {
        ASSERT_EQ(f->wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the writers block each other";
        EXPECT_TRUE(f->get());
    }
    // The subscriber heard its picture and every change of the three writers.
    EXPECT_TRUE(sink->WaitForCount(1 + 3 * kRounds));
}

TEST_P(ConnectionTest, ReplaysReachANewSubscriberBeforeOrAmongLiveNews)
{
    ComPtr<IACDConnection> c;
    ComPtr<IACDAgent> agent;
    std::vector<ComPtr<IACDAgentSession>> sessions(3);
    ASSERT_NO_FATAL_FAILURE(OpenAnnsSessions(c, agent, sessions));
    auto sink = ComPtr<CConnectionSink>(CConnectionSink::Make());
    Advise(c.Get(), IID_IACDAgentSessionConnectionNotification, static_cast<IACDAgentSessionConnectionNotification*>(sink.Get()));
    // Opened straight after the subscription, while the replay of the first three may still be
    // under way. This is the moment at which a session could be told twice or not at all.
    ComPtr<IACDAgentSession> live;
    ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(u"desk1"), Platform::VARIANT_FALSE, live.Put()), Platform::S_OK);
    ASSERT_TRUE(sink->WaitForCount(4));
    // Three replayed sessions and the live one (which may come first), each once.
    std::set<std::string> lines;
    for (auto& line : sink->Lines()) lines.insert(line);
    // Four different lines and four lines in total, taken together, mean that none was repeated.
    // Either check alone would let a duplicate or a loss pass.
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(sink->Count(), 4u);
    sessions.push_back(live);
    for (auto& s : sessions) {
        Bstr id;
        s->get_SessionID(&id);
        EXPECT_EQ(lines.count("agent session " + id.Utf8()), 1u);
        ComPtr<IACDAgentSession> found;
        EXPECT_EQ(c->GetAgentSessionByID(id, found.Put()), Platform::S_OK);
        // The lookup must give the same object the client holds, not a second one for the same
        // identifier.
        EXPECT_EQ(found.Get(), s.Get());
        s->Close();
    }
}

// A sink that is busy the first time it is told the second session it hears.
class CBusyOnceSink final : public Platform::ComObject<CBusyOnceSink, IACDAgentSessionConnectionNotification> {
public:
    // The first session is recorded. The next call finds one entry in heard_ and is refused with
    // RPC_E_SERVERCALL_RETRYLATER, unrecorded; wasBusy_ makes sure that happens once. Three
    // sessions therefore take four calls: heard, refused, heard, heard.
    HRESULT OnAgentSessionCreated(IACDAgentSession* session) override
    {
        Bstr id;
        session->get_SessionID(&id);
        std::lock_guard g(lock_);
        ++tries_;
        if (heard_.size() == 1 && !wasBusy_) {
            wasBusy_ = true;
            return Platform::RPC_E_SERVERCALL_RETRYLATER;
        }
        heard_.push_back(id.Utf8());
        return Platform::S_OK;
    }
    std::vector<std::string> Heard()
    {
        std::lock_guard g(lock_);
        return heard_;
    }
    int Tries()
    {
        std::lock_guard g(lock_);
        return tries_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> heard_;
    int tries_ = 0;
    bool wasBusy_ = false;
};

// The replay is one notification of the sink's queue: a sink busy in the middle of it is
// called again after the pause on the module clock, with the session it refused, and hears
// the rest from there: each session once.
TEST_P(ConnectionTest, ASinkBusyInTheReplayHearsTheRestFromWhereItStoppedAfterThePause)
{
    ComPtr<IACDConnection> c;
    ComPtr<IACDAgent> agent;
    std::vector<ComPtr<IACDAgentSession>> sessions(3);
    ASSERT_NO_FATAL_FAILURE(OpenAnnsSessions(c, agent, sessions));
    std::set<std::string> ids;
    for (auto& s : sessions) {
        Bstr id;
        s->get_SessionID(&id);
        ids.insert(id.Utf8());
    }
    auto sink = CBusyOnceSink::Make();
    Advise(c.Get(), IID_IACDAgentSessionConnectionNotification, static_cast<IACDAgentSessionConnectionNotification*>(sink.Get()));
    // Two calls are the accepted one and the refused one. The replay now rests in its pause.
    ASSERT_TRUE(Testing::Eventually([&] { return sink->Tries() == 2; }));
    // The pause is a timer on the module clock: nothing more until the clock moves.
    EXPECT_FALSE(Testing::Eventually([&] { return sink->Tries() > 2; }, std::chrono::milliseconds(100)));
    // Moves the clock 200 ms at a time and gives the sink up to 20 ms of real time after each
    // step, so the test need not know how long the pause is. The limit of 100 steps ends the loop
    // if the sink is never called again.
    for (int step = 0; step < 100 && !Testing::Eventually([&] { return sink->Heard().size() == 3; }, std::chrono::milliseconds(20));
         ++step)
        clock_.advance(std::chrono::milliseconds(200));
    const std::vector<std::string> heard = sink->Heard();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(sink->Tries(), 4) << "the refused session again, then the third";
    // Compared as sets because the order of the replay is not the point here. With three entries
    // heard and three different identifiers, each session was heard exactly once.
    EXPECT_EQ(std::set<std::string>(heard.begin(), heard.end()), ids);
    for (auto& s : sessions) s->Close();
}

// Told of every new agent session before the connections are (it is listed first): the
// first time, it advises the sink on the connection, while the agent still holds the new
// session's lock, so the replay reads the agent's sessions only after the new one is listed
// there and has been told to the sink live.
class CAdviseOnFirstSession final : public IConnectionNotifier {
public:
    // Keeps plain pointers without references, so the test has to keep the connection and the sink
    // alive for as long as the notifier is listed.
    CAdviseOnFirstSession(IACDConnection* connection, Platform::IUnknown* sink) : connection_(connection), sink_(sink) {}
    void AgentSessionCreated(IACDAgentSession*) override
    {
        // Disarms before subscribing, so the notifier acts once however many sessions follow.
        // While it is not armed, a new session passes it by.
        if (!std::exchange(armed_, false)) return;
        Advise(connection_, IID_IACDAgentSessionConnectionNotification, sink_);
    }
    void CustomerSessionCreated(IACDCustomerSession*) override {}
    void PropertiesChanged(const PropertyMap&) override {}
    // Starts out false so that the test can open a first session unnoticed and then arm the
    // notifier for the second. The test also reads it back to confirm that the subscription took
    // place.
    bool armed_ = false;

private:
    IACDConnection* connection_;
    Platform::IUnknown* sink_;
};

TEST_P(ConnectionTest, ASessionOpenedJustAfterTheSubscriptionIsToldOnceNotReplayedToo)
{
    {
        SharedInstanceUse<CACDDatabase> db;
        db->CreateAgent("ann", "Ann", "");
        db->GetWorkstation("desk1");
    }
    SharedInstanceUse<CConnectionList> list; // the test's notifier comes before the connection
    auto sink = ComPtr<CConnectionSink>(CConnectionSink::Make());
    ComPtr<IACDConnection> c = Connect();
    CAdviseOnFirstSession notifier(c.Get(), static_cast<IACDAgentSessionConnectionNotification*>(sink.Get()));
    list->Add(&notifier);
    // The connection was listed when it started, before the notifier: move it behind.
    list->Remove(static_cast<CACDConnection*>(c.Get()));
    // The list tells its members in the order they were added. Adding the connection again puts it
    // behind the notifier, so the sink is already subscribed when the connection's turn comes for
    // the same session.
    list->Add(static_cast<CACDConnection*>(c.Get()));
    ComPtr<IACDAgent> agent;
    ASSERT_EQ(c->GetAgentByLoginName(Bstr(u"ann"), agent.Put()), Platform::S_OK);
    std::vector<ComPtr<IACDAgentSession>> sessions(3);
    ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(u"desk1"), Platform::VARIANT_FALSE, sessions[0].Put()),
              Platform::S_OK);
    // Armed only after sessions[0] is open, so that session can reach the sink by replay alone,
    // while the second sets off the subscription.
    notifier.armed_ = true;
    ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(u"desk1"), Platform::VARIANT_FALSE, sessions[1].Put()),
              Platform::S_OK);
    ASSERT_FALSE(notifier.armed_);
    ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(u"desk1"), Platform::VARIANT_FALSE, sessions[2].Put()),
              Platform::S_OK);
    // The replay of the one before the subscription, then the two told live, in order.
    ASSERT_TRUE(sink->WaitForCount(3));
    std::vector<std::string> expected;
    for (auto& s : sessions) {
        Bstr id;
        s->get_SessionID(&id);
        expected.push_back("agent session " + id.Utf8());
    }
    // Compares the exact lines and their order. If sessions[1] were both replayed and told live, a
    // line would come twice and the vectors would differ.
    EXPECT_EQ(sink->Lines(), expected);
    for (auto& s : sessions) s->Close();
    // The list was given the address of a local object, so that entry has to go before the
    // notifier does.
    list->Remove(&notifier);
}

TEST_P(ConnectionTest, RestoredRequestsPauseEvery256RowsAndRowsOfGoneQueuesEnd)
{
    std::string queueId;
    {
        SharedInstanceUse<CACDDatabase> db;
        queueId = RecordText(db->AddQueue("Sales", ""), "QueueID");
        const std::int32_t host = db->GetHostNumber();
        Platform::Db::Connection look = Look();
        // One transaction around all the inserts, which spares a commit for each of the 601 rows.
        look.Execute("BEGIN");
        // Rows 1 to 600 belong to the real queue, and row 601 names a queue that does not exist.
        // The count goes past 512 so that the restore has to pause twice.
        for (int i = 1; i <= 601; ++i) {
            look.Execute("INSERT INTO ACD_CustomerSession (SessionNumber, SessionID, SessionType, SessionStart, QueueID, "
                         "HostNumber, Priority, RestoreOrder, Restorable) VALUES (?, ?, 'Inbound', ?, ?, ?, 0, 0, 1)",
                         {i, "r" + std::to_string(i), 40000.0 + i, i == 601 ? std::string("{gone}") : queueId, host});
        }
        look.Execute("COMMIT");
    }
    // Room for every request, so none rests unloaded (and comes back) when they are closed.
    ASSERT_EQ(settings_.SetDword("MinimumQueuedItems", 1000), Reg::ERROR_SUCCESS);
    ASSERT_EQ(settings_.SetDword("MaximumQueuedItems", 1000), Reg::ERROR_SUCCESS);
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    auto sink = ComPtr<CConnectionSink>(CConnectionSink::Make());
    Advise(c.Get(), IID_IACDCustomerSessionConnectionNotification,
           static_cast<IACDCustomerSessionConnectionNotification*>(sink.Get()));
    ComPtr<IACDCustomerSessionCollection> restored;
    // Runs on a thread of its own because it sleeps on the virtual clock. Called from the test's
    // thread it would wait for ever, as that thread is the one that advances the clock.
    auto restore = std::async(std::launch::async, [&] { return c->RestoreCustomerSessions(Bstr(u"Inbound"), restored.Put()); });
    // Before row 256 and before row 512 the restore sleeps 100 ms on the module clock.
    for (std::size_t done : {255u, 511u}) {
        ASSERT_TRUE(clock_.waitForSleepers(1));
        ASSERT_TRUE(Testing::Eventually([&] { return sink->Distinct() >= done; }));
        EXPECT_EQ(sink->Distinct(), done);
        // After 99 ms the restore must still be asleep with nothing more told; the one further
        // millisecond below completes the 100.
        clock_.advance(std::chrono::milliseconds(99));
        EXPECT_EQ(restore.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
        EXPECT_EQ(sink->Distinct(), done);
        clock_.advance(std::chrono::milliseconds(1));
        // After the first pause the test waits for the restore to move on, so that the next round
        // looks at the second pause and not the first again. After the second pause restore.get()
        // does the waiting.
        if (done == 255u) ASSERT_TRUE(Testing::Eventually([&] { return sink->Distinct() > done; }));
    }
    ASSERT_EQ(restore.get(), Platform::S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(restored->get_Count(&count), Platform::S_OK);
    // 601 rows less the one whose queue is gone.
    EXPECT_EQ(count, 600);
    // The row of the gone queue is ended in the database (by the database's worker).
    EXPECT_TRUE(Testing::Eventually([&] {
        // A fresh look at the table on each try, because the row's end is written by another
        // thread and may come after the restore has returned.
        auto rows = Look().Query("SELECT SessionEnd FROM ACD_CustomerSession WHERE SessionNumber = 601");
        return rows.Size() == 1 && !rows[0][0].IsNull();
    }));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDCustomerSession> request;
        if (Platform::SUCCEEDED(restored->get_Item(i, request.Put()))) request->Close();
    }
}

// A restore while requests live (a session handler loading into a running server): only a
// request resting in the database is rebuilt; one listed, and one opened whose creator is
// still setting it up, keep their one object, so no request is listed, and dialled, twice.
TEST_P(ConnectionTest, ARestoreRebuildsOnlyRequestsNotLiveOrBeingOpened)
{
    std::string queueId;
    {
        SharedInstanceUse<CACDDatabase> db;
        queueId = RecordText(db->AddQueue("Sales", ""), "QueueID");
        // This row is stored before the engine starts and has no object yet, so it is the one
        // request a restore may rebuild.
        Look().Execute("INSERT INTO ACD_CustomerSession (SessionNumber, SessionID, SessionType, SessionStart, QueueID, "
                       "HostNumber, Priority, RestoreOrder, Restorable) VALUES (900, 'resting', 'Inbound', 40000, ?, ?, 0, 0, 1)",
                       {queueId, db->GetHostNumber()});
    }
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(c->GetQueueByID(Bstr::FromUtf8(queueId), queue.Put()), Platform::S_OK);
    // With finish false the request is left as its creator would have it halfway through: opened,
    // but without FinishInitialization and so not yet listed in the queue.
    const auto open = [&](bool finish) {
        ComPtr<IACDCustomerSession> request;
        EXPECT_EQ(queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_TRUE, request.Put()), Platform::S_OK);
        ComPtr<IACDSessionManager> manager;
        if (finish && request && Platform::SUCCEEDED(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid())))
            EXPECT_EQ(manager->FinishInitialization(), Platform::S_OK);
        return request;
    };
    ComPtr<IACDCustomerSession> listed = open(true), opening = open(false);
    ASSERT_TRUE(listed && opening);
    const auto restore = [&] {
        ComPtr<IACDCustomerSessionCollection> restored;
        EXPECT_EQ(c->RestoreCustomerSessions(Bstr(u"Inbound"), restored.Put()), Platform::S_OK);
        std::vector<ComPtr<IACDCustomerSession>> out;
        std::int32_t n = 0;
        if (restored) restored->get_Count(&n);
        for (std::int32_t i = 0; i < n; ++i) {
            ComPtr<IACDCustomerSession> item;
            if (Platform::SUCCEEDED(restored->get_Item(i, item.Put()))) out.push_back(item);
        }
        return out;
    };
    const auto listedCount = [&] {
        ComPtr<IACDCustomerSessionCollection> sessions;
        EXPECT_EQ(queue->get_Sessions(sessions.Put()), Platform::S_OK);
        std::int32_t n = -1;
        if (sessions) sessions->get_Count(&n);
        return n;
    };
    // Three requests exist at this point, but only the stored one comes back. A restore that
    // looked merely at the queue's list would miss the one still being set up and build a second
    // object for it.
    std::vector<ComPtr<IACDCustomerSession>> first = restore();
    ASSERT_EQ(first.size(), 1u);
    Bstr id;
    ASSERT_EQ(first[0]->get_SessionID(&id), Platform::S_OK);
    EXPECT_EQ(id.Utf8(), "resting");
    // The opened one is listed once it is set up; then every request is live.
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(opening->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    // By now all three requests are live, so a second restore has nothing to rebuild.
    EXPECT_TRUE(restore().empty());
    // The three are the restored one, the listed one and the one just finished. A duplicate object
    // would make the number larger.
    EXPECT_EQ(listedCount(), 3);
    for (const auto& request : {listed, opening}) {
        ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
        ComPtr<IACDCustomerSession> found;
        ASSERT_EQ(c->GetCustomerSessionByID(id, found.Put()), Platform::S_OK);
        // Same pointer, not just same identifier: the restore has not put another object in the
        // place of the one its creator holds.
        EXPECT_EQ(found.Get(), request.Get()) << id.Utf8();
    }
    for (const auto& request : {first[0], listed, opening}) EXPECT_EQ(request->Close(), Platform::S_OK);
}

TEST_P(ConnectionTest, RestoredAgentSessionsOfATypeComeBackToTheirAgents)
{
    {
        SharedInstanceUse<CACDDatabase> db;
        const std::int32_t agent = RecordInt(db->CreateAgent("ann", "Ann", ""), "AgentNumber");
        db->GetWorkstation("desk1");
        const std::int32_t host = db->GetHostNumber();
        Platform::Db::Connection look = Look();
        // Two rows alike except for number, identifier and type: s1 is Voice and s2 is Chat.
        // Restoring Voice must leave s2 where it is, hence the count of 1 below.
        for (auto [number, type] : {std::pair{1, "Voice"}, std::pair{2, "Chat"}})
            look.Execute("INSERT INTO ACD_AgentSession (SessionNumber, SessionID, SessionType, SessionStart, Address, "
                         "WorkstationName, AgentNumber, HostNumber, Restorable) VALUES (?, ?, ?, 40000, '100', 'desk1', ?, ?, 1)",
                         {number, "s" + std::to_string(number), std::string(type), agent, host});
    }
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    auto sink = ComPtr<CConnectionSink>(CConnectionSink::Make());
    Advise(c.Get(), IID_IACDAgentSessionConnectionNotification, static_cast<IACDAgentSessionConnectionNotification*>(sink.Get()));
    ComPtr<IACDAgentSessionCollection> restored;
    ASSERT_EQ(c->RestoreAgentSessions(Bstr(u"Voice"), restored.Put()), Platform::S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(restored->get_Count(&count), Platform::S_OK);
    ASSERT_EQ(count, 1);
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(restored->get_Item(0, session.Put()), Platform::S_OK);
    Bstr id;
    session->get_SessionID(&id);
    EXPECT_EQ(id.Utf8(), "s1");
    // Its agent has it and is logged on; the connection's subscribers hear of it.
    ComPtr<IACDAgentSession> found;
    EXPECT_EQ(c->GetAgentSessionByID(Bstr(u"s1"), found.Put()), Platform::S_OK);
    // The session reached through the connection is the object the restore returned, so it has
    // been entered among the agent's live sessions.
    EXPECT_EQ(found.Get(), session.Get());
    ASSERT_TRUE(sink->WaitForCount(1));
    EXPECT_EQ(sink->Distinct(), 1u);
    EXPECT_EQ(sink->Lines()[0], "agent session s1");
    EXPECT_EQ(c->RestoreAgentSessions(Bstr(u"Voice"), nullptr), Platform::E_INVALIDARG);
    session->Close();
}

// Shutdown with no reset timer set must succeed, and the connection must still hand out its
// statistics object afterwards.
TEST_P(ConnectionTest, ShutdownResetsTheStatisticsWithoutAResetTimer)
{
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Shutdown(), Platform::S_OK);
    ComPtr<IACDRuntimeStatistics> statistics;
    EXPECT_EQ(c->get_Statistics(statistics.Put()), Platform::S_OK);
    EXPECT_TRUE(statistics);
}

TEST_P(ConnectionTest, TheInternalRemoteAccessorHandsOnToTheMonitorOnceTheEngineHasStarted)
{
    ComPtr<Platform::IUnknown> internal;
    // Created before any connection exists. It is the link's first holder, so both recorded start
    // calls come from it, and the connection made later adds none.
    ASSERT_EQ(CACDRemoteAccessorInternal::Create(nullptr, Platform::IID_IUnknown, internal.PutVoid()), Platform::S_OK);
    ASSERT_EQ(standIns_.Calls().size(), 2u) << "the link starts with its first holder";
    ComPtr<KELvo::IKelvoConnectionMonitor> monitor;
    EXPECT_EQ(internal->QueryInterface(KELvo::IID_IKelvoConnectionMonitor, monitor.PutVoid()), Platform::E_FAIL)
        << "no engine has started";
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    EXPECT_EQ(standIns_.Calls().size(), 2u) << "the connection shares the started link";
    // The same object that answered E_FAIL above now succeeds: the engine is looked for at the
    // time of each query, not once when the object is made.
    ASSERT_EQ(internal->QueryInterface(KELvo::IID_IKelvoConnectionMonitor, monitor.PutVoid()), Platform::S_OK);
    ComPtr<KELvo::IKelvoConnectionMonitor> throughConnection;
    ASSERT_EQ(c->QueryInterface(KELvo::IID_IKelvoConnectionMonitor, throughConnection.PutVoid()), Platform::S_OK);
    EXPECT_EQ(monitor.Get(), throughConnection.Get()) << "both give the accessor's own monitor";
    ComPtr<Platform::IUnknown> identity;
    ASSERT_EQ(internal->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()), Platform::S_OK);
    // The monitor comes from another object, but a query for IUnknown still gives this one's own
    // pointer, as COM's identity rule demands.
    EXPECT_EQ(identity.Get(), internal.Get());
}

void WriteSuiteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    // Deletes the key first so that values of an earlier test do not remain beside the new ones.
    // The result is ignored because the key may not exist yet.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(SuiteKeyPath(subKey));
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath(subKey), key), 0);
    for (const auto& [name, value] : values) ASSERT_EQ(key.SetString(name, value), 0);
}

TEST_P(ConnectionTest, CallersFromOtherProcessesNeedTheirRoles)
{
    // The S-1-22-2-n form names the Unix group n. The tokens below carry such a group as their
    // second number: group 5001 makes its caller one of KelvoUsers, while 5009 matches no entry.
    WriteSuiteKey("Identities", {{"KelvoUsers", "S-1-22-2-5001"}, {"KelvoAdmins", "S-1-22-2-5002"}, {"LineBridge", "S-1-22-2-5003"}});
    WriteSuiteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}, {"LineBridge", "LineBridge"}});
    std::string queueId;
    {
        SharedInstanceUse<CACDDatabase> db;
        queueId = RecordText(db->AddQueue("Sales", ""), "QueueID");
    }
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(c->GetQueueByID(Bstr::FromUtf8(queueId), queue.Put()), Platform::S_OK);
    using Platform::Security::Token;
    const Token nobody = Token::ForIds(1009, 5009, {});
    const Token user = Token::ForIds(1001, 5001, {});
    const Token admin = Token::ForIds(1002, 5002, {});
    const Token server = Token::ForIds(1003, 5003, {});
    const Platform::Variant value(Bstr(u"x"));
    const struct {
        const char* who;
        const Token* caller;
        // The three columns rise in demand: a user may open a supervisor session but neither an
        // administrator session nor a change to the configuration.
        HRESULT supervisor, administrator, configuration;
    } cases[] = {
        {"no role", &nobody, Platform::E_ACCESSDENIED, Platform::E_ACCESSDENIED, Platform::E_ACCESSDENIED},
        {"users", &user, Platform::S_OK, Platform::E_ACCESSDENIED, Platform::E_ACCESSDENIED},
        {"administrators", &admin, Platform::S_OK, Platform::S_OK, Platform::S_OK},
        {"server", &server, Platform::S_OK, Platform::S_OK, Platform::S_OK},
        {"inside the process", nullptr, Platform::S_OK, Platform::S_OK, Platform::S_OK},
    };
    for (const auto& k : cases) {
        // The scope makes the token count as the caller's for the rest of this round and ends with
        // it, so no case inherits the one before. With a null caller no scope is made, and the
        // calls count as coming from inside the process, which passes in every column.
        std::optional<Security::CPeerTokenScope> call;
        if (k.caller) call.emplace(*k.caller);
        ComPtr<IACDSupervisorSession> supervisor;
        ComPtr<IACDAdministratorSession> administrator;
        EXPECT_EQ(c->OpenSupervisorSession(supervisor.Put()), k.supervisor) << k.who;
        EXPECT_EQ(c->OpenAdministratorSession(administrator.Put()), k.administrator) << k.who;
        EXPECT_EQ(c->put_Property(Bstr(u"Site"), &value), k.configuration) << k.who;
        // A setting on a queue obtained beforehand is checked as well: the right is asked for at
        // each call, not only when the object is handed out.
        EXPECT_EQ(queue->put_DistributionLimit(5), k.configuration) << k.who;
    }
}

// A client process's subscriber: tells the test process of every session it hears of.
class CChildSessionSink final : public Platform::ComObject<CChildSessionSink, IACDAgentSessionConnectionNotification> {
public:
    explicit CChildSessionSink(int channel) : channel_(channel) {}
    HRESULT OnAgentSessionCreated(IACDAgentSession* session) override
    {
        // One byte for each notification: 'n' for a session that arrived as a usable pointer and
        // '0' for a null one. The parent checks for 'n', so a session lost on its way between the
        // processes does not pass.
        Testing::ChildSend(channel_, session ? 'n' : '0');
        return Platform::S_OK;
    }

private:
    int channel_;
};

// A client of the distributor the test hosts, a program of its own: the test runs threads
// already, and a copy forked from it could hang in the allocator.
KELVO_CHILD_PART(AcdHostClient)
{
    // Each step that can fail returns a number of its own, so the exit code tells where the client
    // stopped.
    if (args.size() != 1) return 20;
    const std::string& name = args[0];
    // Waits for the parent's word, because the client is started before the parent's server
    // exists.
    if (Testing::ChildReceive(channel) != 'g') return 9;
    ComPtr<IACDConnection> c;
    if (Platform::Ipc::CreateRemoteInstance(name, CLSID_ACDConnection, IID_IACDConnection, c.PutVoid()) !=
        Platform::S_OK)
        return 1;
    Testing::ChildSend(channel, 'a');
    ComPtr<IACDSupervisorSession> supervisor;
    if (c->OpenSupervisorSession(supervisor.Put()) != Platform::S_OK) return 2;
    Testing::ChildSend(channel, 'b');
    ComPtr<IACDAdministratorSession> administrator;
    // The refusal is the expected result here: the client belongs to the users' group only. Being
    // let in would end it with code 3.
    if (c->OpenAdministratorSession(administrator.Put()) != Platform::E_ACCESSDENIED) return 3;
    Testing::ChildSend(channel, 'c');
    ComPtr<Platform::IConnectionPointContainer> container;
    if (c->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()) != Platform::S_OK) return 4;
    ComPtr<Platform::IConnectionPoint> point;
    if (container->FindConnectionPoint(IID_IACDAgentSessionConnectionNotification, point.Put()) != Platform::S_OK)
        return 5;
    auto sink = CChildSessionSink::Make(channel);
    Platform::DWORD cookie = 0;
    if (point->Advise(static_cast<IACDAgentSessionConnectionNotification*>(sink.Get()), &cookie) != Platform::S_OK)
        return 6;
    // Sent only after Advise has succeeded, so once the parent has read this letter a new session
    // is certain to have a subscriber in this process.
    Testing::ChildSend(channel, 'r');
    // Stays here so that the connection and the subscription are still held when the parent kills
    // the process. That way nothing is released in an orderly manner.
    Testing::ChildReceive(channel, 120000); // until killed
    return 0;
}

TEST_P(ConnectionTest, ClientProcessesShareOneEngineAndAKilledClientsSubscriptionGoes)
{
    // The test process hosts the distributor; its clients are child processes of the
    // users' group (this user's own group), served over the channel.
    WriteSuiteKey("Identities", {{"KelvoUsers", "S-1-22-2-" + std::to_string(::getgid())},
                                 {"KelvoAdmins", "S-1-22-2-4242424"},
                                 {"LineBridge", "S-1-22-2-4242425"}});
    WriteSuiteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}, {"LineBridge", "LineBridge"}});
    {
        SharedInstanceUse<CACDDatabase> db;
        db->CreateAgent("ann", "Ann", "");
    }
    std::atomic<int> starts{0};
    SetEngineStartHook([&] { ++starts; });
    Platform::DWORD classCookie = 0;
    // Makes the connection class available to the server, which creates an object for each client
    // that asks. REGCLS_MULTIPLEUSE lets this one registration serve both clients.
    ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_ACDConnection,
                                              Platform::MakeClassFactory(&CACDConnection::Create,
                                                                         Platform::FactoryKind::Normal)
                                                  .Get(),
                                              Platform::CLSCTX_LOCAL_SERVER, Platform::REGCLS_MULTIPLEUSE, &classCookie),
              Platform::S_OK);
    // The process number in the name keeps test runs on the same machine from meeting on one
    // channel.
    const std::string name = "acd-host-" + std::to_string(::getpid());
    // Two clients at once: the engine starts once, the link is started once.
    // The clients start before the channel serves, then are let go together.
    Testing::ChildProcess first("AcdHostClient", {name}), second("AcdHostClient", {name});
    auto server = std::make_unique<Platform::Ipc::Server>(name);
    first.Send('g');
    second.Send('g');
    // Each client tells its steps (a, b, c) and then that it is ready (r).
    auto ready = [](Testing::ChildProcess& child) {
        std::string steps;
        // Collects letters up to and including 'r', or until nothing more can be read. A good
        // client gives "abcr". One that stopped early gives a shorter text: "a" alone means it
        // connected but got no supervisor session.
        for (int c = child.Receive(); c > 0; c = c == 'r' ? 0 : child.Receive()) steps += static_cast<char>(c);
        return steps;
    };
    ASSERT_EQ(ready(first), "abcr");
    ASSERT_EQ(ready(second), "abcr");
    EXPECT_EQ(starts.load(), 1);
    // Two calls are one start each of the accessor and the facade, however many clients came at
    // once.
    EXPECT_EQ(standIns_.Calls().size(), 2u);

    // A new agent session reaches both clients' subscribers.
    ComPtr<IACDConnection> local = Connect();
    ComPtr<IACDAgent> agent;
    ASSERT_EQ(local->GetAgentByLoginName(Bstr(u"ann"), agent.Put()), Platform::S_OK);
    ComPtr<IACDAgentSession> one, two;
    ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, one.Put()), Platform::S_OK);
    EXPECT_EQ(first.Receive(), 'n');
    EXPECT_EQ(second.Receive(), 'n');

    // The first client is killed: its connection, subscriber and all, goes from the engine;
    // the second still hears the news.
    auto& connections = SharedInstance<CConnectionList>::Instance();
    // The two clients' connections and the local one.
    EXPECT_EQ(connections.Size(), 3u);
    first.Kill();
    first.Join();
    // The killed client could not release anything, so the server has to notice that it is gone
    // and drop its connection. That takes a moment, hence the polling.
    EXPECT_TRUE(Testing::Eventually([&] { return connections.Size() == 2; }));
    ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, two.Put()), Platform::S_OK);
    EXPECT_EQ(second.Receive(), 'n');
    second.Kill();
    second.Join();
    EXPECT_TRUE(Testing::Eventually([&] { return connections.Size() == 1; }));
    one->Close();
    two->Close();
    // The server goes first, so no client request can still ask for the class when its
    // registration is withdrawn.
    server.reset();
    Platform::CoRevokeClassObject(classCookie);
}

// An "Inbound" request of the queue, due once from two seconds on and unloaded to the
// database until then; its session number.
void UnloadUntilItsTime(IACDQueue* queue, std::int32_t& number)
{
    ComPtr<IACDCustomerSession> request;
    ASSERT_EQ(queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_TRUE, request.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    // Finishes the setup first: only then is the request one of the queue's, with a state that the
    // activation time can change.
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    ComPtr<IActivationTime> activation;
    ASSERT_EQ(request->get_ActivationTime(activation.Put()), Platform::S_OK);
    // A DATE counts in days, so 2.0 / 86400 is two seconds and 1.0 / 24 an hour. The request
    // becomes due two seconds from now and stays due for an hour, which leaves a slow run enough
    // room.
    const Platform::DATE now = GetLocalDateTime();
    ASSERT_EQ(activation->put_RecurrenceFlags(AT_RECURRENCE_FLAG_HAS_START_DATE), Platform::S_OK);
    ASSERT_EQ(activation->put_StartTime(now + 2.0 / 86400), Platform::S_OK);
    ASSERT_EQ(activation->put_EndTime(now + 1.0 / 24), Platform::S_OK);
    // The three values set above take effect together here; the state checked next depends on it.
    ASSERT_EQ(activation->Change(), Platform::S_OK);
    auto& object = *static_cast<CACDCustomerSession*>(request.Get());
    ASSERT_EQ(object.State(), RequestState::Scheduled);
    // Read before the unload, so the caller can recognise the request by its number when it
    // returns as a new object. The helper's own references end when it returns.
    number = object.SessionNumber();
    ASSERT_TRUE(object.Unload());
}

// The engine's requests find their queues among the engine's: a request that rests in the
// database when its time comes (the engine's timers run on real time) is rebuilt in its
// queue.
TEST_P(ConnectionTest, AnUnloadedRequestComesBackToTheEnginesQueueWhenItsTimeComes)
{
    std::string queueId;
    {
        SharedInstanceUse<CACDDatabase> db;
        queueId = RecordText(db->AddQueue("Sales", ""), "QueueID");
    }
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(c->GetQueueByID(Bstr::FromUtf8(queueId), queue.Put()), Platform::S_OK);
    // Starts at -1 so that a count which could not be read is not taken for an empty queue.
    const auto count = [&] {
        ComPtr<IACDCustomerSessionCollection> sessions;
        EXPECT_EQ(queue->get_Sessions(sessions.Put()), Platform::S_OK);
        std::int32_t n = -1;
        sessions->get_Count(&n);
        return n;
    };
    std::int32_t number = 0;
    ASSERT_NO_FATAL_FAILURE(UnloadUntilItsTime(queue.Get(), number));
    EXPECT_EQ(count(), 0);
    // The request is due after two seconds of real time. The limit of twenty only bounds a failing
    // run.
    ASSERT_TRUE(Testing::Eventually([&] { return count() == 1; }, std::chrono::seconds(20))) << "rebuilt in its queue";
    ComPtr<IACDCustomerSessionCollection> sessions;
    ASSERT_EQ(queue->get_Sessions(sessions.Put()), Platform::S_OK);
    ComPtr<IACDCustomerSession> rebuilt;
    ASSERT_EQ(sessions->get_Item(0, rebuilt.Put()), Platform::S_OK);
    // The number is the one noted before the unload, so this is the same stored request and not
    // some other one opened meanwhile.
    EXPECT_EQ(static_cast<CACDCustomerSession*>(rebuilt.Get())->SessionNumber(), number);
    EXPECT_EQ(rebuilt->Close(), Platform::S_OK);
}

// Requests that come back from the database join the live ones anew, and every connection
// is told of them as of a new one: imported rows the queue's reload brings in, and a request
// unloaded until its activation.
TEST_P(ConnectionTest, RequestsBroughtBackFromTheDatabaseAreToldToTheConnections)
{
    std::string queueId;
    {
        SharedInstanceUse<CACDDatabase> db;
        queueId = RecordText(db->AddQueue("Sales", ""), "QueueID");
    }
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    auto sink = CConnectionSink::Make();
    const Platform::DWORD cookie =
        Advise(c.Get(), IID_IACDCustomerSessionConnectionNotification, static_cast<IACDCustomerSessionConnectionNotification*>(sink.Get()));
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(c->GetQueueByID(Bstr::FromUtf8(queueId), queue.Put()), Platform::S_OK);
    // Builds its lines in exactly the form CConnectionSink writes, so the queue's contents and the
    // subscriber's notes can be compared as text.
    const auto loaded = [&] {
        std::vector<std::string> told;
        ComPtr<IACDCustomerSessionCollection> sessions;
        std::int32_t n = 0;
        if (queue->get_Sessions(sessions.Put()) != Platform::S_OK || sessions->get_Count(&n) != Platform::S_OK) return told;
        for (std::int32_t i = 0; i < n; ++i) {
            ComPtr<IACDCustomerSession> session;
            Bstr id;
            if (sessions->get_Item(i, session.Put()) == Platform::S_OK && session->get_SessionID(&id) == Platform::S_OK)
                told.push_back("customer session " + id.Utf8());
        }
        return told;
    };
    const auto toldOfAll = [&](std::size_t count) {
        // The reload paces its rows on the module's clock.
        return Testing::Eventually([&] {
            // The clock is moved on at every try, because the test does not know how many pauses
            // the reload will make. Without it the reload could rest in its first pause for good.
            clock_.advance(std::chrono::milliseconds(10));
            const auto live = loaded();
            const auto lines = sink->Lines();
            // The queue must hold exactly the expected number, and each request in it must have
            // been told. Order and repeated lines do not matter here.
            return live.size() == count && std::all_of(live.begin(), live.end(), [&](const std::string& line) {
                       return std::find(lines.begin(), lines.end(), line) != lines.end();
                   });
        }, std::chrono::seconds(20));
    };
    struct Case {
        const char* name;
        std::function<void()> bringBack;
        // The number in the queue after the step, counted over all steps so far: two imported
        // rows, then those two and the activated one make three.
        std::size_t live;
    };
    const Case cases[] = {
        {"imported rows reloaded",
         [&] {
             // The two arrays go together by position: the first phone number belongs to customer
             // c1, the second to c2.
             Platform::SafeArray phones(Platform::VT_VARIANT, 2), customers(Platform::VT_VARIANT, 2);
             phones.Elements()[0] = Platform::Variant(Bstr(u"5550001"));
             phones.Elements()[1] = Platform::Variant(Bstr(u"5550002"));
             customers.Elements()[0] = Platform::Variant(Bstr(u"c1"));
             customers.Elements()[1] = Platform::Variant(Bstr(u"c2"));
             ASSERT_EQ(queue->BulkImport(Bstr(u"Outbound"), 50, Platform::Variant::FromArray(std::move(phones)),
                                         Platform::Variant::FromArray(std::move(customers)), Platform::Variant(),
                                         Platform::Variant()),
                       Platform::S_OK);
         },
         2},
        {"an unloaded request activated",
         [&] {
             std::int32_t number = 0;
             UnloadUntilItsTime(queue.Get(), number);
         },
         3},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ASSERT_NO_FATAL_FAILURE(item.bringBack());
        EXPECT_TRUE(toldOfAll(item.live)) << ::testing::PrintToString(loaded()) << ::testing::PrintToString(sink->Lines());
    }
    ComPtr<IACDCustomerSessionCollection> sessions;
    ASSERT_EQ(queue->get_Sessions(sessions.Put()), Platform::S_OK);
    std::int32_t n = 0;
    ASSERT_EQ(sessions->get_Count(&n), Platform::S_OK);
    // Collects all the requests before closing any, so the list being walked is not affected by
    // requests ending.
    std::vector<ComPtr<IACDCustomerSession>> all;
    for (std::int32_t i = 0; i < n; ++i) {
        ComPtr<IACDCustomerSession> session;
        if (sessions->get_Item(i, session.Put()) == Platform::S_OK) all.push_back(session);
    }
    for (auto& session : all) session->Close();
    ComPtr<Platform::IConnectionPointContainer> container;
    ComPtr<Platform::IConnectionPoint> point;
    if (c->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()) == Platform::S_OK &&
        container->FindConnectionPoint(IID_IACDCustomerSessionConnectionNotification, point.Put()) == Platform::S_OK)
        point->Unadvise(cookie);
}

// A client may keep an ended request and its queue past the engine: the engine's end
// cancels the queue's check of its ended requests (it would read the engine's settings and
// the request's directory), and the request's last release later reaches neither.
TEST_P(ConnectionTest, AnEndedRequestAClientKeepsPastTheEngineLeavesTheEngineAlone)
{
    std::string queueId;
    {
        SharedInstanceUse<CACDDatabase> db;
        queueId = RecordText(db->AddQueue("Sales", ""), "QueueID");
    }
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(c->GetQueueByID(Bstr::FromUtf8(queueId), queue.Put()), Platform::S_OK);
    ComPtr<IACDCustomerSession> request;
    ASSERT_EQ(queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_TRUE, request.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    // Lets go of the helper interface, so that the client is left with just the request and the
    // queue when the engine ends.
    manager = nullptr;
    // The number is taken before Close, so the later checks speak only of the timer that Close
    // adds, whatever else is pending.
    const std::size_t before = ProcessTimers().Pending();
    ASSERT_EQ(request->Close(), Platform::S_OK);
    EXPECT_EQ(ProcessTimers().Pending(), before + 1) << "the queue's check of its ended requests";

    c = nullptr;
    // The count is 0 although the request and the queue are still held: neither of them keeps the
    // engine alive.
    ASSERT_EQ(SharedInstance<CEngineCore>::UseCount(), 0u) << "the engine has gone";
    EXPECT_EQ(ProcessTimers().Pending(), before) << "its end cancelled the check";
    // The last release of the ended request comes after the engine's end, and here it must work
    // without the engine's settings or directories.
    request = nullptr;
    queue = nullptr;
}

// A client may keep a queue past the engine's last connection: what the queue would do in
// the engine's directories (a member joins, a request opens, the queue's requests are
// cleared) is refused, and a later engine's queue of the same row is another object.
TEST_P(ConnectionTest, AQueueAClientKeepsPastTheLastConnectionRefusesWhatNeedsTheEngine)
{
    std::string queueId;
    {
        SharedInstanceUse<CACDDatabase> db;
        queueId = RecordText(db->AddQueue("Sales", ""), "QueueID");
        db->CreateAgent("ann", "Ann", "");
    }
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(c->GetQueueByID(Bstr::FromUtf8(queueId), queue.Put()), Platform::S_OK);
    ComPtr<IACDQueueInternal> internal;
    ASSERT_EQ(queue->QueryInterface(IID_IACDQueueInternal, internal.PutVoid()), Platform::S_OK);
    c = nullptr;
    ASSERT_EQ(SharedInstance<CEngineCore>::UseCount(), 0u) << "the engine has gone";

    // Once with no engine at all, once with a new engine that does not know this object.
    for (const bool newEngine : {false, true}) {
        SCOPED_TRACE(newEngine ? "a new engine runs" : "no engine runs");
        ComPtr<IACDConnection> later;
        if (newEngine) {
            later = Connect();
            ASSERT_TRUE(later);
        }
        ComPtr<Platform::IUnknown> member;
        // The exact code is left open. What counts is that the call does not succeed and that no
        // member comes back.
        EXPECT_NE(internal->AddAgentByLoginName(Bstr(u"ann"), member.Put()), Platform::S_OK);
        EXPECT_FALSE(member);
        ComPtr<IACDCustomerSession> request;
        EXPECT_NE(queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, request.Put()), Platform::S_OK);
        EXPECT_FALSE(request);
        ComPtr<IACDSessionCreationParameters> parameters =
            CSessionCreationParameters::Create(Bstr(), Bstr(u"Inbound"), Bstr(), Platform::VARIANT_FALSE);
        EXPECT_NE(queue->OpenCustomerSessionEx(parameters.Get(), request.Put()), Platform::S_OK);
        EXPECT_FALSE(request);
        EXPECT_NE(queue->ClearRequests(), Platform::S_OK);
    }
    // The connection of the second round was released at the end of the loop. The queue is let go
    // only once that engine has ended too.
    EXPECT_TRUE(Testing::Eventually([] { return SharedInstance<CEngineCore>::UseCount() == 0; }));
    internal = nullptr;
    queue = nullptr;
}

// A client may keep a distribution past the engine's last connection (a notice still queued
// to a request's handler holds one too): the distribution keeps the engine until it goes, so
// that its finish, which frees the agent's session and looks at its state, still finds the
// engine's directories; only then does the engine end.
TEST_P(ConnectionTest, ADistributionAClientKeepsPastTheLastConnectionKeepsTheEngineUntilItGoes)
{
    std::string queueId;
    {
        SharedInstanceUse<CACDDatabase> db;
        queueId = RecordText(db->AddQueue("Sales", ""), "QueueID");
        db->CreateAgent("ann", "Ann", "");
    }
    ComPtr<IACDConnection> c = Connect();
    ASSERT_TRUE(c);
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(c->GetQueueByID(Bstr::FromUtf8(queueId), queue.Put()), Platform::S_OK);
    ComPtr<IACDCustomerSession> request;
    ASSERT_EQ(queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, request.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    ComPtr<IACDAgent> agent;
    ASSERT_EQ(c->GetAgentByLoginName(Bstr(u"ann"), agent.Put()), Platform::S_OK);
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
    ComPtr<IACDSessionManager> desk;
    ASSERT_EQ(session->QueryInterface(IID_IACDSessionManager, desk.PutVoid()), Platform::S_OK);
    ASSERT_EQ(desk->FinishInitialization(), Platform::S_OK);
    // The session is offered for work here. Together with the finished request this gives
    // Distribute both sides it has to bring together.
    ASSERT_EQ(desk->SetAvailableForDistribution(Platform::VARIANT_TRUE), Platform::S_OK);
    Bstr id;
    ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
    ComPtr<IACDDistribution> distribution;
    // Pairs this session with the request named by its identifier. The distribution returned is
    // the object whose lifetime the rest of the test follows.
    ASSERT_EQ(desk->Distribute(id, distribution.Put()), Platform::S_OK);
    ASSERT_TRUE(distribution);

    c = nullptr;
    // The connection is gone, yet one use of the engine remains. Compare the two tests before this
    // one, where requests and queues alone leave the count at 0.
    ASSERT_EQ(SharedInstance<CEngineCore>::UseCount(), 1u) << "the distribution keeps the engine";
    // Closed meanwhile, the request ends with the distribution.
    ASSERT_EQ(request->Close(), Platform::S_OK);
    EXPECT_EQ(static_cast<CACDCustomerSession*>(request.Get())->State(), RequestState::Ending);
    // Dropping the last reference finishes the distribution. The request, which Close could only
    // bring to Ending, now reaches Ended, and this has to happen while the engine's directories
    // are still there.
    distribution = nullptr;
    EXPECT_EQ(static_cast<CACDCustomerSession*>(request.Get())->State(), RequestState::Ended);
    EXPECT_TRUE(Testing::Eventually([] { return SharedInstance<CEngineCore>::UseCount() == 0; }))
        << "the engine ends once the distribution has gone";
    desk = nullptr;
    session = nullptr;
    agent = nullptr;
    manager = nullptr;
    request = nullptr;
    queue = nullptr;
}

// A TEST_P case does not run until its suite is given parameters. This line supplies them, so each
// test above runs once on each database backend.
KELVO_ACD_ON_BOTH_BACKENDS(ConnectionTest);

} // namespace
} // namespace KELvo::Acd::Tests
