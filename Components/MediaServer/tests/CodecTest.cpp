#include <gtest/gtest.h>

#include "Components/MediaServer/MediaProcessor/Codec.h"
#include "Components/MediaServer/tests/MediaLogSupport.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/Wave.h"
#include "Testing/MediaGraphNodes.h"
#include "Testing/MediaProcessorFixture.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Testing::CaptureSinkNode;
using Testing::TestSourceNode;

// A-law RTP-like input of 160 samples a packet into a sink that wants 160-sample A-law: the
// source's format fails the sink's ptime, so a codec sits between them.
class CodecTest : public Testing::MediaProcessorFixture {
protected:
    void SetUp() override
    {
        MediaProcessorFixture::SetUp();
        source = CRefPtr<TestSourceNode>(new TestSourceNode({mk_alaw_n, 160}));
        sink = CRefPtr<CaptureSinkNode>(new CaptureSinkNode({mk_g711, 160}));
        MPAttach(&source->source(), &sink->sink());
        ASSERT_EQ(source->source().connect(&sink->sink()), 1);
        codec = dynamic_cast<CCodecSynchJitter*>(sink->sink().source()->owner());
        ASSERT_NE(codec, nullptr);
    }
    void TearDown() override
    {
        processor.stop();
        MPDetach(&sink->sink());
        MediaProcessorFixture::TearDown();
    }
    // The payload of packet j: bytes that tell where they came from.
    static Bytes Payload(std::uint32_t j)
    {
        Bytes b(160);
        for (std::uint32_t i = 0; i < 160; ++i)
            b[i] = std::uint8_t((j * 160 + i) % 211 + 1);
        return b;
    }
    // One 30-ms pass: two slices.
    void Pass() { AdvanceSlices(2); }

    CRefPtr<TestSourceNode> source;
    CRefPtr<CaptureSinkNode> sink;
    CCodecSynchJitter* codec = nullptr;
};

constexpr std::uint32_t T = 100000;

// The first packet meets a last delay of 0: its difference counts as 1000, the jitter becomes
// 63 and playout starts 303 samples before it ("Gap B"); from then on the output is the input,
// byte for byte, 303 samples late, in packets of 160 that come one and two a pass.
TEST_F(CodecTest, TheFirstPacketAnchorsPlayoutAndOutputFollowsTheInput)
{
    source->Send({mk_alaw_n, 160}, T, Payload(0));
    Pass();
    EXPECT_EQ(codec->jitter(), 63);
    EXPECT_EQ(codec->transportDelay(), std::int32_t(240 - T));
    ASSERT_EQ(sink->Packets().size(), 1u);
    EXPECT_EQ(sink->Packets()[0].bytes, Bytes(160, 0xD5));
    EXPECT_EQ(sink->Packets()[0].format, (CMediaFormat{mk_alaw_n, 160}));

    Bytes input = Payload(0);
    std::uint32_t sent = 1;
    std::vector<std::size_t> perPass;
    for (std::uint32_t k = 2; k <= 12; ++k) {
        // Everything sent before this pass's media time has arrived.
        while (sent * 160 < 240 * k) {
            source->Send({mk_alaw_n, 160}, T + 160 * sent, Payload(sent));
            const Bytes p = Payload(sent);
            input.insert(input.end(), p.begin(), p.end());
            ++sent;
        }
        const std::size_t before = sink->Packets().size();
        Pass();
        perPass.push_back(sink->Packets().size() - before);
    }
    EXPECT_EQ(perPass, (std::vector<std::size_t>{2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}));
    const Bytes output = sink->Bytes();
    ASSERT_GT(output.size(), 303u);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + 303), Bytes(303, 0xD5));
    EXPECT_EQ(Bytes(output.begin() + 303, output.end()), Bytes(input.begin(), input.begin() + (output.size() - 303)));
    // Consecutive output packets carry consecutive timestamps.
    const auto packets = sink->Packets();
    for (std::size_t i = 1; i < packets.size(); ++i)
        EXPECT_EQ(packets[i].timestamp - packets[i - 1].timestamp, 160u) << i;
}

