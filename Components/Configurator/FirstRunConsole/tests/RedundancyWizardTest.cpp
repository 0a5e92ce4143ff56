// The redundancy wizard offscreen over a scripted machine: the servers page's check, the
// notification texts kept after unchecking, the folder dialog's rules, the summary with the
// start as 7:5, a SQLite store refused with the wizard kept open, every page and the folder
// dialog reading in the console's language, and every page pictured in English and Russian.
#include "Components/Configurator/FirstRunConsole/RedundancyWizard.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "WizardPageTexts.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Runs during static initialisation, ahead of the first test, because the dialogs and wizards
// below need an application object when they are constructed.
static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FirstRun;
namespace fs = std::filesystem;

// A machine on which each step succeeds. Tasks are kept in a list, so a repeated name is accepted
// here and the wizard tests don't meet the error for an existing task.
class ScriptedMachine : public IRedundancyServices {
public:
    std::string StoreConnectString() override { return connectString; }
    fs::path SuiteFolder() override { return suite; }
    // Claims success and records nothing; what is started is checked in the tests of the setup
    // itself.
    bool StartProgram(const std::vector<std::string>&, const fs::path&) override { return true; }
    void Log(const std::string&) override {}
    void AddDailyTask(const std::u16string& name, const RedundancyStart& start) override
    {
        tasks.emplace_back(name, start);
    }
    std::string connectString = "postgresql://kelvo@db.example/kelvo";
    fs::path suite;
    std::vector<std::pair<std::u16string, RedundancyStart>> tasks;
};

class RedundancyWizardTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override { machine_.suite = Root() / "suite"; }
    // Takes a wizard on its first page to the schedule page. The servers have to be filled, since
    // that page refuses empty fields; the notification and folders pages are passed as they are.
    void ToSchedule(CRedundancyWizard& wizard)
    {
        wizard.next();
        wizard.Server(0)->setText("pbx1.example");
        wizard.Server(1)->setText("pbx2.example");
        wizard.Server(2)->setText("db.example");
        wizard.next();
        wizard.next();
        wizard.next();
    }

    ScriptedMachine machine_;
    Testing::ScriptedPrompter prompter_;
};

TEST_F(RedundancyWizardTest, TheServersMustAllBeNamed)
{
    CRedundancyWizard wizard(machine_);
    wizard.show();
    wizard.next();
    // The middle field, Server(1), stays empty while the ones around it are filled, so the check
    // can't be satisfied by the first or the last field alone.
    wizard.Server(0)->setText("pbx1.example");
    wizard.Server(2)->setText("db.example");
    wizard.next();
    EXPECT_EQ(wizard.currentId(), kRedundancyServers);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, "All fields must be filled");
    EXPECT_EQ(prompter_.messages[0].caption, "Configuring Kelvo Redundancy");
    wizard.Server(1)->setText("pbx2.example");
    wizard.next();
    // Filling the one missing field is enough; the two names typed before the refusal are still
    // there.
    EXPECT_EQ(wizard.currentId(), kRedundancyNotify);
}

