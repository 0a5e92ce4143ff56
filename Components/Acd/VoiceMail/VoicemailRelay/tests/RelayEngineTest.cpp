// The voice-mail relay on the distributor's own engine (a throw-away database, on SQLite and
// on PostgreSQL; the connection made in the process) and the virtual PBX of the switchboard scenario: voice
// requests opened on a queue reach the relay, which offers them, and once the agent's
// session is free places a call from the player line "ACDPromptPlayer" to the agent's line
// ("Desk", 401) whose call data carries the request.
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/Relay.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/RequestFiles.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/QueueBlocksConnection.h"
#include "Components/Orb/ServiceLocator.h"
#include "Platform/PropertySet/PropertySetText.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fstream>

namespace KELvo::Acd::VoiceMail {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
using Tests::CreateEngineConnection;
using Tests::RegisterClassObject;

constexpr Platform::CLSID kConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");

class RelayEngineTest : public Tests::AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        // The engine's timers are made on the real clock: they outlive the scenario's virtual one.
        ProcessTimers();
        // The scenario's store brings a state root of its own: the database's settings go there.
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        player_ = scenario_->AddLine(kPlayerLine, u"400");
        recorder_ = scenario_->AddLine(kRecorderLine, u"402");
        desk_ = scenario_->AddLine(u"Desk", u"401");
        scenario_->Load();
        playerCalls_->Subscribe(player_.Get());
        recorderCalls_->Subscribe(recorder_.Get());
        pbxPool_ = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IVirtualPBX*>(&scenario_->Pbx())));
        Tests::AcdLiveObjectsTest::SetUp();
        RegisterClassObject(kConnectionClass, &CreateEngineConnection, &cookies_[0]);
        RegisterClassObject(CLSID_ServiceLocator, &Orb::CreateServiceLocator, &cookies_[1]);
        {
            SharedInstanceUse<CACDDatabase> db;
            queueId_ = RecordText(db->AddQueue("Voice", ""), "QueueID");
            db->AddQueueMember(RecordInt(db->CreateAgent("ann", "Ann", ""), "AgentNumber"), queueId_);
        }
        ASSERT_EQ(CreateEngineConnection(nullptr, IID_IACDConnection, look_.PutVoid()), Platform::S_OK);
        ASSERT_EQ(look_->GetQueueByID(Bstr::FromUtf8(queueId_), queue_.Put()), Platform::S_OK);
        ASSERT_EQ(queue_->put_DistributionLimit(10), Platform::S_OK);
        ASSERT_EQ(look_->GetAgentByLoginName(Bstr(u"ann"), ann_.Put()), Platform::S_OK);
    }
    void TearDown() override
    {
        if (relay_) relay_->Unload();
        relay_.Reset();
        if (desk_session_) {
            // Her session goes once the distributor has let go of every request it handed her.
            desk_session_->Close();
            EXPECT_TRUE(Moving([&] {
                ComPtr<IACDCustomerSessionCollection> parties;
                std::int32_t n = -1;
                if (Platform::SUCCEEDED(desk_session_->get_Parties(parties.Put())) && parties) parties->get_Count(&n);
                return n == 0;
            }));
        }
        desk_session_.Reset();
        ann_.Reset();
        queue_.Reset();
        look_.Reset();
        for (auto cookie : cookies_)
            if (cookie) Platform::CoRevokeClassObject(cookie);
        Tests::AcdLiveObjectsTest::TearDown();
        playerCalls_->Unsubscribe();
        recorderCalls_->Unsubscribe();
        pbxPool_.Reset();
        player_ = nullptr;
        recorder_ = nullptr;
        desk_ = nullptr;
        scenario_.reset();
    }
    // A relay loaded after the requests it is to take were opened: its subscription hears of
    // them once they are ready, as a restarted server's relay does.
    HRESULT LoadRelay()
    {
        if (relay_) relay_->Unload();
        relay_ = CVoicemailRelay::Make();
        std::map<std::u16string, Variant> config{
            {u"Switchboard", Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(pbxPool_.Get())))},
            {u"CallEventHub", Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(otherPool_.Get())))},
            {u"RecordServiceBlock",
             Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(otherPool_.Get())))}};
        std::int32_t flags = 0;
        return relay_->Load(Testing::CConfigReaderStandIn::Make(std::move(config)).Get(), &flags);
    }
    // A request of the type on the queue, with its file, as the module that records one opens it.
    ComPtr<IACDCustomerSession> Open(const char16_t* type, const std::u16string& fileName, bool withFile = true)
    {
        ComPtr<IACDCustomerSession> request;
        EXPECT_EQ(queue_->OpenCustomerSession(Bstr(type), Platform::VARIANT_FALSE, request.Put()), Platform::S_OK);
        if (!request) return request;
        if (withFile) {
            const Variant file{Bstr(fileName)};
            EXPECT_EQ(request->put_Property(Bstr(u"FileName"), &file), Platform::S_OK);
        }
        request->put_Address(Bstr(u"5551234"));
        ComPtr<IACDSessionManager> manager;
        EXPECT_EQ(request->QueryInterface(IACDSessionManager::iid, manager.PutVoid()), Platform::S_OK);
        EXPECT_EQ(manager->FinishInitialization(), Platform::S_OK);
        return request;
    }
    std::int32_t StateOf(IACDCustomerSession* request)
    {
        std::int32_t state = 0;
        request->get_State(&state);
        return state;
    }
    void UntilOffered(IACDCustomerSession* request)
    {
        ASSERT_TRUE(Testing::Eventually([&] {
            Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
            return request->get_IsAvailableForDistribution(&available) == Platform::S_OK && available;
        }));
    }
    // Ann's session, free on the desk line and in the queue's ready state: the distributor
    // hands her the waiting request.
    void AnnIsFree()
    {
        ASSERT_EQ(ann_->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk_session_.Put()),
                  Platform::S_OK);
        const Variant address{Bstr(u"401")};
        ASSERT_EQ(desk_session_->put_Property(Bstr(u"AgentLineDialableAddress"), &address), Platform::S_OK);
        ComPtr<IACDSessionManager> manager;
        ASSERT_EQ(desk_session_->QueryInterface(IACDSessionManager::iid, manager.PutVoid()), Platform::S_OK);
        ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
        // S_FALSE: a request was handed to her at once.
        ASSERT_TRUE(Platform::SUCCEEDED(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE)));
        std::int32_t ready = 0;
        ASSERT_EQ(queue_->get_AgentAvailableStatus(&ready), Platform::S_OK);
        ASSERT_EQ(ann_->put_State(ready), Platform::S_OK);
    }
    // Moves the module's clock (the distributor's timers run on it) until the condition holds.
    bool Moving(const std::function<bool()>& done)
    {
        return Testing::Eventually([&] {
            scenario_->Clock().advance(std::chrono::milliseconds(100));
            return done();
        }, std::chrono::seconds(30));
    }
    // The call the relay placed from the player line, once it is there.
    ComPtr<ISwitchboardCall> PlacedCall()
    {
        if (!Moving([&] { return playerCalls_->LastCall() != nullptr; })) return nullptr;
        return playerCalls_->LastCall();
    }
    static std::map<std::u16string, std::u16string> CallData(ISwitchboardCall* call)
    {
        Bstr data;
        call->get_Data(&data);
        std::map<std::u16string, std::u16string> values;
        for (const auto& p : Platform::PropertySet::LoadText(data)) values[p.name] = std::u16string(p.value.Str().View());
        return values;
    }
    std::string Message(const char* name)
    {
        const std::filesystem::path path = Platform::StateDir() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "RIFF";
        return path.string();
    }
    // The request is called to Ann with its identifier and parameters in the call data, from
    // the request's address; the call hangs up: a prompt's request is closed with it, a voice
    // message's is left to the block that plays it.
    void ExpectDelivered(const char16_t* type, const std::u16string& file, const char16_t* flags)
    {
        ComPtr<IACDCustomerSession> request = Open(type, file);
        ASSERT_EQ(LoadRelay(), Platform::S_OK);
        ASSERT_NO_FATAL_FAILURE(UntilOffered(request.Get()));
        ASSERT_NO_FATAL_FAILURE(AnnIsFree());
        ComPtr<ISwitchboardCall> call = PlacedCall();
        ASSERT_TRUE(call);
        Bstr id;
        ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
        auto data = CallData(call.Get());
        EXPECT_EQ(data[u"CustomerSessionID"], std::u16string(id.View()));
        EXPECT_EQ(data[u"PlayParameters"], file + u";" + std::u16string(id.View()) + flags);
        Bstr calling;
        call->get_PartyID(SwitchboardPartyType_This, &calling);
        EXPECT_EQ(calling.Utf8(), "5551234");
        ComPtr<ISwitchboardCallHub> hub;
        ASSERT_EQ(call->get_CallHub(hub.Put()), Platform::S_OK);
        ASSERT_TRUE(hub);
        EXPECT_TRUE(Testing::Eventually([&] { return Watchers(hub.Get()) == 1; }));
        // Ann takes nothing more; her phone hangs up and the relay's watch of the call ends.
        ComPtr<IACDSessionManager> desk;
        ASSERT_EQ(desk_session_->QueryInterface(IACDSessionManager::iid, desk.PutVoid()), Platform::S_OK);
        ASSERT_EQ(desk->SetAvailableForDistribution(Platform::VARIANT_FALSE), Platform::S_OK);
        EXPECT_EQ(call->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] { return Watchers(hub.Get()) == 0; }));
        // The request ends with its distribution's last reference, which may still be the
        // notice that started it, let go on its pool thread just after the relay's call.
        if (std::u16string_view(type) != kVoiceMailType)
            EXPECT_TRUE(Testing::Eventually([&] { return Closed(request.Get()); }));
        else
            EXPECT_FALSE(Closed(request.Get()));
        request->Close();
    }
    static bool Closed(IACDCustomerSession* request)
    {
        Platform::DATE end = 0;
        return request->get_EndTime(&end) == Platform::S_OK && end != 0;
    }
    static std::size_t Watchers(ISwitchboardCallHub* hub)
    {
        return Subscribers(hub, IID_ISwitchboardCallHubEventNotification);
    }
    static std::size_t Subscribers(Platform::IUnknown* source, const Platform::IID& iid)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        ComPtr<Platform::IConnectionPoint> point;
        ComPtr<Platform::IEnumConnections> connections;
        if (Platform::FAILED(source->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())) ||
            Platform::FAILED(container->FindConnectionPoint(iid, point.Put())) ||
            Platform::FAILED(point->EnumConnections(connections.Put())))
            return 99;
        std::size_t n = 0;
        Platform::CONNECTDATA item;
        Platform::ULONG fetched = 0;
        while (connections->Next(1, &item, &fetched) == Platform::S_OK && fetched == 1) {
            if (item.pUnk) item.pUnk->Release();
            ++n;
        }
        return n;
    }

    // The request is closed and reported under the module's source, its file name and
    // identifier as the inserts, and no call is placed.
    void ExpectRefused(const std::u16string& file, bool withFile, std::uint32_t event)
    {
        ComPtr<IACDCustomerSession> request = Open(kVoiceMailType, file, withFile);
        ASSERT_EQ(LoadRelay(), Platform::S_OK);
        ASSERT_NO_FATAL_FAILURE(UntilOffered(request.Get()));
        ASSERT_NO_FATAL_FAILURE(AnnIsFree());
        ASSERT_TRUE(Moving([&] { return EventsWithId(event).size() == 1; }));
        Bstr id;
        ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
        const auto e = EventsWithId(event).front();
        EXPECT_EQ(e.source, "Kelvo Call Center Voice Message Handler");
        EXPECT_EQ(e.type, Platform::EventLog::EventType::Warning);
        EXPECT_EQ(e.category, 0);
        const std::vector<std::string> inserts =
            event == 0x80040302 ? std::vector<std::string>{id.Utf8()}
                                : std::vector<std::string>{Platform::Utf16ToUtf8(file), id.Utf8()};
        EXPECT_EQ(e.inserts, inserts);
        EXPECT_FALSE(playerCalls_->LastCall());
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> player_, recorder_, desk_;
    ComPtr<Testing::CServiceStandIn> playerCalls_ = Testing::CServiceStandIn::Make();
    ComPtr<Testing::CServiceStandIn> recorderCalls_ = Testing::CServiceStandIn::Make();
    ComPtr<Testing::CObjectPool> pbxPool_;
    ComPtr<Testing::CObjectPool> otherPool_ = Testing::CObjectPool::Make();
    Platform::DWORD cookies_[2] = {};
    std::string queueId_;
    std::shared_ptr<void> standIns_ = Tests::ServeRemoteLinkStandIns();
    ComPtr<IACDConnection> look_;
    ComPtr<IACDQueue> queue_;
    ComPtr<IACDAgent> ann_;
    ComPtr<IACDAgentSession> desk_session_;
    ComPtr<CVoicemailRelay> relay_;
};

