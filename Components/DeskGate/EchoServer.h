// The discovery echo server: while the gateway runs, a UDP socket on all local addresses at
// the main engine's port answers the probe "[<MEOW>]" (at least 16 bytes) with the server's
// version and the machine's NetBIOS and DNS names, and sends any other datagram back as it
// came, so a desktop finds the gateway before it opens its TCP connection.
//
// One serving thread per started server; Start and Stop are serialised by the object's lock,
// and Stop holds it while it waits for the thread. Every error of the thread stays on the
// thread: a port that cannot be bound ends it, and the gateway runs without discovery.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace KELvo::DeskGate {

// The largest datagram read, and the largest answer sent.
inline constexpr std::size_t kEchoBufferSize = 300;
inline constexpr char kEchoProbeMagic[] = "[<MEOW>]";

struct HostNames {
    std::u16string netbios; // the host name's first label upper-cased, at most 15 characters
    std::u16string dns;     // the fully qualified name: the resolver's canonical name, else the host name
};
// The names of this machine; raises a ComError with the system's error when the host name
// cannot be read.
HostNames LocalHostNames();

// Builds the answer to the datagram of `length` bytes in `buffer` (kEchoBufferSize bytes,
// the rest zero) in place and returns its length: the probe's answer when the datagram is a
// probe and the answer fits `limit`, else the datagram unchanged.
std::size_t BuildEchoAnswer(std::uint8_t* buffer, std::size_t length, std::size_t limit,
                            HostNames (*names)() = &LocalHostNames);

class CEchoServerImpl {
public:
    CEchoServerImpl();
    virtual ~CEchoServerImpl();
    CEchoServerImpl(const CEchoServerImpl&) = delete;
    CEchoServerImpl& operator=(const CEchoServerImpl&) = delete;

    // Starts serving on the UDP port; false when a serving thread exists already or none
    // could be started.
    bool Start(std::uint16_t port);
    // Ends the serving thread and waits for it; nothing when none runs.
    void Stop();
    // Whether a serving thread exists (it may have ended by an error).
    bool Running() const { return running_.load(); }
    // For tests: the serving thread has its socket bound (or has given up).
    bool WaitReady() const;

private:
    void Serve();
    void Join();

    std::mutex lock_;
    std::thread thread_;
    int stopPipe_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::atomic<int> ready_{0}; // 0 starting, 1 bound, -1 gave up
    std::uint16_t port_ = 0;
};

} // namespace KELvo::DeskGate
