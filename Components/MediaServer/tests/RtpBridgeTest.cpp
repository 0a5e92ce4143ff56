// The RTP bridge over real sockets: a peer on the test network sends and receives RTP while
// the processor runs on the virtual clock; the library completes on the processor's port, as
// the media service starts them.
#include "Components/MediaServer/MediaProcessor/RtpBridge.h"
#include "Components/MediaServer/tests/RtpTestSupport.h"
#include "Testing/MediaGraphNodes.h"
#include "Testing/MediaProcessorFixture.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <arpa/inet.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace rtptest;
using Testing::CaptureSinkNode;
using Testing::TestNetwork;
using Testing::TestSourceNode;

struct Wire {
    bool marker;
    std::uint8_t pt;
    std::uint16_t seq;
    std::uint32_t ts;
    std::uint32_t ssrc;
    std::size_t payload;
};

Wire Parse(const Datagram& d)
{
    const auto& b = d.bytes;
    return {(b[1] & 0x80) != 0,
            static_cast<std::uint8_t>(b[1] & 0x7F),
            static_cast<std::uint16_t>((b[2] << 8) | b[3]),
            (std::uint32_t(b[4]) << 24) | (std::uint32_t(b[5]) << 16) | (std::uint32_t(b[6]) << 8) | b[7],
            (std::uint32_t(b[8]) << 24) | (std::uint32_t(b[9]) << 16) | (std::uint32_t(b[10]) << 8) | b[11],
            b.size() - 12};
}

// Every case runs on both ways the processor's port sends.
class RtpBridgeTest : public Testing::MediaProcessorFixture,
                      public ::testing::WithParamInterface<Platform::Sync::IoPort::Path> {
protected:
    void SetUp() override
    {
        processor.setSendPath(GetParam());
        MediaProcessorFixture::SetUp();
        ASSERT_EQ(RtpStart(port), 0);
        ASSERT_EQ(RtpConfigAddPortRange(TestNetwork::First(), kFirstPort, kLastPort), 0);
        session_ = RtpSessionCreate(TestNetwork::First());
        const std::uint32_t types[] = {RTP_PAYLOAD_PCMA, RTP_PAYLOAD_PCMU, RTP_PAYLOAD_TELEPHONE_EVENT, 0};
        stream_ = RtpSessionAddStream(session_, RTP_STREAM_AUDIO, types, nullptr, 20);
        ASSERT_NE(stream_, nullptr);
        stream_->remote = peer_.address();
        bridge_ = CRTPBridge::create(stream_, true);
        ASSERT_TRUE(bridge_);
    }
    void TearDown() override
    {
        if ((bridge_->asyncFlags() & CNode::kStopBit) == 0)
            bridge_->stop();
        AdvanceSlices(1);
        RtpSessionDelete(session_);
        // The worker closes the sockets; the receives finish as aborted on the next passes.
        EXPECT_TRUE(Testing::Eventually([&] {
            AdvanceSlices(1);
            return bridge_->refCount() == Connected();
        }, std::chrono::seconds(5)));
        bridge_.reset();
        RtpStop();
        RtpConfigRemovePortRange(in_addr{}, kFirstPort, kLastPort);
        MediaProcessorFixture::TearDown();
    }

    // Connects a source part to a sink part as the host does, and waits for the answer.
    void Connect(CMediaPartHandle* source, CMediaPartHandle* sink)
    {
        pairs_.push_back({source, sink});
        const std::size_t before = Notifications().size();
        ASSERT_EQ(processor.topology().postConnect(&pairs_.back(), 1, &pairs_), 0);
        AdvanceSlices(1);
        ASSERT_TRUE(WaitForNotifications(int(before + 1)));
    }
    // A capture of both G.711 kinds behind the bridge's source.
    CaptureSinkNode* Capture()
    {
        capture_ = CRefPtr<CaptureSinkNode>(new CaptureSinkNode({mk_alaw_n | mk_ulaw_n, 0}));
        Connect(bridge_->source()->handle(), capture_->sink().handle());
        return capture_.get();
    }
    // The peer sends; the next slice dispatches the receive.
    void FromPeer(const std::vector<std::uint8_t>& datagram)
    {
        peer_.SendTo(datagram, TestNetwork::First(), stream_->localPort);
        AdvanceSlices(1);
    }
    // Five packets of the source from `seq` on: the first four are its probation.
    void Validate(std::uint8_t pt, std::uint16_t seq, std::uint32_t ssrc)
    {
        for (int i = 0; i < 4; ++i)
            FromPeer(RtpDatagram(pt, std::uint16_t(seq + i), 160u * std::uint32_t(i), ssrc));
    }
    Wire Sent()
    {
        const auto d = peer_.Receive();
        EXPECT_TRUE(d);
        return d ? Parse(*d) : Wire{};
    }
    // A packet of the test's making straight into the bridge's sink (between slices, as the
    // worker would).
    void ToSink(const CMediaFormat& format, std::uint32_t timestamp, std::vector<std::uint8_t> bytes,
                std::uint32_t sourceId = 0x1234)
    {
        CMediaBuffer* buffer = bytes.empty() ? nullptr : CMediaBuffer::create(std::uint32_t(bytes.size()));
        if (buffer != nullptr)
            std::memcpy(buffer->data(), bytes.data(), bytes.size());
        CRefPtr<CMediaBuffer> hold(buffer);
        CRefPtr<CMediaPacket> p(CMediaPacket::create(buffer, format, buffer ? buffer->data() : nullptr,
                                                     std::uint32_t(bytes.size()), timestamp, sourceId, 0));
        bridge_->sink()->onNewPacket(p.get());
    }
    // The bridge's references with no operation outstanding: the test's and one for each
    // connection of its parts.
    std::int32_t Connected()
    {
        std::int32_t n = 1 + (bridge_->sink()->source() != nullptr ? 1 : 0);
        for (CMediaSink* s = bridge_->source()->first(); s != nullptr; s = bridge_->source()->after(s))
            ++n;
        return n;
    }
    std::uint32_t Now() { return static_cast<std::uint32_t>(CMediaProcessor::mediaTime()); }

    Peer peer_;
    rtp_session_t session_ = nullptr;
    rtp_stream_t stream_ = nullptr;
    CRefPtr<CRTPBridge> bridge_;
    std::deque<MPConnectionPair> pairs_;
    // Nodes joined to the bridge live as long as the fixture: connections do not hold them.
    CRefPtr<CaptureSinkNode> capture_;
    CRefPtr<TestSourceNode> feeder_;
};

