// The agent state monitor as the active object manager loads it: the objects its load
// creates and reads, the ACD settings with their defaults and the warning for the values
// that moved to the call-center configuration, the custom states it registers, its
// subscription to new agent sessions, and unloading.
#include "Components/Acd/AgentWatch/MonitorSettings.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Acd/tests/AgentWatchServices.h"
#include "Components/Orb/ServiceLocator.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Expando.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StandInAgentSession.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using namespace KELvo;
using namespace KELvo::Acd;
namespace Log = Platform::EventLog;
namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

using Tests::CReader;
using Tests::MonitorClasses;
// 0x80040209 is what the reader returns for a property it lacks, unless the read carries flag 2;
// then the read succeeds and leaves the result as it was.
constexpr HRESULT kMissingProperty = CReader::kMissingProperty;

// Each case starts with the classes served, the log sink attached and a monitor that is created
// but not loaded. A case therefore writes its ACD values first and then calls Load. SetUp and
// TearDown mirror each other: whatever the monitor may use is released after the monitor itself.
class AgentWatchMonitorTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        classes_.emplace(Testing::StandInAcdConnection::Make());
        connection_ = MonitorClasses::Connection();
        Log::AddSink(sink_);
        NewMonitor();
    }
    // The manager unloads an object before it lets it go.
    void NewMonitor()
    {
        // On the call from SetUp there is nothing to unload yet. A monitor that was never loaded,
        // or was unloaded before, may be unloaded here too: Unload still returns S_OK.
        if (monitor_)
            monitor_->Unload();
        ASSERT_EQ(CreateStateMonitor(nullptr, Platform::IidOf<IActiveObject>(), monitor_.PutVoid()), Platform::S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, when no monitor may exist.
        if (monitor_)
            monitor_->Unload();
        monitor_ = nullptr;
        Log::RemoveSink(sink_);
        connection_ = nullptr;
        classes_.reset();
        Testing::TempStateRootTest::TearDown();
    }

    // Writes one value under the machine-wide ACD key. It runs once per value, so Create has to
    // succeed on a key that already exists. A fatal assertion here ends only this helper, not the
    // calling case.
    static void SetAcdValue(const char* name, std::uint32_t value)
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                      .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ACD", key),
                  0);
        ASSERT_EQ(key.SetDword(name, value), 0);
    }

    // Loads the monitor with a fresh reader, so reads holds the names of this load alone. The
    // default list has the two properties a load cannot do without; AddressTranslator is asked for
    // as well, but its absence does not fail the load.
    HRESULT Load(std::vector<std::u16string> present = {u"ServiceBlock", u"CallEventHub"})
    {
        reader_ = CReader::Make(std::move(present));
        flags_ = 0;
        return monitor_->Load(reader_.Get(), &flags_);
    }

    // Counts the entries with this source and id and ignores others in the sink. An entry of the
    // wrong type or category fails the case but is still counted, so the number stays meaningful.
    std::size_t ObsoleteWarnings() const
    {
        std::size_t n = 0;
        for (const auto& e : sink_->Entries())
            if (e.source == "ACD Agent Handler" && e.id == 0x80040566u) {
                EXPECT_EQ(e.type, Log::EventType::Warning);
                EXPECT_EQ(e.category, 0);
                ++n;
            }
        return n;
    }

    // Declared first, so it is built before the fixture's other members and destroyed after them.
    Testing::FakeLocator locator_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    // Optional, because registering and revoking must happen in SetUp and TearDown rather than
    // with the fixture object's own lifetime.
    std::optional<MonitorClasses> classes_;
    ComPtr<Testing::StandInAcdConnection> connection_;
    ComPtr<IActiveObject> monitor_;
    ComPtr<CReader> reader_;
    std::int32_t flags_ = 0;
};

TEST_F(AgentWatchMonitorTest, WithoutAnAcdKeyLoadsWithDefaultsRegistersTheStatesAndSubscribes)
{
    ASSERT_EQ(Load(), Platform::S_OK);
    EXPECT_EQ(flags_, 273);
    EXPECT_EQ(ObsoleteWarnings(), 0u);
    const CMonitorSettings& s = MonitorSettings();
    EXPECT_FALSE(s.runBeforeConnectServiceBlock);
    EXPECT_EQ(s.garnitureDisconnectionToneTime, 2000u);
    EXPECT_EQ(s.reminderCallBackTimeout, 2000u);
    EXPECT_EQ(s.beepToneDuration, 300u);
    EXPECT_EQ(s.beepToneDurationConsultative, 500u);
    EXPECT_EQ(CloseSessionAfterErrorTimeout(), 1000u);
    EXPECT_TRUE(PersonalGreetingsEnabled());
    // The block is read only when the registry asks for it.
    EXPECT_EQ(reader_->reads, (std::vector<std::u16string>{u"ServiceBlock", u"CallEventHub", u"AddressTranslator"}));

    EXPECT_EQ(connection_->Registered().size(), 107u);
    EXPECT_NE(ModuleStates().AgentSession(u"Idle"), 0);
    EXPECT_EQ(connection_->SubscriberCount(), 1u);
}

