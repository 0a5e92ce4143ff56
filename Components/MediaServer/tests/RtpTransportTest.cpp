// RTP packets over a stream and real sockets: what goes on the wire, what a receive accepts
// (validation, probation, sequence tracking) and the statistics.
#include "Components/MediaServer/tests/RtpTestSupport.h"

namespace {

using namespace rtptest;

std::vector<std::uint8_t> Shorter(std::vector<std::uint8_t> b)
{
    b.pop_back();
    return b;
}

class RtpTransport : public Library {
protected:
    void SetUp() override
    {
        Library::SetUp();
        stream_ = StreamTo(peer_, {RTP_PAYLOAD_PCMU, RTP_PAYLOAD_TELEPHONE_EVENT});
        ASSERT_NE(stream_, nullptr);
    }

    // Sends the datagram from the peer (or another) and gives what the receive made of it:
    // accepted or not.
    bool Receive(const std::vector<std::uint8_t>& datagram, Peer* from = nullptr)
    {
        _RTP_PACKET* p = memory_.Init(0, 1024);
        EXPECT_EQ(RtpStreamRecv(stream_, p), 0);
        (from != nullptr ? *from : peer_).SendTo(datagram, Testing::TestNetwork::First(), stream_->localPort);
        const Platform::Sync::IoCompletion done = Next();
        EXPECT_EQ(done.operation, &p->overlapped);
        EXPECT_EQ(done.error, 0);
        return RtpOnRecvComplete(p, done.bytes);
    }
    _RTP_PACKET* packet() { return memory_.get(); }
    std::vector<bool> ReceiveSequence(std::uint32_t ssrc, std::vector<std::uint16_t> seqs, Peer* from = nullptr)
    {
        std::vector<bool> accepted;
        for (std::uint16_t s : seqs)
            accepted.push_back(Receive(RtpDatagram(0, s, 160u * s, ssrc), from));
        return accepted;
    }
    // A stream of its own, sending to the peer, for a source heard from its first packet.
    void NewStream()
    {
        stream_ = StreamTo(peer_, {RTP_PAYLOAD_PCMU, RTP_PAYLOAD_TELEPHONE_EVENT});
        ASSERT_NE(stream_, nullptr);
    }
    void Validate(std::uint32_t ssrc, std::uint16_t last)
    {
        ReceiveSequence(ssrc, {std::uint16_t(last - 4), std::uint16_t(last - 3), std::uint16_t(last - 2),
                               std::uint16_t(last - 1), last});
    }
    _RTP_STATS Stats()
    {
        _RTP_STATS s{};
        EXPECT_EQ(RtpStreamStats(stream_, &s), 0);
        return s;
    }