TEST(RtpStreamFormat, CapabilityAndPtime)
{
    // Without sockets: the capability is read from the payload table alone.
    const struct {
        std::vector<std::uint32_t> types;
        std::uint32_t capability;
    } cases[] = {
        {{RTP_PAYLOAD_PCMU, RTP_PAYLOAD_TELEPHONE_EVENT}, 0x48004},
        {{RTP_PAYLOAD_PCMA}, 0x20002},
        {{RTP_PAYLOAD_PCMA, RTP_PAYLOAD_PCMU, RTP_PAYLOAD_TELEPHONE_EVENT}, 0x68006},
        {{}, 0},
    };
    for (const auto& c : cases) {
        _RTP_STREAM stream;
        for (std::size_t i = 0; i < c.types.size(); ++i)
            stream.payloads[i] = *voicewire::FormatByType(c.types[i]);
        stream.ptime = 30;
        EXPECT_EQ(MPRtpStreamCapability(&stream), c.capability);
        EXPECT_EQ(MPRtpStreamTxPtime(&stream), 240u);
    }
}

TEST_P(RtpBridgeTest, MuLawIntoASourceNegotiatedALaw)
{
    CaptureSinkNode* capture = Capture();
    EXPECT_EQ(bridge_->source()->format().kind, std::uint32_t(mk_alaw_n));
    EXPECT_EQ(bridge_->source()->capability(), (CMediaFormat{mk_alaw_n | mk_ulaw_n, 0}));

    Validate(0, 10, 77);
    EXPECT_TRUE(capture->Packets().empty()) << "probation";
    std::vector<std::uint8_t> audio(160);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = std::uint8_t(i);
    FromPeer(RtpDatagram(0, 14, 640, 77, audio, true));
    const auto got = capture->Packets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].format, (CMediaFormat{mk_ulaw_n, 160}));
    EXPECT_EQ(got[0].timestamp, 640u);
    EXPECT_EQ(got[0].bytes, audio);
    EXPECT_EQ(bridge_->source()->format().kind, std::uint32_t(mk_ulaw_n));

    // Events go out of band with their duration added; an empty packet is dropped.
    FromPeer(RtpDatagram(101, 15, 8000, 77, {5, 0x0A, 0x01, 0x90}));
    FromPeer(RtpDatagram(8, 16, 960, 77, std::vector<std::uint8_t>(0)));
    const auto all = capture->Packets();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[1].outOfBand);
    EXPECT_EQ(all[1].format.kind, std::uint32_t(mk_tevent));
    EXPECT_EQ(all[1].timestamp, 8400u);
    std::uint16_t duration = 0;
    std::memcpy(&duration, all[1].bytes.data() + 2, 2);
    EXPECT_EQ(duration, 400) << "host order";
}

