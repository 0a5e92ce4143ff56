// agentdesk_events [--quick]: agent state changes as the agent facade delivers them to
// desktops over the client-access channel, beside a bare dispatch source.
// This process holds the distributor engine on SQLite with 1,000 agents, the facade engine's
// broker and the agent facade on one channel; 200 desktops run in a second process forked
// before any thread starts, each signed on as its own agent, advised on the root and on its
// agent object, and on a bare root and a bare agent source. Two phases of 20 s (5 s with
// --quick), 500 state changes per second:
//   facade  put_State on the distributor's agents; the root raises OnAgentStatusChanged to
//           every desktop, the agent object OnStateChanged to its own
//   bare    the same events fired straight from plain connection points to the same
//           connections (the anchor)
// The latency runs from the moment the change is made, where the distributor raises its
// notification (each change stamped in memory both processes share; both read the same
// monotonic clock), to the desktop's receipt of the event; a subscription's events come in
// order, so a desktop's n-th event of an agent is that agent's n-th change. A desktop that
// missed any root event of a phase counts as dropped.
#include "Components/Acd/AgentDesk/AgentFactory.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/PortalLocator.h"
#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteServer.h"
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Registry/Key.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/ScriptedSecurityPackage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace KELvo;
using namespace KELvo::RemoteLink;
using namespace Platform;
using Clock = std::chrono::steady_clock;
namespace Reg = Platform::Registry;