TEST_P(RelayEngineTest, AVoiceMessageIsCalledToTheFreeAgentWithTheRequestInTheCallData)
{
    // A name the call data's text must escape, and the property set reads back as it was.
    ExpectDelivered(kVoiceMailType, Platform::Utf8ToUtf16(Message("voice/a\"b<c>.wav")), u";0;0;1");
}

TEST_P(RelayEngineTest, APromptStoreItemIsCalledWithoutLookingForAFile)
{
    ExpectDelivered(kPromptPlayerType, u"mr:Greetings/Welcome", u";0;0;0");
}

// Each case a fixture of its own: a request closed while Ann holds it keeps her until its
// distribution ends, so one case's request would stand in the next one's way.
TEST_P(RelayEngineTest, AnEmptyFileNameOrNoneIsReportedAndTheRequestClosedWithoutACall)
{
    ExpectRefused(u"", true, 0x80040302);
}

TEST_P(RelayEngineTest, ARequestWithoutAFileNameIsReportedAndClosedWithoutACall)
{
    ExpectRefused(u"", false, 0x80040302);
}

TEST_P(RelayEngineTest, AMissingFileIsReportedAndTheRequestClosedWithoutACall)
{
    ExpectRefused(Platform::Utf8ToUtf16((Platform::StateDir() / "voice/none.wav").string()), true, 0x80040303);
}

