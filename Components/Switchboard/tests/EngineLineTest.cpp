// The line base through a virtual line: its life from load to shutdown, the events its
// subscribers receive, hot restarts, the attachment check and address checks.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Switchboard/Engine/CallInternal.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Platform/Registry/Key.h"
#include "Components/Switchboard/Model/SwitchboardMessages.h"
#include "Components/Switchboard/tests/EngineQueueGate.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <thread>

namespace {

using Testing::Eventually;

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Testing::CServiceStandIn;
namespace Log = Platform::EventLog;

// The module's clock with the sleeps of one thread counted, so that a test can wait for that
// thread's own next sleep whatever other threads on the clock start or end meanwhile. Time
// stays the scenario's virtual clock's: every call is passed on to it.
class CThreadSleepWatch final : public Platform::Sync::Clock {
public:
    // Becomes the module's clock over the scenario's. Only before the lines are loaded: the
    // module's timer queue made on the old clock is dropped. The scenario hands the module's
    // clock back as it closes, so this must outlive it.
    void Install(Testing::VirtualClock& clock)
    {
        clock_ = &clock;
        SetModuleClock(this);
    }
    // Counts the calling thread's sleeps from now on, from zero, until EndWatch.
    void Watch()
    {
        std::lock_guard<std::mutex> g(lock_);
        watched_ = std::this_thread::get_id();
        watching_ = true;
        sleeps_ = 0;
    }
    // Stops counting and lets go of a test waiting for a sleep that will not come.
    void EndWatch()
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            watching_ = false;
        }
        changed_.notify_all();
    }
    // True once the watched thread has begun its n-th sleep: it holds its own mutex until it
    // sleeps, so the clock cannot move past the sleep unseen. False when the watch ended or
    // the patience ran out first.
    bool WaitForSleep(std::uint64_t n)
    {
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait_for(g, Testing::kPatience, [&] { return sleeps_ >= n || !watching_; });
        return sleeps_ >= n;
    }

    // From now on every reading is a nanosecond past the one before, so that the time never
    // stands still for a waiter that watches it, yet no deadline of 50 ms comes within a test.
    void Creep() { creep_ = true; }
    // Runs on the watched thread as it begins its first sleep, holding its mutex.
    void OnFirstSleep(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> g(lock_);
        firstSleep_ = std::move(hook);
    }

    TimePoint now() const override { return clock_->now() + Duration(creep_ ? ++crept_ : crept_.load()); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline) override
    {
        if (now() < deadline) {
            bool counted = false;
            std::function<void()> hook;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (watching_ && std::this_thread::get_id() == watched_) {
                    if (++sleeps_ == 1) hook = std::move(firstSleep_);
                    counted = true;
                }
            }
            if (counted) changed_.notify_all();
            if (hook) hook();
        }
        clock_->waitUntil(lock, cv, deadline);
    }
    void attach(std::mutex& mutex, std::condition_variable& cv) override { clock_->attach(mutex, cv); }
    void detach(std::mutex& mutex, std::condition_variable& cv) override { clock_->detach(mutex, cv); }

private:
    Testing::VirtualClock* clock_ = nullptr;
    std::mutex lock_; // taken inside the sleepers' own mutexes, never around them
    std::condition_variable changed_;
    std::thread::id watched_;
    bool watching_ = false;
    std::uint64_t sleeps_ = 0;
    std::function<void()> firstSleep_;
    std::atomic<bool> creep_{false};
    mutable std::atomic<Duration::rep> crept_{0};
};

// A step that holds a line's queue until the test lets it go, and tells the test when it is
// destroyed: the queue takes the next task as running before it destroys the one that ran,
// so from then on that task is no longer pending. The gates are shared: the step may outlive
// the test's wait.
class CHoldingStep final : public CTask {
public:
    CHoldingStep(std::shared_ptr<Testing::Gate> release, std::shared_ptr<Testing::Gate> gone)
        : release_(std::move(release)), gone_(std::move(gone)) {}
    ~CHoldingStep() override { gone_->Open(); }
    void Run() override { release_->Wait(); }

private:
    std::shared_ptr<Testing::Gate> release_, gone_;
};

std::vector<std::string> WithPrefix(const std::vector<std::string>& events, std::string_view prefix, bool keep)
{
    std::vector<std::string> out;
    for (const auto& e : events)
        if ((e.rfind(prefix, 0) == 0) == keep) out.push_back(e);
    return out;
}

class LineTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        Log::AddSink(sink_);
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
    }
    void TearDown() override
    {
        scenario_.reset();
        Log::RemoveSink(sink_);
        Testing::TempStateRootTest::TearDown();
    }

    std::vector<Log::EventEntry> EventsOf(std::uint32_t id)
    {
        std::vector<Log::EventEntry> found;
        for (const auto& e : sink_->Entries())
            if (e.id == id && e.source == kEngineEventSource) found.push_back(e);
        return found;
    }

    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    CThreadSleepWatch sleepWatch_; // outlives the scenario, which may have it as its module clock
    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
};

TEST_F(LineTest, AnUnattachedLineRefusesWithTheConfigurationCorruptedEvent)
{
    ComPtr<CVirtualLine> line = scenario_->AddLine(u"Lonely", u"301");
    Platform::VARIANT_BOOL ok = Platform::VARIANT_TRUE;
    ComPtr<ISwitchboardCall> call;
    ComPtr<IVirtualPBX> parent;
    struct Case {
        const char* name;
        std::function<HRESULT()> run;
    };
    const Case cases[] = {
        {"Parent", [&] { return line->get_Parent(parent.Put()); }},
        {"PlaceCall", [&] { return line->PlaceCall(Bstr(u"302"), nullptr, call.Put()); }},
        {"PlaceCall2", [&] { return line->PlaceCall2(Bstr(u"302"), nullptr, call.Put()); }},
        {"UnparkCall", [&] { return line->UnparkCall(Bstr(u"5"), Bstr(), call.Put()); }},
        {"CheckAddress", [&] { return line->CheckAddress(Bstr(u"302"), &ok); }},
        {"DoNotDisturb", [&] { return line->put_DoNotDisturb(Platform::VARIANT_TRUE); }},
        {"MessageWaiting", [&] { return line->put_MessageWaiting(Platform::VARIANT_TRUE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_->Clear();
        EXPECT_EQ(c.run(), SWITCHBOARD_E_CONFIGURATION_CORRUPTED);
        const auto events = EventsOf(MSG_SWITCHBOARD_E_CONFIGURATION_CORRUPTED);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].inserts, std::vector<std::string>{"Lonely"});
        EXPECT_EQ(events[0].category, 2);
    }
    EXPECT_FALSE(call);
    EXPECT_FALSE(parent);
    EXPECT_EQ(ok, Platform::VARIANT_FALSE);
}

TEST_F(LineTest, LoadRefusesAMissingTranslatorOrProviderNamingIt)
{
    for (const char16_t* missing : {u"AddressTranslator", u"Provider"}) {
        SCOPED_TRACE(Bstr(missing).Utf8());
        sink_->Clear();
        ComPtr<CVirtualLine> line(new CVirtualLine());
        std::map<std::u16string, Platform::Variant> values{
            {u"Name", Platform::Variant(Bstr(u"Broken"))},
            {u"DialableAddress", Platform::Variant(Bstr(u"303"))},
            {u"AddressTranslator", Platform::Variant(static_cast<Platform::IUnknown*>(
                                       static_cast<IValue*>(Testing::CScenarioTranslator::Make().Get())))},
            {u"Provider", Platform::Variant(scenario_->Provider())},
        };
        values.erase(missing);
        auto reader = Testing::CScenarioReader::Make(u"{5CE7A210-0000-4000-8000-00000000BAD0}", values);
        std::int32_t flags = 0;
        EXPECT_EQ(line->Load(reader.Get(), &flags), SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM);
        EXPECT_EQ(flags, 0x11);
        const auto events = EventsOf(MSG_SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].inserts, (std::vector<std::string>{"Broken", Bstr(missing).Utf8()}));
        line->Unload();
    }
}

TEST_F(LineTest, UnloadTwiceShutsDownOnceAndLateSubscribersHearOnlyShutdown)
{
    ComPtr<CVirtualLine> line = scenario_->AddLine(u"A", u"301");
    scenario_->Load();
    auto service = CServiceStandIn::Make();
    service->Subscribe(line.Get());
    service->Wait(2);
    service->Clear();

    EXPECT_EQ(line->Unload(), Platform::S_OK);
    EXPECT_EQ(line->Stop(), Platform::S_OK); // the engine's stop after Unload
    EXPECT_EQ(line->Unload(), Platform::S_OK);
    auto events = service->Wait(2);
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"OnShutdown", "public OnShutdown"}));
    service->Unsubscribe();

    auto late = CServiceStandIn::Make();
    late->Subscribe(line.Get());
    auto lateEvents = late->Wait(2);
    std::sort(lateEvents.begin(), lateEvents.end());
    EXPECT_EQ(lateEvents, (std::vector<std::string>{"OnShutdown", "public OnShutdown"}));
    late->Unsubscribe();
    EXPECT_EQ(service->Events().size(), 2u) << "a second shutdown raised events";
}

