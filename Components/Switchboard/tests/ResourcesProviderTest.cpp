// The software resource provider as a configuration loads it: events raised on its own
// thread to the sink of the allocation or group, selections answered after a delay on its
// clock, and the log of what it was asked.
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Components/Switchboard/tests/ResourcesSupport.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace KELvo::Resources::Tests {
namespace {

// Keeps every event it hears, with the thread it heard it on.
class CSink final : public Platform::ComObject<CSink, IResourceEventNotification> {
public:
    struct Heard {
        Platform::GUID type;
        Platform::ULONG context;
        Platform::ULONG resource; // 0 for a group's own events
        Variant record;
        std::thread::id thread;
    };
    HRESULT RemoteOnEvent(IResourceGroup*, Platform::ULONG ulContext, IResourceInfo* pResourceInfo, Platform::ULONG,
                          const Variant* pvarEventRecord) override
    {
        Heard h{Platform::GUID_NULL, ulContext, 0, *pvarEventRecord, std::this_thread::get_id()};
        ResourceRecordTypeOf(h.record, &h.type);
        if (pResourceInfo) pResourceInfo->get_ID(&h.resource);
        std::lock_guard lock(mutex_);
        heard_.push_back(std::move(h));
        changed_.notify_all();
        return Platform::S_OK;
    }
    // The first n events, once they are there (fewer when the time-out ends first).
    std::vector<Heard> WaitFor(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, Testing::kPatience, [&] { return heard_.size() >= n; });
        return heard_;
    }
    std::size_t Count()
    {
        std::lock_guard lock(mutex_);
        return heard_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Heard> heard_;
};

class ResourcesProviderTest : public ResourcesTest {
protected:
    void SetUp() override
    {
        ResourcesTest::SetUp();
        ComPtr<IConfigConnection> writer = Connect();
        Provider(Root(writer.Get()).Get(), u"A"); // phones 1 and 2, trunk 3, player 4
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
        StartManager();
        provider_ = Load<IResourceProvider>(u"A");
        ASSERT_TRUE(provider_);
        ASSERT_EQ(provider_->QueryInterface(IID_ISoftwareProviderControl, control_.PutVoid()), Platform::S_OK);
        sink_ = CSink::Make();
    }
    void TearDown() override
    {
        // Everything of the provider goes before the manager unloads its module.
        sink_ = nullptr;
        control_ = nullptr;
        provider_ = nullptr;
        ResourcesTest::TearDown();
    }
    ComPtr<IResourcePool> Pool(const char16_t* name, const Platform::GUID& resourceClass)
    {
        ComPtr<IResourcePool> pool;
        EXPECT_EQ(provider_->FindResourcePool(Bstr(name), &resourceClass, pool.Put()), Platform::S_OK);
        return pool;
    }

    Testing::VirtualClock clock_; // outlives the provider, which may wait on it
    ComPtr<IResourceProvider> provider_;
    ComPtr<ISoftwareProviderControl> control_;
    ComPtr<CSink> sink_;
};

TEST_F(ResourcesProviderTest, ResourceEventsReachTheAllocationsSinkOnTheProvidersThreadInOrder)
{
    ComPtr<IResourcePool> phones = Pool(u"Phones", CLSID_PhoneStation), trunks = Pool(u"Trunks", CLSID_CallChannel);
    ComPtr<IResourceInfo> phone, trunk, none;
    ASSERT_EQ(phones->AllocateSResource(sink_.Get(), 5, phone.Put()), Platform::S_OK);
    ASSERT_EQ(trunks->AllocateSResource(sink_.Get(), 6, trunk.Put()), Platform::S_OK);
    EXPECT_EQ(trunks->AllocateSResource(sink_.Get(), 6, none.Put()), RM_E_POOL_IS_DEPLETED);

    // Refused: a resource of another class, one that does not exist, one no one holds.
    EXPECT_EQ(control_->RaiseHookFlash(3), Platform::E_INVALIDARG);
    EXPECT_EQ(control_->RaiseHookFlash(99), Platform::E_INVALIDARG);
    EXPECT_EQ(control_->RaiseHookFlash(2), Platform::E_UNEXPECTED);

    ASSERT_EQ(control_->RaiseHookState(1, true), Platform::S_OK);
    ASSERT_EQ(control_->RaiseHookFlash(1), Platform::S_OK);
    ASSERT_EQ(control_->OfferCall(3, u"100", u"Alice", u"200", u"Bob"), Platform::S_OK);
    const auto heard = sink_->WaitFor(4);
    ASSERT_EQ(heard.size(), 4u);
    const Platform::GUID expected[] = {ResourceRecordType<PhoneStationHookStateEvent>::id,
                                       ResourceRecordType<PhoneStationHookFlashEvent>::id,
                                       ResourceRecordType<CallChannelStateEvent>::id,
                                       ResourceRecordType<CallChannelInfoEvent>::id};
    const Platform::ULONG contexts[] = {5, 5, 6, 6}, resources[] = {1, 1, 3, 3};
    for (std::size_t i = 0; i < heard.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heard[i].type, expected[i]);
        EXPECT_EQ(heard[i].context, contexts[i]);
        EXPECT_EQ(heard[i].resource, resources[i]);
        EXPECT_NE(heard[i].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(ResourceRecordAs<PhoneStationHookStateEvent>(heard[0].record)->vbIsOffHook, Platform::VARIANT_TRUE);
    EXPECT_EQ(ResourceRecordAs<CallChannelStateEvent>(heard[2].record)->State, CCR_STATE_OFFERED);
    EXPECT_EQ(ResourceRecordAs<CallChannelInfoEvent>(heard[3].record)->bstrCallerIDName.Utf8(), "Alice");
}

TEST_F(ResourcesProviderTest, SelectionsAreAnsweredAfterTheDelayOnTheProvidersClockAndCanBeMadeToFail)
{
    Testing::VirtualClock& clock = clock_;
    control_->SetClock(clock);
    control_->SetSelectionDelay(std::chrono::milliseconds(100));
    ComPtr<IResourceGroup> group;
    ASSERT_EQ(provider_->CreateGroup(sink_.Get(), 9, group.Put()), Platform::S_OK);

    ASSERT_EQ(group->SelectDResource(&CLSID_StreamPlayer, 1000, 3), Platform::S_OK);
    ASSERT_TRUE(clock.waitForSleepers(1)); // the answer waits for its time
    clock.advance(std::chrono::milliseconds(99));
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(sink_->Count(), 0u);
    clock.advance(std::chrono::milliseconds(1));
    auto heard = sink_->WaitFor(1);
    ASSERT_EQ(heard.size(), 1u);
    const auto* selected = ResourceRecordAs<DResourceSelectionEvent>(heard[0].record);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->ulCookie, 3u);
    EXPECT_EQ(heard[0].context, 9u);
    Platform::ULONG id = 0;
    ASSERT_EQ(selected->pResource->get_ID(&id), Platform::S_OK);
    EXPECT_EQ(id, 4u);

    // The one player is taken; a told failure wins over everything else.
    control_->SetSelectionDelay(std::chrono::milliseconds(0));
    ASSERT_EQ(group->SelectDResource(&CLSID_StreamPlayer, 1000, 4), Platform::S_OK);
    control_->FailSelections(CLSID_SignalDetector, u"told to fail");
    const Platform::GUID both[] = {CLSID_SignalDetector, CLSID_StreamPlayer};
    ASSERT_EQ(group->SelectMultipleDResources(2, both, 1000, 5), Platform::S_OK);
    heard = sink_->WaitFor(3);
    ASSERT_EQ(heard.size(), 3u);
    const auto* depleted = ResourceRecordAs<DResourceSelectionFailedEvent>(heard[1].record);
    const auto* told = ResourceRecordAs<DResourceSelectionFailedEvent>(heard[2].record);
    ASSERT_TRUE(depleted && told);
    EXPECT_EQ(depleted->ulCookie, 4u);
    EXPECT_EQ(depleted->bstrReason.Utf8(), "The pool is depleted.");
    EXPECT_EQ(told->ulCookie, 5u);
    EXPECT_EQ(told->bstrReason.Utf8(), "told to fail");
}

TEST_F(ResourcesProviderTest, HubsKeepPartiesWithTheirMonitorFlagsAndTheLogSaysWhatWasAsked)
{
    ComPtr<IResourceInfo> phone, trunk;
    ASSERT_EQ(Pool(u"Phones", CLSID_PhoneStation)->AllocateSResource(sink_.Get(), 0, phone.Put()), Platform::S_OK);
    ASSERT_EQ(Pool(u"Trunks", CLSID_CallChannel)->AllocateSResource(sink_.Get(), 0, trunk.Put()), Platform::S_OK);
    ComPtr<IRingGenerator> ring;
    ComPtr<IIncomingCallChannel> incoming;
    ComPtr<IOutgoingCallChannel> outgoing;
    ASSERT_EQ(phone->QueryInterface(IID_IRingGenerator, ring.PutVoid()), Platform::S_OK);
    ASSERT_EQ(trunk->QueryInterface(IID_IIncomingCallChannel, incoming.PutVoid()), Platform::S_OK);
    ASSERT_EQ(trunk->QueryInterface(IID_IOutgoingCallChannel, outgoing.PutVoid()), Platform::S_OK);
    EXPECT_EQ(ring->Ring(1, 2, Bstr(u"100"), Bstr(u"Alice")), Platform::S_OK);
    EXPECT_EQ(incoming->Accept(), Platform::S_OK);
    EXPECT_EQ(incoming->Answer(), Platform::S_OK);
    EXPECT_EQ(outgoing->Lock(), Platform::S_OK);
    EXPECT_EQ(outgoing->MakeCall(Bstr(u"555"), 7, Bstr(u"100"), Bstr(u"Alice"), Platform::VARIANT_FALSE, nullptr),
              Platform::S_OK);

    ComPtr<IResourceGroup> talker, listener;
    ASSERT_EQ(provider_->CreateGroup(sink_.Get(), 1, talker.Put()), Platform::S_OK);
    ASSERT_EQ(provider_->CreateGroup(sink_.Get(), 2, listener.Put()), Platform::S_OK);
    ComPtr<ISwitchHub> hub;
    ASSERT_EQ(provider_->CreateSwitchHub(hub.Put()), Platform::S_OK);
    ASSERT_EQ(hub->AddParty(talker.Get(), Platform::VARIANT_FALSE), Platform::S_OK);
    ASSERT_EQ(hub->AddParty(listener.Get(), Platform::VARIANT_TRUE), Platform::S_OK);
    EXPECT_EQ(hub->AddParty(listener.Get(), Platform::VARIANT_TRUE), Platform::E_INVALIDARG);
    Platform::VARIANT_BOOL monitor = Platform::VARIANT_FALSE;
    ASSERT_EQ(listener->get_IsMonitor(&monitor), Platform::S_OK);
    EXPECT_EQ(monitor, Platform::VARIANT_TRUE);
    ComPtr<IEnumResourceGroup> parties;
    ASSERT_EQ(hub->EnumerateParties(parties.Put()), Platform::S_OK);
    IResourceGroup* got[3] = {};
    Platform::ULONG fetched = 0;
    EXPECT_EQ(parties->Next(3, got, &fetched), Platform::S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0], talker.Get());
    EXPECT_EQ(got[1], listener.Get());
    for (Platform::ULONG i = 0; i < fetched; ++i) got[i]->Release();

    EXPECT_EQ(control_->Requests(), (std::vector<std::string>{"Ring 1 1 2 100 Alice", "Accept 3", "Answer 3", "Lock 3",
                                                              "MakeCall 3 555 100 Alice", "AddParty 1 1 0",
                                                              "AddParty 1 2 1"}));
    // The lock is told by event.
    const auto heard = sink_->WaitFor(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].type, ResourceRecordType<OutgoingCallChannelLockEvent>::id);
}

} // namespace
} // namespace KELvo::Resources::Tests
