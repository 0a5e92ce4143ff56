// The event manager on the virtual PBX as the server runs it: the lines it watches and
// counts, the hubs it tracks once in the process, its configuration, the retry policy, the
// storage of recordings made elsewhere and the call marker.
#include "Components/Ostrel/OstrelWatch/EventManager.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"
#include "Components/Ostrel/OstrelWatch/StorageRecord.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/ErrorText.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace KELvo::Ostrel::Tests {
namespace {

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;
using Platform::Variant;
using Testing::CServiceStandIn;

using LineCounters = std::array<std::int32_t, 5>; // internal, external, virtual, proxy, hubs

// The order must match that of LineCounters, since the cases below give their expected changes by
// position. The counters belong to the process, not to one manager, so the values are sums over
// all managers loaded at the time.
LineCounters ReadLineCounters()
{
    return {OstrelCounters().Read(Counter::InternalLines), OstrelCounters().Read(Counter::ExternalLines),
            OstrelCounters().Read(Counter::VirtualLines), OstrelCounters().Read(Counter::ProxyLines),
            OstrelCounters().Read(Counter::TrackedHubs)};
}

class EventManagerTest : public Testing::TempStateRootTest {
protected:
    // The base class goes first because the registry values and the paths below live under its
    // temporary state root. The lines are added before Load, and the managers are created later by
    // the tests, so each manager finds the lines already there.
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>(std::vector<std::string>{KELVO_PROPERTY_SET_MODULE});
        phone_ = scenario_->AddInternalLine(u"Phone201", u"201");
        proxyNamed_ = scenario_->AddInternalLine(u"MyProxyPhone", u"202");
        proxy_ = scenario_->AddProxyLine(u"203", u"603");
        assistantA_ = scenario_->AddLine(u"DialAssistantA", u"301");
        assistantB_ = scenario_->AddLine(u"DialAssistantB", u"302");
        other_ = scenario_->AddLine(u"Other", u"303");
        scenario_->Load();
        // Only the second assistant's line is listened to, so the service sees the called side of
        // Connect, which is where the call must be answered.
        serviceB_->Subscribe(assistantB_.Get());
        serviceB_->Wait(2);
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelKeyPath, key), 0);
        ASSERT_EQ(key.SetString("ConnectString", "sqlite:" + (Platform::StateDir() / "recordings.db").string()), 0);
        ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "rec").string()), 0);
        events_ = std::make_shared<Platform::EventLog::MemorySink>();
        // Registered last, so events from building the scenario are not among those the tests look
        // at.
        Platform::EventLog::AddSink(events_);
    }
    // Takes things down from the users to what they use: calls end first, then the managers are
    // unloaded while the PBX still exists, and only then are the line references and the scenario
    // released. The state root goes last, since the database and the recordings lie in it.
    void TearDown() override
    {
        for (auto& call : calls_)
            if (call) call->Disconnect(CCR_DISCONNECT_NORMAL);
        calls_.clear();
        for (auto& manager : managers_) manager->Unload();
        managers_.clear();
        serviceB_->Unsubscribe();
        phone_ = proxyNamed_ = nullptr;
        proxy_ = {};
        assistantA_ = assistantB_ = other_ = nullptr;
        scenario_.reset();
        Platform::EventLog::RemoveSink(events_);
        Testing::TempStateRootTest::TearDown();
    }

    // The smallest set of values the tests load with. A new map is built on each call, so a test
    // can drop or replace one value without touching the next configuration.
    std::map<std::u16string, Variant> Configuration()
    {
        std::map<std::u16string, Variant> values;
        // The cast goes through IActiveObject to name one path to IUnknown.
        values[u"Switchboard"] = Variant(static_cast<Platform::IUnknown*>(static_cast<IActiveObject*>(&scenario_->Pbx())));
        values[u"DialableAddress"] = Variant(Bstr(u"500"));
        values[u"MediaFormat"] = Variant(std::int32_t(7));
        return values;
    }
    // Expectations are used here because ASSERT cannot return from a function with a result. The
    // manager is kept in managers_ even when Load fails, so TearDown unloads it in either case.
    ComPtr<CEventManager> Loaded(std::map<std::u16string, Variant> values)
    {
        auto manager = CEventManager::Make();
        std::int32_t flags = 0;
        EXPECT_EQ(manager->Load(Testing::CConfigReaderStandIn::Make(std::move(values)).Get(), &flags), Platform::S_OK)
            << Testing::ErrorDescription();
        EXPECT_EQ(flags, 0x111);
        managers_.push_back(manager);
        return manager;
    }
    // A call from one dial assistant to the other, answered.
    ComPtr<ISwitchboardCall> Connect()
    {
        ComPtr<ISwitchboardCall> call;
        // 302 is the number of the second assistant, so both ends of the call are lines of this
        // PBX and share one hub.
        EXPECT_EQ(assistantA_->PlaceCall(Bstr(u"302"), nullptr, call.Put()), Platform::S_OK);
        calls_.push_back(call);
        // The offer reaches the called line later than PlaceCall returns, so LastCall is asked
        // only after an event that starts with OnCallCreated has arrived.
        serviceB_->WaitUntil([](const auto& e) {
            return std::any_of(e.begin(), e.end(), [](const std::string& s) { return s.rfind("OnCallCreated", 0) == 0; });
        });
        ComPtr<ISwitchboardCall> offered = serviceB_->LastCall();
        // Both sides are kept, the placed call and the offered one, so that TearDown can
        // disconnect each of them.
        calls_.push_back(offered);
        if (offered) EXPECT_EQ(offered->Answer(), Platform::S_OK);
        return call;
    }
    // Gives the first insert of each matching event, or an empty text when it has none, so the
    // size of the result is also the number of events with that id.
    std::vector<std::string> Warnings(std::uint32_t id)
    {
        std::vector<std::string> out;
        for (const auto& e : events_->Entries())
            if (e.source == kOstrelEventSource && e.id == id) out.push_back(e.inserts.empty() ? "" : e.inserts[0]);
        return out;
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CInternalLine> phone_, proxyNamed_;
    Testing::SwitchboardScenario::ProxyPair proxy_;
    ComPtr<CVirtualLine> assistantA_, assistantB_, other_;
    // Made once per test object; it is subscribed in SetUp and unsubscribed in TearDown before the
    // lines are released.
    ComPtr<CServiceStandIn> serviceB_ = CServiceStandIn::Make();
    std::vector<ComPtr<CEventManager>> managers_;
    std::vector<ComPtr<ISwitchboardCall>> calls_;
    std::shared_ptr<Platform::EventLog::MemorySink> events_;
};

