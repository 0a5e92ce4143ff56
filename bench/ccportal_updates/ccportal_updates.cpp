// The agent control's update documents under load: the distributor engine on SQLite with
// 1,000 logged-on agents, 200 supervisor clients in a second process, each signed on over
// loopback with the facade's AgentControl advised, and 500 agent state changes a second.
// Figures: documents and bytes delivered a second, the p99 lag from a state change to its
// record at every client, and the server's CPU seconds a second. The anchor, in the same run:
// a bare dispatch source firing documents of the sizes the clients received, at the moments
// they received them, to the same clients.
#include "Components/Acd/CCPortal/ControlSupport.h"
#include "Components/Acd/CCPortal/PortalFacade.h"
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteServer.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/ChildProcess.h"
#include "Testing/ScopedEnv.h"
#include "Testing/ScriptedSecurityPackage.h"
#include "Testing/TempDirectory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace KELvo::Acd;
using namespace KELvo::RemoteLink;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
namespace Reg = Platform::Registry;

constexpr int kAgents = 1000;
constexpr int kClients = 200;
constexpr int kChangesPerSecond = 500;
constexpr std::uint32_t kIntervalMs = 1000;
constexpr int kBuckets = 30000; // lags in whole milliseconds; the last bucket takes the rest
// Bounds markAt and markLength; the first client stops recording once this many documents are
// marked, so the bare source replays at most this many.
constexpr int kMaxMarks = 4096;
constexpr char16_t kBareName[] = u"ccportal_updates bare source";

