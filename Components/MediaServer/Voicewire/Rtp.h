#pragma once
// Voicewire: RTP (RFC 3550) and SDP (RFC 4566) for the media service. One engine per process
// owns the pool of local ports, the type-of-service byte of new sockets and a worker that
// closes retired streams; sessions group the streams of a call leg and describe them in SDP;
// packets are posted on a stream and finish on the caller's I/O port, where the caller hands
// them back through RtpOnRecvComplete / RtpOnSendComplete. A stream takes media from one
// source (an SSRC and the address it sends from): the negotiated peer, else the first heard;
// another replaces it only after a run of packets while it is silent, never while it sends.
//
//   RtpStart(port);                                   // the processor's I/O port
//   RtpConfigAddPortRange(address, 10000, 20000);
//   rtp_session_t s = RtpSessionCreate(address);
//   rtp_stream_t st = RtpSessionAddStream(s, RTP_STREAM_AUDIO, types, nullptr, 20);
//   RtpSessionGenerateDescription(s, text, &size);    RtpSessionProcessDescription(s, peer);
//   ... RtpStreamRecv(st, packet) ... RtpOnRecvComplete(packet, bytes) ...
//   RtpSessionDelete(s);  RtpStop();
//
// Addresses are IPv4 in network byte order; ports are host-order numbers. IPv4 only; no RTCP
// is sent, and what arrives at the RTCP port is read and dropped by the engine's worker.
#include "Platform/Base/Hresult.h"
#include "Platform/Sync/IoPort.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

extern "C" {

using RTP_HRESULT = Platform::HRESULT;

enum _RTP_STREAM_TYPE : std::uint32_t { RTP_STREAM_AUDIO = 1, RTP_STREAM_VIDEO = 2 };

// Bit values: a set of payload types is their OR. A list of them ends with 0.
enum _RTP_PAYLOAD_TYPE : std::uint32_t {
    RTP_PAYLOAD_PCMA = 2,
    RTP_PAYLOAD_PCMU = 4,
    RTP_PAYLOAD_TELEPHONE_EVENT = 8,
};

typedef struct _RTP_STREAM* rtp_stream_t;
typedef struct _RTP_SESSION* rtp_session_t;

// The RTP fixed header as it lies in a packet: byte 0 version (2 bits), padding, extension,
// CSRC count (4 bits); byte 1 marker and payload number (7 bits).
struct _RTP_HEADER {
    std::uint8_t vpxcc;
    std::uint8_t mpt;
    std::uint16_t sequence;
    std::uint32_t timestamp;
    std::uint32_t ssrc;
};

// A packet the caller allocates (RtpPacketSize(capacity) bytes) and the library fills. The
// CSRC list and the payload follow the header. Between posting and completion the header is
// in network byte order; the caller sees host order after RtpOnRecvComplete and prepares host
// order before RtpStreamSend, but for the SSRC, which goes on the wire as stored.
struct _RTP_PACKET {
    std::uint32_t payload_type; // _RTP_PAYLOAD_TYPE of the payload
    std::uint32_t state;        // 0 idle, 1 send posted, 2 receive posted
    rtp_stream_t stream;        // where the packet was last posted
    // The caller's own word, directly in front of the operation record: the media processor
    // keeps the target of the completion there.
    void* context;
    Platform::Sync::IoOperation overlapped;
    sockaddr_in from;      // the sender of a received packet
    std::uint16_t capacity; // bytes that fit after the fixed header
    std::uint16_t length;   // bytes after the fixed header: CSRC list, payload (and padding)
    _RTP_HEADER header;
};

struct _RTP_STATS {
    std::uint32_t packets_sent;
    std::uint32_t octets_sent;
    std::uint32_t reserved1;
    std::uint32_t reserved2;
    std::uint32_t packets_received;
    std::uint32_t octets_received;
    std::uint32_t lost;
    std::uint32_t jitter;
};

// Engine and port ranges.
RTP_HRESULT RtpStart(Platform::Sync::IoPort* port);
RTP_HRESULT RtpStop();
RTP_HRESULT RtpConfigAddPortRange(in_addr address, std::uint16_t first, std::uint16_t last);
RTP_HRESULT RtpConfigRemovePortRange(in_addr address, std::uint16_t first, std::uint16_t last);
RTP_HRESULT RtpConfigSetDSCP(std::uint8_t dscp);

// Packets.
_RTP_PACKET* RtpPacketInit(void* memory, std::uint32_t csrcCount, std::uint32_t size);
RTP_HRESULT RtpStreamSend(rtp_stream_t stream, _RTP_PACKET* packet);
RTP_HRESULT RtpStreamRecv(rtp_stream_t stream, _RTP_PACKET* packet);
bool RtpOnRecvComplete(_RTP_PACKET* packet, std::uint32_t bytes);
void RtpOnSendComplete(_RTP_PACKET* packet);
RTP_HRESULT RtpStreamStats(rtp_stream_t stream, _RTP_STATS* stats);

// Sessions and SDP.
rtp_session_t RtpSessionCreate(in_addr address);
void RtpSessionDelete(rtp_session_t session);
rtp_stream_t RtpSessionAddStream(rtp_session_t session, std::uint32_t type, const std::uint32_t* payloadTypes,
                                 std::uint32_t* index, std::uint32_t ptime);
rtp_stream_t RtpSessionGetStream(rtp_session_t session, std::uint32_t index);
RTP_HRESULT RtpSessionGenerateDescription(rtp_session_t session, char* buffer, std::uint32_t* size);
RTP_HRESULT RtpSessionProcessDescription(rtp_session_t session, const char* text);
std::uint32_t RtpSessionGetPayloadTypes(rtp_stream_t stream, std::uint32_t* types, std::uint32_t capacity);
std::uint32_t RtpSessionGetTxPayloadPtime(rtp_stream_t stream);

} // extern "C"

// The bytes a packet of `capacity` bytes after the fixed header takes.
constexpr std::size_t RtpPacketSize(std::size_t capacity) { return offsetof(_RTP_PACKET, header) + 12 + capacity; }
// The first byte after the fixed header (the CSRC list, then the payload).
inline std::uint8_t* RtpPacketBody(_RTP_PACKET* packet) { return reinterpret_cast<std::uint8_t*>(&packet->header) + 12; }

static_assert(sizeof(_RTP_HEADER) == 12);
static_assert(sizeof(_RTP_PACKET) == RtpPacketSize(0), "the body follows the header directly");