TEST_F(EventManagerTest, LinesAreWatchedAndCountedByKindAndName)
{
    auto manager = Loaded(Configuration());
    // This reference keeps the engine alive to the end of the test, so the null Engine() after
    // Unload shows that the manager let go of it and not that the engine had died.
    ComPtr<CRecordingEngine> engine = manager->Engine();
    ASSERT_TRUE(engine);
    // The type of a line decides before its name: MyProxyPhone still counts as internal. Among
    // virtual lines the name matters, so DialAssistantA is counted and Other is not, which is why
    // its row holds only zeros.
    const struct {
        const char* what;
        ISwitchboardLine* line;
        LineCounters counted; // what detaching it takes away
    } cases[] = {
        {"internal line", phone_.Get(), {1, 0, 0, 0, 0}},
        {"internal line with Proxy inside its name", proxyNamed_.Get(), {1, 0, 0, 0, 0}},
        {"proxy line", proxy_.proxy.Get(), {0, 0, 0, 1, 0}},
        {"dial assistant", assistantA_.Get(), {0, 0, 1, 0, 0}},
        {"virtual line of another name", other_.Get(), {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LineCounters before = ReadLineCounters();
        EXPECT_EQ(manager->OnLineDeleted(c.line), Platform::S_OK);
        LineCounters after = ReadLineCounters();
        // Compares slot by slot, so a line counted under the wrong kind shows up twice: once where
        // the change is missing and once where it should not be.
        for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(before[i] - after[i], c.counted[i]) << i;
        // Deleted twice or created twice: the second changes nothing.
        EXPECT_EQ(manager->OnLineDeleted(c.line), Platform::S_OK);
        EXPECT_EQ(ReadLineCounters(), after);
        EXPECT_EQ(manager->OnLineCreated(c.line), Platform::S_OK);
        // Creating the line again has to restore the exact starting values, which also leaves the
        // next case with a full set of lines.
        EXPECT_EQ(ReadLineCounters(), before);
        EXPECT_EQ(manager->OnLineCreated(c.line), Platform::S_OK);
        EXPECT_EQ(ReadLineCounters(), before);
    }
    // Unloaded: every line is given up, and line events do nothing.
    EXPECT_EQ(manager->Unload(), Platform::S_OK);
    // Plain zeros can be expected because this is the only manager loaded here.
    EXPECT_EQ(ReadLineCounters(), (LineCounters{0, 0, 0, 0, 0}));
    EXPECT_EQ(manager->OnLineCreated(phone_.Get()), Platform::S_OK);
    EXPECT_EQ(manager->OnLineDeleted(other_.Get()), Platform::S_OK);
    EXPECT_EQ(ReadLineCounters(), (LineCounters{0, 0, 0, 0, 0}));
    EXPECT_FALSE(manager->Engine());
}

// A manager let go after its unload takes its engine with it: nothing else keeps the engine
// (the process's writer, which the engine holds, lets it go once it has stopped), and so
// nothing keeps the server's process from ending after its ordered stop. The writer's work
// queued before the stop (its connection) may still hold it a moment.
TEST_F(EventManagerTest, AnUnloadedManagerLetGoTakesItsEngineWithIt)
{
    // Declared outside the block so that it outlives the manager, whose last reference goes at the
    // closing brace.
    ComPtr<CRecordingEngine> engine;
    {
        // Loaded is not used here: it would put the manager into managers_ and keep it alive until
        // TearDown.
        ComPtr<CEventManager> manager = CEventManager::Make();
        std::int32_t flags = 0;
        ASSERT_EQ(manager->Load(Testing::CConfigReaderStandIn::Make(Configuration()).Get(), &flags), Platform::S_OK)
            << Testing::ErrorDescription();
        engine = manager->Engine();
        ASSERT_TRUE(engine);
        ASSERT_EQ(manager->Unload(), Platform::S_OK);
    }
    // Release returns the count that remains after the pair, so the result is the number of
    // current holders. The value 1 stands for the engine variable of this test alone.
    const auto references = [&] {
        engine->AddRef();
        return engine->Release();
    };
    EXPECT_TRUE(Testing::Eventually([&] { return references() == 1; })) << references();
}

TEST_F(EventManagerTest, AHubSeenOnTwoLinesAndByASecondManagerIsTrackedOnce)
{
    auto first = Loaded(Configuration());
    auto second = Loaded(Configuration());
    // Whichever engine sees the hub first tracks it; the other never does.
    auto tracked = [&] { return first->Engine()->TrackedHubCount() + second->Engine()->TrackedHubCount(); };
    // The call runs between two watched lines, and each of the two engines watches both, so the
    // same hub can be reported up to four times.
    Connect();
    // Tracking starts outside this thread, so the count is polled. The plain check further down
    // then makes sure that no late report has raised it above 1.
    ASSERT_TRUE(Testing::Eventually([&] { return tracked() == 1; }));
    ASSERT_TRUE(Testing::Eventually([&] { return serviceB_->LastCall() && !serviceB_->Events().empty(); }));
    EXPECT_EQ(tracked(), 1u);
    EXPECT_EQ(OstrelCounters().Read(Counter::TrackedHubs), 1);

    // A call without hub starts nothing.
    SwitchboardCallInfo info;
    // The null stands for the missing hub; neither count may change and nothing may crash on it.
    first->Engine()->OnCallCreated(nullptr, &info);
    EXPECT_EQ(tracked(), 1u);

    // The hub goes idle: its tracker goes.
    for (auto& call : calls_) call->Disconnect(CCR_DISCONNECT_NORMAL);
    // Drops the references too, so TearDown finds no calls left to disconnect a second time.
    calls_.clear();
    ASSERT_TRUE(Testing::Eventually([&] { return tracked() == 0; }));
    EXPECT_EQ(OstrelCounters().Read(Counter::TrackedHubs), 0);
}

TEST_F(EventManagerTest, ConfigurationValuesAndTheirFaults)
{
    auto manager = Loaded(Configuration());
    EXPECT_EQ(manager->MediaFormat(), 7);
    auto values = Configuration();
    // The media format is optional: a reload without it succeeds, unlike one without the recorder
    // address or the PBX.
    values.erase(u"MediaFormat");
    ASSERT_EQ(manager->BeforeReload(nullptr), Platform::S_OK);
    ASSERT_EQ(manager->Reload(Testing::CConfigReaderStandIn::Make(values).Get()), Platform::S_OK);
    EXPECT_EQ(manager->MediaFormat(), 7); // kept without a value

    // The two missing values give the same code, while a rule list that cannot be read gives
    // E_FAIL, whether it stands under Allowed or Denied.
    const struct {
        const char* what;
        const char16_t* name;
        Variant value; // empty: the property is left out
        HRESULT result;
    } faults[] = {
        {"no recorder address", u"DialableAddress", Variant(), static_cast<HRESULT>(0x80040202)},
        {"no virtual PBX", u"Switchboard", Variant(), static_cast<HRESULT>(0x80040202)},
        {"a malformed rule", u"Allowed", Variant(Bstr(u"<list><rule/></list>")), Platform::E_FAIL},
        {"an unknown rule type", u"Denied", Variant(Bstr(u"<list><rule __type=\"12\"/></list>")), Platform::E_FAIL},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.what);
        // Starts from the complete configuration each time, so every case carries exactly one
        // fault.
        auto faulty = Configuration();
        if (f.value.IsEmpty())
            faulty.erase(f.name);
        else
            faulty[f.name] = f.value;
        // From the second case on, the manager comes from a failed reload and has no engine;
        // BeforeReload must still succeed then.
        ASSERT_EQ(manager->BeforeReload(nullptr), Platform::S_OK);
        EXPECT_EQ(manager->Reload(Testing::CConfigReaderStandIn::Make(faulty).Get()), f.result);
        // A failed reload does not fall back to the old configuration: the engine is gone and no
        // line stays counted.
        EXPECT_FALSE(manager->Engine());
        EXPECT_EQ(ReadLineCounters(), (LineCounters{0, 0, 0, 0, 0}));
    }
}

TEST_F(EventManagerTest, RecorderStartsAreRetriedTwiceThenGivenUpWithAWarning)
{
    auto manager = Loaded(Configuration());
    std::uint32_t delay = 0;
    // The first argument is compared with the limit of 3: 2 is below it and may be retried after
    // 300, while 3 has reached it, is refused and sets the delay to 0. The second argument, 57,
    // comes back as the text of the warning.
    EXPECT_TRUE(manager->Engine()->CanRetry(2, 57, delay));
    EXPECT_EQ(delay, 300u);
    // A retry that is still allowed must not warn; the warning belongs to giving up.
    EXPECT_TRUE(Warnings(kEventRecorderFailed).empty());
    EXPECT_FALSE(manager->Engine()->CanRetry(3, 57, delay));
    EXPECT_EQ(delay, 0u);
    EXPECT_EQ(Warnings(kEventRecorderFailed), (std::vector<std::string>{"57"}));
    // The settings were written with their defaults and are read at every use.
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kOstrelKeyPath, key), 0);
    std::uint32_t value = 0;
    EXPECT_EQ(key.QueryDword("MaxRecordingAttempts", value), 0);
    EXPECT_EQ(value, 3u);
    // With the default limit of 3 a value of 4 would be refused, so the success below shows that
    // the new limit is used without a reload.
    ASSERT_EQ(key.SetDword("MaxRecordingAttempts", 5), 0);
    // Text where a number is expected does not count as a setting: the delay falls back to 300.
    ASSERT_EQ(key.SetString("RepeatRecordingAttemptTimeout", "fast"), 0);
    EXPECT_TRUE(manager->Engine()->CanRetry(4, 57, delay));
    EXPECT_EQ(delay, 300u);
}

