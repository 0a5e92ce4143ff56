// The call-center console on the server the run command starts, as the administrator uses
// it on the server's own computer (no server chosen in the connection manager: the facade of
// this computer, reaching the server's distributor).
//
// The snap-in in the console host, offscreen: the administrator creates a queue (Create
// Queue), names it "Sales" on its General page, imports carol (Import Agents) and adds her on
// the queue's Members page, each with Apply. The attendant's first choice is given the new
// queue through the configuration toolkit; carol, a user of the suite at her phone set, logs
// on at her desk and is ready. Alice calls the attendant and presses 1: carol's phone rings,
// she answers and both hear each other.
//
// The console's model over a queue alice waits in: deleting it is refused with the
// distributor's "queue with requests" and the queue is back in the model; with the
// distributor's process killed, a save reports the failure and keeps the edit; a model bound
// again reads what the server keeps.
//
// On SQLite and on a throw-away PostgreSQL cluster. The program runs on a network of its own,
// each case in a process of its own, as root.
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/QueueConsole.h"
#include "Components/Mmc/QueueConsole/QueueConsoleSnapin.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Acceptance/AutoAttendant.h"
#include "Testing/ChildProcess.h"
#include "Testing/ServerRun/ServerRun.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/TestPostgresDatabase.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

Testing::TestNetwork network;
const bool g_app = Testing::UseOffscreenApplication();

namespace fs = std::filesystem;
using namespace Platform;
using namespace KELvo::Acd;
using KELvo::QueueConsole::CObjConfiguration;

const fs::path kBin = KELVO_PROGRAM_FOLDER;
const fs::path kData = KELVO_ACCEPTANCE_DATA;

// How much of the talk carol's phone records before alice hangs up.
constexpr auto kTalk = std::chrono::seconds(3);

// The queue a call waits in is refused deletion with this code of the distributor.
constexpr HRESULT kQueueHasRequests = static_cast<HRESULT>(0x8005090D);

// The server's attendant and carol: her account, her user of the suite at her phone set with
// her SIP phone as her terminal, the agent state monitor; the attendant's first choice is a
// queue given later (`queueAgents` empty) or the sales queue made now with those agents.
void SetUpTheCallCenter(Testing::AcceptanceServer& server, const fs::path& carolsAccount, bool salesQueueNow)
{
    server.SetAttendant(Testing::kAttendantNumber);
    server.AddAdministration([carolsAccount] { return Testing::StoreAccount(u"Carol", Testing::kCarol.name, carolsAccount); });
    server.AddAdministration([carolsAccount, salesQueueNow] {
        Testing::AttendantSetup setup{.scenario = KELVO_ATTENDANT_SCENARIO,
                                      .greeting = kData / "greeting-8k.wav",
                                      .menu = kData / "menu-8k.wav"};
        if (salesQueueNow)
            if (const int failed = Testing::StoreSalesQueue({Testing::ReadText(carolsAccount)}, setup.queueId)) return failed;
        return Testing::StoreAutoAttendant(setup);
    });
    server.AddAdministration([carolsAccount] { return Testing::StoreCarolAsAUser(carolsAccount); });
    server.AddAdministration(Testing::StoreStateMonitor);
}

// The queue of that name among the agent's, as her desk finds it.
ComPtr<IACDQueue> QueueOfAgent(IACDAgent* agent, const std::u16string& name)
{
    ComPtr<IACDQueueCollection> queues;
    std::int32_t count = 0;
    if (agent->get_Queues(queues.Put()) != S_OK || queues->get_Count(&count) != S_OK) return nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDQueue> queue;
        Bstr displayName;
        if (queues->get_Item(i, queue.Put()) == S_OK && queue && queue->get_DisplayName(&displayName) == S_OK &&
            displayName.View() == name)
            return queue;
    }
    return nullptr;
}

