// A desktop in another process over the client-access channel: it signs on, gets the
// call-center facade from the facade engine's broker, subscribes to the root (OnInit),
// takes its agent, subscribes to it, changes its status and hears OnStateChanged; when its
// connection closes, the agent falls into the lost-connection state.
#include "Components/Acd/AgentDesk/tests/DeskFixture.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/tests/ChannelFixture.h"
#include "Testing/ChildProcess.h"

#include <optional>
#include <string>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;
using namespace KELvo::RemoteLink;

constexpr char16_t kFactoryId[] = u"{9948486D-6933-4c6b-B657-F91A7CBAD0C5}";

struct CBrokerOnChannel {
    CBrokerOnChannel()
    {
        server.port = 0;
        server.package = Testing::ScriptedSecurityPackage::kName;
        server.RegisterDispatchObject(std::u16string(kFacadeBrokerName), broker.Get());
        server.Start();
    }
    decltype(Testing::ScriptedSecurityPackage::Register()) package = Testing::ScriptedSecurityPackage::Register();
    decltype(CCAFacadeBroker::Make()) broker = CCAFacadeBroker::Make();
    CRemoteServer server;
};

// The dispatch object's id in an invoke's result.
std::uint32_t ObjectIdIn(const Message& made)
{
    BodyReader result(made.body);
    result.U32();
    result.U16();
    return result.U32();
}

// An event as the desktop hears it: its DISPID and its arguments in the order declared.
struct DeskEvent {
    std::int32_t id = 0;
    std::vector<Variant> args;
};

// Waits for the next event of the object. Events of any object that came with the replies
// before, or before this one, wait in `backlog` for the next call: one reply may bring
// several.
std::optional<DeskEvent> NextEvent(CRemoteClient& client, std::vector<Message>& backlog, std::uint32_t object)
{
    for (;;) {
        for (Message& event : client.TakeEvents()) backlog.push_back(std::move(event));
        for (auto it = backlog.begin(); it != backlog.end(); ++it) {
            if (it->header.kind != MK_DispEvent || it->header.objectId != object) continue;
            const Message message = std::move(*it);
            backlog.erase(it);
            BodyReader body(message.body);
            DeskEvent event;
            event.id = body.I32();
            body.U16();
            const std::uint32_t count = body.U32();
            body.U8();
            for (std::uint32_t i = 0; i < count; ++i) body.U16();
            CClientTable values;
            // Sent as Invoke takes them: the last declared first.
            event.args.resize(count);
            for (std::uint32_t i = count; i > 0; --i) ReadValue(body, values, &event.args[i - 1]);
            return event;
        }
        std::optional<Message> next = client.Receive(std::chrono::milliseconds(Testing::kChildPatienceMs));
        if (!next) return std::nullopt;
        backlog.push_back(std::move(*next));
    }
}

// Whether the event's argument is the text.
bool IsText(const DeskEvent& event, std::size_t arg, std::u16string_view text)
{
    return arg < event.args.size() && event.args[arg].Type() == VT_BSTR && event.args[arg].Str().View() == text;
}