TEST_F(AgentWatchMonitorTest, SettingsAndTheObsoleteValuesWarning)
{
    const struct {
        const char* what;
        std::vector<std::pair<const char*, std::uint32_t>> values;
        std::size_t warnings;
    } cases[] = {
        {"only WrapupTimeout", {{"WrapupTimeout", 30}}, 1},
        {"all three obsolete values: still one warning",
         {{"NoAnswerTimeout", 0}, {"WrapupTimeout", 1}, {"GarnitureAutoAnswerMode", 1}},
         1},
        {"GarnitureAutoAnswerMode alone", {{"GarnitureAutoAnswerMode", 0}}, 1},
        {"current values only", {{"BeepToneDuration", 150}, {"CloseSessionAfterErrorTimeout", 250}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A root for each pass keeps the values apart: the last row expects no warning although
        // the rows before it wrote obsolete values.
        Testing::TempStateRoot root;
        // The sink lives through all passes. Without clearing it the second row would count 2
        // warnings, its own and the first row's, instead of 1.
        sink_->Clear();
        for (const auto& [name, value] : c.values)
            SetAcdValue(name, value);
        NewMonitor();
        ASSERT_EQ(Load(), Platform::S_OK);
        EXPECT_EQ(ObsoleteWarnings(), c.warnings);
        // Unloads while this pass's root still exists; the root goes at the end of the loop body.
        monitor_->Unload();
    }
    // The last row's 150 is still there after its monitor was unloaded and its root is gone, so
    // the load copies the value into settings that outlive the monitor.
    EXPECT_EQ(MonitorSettings().beepToneDuration, 150u);
}

TEST_F(AgentWatchMonitorTest, AValueThatIsNoDwordKeepsItsDefault)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ACD", key),
              0);
    // A text that would convert to 100 if the reader were lenient; the expected 300 shows that the
    // type decides.
    ASSERT_EQ(key.SetString("BeepToneDuration", "100"), 0);
    ASSERT_EQ(key.SetString("PersonalGreetings", "0"), 0);
    // A proper DWORD in the same key proves that the key was read, so the defaults beside it are
    // due to the values' type and not to a key that was missed.
    SetAcdValue("GarnitureDisconnectionToneTime", 700);
    ASSERT_EQ(Load(), Platform::S_OK);
    EXPECT_EQ(MonitorSettings().beepToneDuration, 300u);
    EXPECT_EQ(MonitorSettings().garnitureDisconnectionToneTime, 700u);
    EXPECT_TRUE(PersonalGreetingsEnabled());
    // Written after the load and effective at once: this setting is not fixed at load time as
    // beepToneDuration is.
    SetAcdValue("PersonalGreetings", 0);
    EXPECT_FALSE(PersonalGreetingsEnabled());
}

TEST_F(AgentWatchMonitorTest, TheBeforeConnectBlockIsRequiredOnlyWhenTheRegistryAsksForIt)
{
    SetAcdValue("RunBeforeConnectServiceBlock", 1);
    const HRESULT hr = Load();
    EXPECT_EQ(hr, kMissingProperty);
    ComPtr<Platform::IErrorInfo> info;
    // The text comes from the reader, so this checks that the monitor leaves the reader's error
    // object in place for its caller. GetErrorInfo takes the object off the thread, so it can be
    // fetched once.
    ASSERT_EQ(Platform::GetErrorInfo(0, info.Put()), Platform::S_OK);
    ASSERT_TRUE(info);
    Bstr description;
    info->GetDescription(&description);
    EXPECT_EQ(description.Utf8(), "The property is missing");
    EXPECT_EQ(connection_->SubscriberCount(), 0u) << "a failed load lets no notification in";

    NewMonitor();
    ASSERT_EQ(Load({u"ServiceBlock", u"CallEventHub", u"BeforeConnect_ServiceBlock"}), Platform::S_OK);
    EXPECT_TRUE(MonitorSettings().runBeforeConnectServiceBlock);
    // The block is the last property read, after the ones every load asks for, which is why back()
    // finds it.
    EXPECT_EQ(reader_->reads.back(), u"BeforeConnect_ServiceBlock");
}

TEST_F(AgentWatchMonitorTest, RequiredPropertiesAndTheClassesTheLoadCreates)
{
    // Each of the two loads lacks one required property. Both run on the same monitor, so a failed
    // load does not stop the next attempt from reporting its own error.
    EXPECT_EQ(Load({u"CallEventHub"}), kMissingProperty);
    EXPECT_EQ(Load({u"ServiceBlock"}), kMissingProperty);
    // Without the prompt store the load fails after the settings; nothing is subscribed.
    ASSERT_EQ(classes_->Revoke(Tests::kPromptVaultClass), Platform::S_OK);
    // Both required properties are present in this load, so only the revoked class can make it
    // fail. Revoke has also forgotten the cookie, so the destructor does not revoke it a second
    // time.
    NewMonitor();
    EXPECT_TRUE(Platform::FAILED(Load()));
    EXPECT_EQ(connection_->SubscriberCount(), 0u);
}