// The source takes the next datagram into a buffer of its own again once nothing holds it:
// packets a node still holds keep their payload while more arrive, and buffers let go carry
// the datagrams after them.
TEST_P(RtpBridgeTest, PacketsStillHeldKeepTheirPayloadWhileMoreArrive)
{
    CaptureSinkNode* capture = Capture();
    Validate(8, 10, 77); // dropped at once: their buffers are free again
    auto audio = [](int i) { return std::vector<std::uint8_t>(160, std::uint8_t(i + 1)); };
    capture->Hold();
    constexpr int kHeld = 16;
    for (int i = 0; i < kHeld; ++i)
        FromPeer(RtpDatagram(8, std::uint16_t(14 + i), 160u * std::uint32_t(i), 77, audio(i)));
    const auto held = capture->Held();
    ASSERT_EQ(held.size(), std::size_t(kHeld));
    for (int i = 0; i < kHeld; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(held[std::size_t(i)]->timestamp(), 160u * std::uint32_t(i));
        EXPECT_EQ(std::vector<std::uint8_t>(held[std::size_t(i)]->data(), held[std::size_t(i)]->data() + 160), audio(i));
    }
    capture->LetGo();
    for (int i = kHeld; i < 3 * kHeld; ++i)
        FromPeer(RtpDatagram(8, std::uint16_t(14 + i), 160u * std::uint32_t(i), 77, audio(i)));
    const auto got = capture->Packets();
    ASSERT_EQ(got.size(), std::size_t(3 * kHeld));
    for (int i = 0; i < 3 * kHeld; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[std::size_t(i)].timestamp, 160u * std::uint32_t(i));
        EXPECT_EQ(got[std::size_t(i)].bytes, audio(i));
    }
}

// Send records are kept for the next packets up to a size; longer payloads take records of
// their own. Either way each datagram carries its own payload whole.
TEST_P(RtpBridgeTest, PayloadsOfEverySizeLeaveWhole)
{
    AdvanceSlices(4);
    const std::size_t sizes[] = {160, 480, 481, 960, 80, 160, 1000, 240, 160};
    std::uint32_t t = Now();
    std::uint8_t fill = 1;
    for (std::size_t size : sizes) {
        std::vector<std::uint8_t> audio(size);
        for (std::size_t i = 0; i < size; ++i)
            audio[i] = std::uint8_t(fill + i);
        ToSink({mk_alaw_n, std::uint32_t(size)}, t, audio);
        t += std::uint32_t(size);
        ++fill;
    }
    AdvanceSlices(1);
    fill = 1;
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const auto d = peer_.Receive();
        ASSERT_TRUE(d);
        ASSERT_EQ(d->bytes.size(), 12 + size);
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(d->bytes[12 + i], std::uint8_t(fill + i)) << "byte " << i;
        ++fill;
    }
}

TEST_P(RtpBridgeTest, WhatTheSinkSends)
{
    const CMediaFormat alaw{mk_alaw_n, 160}, ulaw{mk_ulaw_n, 160};
    AdvanceSlices(4);
    const std::uint32_t t0 = Now();
    const std::vector<std::uint8_t> audio(160, 0x55);
    ToSink(alaw, t0, audio);
    ToSink(alaw, t0 + 160, audio);
    ToSink(ulaw, t0 + 320, audio);
    ToSink({mk_silence_p, 240}, t0 + 480, {});
    ToSink(alaw, t0 + 640, audio);
    ToSink(alaw, t0 + 800, audio, 0x9999); // another source
    ToSink(alaw, t0 + 960, audio, 0x9999);
    ToSink(alaw, t0 + 20000, audio, 0x9999); // far from the media time: re-based
    ToSink(alaw, t0 + 20160, audio, 0x9999);
    const struct {
        bool marker;
        std::uint8_t pt;
        std::uint32_t ts;
    } want[] = {{true, 8, t0},  {false, 8, t0 + 160},  {false, 0, t0 + 320}, {true, 8, t0 + 640},
                {true, 8, t0 + 800}, {false, 8, t0 + 960}, {true, 8, Now()}, {false, 8, Now() + 160}};
    std::uint16_t seq = 0;
    for (const auto& w : want) {
        SCOPED_TRACE(seq);
        const Wire got = Sent();
        EXPECT_EQ(got.marker, w.marker);
        EXPECT_EQ(got.pt, w.pt);
        EXPECT_EQ(got.seq, seq++);
        EXPECT_EQ(got.ts, w.ts);
        EXPECT_EQ(got.ssrc, ntohl(bridge_->ssrc())) << "as stored";
        EXPECT_NE(got.ssrc, MPRandomSourceId());
        EXPECT_EQ(got.payload, 160u);
    }
    AdvanceSlices(1);
}

