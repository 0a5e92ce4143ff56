#pragma once
// Inside the library: the payload format table, the stream record and the engine's calls that
// open and retire streams.
#include "Components/MediaServer/Voicewire/Rtp.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace voicewire {

inline constexpr std::uint32_t kMaxPayloads = 128;

// One row of the format table, or a stream's copy of one (whose number may be the peer's).
struct PayloadFormat {
    std::uint32_t type = 0; // _RTP_PAYLOAD_TYPE; 0 ends a table
    std::uint8_t number = 0;
    const char* name = nullptr;
};

const PayloadFormat* FormatByType(std::uint32_t type);
const PayloadFormat* FormatByNumber(std::uint32_t number);
// Any of a row's names, without regard to case.
const PayloadFormat* FormatByName(std::string_view name);

// What the receiver keeps about the source it hears.
struct ReceiveState {
    std::uint32_t source = 0;
    std::uint32_t probation = 3;
    std::uint16_t base = 0;
    std::uint16_t highest = 0;
    std::uint16_t cycles = 0;
    std::uint32_t badSequence = 65536;
    std::uint32_t packets = 0;
    std::uint32_t octets = 0;
    std::uint32_t jitter = 0; // times 16
    std::uint32_t lastTransit = 0;
    std::int64_t referenceNs = 0;
    std::uint32_t referenceTimestamp = 0;
    // The address the source sends from: with the SSRC, what makes it the source.
    sockaddr_in from{};
    // Another SSRC or address heard since the source's last packet: its run of packets in
    // sequence, which takes over only when it reaches kTakeOverRun.
    std::uint32_t candidate = 0;
    sockaddr_in candidateFrom{};
    std::uint16_t candidateHighest = 0;
    std::uint32_t candidateRun = 0;
};

// Packets in sequence that another source must send, with none of the current source's
// between them, before it replaces a source that has passed its probation: half a second of
// 20 ms packets. A stranger's packets among the source's never take over.
inline constexpr std::uint32_t kTakeOverRun = 25;

} // namespace voicewire

struct _RTP_STREAM {
    std::atomic<long> references{1};
    int rtp = -1;
    int rtcp = -1;
    Platform::Sync::IoPort* port = nullptr; // the caller's, where RTP completions go
    in_addr local{};
    std::uint16_t localPort = 0;
    sockaddr_in remote{};
    std::uint32_t type = 0;
    std::uint32_t direction = 0; // as the peer declared it: 0 both ways, 1 send-only, 2 receive-only, 3 inactive
    voicewire::PayloadFormat payloads[voicewire::kMaxPayloads];
    std::uint32_t payloadSet = 0;
    std::uint32_t ptime = 0;
    std::atomic<std::uint32_t> packetsSent{0};
    // Datagrams read from the RTCP port and dropped.
    std::atomic<std::uint32_t> controlDropped{0};
    // RTP packets refused for coming from elsewhere than the negotiated peer, or from another
    // source than the one the stream hears.
    std::atomic<std::uint32_t> foreignRefused{0};
    std::uint32_t octetsSent = 0;
    voicewire::ReceiveState receive;

    void AddRef() { references.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
};

namespace voicewire {

// A stream bound to a port of the pool for `address` (0: the first range with a free port),
// whose address is written back; null when no port, socket or bind could be had. One
// reference for the caller.
_RTP_STREAM* OpenStream(in_addr& address, std::uint32_t type, const std::uint32_t* payloadTypes);
// Hands the stream to the engine's worker, which closes its sockets and releases its port
// within about a second. The caller's reference stays the caller's to drop.
void RetireStream(_RTP_STREAM* stream);

} // namespace voicewire
