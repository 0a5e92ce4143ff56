// The signal detector and generator against the media service's stand-in: what they ask of
// the service, in order, and the events their clients receive.
#include "Components/MediaServer/Provider/EventDispatch.h"
#include "Components/MediaServer/Provider/Requests.h"
#include "Components/MediaServer/Provider/SignalResources.h"
#include "Components/MediaServer/Provider/Trace.h"
#include "Components/MediaServer/utils/log.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/MediaServiceStandIn.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>

namespace {

using namespace KELvo;
using Platform::ComPtr;
using Platform::HRESULT;
using namespace VoxcoreBridge;
using Bytes = std::vector<std::uint8_t>;

constexpr Tag kDetector{0xFFFFFFFFu, 0xFFFFFFFFu, 19, 5};
constexpr Tag kGenerator{0xFFFFFFFFu, 0xFFFFFFFFu, 20, 6};

Bytes TagBytes(const Tag& tag)
{
    Bytes b(sizeof tag);
    std::memcpy(b.data(), &tag, sizeof tag);
    return b;
}

class NoHook final : public CallChannelHook {
public:
    void OnSipControllerEvent(const CommandPipeHeader&, const std::uint8_t*) override {}
};

// Events as text: "digit # 2", "complete 1 9".
class TextSink final : public Platform::ComObject<TextSink, IResourceEventNotification> {
public:
    static constexpr bool aggregatable = false;
    HRESULT RemoteOnEvent(IResourceGroup*, Platform::ULONG, IResourceInfo*, Platform::ULONG,
                          const Platform::Variant* record) override
    {
        std::string text;
        const void* data = record->RecordData();
        if (record->RecordInfo() && data) {
            Platform::GUID type{};
            record->RecordInfo()->GetGuid(&type);
            if (type == ResourceRecordType<SignalDetectorToneDetectedEvent>::id) {
                auto* e = static_cast<const SignalDetectorToneDetectedEvent*>(data);
                text = std::string("digit ") + static_cast<char>(e->btDigit) + " " + std::to_string(e->Mode);
            } else if (type == ResourceRecordType<SignalGeneratorCompleteEvent>::id) {
                auto* e = static_cast<const SignalGeneratorCompleteEvent*>(data);
                text = "complete " + std::to_string(e->Reason) + " " + std::to_string(e->ulCookie);
            }
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            events_.push_back(text);
        }
        count_.Add();
        return Platform::S_OK;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    bool WaitFor(int n) { return count_.WaitFor(n); }

private:
    std::mutex lock_;
    std::vector<std::string> events_;
    Testing::Counter count_;
};

class ProviderSignalResourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterResourceRecordTypes();
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        service.emplace();
        ASSERT_TRUE(service->Ready());
        queue = utils::ref<ClauseQueue>(new ClauseQueue());
        ASSERT_EQ(queue->start(), Platform::S_OK);
        events = utils::ref<EventDispatch>(new EventDispatch(queue, &hook));
        ASSERT_EQ(CommandPipeClient::Instance().Connect(events.get()), Platform::S_OK);
        ASSERT_TRUE(service->WaitClient());
        service->Answer(kAllocateDetector, 0, TagBytes(kDetector));
        service->Answer(kAllocateGenerator, 0, TagBytes(kGenerator));
        for (std::uint32_t opcode : {std::uint32_t{kReleaseDetector}, std::uint32_t{kReleaseGenerator}, 0xF0001u, 0xF0002u, 0xF0003u})
            service->Answer(opcode, 0);
    }
    void TearDown() override
    {
        ASSERT_TRUE(Drain());
        CommandPipeClient::Instance().Close();
        EXPECT_TRUE(CommandPipeClient::Instance().WaitReaderEnded(10000));
        queue->stop(true);
        events = nullptr;
        queue = nullptr;
        service.reset();
        Platform::Fiber::Stop();
    }
    // Also runs what the clauses that were running posted (a hold dropped at the end of one).
    bool Settle() { return Drain() && Drain(); }
    bool Drain()
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        if (!queue->call([done] { done->set_value(); })) return false;
        return ran.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    template <class T>
    T* Make()
    {
        T* made = new T();
        made->Bind(nullptr, nullptr, queue, events);
        made->SetEventSink(sink.Get(), 1);
        return made;
    }
    // What the service received: "opcode/type param size", from message `from` on.
    std::vector<std::string> Sent(std::size_t from = 0)
    {
        std::vector<std::string> out;
        const auto received = service->Received();
        for (std::size_t i = from; i < received.size(); ++i) {
            const auto& h = received[i].header;
            char text[64];
            std::snprintf(text, sizeof text, "%X/%u %u %u", h.opcode, h.tag.type, h.param, h.size);
            out.push_back(text);
        }
        return out;
    }