TEST_P(RtpBridgeTest, ATelephoneEventLeavesAsItCame)
{
    CaptureSinkNode* capture = Capture();
    Validate(8, 1, 5);
    FromPeer(RtpDatagram(101, 5, 8000, 5, {7, 0x0A, 0x01, 0x90}));
    auto in = capture->Packets();
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(in[0].timestamp, 8400u);

    // Audio at 8000 fixes the sink's offset; the event, sent on unchanged, starts there.
    ToSink({mk_alaw_n, 160}, 8000, std::vector<std::uint8_t>(160, 0xD5), 5);
    const std::uint32_t offset = Sent().ts - 8000;
    ToSink({mk_tevent, 0}, in[0].timestamp, in[0].bytes, 5);
    const auto d = peer_.Receive();
    ASSERT_TRUE(d);
    const Wire event = Parse(*d);
    EXPECT_EQ(event.pt, 101);
    EXPECT_EQ(event.ts, offset + 8000);
    EXPECT_EQ(std::vector<std::uint8_t>(d->bytes.begin() + 12, d->bytes.end()),
              (std::vector<std::uint8_t>{7, 0x0A, 0x01, 0x90}));
    AdvanceSlices(1);
}

TEST_P(RtpBridgeTest, StopThenShutdown)
{
    CaptureSinkNode* capture = Capture();
    const std::size_t before = Notifications().size();
    bridge_->stop();
    AdvanceSlices(1);
    Validate(8, 1, 5);
    FromPeer(RtpDatagram(8, 5, 640, 5));
    EXPECT_TRUE(capture->Packets().empty());
    ToSink({mk_alaw_n, 160}, Now(), std::vector<std::uint8_t>(160, 0xD5));
    EXPECT_FALSE(peer_.Receive(200)) << "a stopped sink sends nothing";
    EXPECT_EQ(Notifications().size(), before) << "stop sends no event";

    bridge_->Shutdown();
    AdvanceSlices(1);
    ASSERT_TRUE(WaitForNotifications(int(before + 1)));
    EXPECT_EQ(Notifications().back().code, std::uint32_t(RESOURCE_SHUTDOWN));
    bridge_->stop(); // a second stop is logged, nothing more
    AdvanceSlices(1);
    EXPECT_EQ(Notifications().size(), before + 1);
}

TEST_P(RtpBridgeTest, TheBridgeOutlivesItsLastReceiveAndSend)
{
    // Host's reference, two receives.
    EXPECT_EQ(bridge_->refCount(), 3);
    ToSink({mk_alaw_n, 160}, Now(), std::vector<std::uint8_t>(160, 0xD5));
    EXPECT_EQ(bridge_->refCount(), 4) << "a send in flight";
    AdvanceSlices(1);
    EXPECT_EQ(bridge_->refCount(), 3);
    Sent();
    bridge_->stop();
    AdvanceSlices(1);
    EXPECT_EQ(bridge_->refCount(), 3) << "the receives are still posted";
    RtpSessionDelete(session_);
    session_ = nullptr;
    EXPECT_TRUE(Testing::Eventually([&] {
        AdvanceSlices(1);
        return bridge_->refCount() == 1;
    }, std::chrono::seconds(5)));
}

