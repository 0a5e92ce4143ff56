// The channel over loopback: sign-on and what the connection's information shows, the client
// as the caller of server objects, who may create what, the limits a client is held to, and
// shutdown.
#include "ChannelFixture.h"

#include "Components/ClientServer/RemoteLink/RemoteConnection.h"
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/RunProgram.h"
#include "Testing/VirtualClock.h"

#include <sstream>

#include <sys/socket.h>

#include <thread>

namespace {

using namespace RemoteLinkTesting;
using namespace Platform;

// The HRESULT form of the Win32 error 5, as the client reads it from a reply header.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);

class Channel : public ChannelFixture {};

// One client fails to sign on and then succeeds on the same connection, so a refused attempt must
// not close it. The information object is then followed past the disconnect.
TEST_F(Channel, SignOnFillsTheInformationAndTellsTheMonitor)
{
    auto client = Connect();
    EXPECT_EQ(client->SignOn("nonsense"), static_cast<HRESULT>(0x8009030C));
    EXPECT_EQ(client->SignOn(kAlice), S_OK);
    EXPECT_EQ(events_.Wait(3), (std::vector<std::string>{"new", "refused", "signed on"}));
    auto infos = server_->Snapshot();
    // One entry although there were two sign-on attempts: the entry belongs to the connection.
    ASSERT_EQ(infos.size(), 1u);
    std::int32_t state = 0;
    Bstr login, package;
    std::int16_t version = 0;
    infos[0]->get_ConnectionState(&state);
    infos[0]->get_LoginName(&login);
    infos[0]->get_AuthenticationPackage(&package);
    infos[0]->get_TransportVersion(&version);
    EXPECT_EQ(state, KELvo::CS_Connected);
    EXPECT_EQ(login.Utf8(), "KELVO\\alice");
    EXPECT_EQ(package.Utf8(), "Scripted");
    EXPECT_EQ(version, 0x0150);

    client.reset();
    EXPECT_EQ(events_.Wait(4).back(), "dropped");
    // The count may fall slightly after the event is told, hence the polling.
    EXPECT_TRUE(Testing::Eventually([&] { return server_->ConnectionCount() == 0; }));
    // The information object taken from the snapshot outlives its connection and must show the new
    // state.
    infos[0]->get_ConnectionState(&state);
    EXPECT_EQ(state, KELvo::CS_Disconnected);
    EXPECT_EQ(events_.Events().size(), 4u) << "dropped is told once";
}

// Both routes are checked, a remote object's method and a dispatch object's member; each reports
// the SID it sees as its caller, which must be the one from kAlice and not the server's own.
TEST_F(Channel, TheClientIsTheCallerOfEveryCall)
{
    auto client = SignedOn();
    // Object 0 means no target, the case in which CreateInstance is served. The published name
    // yields the existing test object.
    Message created = client->Request(MK_Call, 0, CRemoteClient::CallBody(u"CreateInstance", Variant(Bstr(u"Remote")), true));
    std::uint32_t remote = IdIn(ValueOf(created, true));
    Message who = client->Request(MK_Call, remote, CRemoteClient::CallBody(u"WhoAmI", Variant(), true));
    EXPECT_EQ(ValueOf(who, true).Str().Utf8(), "S-1-5-21-1-2-3-1104");

    Message disp = client->Request(MK_GetDispatch, 0, CRemoteClient::NameBody(u"Disp"));
    BodyReader in(disp.body);
    // The object value starts after 36 bytes in this reply.
    in.Bytes(36);
    CClientTable table;
    Variant object;
    ReadValue(in, table, &object);
    // No arguments are passed, so the reply has no out values and ValueOf finds the return value
    // straight after the count.
    Message invoked = client->Request(MK_Invoke, IdIn(object), CRemoteClient::InvokeBody(4, DISPATCH_METHOD, true, {}, {}));
    ASSERT_EQ(invoked.header.kind, MK_InvokeResult);
    EXPECT_EQ(ValueOf(invoked, false).Str().Utf8(), "S-1-5-21-1-2-3-1104");
}

TEST_F(Channel, SameObjectSameIdentifierUntilReleased)
{
    auto client = SignedOn();
    std::uint32_t remote =
        IdIn(ValueOf(client->Request(MK_Call, 0, CRemoteClient::CallBody(u"CreateInstance", Variant(Bstr(u"Remote")), true)), true));
    // The method returns the object it was called on. Writing it again must find the entry already
    // in the connection's table instead of adding one.
    std::uint32_t self = IdIn(ValueOf(client->Request(MK_Call, remote, CRemoteClient::CallBody(u"Self", Variant(), true)), true));
    EXPECT_EQ(self, remote);
    // A subscription ends with the release.
    EXPECT_EQ(client->Request(MK_Advise, remote).header.result, S_OK);
    EXPECT_TRUE(remote_->HasSinks());
    // The identifier has been sent twice by now, yet a single release ends it: the Echo call below
    // no longer finds the object.
    EXPECT_EQ(client->Request(MK_Release, remote).header.kind, MK_Ack);
    EXPECT_TRUE(Testing::Eventually([&] { return !remote_->HasSinks(); }));
    EXPECT_EQ(client->Request(MK_Call, remote, CRemoteClient::CallBody(u"Echo", Variant(1), true)).header.result, E_FAIL);
    // An object of the other family written for a remote-object call: E_NOINTERFACE.
    remote = IdIn(ValueOf(client->Request(MK_Call, 0, CRemoteClient::CallBody(u"CreateInstance", Variant(Bstr(u"Remote")), true)), true));
    // The method itself succeeds; its result cannot be written as a remote object, and that error
    // becomes the reply.
    EXPECT_EQ(client->Request(MK_Call, remote, CRemoteClient::CallBody(u"Other", Variant(), true)).header.result, E_NOINTERFACE);
}

// Classes a client may or may not create by ProgID.
class Access : public ChannelFixture {
protected:
    static constexpr GUID kRemoteClass = MakeGuid("{7A1E51B0-0C2B-4C41-8C9E-3E4F5A6B7C01}");
    static constexpr GUID kDispatchClass = MakeGuid("{7A1E51B0-0C2B-4C41-8C9E-3E4F5A6B7C02}");

