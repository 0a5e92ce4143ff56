// deskgate_events [--quick]: call events as the desktop gateway forwards them to desktops in
// a second process over loopback, against the same calls to LineGate clients in process.
//
// This process holds the scenario's virtual PBX with 400 users in pairs (each with a line
// it calls from and a line it is called on), the user locator in memory, LineGate and the
// gateway with its main engine. The 200 called users are desktops in a process forked
// before any thread starts: each signs on with the scripted package as its user, takes the
// line access manager, connects and advises. Calls go from each pair's caller to its
// callee's called line at 50 per second for 20 s, each ended five calls later. Rounds
// alternate, anchor first, three of each: in an anchor round the 200 called users are
// LineGate clients in this process instead (as bench/linegate_delivery has them).
//
// Latency runs from placing the call, where the virtual PBX reports it, to the receipt of
// "OnCallAdded" (both processes read the same monotonic clock). A call is lost when its
// callee's desktop did not hear it both added and removed.
#include "Components/DeskGate/RemoteObject.h"
#include "Components/CallAssistant/LineGate/LineGateClient.h"
#include "Components/CallAssistant/LineGate/LineGateManager.h"
#include "Components/CallAssistant/LineGate/tests/LineGateTestSupport.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteAccessor.h"
#include "Components/ClientServer/RemoteLink/RemoteServer.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/DeskGate/DeskGateControl.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/AccountSource.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/DeskGateClient.h"
#include "Testing/DeskGateStandIn/DeskGateStandIn.h"
#include "Testing/ScriptedSecurityPackage.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace KELvo;
using namespace KELvo::LineGate;
using KELvo::LineGate::Tests::Line;
using KELvo::LineGate::Tests::RunningStarter;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::S_OK;
using Clock = std::chrono::steady_clock;
namespace Reg = Platform::Registry;

namespace {

constexpr int kMaxDesktops = 200;
constexpr int kRate = 50;
constexpr int kMaxCalls = kRate * 20 + 16;
constexpr int kReaders = 8;
constexpr std::size_t kIdLength = 40;

// What both processes see: the parent writes each call's hub and placing time, the desktops
// what they heard of it.
struct Shared {
    char hub[kMaxCalls][kIdLength];
    std::atomic<std::int64_t> placed[kMaxCalls];
    std::atomic<std::int64_t> addedAt[kMaxCalls];
    std::atomic<int> removed[kMaxCalls];
    std::atomic<std::int64_t> events;
    std::atomic<std::int64_t> desktopCpuNs;
    std::atomic<int> closed;
};
Shared* shared = nullptr;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t CpuNs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<std::int64_t>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
            u.ru_stime.tv_usec) *
           1000;
}

std::string Logon(int user)
{
    return "CORP\\user" + std::to_string(user);
}
std::string SidOf(int user)
{
    return "S-1-5-21-9-9-9-" + std::to_string(1000 + user);
}