// The manager unloads the lines it loaded even when the engine's load failed before it
// started them: the phone's shutdown must not wait for a start that never comes.
TEST_F(LineTest, ALineNeverStartedUnloadsWithoutWaitingForItsStart)
{
    ComPtr<CInternalLine> phone = scenario_->AddInternalLine(u"Phone", u"101");
    ComPtr<CVirtualLine> line = scenario_->AddLine(u"A", u"301");
    auto unloaded = std::async(std::launch::async, [&] { return std::make_pair(phone->Unload(), line->Unload()); });
    ASSERT_EQ(unloaded.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the unload waits for a start";
    EXPECT_EQ(unloaded.get(), std::make_pair(Platform::S_OK, Platform::S_OK));
}

TEST_F(LineTest, HotRestartToDisabledRaisesItsEventsInOrderAndAnotherProviderIsRefused)
{
    ComPtr<CVirtualLine> line = scenario_->AddLine(u"A", u"301");
    scenario_->Load();
    auto service = CServiceStandIn::Make();
    service->Subscribe(line.Get());
    EXPECT_EQ(service->Wait(2).size(), 2u);
    const auto initial = service->Events();
    EXPECT_EQ(WithPrefix(initial, "public ", true), std::vector<std::string>{"public OnInitSwitchboardLine 0 0 0 0"});
    EXPECT_EQ(WithPrefix(initial, "public ", false), std::vector<std::string>{"OnInitSwitchboardLinePrivate 0 0 0 0 0"});
    service->Clear();

    // Another provider: refused before anything changes.
    auto other = Testing::CScenarioProvider::Make();
    auto refused = scenario_->LineReader(u"A", u"301", true, static_cast<IValue*>(other.Get()));
    EXPECT_EQ(line->BeforeReload(refused.Get()), SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM);
    const auto configErrors = EventsOf(MSG_SWITCHBOARD_E_INVALID_LINE_CONFIG_PARAM);
    ASSERT_EQ(configErrors.size(), 1u);
    EXPECT_EQ(configErrors[0].inserts, (std::vector<std::string>{"A", "Provider"}));
    SwitchboardLineState state{};
    line->get_State(&state);
    EXPECT_EQ(state, SwitchboardLineState_InOrder);

    // Renamed, readdressed and disabled.
    auto disabled = scenario_->LineReader(u"A2", u"311", true);
    EXPECT_EQ(line->BeforeReload(disabled.Get()), Platform::S_OK);
    EXPECT_EQ(line->Reload(disabled.Get()), Platform::S_OK);
    const auto events = service->Wait(3);
    EXPECT_EQ(WithPrefix(events, "public ", false),
              (std::vector<std::string>{"OnConfigurationChanged A2 311", "OnStateChanged 1"}));
    EXPECT_EQ(WithPrefix(events, "public ", true), std::vector<std::string>{"public OnStateChanged 1"});
    Bstr name, address;
    line->get_Name(&name);
    line->get_DialableAddress(&address);
    EXPECT_EQ(name, Bstr(u"A2"));
    EXPECT_EQ(address, Bstr(u"311"));
    service->Unsubscribe();
}

TEST_F(LineTest, CheckAddressTellsOwnOtherAndRefusedAddresses)
{
    ComPtr<CVirtualLine> a = scenario_->AddLine(u"A", u"301");
    scenario_->AddLine(u"B", u"302");
    scenario_->Translator().Refuse(u"666", SWITCHBOARD_E_ADDRESS_BLOCKED);
    scenario_->Translator().Refuse(u"777", SWITCHBOARD_E_NO_FREE_LINES);
    scenario_->Load();
    struct Case {
        const char16_t* address;
        HRESULT hr;
        Platform::VARIANT_BOOL result;
    };
    const Case cases[] = {
        {u"301", Platform::S_FALSE, Platform::VARIANT_FALSE},
        {u"p 30-2", Platform::S_OK, Platform::VARIANT_TRUE},
        {u"666", SWITCHBOARD_E_ADDRESS_BLOCKED, Platform::VARIANT_FALSE},
        {u"777", SWITCHBOARD_E_NO_FREE_LINES, Platform::VARIANT_FALSE},
        {u"12x", SWITCHBOARD_E_INVALID_ADDRESS, Platform::VARIANT_FALSE},
        {u"404", SWITCHBOARD_E_INVALID_ADDRESS, Platform::VARIANT_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.address).Utf8());
        Platform::VARIANT_BOOL result = Platform::VARIANT_TRUE;
        EXPECT_EQ(a->CheckAddress(Bstr(c.address), &result), c.hr);
        EXPECT_EQ(result, c.result);
    }
    // Checks never lock the chosen line.
    for (const auto& r : scenario_->Translator().Requests()) EXPECT_EQ(r.flags, ATF_DontLock);
}

