// The redundancy wizard's summary and finish sequence over a state root of its own: the
// summary's times and folders, the settings written, the program folder and the started
// installation, the task's messages, and a SQLite store refused before anything is written.
#include "Components/Configurator/FirstRunConsole/RedundancySetup.h"
#include "Components/Configurator/FirstRunConsole/ServerRedundancyServices.h"
#include "Platform/Registry/Key.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace {

using namespace KELvo::FirstRun;
namespace fs = std::filesystem;
namespace Reg = Platform::Registry;

// Keeps each message as "caption: text", so one string comparison covers both. The icon of a
// message has the same index in the second vector.
class RecordedMessages : public IMessageSink {
public:
    void Show(const std::u16string& text, MessageIcon icon, const std::u16string& caption) override
    {
        shown.push_back(Platform::Utf16ToUtf8(caption) + ": " + Platform::Utf16ToUtf8(text));
        icons.push_back(icon);
    }
    std::vector<std::string> shown;
    std::vector<MessageIcon> icons;
};

// Stands in for the machine: programs are recorded and not run, and tasks go into a map. Tests set
// the public fields to choose what the code under test meets.
class FakeRedundancyServices : public IRedundancyServices {
public:
    std::string StoreConnectString() override { return connectString; }
    fs::path SuiteFolder() override { return suite; }
    // Reports success without starting anything, so a test can check the command line while no
    // process is left behind.
    bool StartProgram(const std::vector<std::string>& argv, const fs::path& output) override
    {
        started.push_back(argv);
        outputs.push_back(output);
        return true;
    }
    void Log(const std::string& text) override { logged.push_back(text); }
    void AddDailyTask(const std::u16string& name, const RedundancyStart& start) override
    {
        // Checked before the map is touched, so a scripted failure leaves no task behind.
        if (failure)
            throw *failure;
        // emplace() doesn't replace an existing entry and returns false for it. Adding "Redundancy
        // Solution" twice therefore keeps the first start time and throws the error for an
        // existing task.
        if (!tasks.emplace(name, start).second)
            throw Platform::ComError(kTaskExistsError, std::string_view("exists"));
    }

    std::string connectString = "postgresql://kelvo@db.example/kelvo";
    fs::path suite;
    std::vector<std::vector<std::string>> started;
    std::vector<fs::path> outputs;
    std::vector<std::string> logged;
    std::map<std::u16string, RedundancyStart> tasks;
    std::optional<Platform::ComError> failure;
};

// A complete set of answers with notifying left at its default. The start has a one-digit hour and
// minute, 7 and 5, which shows whether a text pads them.
RedundancyData Data()
{
    RedundancyData data;
    data.primaryServer = u"pbx1.example";
    data.reserveServer = u"pbx2.example";
    data.dataServer = u"db.example";
    data.folders = JoinFolders({u"/srv/a", u"/srv/b"});
    data.taskName = u"Redundancy Solution";
    data.start = {2027, 1, 2, 7, 5};
    return data;
}

// Reads back what Finish() stored, as one map that a test can compare whole. A value that can't be
// read is left out, so an entry with an empty text means it was written empty and not skipped.
std::map<std::string, std::string> Settings()
{
    std::map<std::string, std::string> values;
    Reg::Key key;
    // A nonzero result means that the key couldn't be opened. The empty map it gives is what the
    // refused store expects.
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kRedundancyKeyPath, key, Reg::KEY_READ) != 0)
        return values;
    for (const char* name : {"peerserver1", "peerserver2", "dataserver", "TallyDBName", "StatisticsDBName",
                             "logs_file_folder", "notify_by_email", "notifyTo", "notifyFrom", "SMTPServer",
                             "errorNotifySubject", "successNotifySubject", "copyFolders"}) {
        std::string text;
        if (key.QueryString(name, text) == 0)
            values[name] = text;
    }
    // The period is stored as a number, not a string, so it needs its own query. It is turned into
    // text to fit the same map.
    std::uint32_t period = 0;
    if (key.QueryDword("StatisticsPeriod", period) == 0)
        values["StatisticsPeriod"] = std::to_string(period);
    return values;
}

// setup_ is declared last because members are initialised in order of declaration and it is given
// the other two. The suite folder and the connect string are set after it is built, so it has to
// ask the services for them during Finish().
class RedundancySetupTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override { services_.suite = Root() / "opt" / "kelvo"; }

    FakeRedundancyServices services_;
    RecordedMessages messages_;
    CRedundancySetup setup_{services_, messages_};
};