    Peer peer_;
    rtp_stream_t stream_ = nullptr;
    PacketMemory memory_;
};

TEST(RtpPacket, InitClearsTheHeaderAndSetsTheCapacity)
{
    PacketMemory memory;
    std::memset(memory.Aligned(), 0xAB, RtpPacketSize(1024));
    _RTP_PACKET* p = RtpPacketInit(memory.Aligned(), 0, 1024);
    EXPECT_EQ(p->capacity, 1024);
    EXPECT_EQ(p->header.vpxcc, 0x80);
    EXPECT_EQ(p->state, 0u);
    EXPECT_EQ(p->context, nullptr);
    EXPECT_EQ(p->length, 0);
    EXPECT_EQ(p->header.ssrc, 0u);
    p = RtpPacketInit(memory.Aligned(), 2, 1024);
    EXPECT_EQ(p->capacity, 1016);
    EXPECT_EQ(p->header.vpxcc, 0x82);
}

TEST_F(RtpTransport, AReceiveAsksForTheCapacityAndTheHeader)
{
    _RTP_PACKET* p = memory_.Init(0, 1024);
    ASSERT_EQ(RtpStreamRecv(stream_, p), 0);
    EXPECT_EQ(p->state, 2u);
    EXPECT_EQ(p->overlapped.length, 1036u);
    EXPECT_EQ(RtpStreamRecv(stream_, p), Platform::E_UNEXPECTED); // posted twice
}

TEST_F(RtpTransport, WhatTheReceiveAccepts)
{
    Validate(7, 100);
    const struct {
        const char* what;
        std::vector<std::uint8_t> datagram;
        bool accepted;
        std::uint16_t length;
        std::uint32_t type;
    } cases[] = {
        {"a plain packet", RtpDatagram(0, 101, 160, 7), true, 160, RTP_PAYLOAD_PCMU},
        {"12 bytes", RtpDatagram(0, 102, 320, 7, {}), true, 0, RTP_PAYLOAD_PCMU},
        {"11 bytes", Shorter(RtpDatagram(0, 103, 320, 7, {})), false, 0, 0},
        {"version 1", RtpDatagram(0, 103, 480, 7, {1, 2}, false, 0x40), false, 0, 0},
        {"payload 8 on a PCMU stream", RtpDatagram(8, 103, 480, 7), false, 0, 0},
        {"telephone event", RtpDatagram(101, 103, 480, 7, {1, 0x8A, 0, 160}), true, 4, RTP_PAYLOAD_TELEPHONE_EVENT},
        // Padding: the count in the last byte comes off.
        {"padding", RtpDatagram(0, 104, 640, 7, {1, 2, 3, 4, 0, 0, 3}, false, 0xA0), true, 4, RTP_PAYLOAD_PCMU},
        {"padding beyond the payload", RtpDatagram(0, 105, 800, 7, {1, 2, 9}, false, 0xA0), false, 0, 0},
        {"padding count 0", RtpDatagram(0, 105, 800, 7, {1, 2, 0}, false, 0xA0), false, 0, 0},
        // A header extension (profile, one word) is skipped.
        {"header extension", RtpDatagram(0, 105, 800, 7, {0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 5, 6}, false, 0x90), true, 2, RTP_PAYLOAD_PCMU},
        {"extension longer than the packet", RtpDatagram(0, 106, 960, 7, {0xBE, 0xDE, 0, 4, 9, 9}, false, 0x90), false, 0, 0},
        {"extension and padding", RtpDatagram(0, 106, 960, 7, {0xBE, 0xDE, 0, 0, 7, 0, 2}, false, 0xB0), true, 1, RTP_PAYLOAD_PCMU},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Receive(c.datagram), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(packet()->length, c.length);
            EXPECT_EQ(packet()->payload_type, c.type);
            EXPECT_EQ(packet()->header.vpxcc & 0x30, 0) << "padding and extension are gone";
            EXPECT_EQ(packet()->from.sin_port, peer_.address().sin_port);
        }
    }
    // What follows the extension is the payload.
    Receive(RtpDatagram(0, 107, 1120, 7, {0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 5, 6}, false, 0x90));
    EXPECT_EQ(RtpPacketBody(packet())[0], 5);
    EXPECT_EQ(RtpPacketBody(packet())[1], 6);
    // Host order after the receive.
    EXPECT_EQ(packet()->header.sequence, 107);
    EXPECT_EQ(packet()->header.timestamp, 1120u);
    EXPECT_EQ(packet()->header.ssrc, 7u);
}

TEST_F(RtpTransport, ProbationAndSequence)
{
    const struct {
        const char* what;
        std::vector<std::uint16_t> seqs;
        std::vector<bool> accepted;
    } cases[] = {
        {"a new source", {100, 101, 102, 103, 104}, {false, false, false, false, true}},
        {"out of order during probation restarts it", {100, 101, 103, 104, 105, 106, 107}, {false, false, false, false, false, false, true}},
        {"wrap", {65530, 65531, 65532, 65533, 65534, 65535, 0, 1}, {false, false, false, false, true, true, true, true}},
        {"a jump of 50", {100, 101, 102, 103, 104, 154, 155, 156, 157, 158, 159},
         {false, false, false, false, true, false, true, false, false, false, true}},
        {"late within 10", {100, 101, 102, 103, 104, 105, 103}, {false, false, false, false, true, true, true}},
    };
    std::uint32_t ssrc = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewStream();
        EXPECT_EQ(ReceiveSequence(++ssrc, c.seqs), c.accepted);
    }
}

// Packets in sequence from 600 on: a run long enough to take over.
std::vector<std::uint16_t> TakeOverRun()
{
    std::vector<std::uint16_t> run;
    for (std::uint16_t i = 0; i < voicewire::kTakeOverRun; ++i)
        run.push_back(static_cast<std::uint16_t>(600 + i));
    return run;
}

std::vector<bool> AcceptedOnlyLast(std::size_t n)
{
    std::vector<bool> v(n, false);
    v.back() = true;
    return v;
}

