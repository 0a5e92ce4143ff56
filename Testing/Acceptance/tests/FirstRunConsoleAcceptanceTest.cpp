// The quick-start console on the server the run command starts, offscreen in the test's own
// process as a new administrator runs it after choosing the stand-alone directory mode: the
// home page shows the running server's counts; the user creation wizard makes dave (7104,
// agent and supervisor), whom the running call distributor then knows as an agent, and a
// second run of the wizard meets the locator refusing his number; the page shows one more
// agent and supervisor. On PostgreSQL the redundancy wizard starts the redundancy program's
// installation and puts its daily task into the running scheduler (daily at 7:05), and the
// task's run starts a stand-in of the program and adds the next day's task, as the server's
// next start does when no task is pending; on SQLite its finish is refused with nothing
// written or started. On SQLite and on PostgreSQL.
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Configurator/FirstRunConsole/CreateUserWizard.h"
#include "Components/Configurator/FirstRunConsole/FirstRunWindow.h"
#include "Components/Configurator/FirstRunConsole/RedundancyWizard.h"
#include "Components/Configurator/FirstRunConsole/ServerAccountServices.h"
#include "Components/Configurator/FirstRunConsole/ServerRedundancyServices.h"
#include "Components/Loom/Loom.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Key.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/tests/RecordingConsoleSteps.h"
#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <unistd.h>

