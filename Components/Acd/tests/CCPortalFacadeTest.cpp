// The call-center facade's factory over a live distributor: only callers the supervisors'
// role admits get a facade, made for the name passed, with its customer-session states (a
// name the distributor refuses keeps 0 and stops nothing); the counters configuration is
// read from the distributor; the facade engine's broker hands the facade to a caller; and a
// supervisor's desktop in another process works with it over the channel.
#include "Components/Acd/CCPortal/PortalFacade.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/PortalFacadeFixture.h"
#include "Components/Acd/tests/PortalListener.h"
#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/tests/ChannelFixture.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Roles.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Security/Sid.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/ChildProcess.h"
#include "Testing/VirtualClock.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Security::Token;
namespace Reg = Platform::Registry;

// The facade engine's broker served on a channel of its own, whose clients sign on with
// scripted tokens.
struct CBrokerOnChannel {
    CBrokerOnChannel()
    {
        server.port = 0;
        server.package = Testing::ScriptedSecurityPackage::kName;
        server.RegisterDispatchObject(std::u16string(KELvo::RemoteLink::kFacadeBrokerName), broker.Get());
        server.Start();
    }
    decltype(Testing::ScriptedSecurityPackage::Register()) package = Testing::ScriptedSecurityPackage::Register();
    decltype(KELvo::RemoteLink::CCAFacadeBroker::Make()) broker = KELvo::RemoteLink::CCAFacadeBroker::Make();
    KELvo::RemoteLink::CRemoteServer server;
};

// The signed-on client fetches the facade engine's broker by name and asks it for the
// call-center facade: the broker's reply, or nothing when the broker was not sent.
std::optional<KELvo::RemoteLink::Message> AskBrokerForFacade(KELvo::RemoteLink::CRemoteClient& client)
{
    using namespace KELvo::RemoteLink;
    Message fetched = client.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(kFacadeBrokerName));
    if (fetched.header.kind != MK_DispatchObject || fetched.body.size() < 36) return std::nullopt;
    CClientTable table;
    BodyReader in(std::span<const std::uint8_t>(fetched.body).subspan(36));
    Platform::Variant brokerValue;
    ReadValue(in, table, &brokerValue);
    return client.Request(MK_Invoke, RemoteLinkTesting::IdIn(brokerValue),
                          CRemoteClient::InvokeBody(1, Platform::DISPATCH_METHOD, true, {1, 1, 1},
                                                    {Platform::Variant(Bstr(Portal::c_wstrFacadeID)),
                                                     Platform::Variant(std::int32_t(0x00730003)),
                                                     Platform::Variant(std::int32_t(0x0002001E))}));
}

// The facade's identifier in the broker's reply: it comes back as a dispatch object, its
// type and then its identifier.
std::uint32_t FacadeIdIn(const KELvo::RemoteLink::Message& made)
{
    KELvo::RemoteLink::BodyReader result(made.body);
    result.U32();
    result.U16();
    return result.U32();
}