TEST_F(EventManagerTest, TheStorageFilesARecordingMadeElsewhere)
{
    // This manager is never loaded, yet it hands out the storage; records can be created and
    // filled without a running engine.
    ComPtr<CEventManager> manager = CEventManager::Make();
    managers_.push_back(manager);
    ComPtr<IOstrelStorage> storage;
    ASSERT_EQ(manager->Get2(IOstrelStorage::iid, storage.PutVoid()), Platform::S_OK);
    EXPECT_EQ(storage->CreateOstrelConversation(nullptr), Platform::E_INVALIDARG);
    ComPtr<IOstrelStorageRecord> record;
    ASSERT_EQ(storage->CreateOstrelConversation(record.Put()), Platform::S_OK);
    // The interface has no way to read a record back, so the test goes to the implementing class
    // for Record().
    auto* object = static_cast<COstrelStorageRecord*>(record.Get());

    const fs::path made = Platform::StateDir() / "message.wav";
    std::ofstream(made) << "RIFF....WAVE";
    // The half day is 12:00, which gives the 12_00_00 in the final file name, while the whole days
    // give the folder 26_12_18.
    const double start = 46374.5;
    ASSERT_EQ(record->SetRecording(Bstr::FromUtf8(made.string()), Bstr(u"{R}"), 12, start, 99,
                                   OstrelStorageConversationType_VoiceMessage, Bstr(), Bstr()),
              Platform::S_OK);
    // The kind Other does not make a party the originator, so this one is marked as a destination
    // although the record's destination is the third party.
    EXPECT_EQ(record->AddParty(Bstr(u"Ann"), Bstr(u"201"), Bstr(u"Phone201"), Bstr(), Bstr(u"ann"), Bstr(), 0, 12,
                               OstrelStorageLineKind_Internal, OstrelStoragePartyKind_Other),
              Platform::S_OK);
    EXPECT_EQ(record->AddParty(Bstr(u"Bob"), Bstr(u"301"), Bstr(u"Trunk"), Bstr(u"S-1-22-1-500"), Bstr(u"bob"), Bstr(),
                               0, 12, OstrelStorageLineKind_External, OstrelStoragePartyKind_Originator),
              Platform::S_OK);
    EXPECT_EQ(record->AddParty(Bstr(u"Box"), Bstr(u"800"), Bstr(u"VoiceMail"), Bstr(), Bstr(), Bstr(), 0, 12,
                               OstrelStorageLineKind_Virtual, OstrelStoragePartyKind_Destination),
              Platform::S_OK);
    CallRecord r = object->Record();
    ASSERT_EQ(r.parties.size(), 3u);
    EXPECT_EQ(r.parties[0].userId, "");
    EXPECT_EQ(r.parties[0].userName, ""); // no SID, no user name
    // The user id is stored in lower case, although it was given as S-1-22-1-500.
    EXPECT_EQ(r.parties[1].userId, "s-1-22-1-500");
    EXPECT_EQ(r.parties[1].userName, "bob");
    EXPECT_FALSE(r.parties[1].isDestination);
    EXPECT_TRUE(r.parties[0].isDestination);
    // The party kind decides, not the order of the calls: the originator was added second and has
    // index 1.
    EXPECT_EQ(r.originator, 1u);
    EXPECT_EQ(r.destination, 2u);

    // No storage root: nothing moves.
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kOstrelKeyPath, key), 0);
    // Without the root, Save must fail before it touches anything, so that the caller can try
    // again with the same file and record.
    ASSERT_EQ(key.DeleteValue("Path"), 0);
    EXPECT_EQ(record->Save(), static_cast<HRESULT>(0x8000042E));
    EXPECT_TRUE(fs::exists(made));
    EXPECT_EQ(object->Record().fileName, made.string());

    // Only a file named by an absolute path is moved.
    ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "rec").string()), 0);
    // The returned manager can be ignored here, since managers_ keeps it and its writer running
    // until TearDown.
    Loaded(Configuration()); // starts the writer, which reads the root
    // Three ways to miss the rule: a relative name, an absolute path that is a directory, and an
    // empty name.
    for (const std::string& name : {std::string("message.wav"), Platform::StateDir().string(), std::string()}) {
        ASSERT_EQ(record->SetRecording(Bstr::FromUtf8(name), Bstr(), 12, start, 99,
                                       OstrelStorageConversationType_VoiceMessage, Bstr(), Bstr()),
                  Platform::S_OK);
        EXPECT_EQ(record->Save(), Platform::E_INVALIDARG) << name;
    }
    // A record without parties is moved but not stored.
    ASSERT_EQ(record->SetRecording(Bstr::FromUtf8(made.string()), Bstr(), 12, start, 99,
                                   OstrelStorageConversationType_VoiceMessage, Bstr(), Bstr()),
              Platform::S_OK);
    // SetRecording starts the record afresh, so the three parties added earlier are gone. Save
    // still reports success because the move worked; that nothing is stored can be seen only from
    // the two warnings.
    EXPECT_EQ(record->Save(), Platform::S_OK);
    EXPECT_EQ(Warnings(kEventNoOriginator).size(), 1u);
    EXPECT_EQ(Warnings(kEventNoDestination).size(), 1u);

    // The previous Save moved the file away, so it has to be written again.
    std::ofstream(made) << "RIFF....WAVE";
    ASSERT_EQ(record->SetRecording(Bstr::FromUtf8(made.string()), Bstr(), 12, start, 99,
                                   OstrelStorageConversationType_VoiceMessage, Bstr(), Bstr()),
              Platform::S_OK);
    // One party is enough for storing: it has the originator's role, and no destination is added.
    ASSERT_EQ(record->AddParty(Bstr(u"Bob"), Bstr(u"301"), Bstr(u"Trunk"), Bstr(), Bstr(), Bstr(), 0, 12,
                               OstrelStorageLineKind_External, OstrelStoragePartyKind_Originator),
              Platform::S_OK);
    const std::int32_t queued = OstrelCounters().Read(Counter::RecordsStored);
    EXPECT_EQ(record->Save(), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_FALSE(fs::exists(made));
    // Save puts the new path into the record, so the moved file can be found without knowing the
    // leading part of its name.
    const std::string moved = object->Record().fileName;
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_EQ(fs::path(moved).parent_path(), Platform::StateDir() / "rec" / "26_12_18");
    // The name ends with the hub number 99 and the time of the start; the part before them is not
    // checked.
    EXPECT_NE(moved.find("_99_12_00_00.wav"), std::string::npos) << moved;
    // The row is written by the writer after Save has returned, so the counter is polled and
    // compared with the value read before.
    EXPECT_TRUE(Testing::Eventually([&] { return OstrelCounters().Read(Counter::RecordsStored) == queued + 1; }));
}