    Testing::TempStateRoot root;
    NoHook hook;
    std::optional<Testing::MediaServiceStandIn> service;
    utils::ref<ClauseQueue> queue;
    utils::ref<EventDispatch> events;
    ComPtr<TextSink> sink = TextSink::Make();
};

TEST_F(ProviderSignalResourcesTest, TheDetectorAllocatesOnceReportsDigitsAndLetsGoAtModeZero)
{
    DetectorResource* detector = Make<DetectorResource>();
    ComPtr<ISignalDetector> client(detector);
    EXPECT_EQ(client->MonitorDigits(1), Platform::S_OK); // pulse: ignored
    ASSERT_TRUE(Drain());
    EXPECT_EQ(detector->Mode(), 0u);
    EXPECT_EQ(client->MonitorDigits(2), Platform::S_OK);
    EXPECT_EQ(client->MonitorDigits(6), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(detector->Mode(), 6u);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"30004/24 0 0"})); // one allocation

    service->Event(kDetector, 0xF0001, 0x23);
    service->Event(kDetector, 0xF0001, '5');
    ASSERT_TRUE(sink->WaitFor(2));
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"digit # 2", "digit 5 2"}));

    EXPECT_EQ(client->MonitorDigits(0), Platform::S_OK);
    ASSERT_TRUE(service->WaitReceived(2));
    EXPECT_EQ(Sent(1), (std::vector<std::string>{"30005/24 0 16"}));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(detector->MediaTag(), kInvalidTag);
    client.Reset(); // nothing holds it now: its group (none here) would unselect it
    ASSERT_TRUE(Settle());
    detector->Destroy();
}

TEST_F(ProviderSignalResourcesTest, GeneratorRequestsPlayInTurnAndTheMediaGoesWithTheLast)
{
    GeneratorResource* generator = Make<GeneratorResource>();
    ComPtr<ISignalGenerator> client(generator);
    EXPECT_EQ(client->GenerateDigits(Platform::Bstr(u"12"), 100, 50, SGN_DTMF, 1), Platform::S_OK);
    EXPECT_EQ(client->GenerateDigits(Platform::Bstr(u"#"), 0, 0, SGN_DTMF, 2), Platform::S_OK);
    EXPECT_EQ(client->GenerateStandardTone(SGN_STDTONE_BUSY, 9), Platform::S_OK);
    ASSERT_TRUE(service->WaitReceived(2));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (std::vector<std::string>{"30006/24 0 0", "F0001/20 0 2"}));
    EXPECT_EQ(service->Received()[1].body, (Bytes{'1', '2'}));

    service->Event(kGenerator, 0xF0001, 0);
    ASSERT_TRUE(service->WaitReceived(3));
    service->Event(kGenerator, 0xF0001, 0);
    ASSERT_TRUE(service->WaitReceived(4));
    service->Event(kGenerator, 0xF0001, 0);
    ASSERT_TRUE(service->WaitReceived(5));
    ASSERT_TRUE(sink->WaitFor(3));
    EXPECT_EQ(Sent(2), (std::vector<std::string>{"F0001/20 0 1", "F0002/20 4 0", "30007/24 0 16"}));
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"complete 1 1", "complete 1 2", "complete 1 9"}));

    // Idle again: a stop sends nothing, and a late event is ignored.
    EXPECT_EQ(client->Stop(CE_REASON_INTERRUPTED), Platform::S_OK);
    service->Event(kGenerator, 0xF0001, 0);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(service->Received().size(), 5u);
    client.Reset();
    ASSERT_TRUE(Settle());
    generator->Destroy();
}