    // The refused ProgID names the same class as the allowed one, whose factory is registered. The
    // class could therefore be created, and only the absent Creatable key stands in the way.
    void SetUp() override
    {
        ChannelFixture::SetUp();
        Register(kRemoteClass, "Kelvo.Test.Remote.1", CreatorOf<Testing::CTestRemoteObject>, &remoteCookie_);
        Register(kDispatchClass, "Kelvo.Test.Dispatch.1", CreatorOf<Testing::CTestDispatchObject>, &dispatchCookie_);
        Allow("Kelvo.Test.Remote.1");
        Allow("Kelvo.Test.Dispatch.1");
        Register(kRemoteClass, "Kelvo.Test.Refused.1", CreatorOf<Testing::CTestRemoteObject>, nullptr);
    }
    void TearDown() override
    {
        CoRevokeClassObject(remoteCookie_);
        CoRevokeClassObject(dispatchCookie_);
        ChannelFixture::TearDown();
    }
    // Writes the ProgID's CLSID key, through which COM finds the class by name. With a null cookie
    // no factory is registered, so there is nothing to revoke later.
    void Register(const GUID& clsid, const std::string& progId, CreatorFn create, DWORD* cookie)
    {
        Registry::Key key;
        ASSERT_EQ(Registry::Key::Root(Registry::RootKey::ClassesRoot).Create(progId + "\\CLSID", key), 0);
        key.SetString("", GuidToString(clsid));
        if (cookie)
            ASSERT_EQ(CoRegisterClassObject(clsid, MakeClassFactory(create, FactoryKind::Normal).Get(), CLSCTX_INPROC_SERVER,
                                            REGCLS_MULTIPLEUSE, cookie),
                      S_OK);
    }
    static void Allow(const std::string& progId)
    {
        Registry::Key root, key;
        // Opens the suite's key, or creates it if it cannot be opened; whichever call succeeds has
        // filled root.
        ASSERT_EQ(KELvo::OpenSuiteKey("", Registry::KEY_ALL_ACCESS, root) == 0 ||
                      Registry::Key::Root(Registry::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(""), root) == 0,
                  true);
        // An empty key is enough, as FindOrCreate looks only at whether it opens.
        ASSERT_EQ(root.Create("RemoteLink\\Creatable\\" + progId, key), 0);
    }
    HRESULT Create(CRemoteClient& c, std::u16string_view name)
    {
        return c.Request(MK_Call, 0, CRemoteClient::CallBody(u"CreateInstance", Variant(Bstr(name)), true)).header.result;
    }
    HRESULT GetDispatch(CRemoteClient& c, std::u16string_view name)
    {
        return c.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(name)).header.result;
    }

