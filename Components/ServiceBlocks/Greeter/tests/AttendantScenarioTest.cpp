// The auto attendant on the real layers: the virtual PBX and its software resource provider,
// the telephony layer over it and the telephony event handler, whose line A runs a session
// for each call offered to it, on the scenario's virtual clock. A's service answers and runs
// the engine over a scenario of router, menu and two group hunters; the blocks are stored in
// the PBX's configuration store and loaded by its active object manager, as the engine binds
// them by name, and their classes are this process's, so that they share the test's clock.
// B (302) calls A (301) and presses the key of a group; the member who answers gets B.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Orb/ConfigPath.h"
#include "Components/PromptVault/VaultManager.h"
#include "Components/ServiceBlocks/Greeter/GreeterBlocks.h"
#include "Components/ServiceBlocks/Greeter/MenuData.h"
#include "Components/Common/StateArchive/RoutingRules.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Testing/ErrorText.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <mutex>

namespace KELvo::Greeter {
namespace {

using namespace Testing;
namespace Log = Platform::EventLog;
namespace Tel = Platform::Telephony;

// The block classes as the module registers them.
constexpr Platform::CLSID kMenuClass = Platform::MakeGuid("{FFB2324A-A02B-4BDA-9DDB-55EBC639D46F}");
constexpr Platform::CLSID kRouterClass = Platform::MakeGuid("{93D07580-DD56-4CE5-BB95-C1AB0AC79A93}");
constexpr Platform::CLSID kGroupHunterClass = Platform::MakeGuid("{54A061FF-87CD-45C2-AF7D-4BA3E3530FBE}");

// A state of the engine's scenario: its block's path in the store, its input values and the
// state each branch leads to.
struct State {
    std::int32_t id;
    std::u16string block;
    std::vector<AA::CInput> inputs;
    std::vector<std::int32_t> transitions;
};

// The engine's Data as the editor writes it.
std::u16string ScenarioText(const std::vector<State>& states)
{
    CTextArchive archive;
    archive.WriteString(u"Attendant");
    archive.WriteInt(states.front().id);
    archive.WriteInt(1);
    archive.WriteInt(static_cast<std::int32_t>(states.size()));
    for (const State& s : states) {
        archive.WriteInt(s.id);
        archive.WriteString(s.block);
        archive.WriteString(u"");
        archive.WriteString(u"KELvo.ORB:" + s.block);
        AA::SerializedVector<AA::CInput> inputs;
        for (const AA::CInput& input : s.inputs) inputs.push_back(input);
        inputs.Serialize(archive);
        archive.WriteInt(static_cast<std::int32_t>(s.transitions.size()));
        for (std::int32_t next : s.transitions) archive.WriteInt(next);
    }
    return archive.Text();
}

std::u16string Members(std::initializer_list<std::u16string> names)
{
    AA::SerializedVector<AA::CSerializedString> list;
    for (const auto& name : names) list.push_back(name);
    CTextArchive archive;
    list.Serialize(archive);
    return archive.Text();
}

// One rule: calls whose other side is on the line B.
std::u16string RouteCallsFromB()
{
    AA::CRouterData data;
    AA::CRoutingRule rule;
    auto line = std::make_unique<AA::CAddressIDCondition>();
    line->Data().push_back(AA::CAddressID{u"B"});
    rule.AddCondition(std::move(line));
    data.AddRule(rule);
    CTextArchive archive;
    data.Serialize(archive);
    return archive.Text();
}

// One rule: calls whose caller's number matches the pattern.
std::u16string RouteCallersMatching(std::u16string pattern)
{
    AA::CRouterData data;
    AA::CRoutingRule rule;
    auto caller = std::make_unique<AA::CCallerIDCondition>();
    caller->Data().push_back(AA::CCallerID{std::move(pattern)});
    rule.AddCondition(std::move(caller));
    data.AddRule(rule);
    CTextArchive archive;
    data.Serialize(archive);
    return archive.Text();
}

// A's service: answers, gives the session its prompt-store context, as a block before the
// attendant would, and runs the engine over the scenario; what the engine returned is kept.
class CAttendantService final : public Platform::ComObject<CAttendantService, IServiceBlock> {
public:
    CAttendantService(IServiceBlock* engine, std::u16string scenario, ComPtr<Platform::IDispatch> prompts)
        : engine_(engine), scenario_(std::move(scenario)), prompts_(std::move(prompts))
    {
    }
    HRESULT Run(IDispatchEx* service, IDispatchEx* session, IDispatchEx*, IEventObject* stop) override
    {
        HRESULT result = Platform::E_FAIL;
        if (Answer(session)) {
            PutByName(session, Bstr(u"MRContext"), Variant(prompts_.Get()));
            auto params = CreateContextObject();
            PutByName(params.Get(), Bstr(u"Data"), Variant(Bstr(scenario_)));
            result = engine_->Run(service, session, params.Get(), stop);
        }
        std::lock_guard g(lock_);
        results_.push_back(result);
        return Platform::S_OK;
    }
    std::vector<HRESULT> Results()
    {
        std::lock_guard g(lock_);
        return results_;
    }

private:
    static bool Answer(IDispatchEx* session)
    {
        ComPtr<ITAPIContext> context = GetTAPIContext(session);
        ComPtr<Tel::ITCallInfo> call;
        if (!context || Platform::FAILED(context->get_Call(call.Put())) || !call) return false;
        ComPtr<Tel::ITBasicCallControl> control;
        if (Platform::FAILED(call->QueryInterface(Tel::ITBasicCallControl::iid, control.PutVoid())) ||
            Platform::FAILED(control->Answer()))
            return false;
        return Eventually([&] {
            Tel::CALL_STATE state = Tel::CS_IDLE;
            call->get_CallState(&state);
            return state == Tel::CS_CONNECTED;
        }, std::chrono::seconds(20));
    }

