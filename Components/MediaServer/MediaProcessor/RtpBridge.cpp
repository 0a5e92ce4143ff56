/*
 * Moves datagrams between one RTP stream and the packet graph. Receives start in create, two at a
 * time; each completion comes back through ProcessIO, which wraps the payload in a packet,
 * delivers it and posts the next receive. Outgoing packets are copied into a record, shifted onto
 * the media clock and sent, and the send's completion returns the record to a short list. Stop and
 * shutdown only set a bit; onReconfig on the worker then sets the stopped flags, which both halves
 * test. The bridge is kept alive by a reference for each pending operation, taken before it is
 * posted.
 */
#include "Components/MediaServer/MediaProcessor/RtpBridge.h"

#include "Components/MediaServer/Heapling/Heapling.h"
#include "Components/MediaServer/MediaProcessor/MediaPacket.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cstddef>
#include <cstring>
#include <new>

// The dispatcher finds an operation's target in the word in front of the operation record:
// in an RTP packet that word is its context.
static_assert(offsetof(_RTP_PACKET, overlapped) - offsetof(_RTP_PACKET, context) == offsetof(MPIoRecord, operation));

namespace {

constexpr std::uint32_t kMaxTypes = 20;
// Further from the media time than this, the sink's timestamps are re-based (500 ms).
constexpr std::int32_t kRebase = 4000;

_RTP_PACKET* PacketOf(Platform::Sync::IoOperation* operation)
{
    // Steps back from the embedded member to the start of its record, so it holds only for
    // operations that lie inside an _RTP_PACKET.
    return reinterpret_cast<_RTP_PACKET*>(reinterpret_cast<char*>(operation) - offsetof(_RTP_PACKET, overlapped));
}

// Bytes 2 and 3 of a telephone event hold the duration in network order: 0x03 0x20 gives 800.
std::uint16_t Duration(const std::uint8_t* event) { return static_cast<std::uint16_t>((event[2] << 8) | event[3]); }

// Each sink sends under an SSRC of its own: two calls of one server relayed into one
// conference would otherwise look like one source to it.
std::uint32_t DrawSsrc()
{
    std::uint32_t ssrc = 0;
    // A failed or short read is repeated, because the value counts only once all its bytes are
    // filled.
    while (::getrandom(&ssrc, sizeof ssrc, 0) != static_cast<ssize_t>(sizeof ssrc)) {
    }
    return ssrc;
}

} // namespace

std::uint32_t MPRtpStreamCapability(rtp_stream_t stream)
{
    std::uint32_t types[kMaxTypes] = {};
    std::uint32_t n = RtpSessionGetPayloadTypes(stream, types, kMaxTypes);
    // The count may exceed the array; clamping it keeps the loop below within the entries that
    // exist.
    if (n > kMaxTypes) {
        CLogMessage("MPRtpStreamCapability") << "ERROR. " << "Array of ptypes is too big";
        n = kMaxTypes;
    }
    std::uint32_t capability = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t kind = MPKindFromPayloadType(types[i]);
        capability |= kind;
        // The graph's form of an audio kind sits 16 bits above its network form, so both bits are
        // set.
        if (kind & (mk_linear_n | mk_alaw_n | mk_ulaw_n))
            capability |= kind << 16;
    }
    return capability;
}

// Eight samples make a millisecond here: a packet time of 20 gives 160.
std::uint32_t MPRtpStreamTxPtime(rtp_stream_t stream) { return RtpSessionGetTxPayloadPtime(stream) * 8; }

// ---------------------------------------------------------------------------------------
// The source.

CRTPBridge::RtpSource::RtpSource(CRTPBridge* owner, rtp_stream_t s, bool te)
    : CMediaSource(owner, {MPRtpStreamCapability(s) & (mk_alaw_n | mk_ulaw_n), 0}), bridge(owner), stream(s), te2dtmf(te)
{
}

// The started flag makes a second call harmless. With two receives posted, one still waits on the
// stream while the other's datagram is being processed.
void CRTPBridge::RtpSource::start()
{
    if (started)
        return;
    started = true;
    post();
    post();
}

