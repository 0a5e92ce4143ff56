// The console's connection manager reaching the real call-center facade over the channel: the
// facade engine on loopback serves the facade's own factory over a live distributor, so the
// supervisors' role is checked on the account the channel signed on, not by a stand-in. A
// supervisor's portal reads the distributor's configuration; an account outside the role is
// refused with the factory's code.
#include "Components/Acd/tests/PortalFacadeFixture.h"
#include "Components/ClientServer/ConnectionManager/ConnectionManager.h"
#include "Testing/FacadeEngineOnLoopback.h"

namespace KELvo::Acd::Tests {
namespace {

constexpr char16_t kFactoryText[] = u"{99D60C9A-F021-4A79-BA02-E9D07BBC264B}";

class CCPortalConnectionManagerTest : public PortalFacadeFixture {
protected:
    static ComPtr<Connections::CClientConnection> Connection(std::uint16_t port, std::string token)
    {
        Connections::ServerSettings s;
        s.computer = "127.0.0.1";
        s.port = port;
        return Connections::CClientConnection::Make(
            s, [token](RemoteLink::CRemoteClient& c, const std::string&) { return c.SignOn(token); });
    }
};

TEST_P(CCPortalConnectionManagerTest, TheFacadesOwnRoleCheckAdmitsASupervisorAndRefusesAnOutsider)
{
    // The distributor started first, so that its own remote access link keeps the stand-in
    // and leaves the machine's facade port alone; the engine below is the real channel.
    ComPtr<IACDConnection> distributor;
    ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, distributor.PutVoid()), Platform::S_OK);
    standIns_.ReleaseAccessor();
    Testing::FacadeEngineOnLoopback engine(Portal::CLSID_CCPortalFactory, kFactoryText,
                                           &Platform::CreatorOf<Portal::CCPortalFactory>);
    // The accounts as the sign-on package gives them: the fixture's supervisor and outsider.
    const std::string supervisor = "user KELVO\\ann S-1-5-21-1-2-3-2001 S-1-5-21-1-2-3-513";
    const std::string outsider = "user KELVO\\mallory S-1-5-21-1-2-3-2002 S-1-5-21-1-2-3-513";

    Platform::ComPtr<Platform::IUnknown> object;
    ASSERT_EQ(Connection(engine.Port(), supervisor)->CreateObject(Bstr(kFactoryText), 0, object.Put()), Platform::S_OK);
    ComPtr<Portal::ZEZPortal> portal;
    ASSERT_EQ(object.As(&portal), Platform::S_OK);
    Bstr text;
    ASSERT_EQ(portal->Read(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8().rfind("<Configuration>", 0), 0u) << text.Utf8();

    object.Reset();
    EXPECT_EQ(Connection(engine.Port(), outsider)->CreateObject(Bstr(kFactoryText), 0, object.Put()),
              Platform::E_ACCESSDENIED);
    EXPECT_FALSE(object);
    portal.Reset();
    distributor.Reset();
}

KELVO_ACD_ON_BOTH_BACKENDS(CCPortalConnectionManagerTest);

} // namespace
} // namespace KELvo::Acd::Tests