TEST_F(RedundancyWizardTest, FinishSetsUpWithTheTextsOfANotificationSwitchedOff)
{
    CRedundancyWizard wizard(machine_);
    wizard.show();
    wizard.next();
    wizard.Server(0)->setText("pbx1.example");
    wizard.Server(1)->setText("pbx2.example");
    wizard.Server(2)->setText("db.example");
    wizard.next();
    EXPECT_FALSE(wizard.NotifyField(0)->isEnabled());
    wizard.Notify()->setChecked(true);
    EXPECT_TRUE(wizard.NotifyField(0)->isEnabled());
    wizard.NotifyField(0)->setText("ops@example");
    // Leaving the page with the box checked is what stores ops@example. Going back and unchecking
    // sets up the case where the stored text and the field differ.
    wizard.next();
    wizard.back();
    wizard.Notify()->setChecked(false);
    // Typed while the box is off, so it must not replace the stored text: the data at the end
    // still holds ops@example. Setting the text from code works although the field is disabled.
    wizard.NotifyField(0)->setText("changed@example");
    wizard.next();
    wizard.next();
    // An empty task name is refused on the schedule page itself, with the same caption and text
    // that a rejected task gets at the end.
    wizard.TaskName()->clear();
    wizard.next();
    EXPECT_EQ(wizard.currentId(), kRedundancySchedule);
    EXPECT_EQ(prompter_.messages.back().text, "Scheduled task name incorrect");
    EXPECT_EQ(prompter_.messages.back().caption, "Creating scheduled task");
    wizard.TaskName()->setText("Redundancy Solution");
    // A one-digit hour and minute, so the summary has to show 7:5 and not 07:05.
    wizard.Start()->setDateTime(QDateTime(QDate(2027, 1, 2), QTime(7, 5)));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kRedundancyFinish);
    EXPECT_TRUE(wizard.Summary()->toPlainText().contains("Start time: 7:5"));
    // The line break right after the label proves that the list is empty; the label alone would
    // also match a filled one.
    EXPECT_TRUE(wizard.Summary()->toPlainText().contains("Folder name list: \n"));
    EXPECT_FALSE(wizard.Summary()->toPlainText().contains("Notify to"));

    // Runs the whole setup synchronously, so the data and the recorded task can be checked right
    // after it. The suite folder holds no program, and that doesn't stop it.
    ASSERT_TRUE(wizard.validateCurrentPage());
    EXPECT_EQ(wizard.Data().notifyTo, u"ops@example");
    EXPECT_FALSE(wizard.Data().notify);
    ASSERT_EQ(machine_.tasks.size(), 1u);
    EXPECT_EQ(machine_.tasks[0].second.hour, 7);
    EXPECT_EQ(machine_.tasks[0].second.minute, 5);
}

TEST_F(RedundancyWizardTest, ASqliteStoreKeepsTheWizardOpen)
{
    // Nothing on the pages themselves depends on the store. The wizard reaches the summary as
    // usual, and the refusal comes only when the last page is validated.
    machine_.connectString = "sqlite:/var/lib/kelvo/config.db";
    CRedundancyWizard wizard(machine_);
    wizard.show();
    ToSchedule(wizard);
    // The schedule page passes with the task name and start it opens with, so a default name is
    // filled in.
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kRedundancyFinish);
    EXPECT_FALSE(wizard.validateCurrentPage());
    EXPECT_EQ(prompter_.messages.back().text,
              "Kelvo Redundancy needs the configuration store on the data server's PostgreSQL database.");
    EXPECT_TRUE(machine_.tasks.empty());
}

TEST_F(RedundancyWizardTest, TheFolderDialogTakesOnlyAnExistingFolderWithoutABar)
{
    fs::create_directories(Root() / "data");
    CAddFolderDialog dialog;
    dialog.Name()->setText("  ");
    EXPECT_FALSE(dialog.Ok()->isEnabled());
    // Folders are joined with bars, so a name like "da|ta" would read back as two folders. Such a
    // name already disables Ok.
    dialog.Name()->setText((Root() / "da|ta").string().c_str());
    EXPECT_FALSE(dialog.Ok()->isEnabled());
    dialog.Name()->setText((Root() / "missing").string().c_str());
    // Whether the folder exists is not checked while typing. Ok is enabled for a missing one and
    // the check waits for accept().
    ASSERT_TRUE(dialog.Ok()->isEnabled());
    dialog.accept();
    // Rejected is also the result a new QDialog starts with, so this shows that accept() returned
    // without closing the dialog as accepted.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(prompter_.messages.back().text, "The specified folder does not exists.");
    // Ends in a slash and a space. The space is trimmed and the slash stays, and the folder is
    // still found.
    const QString typed = QString::fromStdString((Root() / "data").string()) + "/ ";
    dialog.Name()->setText(typed);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Folder(), typed.trimmed());

    // The page lists what the dialog took, and joins the rows with bars.
    CRedundancyWizard wizard(machine_);
    wizard.show();
    ToSchedule(wizard);
    // One step back from the schedule page is the folders page.
    wizard.back();
    // Queued before the click because the dialog opens and closes inside click(). For the same
    // reason capturing by reference is fine: the handler has run before the test goes on. The cast
    // relies on the folder dialog being the next one shown.
    prompter_.dialogs.push_back([&](QDialog& shown) {
        static_cast<CAddFolderDialog&>(shown).Name()->setText(QString::fromStdString((Root() / "data").string()));
        shown.accept();
    });
    wizard.AddFolder()->click();
    EXPECT_EQ(wizard.Folders()->count(), 1);
    // The button has a row to work on as soon as the first folder is listed.
    EXPECT_TRUE(wizard.RemoveFolder()->isEnabled());
}

