/*
 * Joins test sources and sinks into small graphs and checks which codec negotiation puts between
 * them. A sink is attached first, then connect() settles the format and inserts a codec if the
 * sink can't take what the source gives. The tests find that codec by walking back from the sink,
 * then follow its sharing, its replacement when another kind arrives and its removal with the last
 * sink. A table at the end asks the codec factory directly.
 */
#include <gtest/gtest.h>

#include "Components/MediaServer/MediaProcessor/Codec.h"
#include "Testing/MediaGraphNodes.h"
#include "Testing/MediaProcessorFixture.h"

#include <vector>

namespace {

using Testing::CaptureSinkNode;
using Testing::TestSourceNode;

class MediaPartTest : public Testing::MediaProcessorFixture {
protected:
    // Joins as the topology does: attach, then let the source negotiate.
    static int Join(TestSourceNode& from, CaptureSinkNode& to)
    {
        MPAttach(&from.source(), &to.sink());
        return from.source().connect(&to.sink());
    }
    // Returns null both for a sink that nothing feeds and for one fed by the source itself. The
    // pointer holds no reference, so it is good only while the codec stays in the graph.
    static CCodecSynchJitter* CodecOf(CaptureSinkNode& sink)
    {
        CMediaSource* feeding = sink.sink().source();
        return feeding == nullptr ? nullptr : dynamic_cast<CCodecSynchJitter*>(feeding->owner());
    }
};

TEST_F(MediaPartTest, NegotiationPutsInACodecAndSharesIt)
{
    CRefPtr<TestSourceNode> source(new TestSourceNode({0x6, 0}));
    CRefPtr<CaptureSinkNode> first(new CaptureSinkNode({mk_g711, 160})), second(new CaptureSinkNode({mk_g711, 160}));
    EXPECT_EQ(Join(*source, *first), 1);
    EXPECT_EQ(source->source().format(), (CMediaFormat{mk_alaw_n, 0}));
    CCodecSynchJitter* codec = CodecOf(*first);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->inputFormat(), (CMediaFormat{mk_alaw_n, 0}));
    // The kind is the same on both sides: this codec is there for the packet size, turning the
    // source's open size (0) into the 160 samples the sink asks for.
    EXPECT_EQ(codec->outputFormat(), (CMediaFormat{mk_alaw_n, 160}));
    EXPECT_EQ(codec->inputSink()->source(), &source->source());
    EXPECT_EQ(codec->state(), CCodecSynchJitter::active);

    EXPECT_EQ(Join(*source, *second), 1);
    EXPECT_EQ(CodecOf(*second), codec);
    // Ordinary sinks join at the front: delivery, from the back, reaches the earliest first.
    EXPECT_EQ(codec->outputSource()->first(), &second->sink());
    EXPECT_EQ(codec->outputSource()->last(), &first->sink());

    // Detaching both sinks lets the codec go.
    MPDetach(&first->sink());
    // One sink is still fed, so the codec must keep its place at the source.
    EXPECT_EQ(codec->inputSink()->source(), &source->source());
    MPDetach(&second->sink());
    EXPECT_TRUE(source->source().empty());
}

TEST_F(MediaPartTest, DeliveryGoesToCodecsFirstAndANewKindRenegotiates)
{
    CRefPtr<TestSourceNode> source(new TestSourceNode({mk_alaw_n, 0}));
    // Accepts either kind, so it is fed directly both before and after the change to mu-law.
    CRefPtr<CaptureSinkNode> direct(new CaptureSinkNode({mk_alaw_n | mk_ulaw_n, 0}));
    CRefPtr<CaptureSinkNode> linear(new CaptureSinkNode({mk_linear_n, 0}));
    EXPECT_EQ(Join(*source, *direct), 1);
    EXPECT_EQ(direct->sink().source(), &source->source());
    EXPECT_EQ(Join(*source, *linear), 1);
    CCodecSynchJitter* alawCodec = CodecOf(*linear);
    ASSERT_NE(alawCodec, nullptr);
    EXPECT_EQ(alawCodec->inputFormat().kind, mk_alaw_n);
    // The codec's input is at the back of the list: it receives first.
    EXPECT_EQ(source->source().last(), alawCodec->inputSink());
    EXPECT_EQ(source->source().first(), &direct->sink());

    // Silence never changes the format.
    source->Send({mk_silence_n, 160}, 0, {});
    EXPECT_EQ(source->source().format().kind, mk_alaw_n);
    EXPECT_EQ(CodecOf(*linear), alawCodec);

    // Mu-law arrives: the A-law codec is dissolved and one for mu-law made; the direct sink
    // accepts mu-law as it is.
    source->Send({mk_ulaw_n, 160}, 160, std::vector<std::uint8_t>(160, 0x80));
    EXPECT_EQ(source->source().format(), (CMediaFormat{mk_ulaw_n, 160}));
    // The codec has to be looked up again: alawCodec points to the dissolved one from here on.
    CCodecSynchJitter* ulawCodec = CodecOf(*linear);
    ASSERT_NE(ulawCodec, nullptr);
    EXPECT_EQ(ulawCodec->inputFormat().kind, mk_ulaw_n);
    EXPECT_EQ(direct->sink().source(), &source->source());
    // The silence packet was delivered as well, so the mu-law packet is the one at index 1.
    EXPECT_EQ(direct->Packets().size(), 2u);
    EXPECT_EQ(direct->Packets()[1].format.kind, mk_ulaw_n);
    MPDetach(&direct->sink());
    MPDetach(&linear->sink());
    EXPECT_TRUE(source->source().empty());
}

TEST(CodecFactoryTest, OutputFormatsOrRefusal)
{
    struct Case {
        CMediaFormat in, requested;
        bool made;
        CMediaFormat out;
    };
    // A codec is refused when the input already fits the request, when only the _n or _p form
    // differs at the same size, and for events. A change of size alone is enough to get one: 160
    // samples to an open size gives 240. Where the request allows several kinds, the last column
    // shows which one is chosen.
    const Case cases[] = {
        {{mk_linear_p, 240}, {mk_g711, 160}, true, {mk_alaw_n, 160}},
        {{mk_alaw_p, 160}, {mk_g711, 160}, false, {}},
        {{mk_ulaw_n, 160}, {mk_g711, 160}, true, {mk_alaw_n, 160}},
        {{mk_alaw_n, 160}, {mk_alaw_p, 0}, true, {mk_alaw_p, 240}},
        {{mk_alaw_n, 160}, {mk_alaw_p, 160}, false, {}},
        {{mk_alaw_n, 0}, {mk_linear_n | mk_linear_p, 0}, true, {mk_linear_n, 240}},
        {{mk_ulaw_p, 0}, {mk_g711 | mk_linear, 0}, true, {mk_linear_p, 240}},
        {{mk_alaw_n, 160}, {mk_tevent, 0}, false, {}},
    };
    for (const Case& c : cases) {
        CRefPtr<CCodecSynchJitter> codec(CCodecFactory::create(nullptr, c.in, c.requested));
        EXPECT_EQ(bool(codec), c.made) << c.in.kind << " -> " << c.requested.kind;
        // The output is compared only where a codec was both made and expected; refused rows leave
        // that column empty.
        if (codec && c.made)
            EXPECT_EQ(codec->outputFormat(), c.out) << c.in.kind << " -> " << c.requested.kind;
    }
}

} // namespace