void Check(HRESULT hr, const char* what)
{
    if (Platform::FAILED(hr)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s failed: 0x%08X", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// ---- the desktops' process ----------------------------------------------------------------

struct Desktop {
    std::unique_ptr<Testing::DeskGateClient> client;
    std::vector<std::uint8_t> pending;
    std::vector<std::pair<std::string, std::int64_t>> added;
    std::vector<std::string> removed;
    std::int64_t events = 0;
};

void SetUpDesktop(Desktop& d, std::uint16_t port, int user)
{
    d.client = std::make_unique<Testing::DeskGateClient>(port, "user " + Logon(user) + " " + SidOf(user));
    const std::uint32_t manager = d.client->Take(u"{C20BBFD2-D830-4FE9-A79F-06460E31CDC0}");
    if (!manager) throw std::runtime_error("no line access manager");
    Platform::SafeArray args(Platform::VT_BSTR, 4, 0);
    const std::string texts[] = {Logon(user), "NOWHERE", "131102", "7536643"};
    for (Platform::LONG i = 0; i < 4; ++i) args.Put({i}, Platform::Variant(Bstr::FromUtf8(texts[i])));
    const auto connected = d.client->Invoke(manager, u"Connect", Platform::Variant::FromArray(std::move(args)));
    Check(connected.hr, "Connect");
    const std::uint32_t gate = Testing::DeskGateClient::ObjectId(connected.value);
    Check(d.client->Advise(gate), "Advise");
    d.client->TakeEvents();
}

void Take(Desktop& d, const RemoteLink::MessageHeader& header, std::span<const std::uint8_t> body)
{
    if (header.kind != RemoteLink::MK_Event) return;
    const std::int64_t at = NowNs();
    ++d.events;
    shared->events.fetch_add(1);
    RemoteLink::BodyReader in(body);
    const std::u16string name = in.TerminatedString();
    if (name != u"OnCallAdded" && name != u"OnCallRemoved") return;
    RemoteLink::CClientTable table;
    Platform::Variant v;
    RemoteLink::ReadValue(in, table, &v);
    if (v.Type() != Platform::VT_BSTR) return;
    if (name == u"OnCallAdded")
        d.added.emplace_back(v.Str().Utf8(), at);
    else
        d.removed.push_back(v.Str().Utf8());
}

void Read(std::vector<Desktop*> mine, std::atomic<bool>& stop)
{
    std::vector<pollfd> fds;
    for (Desktop* d : mine) fds.push_back({d->client->Connection().Socket(), POLLIN, 0});
    std::vector<std::uint8_t> buf(1 << 16);
    while (!stop.load()) {
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Desktop& d = *mine[k];
            const ssize_t n = ::recv(fds[k].fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                fds[k].fd = -1;
                shared->closed.fetch_add(1);
                continue;
            }
            d.pending.insert(d.pending.end(), buf.begin(), buf.begin() + n);
            const std::size_t head = RemoteLink::HeaderSize(RemoteLink::kServerVersion);
            std::size_t off = 0;
            while (d.pending.size() - off >= head) {
                const RemoteLink::MessageHeader h = RemoteLink::DecodeHeader(d.pending.data() + off, head);
                if (d.pending.size() - off < head + h.bodyLength) break;
                Take(d, h, std::span<const std::uint8_t>(d.pending.data() + off + head, h.bodyLength));
                off += head + h.bodyLength;
            }
            d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<long>(off));
        }
    }
}

// One round per 'g' (the desktops count and the port follow): set up, 'r', read until 's',
// then what they heard goes to the shared memory and 'd' answers. 'q' ends the process.
int RunDesktops(int commands, int answers)
{
    for (;;) {
        char command = 0;
        if (::read(commands, &command, 1) != 1 || command == 'q') return 0;
        int count = 0;
        std::uint16_t port = 0;
        if (::read(commands, &count, sizeof count) != sizeof count || ::read(commands, &port, sizeof port) != sizeof port)
            return 1;
        const std::int64_t cpu0 = CpuNs();
        std::vector<Desktop> desktops(static_cast<std::size_t>(count));
        int at = 0;
        try {
            for (int i = 0; i < count; ++i) {
                at = i;
                SetUpDesktop(desktops[static_cast<std::size_t>(i)], port, 2 * i + 1);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "desktop %d set-up: %s\n", at, e.what());
            (void)!::write(answers, "x", 1);
            return 1;
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int t = 0; t < kReaders; ++t) {
            std::vector<Desktop*> mine;
            for (int i = t; i < count; i += kReaders) mine.push_back(&desktops[static_cast<std::size_t>(i)]);
            readers.emplace_back([&, mine] { Read(mine, stop); });
        }
        (void)!::write(answers, "r", 1);
        char c = 0;
        (void)!::read(commands, &c, 1);
        stop = true;
        for (auto& r : readers) r.join();
        // Each call by its hub id, as the parent wrote it.
        std::unordered_map<std::string, int> calls;
        for (int k = 0; k < kMaxCalls && shared->placed[k].load() != 0; ++k)
            calls.emplace(std::string(shared->hub[k], strnlen(shared->hub[k], kIdLength)), k);
        for (const Desktop& d : desktops) {
            for (const auto& [id, at] : d.added)
                if (auto it = calls.find(id); it != calls.end() && shared->addedAt[it->second].load() == 0)
                    shared->addedAt[it->second].store(at);
            for (const auto& id : d.removed)
                if (auto it = calls.find(id); it != calls.end()) shared->removed[it->second].store(1);
        }
        desktops.clear();
        shared->desktopCpuNs.store(CpuNs() - cpu0);
        (void)!::write(answers, "d", 1);
    }
}

