// Resource groups and switch hubs of the loaded provider against the media service's
// stand-in: every route the hub asks for, in order, as the parties' members gain and lose
// their media, change their monitor flag and move between hubs; the selection events.
#include "Components/MediaServer/Provider/MediaServerProvider.h"
#include "Components/MediaServer/Provider/Requests.h"
#include "Components/MediaServer/Provider/ResourceObject.h"
#include "Components/MediaServer/tests/ProviderFakeConfig.h"
#include "Components/MediaServer/utils/rp_stream.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Components/MediaServer/Provider/ResourceGroup.h"
#include "Components/MediaServer/Provider/Trace.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Registry/Key.h"
#include "Testing/MediaServiceStandIn.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <functional>
#include <thread>

namespace {

using namespace KELvo;
using Platform::ComPtr;
using Platform::HRESULT;
using namespace VoxcoreBridge;
using Bytes = std::vector<std::uint8_t>;

constexpr Tag kDetector{0xFFFFFFFFu, 0xFFFFFFFFu, 19, 5};
constexpr Tag kGenerator{0xFFFFFFFFu, 0xFFFFFFFFu, 20, 6};
constexpr Tag kPlayer{0xFFFFFFFFu, 0xFFFFFFFFu, 18, 3};
constexpr Tag kRecorder{0xFFFFFFFFu, 0xFFFFFFFFu, 17, 4};
constexpr Tag kChannel1{0, 0, 27, 1};
constexpr Tag kChannel9{0, 0, 27, 9};

Bytes TagBytes(const Tag& tag)
{
    Bytes b(sizeof tag);
    std::memcpy(b.data(), &tag, sizeof tag);
    return b;
}

// A static resource of the provider's kind whose media tag the test sets.
class TestChannel final : public Platform::ComObject<TestChannel, IResourceInfo>, public ResourceObject {
public:
    static constexpr bool aggregatable = false;
    TestChannel() : ResourceObject(CLSID_CallChannel) {}
    IResourceInfo* Info() override { return this; }
    HRESULT get_ID(Platform::ULONG* ret) override { return GetId(ret); }
    HRESULT get_Provider(IResourceProvider** ret) override { return GetProvider(ret); }
    HRESULT get_ResourceClass(Platform::GUID* ret) override { return GetResourceClass(ret); }
    HRESULT get_ResourcePool(IResourcePool** ret) override { return GetResourcePool(ret); }
};

// Selection events as text ("selected 6 ctx 5", "failed 3 {...} ctx 3"); the resources
// announced are kept, as a client does.
class SelectionSink final : public Platform::ComObject<SelectionSink, IResourceEventNotification> {
public:
    static constexpr bool aggregatable = false;
    HRESULT RemoteOnEvent(IResourceGroup* group, Platform::ULONG context, IResourceInfo* info, Platform::ULONG,
                          const Platform::Variant* record) override
    {
        Platform::GUID type{};
        std::string text;
        if (Platform::SUCCEEDED(ResourceRecordTypeOf(*record, &type))) {
            if (type == ResourceRecordType<DResourceSelectionEvent>::id) {
                auto* e = static_cast<const DResourceSelectionEvent*>(record->RecordData());
                text = "selected " + std::to_string(e->ulCookie);
                EXPECT_EQ(e->pResource.Get(), info);
            } else if (type == ResourceRecordType<DResourceSelectionFailedEvent>::id) {
                auto* e = static_cast<const DResourceSelectionFailedEvent*>(record->RecordData());
                text = "failed " + std::to_string(e->ulCookie) + " " + e->bstrResourceClass.Utf8();
                EXPECT_EQ(info, nullptr);
            }
        }
        text += " ctx " + std::to_string(context);
        std::lock_guard<std::mutex> g(lock_);
        events.push_back(text);
        groups.push_back(group);
        if (info) resources.push_back(ComPtr<IResourceInfo>(info));
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> events;
    std::vector<IResourceGroup*> groups;
    std::vector<ComPtr<IResourceInfo>> resources;
};

class ProviderResourceGroupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        service.emplace();
        ASSERT_TRUE(service->Ready());
        service->Answer(kAllocateDetector, 0, TagBytes(kDetector));
        service->Answer(kAllocateGenerator, 0, TagBytes(kGenerator));
        service->Answer(kAllocatePlayer, 0, TagBytes(kPlayer));
        service->Answer(kAllocateRecorder, 0, TagBytes(kRecorder));
        provider = MediaServerProvider::Make();
        std::int32_t flags = 0;
        ASSERT_EQ(provider->Load(nullptr, &flags), Platform::S_OK);
        ASSERT_TRUE(service->WaitClient());
        UsePools();
    }
    // No configured pools: the dynamic resources come from the built-in ones.
    void UsePools()
    {
        // No configured pools: the dynamic resources come from the built-in ones.
        auto none = ProviderTesting::FakeCollection::Make(std::vector<Platform::Variant>());
        ASSERT_EQ(provider->Reload(ProviderTesting::FakeReader::Make(Platform::Variant(static_cast<IValue*>(none.Get()))).Get()),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        sink->resources.clear();
        EXPECT_TRUE(Drain());
        EXPECT_EQ(provider->Unload(), Platform::S_OK);
        provider = nullptr;
        service.reset();
        Platform::Fiber::Stop();
    }
    bool Drain()
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        utils::ref<ClauseQueue> queue = provider->GetClauseQueue();
        if (!queue) return true; // unloaded: nothing runs
        if (!queue->call([done] { done->set_value(); })) return false;
        return ran.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    ComPtr<IResourceGroup> Group(Platform::ULONG context)
    {
        ComPtr<IResourceGroup> group;
        EXPECT_EQ(provider->CreateGroup(sink.Get(), context, group.Put()), Platform::S_OK);
        return group;
    }
    ComPtr<ISwitchHub> Hub()
    {
        ComPtr<ISwitchHub> hub;
        EXPECT_EQ(provider->CreateSwitchHub(hub.Put()), Platform::S_OK);
        return hub;
    }
    template <class I>
    ComPtr<I> Select(IResourceGroup* group, const Platform::GUID& resourceClass, Platform::ULONG cookie)
    {
        EXPECT_EQ(group->SelectDResource(&resourceClass, 1000, cookie), Platform::S_OK);
        EXPECT_TRUE(Drain());
        std::lock_guard<std::mutex> g(sink->lock_);
        ComPtr<I> made;
        if (!sink->resources.empty())
            sink->resources.back()->QueryInterface(I::iid, reinterpret_cast<void**>(made.Put()));
        return made;
    }
    void SetTag(TestChannel* channel, const Tag& tag)
    {
        ASSERT_TRUE(provider->GetClauseQueue()->call([channel, tag] { channel->SetMediaTag(tag); }));
        ASSERT_TRUE(Drain());
    }
    // What the service received since the last look: "+20.6>27.1" (route made), "-..."
    // (broken), "alloc 19", "free 20", or the opcode in hex.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> out;
        const auto received = service->Received();
        for (; seen < received.size(); ++seen) {
            const auto& m = received[seen];
            char text[64];
            const std::uint32_t op = m.header.opcode;
            if ((op == kMakeConnection || op == kBreakConnection) && m.body.size() == 32) {
                Tag t[2];
                std::memcpy(t, m.body.data(), 32);
                std::snprintf(text, sizeof text, "%c%u.%u>%u.%u", op == kMakeConnection ? '+' : '-', t[0].type,
                              t[0].resource, t[1].type, t[1].resource);
            } else if (op >= kAllocateRecorder && op <= kReleaseGenerator) {
                std::snprintf(text, sizeof text, "%s %u", op % 2 ? "free" : "alloc",
                              op % 2 ? static_cast<unsigned>(m.body.size() >= 12 ? m.body[8] : 0) : 17 + (op - kAllocateRecorder) / 2);
            } else {
                std::snprintf(text, sizeof text, "%X", op);
            }
            out.push_back(text);
        }
        return out;
    }
    // Unloads the provider while a clause holds its queue: `meanwhile` runs once the queue
    // refuses posts and before the clauses already queued have run.
    void UnloadWhileStopping(const std::function<void()>& meanwhile)
    {
        Platform::Sync::Event proceed;
        ASSERT_EQ(Platform::Sync::Event::Create(true, false, "", proceed), Platform::S_OK);
        Testing::Gate holding;
        utils::ref<ClauseQueue> queue = provider->GetClauseQueue();
        ASSERT_TRUE(queue->call([&] {
            holding.Open();
            Platform::Fiber::WaitForObject(proceed, 30000);
        }));
        ASSERT_TRUE(holding.Wait());
        std::thread unloading([&] { EXPECT_EQ(provider->Unload(), Platform::S_OK); });
        EXPECT_TRUE(Testing::Eventually([&] { return queue->stopped(); }));
        meanwhile();
        EXPECT_EQ(proceed.Set(), Platform::S_OK);
        unloading.join();
    }
    using Texts = std::vector<std::string>;

