// The agent state monitor's handlers on the distributor's own agent sessions (on a
// throw-away SQLite database) beside the virtual PBX scenario: two agents at their phones,
// idle, one calls the other, who answers, holds and hangs up; the states reach the
// distributor's sessions in that order.
#include "Components/Acd/AgentWatch/LineHandler.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Acd/QueueEngine/Agent.h"
#include "Components/Acd/QueueEngine/AgentSession.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/RequestStates.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"

#include <map>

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
        ModuleStates().Register(connection_.Get());
        SharedInstanceUse<CACDDatabase> db;
        const char* logons[] = {"ann", "bob"};
        for (int i = 0; i < 2; ++i) {
            db->CreateAgent(logons[i], logons[i], "");
            agents[i] = agents_.FindOrCreate(db->ReadAgent(logons[i]));
            ASSERT_EQ(agents[i]->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, sessions[i].Put()),
                      Platform::S_OK);
            ComPtr<Platform::IConnectionPointContainer> container;
            ASSERT_EQ(sessions[i]->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()),
                      Platform::S_OK);
            ComPtr<Platform::IConnectionPoint> point;
            ASSERT_EQ(container->FindConnectionPoint(IID_IACDSessionNotification, point.Put()), Platform::S_OK);
            ASSERT_EQ(point->Advise(static_cast<IACDSessionNotification*>(sinks[i].Get()), &cookies_[i]), Platform::S_OK);
            points_[i] = point;
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < 2; ++i) {
            if (handlers[i])
                handlers[i]->Detach();
            handlers[i] = nullptr;
            if (points_[i])
                points_[i]->Unadvise(cookies_[i]);
            points_[i] = nullptr;
            if (sessions[i])
                sessions[i]->Close();
            sessions[i] = nullptr;
            if (agents[i])
                agents_.registry.Remove(*agents[i]);
            agents[i] = nullptr;
        }
        lines_[0] = lines_[1] = nullptr;
        AcdLiveObjectsTest::TearDown();
        scenario_.reset();
    }

    // The handler of the agent's session on her phone.
    void Attach(int i)
    {
        CHandlerStart start{ComPtr<IACDAgentSession>(sessions[i]),
                            ComPtr<Platform::IUnknown>(static_cast<ISwitchboardPrivateLine*>(lines_[i].Get())),
                            ComPtr<IACDConnection>(connection_.Get()),
                            nullptr,
                            scenario_->Locator().Locator(),
                            nullptr,
                            Bstr(u"7201"),
                            Bstr(u"L-DA"),
                            Bstr(u"201"),
                            Bstr(i == 0 ? u"U-ANN" : u"U-BOB"),
                            false};
        handlers[i] = CAgentSessionHandler::Start(HandlerKind::Phone, std::move(start), false);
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
    ComPtr<CAgentSessionHandler> handlers[2];
};
INSTANTIATE_TEST_SUITE_P(Backends, AgentWatchEngineTest, ::testing::Values(Backend::Sqlite), BackendName);

TEST_P(AgentWatchEngineTest, TwoAgentsCallEachOtherAndTheirSessionsFollowInOrder)
{
    Attach(0);
    Attach(1);
    ASSERT_TRUE(sinks[0]->Reaches("Idle"));
    ASSERT_TRUE(sinks[1]->Reaches("Idle"));
    Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
    ASSERT_EQ(sessions[0]->get_IsAvailableForDistribution(&available), Platform::S_OK);
    EXPECT_NE(available, Platform::VARIANT_FALSE) << "an idle agent takes calls";

    // Bob calls Ann; her phone rings, she answers, holds him, he hangs up, then she does.
    ComPtr<ISwitchboardCall> bobs;
    ASSERT_EQ(lines_[1]->PlaceCall(Bstr(u"301"), nullptr, bobs.Put()), Platform::S_OK);
    Hook(1, true);
    ASSERT_TRUE(sinks[0]->Reaches("Alerting"));
    ASSERT_EQ(sessions[0]->get_IsAvailableForDistribution(&available), Platform::S_OK);
    EXPECT_EQ(available, Platform::VARIANT_FALSE);
    Hook(0, true);
    ASSERT_TRUE(sinks[0]->Reaches("Connected Internal"));
    ASSERT_TRUE(sinks[1]->Reaches("Connected Internal"));
    ComPtr<ISwitchboardCall> anns = handlers[0]->Connector()->LineHandler()->PrimaryCall();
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
    ASSERT_EQ(sessions[0]->get_IsAvailableForDistribution(&available), Platform::S_OK);
    EXPECT_NE(available, Platform::VARIANT_FALSE);
}

} // namespace
} // namespace KELvo::Acd::Tests