// Both processes read this clock, so a client can subtract the driver's stamp from its own arrival
// time. The driver also turns these values back into steady_clock time points for sleep_until,
// which ties the function to that clock.
std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// User plus system time over the threads of the calling process only. The clients run in a child
// process, so their parsing and tallying stay out of the server's figure.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The one-minute load average, printed so a reader can judge how busy the machine was; -1 when the
// system gives none.
double Load()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Turns a failed HRESULT into an exception that main reports as exit code 1. Text longer than the
// buffer is cut, not overrun.
void Check(HRESULT hr, const char* what)
{
    if (Platform::FAILED(hr)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s failed: 0x%08X", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

// What the two processes share: the driver's stamps and the clients' tallies; phase 0 is
// the agent control, phase 1 the bare source.
struct Shared {
    // The clients raise advised and bareAdvised, and the driver waits on them; the driver sets
    // phase and stop, and the clients poll them. A client counts in failed when sign-on or an
    // advise step goes wrong, and in dropped when its connection closes later.
    std::atomic<int> advised{0}, bareAdvised{0}, phase{0}, stop{0}, dropped{0}, failed{0};
    std::atomic<std::int64_t> stamp[kAgents];   // when the agent's last change was asked for
    std::atomic<std::int32_t> expected[kAgents]; // the state it asked for
    // Both bounds stay 0 until the driver opens a window, so no arrival fits before then. The
    // start is stored first: while the end is still 0 the window remains shut.
    std::atomic<std::int64_t> windowStart[2], windowEnd[2];
    // One histogram a phase, indexed by whole milliseconds. Fixed buckets let 200 threads add
    // samples without a lock or an allocation in the shared mapping.
    std::atomic<std::uint64_t> lags[2][kBuckets];
    std::atomic<std::uint64_t> documents[2], bytes[2];
    // The documents the first client received in the agent window: when, and how long.
    std::atomic<int> marks{0};
    // Plain arrays, written by client 0 alone. An entry is filled before marks is raised to cover
    // it, and the driver reads only entries below marks.
    std::int64_t markAt[kMaxMarks];
    std::uint32_t markLength[kMaxMarks];
};

// Skips the two leading fields of an invoke reply and takes the 32-bit object id after them.
// Callers check for MK_InvokeResult first, since another kind of body need not have this layout.
std::uint32_t ObjectIdIn(const Message& reply)
{
    BodyReader result(reply.body);
    result.U32();
    result.U16();
    return result.U32();
}

// The object a MK_GetDispatch reply names; 0 when it names none.
std::uint32_t DispatchIdIn(const Message& fetched)
{
    // The length test must come before the subspan below, which is undefined for an offset past
    // the end of the body.
    if (fetched.header.kind != MK_DispatchObject || fetched.body.size() < 36) return 0;
    CClientTable table;
    BodyReader in(std::span<const std::uint8_t>(fetched.body).subspan(36));
    Variant value;
    ReadValue(in, table, &value);
    return value.Type() == Platform::VT_DISPATCH || value.Type() == Platform::VT_UNKNOWN
               ? CClientTable::IdOf(value.Unknown())
               : 0;
}

// Sends the interface id as its 16 raw bytes. The facade's control and the bare source are advised
// for the same event interface, so one function serves both. Success needs a result message and
// S_OK inside it.
bool Advise(CRemoteClient& client, std::uint32_t object)
{
    Platform::GUID iid = Portal::DIID_DAgentControlEvents;
    Message advised = client.Request(MK_DispAdvise, object, {reinterpret_cast<const std::uint8_t*>(&iid), 16});
    return advised.header.kind == MK_Result && advised.header.result == Platform::S_OK;
}

// The text of an OnUpdate event, or nothing.
std::optional<std::u16string> UpdateText(const Message& event)
{
    BodyReader body(event.body);
    // Only event 11 with exactly two arguments passes, the shape CBareSource::Fire sends as well.
    // The fields are read strictly in order, so dropping a read that looks idle would shift all
    // that follow.
    if (body.I32() != 11) return std::nullopt;
    body.U16();
    if (body.U32() != 2) return std::nullopt;
    body.U8();
    body.U16();
    body.U16();
    CClientTable values;
    Variant text, mark;
    ReadValue(body, values, &text);
    ReadValue(body, values, &mark);
    if (text.Type() != Platform::VT_BSTR) return std::nullopt;
    return std::u16string(text.Str().View());
}

// Truncates to whole milliseconds, so 1,234,567,890 ns lands in bucket 1234. The clamp keeps the
// index inside the array: a negative lag goes to bucket 0 and anything from 29,999 ms up to the
// last. Relaxed order is enough because the totals are read after the child has been joined.
void Tally(Shared& shared, int phase, std::int64_t lagNs)
{
    const std::int64_t ms = std::clamp<std::int64_t>(lagNs / 1000000, 0, kBuckets - 1);
    shared.lags[phase][ms].fetch_add(1, std::memory_order_relaxed);
}

// The state-change records of an agents document: each one's agent and state, its lag
// counted when it carries the change the driver stamped last for that agent.
void TallyAgentsDocument(Shared& shared, std::u16string_view text, std::int64_t arrival)
{
    constexpr std::u16string_view agentTag = u"<String Name=\"AEAI\">";
    constexpr std::u16string_view stateTag = u"<Int Name=\"AEAS\">";
    constexpr std::u16string_view changeTag = u"<String Name=\"AET\">AETS</String>";
    // Each agent tag opens a record that runs to the next closing Node tag, or to the end of the
    // text if there is none. Cutting the record out first keeps the searches below from picking up
    // the state of the following agent.
    for (std::size_t at = text.find(agentTag); at != std::u16string_view::npos; at = text.find(agentTag, at + 1)) {
        const std::size_t end = text.find(u"</Node>", at);
        const std::u16string_view record = text.substr(at, end == std::u16string_view::npos ? text.npos : end - at);
        if (record.find(changeTag) == std::u16string_view::npos) continue;
        const std::size_t idAt = agentTag.size() + 1; // past the "a"
        const std::size_t statePos = record.find(stateTag);
        // Guarantees the four characters the next loop reads without a check of its own.
        if (statePos == std::u16string_view::npos || record.size() < idAt + 4) continue;
        int agent = 0, state = 0;
        // Run names its agents a0000 to a0999, so "a0042" gives 42. A character below '0' makes
        // the sum negative or wrong, and the range test below keeps such a value from indexing
        // outside the arrays.
        for (std::size_t i = idAt; i < idAt + 4; ++i) agent = agent * 10 + (record[i] - u'0');
        for (std::size_t i = statePos + stateTag.size(); i < record.size() && record[i] >= u'0' && record[i] <= u'9'; ++i)
            state = state * 10 + (record[i] - u'0');
        if (agent < 0 || agent >= kAgents) continue;
        // The stamp is read before the expected state, the reverse of the driver's order of
        // writing. A client that sees a new stamp is therefore sure to see the state that belongs
        // to it.
        const std::int64_t stamped = shared.stamp[agent].load(std::memory_order_acquire);
        // A stamp of 0 means the driver has not yet changed this agent, as with the records of the
        // initial states. A record whose state differs from the expected one was overtaken by a
        // later change and gives no sample.
        if (stamped == 0 || shared.expected[agent].load(std::memory_order_acquire) != state) continue;
        Tally(shared, 0, arrival - stamped);
    }
}

// One supervisor's desktop: signs on, advises the facade's AgentControl, later the bare
// source too, and tallies what arrives until told to stop.
void RunClient(Shared& shared, std::uint16_t port, int index)
{
    // A few clients an address, as desktops on different machines would come.
    const std::string from = "127.0.0." + std::to_string(2 + index / 50);
    // Fifty clients share a source address, so 200 clients come from four: index 49 still has the
    // first, index 50 the second.
    CRemoteClient client("127.0.0.1", port, kServerVersion, from);
    // Counts the failure and ends this client's thread. The driver then never sees its full count
    // of advised clients, and its wait runs out with the number of failures in the message.
    auto fail = [&] { shared.failed.fetch_add(1); };
    // The SID is the one Run writes under the Roles key for the supervisors; the two strings must
    // stay the same.
    if (client.SignOn("user KELVO\\ann S-1-5-21-1-2-3-2001") != Platform::S_OK) return fail();
    const std::uint32_t broker = DispatchIdIn(client.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(kFacadeBrokerName)));
    if (!broker) return fail();
    // The way to the control is a chain: the broker makes the facade, and the facade hands out its
    // control by a property get. Each reply's object id is the target of the next request, so
    // every step is checked before the next.
    Message made = client.Request(MK_Invoke, broker,
                                  CRemoteClient::InvokeBody(1, Platform::DISPATCH_METHOD, true, {1, 1, 1},
                                                            {Variant(Bstr(Portal::c_wstrFacadeID)),
                                                             Variant(std::int32_t(0x00730003)),
                                                             Variant(std::int32_t(0x0002001E))}));
    if (made.header.kind != MK_InvokeResult) return fail();
    Message got = client.Request(MK_Invoke, ObjectIdIn(made),
                                 CRemoteClient::InvokeBody(5, Platform::DISPATCH_PROPERTYGET, true, {}, {}));
    if (got.header.kind != MK_InvokeResult) return fail();
    const std::uint32_t control = ObjectIdIn(got);
    if (!Advise(client, control)) return fail();
    // Raised only after the advise has succeeded, so once the driver counts every client, each one
    // is connected to the control's events before the first change.
    shared.advised.fetch_add(1);
    std::uint32_t bare = 0;
    for (;;) {
        if (shared.stop.load()) return;
        // A nonzero id marks the source as already advised, so this runs once for each client. The
        // agent control stays advised meanwhile, and its events are still told apart by object id.
        if (!bare && shared.phase.load() == 1) {
            bare = DispatchIdIn(client.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(kBareName)));
            if (!bare || !Advise(client, bare)) return fail();
            shared.bareAdvised.fetch_add(1);
        }
        // Events already queued are taken first, and Receive is asked only when there are none.
        // Its 100 ms limit brings a quiet client back to look at stop and phase.
        std::vector<Message> events = client.TakeEvents();
        if (events.empty()) {
            std::optional<Message> next = client.Receive(std::chrono::milliseconds(100));
            if (!next) {
                // An empty result means either a timeout or a closed connection; only the latter
                // counts as a drop and ends the client.
                if (client.Closed()) {
                    shared.dropped.fetch_add(1);
                    return;
                }
                continue;
            }
            events.push_back(std::move(*next));
        }
        for (const Message& event : events) {
            // Taken for each event as its turn comes, so the time spent on earlier events of the
            // same batch is part of a later one's lag.
            const std::int64_t arrival = NowNs();
            if (event.header.kind != MK_DispEvent) continue;
            const int phase = event.header.objectId == control ? 0 : event.header.objectId == bare ? 1 : -1;
            if (phase < 0) continue;
            std::optional<std::u16string> text = UpdateText(event);
            if (!text) continue;
            // The window limits the document and byte counts and the marks. The lags below are
            // tallied whether or not the arrival falls inside it.
            if (arrival >= shared.windowStart[phase].load() && arrival <= shared.windowEnd[phase].load()) {
                shared.documents[phase].fetch_add(1, std::memory_order_relaxed);
                shared.bytes[phase].fetch_add(event.body.size(), std::memory_order_relaxed);
                // One client's arrivals stand for the pattern of all. With a single writer, a load
                // followed by a store of n + 1 cannot lose a count.
                if (phase == 0 && index == 0) {
                    const int n = shared.marks.load();
                    if (n < kMaxMarks) {
                        shared.markAt[n] = arrival;
                        // Counted in UTF-16 units, the same measure in which the driver pads its
                        // bare documents.
                        shared.markLength[n] = static_cast<std::uint32_t>(text->size());
                        shared.marks.store(n + 1);
                    }
                }
            }
            if (phase == 0) {
                TallyAgentsDocument(shared, *text, arrival);
            } else if (text->size() > 5) {
                // The bare document starts with when it was fired.
                std::int64_t fired = 0;
                // Starts behind the five characters of "<AgS>" and stops at the first non-digit,
                // which is the 'x' padding or the end of the text.
                for (std::size_t i = 5; i < text->size() && (*text)[i] >= u'0' && (*text)[i] <= u'9'; ++i)
                    fired = fired * 10 + ((*text)[i] - u'0');
                Tally(shared, 1, arrival - fired);
            }
        }
    }
}