// The callers of the queue, as the distributor keeps them.
std::int32_t WaitingIn(IACDQueue* queue)
{
    ComPtr<IACDCustomerSessionCollection> sessions;
    std::int32_t count = -1;
    if (queue->get_Sessions(sessions.Put()) != S_OK || sessions->get_Count(&count) != S_OK) return -1;
    return count;
}

// A prompter step for the selection dialog: the rows of that name moved to the selected list,
// then OK; what it offered is kept.
std::function<void(QDialog&)> Choose(const QString& name, QStringList& offered)
{
    return [name, &offered](QDialog& dialog) {
        auto* available = dialog.findChild<QTreeWidget*>("available");
        if (!available) return dialog.reject();
        available->clearSelection();
        for (int i = 0; i < available->topLevelItemCount(); ++i) {
            offered << available->topLevelItem(i)->text(0);
            if (available->topLevelItem(i)->text(0) == name) available->topLevelItem(i)->setSelected(true);
        }
        dialog.findChild<QPushButton*>("add")->click();
        dialog.findChild<QPushButton*>("ok")->click();
    };
}

// This process's channels to the distributor's process and to the manager's closed, as the
// console's process ends: the server's processes end with it only once no client is
// connected to them, and the facade of this computer keeps the suite's objects it uses
// while its module stays loaded.
void CloseTheChannelsToTheServer()
{
    for (const char* name : {"kelvo-surrogate", "ORB"}) {
        std::shared_ptr<Ipc::Connection> channel;
        if (Ipc::Connect(name, &channel) == S_OK) {
            channel->Close();
            channel->Join();
        }
    }
}

template <class W>
W* Control(Ui::CPropertySheet* sheet, const char* id)
{
    W* w = sheet->ActivePage() ? sheet->ActivePage()->findChild<W*>(QString::fromLatin1(id)) : nullptr;
    EXPECT_NE(w, nullptr) << id;
    return w;
}

// The attendant's first choice given the queue, through the toolkit in a process of its own
// (a fork of this one, whose console threads run, could hang in its allocator).
KELVO_CHILD_PART(AttendantQueue) { return args.size() == 1 ? Testing::StoreAttendantQueue(args[0]) : 2; }

int RowOf(Testing::ConsoleDriver& console, const QString& name) { return static_cast<int>(console.RowNames().indexOf(name)); }

