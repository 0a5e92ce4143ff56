// The player line's scenario as it is installed (deploy/configuration/player-scenario.json):
// a store seeded with it, the graph loaded by the active object manager out of the built
// modules and run on the player line's call, whose data the relay wrote, over the
// distributor's own engine (a throw-away database, on SQLite and on PostgreSQL; the
// connection made in the process). Ann owns the line "Desk", whose call joining the hub is her call. The file
// player is the scenario fixture's test block, which logs the parameters it was given.
#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/Relay.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/QueueBlocksConnection.h"
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace KELvo::Acd::VoiceMail {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
using Tests::CreateEngineConnection;
using Tests::RegisterClassObject;

constexpr Platform::CLSID kConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");

class PlayerScenarioTest : public Tests::AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        ProcessTimers(); // made on the real clock: they outlive the case
        // The store brings the state root: the database's settings go there too.
        store_ = std::make_unique<Testing::ServiceBlockScenario>(
            std::vector<std::string>{KELVO_FLOW_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE, KELVO_VOICEMAIL_RELAY_MODULE});
        Tests::AcdLiveObjectsTest::SetUp();
        RegisterClassObject(kConnectionClass, &CreateEngineConnection, &cookie_);
        {
            SharedInstanceUse<CACDDatabase> db;
            const std::string queueId = RecordText(db->AddQueue("Voice", ""), "QueueID");
            db->AddQueueMember(RecordInt(db->CreateAgent("ann", "Ann", ""), "AgentNumber"), queueId);
            queueId_ = queueId;
        }
        KELvo::LmUserInfo user;
        user.strUserId = Bstr(u"{USER-ANN}");
        user.strLogonName = Bstr(u"ann");
        locator_.AddUser(user);
        KELvo::LmLineInfo line;
        line.strLineId = Bstr(u"Desk");
        locator_.AddLine(line);
        locator_.SetOwner(u"Desk", u"{USER-ANN}");
        ASSERT_EQ(CreateEngineConnection(nullptr, IID_IACDConnection, look_.PutVoid()), Platform::S_OK);
        ASSERT_EQ(look_->GetQueueByID(Bstr::FromUtf8(queueId_), queue_.Put()), Platform::S_OK);
        ASSERT_EQ(look_->GetAgentByLoginName(Bstr(u"ann"), ann_.Put()), Platform::S_OK);
        ASSERT_EQ(ann_->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, annSession_.Put()),
                  Platform::S_OK);
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(annSession_->QueryInterface(IACDSessionManager::iid, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);

        store_->Seed(KELVO_PLAYER_SCENARIO);
        store_->Set(store_->At(u"VoiceMessagePlayer\\PlayerBlocks\\PlayVoiceMail"), u"ServiceBlock",
                    Testing::ServiceBlockScenario::Ref(store_->TestBlock(u"Player")));
        store_->Commit();
        graph_ = store_->LoadFromRoot(u"VoiceMessagePlayer\\PlayerScenario");
        Testing::ClearTestBlockLog();
    }
    void TearDown() override
    {
        graph_.Reset();
        // The loaded blocks hold the distributor's connection: they go before the database.
        if (store_) store_->Manager().Shutdown();
        if (annSession_) annSession_->Close();
        annSession_.Reset();
        ann_.Reset();
        queue_.Reset();
        look_.Reset();
        if (cookie_) Platform::CoRevokeClassObject(cookie_);
        Tests::AcdLiveObjectsTest::TearDown();
        store_.reset();
    }

    ComPtr<IACDCustomerSession> Open()
    {
        ComPtr<IACDCustomerSession> request;
        EXPECT_EQ(queue_->OpenCustomerSession(Bstr(kVoiceMailType), Platform::VARIANT_FALSE, request.Put()),
                  Platform::S_OK);
        if (!request) return request;
        ComPtr<IACDSessionManager> manager;
        EXPECT_EQ(request->QueryInterface(IACDSessionManager::iid, manager.PutVoid()), Platform::S_OK);
        EXPECT_EQ(manager->FinishInitialization(), Platform::S_OK);
        return request;
    }
    static bool Closed(IACDCustomerSession* request)
    {
        Platform::DATE end = 0;
        return request->get_EndTime(&end) == Platform::S_OK && end != 0;
    }
    std::int32_t AnnsParties()
    {
        ComPtr<IACDCustomerSessionCollection> parties;
        std::int32_t n = -1;
        if (Platform::SUCCEEDED(annSession_->get_Parties(parties.Put())) && parties) parties->get_Count(&n);
        return n;
    }

    std::unique_ptr<Testing::ServiceBlockScenario> store_;
    Testing::FakeLocator locator_;
    std::string queueId_;
    Platform::DWORD cookie_ = 0;
    std::shared_ptr<void> standIns_ = Tests::ServeRemoteLinkStandIns();
    ComPtr<IACDConnection> look_;
    ComPtr<IACDQueue> queue_;
    ComPtr<IACDAgent> ann_;
    ComPtr<IACDAgentSession> annSession_;
    ComPtr<IWorkingObjectPool> graph_;
};

