// Concurrent calls with media through the whole server, started as the run command starts it
// over a state root of its own and configured through the suite's own interfaces: the media
// service's console settings (its RTP port ranges, two phone accounts) and the configuration
// toolkit (trunk lines of the PBX, two for each call a step may hold). sipp registers the
// phones 7001 and 7002 with Digest; one sipp as 7001 places the calls to 7002, which reach
// the PBX over a trunk line each and go out over another to the registered answering sipp.
// Both sides play G.711 A-law from a capture (play_pcap_audio); the media service's
// processor relays it; each side's media address is a receiver of this program, which
// counts every packet and its arrival.
//
// Each step holds n calls: they are placed at --rate calls a second, held until every call
// of the step is up and then for --seconds more, and hung up. A step reports the calls set
// up per second, the calls held at once, the packet loss and the 99th percentile of the
// interarrival jitter (the running estimate of RFC 3550, from the packets' RTP timestamps)
// over the window in which every call is up, with that of the plain gaps (|gap - 20 ms|)
// beside it, and the CPU of the server's processes (the media service alone beside it). The
// media processor sends on its 30-ms passes, one or two 20-ms packets a pass, so the plain
// gaps of its streams are 0, 30 and 30 ms even when nothing is late: they are shown, the
// goal is held to the interarrival jitter. The media service runs pinned to one processor
// (--media-cpu), so the largest step that holds every call under 0.1% loss and 20 ms jitter
// is the calls it carries per core. Beside it, in the same run, a
// bare UDP relay of our own (one socket pair per call, no processing, on the same
// processor) carries the same load from kelvo-rtp-tool: the packets per second per core of
// each (packets over the processor time used) give the ratio. Ends with
//   whole_calls result: calls_per_core=<n> relay_ratio=<r> loss=<p> jitter_p99_ms=<j> ...
//
//   whole_calls [--quick] [--keep] [--steps 50,100,...] [--seconds 10] [--rate 50] [--media-cpu 1]
//               [--audio pcap|stream]
//
// sipp's play_pcap_audio sends each playing call's capture through a raw socket of its own,
// and every raw UDP socket of the network is handed a copy of every UDP datagram delivered
// in it: with hundreds of calls up, that delivery, charged to whichever process sent the
// datagram, is much of the media service's processor time. "--audio stream" has sipp send
// with rtp_stream from a UDP socket of each call instead, which the network delivers only
// once.
//
// The media service's threads run first-in-first-out on their processor, the phones, the
// senders and the receivers on the processors after it below them, so that other work of a
// shared machine does not enter the figures. It runs as root in a network namespace of its
// own (the RTP library refuses loopback), installs sipp (Debian package sip-tester) when
// missing, and stops only what it started, by process id.
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Components/MediaServer/msc/sip_records.h"
#include "Components/MediaServer/msc/transport_records.h"
#include "Components/MediaServer/utils/digest.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Media/Wave.h"
#include "Testing/BareUdpRelay.h"
#include "Testing/ChildProcess.h"
#include "Testing/RtpPcap.h"
#include "Testing/ServerRun/ServerAdmin.h"
#include "Testing/ServerRun/ServerRun.h"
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
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Platform::Bstr;
using Platform::ComPtr;

constexpr std::uint16_t kSipPort = 5060;     // the media service's default listener
constexpr std::uint16_t kAnswerPort = 5070;  // the answering sipp (7002's contact)
constexpr std::uint16_t kCallerPort = 5071;  // the calling sipp (7001)
constexpr std::uint16_t kReceiveA = 40000;   // the callers' media addresses: what the answerers send
constexpr std::uint16_t kReceiveB = 50000;   // the answerers' media addresses: what the callers send
// sipp's own media sockets: the callers' from 54000, the answerers' from 58000.
constexpr std::uint16_t kRelayPorts = 20000; // the bare relay's legs, on the first address
constexpr std::int64_t kPacketNs = 20000000; // 20 ms packets

// The goal a step is held to.
constexpr double kLossGoal = 0.001;
constexpr double kJitterGoalMs = 20;
constexpr int kCallsGoal = 500;
constexpr double kRatioGoal = 0.3;

std::int64_t NowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void Pin(pid_t tid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(tid, sizeof set, &set);
}

// Every thread of the process on that processor, first-in-first-out (threads it starts later
// inherit both): the machine may be shared, and what is measured is the server, not the other
// programs that happen to run on its processor.
void PinProcess(pid_t pid, int cpu)
{
    std::error_code ec;
    sched_param fifo{};
    fifo.sched_priority = 10;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const pid_t tid = pid_t(std::atol(task.path().filename().c_str()));
        Pin(tid, cpu);
        ::sched_setscheduler(tid, SCHED_FIFO, &fifo);
    }
}