    ComPtr<IServiceBlock> engine_;
    const std::u16string scenario_;
    ComPtr<Platform::IDispatch> prompts_;
    std::mutex lock_;
    std::vector<HRESULT> results_;
};

struct Member {
    std::u16string name, address;
    ComPtr<CVirtualLine> line;
    ComPtr<CServiceStandIn> service = CServiceStandIn::Make();
};

class AttendantScenarioTest : public TempStateRootTest {
protected:
    void SetUp() override
    {
        TempStateRootTest::SetUp();
        // The module's registration names the block classes and their categories before the
        // manager's host reads which classes are pools; the classes themselves are served
        // from this process.
        scenario_ = std::make_unique<SwitchboardScenario>(std::vector<std::string>{KELVO_GREETER_MODULE});
        a_ = scenario_->AddLine(u"A", u"301");
        b_ = scenario_->AddLine(u"B", u"302");
        for (auto [name, address] : {std::pair{u"M1", u"321"}, std::pair{u"M2", u"322"}, std::pair{u"M3", u"323"}})
            members_.push_back({name, address, scenario_->AddLine(name, address)});
        ASSERT_TRUE(RegisterHandlerClasses(cookies_, KELVO_CALLEVENTHUB_MODULE, KELVO_PROPERTY_SET_MODULE));
        // The sessions' contexts are the execution environment's (third in the list), and the
        // hunter's named values the property set module's.
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK);
        ASSERT_EQ(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), Platform::S_OK);
        Platform::CoRevokeClassObject(cookies_.at(2));
        cookies_[2] = 0;
        for (const auto& [clsid, creator] :
             {std::pair{&kMenuClass, &ServiceBlocks::BlockCreator<CAAMenuBlock>},
              std::pair{&kRouterClass, &ServiceBlocks::BlockCreator<CAARouterBlock>},
              std::pair{&kGroupHunterClass, &ServiceBlocks::BlockCreator<CAAGroupHunterBlock>}}) {
            Platform::DWORD cookie = 0;
            ASSERT_EQ(Platform::CoRegisterClassObject(*clsid, Platform::MakeClassFactory(creator, Platform::FactoryKind::Normal).Get(),
                                                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                      Platform::S_OK);
            cookies_.push_back(cookie);
        }
        Log::AddSink(sink_);
        OpenPromptStore();
    }
    void TearDown() override
    {
        engine_.reset();
        if (scenario_->Handler()) {
            ComPtr<IActiveObject> active;
            ASSERT_EQ(scenario_->Handler()->QueryInterface(IActiveObject::iid, active.PutVoid()), Platform::S_OK);
            EXPECT_EQ(active->Unload(), Platform::S_OK);
        }
        WaitForTelephonyShutdown(scenario_->Clock(), *sink_);
        for (Member& m : members_) m.service->Unsubscribe();
        Log::RemoveSink(sink_);
        for (auto cookie : cookies_)
            if (cookie) Platform::CoRevokeClassObject(cookie);
        members_.clear();
        a_ = nullptr;
        b_ = nullptr;
        mr_ = nullptr;
        connection_ = nullptr;
        vault_ = nullptr;
        scenario_.reset();
        EXPECT_EQ(CCallRegistry::Uses(), 0u);
        TempStateRootTest::TearDown();
    }