    DWORD remoteCookie_ = 0;
    DWORD dispatchCookie_ = 0;
};

// All cases share one client, so each refusal must also leave the connection usable for the next
// case. The name ending in a backslash and two dots begins with an allowed ProgID and is still
// refused, because of the backslash. The dispatch class passes the permission check and fails
// later, when it is written as a remote object.
TEST_F(Access, OnlyPublishedNamesAndAllowedClasses)
{
    auto client = SignedOn();
    struct Case {
        const char* what;
        std::u16string name;
        bool dispatch;
        HRESULT expected;
    } cases[] = {
        {"a published remote object", u"Remote", false, S_OK},
        {"an allowed ProgID", u"Kelvo.Test.Remote.1", false, S_OK},
        {"a ProgID not allowed: refused before the class is touched", u"Kelvo.Test.Refused.1", false, kAccessDenied},
        {"an unknown name", u"Nothing.Here.1", false, kAccessDenied},
        {"a name reaching into another key", u"Kelvo.Test.Remote.1\\..", false, kAccessDenied},
        {"an allowed class without IKelvoRemoteObject", u"Kelvo.Test.Dispatch.1", false, E_NOINTERFACE},
        {"a published dispatch object", u"Disp", true, S_OK},
        {"an allowed ProgID for MK_GetDispatch", u"Kelvo.Test.Dispatch.1", true, S_OK},
        {"a ProgID not allowed for MK_GetDispatch", u"Kelvo.Test.Refused.1", true, kAccessDenied},
    };
    for (const auto& c : cases) {
        HRESULT hr = c.dispatch ? GetDispatch(*client, c.name) : Create(*client, c.name);
        EXPECT_EQ(hr, c.expected) << c.what;
    }
}

// The limits a client is held to.
class Limits : public ChannelFixture {
protected:
    // The total is one above the cap per address, so the two limits can be reached separately.
    void Configure(ServerLimits& limits) override
    {
        limits.maxConnections = 3;
        limits.maxConnectionsPerAddress = 2;
    }
};

// a and b fill the first address, so c is closed by the address cap. d is the third connection and
// fits, which also shows that c holds no place. e comes from an unused address, so only the total
// can refuse it.
TEST_F(Limits, ConnectionCapsPerServerAndPerAddress)
{
    auto a = Connect(kServerVersion, "127.0.0.1");
    auto b = Connect(kServerVersion, "127.0.0.1");
    auto c = Connect(kServerVersion, "127.0.0.1");
    EXPECT_TRUE(c->WaitClosed()) << "a third from one address";
    auto d = Connect(kServerVersion, "127.0.0.2");
    EXPECT_EQ(d->SignOn(kAlice), S_OK);
    auto e = Connect(kServerVersion, "127.0.0.3");
    EXPECT_TRUE(e->WaitClosed()) << "a fourth in all";
    // The refusals must not have disturbed a connection accepted earlier.
    EXPECT_EQ(a->SignOn(kAlice), S_OK);
    EXPECT_EQ(server_->ConnectionCount(), 3);
}