TEST_P(RelayEngineTest, AFileOutsideTheStateRootIsTakenForAMissingOne)
{
    ExpectRefused(u"/etc/passwd", true, 0x80040303);
}

TEST_P(RelayEngineTest, ANameLeadingOutOfTheStateRootIsTakenForAMissingFile)
{
    Message("voice/good.wav");
    ExpectRefused(Platform::Utf8ToUtf16((Platform::StateDir() / "voice/../../../../../../../../../../etc/passwd").string()),
                  true, 0x80040303);
}

TEST_P(RelayEngineTest, ANameThatWouldShiftTheParametersIsTakenForAMissingFile)
{
    ExpectRefused(Platform::Utf8ToUtf16(Message("voice/good.wav")) + u";1", true, 0x80040303);
}

TEST_P(RelayEngineTest, ADictationIsCalledFromTheRecorderLineWithItsTargetAndTheAgentsUserAndWatchedUntilItsCallEnds)
{
    KELvo::LmUserInfo user;
    user.strUserId = Bstr(u"{USER-ANN}");
    user.strLogonName = Bstr(u"ann");
    user.strDialableAddress = Bstr(u"401");
    scenario_->Locator().AddUser(user);
    const std::u16string target = Platform::Utf8ToUtf16((RecordingsFolder() / "dictation.wav").string());
    ComPtr<IACDCustomerSession> request = Open(kDictaphoneType, target);
    ASSERT_EQ(LoadRelay(), Platform::S_OK);
    ASSERT_NO_FATAL_FAILURE(UntilOffered(request.Get()));
    ASSERT_NO_FATAL_FAILURE(AnnIsFree());
    ASSERT_TRUE(Moving([&] { return recorderCalls_->LastCall() != nullptr; }));
    ComPtr<ISwitchboardCall> call = recorderCalls_->LastCall();
    Bstr id;
    ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
    auto data = CallData(call.Get());
    EXPECT_EQ(data[u"CustomerSessionID"], std::u16string(id.View()));
    EXPECT_EQ(data[u"RecordParameters"], target + u";{USER-ANN}");
    EXPECT_FALSE(playerCalls_->LastCall());
    ComPtr<ISwitchboardCallHub> hub;
    ASSERT_EQ(call->get_CallHub(hub.Put()), Platform::S_OK);
    ASSERT_TRUE(hub);
    EXPECT_TRUE(Testing::Eventually([&] { return Watchers(hub.Get()) == 1; }));
    EXPECT_EQ(call->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return Watchers(hub.Get()) == 0; }));
    // Ended with the distribution's last reference, which may still be the notice that started it.
    EXPECT_TRUE(Testing::Eventually([&] { return Closed(request.Get()); }));
}