// The anchor: a dispatch source with the agent control's events and nothing behind them.
class CBareSource final
    : public Platform::ComObject<CBareSource, Platform::IDispatch, KELvo::Acd::Portal::CSinglePointContainer> {
public:
    // Uses the agent control's event interface, so the clients' Advise works on this object
    // unchanged. The object only sends events, so its own IDispatch methods all answer E_NOTIMPL.
    CBareSource() { InitEvents(Portal::DIID_DAgentControlEvents, [] {}); }
    HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                          Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*,
                   Variant*, Platform::EXCEPINFO*, Platform::UINT*) override
    {
        return Platform::E_NOTIMPL;
    }
    void Fire(std::u16string text)
    {
        // IDispatch arguments are stored last to first, so the text, the first parameter, stands
        // at the end of the array. UpdateText reads it first.
        const Variant args[] = {Variant(0.0), Variant(Bstr(text))};
        KELvo::Acd::Portal::FireToEach(Events(), 11, args, 2);
    }
};

// Walks the histogram until 99 percent of the samples are covered and returns that bucket's whole
// milliseconds. With no samples it returns -1, which cannot be mistaken for a lag of 0.
double P99(const std::atomic<std::uint64_t>* lags, std::uint64_t* count)
{
    std::uint64_t total = 0;
    for (int i = 0; i < kBuckets; ++i) total += lags[i].load();
    *count = total;
    if (total == 0) return -1;
    // Rounds up, so the rank is at least 1 for any sample: 150 samples give (14850 + 99) / 100 =
    // 149, and a single one gives 1.
    const std::uint64_t rank = (total * 99 + 99) / 100;
    std::uint64_t seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
        seen += lags[i].load();
        if (seen >= rank) return i;
    }
    return kBuckets - 1;
}

