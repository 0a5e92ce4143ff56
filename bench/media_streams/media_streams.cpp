// Relayed calls per core: a call is two RTP legs relayed through the media processor (leg A's
// bridge, a jitter codec, leg B's bridge, and back), A-law on one leg and mu-law on the other,
// 20 ms packets, loaded by kelvo-rtp-tool on other processors. The same load goes through a
// bare relay of our own (recvmmsg/sendmmsg, no processing: the limit of the loop itself) and,
// when it can be had, through rtpengine's userspace path. Each server runs as a process of its
// own pinned to one processor. A call count passes when the load kept to its plan (a step
// where it fell behind says so instead), no packet is lost (beyond the codec's start and end),
// the processor's passes take at most half a slice (7.5 ms) at the 99th percentile and its
// time base never leaps, and the one-way delay stays within 100 ms at the 99th percentile.
// The runner climbs the count and ends with
//   media_streams result: calls_per_core=<n> rtpengine=<n> relay=<n> ratio_rtpengine=<r> ratio_relay=<r> p99_delay_ms=<d>
//
//   media_streams [--seconds 5] [--start 50] [--max 4000] [--server-cpu 1] [--only ours|relay|rtpengine]
//
// A step where the load tools fell behind their plan is run again (twice at most). Each step
// gives the servers' processor share; --only climbs one server and prints no result line.
//
// Everything runs in a network namespace of its own (the RTP library refuses loopback).
#include "Platform/Media/G711.h"
#include "Platform/Media/Wave.h"
#include "Testing/BareUdpRelay.h"
#include "Testing/MediaHost/MediaHost.h"
#include "Testing/TestNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr std::uint16_t kServerPorts = 20000; // legs A from here, legs B after them
constexpr std::uint16_t kPeerA = 20000;       // on the second address: what legs A send to
constexpr std::uint16_t kPeerB = 40000;       // what legs B send to
constexpr int kAllowance = 10;                // packets a stream may miss: codec start and end

std::int64_t NowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void Pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

// Servers run first-in-first-out on their processor (the load tools and the receivers too,
// below them): the machine may be shared, and what is measured is the server, not the other
// programs that happen to run on its processors.
void RealTime()
{
    sched_param p{};
    p.sched_priority = 10;
    ::sched_setscheduler(0, SCHED_FIFO, &p);
}

