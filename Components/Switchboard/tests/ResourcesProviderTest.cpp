// The software resource provider as a configuration loads it: events raised on its own
// thread to the sink of the allocation or group, selections answered after a delay on its
// clock, and the log of what it was asked.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"
#include "Components/Switchboard/Switchboard_MSP/SampleSink.h"
#include "Components/Switchboard/tests/MspTestSamples.h"
#include "Components/Switchboard/tests/ResourcesSupport.h"
#include "Platform/Com/MediaFilter.h"
#include "Platform/Com/TaskMemory.h"
#include "Testing/SoftwareResourceProvider/LowLevelFilters.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <cstring>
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
        Provider(Root(writer.Get()).Get(), u"A"); // phones 1 and 2, trunk 3, player 4, recorder 5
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

namespace KELvo::Resources::Tests {
namespace {

// Hears a low-level filter's reports, with the thread each came on.
class CFilterSink final : public Platform::ComObject<CFilterSink, Platform::ILowLevelPlayerEventNotification,
                                                     Platform::ILowLevelRecorderEventNotification> {
public:
    HRESULT OnBufferComplete(std::uint32_t cookie, HRESULT status) override { return Heard(cookie, 0, status); }
    HRESULT OnBufferComplete(std::uint32_t cookie, std::uint32_t bytes, HRESULT status) override
    {
        return Heard(cookie, bytes, status);
    }
    HRESULT OnQueueEmpty() override { return Platform::S_OK; }
    // "<cookie> <bytes> <status>" of the first n reports, once they are there.
    std::vector<std::string> WaitFor(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, Testing::kPatience, [&] { return heard_.size() >= n; });
        return heard_;
    }
    bool HeardOnlyOffThread(std::thread::id caller)
    {
        std::lock_guard lock(mutex_);
        return std::find(threads_.begin(), threads_.end(), caller) == threads_.end();
    }

private:
    HRESULT Heard(std::uint32_t cookie, std::uint32_t bytes, HRESULT status)
    {
        char line[64];
        std::snprintf(line, sizeof line, "%u %u %08X", cookie, bytes, static_cast<unsigned>(status));
        std::lock_guard lock(mutex_);
        heard_.emplace_back(line);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        return Platform::S_OK;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> heard_;
    std::vector<std::thread::id> threads_;
};

Platform::AM_MEDIA_TYPE WaveType(Platform::WAVEFORMATEX* format, std::uint32_t size)
{
    return {Platform::MEDIATYPE_Audio, Platform::MEDIASUBTYPE_PCM, 1, 0, 2, Platform::FORMAT_WaveFormatEx, nullptr,
            size, reinterpret_cast<std::uint8_t*>(format)};
}

class ResourcesFilterTest : public ResourcesProviderTest {
protected:
    // The player (4) and the recorder (5), selected for a group.
    void SetUp() override
    {
        ResourcesProviderTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(provider_->CreateGroup(sink_.Get(), 1, group_.Put()), Platform::S_OK);
        ASSERT_EQ(group_->SelectDResource(&CLSID_StreamPlayer, 1000, 1), Platform::S_OK);
        ASSERT_EQ(group_->SelectDResource(&CLSID_StreamRecorder, 1000, 2), Platform::S_OK);
        const auto heard = sink_->WaitFor(2);
        ASSERT_EQ(heard.size(), 2u);
        player_ = ResourceRecordAs<DResourceSelectionEvent>(heard[0].record)->pResource;
        recorder_ = ResourceRecordAs<DResourceSelectionEvent>(heard[1].record)->pResource;
        ASSERT_TRUE(player_ && recorder_);
    }
    void TearDown() override
    {
        player_ = nullptr;
        recorder_ = nullptr;
        group_ = nullptr;
        ResourcesProviderTest::TearDown();
    }
    // The filter class the resource names, made as a client makes it.
    template <class Filter>
    ComPtr<Filter> MakeFilter(IResourceInfo* resource, const Platform::GUID& expected)
    {
        ComPtr<Platform::IStreamFilterInfo> info;
        EXPECT_EQ(resource->QueryInterface(Platform::IID_IStreamFilterInfo, info.PutVoid()), Platform::S_OK);
        if (!info) return nullptr;
        Platform::GUID clsid;
        EXPECT_EQ(info->get_FilterCLSID(&clsid), Platform::S_OK);
        EXPECT_EQ(clsid, expected);
        ComPtr<Filter> filter;
        EXPECT_EQ(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_INPROC_SERVER, Filter::iid, filter.PutVoid()),
                  Platform::S_OK);
        return filter;
    }

