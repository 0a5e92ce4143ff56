/*
 * Converts audio between linear, A-law and u-law and re-times it, so that packets arriving
 * unevenly leave at a steady pace. Arrivals enter a lock-free input queue; on each scheduled pass
 * onSchedule updates the delay estimates, sorts the arrivals by timestamp into m_queue and sends
 * as many output packets as are due. sendPacket walks the timeline from m_nextTs, converting what
 * is there and filling gaps with silence, while telephone events leave out of band through
 * pushTEvent. The codec runs only while it has both a source and a sink, and each of the two sides
 * holds a reference to it. CCodecFactory::create decides whether a conversion is possible and
 * settles the output format.
 */
#include "Components/MediaServer/MediaProcessor/Codec.h"

#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Platform/Media/G711.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

namespace G711 = Platform::Media;

// Adding one to the complement carries up to the lowest set bit, which alone survives the AND:
// 0b1100 gives 0b0100. A mask of 0 gives 0, which the factory reads as no kind found.
std::uint32_t LowestBit(std::uint32_t mask) { return mask & (~mask + 1); }

enum Family { kLinear, kAlaw, kUlaw, kOther };

Family FamilyOf(std::uint32_t kind)
{
    // The _n and _p forms of a law sit 16 bits apart, so folding the upper half down makes them
    // equal. A mask with more than one law set matches none of the three and comes out as kOther.
    const std::uint32_t n = (kind | (kind >> 16)) & 0x7;
    return n == mk_linear_n ? kLinear : n == mk_alaw_n ? kAlaw : n == mk_ulaw_n ? kUlaw : kOther;
}

std::uint32_t BytesPerSample(std::uint32_t kind) { return FamilyOf(kind) == kLinear ? 2 : 1; }

// The conversion routines: n samples from `from` to `to`, both advanced. Payloads are
// converted in place when both sides are aligned for their sample type (the usual case);
// otherwise through aligned copies.
template <class T>
bool Aligned(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0;
}

template <class In, class Out, void (*Block)(const In*, Out*, std::size_t)>
void Converted(const std::uint8_t*& from, std::uint8_t*& to, std::size_t n)
{
    if (Aligned<In>(from) && Aligned<Out>(to)) {
        Block(reinterpret_cast<const In*>(from), reinterpret_cast<Out*>(to), n);
        from += n * sizeof(In);
        to += n * sizeof(Out);
        return;
    }
    // Conversion through the aligned buffers goes in blocks of up to 256 samples: 600 samples take
    // rounds of 256, 256 and 88.
    In in[256];
    Out out[256];
    while (n > 0) {
        const std::size_t k = n < 256 ? n : 256;
        std::memcpy(in, from, k * sizeof(In));
        Block(in, out, k);
        std::memcpy(to, out, k * sizeof(Out));
        from += k * sizeof(In);
        to += k * sizeof(Out);
        n -= k;
    }
}

template <std::size_t Width>
void Copied(const std::uint8_t*& from, std::uint8_t*& to, std::size_t n)
{
    std::memcpy(to, from, n * Width);
    from += n * Width;
    to += n * Width;
}

template <int Fill, std::size_t Width>
void Silence(const std::uint8_t*&, std::uint8_t*& to, std::size_t n)
{
    // memset repeats a single byte, which also serves two-byte linear samples because their
    // silence is 0.
    std::memset(to, Fill, n * Width);
    to += n * Width;
}

CCodecSynchJitter::Convert Routine(Family in, Family out)
{
    // Rows are the input family and columns the output family. The diagonal copies, and the kOther
    // row ignores its input and writes silence, which is how sendPacket gets its gap filler. The
    // table has no kOther column, so such an output falls back to linear.
    static const CCodecSynchJitter::Convert table[4][3] = {
        {&Copied<2>, &Converted<std::int16_t, std::uint8_t, G711::EncodeAlaw>,
         &Converted<std::int16_t, std::uint8_t, G711::EncodeUlaw>},
        {&Converted<std::uint8_t, std::int16_t, G711::DecodeAlaw>, &Copied<1>,
         &Converted<std::uint8_t, std::uint8_t, G711::AlawToUlaw>},
        {&Converted<std::uint8_t, std::int16_t, G711::DecodeUlaw>,
         &Converted<std::uint8_t, std::uint8_t, G711::UlawToAlaw>, &Copied<1>},
        {&Silence<0, 2>, &Silence<G711::kAlawSilence, 1>, &Silence<G711::kUlawSilence, 1>},
    };
    return table[in][out == kOther ? 0 : out];
}

