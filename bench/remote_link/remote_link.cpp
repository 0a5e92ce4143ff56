// remote_link [--quick]: the client-access channel against a raw TCP echo server on loopback.
// Both servers run in this process with the same worker count; the clients run in a second
// process forked before any thread starts. Each measure is taken three times, alternating
// echo and channel, and the medians are reported:
//   echo      64-byte round trips
//   invoke    MK_Invoke of a member echoing a 32-character string
//   call      MK_Call of a method echoing the same string
//   event     MK_DispEvent deliveries/s: one client fires, every client receives
// at 1, 10, 100 and 1000 clients; p50 latency at 1 client. The last lines are the ratios the
// goals name, the number of clients that failed, and the result line.
#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Components/ClientServer/RemoteLink/RemoteServer.h"
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Testing/RemoteTestObjects.h"
#include "Testing/ScriptedSecurityPackage.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace KELvo::RemoteLink;
using namespace Platform;
using Clock = std::chrono::steady_clock;

namespace {

// RunClients also builds its ratio keys from these counts: 1 supplies the p50 figures and 100 the
// rate ratios. Dropping either from kCounts leaves the matching keys empty, and their medians then
// read as 0.
constexpr int kWorkers = 2; // besides the acceptor, as the channel's default
const int kCounts[] = {1, 10, 100, 1000};

// ---- the echo server ------------------------------------------------------------------------

class EchoServer {
public:
    // The listening socket, the port and the epoll descriptor must all be ready before the first
    // thread starts, since Accept and Serve use them at once and without a lock. After that the
    // two descriptors are only read.
    EchoServer()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The zeroed address leaves sin_port at 0, which asks the kernel for a free port;
        // getsockname then tells which one it chose, and port publishes it in host byte order.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, SOMAXCONN);
        socklen_t n = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        threads_.emplace_back([this] { Accept(); });
        for (int i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { Serve(); });
    }
    std::uint16_t port = 0;

private:
    void Accept()
    {
        for (;;) {
            int s = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (s < 0) continue;
            int one = 1;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            epoll_event ev{};
            // One-shot arming hands a readable socket to a single worker and then disarms it.
            // Without it both workers could wake for the same connection and send its bytes back
            // out of order.
            ev.events = EPOLLIN | EPOLLONESHOT;
            ev.data.fd = s;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, s, &ev);
        }
    }
    // A worker takes one ready socket at a time, echoes until nothing is left to read, and re-arms
    // it. It keeps no state for a connection between events, so either worker may serve the next
    // one.
    void Serve()
    {
        char buf[4096];
        for (;;) {
            epoll_event ev{};
            if (::epoll_wait(epoll_, &ev, 1, -1) != 1) continue;
            const int s = ev.data.fd;
            for (;;) {
                ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    ssize_t off = 0;
                    while (off < n) {
                        ssize_t w = ::send(s, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
                        if (w <= 0) break;
                        off += w;
                    }
                    // A filled buffer may not be all there is, so the socket is read again until
                    // recv reports EAGAIN.
                    continue;
                }
                // A zero count means the peer closed. Closing the descriptor also takes it out of
                // the epoll set, so the jump to next passes over the re-arming, which would
                // otherwise act on a closed or already reused number.
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    ::close(s);
                    goto next;
                }
                break;
            }
            // Re-arming comes last, after this worker has finished with the socket, because
            // another worker may receive it straight away. The event is level-triggered, so bytes
            // that came after the last recv are still reported.
            ev.events = EPOLLIN | EPOLLONESHOT;
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, s, &ev);
        next:;
        }
    }
    int listen_ = -1;
    int epoll_ = -1;
    // The thread functions loop without end and are not joined, so the object has to live until
    // the process exits. Destroying a std::thread that is still joinable calls std::terminate.
    std::vector<std::thread> threads_;
};

// ---- the client side ------------------------------------------------------------------------

