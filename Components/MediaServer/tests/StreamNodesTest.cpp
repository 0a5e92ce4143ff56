#include <gtest/gtest.h>

#include "Components/MediaServer/MediaProcessor/StreamNodes.h"
#include "Platform/Media/Wave.h"
#include "Testing/TempDirectory.h"
#include "Testing/MediaGraphNodes.h"
#include "Testing/MediaProcessorFixture.h"
#include "Testing/RpStreamPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Testing::CaptureSinkNode;

// The media pipe over a socket pair: the service's end on the processor's port, the test as
// the provider on the other.
class StreamNodesTest : public Testing::MediaProcessorFixture {
protected:
    void SetUp() override
    {
        MediaProcessorFixture::SetUp();
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(MPMediaPipe::attach(pair[0]), 0);
        peer = pair[1];
    }
    void TearDown() override
    {
        // Reads still pending finish as aborted and give back their references.
        MPMediaPipe::detach();
        AdvanceSlices(1);
        processor.stop();
        ::close(peer);
        MediaProcessorFixture::TearDown();
    }

    struct Message {
        utils::rp_stream_header header;
        Bytes payload;
    };
    // The next message the service wrote, waiting at most the patience for it.
    bool Next(Message& m)
    {
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, int(Testing::kPatience.count())) != 1)
            return false;
        Bytes bytes(20000);
        const ssize_t n = ::recv(peer, bytes.data(), bytes.size(), 0);
        if (n < 12)
            return false;
        utils::read_rp_stream_header(bytes.data(), std::size_t(n), m.header);
        m.payload.assign(bytes.begin() + 12, bytes.begin() + n);
        return true;
    }
    bool Quiet()
    {
        pollfd p{peer, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    void Answer(std::uint32_t id, std::uint16_t seq, const std::vector<std::int16_t>& samples, int claimed = -1)
    {
        utils::rp_stream_header h;
        h.id = id;
        h.seq = seq;
        h.length = std::uint16_t(claimed >= 0 ? claimed : int(samples.size() * 2));
        Bytes bytes(12 + samples.size() * 2);
        utils::write_rp_stream_header(h, bytes.data());
        if (!samples.empty())
            std::memcpy(bytes.data() + 12, samples.data(), samples.size() * 2);
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    static std::vector<std::int16_t> Ramp(int from, int count)
    {
        std::vector<std::int16_t> r(count);
        for (int i = 0; i < count; ++i)
            r[i] = std::int16_t(from + i);
        return r;
    }
    static std::vector<std::int16_t> AudioOf(CaptureSinkNode& sink)
    {
        std::vector<std::int16_t> all;
        for (const auto& p : sink.Packets()) {
            if (p.format.kind != mk_linear_p)
                continue;
            const std::size_t at = all.size();
            all.resize(at + p.bytes.size() / 2);
            std::memcpy(&all[at], p.bytes.data(), p.bytes.size());
        }
        return all;
    }
    void Passes(int n) { AdvanceSlices(2 * n); }

    int peer = -1;
};

TEST_F(StreamNodesTest, ARecorderWithNothingConnectedRecordsSilenceAndEndsItsStream)
{
    CRefPtr<CMPStreamRecorder> recorder(new CMPStreamRecorder);
    int host = 0;
    recorder->setCookie(&host);
    Passes(18); // 4320 samples: one block of 4096 goes out
    Message m;
    ASSERT_TRUE(Next(m));
    EXPECT_EQ(m.header.id, recorder->streamId());
    EXPECT_EQ(m.header.type, 1u);
    EXPECT_EQ(m.header.length, 8192);
    EXPECT_EQ(m.header.seq, 0);
    EXPECT_EQ(m.payload, Bytes(8192, 0));
    EXPECT_TRUE(Quiet());

    recorder->Shutdown();
    AdvanceSlices(1);
    ASSERT_TRUE(Next(m));
    EXPECT_EQ(m.header.length, 2 * 224);
    EXPECT_EQ(m.header.seq, 1);
    ASSERT_TRUE(Next(m));
    EXPECT_EQ(m.header.length, 0);
    EXPECT_EQ(m.header.seq, 2);
    EXPECT_EQ(m.payload.size(), 0u);
    ASSERT_TRUE(WaitForNotifications(1));
    EXPECT_EQ(Notifications()[0].code, RESOURCE_SHUTDOWN);
    EXPECT_EQ(recorder->state(), CMPStreamRecorder::st_stopped);
    Passes(2);
    EXPECT_TRUE(Quiet());
}

TEST_F(StreamNodesTest, APlayerKeepsTwoRequestsOutAndPlaysTheAnswersToTheEnd)
{
    CRefPtr<CMPStreamPlayer> player(new CMPStreamPlayer);
    CRefPtr<CaptureSinkNode> sink(new CaptureSinkNode({mk_linear_p, 0}));
    MPAttach(player->source(), &sink->sink());
    Message m;
    for (std::uint16_t seq = 0; seq < 2; ++seq) {
        ASSERT_TRUE(Next(m));
        EXPECT_EQ(m.header.id, player->streamId());
        EXPECT_EQ(m.header.length, 4096);
        EXPECT_EQ(m.header.seq, seq);
    }
    // No answers yet: silence, alternating prefetch and active, no end.
    Passes(3);
    for (const auto& p : sink->Packets())
        EXPECT_EQ(p.format.kind, mk_silence_p);
    EXPECT_NE(player->state(), CMPStreamPlayer::ps_completed);

    // Answers in the other order: placed by the parity of their seq.
    Answer(player->streamId(), 1, Ramp(2048, 2048));
    Answer(player->streamId(), 0, Ramp(0, 2048));
    const std::size_t before = sink->Packets().size();
    Passes(9);
    // The ninth packet spans the two answers and asks for exactly one more.
    ASSERT_TRUE(Next(m));
    EXPECT_EQ(m.header.seq, 2);
    EXPECT_TRUE(Quiet());
    Answer(player->streamId(), 2, {}); // the end of the audio
    Passes(10);
    ASSERT_TRUE(Next(m));
    EXPECT_EQ(m.header.seq, 3); // asked when the second answer was used up
    ASSERT_TRUE(Next(m));
    EXPECT_EQ(m.header.length, 0); // the player's end of stream
    EXPECT_EQ(m.header.seq, 4);
    EXPECT_EQ(player->state(), CMPStreamPlayer::ps_completed);

    std::vector<std::int16_t> audio;
    const auto packets = sink->Packets();
    for (std::size_t i = before; i < packets.size(); ++i) {
        if (packets[i].format.kind != mk_linear_p)
            continue;
        const std::size_t at = audio.size();
        audio.resize(at + packets[i].bytes.size() / 2);
        std::memcpy(&audio[at], packets[i].bytes.data(), packets[i].bytes.size());
    }
    ASSERT_GE(audio.size(), 4096u);
    EXPECT_EQ(std::vector<std::int16_t>(audio.begin(), audio.begin() + 4096), Ramp(0, 4096));
    // The packet with the end in it is completed with zeros.
    EXPECT_EQ(audio.size(), 18u * 240);
    EXPECT_EQ(audio.back(), 0);
    MPDetach(&sink->sink());
}

TEST_F(StreamNodesTest, AStoppedPlayerEndsItsStreamOnceAndBadAnswersAreHandled)
{
    CRefPtr<CMPStreamPlayer> player(new CMPStreamPlayer);
    CRefPtr<CaptureSinkNode> sink(new CaptureSinkNode({mk_linear_p, 0}));
    MPAttach(player->source(), &sink->sink());
    Message m;
    ASSERT_TRUE(Next(m));
    ASSERT_TRUE(Next(m));
    // An answer for no live stream is dropped; one that claims 200 bytes but carries 88 is
    // used as 44 samples.
    Answer(player->streamId() + 1000, 0, Ramp(7, 10));
    Answer(player->streamId(), 0, Ramp(0, 44), 200);
    Passes(2);
    const std::vector<std::int16_t> audio = AudioOf(*sink);
    ASSERT_GE(audio.size(), 240u);
    EXPECT_EQ(std::vector<std::int16_t>(audio.begin(), audio.begin() + 44), Ramp(0, 44));
    EXPECT_EQ(audio[44], 0);

    player->stop();
    player->stop();
    AdvanceSlices(1);
    bool sawEnd = false;
    while (!sawEnd && Next(m))
        sawEnd = m.header.length == 0;
    EXPECT_TRUE(sawEnd);
    EXPECT_EQ(player->state(), CMPStreamPlayer::ps_completed);
    Passes(2);
    EXPECT_TRUE(Quiet());
    MPDetach(&sink->sink());
}

// The other end sends a frame for a buffer the player has not played yet (a repeated or early
// seq of the same parity): the frame is dropped with an error, the one already there plays,
// and the media processor goes on.
TEST_F(StreamNodesTest, AFrameForABufferNotYetPlayedIsDroppedAndTheProcessorGoesOn)
{
    CRefPtr<CMPStreamPlayer> player(new CMPStreamPlayer);
    CRefPtr<CaptureSinkNode> sink(new CaptureSinkNode({mk_linear_p, 0}));
    MPAttach(player->source(), &sink->sink());
    Message m;
    ASSERT_TRUE(Next(m));
    ASSERT_TRUE(Next(m));
    for (const std::uint16_t seq : {0, 0, 2})
        Answer(player->streamId(), seq, Ramp(seq == 0 ? 0 : 1000, 44));
    Passes(2);
    const std::vector<std::int16_t> audio = AudioOf(*sink);
    ASSERT_GE(audio.size(), 240u);
    EXPECT_EQ(std::vector<std::int16_t>(audio.begin(), audio.begin() + 44), Ramp(0, 44));
    player->stop();
    AdvanceSlices(1);
    bool sawEnd = false;
    while (!sawEnd && Next(m))
        sawEnd = m.header.length == 0;
    EXPECT_TRUE(sawEnd);
    MPDetach(&sink->sink());
}

// A WAV file played by a player into a recorder comes back sample for sample behind the
// silence the player sends while it fetches its first answers.
TEST_F(StreamNodesTest, AWaveFilePlayedIntoARecorderComesBackSampleForSample)
{
    std::vector<std::int16_t> tone(8000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(1000 + 900 * std::sin(double(i) * 0.07)); // never 0
    Testing::TempDirectory dir;
    std::string error;
    ASSERT_TRUE(Platform::Media::WriteWave(dir.Path() / "speech.wav",
                                           Platform::Media::WaveAudio::FromLinear(tone, Platform::Media::WaveEncoding::Pcm16),
                                           error));
    Testing::RpStreamPeer provider(peer);
    ASSERT_TRUE(provider.Play(dir.Path() / "speech.wav", error)) << error;
    const std::vector<std::int16_t>& samples = provider.Samples();
    ASSERT_EQ(samples, tone);

    CRefPtr<CMPStreamPlayer> player(new CMPStreamPlayer);
    CRefPtr<CMPStreamRecorder> recorder(new CMPStreamRecorder);
    MPAttach(player->source(), recorder->sink());
    // The provider answers between passes: the first pass finds no answer yet.
    for (int pass = 0; pass < 60 && player->state() != CMPStreamPlayer::ps_completed; ++pass) {
        Passes(1);
        ASSERT_TRUE(provider.Serve());
    }
    ASSERT_EQ(player->state(), CMPStreamPlayer::ps_completed);
    EXPECT_TRUE(provider.Ended(player->streamId()));
    recorder->Shutdown();
    AdvanceSlices(1);
    for (int i = 0; i < 10 && !provider.Ended(recorder->streamId()); ++i) {
        ASSERT_TRUE(provider.Serve());
        if (!provider.Ended(recorder->streamId()))
            AdvanceSlices(1);
    }
    ASSERT_TRUE(provider.Ended(recorder->streamId()));
    const std::vector<std::int16_t> recorded = provider.Recorded(recorder->streamId());
    std::size_t lead = 0;
    while (lead < recorded.size() && recorded[lead] == 0)
        ++lead;
    EXPECT_GT(lead, 0u);
    ASSERT_GE(recorded.size(), lead + samples.size());
    EXPECT_EQ(std::vector<std::int16_t>(recorded.begin() + std::ptrdiff_t(lead), recorded.begin() + std::ptrdiff_t(lead + samples.size())),
              samples);
    MPDetach(recorder->sink());
}

} // namespace
