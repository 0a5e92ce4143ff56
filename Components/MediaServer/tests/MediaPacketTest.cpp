/*
 * Checks media formats, packets and the packet pool through what a caller can see: sizes,
 * reference counts, serials and trace text. A format pairs a kind with a number of samples, and a
 * packet created with zero samples gets 240. Packets hold a counted buffer that several may share,
 * and this decides whether the pool can use a returned packet again. Counted pointers own the
 * packets, so reset() on the last one is the moment a packet goes back.
 */
#include <gtest/gtest.h>

#include "Components/MediaServer/MediaProcessor/MediaPacket.h"
#include "Components/MediaServer/MediaProcessor/MsgLogger.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Turns what was streamed into the text a log would show. The stream hands its bytes over in
// release, so they are freed here, after the text has been made from them.
std::string Traced(CEvtStream& s)
{
    CEvtRecord r;
    r.data = s.release(r.length);
    std::string text = CMsgLogger::format(r, 0);
    lf_free(r.data);
    return text;
}

TEST(MediaFormatTest, PacketsOfEachKind)
{
    struct Case {
        CMediaFormat requested;
        CMediaFormat made;
        std::uint32_t size;
        bool buffer;
    };
    // Linear samples take two bytes, so 240 of them need 480. An event is 4 bytes whatever its
    // sample count, and silence has a length in time but no bytes and no buffer.
    const Case cases[] = {
        {{mk_ulaw_n, 0}, {mk_ulaw_n, 240}, 240, true},
        {{mk_alaw_n, 160}, {mk_alaw_n, 160}, 160, true},
        {{mk_linear_p, 0}, {mk_linear_p, 240}, 480, true},
        {{mk_tevent, 160}, {mk_tevent, 160}, 4, true},
        {{mk_tevent, 0}, {mk_tevent, 240}, 4, true},
        {{mk_silence_p, 240}, {mk_silence_p, 240}, 0, false},
        {{mk_silence_n, 80}, {mk_silence_n, 80}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(MPKindName(c.requested.kind));
        CRefPtr<CMediaPacket> p(CMediaPacket::create(c.requested, 480));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->format(), c.made);
        EXPECT_EQ(p->size(), c.size);
        EXPECT_EQ(p->buffer() != nullptr, c.buffer);
        if (c.buffer)
            EXPECT_EQ(p->data(), p->buffer()->data());
        EXPECT_EQ(p->timestamp(), 480u);
        EXPECT_EQ(p->sourceId(), MPRandomSourceId());
        EXPECT_EQ(p->marker(), 0);
    }
}

TEST(MediaFormatTest, CapabilitiesSizesAndPayloadTypes)
{
    struct Accepts {
        CMediaFormat capability, format;
        bool accepted;
    };
    // The capability's kind is a set of bits and its zero size means any size: with 160 it refuses
    // 240 samples, with 0 it takes them. Linear lies outside mk_g711 and is refused at either
    // size.
    const Accepts accepts[] = {
        {{mk_g711, 160}, {mk_alaw_p, 160}, true},
        {{mk_g711, 160}, {mk_alaw_n, 240}, false},
        {{mk_g711, 0}, {mk_alaw_p, 160}, true},
        {{mk_g711, 0}, {mk_alaw_n, 240}, true},
        {{mk_g711, 0}, {mk_linear_n, 240}, false},
    };
    for (const Accepts& a : accepts)
        EXPECT_EQ(a.capability.accepts(a.format), a.accepted) << a.capability.kind << " " << a.format.kind;

    // The inverse of the sizes above: 320 linear bytes are 160 samples. An event's bytes say
    // nothing of its duration, so its count stays 0.
    EXPECT_EQ(CMediaFormat::fromBytes(mk_ulaw_p, 240), (CMediaFormat{mk_ulaw_p, 240}));
    EXPECT_EQ(CMediaFormat::fromBytes(mk_linear_n, 320), (CMediaFormat{mk_linear_n, 160}));
    EXPECT_EQ(CMediaFormat::fromBytes(mk_tevent, 4), (CMediaFormat{mk_tevent, 0}));

    const std::uint32_t types[][2] = {{rpt_linear, mk_linear_n}, {rpt_pcma, mk_alaw_n}, {rpt_pcmu, mk_ulaw_n},
                                      {rpt_tevent, mk_tevent}, {3, mk_none}, {101, mk_none}};
    for (const auto& t : types)
        EXPECT_EQ(MPKindFromPayloadType(t[0]), t[1]) << t[0];
    // Both linear kinds share one payload type, while the lookup above gives mk_linear_n for it,
    // so a trip through the payload type doesn't keep the kind.
    const std::uint32_t kinds[][2] = {{mk_linear_n, rpt_linear}, {mk_linear_p, rpt_linear}, {mk_alaw_p, rpt_pcma},
                                      {mk_ulaw_n, rpt_pcmu}, {mk_tevent, rpt_tevent}};
    for (const auto& k : kinds)
        EXPECT_EQ(MPPayloadTypeFromKind(k[0]), k[1]) << k[0];
}

TEST(MediaFormatDeathTest, KindsOutsideTheTableAreFatal)
{
    // The statement runs in a child process, which has to die with this text. The text is a
    // regular expression, hence the escapes, and includes the place of the assertion, so moving
    // that assertion means changing it here.
    EXPECT_DEATH(MPKindName(0x3), "FAILURE: ASSERT\\(0\\) at .\\\\MediaFormat:49");
    EXPECT_DEATH(MPPayloadTypeFromKind(mk_silence_p), "FAILURE: ASSERT\\(0\\) at .\\\\MediaFormat:31");
}

