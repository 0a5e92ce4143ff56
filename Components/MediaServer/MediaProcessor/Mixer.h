#pragma once
// The mixer the topology puts in front of a sink as soon as a second source feeds it: one
// input per source, one output. When every input has delivered its packet for a position of
// a four-position ring, the audio of those packets is added with saturation and sent on; a
// single audible input goes on as it is, an all-silent position as its silence packet.
// Telephone events from any input follow the next mixed packet.
#include "Components/MediaServer/MediaProcessor/LockFreeQueue.h"
#include "Components/MediaServer/MediaProcessor/MediaPacket.h"
#include "Components/MediaServer/MediaProcessor/MediaPart.h"
#include "Components/MediaServer/MediaProcessor/Node.h"

#include <atomic>
#include <vector>

class CMixer;

class CMixerSink : public RefCnt, public CMediaSink {
public:
    explicit CMixerSink(CMixer* mixer);
    ~CMixerSink() override;
    const char* name() const { return "mis"; }

    void onNewPacket(CMediaPacket* packet) override;
    void onNewPacketOOB(CMediaPacket* packet) override;
    void attached() override;
    void detached() override;

private:
    friend class CMixer;
    CMixer* m_mixer;
    unsigned m_position = 0;
    CRefPtr<CMediaPacket> m_slots[4];
};

class CMixer : public CNode {
public:
    CMixer();
    ~CMixer() override;
    const char* name() const override { return "mix"; }
    std::uint32_t type() const override { return mpt_mixer; }

    // A new input, not yet attached; null without memory.
    CMixerSink* newInput();
    CMediaSource* outputSource() { return &m_outputPart; }
    std::uint32_t inputCount() const { return m_count; }
    // The oldest attached input, or null.
    CMixerSink* oldestInput() const { return m_inputs.empty() ? nullptr : m_inputs.front(); }

private:
    friend class CMixerSink;
    class Output : public CMediaSource {
    public:
        explicit Output(CMixer* m) : CMediaSource(m, {mk_linear_p, CMediaFormat::kDefaultPtime}), mixer(m)
        {
            setFormat({mk_linear_p, CMediaFormat::kDefaultPtime});
        }
        void sinkAdded(CMediaSink* sink) override;
        void sinkRemoved(CMediaSink* sink) override;
        CMixer* mixer;
    };

    void arrived(unsigned position);
    void mix(unsigned position);
    // Inputs joined or left: positions half delivered are dropped and every input starts over.
    void restartPositions();

    Output m_outputPart;
    std::vector<CMixerSink*> m_inputs;
    std::uint32_t m_count = 0;
    std::atomic<std::uint32_t> m_arrivals[4] = {};
    CLockFreeQueue<CRefPtr<CMediaPacket>> m_oob;
};
