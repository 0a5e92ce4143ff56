// Packets over a stream: posting sends and receives on its RTP socket, and the checks and
// statistics of a finished receive. No lock and no allocation on this path; the header is
// turned around in place.
#include "Components/MediaServer/Voicewire/Stream.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

using Platform::E_UNEXPECTED;
using Platform::HRESULT_FROM_WIN32;
using Platform::S_OK;

namespace {

constexpr std::uint8_t kVersionMask = 0xC0;
constexpr std::uint8_t kVersion2 = 0x80;
constexpr std::uint8_t kPadding = 0x20;
constexpr std::uint8_t kExtension = 0x10;
constexpr std::uint8_t kCsrcMask = 0x0F;
constexpr std::uint8_t kMarker = 0x80;

std::int64_t NowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void Restart(voicewire::ReceiveState& r, const _RTP_HEADER& h)
{
    r.source = h.ssrc;
    r.base = r.highest = h.sequence;
    r.probation = 3;
    r.badSequence = 65536;
    r.cycles = 0;
    r.packets = r.octets = r.jitter = r.lastTransit = 0;
    r.referenceNs = NowNs();
    r.referenceTimestamp = h.timestamp;
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Whether the peer's address and port are known from its description. Media from there is
// taken over any other source, and once it is the source nothing from elsewhere is taken.
// Without them (no answer yet, a description without a connection), or while nothing comes
// from there (a peer that sends from another of its addresses), the stream keeps to the first
// source it hears.
bool Negotiated(const sockaddr_in& remote) { return remote.sin_addr.s_addr != 0 && remote.sin_port != 0; }

// A packet of another SSRC or address than the source's: whether its run now takes over.
bool TakesOver(voicewire::ReceiveState& r, const _RTP_HEADER& h, const sockaddr_in& from)
{
    if (r.candidateRun > 0 && h.ssrc == r.candidate && SameAddress(from, r.candidateFrom) &&
        h.sequence == static_cast<std::uint16_t>(r.candidateHighest + 1)) {
        ++r.candidateRun;
    } else {
        r.candidate = h.ssrc;
        r.candidateFrom = from;
        r.candidateRun = 1;
    }
    r.candidateHighest = h.sequence;
    return r.candidateRun >= voicewire::kTakeOverRun;
}

std::uint32_t* Csrcs(_RTP_PACKET* p) { return reinterpret_cast<std::uint32_t*>(RtpPacketBody(p)); }

// Takes a header extension out of the packet, moving what follows it down, and padding off
// its end, so that what the caller reads behind the CSRC list is the payload alone. False
// when either is malformed.
bool StripExtensionAndPadding(_RTP_PACKET* p)
{
    const std::uint32_t csrcBytes = 4u * (p->header.vpxcc & kCsrcMask);
    if (p->length < csrcBytes)
        return false;
    std::uint8_t* body = RtpPacketBody(p);
    if (p->header.vpxcc & kPadding) {
        const std::uint32_t count = p->length == 0 ? 0 : body[p->length - 1];
        if (count == 0 || count > p->length - csrcBytes)
            return false;
        p->length = static_cast<std::uint16_t>(p->length - count);
        p->header.vpxcc &= static_cast<std::uint8_t>(~kPadding);
    }
    if (p->header.vpxcc & kExtension) {
        if (p->length < csrcBytes + 4)
            return false;
        std::uint8_t* ext = body + csrcBytes;
        const std::uint32_t extBytes = 4 + 4u * ((std::uint32_t(ext[2]) << 8) | ext[3]);
        if (extBytes > p->length - csrcBytes)
            return false;
        std::memmove(ext, ext + extBytes, p->length - csrcBytes - extBytes);
        p->length = static_cast<std::uint16_t>(p->length - extBytes);
        p->header.vpxcc &= static_cast<std::uint8_t>(~kExtension);
    }
    return true;
}

} // namespace

extern "C" {

_RTP_PACKET* RtpPacketInit(void* memory, std::uint32_t csrcCount, std::uint32_t size)
{
    auto* p = static_cast<_RTP_PACKET*>(memory);
    std::memset(p, 0, sizeof(_RTP_PACKET));
    p->header.vpxcc = static_cast<std::uint8_t>(kVersion2 | (csrcCount & kCsrcMask));
    p->capacity = static_cast<std::uint16_t>(size - 4 * (csrcCount & kCsrcMask));
    return p;
}

RTP_HRESULT RtpStreamSend(rtp_stream_t stream, _RTP_PACKET* p)
{
    if (p->state != 0 || (p->payload_type & stream->payloadSet) == 0 || p->payload_type == 0)
        return E_UNEXPECTED;
    _RTP_HEADER& h = p->header;
    h.vpxcc = static_cast<std::uint8_t>((h.vpxcc & ~kVersionMask) | kVersion2);
    std::uint8_t number = 0;
    bool found = false;
    for (const voicewire::PayloadFormat& f : stream->payloads) {
        if (f.type == 0)
            break;
        if (f.type == p->payload_type) {
            number = f.number;
            found = true;
            break;
        }
    }
    if (!found)
        if (const voicewire::PayloadFormat* f = voicewire::FormatByType(p->payload_type))
            number = f->number;
    h.mpt = static_cast<std::uint8_t>((h.mpt & kMarker) | (number & 0x7F));
    h.sequence = htons(h.sequence);
    h.timestamp = htonl(h.timestamp);
    std::uint32_t* csrc = Csrcs(p);
    for (std::uint32_t i = 0; i < (h.vpxcc & kCsrcMask); ++i)
        csrc[i] = htonl(csrc[i]);
    p->stream = stream;
    p->state = 1;
    stream->packetsSent.fetch_add(1, std::memory_order_relaxed);
    stream->octetsSent += p->length + 12u;
    const int error = stream->port->PostSendTo(stream->rtp, &p->overlapped, &p->header, p->length + 12u,
                                               reinterpret_cast<const sockaddr*>(&stream->remote), sizeof stream->remote);
    if (error != 0) {
        p->state = 0;
        return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

RTP_HRESULT RtpStreamRecv(rtp_stream_t stream, _RTP_PACKET* p)
{
    if (p->state != 0)
        return E_UNEXPECTED;
    p->stream = stream;
    p->state = 2;
    const int error = stream->port->PostReceiveFrom(stream->rtp, &p->overlapped, &p->header, p->capacity + 12u);
    if (error != 0) {
        p->state = 0;
        return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

bool RtpOnRecvComplete(_RTP_PACKET* p, std::uint32_t bytes)
{
    _RTP_STREAM* stream = p->stream;
    if (p->overlapped.peerLength >= sizeof(sockaddr_in) && p->overlapped.peer.ss_family == AF_INET)
        std::memcpy(&p->from, &p->overlapped.peer, sizeof p->from);
    if (bytes < 12 || bytes > p->capacity + 12u)
        return false;
    p->length = static_cast<std::uint16_t>(bytes - 12);
    _RTP_HEADER& h = p->header;
    if ((h.vpxcc & kVersionMask) != kVersion2)
        return false;
    const std::uint32_t number = h.mpt & 0x7F;
    p->payload_type = 0;
    for (const voicewire::PayloadFormat& f : stream->payloads) {
        if (f.type == 0)
            break;
        if (f.number == number) {
            p->payload_type = f.type;
            break;
        }
    }
    if (p->payload_type == 0)
        return false;
    // Padding and a header extension are legal RTP: they are taken off, not refused.
    if (!StripExtensionAndPadding(p))
        return false;

    h.ssrc = ntohl(h.ssrc);
    h.sequence = ntohs(h.sequence);
    h.timestamp = ntohl(h.timestamp);
    std::uint32_t* csrc = Csrcs(p);
    for (std::uint32_t i = 0; i < (h.vpxcc & kCsrcMask); ++i)
        csrc[i] = ntohl(csrc[i]);

    voicewire::ReceiveState& r = stream->receive;
    const sockaddr_in remote = stream->remote;
    const bool fromPeer = Negotiated(remote) && SameAddress(p->from, remote);
    const bool sourceIsPeer = Negotiated(remote) && SameAddress(r.from, remote);
    if (fromPeer && !sourceIsPeer) {
        // The negotiated peer is taken at once over a source from elsewhere (the first one
        // heard, or the one of the peer before a transfer or re-INVITE named this one).
        Restart(r, h);
        r.from = p->from;
        return false;
    }
    if (h.ssrc != r.source || !SameAddress(p->from, r.from)) {
        // Once the source is the negotiated peer, nothing from elsewhere is taken.
        if (sourceIsPeer && !fromPeer) {
            stream->foreignRefused.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        if (r.probation > 0) {
            // No source has passed its probation yet: the newest one starts it again.
            Restart(r, h);
            r.from = p->from;
            return false;
        }
        // Telephone events that the source's sender gives an SSRC of their own beside its
        // speech (sipp's captures do): taken as they come, the speech's source left as it is.
        if (p->payload_type == RTP_PAYLOAD_TELEPHONE_EVENT && SameAddress(p->from, r.from))
            return true;
        if (!TakesOver(r, h, p->from)) {
            stream->foreignRefused.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // The run proved the new source as a probation would have.
        Restart(r, h);
        r.from = p->from;
        r.probation = 0;
        r.candidateRun = 0;
    } else {
        r.candidateRun = 0;
    }
    if (r.probation > 0) {
        if (h.sequence == static_cast<std::uint16_t>(r.highest + 1)) {
            --r.probation;
            r.highest = h.sequence;
        } else {
            Restart(r, h);
        }
        return false;
    }
    const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(h.sequence - r.highest));
    if (d > 10 || d < -10) {
        if (h.sequence != r.badSequence) {
            r.badSequence = h.sequence + 1u;
            return false;
        }
        Restart(r, h);
    } else {
        if (d > 0 && h.sequence < r.highest)
            ++r.cycles;
        r.highest = h.sequence;
    }
    ++r.packets;
    r.octets += p->length;

    const std::int64_t elapsed = NowNs() - r.referenceNs;
    const auto arrival = static_cast<std::uint32_t>(elapsed / (1000000000 / 8000)) + r.referenceTimestamp;
    const std::uint32_t transit = arrival - h.timestamp;
    const auto delta = static_cast<std::int32_t>(transit - r.lastTransit);
    r.lastTransit = transit;
    r.jitter += static_cast<std::uint32_t>(std::abs(delta)) - ((r.jitter + 8) >> 4);
    return true;
}

void RtpOnSendComplete(_RTP_PACKET*) {}

RTP_HRESULT RtpStreamStats(rtp_stream_t stream, _RTP_STATS* stats)
{
    const voicewire::ReceiveState& r = stream->receive;
    *stats = {};
    stats->packets_sent = stream->packetsSent.load(std::memory_order_relaxed);
    stats->octets_sent = stream->octetsSent;
    stats->packets_received = r.packets;
    stats->octets_received = r.octets;
    stats->lost = std::uint32_t(r.cycles) * 65536u + r.highest - r.base - r.packets;
    stats->jitter = r.jitter >> 4;
    return S_OK;
}

} // extern "C"
