// Binding agent sessions to lines over the virtual PBX scenario: the agent looked up in the
// user locator, the line found through the PBX's address translator and recorded on the
// session, and the failures of the lookup and of a phone another session uses, on both
// paths of the binding; the session types the monitor binds and those it ignores.
#include "Components/Acd/AgentWatch/AgentBinding.h"
#include "Components/Acd/AgentWatch/SessionHandler.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Acd/tests/AgentWatchServices.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Orb/ServiceLocator.h"
#include "Components/PromptVault/PromptVault.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Expando.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StandInAgentSession.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using namespace KELvo;
using namespace KELvo::Acd;
namespace Log = Platform::EventLog;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// The codes from 0x80040000 up do not fit a signed 32-bit integer, so they are written as unsigned
// literals and cast here before being compared with a returned HRESULT.
constexpr HRESULT H(std::uint32_t v) { return static_cast<HRESULT>(v); }

using Tests::CSupervisor;
using Tests::CTranslatorPool;

// The class factory calls this for each object it makes, so two requests get two separate
// expandos. The temporary pointer drops its own reference at the end of the statement, and the one
// taken by QueryInterface keeps the object alive for the caller.
HRESULT MakeContext(Platform::IUnknown*, Platform::REFIID riid, void** ppv)
{
    return Platform::MakeExpando()->QueryInterface(riid, ppv);
}

