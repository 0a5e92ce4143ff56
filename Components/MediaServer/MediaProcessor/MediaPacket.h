#pragma once
// Media buffers and packets: reference-counted, immutable once sent on (but for the
// te2dtmf flag, set by the maker right after construction, and the payload bytes the maker
// writes first). The shared silence packet and the process's random source id live here.
#include "Components/MediaServer/MediaProcessor/MediaFormat.h"
#include "Components/MediaServer/MediaProcessor/RefCnt.h"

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
    CMediaBuffer(void* block, std::uint32_t size) : m_size(size), m_data(static_cast<std::uint8_t*>(block)) {}
    ~CMediaBuffer() override;

    std::uint32_t m_size;
    std::uint8_t* m_data;
};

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

private:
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
};

// The source id of packets made in this process: 32 random bits, fixed at first use.
std::uint32_t MPRandomSourceId();

// "PCKT1f alaw_n:160 l:160 ts:480 m:0 te2dtmf".
CEvtStream& operator<<(CEvtStream& s, const CMediaPacket& p);