// Polls every 20 ms. The value is tested before the deadline, so a target already reached succeeds
// even with no patience left.
bool WaitFor(const std::atomic<int>& value, int target, std::chrono::seconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (value.load() < target) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int Run(int seconds)
{
    // The mapping must be shared and must exist before the child process starts, because the
    // clients reach it through a reference captured there. Private memory would leave each process
    // with its own tallies.
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("no shared memory");
    Shared& shared = *new (memory) Shared;
    for (int i = 0; i < 2; ++i) shared.windowStart[i] = shared.windowEnd[i] = 0;

    ProcessTimers();
    Testing::CAcdRemoteStandIns standIns;
    const std::filesystem::path file = Platform::StateDir() / "ccportal_updates.db";
    std::filesystem::create_directories(file.parent_path());
    Reg::Key key;
    // The settings and the keys below are written before any engine or facade object is created,
    // so that nothing starts up without them.
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAcdSettingsKeyPath, key) != 0 ||
        key.SetString("ConnectString", "sqlite:" + file.string()) != 0 || key.SetDword("SQLEventLogging", 0) != 0)
        throw std::runtime_error("cannot write the ACD settings");
    Reg::Key roles, portal, gate;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath("Roles"), roles) != 0 ||
        roles.SetString("Kelvo Call Center Supervisors", "S-1-5-21-1-2-3-2001") != 0 ||
        Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath("CCPortal"), portal) != 0 ||
        portal.SetDword("AgentsUpdateInterval", kIntervalMs) != 0 ||
        Reg::Key::Root(Reg::RootKey::LocalMachine)
                .Create(KELvo::SuiteKeyPath("DeskGate\\" + Platform::Utf16ToUtf8(Portal::c_wstrFacadeID)), gate) != 0)
        throw std::runtime_error("cannot write the facade's settings");
    Platform::DWORD connectionCookie = 0, factoryCookie = 0;
    // The cookies are kept for the two revocations at the end of Run.
    Check(Platform::CoRegisterClassObject(
              CLSID_ACDConnection, Platform::MakeClassFactory(&CACDConnection::Create, Platform::FactoryKind::Normal).Get(),
              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &connectionCookie),
          "serving the connection");
    Check(Platform::CoRegisterClassObject(
              Portal::CLSID_CCPortalFactory,
              Platform::MakeClassFactory(&Platform::CreatorOf<Portal::CCPortalFactory>, Platform::FactoryKind::Normal).Get(),
              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &factoryCookie),
          "serving the facade's factory");

    int rc = 0;
    {
        // This inner scope releases the connection, the agents and the server before the class
        // objects are revoked below it.
        ComPtr<IACDConnection> connection;
        Check(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), "the connection");
        // The engine assigns these ids. They are passed to put_State and are also the numbers the
        // clients compare with the state in each record.
        std::int32_t ready = 0, busy = 0;
        Check(connection->RegisterCustomState(Bstr(u"Ready"), ACDObjectsType_Agent, Bstr(), &ready), "Ready");
        Check(connection->RegisterCustomState(Bstr(u"Busy"), ACDObjectsType_Agent, Bstr(), &busy), "Busy");
        ComPtr<IACDAdministratorSession> admin;
        Check(connection->OpenAdministratorSession(admin.Put()), "the administrator session");
        std::vector<ComPtr<IACDAgent>> agents(kAgents);
        std::vector<ComPtr<IACDAgentSession>> sessions(kAgents);
        for (int i = 0; i < kAgents; ++i) {
            char name[16];
            // Four padded digits are what TallyAgentsDocument parses; another width would break
            // the match between a record and its stamp.
            std::snprintf(name, sizeof name, "a%04d", i);
            const Bstr login = Bstr::FromUtf8(name);
            Check(admin->CreateAgent(login, login, agents[i].Put()), "an agent");
            Check(agents[i]->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, sessions[i].Put()),
                  "an agent's session");
            // Every agent starts in Ready, so its first change in the window, to Busy, is a real
            // change of state.
            Check(agents[i]->put_State(ready), "an agent's first state");
            shared.expected[i] = ready;
            shared.stamp[i] = 0;
        }

        auto package = Testing::ScriptedSecurityPackage::Register();
        auto broker = CCAFacadeBroker::Make();
        auto bare = CBareSource::Make();
        CRemoteServer server;
        // Port 0 lets the system choose a free port, so the real number is known only after Start.
        server.port = 0;
        server.package = Testing::ScriptedSecurityPackage::kName;
        server.RegisterDispatchObject(std::u16string(kFacadeBrokerName), broker.Get());
        server.RegisterDispatchObject(std::u16string(kBareName), bare.Get());
        server.Start();
        const std::uint16_t port = server.BoundPort();

        // One thread a client, all in one child process, which exits only after the last of them
        // has returned.
        Testing::ChildProcess desktops([&shared, port](int) {
            std::vector<std::thread> clients;
            for (int i = 0; i < kClients; ++i) clients.emplace_back([&shared, port, i] { RunClient(shared, port, i); });
            for (auto& client : clients) client.join();
            return 0;
        });
        if (!WaitFor(shared.advised, kClients, std::chrono::seconds(120)))
            throw std::runtime_error("only " + std::to_string(shared.advised.load()) + " clients advised, " +
                                     std::to_string(shared.failed.load()) + " failed");
        // What the monitor had before the clients came (their first documents) is out of the
        // way before the window opens.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * kIntervalMs));

        // The agent window: the changes round-robin over the agents, each agent every two seconds.
        const std::int64_t step = 1000000000LL / kChangesPerSecond;
        // At 20 seconds this makes 10,000 changes, ten for each agent; the quick run's 2,500 give
        // two or three.
        const int changes = seconds * kChangesPerSecond;
        std::vector<int> turns(kAgents, 0);
        const double cpuBefore = CpuSeconds();
        const std::int64_t start = NowNs();
        shared.windowStart[0] = start;
        // Two intervals beyond the last change, 22 seconds for a 20-second run, so that documents
        // sent after it still count. The sleep after the loop waits as long.
        shared.windowEnd[0] = start + std::int64_t(seconds) * 1000000000LL + 2LL * kIntervalMs * 1000000;
        for (int j = 0; j < changes; ++j) {
            // The deadlines are counted from the start, 2 ms apart, so a slow change does not push
            // back the rest; when late, the loop runs without sleeping until it has caught up.
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(start + j * step)));
            const int agent = j % kAgents;
            const std::int32_t state = (++turns[agent] % 2) ? busy : ready;
            // Expected state first, then the stamp, and both before put_State. A record cannot
            // arrive before its stamp is set, and the lag includes the time of the call itself.
            shared.expected[agent].store(state, std::memory_order_release);
            shared.stamp[agent].store(NowNs(), std::memory_order_release);
            Check(agents[agent]->put_State(state), "a state change");
        }
        // The last documents leave within an interval.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kIntervalMs));
        // The wall time includes the quiet tail, so the rates below are averages over the changes
        // and the drain together.
        const double agentWall = double(NowNs() - start) / 1e9;
        const double agentCpu = CpuSeconds() - cpuBefore;

        // The anchor window: the same documents' sizes at the same moments.
        shared.phase = 1;
        // Clients that have dropped can no longer advise, so they are taken off the target.
        if (!WaitFor(shared.bareAdvised, kClients - shared.dropped.load(), std::chrono::seconds(60)))
            throw std::runtime_error("the clients did not advise the bare source");
        const int marks = std::min(shared.marks.load(), kMaxMarks);
        // Read after the clients have advised, so the cost of connecting them to the bare source
        // is not charged to it.
        const double bareCpuBefore = CpuSeconds();
        const std::int64_t bareStart = NowNs();
        shared.windowStart[1] = bareStart;
        shared.windowEnd[1] = bareStart + (shared.windowEnd[0] - start);
        for (int m = 0; m < marks; ++m) {
            // Replays each mark at its old distance from the window's start: a document that
            // arrived 1.5 s into the agent window is fired 1.5 s into this one.
            std::this_thread::sleep_until(
                std::chrono::steady_clock::time_point(std::chrono::nanoseconds(bareStart + (shared.markAt[m] - start))));
            std::u16string text = u"<AgS>";
            for (char c : std::to_string(NowNs())) text.push_back(static_cast<char16_t>(c));
            // Pads up to the recorded length. A document recorded shorter than the tag and time
            // stamp together goes out at their length, since the stamp must stay whole.
            if (text.size() < shared.markLength[m]) text.append(shared.markLength[m] - text.size(), u'x');
            bare->Fire(std::move(text));
        }
        // Waits until the anchor window has lasted as long as the agent window, quiet tail
        // included, so the two CPU rates cover equal time.
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::nanoseconds(bareStart + std::int64_t(agentWall * 1e9))));
        const double bareWall = double(NowNs() - bareStart) / 1e9;
        const double bareCpu = CpuSeconds() - bareCpuBefore;

        shared.stop = 1;
        // The child is joined before the histograms are read, so no client is still adding to
        // them, and the server stays up until the clients have left.
        const int childRc = desktops.Join(60000);
        server.Shutdown();

        std::uint64_t samples = 0, bareSamples = 0;
        const double p99 = P99(shared.lags[0], &samples);
        const double bareP99 = P99(shared.lags[1], &bareSamples);
        const double limit = kIntervalMs + 250;
        // Compares CPU rates, not totals: 0.6 CPU seconds a second against 0.2 gives 3. It is -1
        // when the bare run used no measurable CPU.
        const double ratio = bareCpu > 0 ? (agentCpu / agentWall) / (bareCpu / bareWall) : -1;
        const int dropped = shared.dropped.load() + shared.failed.load();
        std::printf("ccportal_updates result: agents=%d clients=%d changes_per_s=%d seconds=%d "
                    "documents_per_s=%.1f bytes_per_s=%.0f lag_p99_ms=%.0f lag_samples=%llu "
                    "cpu_s_per_s=%.3f bare_documents_per_s=%.1f bare_bytes_per_s=%.0f bare_lag_p99_ms=%.0f "
                    "bare_cpu_s_per_s=%.3f dropped=%d child=%d load=%.1f\n",
                    kAgents, kClients, kChangesPerSecond, seconds, double(shared.documents[0].load()) / agentWall,
                    double(shared.bytes[0].load()) / agentWall, p99, static_cast<unsigned long long>(samples),
                    agentCpu / agentWall, double(shared.documents[1].load()) / bareWall,
                    double(shared.bytes[1].load()) / bareWall, bareP99, bareCpu / bareWall, dropped, childRc, Load());
        std::printf("LAG p99_ms %.0f limit_ms %.0f\n", p99, limit);
        std::printf("RATIO cpu_vs_bare %.3f\n", ratio);
        std::printf("DROPPED %d\n", dropped);
        // Only a failed child or a run without lag samples changes the exit code. The limit, the
        // ratio and the drops are printed for the reader to judge.
        if (childRc != 0 || samples == 0) rc = 1;
        // Releases the sessions while the agents, the administrator session and the connection
        // they came from are still held.
        for (auto& session : sessions) session = nullptr;
    }
    Platform::CoRevokeClassObject(connectionCookie);
    Platform::CoRevokeClassObject(factoryCookie);
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            seconds = 5;
        } else {
            std::fprintf(stderr, "usage: ccportal_updates [--quick]\n");
            return 2;
        }
    }
    int rc = 0;
    // Held in an optional so that it can be removed explicitly after the inner scope has put the
    // environment variable back; Run has released its objects by then.
    std::optional<Testing::TempDirectory> directory(std::in_place, "kelvo-root");
    {
        Testing::ScopedEnv root("KELVO_ROOT", directory->Path().string());
        try {
            rc = Run(seconds);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ccportal_updates: %s\n", e.what());
            rc = 1;
        }
    }
    directory.reset();
    std::fflush(stdout);
    return rc;
}
