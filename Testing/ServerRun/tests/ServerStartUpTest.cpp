// The whole server as the run command brings it up: kelvo-setup over a fresh state root, the
// starter service until every item of the default start-up tree is loaded, calls from this
// process into the running server, and the ordered stop on SIGTERM; on SQLite and on a
// throw-away PostgreSQL cluster. And kelvo-setup itself: every module's event source
// registered, nothing changed by a second run, and a module that cannot register ending it.
// The program runs on a network of its own (each case in a process of its own, so each
// server's media service has the SIP port of its interfaces to itself), as root.
#include "Components/Common/Security/Identities.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/ScenarioEditor/Model/ScenarioServiceStore.h"
#include "Components/ScenarioEditor/Model/ScenarioStorage.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Loom/Loom.h"
#include "Components/Loom/Recurrence/ScheduleDescription.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/record.h"
#include "Components/MediaServer/msc/store.h"
#include "Components/Orb/Orb.h"
#include "Components/Ostrel/OstrelStore/OstrelStore.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Db/Db.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/ConfigLayout/LayoutWriter.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/ScopedEnv.h"
#include "Testing/ServerRun/ServerAdmin.h"
#include "Testing/ServerRun/ServerRun.h"
#include "Testing/SippRunner.h"
#include "Testing/TempDirectory.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;

Testing::TestNetwork network;

const fs::path kBin = KELVO_PROGRAM_FOLDER;

// The media service's SIP listeners and RTP port ranges as text, one line each in a fixed
// order: "udp|tcp <address>:<port>" and "rtp <address> <lower>-<upper>"; and its aliases.
struct MediaServiceTransport {
    std::vector<std::string> lines;
    std::vector<std::string> aliases;
};
MediaServiceTransport ReadMediaServiceTransport()
{
    namespace schema = msc::schema;
    const msc::reg_record root = msc::open_configuration_root();
    MediaServiceTransport read;
    const auto sip = msc::load<schema::sip_config_schema>(msc::node<schema::sip_tag>(root));
    for (const auto& [label, l] : sip.listeners)
        read.lines.push_back(std::string(l.protocol == msc::protocol_udp ? "udp " : "tcp ") +
                             Testing::TestNetwork::Text(in_addr{l.if_address}) + ":" + std::to_string(l.port));
    const auto rtp = msc::load<schema::rtp_config_schema>(msc::node<schema::rtp_tag>(root));
    for (const auto& [label, r] : rtp.rtp_port_ranges)
        read.lines.push_back("rtp " + Testing::TestNetwork::Text(in_addr{r.if_address}) + " " + std::to_string(r.lower) + "-" +
                             std::to_string(r.upper));
    for (const auto& [label, alias] : sip.aliases) read.aliases.push_back(alias);
    std::sort(read.lines.begin(), read.lines.end());
    std::sort(read.aliases.begin(), read.aliases.end());
    return read;
}

