// Audio through the provider and real stream nodes over one media pipe: the client's speech,
// pushed through the low-level player, feeds a real player node, whose audio a real recorder
// node records back through the recorder resource into the low-level recorder's buffers. The
// media service's stand-in answers the allocations with the nodes' stream ids and relays the
// media pipe to the nodes' end; the test plays the service's part of the stops.
#include "Components/MediaServer/MediaProcessor/StreamNodes.h"
#include "Components/MediaServer/Provider/LowLevelObjects.h"
#include "Components/MediaServer/Provider/MediaServerProvider.h"
#include "Components/MediaServer/Provider/Requests.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Media/Wave.h"
#include "Testing/MediaProcessorFixture.h"
#include "Testing/MediaServiceStandIn.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <optional>

namespace {

using namespace VoxcoreBridge;
using Platform::ComPtr;
using Platform::HRESULT;
using Bytes = std::vector<std::uint8_t>;

// What comes back to the client: every buffer's cookie, bytes and status, in order.
class ClientSink final : public Platform::ComObject<ClientSink, Platform::ILowLevelPlayerEventNotification,
                                                    Platform::ILowLevelRecorderEventNotification> {
public:
    static constexpr bool aggregatable = false;
    struct Done {
        std::uint32_t cookie;
        std::uint32_t bytes;
        HRESULT status;
    };
    HRESULT OnBufferComplete(std::uint32_t cookie, HRESULT status) override { return Note(played_, {cookie, 0, status}); }
    HRESULT OnBufferComplete(std::uint32_t cookie, std::uint32_t bytes, HRESULT status) override
    {
        return Note(recorded_, {cookie, bytes, status});
    }
    HRESULT OnQueueEmpty() override { return Platform::S_OK; }

    std::vector<Done> Played()
    {
        std::lock_guard<std::mutex> g(lock_);
        return played_;
    }
    std::vector<Done> Recorded()
    {
        std::lock_guard<std::mutex> g(lock_);
        return recorded_;
    }

private:
    HRESULT Note(std::vector<Done>& list, Done done)
    {
        std::lock_guard<std::mutex> g(lock_);
        list.push_back(done);
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<Done> played_, recorded_;
};

struct Frame {
    utils::rp_stream_header header;
    std::size_t payload;
};

std::vector<Frame> Frames(const std::vector<Bytes>& messages, std::uint32_t id)
{
    std::vector<Frame> out;
    for (const Bytes& m : messages) {
        utils::rp_stream_header h;
        if (!utils::read_rp_stream_header(m.data(), m.size(), h) || h.id != id) continue;
        out.push_back({h, m.size() - utils::rp_stream_header::size});
    }
    return out;
}

class ProviderMediaEndToEndTest : public Testing::MediaProcessorFixture {
protected:
    static constexpr std::uint32_t kBufferBytes = 800;

    void SetUp() override
    {
        MediaProcessorFixture::SetUp();
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(MPMediaPipe::attach(pair[0]), 0);
        peer = pair[1];
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        service.emplace();
        ASSERT_TRUE(service->Ready());
        provider = MediaServerProvider::Make();
        ASSERT_EQ(provider->Load(nullptr, nullptr), Platform::S_OK);
        ASSERT_TRUE(service->WaitClient());
        ASSERT_TRUE(service->WaitMediaClient());
        service->RelayMedia(peer);

        std::string error;
        Platform::Media::WaveAudio audio;
        ASSERT_TRUE(Platform::Media::ReadWave(std::string(MEDIA_SPEECH_DIR) + "/speech-8k.wav", audio, error)) << error;
        speech = audio.Linear();
        ASSERT_GT(speech.size(), 8000u);
    }
    void TearDown() override
    {
        lowPlayer = nullptr;
        lowRecorder = nullptr;
        if (provider && recorder) recorder->StopRecording(); // a case that failed half-way
        if (provider) {
            EXPECT_TRUE(Drain());
            if (player) player->Release(); // the test's holds
            if (recorder) recorder->Release();
            // Ended only once their last release was processed, as their group would: the
            // media pipe's reader may still hold them a moment after their last message.
            EXPECT_TRUE(Testing::Eventually([&] {
                return (!player || player->Holds() == 0) && (!recorder || recorder->Holds() == 0);
            })) << "a reference was never released";
            EXPECT_TRUE(Drain() && Drain());
            if (player) player->Destroy();
            if (recorder) recorder->Destroy();
            EXPECT_EQ(provider->Unload(), Platform::S_OK);
        }
        provider = nullptr;
        service.reset();
        Platform::Fiber::Stop();
        MPMediaPipe::detach();
        AdvanceSlices(1);
        processor.stop();
        ::close(peer);
        MediaProcessorFixture::TearDown();
    }

    bool Drain()
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        if (!provider->GetClauseQueue()->call([done] { done->set_value(); })) return false;
        return ran.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

    // The provider's player and recorder, as a group makes them, bound to low-level objects
    // that started them; the service allocates the nodes' streams.
    void Start(CMPStreamPlayer& playerNode, CMPStreamRecorder& recorderNode)
    {
        service->Answer(kAllocatePlayer, 0, Testing::MediaServiceStandIn::StreamTag(kTagPlayer, playerNode.streamId()));
        service->Answer(kAllocateRecorder, 0, Testing::MediaServiceStandIn::StreamTag(kTagRecorder, recorderNode.streamId()));
        player = new PlayerResource();
        recorder = new RecorderResource();
        player->Bind(provider.Get(), nullptr, provider->GetClauseQueue(), provider->Events());
        recorder->Bind(provider.Get(), nullptr, provider->GetClauseQueue(), provider->Events());
        player->AddRef(); // the test's hold: no group unselects them
        recorder->AddRef();
        lowPlayer = LowLevelPlayer::Make();
        lowRecorder = LowLevelRecorder::Make();
        ASSERT_EQ(lowPlayer->Init(static_cast<KELvo::IStreamPlayer*>(player)), Platform::S_OK);
        ASSERT_EQ(lowPlayer->SetSink(static_cast<Platform::ILowLevelPlayerEventNotification*>(sink.Get())), Platform::S_OK);
        ASSERT_EQ(lowRecorder->Init(static_cast<KELvo::IStreamRecorder*>(recorder)), Platform::S_OK);
        ASSERT_EQ(lowRecorder->SetSink(static_cast<Platform::ILowLevelRecorderEventNotification*>(sink.Get())),
                  Platform::S_OK);
        ASSERT_TRUE(Drain()); // both streams are registered with the media pipe
        playerId = playerNode.streamId();
        recorderId = recorderNode.streamId();
    }
    // The client's speech in buffers of kBufferBytes, then its end mark (when asked).
    void PushSpeech(bool end = true)
    {
        const auto* bytes = reinterpret_cast<std::uint8_t*>(speech.data());
        const std::size_t total = speech.size() * 2;
        std::uint32_t cookie = 1;
        for (std::size_t at = 0; at < total; at += kBufferBytes, ++cookie)
            ASSERT_EQ(lowPlayer->Push(static_cast<std::uint32_t>(std::min<std::size_t>(kBufferBytes, total - at)),
                                      const_cast<std::uint8_t*>(bytes + at), cookie),
                      Platform::S_OK);
        if (end) ASSERT_EQ(lowPlayer->Push(0, nullptr, 0), Platform::S_OK);
    }
    std::size_t SpeechBuffers() const { return (speech.size() * 2 + kBufferBytes - 1) / kBufferBytes; }
    // Buffers for the recorder; their cookies count from 1000.
    void GiveRecorderBuffers(std::size_t count)
    {
        recordBuffers.assign(count, Bytes(kBufferBytes, 0));
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(lowRecorder->Push(kBufferBytes, recordBuffers[i].data(), static_cast<std::uint32_t>(1000 + i)),
                      Platform::S_OK);
    }
    // One pass of the processor, then every request of the player node answered by the
    // provider before the next (once nothing the node wrote is left unread).
    void Pass()
    {
        AdvanceSlices(2);
        ASSERT_TRUE(Testing::Eventually([&] {
            if (service->MediaPending()) return false;
            std::size_t requests = 0;
            for (const Frame& f : Frames(service->MediaSent(), playerId))
                if (f.payload == 0 && f.header.length != 0) ++requests;
            return Frames(service->MediaReceived(), playerId).size() >= requests;
        }));
    }
    bool Ended(std::uint32_t id)
    {
        for (const Frame& f : Frames(service->MediaSent(), id))
            if (f.payload == 0 && f.header.length == 0) return true;
        return false;
    }
    // The samples of the recorder node's frames the relay carried.
    std::size_t RecordedBytes()
    {
        std::size_t total = 0;
        for (const Frame& f : Frames(service->MediaSent(), recorderId)) total += f.payload;
        return total;
    }
    // Waits until the service was asked `opcode` for the tag type (after `from` messages).
    bool Asked(std::uint32_t opcode, std::uint32_t type)
    {
        return Testing::Eventually([&] {
            for (const auto& m : service->Received())
                if (m.header.opcode == opcode && m.header.tag.type == type) return true;
            return false;
        });
    }

    int peer = -1;
    Testing::TempStateRoot root;
    std::optional<Testing::MediaServiceStandIn> service;
    ComPtr<MediaServerProvider> provider;
    ComPtr<ClientSink> sink = ClientSink::Make();
    PlayerResource* player = nullptr; // the group's part: the test destroys them
    RecorderResource* recorder = nullptr;
    ComPtr<LowLevelPlayer> lowPlayer;
    ComPtr<LowLevelRecorder> lowRecorder;
    std::vector<std::int16_t> speech;
    std::vector<Bytes> recordBuffers;
    std::uint32_t playerId = 0, recorderId = 0;
};

// The speech comes back sample for sample behind the silence the player node plays while it
// fetches its first answers; every buffer comes back to the client.
TEST_F(ProviderMediaEndToEndTest, SpeechCrossesBothNodesAndComesBackSampleForSample)
{
    CRefPtr<CMPStreamPlayer> playerNode(new CMPStreamPlayer);
    CRefPtr<CMPStreamRecorder> recorderNode(new CMPStreamRecorder);
    Start(*playerNode, *recorderNode);
    const std::size_t recordCount = (speech.size() * 2 + 40000) / kBufferBytes;
    GiveRecorderBuffers(recordCount);
    // The node's first passes come before the client's speech: it plays silence meanwhile.
    MPAttach(playerNode->source(), recorderNode->sink());
    AdvanceSlices(4);
    PushSpeech();
    for (int pass = 0; pass < 2000 && playerNode->state() != CMPStreamPlayer::ps_completed; ++pass) Pass();
    ASSERT_EQ(playerNode->state(), CMPStreamPlayer::ps_completed);
    // The player's end of stream reached the provider, and the client has every buffer back
    // with the end mark last.
    ASSERT_TRUE(Testing::Eventually([&] { return Ended(playerId) && !sink->Played().empty() && sink->Played().back().cookie == 0; }));
    const auto played = sink->Played();
    EXPECT_EQ(played.size(), SpeechBuffers() + 1);
    for (const auto& p : played) EXPECT_EQ(p.status, Platform::S_OK) << p.cookie;

    // The service ends the recording: the recorder node's last frames and its end of stream
    // reach the recorder resource.
    recorderNode->Shutdown();
    ASSERT_TRUE(Testing::Eventually([&] {
        AdvanceSlices(1);
        return Ended(recorderId);
    }));
    const std::size_t total = RecordedBytes();
    ASSERT_GE(total, speech.size() * 2);
    ASSERT_LT(total, recordCount * kBufferBytes);
    const std::size_t full = total / kBufferBytes;
    ASSERT_TRUE(Testing::Eventually([&] { return sink->Recorded().size() >= full; }));
    ASSERT_EQ(lowRecorder->Stop(), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return sink->Recorded().size() == recordCount; }));