TEST_F(Limits, ReadingPausesAtSixtyFourCallsInFlight)
{
    // A remote object whose calls wait until the test lets them go.
    struct CGate final : ComObject<CGate, DispatchImpl<KELvo::IKelvoRemoteObject>, Via<IDispatch, KELvo::IKelvoRemoteObject>> {
        // m guards open and entered, which pool threads and the test both use.
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        int entered = 0;
        HRESULT InvokeMethod(const Bstr&, const Variant*, Variant*) override
        {
            std::unique_lock g(m);
            ++entered;
            cv.notify_all();
            cv.wait(g, [&] { return open; });
            return S_OK;
        }
    };
    auto gate = CGate::Make();
    server_->RegisterRemoteObject(u"Gate", gate.Get());
    auto client = SignedOn();
    std::uint32_t id =
        IdIn(ValueOf(client->Request(MK_Call, 0, CRemoteClient::CallBody(u"CreateInstance", Variant(Bstr(u"Gate")), true)), true));
    // No result is wanted, so each call is answered by a header alone, once the gate opens.
    for (int i = 0; i < 65; ++i) client->Send(MK_Call, id, CRemoteClient::CallBody(u"Wait", Variant(), false));
    // Its reply carries object identifier 1, which the loop below uses to tell it from the 65 call
    // replies. It needs no gate, so an early answer would show that reading had gone on.
    client->Send(MK_Unadvise, 1);
    {
        // However many of them the pool runs at once, 64 are in flight.
        std::unique_lock g(gate->m);
        // Waits for one call and not for 64, since the pool may have fewer threads.
        ASSERT_TRUE(gate->cv.wait_for(g, Testing::kPatience, [&] { return gate->entered > 0; }));
    }
    // The 65th call and the request behind it stay unread while 64 are in flight.
    EXPECT_FALSE(client->Receive(std::chrono::milliseconds(300)));
    {
        std::lock_guard g(gate->m);
        EXPECT_LE(gate->entered, 64);
        // Set under the lock, so calls that enter later, the 65th among them, see the gate open
        // and do not wait.
        gate->open = true;
        gate->cv.notify_all();
    }
    int results = 0;
    bool unadvised = false;
    // The replies may come in any order. Receive gives nothing when its wait runs out, which ends
    // the loop and lets the counts below report what is absent.
    while (auto m = client->Receive()) {
        if (m->header.objectId == 1) {
            unadvised = true;
            EXPECT_EQ(m->header.result, E_INVALIDARG);
        } else {
            ++results;
        }
        if (results == 65 && unadvised) break;
    }
    EXPECT_EQ(results, 65);
    EXPECT_TRUE(unadvised);
}

TEST_F(Limits, AClientThatStopsReadingIsDropped)
{
    auto client = SignedOn();
    // A small receive buffer lets little data rest in the system, so what the client leaves unread
    // soon piles up on the server's side.
    int small = 4096;
    ::setsockopt(client->Socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::uint32_t remote =
        IdIn(ValueOf(client->Request(MK_Call, 0, CRemoteClient::CallBody(u"CreateInstance", Variant(Bstr(u"Remote")), true)), true));
    ASSERT_EQ(client->Request(MK_Advise, remote).header.result, S_OK);
    // 512 * 1024 UTF-16 units of two bytes each make 1,048,576 bytes.
    const Variant big(Bstr(std::u16string(512 * 1024, u'x')));
    // Each event is 1 MiB; past 8 MiB waiting the connection goes, and events stop there.
    for (int i = 0; i < 40 && server_->ConnectionCount() == 1; ++i) remote_->Fire(Bstr(u"Big"), big);
    EXPECT_TRUE(Testing::Eventually([&] { return server_->ConnectionCount() == 0; }));
    // The three events are new, signed on and dropped.
    EXPECT_EQ(events_.Wait(3).back(), "dropped");
}

// Virtual time makes the 30-second limit exact: one client signs on and the other does not, and
// only the second may be closed when the limit is reached.
TEST_F(Limits, SignOnTimesOutOnTheModuleClock)
{
    // The fixture's server started on the real clock, so it is stopped before the clock is
    // exchanged and started again afterwards.
    server_->Shutdown();
    Testing::VirtualClock clock;
    KELvo::SetModuleClock(&clock);
    server_->Start();
    {
        auto late = Connect();
        auto early = Connect();
        // Both connections must be known to the server before time moves; one accepted after the
        // advance would start its wait later.
        ASSERT_TRUE(Testing::Eventually([&] { return server_->ConnectionCount() == 2; }));
        EXPECT_EQ(early->SignOn(kAlice), S_OK);
        clock.advance(std::chrono::milliseconds(29999));
        // The refusal is itself an answer, so the connection is open at 29999 ms. The request does
        // not extend the limit either: one more millisecond closes it.
        EXPECT_EQ(late->Request(MK_Ack, 0).header.result, kAccessDenied) << "still open before the time-out";
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(late->WaitClosed());
        EXPECT_EQ(early->Request(MK_Unadvise, 1).header.result, E_INVALIDARG) << "a signed-on client stays";
    }
    // The clock is a local object, so the server stops and the module lets go of it before it is
    // destroyed.
    server_->Shutdown();
    KELvo::SetModuleClock(nullptr);
}

// One connection has signed on and the other has not; both must be dropped, each with a single
// event.
TEST_F(Channel, ShutdownDropsEveryConnectionOnceAndKeepsDispatchNames)
{
    auto a = SignedOn();
    auto b = Connect();
    ASSERT_TRUE(Testing::Eventually([&] { return server_->ConnectionCount() == 2; }));
    server_->Shutdown();
    EXPECT_TRUE(a->WaitClosed());
    EXPECT_TRUE(b->WaitClosed());
    auto all = events_.Events();
    EXPECT_EQ(std::count(all.begin(), all.end(), "dropped"), 2);
    EXPECT_EQ(server_->ConnectionCount(), 0);
    EXPECT_FALSE(server_->FindRemoteObject(u"Remote")) << "remote-object names go";
    server_->Start();
    // Connect asks for the port again, so it does not matter whether the restarted server got a
    // different one.
    auto c = SignedOn();
    EXPECT_EQ(c->Request(MK_GetDispatch, 0, CRemoteClient::NameBody(u"Disp")).header.kind, MK_DispatchObject);
}

} // namespace