// ---- the server side ----------------------------------------------------------------------

// The desktops' directory accounts: CORP\userN.
class CorpAccounts final : public Platform::Security::IAccountSource {
public:
    explicit CorpAccounts(int users)
    {
        for (int i = 0; i < users; ++i)
            accounts_.push_back({"user" + std::to_string(i), "CORP", Platform::Security::SidType::User,
                                 Platform::Security::Sid::Parse(SidOf(i))});
    }
    std::optional<Platform::Security::Account> FindName(std::string_view domain, std::string_view name) override
    {
        for (const auto& a : accounts_)
            if (a.name == name && (domain.empty() || domain == a.domain)) return a;
        return std::nullopt;
    }
    std::optional<Platform::Security::Account> FindSid(const Platform::Security::Sid& sid) override
    {
        for (const auto& a : accounts_)
            if (a.sid == sid) return a;
        return std::nullopt;
    }

private:
    std::vector<Platform::Security::Account> accounts_;
};

HRESULT CreateScriptedEngine(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    auto engine = RemoteLink::CCAFacadeEngine::Make();
    auto& server = static_cast<RemoteLink::CRemoteAccessor*>(engine->Accessor())->Server();
    server.package = Testing::ScriptedSecurityPackage::kName;
    return engine->QueryInterface(riid, ppv);
}

HRESULT CreateLineGateManager(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return CLineGateManager::Make()->QueryInterface(riid, ppv);
}

// A TCP port of loopback nobody listens on now.
std::uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
}

struct User {
    std::u16string logon, calledAddress;
    ComPtr<CVirtualLine> ownLine, calledLine;
};

// Counts what an in-process client hears, as the desktops do.
class CCountingDesk final
    : public Platform::ComObject<CCountingDesk, ISwitchboardClientLinesSink, ISwitchboardClientCallSink,
                                 ISwitchboardClientUserSink> {
public:
    HRESULT OnLineAdded(const Bstr&, const ClientLineInfo*) override { return Count(); }
    HRESULT OnLineRemoved(const Bstr&) override { return Count(); }
    HRESULT OnAllLinesRemoved() override { return Count(); }
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL) override { return Count(); }
    HRESULT OnCallAdded(const Bstr& call) override
    {
        const std::int64_t at = NowNs();
        {
            std::lock_guard g(lock);
            added.emplace(call.Utf8(), at);
        }
        return Count();
    }
    HRESULT OnCallRemoved(const Bstr& call) override
    {
        {
            std::lock_guard g(lock);
            removed.emplace(call.Utf8(), 1);
        }
        return Count();
    }
    HRESULT OnAllCallsRemoved() override { return Count(); }
    HRESULT OnPartyAdded(const Bstr&, const ClientPartyInfo*) override { return Count(); }
    HRESULT OnPartyRemoved(const Bstr&, const Bstr&) override { return Count(); }
    HRESULT OnAllPartiesRemoved(const Bstr&) override { return Count(); }
    HRESULT OnPartyInfoChanged(const Bstr&, const ClientPartyInfo*) override { return Count(); }
    HRESULT OnUserInfoChanged(const Bstr&, const LineGateUserInfo*) override { return Count(); }

    static inline std::mutex lock;
    static inline std::unordered_map<std::string, std::int64_t> added;
    static inline std::unordered_map<std::string, int> removed;
    static inline std::atomic<std::int64_t> events{0};

