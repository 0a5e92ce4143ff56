// The client connection manager: which names are this computer, the settings it stores and
// answers, a name that does not resolve refused with its text, and connections over the
// real channel to a facade engine: CreateObject of a factory's id gives a ZEZPortal whose
// calls reach the server's facade, a refused caller gets the server's code and text, and a
// closed port gives a clear error.
#include "Components/ClientServer/ConnectionManager/ConnectionManager.h"

#include "Components/Acd/CCPortal/CCPortal.h"
#include "Testing/FacadeEngineOnLoopback.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace Platform;
using namespace KELvo::Connections;
using KELvo::Acd::Portal::ZEZPortal;

constexpr const char* kAlice = "user KELVO\\alice S-1-5-21-1-2-3-1104 S-1-5-21-1-2-3-513";
constexpr const char* kMallory = "user KELVO\\mallory S-1-5-21-1-2-3-1105 S-1-5-21-1-2-3-513";
constexpr CLSID kFactoryClsid = MakeGuid("{7D0C1E57-3A2B-4C9D-8E1F-0A1B2C3D4E5F}");
constexpr char16_t kFactoryText[] = u"{7D0C1E57-3A2B-4C9D-8E1F-0A1B2C3D4E5F}";
constexpr char16_t kRefusal[] = u"The account is not a call-center supervisor.";

std::string DescriptionOfThreadError()
{
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return {};
    Bstr text;
    info->GetDescription(&text);
    return text.Utf8();
}

// The server's facade: the configuration names the account it was made for.
class CTestPortal final : public ComObject<CTestPortal, DispatchImpl<ZEZPortal>, Via<IDispatch, ZEZPortal>> {
public:
    explicit CTestPortal(std::u16string user) : user_(std::move(user)) {}
    HRESULT Read(Bstr* out) override
    {
        *out = Bstr(u"<Configuration For=\"" + user_ + u"\"/>");
        return S_OK;
    }
    HRESULT Change(const Bstr& changes, Bstr* errors) override
    {
        if (changes.View().empty()) return ComBoundary([] { throw ComError(static_cast<HRESULT>(0x80050904), "The name is taken."); });
        *errors = Bstr(u"<Changes/>");
        return S_OK;
    }
    HRESULT ReadKelvoUsers(Bstr* out) override
    {
        *out = Bstr(u"<KelvoUsers/>");
        return S_OK;
    }
    HRESULT ReadCounters(Bstr* out) override { return E_NOTIMPL; (void)out; }
    HRESULT get_AgentControl(IDispatch** out) override { *out = nullptr; return E_NOTIMPL; }
    HRESULT get_CountersControl(IDispatch** out) override { *out = nullptr; return E_NOTIMPL; }
    HRESULT get_AlertControl(IDispatch** out) override { *out = nullptr; return E_NOTIMPL; }

private:
    std::u16string user_;
};

// Refuses mallory as the call-center factory refuses an account outside its role.
class CTestFactory final : public ComObject<CTestFactory, KELvo::ICAFacadeFactory, ISupportErrorInfo> {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == KELvo::ICAFacadeFactory::iid ? S_OK : S_FALSE;
    }
    HRESULT CreateFacade(const Bstr& user, IDispatch** facade) override
    {
        return ComBoundary([&] {
            if (user.Utf8() == "KELVO\\mallory") throw ComError(E_ACCESSDENIED, std::u16string_view(kRefusal));
            auto portal = CTestPortal::Make(std::u16string(user.View()));
            *facade = ComPtr<IDispatch>(static_cast<IDispatch*>(static_cast<ZEZPortal*>(portal.Get()))).Detach();
        });
    }
};

class ConnectionManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Another test's settings must not leak in.
        Registry::Key::Root(Registry::RootKey::CurrentUser).DeleteTree(KELvo::SuiteKeyPath(kSettingsSubKey));
    }
    std::uint16_t StartEngine()
    {
        engine_ = std::make_unique<Testing::FacadeEngineOnLoopback>(kFactoryClsid, kFactoryText, &CreatorOf<CTestFactory>);
        return engine_->Port();
    }
    // A connection to this host's loopback as if it were another computer.
    static ComPtr<CClientConnection> Connection(std::uint16_t port, const char* token)
    {
        ServerSettings s;
        s.computer = "127.0.0.1";
        s.port = port;
        return CClientConnection::Make(s, [token](KELvo::RemoteLink::CRemoteClient& c, const std::string&) {
            return c.SignOn(token);
        });
    }

    std::unique_ptr<Testing::FacadeEngineOnLoopback> engine_;
};

