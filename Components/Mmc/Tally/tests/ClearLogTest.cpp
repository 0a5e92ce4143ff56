// Clear Log on both stores over the seeded log: the slices on their worker, Stop, database
// errors with their codes, the server gate, and the completion sink.
#include "Components/Mmc/Tally/ClearLogDialog.h"
#include "Components/Mmc/Tally/tests/TallyConsoleFixture.h"
#include "Testing/FakeServiceManager.h"

#include <QDateEdit>
#include <QPushButton>

namespace KELvo::Tally::ConsoleTests {
namespace {

namespace Svc = Platform::Service;

class TallyClearLog : public TallyConsole {
protected:
    void SetUp() override
    {
        TallyConsole::SetUp();
        // Two calls five days on, between alice and herself on line 1: they stay, and keep
        // only her and that line in the dictionaries.
        for (int k = 0; k < 2; ++k)
            db_->Execute("INSERT INTO Tally2_Conversation (DictKey, LineKey1, UserKey1, LineKey2, UserKey2, ConvType, "
                         "StartTime, EndTime, CallHubID) VALUES (?, 1, 1, 1, 1, 2, ?, ?, ?)",
                         {kCalls + 1 + k, kDay + 5 + 0.5, kDay + 5 + 0.51, kCalls + 1 + k});
        ImportSet({{u"Calls", AllCalls().ToXmlText()}, {u"Other", AllCalls().ToXmlText()}});
        services_.services[kServerServiceName].status = Testing::FakeServiceManager::State(Svc::SERVICE_STOPPED);
        Node(u"Calls")->Root()->SetServiceManager(&services_);
        Node(u"Calls")->Root()->SetUtcClock([] { return kDay + 10 + 0.3; });
        SetFastBatch(0);
    }
    void TearDown() override
    {
        Reg::Key key;
        if (Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kTallyUserKeyPath, key) == 0) key.DeleteValue("FastBatch");
        TallyConsole::TearDown();
    }
    static void SetFastBatch(std::uint32_t value)
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kTallyUserKeyPath, key), 0);
        ASSERT_EQ(key.SetDword("FastBatch", value), 0);
    }
    // Opens Clear Log and runs `step` on the dialog as the administrator would.
    void ClearLog(std::function<void(CClearLogDlg&)> step)
    {
        prompter_.dialogs.push_back([step](QDialog& dialog) {
            auto* clear = qobject_cast<CClearLogDlg*>(&dialog);
            ASSERT_NE(clear, nullptr);
            step(*clear);
        });
        ASSERT_EQ(Console().Select({Root()}), S_OK);
        ASSERT_EQ(Console().RunMenu("Clear Log..."), S_OK);
        EXPECT_EQ(prompter_.dialogTitles.back(), "Clear Log");
    }
    static void Pick(CClearLogDlg& dialog, QDate day) { dialog.findChild<QDateEdit*>("229")->setDate(day); }
    static QPushButton* Button(CClearLogDlg& dialog, int id) { return dialog.findChild<QPushButton*>(QString::number(id)); }
    // Lets the slices run, firing the timer whenever none runs, until the log box shows a
    // run's end.
    static void RunToTheEnd(CClearLogDlg& dialog)
    {
        ASSERT_TRUE(Testing::Eventually([&] {
            QCoreApplication::processEvents();
            if (!dialog.Executing() && dialog.Timer().isActive()) dialog.Tick();
            return !dialog.Executing() && !dialog.Timer().isActive();
        })) << dialog.LogText().toStdString();
    }
    std::int64_t Rows(const char* table) { return db_->Query(std::string("SELECT COUNT(*) FROM ") + table)[0][0].AsInt64(); }

    Testing::FakeServiceManager services_;
};

