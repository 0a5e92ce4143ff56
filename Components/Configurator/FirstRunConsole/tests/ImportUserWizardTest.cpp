// The import wizard offscreen over a scripted directory and server: three accounts numbered
// 200, 201, 202 with the first one's roles, Back between the accounts and to the welcome
// page, a row edited and one removed in the review, and the import on the worker with its
// progress, counts and Finish; every page reading in the console's language and pictured
// in English and Russian.
#include "Components/Configurator/FirstRunConsole/ImportUserWizard.h"
#include "FakeAccountServices.h"
#include "WizardPageTexts.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/Wait.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A namespace-scope initializer runs before main starts the tests, so the Qt application exists
// before the first widget is made. Moving it into a test would leave the other tests depending on
// the order they run in.
static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FirstRun;
using KELvo::FirstRun::Tests::FakeServices;

// Always picks the same three accounts, none of them a system account or already imported, so none
// is filtered out and the tests can rely on the count of 3.
class ScriptedDirectory : public IImportDirectory {
public:
    std::vector<std::u16string> PickUsers() override { return {u"S-4", u"S-5", u"S-6"}; }
    bool IsSystemAccount(const std::u16string&) override { return false; }
    std::set<std::u16string> ImportedSids() override { return {}; }
    AccountInfo Account(const std::u16string& sid) override
    {
        // at() throws for a SID that is not one of the three picked.
        const std::map<std::u16string, std::u16string> names{{u"S-4", u"dave"}, {u"S-5", u"erin"}, {u"S-6", u"fay"}};
        return {names.at(sid), names.at(sid) + u" Example", u"Sales"};
    }
};

// Two sets of services are kept apart: checks_ is handed to the wizard directly, and worker_ comes
// from the factory for the import. The fixture shares ownership of worker_, so a test can look at
// what was imported after the run.
class ImportUserWizardTest : public ::testing::Test {
protected:
    std::unique_ptr<CImportUserWizard> Make()
    {
        // The lambda reads worker_ when it is called, so a test may replace the worker before it
        // makes a wizard.
        return std::make_unique<CImportUserWizard>(directory_, checks_, [this] { return worker_; });
    }

    ScriptedDirectory directory_;
    FakeServices checks_;
    std::shared_ptr<FakeServices> worker_ = std::make_shared<FakeServices>();
    Testing::ScriptedPrompter prompter_;
};

TEST_F(ImportUserWizardTest, ThreeAccountsAreNumberedOnReviewedAndImported)
{
    auto wizard = Make();
    wizard->show();
    wizard->next();
    ASSERT_EQ(wizard->currentId(), kImportAccount);
    EXPECT_EQ(wizard->windowTitle(), "Import user dave Example (1 from 3)");
    wizard->Extension()->setText("200");
    // Clicked for the first account only; the check on the second one below shows that its roles
    // are carried over.
    wizard->Role(209)->click();
    wizard->next();
    EXPECT_EQ(wizard->windowTitle(), "Import user erin Example (2 from 3)");
    // The suggestion is the previous extension plus one.
    EXPECT_EQ(wizard->Extension()->text(), "201");
    EXPECT_TRUE(wizard->Role(209)->isChecked());
    // The accounts take turns on one wizard page, so going back between them has a method of its
    // own. The number entered for the first one is still there.
    wizard->AccountBack();
    EXPECT_EQ(wizard->Extension()->text(), "200");
    // The first step returns to the second account with its 201, the next one reaches the third.
    wizard->next();
    wizard->next();
    EXPECT_EQ(wizard->Extension()->text(), "202");
    // Already taken by the first account. The step is refused with a message and the page stays on
    // the third account, which is why 202 can be entered right after it.
    wizard->Extension()->setText("200");
    wizard->next();
    EXPECT_EQ(prompter_.messages.back().text, "Extension number already specified earlier");
    wizard->Extension()->setText("202");
    wizard->next();
    ASSERT_EQ(wizard->currentId(), kImportReview);
    ASSERT_EQ(wizard->Review()->topLevelItemCount(), 3);
    EXPECT_EQ(wizard->Review()->topLevelItem(1)->text(2), "201");
    EXPECT_EQ(wizard->Review()->topLevelItem(1)->text(5), "+");

    // Edit the second row, then remove the third.
    wizard->EditRow(1);
    ASSERT_EQ(wizard->currentId(), kImportAccount);
    wizard->Extension()->setText("210");
    // After an edit the next step leads straight back to the review and not on to the third
    // account.
    wizard->next();
    ASSERT_EQ(wizard->currentId(), kImportReview);
    EXPECT_EQ(wizard->Review()->topLevelItem(1)->text(2), "210");
    // Rows count from 0, so this takes out the third account, S-6, and leaves S-4 and S-5 for the
    // import.
    wizard->RemoveRow(2);
    EXPECT_EQ(wizard->Review()->topLevelItemCount(), 2);

    wizard->next();
    ASSERT_EQ(wizard->currentId(), kImportRun);
    // The import runs on the worker and the page changes only while events are handled, so the
    // wait has to pump the event loop itself. A plain wait would never see the bar reach 2.
    EXPECT_TRUE(Testing::Eventually([&] {
        QCoreApplication::processEvents();
        return wizard->Progress()->value() == 2;
    }));
    EXPECT_EQ(wizard->Counter()->text(), "User accounts imported 2 of 2");
    // Only the first three lines of the summary are compared; what follows them is left open.
    EXPECT_TRUE(wizard->Summary()->toPlainText().startsWith("Number agents: 2\nNumber knowledge workers: 0\n"
                                                            "Number supervisors: 2\n"));
    EXPECT_EQ(wizard->Status()->text(), "You have successfully imported Kelvo Call Center user accounts.");
    EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
    // The number edited in the review is the one imported, not the 201 suggested at first.
    EXPECT_EQ(worker_->extensions.at(u"S-5"), u"210");
    EXPECT_EQ(worker_->users.size(), 2u);
}

