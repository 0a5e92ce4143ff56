// The recording store's factory reached the way desktop clients reach it: through the facade
// engine's broker, over the client-access channel, by its DeskGate key. The store's rights
// apply to the client the channel signed on, at the factory and at every call of the facade.
#include "Components/Ostrel/OstrelStore/OstrelStore.h"

#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteAccessor.h"
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Components/Ostrel/RecordingDb/RecordingProcedures.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/ScriptedSecurityPackage.h"

#ifdef KELVO_FAKE_EVENT_REGISTRAR
#include "Testing/FakeEventRegistrar.h"
#endif

#include <gtest/gtest.h>

#include <filesystem>

namespace KELvo::Ostrel::Tests {
namespace {

using namespace Platform;
using namespace KELvo::RemoteLink;
namespace Reg = Platform::Registry;

constexpr char kSuiteKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";
constexpr char16_t kFactoryText[] = u"{F5FE6C75-6518-44D0-B1B2-A37D82AE9CF8}";
constexpr char kAliceSid[] = "S-1-5-21-1-2-3-1104";
constexpr char kBobSid[] = "S-1-5-21-1-2-3-1105";
// The oldest client the broker serves: 2.30.115.3.
constexpr std::int32_t kClientHigh = 0x0002001E, kClientLow = 0x00730003;

Reg::Key Create(const std::string& path)
{
    Reg::Key key;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key), 0);
    return key;
}

// The value of an invocation's reply: no out arguments, then the result.
Variant ResultOf(const Message& reply)
{
    CClientTable table;
    BodyReader in(reply.body);
    EXPECT_EQ(in.U32(), 0u);
    Variant v;
    ReadValue(in, table, &v);
    return v;
}

class FacadeEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        package_ = Testing::ScriptedSecurityPackage::Register();
        // The engine makes its accessor by class. The store's factory comes from its module,
        // as the server loads it, through the module's registration.
        ASSERT_EQ(CoRegisterClassObject(CLSID_RemoteAccessor,
                                        MakeClassFactory(&CreatorOf<CRemoteAccessor>, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &accessorCookie_),
                  S_OK);
        // Alice holds every letter of the role, Bob lacks D.
        ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Roles")
                      .SetString("OstrelUsers", std::string(kAliceSid) + ", " + kBobSid + "(RWXC)"),
                  0);
        std::filesystem::create_directories(StateDir());
        const auto file = StateDir() / "facade-engine.db";
        std::filesystem::remove(file);
        ASSERT_EQ(Create(std::string(kSuiteKey) + "\\Ostrel").SetString("ConnectString", "sqlite:" + file.string()), 0);
        Db::Connection db("sqlite:" + file.string());
        InstallRecordingSchema(db);
        db.Execute("insert into RQ_User (pkId, SID, DisplayName) values (1, ?, 'Alice')", {std::string(kAliceSid)});

        engine_ = CCAFacadeEngine::Make();
        auto& server = static_cast<CRemoteAccessor*>(engine_->Accessor())->Server();
        server.package = Testing::ScriptedSecurityPackage::kName;
        server.port = 0;
        ASSERT_EQ(engine_->Start(0), S_OK);
        port_ = server.BoundPort();
    }
    void TearDown() override
    {
        if (engine_) engine_->Stop();
        engine_ = nullptr;
        CoRevokeClassObject(accessorCookie_);
        Reg::Key roles;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(std::string(kSuiteKey) + "\\Roles", roles) == 0)
            roles.DeleteValue("OstrelUsers");
    }

    // The broker as a signed-on client fetches it.
    static std::uint32_t Broker(CRemoteClient& client)
    {
        Message fetched = client.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(std::u16string(kFacadeBrokerName)));
        EXPECT_EQ(fetched.header.kind, MK_DispatchObject);
        if (fetched.body.size() < 36) return 0;
        CClientTable table;
        BodyReader in(std::span<const std::uint8_t>(fetched.body).subspan(36));
        Variant broker;
        ReadValue(in, table, &broker);
        return CClientTable::IdOf(broker.Unknown());
    }
    // GetFacade(high, low, factory text, out facade); arguments in DISPPARAMS order.
    static Message GetFacade(CRemoteClient& client, std::uint32_t broker, const char16_t* factory)
    {
        return client.Request(MK_Invoke, broker,
                              CRemoteClient::InvokeBody(1, DISPATCH_METHOD, true, {1, 1, 1},
                                                        {Variant(Bstr(factory)), Variant(kClientLow), Variant(kClientHigh)}));
    }

    std::shared_ptr<Testing::ScriptedSecurityPackage> package_;
    DWORD accessorCookie_ = 0;
    ComPtr<CCAFacadeEngine> engine_;
    std::uint16_t port_ = 0;
};

