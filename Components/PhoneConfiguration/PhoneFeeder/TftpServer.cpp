/*
 * Connects the transfer engine to sockets, threads and the log file. Packet threads wait on one
 * epoll set and hand each accepted datagram to the engine, which calls back through the TftpIo
 * overrides to open sockets, send and log. Name resolutions leave the packet threads through
 * Dispatch and are run in batches by the provisioning thread. Start builds these pieces in
 * dependency order and may fail halfway; Stop takes down whatever exists, so it serves both a
 * running and a partly started server.
 */
#include "Components/PhoneConfiguration/PhoneFeeder/TftpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KELvo::Tftp {

namespace {

constexpr int kPacketThreads = 3;
constexpr unsigned kTickMs = 250;
// Requests resolved as one batch at most: the resolver may hold the settings store for a
// batch, and other writers wait meanwhile.
constexpr std::size_t kMaxBatch = 32;

// The address is already in network order and is copied as it is; only the port needs swapping.
sockaddr_in ToSockaddr(const Endpoint& e)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = e.address;
    a.sin_port = htons(e.port);
    return a;
}

} // namespace

TftpServer::TftpServer(TftpResolver& resolver, Platform::Sync::TimerQueue& timers)
    : resolver_(resolver), timers_(timers)
{
}

TftpServer::~TftpServer()
{
    Stop();
}

// A failed step returns at once and leaves what was opened in the members, where Stop or the
// destructor releases it.
bool TftpServer::Start(std::uint32_t address, std::uint16_t port, const std::string& logPath)
{
    logPath_ = logPath;
    // Set ahead of each step, so that a plain return false already names the step that failed.
    failed_ = Step::Log;
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (log < 0)
        return false;
    log_ = log;
    failed_ = Step::Socket;
    listen_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_ < 0)
        return false;
    // A boot storm sends hundreds of requests at once: room for them, so none is lost to a
    // full queue and waits a second for the phone's resend.
    int room = 4 << 20;
    ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in a = ToSockaddr({address, port});
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return false;
    // Read back from the socket, because for port 0 the system picks the number during bind.
    port_ = ntohs(a.sin_port);
    failed_ = Step::Poll;
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // One test covers both descriptors; if just one was made, Stop still closes it.
    if (epoll_ < 0 || wake_ < 0)
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &ev) != 0)
        return false;
    ev.data.fd = wake_;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0)
        return false;
    TftpIo& io = *this;
    // Must exist before the threads and the timer, which use engine_ without a null check.
    // Requests arriving before then wait in the socket's queue.
    engine_ = std::make_unique<TftpEngine>(io, resolver_, listen_,
                                           [this](std::function<void()> job) { Dispatch(std::move(job)); });
    stopping_ = false;
    provisioningThread_ = std::thread([this] { ProvisioningLoop(); });
    for (int i = 0; i < kPacketThreads; ++i)
        packetThreads_.emplace_back([this] { PacketLoop(); });
    failed_ = Step::Timer;
    if (Platform::FAILED(timers_.CreateTimer([this] { engine_->OnTick(); }, 0, kTickMs, tick_))) {
        // The timer queue reports failure through its result, so errno is set here to keep what
        // Start promises its callers.
        errno = ENOMEM;
        return false;
    }
    tickArmed_ = true;
    failed_ = Step::None;
    return true;
}