// A supervisor's desktop in a process of its own, on the channel at the port it is given.
// Its steps, each told by one byte: 'f' facade made, 'c' changed, 'e' event heard; 'x' and
// a failure code otherwise.
KELVO_CHILD_PART(CCPortalDesktop)
{
    using namespace KELvo::RemoteLink;
    if (args.size() != 1) return 20;
    const auto port = static_cast<std::uint16_t>(std::stoi(args[0]));
    auto fail = [&](int code) {
        Testing::ChildSend(channel, 'x');
        return code;
    };
    CRemoteClient client("127.0.0.1", port);
    if (client.SignOn("user KELVO\\ann S-1-5-21-1-2-3-2001") != Platform::S_OK) return fail(1);
    const std::optional<Message> made = AskBrokerForFacade(client);
    if (!made) return fail(2);
    if (made->header.kind != MK_InvokeResult) return fail(3);
    const std::uint32_t facade = FacadeIdIn(*made);
    Testing::ChildSend(channel, 'f');
    if (Testing::ChildReceive(channel) != 'g') return fail(4);

    Message read = client.Request(MK_Invoke, facade, CRemoteClient::InvokeBody(1, Platform::DISPATCH_METHOD, true, {}, {}));
    if (read.header.kind != MK_InvokeResult) return fail(5);
    const Platform::Variant document = RemoteLinkTesting::ValueOf(read, false);
    if (document.Type() != Platform::VT_BSTR || !document.Str().View().starts_with(u"<Configuration>") ||
        document.Str().View().find(u"<String Name=\"LN\">ann</String>") == std::u16string_view::npos)
        return fail(6);
    // The secrets are not for a supervisor.
    if (document.Str().View().find(u"is-secret") != std::u16string_view::npos) return fail(7);
    Platform::GUID iid = Portal::DIID_DCCPortalEvents;
    Message advised = client.Request(MK_DispAdvise, facade, {reinterpret_cast<const std::uint8_t*>(&iid), 16});
    if (advised.header.kind != MK_Result || advised.header.result != Platform::S_OK) return fail(8);
    Message changed = client.Request(
        MK_Invoke, facade,
        CRemoteClient::InvokeBody(2, Platform::DISPATCH_METHOD, true, {1},
                                  {Platform::Variant(Bstr(u"<Changes><Node Name=\"NA\"><Node Name=\"bob\">"
                                                          u"<String Name=\"DN\">Bob</String></Node></Node></Changes>"))}));
    if (changed.header.kind != MK_InvokeResult) return fail(9);
    const Platform::Variant errors = RemoteLinkTesting::ValueOf(changed, false);
    if (errors.Type() == Platform::VT_BSTR && !errors.Str().View().empty()) return fail(10);
    Testing::ChildSend(channel, 'c');
    for (;;) {
        std::vector<Message> events = client.TakeEvents();
        if (events.empty()) {
            std::optional<Message> next = client.Receive(std::chrono::milliseconds(Testing::kChildPatienceMs));
            if (!next) return fail(11);
            events.push_back(std::move(*next));
        }
        for (const Message& event : events) {
            if (event.header.kind != MK_DispEvent || event.header.objectId != facade) continue;
            BodyReader body(event.body);
            if (body.I32() != 1) return fail(12);
            body.U16();
            if (body.U32() != 1) return fail(13);
            body.U8();
            body.U16();
            CClientTable values;
            Platform::Variant text;
            ReadValue(body, values, &text);
            if (text.Type() != Platform::VT_BSTR ||
                text.Str().View().find(u"<String Name=\"LN\">bob</String>") == std::u16string_view::npos)
                return fail(14);
            Testing::ChildSend(channel, 'e');
            return 0;
        }
    }
}

class CCPortalFacadeTest : public PortalFacadeFixture {};

TEST_P(CCPortalFacadeTest, OnlySupervisorsGetAFacadeMadeForTheirName)
{
    auto factory = Portal::CCPortalFactory::Make();
    EXPECT_EQ(factory->CreateFacade(Bstr(u"KELVO\\ann"), nullptr), Platform::E_INVALIDARG);
    {
        KELvo::Security::CPeerTokenScope as(kOutsider);
        ComPtr<Platform::IDispatch> facade;
        EXPECT_EQ(factory->CreateFacade(Bstr(u"KELVO\\carl"), facade.Put()), Platform::E_ACCESSDENIED);
        EXPECT_FALSE(facade);
    }
    KELvo::Security::CPeerTokenScope as(kSupervisor);
    ComPtr<Platform::IDispatch> facade;
    ASSERT_EQ(factory->CreateFacade(Bstr(u"KELVO\\ann"), facade.Put()), Platform::S_OK);
    ComPtr<Portal::ZEZPortal> portal;
    ASSERT_EQ(facade->QueryInterface(Portal::IID_ZEZPortal, portal.PutVoid()), Platform::S_OK);
    EXPECT_EQ(static_cast<Portal::CCPortalFacade*>(portal.Get())->UserLogonName().Utf8(), "KELVO\\ann");
    EXPECT_NE(static_cast<Portal::CCPortalFacade*>(portal.Get())->CustomerState(u"Entered in Queue"), 0);
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(facade->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(Portal::DIID_DCCPortalEvents, point.Put()), Platform::S_OK);

    // The counters configuration is the distributor's, as a string.
    Bstr counters;
    EXPECT_EQ(portal->ReadCounters(&counters), Platform::S_OK);
    EXPECT_EQ(portal->ReadCounters(nullptr), Platform::E_INVALIDARG);

    // No user locator here: the users cannot be listed.
    Bstr users;
    EXPECT_EQ(portal->ReadKelvoUsers(&users), static_cast<Platform::HRESULT>(0x80040DE1));
    EXPECT_EQ(portal->ReadKelvoUsers(nullptr), Platform::E_INVALIDARG);
}

