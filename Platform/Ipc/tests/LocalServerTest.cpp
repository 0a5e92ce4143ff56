// A class served by a local server: the first creation starts the program, which then
// serves every later one; a program that cannot serve gives "server unavailable".
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Ipc/RemoteObject.h"
#include "Platform/Ipc/tests/TestObjects.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/DescriptorBytes.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstdlib>

namespace {

using namespace Platform;
using namespace IpcTest;

class LocalServerTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        SetRegistrationStore(MakeMemoryRegistrationStore());
    }
    void TearDown() override { SetRegistrationStore(nullptr); }

    static std::string TestServer(const char* program = "ipc-test-server")
    {
        const char* build = std::getenv("KELVO_BUILD_DIR");
        return std::string(build ? build : ".") + "/bin/" + program;
    }
    static void RegisterProgram(const std::string& program)
    {
        GetRegistrationStore()->SetValue("CLSID\\" + GuidToString(CLSID_Probe) + "\\LocalServer32", "", program);
    }
};

TEST_F(LocalServerTest, FirstCreationStartsTheServer)
{
    RegisterProgram(TestServer());
    struct Case {
        const char* name;
        bool registerClassObject; // Ipc::RegisterLocalServerClass first, else the class registry alone
        DWORD context;
    };
    const Case cases[] = {
        {"through the registered class object", true, CLSCTX_LOCAL_SERVER},
        {"through the class registry alone", false, CLSCTX_ALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD cookie = 0;
        if (c.registerClassObject) {
            ASSERT_EQ(Ipc::RegisterLocalServerClass(CLSID_Probe, &cookie), S_OK);
        }
        ComPtr<IProbe> first, second;
        ASSERT_EQ(CoCreateInstance(CLSID_Probe, nullptr, c.context, IID_IProbe, first.PutVoid()), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Probe, nullptr, c.context, IID_IProbe, second.PutVoid()), S_OK);
        // Both live in the one server the first creation started, in another process.
        std::int32_t pid1 = 0, pid2 = 0, uid = 0;
        EXPECT_TRUE(first.As<Ipc::RemoteObject>());
        std::shared_ptr<Ipc::Connection> connection;
        ASSERT_EQ(Ipc::Connect("ipc-test-server", &connection), S_OK);
        pid_t server = connection->Peer().Pid();
        EXPECT_NE(server, ::getpid());
        EXPECT_EQ(first->Caller(&pid1, &uid), S_OK);
        EXPECT_EQ(second->Caller(&pid2, &uid), S_OK);
        EXPECT_EQ(pid1, ::getpid());
        EXPECT_EQ(pid2, ::getpid());
        // Asked to end, it ends; the next creation starts it again.
        EXPECT_EQ(first->Pause(-1), S_OK);
        first = nullptr;
        second = nullptr;
        ::kill(server, SIGKILL);
        connection->Join(); // so the next case finds no connection to the server that went
        if (c.registerClassObject)
            CoRevokeClassObject(cookie);
    }
    // Only the local server is tried: without it, a class with no module is not there.
    GetRegistrationStore()->DeleteTree("CLSID\\" + GuidToString(CLSID_Probe));
    ComPtr<IProbe> none;
    EXPECT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_ALL, IID_IProbe, none.PutVoid()), REGDB_E_CLASSNOTREG);
}

TEST_F(LocalServerTest, ACreationForARunningServerOnlyStartsNothing)
{
    RegisterProgram(TestServer());
    ComPtr<IProbe> probe;
    EXPECT_EQ(Ipc::CreateRunningInstance(CLSID_Probe, IID_IProbe, probe.PutVoid()), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_FALSE(probe);
    std::shared_ptr<Ipc::Connection> connection;
    EXPECT_EQ(Ipc::Connect("ipc-test-server", &connection), RPC_S_SERVER_UNAVAILABLE) << "nothing was started";

    // Once a creation started it, the server is reached.
    ComPtr<IProbe> started;
    ASSERT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_LOCAL_SERVER, IID_IProbe, started.PutVoid()), S_OK);
    ASSERT_EQ(Ipc::CreateRunningInstance(CLSID_Probe, IID_IProbe, probe.PutVoid()), S_OK);
    std::int32_t pid = 0, uid = 0;
    EXPECT_EQ(probe->Caller(&pid, &uid), S_OK);
    ASSERT_EQ(Ipc::Connect("ipc-test-server", &connection), S_OK);
    const pid_t server = connection->Peer().Pid();
    EXPECT_EQ(started->Pause(-1), S_OK);
    started = nullptr;
    probe = nullptr;
    ::kill(server, SIGKILL);
    connection->Join();

    GetRegistrationStore()->DeleteTree("CLSID\\" + GuidToString(CLSID_Probe));
    EXPECT_EQ(Ipc::CreateRunningInstance(CLSID_Probe, IID_IProbe, probe.PutVoid()), REGDB_E_CLASSNOTREG);
}