// Keeps one agent, Ann, with her session and the services a binding needs. The objects are
// members, so they live as long as services_, which is built from their pointers. A test that
// replaces one of them has to build services_ again.
class AgentWatchBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        scenario_->AddLine(u"Phone301", u"301");
        scenario_->AddLine(u"Phone302", u"302");
        scenario_->AddLine(u"ACDConnector", u"901");
        scenario_->Load();
        // The sessions listed under this supervisor are the ones searched for another user of a
        // phone. The list starts without session_, so a test that needs a rival session adds it
        // there.
        connection_->SetSupervisorSession(ComPtr<IACDSupervisorSession>(supervisor_.Get()));
        // The tests compare session states by name through ModuleStates(), for example "Line is
        // Used", so the connection is registered before a binding runs.
        ModuleStates().Register(connection_.Get());
        // The service locator makes the extension's context of the service environment's class.
        auto factory = Platform::MakeClassFactory(&MakeContext, Platform::FactoryKind::Normal);
        // Registered before a binding asks for its service context. A fatal failure in SetUp skips
        // the test body but still runs TearDown, which is why the cookie has an initial value.
        ASSERT_EQ(Platform::CoRegisterClassObject(Platform::MakeGuid("{40E4E713-0222-11D3-9601-00000101371B}"),
                                                  factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &contextCookie_),
                  Platform::S_OK);
        ASSERT_EQ(Orb::CreateServiceLocator(nullptr, Platform::IidOf<IServiceLocator>(), serviceLocator_.PutVoid()),
                  Platform::S_OK);
        // The inner cast picks the interface whose IUnknown is handed to the pool, since an object
        // with several interfaces may have several IUnknown bases.
        translator_ = CTranslatorPool::Make(
            static_cast<Platform::IUnknown*>(static_cast<IActiveObject*>(&scenario_->Translator())));
        locator_ = scenario_->Locator().Locator();
        // The prompt store is not among these four, so a binding made with services_ loads no
        // greetings. The greeting test sets the store on a copy.
        services_ = CBindingServices{locator_.Get(), connection_.Get(), serviceLocator_.Get(), translator_.Get()};
        Log::AddSink(sink_);
        // Ann's extension is 201 and the phone she works at is 301. The two numbers differ so that
        // a test can tell the agent's address from the address of the line she is bound to.
        AddAgent(u"U-ANN", u"ann", u"201", u"301");
        UseToolkit();
        // "Phone" is the type used with the immediate path. Tests of the deferred path put a type
        // ending in "Ex" here or on a session of their own.
        session_->type = Bstr(u"Phone");
        session_->agent->loginName = Bstr(u"ann");
        session_->agent->displayName = Bstr(u"Ann Lee");
    }
    void TearDown() override
    {
        // The event log and the class registration outlive the fixture, so both are undone here.
        // Otherwise a later test would still feed this sink and find this factory.
        Log::RemoveSink(sink_);
        Platform::CoRevokeClassObject(contextCookie_);
        // Members are destroyed in reverse order of declaration, which would leave the scenario
        // until last. The explicit reset ends it before the fixture's remaining pointers are
        // released.
        scenario_.reset();
    }

    // The scenario's store as the server's holds it for the configuration toolkit: the root's
    // terminal list, and the toolkit's module registered, through which a remote agent's
    // phone is added.
    void UseToolkit()
    {
        // StoredTerminals creates the settings kit by its class identifier, which needs the module
        // registered first.
        ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_KIT_MODULE), Platform::S_OK);
        KELvo::IConfigConnection& store = scenario_->Connection();
        ComPtr<IConfigObject> root, terminals;
        ASSERT_EQ(store.get_RootObject(root.Put()), Platform::S_OK);
        ASSERT_EQ(root->CreateObject(Bstr(u"Terminals"), Bstr(u"Enumeration"), Bstr(), terminals.Put()), Platform::S_OK);
        ASSERT_EQ(terminals->put_Property(Bstr(u"__ProgID"), Variant(Bstr(u"KELvo.ORB.Value.Enum"))), Platform::S_OK);
        // The list has to be committed to be seen through another connection, and StoredTerminals
        // opens one of its own.
        ASSERT_EQ(store.CommitTransaction(), Platform::S_OK);
    }

    // An empty extension makes a user who is known to the locator but cannot be bound, as U-NOEXT
    // in the lookup failures.
    void AddAgent(std::u16string id, std::u16string logon, std::u16string extension, std::u16string phone)
    {
        Tests::AddLocatorAgent(scenario_->Locator(), id, logon, extension, phone);
    }

    // The phone the locator has the user at (her own once logged off); empty for none.
    std::string CurrentTerminal(const char16_t* logon)
    {
        ComPtr<ILmUserInfo> user;
        ComPtr<ILmTerminalInfo> terminal;
        // The order matters: the user is tested for null before the terminal is asked for. The
        // terminal call must return exactly S_OK, so a success code that means "nothing there"
        // also ends in the empty string.
        if (Platform::FAILED(locator_->get_UserInfoByLogonName(Bstr(logon), user.Put())) || !user ||
            user->get_Terminal(terminal.Put()) != Platform::S_OK || !terminal)
            return {};
        Bstr number;
        terminal->get_DialableNumber(&number);
        return number.Utf8();
    }

    // Filters by source alone, whatever the severity, so an empty result means the handler logged
    // nothing at all. The entries are copies and stay valid after the sink is cleared.
    std::vector<Log::EventEntry> Warnings() const
    {
        std::vector<Log::EventEntry> found;
        for (const auto& e : sink_->Entries())
            if (e.source == "ACD Agent Handler")
                found.push_back(e);
        return found;
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    Platform::DWORD contextCookie_ = 0;
    // Made with the fixture object itself, as are the supervisor, the sink and the session,
    // because SetUp already uses them. The members without an initializer are filled in SetUp.
    ComPtr<Testing::StandInAcdConnection> connection_ = Testing::StandInAcdConnection::Make();
    ComPtr<CSupervisor> supervisor_ = CSupervisor::Make();
    ComPtr<IServiceLocator> serviceLocator_;
    ComPtr<IWorkingObjectPool> translator_;
    ComPtr<ILocationManager> locator_;
    CBindingServices services_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    ComPtr<Testing::StandInAgentSession> session_ = Testing::StandInAgentSession::Make();
};