class CallCenterConsoleAcceptanceTest : public Testing::TempStateRootTest {
protected:
    // The connection manager as kelvo-console installs it, and the snap-in served from here.
    void InstallTheConsole()
    {
        ASSERT_EQ(RegisterModule(KELVO_CONNECTION_MANAGER_MODULE), S_OK);
        ASSERT_EQ(CoRegisterClassObject(KELvo::QueueConsole::CLSID_QueueConsoleSnapin,
                                        MakeClassFactory(KELvo::QueueConsole::CreateQueueConsoleSnapin, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
    }
    void TearDown() override
    {
        if (cookie_) CoRevokeClassObject(cookie_);
        Testing::TempStateRootTest::TearDown();
    }
    void CarolTakesAliceFromTheQueueTheConsoleMade(const std::optional<std::string>& connectString);
    void TheModelOverAQueueAliceWaitsIn(const std::optional<std::string>& connectString);

    DWORD cookie_ = 0;
};

void CallCenterConsoleAcceptanceTest::CarolTakesAliceFromTheQueueTheConsoleMade(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    const fs::path carolsAccount = StateDir() / "carol-account";
    SetUpTheCallCenter(server, carolsAccount, false);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    ASSERT_NO_FATAL_FAILURE(InstallTheConsole());

    {
        Testing::ScriptedPrompter prompter;
        Ui::CConsoleHost host;
        Testing::ConsoleDriver console(host);
        ASSERT_EQ(console.AddSnapin(KELvo::QueueConsole::CLSID_QueueConsoleSnapin), 0);
        const QStringList roots = console.Children({});
        ASSERT_EQ(roots.size(), 1);
        const std::u16string root = roots[0].toStdU16String();
        ASSERT_EQ(console.Children({root}), QStringList({"Agents", "Queues"}))
            << console.MessageBody().toStdString() << server.Diagnostics();
        const Testing::ConsoleDriver::Path queues = {root, u"Queues"}, agents = {root, u"Agents"};

        // Create Queue, renamed on its General page.
        ASSERT_EQ(console.Select(queues), S_OK);
        ASSERT_EQ(console.RunMenu("Create Queue"), S_OK);
        const int created = RowOf(console, "New queue");
        ASSERT_GE(created, 0) << console.RowNames().join(", ").toStdString();
        ASSERT_EQ(console.SelectRows({created}), S_OK);
        Ui::CPropertySheet* sheet = console.OpenProperties(created);
        ASSERT_NE(sheet, nullptr);
        auto* name = Control<QLineEdit>(sheet, "295");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "New queue");
        name->setText("Sales");
        ASSERT_TRUE(sheet->Apply());
        sheet->Cancel();
        Testing::ConsoleDriver::Settle();
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();

        // Import Agents: carol, a user of the suite who is no agent yet.
        ASSERT_EQ(console.Select(agents), S_OK);
        QStringList offered;
        prompter.dialogs.push_back(Choose("Carol", offered));
        ASSERT_EQ(console.RunMenu("Import Agents"), S_OK);
        EXPECT_TRUE(offered.contains("Carol")) << offered.join(", ").toStdString();
        ASSERT_GE(RowOf(console, "Carol"), 0) << console.RowNames().join(", ").toStdString();

        // The queue's Members page: carol added.
        ASSERT_EQ(console.Select(queues), S_OK);
        const int sales = RowOf(console, "Sales");
        ASSERT_GE(sales, 0) << console.RowNames().join(", ").toStdString();
        ASSERT_EQ(console.SelectRows({sales}), S_OK);
        sheet = console.OpenProperties(sales);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->SetActivePage(1));
        QStringList agentsOffered;
        prompter.dialogs.push_back(Choose("Carol", agentsOffered));
        auto* add = Control<QPushButton>(sheet, "1039");
        ASSERT_NE(add, nullptr);
        add->click();
        EXPECT_EQ(agentsOffered, QStringList({"Carol"}));
        auto* members = Control<QTreeWidget>(sheet, "1021");
        ASSERT_NE(members, nullptr);
        ASSERT_EQ(members->topLevelItemCount(), 1);
        EXPECT_EQ(members->topLevelItem(0)->text(0), "Carol");
        ASSERT_TRUE(sheet->Apply());
        sheet->Cancel();
        Testing::ConsoleDriver::Settle();
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
        host.Close();
        Testing::ConsoleDriver::Settle();
    }

    // What the distributor keeps: carol an agent of the queue named on its page.
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    ASSERT_TRUE(alice.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    Testing::SoftPhone carolsPhone(Testing::kCarol, server.SipAddress());
    ASSERT_TRUE(carolsPhone.Ready());
    ASSERT_TRUE(carolsPhone.Registered()) << carolsPhone.Output() << server.Diagnostics();
    ComPtr<IACDConnection> distributor;
    ComPtr<IACDAgent> agent;
    ComPtr<IACDAgentSession> desk;
    ASSERT_EQ(CoCreateInstance(CLSID_ACDConnection, nullptr, CLSCTX_ALL, IID_IACDConnection, distributor.PutVoid()), S_OK);
    ASSERT_EQ(distributor->GetAgentByLoginName(Bstr::FromUtf8(Testing::ReadText(carolsAccount)), agent.Put()), S_OK)
        << "the imported agent is not known by carol's account";
    const ComPtr<IACDQueue> queue = QueueOfAgent(agent.Get(), u"Sales");
    ASSERT_TRUE(queue) << "carol is no agent of the queue the console made";
    Bstr queueId;
    ASSERT_EQ(queue->get_QueueID(&queueId), S_OK);
    {
        Testing::ChildProcess step("AttendantQueue", {queueId.Utf8()});
        ASSERT_EQ(step.Join(), 0) << "the toolkit's step that failed";
    }

    // Carol logs on at her desk, where the monitor binds her session to her phone set.
    ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Phone"), Bstr(Testing::kCarolsDesk), VARIANT_FALSE, desk.Put()), S_OK);
    VARIANT_BOOL available = VARIANT_FALSE;
    ASSERT_TRUE(Testing::Eventually([&] {
        return desk->get_IsAvailableForDistribution(&available) == S_OK && available != VARIANT_FALSE;
    }, std::chrono::seconds(20))) << "her session was not bound to her phone set\n" << server.Diagnostics();
    ASSERT_EQ(queue->put_DistributionLimit(1), S_OK);
    std::int32_t readyState = 0;
    ASSERT_EQ(queue->get_AgentAvailableStatus(&readyState), S_OK);
    ASSERT_EQ(agent->put_State(readyState), S_OK);

    // Alice calls the attendant and presses 1 once the greeting is over.
    alice.Dial(Testing::kAttendantNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(Testing::Eventually([&] { return alice.HeardMs() >= 1000 + Testing::kGreetingWithin / 8.0; },
                                    std::chrono::seconds(30)))
        << alice.Output();
    alice.Press('1');
    ASSERT_TRUE(carolsPhone.Saw("Incoming call")) << carolsPhone.Output() << server.Diagnostics();
    carolsPhone.Answer();
    ASSERT_TRUE(carolsPhone.Saw("Call established")) << carolsPhone.Output() << server.Diagnostics();
    ASSERT_TRUE(Testing::Eventually([&] { return carolsPhone.HeardMs() >= std::chrono::milliseconds(kTalk).count(); },
                                    std::chrono::seconds(60)))
        << carolsPhone.HeardMs() << " ms recorded\n" << carolsPhone.Output() << server.Diagnostics();
    alice.HangUp();
    EXPECT_TRUE(alice.Saw(" terminated (duration")) << alice.Output();
    EXPECT_TRUE(carolsPhone.Saw(" terminated (duration")) << carolsPhone.Output();
    const std::vector<std::int16_t> aliceHeard = alice.HeardSamples();
    const std::vector<std::int16_t> carolHeard = carolsPhone.HeardSamples();
    ASSERT_FALSE(carolHeard.empty()) << carolsPhone.Output();
    ASSERT_GT(aliceHeard.size(), carolHeard.size()) << alice.Output();
    Testing::ExpectHeardTalking(carolHeard, Testing::kAlice, 0, "carol");
    Testing::ExpectHeardTalking(aliceHeard, Testing::kCarol, aliceHeard.size() - carolHeard.size(), "alice");

    EXPECT_EQ(desk->Close(), S_OK);
    desk = nullptr;
    agent = nullptr;
    distributor = nullptr;
    EXPECT_EQ(carolsPhone.Stop(), 0) << carolsPhone.Output();
    EXPECT_EQ(alice.Stop(), 0) << alice.Output();
    CloseTheChannelsToTheServer();
    server.ExpectOrderedStop();
}

KELvo::QueueConsole::CObjQueue* QueueNamed(const CObjConfiguration& model, std::u16string_view name)
{
    for (const auto& queue : model.queues)
        if (queue->displayName == name) return queue.get();
    return nullptr;
}

// The model read from this computer's facade; the failure's text when it cannot be.
std::string Read(CObjConfiguration& model)
{
    try {
        if (!model.Facade()) model.GetFacade();
        model.EnsureRead();
        return {};
    } catch (const ComError& error) {
        model.Reset();
        const std::string text = error.Description().Utf8();
        return text.empty() ? "failed" : text;
    }
}

void CallCenterConsoleAcceptanceTest::TheModelOverAQueueAliceWaitsIn(const std::optional<std::string>& connectString)
{
    Testing::AcceptanceServer server(kBin, connectString);
    server.SetAttendant(Testing::kAttendantNumber);
    server.AddAdministration([] {
        Testing::AttendantSetup setup{.scenario = KELVO_ATTENDANT_SCENARIO,
                                      .greeting = kData / "greeting-8k.wav",
                                      .menu = kData / "menu-8k.wav"};
        if (const int failed = Testing::StoreSalesQueue({Testing::kCarol.name}, setup.queueId)) return failed;
        return Testing::StoreAutoAttendant(setup);
    });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    ASSERT_NO_FATAL_FAILURE(InstallTheConsole());

    // Carol is logged on at her desk and takes no call: alice waits in the queue.
    ComPtr<IACDConnection> distributor;
    ComPtr<IACDAgent> agent;
    ComPtr<IACDAgentSession> desk;
    ASSERT_EQ(CoCreateInstance(CLSID_ACDConnection, nullptr, CLSCTX_ALL, IID_IACDConnection, distributor.PutVoid()), S_OK);
    ASSERT_EQ(distributor->GetAgentByLoginName(Bstr::FromUtf8(Testing::kCarol.name), agent.Put()), S_OK);
    const ComPtr<IACDQueue> queue = QueueOfAgent(agent.Get(), u"Sales");
    ASSERT_TRUE(queue);
    ASSERT_EQ(agent->OpenAgentSession(Bstr(u"Phone"), Bstr(), VARIANT_FALSE, desk.Put()), S_OK);
    Testing::SoftPhone alice(Testing::kAlice, server.SipAddress());
    ASSERT_TRUE(alice.Ready());
    ASSERT_TRUE(alice.Registered()) << alice.Output() << server.Diagnostics();
    alice.Dial(Testing::kAttendantNumber);
    ASSERT_TRUE(alice.Saw("Call established")) << alice.Output() << server.Diagnostics();
    ASSERT_TRUE(Testing::Eventually([&] { return alice.HeardMs() >= 1000 + Testing::kGreetingWithin / 8.0; },
                                    std::chrono::seconds(30)))
        << alice.Output();
    alice.Press('1');
    ASSERT_TRUE(Testing::Eventually([&] { return WaitingIn(queue.Get()) == 1; }, std::chrono::seconds(20)))
        << "alice never reached the queue\n" << alice.Output() << server.Diagnostics();

    // The administrator's model, bound from this computer, deletes the queue: refused, and
    // the queue is back, with the distributor's reason in the error text.
    CObjConfiguration model;
    ASSERT_EQ(Read(model), "") << server.Diagnostics();
    KELvo::QueueConsole::CObjQueue* sales = QueueNamed(model, u"Sales");
    ASSERT_NE(sales, nullptr);
    const std::u16string id = sales->id;
    model.DeleteQueue(id);
    ASSERT_EQ(model.FindQueue(id), nullptr);
    std::u16string errorText;
    EXPECT_FALSE(model.SaveChanges(&errorText, false));
    EXPECT_NE(errorText.find(u"<Node Name=\"DQ\"><Int Name=\"" + id + u"\">" +
                             Utf8ToUtf16(std::to_string(static_cast<std::int32_t>(kQueueHasRequests))) + u"</Int></Node>"),
              std::u16string::npos)
        << Utf16ToUtf8(errorText);
    EXPECT_EQ(Utf16ToUtf8(KELvo::QueueConsole::ErrorInfoText(errorText, model, EventLog::LANG_ENGLISH_US)),
              "Operation DQ.\r\nName: Sales\r\nError: Cannot delete queue with requests.\r\n");
    ASSERT_NE(model.FindQueue(id), nullptr) << "the queue is back in the model";
    EXPECT_EQ(model.FindQueue(id)->displayName, u"Sales");
    EXPECT_TRUE(model.NeedsRead());
    ASSERT_EQ(Read(model), "");
    ASSERT_NE(QueueNamed(model, u"Sales"), nullptr) << "the server kept the queue";
    EXPECT_EQ(WaitingIn(queue.Get()), 1) << "alice still waits in it";

    // The distributor's process killed: the facade of this computer answers the save of a
    // rename with the failure for the queue as a whole, which the model reports, and the
    // rename stays in the model for the next attempt.
    const std::vector<pid_t> hosts = Testing::ServerRun::ServerProcessesOf("kelvo-surrogate");
    ASSERT_EQ(hosts.size(), 1u) << Testing::ServerRun::ServerProcessesText();
    ASSERT_EQ(::kill(hosts[0], SIGKILL), 0);
    ASSERT_TRUE(Testing::Eventually([&] {
        const std::vector<pid_t> now = Testing::ServerRun::ServerProcessesOf("kelvo-surrogate");
        return std::find(now.begin(), now.end(), hosts[0]) == now.end();
    }));
    QueueNamed(model, u"Sales")->displayName = u"Sales desk";
    errorText.clear();
    EXPECT_FALSE(model.SaveChanges(&errorText, false));
    EXPECT_EQ(errorText.rfind(u"<Changes><Node Name=\"Q\"><Int Name=\"" + id + u"\">-", 0), 0u) << Utf16ToUtf8(errorText);
    std::printf("the save with the distributor gone: %s\n%s\n", Utf16ToUtf8(errorText).c_str(),
                Utf16ToUtf8(KELvo::QueueConsole::ErrorInfoText(errorText, model, EventLog::LANG_ENGLISH_US)).c_str());
    ASSERT_NE(model.FindQueue(id), nullptr);
    EXPECT_EQ(model.FindQueue(id)->displayName, u"Sales desk") << "the edit is kept";
    KELvo::CPropertyMapPtr pending(new KELvo::CPropertyMap);
    model.WriteChanges(*pending);
    EXPECT_GT(pending->GetCount(), 0) << "the edit is still to be sent";

    // Bound again, the model reads what the server keeps: the queue under its name.
    model.Reset();
    std::string failure;
    EXPECT_TRUE(Testing::Eventually([&] { return (failure = Read(model)).empty(); }, std::chrono::seconds(30))) << failure;
    EXPECT_NE(QueueNamed(model, u"Sales"), nullptr);
    EXPECT_EQ(QueueNamed(model, u"Sales desk"), nullptr);
    ASSERT_NE(model.FindQueue(id), nullptr) << "the queue keeps its id";
    model.Detach();

    alice.HangUp();
    desk = nullptr;
    agent = nullptr;
    distributor = nullptr;
    CloseTheChannelsToTheServer();
    alice.Stop();
    server.ExpectOrderedStop();
}

TEST_F(CallCenterConsoleAcceptanceTest, CarolTakesAliceFromTheQueueTheConsoleMadeOnSqlite)
{
    CarolTakesAliceFromTheQueueTheConsoleMade(std::nullopt);
}

TEST_F(CallCenterConsoleAcceptanceTest, CarolTakesAliceFromTheQueueTheConsoleMadeOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    CarolTakesAliceFromTheQueueTheConsoleMade(database.ConnectionString());
}

TEST_F(CallCenterConsoleAcceptanceTest, AQueueAliceWaitsInIsKeptAndAFailedSaveKeepsTheEditOnSqlite)
{
    TheModelOverAQueueAliceWaitsIn(std::nullopt);
}

TEST_F(CallCenterConsoleAcceptanceTest, AQueueAliceWaitsInIsKeptAndAFailedSaveKeepsTheEditOnPostgresql)
{
    Testing::TestPostgresDatabase database;
    TheModelOverAQueueAliceWaitsIn(database.ConnectionString());
}

} // namespace
