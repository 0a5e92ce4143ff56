#pragma once
// Tone keepers and the tone generator node. A keeper holds one seamless period of a tone
// (whole cycles of both components) and a cadence of sounding and silent intervals; one per
// tone key is built at process start, so playing a tone only copies samples. The generator
// plays queued digits and standard tones into the graph, one 240-sample linear packet per
// scheduling pass.
#include "Components/MediaServer/MediaProcessor/MediaPacket.h"
#include "Components/MediaServer/MediaProcessor/MediaPart.h"
#include "Components/MediaServer/MediaProcessor/Node.h"
#include "Components/MediaServer/MediaProcessor/ToneDetector.h"

#include <atomic>
#include <cstdint>
#include <vector>

class MPToneKeeper : public RefCnt {
public:
    static constexpr std::int16_t kEnd = -1;
    static constexpr std::int16_t kRepeat = -2;

    MPToneKeeper(std::vector<std::int16_t> period, std::vector<std::int16_t> cadence)
        : m_period(std::move(period)), m_cadence(std::move(cadence))
    {
    }
    const std::vector<std::int16_t>& period() const { return m_period; }
    const std::vector<std::int16_t>& cadence() const { return m_cadence; }

    // What is playing and where.
    struct Cursor {
        CRefPtr<MPToneKeeper> keeper;
        std::uint16_t entry = 0;
        std::uint16_t position = 0;
    };
    // Writes count samples of the cursor's tone; true when the tone ended (the cursor then
    // drops its keeper and the rest of `to` is left as it was).
    static bool fill(Cursor& cursor, std::int16_t*& to, std::size_t count);
    // Points the cursor at the start of the key's tone; false for keys without a keeper.
    static bool lookup(int key, Cursor& cursor);
    // 16-bit samples to A-law, both positions advanced.
    static void encode(const std::int16_t*& samples, std::uint8_t*& bytes, std::size_t count);

    // The period of a standard tone of f1 and f2 (f2 = f1 for one frequency) at amplitude a:
    // the length from 120 to 300 samples whose whole cycles come closest to both.
    static std::vector<std::int16_t> standardPeriod(double f1, double f2, int amplitude);

private:
    std::vector<std::int16_t> m_period;
    std::vector<std::int16_t> m_cadence;
};

class CMPToneGenerator : public CNode {
public:
    CMPToneGenerator();
    ~CMPToneGenerator() override;
    const char* name() const override { return "gen"; }
    std::uint32_t type() const override { return mpt_toneGenerator; }
    CMediaSource* source() { return &m_sourcePart; }

    // Any thread: queue the digits of text ("0"-"9", "A"-"F" either case, "*", "#"); false at
    // the first other character or a full queue, the keys before it staying queued.
    bool generateDigits(const char* text);
    // Any thread: 1 dial, 2 ringback, 4 busy, 8 fast busy, 16 beep, 64 stutter dial.
    bool generateTone(std::uint32_t type);
    // Any thread: ends what plays and what is queued at the next pass.
    void stop();

    void onSchedule() override;

private:
    class Source : public CMediaSource {
    public:
        explicit Source(CMPToneGenerator* g) : CMediaSource(g, {mk_linear_p, CMediaFormat::kDefaultPtime}), generator(g)
        {
            setFormat({mk_linear_p, CMediaFormat::kDefaultPtime});
        }
        void sinkAdded(CMediaSink* sink) override;
        void sinkRemoved(CMediaSink* sink) override;
        CMPToneGenerator* generator;
    };

    bool push(int key);
    bool startNext();
    void send(CMediaPacket* packet);

    Source m_sourcePart;
    std::atomic<std::uint64_t> m_stamp{~std::uint64_t(0)};
    std::uint8_t m_keys[128] = {};
    std::atomic<std::uint32_t> m_read{0};
    std::atomic<std::uint32_t> m_write{0};
    MPToneKeeper::Cursor m_cursor;
    std::atomic<bool> m_stopRequest{false};
};