TEST_F(LineTest, PlaceCallRefusesItsOwnAddressAndReportsNoFreeLines)
{
    ComPtr<CVirtualLine> a = scenario_->AddLine(u"A", u"301");
    scenario_->Translator().Refuse(u"777", SWITCHBOARD_E_NO_FREE_LINES);
    scenario_->Load();
    ComPtr<ISwitchboardCall> call;
    EXPECT_EQ(a->PlaceCall(Bstr(u"3-01"), nullptr, call.Put()), SWITCHBOARD_E_INVALID_ADDRESS);
    EXPECT_FALSE(call);
    Platform::ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    ASSERT_TRUE(info);
    Bstr text;
    info->GetDescription(&text);
    EXPECT_EQ(text.Utf8(), "Invalid address specified: 3-01.\r\n") << "the insert is the address as dialled";

    sink_->Clear();
    EXPECT_EQ(a->PlaceCall(Bstr(u"777"), nullptr, call.Put()), SWITCHBOARD_E_NO_FREE_LINES);
    const auto events = EventsOf(MSG_SWITCHBOARD_NO_FREE_LINES_FOR_CALL);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].inserts, (std::vector<std::string>{"A", "777"}));
    EXPECT_EQ(events[0].category, 1);
    // Placing locks the chosen line.
    EXPECT_EQ(scenario_->Translator().Requests().back().flags, ATF_Lock);

    // Without the report the failure stays, the event goes.
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath(kEngineSettingsKey), key), Reg::ERROR_SUCCESS);
    key.SetDword("ReportNoFreeLines", 0);
    sink_->Clear();
    EXPECT_EQ(a->PlaceCall(Bstr(u"777"), nullptr, call.Put()), SWITCHBOARD_E_NO_FREE_LINES);
    EXPECT_TRUE(EventsOf(MSG_SWITCHBOARD_NO_FREE_LINES_FOR_CALL).empty());

    ComPtr<ISwitchboardCall> found;
    EXPECT_EQ(a->FindCallByGuid(Bstr(u"{00000000-0000-0000-0000-000000000000}"), found.Put()), Platform::E_INVALIDARG);
    EXPECT_EQ(a->PlaceSpyCall(nullptr, found.Put()), Platform::E_NOTIMPL);
}