// A stranger's well-formed packets beside a call's, 1:1 with the source's, whatever their
// SSRC (the source's own included): refused and counted, and the source's all go through.
// Once the source is the negotiated peer no run of them ever takes over. Without a negotiated
// peer, or with one that sends from another of its addresses, the stream keeps to the first
// source heard the same way, and another takes over only after a run with the source silent;
// the negotiated address, once it sends, is taken at once.
TEST_F(RtpTransport, AStrangerBesideTheSourceIsRefusedAndNeverTakesOver)
{
    enum class Remote { Peer, None, Elsewhere };
    const struct {
        const char* what;
        Remote remote;
    } cases[] = {{"the peer negotiated", Remote::Peer},
                 {"no peer negotiated", Remote::None},
                 {"the peer sends from another of its addresses", Remote::Elsewhere}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewStream();
        Peer stranger, negotiated;
        if (c.remote == Remote::None)
            stream_->remote = sockaddr_in{};
        if (c.remote == Remote::Elsewhere)
            stream_->remote = negotiated.address();
        Validate(7, 104);
        std::vector<bool> source, foreign;
        for (std::uint16_t i = 0; i < 60; ++i) {
            source.push_back(Receive(RtpDatagram(0, 105 + i, 160u * (105 + i), 7)));
            foreign.push_back(Receive(RtpDatagram(0, 500 + i, 160u * i, i % 2 == 0 ? 99 : 7), &stranger));
        }
        EXPECT_EQ(source, std::vector<bool>(60, true));
        EXPECT_EQ(foreign, std::vector<bool>(60, false));
        EXPECT_EQ(stream_->foreignRefused.load(), 60u);
        EXPECT_EQ(stream_->receive.source, 7u);
        EXPECT_EQ(Stats().packets_received, 61u);

        // The source falls silent and the stranger keeps sending in sequence.
        const std::vector<bool> run = ReceiveSequence(99, TakeOverRun(), &stranger);
        if (c.remote == Remote::Peer) {
            EXPECT_EQ(run, std::vector<bool>(voicewire::kTakeOverRun, false));
            EXPECT_EQ(Receive(RtpDatagram(0, 165, 160u * 165, 7)), true);
            continue;
        }
        EXPECT_EQ(run, AcceptedOnlyLast(voicewire::kTakeOverRun));
        EXPECT_EQ(stream_->receive.source, 99u);
        EXPECT_EQ(Receive(RtpDatagram(0, 165, 160u * 165, 7)), false) << "the old source is now the other one";
        if (c.remote == Remote::Elsewhere) {
            EXPECT_EQ(ReceiveSequence(11, {40, 41, 42, 43, 44}, &negotiated),
                      (std::vector<bool>{false, false, false, false, true}));
            EXPECT_EQ(Receive(RtpDatagram(0, 625, 160u * 625, 99), &stranger), false);
        }
    }
}

// The peer's own second source: another SSRC of speech from the negotiated address takes over
// only after a run with the first one silent; telephone events of an SSRC of their own come
// through as they arrive and leave the speech's source as it is.
TEST_F(RtpTransport, ThePeersOwnNewSourceTakesOverAfterARunAndItsEventsComeAtOnce)
{
    Validate(7, 104);
    std::vector<bool> interleaved;
    for (std::uint16_t i = 0; i < 40; ++i) {
        EXPECT_TRUE(Receive(RtpDatagram(0, 105 + i, 160u * (105 + i), 7)));
        interleaved.push_back(Receive(RtpDatagram(0, 300 + i, 160u * i, 8)));
    }
    EXPECT_EQ(interleaved, std::vector<bool>(40, false));
    EXPECT_EQ(stream_->receive.source, 7u);

    const std::vector<std::uint8_t> digit = {5, 0x0A, 0, 160};
    EXPECT_TRUE(Receive(RtpDatagram(101, 7984, 1000, 235223118, digit)));
    EXPECT_TRUE(Receive(RtpDatagram(101, 7985, 1000, 235223118, digit)));
    EXPECT_EQ(packet()->payload_type, RTP_PAYLOAD_TELEPHONE_EVENT);
    EXPECT_TRUE(Receive(RtpDatagram(0, 145, 160u * 145, 7))) << "the speech's source is kept";
    EXPECT_EQ(stream_->receive.source, 7u);

    EXPECT_EQ(ReceiveSequence(8, TakeOverRun()), AcceptedOnlyLast(voicewire::kTakeOverRun));
    EXPECT_EQ(stream_->receive.source, 8u);
}