TEST_F(ProviderSignalResourcesTest, ARefusedToneFailsAtOnceAndAStopEndsOnlyThePlayingRequest)
{
    GeneratorResource* generator = Make<GeneratorResource>();
    ComPtr<ISignalGenerator> client(generator);
    service->Answer(0xF0002, static_cast<std::uint32_t>(Platform::E_FAIL));
    EXPECT_EQ(client->GenerateStandardTone(SGN_STDTONE_BILLING, 4), Platform::S_OK);
    ASSERT_TRUE(sink->WaitFor(1));
    ASSERT_TRUE(service->WaitReceived(3));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"30006/24 0 0", "F0002/20 32 0", "30007/24 0 16"}));
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"complete 0 4"}));

    // A dial tone that never ends by itself, digits behind it, then a stop.
    service->Answer(0xF0002, 0);
    EXPECT_EQ(client->GenerateStandardTone(SGN_STDTONE_DIAL, 7), Platform::S_OK);
    EXPECT_EQ(client->GenerateDigits(Platform::Bstr(u"9"), 0, 0, SGN_DTMF, 8), Platform::S_OK);
    EXPECT_EQ(client->Stop(CE_REASON_INTERRUPTED), Platform::S_OK);
    ASSERT_TRUE(service->WaitReceived(6));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(3), (std::vector<std::string>{"30006/24 0 0", "F0002/20 1 0", "F0003/20 0 0"}));
    service->Event(kGenerator, 0xF0001, 0); // the stop ended the tone
    ASSERT_TRUE(service->WaitReceived(7));
    EXPECT_EQ(Sent(6), (std::vector<std::string>{"F0001/20 0 1"}));
    service->Event(kGenerator, 0xF0001, 0);
    ASSERT_TRUE(sink->WaitFor(3));
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"complete 0 4", "complete 1 7", "complete 1 8"}));
    ASSERT_TRUE(service->WaitReceived(8));
    client.Reset();
    ASSERT_TRUE(Settle());
    generator->Destroy();
}

// With the "rp" log on, each play request is traced with the generator's identity.
TEST_F(ProviderSignalResourcesTest, PlayRequestsAreTraced)
{
    using Platform::Registry::Key;
    constexpr const char* kLogs = "software\\VORQUEN\\Resource Provider\\Logs";
    Key logs, file;
    ASSERT_EQ(Key::Root(Platform::Registry::RootKey::LocalMachine).Create(kLogs, logs), Platform::ERROR_SUCCESS);
    ASSERT_EQ(logs.SetString("rp", "rp"), Platform::ERROR_SUCCESS);
    ASSERT_EQ(logs.Create("rp", file), Platform::ERROR_SUCCESS);
    ASSERT_EQ(file.SetString("directory", ""), Platform::ERROR_SUCCESS);
    ASSERT_EQ(file.SetDword("size", 1 << 20), Platform::ERROR_SUCCESS);
    utils::start_log_manager(kLogs);
    OpenRpTrace();
    ASSERT_TRUE(Testing::Eventually([] { return RpTrace() != nullptr; }));

    GeneratorResource* generator = Make<GeneratorResource>();
    ComPtr<ISignalGenerator> client(generator);
    EXPECT_EQ(client->GenerateDigits(Platform::Bstr(u"5"), 0, 0, SGN_DTMF, 1), Platform::S_OK);
    EXPECT_EQ(client->GenerateStandardTone(SGN_STDTONE_RINGBACK, 2), Platform::S_OK);
    ASSERT_TRUE(service->WaitReceived(2));
    service->Event(kGenerator, 0xF0001, 0);
    ASSERT_TRUE(service->WaitReceived(3));
    ASSERT_TRUE(Drain());
    utils::stop_log_manager(); // once every line handed over is written
    CloseRpTrace();

    char identity[32];
    std::snprintf(identity, sizeof identity, "siggen_%08x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(generator)));
    std::ifstream in(Platform::LogDir() / "rp0.log");
    std::vector<std::string> traced;
    for (std::string line; std::getline(in, line);)
        if (line.find("siggen_") != std::string::npos) traced.push_back(line.substr(line.find("siggen_")));
    EXPECT_EQ(traced, (std::vector<std::string>{std::string(identity) + " Play() digits",
                                                std::string(identity) + " Play() tone 2"}));
    service->Event(kGenerator, 0xF0001, 0);
    ASSERT_TRUE(sink->WaitFor(2));
    ASSERT_TRUE(service->WaitReceived(4));
    client.Reset();
    ASSERT_TRUE(Settle());
    generator->Destroy();
}

} // namespace
