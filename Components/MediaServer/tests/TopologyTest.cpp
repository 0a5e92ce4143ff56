#include <gtest/gtest.h>

#include "Components/MediaServer/MediaProcessor/Mixer.h"
#include "Components/MediaServer/tests/MediaLogSupport.h"
#include "Testing/MediaGraphNodes.h"
#include "Testing/MediaProcessorFixture.h"

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Testing::CaptureSinkNode;
using Testing::TestSourceNode;

constexpr CMediaFormat kLinearP{mk_linear_p, 240};

Bytes Linear(std::int16_t value)
{
    Bytes b(480);
    for (int i = 0; i < 240; ++i)
        std::memcpy(&b[2 * i], &value, 2);
    return b;
}

class TopologyTest : public Testing::MediaProcessorFixture {
protected:
    void SetUp() override
    {
        MediaLog::Settings s;
        s.cfg["flushPeriod"] = 0;
        MediaLog::Write(s);
        MediaProcessorFixture::SetUp();
        for (auto& src : sources)
            src = CRefPtr<TestSourceNode>(new TestSourceNode(kLinearP));
        sink = CRefPtr<CaptureSinkNode>(new CaptureSinkNode({mk_linear_p, 0}));
    }
    void TearDown() override
    {
        processor.stop();
        MediaProcessorFixture::TearDown();
    }
    MPConnectionPair Pair(int i) { return {sources[i]->source().handle(), sink->sink().handle()}; }
    // Applies one command the way the host posts it and waits for its answer.
    void Apply(bool connect, std::vector<MPConnectionPair> pairs, void* cookie)
    {
        const std::size_t before = Notifications().size();
        commands.push_back(std::move(pairs));
        auto& kept = commands.back();
        CMediaTopology& topology = processor.topology();
        ASSERT_EQ(connect ? topology.postConnect(kept.data(), std::uint32_t(kept.size()), cookie)
                          : topology.postDisconnect(kept.data(), std::uint32_t(kept.size()), cookie),
                  0);
        AdvanceSlices(1);
        ASSERT_TRUE(WaitForNotifications(int(before + 1)));
    }
    CMediaTopology& Topology() { return processor.topology(); }

    CRefPtr<TestSourceNode> sources[3];
    CRefPtr<CaptureSinkNode> sink;
    std::vector<std::vector<MPConnectionPair>> commands;
    int cookie = 0;
};

TEST_F(TopologyTest, DuplicateConnectsCountAndATwoPairCommandIsAnsweredOnce)
{
    Apply(true, {Pair(0)}, &cookie);
    Apply(true, {Pair(0)}, &cookie);
    EXPECT_EQ(Topology().sourcesOf(&sink->sink()), 1);
    Apply(false, {Pair(0)}, &cookie);
    EXPECT_EQ(sink->sink().source(), &sources[0]->source());
    Apply(false, {Pair(0)}, &cookie);
    EXPECT_EQ(sink->sink().source(), nullptr);
    EXPECT_EQ(Topology().sourcesOf(&sink->sink()), 0);

    int other = 0;
    Apply(true, {Pair(0), Pair(1)}, &other);
    const std::vector<MPNotification> got = Notifications();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4].code, CONNECTION_CONNECTED);
    EXPECT_EQ(got[4].cookie, &other);
    EXPECT_NE(Topology().mixerOf(&sink->sink()), nullptr);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(got[i].code, i < 2 ? CONNECTION_CONNECTED : CONNECTION_DISCONNECTED);
    Apply(false, {Pair(0), Pair(1)}, &other);
}