    Testing::TempStateRoot root;
    std::optional<Testing::MediaServiceStandIn> service;
    ComPtr<MediaServerProvider> provider;
    ComPtr<SelectionSink> sink = SelectionSink::Make();
    std::size_t seen = 0;
};

// Dynamic resources whose last client reference goes while the provider is stopping, or once
// it has stopped, are freed with their group: nothing could unselect them any more.
TEST_F(ProviderResourceGroupTest, ResourcesLetGoOfWhileTheProviderStopsGoWithTheirGroup)
{
    ComPtr<IResourceGroup> group = Group(1);
    ComPtr<IStreamPlayer> player = Select<IStreamPlayer>(group.Get(), CLSID_StreamPlayer, 1);
    ComPtr<IStreamRecorder> recorder = Select<IStreamRecorder>(group.Get(), CLSID_StreamRecorder, 2);
    ComPtr<ISignalDetector> detector = Select<ISignalDetector>(group.Get(), CLSID_SignalDetector, 3);
    ASSERT_TRUE(player && recorder && detector);
    sink->resources.clear();

    UnloadWhileStopping([&] {
        player = nullptr; // their unselection can no longer be posted
        recorder = nullptr;
    });
    detector = nullptr; // after the stop

    // Only the test holds the group now: the three resources let go of it.
    group->AddRef();
    EXPECT_EQ(group->Release(), 1u);
}

