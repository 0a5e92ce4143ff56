#pragma once
// The RTP bridge: the node standing for one RTP stream of a call. Its output (the RTP source)
// keeps two receives posted on the stream and turns each datagram into a packet without
// copying the payload, audio in band and telephone events out of band; its input (the RTP
// sink) sends what the graph gives it as RTP, numbered, in the stream's own timestamp space,
// marking discontinuities. Both halves run on the worker; each outstanding receive and send
// holds a reference on the bridge, so it outlives its last completion.
#include "Components/MediaServer/MediaProcessor/MediaPacket.h"
#include "Components/MediaServer/MediaProcessor/MediaPart.h"
#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Components/MediaServer/MediaProcessor/Node.h"
#include "Components/MediaServer/Voicewire/Rtp.h"

#include <cstdint>

// The kinds a stream carries: each of its payload types' kind, and for audio also the graph's
// form of it (ulaw_n | ulaw_p | tevent for PCMU and events).
std::uint32_t MPRtpStreamCapability(rtp_stream_t stream);
// The stream's packet time in samples.
std::uint32_t MPRtpStreamTxPtime(rtp_stream_t stream);

class CRTPBridge : public CNode {
public:
    // The bytes after the fixed header a receive takes.
    static constexpr std::uint32_t kReceiveCapacity = 1024;

    // A bridge over the stream, receiving at once, with the caller's reference; null without
    // memory.
    static CRefPtr<CRTPBridge> create(rtp_stream_t stream, bool te2dtmf);
    ~CRTPBridge() override;
    const char* name() const override { return "rtp"; }
    std::uint32_t type() const override { return mpt_rtp; }

    // Any thread: ends receiving and sending (a second stop is only logged).
    virtual void stop();
    // Any thread: the sink re-reads the stream's types and packet time after the session's
    // description changed, and its source negotiates again.
    virtual void reconfig();
    void onReconfig() override;

    CMediaSource* source() { return &m_source; }
    CMediaSink* sink() { return &m_sink; }
    // The SSRC the sink sends under.
    std::uint32_t ssrc() const { return m_sink.ssrc; }

private:
    CRTPBridge(rtp_stream_t stream, bool te2dtmf);

    class RtpSource : public CMediaSource, public CIoTarget {
    public:
        RtpSource(CRTPBridge* owner, rtp_stream_t stream, bool te2dtmf);
        void start();
        // A receive in a block of its own (the first two, posted by whichever thread starts
        // the bridge), and the next receive once one finished, on the worker.
        void post();
        void repost();
        // Posts the receive into the block; false, the error logged, when the stream refuses it.
        bool receiveInto(void* block);
        long ProcessIO(Platform::Sync::IoOperation* operation, std::uint32_t bytes, bool success) override;
        long AddRef() override { return bridge->AddRef(); }
        long Release() override { return bridge->Release(); }
        const char* name() const override { return "rtp"; }
        void sinkAdded(CMediaSink*) override { bridge->AddRef(); }
        void sinkRemoved(CMediaSink*) override { bridge->Release(); }

        CRTPBridge* bridge;
        rtp_stream_t stream;
        // Receive buffers kept for the next datagrams: a leg receives every 20 ms, and a
        // 1-KB block taken from the heap and given back each time (its pages unmapped and
        // faulted in again as superblocks empty and refill) took the worker a tenth of its
        // time under load. A buffer is written again only once no packet holds it any more
        // and it is not posted; the worker alone looks at them.
        struct KeptReceive {
            CRefPtr<CMediaBuffer> buffer;
            bool posted = false;
        };
        static constexpr std::uint32_t kKeptReceives = 6;
        KeptReceive kept[kKeptReceives];
        bool stopped = false;
        bool started = false;
        bool te2dtmf;
    };
    class RtpSink : public CMediaSink, public CIoTarget {
    public:
        RtpSink(CRTPBridge* owner, rtp_stream_t stream);
        void onNewPacket(CMediaPacket* packet) override;
        void onNewPacketOOB(CMediaPacket* packet) override;
        void attached() override;
        void detached() override;
        void reconfig();
        long ProcessIO(Platform::Sync::IoOperation* operation, std::uint32_t bytes, bool success) override;
        long AddRef() override { return bridge->AddRef(); }
        long Release() override { return bridge->Release(); }
        const char* name() const override { return "rtp"; }

        ~RtpSink();

        CRTPBridge* bridge;
        rtp_stream_t stream;
        // Send records of up to kKeptCapacity payload bytes (60 ms of G.711) that came back
        // from the port are kept for the next packets rather than given back to the heap:
        // a leg sends every 20 ms, and a block taken and returned each time (its pages
        // unmapped and faulted in again as superblocks empty and refill) took the worker as
        // much again as the receives' blocks. Taken and given back on the worker only:
        // packets come from the graph and completions from the worker's pass.
        static constexpr std::uint32_t kKeptCapacity = 480;
        static constexpr std::uint32_t kKeptRecords = 4;
        void* kept[kKeptRecords] = {};
        std::uint32_t keptCount = 0;
        void* takeRecord(std::uint32_t size);
        void giveBackRecord(_RTP_PACKET* record);
        std::uint32_t sequence = 0;
        std::uint32_t lastSourceId = 0;
        std::uint32_t offset = 0;
        std::uint32_t ssrc;
        bool stopped = false;
        bool markerPending = true;
    };

    RtpSource m_source;
    RtpSink m_sink;
};
