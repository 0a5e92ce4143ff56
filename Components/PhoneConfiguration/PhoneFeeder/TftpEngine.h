// The read-only TFTP engine: read requests answered with the file the provisioning side names,
// one block outstanding per transfer on a socket of its own, unanswered blocks repeated every
// fourth tick of 250 ms and a transfer dropped after 20 ticks without progress. Write requests
// are refused. One line per finished, failed or refused transfer goes to the transfer log.
//
// The engine does no I/O of its own: sockets, sending, the log and the clock of the log lines
// come through TftpIo, and the name-to-file step through TftpResolver, so the packet threads,
// the tick and tests all drive the same code.
#pragma once
#include "Components/PhoneConfiguration/PhoneFeeder/TftpPacket.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Tftp {

struct Endpoint {
    std::uint32_t address = 0; // IPv4, network byte order
    std::uint16_t port = 0;    // host byte order
    bool operator==(const Endpoint&) const = default;
};

std::string DottedAddress(const Endpoint& peer);

class TftpIo {
public:
    virtual ~TftpIo() = default;
    // A socket connected to `peer` on a port of the system's choosing; -1 when none can be made.
    virtual int OpenTransferSocket(const Endpoint& peer) = 0;
    virtual void CloseTransferSocket(int socket) = 0;
    virtual void Send(int socket, const Endpoint& peer, const std::uint8_t* data, std::size_t size) = 0;
    // One whole line, written with a single write.
    virtual void WriteLog(const std::string& line) = 0;
    virtual std::tm LocalTime() = 0;
};

class TftpResolver {
public:
    virtual ~TftpResolver() = default;
    // 0 and an open file descriptor (owned by the caller) when the name is served.
    virtual int Resolve(const std::string& name, const std::string& clientAddress, int& fd) = 0;
    // Runs resolutions that were waiting together (a boot storm's requests), in their order;
    // a resolver may share work between them. By default they simply run.
    virtual void RunBatch(const std::function<void()>& resolutions) { resolutions(); }
};

class TftpEngine {
public:
    // `runResolution` runs a resolution job; the server hands it to its provisioning thread so
    // packet threads never wait on provisioning. By default it runs at once.
    using Dispatcher = std::function<void(std::function<void()>)>;

    TftpEngine(TftpIo& io, TftpResolver& resolver, int listenSocket, Dispatcher runResolution = {});
    ~TftpEngine();

    // A datagram of `size` bytes from `peer` arrived on `socket`.
    void ProcessPacket(int socket, const Endpoint& peer, const std::uint8_t* data, std::size_t size);
    // The 250 ms tick.
    void OnTick();
    // The system reported the transfer socket's peer unreachable: ends that transfer as a
    // client ERROR would.
    void OnTransferSocketError(int socket);

    std::size_t TransferCount() const;

    static constexpr unsigned kTicksPerResend = 4;
    static constexpr unsigned kMaxTicks = 20;

private:
    struct Transfer {
        Endpoint peer;
        int socket = -1;
        int fd = -1;
        bool resolving = true;
        std::string name;
        std::uint16_t block = 0;
        std::uint64_t offset = 0; // file offset of the outstanding block
        std::vector<std::uint8_t> packet;
        unsigned ticks = 0;
    };

    void BeginRead(int socket, const Endpoint& peer, const std::uint8_t* data, std::size_t size);
    void Resolve(std::list<Transfer>::iterator it);
    void OnAck(int socket, const Endpoint& peer, const std::uint8_t* data, std::size_t size);
    void OnClientError(int socket, const Endpoint& peer, const std::uint8_t* data, std::size_t size);
    void AnswerError(int socket, const Endpoint& peer, const std::string& name, int code);
    bool FillBlock(Transfer& t);
    void Close(Transfer& t);
    void Log(const Endpoint& peer, const std::string& name, const char* label, int code);

    TftpIo& io_;
    TftpResolver& resolver_;
    const int listenSocket_;
    Dispatcher dispatch_;
    mutable std::mutex tableLock_;
    std::list<Transfer> table_;
};

} // namespace KELvo::Tftp