// A generator playing a tone and a detector monitoring digits hold themselves until the
// service's word; once the provider has stopped no word comes, and with their clients gone
// they go with their group. One that a client still holds stays until that client lets go.
TEST_F(ProviderResourceGroupTest, ResourcesWaitingForTheServiceGoWithTheirGroupAtUnload)
{
    for (const bool clientKeepsOne : {false, true}) {
        SCOPED_TRACE(clientKeepsOne ? "a client keeps the generator" : "no client");
        ComPtr<IResourceGroup> group = Group(1);
        ComPtr<ISignalGenerator> generator = Select<ISignalGenerator>(group.Get(), CLSID_SignalGenerator, 1);
        ComPtr<ISignalDetector> detector = Select<ISignalDetector>(group.Get(), CLSID_SignalDetector, 2);
        ASSERT_TRUE(generator && detector);
        sink->resources.clear();
        EXPECT_EQ(generator->GenerateStandardTone(SGN_STDTONE_DIAL, 3), Platform::S_OK); // plays until stopped
        EXPECT_EQ(generator->GenerateDigits(Platform::Bstr(u"12"), 0, 0, SGN_DTMF, 4), Platform::S_OK);
        EXPECT_EQ(detector->MonitorDigits(SDT_DTMF), Platform::S_OK);
        ASSERT_TRUE(Drain());
        if (!clientKeepsOne) generator = nullptr;
        detector = nullptr;
        ASSERT_TRUE(Drain());

        EXPECT_EQ(provider->Unload(), Platform::S_OK);
        group->AddRef();
        EXPECT_EQ(group->Release(), clientKeepsOne ? 2u : 1u);
        generator = nullptr; // after the stop
        group->AddRef();
        EXPECT_EQ(group->Release(), 1u);
        group = nullptr;
        std::int32_t flags = 0;
        ASSERT_EQ(provider->Load(nullptr, &flags), Platform::S_OK);
        ASSERT_TRUE(service->WaitClient());
        UsePools();
    }
}

