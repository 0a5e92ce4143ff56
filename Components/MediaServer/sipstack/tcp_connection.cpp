/*
 * Runs one TCP connection on a fiber of its own, whether it was accepted or is opened on demand.
 * adopt or connect starts the fiber; run then opens the socket if needed, sends what was queued
 * meanwhile and reads until the stream ends. Writing is done by whoever calls send: while one
 * caller writes, the others leave their parts in pending_ for it. lock_ guards pending_ and
 * sending_, and the state decides whether a part is written, queued, turned down or prompts a new
 * connect.
 */
#include "Components/MediaServer/sipstack/tcp_connection.h"

#include <sys/socket.h>

#include <algorithm>

#include "Components/MediaServer/sipstack/tcp_listener.h"
#include "Components/MediaServer/sipstack/traces.h"
#include "Components/MediaServer/sipstack/transport_registry.h"
#include "Platform/Fiber/Runtime.h"

namespace sip::detail {

namespace Fiber = Platform::Fiber;
using Platform::FAILED;
using Platform::HRESULT;
using Platform::SUCCEEDED;

namespace {

// Lets send_part write to the stream socket. It only borrows the socket and lives for a single
// write.
class stream_send final : public gathered_send {
public:
    explicit stream_send(Fiber::Socket& socket) noexcept : socket_(socket) {}
    HRESULT send(std::span<const iovec> pieces) override { return socket_.Send(pieces); }

private:
    Fiber::Socket& socket_;
};

} // namespace

tcp_connection::tcp_connection(const transport_address& remote) noexcept : remote_(remote)
{
    remote_.kind = transport_tcp;
    local_.kind = transport_tcp;
    local_.address.sin_family = AF_INET;
    touch();
}

tcp_connection::~tcp_connection() = default;

void tcp_connection::touch() noexcept
{
    last_activity_.store(registry().ticks.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// Leaves the state alone, untraced, when it is one of those in unless. This way the first end
// state reached stays: a connection that failed is not later reported as closed.
void tcp_connection::change_state(int to, std::initializer_list<int> unless)
{
    const int from = state();
    if (std::find(unless.begin(), unless.end(), from) != unless.end())
        return;
    state_.store(to, std::memory_order_release);
    trace_connection(local_, remote_, from, to);
}

bool tcp_connection::start_fiber()
{
    // The fiber's own reference keeps the connection alive until run returns, even if everyone
    // else has let go of it.
    utils::ref<tcp_connection> self(this);
    return SUCCEEDED(Fiber::CreateFiber([self] { self->run(); }));
}

bool tcp_connection::adopt(Fiber::Socket socket, const transport_address& local)
{
    socket_ = std::move(socket);
    local_ = local;
    local_.kind = transport_tcp;
    accepted_ = true;
    touch();
    // The socket and both addresses are set by now, since the trace prints the addresses and the
    // fiber started below reads from the socket at once.
    change_state(connected, {});
    set_type_of_service(socket_.NativeHandle());
    if (!start_fiber()) {
        socket_.Close();
        change_state(failed, {});
        return false;
    }
    return true;
}

void tcp_connection::connect()
{
    const int from = state();
    if (from == created || from == closed) {
        // Cleared for the new attempt, or a receive error on the reopened connection would be
        // taken for a close of our own.
        closing_.store(false, std::memory_order_relaxed);
        change_state(connecting, {});
    }
    if (!start_fiber()) {
        // Not traced: the connection never got going.
        state_.store(failed, std::memory_order_release);
        std::lock_guard<std::mutex> g(lock_);
        pending_.clear();
    }
}

void tcp_connection::close() noexcept
{
    // Set before the shutdown, so that a receive failing because of it is recorded as closed and
    // not as failed. The state itself is left for the fiber to change.
    closing_.store(true, std::memory_order_relaxed);
    if (socket_.NativeHandle() >= 0)
        ::shutdown(socket_.NativeHandle(), SHUT_RDWR);
    socket_.Close();
}

void tcp_connection::run()
{
    if (state() == connecting) {
        Fiber::Socket socket;
        HRESULT hr = Fiber::Socket::Open(AF_INET, SOCK_STREAM, socket);
        if (SUCCEEDED(hr)) {
            socket_ = std::move(socket);
            hr = socket_.Connect(to_socket_address(remote_));
        }
        Fiber::SocketAddress local;
        if (SUCCEEDED(hr))
            hr = socket_.LocalAddress(local);
        // The state may have moved on while Connect waited; the new socket is then dropped even
        // though it connected, and the queued parts with it.
        if (FAILED(hr) || state() != connecting) {
            socket_.Close();
            change_state(failed, {closed, failed});
            std::lock_guard<std::mutex> g(lock_);
            pending_.clear();
            return;
        }
        local_ = from_socket_address(transport_tcp, local);
        touch();
        std::deque<part_ref> waiting;
        {
            std::lock_guard<std::mutex> g(lock_);
            waiting.swap(pending_);
            // Claimed before the state becomes connected: a send arriving in between queues its
            // part behind the waiting ones instead of overtaking them.
            sending_ = true;
        }
        change_state(connected, {});
        send_in_turn(std::move(waiting));
    }
    // The connection is both the source of the bytes, through receive, and the taker of the
    // results, through take and refuse.
    read_messages(*this, *this);
    // Still connected: the stream could not be followed past a message it refused.
    // Only an accepted one is drained: the idle sweep bounds how long that takes.
    if (accepted_ && state() == connected && !closing_.load(std::memory_order_relaxed))
        close_after_refusal();
    socket_.Close();
    change_state(closed, {created, closed, failed});
}

bool tcp_connection::write(const outgoing_part& part)
{
    stream_send how(socket_);
    if (FAILED(send_part(part, how, local_, remote_)))
        return false;
    touch();
    return true;
}

// The caller must already have set sending_. If A is being written while B and C are queued, the
// next round swaps both out and writes them in that order. A failed write discards everything
// still queued.
bool tcp_connection::send_in_turn(std::deque<part_ref> parts)
{
    for (;;) {
        for (const part_ref& part : parts) {
            if (!write(*part)) {
                change_state(failed, {closed, failed});
                std::lock_guard<std::mutex> g(lock_);
                pending_.clear();
                sending_ = false;
                return false;
            }
        }
        parts.clear();
        // The empty check and the clearing of sending_ share one lock hold; otherwise a part
        // queued between them would wait with nobody left to send it.
        std::lock_guard<std::mutex> g(lock_);
        if (pending_.empty()) {
            sending_ = false;
            return true;
        }
        parts.swap(pending_);
    }
}

// True means written or queued, so a queued part can still be lost if the connection fails later.
bool tcp_connection::send(part_ref part)
{
    if (!part)
        return false;
    std::unique_lock<std::mutex> g(lock_);
    switch (state()) {
    case connecting:
        pending_.push_back(std::move(part));
        return true;
    case connected: {
        if (sending_) {
            pending_.push_back(std::move(part));
            return true;
        }
        sending_ = true;
        g.unlock();
        std::deque<part_ref> parts;
        parts.push_back(std::move(part));
        return send_in_turn(std::move(parts));
    }
    case closed:
        // Queued first, so that the new fiber finds the part once connected. The lock is released
        // because connect takes it again when no fiber can be started.
        pending_.push_back(std::move(part));
        g.unlock();
        connect();
        return state() != failed;
    default:
        return false;
    }
}

text_ref tcp_connection::via_prefix() const
{
    transport_registry& r = registry();
    for (const utils::ref<tcp_listener>& listener : r.listeners) {
        if (serves(listener->bound(), local_.address.sin_addr.s_addr))
            return text_ref::of(listener->via_prefix());
    }
    return text_ref::of(r.default_tcp_via_prefix);
}

std::size_t tcp_connection::receive(char* buffer, std::size_t room)
{
    // A failed send changes the state from its own side, and this check then ends the reading.
    if (state() != connected)
        return 0;
    std::size_t received = 0;
    const HRESULT hr = socket_.Receive(buffer, room, received);
    trace_received(buffer, received, local_, remote_, hr);
    if (FAILED(hr)) {
        // This error leaves the state connected, which is why run also looks at closing_ before it
        // starts to drain.
        if (hr != Platform::HRESULT_FROM_WIN32(Fiber::WSAESHUTDOWN)) {
            // A socket the stack closed itself ends as a close.
            change_state(closing_.load(std::memory_order_relaxed) ? closed : failed, {closed, failed});
        }
        return 0;
    }
    if (received == 0)
        change_state(closed, {created, closed, failed});
    return received;
}

void tcp_connection::refuse(const char* reason, const char* first, const char* last)
{
    touch();
    // The answer goes through send and so waits its turn behind parts already queued.
    if (part_ref answer = refusal_answer(reason, first, last))
        send(std::move(answer));
}

void tcp_connection::take(message_ref m)
{
    touch();
    deliver(std::move(m), transport_tcp, remote_.address);
}

void tcp_connection::close_after_refusal()
{
    // Closing with the rest of the peer's message unread would reset the connection, and
    // the reset can throw away the answer before the peer reads it: the sending side is
    // shut first, and what still comes is read and dropped until the peer closes (or the
    // idle sweep closes it).
    if (::shutdown(socket_.NativeHandle(), SHUT_WR) != 0)
        return;
    char buffer[4096];
    // Reads the socket directly and never calls touch, so dropped bytes do not count as activity
    // and cannot put off the idle sweep.
    while (state() == connected) {
        std::size_t received = 0;
        if (FAILED(socket_.Receive(buffer, sizeof buffer, received)) || received == 0)
            return;
    }
}

} // namespace sip::detail
