#pragma once
// The stream recorder and player: the nodes that carry audio between the graph and the
// resource provider over the media pipe, one message-mode connection shared by every stream,
// each message an rp-stream message naming its stream. The recorder packs 16-bit samples
// into blocks of up to 4096 and writes each full block (and an empty one at its end); with
// nothing connected it records silence in real time. The player keeps two requests of 4096
// bytes outstanding and feeds the graph one packet a pass from the answers, silence while it
// waits; a zero-length answer ends the stream.
#include "Components/MediaServer/MediaProcessor/MediaPacket.h"
#include "Components/MediaServer/MediaProcessor/MediaPart.h"
#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Components/MediaServer/MediaProcessor/Node.h"
#include "Components/MediaServer/utils/rp_stream.h"

#include <atomic>
#include <cstdint>

// The media pipe: the connected SOCK_SEQPACKET descriptor the host hands over, on the
// processor's completion port.
class MPMediaPipe {
public:
    // 0 or an errno; the descriptor belongs to the pipe from then on.
    static int attach(int fd);
    // Closes it: reads and writes still pending finish as aborted.
    static void detach();
    static int fd();
};

// Writes `length` bytes from `data` / reads at most `length` bytes into `data` on the media
// pipe; 0 when the operation is under way (its completion goes to the record's target), or
// the failure as an HRESULT (0x8007 and the error).
std::int32_t RpStreamSend(MPIoRecord* record, const void* data, std::uint32_t length);
std::int32_t RpStreamRecv(MPIoRecord* record, void* data, std::uint32_t length);

class CMPStreamRecorder : public CNode {
public:
    enum State : std::uint32_t { st_active = 1, st_stopped = 2, st_failed = 4 };
    static constexpr std::uint32_t kBlockSamples = 4096;

    CMPStreamRecorder();
    ~CMPStreamRecorder() override;
    const char* name() const override { return "sre"; }
    std::uint32_t type() const override { return mpt_streamRecorder; }
    CMediaSink* sink() { return &m_sinkPart; }
    std::uint32_t streamId() const { return m_id; }
    State state() const { return m_state; }

    void onSchedule() override;
    void onReconfig() override;

    struct Block;

private:
    class Sink : public CMediaSink {
    public:
        explicit Sink(CMPStreamRecorder* r) : CMediaSink(r, {mk_linear_p, 0}), recorder(r) {}
        void onNewPacket(CMediaPacket* packet) override;
        void onNewPacketOOB(CMediaPacket* packet) override;
        void attached() override { recorder->AddRef(); }
        void detached() override;
        CMPStreamRecorder* recorder;
    };
    class Target : public CIoTarget {
    public:
        explicit Target(CMPStreamRecorder* r) : recorder(r) {}
        long ProcessIO(Platform::Sync::IoOperation* operation, std::uint32_t bytes, bool success) override;
        long AddRef() override { return recorder->AddRef(); }
        long Release() override { return recorder->Release(); }
        const char* name() const override { return "sre"; }
        CMPStreamRecorder* recorder;
    };

    void write(CMediaPacket* packet);
    std::int32_t sendBuffer(Block* block, std::uint32_t samples);
    void setState(State state);

    Sink m_sinkPart;
    Target m_target;
    std::uint32_t m_id;
    State m_state = st_active;
    std::atomic<std::uint64_t> m_stamp{~std::uint64_t(0)};
    Block* m_block = nullptr;
    std::uint32_t m_fill = 0;
    std::uint16_t m_counter = 0;
};

class CMPStreamPlayer : public CNode {
public:
    enum State : std::uint32_t { ps_prefetch = 1, ps_active = 2, ps_completed = 4 };
    enum QueueState : std::uint32_t { if_idle = 1, if_active = 2, if_failed = 4, if_stopped = 8 };
    enum Event : std::uint32_t { evt_prefetched = 0, evt_underflow = 1, evt_eos = 2, evt_stop = 3 };
    static constexpr std::uint32_t kRequestBytes = 4096;

    CMPStreamPlayer();
    ~CMPStreamPlayer() override;
    const char* name() const override { return "spl"; }
    std::uint32_t type() const override { return mpt_streamPlayer; }
    CMediaSource* source() { return &m_sourcePart; }
    std::uint32_t streamId() const { return m_id; }
    State state() const { return m_state; }
    QueueState queueState() const { return m_queueState; }

    // Any thread, once: ends the playback at the next pass (a second stop is only logged).
    void stop();

    void onSchedule() override;
    void onReconfig() override;
    void onEvent(std::uint32_t event);

    struct Answer;
    // Where every answer read completes.
    static CIoTarget& inlet();

private:
    friend class Inlet;
    class Source : public CMediaSource {
    public:
        explicit Source(CMPStreamPlayer* p) : CMediaSource(p, {mk_linear_p, CMediaFormat::kDefaultPtime}), player(p)
        {
            setFormat({mk_linear_p, CMediaFormat::kDefaultPtime});
        }
        void sinkAdded(CMediaSink* sink) override;
        void sinkRemoved(CMediaSink* sink) override;
        CMPStreamPlayer* player;
    };
    class Target : public CIoTarget {
    public:
        explicit Target(CMPStreamPlayer* p) : player(p) {}
        long ProcessIO(Platform::Sync::IoOperation*, std::uint32_t, bool success) override { return success ? 0 : 1; }
        long AddRef() override { return player->AddRef(); }
        long Release() override { return player->Release(); }
        const char* name() const override { return "spl"; }
        CMPStreamPlayer* player;
    };
    struct Request {
        MPIoRecord io{};
        std::uint8_t header[utils::rp_stream_header::size] = {};
    };
    enum Take { take_normal, take_eos, take_underflow };

    bool initializeRecv();
    Take take(CRefPtr<CMediaPacket>& packet);
    void closeQueue();
    void setQueueState(QueueState state);
    void store(Answer* answer);

    Source m_sourcePart;
    Target m_target;
    std::uint32_t m_id;
    State m_state = ps_prefetch;
    QueueState m_queueState = if_idle;
    std::atomic<std::uint64_t> m_stamp{~std::uint64_t(0)};
    std::uint16_t m_requests = 0;
    Request m_request[2];
    Request m_eos;
    std::uint32_t m_consumed = 0;
    std::uint32_t m_outstanding = 0;
    std::uint16_t m_consume = 0;
    Answer* m_slots[2] = {nullptr, nullptr};
};