TEST_F(AgentWatchBindingTest, AnAgentAtHerPhoneIsBoundToItsLine)
{
    // The binding fills two results: the line with its context in the first, the agent's addresses
    // in the second.
    CBoundLine bound;
    CAgentAddresses a;
    ASSERT_EQ(BindImmediately(services_, session_.Get(), bound, a), Platform::S_OK);
    EXPECT_EQ(a.userId.Utf8(), "U-ANN");
    EXPECT_EQ(a.agentAddress.Utf8(), "201");
    EXPECT_EQ(a.extensionLine.Utf8(), "L-EXT-U-ANN");
    EXPECT_EQ(a.recordAssistant.Utf8(), "7201");
    EXPECT_EQ(a.dialAssistantLine.Utf8(), "L-DA-U-ANN");
    EXPECT_EQ(a.phonesetAddress.Utf8(), "301");
    EXPECT_EQ(a.phonesetLine.Utf8(), "L-PHONE-U-ANN");
    // The flag tells whether the binding itself logged the agent on to a phone. It stays false
    // here because no remote address was given, and so there is no logon to undo later.
    EXPECT_FALSE(a.loggedOn) << "she works at the phone she is at";

    ComPtr<ISwitchboardLine> line;
    ASSERT_TRUE(bound.line);
    // The bound line is held through another interface, so the switchboard interface is queried to
    // read which number was really found.
    ASSERT_EQ(bound.line->QueryInterface(Platform::IidOf<ISwitchboardLine>(), line.PutVoid()), Platform::S_OK);
    Bstr address;
    ASSERT_EQ(line->get_DialableAddress(&address), Platform::S_OK);
    EXPECT_EQ(address.Utf8(), "301");
    EXPECT_TRUE(bound.serviceContext);

    // The session ends up with both numbers: its address becomes the extension, 201, while the
    // property names the phone, 301. That property is what marks the phone as taken for other
    // sessions.
    EXPECT_EQ(session_->Address().Utf8(), "201");
    EXPECT_EQ(session_->PropertyValue(u"AgentLineDialableAddress").Str().Utf8(), "301");
    EXPECT_EQ(session_->PropertyValue(u"AgentPersonalAttendant").Str().Utf8(), "L-EXT-U-ANN");
    EXPECT_TRUE(Warnings().empty());
    EXPECT_TRUE(session_->States().empty());
}