// What kelvo-setup gives a media service without a configuration on this program's network:
// on both of its interfaces a UDP and a TCP listener on the port and RTP ports 7000-8000.
std::vector<std::string> DefaultTransport(int port)
{
    std::vector<std::string> lines;
    for (const in_addr a : {Testing::TestNetwork::First(), Testing::TestNetwork::Second()}) {
        lines.push_back("udp " + Testing::TestNetwork::Text(a) + ":" + std::to_string(port));
        lines.push_back("tcp " + Testing::TestNetwork::Text(a) + ":" + std::to_string(port));
        lines.push_back("rtp " + Testing::TestNetwork::Text(a) + " 7000-8000");
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void SetConnectString(const std::string& connectString)
{
    ASSERT_TRUE(Testing::SetStoreConnectString(connectString)) << "naming the configuration store";
}

// The ordered stop on SIGTERM: exit status 0 of the starter and of the media service, no
// process of the server left, no sanitizer report.
void ExpectOrderedStop(Testing::ServerRun& server)
{
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Errors();
    // The media service the run started goes after the starter, by its own ordered stop.
    EXPECT_EQ(server.MediaServiceStatus(), 0) << server.MediaServiceErrors();
    EXPECT_EQ(server.MediaServiceErrors().find("Sanitizer"), std::string::npos) << server.MediaServiceErrors();
    EXPECT_TRUE(Testing::Eventually([&] { return Testing::ServerRun::ServerProcesses().empty(); }))
        << Testing::ServerRun::ServerProcessesText();
    EXPECT_EQ(server.Errors().find("Sanitizer"), std::string::npos) << server.Errors();
}

// kelvo-setup over the state root in place, then the server until it runs.
void SetUpAndStart(Testing::ServerRun& server)
{
    const Testing::ProgramRun setup = server.Setup();
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    ASSERT_TRUE(server.Start()) << server.Output() << server.Errors();
}

// The clients of the server in other processes, each the test program run anew rather than a
// copy forked while the server run's threads read the server's output; each exit code names
// the first step that failed.
// The manager holds the start-up object and the user locator's active object.
KELVO_CHILD_PART(StartUpObjectsClient)
{
    ComPtr<KELvo::IActiveObjectManager> manager;
    if (Platform::CoCreateInstance(KELvo::CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                   KELvo::IID_IActiveObjectManager, manager.PutVoid()) != Platform::S_OK)
        return 1;
    if (manager->_Ping() != Platform::S_OK) return 2;
    for (const char16_t* path : {u"Server\\Start", u"Server\\Start\\2", u"Server\\Start\\3"}) {
        ComPtr<Platform::IUnknown> held;
        if (manager->GetActiveObjectByPath(Bstr(path), Platform::VARIANT_FALSE, held.Put()) != Platform::S_OK ||
            !held)
            return 3;
    }
    return 0;
}

// The user locator's and the task scheduler's lookups and the task it adds.
KELVO_CHILD_PART(LocatorAndSchedulerClient)
{
    ComPtr<KELvo::ILocationManager> locator;
    if (Platform::CoCreateInstance(KELvo::CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL,
                                   KELvo::IID_ILocationManager, locator.PutVoid()) != Platform::S_OK)
        return 4;
    ComPtr<KELvo::ILmUsers> users;
    std::int32_t count = -1;
    // A fresh store's two users are the ones the set-up makes: the call centre's system user and
    // the external anonymous user, whom scenarios' lines belong to.
    if (locator->get_users(users.Put()) != Platform::S_OK || users->get_Count(&count) != Platform::S_OK ||
        count != 2)
        return 5;
    ComPtr<KELvo::ILmUserInfo> nobody;
    if (Platform::SUCCEEDED(locator->get_UserInfo(Bstr(u"S-1-5-21-0-0-0-4242"), nobody.Put()))) return 6;
    ComPtr<KELvo::IScheduledTasks> tasks;
    if (Platform::CoCreateInstance(KELvo::CLSID_TaskScheduler, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                   KELvo::IID_IScheduledTasks, tasks.PutVoid()) != Platform::S_OK)
        return 7;
    count = -1;
    if (tasks->get_Count(&count) != Platform::S_OK || count != 0) return 8;
    ComPtr<KELvo::IScheduleItem> added;
    if (tasks->Add(Bstr(u"KELvo.ORB:Services/Conference"), Bstr(u"Conference"), Bstr(u"weekly review"),
                   Platform::CurrentLocalDate() + 10, 0, KELvo::TSK_RECURRENCE_ONCE, KELvo::kFixedStartFlag, 0,
                   Bstr(), added.Put()) != Platform::S_OK)
        return 9;
    // The list as a script's For Each walks it: asked for two, it gives the one task.
    ComPtr<Platform::IUnknown> made;
    ComPtr<Platform::IEnumVARIANT> items;
    if (tasks->_NewEnum(made.Put()) != Platform::S_OK || !made ||
        made->QueryInterface(Platform::IID_IEnumVARIANT, items.PutVoid()) != Platform::S_OK)
        return 10;
    Platform::Variant got[2];
    Platform::ULONG fetched = 0;
    if (items->Next(2, got, &fetched) != Platform::S_FALSE || fetched != 1) return 11;
    ComPtr<KELvo::IScheduleItem> listed;
    Bstr parameters;
    if (got[0].Type() != Platform::VT_DISPATCH || !got[0].Dispatch() ||
        got[0].Dispatch()->QueryInterface(KELvo::IID_IScheduleItem, listed.PutVoid()) != Platform::S_OK ||
        listed->get_Parameters(&parameters) != Platform::S_OK || parameters.Utf8() != "weekly review")
        return 12;
    return 0;
}

// The manager holds the PBX, the handler and the logger.
KELVO_CHILD_PART(PbxAndHandlerClient)
{
    ComPtr<KELvo::IActiveObjectManager> manager;
    if (Platform::CoCreateInstance(KELvo::CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                   KELvo::IID_IActiveObjectManager, manager.PutVoid()) != Platform::S_OK)
        return 1;
    int step = 2;
    for (const char16_t* path : {u"Switchboard", u"StartUp\\CallEventHub_LineBridge", u"Server\\Start\\3"}) {
        ComPtr<Platform::IUnknown> held;
        if (manager->GetActiveObjectByPath(Bstr(path), Platform::VARIANT_FALSE, held.Put()) != Platform::S_OK ||
            !held)
            return step;
        ++step;
    }
    return 0;
}

// The start-up acceptance run over the state root in place (its store already named when
// `connectString` is given).
void RunServerOnce(const std::optional<std::string>& connectString)
{
    if (connectString) { ASSERT_NO_FATAL_FAILURE(SetConnectString(*connectString)); }
    Testing::ServerRun server(kBin);
    const Testing::ProgramRun setup = server.Setup();
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    ASSERT_TRUE(server.Start()) << server.Output() << server.Errors();

    // Every item of the default start-up tree, as the starter reported it.
    const std::string report = server.Output();
    for (const char* line : {"started     Server\\Start  (KELvo.ORB.Value.Array.1)",
                             "value       Server\\Start\\0  (KELvo.ORB.Value.String.1)",
                             "value       Server\\Start\\1  (KELvo.ORB.Value.Number.1)",
                             "started     Server\\Start\\2  (KELvo.Locus.Manager.AO.1)",
                             "started     Server\\Start\\3  (KELvo.Logging.CallLedger.1)",
                             // The alert service's active object writes no register flags:
                             // the tree holds it as a value of its collection.
                             "value       Server\\Start\\4  (KELvo.ACD.Statistics.AlarmDeskAO.1)",
                             "started     Server\\Start\\5  (KELvo.Switchboard.VirtualPBX)",
                             "started     Server\\Start\\6  (KELvo.Switchboard.CallEventHub.2)"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(report.find("not loaded"), std::string::npos) << report;

    // From another process (a child of this one, whose references go with it): the manager
    // answers and holds the start-up object and the user locator's active object. The
    // child's exit code names the first step that failed.
    Testing::ChildProcess client("StartUpObjectsClient", {});
    EXPECT_EQ(client.Join(), 0);

    // The ordered stop: exit status 0, the manager's process gone, the stop events written.
    ExpectOrderedStop(server);
    const std::string events = ReadFile(Platform::EventLog::EventLogPath());
    for (const char* text : {"Active Object Manager has started in", "Kelvo Call Center Server has started in",
                             "Active Object Manager has stopped.", "Kelvo Call Center Server has been stopped."})
        EXPECT_NE(events.find(text), std::string::npos) << text << "\n" << events;
    EXPECT_LT(events.find("Kelvo Call Center Server has started in"), events.find("Active Object Manager has stopped."));
}

class ServerStartUpTest : public Testing::TempStateRootTest {};

// The user locator's lookups from another process, through its class-object proxy there,
// and the task scheduler's task list from its own process, which the first client starts:
// a fresh store knows two users (the set-up's system user and external anonymous user) and no
// tasks; a task the client adds is then walked through the list's enumerator, whose items are
// the scheduler's. Once that client has ended, the ordered stop leaves no process behind:
// neither the manager's, which built the locator for it, nor the scheduler's.
TEST_F(ServerStartUpTest, LocatorAndSchedulerAnswerFromAnotherProcess)
{
    Testing::ServerRun server(kBin);
    ASSERT_NO_FATAL_FAILURE(SetUpAndStart(server));
    Testing::ChildProcess client("LocatorAndSchedulerClient", {});
    EXPECT_EQ(client.Join(), 0);
    ExpectOrderedStop(server);
}

// A second set-up of the same root while its server runs (a second run command) refuses with
// a clear message and leaves the server running: its manager still answers, and it stops in
// order when it is told.
TEST_F(ServerStartUpTest, ASetUpWhileTheServerRunsRefusesAndLeavesItRunning)
{
    Testing::ServerRun server(kBin);
    ASSERT_NO_FATAL_FAILURE(SetUpAndStart(server));
    const Testing::ProgramRun again = server.Setup();
    EXPECT_NE(again.exitCode, 0);
    EXPECT_NE(again.err.find("the server runs; stop it before installing it again"), std::string::npos) << again.err;
    Testing::ChildProcess client("StartUpObjectsClient", {});
    EXPECT_EQ(client.Join(), 0) << server.Errors();
    ExpectOrderedStop(server);
}

TEST_F(ServerStartUpTest, StartsAnswersAndStopsInOrderOnSqlite) { RunServerOnce(std::nullopt); }

TEST_F(ServerStartUpTest, StartsAnswersAndStopsInOrderOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    RunServerOnce(database.ConnectionString());
}

// The virtual PBX and the base configuration's telephony event handler, in the default
// start-up tree after the call logger, run from the start on SQLite: the resource manager
// loads the media-server provider (the media service of the run is there), the PBX loads with
// its eight special lines, and the handler opens the PBX's lines over the line bridge and
// hands its calls to the start-up tree's logger, which it names as its "Logger". From another
// process the manager holds all three; nothing fails to load.
TEST_F(ServerStartUpTest, TheVirtualPbxAndItsTelephonyHandlerRunFromTheStart)
{
    Testing::ServerRun server(kBin);
    ASSERT_NO_FATAL_FAILURE(SetUpAndStart(server));
    Testing::ChildProcess client("PbxAndHandlerClient", {});
    EXPECT_EQ(client.Join(), 0);
    ExpectOrderedStop(server);
    // By source and identifier: the provider loaded under its name, the PBX's start, the
    // handler's load; neither the handler's "no address of its provider" (0x80040201) nor its
    // failed load (0xC004020E), nor a failed load of any active object (0x80040208).
    const std::string events = ReadFile(Platform::EventLog::EventLogPath());
    std::vector<std::string> seen;
    std::istringstream lines(events);
    for (std::string line; std::getline(lines, line);) {
        for (const char* failure : {"\"id\":\"0x80040201\"", "\"id\":\"0xC004020E\"", "\"id\":\"0x80040208\""})
            EXPECT_EQ(line.find(failure), std::string::npos) << line;
        if (line.find("\"source\":\"Kelvo Switchboard Resource Manager\"") != std::string::npos &&
            line.find("\"id\":\"0x40000001\"") != std::string::npos &&
            line.find("\"inserts\":[\"MediaServerProvider\"]") != std::string::npos)
            seen.push_back("provider");
        if (line.find("\"source\":\"Kelvo Virtual PBX\"") != std::string::npos &&
            line.find("\"id\":\"0x00000000\"") != std::string::npos)
            seen.push_back("pbx");
        if (line.find("\"source\":\"Kelvo TAPI Event Handler\"") != std::string::npos &&
            line.find("\"id\":\"0x4004020A\"") != std::string::npos)
            seen.push_back("handler");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"provider", "pbx", "handler"})) << events;
}

// The manager's process once the server has stopped in order, with the PBX, the line bridge
// and the telephony handler loaded in it: it ends by itself with status 0, soon after the
// starter, neither by a signal from a call into a module that went nor by a sanitizer's
// report. The manager is started by the starter and left to no parent; this process takes it
// (and the other local servers) as their reaper to read its status.
TEST_F(ServerStartUpTest, TheManagersProcessEndsWithStatusZeroAfterTheOrderedStop)
{
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Testing::ServerRun server(kBin);
    const Testing::ProgramRun setup = server.Setup();
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    ASSERT_TRUE(server.Start()) << server.Output() << server.Errors();
    Testing::ChildProcess client("PbxAndHandlerClient", {});
    EXPECT_EQ(client.Join(), 0);
    const std::vector<pid_t> managers = Testing::ServerRun::ServerProcessesOf("ORB");
    ASSERT_EQ(managers.size(), 1u) << Testing::ServerRun::ServerProcessesText();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Errors();
    const auto starterEnded = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_TRUE(Testing::Eventually([&] { return ::waitpid(managers[0], &status, WNOHANG) == managers[0]; },
                                    std::chrono::seconds(30)))
        << Testing::ServerRun::ServerProcessesText();
    // Nothing lingers on a delay after the stop (the telephony object's shutdown waited 5 s
    // after its last use): the bound is generous for a loaded machine.
    const auto exitTook = std::chrono::steady_clock::now() - starterEnded;
    EXPECT_LT(exitTook, std::chrono::seconds(3))
        << std::chrono::duration_cast<std::chrono::milliseconds>(exitTook).count() << " ms";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "status " + std::to_string(status))
        << "\n" << server.Errors();
    EXPECT_EQ(server.Errors().find("Sanitizer"), std::string::npos) << server.Errors();
    // Nothing the stop ends is loaded anew and fails: no "the distributor's configuration
    // cannot be loaded" (0xC005090B).
    std::istringstream lines(ReadFile(Platform::EventLog::EventLogPath()));
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.find("\"id\":\"0xC005090B\""), std::string::npos) << line;
    // The other local servers this process took are reaped with it.
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
}

// The PBX's side of two SIP phones, made from another process through the configuration
// toolkit as an administrator makes lines, before the server starts: each phone is reached
// over a trunk line of its own on the media-server provider, and the caller's trunk line
// hands its incoming calls to the callee's number, a prefix group of the root address
// translator that routes to the callee's trunk. Each line's pool is a SIP trunk pool of the provider, one channel
// of the media service's calls. The child's exit code names the step that failed.
int StoreTwoPhoneTrunks()
{
    Testing::ToolkitLines toolkit;
    if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
    const ComPtr<KELvo::ICtkConnection>& connection = toolkit.connection;
    const ComPtr<KELvo::ICtkSwitchboardLines>& lines = toolkit.lines;
    const ComPtr<KELvo::ICtkSwitchboardAddressTranslator2>& translator = toolkit.translator;
    // pool, where its incoming calls go
    struct Trunk {
        const char16_t* pool;
        const char16_t* attendant;
    };
    for (const Trunk& t : {Trunk{u"Sip7002", u"7002"}, Trunk{u"Sip7001", u"7002"}}) {
        ComPtr<KELvo::ICtkSwitchboardExternalLine> line;
        if (lines->CreateExternalLine(1, Bstr(t.pool), Bstr(u""), line.Put()) != Platform::S_OK || !line ||
            line->put_AttendantAddress(Bstr(t.attendant)) != Platform::S_OK)
            return 3;
        // The callee's number goes out over the callee's trunk.
        if (std::u16string_view(t.pool) == u"Sip7002") {
            const ComPtr<KELvo::ICtkSwitchboardAddressTranslator2> number =
                Testing::RouteNumberToLine(toolkit, "7002", line.Get());
            if (!number || number->put_SecurityDescriptor(Bstr(u"")) != Platform::S_OK) return 4;
        }
    }
    // Trunk lines have no owner, so the calls they place are checked against no account:
    // the root translator takes calls from anyone (no security descriptor).
    if (translator->put_SecurityDescriptor(Bstr(u"")) != Platform::S_OK) return 5;
    if (connection->CommitTransaction() != Platform::S_OK) return 6;
    return 0;
}