    ComPtr<IResourceGroup> group_;
    ComPtr<IResourceInfo> player_, recorder_;
};

TEST_F(ResourcesFilterTest, ThePlayersFilterKeepsTheAudioAndReportsEveryBufferOnItsThreadAlsoAfterStop)
{
    ComPtr<Platform::ILowLevelPlayer> filter = MakeFilter<Platform::ILowLevelPlayer>(player_.Get(), Software::CLSID_LowLevelPlayer);
    ASSERT_TRUE(filter);
    ComPtr<CFilterSink> sink = CFilterSink::Make();
    ASSERT_EQ(filter->SetSink(static_cast<Platform::ILowLevelPlayerEventNotification*>(sink.Get())), Platform::S_OK);
    std::uint8_t audio[] = {1, 2, 3, 4, 5, 6};

    // Not bound yet: the buffer comes back at once.
    EXPECT_EQ(filter->Push(2, audio, 7), Platform::E_UNEXPECTED);
    EXPECT_EQ(sink->WaitFor(1), std::vector<std::string>{"7 0 8000FFFF"});

    // Its own format, which the caller frees.
    Platform::AM_MEDIA_TYPE type{};
    int reserved = 0;
    EXPECT_EQ(filter->GetFormat(&reserved, &type), Platform::E_INVALIDARG);
    EXPECT_EQ(filter->GetFormat(nullptr, nullptr), Platform::E_POINTER);
    ASSERT_EQ(filter->GetFormat(nullptr, &type), Platform::S_OK);
    EXPECT_EQ(type.majortype, Platform::MEDIATYPE_Audio);
    EXPECT_EQ(type.subtype, Platform::MEDIASUBTYPE_PCM);
    EXPECT_EQ(type.formattype, Platform::FORMAT_WaveFormatEx);
    ASSERT_EQ(type.cbFormat, 18u);
    Platform::WAVEFORMATEX own;
    std::memcpy(&own, type.pbFormat, sizeof own);
    EXPECT_EQ(own.wFormatTag, 1);
    EXPECT_EQ(own.nChannels, 1);
    EXPECT_EQ(own.nSamplesPerSec, 8000u);
    EXPECT_EQ(own.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(own.nBlockAlign, 2);
    EXPECT_EQ(own.wBitsPerSample, 16);
    EXPECT_EQ(own.cbSize, 0);
    Platform::FreeMediaType(type);

    // Only PCM at 8000 samples a second, in a whole wave format record.
    struct FormatCase {
        const char* name;
        std::uint16_t tag;
        std::uint32_t rate;
        std::uint32_t size;
        Platform::GUID formatType;
        HRESULT expected;
    };
    const FormatCase formats[] = {
        {"pcm 8k", 1, 8000, 18, Platform::FORMAT_WaveFormatEx, Platform::S_OK},
        {"pcm 16k", 1, 16000, 18, Platform::FORMAT_WaveFormatEx, Platform::E_INVALIDARG},
        {"float", 3, 8000, 18, Platform::FORMAT_WaveFormatEx, Platform::E_INVALIDARG},
        {"short block", 1, 8000, 16, Platform::FORMAT_WaveFormatEx, Platform::E_INVALIDARG},
        {"other format type", 1, 8000, 18, Platform::MEDIATYPE_Audio, Platform::E_INVALIDARG},
    };
    for (const FormatCase& c : formats) {
        SCOPED_TRACE(c.name);
        Platform::WAVEFORMATEX f{c.tag, 1, c.rate, c.rate * 2, 2, 16, 0};
        Platform::AM_MEDIA_TYPE t = WaveType(&f, c.size);
        t.formattype = c.formatType;
        EXPECT_EQ(filter->SetFormat(&t), c.expected);
    }
    EXPECT_EQ(filter->SetFormat(nullptr), Platform::E_INVALIDARG);

    // Bound: the audio is kept; reports come in order on the filter's thread, the end
    // marker's too.
    ASSERT_EQ(filter->Init(player_.Get()), Platform::S_OK);
    ASSERT_EQ(filter->Push(2, audio, 1), Platform::S_OK);
    ASSERT_EQ(filter->Push(4, audio + 2, 2), Platform::S_OK);
    ASSERT_EQ(filter->Push(0, nullptr, 0), Platform::S_OK);
    const std::vector<std::string> played = {"7 0 8000FFFF", "1 0 00000000", "2 0 00000000", "0 0 00000000"};
    EXPECT_EQ(sink->WaitFor(4), played);
    EXPECT_TRUE(sink->HeardOnlyOffThread(std::this_thread::get_id()));
    std::vector<std::uint8_t> kept;
    ASSERT_EQ(control_->PlayedAudio(4, &kept), Platform::S_OK);
    EXPECT_EQ(kept, std::vector<std::uint8_t>(audio, audio + 6));

    // Withheld reports stay held across Stop and come when released; the filter then
    // refuses buffers.
    ASSERT_EQ(control_->SetFilterBehaviour(4, {Platform::S_OK, Platform::S_OK, true}), Platform::S_OK);
    ASSERT_EQ(filter->Push(1, audio, 3), Platform::S_OK);
    ASSERT_EQ(filter->Stop(), Platform::S_OK);
    EXPECT_EQ(filter->Push(1, audio, 4), Platform::E_UNEXPECTED);
    std::vector<std::string> logged;
    ASSERT_EQ(control_->FilterReports(4, &logged), Platform::S_OK);
    EXPECT_EQ(logged.size(), 3u); // the one before Init had no resource to log to
    ASSERT_EQ(control_->SetFilterBehaviour(4, {}), Platform::S_OK);
    const auto all = sink->WaitFor(6);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[4], "3 0 00000000");
    EXPECT_EQ(all[5], "4 0 8000FFFF");
    ASSERT_EQ(control_->FilterReports(4, &logged), Platform::S_OK);
    EXPECT_EQ(logged.size(), 5u);
    EXPECT_EQ(control_->FilterReports(1, &logged), Platform::E_INVALIDARG); // a phone station
    ASSERT_EQ(filter->SetSink(nullptr), Platform::S_OK);
}

TEST_F(ResourcesFilterTest, TheRecordersFilterFillsBuffersFromTheSignalAndCanBeRefused)
{
    ComPtr<CFilterSink> sink = CFilterSink::Make();
    // A refused Init leaves the resource unstarted: the filter takes no buffer.
    ASSERT_EQ(control_->SetFilterBehaviour(5, {Platform::E_FAIL, Platform::E_ACCESSDENIED, false}), Platform::S_OK);
    ComPtr<Platform::ILowLevelRecorder> refused = MakeFilter<Platform::ILowLevelRecorder>(recorder_.Get(), Software::CLSID_LowLevelRecorder);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Init(recorder_.Get()), Platform::E_FAIL);
    std::uint8_t room[5] = {};
    EXPECT_EQ(refused->Push(5, room, 1), Platform::E_UNEXPECTED);
    Platform::WAVEFORMATEX f{1, 1, 8000, 16000, 2, 16, 0};
    Platform::AM_MEDIA_TYPE t = WaveType(&f, 18);
    EXPECT_EQ(refused->SetFormat(&t), Platform::S_OK); // no resource, so nothing told it to refuse