private:
    HRESULT Count()
    {
        ++events;
        return S_OK;
    }
};

struct RoundResult {
    double seconds = 0, cpu = 0;
    long calls = 0, lost = 0;
    std::int64_t events = 0;
    std::vector<double> latenciesMs;
};

// The calls of a round: caller 2k calls callee 2k+1, round robin over the pairs.
std::vector<std::string> PlaceCalls(std::vector<User>& users, int pairs, int seconds)
{
    std::vector<std::string> hubs;
    const auto start = Clock::now();
    const auto period = std::chrono::nanoseconds(1000000000LL / kRate);
    const long total = static_cast<long>(kRate) * seconds;
    std::vector<std::pair<ComPtr<ISwitchboardCall>, CVirtualLine*>> toEnd;
    auto end = [](std::pair<ComPtr<ISwitchboardCall>, CVirtualLine*>& c) {
        c.first->Disconnect(CCR_DISCONNECT_NORMAL);
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t n = 0;
        if (Platform::FAILED(c.second->get_Calls(calls.Put())) || !calls || Platform::FAILED(calls->get_Count(&n))) return;
        for (std::int32_t k = n - 1; k >= 0; --k) {
            ComPtr<ISwitchboardCall> leg;
            if (Platform::SUCCEEDED(calls->get_Item(k, leg.Put())) && leg) leg->Disconnect(CCR_DISCONNECT_NORMAL);
        }
    };
    for (long i = 0; i < total && i < kMaxCalls; ++i) {
        std::this_thread::sleep_until(start + period * i);
        User& caller = users[static_cast<std::size_t>(i % pairs) * 2];
        User& callee = users[static_cast<std::size_t>(i % pairs) * 2 + 1];
        const std::int64_t at = NowNs();
        ComPtr<ISwitchboardCall> call;
        if (caller.ownLine->PlaceCall(Bstr(callee.calledAddress), nullptr, call.Put()) != S_OK || !call) {
            hubs.emplace_back();
            continue;
        }
        ComPtr<ISwitchboardCallHub> hub;
        Bstr hubID;
        if (Platform::SUCCEEDED(call->get_CallHub(hub.Put())) && hub) hub->get_Guid(&hubID);
        const std::string id = hubID.Utf8();
        const std::size_t k = hubs.size();
        std::memset(shared->hub[k], 0, kIdLength);
        std::memcpy(shared->hub[k], id.data(), std::min(id.size(), kIdLength - 1));
        shared->placed[k].store(at);
        hubs.push_back(id);
        toEnd.emplace_back(call, callee.calledLine.Get());
        if (toEnd.size() > 5) {
            end(toEnd.front());
            toEnd.erase(toEnd.begin());
        }
    }
    for (auto& c : toEnd) end(c);
    return hubs;
}

