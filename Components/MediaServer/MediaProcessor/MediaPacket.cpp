#include "Components/MediaServer/MediaProcessor/MediaPacket.h"

#include "Components/MediaServer/Heapling/Heapling.h"
#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Components/MediaServer/utils/refcounted.h"

#include <sys/random.h>

#include <atomic>
#include <new>

namespace {
std::atomic<std::uint32_t> packetSerials{0};

// An id drawn from the system's random source: servers started in the same second (or the
// same server restarted) must not send under the same id. The old placeholder value is
// never used, so that it still means "not set" to whoever reads a trace.
std::uint32_t DrawSourceId()
{
    constexpr std::uint32_t placeholder = 0x12345678;
    std::uint32_t id = placeholder;
    while (id == placeholder) {
        if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id))
            id = placeholder;
    }
    return id;
}
} // namespace

std::uint32_t MPRandomSourceId()
{
    static const std::uint32_t id = DrawSourceId();
    return id;
}

namespace {
// The payload of a fresh buffer follows the buffer in the same block, 16-byte aligned.
constexpr std::size_t kInlineOffset = (sizeof(CMediaBuffer) + 15) & ~std::size_t(15);
} // namespace

CMediaBuffer* CMediaBuffer::create(std::uint32_t size)
{
    void* block = utils::allocate_block(kInlineOffset + (size == 0 ? 1 : size));
    if (block == nullptr)
        return nullptr;
    // The class's own operator new takes a block of its own size; this one is larger, and
    // the class's operator delete gives it back whole.
    return ::new (block) CMediaBuffer(static_cast<char*>(block) + kInlineOffset, size, false);
}

CMediaBuffer* CMediaBuffer::wrap(void* block, std::uint32_t size)
{
    return new (std::nothrow) CMediaBuffer(block, size, true);
}

CMediaBuffer::~CMediaBuffer()
{
    if (m_own)
        lf_free(m_data);
}

CMediaPacket::CMediaPacket(const CMediaFormat& format, CMediaBuffer* buffer, std::uint8_t* data, std::uint32_t size,
                           std::uint32_t timestamp, std::uint32_t sourceId, std::uint8_t marker)
    : m_serial(packetSerials.fetch_add(1) + 1), m_format(format), m_size(size), m_buffer(buffer), m_data(data),
      m_timestamp(timestamp), m_sourceId(sourceId), m_marker(marker)
{
}

CMediaPacket* CMediaPacket::create(const CMediaFormat& format)
{
    return create(format, static_cast<std::uint32_t>(CMediaProcessor::mediaTime()));
}

CMediaPacket* CMediaPacket::create(const CMediaFormat& requested, std::uint32_t timestamp)
{
    const CMediaFormat format = requested.concrete();
    const std::uint32_t size = format.payloadSize();
    CMediaBuffer* buffer = nullptr;
    if ((format.kind & mk_silence) == 0 && format.kind != mk_none) {
        buffer = CMediaBuffer::create(size);
        if (buffer == nullptr)
            return nullptr;
    }
    CRefPtr<CMediaBuffer> hold(buffer);
    return new (std::nothrow) CMediaPacket(format, buffer, buffer ? buffer->data() : nullptr, size, timestamp,
                                           MPRandomSourceId(), 0);
}

CMediaPacket* CMediaPacket::create(CMediaBuffer* buffer, const CMediaFormat& format, std::uint8_t* data,
                                   std::uint32_t size, std::uint32_t timestamp, std::uint32_t sourceId,
                                   std::uint8_t marker)
{
    return new (std::nothrow) CMediaPacket(format.concrete(), buffer, data, size, timestamp, sourceId, marker);
}

void CMediaPacket::onLastRelease()
{
    if (m_pool != nullptr)
        m_pool->giveBack(this);
    else
        delete this;
}

CPacketPool::~CPacketPool()
{
    CMediaPacket* lists[2] = {m_free, m_returned.exchange(nullptr, std::memory_order_acquire)};
    for (CMediaPacket* p : lists)
        while (p != nullptr) {
            CMediaPacket* next = p->m_nextFree;
            delete p;
            p = next;
        }
}

CMediaPacket* CPacketPool::take(std::uint32_t timestamp)
{
    if (m_free == nullptr)
        m_free = m_returned.exchange(nullptr, std::memory_order_acquire);
    CMediaPacket* packet = m_free;
    if (packet != nullptr) {
        m_free = packet->m_nextFree;
        packet->m_nextFree = nullptr;
        packet->m_serial = packetSerials.fetch_add(1) + 1;
        packet->m_timestamp = timestamp;
        packet->m_te2dtmf = 0;
    } else {
        packet = CMediaPacket::create(m_format, timestamp);
        if (packet == nullptr)
            return nullptr;
    }
    packet->m_pool = this;
    AddRef();
    return packet;
}

void CPacketPool::giveBack(CMediaPacket* packet)
{
    // A buffer someone else still holds cannot be written again: the packet goes.
    if (packet->m_buffer && packet->m_buffer->refCount() != 1) {
        packet->m_pool = nullptr;
        delete packet;
    } else {
        packet->m_pool = nullptr;
        CMediaPacket* top = m_returned.load(std::memory_order_relaxed);
        do {
            packet->m_nextFree = top;
        } while (!m_returned.compare_exchange_weak(top, packet, std::memory_order_release, std::memory_order_relaxed));
    }
    Release();
}

CMediaPacket& CMediaPacket::silence()
{
    static CMediaPacket* const packet = [] {
        auto* p = new CMediaPacket({mk_silence_p, CMediaFormat::kDefaultPtime}, nullptr, nullptr, 0, 0,
                                   MPRandomSourceId(), 0);
        p->AddRef(); // its own, never given back
        return p;
    }();
    return *packet;
}

CEvtStream& operator<<(CEvtStream& s, const CMediaPacket& p)
{
    s << "PCKT" << mp_hex << p.serial() << mp_dec << " " << p.format() << " l:" << p.size() << " ts:" << p.timestamp()
      << " m:" << static_cast<std::uint32_t>(p.marker());
    if (p.te2dtmf())
        s << " te2dtmf";
    return s;
}