// The prompt store as the binding reaches it: who it is asked for is recorded, and it has no
// items to give, so the loading ends there.
class CCountingVault final : public Platform::ComObject<CCountingVault, Platform::DispatchImpl<IPromptVault>> {
public:
    std::vector<std::string> asked;
    HRESULT Connect(const Bstr& who, IMRConnection** out) override
    {
        // The request is recorded before the call fails, so the test sees the attempt even though
        // no connection comes back. The out pointer is cleared first, as COM expects of a failing
        // method.
        asked.push_back(who.Utf8());
        *out = nullptr;
        return Platform::E_FAIL;
    }
    HRESULT get_DefaultLanguage(const Bstr&, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DefaultLanguage(const Bstr&, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Users(const Bstr&, IMRUsers**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Services(IMRServices**) override { return Platform::E_NOTIMPL; }
    HRESULT SetServiceProperties(const Bstr&, std::int32_t, const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_UserFolder(const Bstr&, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT CreateStreamOnFile(const Bstr&, std::uint32_t, Platform::IStream**) override { return Platform::E_NOTIMPL; }
};

// Binding loads the agent's personal greetings from the prompt store for her user unless the
// registry's switch is 0; a store that cannot be opened fails no binding.
TEST_F(AgentWatchBindingTest, TheBindingLoadsTheGreetingsUnlessTheRegistryTurnsThemOff)
{
    // Declared before the key so that it is destroyed after it.
    Testing::TempStateRoot root;
    Platform::Registry::Key key;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ACD", key),
              0);
    auto vault = CCountingVault::Make();
    // A copy, so the fixture's own services stay without a prompt store.
    CBindingServices services = services_;
    services.promptVault = static_cast<IPromptVault*>(vault.Get());
    const struct {
        std::optional<std::uint32_t> value;
        bool loaded;
    } cases[] = {{std::nullopt, true}, {0u, false}, {1u, true}};
    // The row without a value must come first: the loop only ever writes the value and never
    // deletes it, so after the second row the registry can no longer show the default.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::to_string(*c.value) : std::string("no value"));
        if (c.value)
            ASSERT_EQ(key.SetDword("PersonalGreetings", *c.value), 0);
        vault->asked.clear();
        CBoundLine bound;
        CAgentAddresses a;
        // Must succeed in all three rows, also in the two where the store answers E_FAIL. The same
        // session is bound again each time, with 301 still recorded on it from the row before.
        ASSERT_EQ(BindImmediately(services, session_.Get(), bound, a), Platform::S_OK);
        EXPECT_EQ(vault->asked, c.loaded ? std::vector<std::string>{"U-ANN"} : std::vector<std::string>{});
    }
}

TEST_F(AgentWatchBindingTest, ABoundSessionGetsItsHandlerAndAHandlerThatCannotStartFailsTheBinding)
{
    CBoundLine bound;
    CAgentAddresses a;
    ComPtr<CAgentSessionHandler> handler;
    // The binding calls this once it has the line and the addresses. The handler is kept outside
    // the lambda so the test can inspect it and detach it afterwards.
    auto attach = [&](const CBoundLine& line, const CAgentAddresses& addresses) {
        // The fields are filled by position, and several neighbours are strings, so swapping two
        // of them would still compile. The check for 7201 below shows that the record assistant's
        // number landed in its own place.
        CHandlerStart start{ComPtr<IACDAgentSession>(session_.Get()), line.line, ComPtr<IACDConnection>(connection_.Get()),
                            line.serviceContext, locator_, nullptr, addresses.recordAssistant,
                            addresses.dialAssistantLine, addresses.agentAddress, addresses.userId, addresses.loggedOn};
        handler = CAgentSessionHandler::Start(HandlerKind::Phone, std::move(start), false);
    };
    ASSERT_EQ(BindImmediately(services_, session_.Get(), bound, a, attach), Platform::S_OK);
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->Connector()->Setup().recordAssistant.Utf8(), "7201");
    EXPECT_EQ(session_->HandlerCount(), 1u);
    const auto reports = session_->Reports(); // the line's own state may follow
    EXPECT_NE(std::find(reports.begin(), reports.end(), "Finished"), reports.end());
    // Detaching takes the handler off the session, so its count goes from 1 back to 0.
    handler->Detach();
    EXPECT_EQ(session_->HandlerCount(), 0u);

    auto other = Testing::StandInAgentSession::Make();
    other->agent->loginName = Bstr(u"ann");
    other->agent->displayName = Bstr(u"Ann Lee");
    // Stands for a handler that cannot start. The exception must not leave the binding: its code
    // comes back as the return value, E_FAIL.
    auto refuse = [](const CBoundLine&, const CAgentAddresses&) {
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pConnectorLine");
    };
    EXPECT_EQ(BindImmediately(services_, other.Get(), bound, a, refuse), Platform::E_FAIL);
    EXPECT_EQ(other->States(), std::vector<std::int32_t>{ModuleStates().AgentSession(u"Line is out of Service")});
    // The successful binding above logged nothing, so this single entry belongs to the refused
    // one.
    ASSERT_EQ(Warnings().size(), 1u);
    // The failed binding names no line: the next binding to that phone is not refused as in use.
    EXPECT_TRUE(other->PropertyValue(u"AgentLineDialableAddress").IsEmpty());
    EXPECT_TRUE(other->PropertyValue(u"AgentPersonalAttendant").IsEmpty());
}

TEST_F(AgentWatchBindingTest, APhoneAnotherSessionUsesIsRefused)
{
    auto bob = Testing::StandInAgentSession::Make();
    bob->agent->displayName = Bstr(u"Bob Stone");
    // Bob's session is never bound. Carrying 301 in this property and being listed with the
    // supervisor is enough to make it the owner of the phone.
    bob->SetProperty(u"AgentLineDialableAddress", Variant(Bstr(u"301")));
    supervisor_->sessions->items.push_back(ComPtr<IACDAgentSession>(bob.Get()));

    CBoundLine bound;
    CAgentAddresses a;
    EXPECT_EQ(BindImmediately(services_, session_.Get(), bound, a), H(0x80040555));
    // Read directly after the failed call, because the error object belongs to the thread and a
    // later call may replace it.
    ComPtr<Platform::IErrorInfo> info;
    ASSERT_EQ(Platform::GetErrorInfo(0, info.Put()), Platform::S_OK);
    Bstr description;
    info->GetDescription(&description);
    EXPECT_EQ(description.Utf8(),
              "Assertion failed - !FindAgentSessionByLineAddress( bstrSwitchboardLineAddress, currentLineOwner )");
    EXPECT_FALSE(bound.line);
    EXPECT_EQ(session_->States(), std::vector<std::int32_t>{ModuleStates().AgentSession(u"Line is Used")});
    const auto warnings = Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].id, 0x80040555u);
    // The inserts are, in order, the agent who was refused, the line of her phone and the agent
    // who holds it.
    EXPECT_EQ(warnings[0].inserts, (std::vector<std::string>{"Ann Lee", "L-PHONE-U-ANN", "Bob Stone"}));
    EXPECT_TRUE(session_->PropertyValue(u"AgentLineDialableAddress").IsEmpty()) << "nothing is left bound";
}