TEST_P(RelayEngineTest, ADictationOutsideTheRecordingsFolderIsTakenForAMissingFile)
{
    KELvo::LmUserInfo user;
    user.strUserId = Bstr(u"{USER-ANN}");
    user.strLogonName = Bstr(u"ann");
    scenario_->Locator().AddUser(user);
    const std::u16string target = Platform::Utf8ToUtf16((RecordingsFolder() / "../elsewhere.wav").string());
    ComPtr<IACDCustomerSession> request = Open(kDictaphoneType, target);
    ASSERT_EQ(LoadRelay(), Platform::S_OK);
    ASSERT_NO_FATAL_FAILURE(UntilOffered(request.Get()));
    ASSERT_NO_FATAL_FAILURE(AnnIsFree());
    ASSERT_TRUE(Moving([&] { return EventsWithId(0x80040303).size() == 1; }));
    EXPECT_EQ(EventsWithId(0x80040303).front().inserts.front(), Platform::Utf16ToUtf8(target));
    EXPECT_FALSE(recorderCalls_->LastCall());
}

TEST_P(RelayEngineTest, OtherSessionsAreLeftAlone)
{
    ASSERT_EQ(LoadRelay(), Platform::S_OK);
    ComPtr<IACDCustomerSession> inbound;
    ASSERT_EQ(queue_->OpenCustomerSession(Bstr(u"CallBack"), Platform::VARIANT_FALSE, inbound.Put()), Platform::S_OK);
    EXPECT_EQ(relay_->OnCustomerSessionCreated(inbound.Get()), Platform::S_OK);
    EXPECT_NE(StateOf(inbound.Get()), StateDisplayNames().CustomerSession(u"Initialized"));
    Platform::VARIANT_BOOL available = Platform::VARIANT_TRUE;
    ASSERT_EQ(inbound->get_IsAvailableForDistribution(&available), Platform::S_OK);
    EXPECT_FALSE(available);
    inbound->Close();

    // The relay is its own pool, and says which of its interfaces carry error information.
    ComPtr<Platform::IUnknown> self;
    ASSERT_EQ(relay_->Get(self.Put()), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(self.Get(), static_cast<IActiveObject*>(relay_.Get())));
    ComPtr<IVoiceMailDelivery> delivery;
    EXPECT_EQ(relay_->Get2(IVoiceMailDelivery::iid, delivery.PutVoid()), Platform::S_OK);
    EXPECT_EQ(relay_->InterfaceSupportsErrorInfo(IActiveObject::iid), Platform::S_OK);
    EXPECT_EQ(relay_->InterfaceSupportsErrorInfo(IVoiceMailDelivery::iid), Platform::S_FALSE);
    EXPECT_NE(relay_->DisconnectedState(), 0);
    EXPECT_NE(StateDisplayNames().CustomerSession(u"Initialized"), 0);
}

TEST_P(RelayEngineTest, LoadFailsWithoutTheVirtualPbx)
{
    relay_ = CVoicemailRelay::Make();
    std::int32_t flags = 0;
    EXPECT_EQ(relay_->Load(Testing::CConfigReaderStandIn::Make(std::map<std::u16string, Variant>{}).Get(), &flags),
              static_cast<HRESULT>(0x80040202));
    relay_.Reset();
}

INSTANTIATE_TEST_SUITE_P(Backends, RelayEngineTest,
                         ::testing::Values(Platform::Db::Backend::Sqlite, Platform::Db::Backend::Postgresql),
                         Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::VoiceMail
