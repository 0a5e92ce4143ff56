// A peer that speaks RTP on its own, for tests and benchmarks of the media server: it sends
// audio or telephone events as RTP with the header fields and the network faults the caller
// chooses (a seeded pattern of jitter, loss, reordering and clock skew; many streams at once),
// and it receives RTP, keeping every header field with its arrival time and type-of-service
// byte, and the audio. The program kelvo-rtp-tool runs it from the command line.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Testing::RtpTool {

struct SendOptions {
    sockaddr_in to{};      // the first stream's destination; stream k goes to port + 2k
    std::vector<sockaddr_in> targets; // or, when given, stream k goes to targets[k]
    sockaddr_in from{};    // local address (port 0: any); stream k binds port + 2k when set
    std::uint8_t payloadType = 8;
    std::uint32_t ptimeMs = 20;
    std::uint32_t ssrc = 0x4B454C56; // stream k sends under ssrc + k
    std::uint16_t firstSequence = 0;
    std::uint32_t firstTimestamp = 0;
    bool markerFirst = true;
    std::uint8_t padding = 0;     // bytes of padding on every packet (0: none)
    bool extension = false;       // a one-word header extension on every packet
    // Audio: 16-bit linear samples, encoded by the payload type (0 mu-law, 8 A-law).
    std::vector<std::int16_t> audio;
    // Or telephone events: one digit after another (0-9, *, #, A-D), each for eventMs, then
    // eventGapMs of audio silence; events go under eventPayloadType.
    std::string digits;
    std::uint8_t eventPayloadType = 101;
    std::uint32_t eventMs = 100;
    std::uint32_t eventGapMs = 100;
    // Faults, from the seed: arrival jitter up to jitterMs late, loss and reordering (a packet
    // swapped with the next) in per cent, and the sender's clock off by skewPpm.
    std::uint32_t seed = 1;
    std::uint32_t jitterMs = 0;
    double lossPercent = 0;
    double reorderPercent = 0;
    std::int32_t skewPpm = 0;
    std::uint32_t streams = 1;
    bool paced = true; // false: as fast as possible
};

// One packet as it is to leave: its bytes and when, in ns after the start.
struct Planned {
    std::uint32_t stream;
    std::int64_t atNs;
    std::vector<std::uint8_t> bytes;
};

// The packets of every stream in sending order, faults applied.
std::vector<Planned> Plan(const SendOptions& options);
// Sends the plan in real time (or at once), first printing "start <ns>" on standard output:
// the CLOCK_MONOTONIC time the plan's times count from, and at the end (paced) "late p99_ms=
// max_ms=", how far behind the plan the packets left. 0, or an errno.
int Send(const SendOptions& options, std::string& error);

struct Received {
    std::int64_t arrivalNs; // CLOCK_MONOTONIC
    sockaddr_in from;
    int tos;
    bool marker;
    std::uint8_t payloadType;
    std::uint16_t sequence;
    std::uint32_t timestamp;
    std::uint32_t ssrc;
    std::uint8_t version;
    bool padding;
    bool extension;
    std::uint8_t csrcCount;
    std::vector<std::uint8_t> payload;
};

struct ReceiveOptions {
    sockaddr_in bind{};
    std::uint32_t streams = 1;   // sockets on port, port + 2, ...
    std::uint32_t count = 0;     // stop after this many packets (0: at the time-out only)
    std::uint32_t idleMs = 2000; // stop when nothing arrived for this long
};

// Receives until the count or the idle time; false with the reason when a socket fails.
bool Receive(const ReceiveOptions& options, std::vector<Received>& packets, std::string& error);
// The audio of the packets of one SSRC, decoded by payload type (0, 8) in arrival order.
std::vector<std::int16_t> Audio(const std::vector<Received>& packets, std::uint32_t ssrc);
// One line a packet: arrival, source, TOS and every header field.
std::string Log(const std::vector<Received>& packets);

} // namespace Testing::RtpTool