namespace {

using namespace RemoteLinkTesting;

class Tool : public ChannelFixture {};

// Drives the channel from a separate program, so nothing in the exchange can lean on memory shared
// with the server. The commands run in order on one connection.
TEST_F(Tool, AnotherProcessInvokesAndReceivesEvents)
{
    auto run = Testing::RunProgram(KELVO_REMOTE_TOOL,
                                   {"--port", std::to_string(server_->BoundPort()), "--token", kAlice, "dispatch", "Disp",
                                    "advise", Platform::GuidToString(Testing::kTestEventsIid), "invoke", "1", "s:hello",
                                    "invoke", "5", "i:2", "invoke", "4", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<std::string> got;
    // Object lines are cut to their first word, so the comparison does not depend on the details
    // printed after it.
    for (std::string l; std::getline(lines, l);) got.push_back(l.rfind("object ", 0) == 0 ? "object" : l);
    // The event's arguments travel in DISPPARAMS order: the last argument (1) first.
    EXPECT_EQ(got, (std::vector<std::string>{"signed on", "object", "advised", "result hello", "event 7 1 0",
                                             "result (empty)", "result S-1-5-21-1-2-3-1104"}));
}

} // namespace

namespace {

using namespace RemoteLinkTesting;

// Only a header is sent. The server must act on the announced length alone, without waiting for a
// body.
TEST_F(Limits, AnOversizedMessageAfterSignOnIsLoggedAndCloses)
{
    auto sink = std::make_shared<Platform::EventLog::MemorySink>();
    Platform::EventLog::AddSink(sink);
    auto client = SignedOn();
    MessageHeader h;
    // 16777217 bytes, one more than the limit of 16777216.
    h.bodyLength = (16u << 20) + 1;
    h.kind = MK_Call;
    std::uint8_t bytes[kLongHeader];
    EncodeHeader(h, kLongHeader, bytes);
    client->SendRaw(bytes);
    EXPECT_TRUE(client->WaitClosed());
    // Removed before the checks, because a failing ASSERT leaves the test at once and would
    // otherwise leave the sink registered.
    Platform::EventLog::RemoveSink(sink);
    bool logged = false;
    for (const auto& e : sink->Entries())
        if (e.source == kEventSource && e.id == kOversizeEventId) {
            logged = true;
            ASSERT_EQ(e.inserts.size(), 3u);
            // The inserts are compared as decimal text: the announced length here, then the limit.
            EXPECT_EQ(e.inserts[1], std::to_string((16u << 20) + 1));
            EXPECT_EQ(e.inserts[2], std::to_string(16u << 20));
        }
    EXPECT_TRUE(logged);
}

} // namespace

namespace {

using namespace RemoteLinkTesting;

// A firer waiting for a client that stopped reading holds no lock a worker needs: with both
// workers' connections in that state, other clients are still served.
TEST_F(Limits, FirersWaitingForStalledClientsLeaveTheWorkersFree)
{
    // Each one lives on the heap, so the pointer its thread uses stays valid while the vector
    // grows.
    struct Stalled {
        std::unique_ptr<CRemoteClient> client;
        Platform::ComPtr<Testing::CTestDispatchObject> source = Testing::CTestDispatchObject::Make();
        std::thread firer;
        std::atomic<bool> stop{false};
        std::atomic<long> fired{0};
    };
    std::vector<std::unique_ptr<Stalled>> stalled;
    // Declared after the vector and so destroyed before it, on an early return from an ASSERT as
    // well. Destroying a thread that is still joinable would end the whole program. All clients
    // are closed before the first join, so no join waits for a firer that has not yet been
    // released.
    struct Cleanup {
        std::vector<std::unique_ptr<Stalled>>& all;
        ~Cleanup()
        {
            for (auto& s : all) {
                s->stop = true;
                s->client.reset(); // the firer's wait fails and it returns
            }
            for (auto& s : all)
                if (s->firer.joinable()) s->firer.join();
        }
    } cleanup{stalled};
    for (int i = 0; i < 2; ++i) {
        auto s = std::make_unique<Stalled>();
        server_->RegisterDispatchObject(u"Source" + std::u16string(1, static_cast<char16_t>(u'0' + i)), s->source.Get());
        s->client = SignedOn();
        int small = 4096;
        ::setsockopt(s->client->Socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        Message got = s->client->Request(MK_GetDispatch, 0,
                                         CRemoteClient::NameBody(u"Source" + std::u16string(1, static_cast<char16_t>(u'0' + i))));
        BodyReader in(got.body);
        in.Bytes(36);
        CClientTable table;
        Platform::Variant object;
        ReadValue(in, table, &object);
        const std::uint32_t id = CClientTable::IdOf(object.Unknown());
        Platform::GUID iid = Testing::kTestEventsIid;
        // The body is the 16 raw bytes of the event interface's identifier.
        Message advised = s->client->Request(MK_DispAdvise, id, {reinterpret_cast<const std::uint8_t*>(&iid), 16});
        ASSERT_EQ(advised.header.kind, MK_Result);
        ASSERT_EQ(advised.header.result, 0);
        Stalled* raw = s.get();
        // Fires until told to stop or until Invoke fails. The argument and its DISPPARAMS live on
        // this thread's own stack for as long as the loop runs.
        s->firer = std::thread([raw] {
            Platform::Variant n(std::int32_t{32});
            Platform::DISPPARAMS p;
            p.rgvarg = &n;
            p.cArgs = 1;
            while (!raw->stop.load() && raw->source->Invoke(5, Platform::GUID_NULL, 0, 1, &p, nullptr, nullptr, nullptr) == 0)
                ++raw->fired;
        });
        stalled.push_back(std::move(s));
    }
    // Both firers end up waiting for their clients: their counts stop moving.
    for (auto& s : stalled)
        ASSERT_TRUE(Testing::Eventually([&] {
            // A count above zero that stays the same for 50 ms is taken as waiting; the zero test
            // keeps a thread that has not started yet from passing.
            const long before = s->fired.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return before > 0 && s->fired.load() == before;
        }));
    // Each stalled client sends a request, so a worker handles its connection now.
    for (auto& s : stalled) s->client->Send(MK_Unadvise, 1);
    // (From another address: this fixture allows two connections per address.)
    auto other = Connect(kServerVersion, "127.0.0.2");
    // This is the third connection, so it just fits the total of three. Its sign-on needs a worker
    // that is not stuck behind a stalled client.
    EXPECT_EQ(other->SignOn(kAlice), 0);
    // The error is the normal answer to ending a subscription that does not exist; what counts is
    // that an answer comes.
    EXPECT_EQ(other->Request(MK_Unadvise, 1).header.result, E_INVALIDARG);
}

} // namespace
