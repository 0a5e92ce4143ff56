#pragma once
// The board channel bridge: joins one voice channel of an E1 board to the graph. Received
// A-law chunks become alaw_n packets (the card source); alaw_p packets from the graph go to
// the board when it is ready (the card sink), at most a small queue each way. On the way to
// the board, digits that arrived as RFC 2833 telephone events can replace the audio with
// their tones (the telephone-event overlay), so they are heard in band on the line.
#include "Components/MediaServer/MediaProcessor/LockFreeQueue.h"
#include "Components/MediaServer/MediaProcessor/MediaPacket.h"
#include "Components/MediaServer/MediaProcessor/MediaPart.h"
#include "Components/MediaServer/MediaProcessor/Node.h"
#include "Components/MediaServer/MediaProcessor/ToneDetector.h"
#include "Components/MediaServer/MediaProcessor/ToneGenerator.h"

#include <atomic>
#include <cstdint>

// What the bridge writes to: the board layer's channel object.
class MPBoardChannel {
public:
    virtual void boardChannelWrite(const std::uint8_t* data, std::uint32_t length) = 0;

protected:
    ~MPBoardChannel() = default;
};

// Digits from telephone events, played as tones over the packets going to the board.
class TelephoneEventOverlay : private CNamedEventReceiver::Listener {
public:
    TelephoneEventOverlay() : m_receiver(*this) {}
    CNamedEventReceiver& receiver() { return m_receiver; }
    // Fills `buffer` with the A-law tone audio for the packet's length; false when nothing
    // plays (or the packet is longer than the capacity or 241 samples or more).
    bool overlay(const CMediaPacket& packet, std::uint8_t* buffer, std::uint32_t capacity);
    std::uint32_t waiting() const { return m_count; }

private:
    void onNamedEvent(int key, std::uint32_t time, bool start) override;
    bool startNext();

    CNamedEventReceiver m_receiver;
    std::uint8_t m_keys[64] = {};
    std::uint32_t m_first = 0;
    std::uint32_t m_count = 0;
    MPToneKeeper::Cursor m_cursor;
};

class CMPCard : public CNode {
public:
    static constexpr std::uint32_t kChunk = 240;

    CMPCard();
    ~CMPCard() override;
    const char* name() const override { return "crd"; }
    std::uint32_t type() const override { return mpt_card; }

    // The board layer's channel, written through by the sink (null: nothing is written).
    void setBoardChannel(MPBoardChannel* channel) { m_channel.store(channel); }

    // Board layer's threads.
    void onNewData(const std::uint8_t* data, std::uint32_t length);
    void onBoardReady();

    CMediaSource* source() { return &m_sourcePart; }
    CMediaSink* sink() { return &m_sinkPart; }

    void onSchedule() override;
    void onReconfig() override;

private:
    class Source : public CMediaSource {
    public:
        explicit Source(CMPCard* c) : CMediaSource(c, {mk_alaw_n, kChunk}), card(c) { setFormat({mk_alaw_n, kChunk}); }
        void sinkAdded(CMediaSink*) override { card->AddRef(); }
        void sinkRemoved(CMediaSink*) override { card->Release(); }
        CMPCard* card;
    };
    class Sink : public CMediaSink {
    public:
        explicit Sink(CMPCard* c) : CMediaSink(c, {mk_alaw_p, 0}), card(c) {}
        void onNewPacket(CMediaPacket* packet) override;
        void onNewPacketOOB(CMediaPacket* packet) override;
        void attached() override { card->AddRef(); }
        void detached() override { card->Release(); }
        CMPCard* card;
    };

    void submit(CMediaPacket* packet);

    Source m_sourcePart;
    Sink m_sinkPart;
    std::atomic<MPBoardChannel*> m_channel{nullptr};
    // Received side.
    std::uint32_t m_samples = 0;
    std::atomic<std::int32_t> m_received{0};
    CLockFreeQueue<CRefPtr<CMediaPacket>> m_in;
    // Transmit side.
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_boardReady{false};
    std::atomic<std::int32_t> m_pending{0};
    CLockFreeQueue<CRefPtr<CMediaPacket>> m_out;
    TelephoneEventOverlay m_overlay;
    std::uint8_t m_overlayBuffer[kChunk];
};