TEST_F(RedundancyWizardTest, EveryPageAndTheFolderDialogReadInTheConsoleLanguage)
{
    std::map<std::string, std::map<int, QStringList>> texts;
    std::map<std::string, QStringList> dialog;
    // Both windows are constructed anew for each language, so their texts are looked up after the
    // switch. The results are kept by suffix and compared once both languages are in.
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        CRedundancyWizard wizard(machine_);
        texts[suffix] = Tests::WizardTexts(wizard);
        CAddFolderDialog folder;
        dialog[suffix] = QStringList{folder.windowTitle()} << folder.findChild<QLabel*>()->text();
    });
    Tests::ExpectEveryTextTranslated(texts["en"], texts["ru"]);
    // One page is compared word for word, because the check above works on the two languages
    // together and doesn't name the expected wording. The list runs from the titles through the
    // labels to the checkbox.
    EXPECT_EQ(texts["ru"][kRedundancyNotify],
              (QStringList{"Настройка уведомлений по электронной почте", "Укажите параметры уведомлений по электронной почте",
                           "Кому:", "От кого:", "Сервер SMTP:", "Тема уведомления об ошибке:",
                           "Тема уведомления об успехе:", "Отправлять уведомления о событиях по электронной почте"}));
    EXPECT_EQ(dialog["ru"], (QStringList{"Добавление папки", "Имя:"}));
    EXPECT_EQ(dialog["en"], (QStringList{"Add folder name", "Name:"}));
}

TEST_F(RedundancyWizardTest, Screenshots)
{
    const QString folder = Testing::ScreenshotFolder("FirstRunConsole");
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        CRedundancyWizard wizard(machine_);
        wizard.resize(560, 440);
        wizard.show();
        // The pages in the order next() must visit them. Walking a fixed table ends the loop even
        // if a page refuses to advance; the id check then reports the mismatch.
        const std::pair<int, const char*> pages[] = {{kRedundancyWelcome, "welcome"}, {kRedundancyServers, "servers"},
                                                     {kRedundancyNotify, "notify"},   {kRedundancyFolders, "folders"},
                                                     {kRedundancySchedule, "schedule"}, {kRedundancyFinish, "finish"}};
        for (const auto& [id, name] : pages) {
            EXPECT_EQ(wizard.currentId(), id);
            // Filled in before the picture is taken and before next(), which the page would refuse
            // with empty fields.
            if (id == kRedundancyServers) {
                wizard.Server(0)->setText("pbx1.example");
                wizard.Server(1)->setText("pbx2.example");
                wizard.Server(2)->setText("db.example");
            }
            // A fixed start keeps the schedule and summary pictures the same from run to run.
            if (id == kRedundancySchedule)
                wizard.Start()->setDateTime(QDateTime(QDate(2027, 1, 2), QTime(7, 5)));
            EXPECT_TRUE(wizard.grab().save(folder + "/redundancy-" + name + "-" + suffix + ".png"));
            // The last page is pictured but not finished, so taking the pictures sets nothing up.
            if (id != kRedundancyFinish)
                wizard.next();
        }
    });
}

} // namespace