#if defined(KELVO_OSTREL_STORE_MODULE) && defined(KELVO_FAKE_EVENT_REGISTRAR)
TEST_F(FacadeEngineTest, AClientOverTheChannelGetsAWorkingConnectionAndOneTheRoleRefusesGetsNone)
{
    // Before the module's registration there is no DeskGate key: the broker finds nothing.
    {
        CRemoteClient client("127.0.0.1", port_);
        ASSERT_EQ(client.SignOn(std::string("user KELVO\\alice ") + kAliceSid), S_OK);
        Message refused = GetFacade(client, Broker(client), kFactoryText);
        ASSERT_EQ(refused.header.kind, MK_InvokeException);
        EXPECT_EQ(static_cast<HRESULT>(BodyReader(refused.body).U32()), kFactoryNotRegistered);
    }
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
    ASSERT_EQ(RegisterModule(KELVO_OSTREL_STORE_MODULE), S_OK);

    // Alice's connection answers her call: the users stored for recording.
    {
        CRemoteClient client("127.0.0.1", port_);
        ASSERT_EQ(client.SignOn(std::string("user KELVO\\alice ") + kAliceSid), S_OK);
        Message made = GetFacade(client, Broker(client), kFactoryText);
        ASSERT_EQ(made.header.kind, MK_InvokeResult);
        // No out arguments, then the connection as a dispatch object: its type and identifier.
        BodyReader result(made.body);
        EXPECT_EQ(result.U32(), 0u);
        EXPECT_EQ(result.U16(), VT_DISPATCH);
        const std::uint32_t connection = result.U32();
        ASSERT_NE(connection, 0u);
        // GetRecordableObjects(RecordableObjectType_User): a 2 x n array of id and name.
        Message users = client.Request(
            MK_Invoke, connection,
            CRemoteClient::InvokeBody(3, DISPATCH_METHOD, true, {1}, {Variant(std::int32_t(RecordableObjectType_User))}));
        ASSERT_EQ(users.header.kind, MK_InvokeResult);
        Variant list = ResultOf(users);
        ASSERT_TRUE(list.IsArray());
        Variant sid, name;
        ASSERT_EQ(list.Array()->Get({0, 0}, &sid), S_OK);
        ASSERT_EQ(list.Array()->Get({1, 0}, &name), S_OK);
        EXPECT_EQ(sid.Str().Utf8(), kAliceSid);
        EXPECT_EQ(name.Str().Utf8(), "Alice");
        Variant past;
        EXPECT_NE(list.Array()->Get({0, 1}, &past), S_OK) << "one user stored";
    }

    // Bob lacks a letter of the role: the broker passes the factory's refusal on.
    {
        CRemoteClient client("127.0.0.1", port_);
        ASSERT_EQ(client.SignOn(std::string("user KELVO\\bob ") + kBobSid), S_OK);
        Message refused = GetFacade(client, Broker(client), kFactoryText);
        ASSERT_EQ(refused.header.kind, MK_InvokeException);
        EXPECT_EQ(static_cast<HRESULT>(BodyReader(refused.body).U32()), E_ACCESSDENIED);
    }
    ASSERT_EQ(UnregisterModule(KELVO_OSTREL_STORE_MODULE), S_OK);
}
#endif

} // namespace
} // namespace KELvo::Ostrel::Tests