// Speech at 20 ms a packet of A-law, decoded to 160-sample linear packets: with a constant
// delay the output is the input, 303 samples late, sample for sample.
using CodecSpeechTest = Testing::MediaProcessorFixture;
TEST_F(CodecSpeechTest, SpeechComesOutSampleForSample)
{
    Platform::Media::WaveAudio wave;
    std::string error;
    ASSERT_TRUE(Platform::Media::ReadWave(std::string(MEDIA_SPEECH_DIR) + "/speech-8k.wav", wave, error)) << error;
    const std::vector<std::int16_t> speech = wave.Linear();
    Bytes alaw(speech.size());
    Platform::Media::EncodeAlaw(speech.data(), alaw.data(), speech.size());
    std::vector<std::int16_t> heard(alaw.size());
    Platform::Media::DecodeAlaw(alaw.data(), heard.data(), alaw.size());

    CRefPtr<TestSourceNode> source(new TestSourceNode({mk_alaw_n, 160}));
    CRefPtr<CaptureSinkNode> sink(new CaptureSinkNode({mk_linear_n, 160}));
    MPAttach(&source->source(), &sink->sink());
    ASSERT_EQ(source->source().connect(&sink->sink()), 1);
    const std::uint32_t packets = std::uint32_t(alaw.size() / 160);
    std::uint32_t j = 0;
    for (std::uint32_t k = 1; j < packets; ++k) {
        while (j < packets && j * 160 < 240 * k) {
            source->Send({mk_alaw_n, 160}, T + 160 * j, Bytes(alaw.begin() + 160 * j, alaw.begin() + 160 * (j + 1)));
            ++j;
        }
        AdvanceSlices(2);
    }
    std::vector<std::int16_t> out;
    for (const auto& p : sink->Packets()) {
        EXPECT_EQ(p.format, (CMediaFormat{mk_linear_n, 160}));
        const std::size_t at = out.size();
        out.resize(at + p.bytes.size() / 2);
        std::memcpy(out.data() + at, p.bytes.data(), p.bytes.size());
    }
    ASSERT_GT(out.size(), 303u + 40000u);
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 303), std::vector<std::int16_t>(303, 0));
    const std::size_t n = std::min(out.size() - 303, std::size_t(packets) * 160);
    EXPECT_TRUE(std::equal(out.begin() + 303, out.begin() + 303 + std::ptrdiff_t(n), heard.begin()));
    processor.stop();
    MPDetach(&sink->sink());
}

// The codec with its jitter traces written at once.
class CodecTraced : public CodecTest {
protected:
    void SetUp() override
    {
        MediaLog::Settings s;
        s.cfg["flushPeriod"] = 0;
        s.classesOn = {"jitter"};
        MediaLog::Write(s);
        CodecTest::SetUp();
    }
};

// A sender whose timestamps jump 5000 samples ahead without a marker: the smoothed transport
// delay follows, the target runs 800 or more ahead of the playout point, which jumps to it
// rather than playing out thousands of samples of silence first.
TEST_F(CodecTraced, APlayoutPointFarBehindJumpsToTheTarget)
{
    std::uint32_t j = 0;
    for (std::uint32_t k = 1; k <= 6; ++k) {
        while (j * 160 < 240 * k) {
            source->Send({mk_alaw_n, 160}, T + 160 * j, Payload(j));
            ++j;
        }
        Pass();
    }
    const std::size_t before = sink->Bytes().size();
    for (std::uint32_t k = 7; k <= 16; ++k) {
        while (j * 160 < 240 * k) {
            source->Send({mk_alaw_n, 160}, T + 5000 + 160 * j, Payload(j));
            ++j;
        }
        Pass();
    }
    EXPECT_TRUE(Testing::Eventually([] {
        return MediaLog::Contains(MediaLog::PathOf("mproc.0"), " Queue length decreasing. Now next ts:");
    }));
    // Audio again well before 5000 samples of silence would have run out.
    const Bytes output = sink->Bytes();
    std::size_t silent = 0;
    for (std::size_t i = before; i < output.size() && output[i] == 0xD5; ++i)
        ++silent;
    EXPECT_LT(silent, 5000u);
    EXPECT_LT(before + silent, output.size());
}

