// The bare UDP relay the media benchmarks set beside the media processor: one socket pair per
// call, what arrives on one leg sent on from the other leg of the call to a fixed peer port,
// batched with recvmmsg/sendmmsg and nothing else, the limit of the loop itself. It runs in a
// process of its own (the benchmark's program started again) until its standard input closes;
// the caller pins and schedules it and reports its time.
#pragma once
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace Testing {

struct BareRelayLegs {
    int calls = 0;
    // Leg i is bound on legAddress, port firstLegPort + 2i: the legs of side A are 0..calls-1,
    // those of side B follow them.
    in_addr legAddress{};
    std::uint16_t firstLegPort = 0;
    // What arrives on leg k of side A goes out of leg k of side B to peerAddress, port
    // fromSideAPort + 2k; what arrives on side B goes out of side A to fromSideBPort + 2k.
    in_addr peerAddress{};
    std::uint16_t fromSideAPort = 0;
    std::uint16_t fromSideBPort = 0;
};

class BareUdpRelay {
public:
    BareUdpRelay() = default;
    BareUdpRelay(const BareUdpRelay&) = delete;
    BareUdpRelay& operator=(const BareUdpRelay&) = delete;
    ~BareUdpRelay()
    {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
        if (epoll_ >= 0) ::close(epoll_);
    }

    // Binds every leg; false (with the reason on standard error) when one cannot be bound.
    bool Bind(const BareRelayLegs& legs)
    {
        calls_ = static_cast<std::size_t>(legs.calls);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) {
            std::perror("relay: epoll");
            return false;
        }
        fds_.assign(2 * calls_, -1);
        to_.assign(2 * calls_, sockaddr_in{});
        for (std::size_t side = 0; side < 2; ++side) {
            for (std::size_t k = 0; k < calls_; ++k) {
                const std::size_t i = side * calls_ + k;
                const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in at{};
                at.sin_family = AF_INET;
                at.sin_addr = legs.legAddress;
                at.sin_port = htons(static_cast<std::uint16_t>(legs.firstLegPort + 2 * i));
                if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                    std::perror("relay: bind");
                    if (fd >= 0) ::close(fd);
                    return false;
                }
                fds_[i] = fd;
                to_[i].sin_family = AF_INET;
                to_[i].sin_addr = legs.peerAddress;
                to_[i].sin_port =
                    htons(static_cast<std::uint16_t>((side == 0 ? legs.fromSideAPort : legs.fromSideBPort) + 2 * k));
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.u64 = i;
                ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
            }
        }
        return true;
    }

    // Relays until the standard input reaches its end (or fails).
    void RunUntilInputCloses()
    {
        constexpr std::uint64_t kInput = ~std::uint64_t(0);
        epoll_event in{};
        in.events = EPOLLIN;
        in.data.u64 = kInput;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, 0, &in);
        constexpr int kBatch = 32;
        std::uint8_t buffers[kBatch][512];
        iovec iov[kBatch];
        mmsghdr msgs[kBatch];
        epoll_event events[256];
        for (;;) {
            const int n = ::epoll_wait(epoll_, events, 256, 1000);
            for (int e = 0; e < n; ++e) {
                if (events[e].data.u64 == kInput) {
                    char c;
                    const ssize_t got = ::read(0, &c, 1);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                        return;
                    continue;
                }
                const std::size_t i = events[e].data.u64;
                const std::size_t other = i < calls_ ? i + calls_ : i - calls_;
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
                    for (int m = 0; m < got; ++m) {
                        iov[m].iov_len = msgs[m].msg_len;
                        msgs[m].msg_hdr.msg_name = &to_[i];
                        msgs[m].msg_hdr.msg_namelen = sizeof to_[i];
                    }
                    ::sendmmsg(fds_[other], msgs, static_cast<unsigned>(got), 0);
                }
            }
        }
    }

private:
    std::size_t calls_ = 0;
    int epoll_ = -1;
    std::vector<int> fds_;
    std::vector<sockaddr_in> to_;
};

} // namespace Testing