// The conversations of the server's call log (in the configuration store's database, the
// connection string given): "<line 1>><line 2> t<type> <connected or never> d<code>", oldest
// first.
std::vector<std::string> CallLogRows(const std::string& connectString)
{
    std::vector<std::string> rows;
    Platform::Db::Connection db(connectString);
    for (const auto& r : db.Query("SELECT l1.LineID, l2.LineID, c.ConvType, c.BothConnectedTime, c.DisconnectionCode "
                                  "FROM Tally2_Conversation c JOIN Tally2_Line l1 ON l1.DictKey = c.LineKey1 "
                                  "JOIN Tally2_Line l2 ON l2.DictKey = c.LineKey2 ORDER BY c.DictKey"))
        rows.push_back(r[0].AsText() + ">" + r[1].AsText() + " t" + std::to_string(r[2].AsInt64()) +
                       (r[3].IsNull() ? " never" : " connected") + " d" + std::to_string(r[4].AsInt64()));
    return rows;
}

// A call through the server of the run command: kelvo-setup gives the media service its
// default SIP listeners and RTP ports; the media service's phones of 7001 and 7002 (their
// accounts added to its dial plan as its console adds them) and the PBX's trunk lines of the
// two phones, then the server; sipp registers each phone with the server on port 5060 with
// Digest (7002's contact its answering sipp), and 7001 calls 7002 (its INVITE challenged too): the call reaches the PBX over 7001's
// trunk, goes out over 7002's trunk to the registered phone, which answers; two seconds
// later 7001 hangs up. The system call logger writes the conversation to the call log,
// which is read from this process.
// The store (and so the call log) is the SQLite file kelvo-setup names, or the database of the
// connection string given.
void PhoneCallThroughTheServer(const std::optional<std::string>& connectString)
{
    ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
    if (connectString) { ASSERT_NO_FATAL_FAILURE(SetConnectString(*connectString)); }
    const std::string callLog =
        connectString.value_or("sqlite:" + (Platform::StateDir() / "config.db").string());
    Testing::ServerRun server(kBin);
    const Testing::ProgramRun setup = server.Setup();
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    // The media service's default listeners (port 5060) and RTP ports, where the phones reach it.
    EXPECT_EQ(ReadMediaServiceTransport().lines, DefaultTransport(5060));
    for (const char* number : {"7001", "7002"}) Testing::AddMediaServicePhone(number, "secret");
    Testing::ChildProcess admin([](int) { return StoreTwoPhoneTrunks(); });
    ASSERT_EQ(admin.Join(), 0);
    ASSERT_TRUE(server.Start()) << server.Output() << server.Errors() << server.MediaServiceErrors()
                                << ReadFile(Platform::EventLog::EventLogPath());
    EXPECT_EQ(server.Output().find("not loaded"), std::string::npos) << server.Output();

    const std::string service = Testing::TestNetwork::Text(Testing::TestNetwork::First()) + ":5060";
    const std::string phones = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
    const auto phone = [&](const char* scenario, std::vector<std::string> options) {
        Testing::SippScenario s{.scenario = std::filesystem::path(SERVER_SIPP_DIR) / scenario,
                                .localPort = Testing::FreeLoopbackPort()};
        s.options = {service, "-i", phones};
        s.options.insert(s.options.end(), options.begin(), options.end());
        s.timeout = std::chrono::seconds(60);
        return s;
    };
    const std::uint16_t answerPort = Testing::FreeLoopbackPort();
    Testing::SippScenario answering{.scenario = std::filesystem::path(SIPP_SCENARIO_DIR) / "invite_answer_server.xml",
                                    .localPort = answerPort};
    answering.options = {"-i", phones};
    answering.timeout = std::chrono::seconds(60);
    Testing::SippRun callee(answering);
    const std::uint16_t callerPort = Testing::FreeLoopbackPort();
    const std::pair<const char*, std::uint16_t> registrations[] = {{"7002", answerPort}, {"7001", callerPort}};
    for (const auto& [number, contact] : registrations) {
        Testing::SippRun registration(phone("phone_register_client.xml",
                                            {"-au", number, "-ap", "secret", "-key", "number", number, "-key",
                                             "contact_port", std::to_string(contact)}));
        ASSERT_EQ(registration.Wait(), 0) << registration.Report();
    }
    // The credentials are computed for the Request-URI the INVITE goes to.
    Testing::SippScenario calling = phone("phone_call_client.xml", {"-au", "7001", "-ap", "secret", "-auth_uri",
                                                                    "7002@" + service, "-key", "number", "7001",
                                                                    "-key", "called", "7002"});
    calling.localPort = callerPort;
    Testing::SippRun caller(calling);
    EXPECT_EQ(caller.Wait(), 0) << caller.Report() << server.MediaServiceErrors()
                                << ReadFile(Platform::EventLog::EventLogPath());
    EXPECT_EQ(callee.Wait(), 0) << callee.Report();
    // 7001's trunk (the toolkit's second external line) to 7002's (its first): a call between
    // two lines of the PBX, both connected, ended normally.
    EXPECT_TRUE(Testing::Eventually([&] { return !CallLogRows(callLog).empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(CallLogRows(callLog), (std::vector<std::string>{"External1>External0 t2 connected d256"}));
    ExpectOrderedStop(server);
}

TEST_F(ServerStartUpTest, APhonesCallToAnotherPhoneIsWrittenToTheCallLogOnSqlite)
{
    PhoneCallThroughTheServer(std::nullopt);
}

TEST_F(ServerStartUpTest, APhonesCallToAnotherPhoneIsWrittenToTheCallLogOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    PhoneCallThroughTheServer(database.ConnectionString());
}

// The process of the server running the program of that name; -1 when there is none.
pid_t ServerProcessOf(const std::string& program)
{
    const std::vector<pid_t> found = Testing::ServerRun::ServerProcessesOf(program);
    return found.empty() ? -1 : found.front();
}

// The run command's script over the test's state root, its output (both streams) to the file;
// the script's process, or -1.
pid_t StartRunCommand(const fs::path& output)
{
    const char* source = std::getenv("KELVO_SOURCE_DIR");
    if (source == nullptr)
        return -1;
    const std::string script = (fs::path(source) / "cmake" / "run-server.sh").string();
    const std::string program = kBin.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(script.c_str()), const_cast<char*>(program.c_str()), nullptr};
    pid_t run = -1;
    if (posix_spawn(&run, script.c_str(), &actions, nullptr, argv, environ) != 0)
        run = -1;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// The events of the run's word on its programs whose inserts begin with the program's name
// (and process, when one is given): "ended" ones, else "restarted" ones; their texts.
std::vector<std::string> RunEvents(bool ended, const std::string& program, pid_t process = -1)
{
    std::vector<std::string> out;
    std::istringstream lines(ReadFile(Platform::EventLog::EventLogPath()));
    const std::string id = ended ? "\"id\":\"0xC0040008\",\"type\":\"error\"" : "\"id\":\"0x40040003\",\"type\":\"information\"";
    std::string inserts = "\"inserts\":[\"" + program + "\"";
    if (process > 0) inserts += ",\"" + std::to_string(process) + "\"";
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"source\":\"Kelvo Call Center Server\"") != std::string::npos && line.find(id) != std::string::npos &&
            line.find(inserts) != std::string::npos)
            out.push_back(line.substr(line.find("\"text\":")));
    return out;
}

// The run command's script over a state root kelvo-setup readied: the media service killed
// is started again and the server with it, the manager killed ends the starter, which is
// started again; each time the server runs anew, and the event log says what ended and what
// was started again. A SIGINT sent to the script alone (not to
// its process group, as Ctrl-C would) then stops the run in order (status 0) and leaves no
// process of the server.
TEST_F(ServerStartUpTest, TheRunCommandStartsAFailedMediaServiceOrStarterAgain)
{
    Testing::ServerRun setup(kBin);
    ASSERT_EQ(setup.Setup().exitCode, 0);
    const fs::path output = Platform::StateRoot() / "run.out";
    const pid_t run = StartRunCommand(output);
    ASSERT_GT(run, 0);
    const auto runs = [&] {
        const std::string text = ReadFile(output);
        int n = 0;
        for (std::size_t at = text.find("the server runs"); at != std::string::npos; at = text.find("the server runs", at + 1))
            ++n;
        return n;
    };
    // Under the sanitizers a start of the whole tree takes a while.
    constexpr std::chrono::seconds kPatience{120};
    ASSERT_TRUE(Testing::Eventually([&] { return runs() == 1; }, kPatience)) << ReadFile(output);

    const pid_t mediaService = ServerProcessOf("Voxcore");
    ASSERT_GT(mediaService, 0) << Testing::ServerRun::ServerProcessesText();
    ASSERT_EQ(::kill(mediaService, SIGKILL), 0);
    EXPECT_TRUE(Testing::Eventually([&] { return runs() == 2; }, kPatience)) << ReadFile(output);
    const pid_t next = ServerProcessOf("Voxcore");
    EXPECT_TRUE(next > 0 && next != mediaService) << Testing::ServerRun::ServerProcessesText();
    EXPECT_EQ(RunEvents(true, "Voxcore", mediaService),
              std::vector<std::string>{"\"text\":\"The server's program Voxcore (process " + std::to_string(mediaService) +
                                       ") ended unexpectedly with status 137.\"}"})
        << ReadFile(Platform::EventLog::EventLogPath());
    EXPECT_EQ(RunEvents(false, "Voxcore", next).size(), 1u) << ReadFile(Platform::EventLog::EventLogPath());
    EXPECT_EQ(RunEvents(false, "ORBStarterService").size(), 1u) << "the server started again after the new service";

    const pid_t manager = ServerProcessOf("ORB");
    ASSERT_GT(manager, 0) << Testing::ServerRun::ServerProcessesText();
    ASSERT_EQ(::kill(manager, SIGKILL), 0);
    EXPECT_TRUE(Testing::Eventually([&] { return runs() == 3; }, kPatience)) << ReadFile(output);
    EXPECT_EQ(ServerProcessOf("Voxcore"), next) << "the media service runs on through the manager's restart";
    // The starter says the manager ended; the run, that the starter ended for it and was
    // started again.
    const std::string events = ReadFile(Platform::EventLog::EventLogPath());
    EXPECT_NE(events.find("\"id\":\"0xC0040003\""), std::string::npos) << events;
    EXPECT_EQ(RunEvents(true, "ORBStarterService").size(), 1u) << events;
    EXPECT_EQ(RunEvents(false, "ORBStarterService").size(), 2u) << events;

    ASSERT_EQ(::kill(run, SIGINT), 0);
    int status = -1;
    ASSERT_TRUE(Testing::Eventually([&] { return ::waitpid(run, &status, WNOHANG) == run; }, kPatience))
        << ReadFile(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFile(output);
    EXPECT_TRUE(Testing::Eventually([] { return Testing::ServerRun::ServerProcesses().empty(); }))
        << Testing::ServerRun::ServerProcessesText();
}

// Whether a TCP connection to the port of the test network's first address is taken.
bool TcpPortAnswers(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = Testing::TestNetwork::First();
    to.sin_port = htons(port);
    const bool taken = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return taken;
}

// The run command on a root kelvo-setup readied brings up the alert service's active object
// with the start-up tree, and with it the call distributor's client-access channel (TCP
// 12331) and facade engine (TCP 12330), which desktop clients sign on to; the stop ends them
// with the server.
TEST_F(ServerStartUpTest, TheRunCommandStartsTheClientAccessChannelWithTheServer)
{
    Testing::ServerRun setup(kBin);
    ASSERT_EQ(setup.Setup().exitCode, 0);
    const fs::path output = Platform::StateRoot() / "run.out";
    const pid_t run = StartRunCommand(output);
    ASSERT_GT(run, 0);
    constexpr std::chrono::seconds kPatience{120};
    ASSERT_TRUE(Testing::Eventually([&] { return ReadFile(output).find("the server runs") != std::string::npos; },
                                    kPatience))
        << ReadFile(output);
    EXPECT_TRUE(Testing::Eventually([] { return TcpPortAnswers(12331) && TcpPortAnswers(12330); }))
        << ReadFile(Platform::EventLog::EventLogPath()) << Testing::ServerRun::ServerProcessesText();

    ASSERT_EQ(::kill(run, SIGINT), 0);
    int status = -1;
    ASSERT_TRUE(Testing::Eventually([&] { return ::waitpid(run, &status, WNOHANG) == run; }, kPatience))
        << ReadFile(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFile(output);
    EXPECT_TRUE(Testing::Eventually([] { return Testing::ServerRun::ServerProcesses().empty(); }))
        << Testing::ServerRun::ServerProcessesText();
    EXPECT_FALSE(TcpPortAnswers(12331));
}

// One read request to the TFTP port of the test network's first address, and the first
// datagram that answers it (empty when none comes).
std::string TftpAnswer(const std::string& file, const std::string& mode)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = Testing::TestNetwork::First();
    to.sin_port = htons(69);
    std::string request("\0\1", 2);
    request += file + '\0' + mode + '\0';
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::string answer;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) == 1) {
        char buffer[600];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            answer.assign(buffer, std::size_t(n));
    }
    ::close(fd);
    return answer;
}

