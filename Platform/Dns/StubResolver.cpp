/*
 * Answers one name look-up by driving c-ares by hand on the calling thread. Query opens a fresh
 * Channel for each try and hands ares_query a callback; Run then polls the channel's sockets until
 * the callback has filled the Answer or the deadline passes. OnAnswer runs inside c-ares calls on
 * that same thread, so the Answer on Query's stack needs no lock, but it must outlive the channel.
 * The library itself is set up in the constructor, before a channel can be opened.
 */
#include "Platform/Dns/StubResolver.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

#include "Platform/Dns/Message.h"

namespace Platform::Dns {
namespace {

void InitLibrary()
{
    // ares_library_init is not thread-safe, so resolvers built at the same time on several threads
    // must go through one flag.
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

Status FromAres(int status)
{
    switch (status) {
    case ARES_SUCCESS:
        return Status::Ok;
    case ARES_ENOTFOUND:
        return Status::NoName;
    case ARES_ENODATA:
        return Status::NoData;
    case ARES_ESERVFAIL:
        return Status::ServerFailure;
    case ARES_EREFUSED:
        return Status::Refused;
    // Run ends a query by cancelling it, so a cancelled query counts as timed out and Query may
    // try again.
    case ARES_ETIMEOUT:
    case ARES_ECANCELLED:
        return Status::TimedOut;
    case ARES_EFORMERR:
    case ARES_EBADRESP:
        return Status::Malformed;
    default:
        return Status::Failed;
    }
}

void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* message, int length)
{
    auto* answer = static_cast<Answer*>(arg);
    answer->status = FromAres(status);
    // The message is read only on success. A negative length would turn into a huge size_t, hence
    // the max; records read before the fault was met are dropped, which keeps the rule that only
    // an Ok answer has records.
    if (answer->status == Status::Ok &&
        ReadAnswer(message, static_cast<std::size_t>(std::max(length, 0)), answer->records) != Status::Ok) {
        answer->status = Status::Malformed;
        answer->records.clear();
    }
}

// Owns one c-ares channel for the life of a query.
class Channel {
public:
    ~Channel()
    {
        if (channel_ != nullptr)
            ares_destroy(channel_);
    }
    int Open(const StubResolverOptions& options)
    {
        ares_options settings{};
        settings.timeout = static_cast<int>(options.timeout.count());
        // Tries are made by Query, each with the full time-out: c-ares would double the
        // time-out from one try to the next.
        settings.tries = 1;
        int status = ares_init_options(&channel_, &settings, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
        // Without a server of its own the channel keeps those c-ares read from the machine's
        // configuration.
        if (status != ARES_SUCCESS || options.server.empty())
            return status;
        ares_addr_port_node server{};
        server.family = AF_INET;
        // A host name is not accepted here: anything but an IPv4 address makes Open fail, and
        // Query reports Failed.
        if (ares_inet_pton(AF_INET, options.server.c_str(), &server.addr.addr4) != 1)
            return ARES_EBADSTR;
        server.udp_port = options.port;
        server.tcp_port = options.port;
        return ares_set_servers_ports(channel_, &server);
    }
    ares_channel Get() const { return channel_; }
    // A try asks each server in turn, each for the full time-out.
    int Servers() const
    {
        ares_addr_node* servers = nullptr;
        // When the list cannot be read, one server is assumed, so that the deadline in Query is
        // never zero times the time-out.
        if (ares_get_servers(channel_, &servers) != ARES_SUCCESS)
            return 1;
        int count = 0;
        for (const ares_addr_node* node = servers; node != nullptr; node = node->next)
            ++count;
        ares_free_data(servers);
        return std::max(count, 1);
    }

private:
    ares_channel channel_ = nullptr;
};

// Drives the channel until its queries have ended, or cancels them at the deadline.
void Run(ares_channel channel, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        // Asked anew on each pass, since c-ares opens and closes sockets as it goes, for instance
        // when it turns to TCP after a truncated answer.
        const int mask = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(mask, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(mask, i))
                events |= POLLOUT;
            if (events != 0)
                fds[count++] = pollfd{sockets[i], events, 0};
        }
        const auto now = std::chrono::steady_clock::now();
        if (count == 0 || now >= deadline) {
            // Nothing to wait on means every query has ended; otherwise time is up.
            ares_cancel(channel);
            return;
        }
        timeval most{};
        // Rounded up: 0.4 ms left waits 1 ms, where rounding down would make poll return at once
        // and the loop spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        most.tv_sec = static_cast<time_t>(left.count() / 1000);
        most.tv_usec = static_cast<suseconds_t>(left.count() % 1000 * 1000);
        timeval wait{};
        const timeval* next = ares_timeout(channel, &most, &wait);
        const int ms = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
        // After a signal the revents are still zero, so the pass below finds no ready socket and
        // the loop goes round again.
        if (::poll(fds, count, ms) < 0 && errno != EINTR) {
            ares_cancel(channel);
            return;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Errors and hang-ups count as readable, so that c-ares reads the socket and meets the
            // error itself.
            const bool readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool writable = (fds[i].revents & POLLOUT) != 0;
            ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
        }
        // Lets c-ares see its time-outs even when no socket was ready.
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
}

} // namespace

StubResolver::StubResolver(StubResolverOptions options) : options_(std::move(options))
{
    InitLibrary();
}

Answer StubResolver::Query(std::string_view name, std::uint16_t type)
{
    Answer answer;
    // c-ares reads the name up to its terminating zero: one inside would cut it short.
    const std::string text(name);
    if (text.find('\0') != std::string::npos)
        return answer;
    for (int i = 0; i < std::max(options_.tries, 1); ++i) {
        Channel channel;
        if (channel.Open(options_) != ARES_SUCCESS)
            return answer;
        // Set afresh for each try, because OnAnswer appends to the records.
        answer = Answer{Status::TimedOut, {}};
        ares_query(channel.Get(), text.c_str(), ns_c_in, type, OnAnswer, &answer);
        // With three servers and 2000 ms, a try may last 6 s.
        Run(channel.Get(), std::chrono::steady_clock::now() + options_.timeout * channel.Servers());
        // Only silence is worth another try; a server's refusal or failure is returned at once.
        if (answer.status != Status::TimedOut)
            break;
    }
    return answer;
}

Resolver& SystemResolver()
{
    static StubResolver resolver;
    return resolver;
}

} // namespace Platform::Dns