// A hub and its parties hold each other (and through them the provider) until the parties are
// taken out on the queue. A hub shut down, or a party removed, once the provider is stopping
// or has stopped can no longer be taken out there: the hub and its parties let go of each
// other when nothing runs on the queue any more, and only their clients hold them.
TEST_F(ProviderResourceGroupTest, AHubLetGoOfWhileTheProviderStopsLetsGoOfItsParties)
{
    for (const bool shutDown : {true, false}) {
        for (const bool whileStopping : {true, false}) {
            SCOPED_TRACE(std::string(shutDown ? "Shutdown" : "RemoveParty") + (whileStopping ? " while stopping" : " after the stop"));
            ComPtr<IResourceGroup> group = Group(1), other = Group(2);
            ComPtr<ISwitchHub> hub = Hub();
            ASSERT_EQ(hub->AddParty(group.Get(), Platform::VARIANT_FALSE), Platform::S_OK);
            ASSERT_EQ(hub->AddParty(other.Get(), Platform::VARIANT_FALSE), Platform::S_OK);
            ASSERT_TRUE(Drain());
            const auto letGo = [&] {
                if (shutDown) return hub->Shutdown();
                return hub->RemoveParty(group.Get());
            };

            if (whileStopping) {
                UnloadWhileStopping([&] { EXPECT_EQ(letGo(), Platform::E_UNEXPECTED); });
            } else {
                EXPECT_EQ(provider->Unload(), Platform::S_OK);
                EXPECT_EQ(letGo(), Platform::E_UNEXPECTED);
            }

            for (Platform::IUnknown* held : {static_cast<Platform::IUnknown*>(group.Get()),
                                             static_cast<Platform::IUnknown*>(other.Get()),
                                             static_cast<Platform::IUnknown*>(hub.Get())}) {
                held->AddRef();
                EXPECT_EQ(held->Release(), 1u);
            }
            group = nullptr;
            other = nullptr;
            hub = nullptr;
            std::int32_t flags = 0;
            ASSERT_EQ(provider->Load(nullptr, &flags), Platform::S_OK);
            ASSERT_TRUE(service->WaitClient());
            UsePools();
        }
    }
}

