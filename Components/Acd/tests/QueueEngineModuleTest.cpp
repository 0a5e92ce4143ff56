// The distributor module as the surrogate loads it: its registration (classes, ProgIDs, the
// category that stays, the event source through the registrar), the class objects it serves
// and refuses, the unload answer and the stop event of its process.
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/Module.h"
#include "Components/Locus/tests/ClassesRootKeys.h"
#if KELVO_ACD_STARTER_CASE
#include "Components/Orb/Starter/CallDistributor.h"
#endif
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Guid.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Ipc/RemoteObject.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/ChildProcess.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

namespace {

using namespace KELvo::Acd;
using KELvo::Locus::Tests::KeyExists;
using KELvo::Locus::Tests::RegistryText;
using Platform::ComPtr;
using Platform::HRESULT;

using GetClassObjectFn = HRESULT (*)(Platform::REFCLSID, Platform::REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// The module loaded for the entry points of one case.
class LoadedModule {
public:
    LoadedModule() : m_handle(dlopen(KELVO_QUEUE_ENGINE_MODULE, RTLD_NOW)) {}
    ~LoadedModule()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    GetClassObjectFn GetClassObject() const { return Entry<GetClassObjectFn>("DllGetClassObject"); }
    CanUnloadNowFn CanUnloadNow() const { return Entry<CanUnloadNowFn>("DllCanUnloadNow"); }

private:
    template <class F>
    F Entry(const char* name) const
    {
        return m_handle ? reinterpret_cast<F>(dlsym(m_handle, name)) : nullptr;
    }
    void* m_handle;
};

class QueueEngineModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR)); }
};

TEST_F(QueueEngineModuleTest, RegistrationWritesClassesCategoryAndEventSourceAndKeepsTheCategory)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_QUEUE_ENGINE_MODULE), Platform::S_OK);
    const std::string categoryKey = "Component Categories\\{EDA74A0E-F87F-4842-84E3-6BAFDA0F93CC}";
    const struct {
        std::string path, name, value;
    } values[] = {
        {"KELvo.ACD.Algorithms.Default.1", "", "ACD Default Algorithm"},
        {"KELvo.ACD.Algorithms.Default\\CurVer", "", "KELvo.ACD.Algorithms.Default.1"},
        {"CLSID\\{8A88FEA7-B8EC-4525-8280-08E996438C79}\\InprocServer32", "ThreadingModel", "Free"},
        {"CLSID\\{8A88FEA7-B8EC-4525-8280-08E996438C79}\\InprocServer32", "", KELVO_QUEUE_ENGINE_MODULE},
        {"CLSID\\{8A88FEA7-B8EC-4525-8280-08E996438C79}\\TypeLib", "", "{8A88FE90-B8EC-4525-8280-08E996438C79}"},
        {"KELvo.ACD.Connection.Internal\\CLSID", "", "{4B74AA34-FB1F-483D-A584-D037AF3AD40F}"},
        {"CLSID\\{4B74AA34-FB1F-483D-A584-D037AF3AD40F}", "AppID", "{58DCA4CE-0283-4807-9140-962F7BECA63C}"},
        {"AppID\\{58DCA4CE-0283-4807-9140-962F7BECA63C}", "", "Kelvo Automatic Call Distributor"},
        {"AppID\\{58DCA4CE-0283-4807-9140-962F7BECA63C}", "DllSurrogate", ""},
        {"CLSID\\{8A88FEA0-B8EC-4525-8280-08E996438C79}", "AppID", "{58DCA4CE-0283-4807-9140-962F7BECA63C}"},
        {"CLSID\\{8A88FEA0-B8EC-4525-8280-08E996438C79}\\ProgID", "", "KELvo.ACD.Connection.1"},
        {"KELvo.ACD.RemoteAccessor.Internal.1\\CLSID", "", "{C30FC4BF-64E4-4A76-B4AB-FB1DFF26521A}"},
        {"CLSID\\{C30FC4BF-64E4-4A76-B4AB-FB1DFF26521A}\\InprocServer32", "ThreadingModel", "Free"},
        {categoryKey, "409", "Kelvo ACD Routers"},
    };
    for (const auto& v : values)
        EXPECT_EQ(RegistryText(v.path, v.name), v.value) << v.path << " " << v.name;
    EXPECT_TRUE(KeyExists("CLSID\\{8A88FEA7-B8EC-4525-8280-08E996438C79}\\Implemented Categories\\"
                          "{EDA74A0E-F87F-4842-84E3-6BAFDA0F93CC}"));
    EXPECT_FALSE(KeyExists("CLSID\\{8A88FEA1-B8EC-4525-8280-08E996438C79}")) << "queues have no class";

    Platform::Registry::Key source = Testing::RegisteredEventSource("Kelvo ACD");
    ASSERT_TRUE(source.IsOpen());
    std::string text;
    EXPECT_EQ(source.QueryString("EventMessageFile", text), 0);
    EXPECT_EQ(text, KELVO_QUEUE_ENGINE_MODULE);
    EXPECT_EQ(source.QueryString("CategoryMessageFile", text), 0);
    EXPECT_EQ(text, KELVO_QUEUE_ENGINE_MODULE);
    std::uint32_t number = 0;
    EXPECT_EQ(source.QueryDword("CategoryCount", number), 0);
    EXPECT_EQ(number, 7u);

    ASSERT_EQ(Platform::UnregisterModule(KELVO_QUEUE_ENGINE_MODULE), Platform::S_OK);
    EXPECT_FALSE(KeyExists("CLSID\\{8A88FEA7-B8EC-4525-8280-08E996438C79}"));
    EXPECT_FALSE(KeyExists("KELvo.ACD.Algorithms.Default"));
    EXPECT_FALSE(KeyExists("KELvo.ACD.Connection.Internal.1"));
    EXPECT_EQ(RegistryText(categoryKey, "409"), "Kelvo ACD Routers") << "the category is never removed";
    EXPECT_FALSE(Testing::RegisteredEventSource("Kelvo ACD").IsOpen());
}