// This block belongs to no kept place, so ProcessIO will not find it there and wraps it in a
// buffer of its own. A refused receive has no completion, so the block is freed here.
void CRTPBridge::RtpSource::post()
{
    if (stopped)
        return;
    void* block = lf_malloc(RtpPacketSize(kReceiveCapacity));
    if (block == nullptr) {
        CLogMessage("CMediaSourceRTP::initializeRecv") << "ERROR. " << *bridge << " no memory for a receive";
        return;
    }
    if (!receiveInto(block))
        lf_free(block);
}

// On false the block still belongs to the caller and the bridge's reference has been dropped
// again.
bool CRTPBridge::RtpSource::receiveInto(void* block)
{
    _RTP_PACKET* packet = RtpPacketInit(block, 0, kReceiveCapacity);
    packet->context = static_cast<CIoTarget*>(this);
    // Taken before the post, since the completion may run on the worker before RtpStreamRecv has
    // returned.
    bridge->AddRef();
    const RTP_HRESULT hr = RtpStreamRecv(stream, packet);
    if (hr == 0)
        return true;
    CLogMessage("CMediaSourceRTP::initializeRecv")
        << "ERROR. " << *bridge << " RtpStreamRecv hr:" << mp_hex << static_cast<std::uint32_t>(hr) << mp_dec;
    bridge->Release();
    return false;
}

void CRTPBridge::RtpSource::repost()
{
    if (stopped)
        return;
    // A buffer nobody else holds, else an empty place, else the place of one a packet still
    // holds (the packet keeps it alive until it goes).
    KeptReceive* reusable = nullptr;
    KeptReceive* empty = nullptr;
    KeptReceive* held = nullptr;
    for (KeptReceive& k : kept) {
        if (k.posted)
            continue;
        if (!k.buffer) {
            if (empty == nullptr)
                empty = &k;
        } else if (k.buffer->refCount() == 1) {
            reusable = &k;
            break;
        } else if (held == nullptr) {
            held = &k;
        }
    }
    KeptReceive* slot = reusable != nullptr ? reusable : empty != nullptr ? empty : held;
    // No place is left only when every one is posted; the receive then gets a heap block instead.
    if (slot == nullptr) {
        post();
        return;
    }
    if (reusable != nullptr) {
        // The last other holder let go on whatever thread it ran: what it read of the
        // buffer comes before the datagram written over it.
        std::atomic_thread_fence(std::memory_order_acquire);
    } else {
        CRefPtr<CMediaBuffer> fresh(CMediaBuffer::create(static_cast<std::uint32_t>(RtpPacketSize(kReceiveCapacity))));
        if (!fresh) {
            CLogMessage("CMediaSourceRTP::initializeRecv") << "ERROR. " << *bridge << " no memory for a receive";
            return;
        }
        slot->buffer = fresh;
    }
    // Marked before the receive is posted: its completion finds the buffer by it.
    slot->posted = true;
    if (!receiveInto(slot->buffer->data()))
        slot->posted = false;
}