void RaiseFileLimit()
{
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

std::string PeerDescription(std::uint16_t port, int pt)
{
    const char* name = pt == 8 ? "PCMA/8000" : "PCMU/8000";
    return "v=0\r\no=- 1 1 IN IP4 198.18.0.2\r\ns=-\r\nc=IN IP4 198.18.0.2\r\nt=0 0\r\nm=audio " + std::to_string(port) +
           " RTP/AVP " + std::to_string(pt) + "\r\na=rtpmap:" + std::to_string(pt) + " " + name + "\r\na=ptime:20\r\n";
}

// ---------------------------------------------------------------------------------------
// Servers, each a process of its own: they say "ready" on standard output, run until their
// standard input closes, then print their own figures.

int ServeOurs(int calls, int cpu, Platform::Sync::IoPort::Path path)
{
    CMediaProcessor::instance().setSendPath(path);
    Pin(cpu);
    RealTime();
    RaiseFileLimit();
    Testing::MediaHost host;
    std::string error;
    if (!host.Start({Testing::TestNetwork::First(), kServerPorts, 60000}, error)) {
        std::fprintf(stderr, "ours: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<Testing::MediaHost::Leg>> a, b;
    for (int k = 0; k < calls; ++k)
        a.push_back(host.Offer({RTP_PAYLOAD_PCMA}, 20));
    for (int k = 0; k < calls; ++k)
        b.push_back(host.Offer({RTP_PAYLOAD_PCMU}, 20));
    std::vector<MPConnectionPair> pairs;
    for (int k = 0; k < calls; ++k) {
        if (!a[k] || !b[k] || !a[k]->Take(PeerDescription(std::uint16_t(kPeerA + 2 * k), 8)) ||
            !b[k]->Take(PeerDescription(std::uint16_t(kPeerB + 2 * k), 0))) {
            std::fprintf(stderr, "ours: call %d cannot be set up\n", k);
            return 1;
        }
        pairs.push_back({a[k]->bridge().source()->handle(), b[k]->bridge().sink()->handle()});
        pairs.push_back({b[k]->bridge().source()->handle(), a[k]->bridge().sink()->handle()});
    }
    // One command for every call: the topology applies one command a pass.
    if (!host.Connect(std::move(pairs))) {
        std::fprintf(stderr, "ours: the calls cannot be connected\n");
        return 1;
    }
    CMediaProcessor& processor = CMediaProcessor::instance();
    const auto before = processor.passDurations();
    const std::uint64_t leapsBefore = processor.tickSource().leaps();
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const std::int64_t started = NowNs();
    std::printf("ready %u %u\n", unsigned(a[0]->port()), unsigned(b[0]->port()));
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    const auto after = processor.passDurations();
    const std::uint64_t leaps = processor.tickSource().leaps() - leapsBefore;
    const double wallMs = double(NowNs() - started) / 1e6;
    rusage now{};
    ::getrusage(RUSAGE_SELF, &now);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    const double cpuMs = ms(now.ru_utime) + ms(now.ru_stime) - ms(used.ru_utime) - ms(used.ru_stime);
    host.Stop();
    // The passes' own durations (100-us steps) over the load.
    std::uint64_t passes = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
        passes += after[i] - before[i];
    double p99 = 0, longest = 0;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const std::uint64_t n = after[i] - before[i];
        if (n == 0)
            continue;
        seen += n;
        longest = double(i + 1) / 10;
        if (p99 == 0 && double(seen) >= 0.99 * double(passes))
            p99 = double(i + 1) / 10;
    }
    std::printf("passes %llu p99_ms=%.1f max_ms=%.1f leaps=%llu cpu_share=%.3f\n",
                static_cast<unsigned long long>(passes), p99, longest, static_cast<unsigned long long>(leaps),
                wallMs > 0 ? cpuMs / wallMs : 0.0);
    std::fflush(stdout);
    std::_Exit(0); // the legs' sockets and nodes go with the process
}

int ServeRelay(int calls, int cpu)
{
    Pin(cpu);
    RealTime();
    RaiseFileLimit();
    // What arrives on leg A goes out of leg B to B's peer, and the other way.
    Testing::BareRelayLegs legs;
    legs.calls = calls;
    legs.legAddress = Testing::TestNetwork::First();
    legs.firstLegPort = kServerPorts;
    legs.peerAddress = Testing::TestNetwork::Second();
    legs.fromSideAPort = kPeerB;
    legs.fromSideBPort = kPeerA;
    Testing::BareUdpRelay relay;
    if (!relay.Bind(legs))
        return 1;
    std::printf("ready %u %u\n", unsigned(kServerPorts), unsigned(kServerPorts + 2 * calls));
    std::fflush(stdout);
    const std::int64_t started = NowNs();
    ::fcntl(0, F_SETFL, O_NONBLOCK);
    relay.RunUntilInputCloses();
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const double ms = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 +
                      double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
    std::printf("relay cpu_ms=%.0f wall_ms=%.0f\n", ms, double(NowNs() - started) / 1e6);
    std::fflush(stdout);
    std::_Exit(0);
}

// ---------------------------------------------------------------------------------------
// The runner.

struct Server {
    pid_t pid = -1;
    FILE* out = nullptr;
    int in = -1;
    std::uint16_t portA = 0, portB = 0;
};

bool StartServer(const std::string& self, const std::vector<std::string>& args, Server& s)
{
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&s.pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (rc != 0)
        return false;
    s.in = toChild[1];
    s.out = ::fdopen(fromChild[0], "r");
    char line[256];
    unsigned a = 0, b = 0;
    if (std::fgets(line, sizeof line, s.out) == nullptr || std::sscanf(line, "ready %u %u", &a, &b) != 2)
        return false;
    s.portA = std::uint16_t(a);
    s.portB = std::uint16_t(b);
    return true;
}

// Ends the server (by closing its input, then by its process id) and gives its last words.
std::string StopServer(Server& s)
{
    ::close(s.in);
    std::string words;
    char line[256];
    while (s.out != nullptr && std::fgets(line, sizeof line, s.out) != nullptr)
        words += line;
    int status = 0;
    if (::waitpid(s.pid, &status, WNOHANG) == 0) {
        ::kill(s.pid, SIGKILL);
        ::waitpid(s.pid, &status, 0);
    }
    if (s.out != nullptr)
        std::fclose(s.out);
    return words;
}

// The peers' side: 2n sockets on the second address receiving what the legs send.
struct Receivers {
    std::vector<int> fds;
    std::vector<std::atomic<std::uint32_t>> counts;
    std::vector<std::int64_t> delays; // ns, first loud packet after each click
    std::mutex delayLock;
    std::atomic<bool> stop{false};
    // When the tools' plans start (what legs A and legs B are sent).
    std::atomic<std::int64_t> originA{0};
    std::atomic<std::int64_t> originB{0};
    explicit Receivers(std::size_t n) : fds(n, -1), counts(n) {}
};

bool Loud(const std::uint8_t* payload, std::size_t size, int pt)
{
    for (std::size_t i = 0; i < size; ++i) {
        const int v = pt == 8 ? Platform::Media::AlawToLinear(payload[i]) : Platform::Media::UlawToLinear(payload[i]);
        if (std::abs(v) > 4000)
            return true;
    }
    return false;
}

void Receive(Receivers& r, int epoll, int cpu, std::size_t calls)
{
    Pin(cpu);
    sched_param fifo{};
    fifo.sched_priority = 5;
    ::pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);
    std::vector<std::int64_t> lastClick(r.fds.size(), -1);
    std::vector<std::int64_t> mine;
    constexpr int kBatch = 32;
    std::uint8_t buffers[kBatch][256];
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];
    epoll_event events[256];
    while (!r.stop.load()) {
        const int n = ::epoll_wait(epoll, events, 256, 100);
        for (int e = 0; e < n; ++e) {
            const std::size_t i = events[e].data.u64;
            for (;;) {
                for (int m = 0; m < kBatch; ++m) {
                    iov[m] = {buffers[m], sizeof buffers[m]};
                    msgs[m] = {};
                    msgs[m].msg_hdr.msg_iov = &iov[m];
                    msgs[m].msg_hdr.msg_iovlen = 1;
                }
                const int got = ::recvmmsg(r.fds[i], msgs, kBatch, MSG_DONTWAIT, nullptr);
                if (got <= 0)
                    break;
                const std::int64_t now = NowNs();
                r.counts[i].fetch_add(std::uint32_t(got), std::memory_order_relaxed);
                // Peers of legs A hear what was sent into legs B, and the other way.
                const std::int64_t origin = i < calls ? r.originB : r.originA;
                if (origin == 0)
                    continue;
                // A click may arrive a little before its second by the other tool's clock.
                const std::int64_t click = (now - origin + 20000000) / 1000000000;
                if (click <= lastClick[i])
                    continue;
                for (int m = 0; m < got; ++m) {
                    if (msgs[m].msg_len <= 12)
                        continue;
                    const int pt = buffers[m][1] & 0x7F;
                    if (Loud(buffers[m] + 12, msgs[m].msg_len - 12, pt)) {
                        lastClick[i] = click;
                        mine.push_back(std::max<std::int64_t>(0, now - origin - click * 1000000000));
                        break;
                    }
                }
            }
        }
    }
    std::lock_guard<std::mutex> g(r.delayLock);
    r.delays.insert(r.delays.end(), mine.begin(), mine.end());
}