// A description that names another peer (a transfer): the new peer's packets start a source at
// once, with the probation of any new source, and the old peer's are refused from then on.
TEST_F(RtpTransport, ANewlyNegotiatedPeerStartsAfreshAndTheOldOneIsRefused)
{
    Validate(7, 104);
    Peer next;
    stream_->remote = next.address();
    EXPECT_EQ(ReceiveSequence(9, {40, 41, 42, 43, 44}, &next), (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(stream_->receive.source, 9u);
    EXPECT_EQ(ReceiveSequence(7, {105, 106}), (std::vector<bool>{false, false}));
    EXPECT_EQ(stream_->foreignRefused.load(), 2u);
}

TEST_F(RtpTransport, Statistics)
{
    // Lost is counted from the first packet of the source: the ones of the probation count.
    ReceiveSequence(5, {100, 101, 102, 103, 104});
    _RTP_STATS s = Stats();
    EXPECT_EQ(s.packets_received, 1u);
    EXPECT_EQ(s.octets_received, 160u);
    EXPECT_EQ(s.lost, 3u);
    ReceiveSequence(5, {105, 108}); // 106 and 107 lost
    s = Stats();
    EXPECT_EQ(s.packets_received, 3u);
    EXPECT_EQ(s.octets_received, 480u);
    EXPECT_EQ(s.lost, 5u);

    // The wrap counts a cycle; a new source starts the counts again.
    NewStream();
    ReceiveSequence(6, {65530, 65531, 65532, 65533, 65534, 65535, 0, 1});
    s = Stats();
    EXPECT_EQ(s.packets_received, 4u);
    EXPECT_EQ(s.lost, 3u);
    EXPECT_EQ(stream_->receive.cycles, 1);
}

TEST_F(RtpTransport, WhatGoesOnTheWire)
{
    struct Case {
        const char* what;
        std::uint32_t type;
        std::uint8_t vpxcc;
        bool marker;
        std::uint8_t byte0, byte1;
    } cases[] = {
        {"PCMU with the marker", RTP_PAYLOAD_PCMU, 0x80, true, 0x80, 0x80},
        {"version 0 goes out as 2", RTP_PAYLOAD_PCMU, 0x00, false, 0x80, 0x00},
        {"telephone event", RTP_PAYLOAD_TELEPHONE_EVENT, 0x80, true, 0x80, 0x80 | 101},
    };
    std::uint16_t seq = 65535;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _RTP_PACKET* p = memory_.Init(0, 160);
        p->payload_type = c.type;
        p->header.vpxcc = c.vpxcc;
        p->header.mpt = c.marker ? 0x80 : 0;
        p->header.sequence = seq;
        p->header.timestamp = 0x01020304;
        p->header.ssrc = 0x11223344; // as stored
        p->length = 4;
        std::memcpy(RtpPacketBody(p), "\x01\x02\x03\x04", 4);
        ASSERT_EQ(RtpStreamSend(stream_, p), 0);
        EXPECT_EQ(p->state, 1u);
        const auto got = peer_.Receive();
        ASSERT_TRUE(got);
        const std::vector<std::uint8_t> want = {c.byte0, c.byte1, std::uint8_t(seq >> 8), std::uint8_t(seq), 1, 2, 3, 4,
                                                0x44, 0x33, 0x22, 0x11, 1, 2, 3, 4};
        EXPECT_EQ(got->bytes, want);
        EXPECT_EQ(Next().operation, &p->overlapped);
        RtpOnSendComplete(p);
        ++seq;
    }
    EXPECT_EQ(Stats().packets_sent, 3u);
    EXPECT_EQ(Stats().octets_sent, 48u);

    _RTP_PACKET* p = memory_.Init(0, 160);
    p->payload_type = RTP_PAYLOAD_PCMA; // not opened with it
    EXPECT_EQ(RtpStreamSend(stream_, p), Platform::E_UNEXPECTED);
    p->payload_type = RTP_PAYLOAD_PCMU;
    p->state = 2;
    EXPECT_EQ(RtpStreamSend(stream_, p), Platform::E_UNEXPECTED);
    EXPECT_EQ(Stats().packets_sent, 3u);
}

} // namespace