TEST_F(TopologyTest, AMixerComesWithTheSecondSourceAndGoesWithIt)
{
    Apply(true, {Pair(0)}, &cookie);
    Apply(true, {Pair(1)}, &cookie);
    CMixer* mixer = Topology().mixerOf(&sink->sink());
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(sink->sink().source(), mixer->outputSource());
    Apply(true, {Pair(2)}, &cookie);
    EXPECT_EQ(Topology().mixerOf(&sink->sink()), mixer);
    EXPECT_EQ(mixer->inputCount(), 3u);

    Apply(false, {Pair(2)}, &cookie);
    EXPECT_EQ(mixer->inputCount(), 2u);
    Apply(false, {Pair(1)}, &cookie);
    EXPECT_EQ(Topology().mixerOf(&sink->sink()), nullptr);
    EXPECT_EQ(sink->sink().source(), &sources[0]->source());
    Apply(false, {Pair(0)}, &cookie);
    EXPECT_EQ(sink->sink().source(), nullptr);
    EXPECT_TRUE(sources[0]->source().empty());
    EXPECT_TRUE(sources[1]->source().empty());
}

TEST_F(TopologyTest, ADisconnectOfWhatIsNotConnectedIsLoggedAndAnswered)
{
    Apply(false, {Pair(2)}, &cookie);
    EXPECT_EQ(Notifications().back().code, CONNECTION_DISCONNECTED);
    EXPECT_TRUE(Testing::Eventually([] {
        return MediaLog::Contains(MediaLog::PathOf("mproc.0"), "ERROR. remConn of an unknown connection tsrc_");
    }));
    // The worker goes on.
    Apply(true, {Pair(0)}, &cookie);
    EXPECT_EQ(sink->sink().source(), &sources[0]->source());
    Apply(false, {Pair(0)}, &cookie);
}

// The mixer's cases, fed from the test between slices.
TEST_F(TopologyTest, TheMixerAddsWithSaturationAndForwardsWhatItCan)
{
    Apply(true, {Pair(0), Pair(1)}, &cookie);
    // One speaking, one silent: the speaking packets go on as they are.
    sources[0]->Send(kLinearP, 0, Linear(1000));
    sources[1]->Send({mk_silence_p, 240}, 0, {});
    ASSERT_EQ(sink->Packets().size(), 1u);
    EXPECT_EQ(sink->Packets()[0].bytes, Linear(1000));
    // Both loud: clipped.
    sources[0]->Send(kLinearP, 240, Linear(30000));
    sources[1]->Send(kLinearP, 240, Linear(30000));
    ASSERT_EQ(sink->Packets().size(), 2u);
    EXPECT_EQ(sink->Packets()[1].bytes, Linear(32767));
    // Both silent: a silence packet.
    sources[0]->Send({mk_silence_p, 240}, 480, {});
    sources[1]->Send({mk_silence_p, 240}, 480, {});
    ASSERT_EQ(sink->Packets().size(), 3u);
    EXPECT_EQ(sink->Packets()[2].format.kind, mk_silence_p);

    // A third input joins mid-ring: positions start over for every input, and nothing is
    // mixed until all three have delivered.
    sources[0]->Send(kLinearP, 720, Linear(1));
    Apply(true, {Pair(2)}, &cookie);
    sources[0]->Send(kLinearP, 960, Linear(100));
    sources[1]->Send(kLinearP, 960, Linear(200));
    EXPECT_EQ(sink->Packets().size(), 3u);
    // A telephone event waits for the next mixed packet.
    Bytes event(4, 0);
    event[0] = 5;
    sources[1]->SendOOB({mk_tevent, 0}, 960, event);
    EXPECT_EQ(sink->Packets().size(), 3u);
    sources[2]->Send(kLinearP, 960, Linear(300));
    const auto packets = sink->Packets();
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(packets[3].bytes, Linear(600));
    EXPECT_TRUE(packets[4].outOfBand);
    EXPECT_EQ(packets[4].bytes, event);

    // Five packets on one input against one on the others: the first of the five is dropped.
    for (std::int16_t v = 1; v <= 5; ++v)
        sources[0]->Send(kLinearP, 1200, Linear(v * 10));
    sources[1]->Send(kLinearP, 1200, Linear(0));
    sources[2]->Send(kLinearP, 1200, Linear(0));
    ASSERT_EQ(sink->Packets().size(), 6u);
    EXPECT_EQ(sink->Packets()[5].bytes, Linear(50));
    Apply(false, {Pair(0), Pair(1), Pair(2)}, &cookie);
    EXPECT_EQ(sink->sink().source(), nullptr);
}

} // namespace