TEST_P(CCPortalFacadeTest, TheBrokerHandsTheFacadeToItsCaller)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create(SuiteKeyPath("DeskGate\\" + Platform::Utf16ToUtf8(Portal::c_wstrFacadeID)), key),
              0);
    auto broker = KELvo::RemoteLink::CCAFacadeBroker::Make();
    ComPtr<Platform::IDispatch> facade;
    KELvo::RemoteLink::RunAsClient(kOutsider, "KELVO\\carl", [&] {
        EXPECT_EQ(broker->GetFacade(0x0002001E, 0x00730003, Bstr(Portal::c_wstrFacadeID), facade.Put()),
                  Platform::E_ACCESSDENIED);
    });
    EXPECT_FALSE(facade);
    KELvo::RemoteLink::RunAsClient(kSupervisor, "KELVO\\ann", [&] {
        EXPECT_EQ(broker->GetFacade(0x0002001E, 0x00730003, Bstr(Portal::c_wstrFacadeID), facade.Put()),
                  Platform::S_OK);
    });
    ASSERT_TRUE(facade);
    ComPtr<Portal::ZEZPortal> portal;
    ASSERT_EQ(facade->QueryInterface(Portal::IID_ZEZPortal, portal.PutVoid()), Platform::S_OK);
    EXPECT_EQ(static_cast<Portal::CCPortalFacade*>(portal.Get())->UserLogonName().Utf8(), "KELVO\\ann");
}

// The module carries its own copy of the thread-token library, so only what the channel
// records for the whole process tells the factory who its client is; a factory that saw
// none would judge the process, which here holds the role itself.
TEST_P(CCPortalFacadeTest, OverTheChannelTheLoadedModuleJudgesTheClientNotTheProcess)
{
    using namespace KELvo::RemoteLink;
    Platform::CoRevokeClassObject(std::exchange(factoryCookie_, 0));
    ASSERT_EQ(Platform::RegisterModule(KELVO_CCPORTAL_MODULE), Platform::S_OK);
    Reg::Key roles;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath("Roles"), roles), 0);
    ASSERT_EQ(roles.SetString("Kelvo Call Center Supervisors",
                              "S-1-5-21-1-2-3-2001," + Token::OfProcess().User().ToString()),
              0);
    const Token process = Token::OfProcess();
    ASSERT_TRUE(KELvo::Security::IsCallerInRole(std::u16string_view(Portal::kSupervisorsRole), &process));
    CBrokerOnChannel served;
    CRemoteServer& server = served.server;

    struct Outcome {
        std::uint32_t kind = 0;
        Platform::HRESULT error = Platform::S_OK;
        std::uint32_t countersKind = 0;
    };
    auto facadeFor = [&](const char* signOn) {
        Outcome out;
        CRemoteClient client("127.0.0.1", server.BoundPort());
        EXPECT_EQ(client.SignOn(signOn), Platform::S_OK);
        const std::optional<Message> made = AskBrokerForFacade(client);
        EXPECT_TRUE(made);
        if (!made) return out;
        out.kind = made->header.kind;
        if (made->header.kind != MK_InvokeResult) {
            out.error = static_cast<Platform::HRESULT>(BodyReader(made->body).U32());
            return out;
        }
        const std::uint32_t facade = FacadeIdIn(*made);
        // The facade works with the distributor as the server, past the client's admission.
        Message counters = client.Request(MK_Invoke, facade,
                                          CRemoteClient::InvokeBody(4, Platform::DISPATCH_METHOD, true, {}, {}));
        out.countersKind = counters.header.kind;
        return out;
    };
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create(SuiteKeyPath("DeskGate\\" + Platform::Utf16ToUtf8(Portal::c_wstrFacadeID)), key),
              0);

    // No distributor to reach while the outsider asks: only the role check can refuse with
    // E_ACCESSDENIED, a facade let through would fail to find the distributor.
    Platform::CoRevokeClassObject(std::exchange(connectionCookie_, 0));
    const Outcome outsider = facadeFor("user KELVO\\carl S-1-5-21-1-2-3-2002");
    EXPECT_EQ(outsider.kind, MK_InvokeException);
    EXPECT_EQ(outsider.error, Platform::E_ACCESSDENIED);
    RegisterClassObject(CLSID_ACDConnection, &CACDConnection::Create, &connectionCookie_);
    const Outcome supervisor = facadeFor("user KELVO\\ann S-1-5-21-1-2-3-2001");
    EXPECT_EQ(supervisor.kind, MK_InvokeResult);
    EXPECT_EQ(supervisor.countersKind, MK_InvokeResult);
    server.Shutdown();
    EXPECT_EQ(Platform::UnregisterModule(KELVO_CCPORTAL_MODULE), Platform::S_OK);
}