// The run command starts the TFTP provisioning service beside the server on a root that
// kelvo-setup readied (StartTFTP 1, the language of the phone models' description) without an
// installation folder: it serves a plain file of the root's provisioning folder on UDP port
// 69, refuses another mode than netascii and octet with error 4, and ends with the run. When
// the port cannot be had the run says so in one line and the server runs without it.
TEST_F(ServerStartUpTest, TheRunCommandStartsTheTftpProvisioningServiceBesideTheServer)
{
    for (const bool portTaken : {false, true}) {
        SCOPED_TRACE(portTaken ? "port 69 taken" : "port 69 free");
        Testing::TempStateRoot root;
        Testing::ServerRun setup(kBin);
        ASSERT_EQ(setup.Setup().exitCode, 0);
        const fs::path files = Platform::StateDir() / "provisioning" / "files";
        fs::create_directories(files);
        std::ofstream(files / "hello.cfg") << "line=1\n";
        const int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (portTaken) {
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(69);
            ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        }
        const fs::path output = Platform::StateRoot() / "run.out";
        const pid_t run = StartRunCommand(output);
        ASSERT_GT(run, 0);
        constexpr std::chrono::seconds kPatience{120};
        ASSERT_TRUE(Testing::Eventually([&] { return ReadFile(output).find("the server runs") != std::string::npos; },
                                        kPatience))
            << ReadFile(output);
        const std::string said = ReadFile(output);
        if (portTaken) {
            EXPECT_NE(said.find("run-server: the TFTP provisioning service (PhoneFeeder) did not start, so phones are "
                                "not provisioned (UDP port 69 must be free"),
                      std::string::npos)
                << said;
            EXPECT_EQ(ServerProcessOf("PhoneFeeder"), -1) << Testing::ServerRun::ServerProcessesText();
        } else {
            EXPECT_NE(said.find("TFTP provisioning service (PhoneFeeder) runs"), std::string::npos) << said;
            EXPECT_EQ(TftpAnswer("hello.cfg", "octet"), std::string("\0\3\0\1line=1\n", 11));
            const std::string mail = TftpAnswer("hello.cfg", "mail");
            EXPECT_EQ(mail.substr(0, 4), std::string("\0\5\0\4", 4)) << mail;

            // Killed, it is started again, serves again, and the event log says both.
            const pid_t feeder = ServerProcessOf("PhoneFeeder");
            ASSERT_GT(feeder, 0) << Testing::ServerRun::ServerProcessesText();
            ASSERT_EQ(::kill(feeder, SIGKILL), 0);
            pid_t again = -1;
            EXPECT_TRUE(Testing::Eventually([&] {
                again = ServerProcessOf("PhoneFeeder");
                return again > 0 && again != feeder && !RunEvents(false, "PhoneFeeder", again).empty();
            }, kPatience)) << ReadFile(output) << Testing::ServerRun::ServerProcessesText();
            EXPECT_EQ(RunEvents(true, "PhoneFeeder", feeder).size(), 1u) << ReadFile(Platform::EventLog::EventLogPath());
            EXPECT_EQ(TftpAnswer("hello.cfg", "octet"), std::string("\0\3\0\1line=1\n", 11));
        }
        ::close(blocker);

        ASSERT_EQ(::kill(run, SIGINT), 0);
        int status = -1;
        ASSERT_TRUE(Testing::Eventually([&] { return ::waitpid(run, &status, WNOHANG) == run; }, kPatience))
            << ReadFile(output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFile(output);
        EXPECT_TRUE(Testing::Eventually([] { return Testing::ServerRun::ServerProcesses().empty(); }))
            << Testing::ServerRun::ServerProcessesText();
    }
}

class SetupToolTest : public Testing::TempStateRootTest {};

// The media service's SIP port is the set-up's --sip-port when it makes the service's
// configuration (5060 without it), every interface that is up given its listeners, RTP
// ranges and address alias; a configuration that exists is the administrator's and a later
// set-up with another port keeps it as it is. A port that is none is refused before anything
// is set up.
TEST_F(SetupToolTest, TheMediaServicesDefaultListenersTakeTheGivenPortOnce)
{
    Testing::ServerRun server(kBin);
    for (const char* bad : {"0", "65536", "50x", ""}) {
        const auto refused = server.Setup({"--sip-port", bad});
        EXPECT_EQ(refused.exitCode, 2) << bad << refused.err;
        EXPECT_NE(refused.err.find("is no port"), std::string::npos) << refused.err;
    }
    EXPECT_FALSE(fs::exists(Platform::StateDir() / "config.db"));
    const auto first = server.Setup({"--sip-port", "5080"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const MediaServiceTransport made = ReadMediaServiceTransport();
    EXPECT_EQ(made.lines, DefaultTransport(5080));
    for (const in_addr a : {Testing::TestNetwork::First(), Testing::TestNetwork::Second()})
        EXPECT_NE(std::find(made.aliases.begin(), made.aliases.end(), Testing::TestNetwork::Text(a)), made.aliases.end()) << Testing::TestNetwork::Text(a);
    const auto second = server.Setup({"--sip-port", "5090"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(ReadMediaServiceTransport().lines, made.lines);
    EXPECT_EQ(ReadMediaServiceTransport().aliases, made.aliases);
}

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
          {"Kelvo Journal", "libJournal.so"},
          {"Kelvo System Call Logger", "libCallLedger.so"},
          {"Kelvo Speech Engine", "libSpeechEngine.so"},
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

    // The call distributor's database: a SQLite file of its own under the state root.
    Reg::Key acd;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Open("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ACD", acd, Reg::KEY_READ),
              0);
    std::string acdConnectString;
    EXPECT_EQ(acd.QueryString("ConnectString", acdConnectString), 0);
    EXPECT_EQ(acdConnectString.rfind("sqlite:", 0), 0u) << acdConnectString;
    EXPECT_EQ(fs::path(acdConnectString.substr(7)).filename(), "acd.db") << acdConnectString;

    const std::string settings = MachineSettings();
    const std::string store = StoredObjects();
    const auto second = server.Setup();
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("kept from an earlier run"), std::string::npos) << second.out;
    EXPECT_EQ(MachineSettings(), settings);
    EXPECT_EQ(StoredObjects(), store);
}

// The configuration toolkit over the store kelvo-setup made, from another process: the
// resource manager's one provider is the media-server provider, which carries what the
// toolkit needs of a provider, so a pool the toolkit adds for a line lands in the provider's
// own Pools, where the provider reads them; a trunk pool is one the provider can load.
TEST_F(SetupToolTest, TheToolkitMakesItsPoolsOnTheMediaServerProvider)
{
    const auto run = Testing::ServerRun(kBin).Setup();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Testing::ChildProcess client([](int) {
        ComPtr<KELvo::ISettingsKit> kit;
        if (Platform::CoCreateInstance(KELvo::CLSID_SettingsKit, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                       KELvo::IID_ISettingsKit, kit.PutVoid()) != Platform::S_OK)
            return 1;
        ComPtr<KELvo::ICtkConnection> connection;
        ComPtr<KELvo::ICtkSwitchboard> switchboard;
        ComPtr<KELvo::ICtkSwitchboardResourceManager> manager;
        ComPtr<KELvo::ICtkSwitchboardResourceProviders> providers;
        if (kit->get_Connection(KELvo::CM_MODE_READWRITE, nullptr, connection.Put()) != Platform::S_OK ||
            connection->get_Switchboard(switchboard.Put()) != Platform::S_OK ||
            switchboard->get_ResourceManager(manager.Put()) != Platform::S_OK ||
            manager->get_ResourceProviders(providers.Put()) != Platform::S_OK)
            return 2;
        std::int32_t count = 0;
        ComPtr<KELvo::ICtkSwitchboardResourceProvider> provider;
        if (providers->get_Count(&count) != Platform::S_OK || count != 1 ||
            providers->get_Item(Platform::Variant(std::int32_t{0}), provider.Put()) != Platform::S_OK || !provider)
            return 3;
        ComPtr<Platform::IUnknown> stored;
        ComPtr<KELvo::IConfigObject> object;
        Platform::Variant progId;
        if (provider->get_ConfigObject(stored.Put()) != Platform::S_OK || !stored ||
            stored->QueryInterface(KELvo::IID_IConfigObject, object.PutVoid()) != Platform::S_OK ||
            object->get_Property(Bstr(u"__ProgID"), &progId) != Platform::S_OK || progId.Type() != Platform::VT_BSTR ||
            progId.Str().Utf8() != "KELvo.Switchboard.Provider.MediaServer.1")
            return 4;
        ComPtr<KELvo::ICtkSwitchboardProviderPool> pool;
        if (provider->AddPool(1, Bstr(u"Desks"), pool.Put()) != Platform::S_OK || !pool) return 5;
        ComPtr<KELvo::ICtkSwitchboardProviderPools> pools;
        if (provider->get_Pools(-1, pools.Put()) != Platform::S_OK || pools->get_Count(&count) != Platform::S_OK ||
            count != 1)
            return 6;
        // A trunk pool (type 1) is one of the provider's SIP trunk pools, with the provider as
        // its own; the template's other values came with it.
        ComPtr<Platform::IUnknown> poolStored;
        ComPtr<KELvo::IConfigObject> poolObject;
        Platform::Variant poolClass, poolProvider, rings;
        Bstr providerId, poolProviderId;
        if (pool->get_ConfigObject(poolStored.Put()) != Platform::S_OK || !poolStored ||
            poolStored->QueryInterface(KELvo::IID_IConfigObject, poolObject.PutVoid()) != Platform::S_OK ||
            poolObject->get_Property(Bstr(u"__ProgID"), &poolClass) != Platform::S_OK ||
            poolClass.Type() != Platform::VT_BSTR ||
            poolClass.Str().Utf8() != "KELvo.Switchboard.Provider.MediaServer.Pool.SIP.1")
            return 7;
        ComPtr<KELvo::IConfigObject> owner;
        if (poolObject->get_Property(Bstr(u"Provider"), &poolProvider) != Platform::S_OK || !poolProvider.Dispatch() ||
            poolProvider.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, owner.PutVoid()) != Platform::S_OK ||
            owner->get_ID(&poolProviderId) != Platform::S_OK || object->get_ID(&providerId) != Platform::S_OK ||
            poolProviderId != providerId)
            return 8;
        if (poolObject->get_Property(Bstr(u"NumberOfRingsBeforeAnswer"), &rings) != Platform::S_OK ||
            rings.Type() != Platform::VT_I4 || rings.I4() != 1)
            return 9;
        return 0;
    });
    EXPECT_EQ(client.Join(), 0);
}

// In a child process: 0 when each object of the engine's layout file is in the store once, as
// the file gives it.
int EngineObjectsAreStoredOnce()
{
    ComPtr<KELvo::IConfiguration> provider;
    ComPtr<KELvo::IConfigConnection> connection;
    if (Platform::CoCreateInstance(KELvo::CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, KELvo::IID_IConfiguration,
                                   provider.PutVoid()) != Platform::S_OK ||
        provider->get_Connection(KELvo::CFG_MODE_READONLY, Bstr(u"SetupToolTest"), connection.Put()) != Platform::S_OK)
        return 1;
    const auto stored = nlohmann::json::parse(Testing::ConfigLayout::WriteLayout(connection.Get()));
    const auto declared = nlohmann::json::parse(Testing::ConfigLayout::ReadLayoutFile(KELVO_SCENARIO_ENGINE));
    // The engine block, its meta information, the empty list and the blocks of the action
    // types: eight of FlowStep's, thirteen of FlowStepQueue's, three of FlowStep2's, and the
    // VoiceXML and script actions'.
    if (!declared["root"]["properties"].empty() || declared["detached"].size() != 29) return 2;
    // Every object of the layout that carries a fixed identity, wherever it is written.
    std::vector<nlohmann::json> fixed;
    const auto collect = [&](const auto& self, const nlohmann::json& node) -> void {
        if (node.is_object() && node.contains("id") && node.contains("properties")) fixed.push_back(node);
        if (node.is_structured())
            for (const auto& child : node) self(self, child);
    };
    collect(collect, stored);
    // The group hunter's block is given the PBX's root translator, and the mark-for-record
    // block the supervision event manager, by the set-up, beside what the file gives them
    // (their own cases show that).
    for (auto& object : fixed) {
        std::string id = object["id"].get<std::string>();
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
        if (id == "{74D393CD-769D-418E-A7FE-BE78EAABCA9E}") object["properties"].erase("AddressTranslator");
        if (id == "{C597D780-CA73-4FFE-889B-9B1A980D023B}") object["properties"].erase("OstrelWatch");
    }
    for (const auto& object : declared["detached"]) {
        const auto found = std::count(fixed.begin(), fixed.end(), object);
        if (found != 1) {
            std::fprintf(stderr, "%s found %d times in\n%s\n", object["id"].dump().c_str(), static_cast<int>(found),
                         stored.dump(2).c_str());
            return 3;
        }
    }
    return 0;
}

// The auto-attendant engine's objects (with the blocks of the action types) as the set-up
// leaves them in a new store: each object of the engine's layout file is in the store once, as
// the file gives it (hanging nowhere, or written out where the system attendant's scenario
// first refers to it); a second set-up, finding them, loads nothing again.
TEST_F(SetupToolTest, ANewStoreHoldsTheAutoAttendantEnginesObjectsOnce)
{
    Testing::ServerRun server(kBin);
    for (int run = 0; run < 2; ++run) {
        const auto setup = server.Setup();
        ASSERT_EQ(setup.exitCode, 0) << run << setup.err;
        Testing::ChildProcess client([](int) { return EngineObjectsAreStoredOnce(); });
        EXPECT_EQ(client.Join(), 0) << run;
    }
}

// A store set up before the call-center action types had their blocks (the engine block
// there, those blocks not) gets them from the next set-up, beside what it has.
TEST_F(SetupToolTest, AStoreLackingSomeEngineObjectsGetsThemFromTheNextSetUp)
{
    Testing::ServerRun server(kBin);
    const auto first = server.Setup();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const auto declared = nlohmann::json::parse(Testing::ConfigLayout::ReadLayoutFile(KELVO_SCENARIO_ENGINE));
    ASSERT_EQ(declared["detached"].size(), 29u);
    {
        // The objects after the engine's three and FlowStep's eight, every version of them.
        Platform::Db::Connection db("sqlite:" + (Platform::StateDir() / "config.db").string());
        for (std::size_t i = 11; i < declared["detached"].size(); ++i)
            ASSERT_GT(db.Execute("DELETE FROM CFG_Objects2 WHERE UPPER(ID) = UPPER(?)",
                                 {declared["detached"][i]["id"].get<std::string>()}),
                      0)
                << i;
    }
    Testing::ChildProcess lacking([](int) { return EngineObjectsAreStoredOnce(); });
    ASSERT_EQ(lacking.Join(), 3);
    const auto again = server.Setup();
    ASSERT_EQ(again.exitCode, 0) << again.err;
    Testing::ChildProcess client([](int) { return EngineObjectsAreStoredOnce(); });
    EXPECT_EQ(client.Join(), 0);
}

// The scenario editor's root lists the scenarios of a new store: the system attendant service
// the base configuration ships is one the editor shows, with the engine's graph of its kind.
TEST_F(SetupToolTest, TheScenarioEditorListsTheSystemAttendantOfANewStore)
{
    const auto setup = Testing::ServerRun(kBin).Setup();
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    Testing::ChildProcess client([](int) {
        try {
            KELvo::ScenarioEditor::ScenarioServiceStore services;
            services.Connect();
            if (services.ListScenarioIds(u"SystemAttendant") != std::vector<std::u16string>{u"SystemAttendant0"})
                return 2;
            if (!services.ListScenarioIds(u"PersonalQueue").empty()) return 3;
            std::u16string user, property, answer, type;
            services.ReadScenarioInputs(u"SystemAttendant0", &user, &property, &answer, &type);
            if (user != KELvo::ScenarioEditor::kScenarioGroup || property != u"SystemAttendant0" || answer != u"1" ||
                type != u"SystemAttendant")
                return 4;
            return 0;
        } catch (const Platform::ComError& e) {
            std::fprintf(stderr, "failed: 0x%08X %s\n", static_cast<unsigned>(e.Error()), e.what());
            return 1;
        }
    });
    EXPECT_EQ(client.Join(), 0);
}

// In a child process: 0 when the scenario editor's storage creates and saves a scenario (its
// line the external anonymous user's, numbered from the base configuration's range), else
// the step that failed; the new scenario's identity is written to `created`.
int CreateAScenario(const fs::path& created)
{
    namespace Editor = KELvo::ScenarioEditor;
    Editor::ScenarioStorage storage;
    std::u16string id;
    if (storage.Connect(u"SystemAttendant") != Platform::S_OK) return 1;
    if (const Platform::HRESULT hr = storage.Create(&id, u"Front desk", u"SystemAttendant"); hr != Platform::S_OK) {
        std::fprintf(stderr, "Create: 0x%08X\n", static_cast<unsigned>(hr));
        return 2;
    }
    if (storage.Save(id, u"Front desk", u"", u"engine text", u"visual text") != Platform::S_OK) return 3;
    std::ofstream(created) << Platform::Utf16ToUtf8(id);
    return 0;
}

// In a child process: 0 when that scenario reads back whole through a storage of its own.
int ReadTheScenario(const std::u16string& id)
{
    namespace Editor = KELvo::ScenarioEditor;
    Editor::ScenarioStorage storage;
    if (storage.Connect(u"SystemAttendant") != Platform::S_OK) return 1;
    const std::vector<std::u16string> ids = storage.Ids();
    if (std::find(ids.begin(), ids.end(), id) == ids.end() || ids.size() != 2) return 2;
    std::u16string name, description, engine, visual, address;
    if (storage.Load(id, &name, &description, &engine, &visual) != Platform::S_OK) return 3;
    if (name != u"Front desk" || engine != u"engine text" || visual != u"visual text") return 4;
    try {
        storage.Services().GetScenarioAddress(id, &address);
    } catch (const Platform::ComError&) {
        return 5;
    }
    if (address != u"7400") return 6;
    // The line's user is one the server can check the line's calls against: its SID resolves.
    ComPtr<KELvo::ICtkUsers> users;
    ComPtr<KELvo::ICtkUser> anonymous;
    Bstr sid, resolved;
    if (storage.Services().Toolkit()->get_Users(users.Put()) != Platform::S_OK ||
        users->get_ExternalAnonymousUser(anonymous.Put()) != Platform::S_OK || !anonymous ||
        anonymous->get_SID(&sid) != Platform::S_OK)
        return 7;
    return KELvo::Security::AccountIDToStringSid(sid.View(), &resolved) ? 0 : 8;
}

// On a root kelvo-setup made, the scenario editor creates a scenario: the store has the user
// its line belongs to. A second set-up finds that user and the scenario as they are.
TEST_F(SetupToolTest, TheScenarioEditorCreatesAScenarioOnANewStore)
{
    Testing::ServerRun server(kBin);
    const auto setup = server.Setup();
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    const fs::path created = Platform::StateRoot() / "created-scenario";
    Testing::ChildProcess create([&](int) { return CreateAScenario(created); });
    ASSERT_EQ(create.Join(), 0);
    const std::u16string id = Platform::Utf8ToUtf16(ReadFile(created));
    const auto again = server.Setup();
    ASSERT_EQ(again.exitCode, 0) << again.err;
    Testing::ChildProcess read([&](int) { return ReadTheScenario(id); });
    EXPECT_EQ(read.Join(), 0);
}

// In a child process: 0 when the group hunter's block names the PBX's root address translator.
int TheHunterHasThePbxsTranslator()
{
    ComPtr<KELvo::IConfiguration> provider;
    ComPtr<KELvo::IConfigConnection> connection;
    if (Platform::CoCreateInstance(KELvo::CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, KELvo::IID_IConfiguration,
                                   provider.PutVoid()) != Platform::S_OK ||
        provider->get_Connection(KELvo::CFG_MODE_READONLY, Bstr(u"SetupToolTest"), connection.Put()) != Platform::S_OK)
        return 1;
    const auto objectId = [](KELvo::IConfigObject* parent, const char16_t* name) {
        Platform::Variant value;
        ComPtr<KELvo::IConfigObject> object;
        Bstr id;
        if (parent->get_Property(Bstr(name), &value) != Platform::S_OK || value.Type() != Platform::VT_DISPATCH ||
            !value.Dispatch() || value.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, object.PutVoid()) != Platform::S_OK ||
            object->get_ID(&id) != Platform::S_OK)
            return std::string();
        return id.Utf8();
    };
    ComPtr<KELvo::IConfigObject> root, hunter, pbx;
    if (connection->get_RootObject(root.Put()) != Platform::S_OK ||
        connection->get_Object(Bstr(u"{74D393CD-769D-418e-A7FE-BE78EAABCA9E}"), hunter.Put()) != Platform::S_OK)
        return 2;
    const std::string pbxId = objectId(root.Get(), u"Switchboard");
    if (pbxId.empty() || connection->get_Object(Bstr(Platform::Utf8ToUtf16(pbxId)), pbx.Put()) != Platform::S_OK) return 3;
    const std::string translator = objectId(pbx.Get(), u"AddressTranslator");
    if (translator.empty()) return 4;
    return objectId(hunter.Get(), u"AddressTranslator") == translator ? 0 : 5;
}