namespace {

constexpr int kAgents = 1000;
constexpr int kDesktops = 200;
constexpr int kChangesPerSecond = 500;
constexpr int kReaders = 8; // the desktops' reading threads
constexpr int kMaxChanges = 20 * kChangesPerSecond;
constexpr char16_t kFactoryId[] = u"{9948486D-6933-4c6b-B657-F91A7CBAD0C5}";
enum Phase { kFacade = 0, kBare = 1 };

// What both processes see: the parent stamps each change, the desktops count what they get.
struct Shared {
    std::atomic<std::int64_t> fired[2][kMaxChanges]; // ns of each change, per phase
    std::atomic<std::int64_t> received[2];          // events of the phase, all desktops
    std::atomic<std::int64_t> rootEvents[2][kDesktops];
    std::atomic<std::int64_t> lastReceipt[2];       // ns
    std::atomic<int> closed;                        // desktops whose connection went
};
Shared* shared = nullptr;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string Login(int agent)
{
    return "KELVO\\agent" + std::to_string(agent);
}

void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s failed: 0x%08X", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

// ---- the server side ----------------------------------------------------------------------

// The facade engine the distributor starts; its monitor lists no desktop (the bench opens no
// phone session, the only use of the list).
class CEmptyConnections final
    : public ComObject<CEmptyConnections, DispatchImpl<IKelvoConnectionInfoCollection>,
                       Via<IDispatch, IKelvoConnectionInfoCollection>> {
public:
    HRESULT Item(std::int32_t, IKelvoConnectionInfo**) override { return E_INVALIDARG; }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Count(std::int32_t* n) override { return *n = 0, S_OK; }
};
class CEmptyMonitor final
    : public ComObject<CEmptyMonitor, DispatchImpl<IKelvoConnectionMonitor>, Via<IDispatch, IKelvoConnectionMonitor>> {
public:
    HRESULT get_Connections(IKelvoConnectionInfoCollection** out) override
    {
        *out = ComPtr<IKelvoConnectionInfoCollection>(CEmptyConnections::Make().Get()).Detach();
        return S_OK;
    }
};
class CBenchFacadeEngine final
    : public ComObject<CBenchFacadeEngine, DispatchImpl<ICAFacadeEngine>, Via<IDispatch, ICAFacadeEngine>> {
public:
    HRESULT Start(std::int32_t) override { return S_OK; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT IsRunning(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_ConnectionMonitor(IDispatch** out) override
    {
        *out = ComPtr<IDispatch>(static_cast<IDispatch*>(CEmptyMonitor::Make().Get())).Detach();
        return S_OK;
    }
    HRESULT RegisterInstance(const Bstr&, IKelvoRemoteObject*) override { return E_NOTIMPL; }
};

// The anchor: a plain dispatch object whose one connection point calls its sinks on the
// firing thread, with no queue of its own.
class CBareSource final : public ComObject<CBareSource, IDispatch, ConnectionPointContainerImpl> {
public:
    static ComPtr<CBareSource> MakeFor(const IID& events)
    {
        auto made = ComObject<CBareSource, IDispatch, ConnectionPointContainerImpl>::Make();
        made->events_ = &made->AddConnectionPoint(events);
        return made;
    }
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, const char16_t* const*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, Variant*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
    void Fire(DISPID id, const Variant* args, std::size_t count) { events_->FireDispatch(id, args, count); }

private:
    ConnectionPoint* events_ = nullptr;
};

// A sink of the bench's own beside the facade's on each agent: the time the distributor's
// own delivery of a change takes, apart from the facade's part.
std::mutex hopLock;
std::vector<std::int64_t> hops;
class CHopSink final : public ComObject<CHopSink, Acd::IACDAgentNotification> {
public:
    explicit CHopSink(int agent) : agent_(agent) {}
    HRESULT OnSessionCreated(Acd::IACDAgentSession*) override { return S_OK; }
    HRESULT OnSessionClosed(const Bstr&) override { return S_OK; }
    HRESULT OnStateChanged(std::int32_t) override
    {
        const std::int64_t took = NowNs() - shared->fired[kFacade][agent_ + kAgents * seen_++].load();
        std::lock_guard g(hopLock);
        hops.push_back(took);
        return S_OK;
    }
    HRESULT OnQueueAdded(Acd::IACDQueue*) override { return S_OK; }
    HRESULT OnQueueRemoved(const Bstr&) override { return S_OK; }
    HRESULT OnSessionAvailabilityChanged(Acd::IACDAgentSession*, VARIANT_BOOL) override { return S_OK; }
    HRESULT InitOnAdvise(std::int32_t, DATE, Acd::IACDAgentSessionCollection*, Acd::IACDQueueCollection*) override
    {
        return S_OK;
    }
    HRESULT OnAgentSessionAddressChanged(Acd::IACDAgentSession*, const Bstr&) override { return S_OK; }
    HRESULT OnAgentTypeChanged(Acd::ACDAgentType) override { return S_OK; }
    HRESULT OnAgentRoleChanged(Acd::ACDAgentRole) override { return S_OK; }

private:
    int agent_;
    int seen_ = 0; // the distributor calls one sink in order
};

void Register(const CLSID& clsid, CreatorFn create, DWORD* cookie)
{
    Check(CoRegisterClassObject(clsid, MakeClassFactory(create, FactoryKind::Normal).Get(), CLSCTX_INPROC_SERVER,
                                REGCLS_MULTIPLEUSE, cookie),
          "registering a class");
}

// Paces `count` changes at kChangesPerSecond from now; `change(k)` makes the k-th.
template <class F>
double Drive(std::chrono::seconds window, F&& change)
{
    const long count = static_cast<long>(window.count()) * kChangesPerSecond;
    const auto start = Clock::now();
    for (long k = 0; k < count; ++k) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(k * 1000000L / kChangesPerSecond));
        change(k);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits until the desktops have every event of the phase or nothing more comes for 3 s.
void Drain(Phase phase, std::int64_t expected)
{
    std::int64_t seen = -1;
    auto quietSince = Clock::now();
    while (shared->received[phase].load() < expected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::int64_t now = shared->received[phase].load();
        if (now != seen) {
            seen = now;
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince > std::chrono::seconds(3)) {
            return;
        }
    }
}

// ---- the desktops -------------------------------------------------------------------------

struct Desktop {
    std::unique_ptr<CRemoteClient> client;
    int index = 0;
    std::uint32_t root = 0, agent = 0, bareRoot = 0, bareAgent = 0;
    std::vector<std::uint8_t> pending;
    // Events so far per phase of each agent on the root and of the desktop's own agent: each
    // subscription gets its events in order, so the n-th names the agent's n-th change.
    std::vector<int> rootSeen[2] = {std::vector<int>(kAgents), std::vector<int>(kAgents)};
    int agentSeen[2] = {};
};

std::uint32_t ObjectIdIn(const Message& made)
{
    BodyReader result(made.body);
    result.U32();
    result.U16();
    return result.U32();
}

std::uint32_t DispatchNamed(CRemoteClient& c, std::u16string_view name)
{
    Message m = c.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(name));
    if (m.header.kind != MK_DispatchObject || m.body.size() < 36) throw std::runtime_error("no dispatch object");
    CClientTable table;
    BodyReader in(std::span<const std::uint8_t>(m.body).subspan(36));
    Variant v;
    ReadValue(in, table, &v);
    return CClientTable::IdOf(v.Unknown());
}

// Advises the object and waits for its OnInit when it raises one.
void Advise(CRemoteClient& c, std::uint32_t object, GUID events, bool waitInit)
{
    Message advised = c.Request(MK_DispAdvise, object, {reinterpret_cast<const std::uint8_t*>(&events), 16});
    if (advised.header.kind != MK_Result || advised.header.result != S_OK) throw std::runtime_error("advise refused");
    if (!waitInit) return;
    for (;;) {
        std::vector<Message> events_ = c.TakeEvents();
        for (const Message& e : events_)
            if (e.header.kind == MK_DispEvent && e.header.objectId == object) return;
        std::optional<Message> next = c.Receive(std::chrono::seconds(60));
        if (!next) throw std::runtime_error("no OnInit");
        if (next->header.kind == MK_DispEvent && next->header.objectId == object) return;
    }
}

void SetUpDesktop(Desktop& d, std::uint16_t port)
{
    d.client = std::make_unique<CRemoteClient>("127.0.0.1", port);
    const std::string token = "user " + Login(d.index) + " S-1-5-21-1-2-3-" + std::to_string(5000 + d.index);
    if (d.client->SignOn(token) != S_OK) throw std::runtime_error("sign-on refused");
    const std::uint32_t broker = DispatchNamed(*d.client, kFacadeBrokerName);
    Message made = d.client->Request(MK_Invoke, broker,
                                     CRemoteClient::InvokeBody(1, DISPATCH_METHOD, true, {1, 1, 1},
                                                               {Variant(Bstr(kFactoryId)), Variant(kMinClientVersionLow),
                                                                Variant(kMinClientVersionHigh)}));
    if (made.header.kind != MK_InvokeResult) throw std::runtime_error("no facade");
    d.root = ObjectIdIn(made);
    Advise(*d.client, d.root, Acd::Desk::DIID_DCallCenterCSEvents, true);
    Message agentMade = d.client->Request(MK_Invoke, d.root, CRemoteClient::InvokeBody(2, DISPATCH_PROPERTYGET, true, {}, {}));
    if (agentMade.header.kind != MK_InvokeResult) throw std::runtime_error("no agent object");
    d.agent = ObjectIdIn(agentMade);
    Advise(*d.client, d.agent, Acd::Desk::DIID_DCallCenterAgentCSEvents, true);
    d.bareRoot = DispatchNamed(*d.client, u"BareRoot");
    Advise(*d.client, d.bareRoot, Acd::Desk::DIID_DCallCenterCSEvents, false);
    d.bareAgent = DispatchNamed(*d.client, Bstr::FromUtf8("BareAgent" + std::to_string(d.index)).View());
    Advise(*d.client, d.bareAgent, Acd::Desk::DIID_DCallCenterAgentCSEvents, false);
    d.client->TakeEvents();
}

// One event frame: its phase, the agent it names and its latency.
void Take(Desktop& d, const MessageHeader& header, std::span<const std::uint8_t> body, std::vector<std::int64_t>* latencies)
{
    if (header.kind != MK_DispEvent) return;
    const std::int64_t at = NowNs();
    Phase phase;
    bool root;
    if (header.objectId == d.root || header.objectId == d.agent) phase = kFacade;
    else if (header.objectId == d.bareRoot || header.objectId == d.bareAgent) phase = kBare;
    else return;
    root = header.objectId == d.root || header.objectId == d.bareRoot;
    int agent = d.index;
    if (!root && (body.size() < 4 || BodyReader(body).I32() != 2)) return; // OnStateChanged only
    if (root) {
        BodyReader in(body);
        const std::int32_t id = in.I32();
        if (id != 8) return; // OnAgentStatusChanged only
        in.U16();
        const std::uint32_t count = in.U32();
        // A flags byte, one U16 per argument, then the arguments' values.
        in.U8();
        for (std::uint32_t i = 0; i < count; ++i) in.U16();
        CClientTable table;
        agent = -1;
        for (std::uint32_t i = 0; i < count; ++i) {
            Variant v;
            ReadValue(in, table, &v);
            if (v.Type() == VT_BSTR) {
                const std::string text = v.Str().Utf8();
                const auto at_ = text.rfind("agent");
                if (at_ != std::string::npos) agent = std::atoi(text.c_str() + at_ + 5);
            }
        }
        if (agent < 0 || agent >= kAgents) return;
        shared->rootEvents[phase][d.index].fetch_add(1);
    }
    const int n = root ? d.rootSeen[phase][static_cast<std::size_t>(agent)]++ : d.agentSeen[phase]++;
    const long change = agent + static_cast<long>(kAgents) * n;
    if (change < kMaxChanges) latencies[phase].push_back(at - shared->fired[phase][change].load());
    shared->received[phase].fetch_add(1);
    std::int64_t last = shared->lastReceipt[phase].load();
    while (last < at && !shared->lastReceipt[phase].compare_exchange_weak(last, at)) {
    }
}

void Read(std::vector<Desktop*> mine, std::atomic<bool>& stop, std::vector<std::int64_t>* latencies)
{
    std::vector<pollfd> fds;
    for (Desktop* d : mine) fds.push_back({d->client->Socket(), POLLIN, 0});
    std::vector<std::uint8_t> buf(1 << 16);
    while (!stop.load()) {
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Desktop& d = *mine[k];
            const ssize_t n = ::recv(fds[k].fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                fds[k].fd = -1;
                shared->closed.fetch_add(1);
                continue;
            }
            d.pending.insert(d.pending.end(), buf.begin(), buf.begin() + n);
            const std::size_t head = HeaderSize(d.client->Version());
            std::size_t off = 0;
            while (d.pending.size() - off >= head) {
                MessageHeader h = DecodeHeader(d.pending.data() + off, head);
                if (d.pending.size() - off < head + h.bodyLength) break;
                Take(d, h, std::span<const std::uint8_t>(d.pending.data() + off + head, h.bodyLength), latencies);
                off += head + h.bodyLength;
            }
            d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<long>(off));
        }
    }
}

