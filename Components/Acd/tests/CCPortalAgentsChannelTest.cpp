// The agent control end to end: a supervisor's desktop in another process signs on over the
// channel, gets the call-center facade through the facade engine's broker, advises its
// AgentControl and hears, in OnUpdate, an agent logging on and changing state; its SetState
// with the Logoff id logs the agent off.
#include "Components/Acd/CCPortal/AgentControl.h"
#include "Components/Acd/CCPortal/PortalFacade.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/PortalFacadeFixture.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/tests/ChannelFixture.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Testing/ChildProcess.h"

#include <optional>
#include <string>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
namespace Reg = Platform::Registry;
using namespace KELvo::RemoteLink;

class CCPortalAgentsChannelTest : public PortalFacadeFixture {};

// The dispatch object's identifier in an invoke's reply.
std::uint32_t ObjectIdIn(const Message& reply)
{
    BodyReader result(reply.body);
    result.U32();
    result.U16();
    return result.U32();
}

// The desktop's wait for an OnUpdate of the object whose text holds the fragment; false on
// silence or a malformed event.
bool HearUpdate(CRemoteClient& client, std::uint32_t control, std::u16string_view fragment)
{
    for (;;) {
        std::vector<Message> events = client.TakeEvents();
        if (events.empty()) {
            std::optional<Message> next = client.Receive(std::chrono::milliseconds(Testing::kChildPatienceMs));
            if (!next) return false;
            events.push_back(std::move(*next));
        }
        for (const Message& event : events) {
            if (event.header.kind != MK_DispEvent || event.header.objectId != control) continue;
            BodyReader body(event.body);
            if (body.I32() != 11) return false;
            body.U16();
            if (body.U32() != 2) return false;
            body.U8();
            body.U16();
            body.U16();
            CClientTable values;
            Platform::Variant text, mark;
            ReadValue(body, values, &text);
            ReadValue(body, values, &mark);
            if (text.Type() != Platform::VT_BSTR || mark.Type() != Platform::VT_R8) return false;
            if (text.Str().View().find(fragment) != std::u16string_view::npos) return true;
        }
    }
}

// The desktop, a program of its own: a copy forked from the busy test could hang in the
// allocator. Its steps, each told by one byte: 'a' advised, 'u' the state heard, 'o' logged
// off; 'x' otherwise.
KELVO_CHILD_PART(CCPortalAgentsDesktop)
{
    if (args.size() != 2) return 20;
    const auto port = static_cast<std::uint16_t>(std::stoi(args[0]));
    const std::int32_t logoff = std::stoi(args[1]);
    auto fail = [&](int code) {
        Testing::ChildSend(channel, 'x');
        return code;
    };
    CRemoteClient client("127.0.0.1", port);
    if (client.SignOn("user KELVO\\ann S-1-5-21-1-2-3-2001") != Platform::S_OK) return fail(1);
    Message fetched = client.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(kFacadeBrokerName));
    if (fetched.header.kind != MK_DispatchObject || fetched.body.size() < 36) return fail(2);
    CClientTable table;
    BodyReader in(std::span<const std::uint8_t>(fetched.body).subspan(36));
    Platform::Variant brokerValue;
    ReadValue(in, table, &brokerValue);
    Message made = client.Request(MK_Invoke, RemoteLinkTesting::IdIn(brokerValue),
                                  CRemoteClient::InvokeBody(1, Platform::DISPATCH_METHOD, true, {1, 1, 1},
                                                            {Platform::Variant(Bstr(Portal::c_wstrFacadeID)),
                                                             Platform::Variant(std::int32_t(0x00730003)),
                                                             Platform::Variant(std::int32_t(0x0002001E))}));
    if (made.header.kind != MK_InvokeResult) return fail(3);
    const std::uint32_t facade = ObjectIdIn(made);
    Message got = client.Request(MK_Invoke, facade,
                                 CRemoteClient::InvokeBody(5, Platform::DISPATCH_PROPERTYGET, true, {}, {}));
    if (got.header.kind != MK_InvokeResult) return fail(4);
    const std::uint32_t control = ObjectIdIn(got);
    Platform::GUID iid = Portal::DIID_DAgentControlEvents;
    Message advised = client.Request(MK_DispAdvise, control, {reinterpret_cast<const std::uint8_t*>(&iid), 16});
    if (advised.header.kind != MK_Result || advised.header.result != Platform::S_OK) return fail(5);
    Testing::ChildSend(channel, 'a');
    if (!HearUpdate(client, control, u"<String Name=\"AET\">AESO</String>")) return fail(6);
    Testing::ChildSend(channel, 'u');
    Message set = client.Request(MK_Invoke, control,
                                 CRemoteClient::InvokeBody(1, Platform::DISPATCH_METHOD, true, {1, 1},
                                                           {Platform::Variant(std::int32_t(logoff)),
                                                            Platform::Variant(Bstr(u"bea"))}));
    if (set.header.kind != MK_InvokeResult && set.header.kind != MK_Result) return fail(7);
    if (!HearUpdate(client, control, u"<String Name=\"AET\">AETSC</String>")) return fail(8);
    Testing::ChildSend(channel, 'o');
    return 0;
}