TEST_F(EventManagerTest, TheMarkerMarksOnlyCallsOfThePbx)
{
    ComPtr<CEventManager> manager = CEventManager::Make();
    managers_.push_back(manager);
    ComPtr<IOstrelCallMarker> marker;
    ASSERT_EQ(manager->Get2(IOstrelCallMarker::iid, marker.PutVoid()), Platform::S_OK);
    ComPtr<ISwitchboardCall> call;
    ASSERT_EQ(assistantA_->PlaceCall(Bstr(u"302"), nullptr, call.Put()), Platform::S_OK);
    calls_.push_back(call);
    // Starts at -1, a value that no mark here has, so a getter that writes nothing would be
    // noticed.
    std::int32_t mark = -1;
    EXPECT_EQ(marker->MarkCall(call.Get(), 3), Platform::S_OK); // no engine runs: marked all the same
    EXPECT_EQ(call->get_AppSpecific(&mark), Platform::S_OK);
    EXPECT_EQ(mark, 3);
    EXPECT_EQ(marker->UnmarkCall(call.Get()), Platform::S_OK);
    EXPECT_EQ(call->get_AppSpecific(&mark), Platform::S_OK);
    // Removing the mark puts 0 into the call's own field, so 0 reads as not marked.
    EXPECT_EQ(mark, 0);
    ComPtr<Platform::IUnknown> line;
    // A line is a real object of the same PBX but not a call, so it must be turned down just like
    // a null pointer.
    ASSERT_EQ(assistantA_->QueryInterface(Platform::IID_IUnknown, line.PutVoid()), Platform::S_OK);
    EXPECT_EQ(marker->MarkCall(line.Get(), 1), Platform::E_INVALIDARG);
    EXPECT_EQ(marker->MarkCall(nullptr, 1), Platform::E_INVALIDARG);
    // The pool hands out the manager itself.
    ComPtr<Platform::IUnknown> self;
    ASSERT_EQ(manager->Get(self.Put()), Platform::S_OK);
    ComPtr<Platform::IUnknown> identity;
    ASSERT_EQ(manager->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()), Platform::S_OK);
    // COM gives an object one fixed IUnknown pointer, so equal pointers prove that Get returned
    // this manager and not a wrapper around it.
    EXPECT_EQ(self.Get(), identity.Get());
    // Only the storage interface declares error information; for the marker a caller has just the
    // result code.
    EXPECT_EQ(manager->InterfaceSupportsErrorInfo(IOstrelStorage::iid), Platform::S_OK);
    EXPECT_EQ(manager->InterfaceSupportsErrorInfo(IOstrelCallMarker::iid), Platform::S_FALSE);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