TEST(ThisComputer, LoopbackLocalhostAndThisHostsNameButNoOther)
{
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string own(host);
    std::string upper = own;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string name;
        bool local;
    } cases[] = {
        {"", true},           {"localhost", true},   {"LocalHost", true},     {"127.0.0.1", true},
        {"127.8.9.10", true}, {"::1", true},         {own, true},             {upper, true},
        {"192.0.2.7", false}, {"::2", false},        {"cc-server.example", false},
        {own + "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsThisComputer(c.name), c.local) << c.name;
}

TEST_F(ConnectionManager, StoresTheServerAndAnswersItsSettings)
{
    auto manager = CClientConnectionManager::Make();
    VARIANT_BOOL configured = VARIANT_TRUE;
    ASSERT_EQ(manager->IsConfigured(0, &configured), S_OK);
    EXPECT_EQ(configured, VARIANT_FALSE);
    // Not configured: this computer, with the default port.
    ComPtr<IClientConnection> connection;
    EXPECT_EQ(manager->GetConnection(0, connection.Put()), c_hrThisComputer);
    EXPECT_FALSE(connection);
    ComPtr<IClientConnectionSettings> settings;
    ASSERT_EQ(manager->GetConnectionSettings(0, settings.Put()), S_OK);
    std::int32_t port = 0;
    settings->GetPort(&port);
    EXPECT_EQ(port, 12330);

    // A name that does not resolve is refused with the system's text, and nothing is stored.
    EXPECT_EQ(manager->SetServer(0, Bstr(u"no-such-host.invalid"), 0, Bstr()), kHostNotFound);
    EXPECT_EQ(DescriptionOfThreadError(), HostNotFoundText());
    EXPECT_FALSE(HostNotFoundText().empty());
    manager->IsConfigured(0, &configured);
    EXPECT_EQ(configured, VARIANT_FALSE);
    EXPECT_EQ(manager->SetServer(0, Bstr(u"192.0.2.7"), 70000, Bstr()), E_INVALIDARG);
    EXPECT_EQ(manager->SetServer(1, Bstr(u"192.0.2.7"), 0, Bstr()), E_INVALIDARG);

    ASSERT_EQ(manager->SetServer(0, Bstr(u"192.0.2.7"), 12400, Bstr(u"host@cc.example")), S_OK);
    manager->IsConfigured(0, &configured);
    EXPECT_EQ(configured, VARIANT_TRUE);
    auto stored = LoadServerSettings();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->computer, "192.0.2.7");
    EXPECT_EQ(stored->port, 12400);
    EXPECT_EQ(stored->Principal(), "host@cc.example");
    ASSERT_EQ(manager->GetConnectionSettings(0, settings.Put()), S_OK);
    Bstr computer;
    settings->GetComputer(&computer);
    settings->GetPort(&port);
    EXPECT_EQ(computer.Utf8(), "192.0.2.7");
    EXPECT_EQ(port, 12400);
    // Another computer gives a connection object (it connects when asked for an object).
    EXPECT_EQ(manager->GetConnection(0, connection.Put()), S_OK);
    EXPECT_TRUE(connection);

    // Pointed back at this computer: no channel again, and the port defaults.
    ASSERT_EQ(manager->SetServer(0, Bstr(u"localhost"), 0, Bstr()), S_OK);
    EXPECT_EQ(manager->GetConnection(0, connection.Put()), c_hrThisComputer);
    EXPECT_EQ(LoadServerSettings()->port, kDefaultEnginePort);
    EXPECT_EQ(LoadServerSettings()->Principal(), "host@localhost");
}

