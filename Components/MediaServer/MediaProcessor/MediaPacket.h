#pragma once
// Media buffers and packets: reference-counted, immutable once sent on (but for the
// te2dtmf flag, set by the maker right after construction, and the payload bytes the maker
// writes first). The shared silence packet and the process's random source id live here.
#include "Components/MediaServer/MediaProcessor/MediaFormat.h"
#include "Components/MediaServer/MediaProcessor/RefCnt.h"

#include <atomic>
#include <cstdint>

class CMediaBuffer : public RefCnt {
public:
    // A fresh block of `size` bytes; data() is null when none could be had.
    static CMediaBuffer* create(std::uint32_t size);
    // Takes over a block of the media server's allocator; it is freed with the buffer.
    static CMediaBuffer* wrap(void* block, std::uint32_t size);

    std::uint32_t size() const { return m_size; }
    std::uint8_t* data() const { return m_data; }

private:
    CMediaBuffer(void* block, std::uint32_t size, bool own)
        : m_size(size), m_own(own), m_data(static_cast<std::uint8_t*>(block))
    {
    }
    ~CMediaBuffer() override;

    std::uint32_t m_size;
    bool m_own; // the block is a separate one, freed with the buffer
    std::uint8_t* m_data;
};

class CPacketPool;

class CMediaPacket : public RefCnt {
public:
    // A packet of the format (ptime 0 becomes 240) with a fresh buffer of its payload size
    // (none for silence), stamped with the media time or the time given; null without memory.
    static CMediaPacket* create(const CMediaFormat& format);
    static CMediaPacket* create(const CMediaFormat& format, std::uint32_t timestamp);
    // A packet over a payload held elsewhere (buffer may be null).
    static CMediaPacket* create(CMediaBuffer* buffer, const CMediaFormat& format, std::uint8_t* data,
                                std::uint32_t size, std::uint32_t timestamp, std::uint32_t sourceId,
                                std::uint8_t marker);

    std::uint32_t serial() const { return m_serial; }
    const CMediaFormat& format() const { return m_format; }
    std::uint32_t size() const { return m_size; }
    CMediaBuffer* buffer() const { return m_buffer.get(); }
    std::uint8_t* data() const { return m_data; }
    std::uint32_t timestamp() const { return m_timestamp; }
    std::uint32_t sourceId() const { return m_sourceId; }
    std::uint8_t marker() const { return m_marker; }
    std::uint8_t te2dtmf() const { return m_te2dtmf; }
    void setTe2dtmf(bool on) { m_te2dtmf = on ? 1 : 0; }

    // The shared packet of silence_p:240: no buffer, timestamp 0; never destroyed.
    static CMediaPacket& silence();

protected:
    // A packet of a pool goes back to it instead of being freed.
    void onLastRelease() override;

private:
    friend class CPacketPool;
    CMediaPacket(const CMediaFormat& format, CMediaBuffer* buffer, std::uint8_t* data, std::uint32_t size,
                 std::uint32_t timestamp, std::uint32_t sourceId, std::uint8_t marker);

    std::uint32_t m_serial;
    CMediaFormat m_format;
    std::uint32_t m_size;
    CRefPtr<CMediaBuffer> m_buffer;
    std::uint8_t* m_data;
    std::uint32_t m_timestamp;
    std::uint32_t m_sourceId;
    std::uint8_t m_marker;
    std::uint8_t m_te2dtmf = 0;
    CPacketPool* m_pool = nullptr; // holds a reference to it while the packet is out
    CMediaPacket* m_nextFree = nullptr;
};

// Packets of one format, with buffers of their own, kept for reuse by the node that makes
// them: a node that sends a packet every pass would otherwise take three blocks from the
// allocator and give them back each time. A packet taken from the pool is new in every way
// that shows (serial, timestamp, source id, marker and te2dtmf as a new packet has them); its
// last release, on any thread, gives it back. The pool lives while its owner or any packet
// taken from it holds a reference; packets are taken on the owner's thread only.
class CPacketPool : public RefCnt {
public:
    explicit CPacketPool(const CMediaFormat& format) : m_format(format.concrete()) {}
    ~CPacketPool() override;

    // A packet of the pool's format stamped with timestamp; null without memory.
    CMediaPacket* take(std::uint32_t timestamp);

private:
    friend class CMediaPacket;
    void giveBack(CMediaPacket* packet);

    const CMediaFormat m_format;
    CMediaPacket* m_free = nullptr;               // the owner's, taken from first
    std::atomic<CMediaPacket*> m_returned{nullptr}; // pushed by the last releases
};

// The source id of packets made in this process: 32 random bits, fixed at first use.
std::uint32_t MPRandomSourceId();

// "PCKT1f alaw_n:160 l:160 ts:480 m:0 te2dtmf".
CEvtStream& operator<<(CEvtStream& s, const CMediaPacket& p);