// The group hunter's block, which cannot load without its AddressTranslator, has the PBX's
// root translator after the set-up; it keeps it through the README's "Try a call" script
// (merged as the README merges it, into the PBX's tree by its fixed identities) and through
// another set-up.
TEST_F(SetupToolTest, TheGroupHuntersBlockChecksNumbersWithThePbxsRootTranslator)
{
    Testing::ServerRun server(kBin);
    const char* source = std::getenv("KELVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    for (int run = 0; run < 2; ++run) {
        const auto setup = server.Setup();
        ASSERT_EQ(setup.exitCode, 0) << run << setup.err;
        Testing::ChildProcess client([](int) { return TheHunterHasThePbxsTranslator(); });
        EXPECT_EQ(client.Join(), 0) << run;
        if (run > 0) break;
        std::string text = ReadFile(fs::path(source) / "deploy" / "configuration" / "try-the-attendant.kcs");
        for (std::size_t at = text.find("@PROMPTS@"); at != std::string::npos; at = text.find("@PROMPTS@", at))
            text.replace(at, 9, Platform::StateRoot().string());
        const fs::path script = Platform::StateRoot() / "try-the-attendant.kcs";
        std::ofstream(script) << text;
        const Testing::ProgramRun merge = Testing::RunProgram((kBin / "MergeToolCon").string(), {"/n", script.string()});
        ASSERT_EQ(merge.exitCode, 0) << merge.out << merge.err;
        Testing::ChildProcess merged([](int) { return TheHunterHasThePbxsTranslator(); });
        EXPECT_EQ(merged.Join(), 0) << "after the script";
    }
}