struct Step {
    bool passed = false;
    bool loadBehind = false; // failed only because the load tools fell behind their plan
    double p99DelayMs = 0;
    std::string why;
};

// One load of n calls through the server started with args; seconds of audio each way.
// A server under load: the ports of its legs A and B on the first address, and how to stop it
// (its last words).
struct Setup {
    std::string why; // empty when it runs
    std::vector<std::uint16_t> a, b;
    std::function<std::string()> stop;
};
using Starter = std::function<Setup(int calls)>;

// One of our own servers, a process of this program.
Setup StartOwn(const std::string& self, const std::vector<std::string>& args, int calls)
{
    Setup setup;
    auto server = std::make_shared<Server>();
    const bool started = StartServer(self, args, *server);
    setup.stop = [server] { return StopServer(*server); };
    if (!started) {
        setup.why = "server did not start";
        return setup;
    }
    for (int k = 0; k < calls; ++k) {
        setup.a.push_back(std::uint16_t(server->portA + 2 * k));
        setup.b.push_back(std::uint16_t(server->portB + 2 * k));
    }
    return setup;
}

// rtpengine, userspace only (no kernel table), one worker thread pinned to the server's
// processor (first-in-first-out, as ours), transcoding A-law to mu-law; calls set up over its ng protocol. Asymmetric: the
// load comes from other ports than the ones the peers' descriptions name, as with ours.
class Rtpengine {
public:
    static std::string Program()
    {
        for (const char* p : {"/usr/bin/rtpengine", "/usr/sbin/rtpengine"})
            if (::access(p, X_OK) == 0)
                return p;
        return {};
    }