TEST_P(RtpBridgeTest, APtimeOf30ReplacesTheCodec)
{
    feeder_ = CRefPtr<TestSourceNode>(new TestSourceNode({mk_linear_p, 240}));
    TestSourceNode* source = feeder_.get();
    source->source().setFormat({mk_linear_p, 240});
    Connect(source->source().handle(), bridge_->sink()->handle());
    EXPECT_EQ(bridge_->sink()->accepted(), (CMediaFormat{mk_g711, 160}));
    auto feed = [&](int passes) {
        for (int i = 0; i < passes; ++i) {
            source->Send({mk_linear_p, 240}, Now(), std::vector<std::uint8_t>(480, 0));
            AdvanceSlices(2);
        }
    };
    feed(8);
    std::vector<std::size_t> sizes;
    while (const auto d = peer_.Receive(100))
        sizes.push_back(Parse(*d).payload);
    ASSERT_FALSE(sizes.empty());
    for (std::size_t s : sizes)
        EXPECT_EQ(s, 160u);

    ASSERT_EQ(RtpSessionProcessDescription(session_, "v=0\r\no=- 1 2 IN IP4 198.18.0.2\r\nc=IN IP4 198.18.0.2\r\n"
                                                     "m=audio 4000 RTP/AVP 8\r\na=ptime:30\r\n"),
              0);
    stream_->remote = peer_.address();
    bridge_->reconfig();
    AdvanceSlices(1);
    EXPECT_EQ(bridge_->sink()->accepted(), (CMediaFormat{mk_alaw_n | mk_alaw_p, 240}));
    feed(8);
    sizes.clear();
    std::vector<std::uint8_t> types;
    while (const auto d = peer_.Receive(100)) {
        sizes.push_back(Parse(*d).payload);
        types.push_back(Parse(*d).pt);
    }
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), 240u);
    EXPECT_EQ(types.back(), 8);
}

} // namespace

namespace {

TEST_P(RtpBridgeTest, TheToolProgramAsThePeer)
{
    // The tool receives what the sink sends, with the type-of-service byte.
    Testing::TempDirectory dir;
    const std::string log = (dir.Path() / "received.log").string();
    Testing::ProgramRun received;
    std::thread receiver([&] {
        received = Testing::RunProgram(RTP_TOOL_PROGRAM,
                                       {"recv", "--bind", "198.18.0.2:30000", "--count", "6", "--idle", "5000", "--log", log});
    });
    const bool listening = Testing::Eventually([] { return TestNetwork::UdpBound(TestNetwork::Second(), 30000); });
    if (!listening)
        receiver.join();
    ASSERT_TRUE(listening) << received.err;
    stream_->remote.sin_port = htons(30000);
    AdvanceSlices(2);
    for (std::uint32_t i = 0; i < 6; ++i)
        ToSink({mk_alaw_n, 160}, Now() + 160 * i, std::vector<std::uint8_t>(160, 0x2A));
    receiver.join();
    AdvanceSlices(1);
    ASSERT_EQ(received.exitCode, 0) << received.err;
    std::ifstream in(log);
    std::string line;
    int n = 0;
    char ssrc[16];
    std::snprintf(ssrc, sizeof ssrc, "%08x", ntohl(bridge_->ssrc()));
    while (std::getline(in, line)) {
        SCOPED_TRACE(line);
        EXPECT_NE(line.find(" tos=184 v=2 p=0 x=0 cc=0 m=" + std::string(n == 0 ? "1" : "0") + " pt=8 seq=" +
                            std::to_string(n) + " "),
                  std::string::npos);
        EXPECT_NE(line.find(std::string("ssrc=") + ssrc + " len=160"), std::string::npos);
        ++n;
    }
    EXPECT_EQ(n, 6);

    // The tool sends a digit as telephone events and mu-law between them, into a source
    // negotiated A-law.
    CaptureSinkNode* capture = Capture();
    const std::string to = "198.18.0.1:" + std::to_string(stream_->localPort);
    const Testing::ProgramRun sent = Testing::RunProgram(
        RTP_TOOL_PROGRAM, {"send", "--to", to, "--from", "198.18.0.2", "--digits", "5", "--pt", "0", "--burst"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    AdvanceSlices(2);
    int events = 0, audio = 0;
    for (const auto& p : capture->Packets()) {
        if (p.outOfBand) {
            ++events;
            EXPECT_EQ(p.bytes[0], 5);
        } else {
            ++audio;
            EXPECT_EQ(p.format, (CMediaFormat{mk_ulaw_n, 160}));
        }
    }
    // Seven event packets and five of audio, of which the first four were the probation.
    EXPECT_EQ(events, 3);
    EXPECT_EQ(audio, 5);
    EXPECT_EQ(bridge_->source()->format().kind, std::uint32_t(mk_ulaw_n));
}

INSTANTIATE_TEST_SUITE_P(Paths, RtpBridgeTest,
                         ::testing::Values(Platform::Sync::IoPort::Path::Uring, Platform::Sync::IoPort::Path::Epoll),
                         [](const ::testing::TestParamInfo<Platform::Sync::IoPort::Path>& info) {
                             return info.param == Platform::Sync::IoPort::Path::Uring ? "Uring" : "Epoll";
                         });

} // namespace