TEST_P(CCPortalAgentsChannelTest, ADesktopInAnotherProcessFollowsAnAgentAndLogsHerOff)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create(SuiteKeyPath("DeskGate\\" + Platform::Utf16ToUtf8(Portal::c_wstrFacadeID)), key),
              0);
    ComPtr<IACDConnection> connection;
    ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
    ComPtr<IACDAdministratorSession> admin;
    ASSERT_EQ(connection->OpenAdministratorSession(admin.Put()), Platform::S_OK);
    ComPtr<IACDAgent> bea;
    ASSERT_EQ(admin->CreateAgent(Bstr(u"bea"), Bstr(u"Bea"), bea.Put()), Platform::S_OK);
    std::int32_t logoff = 0, ready = 0;
    ASSERT_EQ(connection->RegisterCustomState(Bstr(u"Logoff"), ACDObjectsType_Agent, Bstr(), &logoff), Platform::S_OK);
    ASSERT_EQ(connection->RegisterCustomState(Bstr(u"Ready"), ACDObjectsType_Agent, Bstr(), &ready), Platform::S_OK);

    auto package = Testing::ScriptedSecurityPackage::Register();
    auto broker = CCAFacadeBroker::Make();
    CRemoteServer server;
    server.port = 0;
    server.package = Testing::ScriptedSecurityPackage::kName;
    server.RegisterDispatchObject(std::u16string(kFacadeBrokerName), broker.Get());
    server.Start();
    const std::uint16_t port = server.BoundPort();

    // The desktop's steps are told in its part.
    Testing::ChildProcess desktop("CCPortalAgentsDesktop", {std::to_string(port), std::to_string(logoff)});
    ASSERT_EQ(desktop.Receive(), 'a') << "the desktop ended with " << desktop.Join();
    // Bea logs on and gets ready; each pass of the agents monitor sends what came.
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(bea->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
    ASSERT_EQ(bea->put_State(ready), Platform::S_OK);
    auto passUntil = [&](char expected) {
        // A pass at a time until the desktop tells what it heard.
        int heard = -1;
        EXPECT_TRUE(Testing::Eventually([&] {
            clock_.advance(std::chrono::milliseconds(1000));
            heard = desktop.Receive(50);
            return heard != -1;
        }));
        return heard == expected;
    };
    ASSERT_TRUE(passUntil('u'));
    ASSERT_TRUE(passUntil('o'));
    ComPtr<IACDAgentSessionCollection> sessions;
    ASSERT_EQ(bea->get_Sessions(sessions.Put()), Platform::S_OK);
    std::int32_t count = -1;
    EXPECT_EQ(sessions->get_Count(&count), Platform::S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(desktop.Join(), 0);
    session = nullptr;
    server.Shutdown();
}

KELVO_ACD_ON_BOTH_BACKENDS(CCPortalAgentsChannelTest);

} // namespace
} // namespace KELvo::Acd::Tests