void RaiseFileLimit()
{
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processor time of a process (all its threads) in seconds; 0 when it is gone.
double CpuSeconds(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // state is field 3; utime and stime are fields 14 and 15
    for (int i = 3; i <= 15 && (fields >> field); ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The datagrams the network of this program dropped for want of room in a socket's receive
// buffer so far (every process of the run shares the network).
long long UdpReceiveDrops()
{
    std::istringstream snmp(ReadFile("/proc/net/snmp"));
    std::vector<std::string> names, values;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Udp: ", 0) != 0)
            continue;
        std::istringstream fields(line.substr(5));
        std::vector<std::string>& into = names.empty() ? names : values;
        for (std::string f; fields >> f;)
            into.push_back(f);
    }
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == "RcvbufErrors")
            return std::atoll(values[i].c_str());
    return -1;
}

std::string ProgramName(pid_t pid)
{
    const std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    return fs::path(command.substr(0, command.find('\0'))).filename().string();
}

// ---------------------------------------------------------------------------------------
// Programs this runner starts: each in a process of its own, its output in a file, stopped
// by its process id. The server's state root is not in their environment, so the server's
// own list of processes never takes them in.

struct Started {
    pid_t pid = -1;
    fs::path output;
};

std::optional<Started> Spawn(const std::vector<std::string>& args, const fs::path& output)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "KELVO_ROOT=", 11) != 0)
            environment.emplace_back(*e);
    std::vector<char*> envp, argv;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    Started s{.output = output};
    const int rc = ::posix_spawnp(&s.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::nullopt;
    return s;
}