TEST_P(PlayerScenarioTest, APlayRequestOnThePlayerLinePlaysTheFileToTheAgentAndClosesTheRequest)
{
    // A name the call data's text escapes: the scenario reads it back as it was.
    const std::u16string file = u"/var/lib/kelvo/voice/a\"b<c>&d'.wav";
    ComPtr<IACDCustomerSession> request = Open();
    ASSERT_TRUE(request);
    Bstr id;
    ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
    const std::u16string requestId(id.View());

    struct Case {
        const char* name;
        std::u16string data;
        bool plays;
    };
    const Case cases[] = {
        // A call of the line that carries no play request: the scenario ends without playing.
        {"no request", u"", false},
        {"record parameters", CallData(id, u"RecordParameters", file + u";{USER-ANN}"), false},
        // What the relay writes into the call it places to the agent (last: it ends the request).
        {"delivered", CallData(id, u"PlayParameters", file + u";" + requestId + u";0;0;1"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::ClearTestBlockLog();
        auto hub = Testing::CFakeSwitchboardHub::Make();
        auto own = Testing::CFakeSwitchboardCall::Make(ComPtr<ISwitchboardLine>(
            Testing::CFakeSwitchboardLine::Make(kPlayerLine, SwitchboardLineKind_Internal).Get()));
        own->SetHub(hub);
        own->SetData(c.data);
        Testing::Session session{Testing::CFakeCall::Make(kPlayerLine)};
        session.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(own.Get()));
        ComPtr<IServiceBlock> run;
        ASSERT_EQ(graph_->Get2(IID_IServiceBlock, run.PutVoid()), Platform::S_OK);
        auto done = session.Start(run.Get());
        if (c.plays) {
            ASSERT_TRUE(Testing::Eventually([&] { return hub->Sinks() == 1; }));
            // Digits are heard before the agent's call joins.
            ASSERT_TRUE(Testing::Eventually([&] { return session.context->DetectDigitsMode() == 2; }));
            auto desk = Testing::CFakeSwitchboardCall::Make(ComPtr<ISwitchboardLine>(
                Testing::CFakeSwitchboardLine::Make(u"Desk", SwitchboardLineKind_Internal).Get()));
            hub->Added(desk.Get());
            ASSERT_TRUE(Testing::Eventually([&] { return Testing::TestBlockLog().size() == 1; }));
            EXPECT_EQ(AnnsParties(), 1);
            // The agent has heard it: '#' finishes.
            session.context->Press('#');
        }
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(done.get(), 0);
        const auto log = Testing::TestBlockLog();
        if (c.plays) {
            ASSERT_EQ(log.size(), 1u);
            const auto& params = log[0].params;
            const std::string fileParam = "FileName=" + Platform::Utf16ToUtf8(file);
            EXPECT_NE(std::find(params.begin(), params.end(), fileParam), params.end())
                << testing::PrintToString(params);
            EXPECT_TRUE(std::any_of(params.begin(), params.end(),
                                    [](const std::string& p) { return p.rfind("AgentSession=", 0) == 0; }))
                << testing::PrintToString(params);
            EXPECT_TRUE(Closed(request.Get()));
            EXPECT_EQ(hub->Sinks(), 0u);
            EXPECT_TRUE(Testing::Eventually([&] { return AnnsParties() == 0; }));
        } else {
            EXPECT_TRUE(log.empty());
            EXPECT_FALSE(Closed(request.Get()));
        }
        own->SetHub(nullptr);
        session.call->SetSwitchboardCall(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PlayerScenarioTest,
                         ::testing::Values(Platform::Db::Backend::Sqlite, Platform::Db::Backend::Postgresql),
                         Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::VoiceMail
