// The stream player and recorder against the media service's stand-in: the player answers
// the service's requests only with whole blocks (except at the end of the audio), the
// recorder fills the client's buffers in order, and every buffer a client gave comes back to
// it once: played, filled, stopped or refused.
#include "Components/MediaServer/Provider/LowLevelObjects.h"
#include "Components/MediaServer/Provider/MediaServerProvider.h"
#include "Components/MediaServer/Provider/Requests.h"
#include "Components/MediaServer/Provider/StreamResources.h"
#include "Components/MediaServer/utils/rp_stream.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/MediaServiceStandIn.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>

namespace {

using Platform::ComPtr;
using Platform::HRESULT;
using namespace VoxcoreBridge;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

constexpr Tag kPlayerTag{0xFFFFFFFFu, 0xFFFFFFFFu, 18, 7};
constexpr Tag kRecorderTag{0xFFFFFFFFu, 0xFFFFFFFFu, 17, 8};

Bytes TagBytes(const Tag& tag)
{
    Bytes b(sizeof tag);
    std::memcpy(b.data(), &tag, sizeof tag);
    return b;
}

std::string Status(HRESULT hr)
{
    if (hr == Platform::S_OK) return "played";
    if (hr == kBufferStopped) return "stopped";
    if (hr == Platform::E_UNEXPECTED) return "refused";
    return "other";
}

// The client's side: buffers as they come back ("7 played", "3 2192 stopped"), and how often
// the player ran dry.
class ClientSink final : public Platform::ComObject<ClientSink, Platform::ILowLevelPlayerEventNotification,
                                                    Platform::ILowLevelRecorderEventNotification> {
public:
    static constexpr bool aggregatable = false;
    HRESULT OnBufferComplete(std::uint32_t cookie, HRESULT status) override
    {
        Note(std::to_string(cookie) + " " + Status(status));
        return Platform::S_OK;
    }
    HRESULT OnBufferComplete(std::uint32_t cookie, std::uint32_t bytes, HRESULT status) override
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(lock_);
            hook.swap(onFilled_);
        }
        if (hook) hook();
        Note(std::to_string(cookie) + " " + std::to_string(bytes) + " " + Status(status));
        return Platform::S_OK;
    }
    HRESULT OnQueueEmpty() override
    {
        ++starved;
        return Platform::S_OK;
    }
    Texts Take()
    {
        std::lock_guard<std::mutex> g(lock_);
        Texts out;
        out.swap(events_);
        return out;
    }
    bool WaitFor(int n) { return count_.WaitFor(n); }
    std::atomic<int> starved{0};
    // Runs once, in the next report of a recorder's buffer, before it is noted.
    void OnNextFilled(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> g(lock_);
        onFilled_ = std::move(hook);
    }

private:
    void Note(std::string text)
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            events_.push_back(std::move(text));
        }
        count_.Add();
    }
    std::mutex lock_;
    Texts events_;
    Testing::Counter count_;
    std::function<void()> onFilled_;
};

Bytes RpMessage(std::uint32_t id, std::uint16_t length, std::uint16_t seq, std::size_t payload)
{
    Bytes m(utils::rp_stream_header::size + payload, 0x55);
    utils::rp_stream_header h;
    h.id = id;
    h.length = length;
    h.seq = seq;
    utils::write_rp_stream_header(h, m.data());
    return m;
}

class ProviderStreamResourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        service.emplace();
        ASSERT_TRUE(service->Ready());
        service->Answer(kAllocatePlayer, 0, TagBytes(kPlayerTag));
        service->Answer(kAllocateRecorder, 0, TagBytes(kRecorderTag));
        provider = MediaServerProvider::Make();
        std::int32_t flags = 0;
        ASSERT_EQ(provider->Load(nullptr, &flags), Platform::S_OK);
        ASSERT_TRUE(service->WaitClient());
        ASSERT_TRUE(service->WaitMediaClient());
    }
    void TearDown() override
    {
        EXPECT_TRUE(Drain());
        EXPECT_EQ(provider->Unload(), Platform::S_OK);
        provider = nullptr;
        service.reset();
        Platform::Fiber::Stop();
    }
    // Also runs what the clauses that were running posted.
    bool Settle() { return Drain() && Drain(); }
    bool Drain()
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        if (!provider->GetClauseQueue()->call([done] { done->set_value(); })) return false;
        return ran.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    // Ends a resource as its group does: once its last release was processed, and not
    // before. The media pipe's reader may still hold it for a moment after handing it the
    // service's last message of its stream, while the queue has already run what that
    // message posted.
    void End(DynamicResourceBase* resource)
    {
        ASSERT_TRUE(Testing::Eventually([&] { return resource->Holds() == 0; })) << "a reference was never released";
        ASSERT_TRUE(Settle());
        resource->Destroy();
    }
    template <class T>
    T* Make()
    {
        T* made = new T();
        made->Bind(provider.Get(), nullptr, provider->GetClauseQueue(), provider->Events());
        made->SetSink(static_cast<Platform::ILowLevelPlayerEventNotification*>(sink.Get()));
        return made;
    }
    // The requests the service received from `from` on, as "opcode/type".
    Texts Sent(std::size_t from)
    {
        Texts out;
        const auto received = service->Received();
        for (std::size_t i = from; i < received.size(); ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "%X/%u", received[i].header.opcode, received[i].header.tag.type);
            out.push_back(text);
        }
        return out;
    }
    // The answers the player wrote: "seq length".
    Texts Answers()
    {
        Texts out;
        for (const Bytes& m : service->MediaReceived()) {
            utils::rp_stream_header h;
            if (!utils::read_rp_stream_header(m.data(), m.size(), h)) continue;
            out.push_back(std::to_string(h.seq) + " " + std::to_string(h.length) +
                          (m.size() == utils::rp_stream_header::size + h.length ? "" : " (size differs)"));
        }
        return out;
    }

    Testing::TempStateRoot root;
    std::optional<Testing::MediaServiceStandIn> service;
    ComPtr<MediaServerProvider> provider;
    ComPtr<ClientSink> sink = ClientSink::Make();
};

TEST_F(ProviderStreamResourcesTest, PlayerAnswersWholeBlocksAndEndsWithTheAudio)
{
    PlayerResource* player = Make<PlayerResource>();
    ComPtr<KELvo::IStreamPlayer> client(player);
    std::uint8_t early[4] = {};
    EXPECT_EQ(player->Submit(4, early, 9), Platform::E_UNEXPECTED); // not playing: back at once
    EXPECT_EQ(sink->Take(), Texts{"9 refused"});
    EXPECT_EQ(client->StartPlayback(), Platform::S_OK);
    EXPECT_EQ(client->StartPlayback(), Platform::S_FALSE);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(0), Texts{"30002/24"});

    // A request finding no audio: the client hears the player ran dry.
    service->SendMedia(RpMessage(7, 4096, 1, 0));
    ASSERT_TRUE(Testing::Eventually([&] { return sink->starved.load() == 1; }));
    std::vector<Bytes> buffers;
    for (int i = 0; i < 5; ++i) buffers.emplace_back(1000, static_cast<std::uint8_t>(i + 1));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(player->Submit(1000, buffers[i].data(), i + 1), Platform::S_OK);
    ASSERT_TRUE(service->WaitMedia(1));
    // Buffers 1 to 4 went whole into the first answer, 96 bytes of the fifth with them.
    EXPECT_EQ(sink->Take(), (Texts{"1 played", "2 played", "3 played", "4 played"}));
    const Bytes first = service->MediaReceived()[0];
    ASSERT_EQ(first.size(), 12u + 4096);
    EXPECT_EQ(first[12 + 999], 1);
    EXPECT_EQ(first[12 + 1000], 2);
    EXPECT_EQ(first[12 + 4000], 5);

    // The end of the audio: the next answer carries the rest, any later one nothing.
    EXPECT_EQ(player->Submit(0, nullptr, 0), Platform::S_OK);
    service->SendMedia(RpMessage(7, 4096, 2, 0));
    service->SendMedia(RpMessage(7, 4096, 3, 0));
    ASSERT_TRUE(service->WaitMedia(3));
    EXPECT_EQ(Answers(), (Texts{"1 4096", "2 904", "3 0"}));
    EXPECT_EQ(sink->Take(), Texts{"5 played"});
    service->SendMedia(RpMessage(7, 0, 4, 0)); // the service's end of the stream
    ASSERT_TRUE(service->WaitReceived(2));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(sink->Take(), Texts{"0 played"});
    EXPECT_EQ(Sent(1), Texts{"30003/24"});
    EXPECT_EQ(player->CurrentState(), PlayerResource::kIdle);
    client.Reset();
    End(player);
}

