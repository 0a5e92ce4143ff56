// A TFTP client that sends exactly the packets a test scripts (late, duplicate and stray ACKs,
// ERROR, WRQ, bad opcodes, oversize datagrams, names without terminator, options) to a server
// on loopback, from one UDP port of its own, and hands back what arrives with its sender.
#pragma once
#include "Testing/Wait.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace Testing {

class TftpScriptClient {
public:
    struct Packet {
        std::vector<std::uint8_t> bytes;
        std::uint16_t fromPort = 0;
        std::uint16_t Opcode() const { return bytes.size() >= 2 ? static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]) : 0; }
        std::uint16_t Number() const { return bytes.size() >= 4 ? static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]) : 0; }
    };

    TftpScriptClient() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~TftpScriptClient() { Close(); }
    TftpScriptClient(const TftpScriptClient&) = delete;
    TftpScriptClient& operator=(const TftpScriptClient&) = delete;

    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    void SendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }

    static std::vector<std::uint8_t> Rrq(const std::string& name, const std::string& tail = std::string("octet\0", 6),
                                         std::uint8_t opcode = 1)
    {
        std::vector<std::uint8_t> p{0, opcode};
        p.insert(p.end(), name.begin(), name.end());
        p.push_back(0);
        p.insert(p.end(), tail.begin(), tail.end());
        return p;
    }
    static std::vector<std::uint8_t> Ack(std::uint16_t block)
    {
        return {0, 4, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
    }

    // The next datagram, waiting at most `patience`.
    std::optional<Packet> Receive(std::chrono::milliseconds patience = kPatience) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0)
            return std::nullopt;
        std::uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return std::nullopt;
        return Packet{{buf, buf + n}, ntohs(from.sin_port)};
    }

private:
    int fd_;
};

} // namespace Testing
