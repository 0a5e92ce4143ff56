// A desktop in another process creates the ACD client accessor over the client-access
// channel: it opens a session and hears "SessionCreated" with the session's wrapper, starts
// an action and hears its result, is refused a supervisor's write, and cannot create a class
// that is not on the creatable list.
#include "Components/Acd/AgentDesk/tests/AccessorFixture.h"
#include "Components/ClientServer/RemoteLink/tests/ChannelFixture.h"
#include "Testing/ChildProcess.h"

#include <optional>
#include <string>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;
using namespace KELvo::RemoteLink;

// The value of the next event of that name from the object; none in time: empty optional.
std::optional<Variant> NextEvent(CRemoteClient& client, std::uint32_t object, std::u16string_view name)
{
    // Events that arrived during earlier requests are taken first, and the wait starts only when
    // none is left. The time limit holds for each wait, so unrelated events prolong the whole.
    for (;;) {
        std::vector<Message> events = client.TakeEvents();
        if (events.empty()) {
            std::optional<Message> next = client.Receive(std::chrono::milliseconds(Testing::kChildPatienceMs));
            if (!next) return std::nullopt;
            events.push_back(std::move(*next));
        }
        for (const Message& event : events) {
            // What does not match is dropped, and so is the rest of the batch after a match. Ask
            // for events in the order in which they are expected.
            if (event.header.kind != MK_Event || event.header.objectId != object) continue;
            // The body holds the name first and the value after it, so the name must be read even
            // where only the value matters.
            BodyReader body(event.body);
            if (body.TerminatedString() != name) continue;
            CClientTable values;
            Variant data;
            ReadValue(body, values, &data);
            return data;
        }
    }
}

Message CallOn(CRemoteClient& client, std::uint32_t object, std::u16string_view name, const Variant& in)
{
    // Object 0 is the server itself, which takes "CreateInstance"; other ids come from earlier
    // answers or events.
    return client.Request(MK_Call, object, CRemoteClient::CallBody(name, in, true));
}

// The desktop's steps, each told by one byte: the action's cookie once started, then 'a' when
// all went as it should; 'x' and a failure code otherwise.
KELVO_CHILD_PART(AccessorDesktop)
{
    // Ends with a code of its own, apart from the numbered steps, and sends no byte.
    if (args.size() != 1) return 20;
    const auto port = static_cast<std::uint16_t>(std::stoi(args[0]));
    // The byte wakes a parent that is waiting in Receive, and the code becomes the exit code,
    // which tells the failed step.
    auto fail = [&](int code) {
        Testing::ChildSend(channel, 'x');
        return code;
    };
    CRemoteClient client("127.0.0.1", port);
    if (client.SignOn("user KELVO\\ann S-1-5-21-1-2-3-3003") != S_OK) return fail(1);
    Message made = CallOn(client, 0, u"CreateInstance", Variant(u"KELvo.ACD.DeskGateor"));
    if (made.header.kind != MK_Call || made.header.result != S_OK) return fail(2);
    const std::uint32_t accessor = RemoteLinkTesting::IdIn(RemoteLinkTesting::ValueOf(made, true));
    // The subscription comes before OpenSession; otherwise "SessionCreated" could be raised with
    // nobody listening.
    if (client.Request(MK_Advise, accessor).header.result != S_OK) return fail(3);
    if (CallOn(client, accessor, u"OpenSession", Variant(u"Voice")).header.result != S_OK) return fail(4);
    std::optional<Variant> created = NextEvent(client, accessor, u"SessionCreated");
    if (!created || created->Type() != VT_UNKNOWN) return fail(5);
    const std::uint32_t session = RemoteLinkTesting::IdIn(*created);
    // The session is a separate object with its own events, so it needs its own subscription
    // before the action starts.
    if (client.Request(MK_Advise, session).header.result != S_OK) return fail(6);
    Message started = CallOn(client, session, u"DoAction_Dial", Variant(std::int32_t(5)));
    const Variant cookie = started.header.result == S_OK ? RemoteLinkTesting::ValueOf(started, true) : Variant();
    // The cookie travels to the parent as a single char, so it must be positive and small enough
    // for one.
    if (cookie.Type() != VT_I4 || cookie.I4() <= 0 || cookie.I4() > 120) return fail(7);
    Testing::ChildSend(channel, static_cast<char>(cookie.I4()));
    std::optional<Variant> result = NextEvent(client, session, u"ActionResult_Dial");
    // The result is a pair of the value and the cookie of its action. For cookie 5 it must be
    // {"done", 5}, which ties the answer to this very DoAction_Dial.
    if (!result || result->Type() != (VT_ARRAY | VT_VARIANT) || result->Array()->Count() != 2 ||
        result->Array()->Elements()[0].Type() != VT_BSTR || result->Array()->Elements()[0].Str().View() != u"done" ||
        !(result->Array()->Elements()[1] == cookie))
        return fail(8);
    Message queue = CallOn(client, accessor, u"GetQueueByName", Variant(u"Sales"));
    if (queue.header.result != S_OK) return fail(9);
    const std::uint32_t sales = RemoteLinkTesting::IdIn(RemoteLinkTesting::ValueOf(queue, true));
    // The desktop signed on as an ordinary agent, so the refusal shows that the caller's own
    // rights count across the channel.
    if (CallOn(client, sales, u"CloseSessions", Variant()).header.result != E_ACCESSDENIED) return fail(10);
    if (CallOn(client, 0, u"CreateInstance", Variant(u"KELvo.Test.NotCreatable")).header.result != E_ACCESSDENIED)
        return fail(11);
    Testing::ChildSend(channel, 'a');
    return 0;
}