TEST_F(ProviderStreamResourcesTest, AStoppedPlayerGivesItsBuffersBackAndSendsWhatItsAnswersHold)
{
    PlayerResource* player = Make<PlayerResource>();
    ComPtr<KELvo::IStreamPlayer> client(player);
    std::vector<Bytes> buffers(4, Bytes(1000, 7));

    // Two buffers queued, no request: the stop reaches the service, its end of the stream
    // brings them back.
    EXPECT_EQ(client->StartPlayback(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(player->Submit(1000, buffers[0].data(), 11), Platform::S_OK);
    EXPECT_EQ(player->Submit(1000, buffers[1].data(), 12), Platform::S_OK);
    EXPECT_EQ(client->StopPlayback(), Platform::S_OK);
    ASSERT_TRUE(service->WaitReceived(2));
    EXPECT_EQ(Sent(0), (Texts{"30002/24", "F0001/18"}));
    service->SendMedia(RpMessage(7, 0, 0, 0));
    ASSERT_TRUE(service->WaitReceived(3));
    ASSERT_TRUE(Drain()); // idle once the release was answered
    EXPECT_EQ(sink->Take(), (Texts{"11 stopped", "12 stopped"}));

    // An answer holding 1,000 bytes when the stopped player finishes goes out with them.
    EXPECT_EQ(client->StartPlayback(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    service->SendMedia(RpMessage(7, 4096, 5, 0));
    ASSERT_TRUE(Testing::Eventually([&] { return sink->starved.load() >= 1; }));
    EXPECT_EQ(player->Submit(1000, buffers[2].data(), 13), Platform::S_OK);
    EXPECT_EQ(client->StopPlayback(), Platform::S_OK);
    ASSERT_TRUE(service->WaitReceived(5));
    service->SendMedia(RpMessage(7, 0, 0, 0));
    ASSERT_TRUE(service->WaitMedia(1));
    EXPECT_EQ(Answers(), Texts{"5 1000"});
    ASSERT_TRUE(service->WaitReceived(6));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(3), (Texts{"30002/24", "F0001/18", "30003/24"}));

    // Ended by the service while playing: the queued buffer still comes back.
    EXPECT_EQ(client->StartPlayback(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(player->Submit(1000, buffers[3].data(), 14), Platform::S_OK);
    service->SendMedia(RpMessage(7, 0, 0, 0));
    ASSERT_TRUE(service->WaitReceived(8));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(sink->Take(), (Texts{"13 played", "14 stopped"}));
    EXPECT_EQ(player->CurrentState(), PlayerResource::kIdle);

    // No player to be had: what was queued meanwhile comes back refused, and it may start again.
    service->Hold(kAllocatePlayer);
    EXPECT_EQ(client->StartPlayback(), Platform::S_OK);
    ASSERT_TRUE(service->WaitReceived(9));
    EXPECT_EQ(player->Submit(1000, buffers[0].data(), 15), Platform::S_OK);
    service->Reply(service->Received()[8].header, static_cast<std::uint32_t>(Platform::E_FAIL));
    ASSERT_TRUE(sink->WaitFor(5));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(sink->Take(), Texts{"15 refused"});
    EXPECT_EQ(player->CurrentState(), PlayerResource::kIdle);
    client.Reset();
    End(player);
}

TEST_F(ProviderStreamResourcesTest, RecorderFillsBuffersInOrderAndAStopReturnsThePartlyFilledOne)
{
    RecorderResource* recorder = Make<RecorderResource>();
    ComPtr<KELvo::IStreamRecorder> client(recorder);
    std::vector<Bytes> buffers(3, Bytes(3000, 0));
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(recorder->Submit(3000, buffers[i].data(), i + 1), Platform::S_OK);
    EXPECT_EQ(client->StartRecording(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    service->SendMedia(RpMessage(8, 8192, 1, 8192));
    ASSERT_TRUE(sink->WaitFor(2));
    EXPECT_EQ(sink->Take(), (Texts{"1 3000 played", "2 3000 played"}));
    EXPECT_EQ(client->StopRecording(), Platform::S_OK);
    ASSERT_TRUE(sink->WaitFor(3));
    EXPECT_EQ(sink->Take(), Texts{"3 2192 stopped"});
    EXPECT_EQ(buffers[2][2191], 0x55);
    EXPECT_EQ(buffers[2][2192], 0);
    EXPECT_EQ(client->StopRecording(), Platform::S_FALSE);
    EXPECT_EQ(recorder->Submit(3000, buffers[0].data(), 4), Platform::E_UNEXPECTED);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(0), (Texts{"30000/24", "30001/24"}));

    // Started again; a frame is read by the length in its header, its trailing bytes are not audio.
    Bytes exact(808, 0), next(100, 0);
    EXPECT_EQ(client->StartRecording(), Platform::S_OK);
    EXPECT_EQ(recorder->Submit(808, exact.data(), 5), Platform::S_OK);
    EXPECT_EQ(recorder->Submit(100, next.data(), 6), Platform::S_OK);
    ASSERT_TRUE(Drain());
    Bytes frame = RpMessage(8, 808, 2, 808 + 12);
    std::fill(frame.end() - 12, frame.end(), 0xAA);
    service->SendMedia(frame);
    ASSERT_TRUE(sink->WaitFor(4));
    EXPECT_EQ(client->StopRecording(), Platform::S_OK);
    ASSERT_TRUE(sink->WaitFor(5));
    EXPECT_EQ(sink->Take(), (Texts{"5 808 played", "6 0 stopped"}));
    EXPECT_EQ(next[0], 0);

    // No recorder to be had: stopped, and the buffer queued meanwhile comes back.
    service->Hold(kAllocateRecorder);
    EXPECT_EQ(client->StartRecording(), Platform::S_OK);
    ASSERT_TRUE(service->WaitReceived(5));
    EXPECT_EQ(recorder->Submit(3000, buffers[0].data(), 7), Platform::S_OK);
    service->Reply(service->Received()[4].header, static_cast<std::uint32_t>(Platform::E_FAIL));
    ASSERT_TRUE(sink->WaitFor(6));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(recorder->CurrentState(), RecorderResource::kStopped);
    EXPECT_EQ(sink->Take(), Texts{"7 0 refused"});
    client.Reset();
    End(recorder);
}

TEST_F(ProviderStreamResourcesTest, APlayerWhoseStreamTheServiceNeverEndedIsLetGoOfAtUnload)
{
    // The call ends just after the player has sent the end of its audio: its client lets go,
    // and the service's end of the stream never comes. The stream's registration holds the
    // player until the provider unloads, and no longer (it holds its pool and provider too,
    // and through them the server process).
    PlayerResource* player = Make<PlayerResource>();
    ComPtr<KELvo::IStreamPlayer> client(player);
    EXPECT_EQ(client->StartPlayback(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(player->Submit(0, nullptr, 0), Platform::S_OK);
    service->SendMedia(RpMessage(7, 4096, 1, 0));
    ASSERT_TRUE(service->WaitMedia(1));
    EXPECT_EQ(Answers(), Texts{"1 0"});
    EXPECT_EQ(client->StopPlayback(), Platform::S_OK); // the audio has ended: nothing to stop
    client.Reset();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(player->CurrentState(), PlayerResource::kEndSubmitted);
    EXPECT_NE(player->Holds(), 0) << "the running stream holds its player";
    EXPECT_EQ(provider->Unload(), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return player->Holds() == 0; })) << "still held after the Unload";
    player->Destroy();
    // Loaded again for the fixture's end.
    std::int32_t flags = 0;
    ASSERT_EQ(provider->Load(nullptr, &flags), Platform::S_OK);
    ASSERT_TRUE(service->WaitMediaClient());
}

TEST_F(ProviderStreamResourcesTest, AStoppedRecorderStaysHeldUntilTheReaderLeavesIt)
{
    // The media pipe's reader hands a frame to the recorder and is still in it (here: in the
    // client's sink) when the recorder stops and the client lets go: the reader's reference
    // keeps the recorder, which is let go of only once the reader has left it.
    RecorderResource* recorder = Make<RecorderResource>();
    ComPtr<KELvo::IStreamRecorder> client(recorder);
    Testing::Gate entered, leave;
    sink->OnNextFilled([&] {
        entered.Open();
        leave.Wait();
    });
    Bytes filled(100, 0), waiting(100, 0);
    EXPECT_EQ(recorder->Submit(100, filled.data(), 1), Platform::S_OK);
    EXPECT_EQ(recorder->Submit(100, waiting.data(), 2), Platform::S_OK);
    EXPECT_EQ(client->StartRecording(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    service->SendMedia(RpMessage(8, 100, 1, 100));
    ASSERT_TRUE(entered.Wait());
    EXPECT_EQ(client->StopRecording(), Platform::S_OK);
    ASSERT_TRUE(service->WaitReceived(2));
    client.Reset();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Sent(0), (Texts{"30000/24", "30001/24"}));
    EXPECT_NE(recorder->Holds(), 0) << "let go of while the reader is still in it";
    leave.Open();
    ASSERT_TRUE(sink->WaitFor(2));
    EXPECT_EQ(sink->Take(), (Texts{"2 0 stopped", "1 100 played"}));
    End(recorder);
}

// The client's way in: the low-level objects bind to their resource, start it, take the
// client's sink and buffers, and stop it; their format is the resources' one.
TEST_F(ProviderStreamResourcesTest, LowLevelObjectsBindStartFeedAndStopTheirResource)
{
    PlayerResource* player = Make<PlayerResource>();
    RecorderResource* recorder = Make<RecorderResource>();
    ComPtr<Platform::IStreamFilterInfo> access;
    ASSERT_EQ(static_cast<KELvo::IStreamPlayer*>(player)->QueryInterface(Platform::IID_IStreamFilterInfo, access.PutVoid()),
              Platform::S_OK);
    Platform::GUID filter{};
    EXPECT_EQ(access->get_FilterCLSID(&filter), Platform::S_OK);
    EXPECT_EQ(filter, CLSID_LowLevelPlayer);
    access = nullptr;
    EXPECT_EQ(recorder->get_FilterCLSID(&filter), Platform::S_OK);
    EXPECT_EQ(filter, CLSID_LowLevelRecorder);

    ComPtr<LowLevelPlayer> low = LowLevelPlayer::Make();
    std::uint8_t audio[100] = {};
    EXPECT_EQ(low->Push(100, audio, 1), Platform::E_UNEXPECTED); // not bound yet
    EXPECT_EQ(low->SetSink(static_cast<Platform::ILowLevelPlayerEventNotification*>(sink.Get())), Platform::E_UNEXPECTED);
    Platform::AM_MEDIA_TYPE type{};
    ASSERT_EQ(low->GetFormat(nullptr, &type), Platform::S_OK);
    EXPECT_EQ(type.cbFormat, 18u);
    EXPECT_EQ(low->SetFormat(&type), Platform::S_OK);
    reinterpret_cast<Platform::WAVEFORMATEX*>(type.pbFormat)->nSamplesPerSec = 16000;
    EXPECT_EQ(low->SetFormat(&type), Platform::E_INVALIDARG);
    Platform::FreeMediaType(type);
    int reserved = 0;
    EXPECT_EQ(low->GetFormat(&reserved, &type), Platform::E_INVALIDARG);

    // A recorder is no player; the player binds and starts.
    EXPECT_EQ(low->Init(static_cast<KELvo::IStreamRecorder*>(recorder)), Platform::E_NOINTERFACE);
    EXPECT_EQ(low->Init(static_cast<KELvo::IStreamPlayer*>(player)), Platform::S_OK);
    EXPECT_EQ(low->SetSink(static_cast<Platform::ILowLevelPlayerEventNotification*>(sink.Get())), Platform::S_OK);
    ASSERT_TRUE(Drain());
    service->SendMedia(RpMessage(7, 100, 1, 0));
    ASSERT_TRUE(Testing::Eventually([&] { return sink->starved.load() == 1; }));
    EXPECT_EQ(low->Push(100, audio, 1), Platform::S_OK);
    ASSERT_TRUE(service->WaitMedia(1));
    EXPECT_EQ(Answers(), Texts{"1 100"});
    EXPECT_EQ(low->Stop(), Platform::S_OK);
    ASSERT_TRUE(service->WaitReceived(2));
    EXPECT_EQ(Sent(0), (Texts{"30002/24", "F0001/18"}));
    service->SendMedia(RpMessage(7, 0, 0, 0));
    ASSERT_TRUE(service->WaitReceived(3));
    EXPECT_EQ(sink->Take(), Texts{"1 played"});

    ComPtr<LowLevelRecorder> lowRecorder = LowLevelRecorder::Make();
    EXPECT_EQ(lowRecorder->Init(static_cast<KELvo::IStreamRecorder*>(recorder)), Platform::S_OK);
    EXPECT_EQ(lowRecorder->SetSink(static_cast<Platform::ILowLevelPlayerEventNotification*>(sink.Get())), Platform::S_OK);
    EXPECT_EQ(lowRecorder->Push(100, audio, 2), Platform::S_OK);
    EXPECT_EQ(lowRecorder->Stop(), Platform::S_OK);
    ASSERT_TRUE(sink->WaitFor(2));
    EXPECT_EQ(sink->Take(), Texts{"2 0 stopped"});

    low = nullptr;
    lowRecorder = nullptr;
    End(player);
    End(recorder);
}

} // namespace
