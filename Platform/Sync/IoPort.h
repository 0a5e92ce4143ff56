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
//
// Datagrams ready together on one descriptor are taken with one recvmmsg for the receives
// posted on it, and a descriptor is tried again only once it reported readiness after it
// last would have blocked. A port made with Sends::OnOwnThread leaves its posts' datagram
// sends to a thread of its own, which takes every descriptor's waiting sends in turn (one
// sendmmsg for a run of datagrams): a poster never waits for the network. Where the kernel
// makes an io_uring (Path::Uring, asked for and granted), that thread submits the waiting
// sends of every descriptor of its turn in one io_uring_enter instead; a kernel that refuses
// the ring leaves the port on Path::Epoll, which RunningPath reports.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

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
    // Who performs a posted datagram send: the posting thread, at once (as a receive), or
    // the port's own sending thread, soon after (a write still goes at once, unless sends
    // of its descriptor are ahead of it). Either way it finishes through Poll, in posting
    // order among the descriptor's sends.
    enum class Sends : std::uint8_t { OnPost, OnOwnThread };
    // How the sending thread hands its datagrams to the kernel: sendmmsg per descriptor, or
    // one io_uring submission for all the descriptors of its turn.
    enum class Path : std::uint8_t { Epoll, Uring };

    explicit IoPort(Sends sends = Sends::OnPost, Path path = Path::Epoll);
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

    // Sends::OnOwnThread: waits until the sending thread has performed every send posted so
    // far, but those of a descriptor that would block (they wait for it to drain); their
    // completions are then ready for Poll. Returns at once on a port that sends on post.
    void WaitForSends();
    // Sends::OnOwnThread: gives the sending thread the nice value (setpriority) of the thread
    // whose sends it performs; 0 or the errno. 0 at once on a port that sends on post.
    int SetSendingThreadNice(int nice);

    // Path::Uring only on a port that sends on its own thread and got a ring from the kernel.
    Path RunningPath() const { return ring_ != nullptr ? Path::Uring : Path::Epoll; }
    // Why a port asked for Path::Uring runs on Path::Epoll: the kernel's errno, else 0.
    int RingRefusal() const { return ringRefusal_; }

    // Hands out the oldest finished operation, waiting up to timeoutMs (0: not at all, -1:
    // without limit) for one. False when none finished in time.
    bool Poll(IoCompletion& out, int timeoutMs);

private:
    struct Pending {
        std::deque<IoOperation*> receives;
        std::deque<IoOperation*> sends;
        // False once an attempt would have blocked, until epoll reports the direction ready.
        bool readable = true;
        bool writable = true;
        bool queuedToSend = false; // in sendReady_
        bool sending = false;      // the sending thread works on its sends outside the lock
    };

    int Post(int fd, IoOperation* op);
    // Runs what can run now of the descriptor's operations; under lock_.
    void Advance(Pending& p);
    void AdvanceReceives(Pending& p);
    void AdvanceSends(Pending& p);
    // A send on fd would block: the descriptor is tried again once epoll reports room.
    void WaitForRoom(int fd, Pending& p);
    // -1: would block; else the operation finished.
    bool Attempt(IoOperation* op, IoCompletion& done);
    void Finish(const IoCompletion& done);
    void Wake();
    void QueueToSend(int fd, Pending& p);
    void SendLoop();
    // The sending thread's turn at one descriptor; called and returns under the lock held by
    // `held`, which it lets go while it sends.
    void SendSome(int fd, std::unique_lock<std::mutex>& held);
    // Path::Uring: the sending thread's turn at all of `turn`'s descriptors, their waiting
    // sends submitted together; same locking as SendSome.
    void SendOnRing(std::vector<int>& turn, std::unique_lock<std::mutex>& held);

    Sends sends_; // set once, in the constructor
    std::mutex lock_;
    int epoll_ = -1;
    int wake_ = -1; // eventfd: a completion arrived while the poller may be waiting
    std::unordered_map<int, Pending> fds_;
    std::deque<IoCompletion> finished_;
    int sleepers_ = 0; // pollers in a waiting epoll_wait, under lock_

    // Sends::OnOwnThread: descriptors with sends waiting for the sending thread, under lock_.
    std::vector<int> sendReady_;
    std::condition_variable sendWork_; // sendReady_ filled, or stopping
    std::condition_variable sendIdle_; // a descriptor's `sending` ended
    bool senderAsleep_ = false;
    bool senderBusy_ = false; // a turn of the sending thread is under way
    int sendWaiters_ = 0;     // threads in WaitForSends
    int senderTid_ = 0;       // the sending thread's id, once it runs
    bool stopping_ = false;
    std::thread sender_;
    struct Ring;
    Ring* ring_ = nullptr; // Path::Uring: used by the sending thread alone
    int ringRefusal_ = 0;
};

} // namespace Platform::Sync
