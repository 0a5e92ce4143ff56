// The whole server as the run command brings it up: kelvo-setup over a fresh state root, the
// starter service until every item of the default start-up tree is loaded, calls from this
// process into the running server, and the ordered stop on SIGTERM; on SQLite and on a
// throw-away PostgreSQL cluster. And kelvo-setup itself: every module's event source
// registered, nothing changed by a second run, and a module that cannot register ending it.
#include "Components/Orb/Orb.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Db/Db.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/ServerRun/ServerRun.h"
#include "Testing/TempDirectory.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <signal.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;

const fs::path kBin = KELVO_PROGRAM_FOLDER;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void SetConnectString(const std::string& connectString)
{
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Configuration", key),
              0);
    ASSERT_EQ(key.SetString("ConnectString", connectString), 0);
}

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// The start-up acceptance run over the state root in place (its store already named when
// `connectString` is given).
void RunServerOnce(const std::optional<std::string>& connectString)
{
    if (connectString) ASSERT_NO_FATAL_FAILURE(SetConnectString(*connectString));
    Testing::ServerRun server(kBin);
    const Testing::ProgramRun setup = server.Setup();
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    ASSERT_TRUE(server.Start()) << server.Output() << server.Errors();

    // Every item of the default start-up tree, as the starter reported it.
    const std::string report = server.Output();
    for (const char* line : {"started     Server\\Start  (KELvo.ORB.Value.Array.1)",
                             "value       Server\\Start\\0  (KELvo.ORB.Value.String.1)",
                             "value       Server\\Start\\1  (KELvo.ORB.Value.Number.1)",
                             "started     Server\\Start\\2  (KELvo.Locus.Manager.AO.1)"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("not loaded"), std::string::npos) << report;

    // From this process: the manager answers, and holds the start-up object and the user
    // locator's active object.
    std::int32_t managerPid = -1;
    {
        ComPtr<KELvo::IActiveObjectManager> manager;
        ASSERT_EQ(Platform::CoCreateInstance(KELvo::CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                             KELvo::IID_IActiveObjectManager, manager.PutVoid()),
                  Platform::S_OK);
        EXPECT_EQ(manager->_Ping(), Platform::S_OK);
        EXPECT_EQ(manager->get__ProcessId(&managerPid), Platform::S_OK);
        for (const char16_t* path : {u"Server\\Start", u"Server\\Start\\2"}) {
            ComPtr<Platform::IUnknown> held;
            EXPECT_EQ(manager->GetActiveObjectByPath(Bstr(path), Platform::VARIANT_FALSE, held.Put()), Platform::S_OK)
                << Platform::Utf16ToUtf8(path);
            EXPECT_TRUE(held);
        }
    }
    ASSERT_GT(managerPid, 0);

    // The ordered stop: exit status 0, the manager's process gone, the stop events written.
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Errors();
    EXPECT_TRUE(Testing::Eventually([&] { return ProcessGone(managerPid); }));
    EXPECT_EQ(server.Errors().find("Sanitizer"), std::string::npos) << server.Errors();
    const std::string events = ReadFile(Platform::EventLog::EventLogPath());
    for (const char* text : {"Active Object Manager has started in", "Kelvo Call Center Server has started in",
                             "Active Object Manager has stopped.", "Kelvo Call Center Server has been stopped."})
        EXPECT_NE(events.find(text), std::string::npos) << text << "\n" << events;
    EXPECT_LT(events.find("Kelvo Call Center Server has started in"), events.find("Active Object Manager has stopped."));
}

class ServerStartUpTest : public Testing::TempStateRootTest {};

TEST_F(ServerStartUpTest, StartsAnswersAndStopsInOrderOnSqlite) { RunServerOnce(std::nullopt); }

TEST_F(ServerStartUpTest, StartsAnswersAndStopsInOrderOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    RunServerOnce(database.ConnectionString());
}

class SetupToolTest : public Testing::TempStateRootTest {};

// The settings store as text: every key below HKEY_LOCAL_MACHINE with its values.
std::string MachineSettings()
{
    std::vector<Reg::TreeKey> tree;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).ReadTree(tree, Reg::StringBytes::Utf8), 0);
    std::ostringstream text;
    for (const auto& key : tree) {
        for (const auto& part : key.path) text << part << '\\';
        text << '\n';
        for (const auto& [name, data] : key.values)
            text << "  " << name << ' ' << data.type << ' ' << std::string(data.bytes.begin(), data.bytes.end()) << '\n';
    }
    return text.str();
}

// Every version of every object of the configuration store, as text.
std::string StoredObjects()
{
    Platform::Db::Connection db("sqlite:" + (Platform::StateDir() / "config.db").string());
    const Platform::Db::Recordset rows = db.Query(
        "SELECT ID || ' ' || CommitStamp || ' ' || COALESCE(Props, '') AS Line FROM CFG_Objects2 ORDER BY ID, CommitStamp");
    std::string text;
    for (std::size_t i = 0; i < rows.Size(); ++i)
        text += rows[i]["Line"].AsText() + "\n";
    return text;
}

TEST_F(SetupToolTest, RegistersEveryEventSourceAndChangesNothingTheSecondTime)
{
    Testing::ServerRun server(kBin);
    const auto first = server.Setup();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.err, "");
    for (const auto& [source, module] :
         {std::pair<const char*, const char*>{"Event Log", "libEventRegistrar.so"},
          {"Kelvo Component", "libEventRegistrar.so"},
          {"Kelvo Configuration", "libSettingsStore.so"},
          {"Kelvo User Directory", "libAccountBookProvider.so"},
          {"Kelvo User Management", "libLocus.so"},
          {"User Properties Database", "libProfileStore.so"},
          {"KelvoMeetingBook", "libMeetingBook.so"},
          {"Kelvo Switchboard Resource Manager", "libSwitchboardResources.so"},
          {"Kelvo Virtual PBX", "libSwitchboard.so"},
          {"Kelvo Active Object Manager", "ORB"},
          {"Kelvo Call Center Server", "libORBStarterServiceTexts.so"}}) {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                      .Open(std::string("System\\CurrentControlSet\\Services\\EventLog\\Kelvo\\") + source, key,
                            Reg::KEY_READ),
                  0)
            << source;
        std::string file;
        EXPECT_EQ(key.QueryString("EventMessageFile", file), 0) << source;
        EXPECT_EQ(fs::path(file).filename(), module) << source;
    }

    const std::string settings = MachineSettings();
    const std::string store = StoredObjects();
    const auto second = server.Setup();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("kept from an earlier run"), std::string::npos) << second.out;
    EXPECT_EQ(MachineSettings(), settings);
    EXPECT_EQ(StoredObjects(), store);
}

// A program folder like the build's, in which one module cannot be loaded.
TEST_F(SetupToolTest, AModuleThatCannotRegisterEndsTheSetUp)
{
    Testing::TempDirectory folder("kelvo-bin");
    for (const auto& entry : fs::directory_iterator(kBin))
        fs::create_symlink(entry.path(), folder.Path() / entry.path().filename());
    fs::remove(folder.Path() / "libDigitJudges.so");
    std::ofstream(folder.Path() / "libDigitJudges.so") << "not a library";

    Testing::ServerRun server(folder.Path());
    const auto run = server.Setup({folder.Path().string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("kelvo-setup: libDigitJudges.so: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

} // namespace