bool WriteAll(int s, const std::vector<std::uint8_t>& b)
{
    std::size_t off = 0;
    while (off < b.size()) {
        ssize_t n = ::send(s, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads and discards n bytes; the content is not examined, so callers must know the exact reply
// length. The ten seconds apply to each wait for more data, not to the whole reply. After a false
// return part of the reply may already be consumed, so the stream no longer starts at a message
// boundary.
bool ReadExactly(int s, std::size_t n)
{
    char buf[8192];
    while (n) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        // The request is capped at the bytes still owed, so the start of a following message stays
        // in the socket for the next call.
        ssize_t got = ::recv(s, buf, std::min(n, sizeof buf), 0);
        if (got <= 0) return false;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// The client owns the connection; socket is the descriptor it reports, kept here so that the timed
// loops can bypass the client and move raw bytes. It is usable only while client lives.
struct Conn {
    std::unique_ptr<CRemoteClient> client; // channel connections
    int socket = -1;
};

// RoundTrips counts failed connections in failed, while the invoke measure in RunClients sets it
// to 0 or 1. p50us stays 0 when more than one connection is measured.
struct Measure {
    double rate = 0;    // round trips (or deliveries) per second
    double p50us = 0;   // at one client
    int failed = 0;
};

// Round trips on every connection: each thread sends on all of its connections, then reads
// all replies, until the window closes.
Measure RoundTrips(std::vector<Conn>& conns, const std::vector<std::uint8_t>& request, std::size_t replySize,
                   std::chrono::milliseconds window)
{
    // Connections are dealt out in strides of the thread count, so no two threads share one. With
    // 100 connections and 16 threads, thread 3 has 3, 19, 35 and so on to 99: threads 0 to 3 hold
    // seven each, the others six.
    const std::size_t threads = std::min<std::size_t>(conns.size(), 16);
    std::atomic<long> done{0};
    std::atomic<int> failed{0};
    // Filled only when there is a single connection, hence a single thread, which is why it needs
    // no lock.
    std::vector<double> latencies;
    // The end is checked between rounds only, so a round already begun is completed and its
    // replies are counted.
    const auto end = Clock::now() + window;
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Each thread has its own flags. A shared vector<bool> would be a data race even at
            // different indexes, because it packs several flags into one byte.
            std::vector<bool> bad(conns.size());
            while (Clock::now() < end) {
                auto start = Clock::now();
                // Sending on all connections before reading any keeps many requests in flight:
                // with 1000 connections a thread has up to 63 outstanding, so the server is loaded
                // by far more than 16 clients.
                for (std::size_t i = t; i < conns.size(); i += threads)
                    if (!bad[i] && !WriteAll(conns[i].socket, request)) bad[i] = true;
                for (std::size_t i = t; i < conns.size(); i += threads) {
                    if (bad[i]) continue;
                    // A connection that failed is left out of the later rounds, because its stream
                    // may have stopped in the middle of a reply.
                    if (!ReadExactly(conns[i].socket, replySize)) bad[i] = true;
                    else ++done;
                }
                if (conns.size() == 1)
                    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            // Failures are added up once at the end, so a broken connection counts as one however
            // many rounds it missed.
            for (std::size_t i = t; i < conns.size(); i += threads)
                if (bad[i]) ++failed;
        });
    }
    for (auto& th : pool) th.join();
    Measure m;
    m.rate = static_cast<double>(done.load()) / std::chrono::duration<double>(window).count();
    m.failed = failed.load();
    if (!latencies.empty()) {
        // Only the middle element has to be in its place, so a full sort is not needed. For an
        // even number of samples this is the upper middle: of four, the third smallest.
        std::nth_element(latencies.begin(), latencies.begin() + static_cast<long>(latencies.size() / 2), latencies.end());
        m.p50us = latencies[latencies.size() / 2];
    }
    return m;
}

// Builds a complete request once, ahead of the timed loops, which then send the same bytes again
// and again without encoding anything.
std::vector<std::uint8_t> Frame(std::uint32_t kind, std::uint32_t object, const std::vector<std::uint8_t>& body)
{
    MessageHeader h;
    h.kind = kind;
    h.objectId = object;
    h.bodyLength = static_cast<std::uint32_t>(body.size());
    // The id can be the same in all requests because ReadExactly recognises replies by length
    // alone and matches none of them to a request.
    h.requestId = 1;
    std::vector<std::uint8_t> out(kLongHeader + body.size());
    EncodeHeader(h, kLongHeader, out.data());
    std::copy(body.begin(), body.end(), out.begin() + kLongHeader);
    return out;
}

// Events: every connection advised; one more connection fires Fire(1) in a loop; every
// advised connection reads its events. Deliveries per second in all.
Measure Events(std::vector<Conn>& conns, std::uint32_t firerObject, Conn& firer, std::chrono::milliseconds window)
{
    // Deliveries are counted by dividing received bytes by this size, so it must equal the exact
    // length of one event message. Firing with other arguments may change that length, and the
    // count would then drift without any error.
    const std::size_t eventSize = kLongHeader + 19;
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    std::atomic<int> failed{0};
    const std::size_t threads = std::min<std::size_t>(conns.size(), 16);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            char buf[65536];
            // Bytes of an unfinished event, kept for each connection because TCP may split a
            // message anywhere.
            std::vector<std::size_t> partial(conns.size());
            std::vector<pollfd> fds;
            std::vector<std::size_t> index;
            for (std::size_t i = t; i < conns.size(); i += threads) {
                fds.push_back({conns[i].socket, POLLIN, 0});
                // Maps a poll slot back to its connection: for thread 2 of 16, slot 1 is
                // connection 18.
                index.push_back(i);
            }
            while (!stop.load()) {
                // The timeout lets the thread notice stop within about 100 ms when no events
                // arrive.
                if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
                for (std::size_t k = 0; k < fds.size(); ++k) {
                    if (!(fds[k].revents & POLLIN)) continue;
                    ssize_t n = ::recv(fds[k].fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n <= 0) {
                        // poll ignores negative descriptors and clears their revents, so a lost
                        // connection is counted once and not looked at again.
                        fds[k].fd = -1;
                        ++failed;
                        continue;
                    }
                    // If an event is E bytes long, a read of 2.5 E adds two deliveries and keeps
                    // half of E; the next half completes the third.
                    std::size_t& p = partial[index[k]];
                    p += static_cast<std::size_t>(n);
                    delivered += static_cast<long>(p / eventSize);
                    p %= eventSize;
                }
            }
        });
    // The firer's invocation returns once every client's socket took its event.
    const auto fire = Frame(MK_Invoke, firerObject, CRemoteClient::InvokeBody(5, DISPATCH_METHOD, false, {1}, {Variant(1)}));
    // Must be the exact reply length: with a smaller value the rest would be taken for the next
    // reply, with a larger one the read would wait until it times out.
    const std::size_t replySize = kLongHeader + 4 + 2;
    const auto start = Clock::now();
    const auto end = start + window;
    while (Clock::now() < end)
        if (!WriteAll(firer.socket, fire) || !ReadExactly(firer.socket, replySize)) {
            ++failed;
            break;
        }
    // Taken before the pause below, so that the wait for the last events does not lower the rate.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Let the last events arrive before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Set only after the pause, since a reader that sees it leaves at once, even with events still
    // in its socket.
    stop = true;
    for (auto& th : pool) th.join();
    Measure m;
    m.rate = static_cast<double>(delivered.load()) / seconds;
    m.failed = failed.load();
    return m;
}

