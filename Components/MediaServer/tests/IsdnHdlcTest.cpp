#include "Components/MediaServer/isdn/hdlc.h"
#include "Testing/HdlcReference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Hdlc::Octets;

Octets with_fcs(Octets frame)
{
    const std::uint16_t fcs = Hdlc::fcs16(frame.data(), frame.data() + frame.size());
    frame.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(fcs >> 8));
    return frame;
}

// The line bits of frame octets, LSB first, with zeros inserted.
std::string stuffed(const Octets& octets)
{
    std::string bits;
    int ones = 0;
    for (std::uint8_t o : octets)
        for (int b = 0; b < 8; ++b) {
            const bool one = ((o >> b) & 1) != 0;
            bits += one ? '1' : '0';
            ones = one ? ones + 1 : 0;
            if (ones == 5) {
                bits += '0';
                ones = 0;
            }
        }
    return bits;
}

struct Decoded {
    std::vector<Octets> frames;
    std::vector<std::string> drops;
};

Decoded decode(const std::vector<Octets>& blocks)
{
    Decoded out;
    Hdlc::BitDecoder decoder([&](const std::uint8_t* f, std::size_t n) { out.frames.emplace_back(f, f + n); },
                             [&](std::string_view why) { out.drops.emplace_back(why); });
    for (const Octets& block : blocks)
        decoder.push(block.data(), block.size());
    return out;
}

const std::string kFlag = "01111110";

TEST(IsdnHdlc, FcsMatchesTheCheckValueAndTheBitwiseReference)
{
    const std::string text = "123456789";
    const Octets octets(text.begin(), text.end());
    EXPECT_EQ(Hdlc::fcs16(octets.data(), octets.data() + octets.size()), 0x906E);
    std::mt19937 random(7);
    for (int i = 0; i < 50; ++i) {
        Octets data(random() % 300);
        for (auto& o : data)
            o = static_cast<std::uint8_t>(random());
        EXPECT_EQ(Hdlc::fcs16(data.data(), data.data() + data.size()), Testing::reference_fcs16(data));
    }
}