namespace {

Testing::TestNetwork network;
const bool g_app = Testing::UseOffscreenApplication();

namespace fs = std::filesystem;
using namespace KELvo::FirstRun;
using Platform::Bstr;
using Platform::ComPtr;

const fs::path kBin = KELVO_PROGRAM_FOLDER;

// The home page as the console's window shows it, once the worker's counts have arrived.
HomePageCounts PageCounts(std::string* page = nullptr)
{
    CFirstRunWindow window(std::make_shared<CServerHomePageSources>(), LinkFolders{kBin, kBin.parent_path()});
    window.show();
    EXPECT_TRUE(Testing::Eventually([&] {
        QCoreApplication::processEvents();
        return !window.View().loading;
    }));
    if (page) *page = window.Browser()->toPlainText().toStdString();
    HomePageCounts counts = window.View().counts;
    window.close();
    return counts;
}

// The page's text shows the label followed by the count (the cells of a table row apart by
// white space in the browser's plain text).
bool ShowsCount(const std::string& page, const std::string& label, int count)
{
    return std::regex_search(page, std::regex(label + "\\s+" + std::to_string(count) + "\\b"));
}

// The user creation wizard up to its completion page: the account, then the roles and the
// extension. False when it stopped before the completion page.
bool FillUser(CCreateUserWizard& wizard, const char* name, const char* number)
{
    wizard.show();
    wizard.next();
    if (wizard.currentId() != kAccountTemplate) return false;
    wizard.Field(201)->setText(name);
    wizard.Field(202)->setText(QString(name) + " Example");
    wizard.Field(203)->setText("Sales");
    wizard.Field(204)->setText("pw-7104");
    wizard.Field(205)->setText("pw-7104");
    wizard.next();
    if (wizard.currentId() != kRolesTemplate) return false;
    EXPECT_TRUE(wizard.Role(208)->isChecked());  // agent
    wizard.Role(209)->setChecked(true);          // supervisor
    wizard.Field(207)->setText(number);
    wizard.next();
    return wizard.currentId() == kCompletionTemplate;
}

// The redundancy wizard filled as the administrator fills it, the task daily at 7:05.
void FillRedundancy(CRedundancyWizard& wizard)
{
    wizard.show();
    wizard.next();
    wizard.Server(0)->setText("pbx1.example");
    wizard.Server(1)->setText("pbx2.example");
    wizard.Server(2)->setText("db.example");
    wizard.next();
    wizard.next();
    wizard.next();
    wizard.TaskName()->setText("Redundancy Solution");
    wizard.Start()->setDateTime(QDateTime(QDate::currentDate().addDays(1), QTime(7, 5)));
    wizard.next();
}

struct PendingTask {
    std::string id, url, service, parameters;
    std::int32_t recurrence = 0;
    double start = 0;
};

std::vector<PendingTask> SchedulerTasks()
{
    std::vector<PendingTask> found;
    ComPtr<KELvo::IScheduledTasks> tasks;
    EXPECT_EQ(Platform::CoCreateInstance(KELvo::CLSID_TaskScheduler, nullptr, Platform::CLSCTX_ALL,
                                         KELvo::IID_IScheduledTasks, tasks.PutVoid()),
              Platform::S_OK);
    if (!tasks) return found;
    std::int32_t count = 0;
    EXPECT_EQ(tasks->get_Count(&count), Platform::S_OK);
    for (std::int32_t i = 0; i < count; ++i) {
        Platform::Variant index(i);
        ComPtr<KELvo::IScheduleItem> item;
        if (tasks->get_Item(&index, item.Put()) != Platform::S_OK || !item) continue;
        PendingTask task;
        Bstr id, url, service, parameters;
        item->get_id(&id);
        item->get_ConfigObjectURL(&url);
        item->get_ServiceName(&service);
        item->get_Parameters(&parameters);
        item->get_RecurrenceType(&task.recurrence);
        item->get_StartTime(&task.start);
        task.id = id.Utf8();
        task.url = url.Utf8();
        task.service = service.Utf8();
        task.parameters = parameters.Utf8();
        found.push_back(task);
    }
    return found;
}

// The computer's name as its own directory qualifies accounts: the host's short name in
// capitals, at most 15 characters.
std::string ComputerName()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string name(host);
    name = name.substr(0, std::min<std::size_t>(name.find('.'), 15));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The distributor's agents by login name, for failure messages.
std::string AgentLogins(KELvo::Acd::IACDConnection& distributor)
{
    ComPtr<KELvo::Acd::IACDSupervisorSession> session;
    ComPtr<KELvo::Acd::IACDAgentCollection> agents;
    std::int32_t count = 0;
    if (distributor.OpenSupervisorSession(session.Put()) != Platform::S_OK ||
        session->get_Agents(agents.Put()) != Platform::S_OK || agents->get_Count(&count) != Platform::S_OK)
        return "no agents listed";
    std::string logins = "agents:";
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<KELvo::Acd::IACDAgent> agent;
        Bstr login;
        if (agents->get_Item(i, agent.Put()) == Platform::S_OK && agent->get_LoginName(&login) == Platform::S_OK)
            logins += " " + login.Utf8();
    }
    return logins;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void RemoveTask(const std::string& id)
{
    ComPtr<KELvo::IScheduledTasks> tasks;
    ASSERT_EQ(Platform::CoCreateInstance(KELvo::CLSID_TaskScheduler, nullptr, Platform::CLSCTX_ALL,
                                         KELvo::IID_IScheduledTasks, tasks.PutVoid()),
              Platform::S_OK);
    Platform::Variant which(Bstr::FromUtf8(id));
    ASSERT_EQ(tasks->Remove(&which), Platform::S_OK);
}

// A task due at once, as the scheduler holds one when its time has come. The scheduler's
// process serves while a client holds it: `tasks` is kept until the run has been seen.
void AddTaskDueNow(ComPtr<KELvo::IScheduledTasks>& tasks, const std::string& url, const std::string& service,
                   const std::string& parameters)
{
    ASSERT_EQ(Platform::CoCreateInstance(KELvo::CLSID_TaskScheduler, nullptr, Platform::CLSCTX_ALL,
                                         KELvo::IID_IScheduledTasks, tasks.PutVoid()),
              Platform::S_OK);
    ComPtr<KELvo::IScheduleItem> added;
    ASSERT_EQ(tasks->Add(Bstr::FromUtf8(url), Bstr::FromUtf8(service), Bstr::FromUtf8(parameters), 0, 0, 0, 0, 0, Bstr(),
                         added.Put()),
              Platform::S_OK);
}

class FirstRunConsoleAcceptanceTest : public Testing::TempStateRootTest {
protected:
    void Run(bool postgres);
};

void FirstRunConsoleAcceptanceTest::Run(bool postgres)
{
    std::unique_ptr<Testing::TestPostgresDatabase> database;
    if (postgres) database = std::make_unique<Testing::TestPostgresDatabase>();
    Testing::AcceptanceServer server(kBin, database ? std::optional(database->ConnectionString()) : std::nullopt);
    // The user directory works on this computer's own accounts, chosen as a new
    // administrator chooses it.
    server.AddAdministration([] {
        const Testing::ProgramRun run = Testing::RunProgram((kBin / "kelvo-directory-mode").string(), {"standalone"});
        if (run.exitCode != 0) std::fprintf(stderr, "%s%s", run.out.c_str(), run.err.c_str());
        return run.exitCode == 0 ? 0 : 30;
    });
    // The suite's folder, where the redundancy program is installed, for the console and the
    // server alike; a stand-in of the program notes each start with its arguments.
    Testing::ScopedEnv suite("KELVODIR", (Root() / "suite").string());
    const fs::path starts = Root() / "redundancy-starts";
    {
        const fs::path program = Root() / "suite" / "Utils" / "Redundancy" / "kelvo-redundancy";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\necho \"start $*\" >> '" << starts.string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    ASSERT_NO_FATAL_FAILURE(server.Start());
    Testing::ScopedEnv config("XDG_CONFIG_HOME", (Root() / "config").string());
    Testing::ScriptedPrompter prompter;

    std::string page;
    const HomePageCounts before = PageCounts(&page);
    EXPECT_TRUE(ShowsCount(page, "Agents:", before.agents)) << page;
    EXPECT_EQ(before.supervisors, 0) << page;

    {
        CServerAccountServices services;
        CCreateUserWizard wizard(services);
        ASSERT_TRUE(FillUser(wizard, "dave", "7104"))
            << (prompter.messages.empty() ? "" : prompter.messages.back().text.toStdString()) << server.Diagnostics();
        EXPECT_TRUE(wizard.Summary()->toPlainText().contains("Extension number: 7104"));
        ASSERT_TRUE(wizard.validateCurrentPage())
            << (prompter.messages.empty() ? "" : prompter.messages.back().text.toStdString()) << server.Diagnostics();
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
        wizard.close();
    }
    // The running distributor has dave as an agent.
    {
        ComPtr<KELvo::Acd::IACDConnection> distributor;
        ASSERT_EQ(Platform::CoCreateInstance(KELvo::Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                             KELvo::Acd::IID_IACDConnection, distributor.PutVoid()),
                  Platform::S_OK);
        // The agent's login is the directory's account name, qualified by the computer's.
        ComPtr<KELvo::Acd::IACDAgent> agent;
        ASSERT_EQ(distributor->GetAgentByLoginName(Bstr::FromUtf8(ComputerName() + "\\dave"), agent.Put()), Platform::S_OK)
            << AgentLogins(*distributor);
        ASSERT_TRUE(agent);
        KELvo::Acd::ACDAgentType type{};
        ASSERT_EQ(agent->get_AgentType(&type), Platform::S_OK);
        EXPECT_EQ(static_cast<int>(type), kAgentTypeAgent);
    }
    // A second run: the locator knows 7104 now.
    {
        CServerAccountServices services;
        CCreateUserWizard wizard(services);
        EXPECT_FALSE(FillUser(wizard, "erin", "7104"));
        EXPECT_EQ(wizard.currentId(), kRolesTemplate);
        ASSERT_FALSE(prompter.messages.empty());
        EXPECT_EQ(prompter.messages.back().text, "Extension number 7104 already in use");
        wizard.close();
    }
    const HomePageCounts after = PageCounts(&page);
    EXPECT_EQ(after.agents, before.agents + 1) << page;
    EXPECT_EQ(after.supervisors, before.supervisors + 1) << page;
    EXPECT_EQ(after.users, before.users + 1) << page;
    EXPECT_TRUE(ShowsCount(page, "Agents:", after.agents)) << page;

    // The redundancy: its task in the running scheduler on PostgreSQL, refused on SQLite.
    prompter.messages.clear();
    {
        CServerRedundancyServices machine;
        CRedundancyWizard wizard(machine);
        FillRedundancy(wizard);
        ASSERT_EQ(wizard.currentId(), kRedundancyFinish);
        EXPECT_TRUE(wizard.Summary()->toPlainText().contains("Start time: 7:5"));
        if (postgres) {
            EXPECT_TRUE(wizard.validateCurrentPage())
                << (prompter.messages.empty() ? "" : prompter.messages.back().text.toStdString());
        } else {
            EXPECT_FALSE(wizard.validateCurrentPage());
            ASSERT_FALSE(prompter.messages.empty());
            EXPECT_EQ(prompter.messages.back().text,
                      "Kelvo Redundancy needs the configuration store on the data server's PostgreSQL database.");
        }
        wizard.close();
    }
    std::vector<PendingTask> redundancy;
    for (const PendingTask& task : SchedulerTasks())
        if (task.service == "Redundancy Solution") redundancy.push_back(task);
    namespace Reg = Platform::Registry;
    Reg::Key settings;
    const bool written = Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kRedundancyKeyPath, settings) == Reg::ERROR_SUCCESS;
    if (postgres) {
        ASSERT_EQ(redundancy.size(), 1u);
        EXPECT_EQ(redundancy[0].url, Platform::Utf16ToUtf8(kRedundancyTaskUrl));
        EXPECT_EQ(redundancy[0].parameters, "7:05");
        EXPECT_EQ(redundancy[0].recurrence, KELvo::TSK_RECURRENCE_DAILY);
        const auto when = Platform::CalendarFromDate(redundancy[0].start);
        ASSERT_TRUE(when);
        EXPECT_EQ(when->hour, 7);
        EXPECT_EQ(when->minute, 5);
        EXPECT_TRUE(written);
        // The installation was started with the wizard's finish.
        EXPECT_TRUE(Testing::Eventually([&] { return ReadText(starts) == "start --install\n"; })) << ReadText(starts);
        // The task's run, as the scheduler makes it at 7:05 (erased as it starts), here one
        // due at once in place of the wizard's: the stand-in starts without arguments and the
        // next day's task is added.
        ASSERT_NO_FATAL_FAILURE(RemoveTask(redundancy[0].id));
        ComPtr<KELvo::IScheduledTasks> scheduler;
        ASSERT_NO_FATAL_FAILURE(
            AddTaskDueNow(scheduler, Platform::Utf16ToUtf8(kRedundancyTaskUrl), "Redundancy Solution", "7:05"));
        EXPECT_TRUE(Testing::Eventually([&] { return ReadText(starts) == "start --install\nstart \n"; }))
            << ReadText(starts) << server.Diagnostics();
        EXPECT_TRUE(Testing::Eventually([&] {
            const std::string log = ReadText(Platform::LogDir() / "redundancy" / "daily-run.log");
            return log.find("ended with exit status 0") != std::string::npos;
        })) << ReadText(Platform::LogDir() / "redundancy" / "daily-run.log");
        std::vector<PendingTask> next;
        for (const PendingTask& task : SchedulerTasks())
            if (task.service == "Redundancy Solution") next.push_back(task);
        ASSERT_EQ(next.size(), 1u);
        for (const PendingTask& task : next) {
            EXPECT_EQ(task.parameters, "7:05");
            const auto when = Platform::CalendarFromDate(task.start);
            ASSERT_TRUE(when);
            EXPECT_EQ(when->hour, 7);
            EXPECT_EQ(when->minute, 5);
        }
        // A start adds the next task when none is pending (one due while the server was down
        // is erased unrun): the block is an item of the start-up tree.
        ASSERT_NO_FATAL_FAILURE(RemoveTask(next[0].id));
        scheduler = {};
        Testing::CloseServerChannels();
        server.ExpectOrderedStop();
        ASSERT_NO_FATAL_FAILURE(server.StartAgain());
        EXPECT_TRUE(Testing::Eventually([&] {
            int pending = 0;
            for (const PendingTask& task : SchedulerTasks())
                if (task.service == "Redundancy Solution" && task.parameters == "7:05") ++pending;
            return pending == 1;
        })) << server.Diagnostics();
    } else {
        EXPECT_TRUE(redundancy.empty());
        EXPECT_FALSE(written);
        EXPECT_FALSE(fs::exists(starts));  // no installation started
    }
    Testing::CloseServerChannels();
    server.ExpectOrderedStop();
}

TEST_F(FirstRunConsoleAcceptanceTest, ANewAdministratorMakesAnAgentAndSetsUpTheRedundancyOnSqlite) { Run(false); }

TEST_F(FirstRunConsoleAcceptanceTest, ANewAdministratorMakesAnAgentAndSetsUpTheRedundancyOnPostgresql) { Run(true); }

} // namespace