    ComPtr<Platform::ILowLevelRecorder> filter = MakeFilter<Platform::ILowLevelRecorder>(recorder_.Get(), Software::CLSID_LowLevelRecorder);
    ASSERT_TRUE(filter);
    ASSERT_EQ(control_->SetFilterBehaviour(5, {Platform::S_OK, Platform::E_ACCESSDENIED, false}), Platform::S_OK);
    ASSERT_EQ(filter->Init(recorder_.Get()), Platform::S_OK);
    EXPECT_EQ(filter->SetFormat(&t), Platform::E_ACCESSDENIED);
    ASSERT_EQ(filter->SetSink(static_cast<Platform::ILowLevelRecorderEventNotification*>(sink.Get())), Platform::S_OK);
    ASSERT_EQ(control_->SetRecorderSignal(5, {10, 20, 30}), Platform::S_OK);
    std::uint8_t first[5] = {}, second[2] = {};
    ASSERT_EQ(filter->Push(5, first, 1), Platform::S_OK);
    ASSERT_EQ(filter->Push(2, second, 2), Platform::S_OK);
    const std::vector<std::string> filled = {"1 5 00000000", "2 2 00000000"};
    EXPECT_EQ(sink->WaitFor(2), filled);
    EXPECT_EQ(std::vector<std::uint8_t>(first, first + 5), (std::vector<std::uint8_t>{10, 20, 30, 10, 20}));
    EXPECT_EQ(std::vector<std::uint8_t>(second, second + 2), (std::vector<std::uint8_t>{30, 10}));
    EXPECT_TRUE(sink->HeardOnlyOffThread(std::this_thread::get_id()));
    EXPECT_EQ(filter->Stop(), Platform::S_OK);
    ASSERT_EQ(filter->SetSink(nullptr), Platform::S_OK);
    EXPECT_EQ(control_->SetRecorderSignal(4, {}), Platform::S_OK); // the player has one too, unused
    EXPECT_EQ(control_->SetRecorderSignal(3, {}), Platform::E_INVALIDARG);
}