class AccessorChannelTest : public AccessorFixture {};

TEST_P(AccessorChannelTest, ADesktopInAnotherProcessWorksThroughTheAccessor)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Create("KELvo.ACD.DeskGateor\\CLSID", key), 0);
    ASSERT_EQ(key.SetString("", GuidToString(CLSID_ACDDeskGateor)), 0);
    // This name leads to the same class as the accessor's and differs only in having no entry
    // under Creatable. The refusal the desktop expects can therefore come only from that list.
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Create("KELvo.Test.NotCreatable\\CLSID", key), 0);
    ASSERT_EQ(key.SetString("", GuidToString(CLSID_ACDDeskGateor)), 0);
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("RemoteLink\\Creatable\\KELvo.ACD.DeskGateor"), key),
              0);
    Platform::DWORD accessorClass = 0;
    // Lets this process supply the class the names above lead to; the cookie is needed to revoke
    // it at the end.
    Acd::Tests::RegisterClassObject(CLSID_ACDDeskGateor, &Platform::CreatorOf<CACDDeskGateor>, &accessorClass);
    auto ann = MakeAgent(u"KELVO\\ann", u"Ann");
    auto sales = MakeQueue(u"Sales", u"");
    AcdKey().SetDword("IdentifyWorkstation", 0);

    auto package = Testing::ScriptedSecurityPackage::Register();
    auto server = std::make_unique<CRemoteServer>();
    // Port 0 leaves the choice to the system, so the real number is known only after Start and is
    // handed to the child as its argument.
    server->port = 0;
    server->package = Testing::ScriptedSecurityPackage::kName;
    server->Start();
    Testing::ChildProcess desktop("AccessorDesktop", {std::to_string(server->BoundPort())});
    // Blocks until the desktop has opened its session and started the action, so the session can
    // be looked up right after.
    const int cookie = desktop.Receive();
    ASSERT_GT(cookie, 0) << "the desktop ended with " << desktop.Join();
    ASSERT_EQ(SessionCount(ann.Get()), 1);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(SessionOf(ann.Get())->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), S_OK);
    // The test plays the part that carries out the action: it returns "done" under the cookie the
    // desktop reported, and the desktop is waiting for just that event.
    ASSERT_EQ(manager->ReturnActionResult(Bstr(u"Dial"), Variant(u"done"), cookie), S_OK);
    EXPECT_EQ(desktop.Receive(), 'a') << "the desktop ended with " << desktop.Join();
    EXPECT_EQ(desktop.Join(), 0);
    // The desktop's connection is gone with it: its wrappers and their subscriptions too.
    server->Shutdown();
    // The server goes first, then the session and its manager, and the class registration last, so
    // nothing can ask for the class once it is revoked.
    server.reset();
    manager.Reset();
    CloseAll(ann.Get());
    Platform::CoRevokeClassObject(accessorClass);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, AccessorChannelTest, ::testing::Values(Acd::Tests::Backend::Sqlite),
                         Acd::Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::Desk::Tests