TEST(IsdnHdlc, DecoderTakesFramesFromHandWrittenLineBits)
{
    const Octets five = with_fcs({0x02, 0x01, 0x7F});
    const Octets four = with_fcs({0x02, 0x01});
    // Five ones then a zero in the data, and 0x7E inside the data.
    const Octets ones = with_fcs({0x00, 0x01, 0x1F, 0x7E, 0x7E, 0xFF});
    Octets bad = with_fcs({0x00, 0x01, 0x10, 0x22});
    bad.back() ^= 0x01;
    struct Case {
        const char* name;
        std::string bits;
        std::vector<Octets> frames;
        std::vector<std::string> drops;
    } cases[] = {
        {"five octets are a frame", "1111" + kFlag + stuffed(five) + kFlag, {five}, {}},
        {"four octets are too short", kFlag + stuffed(four) + kFlag, {}, {"short frame"}},
        {"stuffed ones and flags in the data", kFlag + kFlag + stuffed(ones) + kFlag, {ones}, {}},
        {"a bad FCS", kFlag + stuffed(bad) + kFlag, {}, {"bad FCS"}},
        {"seven ones abort, the next flag opens a frame",
         kFlag + stuffed(ones).substr(0, 20) + "1111111" + kFlag + stuffed(five) + kFlag, {five}, {}},
        {"one flag closes a frame and opens the next", kFlag + stuffed(five) + kFlag + stuffed(ones) + kFlag,
         {five, ones}, {}},
        {"a frame starts off the octet grid", "101" + kFlag + "11111" + kFlag + stuffed(five) + kFlag + "1",
         {five}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded got = decode({Testing::card_octets(c.bits)});
        EXPECT_EQ(got.frames, c.frames);
        EXPECT_EQ(got.drops, c.drops);
        EXPECT_EQ(Testing::reference_frames(Testing::card_octets(c.bits)), c.frames);
    }
}

TEST(IsdnHdlc, AnUnclosedFrameIsCutAtItsLimitAndTheLineRecovers)
{
    Octets huge(Hdlc::kMaxFrame + 50, 0x00);
    const Octets five = with_fcs({0x02, 0x01, 0x7F});
    const Decoded got =
        decode({Testing::card_octets(kFlag + stuffed(with_fcs(huge)) + kFlag + stuffed(five) + kFlag)});
    EXPECT_EQ(got.frames, std::vector<Octets>{five});
    EXPECT_EQ(got.drops, std::vector<std::string>{"oversized frame"});
}

TEST(IsdnHdlc, TwoFramesInOneTurnEachHaveTheirOwnFlagsThenTheLineIdles)
{
    const Octets f1 = {0x02, 0x01, 0x7F};
    const Octets f2 = {0x00, 0x01, 0x01, 0x03};
    Hdlc::BlockWriter writer;
    writer.queue(f1.data(), f1.size());
    writer.queue(f2.data(), f2.size());
    Octets block(240, 0);
    writer.fill(block.data(), block.size());
    std::string want = kFlag + kFlag + stuffed(with_fcs(f1)) + kFlag + kFlag + kFlag + kFlag +
                       stuffed(with_fcs(f2)) + kFlag + kFlag;
    want.append(240 * 8 - want.size(), '1');
    EXPECT_EQ(Testing::line_bits(block), want);
    EXPECT_FALSE(writer.pending());

    writer.fill(block.data(), block.size());
    EXPECT_EQ(block, Octets(240, 0xFF));
}

TEST(IsdnHdlc, ALongFrameGoesOnAtTheStartOfTheNextBlock)
{
    Octets big(260);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 37);
    Hdlc::BlockWriter writer;
    writer.queue(big.data(), big.size());
    Octets first(240), second(240);
    writer.fill(first.data(), first.size());
    EXPECT_TRUE(writer.pending());
    writer.fill(second.data(), second.size());
    EXPECT_FALSE(writer.pending());
    const std::string line = Testing::line_bits(first) + Testing::line_bits(second);
    const std::string frame = kFlag + kFlag + stuffed(with_fcs(big)) + kFlag + kFlag;
    EXPECT_EQ(line.substr(0, frame.size()), frame);
    EXPECT_EQ(line.substr(frame.size()), std::string(line.size() - frame.size(), '1'));
    EXPECT_EQ(decode({first, second}).frames, std::vector<Octets>{with_fcs(big)});
}

TEST(IsdnHdlc, RandomFramesCrossBlocksIntactAsTheReferenceReadsThem)
{
    std::mt19937 random(2026);
    std::vector<Octets> sent;
    std::vector<Octets> blocks;
    Hdlc::BlockWriter writer;
    for (int turn = 0; turn < 400; ++turn) {
        for (unsigned n = random() % 3; n > 0; --n) {
            Octets frame(3 + random() % 262);
            for (auto& o : frame)
                o = static_cast<std::uint8_t>(random() % 4 == 0 ? 0xFF : random());
            writer.queue(frame.data(), frame.size());
            sent.push_back(with_fcs(frame));
        }
        Octets block(240);
        writer.fill(block.data(), block.size());
        blocks.push_back(block);
    }
    while (writer.pending()) {
        Octets block(240);
        writer.fill(block.data(), block.size());
        blocks.push_back(block);
    }
    Octets line;
    for (const Octets& b : blocks)
        line.insert(line.end(), b.begin(), b.end());
    EXPECT_EQ(Testing::reference_frames(line), sent);
    const Decoded got = decode(blocks);
    EXPECT_EQ(got.frames, sent);
    EXPECT_TRUE(got.drops.empty());

    // The same line cut into blocks of other sizes decodes alike.
    Decoded odd;
    Hdlc::BitDecoder decoder([&](const std::uint8_t* f, std::size_t n) { odd.frames.emplace_back(f, f + n); });
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t n = std::min<std::size_t>(1 + random() % 17, line.size() - at);
        decoder.push(line.data() + at, n);
        at += n;
    }
    EXPECT_EQ(odd.frames, sent);
}

} // namespace
