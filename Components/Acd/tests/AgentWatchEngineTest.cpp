// The agent state monitor loaded as the server loads it, beside the distributor's own agent
// sessions (on a throw-away SQLite database) and the virtual PBX scenario: the distributor
// tells the monitor of each session it opens, the monitor binds it to the agent's phone and
// attaches its handler; two agents at their phones, idle, one calls the other, who answers,
// holds and hangs up; the states reach the distributor's sessions in that order.
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Acd/QueueEngine/Agent.h"
#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/AgentWatchServices.h"
#include "Components/Acd/tests/RequestStates.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"

#include <map>
#include <optional>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;

constexpr std::int32_t kUnknownAS = 0x10000001, kEndedAS = 0x10000002, kRestoredAS = 0x10000003;
constexpr std::int32_t kLogon = 0x20000002;

// What a client of an agent session hears of its states, by the module's names.
class CStateSink final : public Platform::ComObject<CStateSink, IACDSessionNotification> {
public:
    HRESULT OnActionResult(std::int32_t, const Bstr&, const Platform::Variant&) override { return Platform::S_OK; }
    HRESULT OnInitializationFinished() override { return Platform::S_OK; }
    HRESULT OnStateChanged(std::int32_t state) override
    {
        std::string name = std::to_string(state);
        for (const auto& n : AgentSessionStateNames())
            if (ModuleStates().AgentSession(n) == state)
                name = Bstr(n).Utf8();
        std::lock_guard g(lock_);
        if (story_.empty() || story_.back() != name)
            story_.push_back(name);
        return Platform::S_OK;
    }
    std::vector<std::string> Story()
    {
        std::lock_guard g(lock_);
        return story_;
    }
    bool Reaches(const std::string& name)
    {
        return Testing::Eventually([&] {
            auto s = Story();
            return !s.empty() && s.back() == name;
        });
    }

private:
    std::mutex lock_;
    std::vector<std::string> story_;
};

class AgentWatchEngineTest : public AcdLiveObjectsTest {
protected:
    AgentWatchEngineTest()
    {
        agents_.workstations = &workstations_;
        agents_.logoffState = kLogoff;
        agents_.logonState = kLogon;
        agents_.sessionUnknown = kUnknownAS;
        agents_.sessionEnded = kEndedAS;
        agents_.sessionRestored = kRestoredAS;
        UseRequestStates(requests_);
        agents_.requests = &requests_;
    }
    void SetUp() override
    {
        // The scenario's state root first: the database and its settings go under it.
        // The distributor's timers keep the clock they start with: the machine's.
        ProcessTimers();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        AcdLiveObjectsTest::SetUp();
        lines_[0] = scenario_->AddInternalLine(u"Phone301", u"301");
        lines_[1] = scenario_->AddInternalLine(u"Phone305", u"305");
        scenario_->AddLine(u"DialAssistant", u"800");
        scenario_->AddLine(u"ACDConnector", u"901");
        scenario_->Load();
        const char16_t* ids[] = {u"U-ANN", u"U-BOB"};
        const char16_t* extensions[] = {u"201", u"202"};
        const char16_t* phones[] = {u"301", u"305"};
        const char* logons[] = {"ann", "bob"};
        for (int i = 0; i < 2; ++i)
            AddLocatorAgent(scenario_->Locator(), ids[i], i == 0 ? u"ann" : u"bob", extensions[i], phones[i]);

        // The monitor as the manager loads it: its classes from the process, its translator
        // the PBX's, and the connection it creates the distributor's, which tells it of every
        // agent session an agent opens.
        classes_.emplace(connection_);
        connection_->SetSupervisorSession(ComPtr<IACDSupervisorSession>(supervisor_.Get()));
        ASSERT_EQ(CreateStateMonitor(nullptr, Platform::IidOf<IActiveObject>(), monitor_.PutVoid()), Platform::S_OK);
        auto reader = CReader::Make(std::vector<std::u16string>{u"ServiceBlock", u"CallEventHub"});
        reader->Set(u"AddressTranslator",
                    CTranslatorPool::Make(static_cast<Platform::IUnknown*>(
                                              static_cast<IActiveObject*>(&scenario_->Translator())))
                        .Get());
        std::int32_t flags = 0;
        ASSERT_EQ(monitor_->Load(reader.Get(), &flags), Platform::S_OK);
        ASSERT_EQ(connection_->SubscriberCount(), 1u);
        // The engine only posts the news of a session: it is told once the agent's open returns.
        std::vector<ComPtr<IACDAgentSession>> opened;
        agents_.sessionCreated = [&](IACDAgentSession* session) { opened.emplace_back(session); };

        SharedInstanceUse<CACDDatabase> db;
        for (int i = 0; i < 2; ++i) {
            db->CreateAgent(logons[i], logons[i], "");
            agents[i] = agents_.FindOrCreate(db->ReadAgent(logons[i]));
            ComPtr<Platform::IConnectionPointContainer> container;
            ASSERT_EQ(agents[i]->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, sessions[i].Put()),
                      Platform::S_OK);
            ASSERT_EQ(sessions[i]->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()),
                      Platform::S_OK);
            ComPtr<Platform::IConnectionPoint> point;
            ASSERT_EQ(container->FindConnectionPoint(IID_IACDSessionNotification, point.Put()), Platform::S_OK);
            ASSERT_EQ(point->Advise(static_cast<IACDSessionNotification*>(sinks[i].Get()), &cookies_[i]), Platform::S_OK);
            points_[i] = point;
        }
        agents_.sessionCreated = nullptr;
        ASSERT_EQ(opened.size(), 2u);
        for (auto& session : opened) {
            supervisor_->sessions->items.push_back(session);
            ASSERT_EQ(connection_->SessionSubscribers().Fire<IACDAgentSessionConnectionNotification>(
                          [&](IACDAgentSessionConnectionNotification* monitor) {
                              return monitor->OnAgentSessionCreated(session.Get());
                          }),
                      Platform::S_OK);
        }
    }
    void TearDown() override
    {
        // The sessions end first: their handlers log off and detach; then the manager unloads.
        for (int i = 0; i < 2; ++i) {
            if (points_[i])
                points_[i]->Unadvise(cookies_[i]);
            points_[i] = nullptr;
            if (sessions[i])
                sessions[i]->Close();
        }
        supervisor_->sessions->items.clear();
        for (int i = 0; i < 2; ++i) {
            sessions[i] = nullptr;
            if (agents[i])
                agents_.registry.Remove(*agents[i]);
            agents[i] = nullptr;
        }
        if (monitor_)
            monitor_->Unload();
        monitor_ = nullptr;
        classes_.reset();
        lines_[0] = lines_[1] = nullptr;
        AcdLiveObjectsTest::TearDown();
        scenario_.reset();
    }

    // The agent's call on her phone, once the line has one.
    ComPtr<ISwitchboardCall> CallOn(int i)
    {
        ComPtr<ISwitchboardCall> call;
        EXPECT_TRUE(Testing::Eventually([&] {
            ComPtr<ISwitchboardCalls> calls;
            std::int32_t n = 0;
            return lines_[i]->get_Calls(calls.Put()) == Platform::S_OK && calls &&
                   calls->get_Count(&n) == Platform::S_OK && n > 0 && calls->get_Item(0, call.Put()) == Platform::S_OK;
        }));
        return call;
    }
    void Hook(int i, bool offHook)
    {
        if (offHook)
            ASSERT_TRUE(Testing::Eventually([&] {
                std::int32_t mode = 0;
                return lines_[i]->get_RingMode(&mode) == Platform::S_OK && mode != 0;
            })) << "the phone does not ring";
        ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(lines_[i].Get()), offHook),
                  Platform::S_OK);
    }

    CWorkstationRegistry workstations_;
    CRequestDirectory requests_;
    CAgentDirectory agents_;
    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CInternalLine> lines_[2];
    ComPtr<Testing::StandInAcdConnection> connection_ = Testing::StandInAcdConnection::Make();
    ComPtr<CACDAgent> agents[2];
    ComPtr<IACDAgentSession> sessions[2];
    ComPtr<CStateSink> sinks[2] = {CStateSink::Make(), CStateSink::Make()};
    ComPtr<Platform::IConnectionPoint> points_[2];
    Platform::DWORD cookies_[2] = {};
    ComPtr<CSupervisor> supervisor_ = CSupervisor::Make();
    std::optional<MonitorClasses> classes_;
    ComPtr<IActiveObject> monitor_;
};
INSTANTIATE_TEST_SUITE_P(Backends, AgentWatchEngineTest, ::testing::Values(Backend::Sqlite), BackendName);

