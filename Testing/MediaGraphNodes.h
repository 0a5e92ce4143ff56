// Graph nodes for tests of the media processor: a source the test feeds packet by packet
// (with chosen timestamps and markers), a sink that keeps what it receives, and a board
// channel that keeps what the board bridge writes. Both live on the worker's terms: the test calls them between slices.
#pragma once
#include "Components/MediaServer/MediaProcessor/Card.h"
#include "Components/MediaServer/MediaProcessor/MediaPacket.h"
#include "Components/MediaServer/MediaProcessor/MediaPart.h"
#include "Components/MediaServer/MediaProcessor/Node.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace Testing {

class TestSourceNode : public CNode {
public:
    explicit TestSourceNode(const CMediaFormat& capability) : m_source(this, capability) { m_output = &m_source; }
    const char* name() const override { return "tsrc"; }
    std::uint32_t type() const override { return 98; }
    CMediaSource& source() { return m_source; }

    // A packet of the format carrying `bytes`, sent in band.
    void Send(const CMediaFormat& format, std::uint32_t timestamp, const std::vector<std::uint8_t>& bytes,
              bool marker = false)
    {
        CRefPtr<CMediaPacket> p(Make(format, timestamp, bytes, marker));
        m_source.deliver(p.get());
    }
    void SendOOB(const CMediaFormat& format, std::uint32_t timestamp, const std::vector<std::uint8_t>& bytes,
                 bool te2dtmf = false)
    {
        CRefPtr<CMediaPacket> p(Make(format, timestamp, bytes, false));
        p->setTe2dtmf(te2dtmf);
        m_source.deliverOOB(p.get());
    }

    static CMediaPacket* Make(const CMediaFormat& format, std::uint32_t timestamp, const std::vector<std::uint8_t>& bytes,
                              bool marker)
    {
        CMediaBuffer* buffer = nullptr;
        if (!bytes.empty()) {
            buffer = CMediaBuffer::create(std::uint32_t(bytes.size()));
            std::memcpy(buffer->data(), bytes.data(), bytes.size());
        }
        CRefPtr<CMediaBuffer> hold(buffer);
        return CMediaPacket::create(buffer, format, buffer ? buffer->data() : nullptr, std::uint32_t(bytes.size()),
                                    timestamp, 0x1234, marker ? 1 : 0);
    }

private:
    CMediaSource m_source;
};

class CaptureSinkNode : public CNode {
public:
    explicit CaptureSinkNode(const CMediaFormat& accepted) : m_sink(this, accepted) { m_input = &m_sink; }
    const char* name() const override { return "tcap"; }
    std::uint32_t type() const override { return 97; }
    CMediaSink& sink() { return m_sink; }

    struct Received {
        CMediaFormat format;
        std::uint32_t timestamp;
        std::vector<std::uint8_t> bytes;
        bool outOfBand;
    };
    std::vector<Received> Packets()
    {
        std::lock_guard<std::mutex> g(m_sink.lock);
        return m_sink.received;
    }
    // The in-band payload bytes received, in order.
    std::vector<std::uint8_t> Bytes()
    {
        std::vector<std::uint8_t> all;
        for (const Received& r : Packets())
            if (!r.outOfBand)
                all.insert(all.end(), r.bytes.begin(), r.bytes.end());
        return all;
    }
    // From now on the packets themselves are kept too (as a node that queues them would),
    // until LetGo.
    void Hold()
    {
        std::lock_guard<std::mutex> g(m_sink.lock);
        m_sink.holding = true;
    }
    std::vector<CRefPtr<CMediaPacket>> Held()
    {
        std::lock_guard<std::mutex> g(m_sink.lock);
        return m_sink.held;
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> g(m_sink.lock);
        m_sink.holding = false;
        m_sink.held.clear();
    }

private:
    struct Sink : CMediaSink {
        Sink(CNode* owner, const CMediaFormat& accepted) : CMediaSink(owner, accepted) {}
        void onNewPacket(CMediaPacket* p) override { Keep(p, false); }
        void onNewPacketOOB(CMediaPacket* p) override { Keep(p, true); }
        void Keep(CMediaPacket* p, bool oob)
        {
            std::lock_guard<std::mutex> g(lock);
            received.push_back({p->format(), p->timestamp(), std::vector<std::uint8_t>(p->data(), p->data() + p->size()), oob});
            if (holding)
                held.emplace_back(p);
        }
        std::mutex lock;
        std::vector<Received> received;
        bool holding = false;
        std::vector<CRefPtr<CMediaPacket>> held;
    };
    Sink m_sink;
};

// A board channel that keeps what the bridge writes to it.
class FakeBoardChannel : public MPBoardChannel {
public:
    void boardChannelWrite(const std::uint8_t* data, std::uint32_t length) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_writes.emplace_back(data, data + length);
    }
    std::vector<std::vector<std::uint8_t>> Writes()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_writes;
    }

private:
    std::mutex m_lock;
    std::vector<std::vector<std::uint8_t>> m_writes;
};

} // namespace Testing
