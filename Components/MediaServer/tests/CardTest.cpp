/*
 * Runs a CMPCard between a test source and a capturing sink, with a fake channel in place of the
 * board. Audio crosses the card both ways: bytes given to onNewData leave through the card's
 * source as time slices pass, while packets sent by the graph are written to the board as
 * onBoardReady asks for them. Tests therefore steer the first direction with AdvanceSlices and the
 * second with onBoardReady.
 */
#include <gtest/gtest.h>

#include "Components/MediaServer/MediaProcessor/Card.h"
#include "Testing/MediaGraphNodes.h"
#include "Testing/MediaProcessorFixture.h"

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Testing::CaptureSinkNode;
using Testing::FakeBoardChannel;
using Testing::TestSourceNode;

class CardTest : public Testing::MediaProcessorFixture {
protected:
    void SetUp() override
    {
        MediaProcessorFixture::SetUp();
        card = CRefPtr<CMPCard>(new CMPCard);
        card->setBoardChannel(&board);
        graph = CRefPtr<TestSourceNode>(new TestSourceNode({mk_alaw_p, 240}));
        received = CRefPtr<CaptureSinkNode>(new CaptureSinkNode({mk_alaw_n, 0}));
        MPAttach(&graph->source(), card->sink());
        MPAttach(card->source(), &received->sink());
    }
    void TearDown() override
    {
        // The processor stops before the links are undone, so no slice works on a graph that is
        // being taken apart.
        processor.stop();
        MPDetach(card->sink());
        MPDetach(&received->sink());
        MediaProcessorFixture::TearDown();
    }
    // One fill value per packet lets a test tell from the written bytes which packets got through.
    void Audio(std::uint8_t fill) { graph->Send({mk_alaw_p, 240}, 0, Bytes(240, fill)); }

    // Declared before card and so destroyed after that reference is released; the card was handed
    // a plain pointer to it.
    FakeBoardChannel board;
    CRefPtr<CMPCard> card;
    CRefPtr<TestSourceNode> graph;
    CRefPtr<CaptureSinkNode> received;
};

TEST_F(CardTest, ReceivedChunksEnterTheGraphAndAThirdWaitingOneIsDropped)
{
    const Bytes a(240, 0x11), b(240, 0x22), c(240, 0x33);
    card->onNewData(a.data(), 240);
    card->onNewData(b.data(), 240);
    card->onNewData(c.data(), 240);
    // No slice is advanced between the three calls, so a and b are both still waiting when c
    // arrives.
    AdvanceSlices(2);
    const auto packets = received->Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].bytes, a);
    EXPECT_EQ(packets[1].bytes, b);
    EXPECT_EQ(packets[0].format, (CMediaFormat{mk_alaw_n, 240}));
    // A-law has one byte per sample, so a 240-byte chunk moves the timestamp on by 240.
    EXPECT_EQ(packets[1].timestamp - packets[0].timestamp, 240u);
    // A short chunk is padded with A-law silence and still claims 240 samples.
    card->onNewData(a.data(), 100);
    AdvanceSlices(2); // from the board's thread: the second slice from then
    ASSERT_EQ(received->Packets().size(), 3u);
    Bytes padded(a.begin(), a.begin() + 100);
    padded.resize(240, 0xD5);
    EXPECT_EQ(received->Packets()[2].bytes, padded);
}

TEST_F(CardTest, PacketsWaitForTheBoardAndSilenceGoesAsSilenceBytes)
{
    // Ready with nothing waiting: the next packet goes straight to the board.
    card->onBoardReady();
    // The packet carries no bytes: the 240 bytes of silence have to come from the length in its
    // format.
    graph->Send({mk_silence_p, 240}, 0, {});
    ASSERT_EQ(board.Writes().size(), 1u);
    EXPECT_EQ(board.Writes()[0], Bytes(240, 0xD5));
    // Busy board: up to two wait after a direct submission, the rest are dropped.
    Audio(1);
    Audio(2);
    Audio(3);
    // Three requests meet two waiting packets: the first writes 1, the second writes 2 and the
    // third writes nothing, which with the silence gives three writes.
    card->onBoardReady();
    card->onBoardReady();
    card->onBoardReady();
    const auto writes = board.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1], Bytes(240, 1));
    EXPECT_EQ(writes[2], Bytes(240, 2));
}

TEST_F(CardTest, ATelephoneEventDigitReplacesTheAudioWithItsTone)
{
    // The digit sits in the low bits and the duration in the upper 16, so this word is 0x00A00005.
    const std::uint32_t w = 5 | (160u << 16);
    Bytes record(4);
    std::memcpy(record.data(), &w, 4);
    graph->SendOOB({mk_tevent, 0}, 1000, record, true);
    // What the board should hear: digit 5's tone and pause, A-law, then the audio again.
    MPToneKeeper::Cursor cursor;
    ASSERT_TRUE(MPToneKeeper::lookup(5, cursor));
    // 1200 samples make five whole board writes of 240.
    std::vector<std::int16_t> tone(1200, 0);
    std::int16_t* to = tone.data();
    MPToneKeeper::fill(cursor, to, tone.size());
    Bytes expected(1200);
    const std::int16_t* from = tone.data();
    std::uint8_t* bytes = expected.data();
    MPToneKeeper::encode(from, bytes, tone.size());
    // Each round asks for one write and then offers audio. In the first five rounds the tone takes
    // the write, and only the sixth carries 0x77.
    for (int i = 0; i < 6; ++i) {
        card->onBoardReady();
        Audio(0x77);
    }
    const auto writes = board.Writes();
    ASSERT_EQ(writes.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(writes[i], Bytes(expected.begin() + 240 * i, expected.begin() + 240 * (i + 1))) << i;
    EXPECT_EQ(writes[5], Bytes(240, 0x77));
}

} // namespace