TEST_F(LineTest, AVirtualLineAnswersAsAVirtualLine)
{
    ComPtr<CVirtualLine> a = scenario_->AddLine(u"A", u"301");
    scenario_->Load();
    SwitchboardLineKind kind{};
    EXPECT_EQ(a->get_Kind(&kind), Platform::S_OK);
    EXPECT_EQ(kind, SwitchboardLineKind_Virtual);
    // Unknown to the user locator: its address and its name.
    const CallerIdentity id = a->CallerId();
    EXPECT_EQ(id.number, Bstr(u"301"));
    EXPECT_EQ(id.name, Bstr(u"A"));
    ComPtr<ISwitchboardPhone> phone;
    EXPECT_EQ(a->get_Phone(phone.Put()), Platform::E_FAIL);
    EXPECT_FALSE(phone);
    ComPtr<IVirtualPBX> parent;
    EXPECT_EQ(a->get_Parent(parent.Put()), Platform::S_OK);
    EXPECT_EQ(parent.Get(), static_cast<IVirtualPBX*>(&scenario_->Pbx()));
    // A line is its own working object and its own lock.
    ComPtr<Platform::IUnknown> self, lock;
    EXPECT_EQ(a->Get(self.Put()), Platform::S_OK);
    EXPECT_EQ(a->GetLock(lock.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(self.Get(), lock.Get()));
    EXPECT_TRUE(Platform::IsSameObject(self.Get(), static_cast<ISwitchboardLine*>(a.Get())));
}

// A pool of one resource class whose capabilities the test gives; it answers only its own
// class's capabilities interface, so that a line that read the wrong pool would be caught.
template <class Capabilities, class Record>
class CCapabilitiesPool final
    : public Platform::ComObject<CCapabilitiesPool<Capabilities, Record>, IResourcePool, Capabilities> {
public:
    static constexpr bool aggregatable = false;
    explicit CCapabilitiesPool(Record record) : record_(record) {}
    HRESULT get_Capabilities(Record* ret) override
    {
        *ret = record_;
        return Platform::S_OK;
    }
    HRESULT get_Name(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Provider(IResourceProvider**) override { return Platform::E_NOTIMPL; }
    HRESULT get_ResourceClass(Platform::GUID*) override { return Platform::E_NOTIMPL; }
    HRESULT ResourcesAreStatic(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT ResourcesHaveInterface(const Platform::GUID*, Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Capacity(std::uint32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT AllocateSResource(IResourceEventNotification*, std::uint32_t, IResourceInfo**) override
    {
        return Platform::E_NOTIMPL;
    }

private:
    Record record_;
};

// A provider value whose provider finds the pools it was given by resource class, and
// fails with kNoPool for any other class.
constexpr HRESULT kNoPool = static_cast<HRESULT>(0x80040999);
class CCapabilitiesProvider final
    : public Platform::ComObject<CCapabilitiesProvider, Platform::DispatchImpl<IValue>, IResourceProvider> {
public:
    static constexpr bool aggregatable = false;
    std::map<Platform::GUID, ComPtr<IResourcePool>> pools;

    HRESULT get_Value(Platform::Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }
    HRESULT FindResourcePool(const Bstr&, const Platform::GUID* resourceClass, IResourcePool** ret) override
    {
        const auto it = pools.find(*resourceClass);
        if (it == pools.end()) return kNoPool;
        *ret = ComPtr<IResourcePool>(it->second).Detach();
        return Platform::S_OK;
    }
    HRESULT get_Name(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateSResourceClasses(IEnumRSRCID**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateDResourceClasses(IEnumRSRCID**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateResourcePools(const Platform::GUID*, IEnumResourcePool**) override { return Platform::E_NOTIMPL; }
    HRESULT CreateGroup(IResourceEventNotification*, std::uint32_t, IResourceGroup**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT get_MaxPartiesInSwitchHub(std::uint32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT CreateSwitchHub(ISwitchHub**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateSwitchHubs(IEnumSwitchHub**) override { return Platform::E_NOTIMPL; }
};

TEST_F(LineTest, CapabilitiesOfAVirtualLine)
{
    const SGN_CAPABILITIES generator{SGN_DTMF, 40, 200, 30, 300, 0x7F, 4};
    const SDT_CAPABILITIES detector{SGN_DTMF | SGN_PULSE, 6, 12};
    auto provider = CCapabilitiesProvider::Make();
    provider->pools[CLSID_SignalGenerator] = ComPtr<IResourcePool>(
        CCapabilitiesPool<ISignalGeneratorPoolCapabilities, SGN_CAPABILITIES>::Make(generator).Get());
    provider->pools[CLSID_SignalDetector] = ComPtr<IResourcePool>(
        CCapabilitiesPool<ISignalDetectorPoolCapabilities, SDT_CAPABILITIES>::Make(detector).Get());
    auto withoutDetector = CCapabilitiesProvider::Make();
    withoutDetector->pools[CLSID_SignalGenerator] = provider->pools[CLSID_SignalGenerator];

    struct Case {
        const char* name;
        CCapabilitiesProvider* provider;
        bool group;
        HRESULT hr;
        std::int32_t operations;
    };
    const Case cases[] = {
        // Do-not-disturb, message waiting, place call, both pickups and unpark.
        {"without a group", provider.Get(), false, Platform::S_OK, 0x16D},
        {"with a group, local pickup too", provider.Get(), true, Platform::S_OK, 0x1ED},
        {"no detector pool", withoutDetector.Get(), false, kNoPool, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::u16string, Platform::Variant> values{
            {u"Name", Platform::Variant(Bstr(u"Caps"))},
            {u"DialableAddress", Platform::Variant(Bstr(u"303"))},
            {u"AddressTranslator", Platform::Variant(static_cast<Platform::IUnknown*>(
                                       static_cast<IValue*>(Testing::CScenarioTranslator::Make().Get())))},
            {u"Provider", Platform::Variant(static_cast<Platform::IUnknown*>(static_cast<IValue*>(c.provider)))},
        };
        if (c.group)
            values[u"Group"] = Platform::Variant(
                static_cast<Platform::IUnknown*>(static_cast<IValue*>(Testing::CScenarioProvider::Make().Get())));
        ComPtr<CVirtualLine> line(new CVirtualLine());
        std::int32_t flags = 0;
        ASSERT_EQ(line->Load(Testing::CScenarioReader::Make(u"{5CE7A210-0000-4000-8000-00000000CAB5}", values).Get(),
                             &flags),
                  Platform::S_OK);
        SwitchboardLineCapabilities caps{};
        EXPECT_EQ(line->get_Capabilities(&caps), c.hr);
        if (c.hr == Platform::S_OK) {
            EXPECT_EQ(caps.lMaxNumActiveCalls, -1);
            EXPECT_EQ(caps.lMaxNumOnHoldCalls, -1);
            EXPECT_EQ(caps.lMaxNumOnHoldPendingCalls, -1);
            EXPECT_EQ(caps.lMaxNumConference, 8);
            EXPECT_EQ(caps.AnswerMode, SwitchboardAnswerMode_None);
            EXPECT_EQ(caps.lRingPatterns, 0);
            EXPECT_EQ(caps.bHasPhone, Platform::VARIANT_FALSE);
            EXPECT_EQ(caps.lMediaTypes, SwitchboardMediaType_Audio);
            EXPECT_EQ(caps.lOperations, c.operations);
            EXPECT_EQ(std::memcmp(&caps.GenerateTonesCapabilities, &generator, sizeof generator), 0);
            EXPECT_EQ(std::memcmp(&caps.MonitorTonesCapabilities, &detector, sizeof detector), 0);
        }
        // A line that has let go of its provider at shutdown has no capabilities.
        ASSERT_EQ(line->Unload(), Platform::S_OK);
        EXPECT_EQ(line->get_Capabilities(&caps), Platform::E_FAIL);
    }
}

TEST_F(LineTest, ShutdownGoesOnWhenACallDoesNotLeaveWithinTenPolls)
{
    struct Case {
        const char* name;
        bool moveClock;
    };
    const Case cases[] = {
        {"the clock moved 50 ms at each poll", true},
        // A test's clock that nobody moves, as at a scenario's tear-down: the polls end once
        // it has stood still for as long as they may last.
        {"the clock standing still", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario_.reset();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        // The shutdown's polls are told from the other sleepers on the clock by their thread.
        sleepWatch_.Install(scenario_->Clock());
        ComPtr<CVirtualLine> a = scenario_->AddLine(u"A", u"301");
        ComPtr<CVirtualLine> b = scenario_->AddLine(u"B", u"302");
        scenario_->Load();
        auto service = CServiceStandIn::Make();
        service->Subscribe(a.Get());
        service->Wait(2);
        ComPtr<ISwitchboardCall> call;
        ASSERT_EQ(a->PlaceCall(Bstr(u"302"), nullptr, call.Put()), Platform::S_OK);
        ComPtr<ISwitchboardCalls> calls;
        ASSERT_EQ(a->get_Calls(calls.Put()), Platform::S_OK);
        auto count = [&] {
            std::int32_t n = -1;
            calls->get_Count(&n);
            return n;
        };

        // The call's disconnect step waits for its hub's event lock, which the test holds:
        // the call cannot leave the line while the shutdown polls.
        ComPtr<ISwitchboardCallHub> hub;
        ASSERT_EQ(call->get_CallHub(hub.Put()), Platform::S_OK);
        ComPtr<ISwitchboardCallHubInternal> events = hub.As<ISwitchboardCallHubInternal>();
        ASSERT_TRUE(events);
        // The step must be running, not queued, when the shutdown gives up: a stopped line
        // runs the dropped steps that end calls as it drops them, and this one would hold the
        // shutdown at the event lock. So the line's queue, settled, is held until the step is
        // queued behind it, and the clock moves only once the queue has taken the step up.
        ASSERT_TRUE(Testing::DrainQueue(b->WorkQueue()));
        ASSERT_TRUE(Testing::DrainQueue(a->WorkQueue()));
        auto release = std::make_shared<Testing::Gate>(), held = std::make_shared<Testing::Gate>();
        a->WorkQueue().Post(new CHoldingStep(release, held));
        // Each poll sleeps 50 ms on the engine's clock. The test moves the clock once the
        // shutdown's thread has begun its next sleep, and ends when that thread is done.
        events->LockEvents();
        auto unloaded = std::async(std::launch::async, [&] {
            sleepWatch_.Watch();
            const HRESULT hr = a->Unload();
            sleepWatch_.EndWatch();
            return hr;
        });
        service->WaitUntil([](const auto& e) { return std::count(e.begin(), e.end(), "OnShutdown") == 1; });
        // The shutdown queues the step before its first poll.
        EXPECT_TRUE(sleepWatch_.WaitForSleep(1)) << "the shutdown polled";
        release->Open();
        EXPECT_TRUE(held->Wait()) << "the line's queue took the disconnect step up";
        std::chrono::milliseconds moved{0};
        for (std::uint64_t sleep = 1; c.moveClock && sleep <= 100 && sleepWatch_.WaitForSleep(sleep); ++sleep) {
            scenario_->Clock().advance(std::chrono::milliseconds(50));
            moved += std::chrono::milliseconds(50);
        }
        const bool wentOn = unloaded.wait_for(Testing::kPatience) == std::future_status::ready;
        const std::int32_t left = count();
        events->UnlockEvents();
        ASSERT_TRUE(wentOn) << "the shutdown waited for the call (clock moved " << moved.count() << " ms)";
        EXPECT_EQ(unloaded.get(), Platform::S_OK);
        if (c.moveClock)
            EXPECT_GE(moved, std::chrono::milliseconds(500)) << "the shutdown gave up before its tenth wait";
        EXPECT_EQ(left, 1) << "the call that did not leave stays on the line";

        // Once its step can run, the call ends and leaves after all.
        const auto heard =
            service->WaitUntil([](const auto& e) { return !e.empty() && e.back() == "OnCallDeleted 0x200"; });
        EXPECT_EQ(WithPrefix(heard, "OnShutdown", true), std::vector<std::string>{"OnShutdown"});
        EXPECT_EQ(heard.back(), "OnCallDeleted 0x200");
        EXPECT_EQ(count(), 0);
        service->Unsubscribe();
    }
}

// The shutdown sees its call still listed, and the call leaves before the shutdown sleeps:
// the call's leaving wakes it all the same. The clock neither reaches the poll's deadline
// nor stands still, so nothing else could end that sleep.
TEST_F(LineTest, ACallLeavingAsTheShutdownBeginsToSleepEndsItsWait)
{
    sleepWatch_.Install(scenario_->Clock());
    ComPtr<CVirtualLine> a = scenario_->AddLine(u"A", u"301");
    ComPtr<CVirtualLine> b = scenario_->AddLine(u"B", u"302");
    scenario_->Load();
    ComPtr<ISwitchboardCall> call;
    ASSERT_EQ(a->PlaceCall(Bstr(u"302"), nullptr, call.Put()), Platform::S_OK);
    ComPtr<ISwitchboardCalls> calls;
    ASSERT_EQ(a->get_Calls(calls.Put()), Platform::S_OK);
    auto count = [&] {
        std::int32_t n = -1;
        calls->get_Count(&n);
        return n;
    };
    // The disconnect step queues behind a held one, so the shutdown finds the call listed.
    ASSERT_TRUE(Testing::DrainQueue(b->WorkQueue()));
    ASSERT_TRUE(Testing::DrainQueue(a->WorkQueue()));
    auto release = std::make_shared<Testing::Gate>(), held = std::make_shared<Testing::Gate>();
    a->WorkQueue().Post(new CHoldingStep(release, held));
    std::atomic<bool> leftFirst{false};
    sleepWatch_.OnFirstSleep([&] {
        release->Open();
        leftFirst = Eventually([&] { return count() == 0; });
    });
    sleepWatch_.Creep();
    auto unloaded = std::async(std::launch::async, [&] {
        sleepWatch_.Watch();
        const HRESULT hr = a->Unload();
        sleepWatch_.EndWatch();
        return hr;
    });
    const bool wentOn = unloaded.wait_for(Testing::kPatience) == std::future_status::ready;
    // A shutdown that missed the wake-up is let go, so that the case ends.
    if (!wentOn) scenario_->Clock().advance(std::chrono::seconds(1));
    EXPECT_TRUE(wentOn) << "the shutdown slept through its call's leaving";
    EXPECT_EQ(unloaded.get(), Platform::S_OK);
    EXPECT_TRUE(leftFirst) << "the call left while the shutdown was about to sleep";
    EXPECT_EQ(count(), 0);
}

TEST_F(LineTest, AVirtualLineKnownToTheLocatorShowsItsDialableNumberAndDescription)
{
    ComPtr<CVirtualLine> a = scenario_->AddLine(u"A", u"301");
    scenario_->Load();
    struct Case {
        const char* name;
        Bstr description, shownName;
    };
    const Case cases[] = {
        {"with a description", Bstr(u"Front desk"), Bstr(u"Front desk")},
        {"without one, the line name", Bstr(), Bstr(u"A")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LmLineInfo info;
        info.strLineId = Bstr(u"A");
        info.strDialableNumber = Bstr(u"7301");
        info.strDescription = c.description;
        scenario_->Locator().AddLine(info);
        const CallerIdentity id = a->CallerId();
        EXPECT_EQ(id.number, Bstr(u"7301"));
        EXPECT_EQ(id.name, c.shownName);
    }
}

TEST(VirtualLineClassTest, TheClassTableMakesVirtualLinesAndRefusesAggregation)
{
    ComPtr<ISwitchboardPrivateLine> line;
    EXPECT_EQ(CreateVirtualLine(nullptr, IID_ISwitchboardPrivateLine, line.PutVoid()), Platform::S_OK);
    ASSERT_TRUE(line);
    SwitchboardLineKind kind{};
    EXPECT_EQ(line->get_Kind(&kind), Platform::S_OK);
    EXPECT_EQ(kind, SwitchboardLineKind_Virtual);
    // Error information is vouched for on the public line interface, not on the private one.
    ComPtr<Platform::ISupportErrorInfo> support = line.As<Platform::ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISwitchboardLine), Platform::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISwitchboardPrivateLine), Platform::S_FALSE);

    void* aggregated = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateVirtualLine(line.Get(), Platform::IID_IUnknown, &aggregated), Platform::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregated, nullptr);
}

TEST_F(LineTest, AStoppedLineGetsAnIdleWatchdogUnlessTheSettingSaysNever)
{
    namespace Reg = Platform::Registry;
    struct Case {
        const char* name;
        std::uint32_t first, second;
        int disconnects, releases; // after 30 s, and once the second delay has passed
    };
    const Case cases[] = {
        {"first stage only", 20000, 0xFFFFFFFF, 1, 0},
        {"both stages", 20000, 40000, 1, 1},
        {"never", 0xFFFFFFFF, 40000, 0, 0},
    };
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath(kEngineSettingsKey), key), Reg::ERROR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key.SetDword("LineIdleTimeout", c.first);
        key.SetDword("LineIdleTimeout2", c.second);
        ComPtr<CVirtualLine> line = scenario_->AddLine(Platform::Utf8ToUtf16(c.name), u"350");
        const std::int32_t disconnects = ReadCounter(EngineCounter::IdleDisconnects);
        const std::int32_t releases = ReadCounter(EngineCounter::IdleReleases);
        ASSERT_EQ(line->Unload(), Platform::S_OK);
        const std::uint64_t sleeps = scenario_->Clock().sleepsBegun();
        scenario_->Clock().advance(std::chrono::seconds(30));
        const auto expired = scenario_->Clock().now();
        Eventually([&] { return ReadCounter(EngineCounter::IdleDisconnects) == disconnects + c.disconnects; });
        EXPECT_EQ(ReadCounter(EngineCounter::IdleDisconnects), disconnects + c.disconnects);
        // The expiry runs the first stage on the pool, which then arms the second from the
        // clock's present: the timer thread sleeps until that deadline once it is armed (the
        // count goes up before the arming, so seeing it proves nothing). Without a second
        // stage, the thread sleeps once after the expiry and once more after the first stage.
        if (c.releases)
            EXPECT_TRUE(scenario_->Clock().waitForSleeperUntil(expired + std::chrono::milliseconds(c.second)));
        else
            scenario_->Clock().waitForSleepsBegun(sleeps + 2);
        scenario_->Clock().advance(std::chrono::seconds(60));
        Eventually([&] { return ReadCounter(EngineCounter::IdleReleases) == releases + c.releases; });
        EXPECT_EQ(ReadCounter(EngineCounter::IdleReleases), releases + c.releases);
    }
}

} // namespace