    Setup Start(int calls, int cpu)
    {
        Setup setup;
        setup.stop = [this] { return Stop(); };
        const std::string program = Program();
        const std::string cpuText = std::to_string(cpu);
        std::vector<std::string> args = {"taskset", "-c", cpuText, "chrt", "-f", "10", program, "--foreground", "--log-stderr",
                                         "--log-level=2", "--table=-1", "--interface=198.18.0.1",
                                         "--listen-ng=127.0.0.1:22222", "--port-min=20000", "--port-max=60000",
                                         "--num-threads=1", "--media-num-threads=1"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawnp(&pid_, "taskset", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            setup.why = "rtpengine did not start";
            return setup;
        }
        // Bound to loopback: a socket bound on first send takes a port of every address, and
        // could take one the peers are about to bind.
        ng_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(ng_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        timeval patience{0, 200000};
        ::setsockopt(ng_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        bool up = false;
        for (int i = 0; i < 50 && !up; ++i)
            up = Command("d7:command4:pinge").find("pong") != std::string::npos;
        if (!up) {
            setup.why = "rtpengine does not answer";
            return setup;
        }
        for (int k = 0; k < calls; ++k) {
            const std::string id = "call" + std::to_string(k);
            const std::string offer = Bencode({{"command", "offer"}, {"call-id", id}, {"from-tag", "a" + id},
                                               {"sdp", PeerDescription(std::uint16_t(kPeerA + 2 * k), 8)}},
                                              "5:codecd9:transcodel4:PCMUee5:flagsl10:asymmetrice");
            const std::uint16_t b = MediaPort(Command(offer));
            const std::string answer = Bencode({{"command", "answer"}, {"call-id", id}, {"from-tag", "a" + id},
                                                {"to-tag", "b" + id}, {"sdp", PeerDescription(std::uint16_t(kPeerB + 2 * k), 0)}},
                                               "5:flagsl10:asymmetrice");
            const std::uint16_t a = MediaPort(Command(answer));
            if (a == 0 || b == 0) {
                setup.why = "rtpengine refused call " + std::to_string(k);
                return setup;
            }
            setup.a.push_back(a);
            setup.b.push_back(b);
        }
        loadStartedNs_ = NowNs();
        loadStartedCpuMs_ = CpuMs();
        return setup;
    }

    // Its processor time over the load, as our servers give theirs.
    std::string Stop()
    {
        std::string words;
        if (pid_ > 0 && loadStartedNs_ != 0) {
            char line[128];
            std::snprintf(line, sizeof line, "cpu_ms=%.0f wall_ms=%.0f\n", CpuMs() - loadStartedCpuMs_,
                          double(NowNs() - loadStartedNs_) / 1e6);
            words = line;
        }
        loadStartedNs_ = 0;
        if (ng_ >= 0)
            ::close(ng_);
        ng_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        pid_ = -1;
        return words;
    }

private:
    static std::string Bencode(const std::vector<std::pair<std::string, std::string>>& items, const std::string& more)
    {
        std::string out = "d";
        for (const auto& [k, v] : items)
            out += std::to_string(k.size()) + ":" + k + std::to_string(v.size()) + ":" + v;
        return out + more + "e";
    }
    // The port of the first media line of the SDP in an answer of rtpengine.
    static std::uint16_t MediaPort(const std::string& reply)
    {
        const auto at = reply.find("m=audio ");
        return at == std::string::npos ? 0 : std::uint16_t(std::atoi(reply.c_str() + at + 8));
    }
    std::string Command(const std::string& body)
    {
        const std::string cookie = std::to_string(++cookie_);
        const std::string message = cookie + " " + body;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(22222);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(ng_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        char reply[65536];
        for (;;) {
            const ssize_t n = ::recv(ng_, reply, sizeof reply, 0);
            if (n <= 0)
                return {};
            const std::string text(reply, std::size_t(n));
            if (text.rfind(cookie + " ", 0) == 0)
                return text;
        }
    }

    // User and system time of the process and all its threads, from /proc.
    double CpuMs() const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            return 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        unsigned long long utime = 0, stime = 0;
        if (std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
            return 0;
        return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
    }

    pid_t pid_ = -1;
    int ng_ = -1;
    int cookie_ = 0;
    std::int64_t loadStartedNs_ = 0;
    double loadStartedCpuMs_ = 0;
};

Step RunLoad(const Starter& start, const std::string& tool, const std::string& wav, const char* label, int calls,
             int seconds, int firstLoadCpu, bool isOurs)
{
    Step step;
    Setup server = start(calls);
    if (!server.why.empty()) {
        step.why = server.why;
        server.stop();
        return step;
    }
    Receivers r(2 * std::size_t(calls));
    const int epolls[2] = {::epoll_create1(EPOLL_CLOEXEC), ::epoll_create1(EPOLL_CLOEXEC)};
    for (int side = 0; side < 2; ++side) {
        for (int k = 0; k < calls; ++k) {
            const std::size_t i = std::size_t(side * calls + k);
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const int size = 1 << 20;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr = Testing::TestNetwork::Second();
            at.sin_port = htons(std::uint16_t((side == 0 ? kPeerA : kPeerB) + 2 * k));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                step.why = "peer bind failed";
                server.stop();
                return step;
            }
            r.fds[i] = fd;
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = i;
            ::epoll_ctl(epolls[side], EPOLL_CTL_ADD, fd, &e);
        }
    }
    std::thread receivers[2] = {std::thread(Receive, std::ref(r), epolls[0], firstLoadCpu + 2, calls),
                                std::thread(Receive, std::ref(r), epolls[1], firstLoadCpu + 3, calls)};
    // The load: kelvo-rtp-tool, A-law into legs A and mu-law into legs B, on other processors,
    // two tools a side (one sending thread each).
    const int cpus = int(std::thread::hardware_concurrency());
    auto command = [&](int cpu, std::vector<std::uint16_t> ports, int pt, int half) {
        const std::string targets = wav + (pt == 8 ? ".a" : ".b") + std::to_string(half);
        std::ofstream out(targets);
        for (std::uint16_t port : ports)
            out << "198.18.0.1:" << port << "\n";
        return "taskset -c " + std::to_string(cpu % cpus) + " chrt -f 5 " + tool + " send --targets " + targets +
               " --from 198.18.0.2 --wav " + wav + " --pt " + std::to_string(pt) + " --streams " +
               std::to_string(ports.size());
    };
    auto halfOf = [](const std::vector<std::uint16_t>& ports, int half) {
        const std::size_t middle = ports.size() / 2;
        return half == 0 ? std::vector<std::uint16_t>(ports.begin(), ports.begin() + std::ptrdiff_t(middle))
                         : std::vector<std::uint16_t>(ports.begin() + std::ptrdiff_t(middle), ports.end());
    };
    // Sides A, A, B, B; the second tool of each side on the processors after the receivers'.
    FILE* senders[4] = {::popen(command(firstLoadCpu, halfOf(server.a, 0), 8, 0).c_str(), "r"),
                        ::popen(command(firstLoadCpu + 4, halfOf(server.a, 1), 8, 1).c_str(), "r"),
                        ::popen(command(firstLoadCpu + 1, halfOf(server.b, 0), 0, 0).c_str(), "r"),
                        ::popen(command(firstLoadCpu + 5, halfOf(server.b, 1), 0, 1).c_str(), "r")};
    long long starts[4] = {0, 0, 0, 0};
    for (int s = 0; s < 4; ++s)
        if (senders[s] == nullptr || std::fscanf(senders[s], "start %lld", &starts[s]) != 1)
            step.why = "the load did not start";
    // A click counts from the earlier of the side's two tools (they start within a few ms).
    r.originA.store(std::min(starts[0], starts[1]));
    r.originB.store(std::min(starts[2], starts[3]));
    int toolFailures = 0;
    double toolLate = 0;
    for (FILE* s : senders) {
        double p99 = 0, most = 0;
        if (s != nullptr && std::fscanf(s, " late p99_ms=%lf max_ms=%lf", &p99, &most) == 2)
            toolLate = std::max(toolLate, p99);
        if (s != nullptr && ::pclose(s) != 0)
            ++toolFailures;
    }
    // What is still in flight arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    r.stop.store(true);
    for (auto& t : receivers)
        t.join();
    const std::string words = server.stop();
    for (int fd : r.fds)
        ::close(fd);
    for (int e : epolls)
        ::close(e);
    if (toolFailures != 0 && step.why.empty())
        step.why = "the load tool failed";

    // Every stream: what its peer was sent, less the allowance.
    const std::int64_t sent = std::int64_t(seconds) * 50;
    std::int64_t worst = 0;
    for (auto& c : r.counts)
        worst = std::max(worst, sent - std::int64_t(c.load()));
    std::sort(r.delays.begin(), r.delays.end());
    step.p99DelayMs = r.delays.empty() ? 1e9 : double(r.delays[std::size_t(0.99 * double(r.delays.size() - 1))]) / 1e6;
    const double p50DelayMs = r.delays.empty() ? 1e9 : double(r.delays[r.delays.size() / 2]) / 1e6;
    double pass99 = 0, passMax = 0, cpuShare = 0;
    unsigned long long leaps = 0;
    if (isOurs) {
        unsigned long long passes = 0;
        const char* at = std::strstr(words.c_str(), "passes");
        if (at == nullptr || std::sscanf(at, "passes %llu p99_ms=%lf max_ms=%lf leaps=%llu cpu_share=%lf", &passes, &pass99,
                                         &passMax, &leaps, &cpuShare) != 5)
            step.why = "no pass figures from the server";
    }
    std::printf("  %-8s calls=%-5d worst_missing=%lld p50_delay_ms=%.1f p99_delay_ms=%.1f load_late_p99_ms=%.1f", label,
                calls, static_cast<long long>(worst), p50DelayMs, step.p99DelayMs, toolLate);
    if (isOurs)
        std::printf(" pass_p99_ms=%.1f pass_max_ms=%.1f leaps=%llu cpu_share=%.3f", pass99, passMax, leaps, cpuShare);
    double relayCpu = 0, relayWall = 0;
    if (const char* at = std::strstr(words.c_str(), "cpu_ms="); at != nullptr &&
        std::sscanf(at, "cpu_ms=%lf wall_ms=%lf", &relayCpu, &relayWall) == 2 && relayWall > 0)
        std::printf(" cpu_share=%.3f", relayCpu / relayWall);
    std::printf("\n");
    std::fflush(stdout);
    if (step.why.empty()) {
        if (toolLate > 10) {
            step.why = "the load fell behind its plan (the machine, not the server)";
            step.loadBehind = true;
        }
        else if (worst > kAllowance)
            step.why = "packets lost";
        else if (step.p99DelayMs > 100)
            step.why = "delay";
        else if (isOurs && pass99 > 7.5)
            step.why = "passes too long";
        else if (isOurs && leaps > 0)
            step.why = "the time base leapt";
    }
    step.passed = step.why.empty();
    return step;
}

// The highest call count that passes: doubling from start, then halving the gap.
// A step the load tools could not keep to their plan says nothing of the server: it is run
// again, twice at most.
int Climb(const std::function<Step(int)>& once, int start, int max, double& delayAtBest)
{
    auto run = [&once](int n) {
        Step s = once(n);
        for (int again = 0; again < 2 && s.loadBehind; ++again) {
            std::printf("  (%d calls: %s; again)\n", n, s.why.c_str());
            s = once(n);
        }
        return s;
    };
    int good = 0, bad = max + 1;
    int n = start;
    while (n <= max) {
        const Step s = run(n);
        if (!s.passed) {
            std::printf("  (%d calls: %s)\n", n, s.why.c_str());
            bad = n;
            break;
        }
        good = n;
        delayAtBest = s.p99DelayMs;
        n *= 2;
    }
    if (good == 0)
        return 0;
    while (bad - good > std::max(8, good / 10)) {
        const int mid = (good + bad) / 2;
        const Step s = run(mid);
        if (s.passed) {
            good = mid;
            delayAtBest = s.p99DelayMs;
        } else {
            std::printf("  (%d calls: %s)\n", mid, s.why.c_str());
            bad = mid;
        }
    }
    return good;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "serve-ours") == 0)
        return ServeOurs(std::atoi(argv[2]), std::atoi(argv[3]),
                         std::strcmp(argv[4], "epoll") == 0 ? Platform::Sync::IoPort::Path::Epoll
                                                            : Platform::Sync::IoPort::Path::Uring);
    if (argc >= 4 && std::strcmp(argv[1], "serve-relay") == 0)
        return ServeRelay(std::atoi(argv[2]), std::atoi(argv[3]));

    int seconds = 5, start = 50, max = 4000, serverCpu = 1;
    std::string only; // ours, relay or rtpengine: that server alone (no result line)
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--only")
            only = argv[i + 1];
        else if (name == "--seconds")
            seconds = value;
        else if (name == "--start")
            start = value;
        else if (name == "--max")
            max = value;
        else if (name == "--server-cpu")
            serverCpu = value;
    }
    if (!only.empty() && only != "ours" && only != "relay" && only != "rtpengine") {
        std::fprintf(stderr, "media_streams: --only takes ours, relay or rtpengine\n");
        return 1;
    }
    // rtpengine, when missing, is installed (a Debian package) while the host's network is
    // still this process's: the namespace below has none.
    if ((only.empty() || only == "rtpengine") && Rtpengine::Program().empty()) {
        std::printf("installing rtpengine-daemon\n");
        std::fflush(stdout);
        if (std::system("DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends rtpengine-daemon "
                        ">/dev/null") != 0 ||
            Rtpengine::Program().empty()) {
            std::fprintf(stderr, "media_streams: rtpengine-daemon cannot be installed\n");
            return 1;
        }
    }
    // Before any thread: the runner and every process it starts share the namespace.
    Testing::TestNetwork network;
    RaiseFileLimit();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string tool = (std::filesystem::path(self).parent_path() / "kelvo-rtp-tool").string();
    if (!std::filesystem::exists(tool)) {
        std::fprintf(stderr, "media_streams: %s is missing\n", tool.c_str());
        return 1;
    }
    // The audio: silence with a loud 20 ms click at the start of every second.
    std::vector<std::int16_t> audio(std::size_t(seconds) * 8000, 0);
    for (std::size_t s = 0; s < audio.size(); s += 8000)
        for (std::size_t i = 0; i < 160; ++i)
            audio[s + i] = std::int16_t(16000 * std::sin(2 * M_PI * 1000 * double(i) / 8000));
    const std::string wav = (std::filesystem::temp_directory_path() / ("media_streams-" + std::to_string(::getpid()) + ".wav")).string();
    std::string error;
    if (!Platform::Media::WriteWave(wav, Platform::Media::WaveAudio::FromLinear(audio, Platform::Media::WaveEncoding::Pcm16), error)) {
        std::fprintf(stderr, "media_streams: %s\n", error.c_str());
        return 1;
    }
    double loadAvg[1] = {0};
    ::getloadavg(loadAvg, 1);
    std::printf("load average %.2f; %d s a step, server on CPU %d\n", loadAvg[0], seconds, serverCpu);
    const int loadCpu = serverCpu + 1;

