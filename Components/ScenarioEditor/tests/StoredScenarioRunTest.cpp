// What runs a stored scenario, in process: the engine's state graph of scenario-engine.json
// seeded into a throw-away store and loaded by its identity through the active object
// manager, with the real switch, answer, user-property, engine and action blocks out of their
// built modules, the user properties manager in the same database, and the engine text
// written where ScenarioStorage writes it. The graph runs with the four inputs a scenario's first
// state gives it.
#include "Components/ScenarioEditor/Model/ScenarioServiceStore.h"
#include "Components/ScenarioEditor/Model/ScenarioStorage.h"
#include "Components/Common/StateArchive/RoutingRules.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/Common/StateArchive/TextArchive.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Components/ProfileStore/PropertiesManager.h"
#include "Platform/Com/ClassFactory.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/FakeTapiContext.h"
#include "Testing/ScenarioStoresFixture.h"
#include "Testing/ServiceBlockScenario/ServiceBlockScenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace KELvo::ScenarioEditor {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
using Testing::ServiceBlockScenario;
namespace Tel = Platform::Telephony;

constexpr char16_t kScenarioId[] = u"{5E0C2B7A-41D3-4F6A-9C2E-7B8D1A3F6E42}";

// An engine text as the editor writes it: states of the given URLs, inputs and next states.
struct TextState {
    std::int32_t id;
    std::u16string url;
    std::vector<std::int32_t> next;
    std::vector<AA::CInput> inputs = {};
};
std::u16string EngineText(const std::vector<TextState>& states)
{
    CTextArchive archive;
    archive.WriteString(u"Stored");
    archive.WriteInt(states.front().id);
    archive.WriteInt(1);
    archive.WriteInt(static_cast<std::int32_t>(states.size()));
    for (const TextState& state : states) {
        archive.WriteInt(state.id);
        archive.WriteString(u"state");
        archive.WriteString(u"");
        archive.WriteString(state.url);
        AA::SerializedVector<AA::CInput> inputs;
        for (const AA::CInput& input : state.inputs) inputs.push_back(input);
        inputs.Serialize(archive);
        archive.WriteInt(static_cast<std::int32_t>(state.next.size()));
        for (std::int32_t next : state.next) archive.WriteInt(next);
    }
    return archive.Text();
}

// A new action's Data, read as the state's inputs: the text as the type's prototype writes it
// (the call-center types' in their module's golden files).
std::vector<AA::CInput> InputsOf(std::u16string_view data)
{
    CTextArchive archive(data);
    AA::SerializedVector<AA::CInput> inputs;
    inputs.Deserialize(archive);
    return {inputs.begin(), inputs.end()};
}
std::vector<AA::CInput> NewQueueActionInputs(const std::string& type)
{
    std::ifstream file(std::string(KELVO_FLOWSTEP_QUEUE_GOLDEN) + "/" + type + "-new.txt", std::ios::binary);
    EXPECT_TRUE(file) << type;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_FALSE(text.empty()) << type;
    return InputsOf(Bstr::FromUtf8(text).View());
}

// One state, the test block A, which leads nowhere.
std::u16string OneStateText() { return EngineText({{1, u"KELvo.ORB:Blocks\\A", {}}}); }

class StoredScenarioRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The user properties store shares the configuration store's database, as on a server.
        std::string connect;
        Platform::Registry::Key key;
        ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                      .Open(ConfigStore::kConfigurationKeyPath, key),
                  0);
        ASSERT_EQ(key.QueryString(ConfigStore::kConnectStringValueName, connect), 0);
        Platform::Db::Connection db(connect);
        ProfileStore::InstallProfileStoreSchema(db);
        Testing::ScenarioStoresFixture::WriteSuiteKey("Identities", {{"KelvoAdmins", "S-1-22-1-" + std::to_string(::getuid())}});
        Testing::ScenarioStoresFixture::WriteSuiteKey("Roles", {{"KelvoAdmins", "KelvoAdmins"}});
        // The properties manager's class object in the process (its module would leave its
        // process-wide state behind when the class registry unloads it).
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CLSID_PropertiesManager,
                      Platform::MakeClassFactory(Platform::CreatorOf<ProfileStore::CPropertiesManager>,
                                                 Platform::FactoryKind::Normal)
                          .Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
        ComPtr<IConfigObject> settings;
        ASSERT_EQ(s_.At(u"")->CreateObject(Bstr(u"User Properties Database"), Bstr(u"Settings"),
                                           Bstr(ProfileStore::kSettingsObjectId), settings.Put()),
                  Platform::S_OK);
        s_.Set(settings, u"Connections", Variant(std::int32_t{0}));
        s_.Seed(KELVO_SCENARIO_ENGINE);
        // The group hunter's block loads only with its AddressTranslator, which the set-up
        // gives it on a server (the PBX's root translator). Any active object stands in for
        // it here: a hunt of no members dials no number to check.
        s_.Set(s_.ById(u"{74D393CD-769D-418e-A7FE-BE78EAABCA9E}"), u"AddressTranslator",
               ServiceBlockScenario::Ref(s_.TestBlock(u"Translator", u"0")));
        // One test block per transition of the type with the most (wait for outbound connection).
        for (const char16_t* name :
             {u"A", u"Branch0", u"Branch1", u"Branch2", u"Branch3", u"Branch4", u"Branch5", u"Branch6"})
            s_.TestBlock(name, u"0");
        s_.Commit();
        ComPtr<Platform::IUnknown> proxy;
        ASSERT_EQ(s_.Manager().GetActiveObjectByID(Bstr(kEngineBlockId), Platform::VARIANT_TRUE, proxy.Put()),
                  Platform::S_OK)
            << Testing::ErrorDescription();
        ASSERT_TRUE(proxy);
        ASSERT_EQ(proxy->QueryInterface(IID_IWorkingObjectPool, graph_.PutVoid()), Platform::S_OK);
    }

    void TearDown() override { Platform::CoRevokeClassObject(cookie_); }

    void StoreEngineText(const std::u16string& text)
    {
        ComPtr<IPropertyManager> manager;
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_ALL, IID_IPropertyManager,
                                             manager.PutVoid()),
                  Platform::S_OK);
        ComPtr<IPropertyGroup> group;
        ASSERT_EQ(manager->GetPropertyGroup(Bstr(kScenarioGroup), group.Put()), Platform::S_OK);
        ASSERT_EQ(group->PutPropertyValue(Bstr(kEngineFolder), Bstr(kScenarioId), Variant(Bstr(text))), Platform::S_OK);
    }

    // One run of the graph with the first state's inputs, on an offered call.
    Testing::SessionResult Run(const char16_t* answer)
    {
        Testing::ClearTestBlockLog();
        auto params = ServiceBlockScenario::NewBag();
        ServiceBlockScenario::Put(params.Get(), u"AAAnswer", Variant(Bstr(answer)));
        ServiceBlockScenario::Put(params.Get(), u"AAUser", Variant(Bstr(kScenarioGroup)));
        ServiceBlockScenario::Put(params.Get(), u"AAProperty", Variant(Bstr(kScenarioId)));
        auto session = ServiceBlockScenario::NewBag();
        ServiceBlockScenario::Put(session.Get(), u"TAPIContext", Testing::CFakeTapiContext::Make(call_)->AsVariant());
        return s_.Run(graph_.Get(), params, nullptr, session);
    }

    Testing::FakeLocator locator_; // the user locator the router asks
    ServiceBlockScenario s_{{KELVO_GREETER_MODULE, KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE,
                             KELVO_PROFILE_BLOCKS_MODULE, KELVO_PROPERTY_SET_MODULE}};
    Platform::DWORD cookie_ = 0;
    ComPtr<IWorkingObjectPool> graph_;
    ComPtr<Testing::CFakeCall> call_ = Testing::CFakeCall::Make(u"Line", Tel::CS_OFFERING);
};