TEST_F(QueueEngineModuleTest, ClassObjectsOfTheMapAndNoneForTheEnginesObjects)
{
    LoadedModule module;
    ASSERT_TRUE(module.GetClassObject() && module.CanUnloadNow());
    const struct {
        const char* what;
        Platform::GUID clsid;
        HRESULT expected;
    } cases[] = {
        {"ACDQueue", CLSID_ACDQueue, Platform::CLASS_E_CLASSNOTAVAILABLE},
        {"ACDConnection (the coclass every client creates)", CLSID_ACDConnection, Platform::S_OK},
        {"connection", CLSID_ACDConnectionInternal, Platform::S_OK},
        {"remote accessor", CLSID_ACDRemoteAccessorInternal, Platform::S_OK},
        {"default algorithm", CLSID_ACDDefaultAlgorithm, Platform::S_OK},
    };
    for (const auto& c : cases) {
        ComPtr<Platform::IClassFactory> factory;
        EXPECT_EQ(module.GetClassObject()(c.clsid, Platform::IClassFactory::iid, factory.PutVoid()), c.expected)
            << c.what;
    }

    ComPtr<Platform::IClassFactory> algorithms;
    ASSERT_EQ(module.GetClassObject()(CLSID_ACDDefaultAlgorithm, Platform::IClassFactory::iid, algorithms.PutVoid()),
              Platform::S_OK);
    EXPECT_EQ(module.CanUnloadNow()(), Platform::S_FALSE) << "a class object is held";
    ComPtr<Platform::IUnknown> made;
    EXPECT_EQ(algorithms->CreateInstance(algorithms.Get(), Platform::IID_IUnknown, made.PutVoid()),
              Platform::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(algorithms->CreateInstance(nullptr, IID_IACDAlgorithm, made.PutVoid()), Platform::S_OK);
    algorithms = nullptr;
    EXPECT_EQ(module.CanUnloadNow()(), Platform::S_FALSE) << "an algorithm object lives";
    made = nullptr;
    EXPECT_EQ(module.CanUnloadNow()(), Platform::S_OK);
}

TEST_F(QueueEngineModuleTest, TheLastServerLockSetsTheProcessStopEvent)
{
    Testing::ChildProcess server([](int channel) {
        LoadedModule module;
        ComPtr<Platform::IClassFactory> factory;
        if (!module.GetClassObject() ||
            Platform::FAILED(module.GetClassObject()(CLSID_ACDConnectionInternal, Platform::IClassFactory::iid,
                                                     factory.PutVoid())))
            return 2;
        factory->LockServer(1);
        Testing::ChildSend(channel, 'a');
        if (Testing::ChildReceive(channel) != 'b')
            return 3;
        factory->LockServer(0); // the last server reference of the process goes
        return 0;
    });
    ASSERT_EQ(server.Receive(), 'a');
    Platform::Sync::Event stop;
    ASSERT_EQ(KELvo::CreateProcessStopEvent(static_cast<std::uint32_t>(server.Pid()), stop), Platform::S_OK);
    EXPECT_EQ(Platform::Sync::Wait(stop, 0), Platform::Sync::WAIT_TIMEOUT);
    server.Send('b');
    EXPECT_EQ(Platform::Sync::Wait(stop, 10000), Platform::Sync::WAIT_OBJECT_0);
    EXPECT_EQ(server.Join(), 0);
}

// The distributor as the surrogate runs it: a database file of the case's own, the remote
// link's stand-ins (registered by hand, served by their module in the surrogate too), the
// module registered, and the users' group in the roles named.
void ReadySurrogateDistributor(const char* database, std::initializer_list<const char*> roleNames)
{
    namespace Reg = Platform::Registry;
    const auto file = Platform::StateDir() / database;
    std::filesystem::create_directories(file.parent_path());
    Reg::Key settings;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAcdSettingsKeyPath, settings), 0);
    ASSERT_EQ(settings.SetString("ConnectString", "sqlite:" + file.string()), 0);
    const std::string group = "S-1-22-2-" + std::to_string(::getgid());
    Reg::Key identities, roles;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath("Identities"), identities), 0);
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath("Roles"), roles), 0);
    for (const char* role : roleNames) {
        ASSERT_EQ(identities.SetString(role, group), 0);
        ASSERT_EQ(roles.SetString(role, role), 0);
    }
    ASSERT_EQ(Platform::RegisterModule(KELVO_QUEUE_ENGINE_MODULE), Platform::S_OK);
    for (const Platform::CLSID& clsid : {KELvo::CLSID_RemoteAccessor, KELvo::CLSID_CAFacadeEngine}) {
        Reg::Key server;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                      .Create("CLSID\\" + Platform::GuidToString(clsid) + "\\InprocServer32", server),
                  0);
        ASSERT_EQ(server.SetString("", KELVO_ACD_STAND_IN_MODULE), 0);
        ASSERT_EQ(server.SetString("ThreadingModel", "Free"), 0);
    }
}

