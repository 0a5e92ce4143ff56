// The user creation wizard offscreen over scripted server calls: the directory-mode page
// skipped and Back to the welcome page, the roles' defaults and exclusion, the summary and
// the finish with "Create additional user" (105 then 106), a failed finish kept open and
// resumed, every page reading in the console's language, and every page pictured in English
// and Russian.
#include "Components/Configurator/FirstRunConsole/CreateUserWizard.h"
#include "FakeAccountServices.h"
#include "WizardPageTexts.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Drives the user creation wizard by its numeric control ids and checks which page it reaches,
// what it shows and what it asked of the account services. Each case builds its wizard over the
// fixture's fake services: mode, role, busy lines and failing calls are set there before the step
// that reads them, and accounts, groups and the call log are read back afterwards. Messages land
// in the scripted prompter, where an empty list means that nothing was refused. This constant is
// initialized at namespace scope, so the application is set up before a case builds its first
// widget.
static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FirstRun;
using KELvo::FirstRun::Tests::FakeServices;

class CreateUserWizardTest : public ::testing::Test {
protected:
    // Writes the same password to 204 and 205, so the page's comparison passes; a case that wants
    // a mismatch overwrites 205 afterwards. With "dave" the full name becomes "dave Example".
    void Fill(CCreateUserWizard& wizard, const char* name, const char* password)
    {
        wizard.Field(201)->setText(name);
        wizard.Field(202)->setText(QString(name) + " Example");
        wizard.Field(203)->setText("Sales");
        wizard.Field(204)->setText(password);
        wizard.Field(205)->setText(password);
    }

    // googletest builds a new fixture for each test, so the maps start empty, and the wizards,
    // being locals of the test bodies, are destroyed before these members.
    FakeServices services_;
    Testing::ScriptedPrompter prompter_;
};

TEST_F(CreateUserWizardTest, TheDirectoryModePageShowsOnlyInDirectoryModeAndBackReturnsToTheWelcome)
{
    // Mode 3 alone does not bring up the directory-mode page: with role 2 the wizard still goes
    // straight to the account page, and only the pair of mode 3 and role 1 stops there.
    for (const auto& [mode, role, expected] :
         {std::tuple{1, 0u, kAccountTemplate}, std::tuple{3, 2u, kAccountTemplate}, std::tuple{3, 1u, kDirectoryModeTemplate}}) {
        services_.mode = mode;
        services_.role = role;
        CCreateUserWizard wizard(services_);
        wizard.show();
        // isVisible() is true only for a widget whose window is shown, so show() has to come first
        // for this check to say anything about the page.
        EXPECT_FALSE(wizard.button(QWizard::BackButton)->isVisible());
        wizard.next();
        EXPECT_EQ(wizard.currentId(), expected);
        wizard.back();
        EXPECT_EQ(wizard.currentId(), kWelcomeTemplate);
    }
}