TEST_F(AgentWatchBindingTest, LookupFailuresByPath)
{
    AddAgent(u"U-NOEXT", u"noext", u"", u"302");
    const struct {
        const char* what;
        const char16_t* login;
        const char16_t* type;
        // The event id logged, not the returned code. 0x80040550 stands for a missing extension on
        // the deferred path and for an unknown user on the immediate one, so the id means nothing
        // without the path.
        std::uint32_t reported;
    } cases[] = {
        {"no extension, at once", u"noext", u"Phone", 0x80040567},
        {"no extension, deferred", u"noext", u"PhoneEx", 0x80040550},
        {"not a user, at once", u"nobody", u"Phone", 0x80040550},
        {"not a user, deferred", u"nobody", u"PhoneEx", 0xC0040572},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, so the count of one below covers that row alone.
        sink_->Clear();
        auto session = Testing::StandInAgentSession::Make();
        session->type = Bstr(c.type);
        session->agent->loginName = Bstr(c.login);
        CBoundLine bound;
        CAgentAddresses a;
        // The test picks the path from the type's ending: "PhoneEx" goes to BindDeferred, "Phone"
        // to BindImmediately.
        const bool deferred = std::u16string_view(c.type).ends_with(u"Ex");
        if (deferred)
            BindDeferred(services_, session.Get(), bound, a);
        else
            BindImmediately(services_, session.Get(), bound, a);
        const auto warnings = Warnings();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].id, c.reported);
        EXPECT_FALSE(bound.line);
    }
}

TEST_F(AgentWatchBindingTest, ARemoteAddressMustBeAPhone)
{
    for (const char16_t* address : {u"301; reboot", u"sip:", u"sip:ann @host", u"12a4", u""}) {
        if (!*address)
            continue;
        EXPECT_FALSE(IsAcceptableRemoteAddress(address)) << Platform::Utf16ToUtf8(address);
    }
    // Accepted forms are a number with a leading plus, a service code with star and hash, and a
    // SIP or SIPS address with both user and host.
    for (const char16_t* address : {u"+74951234567", u"*21#", u"sip:ann@example.org", u"sips:ann@example.org"})
        EXPECT_TRUE(IsAcceptableRemoteAddress(address)) << Platform::Utf16ToUtf8(address);

    // Starts with the valid number 301, so the whole string has to be judged and not just its
    // beginning. The refusal comes before the logon, which leaves loggedOn false.
    session_->SetProperty(u"RemoteAddress", Variant(Bstr(u"301 & more")));
    CBoundLine bound;
    CAgentAddresses a;
    EXPECT_EQ(BindImmediately(services_, session_.Get(), bound, a), H(0xC0040570));
    EXPECT_EQ(session_->States(), std::vector<std::int32_t>{ModuleStates().AgentSession(u"Invalid Phone Number")});
    EXPECT_FALSE(a.loggedOn);
}