TEST_P(TallyClearLog, RunDeletesUpToTheDayAndDropsUnusedNames)
{
    struct Case {
        std::uint32_t fastBatch;
        QDate day;
        std::int64_t calls, users, lines;
    };
    // Six-hour slices over the seeded day and the next; then one batch over what is left.
    const Case cases[] = {{0, QDate(2006, 1, 20), 2, 1, 1}, {1, QDate(2006, 1, 25), 0, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fastBatch);
        SetFastBatch(k.fastBatch);
        const int before = Node(u"Other")->QueriesRun();
        ClearLog([&](CClearLogDlg& dialog) {
            EXPECT_EQ(dialog.LogText(), "Ready");
            Pick(dialog, k.day);
            dialog.Run();
            EXPECT_TRUE(dialog.Executing());
            EXPECT_FALSE(Button(dialog, CClearLogDlg::kCloseId)->isEnabled());
            EXPECT_TRUE(Button(dialog, CClearLogDlg::kStopId)->isEnabled());
            dialog.reject();
            EXPECT_TRUE(dialog.isVisible()) << "Close is ignored while a slice runs";
            RunToTheEnd(dialog);
            EXPECT_TRUE(dialog.LogText().endsWith("Operation completed")) << dialog.LogText().toStdString();
            EXPECT_TRUE(Button(dialog, CClearLogDlg::kRunId)->isEnabled());
            Button(dialog, CClearLogDlg::kCloseId)->click();
        });
        EXPECT_EQ(Rows("Tally2_Conversation"), k.calls) << "the calls after the limit stay";
        EXPECT_EQ(Rows("Tally2_User"), k.users);
        EXPECT_EQ(Rows("Tally2_Line"), k.lines);
        EXPECT_GT(Node(u"Other")->QueriesRun(), before) << "every filter node reads its list again";
    }
}

TEST_P(TallyClearLog, AnEmptyLogCompletesAtOnce)
{
    db_->Execute("DELETE FROM Tally2_Conversation");
    ClearLog([&](CClearLogDlg& dialog) {
        dialog.Run();
        EXPECT_FALSE(dialog.Executing());
        EXPECT_EQ(dialog.LogText(), "Execution time: 0:00:00\nOperation completed");
    });
}

TEST_P(TallyClearLog, StopDuringASliceShowsCancelledAndRunWorksAgain)
{
    // Another writer holds the conversations: the slice waits for it until stopped.
    Db::Connection writer(connect_);
    writer.Begin();
    writer.Execute("UPDATE Tally2_Conversation SET ConvType = ConvType WHERE DictKey = 1");
    ClearLog([&](CClearLogDlg& dialog) {
        Pick(dialog, QDate(2006, 1, 20));
        dialog.Run();
        ASSERT_TRUE(dialog.Executing());
        // The GUI thread's timer goes on while the slice is held back (made quick here).
        dialog.Timer().setInterval(1);
        ASSERT_TRUE(Testing::Eventually([&] {
            QCoreApplication::processEvents();
            return dialog.LogText() == "Executing: 0:00:03";
        })) << dialog.LogText().toStdString();
        dialog.Timer().stop();
        EXPECT_TRUE(dialog.Executing());
        ASSERT_TRUE(Testing::Eventually([&] {
            Button(dialog, CClearLogDlg::kStopId)->click(); // a stop before the statement begins is repeated
            QCoreApplication::processEvents();
            return !dialog.Executing();
        }));
        EXPECT_EQ(dialog.LogText(), "Execution time: 0:00:03\nOperation cancelled");
        writer.Rollback();
        EXPECT_EQ(Rows("Tally2_Conversation"), kCalls + 2);
        dialog.Run();
        RunToTheEnd(dialog);
        EXPECT_TRUE(dialog.LogText().endsWith("Operation completed")) << dialog.LogText().toStdString();
    });
    EXPECT_EQ(Rows("Tally2_Conversation"), 2);
}

TEST_P(TallyClearLog, ARunThatCannotReadTheFirstDateEndsTheDialog)
{
    db_->Execute("ALTER TABLE Tally2_Conversation RENAME TO Tally2_Gone");
    ClearLog([&](CClearLogDlg& dialog) {
        dialog.Run();
        EXPECT_EQ(dialog.result(), CClearLogDlg::kRunId);
        EXPECT_FALSE(dialog.RunStarted());
    });
}

TEST_P(TallyClearLog, ASliceTheDatabaseRefusesShowsTheErrorWithTheDriversCodes)
{
    if (GetParam() == Backend::Sqlite) {
        db_->Execute("CREATE TRIGGER Keep BEFORE DELETE ON Tally2_Conversation BEGIN SELECT RAISE(ABORT, 'kept'); END");
    } else {
        db_->Execute("CREATE FUNCTION kelvo_keep() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'kept'; END $$ LANGUAGE plpgsql");
        db_->Execute("CREATE TRIGGER Keep BEFORE DELETE ON Tally2_Conversation FOR EACH ROW EXECUTE FUNCTION kelvo_keep()");
    }
    ClearLog([&](CClearLogDlg& dialog) {
        Pick(dialog, QDate(2006, 1, 20));
        dialog.Run();
        RunToTheEnd(dialog);
        const QString expected = GetParam() == Backend::Sqlite
                                     ? "Errors occured\nNative error:\n1811\nSQL State:\nHY000\nDescription:\nkept"
                                     : "Errors occured\nNative error:\n0\nSQL State:\nP0001\nDescription:\nERROR:  kept";
        EXPECT_TRUE(dialog.LogText().startsWith("Execution time: 0:00:00\n" + expected)) << dialog.LogText().toStdString();
        EXPECT_TRUE(Button(dialog, CClearLogDlg::kCloseId)->isEnabled());
    });
    EXPECT_EQ(Rows("Tally2_Conversation"), kCalls + 2);
}