// A sender whose clock runs 0.5 % fast fills the list until the playout point falls 800
// samples behind and jumps; one 0.5 % slow empties it until playout runs into a gap, which
// is filled with silence ("Gap B") in the middle of the stream.
TEST_F(CodecTraced, SenderClocksHalfAPercentOff)
{
    struct Case {
        double rate; // sender samples per local sample
        bool jump, silence;
    };
    std::size_t jumpsBefore = 0;
    for (const Case c : {Case{1.005, true, false}, Case{0.995, false, true}}) {
        SCOPED_TRACE(c.rate);
        CRefPtr<TestSourceNode> from(new TestSourceNode({mk_alaw_n, 160}));
        CRefPtr<CaptureSinkNode> to(new CaptureSinkNode({mk_g711, 160}));
        MPAttach(&from->source(), &to->sink());
        ASSERT_EQ(from->source().connect(&to->sink()), 1);
        std::uint32_t j = 0;
        for (std::uint32_t k = 1; k <= 900; ++k) {
            while (double(j) * 160 < c.rate * 240 * k) {
                // Payloads never hold 0xD5, so silence is told from audio.
                Bytes p = Payload(j);
                for (auto& b : p)
                    b = b == 0xD5 ? 0xD4 : b;
                from->Send({mk_alaw_n, 160}, T + 160 * j, p);
                ++j;
            }
            Pass();
        }
        const Bytes output = to->Bytes();
        ASSERT_GT(output.size(), 100000u);
        std::size_t silent = 0;
        for (std::size_t i = 2000; i < output.size(); ++i)
            silent += output[i] == 0xD5;
        EXPECT_EQ(silent > 0, c.silence) << silent;
        // What the worker traced is written out now, so its absence means something too.
        CMsgLogger::running()->writeOut();
        std::size_t jumps = 0;
        for (const std::string& line : MediaLog::Lines(MediaLog::PathOf("mproc.0")))
            jumps += line.find(" Queue length decreasing.") != std::string::npos;
        EXPECT_EQ(jumps > jumpsBefore, c.jump) << jumps;
        jumpsBefore = jumps;
        MPDetach(&to->sink());
    }
}

// Lost packets become silence exactly where they were; packets reordered within a pass come
// out in timestamp order.
TEST_F(CodecTest, LossIsSilenceInPlaceAndReorderingIsUndone)
{
    const std::set<std::uint32_t> lost = {5, 11};
    Bytes expected;
    std::uint32_t next = 0;
    for (std::uint32_t k = 1; k <= 14; ++k) {
        std::vector<std::uint32_t> batch;
        while (next * 160 < 240 * k)
            batch.push_back(next++);
        // Swap neighbours within the batch (after the first, which anchors playout): the codec
        // restores their order.
        if (batch.size() == 2 && k > 1)
            std::swap(batch[0], batch[1]);
        for (std::uint32_t j : batch)
            if (lost.count(j) == 0)
                source->Send({mk_alaw_n, 160}, T + 160 * j, Payload(j));
        Pass();
    }
    for (std::uint32_t j = 0; j < next; ++j) {
        const Bytes p = lost.count(j) ? Bytes(160, 0xD5) : Payload(j);
        expected.insert(expected.end(), p.begin(), p.end());
    }
    const Bytes output = sink->Bytes();
    ASSERT_GT(output.size(), 303u + 12 * 160u);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + 303), Bytes(303, 0xD5));
    EXPECT_EQ(Bytes(output.begin() + 303, output.end()), Bytes(expected.begin(), expected.begin() + (output.size() - 303)));
}

// Input that stops drains the list, then silence fills the output and playout waits at the
// target; a marker re-anchors playout on the next packet.
TEST_F(CodecTest, InputThatStopsBecomesSilenceAndAMarkerReanchors)
{
    for (std::uint32_t j = 0; j < 3; ++j)
        source->Send({mk_alaw_n, 160}, T + 160 * j, Payload(j));
    for (int k = 0; k < 6; ++k)
        Pass();
    const Bytes output = sink->Bytes();
    ASSERT_GE(output.size(), 303u + 480u + 160u);
    EXPECT_EQ(Bytes(output.end() - 160, output.end()), Bytes(160, 0xD5));

    const std::uint32_t later = T + 50000;
    source->Send({mk_alaw_n, 160}, later, Payload(9), true);
    Pass();
    const std::int32_t d = std::int32_t(std::uint32_t(CMediaProcessor::mediaTime()) - later);
    EXPECT_EQ(codec->transportDelay(), d);
}