// Hands a player filter's reports to a sample sink, as a stream's completion queue does.
class CReplies final : public Platform::ComObject<CReplies, Platform::ILowLevelPlayerEventNotification> {
public:
    explicit CReplies(Msp::CSampleSinkImpl& sink) : sink_(sink) {}
    std::atomic<int> heard{0};
    HRESULT OnBufferComplete(std::uint32_t cookie, HRESULT) override
    {
        sink_.OnSampleReply(cookie, 0);
        ++heard; // counted once the sample heard of it
        return Platform::S_OK;
    }
    HRESULT OnQueueEmpty() override { return Platform::S_OK; }

private:
    Msp::CSampleSinkImpl& sink_;
};

// Both sides of a stop's bound with the provider's own player: a buffer reported in time
// completes its sample; a withheld one ends the stop at 10 s on the module clock, and the
// released filter's report, let go afterwards, reaches no one.
TEST_F(ResourcesFilterTest, ASinkStoppingAPlayerThatWithholdsABufferReleasesItAtTheBound)
{
    Testing::VirtualClock clock;
    SetModuleClock(&clock);
    auto journal = std::make_shared<Msp::Tests::Journal>();
    {
        Msp::CSampleSinkImpl sink;
        ComPtr<Platform::ILowLevelPlayer> filter =
            MakeFilter<Platform::ILowLevelPlayer>(player_.Get(), Software::CLSID_LowLevelPlayer);
        ASSERT_TRUE(filter);
        ASSERT_EQ(filter->Init(player_.Get()), Platform::S_OK);
        ComPtr<CReplies> replies = CReplies::Make(sink);
        ASSERT_EQ(filter->SetSink(static_cast<Platform::ILowLevelPlayerEventNotification*>(replies.Get())), Platform::S_OK);
        sink.Bind(filter.Get(), player_.Get());
        sink.Start();

        ComPtr<Msp::Tests::CTestSample> a = Msp::Tests::CTestSample::Make("a", journal, 8, 4);
        ComPtr<Msp::Tests::CTestSample> b = Msp::Tests::CTestSample::Make("b", journal, 8, 2);
        ASSERT_EQ(sink.Submit(a.Get()), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return replies->heard.load() == 1; }));
        EXPECT_EQ(journal->Take(), std::vector<std::string>{"Confirm a 00000000 0"});

        ASSERT_EQ(control_->SetFilterBehaviour(4, {Platform::S_OK, Platform::S_OK, true}), Platform::S_OK);
        ASSERT_EQ(sink.Submit(b.Get()), Platform::S_OK);
        auto stopped = std::async(std::launch::async, [&] { sink.Stop(); });
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(Msp::CSampleSinkImpl::kStopPatience);
        stopped.get();
        EXPECT_EQ(journal->Take(), std::vector<std::string>{"Confirm b 80004004 0"});
        EXPECT_FALSE(sink.IsInitialized());

        ASSERT_EQ(control_->SetFilterBehaviour(4, {}), Platform::S_OK);
        std::vector<std::string> logged;
        ASSERT_TRUE(Testing::Eventually([&] {
            control_->FilterReports(4, &logged);
            return logged.size() == 2;
        }));
        EXPECT_EQ(replies->heard.load(), 1);
        std::vector<std::uint8_t> played;
        ASSERT_EQ(control_->PlayedAudio(4, &played), Platform::S_OK);
        EXPECT_EQ(played.size(), 6u); // a's four valid bytes and b's two
    }
    SetModuleClock(nullptr);
}

} // namespace
} // namespace KELvo::Resources::Tests