TEST_F(ImportUserWizardTest, BackFromTheFirstAccountReturnsToTheWelcomeAndAnEmptyImportFinishesAtOnce)
{
    auto wizard = Make();
    wizard->show();
    wizard->next();
    wizard->AccountBack();
    EXPECT_EQ(wizard->currentId(), kImportWelcome);
    // Going back to the welcome page drops the accounts, so the next step begins again with all
    // three.
    EXPECT_TRUE(wizard->Import().Entries().empty());
    wizard->next();
    for (int i = 0; i < 3; ++i) {
        // Gives 300, 301 and 302, one for each account.
        wizard->Extension()->setText(QString::number(300 + i));
        wizard->next();
    }
    ASSERT_EQ(wizard->currentId(), kImportReview);
    // The rows below move up after each removal, so removing row 0 three times empties the list.
    for (int i = 0; i < 3; ++i)
        wizard->RemoveRow(0);
    wizard->next();
    // With nothing to import, the end shows in the Finish button; the count of imported accounts
    // would stay at 0.
    EXPECT_TRUE(Testing::Eventually([&] {
        QCoreApplication::processEvents();
        return wizard->button(QWizard::FinishButton)->isEnabled();
    }));
    EXPECT_TRUE(worker_->users.empty());
}

TEST_F(ImportUserWizardTest, EveryPageReadsInTheConsoleLanguage)
{
    // Texts by language suffix, then by page id, so the same page can be compared in both
    // languages.
    std::map<std::string, std::map<int, QStringList>> texts;
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        texts[suffix] = Tests::WizardTexts(*Make());
    });
    Tests::ExpectEveryTextTranslated(texts["en"], texts["ru"]);
    // QStringList::contains compares whole entries, so this text has to stand alone on the page
    // and not inside a longer one.
    EXPECT_TRUE(texts["ru"][kImportReview].contains("Менеджер исходящих кампаний"));
}

TEST_F(ImportUserWizardTest, Screenshots)
{
    const QString folder = Testing::ScreenshotFolder("FirstRunConsole");
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        // A new worker for each language, so the second import does not meet the users of the
        // first.
        worker_ = std::make_shared<FakeServices>();
        auto wizard = Make();
        // A fixed size keeps the pictures of both languages comparable.
        wizard->resize(640, 440);
        wizard->show();
        EXPECT_TRUE(wizard->grab().save(folder + "/import-welcome-" + suffix + ".png"));
        wizard->next();
        wizard->Extension()->setText("200");
        EXPECT_TRUE(wizard->grab().save(folder + "/import-account-" + suffix + ".png"));
        // Three steps pass the three accounts: 200 as entered, then the suggested 201 and 202
        // accepted as they are.
        wizard->next();
        wizard->next();
        wizard->next();
        EXPECT_TRUE(wizard->grab().save(folder + "/import-review-" + suffix + ".png"));
        wizard->next();
        // The picture is taken once all three are imported; earlier it would show whatever
        // progress there was at that moment.
        EXPECT_TRUE(Testing::Eventually([&] {
            QCoreApplication::processEvents();
            return wizard->Progress()->value() == 3;
        }));
        EXPECT_TRUE(wizard->grab().save(folder + "/import-run-" + suffix + ".png"));
        wizard->done(QDialog::Accepted);
    });
}

} // namespace