TEST_P(TallyClearLog, ATableGoneDuringARunShowsTheErrorWithTheDriversCodes)
{
    // The first date was read; the table goes before the slice runs.
    ClearLogSetup setup{connect_, [] { return std::optional<Platform::DATE>(kDay); }, true, true, [] { return kDay + 3; }};
    CClearLogDlg dialog(setup, nullptr);
    db_->Execute("ALTER TABLE Tally2_Conversation RENAME TO Tally2_Gone");
    dialog.Run();
    RunToTheEnd(dialog);
    const QString expected = GetParam() == Backend::Sqlite
                                 ? "Errors occured\nNative error:\n1\nSQL State:\nHY000\nDescription:\nno such table: Tally2_Conversation"
                                 : "Errors occured\nNative error:\n0\nSQL State:\n42P01\nDescription:\nERROR:  relation \"tally2_conversation\" does not exist";
    EXPECT_TRUE(dialog.LogText().startsWith("Execution time: 0:00:00\n" + expected)) << dialog.LogText().toStdString();
}

TEST_P(TallyClearLog, TheServerGate)
{
    struct Case {
        const char* what;
        std::function<void(Testing::FakeServiceManager&)> set;
        bool allowed;
    };
    const Case cases[] = {
        {"running",
         [](Testing::FakeServiceManager& s) {
             s.services[kServerServiceName].status = Testing::FakeServiceManager::State(Svc::SERVICE_RUNNING);
         },
         false},
        {"stop pending",
         [](Testing::FakeServiceManager& s) {
             s.services[kServerServiceName].status = Testing::FakeServiceManager::State(Svc::SERVICE_STOP_PENDING);
         },
         false},
        {"not installed", [](Testing::FakeServiceManager& s) { s.services.clear(); }, true},
        {"unreadable", [](Testing::FakeServiceManager& s) { s.services[kServerServiceName].queryError = 5; }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        services_.services.clear();
        services_.services[kServerServiceName].status = Testing::FakeServiceManager::State(Svc::SERVICE_STOPPED);
        k.set(services_);
        ClearLog([&](CClearLogDlg& dialog) {
            EXPECT_EQ(dialog.LogText(), k.allowed ? "Ready" : "You should stop Kelvo Call Center Server before clearing");
            EXPECT_EQ(Button(dialog, CClearLogDlg::kRunId)->isEnabled(), k.allowed);
            EXPECT_FALSE(Button(dialog, CClearLogDlg::kStopId)->isEnabled());
            EXPECT_TRUE(Button(dialog, CClearLogDlg::kCloseId)->isEnabled());
            EXPECT_EQ(dialog.findChild<QDateEdit*>("229")->isEnabled(), k.allowed);
        });
    }
}

TEST_P(TallyClearLog, ThePickerSpringsBackToToday)
{
    ClearLog([&](CClearLogDlg& dialog) {
        EXPECT_EQ(dialog.findChild<QDateEdit*>("229")->date(), QDate(2006, 1, 29));
        Pick(dialog, QDate(2006, 1, 30));
        EXPECT_EQ(dialog.findChild<QDateEdit*>("229")->date(), QDate(2006, 1, 29));
    });
}

// The sink passes on only the watched run's completion, and nothing once its target is gone.
class Recorder final : public IClearLogTarget {
public:
    void OnExecuteComplete(int status, int, const std::string&, const std::string&) override { statuses.push_back(status); }
    std::vector<int> statuses;
};

TEST(TallyClearLogSink, OnlyTheWatchedRunReachesTheTargetWhileItIsSet)
{
    Recorder target;
    CClearLogSink sink;
    sink.SetTarget(&target);
    sink.Watch(2);
    ClearCompletion done;
    std::thread worker([&] {
        sink.Complete(1, done); // another run's
        sink.Complete(2, done);
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(target.statuses, std::vector<int>{ClearCompletion::Completed});
    sink.Complete(2, done);
    sink.ClearTarget(); // before the hand-over runs
    QCoreApplication::processEvents();
    EXPECT_EQ(target.statuses.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, TallyClearLog, ::testing::Values(Backend::Sqlite, Backend::Postgresql), BackendName);

} // namespace
} // namespace KELvo::Tally::ConsoleTests