// The packets codecs send come from pools of the thread they run on, one a format, shared by
// every codec there: a packet its sink gave back during the pass is the next codec's, still
// in the cache, and a pool holds as many packets as are out at once instead of a few for
// every codec. A thread's pools go with it; a packet still out keeps its pool until it is
// given back.
struct ThreadPoolEntry {
    CMediaFormat format;
    CRefPtr<CPacketPool> pool;
};

// Made after the thread's first pool, so after the allocator's own state of the thread: it
// goes first when the thread ends, and the pools' blocks are given back while that state is
// still there.
std::vector<ThreadPoolEntry>& OwnedThreadPools()
{
    thread_local std::vector<ThreadPoolEntry> pools;
    return pools;
}
thread_local std::vector<ThreadPoolEntry>* threadPools = nullptr;

// Finds this thread's pool for the format by a linear search, or makes one. The list keeps a
// reference, so the plain pointer returned stays valid after the local one goes. Null means no
// memory, and sendPacket then creates a single packet without a pool.
CPacketPool* ThreadPool(const CMediaFormat& format)
{
    if (threadPools != nullptr)
        for (const ThreadPoolEntry& p : *threadPools)
            if (p.format == format)
                return p.pool.get();
    CRefPtr<CPacketPool> pool(new (std::nothrow) CPacketPool(format));
    if (!pool)
        return nullptr;
    threadPools = &OwnedThreadPools();
    try {
        threadPools->push_back({format, pool});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return pool.get();
}

const char* StateName(std::uint32_t state)
{
    switch (state) {
    case CCodecSynchJitter::released: return "released";
    case CCodecSynchJitter::active: return "active";
    case CCodecSynchJitter::disconnected: return "disconnected";
    default: MPAssertFailed("FAILURE: ASSERT(0) at .\\Codec:", 408);
    }
}

struct Requested {
    const CMediaFormat& f;
};
CEvtStream& operator<<(CEvtStream& s, Requested r) { return s << "{" << mp_hex << r.f.kind << mp_dec << "}:" << r.f.ptime; }

} // namespace

COrderedPackets::~COrderedPackets()
{
    clear();
    // The inline slots are part of the object itself; only an array made by grow is on the heap.
    if (m_slots != m_inline)
        delete[] m_slots;
}

bool COrderedPackets::grow()
{
    // Doubling keeps the capacity a power of two, which masking with m_mask relies on. The copy
    // goes through at(i), so a ring that had wrapped is laid out straight in the new array and
    // m_first can restart at 0. On failure nothing has changed.
    const std::size_t capacity = (m_mask + 1) * 2;
    auto* slots = new (std::nothrow) Slot[capacity];
    if (slots == nullptr)
        return false;
    for (std::size_t i = 0; i < m_count; ++i)
        slots[i] = at(i);
    if (m_slots != m_inline)
        delete[] m_slots;
    m_slots = slots;
    m_mask = capacity - 1;
    m_first = 0;
    return true;
}