// Waits for the process to end by itself within the patience; its exit status, or -1 when
// it had to be killed.
int Wait(const Started& s, std::chrono::milliseconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    int status = 0;
    while (::waitpid(s.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(s.pid, SIGKILL);
            ::waitpid(s.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SippProgram()
{
    for (const char* p : {"/usr/bin/sipp", "/usr/local/bin/sipp"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

// A scenario of this benchmark with its placeholders filled in.
fs::path WriteScenario(const fs::path& from, const fs::path& to, const std::map<std::string, std::string>& values)
{
    std::string text = ReadFile(from);
    for (const auto& [key, value] : values)
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    std::ofstream(to) << text;
    return to;
}

// An injection file of sipp: one line a call, the receiver's port of that call.
fs::path WritePorts(const fs::path& file, std::uint16_t first, int calls)
{
    std::ofstream out(file);
    out << "SEQUENTIAL\n";
    for (int k = 0; k < calls; ++k)
        out << (first + 2 * k) << ";\n";
    return file;
}

// ---------------------------------------------------------------------------------------
// The server's configuration, through the media service's console settings and the
// configuration toolkit.

// The media service's RTP ports: every range kelvo-setup gave it widened to 10000-39999, out
// of the way of the receivers, enough for two legs of every call.
void WidenRtpPorts()
{
    namespace schema = msc::schema;
    const msc::reg_record root = msc::open_configuration_root();
    auto rtp = msc::load<schema::rtp_config_schema>(msc::node<schema::rtp_tag>(root));
    for (auto& [label, range] : rtp.rtp_port_ranges) {
        range.lower = 10000;
        range.upper = 39999;
    }
    msc::save(rtp, msc::node<schema::rtp_tag>(root));
}

// A SIP phone of the service as an administrator adds one: the number's one record, dialled by
// its number, its account's password stored as its digest only.
void AddPhone(const std::string& number, const std::string& password)
{
    (void)msc::add_sip_phone(msc::sip_phones_directory(msc::open_configuration_root()),
                             msc::new_number_phone(number, "pbx.example", password));
}

// The PBX's trunk lines, made as an administrator makes them: each a SIP trunk pool of the
// media-server provider (one channel of the media service's calls), handing its incoming
// calls to 7002; every line is one the root translator may take for the number it is given,
// so a call that came in on one goes out on another that is free. The exit code names the
// step that failed.
int StoreTrunks(int lines)
{
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    const ComPtr<KELvo::ICtkConnection>& connection = toolkit.connection;
    const ComPtr<KELvo::ICtkSwitchboardLines>& all = toolkit.lines;
    const ComPtr<KELvo::ICtkSwitchboardAddressTranslator2>& translator = toolkit.translator;
    for (int k = 0; k < lines; ++k) {
        ComPtr<KELvo::ICtkSwitchboardExternalLine> line;
        std::u16string pool = u"Trunk";
        for (const char c : std::to_string(k))
            pool.push_back(char16_t(c));
        if (all->CreateExternalLine(1, Bstr(pool), Bstr(u""), line.Put()) != Platform::S_OK || !line ||
            line->put_AttendantAddress(Bstr(u"7002")) != Platform::S_OK)
            return 3;
        if (translator->AddLine(line.Get()) != Platform::S_OK)
            return 4;
    }
    // Trunk lines have no owner, so the calls they place are checked against no account.
    if (translator->put_SecurityDescriptor(Bstr(u"")) != Platform::S_OK)
        return 5;
    if (connection->CommitTransaction() != Platform::S_OK)
        return 6;
    return 0;
}

// ---------------------------------------------------------------------------------------
// The receivers: a socket for every call's side on the second address (its RTCP port bound
// too, and ignored), every packet's arrival and RTP sequence number kept.

struct Stream {
    std::vector<std::int64_t> arrivals;
    std::vector<std::uint16_t> sequence;
    std::vector<std::uint32_t> timestamps;
};

class Receivers {
public:
    Receivers(int calls, int cpu) : streams_(2 * std::size_t(calls))
    {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < 2 * streams_.size(); ++i) {
            const std::size_t stream = i / 2;
            const std::uint16_t base = stream < std::size_t(calls) ? kReceiveA : kReceiveB;
            const std::size_t k = stream % std::size_t(calls);
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const int size = 1 << 18;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr = Testing::TestNetwork::Second();
            at.sin_port = htons(std::uint16_t(base + 2 * k + i % 2));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                std::perror("whole_calls: receiver bind");
                std::exit(1);
            }
            fds_.push_back(fd);
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = i;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
        }
        for (auto& s : streams_) {
            s.arrivals.reserve(4096);
            s.sequence.reserve(4096);
            s.timestamps.reserve(4096);
        }
        thread_ = std::thread([this, cpu] { Run(cpu); });
    }
    ~Receivers()
    {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            ::close(fd);
        ::close(epoll_);
    }
    Receivers(const Receivers&) = delete;
    Receivers& operator=(const Receivers&) = delete;

    // Forgets what arrived so far (a new step).
    void Clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& s : streams_) {
            s.arrivals.clear();
            s.sequence.clear();
            s.timestamps.clear();
        }
    }
    // The streams of the first n calls: side A of calls 0..n-1, then side B of the same calls.
    std::vector<Stream> Take(int n)
    {
        std::lock_guard<std::mutex> g(lock_);
        const std::size_t calls = streams_.size() / 2;
        std::vector<Stream> taken(streams_.begin(), streams_.begin() + n);
        taken.insert(taken.end(), streams_.begin() + std::ptrdiff_t(calls), streams_.begin() + std::ptrdiff_t(calls) + n);
        return taken;
    }
    int Calls() const { return int(streams_.size() / 2); }

private:
    void Run(int cpu)
    {
        Pin(0, cpu);
        sched_param fifo{};
        fifo.sched_priority = 5;
        ::pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);
        constexpr int kBatch = 32;
        std::uint8_t buffers[kBatch][512];
        iovec iov[kBatch];
        mmsghdr msgs[kBatch];
        epoll_event events[256];
        while (!stop_.load()) {
            const int n = ::epoll_wait(epoll_, events, 256, 100);
            for (int e = 0; e < n; ++e) {
                const std::size_t i = events[e].data.u64;
                for (;;) {
                    for (int m = 0; m < kBatch; ++m) {
                        iov[m] = {buffers[m], sizeof buffers[m]};
                        msgs[m] = {};
                        msgs[m].msg_hdr.msg_iov = &iov[m];
                        msgs[m].msg_hdr.msg_iovlen = 1;
                    }
                    const int got = ::recvmmsg(fds_[i], msgs, kBatch, MSG_DONTWAIT, nullptr);
                    if (got <= 0)
                        break;
                    if (i % 2 == 1)
                        continue; // RTCP
                    const std::int64_t now = NowNs();
                    std::lock_guard<std::mutex> g(lock_);
                    Stream& s = streams_[i / 2];
                    for (int m = 0; m < got; ++m) {
                        if (msgs[m].msg_len < 12 || (buffers[m][0] >> 6) != 2)
                            continue;
                        s.arrivals.push_back(now);
                        s.sequence.push_back(std::uint16_t(buffers[m][2] << 8 | buffers[m][3]));
                        s.timestamps.push_back(std::uint32_t(buffers[m][4]) << 24 | std::uint32_t(buffers[m][5]) << 16 |
                                               std::uint32_t(buffers[m][6]) << 8 | buffers[m][7]);
                    }
                }
            }
        }
    }

    std::vector<Stream> streams_;
    std::vector<int> fds_;
    int epoll_ = -1;
    std::mutex lock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------
// One step's figures, from what the receivers kept.

struct Figures {
    int calls = 0;
    int established = 0;    // calls whose both sides heard the other
    int held = 0;           // calls up over the whole window
    double setupRate = 0;   // established calls a second, from the first call placed to the last up
    std::int64_t windowFrom = 0;
    double windowS = 0;
    double loss = 1;        // of the packets the window should have held
    double jitterP99Ms = 0; // the interarrival jitter of RFC 3550 at the 99th percentile over the window
    double gapP99Ms = 0;    // |gap - 20 ms| at the 99th percentile over the window
    double pps = 0;         // packets a second received over the window
};

double P99(std::vector<std::int64_t>& values)
{
    if (values.empty())
        return 0;
    const std::size_t at = std::size_t(0.99 * double(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(at), values.end());
    return double(values[at]);
}

// The window is from a second after the last stream began to half a second before the first
// ended, at most `seconds` long. Loss counts both what the RTP sequence shows missing and
// the packets a stream fell short of its 50 a second (a gap the sender did not number).
Figures Analyse(const std::vector<Stream>& streams, int calls, std::int64_t placed, double seconds)
{
    Figures f;
    f.calls = calls;
    std::int64_t lastFirst = 0, firstLast = INT64_MAX;
    for (int k = 0; k < calls; ++k) {
        const Stream& a = streams[std::size_t(k)];
        const Stream& b = streams[std::size_t(calls + k)];
        if (a.arrivals.empty() || b.arrivals.empty())
            continue;
        ++f.established;
        for (const Stream* s : {&a, &b}) {
            lastFirst = std::max(lastFirst, s->arrivals.front());
            firstLast = std::min(firstLast, s->arrivals.back());
        }
    }
    if (f.established == 0)
        return f;
    f.setupRate = lastFirst > placed ? double(f.established) / (double(lastFirst - placed) / 1e9) : 0;
    const std::int64_t from = lastFirst + 1000000000;
    const std::int64_t to = std::min<std::int64_t>(from + std::int64_t(seconds * 1e9), firstLast - 500000000);
    if (to - from < 1000000000)
        return f; // the calls were never all up together
    f.windowFrom = from;
    f.windowS = double(to - from) / 1e9;
    std::vector<std::int64_t> jitter, gaps;
    std::uint64_t expected = 0, missing = 0, received = 0;
    for (int k = 0; k < calls; ++k) {
        const Stream& a = streams[std::size_t(k)];
        const Stream& b = streams[std::size_t(calls + k)];
        if (a.arrivals.empty() || b.arrivals.empty())
            continue;
        bool up = true;
        for (const Stream* s : {&a, &b}) {
            if (s->arrivals.front() > from || s->arrivals.back() < to)
                up = false;
            const auto begin = std::lower_bound(s->arrivals.begin(), s->arrivals.end(), from) - s->arrivals.begin();
            const auto end = std::lower_bound(s->arrivals.begin(), s->arrivals.end(), to) - s->arrivals.begin();
            const std::uint64_t count = std::uint64_t(end - begin);
            const std::uint64_t due = std::uint64_t((to - from) / kPacketNs);
            std::uint64_t numbered = 0;
            if (count > 0)
                numbered = std::uint16_t(s->sequence[std::size_t(end - 1)] - s->sequence[std::size_t(begin)]) + 1u;
            // The larger of the two shortfalls; a packet either side of the window's edges is
            // not a loss.
            const std::uint64_t byNumber = numbered > count ? numbered - count : 0;
            const std::uint64_t byTime = due > count + 1 ? due - count - 1 : 0;
            missing += std::max(byNumber, byTime);
            expected += std::max(due, numbered);
            received += count;
            for (auto i = begin + 1; i < end; ++i)
                gaps.push_back(std::llabs(s->arrivals[std::size_t(i)] - s->arrivals[std::size_t(i - 1)] - kPacketNs));
            // The jitter estimate from the stream's first packet on (8000 timestamp units a
            // second), taken at every packet of the window.
            double estimate = 0;
            for (std::size_t i = 1; i < std::size_t(end); ++i) {
                const double transit = double(s->arrivals[i] - s->arrivals[i - 1]) -
                                       double(std::int32_t(s->timestamps[i] - s->timestamps[i - 1])) * 125000.0;
                estimate += (std::fabs(transit) - estimate) / 16;
                if (std::ptrdiff_t(i) >= begin)
                    jitter.push_back(std::int64_t(estimate));
            }
        }
        if (up)
            ++f.held;
    }
    f.loss = expected > 0 ? double(missing) / double(expected) : 1;
    f.pps = double(received) / f.windowS;
    f.jitterP99Ms = P99(jitter) / 1e6;
    f.gapP99Ms = P99(gaps) / 1e6;
    return f;
}

bool Passes(const Figures& f)
{
    return f.held == f.calls && f.loss < kLossGoal && f.jitterP99Ms < kJitterGoalMs;
}

// The processor time of a set of processes, sampled through a step.
struct CpuSample {
    std::int64_t at = 0;
    double media = 0; // the media service
    double all = 0;   // every process of the server
};

class CpuSampler {
public:
    CpuSampler(std::vector<pid_t> server, pid_t media) : server_(std::move(server)), media_(media)
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                Sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~CpuSampler()
    {
        stop_ = true;
        thread_.join();
    }
    // The processors' worth of time used between the two instants: the media service's, all.
    std::pair<double, double> Between(std::int64_t from, std::int64_t to)
    {
        std::lock_guard<std::mutex> g(lock_);
        const CpuSample* a = nullptr;
        const CpuSample* b = nullptr;
        for (const CpuSample& s : samples_) {
            if (s.at <= from)
                a = &s;
            if (s.at >= to && b == nullptr)
                b = &s;
        }
        if (a == nullptr || b == nullptr || b->at <= a->at)
            return {0, 0};
        const double wall = double(b->at - a->at) / 1e9;
        return {(b->media - a->media) / wall, (b->all - a->all) / wall};
    }

private:
    void Sample()
    {
        CpuSample s{.at = NowNs()};
        for (const pid_t pid : server_) {
            const double used = CpuSeconds(pid);
            s.all += used;
            if (pid == media_)
                s.media = used;
        }
        std::lock_guard<std::mutex> g(lock_);
        samples_.push_back(s);
    }

    std::vector<pid_t> server_;
    pid_t media_;
    std::vector<CpuSample> samples_;
    std::mutex lock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------
// The bare relay: one socket pair per call on the first address, what arrives on leg A of
// call k sent on from leg B to the receiver of side B, and the other way; nothing else. It
// runs as a process of its own until its standard input closes, then prints its processor
// time.

int ServeRelay(int calls, int cpu)
{
    Pin(0, cpu);
    sched_param fifo{};
    fifo.sched_priority = 10;
    ::sched_setscheduler(0, SCHED_FIFO, &fifo);
    RaiseFileLimit();
    Testing::BareRelayLegs legs;
    legs.calls = calls;
    legs.legAddress = Testing::TestNetwork::First();
    legs.firstLegPort = kRelayPorts;
    legs.peerAddress = Testing::TestNetwork::Second();
    legs.fromSideAPort = kReceiveA;
    legs.fromSideBPort = kReceiveB;
    Testing::BareUdpRelay relay;
    if (!relay.Bind(legs))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    relay.RunUntilInputCloses();
    std::printf("relay cpu_s=%.3f\n", CpuSeconds(::getpid()));
    std::fflush(stdout);
    std::_Exit(0);
}

struct RelayFigures {
    Figures f;
    double cores = 0; // processors' worth of the relay's time over the load
};

// n calls through the bare relay: two kelvo-rtp-tool senders (side A into legs A, side B
// into legs B), each a stream a call of `seconds` + 2 s of A-law.
std::optional<RelayFigures> RunRelay(const std::string& self, const std::string& tool, const fs::path& dir, int calls,
                                     double seconds, int cpu, int loadCpu, Receivers& receivers, std::string& why)
{
    receivers.Clear();
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string callsText = std::to_string(calls), cpuText = std::to_string(cpu);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("serve-relay"), const_cast<char*>(callsText.c_str()),
                    const_cast<char*>(cpuText.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FILE* out = ::fdopen(fromChild[0], "r");
    char line[256];
    if (rc != 0 || std::fgets(line, sizeof line, out) == nullptr || std::strncmp(line, "ready", 5) != 0) {
        why = "the relay did not start";
        ::close(toChild[1]);
        if (pid > 0)
            Wait(Started{pid, {}}, std::chrono::seconds(5));
        std::fclose(out);
        return std::nullopt;
    }
    const fs::path wav = dir / "relay.wav";
    std::vector<std::int16_t> audio(std::size_t((seconds + 2) * 8000));
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = std::int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    std::string error;
    Platform::Media::WriteWave(wav.string(), Platform::Media::WaveAudio::FromLinear(audio, Platform::Media::WaveEncoding::Pcm16),
                               error);
    std::vector<Started> senders;
    const int cpus = int(std::thread::hardware_concurrency());
    for (int side = 0; side < 2; ++side) {
        const fs::path targets = dir / ("relay-targets-" + std::to_string(side));
        std::ofstream t(targets);
        for (int k = 0; k < calls; ++k)
            t << "198.18.0.1:" << (kRelayPorts + 2 * (side * calls + k)) << "\n";
        t.close();
        if (auto s = Spawn({"taskset", "-c", std::to_string((loadCpu + side) % cpus), "chrt", "-f", "5", tool, "send", "--targets",
                            targets.string(), "--from", "198.18.0.2", "--wav", wav.string(), "--pt", "8", "--streams",
                            std::to_string(calls)},
                           dir / ("relay-sender-" + std::to_string(side))))
            senders.push_back(*s);
    }
    const std::int64_t placed = NowNs();
    const double before = CpuSeconds(pid);
    bool sent = senders.size() == 2;
    for (const Started& s : senders) {
        const int status = Wait(s, std::chrono::milliseconds(std::int64_t((seconds + 30) * 1000)));
        if (status != 0) {
            why = "kelvo-rtp-tool ended with " + std::to_string(status) + ": " + ReadFile(s.output);
            sent = false;
        }
    }
    const std::int64_t ended = NowNs();
    const double used = CpuSeconds(pid) - before;
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // what is in flight arrives
    ::close(toChild[1]);
    while (std::fgets(line, sizeof line, out) != nullptr) {
    }
    std::fclose(out);
    Wait(Started{pid, {}}, std::chrono::seconds(5));
    if (!sent)
        return std::nullopt;
    RelayFigures r;
    r.f = Analyse(receivers.Take(calls), calls, placed, seconds);
    r.cores = used / (double(ended - placed) / 1e9);
    return r;
}

// ---------------------------------------------------------------------------------------

struct Options {
    std::vector<int> steps = {50, 100, 150, 200, 250, 300, 400, 500, 600, 800, 1000};
    double seconds = 10; // of the window in which every call is up
    int rate = 50;       // calls placed a second
    int mediaCpu = 1;
    bool quick = false;
    bool keep = false; // the run's files and the server's root are left for a look
    // How sipp sends its audio: "pcap" (play_pcap_audio, which sends through a raw socket of
    // each playing call) or "stream" (rtp_stream, a UDP socket of the call).
    std::string audio = "pcap";
};

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (name == "--quick") {
            o.quick = true;
            o.steps = {5, 20};
            o.seconds = 3;
            o.rate = 20;
            continue;
        }
        if (name == "--keep") {
            o.keep = true;
            continue;
        }
        ++i;
        if (name == "--steps") {
            o.steps.clear();
            std::istringstream list(value);
            for (std::string n; std::getline(list, n, ',');)
                o.steps.push_back(std::atoi(n.c_str()));
        } else if (name == "--seconds")
            o.seconds = std::atof(value);
        else if (name == "--rate")
            o.rate = std::atoi(value);
        else if (name == "--media-cpu")
            o.mediaCpu = std::atoi(value);
        else if (name == "--audio" && (std::strcmp(value, "pcap") == 0 || std::strcmp(value, "stream") == 0))
            o.audio = value;
        else {
            std::fprintf(stderr, "whole_calls: unknown option %s\n", name.c_str());
            std::exit(2);
        }
    }
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "serve-relay") == 0)
        return ServeRelay(std::atoi(argv[2]), std::atoi(argv[3]));
    const Options options = Parse(argc, argv);
    const int most = *std::max_element(options.steps.begin(), options.steps.end());
    const int cpus = int(std::thread::hardware_concurrency());
    // The media service on its processor; the receivers and the load on the processors after it.
    const int receiveCpu = (options.mediaCpu + 1) % cpus;
    const int loadCpu = (options.mediaCpu + 2) % cpus;
    std::string loadCpus;
    for (int c = loadCpu; c < loadCpu + 4; ++c)
        loadCpus += (loadCpus.empty() ? "" : ",") + std::to_string(c % cpus);

    // Before any thread: the runner and every process it starts share the namespace.
    Testing::TestNetwork network;
    RaiseFileLimit();
    if (SippProgram().empty()) {
        std::printf("installing sip-tester\n");
        std::fflush(stdout);
        if (std::system("DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sip-tester >/dev/null") !=
                0 ||
            SippProgram().empty()) {
            std::fprintf(stderr, "whole_calls: sipp cannot be installed\n");
            return 1;
        }
    }
    const std::string sipp = SippProgram();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path bin = self.parent_path();
    const std::string tool = (bin / "kelvo-rtp-tool").string();
    if (!fs::exists(tool) || !fs::exists(bin / "kelvo-setup")) {
        std::fprintf(stderr, "whole_calls: kelvo-rtp-tool or kelvo-setup is missing beside %s\n", self.c_str());
        return 1;
    }
    const fs::path scenarios = WHOLE_CALLS_SIPP_DIR;
    const fs::path registerScenario = fs::path(SERVER_SIPP_DIR) / "phone_register_client.xml";

    // The server's state root, and the runner's own files beside it.
    char rootTemplate[] = "/tmp/whole_calls-XXXXXX";
    if (::mkdtemp(rootTemplate) == nullptr) {
        std::perror("whole_calls: mkdtemp");
        return 1;
    }
    const fs::path top = rootTemplate;
    const fs::path root = top / "root";
    const fs::path dir = top / "run";
    fs::create_directories(root);
    fs::create_directories(dir);
    ::setenv("KELVO_ROOT", root.c_str(), 1);
    // The root and the run's files go however the run ends (the server's processes are
    // stopped before, by the server's own object).
    struct Cleanup {
        fs::path top;
        bool keep;
        ~Cleanup()
        {
            std::error_code ec;
            if (!keep)
                fs::remove_all(top, ec);
        }
    } cleanup{top, options.keep};
    int exitCode = 0;
    double loadAvg[3] = {0, 0, 0};
    ::getloadavg(loadAvg, 3);
    std::printf("load average %.2f %.2f %.2f; %d processors; media service on CPU %d; steps of %.0f s at %d calls/s; "
                "sipp's audio: %s\n",
                loadAvg[0], loadAvg[1], loadAvg[2], cpus, options.mediaCpu, options.seconds, options.rate,
                options.audio == "pcap" ? "play_pcap_audio" : "rtp_stream");
    std::fflush(stdout);

    struct Row {
        Figures f;
        double mediaCores = 0, serverCores = 0;
        int sippStatus = 0;
        long long udpDrops = 0;
    };
    std::vector<Row> rows;
    std::vector<std::pair<int, RelayFigures>> relayRows;
    {
        Testing::ServerRun server(bin);
        const Testing::ProgramRun setup = server.Setup();
        if (setup.exitCode != 0) {
            std::fprintf(stderr, "whole_calls: kelvo-setup failed: %s\n", setup.err.c_str());
            return 1;
        }
        try {
            WidenRtpPorts();
            AddPhone("7001", "secret");
            AddPhone("7002", "secret");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "whole_calls: the media service cannot be configured: %s\n", e.what());
            return 1;
        }
        const std::int64_t storing = NowNs();
        Testing::ChildProcess admin([most](int) { return StoreTrunks(2 * most); });
        if (const int rc = admin.Join(600000); rc != 0) {
            std::fprintf(stderr, "whole_calls: the trunk lines cannot be stored (step %d)\n", rc);
            return 1;
        }
        std::printf("%d trunk lines stored in %.1f s\n", 2 * most, double(NowNs() - storing) / 1e9);
        const std::int64_t starting = NowNs();
        if (!server.Start()) {
            std::fprintf(stderr, "whole_calls: the server did not start\n%s%s%s\n", server.Output().c_str(),
                         server.Errors().c_str(), server.MediaServiceErrors().c_str());
            return 1;
        }
        std::printf("server up in %.1f s\n", double(NowNs() - starting) / 1e9);
        std::vector<pid_t> serverPids = Testing::ServerRun::ServerProcesses();
        pid_t media = -1;
        for (const pid_t pid : serverPids)
            if (ProgramName(pid) == "Voxcore")
                media = pid;
        if (media < 0) {
            std::fprintf(stderr, "whole_calls: the media service's process is not found\n");
            return 1;
        }
        PinProcess(media, options.mediaCpu);
        std::printf("%zu processes of the server; the media service is process %d\n", serverPids.size(), int(media));

        Receivers receivers(most, receiveCpu);
        const std::string service = "198.18.0.1:" + std::to_string(kSipPort);
        auto sippArgs = [&](std::vector<std::string> more) {
            // The phones below the media service's priority, above the machine's other work.
            std::vector<std::string> args = {"taskset", "-c", loadCpus, "chrt", "-f", "5", sipp};
            args.insert(args.end(), more.begin(), more.end());
            return args;
        };
        // The phones' registrations: 7002's contact is the answering sipp.
        for (const auto& [number, contact] : {std::pair<std::string, std::uint16_t>{"7002", kAnswerPort}, {"7001", kCallerPort}}) {
            auto reg = Spawn(sippArgs({service, "-sf", registerScenario.string(), "-i", "198.18.0.2", "-p",
                                       std::to_string(kCallerPort), "-m", "1", "-au", number, "-ap", "secret", "-key",
                                       "number", number, "-key", "contact_port", std::to_string(contact), "-timeout",
                                       "30s", "-timeout_error"}),
                             dir / ("register-" + number));
            if (!reg || Wait(*reg, std::chrono::seconds(40)) != 0) {
                std::fprintf(stderr, "whole_calls: %s did not register\n%s\n", number.c_str(),
                             ReadFile(dir / ("register-" + number)).c_str());
                return 1;
            }
        }

        std::printf("%-6s %-6s %-6s %-9s %-9s %-10s %-10s %-9s %-10s %-11s %-10s %s\n", "calls", "up", "held", "setup/s", "window_s",
                    "loss", "jitter_p99", "gap_p99", "media_cpu", "server_cpu", "udp_drops", "verdict");
        std::fflush(stdout);
        for (const int n : options.steps) {
            receivers.Clear();
            const double holdS = std::ceil(double(n) / options.rate) + options.seconds + 3;
            const std::string hold = std::to_string(std::int64_t(holdS * 1000));
            std::string audio;
            if (options.audio == "pcap") {
                const fs::path pcap = dir / "tone.pcap";
                Testing::WriteTonePcap(pcap, {.frequency = 697, .amplitude = 0.3, .seconds = holdS + 1});
                audio = "play_pcap_audio=\"" + pcap.string() + "\"";
            } else {
                // Raw A-law, played in a loop until the call ends.
                const fs::path raw = dir / "tone.alaw";
                std::ofstream out(raw, std::ios::binary);
                for (int i = 0; i < 8000; ++i)
                    out.put(char(Platform::Media::LinearToAlaw(std::int16_t(0.3 * 32767 * std::sin(2 * M_PI * 697 * i / 8000.0)))));
                audio = "rtp_stream=\"" + raw.string() + ",-1,8\"";
            }
            const std::string step = std::to_string(n);
            const fs::path answerer = WriteScenario(scenarios / "answerer.xml", dir / "answerer.xml", {{"@AUDIO@", audio}});
            const fs::path caller = WriteScenario(scenarios / "caller.xml", dir / "caller.xml",
                                                  {{"@AUDIO@", audio}, {"@HOLD_MS@", hold}});
            const std::string patience = std::to_string(std::int64_t(holdS + double(n) / options.rate + 60)) + "s";
            auto answering = Spawn(sippArgs({"-sf", answerer.string(), "-inf", WritePorts(dir / "b.csv", kReceiveB, n).string(),
                                             "-i", "198.18.0.2", "-p", std::to_string(kAnswerPort), "-mi", "198.18.0.2",
                                             "-mp", "58000", "-m", step, "-timeout", patience, "-max_socket", "65000"}),
                                   dir / ("answerer-" + step));
            CpuSampler cpu(serverPids, media);
            const long long dropsBefore = UdpReceiveDrops();
            const std::int64_t placed = NowNs();
            auto calling = Spawn(sippArgs({service, "-sf", caller.string(), "-inf", WritePorts(dir / "a.csv", kReceiveA, n).string(),
                                           "-i", "198.18.0.2", "-p", std::to_string(kCallerPort), "-mi", "198.18.0.2", "-mp",
                                           "54000", "-m", step, "-l", step, "-r", std::to_string(options.rate), "-au", "7001",
                                           "-ap", "secret", "-auth_uri", "7002@" + service, "-key", "number", "7001", "-key",
                                           "called", "7002", "-timeout", patience, "-max_socket", "65000"}),
                                 dir / ("caller-" + step));
            Row row;
            if (!answering || !calling) {
                std::fprintf(stderr, "whole_calls: sipp cannot be started\n");
                exitCode = 1;
                break;
            }
            const auto wait = std::chrono::milliseconds(std::int64_t((holdS + double(n) / options.rate + 90) * 1000));
            row.sippStatus = Wait(*calling, wait);
            if (Wait(*answering, std::chrono::seconds(10)) < 0 && row.sippStatus == 0)
                row.sippStatus = -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // what is in flight arrives
            row.f = Analyse(receivers.Take(n), n, placed, options.seconds);
            row.udpDrops = UdpReceiveDrops() - dropsBefore;
            // The processor time over the window in which every call is up.
            std::tie(row.mediaCores, row.serverCores) =
                cpu.Between(row.f.windowFrom, row.f.windowFrom + std::int64_t(row.f.windowS * 1e9));
            const bool passed = Passes(row.f) && row.sippStatus == 0;
            std::printf("%-6d %-6d %-6d %-9.1f %-9.1f %-10.5f %-10.2f %-9.2f %-10.3f %-11.3f %-10lld %s\n", n,
                        row.f.established, row.f.held, row.f.setupRate, row.f.windowS, row.f.loss, row.f.jitterP99Ms,
                        row.f.gapP99Ms, row.mediaCores, row.serverCores, row.udpDrops,
                        passed ? "pass" : (row.sippStatus != 0 ? "calls failed (sipp " + std::to_string(row.sippStatus) + ")" : "fail").c_str());
            std::fflush(stdout);
            rows.push_back(row);
            if (!passed)
                break; // the next step only carries more
        }
        server.Stop(SIGTERM);

        // The bare relay on the same processor, the same loads.
        std::printf("bare relay (same processor):\n%-6s %-10s %-10s %-9s %-10s %s\n", "calls", "loss", "jitter_p99", "gap_p99",
                    "cpu", "pps/core");
        for (const Row& row : rows) {
            const int n = row.f.calls;
            // A load that did not run is tried once more (now and then a sender has not
            // started within its patience on this shared machine).
            std::string why;
            auto r = RunRelay(self.string(), tool, dir, n, options.seconds, options.mediaCpu, loadCpu, receivers, why);
            if (!r) {
                std::printf("%-6d the relay's load did not run (%s), once more\n", n, why.c_str());
                r = RunRelay(self.string(), tool, dir, n, options.seconds, options.mediaCpu, loadCpu, receivers, why);
            }
            if (!r) {
                std::printf("%-6d the relay's load did not run: %s\n", n, why.c_str());
                continue;
            }
            std::printf("%-6d %-10.5f %-10.2f %-9.2f %-10.3f %.0f\n", n, r->f.loss, r->f.jitterP99Ms, r->f.gapP99Ms, r->cores,
                        r->cores > 0 ? r->f.pps / r->cores : 0.0);
            relayRows.emplace_back(n, *r);
        }
    }

    // The largest step that held every call within the goal, with the media service on one
    // processor, and the packets per processor second of it and of the relay at that load.
    const Row* best = nullptr;
    for (const Row& row : rows)
        if (Passes(row.f) && row.sippStatus == 0)
            best = &row;
    double ratio = 0, serverPpsCore = 0, relayPpsCore = 0;
    if (best != nullptr) {
        serverPpsCore = best->mediaCores > 0 ? best->f.pps / best->mediaCores : 0;
        for (const auto& [n, r] : relayRows)
            if (n == best->f.calls && r.cores > 0)
                relayPpsCore = r.f.pps / r.cores;
        ratio = relayPpsCore > 0 ? serverPpsCore / relayPpsCore : 0;
    }
    const Row* last = rows.empty() ? nullptr : &rows.back();
    const int callsPerCore = best != nullptr ? best->f.calls : 0;
    const bool met = callsPerCore >= kCallsGoal && ratio >= kRatioGoal;
    ::getloadavg(loadAvg, 3);
    std::printf("load average after %.2f %.2f %.2f\n", loadAvg[0], loadAvg[1], loadAvg[2]);
    if (last != nullptr && best == last && !options.quick)
        std::printf("every step passed: the media service was not driven to its limit (its processor share %.2f)\n",
                    best->mediaCores);
    if (options.keep)
        std::printf("the run's files are kept in %s\n", top.c_str());
    std::printf("whole_calls result: calls_per_core=%d relay_ratio=%.2f loss=%.5f jitter_p99_ms=%.2f setup_cps=%.1f "
                "media_cpu=%.3f server_cpu=%.3f pps_per_core=%.0f relay_pps_per_core=%.0f audio=%s goal=%s\n",
                callsPerCore, ratio, best ? best->f.loss : 1.0, best ? best->f.jitterP99Ms : 0.0, best ? best->f.setupRate : 0.0,
                best ? best->mediaCores : 0.0, best ? best->serverCores : 0.0, serverPpsCore, relayPpsCore,
                options.audio.c_str(), met ? "met" : "missed");
    return exitCode;
}