// Finishes one receive: finds or makes the buffer around the record, delivers what the datagram
// holds, and posts the next receive. A failed receive or a refused datagram skips the delivery but
// is still followed by a new post, so the stream keeps its receives.
long CRTPBridge::RtpSource::ProcessIO(Platform::Sync::IoOperation* operation, std::uint32_t bytes, bool success)
{
    MP_ASSERT(operation, "FAILURE: ASSERT(pPacket) at .\\MediaSourceRTP:", 50);
    _RTP_PACKET* record = PacketOf(operation);
    CRefPtr<CMediaBuffer> buffer;
    // The record lies at the very start of its buffer, so comparing addresses identifies the kept
    // place. Only posted places are compared, as others may have no buffer.
    for (KeptReceive& k : kept)
        if (k.posted && k.buffer->data() == reinterpret_cast<std::uint8_t*>(record)) {
            k.posted = false;
            // This second reference keeps the count above 1 while the datagram is being read.
            buffer = k.buffer;
            break;
        }
    if (!buffer) {
        CMediaBuffer* wrapped = CMediaBuffer::wrap(record, static_cast<std::uint32_t>(RtpPacketSize(kReceiveCapacity)));
        if (wrapped == nullptr) {
            lf_free(record);
            return 8;
        }
        buffer = CRefPtr<CMediaBuffer>(wrapped);
    }
    if (stopped)
        return 0;
    if (success && RtpOnRecvComplete(record, bytes)) {
        const _RTP_HEADER& h = record->header;
        const std::uint32_t kind = MPKindFromPayloadType(record->payload_type);
        // The low four bits count the contributing sources, each 4 bytes long and placed before
        // the payload: a count of 2 skips 8 bytes.
        const std::uint32_t csrcBytes = 4u * (h.vpxcc & 0x0F);
        std::uint8_t* payload = RtpPacketBody(record) + csrcBytes;
        const std::uint32_t size = record->length - csrcBytes;
        const CMediaFormat format = CMediaFormat::fromBytes(kind, size);
        const bool marker = (h.mpt & 0x80) != 0;
        MP_TRACE(mpl_rtpPcktIn, "CMediaSourceRTP::ProcessIO")
            << *bridge << " pt:" << (h.mpt & 0x7F) << " m:" << marker << " seq:" << h.sequence << " ts:" << h.timestamp
            << " ssrc:" << h.ssrc << " len:" << record->length << " type:" << mp_hex << record->payload_type << mp_dec;
        // A telephone event is 4 bytes long at least; a shorter one would be read past its end
        // below.
        if (kind != mk_none && size != 0 && (kind != mk_tevent || size >= 4)) {
            std::uint32_t timestamp = h.timestamp;
            if (kind == mk_tevent) {
                // Inside the graph the duration is in host order and the timestamp marks the end
                // of the event so far: timestamp 1000 with duration 800 becomes 1800. The sink
                // reverses both.
                const std::uint16_t duration = Duration(payload);
                std::memcpy(payload + 2, &duration, 2);
                timestamp += duration;
            }
            // The packet points into the buffer and nothing is copied, so a packet kept further on
            // also keeps the buffer from being reused.
            CRefPtr<CMediaPacket> packet(
                CMediaPacket::create(buffer.get(), format, payload, size, timestamp, h.ssrc, marker ? 1 : 0));
            if (packet && kind == mk_tevent) {
                std::uint32_t event = 0;
                std::memcpy(&event, payload, 4);
                MP_TRACE(mpl_packetTravel, "CMediaSourceRTP::ProcessIO")
                    << *bridge << " " << *packet << " inserted " << mp_hex << event << mp_dec;
                packet->setTe2dtmf(te2dtmf);
                deliverOOB(packet.get());
            } else if (packet && capability().accepts(packet->format())) {
                MP_TRACE(mpl_packetTravel, "CMediaSourceRTP::ProcessIO") << *bridge << " " << *packet << " inserted";
                deliver(packet.get());
            } else if (packet) {
                MP_TRACE(mpl_packetTravel, "CMediaSourceRTP::ProcessIO") << *bridge << " " << *packet << " dropped";
            }
        }
    }
    // Dropped before repost, which otherwise would count this reference as a holder and pass over
    // the buffer just finished.
    buffer.reset();
    repost();
    return 0;
}

// ---------------------------------------------------------------------------------------
// The sink.

namespace {
// Without a G.711 type the packet time is 0 too, so the format is wholly empty. Construction and
// reconfig both use it.
CMediaFormat SinkFormat(rtp_stream_t stream)
{
    const std::uint32_t mask = MPRtpStreamCapability(stream) & mk_g711;
    return {mask, mask == 0 ? 0 : MPRtpStreamTxPtime(stream)};
}
} // namespace

CRTPBridge::RtpSink::RtpSink(CRTPBridge* owner, rtp_stream_t s)
    : CMediaSink(owner, SinkFormat(s)), bridge(owner), stream(s), ssrc(DrawSsrc())
{
}

CRTPBridge::RtpSink::~RtpSink()
{
    for (std::uint32_t i = 0; i < keptCount; ++i)
        lf_free(kept[i]);
}

void* CRTPBridge::RtpSink::takeRecord(std::uint32_t size)
{
    // Small records are all allocated at the full kept capacity, whatever the size asked for, so
    // any kept one fits any small packet. Larger ones get a block of their own size.
    if (size > kKeptCapacity)
        return lf_malloc(RtpPacketSize(size));
    if (keptCount > 0)
        return kept[--keptCount];
    return lf_malloc(RtpPacketSize(kKeptCapacity));
}