// The desktop, a program of its own: a copy forked from the busy test could hang in the
// allocator. Its steps, each told by one byte: 'a' the agent's state change heard; 'x' and
// a failure code otherwise.
KELVO_CHILD_PART(AgentDeskDesktop)
{
    if (args.size() != 2) return 20;
    const auto port = static_cast<std::uint16_t>(std::stoi(args[0]));
    const std::int32_t ready = std::stoi(args[1]);
    auto fail = [&](int code) {
        Testing::ChildSend(channel, 'x');
        return code;
    };
    CRemoteClient client("127.0.0.1", port);
    std::vector<Message> backlog;
    if (client.SignOn("user KELVO\\ann S-1-5-21-1-2-3-3003") != S_OK) return fail(1);
    Message fetched = client.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(kFacadeBrokerName));
    if (fetched.header.kind != MK_DispatchObject || fetched.body.size() < 36) return fail(2);
    CClientTable table;
    BodyReader in(std::span<const std::uint8_t>(fetched.body).subspan(36));
    Variant brokerValue;
    ReadValue(in, table, &brokerValue);
    Message made = client.Request(MK_Invoke, RemoteLinkTesting::IdIn(brokerValue),
                                  CRemoteClient::InvokeBody(1, DISPATCH_METHOD, true, {1, 1, 1},
                                                            {Variant(Bstr(kFactoryId)), Variant(std::int32_t(0x00730003)),
                                                             Variant(std::int32_t(0x0002001E))}));
    if (made.header.kind != MK_InvokeResult) return fail(3);
    const std::uint32_t root = ObjectIdIn(made);
    GUID rootEvents = DIID_DCallCenterCSEvents;
    Message advised = client.Request(MK_DispAdvise, root, {reinterpret_cast<const std::uint8_t*>(&rootEvents), 16});
    if (advised.header.kind != MK_Result || advised.header.result != S_OK) return fail(4);
    // The configuration names the agent once her tracker has loaded; a desktop that subscribed
    // before hears of her as created.
    auto init = NextEvent(client, backlog, root);
    if (!init || init->id != 1 || init->args.size() != 1 || init->args[0].Type() != VT_BSTR) return fail(5);
    if (init->args[0].Str().View().find(u"id=\"KELVO\\ann\"") == std::u16string_view::npos) {
        std::optional<DeskEvent> created;
        do
            created = NextEvent(client, backlog, root);
        while (created && !(created->id == 4 && IsText(*created, 0, u"KELVO\\ann")));
        if (!created) return fail(5);
    }
    Message agentMade = client.Request(MK_Invoke, root, CRemoteClient::InvokeBody(2, DISPATCH_PROPERTYGET, true, {}, {}));
    if (agentMade.header.kind != MK_InvokeResult) return fail(6);
    const std::uint32_t agent = ObjectIdIn(agentMade);
    GUID agentEvents = DIID_DCallCenterAgentCSEvents;
    advised = client.Request(MK_DispAdvise, agent, {reinterpret_cast<const std::uint8_t*>(&agentEvents), 16});
    if (advised.header.kind != MK_Result || advised.header.result != S_OK) return fail(7);
    auto agentInit = NextEvent(client, backlog, agent);
    if (!agentInit || agentInit->id != 1) return fail(8);
    Message lostOnExit = client.Request(
        MK_Invoke, agent, CRemoteClient::InvokeBody(7, DISPATCH_METHOD, true, {1}, {Variant(true)}));
    if (lostOnExit.header.kind != MK_InvokeResult) return fail(9);
    Message status =
        client.Request(MK_Invoke, agent, CRemoteClient::InvokeBody(2, DISPATCH_METHOD, true, {1}, {Variant(ready)}));
    if (status.header.kind != MK_InvokeResult) return fail(10);
    auto changed = NextEvent(client, backlog, agent);
    if (!changed || changed->id != 2 || changed->args.size() != 1 || changed->args[0].Type() != VT_I4 ||
        changed->args[0].I4() != ready)
        return fail(11);
    Testing::ChildSend(channel, 'a');
    return 0;
}

class AgentDeskChannelTest : public DeskFixture {};

TEST_P(AgentDeskChannelTest, ADesktopInAnotherProcessWorksWithItsAgentAndLeavesItLost)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate\\" + Utf16ToUtf8(kFactoryId)), key),
              0);
    Platform::DWORD factoryCookie = 0;
    Acd::Tests::RegisterClassObject(CLSID_AgentFactory, &Platform::CreatorOf<CAgentFactory>, &factoryCookie);
    auto ann = MakeAgent(u"KELVO\\ann", u"Ann");
    ComPtr<IACDAgentSession> logon;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Data"), Bstr(), VARIANT_FALSE, logon.Put()), S_OK);
    SetConnectionProperty(u"AgentLostConnection", Variant(std::int32_t(1)));
    std::int32_t ready = 0, lost = 0;
    ASSERT_EQ(connection_->RegisterCustomState(Bstr(u"Ready"), ACDObjectsType_Agent, Bstr(), &ready), S_OK);
    ASSERT_EQ(connection_->RegisterCustomState(Bstr(u"Connection Lost"), ACDObjectsType_Agent, Bstr(), &lost), S_OK);
    auto served = std::make_unique<CBrokerOnChannel>();
    const std::uint16_t port = served->server.BoundPort();

    // The desktop's steps are told in its part.
    Testing::ChildProcess desktop("AgentDeskDesktop", {std::to_string(port), std::to_string(ready)});
    EXPECT_EQ(desktop.Receive(), 'a') << "the desktop ended with " << desktop.Join();
    EXPECT_EQ(desktop.Join(), 0);
    // The desktop's connection is gone with it: its agent object is let go.
    EXPECT_TRUE(Testing::Eventually([&] {
        std::int32_t state = 0;
        return SUCCEEDED(ann->get_State(&state)) && state == lost;
    }));
    served->server.Shutdown();
    served.reset();
    logon->Close();
    Platform::CoRevokeClassObject(factoryCookie);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, AgentDeskChannelTest, ::testing::Values(Acd::Tests::Backend::Sqlite),
                         Acd::Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::Desk::Tests