// Telephone events go on in the pass they arrive, stamped with the local start of the event
// plus its duration; a repetition (same start) keeps that local start.
TEST_F(CodecTest, TelephoneEventsGoOnAtOnceWithLocalTimestamps)
{
    auto event = [](std::uint32_t code, std::uint32_t duration, bool end) {
        const std::uint32_t w = code | (end ? 0x8000u : 0u) | (duration << 16);
        Bytes b(4);
        std::memcpy(b.data(), &w, 4);
        return b;
    };
    source->SendOOB({mk_tevent, 0}, 50000 + 400, event(5, 400, false));
    Pass();
    const std::uint32_t localStart = std::uint32_t(CMediaProcessor::mediaTime());
    source->SendOOB({mk_tevent, 0}, 50000 + 800, event(5, 800, true));
    Pass();
    std::vector<Testing::CaptureSinkNode::Received> events;
    for (const auto& p : sink->Packets())
        if (p.outOfBand)
            events.push_back(p);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].timestamp, localStart + 400);
    EXPECT_EQ(events[1].timestamp, localStart + 800);
    EXPECT_EQ(events[1].bytes, event(5, 800, true));
    EXPECT_EQ(events[0].format.kind, mk_tevent);
}

// The codec's ordered list against a plain model: insertions at the front, in the middle and
// at the back, with the ring's start moved round past its end and the ring grown (its first
// slots are few) while it wraps; every packet comes out in the model's order with its fields,
// and the list holds exactly one reference to each packet while it has it.
TEST(CodecOrderedPacketsTest, InsertionsAndRemovalsKeepTheOrderAcrossWrapAndGrowth)
{
    struct Step {
        int insertAt; // position to insert at, or -1: take the first
        std::uint32_t timestamp;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"front insertions wrap the start below the first slot", {{0, 5}, {0, 4}, {0, 3}, {0, 2}, {-1, 0}, {0, 1}}},
        {"takes move the start round; back and middle insertions shift across the end",
         {{0, 10}, {1, 20}, {2, 30}, {-1, 0}, {-1, 0}, {1, 40}, {1, 35}, {1, 32}, {0, 25}}},
        {"growth while wrapped keeps the order",
         {{0, 1}, {1, 2}, {2, 3}, {-1, 0}, {-1, 0}, {1, 4}, {2, 6}, {2, 5}, {0, 0}, {5, 9}, {5, 8}, {5, 7}, {0, 100}}},
        {"growth twice, then emptied and used again",
         {{0, 8},  {0, 7},  {0, 6},  {0, 5},  {0, 4},  {0, 3},  {0, 2},  {0, 1},  {0, 0}, {9, 9}, {-1, 0},
          {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {0, 50}, {1, 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CRefPtr<CMediaPacket>> model;
        std::vector<CRefPtr<CMediaPacket>> made;
        {
            COrderedPackets list;
            for (const Step& step : c.steps) {
                if (step.insertAt < 0) {
                    ASSERT_FALSE(model.empty());
                    CRefPtr<CMediaPacket> first = list.takeFront();
                    EXPECT_EQ(first.get(), model.front().get());
                    model.erase(model.begin());
                } else {
                    CRefPtr<CMediaPacket> p(CMediaPacket::create({mk_alaw_n, 160}, step.timestamp));
                    ASSERT_TRUE(p);
                    made.push_back(p);
                    CRefPtr<CMediaPacket> handed(p);
                    ASSERT_TRUE(list.insert(std::size_t(step.insertAt), handed));
                    EXPECT_FALSE(handed);
                    model.insert(model.begin() + step.insertAt, p);
                }
                ASSERT_EQ(list.size(), model.size());
                for (std::size_t i = 0; i < model.size(); ++i) {
                    const COrderedPackets::Slot& slot = list.at(i);
                    EXPECT_EQ(slot.packet, model[i].get()) << i;
                    EXPECT_EQ(slot.timestamp, model[i]->timestamp()) << i;
                    EXPECT_EQ(slot.data, model[i]->data()) << i;
                    EXPECT_EQ(slot.kind, std::uint32_t(mk_alaw_n)) << i;
                    EXPECT_EQ(slot.ptime, 160u) << i;
                    EXPECT_EQ(slot.size, 160u) << i;
                }
                if (!model.empty())
                    EXPECT_EQ(list.front().packet, model.front().get());
            }
            // Held here, in the model and in the list: three references; a taken one only here.
            for (const auto& p : made) {
                const bool listed = std::find_if(model.begin(), model.end(),
                                                 [&](const CRefPtr<CMediaPacket>& m) { return m.get() == p.get(); }) !=
                                    model.end();
                EXPECT_EQ(p->refCount(), listed ? 3 : 1);
            }
        }
        model.clear();
        for (const auto& p : made)
            EXPECT_EQ(p->refCount(), 1);
    }
}

} // namespace