double P99Ms(std::vector<std::int64_t>& v)
{
    if (v.empty()) return 0;
    const std::size_t at = std::min(v.size() - 1, v.size() * 99 / 100);
    std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
    return static_cast<double>(v[at]) / 1e6;
}

// The desktops' process: 'r' once all are set up, then the p99s once told to stop.
int RunDesktops(int commands, int answers)
{
    std::uint16_t port = 0;
    if (::read(commands, &port, sizeof port) != sizeof port) return 1;
    std::vector<Desktop> desktops(kDesktops);
    try {
        for (int i = 0; i < kDesktops; ++i) {
            desktops[static_cast<std::size_t>(i)].index = i;
            SetUpDesktop(desktops[static_cast<std::size_t>(i)], port);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "desktop set-up: %s\n", e.what());
        (void)!::write(answers, "x", 1);
        return 1;
    }
    std::atomic<bool> stop{false};
    std::vector<std::vector<std::int64_t>> latencies(kReaders * 2);
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        std::vector<Desktop*> mine;
        for (int i = t; i < kDesktops; i += kReaders) mine.push_back(&desktops[static_cast<std::size_t>(i)]);
        readers.emplace_back([&, t, mine] { Read(mine, stop, &latencies[static_cast<std::size_t>(t) * 2]); });
    }
    (void)!::write(answers, "r", 1);
    char c = 0;
    (void)!::read(commands, &c, 1);
    stop = true;
    for (auto& r : readers) r.join();
    double p99[2];
    for (int phase = 0; phase < 2; ++phase) {
        std::vector<std::int64_t> all;
        for (int t = 0; t < kReaders; ++t) {
            auto& v = latencies[static_cast<std::size_t>(t) * 2 + static_cast<std::size_t>(phase)];
            all.insert(all.end(), v.begin(), v.end());
        }
        p99[phase] = P99Ms(all);
    }
    (void)!::write(answers, p99, sizeof p99);
    return 0;
}