// The connection created out of process runs in the default surrogate, over a database file
// of the case's own and the remote link's stand-ins (registered by hand, served by their
// module in the surrogate too), and answers there for a caller of the users' group.
TEST_F(QueueEngineModuleTest, TheConnectionRunsInTheSurrogate)
{
    ASSERT_NO_FATAL_FAILURE(ReadySurrogateDistributor("surrogate-acd.db", {"KelvoUsers"}));

    ComPtr<IACDConnection> connection;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_LOCAL_SERVER, IID_IACDConnection,
                                         connection.PutVoid()),
              Platform::S_OK);
    EXPECT_TRUE(connection.As<Platform::Ipc::RemoteObject>());
    std::shared_ptr<Platform::Ipc::Connection> surrogate;
    ASSERT_EQ(Platform::Ipc::Connect("kelvo-surrogate", &surrogate), Platform::S_OK);
    EXPECT_NE(surrogate->Peer().Pid(), ::getpid());

    std::int32_t id = 0;
    EXPECT_EQ(connection->RegisterCustomState(Platform::Bstr(u"Ready"), ACDObjectsType_Agent, Platform::Bstr(), &id),
              Platform::S_OK);
    EXPECT_EQ(static_cast<std::uint32_t>(id) & 0xF0000000u, 0x20000000u);
    ComPtr<IACDQueue> queue;
    EXPECT_EQ(connection->GetQueueByID(Platform::Bstr(u"{00000000-0000-0000-0000-000000000009}"), queue.Put()),
              static_cast<HRESULT>(0x80050905));
    ComPtr<IACDAdministratorSession> administrator;
    EXPECT_EQ(connection->OpenAdministratorSession(administrator.Put()), Platform::E_ACCESSDENIED);
    // The starter's call reaches the engine in the surrogate; the module never loads here.
    EXPECT_EQ(connection->Shutdown(), Platform::S_OK);