TEST(MediaPacketTest, TracesSerialsAndTheSharedSilence)
{
    CRefPtr<CMediaPacket> first(CMediaPacket::create({mk_alaw_n, 160}, 480));
    // A second packet over the first one's buffer. Its sample count is left at zero while 160
    // bytes are given, so the trace below reads alaw_n:240 but l:160: the count takes the default
    // and isn't worked out from the bytes.
    CRefPtr<CMediaPacket> second(CMediaPacket::create(first->buffer(), {mk_alaw_n, 0}, first->data(), 160, 7, 0xABCD, 1));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->serial(), first->serial() + 1);
    EXPECT_EQ(second->buffer(), first->buffer());
    EXPECT_EQ(first->buffer()->refCount(), 2);
    second->setTe2dtmf(true);
    CEvtStream s;
    s << *second << "|" << CMediaFormat{mk_alaw_n, 160};
    char expected[96];
    std::snprintf(expected, sizeof expected, "PCKT%x alaw_n:240 l:160 ts:7 m:1 te2dtmf|alaw_n:160", second->serial());
    EXPECT_EQ(Traced(s), expected);
    // Only the second packet's share of the buffer goes; the first still holds it.
    second.reset();
    EXPECT_EQ(first->buffer()->refCount(), 1);

    CMediaPacket& silence = CMediaPacket::silence();
    EXPECT_EQ(&silence, &CMediaPacket::silence());
    EXPECT_EQ(silence.format(), (CMediaFormat{mk_silence_p, 240}));
    EXPECT_EQ(silence.buffer(), nullptr);
    EXPECT_EQ(silence.size(), 0u);
    EXPECT_EQ(silence.timestamp(), 0u);
    EXPECT_EQ(silence.refCount(), 1);
    {
        // A passing holder must leave the count where it was, or the one shared silence packet
        // would be freed or its count would creep up.
        CRefPtr<CMediaPacket> held(&silence);
    }
    EXPECT_EQ(silence.refCount(), 1);
    EXPECT_NE(MPRandomSourceId(), 0x12345678u);
    EXPECT_EQ(silence.sourceId(), MPRandomSourceId());
}

TEST(PacketPoolTest, APacketComesBackAsANewOneOfTheSameFormat)
{
    CRefPtr<CPacketPool> pool(new CPacketPool({mk_linear_n, 160}));
    CRefPtr<CMediaPacket> first(pool->take(480));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->format(), (CMediaFormat{mk_linear_n, 160}));
    EXPECT_EQ(first->size(), 320u);
    EXPECT_EQ(first->timestamp(), 480u);
    // The flag and the bytes are dirtied so that the next take shows what is reset: the flag is
    // cleared, while the 0x5A bytes are still there at the end of the test.
    first->setTe2dtmf(true);
    std::memset(first->data(), 0x5A, first->size());
    // Kept only to compare addresses after the packet has gone back.
    CMediaPacket* const taken = first.get();
    const std::uint32_t serial = first->serial();
    first.reset();

    CRefPtr<CMediaPacket> again(pool->take(640));
    EXPECT_EQ(again.get(), taken);
    // The same object counts as a new packet, so traces can tell its two uses apart.
    EXPECT_GT(again->serial(), serial);
    EXPECT_EQ(again->timestamp(), 640u);
    EXPECT_EQ(again->te2dtmf(), 0);
    EXPECT_EQ(again->marker(), 0);
    EXPECT_EQ(again->sourceId(), MPRandomSourceId());
    EXPECT_EQ(again->format(), (CMediaFormat{mk_linear_n, 160}));
    EXPECT_EQ(again->refCount(), 1);

    // While someone else holds its buffer the packet is freed, not reused: its bytes are not
    // the pool's to write again.
    CRefPtr<CMediaPacket> over(CMediaPacket::create(again->buffer(), {mk_linear_n, 160}, again->data(), 320, 1, 2, 0));
    again.reset();
    CRefPtr<CMediaPacket> fresh(pool->take(800));
    EXPECT_NE(fresh->buffer(), over->buffer());
    EXPECT_EQ(over->data()[0], 0x5A);
}

TEST(PacketPoolTest, PacketsOutliveTheOwnersReferenceAndComeBackFromAnyThread)
{
    CRefPtr<CPacketPool> pool(new CPacketPool({mk_alaw_n, 0}));
    std::vector<CRefPtr<CMediaPacket>> out;
    for (int i = 0; i < 100; ++i)
        out.emplace_back(pool->take(std::uint32_t(i)));
    EXPECT_EQ(out[0]->format(), (CMediaFormat{mk_alaw_n, 240}));
    // Half come back on another thread while the owner still takes packets.
    std::thread other([&] {
        // This thread touches only the first 50 elements and the owner leaves the vector alone
        // until the join, so the pool is all that the two threads share.
        for (int i = 0; i < 50; ++i)
            out[std::size_t(i)].reset();
    });
    // Each packet goes back at the end of its own pass, so takes and returns interleave with those
    // of the other thread.
    for (int i = 0; i < 1000; ++i)
        CRefPtr<CMediaPacket> p(pool->take(0));
    other.join();
    // The owner lets go first; the pool goes with the last packet (the leak check sees it).
    pool.reset();
    out.clear();
}

} // namespace