TEST_F(LocalServerTest, ACreationAsTheServerEndsGetsAnObjectOfANewServer)
{
    // This server ends with its last reference, and stays until its clients hang up: a
    // creation made as it ends reaches it. The object must come from a server that stays.
    RegisterProgram(TestServer("ipc-test-ending-server"));
    ComPtr<IProbe> probe;
    ASSERT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_LOCAL_SERVER, IID_IProbe, probe.PutVoid()), S_OK);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::shared_ptr<Ipc::Connection> ending;
        ASSERT_EQ(Ipc::Connect("ipc-test-ending-server", &ending), S_OK);
        const pid_t server = ending->Peer().Pid();
        probe = nullptr; // the server's last reference
        ASSERT_TRUE(Testing::Eventually(
            [&] { return std::filesystem::exists(Ipc::SocketPath("ipc-test-ending-server").parent_path() / ("ending-" + std::to_string(server))); }));
        ComPtr<IProbe> next;
        ASSERT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_LOCAL_SERVER, IID_IProbe, next.PutVoid()), S_OK);
        ending->Join(); // the server that ended has gone
        std::int32_t pid = 0, uid = 0;
        EXPECT_EQ(next->Caller(&pid, &uid), S_OK) << "the object lives on";
        probe = std::move(next);
    }
    std::shared_ptr<Ipc::Connection> last;
    ASSERT_EQ(Ipc::Connect("ipc-test-ending-server", &last), S_OK);
    probe = nullptr;
    last->CloseGently(); // so the server need not wait for this process to hang up
    last->Join();
    GetRegistrationStore()->DeleteTree("CLSID\\" + GuidToString(CLSID_Probe));
}

TEST_F(LocalServerTest, AServerThatCannotServeIsUnavailable)
{
    const std::pair<const char*, std::string> cases[] = {
        {"no such program", Root().string() + "/no-such-server"},
        {"a program that ends at once", "/bin/true"},
    };
    for (const auto& [name, program] : cases) {
        SCOPED_TRACE(name);
        RegisterProgram(program);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(Ipc::GetLocalServerClassObject(CLSID_Probe, IID_IClassFactory, factory.PutVoid()), S_OK);
        ComPtr<IProbe> probe;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IProbe, probe.PutVoid()), RPC_S_SERVER_UNAVAILABLE);
    }
    GetRegistrationStore()->DeleteTree("CLSID\\" + GuidToString(CLSID_Probe));
    ComPtr<IClassFactory> none;
    EXPECT_EQ(Ipc::GetLocalServerClassObject(CLSID_Probe, IID_IClassFactory, none.PutVoid()), REGDB_E_CLASSNOTREG);
}

// The DCOM lists of the class's AppID, as set-up stores them (REG_BINARY descriptors in the
// settings store): the access list is checked by the server before the class is touched,
// the launch list by the client before the program starts.
class LocalServerPermissionTest : public LocalServerTest {
protected:
    static constexpr const char* kAppId = "{1E0C5B4A-7D3F-4C8E-9A61-3B2D4F5E6A70}";