// Five agents made within a second give one notice, three seconds after the last; the
// CCPortal key may set another interval.
TEST_P(CCPortalFacadeTest, ChangesReachTheClientsOnceThingsHaveBeenQuiet)
{
    ComPtr<Platform::IDispatch> facade;
    {
        KELvo::Security::CPeerTokenScope as(kSupervisor);
        ASSERT_EQ(Portal::CCPortalFactory::Make()->CreateFacade(Bstr(u"KELVO\\ann"), facade.Put()), Platform::S_OK);
    }
    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(facade->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(Portal::DIID_DCCPortalEvents, point.Put()), Platform::S_OK);
    auto sink = CPortalEventsSink::Make();
    Platform::DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<Platform::IDispatch*>(sink.Get()), &cookie), Platform::S_OK);

    // The watcher tells its listeners in the order they came: once this one has heard of an
    // agent, the facade has too.
    Portal::CSupervisorWatcherUse watcher;
    CListener heard;
    watcher->Register(&heard);
    ComPtr<IACDConnection> connection;
    ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
    ComPtr<IACDAdministratorSession> admin;
    ASSERT_EQ(connection->OpenAdministratorSession(admin.Put()), Platform::S_OK);
    for (int i = 0; i < 5; ++i) {
        if (i) clock_.advance(std::chrono::milliseconds(200));
        ComPtr<IACDAgent> agent;
        const std::u16string name = u"agent" + std::u16string(1, static_cast<char16_t>(u'1' + i));
        ASSERT_EQ(admin->CreateAgent(Bstr(name), Bstr(name), agent.Put()), Platform::S_OK);
        ASSERT_TRUE(heard.WaitForText("agent created " + IdOf(agent.Get())));
    }
    clock_.advance(std::chrono::milliseconds(2999));
    EXPECT_TRUE(ModuleTimerQueue().WaitIdle());
    EXPECT_EQ(sink->Count(), 0u);
    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(Testing::Eventually([&] { return sink->Count() == 1; }));
    // The configuration as it is once the five are there.
    const std::string sent = sink->Configurations().front();
    EXPECT_TRUE(sent.starts_with("<Configuration>")) << sent;
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(sent.find("<String Name=\"LN\">agent" + std::to_string(i) + "</String>"), std::string::npos) << i;
    clock_.advance(std::chrono::seconds(10));
    EXPECT_TRUE(ModuleTimerQueue().WaitIdle());
    EXPECT_EQ(sink->Count(), 1u);

    // The interval the CCPortal key sets, read at the next change.
    Reg::Key settings;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("CCPortal"), settings), 0);
    ASSERT_EQ(settings.SetDword("ConfigurationUpdateInterval", 500), 0);
    ComPtr<IACDAgent> sixth;
    ASSERT_EQ(admin->CreateAgent(Bstr(u"agent6"), Bstr(u"agent6"), sixth.Put()), Platform::S_OK);
    ASSERT_TRUE(heard.WaitForText("agent created " + IdOf(sixth.Get())));
    settings.DeleteValue("ConfigurationUpdateInterval");
    clock_.advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(ModuleTimerQueue().WaitIdle());
    EXPECT_EQ(sink->Count(), 1u);
    clock_.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(Testing::Eventually([&] { return sink->Count() == 2; }));
    watcher->Unregister(&heard);
    EXPECT_EQ(point->Unadvise(cookie), Platform::S_OK);
}