// Places the packet at position i, which must not exceed m_count. The slot copies the fields the
// playout reads, so walking the queue need not touch the packets themselves.
bool COrderedPackets::insert(std::size_t i, CRefPtr<CMediaPacket>& packet)
{
    if (m_count == m_mask + 1 && !grow())
        return false;
    const Slot slot{packet.get(), packet->data(), packet->timestamp(), packet->format().kind, packet->format().ptime,
                    packet->size()};
    // The reference passes to the ring only once there is room for it. After a failed insert the
    // caller still owns the packet, and can still print it in its log line.
    packet.detach();
    if (i == 0) {
        // Nothing moves for an insert at the front: the start steps back one slot, and from 0 the
        // mask wraps it to the last.
        m_first = (m_first - 1) & m_mask;
        m_slots[m_first] = slot;
    } else {
        // The packets behind position i move one slot back.
        for (std::size_t k = m_count; k > i; --k)
            m_slots[(m_first + k) & m_mask] = m_slots[(m_first + k - 1) & m_mask];
        m_slots[(m_first + i) & m_mask] = slot;
    }
    ++m_count;
    return true;
}

CRefPtr<CMediaPacket> COrderedPackets::takeFront()
{
    CRefPtr<CMediaPacket> first;
    // Takes over the reference that insert detached, without counting it again. The queue must not
    // be empty, as nothing here tests for it.
    first.attach(m_slots[m_first].packet);
    m_first = (m_first + 1) & m_mask;
    --m_count;
    return first;
}

void COrderedPackets::popFront() { takeFront().reset(); }

void COrderedPackets::clear()
{
    while (m_count > 0)
        popFront();
}

// Returns null when the formats cannot be joined or memory runs out. The result carries one
// definite kind and ptime, even where the request left several kinds or a ptime of 0 open.
CCodecSynchJitter* CCodecFactory::create(CNode* origin, const CMediaFormat& in, const CMediaFormat& requested)
{
    CMediaFormat input = in;
    const bool inputP = (in.kind & mk_all_p) != 0;
    if (inputP) {
        if (in.ptime != 0 && in.ptime != CMediaFormat::kDefaultPtime) {
            CLogMessage("CCodecFactory::create") << "ERROR. " << in << "->" << Requested{requested} << " invalid formatIn";
            return nullptr;
        }
        input.ptime = CMediaFormat::kDefaultPtime;
    }
    std::uint32_t kind = 0;
    if (requested.ptime != 0 && input.ptime != 0 && requested.ptime != input.ptime) {
        // A change of packet length is only offered with an _n output, since a _p kind is tied to
        // the default ptime.
        kind = LowestBit(requested.kind & mk_all_n_codecs);
    } else {
        // At equal or open ptime the form of the input is preferred, _p for _p and _n for _n; only
        // if the request has no such kind is its lowest bit of any sort taken.
        kind = LowestBit(requested.kind & (inputP ? mk_all_p : mk_all_n_codecs));
        if (kind == 0)
            kind = LowestBit(requested.kind);
    }
    std::uint32_t ptime = requested.ptime;
    if (ptime == 0)
        ptime = (kind & mk_all_p) ? CMediaFormat::kDefaultPtime : (input.ptime != 0 ? input.ptime : CMediaFormat::kDefaultPtime);
    // Only the three audio laws can be produced.
    const bool producible = kind != 0 && FamilyOf(kind) != kOther && FamilyOf(input.kind) != kOther;
    if (!producible || ((kind & mk_all_p) && ptime != CMediaFormat::kDefaultPtime)) {
        CLogMessage("CCodecFactory::create") << "ERROR. " << "CODEC FACTORY " << in << "->" << Requested{requested}
                                             << " incompatible";
        return nullptr;
    }
    const CMediaFormat out{kind, ptime};
    MP_TRACE(mpl_codecState, "CCodecFactory::create") << in << "->" << Requested{requested} << " jit " << out;
    return new (std::nothrow) CCodecSynchJitter(origin, input, out);
}

CCodecSynchJitter::CCodecSynchJitter(CNode* origin, const CMediaFormat& in, const CMediaFormat& out)
    : m_outputPart(this),
      m_inputPart(this, {in.kind | ((in.kind & 0x7) << 16) | ((in.kind >> 16) & 0x7), 0}),
      m_origin(origin), m_in(in), m_out(out), m_convert(Routine(FamilyOf(in.kind), FamilyOf(out.kind)))
{
    m_input = &m_inputPart;
    m_output = &m_outputPart;
    if (MPLogOn(mpl_codecState)) {
        CLogMessage("CCodecSynchJitter::CCodecSynchJitter")
            << *this << " " << "cstr " << m_in << "->" << m_out << " src:" << (origin ? origin->ref() : MPNodeRef{0, "none"});
    }
}