void CRTPBridge::RtpSink::giveBackRecord(_RTP_PACKET* record)
{
    // The capacity written by onNewPacket decides: a payload of 160 bytes went into a 480-byte
    // record and may be kept, one of 1000 has capacity 1000 and is freed, as is any record beyond
    // the list's end.
    if (record->capacity == kKeptCapacity && keptCount < kKeptRecords)
        kept[keptCount++] = record;
    else
        lf_free(record);
}

void CRTPBridge::RtpSink::attached()
{
    // The connection holds the bridge until detached. The first packet of a new source gets the
    // marker bit.
    bridge->AddRef();
    markerPending = true;
}

void CRTPBridge::RtpSink::detached()
{
    markerPending = true;
    bridge->Release();
}

void CRTPBridge::RtpSink::reconfig()
{
    setAccepted(SinkFormat(stream));
    MP_TRACE(mpl_packetTravel, "CMediaSinkRTP::reconfig") << *bridge << " reconfig sink " << mp_hex << accepted().kind
                                                          << mp_dec << ":" << accepted().ptime;
    // Connecting again to the same source makes it negotiate against the format just set.
    if (CMediaSource* from = source())
        from->connect(this);
}

void CRTPBridge::RtpSink::onNewPacketOOB(CMediaPacket* packet)
{
    MP_TRACE(mpl_packetTravel, "CMediaSinkRTP::onNewPacketOOB") << *bridge << " " << *packet;
    onNewPacket(packet);
}

void CRTPBridge::RtpSink::onNewPacket(CMediaPacket* packet)
{
    MP_TRACE(mpl_packetTravel, "CMediaSinkRTP::onNewPacket") << *bridge << " " << *packet;
    if (stopped)
        return;
    const std::uint32_t kind = packet->format().kind;
    // Silence is not sent at all; the gap is announced by the marker bit on the next packet that
    // is.
    if (kind & mk_silence) {
        markerPending = true;
        return;
    }
    const std::uint32_t size = packet->size();
    if (kind == mk_tevent && size < 4)
        return;
    void* block = takeRecord(size);
    if (block == nullptr)
        return;
    // The capacity must match what takeRecord allocated, as giveBackRecord relies on it.
    _RTP_PACKET* record = RtpPacketInit(block, 0, size > kKeptCapacity ? size : kKeptCapacity);
    std::memcpy(RtpPacketBody(record), packet->data(), size);

    const auto now = static_cast<std::uint32_t>(CMediaProcessor::mediaTime());
    std::uint32_t t = offset + packet->timestamp();
    // The signed difference stays right when the 32-bit timestamps wrap. With offset 0, a packet
    // at 10000 and media time 50000 the drift is -40000, so offset becomes 40000 and this packet
    // goes out at 50000; the next, at 10160, goes out at 50160 without a new marker.
    const auto drift = static_cast<std::int32_t>(t - now);
    if (drift > kRebase || drift < -kRebase) {
        offset = now - packet->timestamp();
        t = now;
        markerPending = true;
    }
    record->context = static_cast<CIoTarget*>(this);
    record->payload_type = MPPayloadTypeFromKind(kind);
    // The counter is cut to 16 bits, so 65535 is followed by 0.
    record->header.sequence = static_cast<std::uint16_t>(sequence++);
    record->header.ssrc = ssrc;
    record->length = static_cast<std::uint16_t>(size);
    // A change of source within the graph is a discontinuity for the receiver, even when the
    // timestamps happen to fit.
    if (packet->sourceId() != lastSourceId) {
        lastSourceId = packet->sourceId();
        markerPending = true;
    }
    if (markerPending) {
        record->header.mpt |= 0x80;
        markerPending = false;
    }
    // Back to wire form: 1800 with duration 800 is sent as 1000, and the duration in network
    // order. Only the record's copy is changed, so other holders of the packet still see host
    // order.
    if (kind == mk_tevent) {
        std::uint8_t* event = RtpPacketBody(record);
        std::uint16_t duration = 0;
        std::memcpy(&duration, event + 2, 2);
        t -= duration;
        event[2] = static_cast<std::uint8_t>(duration >> 8);
        event[3] = static_cast<std::uint8_t>(duration);
    }
    record->header.timestamp = t;
    MP_TRACE(mpl_rtpPcktOut, "CMediaSinkRTP::onNewPacket")
        << *bridge << " pt:" << record->payload_type << " m:" << ((record->header.mpt & 0x80) != 0)
        << " seq:" << record->header.sequence << " ts:" << t << " len:" << size << " type:" << mp_hex
        << record->payload_type << mp_dec << " nonshifted ts:" << packet->timestamp();
    bridge->AddRef();
    const RTP_HRESULT hr = RtpStreamSend(stream, record);
    if (hr != 0) {
        CLogMessage("CMediaSinkRTP::onNewPacket")
            << "ERROR. " << *bridge << " RtpStreamSend hr:" << mp_hex << static_cast<std::uint32_t>(hr) << mp_dec;
        // The record goes back first: the release may be the last one and destroy the sink along
        // with its list.
        giveBackRecord(record);
        bridge->Release();
    }
}