// The configuration's terminals as another reader of the store sees them after the commit.
std::vector<std::string> StoredTerminals()
{
    ComPtr<ISettingsKit> kit;
    // Checked with EXPECT because gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_ALL, IID_ISettingsKit,
                                         kit.PutVoid()),
              Platform::S_OK);
    ComPtr<ICtkConnection> toolkit;
    EXPECT_EQ(kit->get_Connection(CM_MODE_READONLY, nullptr, toolkit.Put()), Platform::S_OK);
    ComPtr<ICtkTerminals> terminals;
    EXPECT_EQ(toolkit->get_Terminals(terminals.Put()), Platform::S_OK);
    std::int32_t count = 0;
    EXPECT_EQ(terminals->get_Count(&count), Platform::S_OK);
    std::vector<std::string> found;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ICtkTerminal> terminal;
        EXPECT_EQ(terminals->get_Item(Variant(i), terminal.Put()), Platform::S_OK);
        Bstr type, address, name, aliases;
        terminal->get_Type(&type);
        terminal->get_Address(&address);
        terminal->get_DisplayName(&name);
        terminal->get_WorkstationAliases(&aliases);
        // One string per terminal, in the order type, address, name, aliases. An empty alias list
        // leaves a blank at the end, which the expected strings must keep.
        found.push_back(type.Utf8() + " " + address.Utf8() + " " + name.Utf8() + " " + aliases.Utf8());
    }
    return found;
}

TEST_F(AgentWatchBindingTest, ARemoteAgentsPhoneIsAddedUnderHerWorkstationAndSheIsLoggedOnToIt)
{
    LmTerminalInfo terminal{};
    terminal.strDialableNumber = Bstr(u"5550100");
    // This makes the phone known to the locator only. The configuration's list is still empty, so
    // the binding has to add the entry there.
    scenario_->Locator().AddTerminal(terminal);
    session_->workstation = Testing::StandInWorkstation::Make();
    session_->workstation->name = Bstr(u"WS-ANN");
    session_->SetProperty(u"RemoteAddress", Variant(Bstr(u"5550100")));
    CBoundLine bound;
    CAgentAddresses a;
    ASSERT_EQ(BindImmediately(services_, session_.Get(), bound, a), Platform::S_OK);
    EXPECT_TRUE(a.loggedOn);
    EXPECT_EQ(a.remoteAddress.Utf8(), "5550100");
    EXPECT_EQ(a.workstation.Utf8(), "WS-ANN");
    EXPECT_EQ(StoredTerminals(), std::vector<std::string>{"SIP 5550100 5550100 WS-ANN"});

    // A phone the configuration knows is not added again, whoever's workstation logs on with it.
    AddAgent(u"U-BOB", u"bob", u"202", u"302");
    auto bob = Testing::StandInAgentSession::Make();
    bob->workstation = Testing::StandInWorkstation::Make();
    bob->workstation->name = Bstr(u"WS-BOB");
    CAgentAddresses b;
    b.remoteAddress = Bstr(u"5550100");
    // Calls the lookup alone, without a line, and so hands it the remote address directly.
    // LookUpAgent reports failure by throwing instead of by a return code.
    ASSERT_NO_THROW(LookUpAgent(services_, Bstr(u"bob"), bob.Get(), b));
    EXPECT_TRUE(b.loggedOn);
    EXPECT_EQ(StoredTerminals(), std::vector<std::string>{"SIP 5550100 5550100 WS-ANN"});

    // A binding that fails after the logon undoes it: the agent is logged off the phone again.
    auto refuse = [](const CBoundLine&, const CAgentAddresses&) {
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pConnectorLine");
    };
    // Ann is logged off first, so the next binding has to log her on anew and the checks below
    // concern the undoing of that logon.
    ASSERT_EQ(locator_->LogoffUser(Bstr(u"U-ANN")), Platform::S_OK);
    CAgentAddresses failed;
    EXPECT_EQ(BindImmediately(services_, session_.Get(), bound, failed, refuse), Platform::E_FAIL);
    EXPECT_FALSE(failed.loggedOn);
    EXPECT_EQ(CurrentTerminal(u"ann"), "201") << "back at her own phone, not at 5550100";
    EXPECT_TRUE(session_->PropertyValue(u"AgentLineDialableAddress").IsEmpty());

    // A phone that is no phone reaches neither the configuration nor the locator.
    session_->SetProperty(u"RemoteAddress", Variant(Bstr(u"sip:ann @host")));
    EXPECT_EQ(BindImmediately(services_, session_.Get(), bound, a), H(0xC0040570));
    EXPECT_EQ(StoredTerminals().size(), 1u);
}