CCodecSynchJitter::~CCodecSynchJitter()
{
    MP_TRACE(mpl_codecState, "CCodecSynchJitter::~CCodecSynchJitter") << *this << " " << "dstr " << m_in << "->" << m_out;
}

// The asserts allow one cycle: released to active, active to disconnected, disconnected to
// released. Leaving active empties the playout queue, so stopped codecs do not hold on to packets.
void CCodecSynchJitter::setState(State state)
{
    MP_TRACE(mpl_codecState, "CCodecSynchJitter::setState") << *this << " " << StateName(m_state) << "->" << StateName(state);
    MP_ASSERT(m_state != state, "FAILURE: ASSERT(m_state != state) at .\\Codec:", 376);
    if (state == released)
        MP_ASSERT(m_state == disconnected, "FAILURE: ASSERT(m_state == disconnected) at .\\Codec:", 382);
    if (state == active)
        MP_ASSERT(m_state == released, "FAILURE: ASSERT(m_state == released) at .\\Codec:", 390);
    if (state == disconnected)
        MP_ASSERT(m_state != released, "FAILURE: ASSERT(m_state != released) at .\\Codec:", 393);
    m_state = state;
    if (state == disconnected)
        m_queue.clear();
}

void CCodecSynchJitter::activate()
{
    setState(active);
    CMediaProcessor::schedule(this);
}

void CCodecSynchJitter::deactivate()
{
    // Only a running codec stops: one that never ran, or stopped already, stays as it is.
    if (m_state == active)
        setState(disconnected);
}

void CCodecSynchJitter::Input::onNewPacket(CMediaPacket* packet)
{
    MP_TRACE(mpl_packetTravel, "CCodecSynchJitter::onNewPacket") << *codec << " " << *packet;
    // Silence packets need no storing: the hole they leave in the timeline is filled with silence
    // by sendPacket.
    if (codec->m_state == active && (packet->format().kind & mk_silence) == 0)
        codec->m_inputQueue.enqueue(CRefPtr<CMediaPacket>(packet));
}

void CCodecSynchJitter::Input::onNewPacketOOB(CMediaPacket* packet)
{
    MP_TRACE(mpl_packetTravel, "CCodecSynchJitter::onNewPacketOOB") << *codec << " " << *packet;
    // Events share the input queue with the audio, so they are sorted into the same timeline by
    // timestamp.
    if (codec->m_state == active)
        codec->m_inputQueue.enqueue(CRefPtr<CMediaPacket>(packet));
}

void CCodecSynchJitter::Input::attached()
{
    codec->AddRef();
    // Whichever side is joined second starts the codec; sinkAdded makes the mirrored test.
    if (!codec->m_outputPart.empty())
        codec->activate();
}

void CCodecSynchJitter::Input::detached()
{
    // Without a source the sinks have nothing to receive, so they are detached too. Removing the
    // last one may already have stopped the codec through sinkRemoved, which is why deactivate
    // accepts a stopped one. Release comes last because it may drop the final reference.
    while (CMediaSink* s = codec->m_outputPart.last())
        MPDetach(s);
    codec->deactivate();
    codec->Release();
}

void CCodecSynchJitter::Output::sinkAdded(CMediaSink*)
{
    // The output holds one reference however many sinks it has: taken when a sink joins an empty
    // list, and dropped in sinkRemoved when the list is empty again.
    if (!empty())
        return;
    codec->AddRef();
    if (codec->m_inputPart.source() != nullptr)
        codec->activate();
}

void CCodecSynchJitter::Output::sinkRemoved(CMediaSink*)
{
    if (!empty())
        return;
    // The reference of the output is dropped last: detaching the input drops its own.
    CRefPtr<CCodecSynchJitter> hold(codec);
    if (codec->m_inputPart.source() != nullptr)
        MPDetach(&codec->m_inputPart);
    else
        codec->deactivate();
    codec->Release();
}