// A call a SIP phone places over the media service's trunk rings on until the PBX's call is
// answered (ExternalAutoAnswer 0 on a fresh root), so a number the PBX does not take is
// refused rather than answered and hung up; the administrator's value stays.
TEST_F(SetupToolTest, TheTrunksCallsRingOnUntilThePbxAnswersUnlessTheAdministratorSaidSo)
{
    constexpr const char* kEngineKey = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Switchboard";
    const auto autoAnswer = [&] {
        Reg::Key key;
        std::uint32_t value = 99;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kEngineKey, key, Reg::KEY_READ) == 0)
            key.QueryDword("ExternalAutoAnswer", value);
        return value;
    };
    Testing::ServerRun server(kBin);
    const auto first = server.Setup();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(autoAnswer(), 0u);
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kEngineKey, key), 0);
    ASSERT_EQ(key.SetDword("ExternalAutoAnswer", 1), 0);
    const auto again = server.Setup();
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(autoAnswer(), 1u);
}

// Every phone set copies the assistants' numbers when it is made: on a fresh root each
// assistant service has its one line, at its number, so the first user made through the
// toolkit can dial them; each line is the call centre's system user's, whose rights its calls
// are placed by, and that user is one of the suite's. A later set-up makes none of them again.
TEST_F(SetupToolTest, EachAssistantServiceHasItsNumberedLineOwnedByTheSystemUser)
{
    Testing::ServerRun server(kBin);
    for (int run = 0; run < 2; ++run) {
        const auto done = server.Setup();
        ASSERT_EQ(done.exitCode, 0) << done.err;
    }
    Testing::ChildProcess client([](int) {
        Testing::ToolkitLines toolkit;
        if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
        ComPtr<KELvo::ICtkUsers> users;
        std::int32_t userCount = 0;
        if (toolkit.connection->get_Users(users.Put()) != Platform::S_OK || users->get_Count(&userCount) != Platform::S_OK)
            return 3;
        Bstr systemGuid;
        int systemUsers = 0;
        for (std::int32_t i = 0; i < userCount; ++i) {
            ComPtr<KELvo::ICtkUser> user;
            Bstr shown, guid;
            if (users->get_Item(Platform::Variant(i), user.Put()) != Platform::S_OK || !user ||
                user->get_DisplayName(&shown) != Platform::S_OK || user->get_Guid(&guid) != Platform::S_OK)
                return 4;
            if (shown.Utf8() == "Call center system user") ++systemUsers, systemGuid = guid;
        }
        if (systemUsers != 1) return 5;
        const std::pair<const char16_t*, const char*> assistants[] = {
            {u"DialAssistant0", "7181"}, {u"FlashAssistant0", "7182"}, {u"CallWaitingAssistant0", "7183"}};
        int step = 10;
        for (const auto& [service, number] : assistants) {
            ComPtr<KELvo::ICtkSwitchboardGenericLines> served;
            ComPtr<KELvo::ICtkSwitchboardGenericLine> line;
            ComPtr<KELvo::ICtkUser> owner;
            std::int32_t count = 0;
            Bstr dialled, ownerGuid;
            if (toolkit.lines->GetServiceLines(Bstr(service), served.Put()) != Platform::S_OK ||
                served->get_Count(&count) != Platform::S_OK || count != 1)
                return step + 1;
            if (served->get_Item(Platform::Variant(std::int32_t{0}), line.Put()) != Platform::S_OK || !line ||
                line->get_DialableAddress(&dialled) != Platform::S_OK || dialled.Utf8() != number)
                return step + 2;
            if (line->get_User(owner.Put()) != Platform::S_OK || !owner || owner->get_Guid(&ownerGuid) != Platform::S_OK ||
                ownerGuid.View() != systemGuid.View())
                return step + 3;
            step += 10;
        }
        return 0;
    });
    EXPECT_EQ(client.Join(), 0);
}