    std::vector<std::int16_t> recorded;
    for (const auto& r : sink->Recorded()) {
        const Bytes& buffer = recordBuffers[r.cookie - 1000];
        const std::size_t at = recorded.size();
        recorded.resize(at + r.bytes / 2);
        std::memcpy(recorded.data() + at, buffer.data(), r.bytes / 2 * 2);
    }
    EXPECT_EQ(recorded.size() * 2, total);
    std::size_t lead = 0;
    while (lead < recorded.size() && recorded[lead] == 0) ++lead;
    EXPECT_GT(lead, 0u); // the prefetch silence
    ASSERT_GE(recorded.size(), lead + speech.size());
    EXPECT_TRUE(std::equal(speech.begin(), speech.end(), recorded.begin() + static_cast<std::ptrdiff_t>(lead)));
    MPDetach(recorderNode->sink());
}

// A client's stop on either side ends that side's stream: the player's stop request makes the
// service stop its node, whose end of stream gives the client its buffers back; the recorder
// given back makes the service shut its node, which ends its stream.
TEST_F(ProviderMediaEndToEndTest, StoppingEitherSideEndsItsStreamWithItsEndOfStream)
{
    CRefPtr<CMPStreamPlayer> playerNode(new CMPStreamPlayer);
    CRefPtr<CMPStreamRecorder> recorderNode(new CMPStreamRecorder);
    Start(*playerNode, *recorderNode);
    // More buffers than the passes and the waits below can fill, so the stop finds some empty.
    constexpr std::size_t kRecordBuffers = 200;
    GiveRecorderBuffers(kRecordBuffers);
    PushSpeech(false); // no end: the playback is stopped
    MPAttach(playerNode->source(), recorderNode->sink());
    for (int pass = 0; pass < 20; ++pass) Pass();

    ASSERT_EQ(lowPlayer->Stop(), Platform::S_OK);
    ASSERT_TRUE(Asked(kPlayerStop, kTagPlayer));
    playerNode->stop(); // as the service does on that request
    ASSERT_TRUE(Testing::Eventually([&] {
        AdvanceSlices(1);
        return Ended(playerId);
    }));
    ASSERT_TRUE(Testing::Eventually([&] { return sink->Played().size() == SpeechBuffers(); }));
    bool stopped = false;
    for (const auto& p : sink->Played()) stopped = stopped || p.status == kBufferStopped;
    EXPECT_TRUE(stopped); // the speech was not played to its end

    ASSERT_EQ(lowRecorder->Stop(), Platform::S_OK);
    ASSERT_TRUE(Asked(kReleaseRecorder, kTagAllocator));
    recorderNode->Shutdown(); // the service's end of the released recorder
    ASSERT_TRUE(Testing::Eventually([&] {
        AdvanceSlices(1);
        return Ended(recorderId);
    }));
    ASSERT_TRUE(Testing::Eventually([&] { return sink->Recorded().size() == kRecordBuffers; }));
    EXPECT_EQ(sink->Recorded().back().status, kBufferStopped);
    MPDetach(recorderNode->sink());
}

} // namespace