TEST_P(CCPortalFacadeTest, ARefusedStateNameKeepsZeroAndTheFacadeIsMadeAllTheSame)
{
    Platform::CoRevokeClassObject(std::exchange(connectionCookie_, 0));
    CAlteredConnection::refusedCustomerState = u"Entered in Queue";
    RegisterClassObject(CLSID_ACDConnection, &CAlteredConnection::Create, &connectionCookie_);
    KELvo::Security::CPeerTokenScope as(kSupervisor);
    ComPtr<Platform::IDispatch> facade;
    ASSERT_EQ(Portal::CCPortalFactory::Make()->CreateFacade(Bstr(u"KELVO\\ann"), facade.Put()), Platform::S_OK);
    ComPtr<Portal::ZEZPortal> portal;
    ASSERT_EQ(facade->QueryInterface(Portal::IID_ZEZPortal, portal.PutVoid()), Platform::S_OK);
    auto* made = static_cast<Portal::CCPortalFacade*>(portal.Get());
    EXPECT_EQ(made->CustomerState(u"Entered in Queue"), 0);
    // The names before and after it are registered.
    EXPECT_NE(made->CustomerState(u"Hold"), 0);
    EXPECT_NE(made->CustomerState(u"Left Queue"), 0);
}

// Stands in for the counters control of the distributor's process; writes down whether its
// creation saw a caller.
std::atomic<bool> g_controlMadeForACaller{true};
HRESULT CreateCountersControlStandIn(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    g_controlMadeForACaller = KELvo::Security::CurrentPeerToken() || KELvo::Security::ThreadImpersonationToken();
    return Platform::CreatorOf<CPortalEventsSink>(outer, riid, ppv);
}