// The order follows who uses what: the tick goes first, then the packet threads, whose engine
// calls can queue jobs, then the provisioning thread that empties the queue, and the engine after
// all of them. A second call finds nothing left to release, which the destructor relies on.
void TftpServer::Stop()
{
    if (tickArmed_) {
        timers_.DeleteTimer(tick_, true);
        tickArmed_ = false;
    }
    stopping_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    for (auto& t : packetThreads_)
        t.join();
    packetThreads_.clear();
    {
        // stopping_ was set without this lock. Taking it before notifying means the provisioning
        // thread has either seen the flag or is already waiting; otherwise the wake-up could fall
        // between its test and its sleep, and the join below would hang.
        std::lock_guard<std::mutex> g(jobsLock_);
        jobsChanged_.notify_all();
    }
    if (provisioningThread_.joinable())
        provisioningThread_.join();
    // Goes before the descriptors are closed, since closing a transfer still needs epoll_.
    engine_.reset(); // closes the transfers still running
    for (int* fd : {&listen_, &epoll_, &wake_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    const int log = log_.exchange(-1);
    if (log >= 0)
        ::close(log);
}

void TftpServer::ReopenLog()
{
    // Opened before the lock is taken, so a slow open holds up no log line, and on failure the old
    // log simply stays in use.
    const int fresh = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fresh < 0)
        return;
    std::lock_guard<std::mutex> g(logLock_);
    // Swapped and closed under logLock_, so WriteLog cannot be writing to the old descriptor while
    // it is closed.
    const int old = log_.exchange(fresh);
    if (old >= 0)
        ::close(old);
}

void TftpServer::Dispatch(std::function<void()> job)
{
    std::lock_guard<std::mutex> g(jobsLock_);
    jobs_.push_back(std::move(job));
    jobsChanged_.notify_one();
}

void TftpServer::ProvisioningLoop()
{
    for (;;) {
        std::vector<std::function<void()>> batch;
        {
            std::unique_lock<std::mutex> g(jobsLock_);
            jobsChanged_.wait(g, [&] { return stopping_ || !jobs_.empty(); });
            // An empty queue after the wait means stopping. The thread thus leaves only once every
            // queued job has been taken.
            if (jobs_.empty())
                return;
            // Jobs are moved out so that they run without jobsLock_ and Dispatch is not held up.
            // With 70 jobs waiting the batches are 32, 32 and 6.
            while (!jobs_.empty() && batch.size() < kMaxBatch) {
                batch.push_back(std::move(jobs_.front()));
                jobs_.pop_front();
            }
        }
        // Pending jobs still run at stop, so no transfer entry is left resolving.
        resolver_.RunBatch([&] {
            for (auto& job : batch)
                job();
        });
    }
}

void TftpServer::PacketLoop()
{
    epoll_event events[16];
    std::uint8_t buffer[kMaxPacket];
    while (!stopping_) {
        // On failure, such as an interrupted wait, n is -1, the loop below is skipped and the wait
        // starts again.
        const int n = ::epoll_wait(epoll_, events, 16, -1);
        for (int i = 0; i < n && !stopping_; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_)
                continue; // left readable: wakes every thread
            // One thread at a time drains the listening socket, so requests are taken in the
            // order they arrived: a repeated request read by a second thread could otherwise be
            // taken after the transfer the first one started has ended, and start another.
            std::unique_lock<std::mutex> inOrder(listenDrainLock_, std::defer_lock);
            if (fd == listen_)
                inOrder.lock();
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                // MSG_TRUNC returns the datagram's real length: 600 bytes yield 600 although 516
                // fit in the buffer, which is how oversize ones are noticed. MSG_DONTWAIT lets a
                // thread that finds the queue already emptied by another leave instead of
                // blocking.
                const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&from), &len);
                if (got < 0) {
                    if (errno == ECONNREFUSED && fd != listen_)
                        engine_->OnTransferSocketError(fd);
                    break;
                }
                if (static_cast<std::size_t>(got) > sizeof buffer || from.sin_family != AF_INET)
                    continue; // oversize datagrams are dropped
                engine_->ProcessPacket(fd, {from.sin_addr.s_addr, ntohs(from.sin_port)}, buffer,
                                       static_cast<std::size_t>(got));
                // Datagrams still queued on a transfer socket are not lost: the set is
                // level-triggered and reports the socket again.
                if (fd != listen_)
                    break; // the socket may have been closed by the engine
            }
        }
    }
}

// Connecting limits the socket to datagrams from this peer and lets the system report the peer
// unreachable as an error on it. Each failure closes the socket before returning -1.
int TftpServer::OpenTransferSocket(const Endpoint& peer)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in a = ToSockaddr(peer);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = s;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, s, &ev) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

void TftpServer::CloseTransferSocket(int socket)
{
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
    ::close(socket);
}

// The results are ignored: a datagram that cannot be sent counts as lost on the network.
void TftpServer::Send(int socket, const Endpoint& peer, const std::uint8_t* data, std::size_t size)
{
    if (socket == listen_) {
        const sockaddr_in a = ToSockaddr(peer);
        ::sendto(socket, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        ::send(socket, data, size, MSG_DONTWAIT); // connected to its client
    }
}

void TftpServer::WriteLog(const std::string& line)
{
    std::lock_guard<std::mutex> g(logLock_);
    // Negative once Stop has closed the log; the line is then dropped.
    const int fd = log_;
    if (fd >= 0)
        (void)!::write(fd, line.data(), line.size());
}

// Fills a local tm, so threads logging at the same time share no buffer.
std::tm TftpServer::LocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return tm;
}

} // namespace KELvo::Tftp
