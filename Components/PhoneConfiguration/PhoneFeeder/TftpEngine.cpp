/*
 * Serves files over TFTP from a table of transfers driven by received packets, socket errors and
 * ticks. A read request adds a resolving entry and hands Resolve to the dispatcher; Resolve gets
 * the file and a transfer socket and sends block 1. Matching ACKs move the transfer on until a
 * short block is acknowledged, while ticks repeat the outstanding packet or give up. tableLock_
 * guards the table, and the ACK, error and tick handlers skip entries still resolving. Dispatched
 * jobs use the engine and a list iterator, so they must finish before the engine is destroyed.
 */
#include "Components/PhoneConfiguration/PhoneFeeder/TftpEngine.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace KELvo::Tftp {

std::string DottedAddress(const Endpoint& peer)
{
    // The address is in network byte order, so its bytes in memory are already the dotted parts
    // from left to right.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&peer.address);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

TftpEngine::TftpEngine(TftpIo& io, TftpResolver& resolver, int listenSocket, Dispatcher runResolution)
    : io_(io), resolver_(resolver), listenSocket_(listenSocket), dispatch_(std::move(runResolution))
{
    if (!dispatch_)
        dispatch_ = [](std::function<void()> job) { job(); };
}

TftpEngine::~TftpEngine()
{
    std::lock_guard<std::mutex> g(tableLock_);
    for (auto& t : table_)
        Close(t);
}

std::size_t TftpEngine::TransferCount() const
{
    std::lock_guard<std::mutex> g(tableLock_);
    return table_.size();
}

void TftpEngine::Log(const Endpoint& peer, const std::string& name, const char* label, int code)
{
    const std::tm tm = io_.LocalTime();
    char head[64];
    std::snprintf(head, sizeof head, "%.4d/%.2d/%.2d  %.2d:%.2d:%.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line = head;
    line += label;
    // -1 leaves the code out, as for a finished transfer; 0 is still written.
    if (code != -1)
        line += std::to_string(code) + "\t";
    line += "  " + DottedAddress(peer) + ":" + std::to_string(peer.port) + " \t" + name + "\n";
    io_.WriteLog(line);
}

void TftpEngine::AnswerError(int socket, const Endpoint& peer, const std::string& name, int code)
{
    const auto packet = BuildError(code);
    Log(peer, name, "\tSent Fail ", code);
    io_.Send(socket, peer, packet.data(), packet.size());
}

void TftpEngine::ProcessPacket(int socket, const Endpoint& peer, const std::uint8_t* data, std::size_t size)
{
    // Larger datagrams are not TFTP from a phone; the receive drops them (truncated).
    if (size > kMaxPacket || size < 2 || data[0] != 0)
        return;
    // The high byte of the opcode is zero here, so the low byte alone selects the operation.
    switch (data[1]) {
    case kRrq:
        BeginRead(socket, peer, data, size);
        return;
    case kWrq: {
        const RequestName req = ParseRequestName(data, size);
        AnswerError(socket, peer, req.name, req.error == kIllegalOperation ? kIllegalOperation : kAccessViolation);
        return;
    }
    case kData:
        // There are no write transfers. On a transfer socket the packet is ignored: answering
        // would abort a client whose transfer the server keeps.
        if (socket == listenSocket_)
            AnswerError(socket, peer, {}, kUnknownTransfer);
        return;
    case kAck:
        OnAck(socket, peer, data, size);
        return;
    case kError:
        OnClientError(socket, peer, data, size);
        return;
    default:
        AnswerError(socket, peer, {}, kIllegalOperation);
        return;
    }
}

void TftpEngine::BeginRead(int socket, const Endpoint& peer, const std::uint8_t* data, std::size_t size)
{
    const RequestName req = ParseRequestName(data, size);
    if (req.error != 0) {
        AnswerError(socket, peer, req.name, req.error);
        return;
    }
    std::list<Transfer>::iterator it;
    {
        // The busy check and the new entry are one step: two requests from one endpoint on two
        // threads make one transfer.
        std::lock_guard<std::mutex> g(tableLock_);
        for (const auto& t : table_)
            if (t.peer == peer)
                return;
        Transfer t;
        t.peer = peer;
        t.name = req.name;
        it = table_.insert(table_.end(), std::move(t));
    }
    // The lock is released by now: a dispatcher that runs the job at once makes Resolve take
    // tableLock_ on this same thread, which would deadlock. The iterator stays valid while other
    // entries come and go, as a std::list never moves its elements.
    dispatch_([this, it] { Resolve(it); });
}

// Builds the packet for t.block and keeps it in the entry for resends; true when the block is
// short and so the last. A file of exactly kBlockSize bytes takes two: block 1 full, block 2 a
// bare 4-byte header.
bool TftpEngine::FillBlock(Transfer& t)
{
    t.packet = BuildDataHeader(t.block);
    t.packet.resize(kMaxPacket);
    std::size_t got = 0;
    while (got < kBlockSize) {
        // pread may return less than asked before the end of the file, and a packet cut short
        // there would end the transfer early.
        const ssize_t n = ::pread(t.fd, t.packet.data() + 4 + got, kBlockSize - got,
                                  static_cast<off_t>(t.offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // a failed read ends the file at this block
        got += static_cast<std::size_t>(n);
    }
    t.packet.resize(4 + got);
    t.ticks = 0;
    return got < kBlockSize;
}

void TftpEngine::Resolve(std::list<Transfer>::iterator it)
{
    // The entry is only read here until it leaves the resolving state; nobody else removes a
    // resolving entry.
    const std::string name = it->name;
    const Endpoint peer = it->peer;
    int fd = -1;
    // Called without tableLock_, so a slow look-up does not keep other threads from the table.
    const int rc = resolver_.Resolve(name, DottedAddress(peer), fd);
    int code = kFileNotFound;
    int socket = -1;
    if (rc == 0 && fd >= 0) {
        socket = io_.OpenTransferSocket(peer);
        if (socket < 0) {
            code = kNotDefined;
            ::close(fd);
            fd = -1;
        }
    } else if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    std::unique_lock<std::mutex> g(tableLock_);
    // The entry goes before the answer, so a repeated request from this peer is taken up again;
    // name and peer are copies because erase destroys the originals.
    if (socket < 0) {
        table_.erase(it);
        g.unlock();
        AnswerError(listenSocket_, peer, name, code);
        return;
    }
    it->fd = fd;
    it->socket = socket;
    it->block = 1;
    it->offset = 0;
    // Other handlers act on the entry from here on, but only once the lock is free, when the first
    // packet has been built and sent.
    it->resolving = false;
    FillBlock(*it);
    io_.Send(it->socket, it->peer, it->packet.data(), it->packet.size());
}

// Callers hold tableLock_. Both handles become -1, so a second call closes nothing.
void TftpEngine::Close(Transfer& t)
{
    if (t.fd >= 0)
        ::close(t.fd);
    if (t.socket >= 0)
        io_.CloseTransferSocket(t.socket);
    t.fd = t.socket = -1;
}

void TftpEngine::OnAck(int socket, const Endpoint& peer, const std::uint8_t* data, std::size_t size)
{
    std::unique_lock<std::mutex> g(tableLock_);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
        Transfer& t = *it;
        if (t.resolving || t.socket != socket || !(t.peer == peer))
            continue;
        // Only the acknowledgement of the outstanding block moves the transfer. The previous
        // block's (a late or duplicated ACK) and any other are ignored: answering them would
        // double every DATA packet from then on, and the tick repeats a lost block anyway.
        if (size != 4 || ReadU16(data + 2) != t.block)
            return;
        if (t.packet.size() < kMaxPacket) {
            Log(t.peer, t.name, "\tSent OK\t\t", -1);
            Close(t);
            table_.erase(it);
            return;
        }
        // The offset advances separately from the block number, so the wrap to 0 does not send
        // reading back to the start.
        t.offset += kBlockSize;
        t.block = static_cast<std::uint16_t>(t.block + 1); // 65535 is followed by 0
        FillBlock(t);
        io_.Send(t.socket, t.peer, t.packet.data(), t.packet.size());
        return;
    }
    // An ACK that fits no transfer is answered only on the listening socket; on a transfer socket
    // it is dropped.
    if (socket == listenSocket_) {
        g.unlock();
        AnswerError(socket, peer, {}, kUnknownTransfer);
    }
}

void TftpEngine::OnClientError(int socket, const Endpoint& peer, const std::uint8_t* data, std::size_t size)
{
    if (socket == listenSocket_ || size < 4)
        return;
    std::lock_guard<std::mutex> g(tableLock_);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
        if (it->resolving || it->socket != socket || !(it->peer == peer))
            continue;
        // Only the low byte of the code is logged: a packet starting 00 05 00 01 gives 1.
        Log(it->peer, it->name, "\tSent Fail ", static_cast<int>(static_cast<std::int8_t>(data[3])));
        Close(*it);
        table_.erase(it);
        return;
    }
}

void TftpEngine::OnTransferSocketError(int socket)
{
    std::lock_guard<std::mutex> g(tableLock_);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
        // No peer comes with a socket error, so the socket alone picks the transfer.
        if (it->resolving || it->socket != socket)
            continue;
        Log(it->peer, it->name, "\tSent Fail ", 0);
        Close(*it);
        table_.erase(it);
        return;
    }
}

void TftpEngine::OnTick()
{
    std::lock_guard<std::mutex> g(tableLock_);
    for (auto it = table_.begin(); it != table_.end();) {
        Transfer& t = *it;
        if (t.resolving) {
            ++it;
            continue;
        }
        ++t.ticks;
        // FillBlock resets the count, so it runs from the building of the current block, and
        // resends do not extend it: the transfer is given up at tick kMaxTicks + 1.
        if (t.ticks > kMaxTicks) {
            Log(t.peer, t.name, "\tSent Fail ", 0);
            Close(t);
            it = table_.erase(it);
            continue;
        }
        if (t.ticks % kTicksPerResend == 0)
            io_.Send(t.socket, t.peer, t.packet.data(), t.packet.size());
        ++it;
    }
}

} // namespace KELvo::Tftp