TEST_F(CreateUserWizardTest, CreatesTheUserAndGoesOnToTheNextWithTheNumberAfterIt)
{
    CCreateUserWizard wizard(services_);
    wizard.show();
    wizard.next();
    Fill(wizard, "dave", "pw");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kRolesTemplate);
    EXPECT_TRUE(wizard.Role(208)->isChecked());  // agent by default
    // Roles 208 and 212 exclude each other in both directions, while 209 can be held together with
    // 208. click() is used because it also emits clicked(), which setChecked() does not.
    wizard.Role(212)->click();
    EXPECT_FALSE(wizard.Role(208)->isChecked());
    wizard.Role(208)->click();
    EXPECT_FALSE(wizard.Role(212)->isChecked());
    wizard.Role(209)->click();
    wizard.Field(207)->setText("105");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kCompletionTemplate);
    // The comparison is exact, including the space before the line break after the full name and
    // after the extension number.
    EXPECT_EQ(wizard.Summary()->toPlainText(),
              "User name: dave\nFull name: dave Example \nExtension number: 105 \nUser is:\nCall Center agent\n"
              "Call Center supervisor\n");
    EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isVisible());
    // Ticking 323 makes the completion page lead on to the account page, so it is no longer a
    // final page and Next takes the place of Finish.
    wizard.Role(323)->click();
    ASSERT_TRUE(wizard.Role(323)->isChecked());
    EXPECT_EQ(wizard.nextId(), kAccountTemplate);
    EXPECT_TRUE(wizard.Hint()->text().contains("creating additional user account"));
    EXPECT_TRUE(wizard.button(QWizard::NextButton)->isVisible());
    EXPECT_FALSE(wizard.button(QWizard::FinishButton)->isVisible());

    wizard.next();  // creates dave, then the next user
    // Delivers whatever the wizard left in the event queue before the page is read.
    QCoreApplication::processEvents();
    ASSERT_EQ(wizard.currentId(), kAccountTemplate);
    // at() throws when the account was not made, where operator[] would insert an empty SID. The
    // fake keys extensions, agents and groups by this SID, here "S-1-5-21-1-2-3-0" for the first
    // account.
    const std::u16string dave = services_.accounts.at(u"dave");
    EXPECT_EQ(services_.extensions.at(dave), u"105");
    EXPECT_EQ(services_.agents.at(dave), kAgentTypeAgent);
    EXPECT_EQ(services_.groups[u"KelvoSupervisors"].count(dave), 1u);
    // The name and the password start empty for the next user, while 203 keeps its value. This
    // must be read before Fill, which writes "Sales" again.
    EXPECT_EQ(wizard.Field(201)->text(), "");
    EXPECT_EQ(wizard.Field(204)->text(), "");
    EXPECT_EQ(wizard.Field(203)->text(), "Sales");
    Fill(wizard, "erin", "pw2");
    wizard.next();
    EXPECT_EQ(wizard.Field(207)->text(), "106");
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(CreateUserWizardTest, AFailedFinishKeepsThePageAndTheNextFinishResumes)
{
    services_.lines.insert(u"7100");
    CCreateUserWizard wizard(services_);
    wizard.show();
    wizard.next();
    Fill(wizard, "dave", "pw");
    wizard.Field(205)->setText("px");
    wizard.next();
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, "Mismatch \"Password\" and \"Confirm Password\"");
    EXPECT_EQ(prompter_.messages[0].caption, "User Account Creation Wizard");
    EXPECT_EQ(wizard.currentId(), kAccountTemplate);
    wizard.Field(205)->setText("pw");
    wizard.next();
    wizard.Field(207)->setText("7100");
    wizard.next();
    EXPECT_EQ(prompter_.messages.back().text, "Extension number 7100 already in use");
    EXPECT_EQ(wizard.currentId(), kRolesTemplate);
    wizard.Field(207)->setText("7104");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kCompletionTemplate);

    // The extension is set after the account has been made, so this failure leaves the finish half
    // done, with dave already in the accounts map.
    services_.failing.emplace("SetUserExtension", Platform::ComError(Platform::E_FAIL, std::string_view("busy")));
    // QWizard calls this before it leaves a page or finishes; calling it directly shows the
    // result, and false is what keeps the page open.
    EXPECT_FALSE(wizard.validateCurrentPage());
    EXPECT_EQ(prompter_.messages.back().text, "busy");
    services_.failing.clear();
    EXPECT_TRUE(wizard.validateCurrentPage());
    // The second finish must carry on after the account step: a repeated CreateAccount would be
    // logged twice, and the fake would refuse the name it already holds.
    EXPECT_EQ(std::count(services_.calls.begin(), services_.calls.end(), "CreateAccount"), 1);
}

TEST_F(CreateUserWizardTest, EveryPageReadsInTheConsoleLanguage)
{
    // Keyed by language suffix, then by page id, with the texts of a page in order.
    std::map<std::string, std::map<int, QStringList>> texts;
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        CCreateUserWizard wizard(services_);
        texts[suffix] = Tests::WizardTexts(wizard);
    });
    Tests::ExpectEveryTextTranslated(texts["en"], texts["ru"]);
    EXPECT_EQ(texts["ru"][kRolesTemplate],
              (QStringList{"Настройка свойств учётной записи пользователя Kelvo Call Center",
                           "Введите внутренний номер и укажите роли пользователя Kelvo Call Center",
                           "Внутренний номер:", "Пользователь является агентом Call Center",
                           "Пользователь является экспертом Call Center",
                           "Пользователь является супервизором Call Center",
                           "Пользователь может управлять исходящими кампаниями Call Center",
                           "Пользователь может управлять записями разговоров"}));
    EXPECT_EQ(texts["ru"][Tests::kSheetButtons], (QStringList{"< &Назад", "&Далее >", "Готово", "Отмена"}));
}

TEST_F(CreateUserWizardTest, Screenshots)
{
    const QString folder = Testing::ScreenshotFolder("FirstRunConsole");
    // This pair brings in the directory-mode page, so the walk below meets all five pages.
    services_.mode = 3;
    services_.role = 1;
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        CCreateUserWizard wizard(services_);
        wizard.resize(560, 420);
        wizard.show();
        // The order has to match the wizard's own path, because each next() must arrive at the
        // following entry.
        const std::pair<int, const char*> pages[] = {{kWelcomeTemplate, "welcome"}, {kDirectoryModeTemplate, "mode"},
                                                     {kAccountTemplate, "account"}, {kRolesTemplate, "roles"},
                                                     {kCompletionTemplate, "completion"}};
        for (const auto& [id, name] : pages) {
            EXPECT_EQ(wizard.currentId(), id);
            if (id == kAccountTemplate)
                Fill(wizard, "dave", "pw");
            if (id == kRolesTemplate)
                wizard.Field(207)->setText("7104");
            EXPECT_TRUE(wizard.grab().save(folder + "/create-user-" + name + "-" + suffix + ".png"));
            if (id != kCompletionTemplate)
                wizard.next();
        }
        EXPECT_TRUE(prompter_.messages.empty());
        services_.accounts.clear();
    });
}

} // namespace
