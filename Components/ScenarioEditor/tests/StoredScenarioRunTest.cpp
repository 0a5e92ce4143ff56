// What runs a stored scenario, in process: the engine's state graph of scenario-engine.json
// seeded into a throw-away store and loaded by its identity through the active object
// manager, with the real switch, answer, user-property and engine blocks out of their built
// modules, the user properties manager in the same database, and the engine text written
// where ScenarioStorage writes it. The graph runs with the four inputs a scenario's first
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
        for (const char16_t* name : {u"A", u"Branch0", u"Branch1", u"Branch2"}) s_.TestBlock(name, u"0");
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
                             KELVO_PROFILE_BLOCKS_MODULE}};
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
// takes the branch the table names; the action's state leads to a test block per branch.
TEST_F(StoredScenarioRun, EachActionTypesBlockTakesTheBranchTheTableNames)
{
    call_->OnRequest("Answer", Platform::S_OK, {Tel::CS_CONNECTED});
    // A new router's Data: no rules.
    CTextArchive noRules;
    AA::CRouterData().Serialize(noRules);
    const std::vector<AA::CInput> newRouter = {AA::CInput(u"Data", std::u16string_view(noRules.Text()))};
    const struct {
        const char* type;
        const char16_t* url;
        const char* branch;
        std::vector<AA::CInput> inputs = {};
    } rows[] = {
        {"answer", u"KELvo.ORB:!{5A0F3A29-FCBC-49b8-BCCC-1C2BF659EA82}", "Branch0"},
        {"prompt player", u"KELvo.ORB:!{B6C4531E-E45E-4daa-87B4-02B1D60FE3D6}", "Branch0"},
        {"call router", u"KELvo.ORB:!{CBAC26A2-CE0A-4e3d-AB9A-EE7684EAB8C2}", "Branch0", newRouter},
        {"language switcher", u"KELvo.ORB:!{9FE73192-7905-42c5-A64F-FDAEE903288C}", "Branch0"},
        {"extension dialer", u"KELvo.ORB:!{C34E646E-34D5-403a-8B8A-89B2DBF896AE}", "Branch0"},
        {"call transfer", u"KELvo.ORB:!{65C411A5-6CD5-4f15-954B-46277C9783B4}", "Branch2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        StoreEngineText(EngineText({{1, row.url, {2, 3, 4}, row.inputs},
                                    {2, u"KELvo.ORB:Blocks\\Branch0", {}},
                                    {3, u"KELvo.ORB:Blocks\\Branch1", {}},
                                    {4, u"KELvo.ORB:Blocks\\Branch2", {}}}));
        const Testing::SessionResult result = Run(u"0");
        EXPECT_EQ(result.hr, Platform::S_OK) << result.error;
        EXPECT_EQ(Testing::TestBlockRunNames(), std::vector<std::string>{row.branch});
    }
}

} // namespace
} // namespace KELvo::ScenarioEditor