// A sink that connects through the codec is handed back to the codec's own source, which connects
// it afresh. This avoids stacking a second conversion on this one. With no source the result is 0.
int CCodecSynchJitter::Output::connect(CMediaSink* sink)
{
    CMediaSource* feeder = codec->m_inputPart.source();
    if (feeder == nullptr)
        return 0;
    MPMove(feeder, sink);
    return feeder->connect(sink);
}

void CCodecSynchJitter::onSchedule()
{
    const std::uint32_t now = static_cast<std::uint32_t>(CMediaProcessor::mediaTime());
    // Returning before the schedule call below is what takes a stopped codec out of the rotation.
    if (m_state != active)
        return;
    // The packets this pass plays out (and lets go) arrived passes ago and have left the
    // cache: their loads start now and overlap the work on the arrivals.
    for (std::size_t i = 0; i < m_queue.size() && i < 2; ++i) {
        const COrderedPackets::Slot& s = m_queue.at(i);
        __builtin_prefetch(s.packet);
        for (std::uint32_t at = 0; at < s.size && at < 512; at += 64)
            __builtin_prefetch(s.data + at);
    }
    CRefPtr<CMediaPacket> packet;
    // Each arrival updates the delay estimates before any playout, so the packets sent in this
    // pass already use them.
    while (m_inputQueue.dequeue(packet)) {
        updateJitterData(packet.get(), now);
        insert(packet);
    }
    packet.reset();
    CMediaProcessor::schedule(this);
    // Events at the head of the queue leave at once, without waiting for the playout position to
    // reach them.
    while (!m_queue.empty() && m_queue.front().kind == mk_tevent) {
        CRefPtr<CMediaPacket> event = m_queue.takeFront();
        pushTEvent(event.get(), now);
    }
    // Each pass earns one default ptime of samples, and a packet goes out whenever enough are
    // owed. An output twice as long leaves on every second pass; one a third as long leaves three
    // times a pass.
    m_owed += CMediaFormat::kDefaultPtime;
    const std::uint32_t a = m_out.ptime != 0 ? m_out.ptime : CMediaFormat::kDefaultPtime;
    while (m_owed >= a) {
        sendPacket(a, now);
        m_owed -= a;
    }
}

// Keeps two running estimates from d, the local time minus the packet's timestamp: its average,
// m_transportDelay, and its variation, m_jitter. Clock offset between the two ends is part of d,
// so only its changes carry meaning.
void CCodecSynchJitter::updateJitterData(CMediaPacket* packet, std::uint32_t now)
{
    const std::int32_t d = static_cast<std::int32_t>(now - packet->timestamp());
    std::int64_t c = std::llabs(std::int64_t(m_lastTransportDelay) - d);
    if (c > 1000)
        c = 1000;
    // Moves a sixteenth of the way to the new deviation, rounded: from 0, a deviation of 160 adds
    // 168 >> 4 = 10. The cap of 1000 limits one jump from 0 to 63.
    m_jitter += (std::int32_t(c) - m_jitter + 8) >> 4;
    if (m_firstPacket || (packet->format().kind != mk_tevent && packet->marker())) {
        m_transportDelay = d;
        // Since now - d is the packet's own timestamp, playout restarts the jitter plus one
        // default ptime before it. That much silence comes first and is the cushion for late
        // packets. A marked audio packet does the same, as a new stretch of speech may start with
        // a different delay.
        m_nextTs = now - std::uint32_t(m_jitter) - std::uint32_t(d) - CMediaFormat::kDefaultPtime;
        m_firstPacket = false;
    } else {
        m_transportDelay += (d - m_transportDelay + 8) / 16;
    }
    m_lastTransportDelay = d;
    MP_TRACE(mpl_jitter, "CCodecSynchJitter::updateJitterData")
        << *this << " " << *packet << " local ts:" << now << " lastTransportDelay:" << d
        << " transportDelay:" << m_transportDelay << " lastJitter:" << std::int32_t(c)
        << " jitter:" << (m_jitter + std::int32_t(CMediaFormat::kDefaultPtime));
}