    // The audio and the load's target lists go on every way out.
    auto removeAudio = [&wav] {
        std::filesystem::remove(wav);
        for (const char* side : {".a0", ".a1", ".b0", ".b1"})
            std::filesystem::remove(wav + side);
    };
    double oursDelay = 0, relayDelay = 0, engineDelay = 0, epollDelay = 0;
    int ours = 0, relay = 0, rtpengine = 0, oursEpoll = 0;
    // Ours on both ways its port sends: the ring (the result line's figures) and sendmmsg.
    auto climbOurs = [&](const char* path, double& delay) {
        std::printf("ours, path=%s:\n", path);
        return Climb(
            [&](int n) {
                return RunLoad([&](int calls) {
                    return StartOwn(self, {"serve-ours", std::to_string(calls), std::to_string(serverCpu), path}, calls);
                }, tool, wav, "ours", n, seconds, loadCpu, true);
            },
            start, max, delay);
    };
    if (only.empty() || only == "ours") {
        ours = climbOurs("uring", oursDelay);
        oursEpoll = climbOurs("epoll", epollDelay);
        std::printf("media_streams path=uring calls_per_core=%d p99_delay_ms=%.1f\n", ours, oursDelay);
        std::printf("media_streams path=epoll calls_per_core=%d p99_delay_ms=%.1f\n", oursEpoll, epollDelay);
    }
    if (only.empty() || only == "relay") {
        std::printf("bare relay:\n");
        relay = Climb(
            [&](int n) {
                return RunLoad([&](int calls) {
                    return StartOwn(self, {"serve-relay", std::to_string(calls), std::to_string(serverCpu)}, calls);
                }, tool, wav, "relay", n, seconds, loadCpu, false);
            },
            start, std::min(max * 2, 9000), relayDelay);
    }
    if (only.empty() || only == "rtpengine") {
        // rtpengine: installed before the namespace was entered, started and stopped by its pid.
        std::printf("rtpengine:\n");
        Rtpengine engine;
        rtpengine = Climb(
            [&](int n) {
                return RunLoad([&](int calls) { return engine.Start(calls, serverCpu); }, tool, wav, "rtpengine", n,
                               seconds, loadCpu, false);
            },
            start, max, engineDelay);
    }
    removeAudio();
    ::getloadavg(loadAvg, 1);
    std::printf("load average after %.2f\n", loadAvg[0]);
    if (!only.empty())
        return 0;
    std::printf("media_streams result: calls_per_core=%d rtpengine=%d relay=%d ratio_rtpengine=%.2f ratio_relay=%.2f "
                "p99_delay_ms=%.1f\n",
                ours, rtpengine, relay, rtpengine > 0 ? double(ours) / rtpengine : 0.0,
                relay > 0 ? double(ours) / relay : 0.0, oursDelay);
    return 0;
}