TEST_P(CCPortalFacadeTest, TheCountersControlIsMadeForTheServerWithTheCallerSetAside)
{
    ComPtr<Platform::IDispatch> facade;
    KELvo::Security::CPeerTokenScope as(kSupervisor);
    KELvo::Security::CImpersonationScope acting(kSupervisor);
    ASSERT_EQ(Portal::CCPortalFactory::Make()->CreateFacade(Bstr(u"KELVO\\ann"), facade.Put()), Platform::S_OK);
    ComPtr<Portal::ZEZPortal> portal;
    ASSERT_EQ(facade->QueryInterface(Portal::IID_ZEZPortal, portal.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IDispatch> control;
    EXPECT_EQ(portal->get_CountersControl(control.Put()), Platform::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(portal->get_CountersControl(nullptr), Platform::E_INVALIDARG);

    Platform::DWORD cookie = 0;
    RegisterClassObject(Portal::kCountersControlClsid, &CreateCountersControlStandIn, &cookie);
    ASSERT_EQ(portal->get_CountersControl(control.Put()), Platform::S_OK);
    EXPECT_TRUE(control);
    EXPECT_FALSE(g_controlMadeForACaller.load());
    // The caller is back once the control is made; each read makes a new one.
    EXPECT_EQ(KELvo::Security::CurrentPeerToken(), &kSupervisor);
    EXPECT_NE(KELvo::Security::ThreadImpersonationToken(), nullptr);
    ComPtr<Platform::IDispatch> second;
    ASSERT_EQ(portal->get_CountersControl(second.Put()), Platform::S_OK);
    EXPECT_NE(second.Get(), control.Get());
    Platform::CoRevokeClassObject(cookie);
}

// A supervisor's desktop in another process (a run of this program of its own): it signs on
// over the channel, gets the facade through the broker, reads the configuration, makes an
// agent with a change document and hears the configuration that then holds it, once things
// have been quiet.
TEST_P(CCPortalFacadeTest, ASupervisorInAnotherProcessReadsChangesAndHearsTheChange)
{
    using namespace KELvo::RemoteLink;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create(SuiteKeyPath("DeskGate\\" + Platform::Utf16ToUtf8(Portal::c_wstrFacadeID)), key),
              0);
    ComPtr<IACDConnection> connection;
    ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
    ComPtr<IACDAdministratorSession> admin;
    ASSERT_EQ(connection->OpenAdministratorSession(admin.Put()), Platform::S_OK);
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(admin->CreateAgent(Bstr(u"ann"), Bstr(u"Ann"), ann.Put()), Platform::S_OK);
    Platform::Variant secret{Bstr(u"is-secret")};
    ASSERT_EQ(connection->put_Property(Bstr(u"ISPassword"), &secret), Platform::S_OK);
    CBrokerOnChannel served;
    CRemoteServer& server = served.server;
    const std::uint16_t port = server.BoundPort();

    Testing::ChildProcess desktop("CCPortalDesktop", {std::to_string(port)});
    const int first = desktop.Receive();
    ASSERT_EQ(first, 'f') << "the desktop ended with " << desktop.Join();
    // Heard once the facade, which came first, has heard too.
    Portal::CSupervisorWatcherUse watcher;
    CListener heard;
    watcher->Register(&heard);
    ASSERT_TRUE(desktop.Send('g'));
    ASSERT_EQ(desktop.Receive(), 'c');
    ASSERT_TRUE(Testing::Eventually([&] {
        for (const std::string& line : heard.Lines())
            if (line.starts_with("agent created ")) return true;
        return false;
    }));
    clock_.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(desktop.Receive(), 'e');
    EXPECT_EQ(desktop.Join(), 0);
    watcher->Unregister(&heard);
    server.Shutdown();
}

KELVO_ACD_ON_BOTH_BACKENDS(CCPortalFacadeTest);

std::optional<std::string> ValueOf(Reg::RootKey root, const std::string& path, const std::string& name)
{
    Reg::Key key;
    if (Reg::Key::Root(root).Open(path, key, Reg::KEY_READ) != 0) return std::nullopt;
    std::string text;
    if (key.QueryString(name, text) != 0) return std::nullopt;
    return text;
}

TEST(CCPortalModuleTest, RegistersTheFactoryWithItsDeskGateKeyAndRemovesThemAgain)
{
    const std::string clsid = "CLSID\\{99D60C9A-F021-4A79-BA02-E9D07BBC264B}";
    const std::string facadeKey = SuiteKeyPath("DeskGate\\{99D60C9A-F021-4A79-BA02-E9D07BBC264B}");
    const auto cr = Reg::RootKey::ClassesRoot;
    const auto lm = Reg::RootKey::LocalMachine;
    ASSERT_EQ(Platform::RegisterModule(KELVO_CCPORTAL_MODULE), Platform::S_OK);
    EXPECT_EQ(ValueOf(cr, clsid, ""), "CCPortal Facade");
    EXPECT_EQ(ValueOf(cr, clsid + "\\InprocServer32", ""), KELVO_CCPORTAL_MODULE);
    EXPECT_EQ(ValueOf(cr, clsid + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(ValueOf(cr, clsid + "\\TypeLib", ""), "{EFC92719-143D-4659-9CD8-0C000ADCFE3C}");
    EXPECT_EQ(ValueOf(cr, "CCPortal.CCPortalFactory\\CurVer", ""), "CCPortal.CCPortalFactory.1");
    EXPECT_EQ(ValueOf(lm, facadeKey, ""), "CCPortal Facade");
    Platform::CLSID byName{};
    ASSERT_EQ(Platform::CLSIDFromProgID(u"CCPortal.CCPortalFactory", &byName), Platform::S_OK);
    EXPECT_EQ(byName, Portal::CLSID_CCPortalFactory);

    ASSERT_EQ(Platform::UnregisterModule(KELVO_CCPORTAL_MODULE), Platform::S_OK);
    EXPECT_EQ(ValueOf(cr, clsid, ""), std::nullopt);
    EXPECT_EQ(ValueOf(lm, facadeKey, ""), std::nullopt);
}

} // namespace
} // namespace KELvo::Acd::Tests
