// Toolkit connections in two processes over a store on SQLite, with the ORB program serving
// the machine's configuration event proxy: the update lock is refused while the other
// process holds it, given after its commit and at once after it is killed, and a commit in
// one process makes the other's connection out of date.
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"

#if defined(KELVO_SETTINGS_KIT_ORB_PROGRAM)
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"

#include <unistd.h>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::S_OK;

constexpr HRESULT kLockViolation = static_cast<HRESULT>(0x80070021u);

ComPtr<ICtkConnection> OpenConnection()
{
    ComPtr<ICtkConnection> connection;
    CSettingsKit::Make()->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put());
    return connection;
}

// The other process: 'l' takes the update lock (answers 'y' or 'n'), 'c' commits a change
// ('y' or 'n'), 'q' ends it. It opens its connection on the first command.
int Toolkit(int channel)
{
    ComPtr<ICtkConnection> connection;
    for (int changes = 0;;) {
        const int command = Testing::ChildReceive(channel, 6 * Testing::kChildPatienceMs);
        if (command == 'q') return 0;
        if (!connection && !(connection = OpenConnection())) return 2;
        HRESULT hr = Platform::E_FAIL;
        if (command == 'l') {
            hr = connection->LockUpdate(100);
        } else if (command == 'c') {
            CtkConnection& c = static_cast<CtkConnection&>(*CtkCoreOf(connection.Get()));
            hr = Platform::ComBoundary([&] {
                CCtkObjectBase* bag = nullptr;
                c.GetOrCreateCtkObjectFromProperty(c.Config(), u"Bag", &g_ctkEnumerationClass, &bag);
                static_cast<CCtkCollectionBase*>(bag)->InsertEntry(
                    -1, MakeNamedEntry(u"Change" + Platform::Utf8ToUtf16(std::to_string(++changes)),
                                       c.NewCtkObject(g_ctkKVPairClass)));
            });
            if (Platform::SUCCEEDED(hr)) hr = connection->CommitTransaction();
        } else {
            return 1;
        }
        Testing::ChildSend(channel, Platform::SUCCEEDED(hr) ? 'y' : 'n');
    }
}

class ToolkitProcessesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_SETTINGS_STORE_MODULE), S_OK);
        Testing::ProgramRun run = Testing::RunProgram(KELVO_SETTINGS_KIT_ORB_PROGRAM, {"-RegServer"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    void TearDown() override
    {
        connection_ = nullptr;
        provider_ = nullptr;
        if (orb_ > 0 && !Testing::StopProcess(orb_)) ADD_FAILURE() << "the ORB program did not stop";
    }
    // This process's provider, which starts the ORB program, and a connection of its own.
    void Start()
    {
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             provider_.PutVoid()),
                  S_OK);
        std::shared_ptr<Platform::Ipc::Connection> channel;
        ASSERT_EQ(Platform::Ipc::Connect("ORB", &channel), S_OK);
        orb_ = channel->Peer().Pid();
        ASSERT_NE(orb_, ::getpid());
        connection_ = OpenConnection();
        ASSERT_TRUE(connection_);
    }
    bool OutOfDate()
    {
        Platform::VARIANT_BOOL flag = Platform::VARIANT_FALSE;
        EXPECT_EQ(connection_->get_IsOutOfDate(&flag), S_OK);
        return flag == Platform::VARIANT_TRUE;
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    ComPtr<IConfiguration> provider_;
    ComPtr<ICtkConnection> connection_;
    pid_t orb_ = -1;
};

TEST_F(ToolkitProcessesTest, TheUpdateLockAcrossProcesses)
{
    // Forked before this process opens any channel or lock file, so it inherits none.
    Testing::ChildProcess other(&Toolkit);
    Start();
    ASSERT_TRUE(other.Send('l'));
    ASSERT_EQ(other.Receive(), 'y');
    EXPECT_EQ(connection_->LockUpdate(100), kLockViolation) << "held by the other process";

    ASSERT_TRUE(other.Send('c'));
    ASSERT_EQ(other.Receive(), 'y');
    EXPECT_EQ(connection_->LockUpdate(100), S_OK) << "its commit released it";
    EXPECT_TRUE(OutOfDate()) << "and told this process of the commit";
    ASSERT_EQ(connection_->Refresh(), S_OK);
    EXPECT_FALSE(OutOfDate());
    ASSERT_TRUE(other.Send('l'));
    ASSERT_EQ(other.Receive(), 'n') << "refresh keeps it";
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);

    ASSERT_TRUE(other.Send('l'));
    ASSERT_EQ(other.Receive(), 'y');
    other.Kill();
    other.Join();
    EXPECT_EQ(connection_->LockUpdate(0), S_OK) << "a killed holder leaves it free";
}

TEST_F(ToolkitProcessesTest, ACommitInAnotherProcessMakesTheConnectionOutOfDate)
{
    Testing::ChildProcess other(&Toolkit);
    Start();
    EXPECT_FALSE(OutOfDate());
    ASSERT_TRUE(other.Send('c'));
    ASSERT_EQ(other.Receive(), 'y');
    EXPECT_TRUE(OutOfDate());
    ASSERT_TRUE(other.Send('q'));
    EXPECT_EQ(other.Join(), 0);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
#endif