TEST_F(ProviderResourceGroupTest, EachVoiceReachesTheOtherPartiesConsumersAsMembersComeAndGo)
{
    ComPtr<IResourceGroup> a = Group(100), b = Group(200), c = Group(300);
    ComPtr<ISwitchHub> hub = Hub(), other = Hub();
    ComPtr<TestChannel> channel1 = TestChannel::Make(), channel9 = TestChannel::Make();
    EXPECT_EQ(a->SelectSResource(static_cast<IResourceInfo*>(channel1.Get())), Platform::S_OK);
    EXPECT_EQ(c->SelectSResource(static_cast<IResourceInfo*>(channel9.Get())), Platform::S_OK);
    ComPtr<IResourceInfo> selected;
    EXPECT_EQ(a->get_SResource(selected.Put()), Platform::S_OK);
    EXPECT_EQ(selected.Get(), static_cast<IResourceInfo*>(channel1.Get()));
    EXPECT_EQ(hub->AddParty(a.Get(), Platform::VARIANT_FALSE), Platform::S_OK);
    EXPECT_EQ(hub->AddParty(b.Get(), Platform::VARIANT_FALSE), Platform::S_OK);
    EXPECT_EQ(other->AddParty(c.Get(), Platform::VARIANT_FALSE), Platform::S_OK);
    SetTag(channel1.Get(), kChannel1); // consumer and producer of A; B has no consumer yet
    SetTag(channel9.Get(), kChannel9);
    EXPECT_EQ(Sent(), Texts{});

    // B's detector hears A's channel; B's generator becomes B's voice, heard by A's channel.
    ComPtr<ISignalDetector> detector = Select<ISignalDetector>(b.Get(), CLSID_SignalDetector, 5);
    ComPtr<ISignalGenerator> generator = Select<ISignalGenerator>(b.Get(), CLSID_SignalGenerator, 6);
    ASSERT_TRUE(detector && generator);
    EXPECT_EQ(detector->MonitorDigits(SDT_DTMF), Platform::S_OK);
    EXPECT_EQ(generator->GenerateStandardTone(SGN_STDTONE_DIAL, 7), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (Texts{"alloc 19", "+27.1>19.5", "alloc 20", "+20.6>27.1", "F0002"}));

    // As a monitor B is heard by nobody but still hears A; back as a party it is heard again.
    EXPECT_EQ(hub->AddParty(b.Get(), Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_TRUE(Drain());
    Platform::VARIANT_BOOL monitor = Platform::VARIANT_FALSE;
    EXPECT_EQ(b->get_IsMonitor(&monitor), Platform::S_OK);
    EXPECT_EQ(monitor, Platform::VARIANT_TRUE);
    EXPECT_EQ(hub->AddParty(b.Get(), Platform::VARIANT_FALSE), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (Texts{"-20.6>27.1", "+20.6>27.1"}));

    // Added to the other hub, B leaves the first one with its routes and joins C there.
    EXPECT_EQ(other->AddParty(b.Get(), Platform::VARIANT_FALSE), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (Texts{"-20.6>27.1", "-27.1>19.5", "+20.6>27.9", "+27.9>19.5"}));

    // The generator's media goes when its tone is stopped: C stops hearing it, and B has no
    // voice left.
    EXPECT_EQ(generator->Stop(CE_REASON_INTERRUPTED), Platform::S_OK);
    ASSERT_TRUE(Drain());
    service->Event(kGenerator, 0xF0001, 0);
    ASSERT_TRUE(service->WaitReceived(14));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (Texts{"F0003", "-20.6>27.9", "free 20"}));

    // Removed, B stops hearing C; the detector goes with its client's last reference.
    EXPECT_EQ(other->RemoveParty(b.Get()), Platform::S_OK);
    EXPECT_EQ(detector->MonitorDigits(0), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (Texts{"-27.9>19.5", "free 19"}));

    // A group in no hub routes nothing.
    ComPtr<IResourceGroup> alone = Group(400);
    ComPtr<ISignalGenerator> lone = Select<ISignalGenerator>(alone.Get(), CLSID_SignalGenerator, 8);
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->GenerateStandardTone(SGN_STDTONE_BUSY, 9), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (Texts{"alloc 20", "F0002"}));
    service->Event(kGenerator, 0xF0001, 0);
    ASSERT_TRUE(service->WaitReceived(19));

    // The links between groups, hubs and resources are let go.
    detector = nullptr;
    generator = nullptr;
    lone = nullptr;
    sink->resources.clear();
    EXPECT_EQ(a->SelectSResource(nullptr), Platform::S_OK);
    EXPECT_EQ(c->SelectSResource(nullptr), Platform::S_OK);
    EXPECT_EQ(hub->Shutdown(), Platform::S_OK);
    EXPECT_EQ(other->Shutdown(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    ASSERT_TRUE(Drain()); // the removals the shutdowns posted
    EXPECT_EQ(a->get_SResource(selected.Put()), Platform::S_OK);
    EXPECT_FALSE(selected);
}

// A caller's group against a service group with a player, a detector and a recorder: the
// newest producer is the voice the caller hears, the consumers each hear the caller.
TEST_F(ProviderResourceGroupTest, TheNewestProducerIsHeardAndTheOlderOneAgainWhenItGoes)
{
    ComPtr<IResourceGroup> a = Group(1), b = Group(2);
    ComPtr<ISwitchHub> hub = Hub();
    ComPtr<TestChannel> channel = TestChannel::Make();
    EXPECT_EQ(a->SelectSResource(static_cast<IResourceInfo*>(channel.Get())), Platform::S_OK);
    EXPECT_EQ(hub->AddParty(a.Get(), Platform::VARIANT_FALSE), Platform::S_OK);
    EXPECT_EQ(hub->AddParty(b.Get(), Platform::VARIANT_FALSE), Platform::S_OK);
    SetTag(channel.Get(), kChannel1);

    ComPtr<IStreamPlayer> player = Select<IStreamPlayer>(b.Get(), CLSID_StreamPlayer, 1);
    ComPtr<ISignalDetector> detector = Select<ISignalDetector>(b.Get(), CLSID_SignalDetector, 2);
    ComPtr<IStreamRecorder> recorder = Select<IStreamRecorder>(b.Get(), CLSID_StreamRecorder, 3);
    ComPtr<ISignalGenerator> generator = Select<ISignalGenerator>(b.Get(), CLSID_SignalGenerator, 4);
    ASSERT_TRUE(player && detector && recorder && generator);
    EXPECT_EQ(player->StartPlayback(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(detector->MonitorDigits(SDT_DTMF), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(recorder->StartRecording(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (Texts{"alloc 18", "+18.3>27.1", "alloc 19", "+27.1>19.5", "alloc 17", "+27.1>17.4"}));

    // The generator overrides the player, and hands back to it when its media goes.
    EXPECT_EQ(generator->GenerateStandardTone(SGN_STDTONE_DIAL, 5), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (Texts{"alloc 20", "-18.3>27.1", "+20.6>27.1", "F0002"}));
    EXPECT_EQ(generator->Stop(CE_REASON_INTERRUPTED), Platform::S_OK);
    ASSERT_TRUE(Drain());
    service->Event(kGenerator, 0xF0001, 0);
    ASSERT_TRUE(service->WaitReceived(14));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (Texts{"F0003", "-20.6>27.1", "+18.3>27.1", "free 20"}));

    // The player ends: B has no voice left. The recorder and detector stop hearing A.
    EXPECT_EQ(player->StopPlayback(), Platform::S_OK);
    ASSERT_TRUE(service->WaitReceived(15));
    Bytes end(utils::rp_stream_header::size);
    utils::rp_stream_header header;
    header.id = kPlayer.resource;
    utils::write_rp_stream_header(header, end.data());
    service->SendMedia(end);
    ASSERT_TRUE(service->WaitReceived(17));
    EXPECT_EQ(recorder->StopRecording(), Platform::S_OK);
    EXPECT_EQ(detector->MonitorDigits(0), Platform::S_OK);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), (Texts{"F0001", "-18.3>27.1", "free 18", "-27.1>17.4", "free 17", "-27.1>19.5", "free 19"}));

    player = nullptr;
    detector = nullptr;
    recorder = nullptr;
    generator = nullptr;
    sink->resources.clear();
    EXPECT_EQ(a->SelectSResource(nullptr), Platform::S_OK);
    EXPECT_EQ(hub->Shutdown(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    ASSERT_TRUE(Drain());
}

TEST_F(ProviderResourceGroupTest, SelectionsAreAnnouncedOrFailWithTheClass)
{
    ComPtr<IResourceGroup> group = Group(1);
    ComPtr<ISignalDetector> first = Select<ISignalDetector>(group.Get(), CLSID_SignalDetector, 1);
    ComPtr<ISignalDetector> second = Select<ISignalDetector>(group.Get(), CLSID_SignalDetector, 2);
    EXPECT_EQ(first.Get(), second.Get()); // one object, announced again with its first cookie as context
    Select<IResourceInfo>(group.Get(), CLSID_CallChannel, 3);
    EXPECT_EQ(sink->events, (Texts{"selected 1 ctx 1", "selected 2 ctx 1",
                                    "failed 3 {1BB14331-E972-459C-8616-D1DD6A8BDE28} ctx 3"}));
    for (IResourceGroup* announced : sink->groups) EXPECT_EQ(announced, group.Get());
    EXPECT_EQ(group->SelectMultipleDResources(1, &CLSID_SignalDetector, 0, 4), Platform::E_NOTIMPL);

    // 32 parties is what the hub reports, not what it enforces.
    ComPtr<ISwitchHub> hub = Hub();
    std::uint32_t max = 0;
    EXPECT_EQ(hub->get_MaxPartiesNum(&max), Platform::S_OK);
    EXPECT_EQ(max, 32u);
    std::vector<ComPtr<IResourceGroup>> parties;
    for (int i = 0; i < 33; ++i) {
        parties.push_back(Group(10 + i));
        EXPECT_EQ(hub->AddParty(parties.back().Get(), Platform::VARIANT_FALSE), Platform::S_OK);
    }
    ComPtr<IEnumResourceGroup> listed;
    EXPECT_EQ(hub->EnumerateParties(listed.Put()), Platform::E_NOTIMPL);
    EXPECT_EQ(hub->AddParty(nullptr, Platform::VARIANT_FALSE), Platform::E_POINTER);
    EXPECT_EQ(hub->Shutdown(), Platform::S_OK);
    ASSERT_TRUE(Drain());
    ASSERT_TRUE(Drain());
    EXPECT_EQ(Sent(), Texts{});
    first = nullptr;
    second = nullptr;
}

// With the provider's trace on, groups and hubs write what they do under their identity.
TEST_F(ProviderResourceGroupTest, GroupsAndHubsTraceUnderTheirIdentity)
{
    using Platform::Registry::Key;
    Key logs, file;
    ASSERT_EQ(Key::Root(Platform::Registry::RootKey::LocalMachine).Create(std::string(kProviderLogsKey), logs),
              Platform::ERROR_SUCCESS);
    ASSERT_EQ(logs.SetString("rp", "rp"), Platform::ERROR_SUCCESS);
    ASSERT_EQ(logs.Create("rp", file), Platform::ERROR_SUCCESS);
    ASSERT_EQ(file.SetString("directory", ""), Platform::ERROR_SUCCESS);
    ASSERT_EQ(file.SetDword("size", 1 << 20), Platform::ERROR_SUCCESS);
    ASSERT_EQ(provider->Unload(), Platform::S_OK); // loaded again with the trace on
    std::int32_t flags = 0;
    ASSERT_EQ(provider->Load(nullptr, &flags), Platform::S_OK);
    ASSERT_TRUE(service->WaitClient());
    UsePools();
    // The log is attached to its file a moment after the start; lines before are not kept.
    ASSERT_TRUE(Testing::Eventually([] { return VoxcoreBridge::RpTrace() != nullptr; }));

    ComPtr<IResourceGroup> group = Group(1);
    ComPtr<ISwitchHub> hub = Hub();
    EXPECT_EQ(hub->AddParty(group.Get(), Platform::VARIANT_TRUE), Platform::S_OK);
    ASSERT_TRUE(Drain()); // the posted part's line before the next call's
    ComPtr<ISignalDetector> detector = Select<ISignalDetector>(group.Get(), CLSID_SignalDetector, 7);
    ASSERT_TRUE(detector);
    EXPECT_EQ(hub->RemoveParty(group.Get()), Platform::S_OK);
    ASSERT_TRUE(Drain());
    auto id = [](const void* object) {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", VoxcoreBridge::TraceIdentity(object));
        return std::string(text);
    };
    const std::string rg = "rg_" + id(static_cast<VoxcoreBridge::ResourceGroup*>(group.Get()));
    const std::string sh = "sh_" + id(static_cast<VoxcoreBridge::SwitchHub*>(hub.Get()));
    const std::string made = id(dynamic_cast<VoxcoreBridge::ResourceObject*>(detector.Get()));
    detector = nullptr;
    sink->resources.clear();
    ASSERT_TRUE(Drain());
    ASSERT_TRUE(Drain()); // the detector's unselection
    ASSERT_EQ(provider->Unload(), Platform::S_OK); // every line handed over is written

    // Read before the provider is loaded again, which opens the log anew.
    Texts traced;
    {
        std::ifstream in(Platform::LogDir() / "rp0.log");
        for (std::string line; std::getline(in, line);) {
            const auto at =
                line.find(rg) != std::string::npos && line.find(rg) < line.find(sh) ? line.find(rg) : line.find(sh);
            if (at != std::string::npos) traced.push_back(line.substr(at));
        }
    }
    ASSERT_EQ(provider->Load(nullptr, &flags), Platform::S_OK);
    EXPECT_EQ(traced, (Texts{rg + " Init()", sh + " Init()", sh + " AddParty(" + rg + ", monitor)",
                             sh + " _AddParty(" + rg + ", monitor)", rg + " SelectDResource(...)",
                             rg + " CreateDResourceObject(detector)", rg + " _SelectDResource(" + made + ")",
                             rg + " _SelectDResource(...) ret:" + made, sh + " _RemoveParty(" + rg + ")",
                             rg + " UnselectDResource(" + made + ")"}));
}

} // namespace