// The supervision as a new root gets it: the event manager in the start-up tree after the PBX,
// naming the PBX and the recorder line's number, its rules empty, and the mark-for-record
// block of the scenarios' "Mass recording control" marking through it; the recorder line at
// that number, its service's block answering and recording, anyone free to dial it; the
// recording tree below the state folder. What the administrator changed since stays through the next
// set-up, and nothing is added twice.
TEST_F(SetupToolTest, ANewRootRecordsThroughTheEventManagerAndTheRecorderLine)
{
    constexpr char kOstrelKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Ostrel";
    const auto path = [&] {
        Reg::Key key;
        std::string text = "<none>";
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kOstrelKey, key, Reg::KEY_READ) == 0)
            key.QueryString("Path", text);
        return text;
    };
    // The event manager of the start-up tree (with the number of such items), or what failed.
    const auto check = [](const std::string& allowed) {
        return [allowed](int) {
            Testing::ToolkitLines toolkit;
            if (const int failed = Testing::OpenToolkitLines(toolkit)) return failed;
            const ComPtr<KELvo::IConfigConnection> store = Testing::StoreOf(toolkit);
            ComPtr<KELvo::IConfigObject> start = store ? Testing::StoreObjectAt(store.Get(), {u"Server", u"Start"}) : nullptr;
            Platform::Variant count;
            if (!start || start->get_Property(Bstr(u"Count"), &count) != Platform::S_OK || count.Type() != Platform::VT_I4)
                return 3;
            int managers = 0, pbxAt = -1, managerAt = -1;
            for (std::int32_t i = 0; i < count.I4(); ++i) {
                Platform::Variant item, progId;
                ComPtr<KELvo::IConfigObject> object;
                if (start->get_Property(Bstr(Platform::Utf8ToUtf16(std::to_string(i))), &item) != Platform::S_OK ||
                    item.Type() != Platform::VT_DISPATCH ||
                    item.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, object.PutVoid()) != Platform::S_OK ||
                    object->get_Property(Bstr(u"__ProgID"), &progId) != Platform::S_OK || progId.Type() != Platform::VT_BSTR)
                    return 4;
                if (progId.Str().View() == u"KELvo.Switchboard.VirtualPBX") pbxAt = i;
                if (progId.Str().View() != u"KELvo.Ostrel.EventManager.1") continue;
                ++managers;
                managerAt = i;
                Platform::Variant pbx, address, rules, denied;
                Bstr pbxId;
                ComPtr<KELvo::IConfigObject> pbxObject;
                if (object->get_Property(Bstr(u"Switchboard"), &pbx) != Platform::S_OK || pbx.Type() != Platform::VT_DISPATCH ||
                    pbx.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, pbxObject.PutVoid()) != Platform::S_OK ||
                    pbxObject->get_ID(&pbxId) != Platform::S_OK || pbxId.View() != u"{C596F890-12FA-4B05-B0D9-C64DFFF0A3F1}")
                    return 5;
                if (object->get_Property(Bstr(u"DialableAddress"), &address) != Platform::S_OK ||
                    address.Type() != Platform::VT_BSTR || address.Str().View() != u"7184")
                    return 6;
                if (object->get_Property(Bstr(u"Allowed"), &rules) != Platform::S_OK || rules.Type() != Platform::VT_BSTR ||
                    rules.Str().Utf8() != allowed || object->get_Property(Bstr(u"Denied"), &denied) != Platform::S_OK ||
                    denied.Type() != Platform::VT_BSTR || !denied.Str().View().empty())
                    return 7;
            }
            if (managers != 1 || pbxAt < 0 || managerAt < pbxAt) return 8;
            // The recorder line: one line of the service, at 7184, with no descriptor.
            ComPtr<KELvo::ICtkSwitchboardGenericLines> served;
            ComPtr<KELvo::ICtkSwitchboardGenericLine> line;
            std::int32_t lines = 0;
            Bstr dialled, descriptor;
            if (toolkit.lines->GetServiceLines(Bstr(u"Recorder0"), served.Put()) != Platform::S_OK ||
                served->get_Count(&lines) != Platform::S_OK || lines != 1 ||
                served->get_Item(Platform::Variant(std::int32_t{0}), line.Put()) != Platform::S_OK || !line ||
                line->get_DialableAddress(&dialled) != Platform::S_OK || dialled.Utf8() != "7184" ||
                line->get_SecurityDescriptor(&descriptor) != Platform::S_OK || !descriptor.View().empty())
                return 9;
            // Its service's block: answer, then the supervision's Record block over the
            // call-control one.
            ComPtr<KELvo::IConfigObject> record = Testing::StoreObjectAt(
                store.Get(), {u"Services", u"ServiceList", u"Recorder0", u"ServiceBlock", u"ServiceBlock_Record"});
            ComPtr<KELvo::IConfigObject> inner =
                record ? Testing::StoreObjectAt(store.Get(), {u"Services", u"ServiceList", u"Recorder0", u"ServiceBlock",
                                                              u"ServiceBlock_Record", u"RecordServiceBlock"})
                       : nullptr;
            Platform::Variant recordClass, innerClass;
            if (!inner || record->get_Property(Bstr(u"__ProgID"), &recordClass) != Platform::S_OK ||
                recordClass.Str().View() != u"KELvo.ServiceBlock.Ostrel.Record.1" ||
                inner->get_Property(Bstr(u"__ProgID"), &innerClass) != Platform::S_OK ||
                innerClass.Str().View() != u"KELvo.ServiceBlock.TAPI.Record.1")
                return 10;
            // The "Mass recording control" action's block marks calls through it.
            ComPtr<KELvo::IConfigObject> mark;
            Platform::Variant watch;
            Bstr watchId;
            ComPtr<KELvo::IConfigObject> watched;
            if (store->get_Object(Bstr(u"{C597D780-CA73-4ffe-889B-9B1A980D023B}"), mark.Put()) != Platform::S_OK ||
                mark->get_Property(Bstr(u"OstrelWatch"), &watch) != Platform::S_OK ||
                watch.Type() != Platform::VT_DISPATCH ||
                watch.Dispatch()->QueryInterface(KELvo::IID_IConfigObject, watched.PutVoid()) != Platform::S_OK ||
                watched->get_ID(&watchId) != Platform::S_OK || watchId.View() != u"{625F5E25-4590-4CC0-B096-0585510806A5}")
                return 11;
            return 0;
        };
    };
    Testing::ServerRun server(kBin);
    const auto first = server.Setup();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(path(), (Platform::StateDir() / "recordings").string());
    EXPECT_TRUE(fs::is_directory(Platform::StateDir() / "recordings"));
    {
        Testing::ChildProcess client(check(""));
        EXPECT_EQ(client.Join(), 0);
    }

    // The administrator's rules and tree.
    constexpr char kRules[] = R"(<list><rule __type="10"/></list>)";
    {
        Testing::ChildProcess admin([&](int) { return Testing::StoreRecordingRules(kRules); });
        ASSERT_EQ(admin.Join(), 0);
    }
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelKey, key), 0);
        ASSERT_EQ(key.SetString("Path", "/srv/recordings"), 0);
    }
    const auto again = server.Setup();
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(path(), "/srv/recordings");
    Testing::ChildProcess client(check(kRules));
    EXPECT_EQ(client.Join(), 0);
}