    // An empty prompt store on SQLite: the menu plays nothing, but opens its prompts there.
    void OpenPromptStore()
    {
        std::filesystem::create_directories(Platform::StateDir());
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(PromptVault::kSettingsKeyPath, key), 0);
        ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "prompts").string()), 0);
        ASSERT_EQ(key.SetString("ConnectString", "sqlite:" + (Platform::StateDir() / "prompts.db").string()), 0);
        ASSERT_EQ(PromptVault::CPromptVault::CreateInstance(nullptr, IID_IPromptVault, vault_.PutVoid()), Platform::S_OK);
        ASSERT_EQ(vault_->Connect(Bstr(u"System"), connection_.Put()), Platform::S_OK) << ErrorDescription();
        mr_ = CreateContextObject();
        PutByName(mr_.Get(), Bstr(u"Connection"), Variant(static_cast<Platform::IDispatch*>(connection_.Get())));
        PutByName(mr_.Get(), Bstr(u"ServiceName"), Variant(Bstr(u"Attendant")));
        PutByName(mr_.Get(), Bstr(u"LanguageID"), Variant(std::int32_t{1033}));
    }

    // Loads the PBX and the handler serving A with the attendant, then stores the blocks
    // beside the PBX: the hunters check members against the PBX's dial plan.
    void Start(const std::u16string& scenario)
    {
        Platform::DWORD id = 0;
        ASSERT_EQ(Tel::lineAddProvider("LineBridge.tsp", &id), 0);
        engine_ = std::make_unique<BlockHarness<CAAEngineBlock>>();
        ASSERT_EQ(engine_->loaded, Platform::S_OK);
        service_ = CAttendantService::Make(engine_->Runner(), scenario,
                                           ComPtr<Platform::IDispatch>(static_cast<Platform::IDispatch*>(mr_.Get())));
        block_ = CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(service_.Get())));
        scenario_->AddTelephonyHandler({{u"A"}, 1, 1, true}, ComPtr<IActiveObject>(block_.Get()),
                                       ComPtr<IActiveObject>(loggerPool_.Get()));
        scenario_->Load();
        ASSERT_TRUE(scenario_->Handler());
        for (Member& m : members_) {
            m.service->Subscribe(m.line.Get());
            m.service->Wait(2);
            scenario_->Locator().AddLine({LMLK_INTERNAL_LINE, Bstr(m.address), Bstr(), Bstr(m.name), Bstr()});
        }

        IConfigConnection& store = scenario_->Connection();
        ComPtr<IConfigObject> root, folder, object;
        ASSERT_EQ(store.get_RootObject(root.Put()), Platform::S_OK);
        ASSERT_EQ(root->CreateObject(Bstr(u"Attendant"), Bstr(u"Item"), Bstr(), folder.Put()), Platform::S_OK);
        const ComPtr<IConfigObject> plan = Orb::ResolveConfigPath(&store, u"Scenario\\Plan");
        const struct {
            const char16_t *name, *progId;
        } blocks[] = {{u"Router", u"KELvo.ServiceBlock.AA.Router.1"},
                      {u"Menu", u"KELvo.ServiceBlock.AA.Menu.1"},
                      {u"Hunter", u"KELvo.ServiceBlock.AA.GroupHunter.1"}};
        for (const auto& b : blocks) {
            ASSERT_EQ(folder->CreateObject(Bstr(b.name), Bstr(u"Item"), Bstr(), object.Put()), Platform::S_OK);
            ASSERT_EQ(object->put_Property(Bstr(u"__ProgID"), Variant(Bstr(b.progId))), Platform::S_OK);
            if (b.name == std::u16string_view(u"Hunter"))
                ASSERT_EQ(object->put_Property(Bstr(u"AddressTranslator"), Variant(static_cast<Platform::IDispatch*>(plan.Get()))),
                          Platform::S_OK);
        }
        ASSERT_EQ(store.CommitTransaction(), Platform::S_OK) << ErrorDescription();
    }

    static CCR_STATE StateOf(ISwitchboardCall* call)
    {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        call->get_State(&state);
        return state;
    }
    bool Offered(Member& m)
    {
        return Eventually([&] { return m.service->LastCall() != nullptr; }, std::chrono::seconds(20));
    }
    bool Ends(ISwitchboardCall* call)
    {
        return Eventually([&] { return (StateOf(call) & CCR_STATE_DISCONNECTED_) != 0; }, std::chrono::seconds(20));
    }

    std::unique_ptr<SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> a_, b_;
    std::vector<Member> members_;
    std::vector<Platform::DWORD> cookies_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    ComPtr<IPromptVault> vault_;
    ComPtr<IMRConnection> connection_;
    ComPtr<IDispatchEx> mr_;
    std::unique_ptr<BlockHarness<CAAEngineBlock>> engine_;
    ComPtr<CAttendantService> service_;
    ComPtr<CObjectPool> block_;
    ComPtr<CRecordingCallLogger> logger_ = CRecordingCallLogger::Make();
    ComPtr<CObjectPool> loggerPool_ = CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<ICallLogger*>(logger_.Get())));
};

