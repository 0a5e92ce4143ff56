// An I/O completion port: descriptors are associated with the port, operations are posted
// on them from any thread, and the thread that polls the port is handed each finished
// operation with its byte count and error. Operations of one descriptor finish in the order
// they were posted, receives among receives and sends among sends (a receive waiting for
// data does not hold up a send). Closing a descriptor through the port finishes its pending
// operations as aborted (ECANCELED). User packets are posted straight to the finished list.
//
//   IoPort port;
//   port.Associate(fd);                    // made non-blocking
//   port.PostReceiveFrom(fd, &op, buf, sizeof buf);
//   IoCompletion done;
//   while (port.Poll(done, 0)) ...          // 0: never blocks
//
// Completions come out of Poll in the order they finished. An operation record belongs to
// the port from a successful post until Poll hands it back.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace Platform::Sync {

// The record of one operation, kept by the caller (usually inside a larger record of its
// own) while the operation is in the port.
struct IoOperation {
    enum class Kind : std::uint8_t { None, ReceiveFrom, SendTo, Read, Write, User };

    // The sender of a finished datagram receive, and its length.
    sockaddr_storage peer{};
    socklen_t peerLength = 0;

    // The port's own.
    Kind kind = Kind::None;
    int fd = -1;
    void* buffer = nullptr;
    std::size_t length = 0;
};

struct IoCompletion {
    IoOperation* operation = nullptr; // null for a user packet posted without one
    std::uint32_t bytes = 0;
    int error = 0; // 0, or the errno of the failure; ECANCELED when the descriptor closed first
};

class IoPort {
public:
    IoPort();
    ~IoPort(); // aborts nothing: close descriptors first; unfinished records are forgotten
    IoPort(const IoPort&) = delete;
    IoPort& operator=(const IoPort&) = delete;

    // 0 or an errno. The port sets the descriptor non-blocking.
    int Associate(int fd);
    // Finishes the descriptor's pending operations as aborted, in posting order, and closes it.
    int Close(int fd);

    // 0 when posted (the completion follows through Poll), or an errno (EBADF: not
    // associated) with nothing posted.
    int PostReceiveFrom(int fd, IoOperation* op, void* buffer, std::size_t length);
    int PostSendTo(int fd, IoOperation* op, const void* data, std::size_t length, const sockaddr* to, socklen_t toLength);
    // Whole messages of a SOCK_SEQPACKET socket: a message longer than the buffer fills it and
    // finishes with EMSGSIZE; the peer's end reads as 0 bytes without error.
    int PostRead(int fd, IoOperation* op, void* buffer, std::size_t length);
    int PostWrite(int fd, IoOperation* op, const void* data, std::size_t length);
    // A completion of the caller's making (op may be null).
    void PostUser(IoOperation* op, std::uint32_t bytes);

    // Hands out the oldest finished operation, waiting up to timeoutMs (0: not at all, -1:
    // without limit) for one. False when none finished in time.
    bool Poll(IoCompletion& out, int timeoutMs);

private:
    struct Pending {
        std::deque<IoOperation*> receives;
        std::deque<IoOperation*> sends;
    };

    int Post(int fd, IoOperation* op);
    // Runs what can run now of the descriptor's operations; under lock_.
    void Advance(Pending& p);
    // -1: would block; else the operation finished.
    bool Attempt(IoOperation* op, IoCompletion& done);
    void Finish(const IoCompletion& done);
    void Wake();

    std::mutex lock_;
    int epoll_ = -1;
    int wake_ = -1; // eventfd: a completion arrived while the poller may be waiting
    std::unordered_map<int, Pending> fds_;
    std::deque<IoCompletion> finished_;
    int sleepers_ = 0; // pollers in a waiting epoll_wait, under lock_
};

} // namespace Platform::Sync