long CRTPBridge::RtpSink::ProcessIO(Platform::Sync::IoOperation* operation, std::uint32_t, bool)
{
    _RTP_PACKET* record = PacketOf(operation);
    // After a stop the stream is no longer told, but the record is still recovered.
    if (!stopped)
        RtpOnSendComplete(record);
    giveBackRecord(record);
    return 0;
}

// ---------------------------------------------------------------------------------------
// The bridge.

CRTPBridge::CRTPBridge(rtp_stream_t stream, bool te2dtmf) : m_source(this, stream, te2dtmf), m_sink(this, stream)
{
    // The directions are the graph's: what enters the node is sent to the stream, what the stream
    // receives leaves the node.
    m_input = &m_sink;
    m_output = &m_source;
}

CRefPtr<CRTPBridge> CRTPBridge::create(rtp_stream_t stream, bool te2dtmf)
{
    // The caller's reference is taken before the receives take theirs: a receive refused at
    // once drops its reference again, which must not be the last.
    CRefPtr<CRTPBridge> bridge(new (std::nothrow) CRTPBridge(stream, te2dtmf));
    if (!bridge)
        return bridge;
    bridge->m_source.start();
    MP_TRACE(mpl_rtpBridgeState, "CRTPBridge::CRTPBridge") << *bridge << " " << "cstr";
    return bridge;
}

CRTPBridge::~CRTPBridge()
{
    MP_TRACE(mpl_rtpBridgeState, "CRTPBridge::~CRTPBridge") << *this << " " << "dstr " << mp_hex << m_asyncFlags.load() << mp_dec;
}

void CRTPBridge::stop()
{
    MP_TRACE(mpl_rtpBridgeState, "CRTPBridge::stop") << *this << " " << "stop  m_asyncFlags:" << mp_hex
                                                     << m_asyncFlags.load() << " m_syncFlags:" << m_syncFlags << mp_dec;
    // Only the first stop posts a request.
    if (requestStop())
        reconfigure();
}

void CRTPBridge::reconfig()
{
    MP_TRACE(mpl_rtpBridgeState, "CRTPBridge::reconfig") << *this << " " << "reconfig";
    reconfigure();
}

void CRTPBridge::onReconfig()
{
    // A set bit is a request not yet handled: async 3 against sync 2 leaves 1, a shutdown after an
    // earlier stop. With no such bit the call is a plain reconfiguration.
    const std::uint32_t changed = m_asyncFlags.load() ^ m_syncFlags;
    MP_TRACE(mpl_rtpBridgeState, "CRTPBridge::onReconfig") << *this << " " << "onReconfig flags(async/sync):" << mp_hex
                                                           << m_asyncFlags.load() << "/" << m_syncFlags << mp_dec;
    if (changed & (kShutdownBit | kStopBit)) {
        // Pending operations are not cancelled here. Each completes later, sees the flag and posts
        // nothing new.
        m_source.stopped = true;
        m_sink.stopped = true;
        if (changed & kShutdownBit)
            sendEvent(RESOURCE_SHUTDOWN);
    } else {
        m_sink.reconfig();
    }
    // Only the bits read above are marked. One set by another thread in the meantime stays
    // different and is handled by the next request.
    m_syncFlags ^= changed;
}