TEST_F(AgentWatchMonitorTest, UnloadShutsTheDistributorDownOnlyAfterALoad)
{
    EXPECT_EQ(monitor_->Unload(), Platform::S_OK);
    EXPECT_EQ(connection_->Shutdowns(), 0);
    ASSERT_EQ(Load(), Platform::S_OK);
    EXPECT_EQ(monitor_->BeforeReload(reader_.Get()), Platform::S_OK);
    EXPECT_EQ(monitor_->Reload(reader_.Get()), Platform::S_OK);
    EXPECT_EQ(monitor_->Ping(), Platform::S_OK);
    EXPECT_EQ(monitor_->Unload(), Platform::S_OK);
    // Exactly 1 also shows that neither BeforeReload nor Reload shut the connection down.
    EXPECT_EQ(connection_->Shutdowns(), 1);
    // Unloading also ends the subscription, which would otherwise keep the monitor alive.
    EXPECT_EQ(connection_->SubscriberCount(), 0u);
    // A further Unload shuts the connection down again, 1 to 2: what counts is that a load took
    // place, not that the monitor is still loaded.
    EXPECT_EQ(monitor_->Unload(), Platform::S_OK);
    EXPECT_EQ(connection_->Shutdowns(), 2);
}

TEST_F(AgentWatchMonitorTest, TheWorkingObjectIsTheMonitorItself)
{
    auto pool = Platform::ComPtr<IWorkingObjectPool>();
    ASSERT_EQ(monitor_->QueryInterface(Platform::IidOf<IWorkingObjectPool>(), pool.PutVoid()), Platform::S_OK);
    ComPtr<IACDAgentSessionConnectionNotification> notification, direct;
    ASSERT_EQ(pool->Get2(Platform::IidOf<IACDAgentSessionConnectionNotification>(), notification.PutVoid()),
              Platform::S_OK);
    ASSERT_EQ(monitor_->QueryInterface(Platform::IidOf<IACDAgentSessionConnectionNotification>(), direct.PutVoid()),
              Platform::S_OK);
    EXPECT_EQ(notification.Get(), direct.Get());
    // COM guarantees identity only for pointers obtained by asking for IUnknown, so what Get
    // returned is queried again before it is compared.
    ComPtr<Platform::IUnknown> got, identity, self;
    ASSERT_EQ(pool->Get(got.Put()), Platform::S_OK);
    got->QueryInterface(Platform::IID_IUnknown, identity.PutVoid());
    monitor_->QueryInterface(Platform::IID_IUnknown, self.PutVoid());
    EXPECT_EQ(identity.Get(), self.Get());
    // Starts as a non-null value so that the check below proves Get2 clears the result when it
    // refuses an interface.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(pool->Get2(Platform::IidOf<IACDConnection>(), &none), Platform::E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    ComPtr<Platform::ISupportErrorInfo> errors;
    ASSERT_EQ(monitor_->QueryInterface(Platform::IidOf<Platform::ISupportErrorInfo>(), errors.PutVoid()), Platform::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(Platform::IidOf<IActiveObject>()), Platform::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(Platform::IID_IDispatch), Platform::S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(Platform::IidOf<IWorkingObjectPool>()), Platform::S_FALSE);
}

TEST_F(AgentWatchMonitorTest, SessionsOfOtherTypesAndOfServicesAreIgnored)
{
    ASSERT_EQ(Load(), Platform::S_OK);
    ComPtr<IACDAgentSessionConnectionNotification> monitor;
    ASSERT_EQ(monitor_->QueryInterface(Platform::IidOf<IACDAgentSessionConnectionNotification>(), monitor.PutVoid()),
              Platform::S_OK);
    const struct {
        const char* what;
        // Compared with regard to case: "phone" is turned away although "Phone" is a handled type.
        // Bstr() is a null string, the session that has no type.
        Bstr type;
        ACDAgentType agentType;
        // Lets the read of the agent's type fail while agentType holds an acceptable value, so in
        // that row the failed read alone causes the refusal.
        HRESULT typeResult;
    } cases[] = {
        {"lower-case phone", Bstr(u"phone"), ACDAgentType_Agent, Platform::S_OK},
        {"no type", Bstr(), ACDAgentType_Agent, Platform::S_OK},
        {"another type", Bstr(u"Chat"), ACDAgentType_Agent, Platform::S_OK},
        {"a service", Bstr(u"Phone"), ACDAgentType_Service, Platform::S_OK},
        {"an agent whose type cannot be read", Bstr(u"GarnitureAA"), ACDAgentType_Agent, Platform::E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = Testing::StandInAgentSession::Make();
        session->type = c.type;
        session->agent->type = c.agentType;
        session->agent->typeResult = c.typeResult;
        EXPECT_EQ(monitor->OnAgentSessionCreated(session.Get()), Platform::S_FALSE);
        EXPECT_TRUE(session->States().empty());
        EXPECT_TRUE(session->Address().IsNull());
    }
    // The sink was not cleared after Load, so this covers the load as well as the five sessions:
    // ignoring a session is not worth a log entry.
    EXPECT_TRUE(sink_->Entries().empty());
}

} // namespace