// `make run` over a root of its own that does not exist yet: the set-up makes it.
TEST_F(SetupToolTest, ReadiesAStateRootThatDoesNotExistYet)
{
    Testing::TempDirectory parent("kelvo-new-root");
    const fs::path root = parent.Path() / "run-root";
    Testing::ScopedEnv where("KELVO_ROOT", root.string());
    const auto run = Testing::ServerRun(kBin).Setup();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(root / "var" / "lib" / "kelvo" / "config.db"));
}

// The descriptors the toolkit makes for lines anyone may use name the account "Everyone"; after
// the set-up that account ID resolves to the well-known group, as every check of such a
// descriptor needs, beside the suite's own accounts.
TEST_F(SetupToolTest, TheSuitesAccountsAndEveryoneResolveAfterTheSetUp)
{
    const auto run = Testing::ServerRun(kBin).Setup();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::pair<const char16_t*, std::string> accounts[] = {
        {u"Everyone", "S-1-1-0"},
        {u"KelvoUsers", "S-1-22-2-" + std::to_string(::getgid())},
        {u"LineBridge", "S-1-22-1-" + std::to_string(::getuid())},
    };
    for (const auto& [account, sid] : accounts) {
        Platform::Bstr resolved;
        EXPECT_TRUE(KELvo::Security::AccountIDToStringSid(account, &resolved)) << Platform::Bstr(account).Utf8();
        EXPECT_EQ(resolved.Utf8(), sid) << Platform::Bstr(account).Utf8();
    }
}

// The user wizards grant the supervisor and campaign manager roles by the groups' identities:
// a new root has both groups, each once, and an identity the administrator set stays.
TEST_F(SetupToolTest, TheRoleGroupsAreMadeOnceWithTheirIdentities)
{
    const auto sidOf = [](const char16_t* id) {
        Platform::Bstr resolved;
        return KELvo::Security::AccountIDToStringSid(id, &resolved) ? resolved.Utf8() : std::string("<none>");
    };
    Testing::ServerRun server(kBin);
    const auto first = server.Setup();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string supervisors = sidOf(u"KelvoSupervisors");
    const std::string planners = sidOf(u"KelvoCampaignPlanners");
    EXPECT_EQ(supervisors.rfind("S-1-5-21-", 0), 0u) << supervisors;
    EXPECT_EQ(planners.rfind("S-1-5-21-", 0), 0u) << planners;
    EXPECT_NE(supervisors, planners);

    Reg::Key identities;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Identities", identities),
              0);
    ASSERT_EQ(identities.SetString("KelvoCampaignPlanners", "S-1-22-2-4242"), 0);
    const auto again = server.Setup();
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(sidOf(u"KelvoSupervisors"), supervisors);
    EXPECT_EQ(sidOf(u"KelvoCampaignPlanners"), "S-1-22-2-4242");

    // Without its identity the group made before is named again, not made twice.
    ASSERT_EQ(identities.DeleteValue("KelvoSupervisors"), 0);
    const auto third = server.Setup();
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_EQ(sidOf(u"KelvoSupervisors"), supervisors);
}

// A new root's user directory is the stand-alone one, so a user can be imported at once; a
// mode that is set (the administrator's, kelvo-directory-mode's) stays as it is, and an
// empty one is no mode.
TEST_F(SetupToolTest, ANewRootsDirectoryIsStandAloneAndASetModeStays)
{
    constexpr const char* kDirectoryKey = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\AccountBook";
    const auto mode = [&] {
        Reg::Key key;
        std::string text = "<none>";
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kDirectoryKey, key, Reg::KEY_READ) == 0)
            key.QueryString("DirectoryMode", text);
        return text;
    };
    const auto write = [&](const char* text) {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kDirectoryKey, key), 0);
        ASSERT_EQ(key.SetString("DirectoryMode", text), 0);
    };
    Testing::ServerRun server(kBin);
    const auto first = server.Setup();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(mode(), "Standalone");
    for (const auto& [stored, after] : {std::pair<const char*, const char*>{"AD", "AD"}, {"Nonsense", "Nonsense"}, {"", "Standalone"}}) {
        SCOPED_TRACE(stored);
        ASSERT_NO_FATAL_FAILURE(write(stored));
        const auto again = server.Setup();
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(mode(), after);
    }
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

// The recording store admits the callers of its role OstrelUsers: a new root gets that role
// naming the identity OstrelUsers (a group the set-up makes in the user directory) and the
// administrators; an identity or role an administrator set stays through the next set-up.
TEST_F(SetupToolTest, ANewRootsRecordingStoreRoleNamesTheOstrelUsersGroupAndTheAdministrators)
{
    constexpr const char* kSuite = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\";
    const auto value = [&](const char* key, const char* name) {
        Reg::Key opened;
        std::string text = "<none>";
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(std::string(kSuite) + key, opened, Reg::KEY_READ) == 0)
            opened.QueryString(name, text);
        return text;
    };
    Testing::ServerRun server(kBin);
    const auto first = server.Setup();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string group = value("Identities", "OstrelUsers");
    EXPECT_TRUE(KELvo::Security::IsStringSid(Platform::Utf8ToUtf16(group))) << group;
    EXPECT_EQ(value("Roles", "OstrelUsers"), "OstrelUsers, KelvoAdmins");

    const auto write = [&](const char* key, const char* text) {
        Reg::Key opened;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(std::string(kSuite) + key, opened), 0);
        ASSERT_EQ(opened.SetString("OstrelUsers", text), 0);
    };
    ASSERT_NO_FATAL_FAILURE(write("Identities", "S-1-22-2-4242"));
    ASSERT_NO_FATAL_FAILURE(write("Roles", "KelvoAdmins"));
    const auto again = server.Setup();
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(value("Identities", "OstrelUsers"), "S-1-22-2-4242");
    EXPECT_EQ(value("Roles", "OstrelUsers"), "KelvoAdmins");
}

// The recording database's console lists the store's lines and users on a new root before the
// supervision module has recorded anything: the store brings the database's tables itself,
// so the lists are empty and nothing fails (the caller, who readied the root, is of the
// administrators' group the role names).
TEST_F(SetupToolTest, ANewRootsRecordingStoreListsNoLinesAndNoUsersWithoutAnError)
{
    const auto run = Testing::ServerRun(kBin).Setup();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Testing::ChildProcess client([](int) {
        ComPtr<KELvo::ICAFacadeFactory> factory;
        if (Platform::CoCreateInstance(KELvo::Ostrel::CLSID_OstrelDBFacadeFactory, nullptr, Platform::CLSCTX_ALL,
                                       KELvo::ICAFacadeFactory::iid, factory.PutVoid()) != Platform::S_OK)
            return 1;
        ComPtr<Platform::IDispatch> facade;
        ComPtr<KELvo::Ostrel::IOstrelDBConnection> connection;
        if (factory->CreateFacade(Bstr(u"admin"), facade.Put()) != Platform::S_OK ||
            facade->QueryInterface(KELvo::Ostrel::IOstrelDBConnection::iid, connection.PutVoid()) != Platform::S_OK)
            return 2;
        int code = 10;
        for (const auto type : {KELvo::Ostrel::RecordableObjectType_Line, KELvo::Ostrel::RecordableObjectType_User}) {
            Platform::Variant ids;
            if (const Platform::HRESULT hr = connection->GetRecordableObjects(type, &ids); hr != Platform::S_OK) {
                ComPtr<Platform::IErrorInfo> info;
                Bstr description;
                if (Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info) info->GetDescription(&description);
                std::fprintf(stderr, "GetRecordableObjects(%d): %08x %s\n", static_cast<int>(type),
                             static_cast<unsigned>(hr), description.Utf8().c_str());
                return code;
            }
            if (!ids.Array() || ids.Array()->Bounds().size() != 2 || ids.Array()->Bounds()[1].cElements != 0)
                return code + 1;
            code += 10;
        }
        return 0;
    });
    EXPECT_EQ(client.Join(), 0);
}

} // namespace
