#pragma once
// The codec node that negotiation puts between a source and a sink whose formats differ:
// it converts between linear, A-law and mu-law, re-cuts the stream into packets of the sink's
// ptime and de-jitters it. Arriving packets are ordered by timestamp and played out against
// local media time from a playout point that trails the arrivals by 240 samples plus the
// measured jitter; gaps become silence, a playout point far behind jumps ahead, and telephone
// events go on at once with local timestamps.
#include "Components/MediaServer/MediaProcessor/LockFreeQueue.h"
#include "Components/MediaServer/MediaProcessor/MediaPacket.h"
#include "Components/MediaServer/MediaProcessor/MediaPart.h"
#include "Components/MediaServer/MediaProcessor/Node.h"

#include <cstddef>
#include <cstdint>

class CCodecSynchJitter;

class CCodecFactory {
public:
    // A codec from `in` to a format of `requested` (a kind mask and a ptime), or null when
    // none can make it.
    static CCodecSynchJitter* create(CNode* origin, const CMediaFormat& in, const CMediaFormat& requested);
};

// The codec's packets ordered by timestamp: a ring of counted references, each beside the
// packet's fields that ordering and playout read, so that walking and playing the list does
// not touch the packets themselves until their payload is copied. Its first slots live in
// the codec; it grows (doubling) only when more packets are held at once.
class COrderedPackets {
public:
    struct Slot {
        CMediaPacket* packet;
        const std::uint8_t* data;
        std::uint32_t timestamp;
        std::uint32_t kind;
        std::uint32_t ptime;
        std::uint32_t size;
    };

    COrderedPackets() = default;
    ~COrderedPackets();
    COrderedPackets(const COrderedPackets&) = delete;
    COrderedPackets& operator=(const COrderedPackets&) = delete;

    bool empty() const { return m_count == 0; }
    std::size_t size() const { return m_count; }
    const Slot& front() const { return m_slots[m_first]; }
    const Slot& at(std::size_t i) const { return m_slots[(m_first + i) & m_mask]; }
    // Puts packet at position i, 0 to size(), taking over the reference (packet is then
    // null); false, with packet as it was, when no room could be had.
    bool insert(std::size_t i, CRefPtr<CMediaPacket>& packet);
    // The first packet, its reference handed to the caller.
    CRefPtr<CMediaPacket> takeFront();
    // Drops the first packet's reference.
    void popFront();
    void clear();

private:
    static constexpr std::size_t kInline = 4;
    bool grow();

    Slot* m_slots = m_inline;
    std::size_t m_mask = kInline - 1;
    std::size_t m_first = 0;
    std::size_t m_count = 0;
    Slot m_inline[kInline] = {};
};

class CCodecSynchJitter : public CNode {
public:
    enum State : std::uint32_t { released = 1, active = 4, disconnected = 8 };
    static constexpr std::int32_t kQueueLimit = 800;

    CCodecSynchJitter(CNode* origin, const CMediaFormat& in, const CMediaFormat& out);
    ~CCodecSynchJitter() override;

    const char* name() const override { return "jit"; }
    std::uint32_t type() const override { return mpt_jitter; }
    void onSchedule() override;
    virtual void activate();
    virtual void deactivate();

    static CCodecSynchJitter* fromInput(CMediaSink* sink) { return static_cast<Input*>(sink)->codec; }
    CMediaSink* inputSink() { return &m_inputPart; }
    CMediaSource* outputSource() { return &m_outputPart; }
    const CMediaFormat& inputFormat() const { return m_in; }
    const CMediaFormat& outputFormat() const { return m_out; }
    State state() const { return m_state; }
    std::int32_t jitter() const { return m_jitter; }
    std::int32_t transportDelay() const { return m_transportDelay; }
    std::uint32_t nextTimestamp() const { return m_nextTs; }

    using Convert = void (*)(const std::uint8_t*& from, std::uint8_t*& to, std::size_t samples);

private:
    class Input : public CMediaSink {
    public:
        Input(CCodecSynchJitter* c, const CMediaFormat& accepted) : CMediaSink(c, accepted, true), codec(c) {}
        void onNewPacket(CMediaPacket* packet) override;
        void onNewPacketOOB(CMediaPacket* packet) override;
        void attached() override;
        void detached() override;
        CCodecSynchJitter* codec;
    };
    class Output : public CMediaSource {
    public:
        explicit Output(CCodecSynchJitter* c) : CMediaSource(c, {}), codec(c) {}
        void sinkAdded(CMediaSink* sink) override;
        void sinkRemoved(CMediaSink* sink) override;
        int connect(CMediaSink* sink) override;
        CCodecSynchJitter* codec;
    };

    void setState(State state);
    void updateJitterData(CMediaPacket* packet, std::uint32_t now);
    void insert(CRefPtr<CMediaPacket>& packet);
    const COrderedPackets::Slot* packetAt(std::uint32_t t, std::uint32_t now);
    void sendPacket(std::uint32_t ptime, std::uint32_t now);
    void pushTEvent(CMediaPacket* packet, std::uint32_t now);

    Output m_outputPart;
    Input m_inputPart;
    CNode* m_origin;
    CMediaFormat m_in;
    CMediaFormat m_out;
    Convert m_convert;
    State m_state = released;
    CLockFreeQueue<CRefPtr<CMediaPacket>> m_inputQueue;
    COrderedPackets m_queue;
    std::int32_t m_jitter = 0;
    std::int32_t m_transportDelay = 0;
    std::int32_t m_lastTransportDelay = 0;
    std::uint32_t m_nextTs = 0;
    std::uint32_t m_eventStartTs = 0;
    std::uint32_t m_eventLocalStart = 0;
    std::uint32_t m_owed = 0;
    bool m_firstPacket = true;
};