TEST_F(ConnectionManager, SelectServerStoresWhatTheChooserConfirms)
{
    auto manager = CClientConnectionManager::Make();
    VARIANT_BOOL confirmed = VARIANT_TRUE;
    std::uint16_t offered = 0;
    SetServerChooser([&](const std::optional<ServerSettings>& current, std::uint16_t port) -> std::optional<ServerSettings> {
        offered = port;
        if (current) return std::nullopt; // the second time the user cancels
        ServerSettings s;
        s.computer = "192.0.2.9";
        s.port = port;
        return s;
    });
    ASSERT_EQ(manager->SelectServer(0, 12330, &confirmed), S_OK);
    EXPECT_EQ(confirmed, VARIANT_TRUE);
    EXPECT_EQ(offered, 12330);
    EXPECT_EQ(LoadServerSettings()->computer, "192.0.2.9");
    ASSERT_EQ(manager->SelectServer(0, 0, &confirmed), S_OK);
    EXPECT_EQ(confirmed, VARIANT_FALSE);
    EXPECT_EQ(offered, kDefaultEnginePort);
    EXPECT_EQ(LoadServerSettings()->computer, "192.0.2.9");
    SetServerChooser(nullptr);
    EXPECT_EQ(manager->SelectServer(0, 12330, &confirmed), E_NOTIMPL);
}

TEST_F(ConnectionManager, CreateObjectGivesTheServersFacadeAsAPortal)
{
    const std::uint16_t port = StartEngine();
    auto connection = Connection(port, kAlice);
    ComPtr<IUnknown> object;
    ASSERT_EQ(connection->CreateObject(Bstr(kFactoryText), 0, object.Put()), S_OK) << DescriptionOfThreadError();
    ComPtr<ZEZPortal> portal;
    ASSERT_EQ(object.As(&portal), S_OK);
    Bstr text;
    ASSERT_EQ(portal->Read(&text), S_OK);
    // Made on the server for the signed-on account.
    EXPECT_EQ(text.Utf8(), "<Configuration For=\"KELVO\\alice\"/>");
    ASSERT_EQ(portal->ReadKelvoUsers(&text), S_OK);
    EXPECT_EQ(text.Utf8(), "<KelvoUsers/>");
    ASSERT_EQ(portal->Change(Bstr(u"<Configuration/>"), &text), S_OK);
    EXPECT_EQ(text.Utf8(), "<Changes/>");
    // A refusal of the facade comes back as its own code and text.
    EXPECT_EQ(portal->Change(Bstr(u""), &text), static_cast<HRESULT>(0x80050904));
    EXPECT_EQ(DescriptionOfThreadError(), "The name is taken.");
    // A second object on the same connection.
    ComPtr<IUnknown> second;
    EXPECT_EQ(connection->CreateObject(Bstr(kFactoryText), 0, second.Put()), S_OK);
    EXPECT_NE(second.Get(), object.Get());
}

TEST_F(ConnectionManager, ARefusedCallerGetsTheServersCodeAndText)
{
    const std::uint16_t port = StartEngine();
    ComPtr<IUnknown> object;
    EXPECT_EQ(Connection(port, kMallory)->CreateObject(Bstr(kFactoryText), 0, object.Put()), E_ACCESSDENIED);
    EXPECT_EQ(DescriptionOfThreadError(), Utf16ToUtf8(kRefusal));
    EXPECT_FALSE(object);
    // A sign-on the server refuses.
    EXPECT_TRUE(FAILED(Connection(port, "refuse")->CreateObject(Bstr(kFactoryText), 0, object.Put())));
    EXPECT_NE(DescriptionOfThreadError().find("refused the sign-on"), std::string::npos);
    // A factory id with no key below DeskGate is the engine's code.
    EXPECT_EQ(Connection(port, kAlice)->CreateObject(Bstr(u"{7D0C1E58-3A2B-4C9D-8E1F-0A1B2C3D4E5F}"), 0, object.Put()),
              KELvo::RemoteLink::kFactoryNotRegistered);
}

TEST_F(ConnectionManager, AClosedPortIsAClearError)
{
    // A port that was free a moment ago and has no listener.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    ComPtr<IUnknown> object;
    EXPECT_EQ(Connection(ntohs(a.sin_port), kAlice)->CreateObject(Bstr(kFactoryText), 0, object.Put()),
              RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(DescriptionOfThreadError(),
              "The call-center server 127.0.0.1 does not answer on port " + std::to_string(ntohs(a.sin_port)) + ".");
}

} // namespace