// Waits until the count stops growing for half a second.
template <class F>
void Drain(F&& count)
{
    for (std::int64_t last = -1; last != count();) {
        last = count();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void ResetShared()
{
    for (int k = 0; k < kMaxCalls; ++k) {
        shared->placed[k].store(0);
        shared->addedAt[k].store(0);
        shared->removed[k].store(0);
        std::memset(shared->hub[k], 0, kIdLength);
    }
    shared->events.store(0);
    shared->desktopCpuNs.store(0);
}

RoundResult GatewayRound(std::vector<User>& users, int desktops, int seconds, std::uint16_t port, int commands, int answers)
{
    ResetShared();
    const char go = 'g';
    (void)!::write(commands, &go, 1);
    (void)!::write(commands, &desktops, sizeof desktops);
    (void)!::write(commands, &port, sizeof port);
    char ready = 0;
    if (::read(answers, &ready, 1) != 1 || ready != 'r') throw std::runtime_error("the desktops did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shared->events.store(0);
    const std::int64_t cpu0 = CpuNs();
    const auto start = Clock::now();
    const auto hubs = PlaceCalls(users, desktops, seconds);
    Drain([] { return shared->events.load(); });
    RoundResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.events = shared->events.load();
    const std::int64_t serverCpu = CpuNs() - cpu0;
    (void)!::write(commands, "s", 1);
    char done = 0;
    if (::read(answers, &done, 1) != 1 || done != 'd') throw std::runtime_error("the desktops did not report");
    r.cpu = static_cast<double>(serverCpu + shared->desktopCpuNs.load()) / 1e9;
    for (std::size_t k = 0; k < hubs.size(); ++k) {
        if (hubs[k].empty()) continue;
        ++r.calls;
        const std::int64_t added = shared->addedAt[k].load();
        if (!added || !shared->removed[k].load()) {
            ++r.lost;
            continue;
        }
        r.latenciesMs.push_back(static_cast<double>(added - shared->placed[k].load()) / 1e6);
    }
    // The desktops' connections have gone: let the gateway finish with them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return r;
}

RoundResult AnchorRound(std::vector<User>& users, int desktops, int seconds, Testing::DeskGateStandIn& gate)
{
    ResetShared();
    std::vector<ComPtr<ILineGate>> clients;
    for (int i = 0; i < desktops; ++i) {
        auto desk = CCountingDesk::Make();
        ComPtr<ILineGate> client;
        Check(gate.Connect(users[static_cast<std::size_t>(2 * i + 1)].logon.c_str(), desk->ControllingUnknown(), &client),
              "an in-process client");
        clients.push_back(client);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::lock_guard g(CCountingDesk::lock);
        CCountingDesk::added.clear();
        CCountingDesk::removed.clear();
    }
    CCountingDesk::events = 0;
    const double cpu0 = static_cast<double>(CpuNs()) / 1e9;
    const auto start = Clock::now();
    const auto hubs = PlaceCalls(users, desktops, seconds);
    Drain([] { return CCountingDesk::events.load(); });
    RoundResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = static_cast<double>(CpuNs()) / 1e9 - cpu0;
    r.events = CCountingDesk::events.load();
    {
        std::lock_guard g(CCountingDesk::lock);
        for (std::size_t k = 0; k < hubs.size(); ++k) {
            if (hubs[k].empty()) continue;
            ++r.calls;
            auto a = CCountingDesk::added.find(hubs[k]);
            if (a == CCountingDesk::added.end() || !CCountingDesk::removed.count(hubs[k])) {
                ++r.lost;
                continue;
            }
            r.latenciesMs.push_back(static_cast<double>(a->second - shared->placed[k].load()) / 1e6);
        }
    }
    clients.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return r;
}

int RunServer(bool quick, int commands, int answers)
{
    const int desktops = quick ? 50 : kMaxDesktops;
    const int seconds = quick ? 5 : 20;
    const int userCount = 2 * desktops;
    auto package = Testing::ScriptedSecurityPackage::Register();
    Platform::Security::ScopedAccountSource accounts(std::make_shared<CorpAccounts>(userCount));
    RunningStarter starter;
    SetLineGateServiceManager(&starter);
    std::vector<RoundResult> anchor, gateway;
    {
        Testing::SwitchboardScenario scenario;
        const std::uint16_t port = FreePort();
        Reg::Key key;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate"), key) != 0 ||
            key.SetDword("TCPPort", port) != 0 || key.SetDword("TCPPortJournal", FreePort()) != 0 ||
            key.SetDword("ResolveWorkstationName", 0) != 0)
            throw std::runtime_error("cannot write the gateway's settings");
        // Every desktop comes from loopback.
        Reg::Key channel;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("RemoteLink"), channel) != 0 ||
            channel.SetDword("MaxConnectionsPerAddress", 4096) != 0 || channel.SetDword("MaxConnections", 4096) != 0)
            throw std::runtime_error("cannot write the channel's settings");
        std::vector<User> users(static_cast<std::size_t>(userCount));
        auto w = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
        for (int i = 0; i < userCount; ++i) {
            User& u = users[static_cast<std::size_t>(i)];
            const std::string n = std::to_string(i);
            const std::u16string id = w("U-" + n), own = w("O" + n), called = w("C" + n);
            const std::u16string ownAddress = w(std::to_string(100000 + i));
            u.logon = w(Logon(i));
            u.calledAddress = w(std::to_string(200000 + i));
            LmUserInfo info;
            info.strUserId = Bstr(id);
            info.strSID = Bstr(id);
            info.strLogonName = Bstr(u.logon);
            info.strDialableAddress = Bstr(w(std::to_string(300000 + i)));
            scenario.Locator().AddUser(info);
            scenario.Locator().AddLine(Line(LMLK_EXTERNAL_LINE, ownAddress.c_str(), u"own", own.c_str(), id.c_str()));
            scenario.Locator().AddLine(Line(LMLK_EXTERNAL_LINE, u.calledAddress.c_str(), u"called", called.c_str(), id.c_str()));
            u.ownLine = scenario.AddLine(own, ownAddress);
            u.calledLine = scenario.AddLine(called, u.calledAddress);
        }
        scenario.Load();

        std::vector<Platform::DWORD> cookies;
        auto serve = [&](const Platform::CLSID& clsid, Platform::CreatorFn create) {
            Platform::DWORD cookie = 0;
            Check(Platform::CoRegisterClassObject(clsid, Platform::MakeClassFactory(create, Platform::FactoryKind::Normal).Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  "a class");
            cookies.push_back(cookie);
        };
        serve(CLSID_RemoteAccessor, &Platform::CreatorOf<RemoteLink::CRemoteAccessor>);
        serve(CLSID_CAFacadeEngine, &CreateScriptedEngine);
        serve(CLSID_LineGateManager, &CreateLineGateManager);
        ComPtr<IDeskGateControl> control;
        Check(DeskGate::CDeskGateControlFactory::Instance().CreateInstance(
                  nullptr, Platform::IidOf<IDeskGateControl>(), control.PutVoid()),
              "the gateway");
        Check(control->Start(), "the gateway's Start");

        Testing::DeskGateStandIn gate;
        for (int round = 0; round < 3; ++round) {
            anchor.push_back(AnchorRound(users, desktops, seconds, gate));
            gateway.push_back(GatewayRound(users, desktops, seconds, port, commands, answers));
            std::printf("round %d: anchor %ld calls %lld events %ld lost, gateway %ld calls %lld events %ld lost\n",
                        round + 1, anchor.back().calls, static_cast<long long>(anchor.back().events), anchor.back().lost,
                        gateway.back().calls, static_cast<long long>(gateway.back().events), gateway.back().lost);
            std::fflush(stdout);
        }
        (void)!::write(commands, "q", 1);
        control->Stop();
        control = nullptr;
        for (auto cookie : cookies) Platform::CoRevokeClassObject(cookie);
        for (auto& u : users) u.ownLine = u.calledLine = nullptr;
        scenario.Unload();
    }
    SetLineGateServiceManager(nullptr);

    auto sum = [](const std::vector<RoundResult>& rounds, std::vector<double>& lat, double& cpu, long& calls,
                  std::int64_t& events, double& secs, long& lost) {
        for (const auto& r : rounds) {
            lat.insert(lat.end(), r.latenciesMs.begin(), r.latenciesMs.end());
            cpu += r.cpu;
            calls += r.calls;
            events += r.events;
            secs += r.seconds;
            lost += r.lost;
        }
    };
    std::vector<double> gateLat, anchorLat;
    double gateCpu = 0, anchorCpu = 0, gateSecs = 0, anchorSecs = 0;
    long gateCalls = 0, anchorCalls = 0, gateLost = 0, anchorLost = 0;
    std::int64_t gateEvents = 0, anchorEvents = 0;
    sum(gateway, gateLat, gateCpu, gateCalls, gateEvents, gateSecs, gateLost);
    sum(anchor, anchorLat, anchorCpu, anchorCalls, anchorEvents, anchorSecs, anchorLost);
    const double p50 = Percentile(gateLat, 0.5), p99 = Percentile(gateLat, 0.99);
    const double anchorP99 = Percentile(anchorLat, 0.99);
    const double limit = std::max(20.0, 3 * anchorP99);
    // Raised: what LineGate tells its clients of the same calls, as the anchor rounds count it.
    const double raisedPerCall = anchorCalls ? static_cast<double>(anchorEvents) / static_cast<double>(anchorCalls) : 0;
    const double raised = raisedPerCall * static_cast<double>(gateCalls);
    const double delivered = raised > 0 ? static_cast<double>(gateEvents) / raised : 0;
    const double cpuPerCall = gateCalls ? gateCpu / static_cast<double>(gateCalls) : 0;
    const double anchorCpuPerCall = anchorCalls ? anchorCpu / static_cast<double>(anchorCalls) : 0;
    std::printf("desktops %d, users %d, %d calls/s for %d s per round, 3 rounds each\n", desktops, userCount, kRate, seconds);
    std::printf("gateway: %.0f events/s, p50 %.3f ms, p99 %.3f ms, cpu %.3f ms/call (both processes)\n",
                gateSecs > 0 ? static_cast<double>(gateEvents) / gateSecs : 0, p50, p99, cpuPerCall * 1000);
    std::printf("anchor: %.0f notifications/s, p50 %.3f ms, p99 %.3f ms, cpu %.3f ms/call, %ld lost\n",
                anchorSecs > 0 ? static_cast<double>(anchorEvents) / anchorSecs : 0, Percentile(anchorLat, 0.5), anchorP99,
                anchorCpuPerCall * 1000, anchorLost);
    std::printf("cpu_vs_anchor %.2f\n", anchorCpuPerCall > 0 ? cpuPerCall / anchorCpuPerCall : 0);
    std::printf("LATENCY p99_ms %.3f limit_ms %.3f\n", p99, limit);
    std::printf("RATIO delivered_vs_raised %.3f\n", delivered);
    std::printf("LOST %ld\n", gateLost + shared->closed.load());
    const bool met = gateLost + shared->closed.load() == 0 && p99 <= limit && delivered >= 0.95;
    std::printf("deskgate_events result: desktops=%d events_per_s=%.0f p50_ms=%.3f p99_ms=%.3f limit_ms=%.3f "
                "delivered_vs_raised=%.3f cpu_ms_per_call=%.3f anchor_cpu_ms_per_call=%.3f lost=%ld goals=%s\n",
                desktops, gateSecs > 0 ? static_cast<double>(gateEvents) / gateSecs : 0, p50, p99, limit, delivered,
                cpuPerCall * 1000, anchorCpuPerCall * 1000, gateLost + shared->closed.load(), met ? "met" : "missed");
    std::fflush(stdout);
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // The settings and the scenario's machine go to a state root of the run's own.
    const Testing::BenchStateRoot stateRoot("kelvo-deskgate-events");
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
        std::fprintf(stderr, "deskgate_events: %s\n", e.what());
        std::printf("deskgate_events result: failed=1\n");
        std::fflush(stdout);
        ::kill(child, SIGTERM);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(stateRoot.Path(), ignored);
    ::_exit(code);
}