// Returns the number by which later frames on this same connection address the object registered
// as Disp. It goes through the client's own Request, so it must run while no raw reply is pending
// on the socket.
std::uint32_t DispatchObject(CRemoteClient& c)
{
    Message m = c.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(u"Disp"));
    CClientTable table;
    BodyReader in(m.body);
    // The value starts after 36 bytes of the reply body, which have to be stepped over before
    // ReadValue can decode it.
    in.Bytes(36);
    Variant v;
    ReadValue(in, table, &v);
    return CClientTable::IdOf(v.Unknown());
}

// Takes a copy, so the caller's samples keep their order. Three rounds of 90, 120 and 100 give
// 100; no samples give 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs in the child process and sends all its output as one string through out. It returns 0 even
// when clients failed; those are reported in the FAILED line.
int RunClients(std::uint16_t echoPort, std::uint16_t channelPort, bool quick, int out)
{
    // Each round has four timed windows: echo, invoke, call and event. Four client counts by three
    // rounds make 48 windows, so about 240 s in full or 96 s with the quick option, besides the
    // time for connecting.
    const auto window = std::chrono::milliseconds(quick ? 2000 : 5000);
    const std::u16string text(32, u'x');
    // The map sorts its keys as text, which fixes the order of the result line: call, echo, event,
    // then invoke.
    std::map<std::string, std::vector<double>> results;
    int failed = 0;
    for (int count : kCounts) {
        for (int round = 0; round < 3; ++round) {
            // The echo.
            {
                // The inner scope destroys the echo connections before the channel's are opened,
                // so both sets are not held together.
                std::vector<Conn> conns(static_cast<std::size_t>(count));
                for (auto& c : conns) {
                    // The same client class opens the socket, but there is no sign-on: the echo
                    // server knows no protocol and would only return the bytes.
                    c.client = std::make_unique<CRemoteClient>("127.0.0.1", echoPort);
                    c.socket = c.client->Socket();
                }
                Measure m = RoundTrips(conns, std::vector<std::uint8_t>(64, 'e'), 64, window);
                results["echo_" + std::to_string(count)].push_back(m.rate);
                if (count == 1) results["echo_p50_us"].push_back(m.p50us);
                failed += m.failed;
            }
            // The channel.
            {
                std::vector<Conn> conns(static_cast<std::size_t>(count));
                for (auto& c : conns) {
                    c.client = std::make_unique<CRemoteClient>("127.0.0.1", channelPort);
                    if (c.client->SignOn("user KELVO\\bench") != S_OK) {
                        ++failed;
                        continue;
                    }
                    c.socket = c.client->Socket();
                }
                // Identifiers belong to each connection's own table: one frame per connection.
                const std::size_t resultSize = kLongHeader + 4 + 6 + 64;
                Measure inv{};
                std::vector<std::uint32_t> ids;
                for (auto& c : conns) ids.push_back(c.client ? DispatchObject(*c.client) : 0);
                {
                    // RoundTrips sends one shared request on all connections, whereas here
                    // frames[i] carries the object id valid for conns[i], so the loop is written
                    // out again.
                    const std::size_t threads = std::min<std::size_t>(conns.size(), 16);
                    std::atomic<long> done{0};
                    std::atomic<int> bad{0};
                    std::vector<double> lat;
                    const auto end = Clock::now() + window;
                    std::vector<std::vector<std::uint8_t>> frames;
                    for (auto id : ids)
                        frames.push_back(Frame(MK_Invoke, id,
                                               CRemoteClient::InvokeBody(1, DISPATCH_METHOD, true, {1}, {Variant(Bstr(text))})));
                    std::vector<std::thread> pool;
                    for (std::size_t t = 0; t < threads; ++t)
                        pool.emplace_back([&, t] {
                            while (Clock::now() < end) {
                                auto s = Clock::now();
                                for (std::size_t i = t; i < conns.size(); i += threads) WriteAll(conns[i].socket, frames[i]);
                                for (std::size_t i = t; i < conns.size(); i += threads)
                                    if (ReadExactly(conns[i].socket, resultSize)) ++done;
                                    else ++bad;
                                if (conns.size() == 1) lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
                            }
                        });
                    for (auto& th : pool) th.join();
                    inv.rate = static_cast<double>(done) / std::chrono::duration<double>(window).count();
                    // bad counts unanswered reads, which can be many for one connection, so it is
                    // reduced to one failure for the round.
                    inv.failed = bad > 0 ? 1 : 0;
                    if (!lat.empty()) inv.p50us = Median(lat);
                }
                results["invoke_" + std::to_string(count)].push_back(inv.rate);
                if (count == 1) results["invoke_p50_us"].push_back(inv.p50us);
                failed += inv.failed;
                // MK_Call of the remote object's Echo.
                std::vector<std::uint32_t> remote;
                for (auto& c : conns) {
                    // Each connection asks for its own instance, and the ids are collected in the
                    // order of conns so that remote[i] belongs to conns[i].
                    Message m = c.client->Request(MK_Call, 0, CRemoteClient::CallBody(u"CreateInstance", Variant(Bstr(u"Remote")), true));
                    CClientTable table;
                    BodyReader in(m.body);
                    // The reply body has a terminated string ahead of the value; reading it moves
                    // the reader to where the value begins.
                    in.TerminatedString();
                    Variant v;
                    ReadValue(in, table, &v);
                    remote.push_back(CClientTable::IdOf(v.Unknown()));
                }
                {
                    const std::size_t callReply = kLongHeader + 10 + 6 + 64 + 1;
                    const std::size_t threads = std::min<std::size_t>(conns.size(), 16);
                    std::atomic<long> done{0};
                    const auto end = Clock::now() + window;
                    std::vector<std::vector<std::uint8_t>> frames;
                    for (auto id : remote) frames.push_back(Frame(MK_Call, id, CRemoteClient::CallBody(u"Echo", Variant(Bstr(text)), true)));
                    std::vector<std::thread> pool;
                    for (std::size_t t = 0; t < threads; ++t)
                        pool.emplace_back([&, t] {
                            while (Clock::now() < end) {
                                for (std::size_t i = t; i < conns.size(); i += threads) WriteAll(conns[i].socket, frames[i]);
                                for (std::size_t i = t; i < conns.size(); i += threads)
                                    if (ReadExactly(conns[i].socket, callReply)) ++done;
                            }
                        });
                    for (auto& th : pool) th.join();
                    results["call_" + std::to_string(count)].push_back(static_cast<double>(done) /
                                                                       std::chrono::duration<double>(window).count());
                }
                // Events to every connection.
                GUID iid = Testing::kTestEventsIid;
                // Subscribing comes after the invoke and call measures, because those count on
                // their sockets carrying nothing but replies of a known length. The body is the 16
                // raw bytes of the interface id.
                for (std::size_t i = 0; i < conns.size(); ++i)
                    conns[i].client->Request(MK_DispAdvise, ids[i], {reinterpret_cast<const std::uint8_t*>(&iid), 16});
                // The firer has a connection of its own that is not advised, so its socket
                // receives only replies and the fixed-length read in Events stays in step.
                Conn firer;
                firer.client = std::make_unique<CRemoteClient>("127.0.0.1", channelPort);
                firer.client->SignOn("user KELVO\\bench");
                // The id is asked for again because those in ids are valid only on the connections
                // that obtained them.
                std::uint32_t firerObject = DispatchObject(*firer.client);
                firer.socket = firer.client->Socket();
                Measure ev = Events(conns, firerObject, firer, window);
                results["event_" + std::to_string(count)].push_back(ev.rate);
                failed += ev.failed;
            }
        }
    }
    // All measures go on one line, and tail begins with the line break that ends it. main splits
    // the output there in order to print this line last.
    std::string text8;
    for (auto& [k, v] : results) {
        char line[128];
        std::snprintf(line, sizeof line, "%s=%.1f ", k.c_str(), Median(v));
        text8 += line;
    }
    // A key without samples yields 0 here; the lower bounds in the ratios below keep such a value
    // from being a divisor.
    auto med = [&](const std::string& k) { return Median(results[k]); };
    char tail[512];
    std::snprintf(tail, sizeof tail, "\nRATIO invoke_vs_echo_100 %.3f\nRATIO invoke_p50_vs_echo_1 %.3f\nRATIO event_vs_echo_100 %.3f\nFAILED %d\n",
                  med("invoke_100") / std::max(1.0, med("echo_100")), med("invoke_p50_us") / std::max(0.001, med("echo_p50_us")),
                  med("event_100") / std::max(1.0, med("echo_100")), failed);
    std::string all = text8 + tail;
    (void)!::write(out, all.data(), all.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // Raised before the fork so that both processes get it: at 1000 clients each side holds a
    // descriptor for each connection, close to the soft limit of 1024 common on Linux.
    rlimit files{8192, 8192};
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::signal(SIGPIPE, SIG_IGN);
    // Two one-way pipes: ports carries the port numbers to the child, results brings its text
    // back.
    int ports[2], results[2];
    if (::pipe(ports) != 0 || ::pipe(results) != 0) return 1;
    // The clients' process is forked before any thread starts.
    pid_t child = ::fork();
    if (child == 0) {
        std::uint16_t p[2];
        // no
        if (::read(ports[0], p, sizeof p) != sizeof p) ::_exit(1);
        ::_exit(RunClients(p[0], p[1], quick, results[1]));
    }
    ::close(results[1]);
    // Registered before the channel is set up, as the channel refers to the package by name.
    auto package = Testing::ScriptedSecurityPackage::Register();
    EchoServer echo;
    CRemoteServer channel;
    // Port 0 leaves the choice to the system; the actual number is known from BoundPort only after
    // Start.
    channel.port = 0;
    // This count includes the acceptor, so it gives three threads, the same as EchoServer's one
    // acceptor and two workers.
    channel.threadCount = kWorkers + 1;
    channel.package = Testing::ScriptedSecurityPackage::kName;
    // All clients come from the loopback address, so the limit for one address has to admit the
    // whole load: 1000 connections and the firer.
    channel.limits.maxConnectionsPerAddress = 4096;
    channel.limits.maxConnections = 4096;
    auto disp = Testing::CTestDispatchObject::Make();
    auto remote = Testing::CTestRemoteObject::Make();
    // The names registered here must match those the clients ask for in DispatchObject and
    // CreateInstance.
    channel.RegisterDispatchObject(u"Disp", disp.Get());
    channel.RegisterRemoteObject(u"Remote", remote.Get());
    channel.Start();
    // The child blocks on its read until this is written, so it cannot connect before both servers
    // listen. The order, echo first, must match the arguments of RunClients.
    std::uint16_t p[2] = {echo.port, channel.BoundPort()};
    (void)!::write(ports[1], p, sizeof p);
    std::string out;
    char buf[4096];
    // The loop ends when the child exits, which works only because the parent has closed its own
    // copy of the write end. Reading before waitpid also keeps a child with much output from
    // blocking on a full pipe.
    for (ssize_t n; (n = ::read(results[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    // If the child wrote nothing, find returns npos: the first line is then empty, and npos + 1
    // wraps to 0, so the substr below is valid too.
    auto firstLine = out.substr(0, out.find('\n'));
    std::printf("%s", out.substr(out.find('\n') + 1).c_str());
    std::printf("remote_link result: %s\n", firstLine.c_str());
    // _exit does not flush stdio, so the output has to be flushed by hand. It also runs no
    // destructors, which matters as the echo threads are still running.
    std::fflush(stdout);
    ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
}