    void SetUp() override
    {
        LocalServerTest::SetUp();
        RegisterProgram(TestServer());
        // The client's class registry and the server's settings both name the AppID.
        const std::string clsidKey = "CLSID\\" + GuidToString(CLSID_Probe);
        GetRegistrationStore()->SetValue(clsidKey, "AppID", kAppId);
        Registry::Key key;
        ASSERT_EQ(Registry::Key::Root(Registry::RootKey::ClassesRoot).Create(clsidKey, key), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString("AppID", kAppId), ERROR_SUCCESS);
        ASSERT_EQ(Registry::Key::Root(Registry::RootKey::ClassesRoot).Create(std::string("APPID\\") + kAppId, app_),
                  ERROR_SUCCESS);
        ASSERT_EQ(Registry::Key::Root(Registry::RootKey::LocalMachine).Create("Software\\Microsoft\\Ole", ole_),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        StopServer();
        LocalServerTest::TearDown();
    }
    // A list as set-up writes it: owner and group SYSTEM, the entries in order.
    static void Store(const Registry::Key& key, const char* value, Security::Acl entries)
    {
        Security::SecurityDescriptor sd;
        sd.owner = Security::WellKnown::LocalSystem();
        sd.group = Security::WellKnown::LocalSystem();
        sd.dacl = std::move(entries);
        const auto bytes = Security::DescriptorToBytes(sd);
        ASSERT_EQ(key.SetBinary(value, bytes), ERROR_SUCCESS);
    }
    static HRESULT Create()
    {
        ComPtr<IProbe> probe;
        return CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_LOCAL_SERVER, IID_IProbe, probe.PutVoid());
    }
    static bool ServerRuns()
    {
        std::shared_ptr<Ipc::Connection> connection;
        return Ipc::Connect("ipc-test-server", &connection) == S_OK;
    }
    static void StopServer()
    {
        std::shared_ptr<Ipc::Connection> connection;
        if (Ipc::Connect("ipc-test-server", &connection) != S_OK)
            return;
        ::kill(connection->Peer().Pid(), SIGKILL);
        connection->Join();
    }

    Registry::Key app_, ole_;
    const Security::Token me_ = Security::Token::OfProcess();
};

TEST_F(LocalServerPermissionTest, AnAccessListRefusesTheActivationUntilTheDefaultAppliesAgain)
{
    using Security::AceType;
    const Security::Sid everyone = Security::WellKnown::Everyone();
    struct {
        const char* what;
        Security::Acl appList; // stored only when appListSet
        bool appListSet;
        std::optional<Security::Acl> machineDefault;
        HRESULT expected;
    } cases[] = {
        {"no list at all", {}, false, std::nullopt, S_OK},
        {"the caller denied", {{AceType::Deny, me_.User(), Security::GENERIC_ALL, 0}, {AceType::Allow, everyone, 1, 0}},
         true, std::nullopt, E_ACCESSDENIED},
        {"the caller's group denied",
         {{AceType::Deny, me_.PrimaryGroup(), Security::GENERIC_ALL, 0}, {AceType::Allow, everyone, 1, 0}}, true,
         std::nullopt, E_ACCESSDENIED},
        {"an empty list", {}, true, std::nullopt, E_ACCESSDENIED},
        {"the caller allowed", {{AceType::Allow, me_.User(), 1, 0}}, true, std::nullopt, S_OK},
        {"the machine's default without an own list", {}, false, Security::Acl{{AceType::Allow, everyone, 2, 0}},
         E_ACCESSDENIED},
        {"an own list before the machine's default", {{AceType::Allow, everyone, 1, 0}}, true, Security::Acl{},
         S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app_.DeleteValue("AccessPermission");
        ole_.DeleteValue("DefaultAccessPermission");
        if (c.appListSet)
            Store(app_, "AccessPermission", c.appList);
        if (c.machineDefault)
            Store(ole_, "DefaultAccessPermission", *c.machineDefault);
        EXPECT_EQ(Create(), c.expected);
        // The refusal comes from the server, which the launch started.
        EXPECT_TRUE(ServerRuns());
    }
    // The list taken away again, the default applies: nothing is checked.
    app_.DeleteValue("AccessPermission");
    ole_.DeleteValue("DefaultAccessPermission");
    EXPECT_EQ(Create(), S_OK);
}

TEST_F(LocalServerPermissionTest, ALaunchListRefusingTheCallerStartsNoProgram)
{
    using Security::AceType;
    Store(app_, "LaunchPermission", {{AceType::Deny, me_.User(), Security::GENERIC_ALL, 0}});
    EXPECT_EQ(Create(), E_ACCESSDENIED);
    EXPECT_FALSE(ServerRuns());
    // The machine's default counts when the application has no list of its own.
    app_.DeleteValue("LaunchPermission");
    Store(ole_, "DefaultLaunchPermission", {});
    EXPECT_EQ(Create(), E_ACCESSDENIED);
    EXPECT_FALSE(ServerRuns());
    Store(app_, "LaunchPermission", {{AceType::Allow, me_.User(), 1, 0}});
    EXPECT_EQ(Create(), S_OK);
    EXPECT_TRUE(ServerRuns());
}

} // namespace
