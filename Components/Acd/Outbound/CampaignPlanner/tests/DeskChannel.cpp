/*
 * Serves the campaign planner's facade on a loopback port and plays the client that uses it from
 * another process. The channel serves the facade factory, gives the remote server the broker and
 * starts it. The child part signs on at that port, passed as its one argument, and walks from
 * broker to facade, catalogue and campaign, each reply giving the object the next invoke goes to.
 */
#include "Components/Acd/Outbound/CampaignPlanner/tests/DeskChannel.h"

#include "Components/Acd/Outbound/CampaignPlanner/OcmFacade.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/tests/ChannelFixture.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/ChildProcess.h"

namespace KELvo::Outbound::Planner::Tests {

using namespace KELvo::RemoteLink;
using Platform::Bstr;
using Platform::Variant;

struct CDeskChannel::Impl {
    // Members are destroyed in reverse order, so the package and the broker outlive the server
    // that uses them.
    decltype(Testing::ScriptedSecurityPackage::Register()) package = Testing::ScriptedSecurityPackage::Register();
    Platform::ComPtr<CCAFacadeBroker> broker = CCAFacadeBroker::Make();
    CRemoteServer server;
    Platform::DWORD factoryCookie = 0;

    // The key and the class object are in place before Start, so the first client to connect finds
    // both. A failure of either throws, and no channel comes to exist.
    Impl()
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine)
                .Create(SuiteKeyPath("DeskGate\\" + Platform::Utf16ToUtf8(c_wstrOCMFacadeID)), key) != 0)
            throw std::runtime_error("the DeskGate key cannot be made");
        if (Platform::CoRegisterClassObject(
                ClassInfo_OCMFacadeFactory.clsid,
                Platform::MakeClassFactory(&Platform::CreatorOf<COcmFacadeFactory>, Platform::FactoryKind::Normal).Get(),
                Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &factoryCookie) != Platform::S_OK)
            throw std::runtime_error("the facade factory cannot be served");
        // Port 0 lets the system pick a free port; BoundPort tells which one after Start.
        server.port = 0;
        server.package = Testing::ScriptedSecurityPackage::kName;
        server.RegisterDispatchObject(std::u16string(kFacadeBrokerName), broker.Get());
        server.Start();
    }
    ~Impl()
    {
        // The server stops before the class object is withdrawn, so that no client is still being
        // served when the factory goes.
        server.Shutdown();
        Platform::CoRevokeClassObject(factoryCookie);
    }
};

CDeskChannel::CDeskChannel() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
CDeskChannel::~CDeskChannel() = default;
std::uint16_t CDeskChannel::Port() const { return impl_->server.BoundPort(); }

namespace {

// The dispatch object's identifier in an invoke's reply.
std::uint32_t ObjectIdIn(const Message& reply)
{
    // The identifier follows a 32-bit and a 16-bit field, read just to move past them, so it
    // starts at byte 6 of the body.
    BodyReader result(reply.body);
    result.U32();
    result.U16();
    return result.U32();
}

Variant Texts(std::initializer_list<const char16_t*> texts)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(texts.size()));
    std::size_t i = 0;
    for (const char16_t* t : texts) array.Elements()[i++] = Variant(Bstr(t));
    return Variant::FromArray(std::move(array));
}

} // namespace

// A campaign manager's desktop, a program of its own: it signs on, gets the facade through
// the broker, its catalogue, adds a campaign and imports two requests into it. It tells
// 'd' when all went through, else 'x' (the step in its exit code).
KELVO_CHILD_PART(CampaignManagerDesk)
{
    if (args.size() != 1) return 20;
    const auto port = static_cast<std::uint16_t>(std::stoi(args[0]));
    auto fail = [&](int code) {
        Testing::ChildSend(channel, 'x');
        return code;
    };
    CRemoteClient client("127.0.0.1", port);
    if (client.SignOn("user KELVO\\mona S-1-5-21-1-2-3-3001") != Platform::S_OK) return fail(1);
    Message fetched = client.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(kFacadeBrokerName));
    // The value is read from byte 36 on; a shorter body must stop here, since a subspan beyond the
    // end is undefined.
    if (fetched.header.kind != MK_DispatchObject || fetched.body.size() < 36) return fail(2);
    CClientTable table;
    BodyReader in(std::span<const std::uint8_t>(fetched.body).subspan(36));
    Variant brokerValue;
    ReadValue(in, table, &brokerValue);
    Message made = client.Request(MK_Invoke, RemoteLinkTesting::IdIn(brokerValue),
                                  CRemoteClient::InvokeBody(1, Platform::DISPATCH_METHOD, true, {1, 1, 1},
                                                            {Variant(Bstr(c_wstrOCMFacadeID)),
                                                             Variant(std::int32_t(0x00730003)),
                                                             Variant(std::int32_t(0x0002001E))}));
    if (made.header.kind != MK_InvokeResult) return fail(3);
    Message manager = client.Request(
        MK_Invoke, ObjectIdIn(made), CRemoteClient::InvokeBody(1, Platform::DISPATCH_METHOD, true, {}, {}));
    if (manager.header.kind != MK_InvokeResult) return fail(4);
    // AddCampaign(DisplayName, CampaignID): the arguments go last first.
    Message campaign = client.Request(MK_Invoke, ObjectIdIn(manager),
                                      CRemoteClient::InvokeBody(3, Platform::DISPATCH_METHOD, true, {1, 1},
                                                                {Variant(Bstr(u"Desk")), Variant(Bstr(u"DeskCampaign"))}));
    if (campaign.header.kind != MK_InvokeResult) return fail(5);
    // Last first again: in parameter order these are phones, customers, names and values. Two
    // phones and one name take 2 * 1 = 2 values, so 5556001 goes to d1 with Region north and
    // 5556002 to d2 with south.
    Message imported = client.Request(
        MK_Invoke, ObjectIdIn(campaign),
        CRemoteClient::InvokeBody(5, Platform::DISPATCH_METHOD, false, {1, 1, 1, 1},
                                  {Texts({u"north", u"south"}), Texts({u"Region"}), Texts({u"d1", u"d2"}),
                                   Texts({u"5556001", u"5556002"})}));
    // ImportRequests answers S_FALSE when it leaves rows out, so the comparison with S_OK demands
    // that both requests went in.
    if (imported.header.result != Platform::S_OK) return fail(6);
    Testing::ChildSend(channel, 'd');
    return 0;
}

} // namespace KELvo::Outbound::Planner::Tests