// The router finds the other side of A's call, B's, and its rule for calls from the line B
// takes the call to the menu (without it the call would go to the sales group). B presses
// 2, the support group's key; its two members ring at once, M3 answers and talks to B, and
// M2's call ends; the sales group's M1 is never called.
TEST_F(AttendantScenarioTest, TheCallersKeyChoosesTheGroupAndTheMemberWhoAnswersGetsTheCall)
{
    MenuData menu;
    menu.sequences.emplace_back(u"1");
    menu.sequences.emplace_back(u"2");
    menu.keyWait = 0; // no limit: the case presses the key
    enum : std::int32_t { kRouter = 1, kMenu, kSales, kSupport };
    Start(ScenarioText({
        {kRouter, u"Attendant\\Router", {{u"Data", RouteCallsFromB()}}, {kSales, kMenu}},
        {kMenu, u"Attendant\\Menu", {{u"Data", menu.Write()}}, {-1, kSales, kSupport}},
        {kSales, u"Attendant\\Hunter", {{u"Mode", std::int32_t{0}}, {u"Data", Members({u"M1"})}}, {}},
        {kSupport, u"Attendant\\Hunter", {{u"Mode", std::int32_t{0}}, {u"Data", Members({u"M2", u"M3"})}}, {}},
    }));
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Eventually([&] { return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED; }, std::chrono::seconds(20)))
        << "A does not answer";
    // The key goes once the menu's detector is selected; one pressed before has none to hear it.
    ASSERT_TRUE(Eventually([&] { return scenario_->TypeDigits("2"); }, std::chrono::seconds(20)));
    ASSERT_TRUE(Offered(members_[1]) && Offered(members_[2])) << "the support group does not ring";
    ASSERT_EQ(members_[2].service->LastCall()->Answer(), Platform::S_OK);
    ASSERT_TRUE(Eventually([&] { return service_->Results().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(service_->Results()[0], 0);
    Bstr connected;
    EXPECT_TRUE(Eventually([&] {
        return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED &&
               outgoing->get_PartyID(SwitchboardPartyType_Connected, &connected) == Platform::S_OK &&
               connected == Bstr(u"323");
    })) << connected.Utf8() << " " << std::hex << StateOf(outgoing.Get());
    EXPECT_TRUE(Ends(members_[1].service->LastCall().Get()));
    EXPECT_EQ(members_[0].service->LastCall(), nullptr);
    // M3 hangs up: the call ends on B.
    ASSERT_EQ(members_[2].service->LastCall()->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Ends(outgoing.Get()));
}

// The router reads the caller's number of A's call from the telephony layer, with its
// address type: B's 302 holds the rule "30?" and the call goes to the support group, not
// to the sales group of branch 0.
TEST_F(AttendantScenarioTest, ACallerNumberRuleRoutesTheCallByTheNumberTheTelephonyLayerReports)
{
    enum : std::int32_t { kRouter = 1, kSales, kSupport };
    Start(ScenarioText({
        {kRouter, u"Attendant\\Router", {{u"Data", RouteCallersMatching(u"30?")}}, {kSales, kSupport}},
        {kSales, u"Attendant\\Hunter", {{u"Mode", std::int32_t{0}}, {u"Data", Members({u"M1"})}}, {}},
        {kSupport, u"Attendant\\Hunter", {{u"Mode", std::int32_t{0}}, {u"Data", Members({u"M3"})}}, {}},
    }));
    ComPtr<ISwitchboardCall> outgoing;
    ASSERT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
    ASSERT_TRUE(Offered(members_[2])) << "the caller's number rule does not hold";
    ASSERT_EQ(members_[2].service->LastCall()->Answer(), Platform::S_OK);
    ASSERT_TRUE(Eventually([&] { return service_->Results().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(service_->Results()[0], 0);
    Bstr connected;
    EXPECT_TRUE(Eventually([&] {
        return StateOf(outgoing.Get()) == CCR_STATE_CONNECTED &&
               outgoing->get_PartyID(SwitchboardPartyType_Connected, &connected) == Platform::S_OK &&
               connected == Bstr(u"323");
    })) << connected.Utf8();
    EXPECT_EQ(members_[0].service->LastCall(), nullptr);
}

} // namespace
} // namespace KELvo::Greeter
