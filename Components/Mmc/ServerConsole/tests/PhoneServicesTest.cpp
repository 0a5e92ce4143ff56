// The phone accounts' services on this computer: a toolkit connection of its own for every
// operation and one locator kept, a user found by exact display name, and the realm each
// directory mode gives.
#include "Components/Mmc/ServerConsole/Phones/PhoneServices.h"

#include "Components/AccountBook/Client/KELvoAccountBook_proxy.h"
#include "Components/AccountBook/LocalStore/AccountStore.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit_proxy.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KELvo::ServerConsole {
namespace {

using namespace Platform;

// Writes each call into a log it shares with the connections, so the order of calls can be checked
// across several connections. It keeps no terminals and hands none back.
class TerminalsStandIn final : public ICtkTerminalsForwarder {
public:
    explicit TerminalsStandIn(std::vector<std::string>& calls) : m_calls(calls) {}
    // Only the address is logged; the other strings are not checked by these cases. Success comes
    // with a null terminal, so a caller must not use the result without looking at it.
    HRESULT AddNew(const Bstr&, const Bstr& address, const Bstr&, const Bstr&, const Bstr&, ICtkTerminal** out) override
    {
        m_calls.push_back("AddNew " + address.Utf8());
        *out = nullptr;
        return S_OK;
    }
    // S_FALSE passes SUCCEEDED, so "not found" shows only in the exact code or in the null
    // pointer. RemoveTerminals therefore has nothing to delete here, but is still expected to
    // commit.
    HRESULT FindTerminalByAddress(const Bstr& address, ICtkTerminal** out) override
    {
        m_calls.push_back("Find " + address.Utf8());
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT CommitTransaction() override { return m_calls.push_back("Commit"), S_OK; }

private:
    // Refers to g_toolkit.calls. SetUp's reset assigns new contents to the same vector, so the
    // reference stays valid.
    std::vector<std::string>& m_calls;
};

// What the toolkit was asked: each connection made, then its terminals' calls.
struct ToolkitLog {
    // Raised before it is logged, so the first connection appears as "connection 1".
    int connections = 0;
    std::vector<std::int32_t> modes;
    std::vector<std::string> calls;
} g_toolkit;

class ConnectionStandIn final : public ICtkConnectionForwarder {
public:
    HRESULT get_Terminals(ICtkTerminals** out) override
    {
        // The caller receives a reference of its own; without this AddRef its release would use up
        // the one m_terminals holds.
        m_terminals->AddRef();
        *out = m_terminals.Get();
        return S_OK;
    }
private:
    ComPtr<TerminalsStandIn> m_terminals{new TerminalsStandIn(g_toolkit.calls)};
};

class KitStandIn final : public ISettingsKitForwarder {
public:
    HRESULT get_Connection(std::int32_t mode, IUnknown* existing, ICtkConnection** out) override
    {
        // An offer to share an existing connection is refused, so the services pass only by asking
        // for a new one each time.
        if (existing) return E_INVALIDARG;
        g_toolkit.modes.push_back(mode);
        g_toolkit.calls.push_back("connection " + std::to_string(++g_toolkit.connections));
        ComPtr<ConnectionStandIn> connection(new ConnectionStandIn);
        // The local pointer drops its reference on return; this one belongs to the caller and
        // keeps the connection alive.
        connection->AddRef();
        *out = connection.Get();
        return S_OK;
    }
};

// What the directory provider answers. The provider reads it at the time of each call, so a case
// can switch the mode between two Realm calls on the same services object.
struct DirectoryFacts {
    _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_STANDALONE;
    std::u16string hostName;
} g_directory;

class ProviderStandIn final : public IAccountBookProviderForwarder {
public:
    HRESULT get_DirectoryMode(_UD_DIRECTORY_MODE* mode) override { return *mode = g_directory.mode, S_OK; }
    HRESULT get_HostName(Bstr* name) override { return *name = Bstr(g_directory.hostName), S_OK; }
};

template <class T>
HRESULT Create(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary pointer is released at the end of the statement. On success the reference
    // taken by QueryInterface keeps the object; on failure the object goes with the temporary.
    return ComPtr<T>(new T)->QueryInterface(riid, ppv);
}

class ServerConsolePhoneServicesTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        // Both globals outlive a single case, so connection counts and directory facts are reset
        // before each one.
        g_toolkit = {};
        g_directory = {};
        for (auto [clsid, create] : {std::pair{CLSID_SettingsKit, &Create<KitStandIn>},
                 std::pair{CLSID_AccountBookProvider, &Create<ProviderStandIn>}}) {
            DWORD cookie = 0;
            ASSERT_EQ(CoRegisterClassObject(clsid, MakeClassFactory(create, FactoryKind::Normal).Get(), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
            // Kept only after a successful registration, so TearDown revokes exactly what was
            // registered even if the loop stops at the second class.
            m_cookies.push_back(cookie);
        }
    }
    void TearDown() override
    {
        for (DWORD cookie : m_cookies) CoRevokeClassObject(cookie);
    }
    // Returns void because the ASSERT macros leave the function with a plain return.
    static void SetDnsDomainSetting(const std::string& domain)
    {
        Registry::Key key;
        ASSERT_EQ(Registry::Key::Root(Registry::RootKey::LocalMachine).Create(SuiteKeyPath("AccountBook"), key),
            Registry::ERROR_SUCCESS);
        ASSERT_EQ(key.SetString("DnsDomainName", domain), Registry::ERROR_SUCCESS);
    }

private:
    std::vector<DWORD> m_cookies;
};

TEST_F(ServerConsolePhoneServicesTest, EveryOperationOpensItsOwnReadWriteConnectionAndTheLocatorIsKept)
{
    ConsolePhoneServices services;
    EXPECT_EQ(services.Locator(), nullptr); // no locator yet: null, and tried again next time
    ComPtr<ILocationManager> kept;
    {
        // The locator can be made only while this object lives. Once the block ends, the services
        // must answer from the pointer they kept.
        Testing::FakeLocator locator;
        kept = services.Locator();
        ASSERT_NE(kept, nullptr);
    }
    EXPECT_EQ(services.Locator(), kept); // the same one, even when no new one could be made

    services.AddTerminals({{"7101", "terminal_7101", "desk-1"}});
    services.RemoveTerminals({"7101"});
    services.AddTerminals({}); // nothing to do: no connection
    // The empty AddTerminals call leaves no trace: two connections for three calls, each followed
    // by its own work and one commit.
    EXPECT_EQ(g_toolkit.calls, (std::vector<std::string>{"connection 1", "AddNew 7101", "Commit", "connection 2",
                                   "Find 7101", "Commit"}));
    EXPECT_EQ(g_toolkit.modes, (std::vector<std::int32_t>{CM_MODE_READWRITE, CM_MODE_READWRITE}));
    const ComPtr<ICtkConnection> first = ConsolePhoneServices::OpenToolkitConnection();
    const ComPtr<ICtkConnection> second = ConsolePhoneServices::OpenToolkitConnection();
    ASSERT_NE(first, nullptr);
    // Opening a connection directly gives a new object each time too; nothing is cached behind the
    // static function.
    EXPECT_NE(first, second);
}

TEST_F(ServerConsolePhoneServicesTest, AUserIsFoundByHisExactDisplayName)
{
    Testing::FakeLocator locator;
    locator.AddUser(u"u1", u"Alice Smith", u"7201");
    locator.AddUser(u"u2", u"Алёна", u"7202");
    locator.AddUser(u"u3", u"bob", u"");
    ConsolePhoneServices services;
    EXPECT_EQ(services.UserAddress("Alice Smith"), "7201");
    EXPECT_EQ(services.UserAddress("Алёна"), "7202");
    // An empty string and nullopt are different answers: the user exists but has no address, or
    // there is no such user.
    EXPECT_EQ(services.UserAddress("bob"), ""); // known, without an address
    EXPECT_EQ(services.UserAddress("alice smith"), std::nullopt);
    EXPECT_EQ(services.UserAddress("Alice"), std::nullopt);
    // An empty name matches nobody. The lines above likewise rule out a match that ignores case
    // and a match on the beginning of the name.
    EXPECT_EQ(services.UserAddress(""), std::nullopt);
}

TEST_F(ServerConsolePhoneServicesTest, TheRealmFollowsTheDirectoryMode)
{
    ConsolePhoneServices services;
    // Stand-alone: the directory's computer name.
    EXPECT_EQ(services.Realm(), AccountBook::CAccountStore::HostComputerName());
    // The domain's mode: the host's domain, then the setting when there is one.
    g_directory.mode = UD_DIRECTORY_MODE_AD;
    g_directory.hostName = u"pbx.branch.example.org";
    // The first label of the host name is dropped: "pbx.branch.example.org" gives
    // "branch.example.org". Once DnsDomainName is set, it wins over this derived domain.
    EXPECT_EQ(services.Realm(), "branch.example.org");
    SetDnsDomainSetting("example.org");
    EXPECT_EQ(services.Realm(), "example.org");
    g_directory.mode = UD_DIRECTORY_MODE_STANDALONE;
    // The setting is still in the registry here, so this also shows that stand-alone mode ignores
    // it.
    EXPECT_EQ(services.Realm(), AccountBook::CAccountStore::HostComputerName());
    // The realm is part of the digest, so the same number and password give another HA1 under
    // another realm. An account saved with the wrong realm would not match at registration.
    EXPECT_NE(DigestHA1("7101", services.Realm(), "secret"), DigestHA1("7101", "example.org", "secret"));
}

} // namespace
} // namespace KELvo::ServerConsole