TEST_P(AgentWatchEngineTest, TwoAgentsCallEachOtherAndTheirSessionsFollowInOrder)
{
    ASSERT_TRUE(sinks[0]->Reaches("Idle"));
    ASSERT_TRUE(sinks[1]->Reaches("Idle"));
    Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
    // A state reaches the distributor's session after it has been reported.
    const auto availableBecomes = [&](bool wanted) {
        return Testing::Eventually([&] {
            return sessions[0]->get_IsAvailableForDistribution(&available) == Platform::S_OK &&
                   (available != Platform::VARIANT_FALSE) == wanted;
        });
    };
    EXPECT_TRUE(availableBecomes(true)) << "an idle agent takes calls";

    // Bob calls Ann; her phone rings, she answers, holds him, he hangs up, then she does.
    ComPtr<ISwitchboardCall> bobs;
    ASSERT_EQ(lines_[1]->PlaceCall(Bstr(u"301"), nullptr, bobs.Put()), Platform::S_OK);
    Hook(1, true);
    ASSERT_TRUE(sinks[0]->Reaches("Alerting"));
    EXPECT_TRUE(availableBecomes(false)) << "a ringing agent takes no call";
    Hook(0, true);
    ASSERT_TRUE(sinks[0]->Reaches("Connected Internal"));
    ASSERT_TRUE(sinks[1]->Reaches("Connected Internal"));
    ComPtr<ISwitchboardCall> anns = CallOn(0);
    ASSERT_TRUE(anns);
    ASSERT_EQ(anns->Hold(CCR_ONHOLD_NORMAL), Platform::S_OK);
    Hook(1, false);
    ASSERT_TRUE(sinks[0]->Reaches("Disconnected"));
    Hook(0, false);
    ASSERT_TRUE(sinks[0]->Reaches("Idle"));
    ASSERT_TRUE(sinks[1]->Reaches("Idle"));
    EXPECT_EQ(sinks[0]->Story(),
              (std::vector<std::string>{std::to_string(kUnknownAS), "Idle", "Alerting", "Connected Internal",
                                        "Disconnected", "Idle"}))
        << "the session's first state is the distributor's own";
    EXPECT_TRUE(availableBecomes(true)) << "idle again, she takes calls again";
}

} // namespace
} // namespace KELvo::Acd::Tests