TEST_F(StoredScenarioRun, TheEngineRunsTheStoredTextAnsweringOnlyWhenAsked)
{
    StoreEngineText(OneStateText());
    call_->OnRequest("Answer", Platform::S_OK, {Tel::CS_CONNECTED});
    const struct {
        const char16_t* answer;
        std::vector<std::string> requests;
    } cases[] = {{u"0", {}}, {u"1", {"Answer"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Bstr(c.answer).Utf8());
        const auto before = call_->Requests().size();
        const Testing::SessionResult result = Run(c.answer);
        EXPECT_EQ(result.hr, Platform::S_OK) << result.error;
        const auto requests = call_->Requests();
        EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
                  c.requests);
        EXPECT_EQ(Testing::TestBlockRunNames(), std::vector<std::string>{"A"}); // the stored text's one state
    }
}

TEST_F(StoredScenarioRun, AScenarioWithoutEngineTextEndsWithoutRunningTheEngine)
{
    const Testing::SessionResult result = Run(u"0");
    EXPECT_EQ(result.hr, Platform::S_OK) << result.error;
    EXPECT_TRUE(Testing::TestBlockRunNames().empty());
    EXPECT_TRUE(call_->Requests().empty());
}

// The block under each action type's URL, as the configuration README's table gives them,
// takes the branch the table names, with the type's new-action Data as the state's inputs;
// the action's state leads to a test block per transition of the type. The personal auto
// attendant has no transition: its branch ends the scenario, and no test block runs. A new
// group hunter has no members: the hunt ends at once with "On busy". The menu has no row: it
// needs the prompt store's context, digit detection on the call and a clock to move past its
// waits, none of which this fixture has.
TEST_F(StoredScenarioRun, EachActionTypesBlockTakesTheBranchTheTableNames)
{
    call_->OnRequest("Answer", Platform::S_OK, {Tel::CS_CONNECTED});
    // A new router's Data: no rules.
    CTextArchive noRules;
    AA::CRouterData().Serialize(noRules);
    const std::vector<AA::CInput> newRouter = {AA::CInput(u"Data", std::u16string_view(noRules.Text()))};
    // A new group hunter's Data as its module writes it: no member lines, no time limit.
    const std::vector<AA::CInput> newHunter =
        InputsOf(u"5|4|Data|0|2|0||7|Timeout|1|0|4|Mode|1|0|9|Treatment|1|2|17|SingleCallTimeout|1|60000|");
    const struct {
        const char* type;
        const char16_t* url;
        std::int32_t transitions;
        const char* branch; // none: the scenario ends at the action
        std::vector<AA::CInput> inputs = {};
    } rows[] = {
        {"answer", u"KELvo.ORB:!{5A0F3A29-FCBC-49b8-BCCC-1C2BF659EA82}", 1, "Branch0"},
        {"prompt player", u"KELvo.ORB:!{B6C4531E-E45E-4daa-87B4-02B1D60FE3D6}", 1, "Branch0"},
        {"call router", u"KELvo.ORB:!{CBAC26A2-CE0A-4e3d-AB9A-EE7684EAB8C2}", 1, "Branch0", newRouter},
        {"group hunter", u"KELvo.ORB:!{74D393CD-769D-418e-A7FE-BE78EAABCA9E}", 2, "Branch0", newHunter},
        {"language switcher", u"KELvo.ORB:!{9FE73192-7905-42c5-A64F-FDAEE903288C}", 1, "Branch0"},
        {"extension dialer", u"KELvo.ORB:!{C34E646E-34D5-403a-8B8A-89B2DBF896AE}", 3, "Branch0"},
        {"call transfer", u"KELvo.ORB:!{65C411A5-6CD5-4f15-954B-46277C9783B4}", 3, "Branch2"},
        {"change ACD queue", u"KELvo.ORB:!{40AA267F-3D38-4135-BD37-E6A60D26E4B4}", 1, "Branch0",
         NewQueueActionInputs("AAACD")},
        {"wait on hold", u"KELvo.ORB:!{61919F06-BAD7-416b-BEDF-F950BABB4C16}", 1, "Branch0",
         NewQueueActionInputs("WaitOnHold")},
        {"start waiting in a queue", u"KELvo.ORB:!{B1FFC488-6F8B-4fbf-8358-E3138F9350EB}", 4, "Branch2",
         NewQueueActionInputs("StartWaitingInQueue")},
        {"stop waiting in a queue", u"KELvo.ORB:!{EBB1D534-0EB7-4a8a-9EBA-32C7B286728A}", 1, "Branch0",
         NewQueueActionInputs("StopWaitingInQueue")},
        {"register agent", u"KELvo.ORB:!{DB3C1C4F-F412-495d-82C1-B9C2FD1C906A}", 3, "Branch2",
         NewQueueActionInputs("RegisterAgent")},
        {"change agent status", u"KELvo.ORB:!{79BF2B29-8ADD-4b6d-8270-32D2AADB97FC}", 2, "Branch1",
         NewQueueActionInputs("ChangeAgentStatus")},
        {"wait for outbound connection", u"KELvo.ORB:!{72E894DC-D255-4d5a-A705-E6B51189238D}", 7, "Branch3",
         NewQueueActionInputs("WaitOutboundConnection")},
        {"play waiting time", u"KELvo.ORB:!{10B17AFC-30E4-42e3-8807-82DAF8FE5A5D}", 4, "Branch1",
         NewQueueActionInputs("PlayWaitTime")},
        {"callback", u"KELvo.ORB:!{A6674AB4-D960-4c9d-939E-DC6AFBFB0328}", 3, "Branch2", NewQueueActionInputs("Callback")},
        {"voice mail for a queue", u"KELvo.ORB:!{430F5652-F104-4bd7-B110-6457367F21BD}", 3, "Branch2",
         NewQueueActionInputs("LeaveVoiceMail")},
        {"direct connection to agent", u"KELvo.ORB:!{36A5C7DD-A881-4988-9D7E-233D44920293}", 2, "Branch1",
         NewQueueActionInputs("DirectConnection")},
        {"personal auto attendant", u"KELvo.ORB:!{8A099317-1404-411f-A53A-F3456768E4C4}", 0, nullptr,
         NewQueueActionInputs("PersonalGreeter")},
        {"report IVR activity", u"KELvo.ORB:!{1C1AD56B-42F4-4f8f-AD72-5B7BCED04C43}", 1, "Branch0",
         NewQueueActionInputs("ReportIVRActivity")},
        // No block reads these actions' Data: the switch takes transition 0, or the VoiceXML
        // action's "On error" (1), whatever return values follow it.
        {"record", u"KELvo.ORB:!{40DF24C6-902F-4b7c-A2F7-63448D1B41F7}", 2, "Branch0"},
        {"PIN authentication", u"KELvo.ORB:!{5B840CA7-92AF-460e-9A4E-2AF4B8629F74}", 2, "Branch0"},
        {"VoiceXML", u"KELvo.ORB:!{31F332EE-391A-4c03-9B63-05D8A6964259}", 4, "Branch1",
         InputsOf(u"2|11|Transitions|0|6|2|1|2||12|VoiceXMLFile|0|7|/x.vxml|")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        std::vector<TextState> states = {{1, row.url, {}, row.inputs}};
        for (std::int32_t n = 0; n < row.transitions; ++n) {
            states.front().next.push_back(n + 2);
            const std::u16string name = u"Branch" + std::u16string(1, static_cast<char16_t>(u'0' + n));
            states.push_back({n + 2, u"KELvo.ORB:Blocks\\" + name, {}});
        }
        StoreEngineText(EngineText(states));
        const Testing::SessionResult result = Run(u"0");
        EXPECT_EQ(result.hr, Platform::S_OK) << result.error;
        EXPECT_EQ(Testing::TestBlockRunNames(),
                  row.branch ? std::vector<std::string>{row.branch} : std::vector<std::string>{});
    }
}

} // namespace
} // namespace KELvo::ScenarioEditor