TEST_F(AgentWatchBindingTest, AnExternalPhoneLogonIsBoundThroughTheProxyLine)
{
    // Released before the new one is made, so that two scenarios never exist side by side.
    scenario_.reset();
    scenario_ = std::make_unique<Testing::SwitchboardScenario>();
    scenario_->AddProxyLine(u"401", u"402");
    scenario_->Load();
    // The translator and the locator came from the old scenario, so both are fetched again and
    // services_ is rebuilt. The connection and the service locator do not depend on the scenario
    // and are kept.
    translator_ = CTranslatorPool::Make(static_cast<Platform::IUnknown*>(static_cast<IActiveObject*>(&scenario_->Translator())));
    locator_ = scenario_->Locator().Locator();
    services_ = CBindingServices{locator_.Get(), connection_.Get(), serviceLocator_.Get(), translator_.Get()};
    // Ann and the terminal list were stored in the old scenario, so both are set up again, this
    // time with her phone at 401, the first number of the proxy line.
    AddAgent(u"U-ANN", u"ann", u"201", u"401");
    UseToolkit();
    LmTerminalInfo terminal{};
    terminal.strDialableNumber = Bstr(u"5550100");
    scenario_->Locator().AddTerminal(terminal);

    // The session's address is the external phone the agent called in from.
    session_->type = Bstr(u"GarnitureAAEx");
    // For this session type the address serves as the remote address. The binding reads 5550100
    // from it and then overwrites it with the extension, 201.
    ASSERT_EQ(session_->put_Address(Bstr(u"5550100")), Platform::S_OK);
    CBoundLine bound;
    CAgentAddresses a;
    ASSERT_EQ(BindDeferred(services_, session_.Get(), bound, a), Platform::S_OK);
    EXPECT_EQ(a.remoteAddress.Utf8(), "5550100");
    EXPECT_TRUE(a.loggedOn);
    EXPECT_EQ(session_->Address().Utf8(), "201");
    EXPECT_EQ(session_->PropertyValue(u"AgentLineDialableAddress").Str().Utf8(), "401");
    ComPtr<ISwitchboardLine> line;
    ASSERT_TRUE(bound.line);
    ASSERT_EQ(bound.line->QueryInterface(Platform::IidOf<ISwitchboardLine>(), line.PutVoid()), Platform::S_OK);
    Bstr address;
    ASSERT_EQ(line->get_DialableAddress(&address), Platform::S_OK);
    EXPECT_EQ(address.Utf8(), "401");
    EXPECT_TRUE(Warnings().empty());
    // No workstation was set on the session, so the alias part is empty and the string ends in a
    // blank.
    EXPECT_EQ(StoredTerminals(), std::vector<std::string>{"SIP 5550100 5550100 "}) << "the phone she called in from";
}

} // namespace
