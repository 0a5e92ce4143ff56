// Shared by the RTP tests, which run in a network of their own (Testing::TestNetwork): the
// library started on an I/O port of the test's, a range of ports on the first address, and a
// peer on the second address that sends raw datagrams and reads what arrives with its
// type-of-service byte.
#pragma once
#include "Components/MediaServer/Voicewire/Session.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace rtptest {

inline constexpr std::uint16_t kFirstPort = 20000;
inline constexpr std::uint16_t kLastPort = 20100;

struct Datagram {
    std::vector<std::uint8_t> bytes;
    int tos = -1;
    sockaddr_in from{};
};

// A UDP socket on the second address.
class Peer {
public:
    Peer()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr = Testing::TestNetwork::Second();
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t len = sizeof address_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &len);
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const sockaddr_in& address() const { return address_; }
    std::uint16_t port() const { return ntohs(address_.sin_port); }

    void SendTo(const std::vector<std::uint8_t>& bytes, in_addr address, std::uint16_t port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = address;
        to.sin_port = htons(port);
        ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(bytes.size()));
    }

    std::optional<Datagram> Receive(int timeoutMs = 5000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return std::nullopt;
        Datagram d;
        d.bytes.resize(2048);
        char control[64];
        iovec io{d.bytes.data(), d.bytes.size()};
        msghdr m{};
        m.msg_name = &d.from;
        m.msg_namelen = sizeof d.from;
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &m, 0);
        if (n < 0)
            return std::nullopt;
        d.bytes.resize(std::size_t(n));
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
                d.tos = *reinterpret_cast<unsigned char*>(CMSG_DATA(c));
        return d;
    }

private:
    int fd_ = -1;
    sockaddr_in address_{};
};

// An RTP datagram: version 2, the fields given, then the payload.
inline std::vector<std::uint8_t> RtpDatagram(std::uint8_t pt, std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc,
                                             std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(160, 0xD5),
                                             bool marker = false, std::uint8_t first = 0x80)
{
    std::vector<std::uint8_t> b = {first,
                                   static_cast<std::uint8_t>((marker ? 0x80 : 0) | pt),
                                   static_cast<std::uint8_t>(seq >> 8),
                                   static_cast<std::uint8_t>(seq),
                                   static_cast<std::uint8_t>(ts >> 24),
                                   static_cast<std::uint8_t>(ts >> 16),
                                   static_cast<std::uint8_t>(ts >> 8),
                                   static_cast<std::uint8_t>(ts),
                                   static_cast<std::uint8_t>(ssrc >> 24),
                                   static_cast<std::uint8_t>(ssrc >> 16),
                                   static_cast<std::uint8_t>(ssrc >> 8),
                                   static_cast<std::uint8_t>(ssrc)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline in_addr Address(const char* dotted)
{
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return a;
}

// Whether a UDP socket can bind the port on the first address now.
inline bool PortFree(std::uint16_t port, in_addr address = Testing::TestNetwork::First())
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr = address;
    at.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return ok;
}

// The library started on a port of the test's, with kFirstPort..kLastPort on the first
// address; everything is removed and stopped at the end.
class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RtpStart(&port_), 0);
        ASSERT_EQ(RtpConfigAddPortRange(Testing::TestNetwork::First(), kFirstPort, kLastPort), 0);
    }
    void TearDown() override
    {
        for (rtp_session_t s : sessions_)
            RtpSessionDelete(s);
        RtpStop();
        RtpConfigRemovePortRange(in_addr{}, 0, 65534);
        RtpConfigRemovePortRange(in_addr{}, 1, 65535);
    }

    // A session on the first address, deleted at the end.
    rtp_session_t Session(in_addr address = Testing::TestNetwork::First())
    {
        rtp_session_t s = RtpSessionCreate(address);
        sessions_.push_back(s);
        return s;
    }
    void Delete(rtp_session_t s)
    {
        std::erase(sessions_, s);
        RtpSessionDelete(s);
    }
    // A session with one audio stream of the types, sending to the peer.
    rtp_stream_t StreamTo(const Peer& peer, std::vector<std::uint32_t> types, std::uint32_t ptime = 20)
    {
        types.push_back(0);
        rtp_stream_t st = RtpSessionAddStream(Session(), RTP_STREAM_AUDIO, types.data(), nullptr, ptime);
        if (st != nullptr)
            st->remote = peer.address();
        return st;
    }

    // The next completion on the port.
    Platform::Sync::IoCompletion Next(int timeoutMs = 5000)
    {
        Platform::Sync::IoCompletion done;
        EXPECT_TRUE(port_.Poll(done, timeoutMs));
        return done;
    }

    Platform::Sync::IoPort port_;
    std::vector<rtp_session_t> sessions_;
};

// A packet record of the capacity, freed with the holder.
struct PacketMemory {
    explicit PacketMemory(std::size_t capacity = 1024) : bytes(RtpPacketSize(capacity) + 8) {}
    _RTP_PACKET* Init(std::uint32_t csrcs = 0, std::uint32_t size = 1024)
    {
        return RtpPacketInit(Aligned(), csrcs, size);
    }
    _RTP_PACKET* get() { return static_cast<_RTP_PACKET*>(Aligned()); }
    void* Aligned() { return reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(bytes.data()) + 7) & ~std::uintptr_t(7)); }
    std::vector<std::uint8_t> bytes;
};

inline _RTP_PACKET* PacketOf(Platform::Sync::IoOperation* op)
{
    return reinterpret_cast<_RTP_PACKET*>(reinterpret_cast<char*>(op) - offsetof(_RTP_PACKET, overlapped));
}

} // namespace rtptest