int RunServer(bool quick, int commands, int answers)
{
    const auto window = std::chrono::seconds(quick ? 5 : 20);
    auto package = Testing::ScriptedSecurityPackage::Register();
    const std::filesystem::path file = StateDir() / "agentdesk_events.db";
    std::filesystem::create_directories(file.parent_path());
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(Acd::kAcdSettingsKeyPath, key) != 0 ||
        key.SetString("ConnectString", "sqlite:" + file.string()) != 0 || key.SetDword("SQLEventLogging", 0) != 0)
        throw std::runtime_error("cannot write the ACD settings");
    Reg::Key gate;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate\\" + Utf16ToUtf8(kFactoryId)), gate) != 0)
        throw std::runtime_error("cannot write the DeskGate key");
    Acd::ProcessTimers();
    Acd::Tests::CPortalLocator locator;
    DWORD algorithmCookie = 0, connectionCookie = 0, accessorCookie = 0, engineCookie = 0, factoryCookie = 0;
    CLSID algorithm{};
    Check(GuidFromString(std::u16string_view(Acd::kDefaultAlgorithmId), &algorithm), "the algorithm's id");
    Register(algorithm, &Acd::CACDDefaultAlgorithm::Create, &algorithmCookie);
    const CATID routers[] = {Acd::CATID_KelvoAcdRouters};
    Check(RegisterClassImplCategories(algorithm, routers), "the algorithm's category");
    Register(Acd::CLSID_ACDConnection, &Acd::CACDConnection::Create, &connectionCookie);
    Register(CLSID_RemoteAccessor, &CreatorOf<Testing::CStandInRemoteAccessor>, &accessorCookie);
    Register(CLSID_CAFacadeEngine, &CreatorOf<CBenchFacadeEngine>, &engineCookie);
    Register(Acd::Desk::CLSID_AgentFactory, &CreatorOf<Acd::Desk::CAgentFactory>, &factoryCookie);

    ComPtr<Acd::IACDConnection> connection;
    Check(Acd::CACDConnection::Create(nullptr, Acd::IID_IACDConnection, connection.PutVoid()), "the connection");
    std::int32_t states[2] = {};
    Check(connection->RegisterCustomState(Bstr(u"Ready"), Acd::ACDObjectsType_Agent, Bstr(), &states[0]), "Ready");
    Check(connection->RegisterCustomState(Bstr(u"Not Ready"), Acd::ACDObjectsType_Agent, Bstr(), &states[1]), "Not Ready");
    ComPtr<Acd::IACDAdministratorSession> admin;
    Check(connection->OpenAdministratorSession(admin.Put()), "the administrator session");
    std::vector<ComPtr<Acd::IACDAgent>> agents;
    std::vector<ComPtr<Acd::IACDAgentSession>> sessions;
    std::vector<ComPtr<CHopSink>> hopSinks;
    for (int i = 0; i < kAgents; ++i) {
        const Bstr login = Bstr::FromUtf8(Login(i));
        ComPtr<Acd::IACDAgent> agent;
        Check(admin->CreateAgent(login, login, agent.Put()), "an agent");
        ComPtr<Acd::IACDAgentSession> session;
        Check(agent->OpenAgentSession(Bstr(u"Data"), Bstr(), VARIANT_FALSE, session.Put()), "an agent's session");
        ComPtr<IConnectionPointContainer> container;
        Check(agent->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), "an agent's points");
        ComPtr<IConnectionPoint> point;
        Check(container->FindConnectionPoint(Acd::IID_IACDAgentNotification, point.Put()), "an agent's notifications");
        auto hop = CHopSink::Make(i);
        DWORD cookie = 0;
        Check(point->Advise(static_cast<Acd::IACDAgentNotification*>(hop.Get()), &cookie), "the hop sink");
        hopSinks.push_back(hop);
        agents.push_back(agent);
        sessions.push_back(session);
    }

    auto broker = CCAFacadeBroker::Make();
    auto bareRoot = CBareSource::MakeFor(Acd::Desk::DIID_DCallCenterCSEvents);
    std::vector<ComPtr<CBareSource>> bareAgents;
    CRemoteServer server;
    server.port = 0;
    server.package = Testing::ScriptedSecurityPackage::kName;
    server.limits.maxConnectionsPerAddress = 4096;
    server.limits.maxConnections = 4096;
    server.RegisterDispatchObject(std::u16string(kFacadeBrokerName), broker.Get());
    server.RegisterDispatchObject(u"BareRoot", bareRoot.Get());
    for (int i = 0; i < kDesktops; ++i) {
        bareAgents.push_back(CBareSource::MakeFor(Acd::Desk::DIID_DCallCenterAgentCSEvents));
        server.RegisterDispatchObject(std::u16string(Bstr::FromUtf8("BareAgent" + std::to_string(i)).View()), bareAgents.back().Get());
    }
    server.Start();
    const std::uint16_t port = server.BoundPort();
    (void)!::write(commands, &port, sizeof port);
    char ready = 0;
    if (::read(answers, &ready, 1) != 1 || ready != 'r') throw std::runtime_error("the desktops did not start");

    // Every change names the next agent in turn and flips it; it raises one root event at
    // every desktop and, for an agent with a desktop, one agent event.
    auto expected = [&](long changes) {
        std::int64_t n = 0;
        for (long k = 0; k < changes; ++k) n += kDesktops + (k % kAgents < kDesktops ? 1 : 0);
        return n;
    };
    const long changes = static_cast<long>(window.count()) * kChangesPerSecond;
    const auto facadeStart = NowNs();
    const double facadeSeconds = Drive(window, [&](long k) {
        const int agent = static_cast<int>(k % kAgents);
        const std::int32_t state = states[(k / kAgents + 1) % 2];
        shared->fired[kFacade][k].store(NowNs());
        agents[static_cast<std::size_t>(agent)]->put_State(state);
    });
    Drain(kFacade, expected(changes));
    const auto bareStart = NowNs();
    const double bareSeconds = Drive(window, [&](long k) {
        const int agent = static_cast<int>(k % kAgents);
        const std::int32_t state = states[(k / kAgents) % 2];
        shared->fired[kBare][k].store(NowNs());
        Variant rootArgs[2] = {Variant(Bstr::FromUtf8(Login(agent))), Variant(state)};
        bareRoot->Fire(8, rootArgs, 2);
        if (agent < kDesktops) {
            Variant agentArgs[1] = {Variant(state)};
            bareAgents[static_cast<std::size_t>(agent)]->Fire(2, agentArgs, 1);
        }
    });
    Drain(kBare, expected(changes));
    (void)!::write(commands, "s", 1);
    double p99[2] = {};
    if (::read(answers, p99, sizeof p99) != sizeof p99) throw std::runtime_error("no latencies from the desktops");

    int dropped = 0;
    for (int i = 0; i < kDesktops; ++i)
        if (shared->rootEvents[kFacade][i].load() < changes) ++dropped;
    const int bareDropped = [&] {
        int n = 0;
        for (int i = 0; i < kDesktops; ++i)
            if (shared->rootEvents[kBare][i].load() < changes) ++n;
        return n;
    }();
    // Delivered per second: from the phase's start to its last receipt.
    auto rate = [&](Phase phase, std::int64_t start) {
        const double seconds = static_cast<double>(shared->lastReceipt[phase].load() - start) / 1e9;
        return static_cast<double>(shared->received[phase].load()) / std::max(seconds, 0.001);
    };
    const double facadeRate = rate(kFacade, facadeStart), bareRate = rate(kBare, bareStart);
    const double ratio = facadeRate / std::max(bareRate, 1.0);
    const double limit = 2 * p99[kBare] + 10;
    double hopP99 = 0;
    {
        std::lock_guard g(hopLock);
        hopP99 = P99Ms(hops);
    }
    std::printf("distributor's own delivery to a sink of the agent: p99 %.2f ms\n", hopP99);
    std::printf("facade: %ld changes in %.1f s, %lld events delivered\n", changes, facadeSeconds,
                static_cast<long long>(shared->received[kFacade].load()));
    std::printf("bare: %ld changes in %.1f s, %lld events delivered\n", changes, bareSeconds,
                static_cast<long long>(shared->received[kBare].load()));
    std::printf("RATIO events_vs_bare %.3f\n", ratio);
    std::printf("LATENCY p99_ms %.2f limit_ms %.2f\n", p99[kFacade], limit);
    std::printf("DROPPED %d\n", dropped + shared->closed.load());
    std::printf("agentdesk_events result: agents=%d desktops=%d changes_per_s=%d seconds=%lld expected_per_phase=%lld "
                "facade_events_per_s=%.0f bare_events_per_s=%.0f ratio=%.3f facade_p99_ms=%.2f bare_p99_ms=%.2f "
                "distributor_hop_p99_ms=%.2f bare_changes_per_s=%.0f limit_ms=%.2f dropped=%d bare_dropped=%d closed=%d goals=%s\n",
                kAgents, kDesktops, kChangesPerSecond, static_cast<long long>(window.count()),
                static_cast<long long>(expected(changes)), facadeRate, bareRate, ratio, p99[kFacade], p99[kBare],
                hopP99, static_cast<double>(changes) / bareSeconds, limit,
                dropped, bareDropped, shared->closed.load(),
                ratio >= 0.8 && p99[kFacade] <= limit && dropped + shared->closed.load() == 0 ? "met" : "missed");
    std::fflush(stdout);
    // A finished run succeeds; whether the goals were met is in its line.
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // The settings, the class registrations and the database go to a state root of the run's
    // own, never to the machine's.
    const Testing::BenchStateRoot stateRoot("kelvo-agentdesk-events");
    rlimit files{8192, 8192};
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::signal(SIGPIPE, SIG_IGN);
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 1;
    shared = new (memory) Shared{};
    int commands[2], answers[2];
    if (::pipe(commands) != 0 || ::pipe(answers) != 0) return 1;
    // The desktops' process is forked before any thread starts.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(RunDesktops(commands[0], answers[1]));
    int code = 1;
    try {
        code = RunServer(quick, commands[1], answers[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agentdesk_events: %s\n", e.what());
        std::printf("agentdesk_events result: failed=1\n");
        std::fflush(stdout);
        ::kill(child, SIGTERM);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The engine's pool threads still hold the objects; the process ends without unwinding
    // them, so the state root goes by hand.
    std::error_code ignored;
    std::filesystem::remove_all(stateRoot.Path(), ignored);
    ::_exit(code);
}