#if KELVO_ACD_STARTER_CASE
    KELvo::Starter::ShutDownCallDistributor();
    EXPECT_EQ(::dlopen(KELVO_QUEUE_ENGINE_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
#endif
    connection = nullptr;
    surrogate->Close();
    surrogate->Join();
}

// A client of the distributor in a process of its own, as a block's or a desktop's host is:
// it creates the coclass with every class context, tells 'c', and at 'g' either makes the
// agent ann and logs her on ("log-on", then 'o', keeping her session until 'e') or finds her
// logged on ("find", then 'f'). 'x' and a code when a step fails.
KELVO_CHILD_PART(AcdEngineClient)
{
    auto fail = [&](int code) {
        Testing::ChildSend(channel, 'x');
        return code;
    };
    if (args.size() != 1) return fail(20);
    ComPtr<IACDConnection> connection;
    if (Platform::CoCreateInstance(CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL, IID_IACDConnection,
                                   connection.PutVoid()) != Platform::S_OK ||
        !connection)
        return fail(1);
    Testing::ChildSend(channel, 'c');
    if (Testing::ChildReceive(channel) != 'g') return fail(2);
    if (args[0] == "log-on") {
        ComPtr<IACDAdministratorSession> administrator;
        ComPtr<IACDAgent> agent;
        ComPtr<IACDAgentSession> session;
        if (connection->OpenAdministratorSession(administrator.Put()) != Platform::S_OK) return fail(3);
        if (administrator->CreateAgent(Platform::Bstr(u"ann"), Platform::Bstr(u"Ann"), agent.Put()) != Platform::S_OK ||
            !agent)
            return fail(4);
        if (agent->OpenAgentSession(Platform::Bstr(u"Phone"), Platform::Bstr(), Platform::VARIANT_FALSE,
                                    session.Put()) != Platform::S_OK)
            return fail(5);
        Testing::ChildSend(channel, 'o');
        if (Testing::ChildReceive(channel) != 'e') return fail(6);
        session->Close();
        return 0;
    }
    ComPtr<IACDAgent> agent;
    if (connection->GetAgentByLoginName(Platform::Bstr(u"ann"), agent.Put()) != Platform::S_OK || !agent) return fail(7);
    ComPtr<IACDAgentSessionCollection> sessions;
    std::int32_t count = 0;
    if (agent->get_Sessions(sessions.Put()) != Platform::S_OK || sessions->get_Count(&count) != Platform::S_OK)
        return fail(8);
    if (count != 1) return fail(9);
    Testing::ChildSend(channel, 'f');
    return 0;
}

// Two processes that each create the coclass every client creates, with every class context,
// reach one engine, in the surrogate: an agent that one of them makes and logs on after both
// are connected is logged on for the other. The test's own process never loads the module.
TEST_F(QueueEngineModuleTest, ClientsOfTwoProcessesReachOneEngine)
{
    ASSERT_NO_FATAL_FAILURE(ReadySurrogateDistributor("one-engine-acd.db", {"KelvoUsers", "KelvoAdmins"}));
    Testing::ChildProcess maker("AcdEngineClient", {"log-on"});
    Testing::ChildProcess finder("AcdEngineClient", {"find"});
    ASSERT_EQ(maker.Receive(), 'c');
    ASSERT_EQ(finder.Receive(), 'c');
    ASSERT_TRUE(maker.Send('g'));
    ASSERT_EQ(maker.Receive(), 'o');
    ASSERT_TRUE(finder.Send('g'));
    EXPECT_EQ(finder.Receive(), 'f');
    EXPECT_EQ(finder.Join(), 0);
    ASSERT_TRUE(maker.Send('e'));
    EXPECT_EQ(maker.Join(), 0);
    EXPECT_EQ(::dlopen(KELVO_QUEUE_ENGINE_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

} // namespace