TEST(RedundancySummaryTest, ShowsTheStartWithoutLeadingZerosAndTheNotificationOnlyWhenSet)
{
    RedundancyData data = Data();
    // The start 7, 5 reads 7:5, and with notifying off the three notification lines are missing
    // altogether, not shown empty.
    EXPECT_EQ(RedundancySummary(data, 1033),
              u"Primary server name:pbx1.example\nReserve server name: pbx2.example\nData server: db.example\n"
              u"Folder name list: /srv/a|/srv/b\nTask name: Redundancy Solution\nStart time: 7:5\n");
    data.notify = true;
    data.notifyTo = u"ops@example";
    data.notifyFrom = u"pbx@example";
    data.smtpServer = u"mail.example";
    // No folders join to an empty text. The summary keeps the line with nothing after the label,
    // unlike the notification lines.
    data.folders = JoinFolders({});
    EXPECT_EQ(RedundancySummary(data, 1033),
              u"Primary server name:pbx1.example\nReserve server name: pbx2.example\nData server: db.example\n"
              u"Notify to: ops@example\nNotify from: pbx@example\nSMTP server: mail.example\n"
              u"Folder name list: \nTask name: Redundancy Solution\nStart time: 7:5\n");
}

TEST_F(RedundancySetupTest, FinishMakesTheFolderStartsTheInstallationAddsTheTaskAndWritesTheSettings)
{
    RedundancyData data = Data();
    // Texts filled while notifying, then notifying switched off: the texts stay.
    data.notifyTo = u"ops@example";
    data.errorSubject = u"Redundancy failed";
    data.folders = JoinFolders({});
    // The program file must exist before Finish(); without it the installation is logged as
    // missing and not started, as the next test shows. Its content doesn't matter, since the fake
    // doesn't run it.
    fs::create_directories(services_.suite / "Utils" / "Redundancy");
    std::ofstream(services_.suite / "Utils" / "Redundancy" / "kelvo-redundancy") << "#!/bin/sh\n";

    ASSERT_TRUE(setup_.Finish(data));
    EXPECT_TRUE(messages_.shown.empty());
    struct stat info {};
    ASSERT_EQ(::stat((services_.suite / "Utils" / "Redundancy").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: everything for the owner, read
    // and enter for the group, nothing for others. The folder was there already, so the mode has
    // to hold for an existing folder too.
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    ASSERT_EQ(services_.started.size(), 1u);
    // The command line carries an absolute path, so it doesn't depend on the working directory of
    // the started process.
    EXPECT_EQ(services_.started[0],
              (std::vector<std::string>{(fs::absolute(services_.suite) / "Utils/Redundancy/kelvo-redundancy").string(),
                                        "--install"}));
    EXPECT_TRUE(fs::is_directory(Root() / "var/log/kelvo/redundancy"));
    // Stops the test if the task is absent; operator[] below would otherwise insert an empty one
    // and compare that.
    ASSERT_EQ(services_.tasks.count(u"Redundancy Solution"), 1u);
    EXPECT_EQ(services_.tasks[u"Redundancy Solution"].hour, 7);
    EXPECT_EQ(services_.tasks[u"Redundancy Solution"].minute, 5);

    // The whole set is compared, so a missing value fails as much as a wrong one. Notifying is
    // "no", yet the recipient and the error subject are written, and the texts never filled in are
    // present as empty strings.
    const std::map<std::string, std::string> expected = {
        {"peerserver1", "pbx1.example"}, {"peerserver2", "pbx2.example"}, {"dataserver", "db.example"},
        {"TallyDBName", "KELVO"}, {"StatisticsDBName", "DOVAZOVO"}, {"StatisticsPeriod", "30"},
        {"logs_file_folder", (Root() / "var/log/kelvo/redundancy").string()}, {"notify_by_email", "no"},
        {"notifyTo", "ops@example"}, {"notifyFrom", ""}, {"SMTPServer", ""},
        {"errorNotifySubject", "Redundancy failed"}, {"successNotifySubject", ""}, {"copyFolders", ""},
    };
    EXPECT_EQ(Settings(), expected);

    // Again under the same name: the task step refuses and the wizard stays open.
    EXPECT_FALSE(setup_.Finish(data));
    // The name is in the fake's map since the first run, so emplace() fails and its error becomes
    // this one warning. The thrown text "exists" is replaced by the message for that error code.
    EXPECT_EQ(messages_.shown, (std::vector<std::string>{"Creating scheduled task: Scheduled task with that name already exist"}));
    EXPECT_EQ(messages_.icons, (std::vector<MessageIcon>{MessageIcon::Warning}));
}

TEST_F(RedundancySetupTest, AMissingProgramIsLoggedAndTheTaskErrorsHaveTheirTexts)
{
    RedundancyData data = Data();
    data.notify = true;
    // No program file was made here. Finish() still succeeds, adds the task and writes the
    // settings; the missing program only leaves a line in the log.
    ASSERT_TRUE(setup_.Finish(data));
    EXPECT_TRUE(services_.started.empty());
    ASSERT_EQ(services_.logged.size(), 1u);
    EXPECT_NE(services_.logged[0].find("is not installed"), std::string::npos) << services_.logged[0];
    EXPECT_EQ(Settings()["notify_by_email"], "yes");
    // Two folders are stored as one text with a bar between them, the form JoinFolders() makes.
    EXPECT_EQ(Settings()["copyFolders"], "/srv/a|/srv/b");

    // An invalid argument gets a fixed text and the thrown "bad" is not shown. A denied access
    // passes its own text on, so the user reads the reason given by the thrower.
    const std::pair<Platform::ComError, const char*> failures[] = {
        {Platform::ComError(Platform::E_INVALIDARG, std::string_view("bad")), "Scheduled task name incorrect"},
        {Platform::ComError(Platform::E_ACCESSDENIED, std::string_view("Only administrators may add tasks")),
         "Only administrators may add tasks"},
    };
    for (const auto& [failure, text] : failures) {
        // Cleared in each round so that the comparison sees just the message of this failure.
        messages_.shown.clear();
        services_.failure = failure;
        data.taskName = u"Other";
        EXPECT_FALSE(setup_.Finish(data));
        EXPECT_EQ(messages_.shown, (std::vector<std::string>{std::string("Creating scheduled task: ") + text}));
    }
}

TEST_F(RedundancySetupTest, AStoreInASqliteFileIsRefusedAndNothingIsWritten)
{
    // Only the form of the connect string decides here; no database file is created at this path.
    services_.connectString = "sqlite:" + (Root() / "var/lib/kelvo/config.db").string();
    EXPECT_FALSE(setup_.Finish(Data()));
    EXPECT_EQ(messages_.shown,
              (std::vector<std::string>{"Configuring Kelvo Redundancy: Kelvo Redundancy needs the configuration store on "
                                        "the data server's PostgreSQL database."}));
    EXPECT_TRUE(Settings().empty());
    EXPECT_TRUE(services_.tasks.empty());
    EXPECT_TRUE(services_.started.empty());
    // Without the Utils folder it is clear that the refusal comes before the first step that
    // touches the disk.
    EXPECT_FALSE(fs::exists(services_.suite / "Utils"));
}

} // namespace

namespace {

// The machine's side: the suite's folder from KELVODIR, the task's parameter text, and a
// program started apart whose output lands in the file.
TEST_F(RedundancySetupTest, TheInstallationRunsApartWithItsOutputInTheLogFile)
{
    // The real services, not the fake: this test reads the environment and starts processes.
    KELvo::FirstRun::CServerRedundancyServices machine;
    {
        // Set inside a block so that the variable is overridden only for the one call that reads
        // it.
        Testing::ScopedEnv suite("KELVODIR", (Root() / "suite").string());
        EXPECT_EQ(machine.SuiteFolder(), Root() / "suite");
    }
    // The task's parameter pads the minute, 7:05, while the summary shows the same start as 7:5.
    // The two texts are formatted separately.
    EXPECT_EQ(RedundancyTaskParameters({2027, 1, 2, 7, 5}), u"7:05");

    const fs::path output = Root() / "install.log";
    // With sh -c, the argument after the script becomes $0, so the echoed "--install" proves that
    // the whole argument list arrives. The second echo goes to standard error, to show that both
    // streams reach the file.
    ASSERT_TRUE(machine.StartProgram({"/bin/sh", "-c", "echo installing \"$0\"; echo warning >&2", "--install"}, output));
    // StartProgram() doesn't wait for the program to end, so the file is read again until it holds
    // the full text. A half-written file just fails the comparison and is read once more.
    EXPECT_TRUE(Testing::Eventually([&] {
        std::ifstream in(output);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text == "installing --install\nwarning\n";
    }));
    // A program that doesn't exist has to be reported to the caller as false, not only noticed in
    // the process that was to run it.
    EXPECT_FALSE(machine.StartProgram({(Root() / "missing").string()}, output));
}

} // namespace