void CCodecSynchJitter::insert(CRefPtr<CMediaPacket>& packet)
{
    const std::uint32_t t = packet->timestamp();
    // The signed difference keeps the order right when the 32-bit timestamp wraps: 0x10 counts as
    // later than 0xFFFFFFF0, by 32.
    auto later = [t](const COrderedPackets::Slot& a) { return static_cast<std::int32_t>(a.timestamp - t) > 0; };
    std::size_t at = 0;
    if (!m_queue.empty() && !later(m_queue.front())) {
        at = m_queue.size();
        // Searching from the back is short for packets that arrive in order. The front is known
        // not to be later, so the loop stops there at the latest. Equal timestamps keep their
        // order of arrival: 240 put into 0, 240, 480 lands at position 2.
        while (later(m_queue.at(at - 1)))
            --at;
    }
    if (!m_queue.insert(at, packet))
        CLogMessage("CCodecSynchJitter::insert") << "ERROR. " << *this << " " << *packet << " dropped: Not enough memory";
}

// Finds the packet covering time t, discarding those that ended before it and sending the events
// it passes. With a front packet at 1000 and ptime 240, t = 1100 returns it, 1240 drops it, and
// 990 gives null because it lies in a gap. The slot returned is valid only until the queue
// changes.
const COrderedPackets::Slot* CCodecSynchJitter::packetAt(std::uint32_t t, std::uint32_t now)
{
    while (!m_queue.empty()) {
        const COrderedPackets::Slot* f = &m_queue.front();
        const std::int32_t offset = static_cast<std::int32_t>(t - f->timestamp);
        if (offset < 0)
            return nullptr;
        if (f->kind == mk_tevent) {
            CRefPtr<CMediaPacket> event = m_queue.takeFront();
            pushTEvent(event.get(), now);
        } else if (offset < std::int32_t(f->ptime)) {
            return f;
        } else {
            m_queue.popFront();
        }
    }
    return nullptr;
}

void CCodecSynchJitter::sendPacket(std::uint32_t n, std::uint32_t now)
{
    // m_owed falls with each packet sent in a pass, so the stamps step forward by n. At a third of
    // the default ptime they are now, now + n and now + 2n.
    const std::uint32_t stamp = now - m_owed + CMediaFormat::kDefaultPtime;
    CPacketPool* pool = ThreadPool({m_out.kind, n});
    CRefPtr<CMediaPacket> packet(pool != nullptr ? pool->take(stamp) : CMediaPacket::create({m_out.kind, n}, stamp));
    if (!packet) {
        CLogMessage failure("CCodecSynchJitter::sendPacket");
        failure << "FAILURE. " << "Not enough memory";
        failure.fatal();
    }
    // The position playout should have by the current delay and jitter. When m_nextTs has fallen
    // behind it by kQueueLimit or more, playout jumps ahead, skipping queued audio to cut the
    // delay.
    const std::uint32_t target =
        now - std::uint32_t(m_jitter) - std::uint32_t(m_transportDelay) - CMediaFormat::kDefaultPtime;
    if (static_cast<std::int32_t>(target - m_nextTs) >= kQueueLimit) {
        MP_TRACE(mpl_jitter, "CCodecSynchJitter::sendPacket")
            << "next ts:" << m_nextTs << " Queue length decreasing. Now next ts:" << target;
        m_nextTs = target;
    }
    const std::uint32_t inBytes = BytesPerSample(m_in.kind);
    const Convert silence = Routine(kOther, FamilyOf(m_out.kind));
    std::uint8_t* to = packet->data();
    std::uint32_t remaining = n;
    while (remaining > 0) {
        const std::uint32_t k = m_nextTs;
        const COrderedPackets::Slot* f = packetAt(k, now);
        std::uint32_t count;
        if (f != nullptr) {
            const std::uint32_t offset = k - f->timestamp;
            // The payload may hold fewer samples than the ptime claims. With ptime 240 and 160
            // A-law bytes, offset 100 yields 60 samples of audio, and the next round at offset 160
            // yields 80 of silence. packetAt ensures offset is below ptime, so every round
            // advances.
            const std::uint32_t available = std::min(f->ptime, f->size / inBytes);
            count = std::min(available > offset ? available - offset : 0u, remaining);
            if (count == 0) {
                // A packet shorter than its ptime: what it lacks is silence.
                count = std::min(f->ptime - offset, remaining);
                const std::uint8_t* none = nullptr;
                silence(none, to, count);
            } else {
                const std::uint8_t* from = f->data + std::size_t(offset) * inBytes;
                m_convert(from, to, count);
            }
            m_nextTs = k + count;
            MP_TRACE(mpl_jitter, "CCodecSynchJitter::sendPacket")
                << "No gap " << mp_width(3) << count << " nextTs:" << k << "->" << m_nextTs << " pckt ts+dur:"
                << f->timestamp << "+" << f->ptime << " off:" << offset;
        } else if (m_queue.empty()) {
            count = remaining;
            const std::uint8_t* none = nullptr;
            silence(none, to, count);
            // With nothing queued there is no timeline to follow, so the position is set anew from
            // the estimates instead of stepping by count.
            m_nextTs = target;
            MP_TRACE(mpl_jitter, "CCodecSynchJitter::sendPacket") << "Gap A  " << count << " nextTs:" << k << "->" << target;
        } else {
            const std::uint32_t first = m_queue.front().timestamp;
            // A null result with packets still queued means the front starts after k, so this is
            // above 0. With k at 1000 and the front at 1080, 80 samples of silence are written and
            // the next round starts on the packet.
            count = std::min(first - k, remaining);
            const std::uint8_t* none = nullptr;
            silence(none, to, count);
            m_nextTs = k + count;
            MP_TRACE(mpl_jitter, "CCodecSynchJitter::sendPacket")
                << "Gap B  " << count << " nextTs:" << k << "->" << m_nextTs << " nextQueueTs:" << first;
        }
        remaining -= count;
    }
    MP_TRACE(mpl_packetTravel, "CCodecSynchJitter::sendPacket") << *this << " " << *packet << " inserted";
    m_outputPart.deliverPlain(packet.get());
}

// Sends an event on with its timestamp moved to the local clock. A payload missing or under 4
// bytes is treated as a record of 0.
void CCodecSynchJitter::pushTEvent(CMediaPacket* event, std::uint32_t now)
{
    std::uint32_t w = 0;
    if (event->data() != nullptr && event->size() >= 4)
        std::memcpy(&w, event->data(), 4);
    const std::uint32_t duration = w >> 16;
    const std::uint32_t start = event->timestamp() - duration;
    // Updates of one event share a start, so they keep the local time at which the first was seen.
    // Stamps 8160 and 8320 with durations 160 and 320 both start at 8000; first seen at 50000,
    // they leave as 50160 and 50320.
    if (start != m_eventStartTs) {
        m_eventStartTs = start;
        m_eventLocalStart = now;
    }
    CRefPtr<CMediaPacket> packet(CMediaPacket::create({mk_tevent, 0}, m_eventLocalStart + duration));
    if (!packet) {
        CLogMessage failure("CCodecSynchJitter::pushTEvent");
        failure << "FAILURE. " << "Not enough memory";
        failure.fatal();
    }
    std::memcpy(packet->data(), &w, 4);
    // The card sink ignores events without this mark, so it has to be carried over to the new
    // packet.
    packet->setTe2dtmf(event->te2dtmf() != 0);
    MP_TRACE(mpl_packetTravel, "CCodecSynchJitter::pushTEvent")
        << *this << " " << *packet << " inserted " << " evt:" << (w & 0xFF) << " dur:" << duration
        << " end:" << ((w >> 15) & 1);
    m_outputPart.deliverOOB(packet.get());
}
