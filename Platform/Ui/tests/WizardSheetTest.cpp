/*
 * Walks wizards through Next, Back, Finish and Cancel and checks which pages are asked what, and
 * in which order. LoggedPage writes each question to a log owned by the test and can be told to
 * refuse; ButtonsPage sets its own buttons when it becomes active and answers to one sibling kind.
 * The wizards run offscreen and are driven by calling next, back and accept directly, or by a
 * scripted step under RunDialog.
 */
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/SheetCallback.h"
#include "Platform/Ui/WizardSheet.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform::Ui;

// Logs each question before answering it, so refusals show up in the log too. The log is held by
// reference and has to outlive the wizard that owns the page.
class LoggedPage : public CPropertyPage {
public:
    LoggedPage(const QString& title, std::vector<std::string>& log) : log_(log)
    {
        setWindowTitle(title);
        (new QVBoxLayout(this))->addWidget(new QLabel("Choose how the snap-in connects.", this));
    }
    void OnSetActive() override { log_.push_back("show " + windowTitle().toStdString()); }
    bool OnKillActive() override
    {
        log_.push_back("leave " + windowTitle().toStdString());
        return mayLeave;
    }
    bool OnApply() override
    {
        log_.push_back("apply " + windowTitle().toStdString());
        return applies;
    }
    void OnReset() override { log_.push_back("reset " + windowTitle().toStdString()); }
    bool mayLeave = true;
    bool applies = true;

private:
    std::vector<std::string>& log_;
};

TEST(WizardSheetTest, PagesFollowTheirIdsAndAreAskedBeforeTheyAreLeftAndOnFinish)
{
    std::vector<std::string> log;
    CWizardSheet wizard("Add Snap-in");
    auto* first = new LoggedPage("Connection", log);
    auto* second = new LoggedPage("Account", log);
    // Added out of order on purpose: the ids, not the order of adding, decide the sequence. The
    // page added through the callback gets 21, one after the highest id so far.
    EXPECT_EQ(wizard.AddPage(second, 20), 20);
    EXPECT_EQ(wizard.AddPage(first, 10), 10);
    auto* third = new LoggedPage("Done", log);
    ASSERT_EQ(MakeWizardCallback(&wizard)->AddPage(third), Platform::S_OK);
    EXPECT_EQ(wizard.pageIds(), (QList<int>{10, 20, 21}));

    wizard.show();
    EXPECT_EQ(wizard.ActivePage(), first);
    first->mayLeave = false;
    wizard.next();
    EXPECT_EQ(wizard.ActivePage(), first) << "a page that refuses keeps the wizard on it";
    first->mayLeave = true;
    wizard.next();
    wizard.next();
    EXPECT_EQ(wizard.ActivePage(), third);
    EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isVisible());

    const char* build = std::getenv("KELVO_BUILD_DIR");
    // Without the variable the picture goes below the working directory. A folder that cannot be
    // made ends the test here.
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/Console";
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(wizard.grab().save(dir + "/Wizard-en.png"));

    second->applies = false;
    wizard.accept();
    EXPECT_TRUE(wizard.isVisible()) << "a page whose apply refuses keeps the wizard open";
    // Finish applies the pages in id order and stops at the first refusal, so Done is not applied
    // and the wizard goes back to Account.
    EXPECT_EQ(wizard.ActivePage(), second);
    second->applies = true;
    // Finish is tried again from the last page, so Account is left once more on the way there.
    wizard.next();
    wizard.accept();
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    // Connection is left twice because its first answer was no. After the refused apply the wizard
    // returns to Account without a second "show Account", so OnSetActive does not run on that way
    // back. The second Finish starts over and applies all three pages, Connection for the second
    // time.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "show Connection", "leave Connection", "leave Connection", "show Account", "leave Account",
                       "show Done", "leave Done", "apply Connection", "apply Account", "leave Account", "show Done", "leave Done", "apply Connection", "apply Account", "apply Done"}));
}

TEST(WizardSheetTest, CancelResetsEveryPageAndRunsThroughThePrompter)
{
    Testing::ScriptedPrompter prompter;
    std::vector<std::string> log;
    CWizardSheet wizard("Add Snap-in");
    wizard.AddPage(new LoggedPage("Connection", log));
    wizard.AddPage(new LoggedPage("Account", log));
    // Runs once the prompter has the wizard on screen, and stands for the user pressing Cancel.
    prompter.dialogs.push_back([](QDialog& d) { static_cast<QWizard&>(d).reject(); });
    EXPECT_EQ(Prompter().RunDialog(wizard), QDialog::Rejected);
    // Account was never shown but is reset as well, and Connection is not asked whether it may be
    // left.
    EXPECT_EQ(log, (std::vector<std::string>{"show Connection", "reset Connection", "reset Account"}));
}

} // namespace

namespace {

// A page that sets its own buttons when shown and answers one sibling kind.
class ButtonsPage : public CPropertyPage {
public:
    ButtonsPage(const QString& title, unsigned buttons, int kind) : buttons_(buttons), kind_(kind)
    {
        setWindowTitle(title);
    }
    // Of finds the wizard through the widget's parents and gives null outside one, so the page
    // must be in a wizard before it is activated.
    void OnSetActive() override { CWizardSheet::Of(this)->SetWizardButtons(this, buttons_); }
    bool AnswersSibling(int kind) const override { return kind == kind_; }
    unsigned buttons_;

private:
    int kind_;
};

} // namespace

TEST(WizardSheetTest, PagesChooseTheirButtonsFindEachOtherByKindAndCancelBecomesClose)
{
    CWizardSheet wizard("Import");
    auto* welcome = new ButtonsPage("Welcome", kWizardNext, 1);
    auto* items = new ButtonsPage("Items", kWizardBack, 4);
    // The last page asks for Next instead of Finish, to show that the page's choice overrides the
    // wizard's own.
    auto* finish = new ButtonsPage("Finish", kWizardBack | kWizardNext, 6);
    wizard.AddPage(welcome);
    wizard.AddPage(items);
    wizard.AddPage(finish);
    // Holds before the wizard is shown: adding the page is enough to place it in the wizard.
    EXPECT_EQ(CWizardSheet::Of(items), &wizard);
    EXPECT_EQ(wizard.QuerySiblings(4), items);
    EXPECT_EQ(wizard.QuerySiblings(6), finish);
    EXPECT_EQ(wizard.QuerySiblings(5), nullptr);

    wizard.show();
    auto enabled = [&](QWizard::WizardButton b) { return wizard.button(b)->isEnabled(); };
    auto shown = [&](QWizard::WizardButton b) { return wizard.button(b)->isVisible(); };
    EXPECT_FALSE(enabled(QWizard::BackButton));
    EXPECT_TRUE(enabled(QWizard::NextButton));
    wizard.next();
    EXPECT_TRUE(enabled(QWizard::BackButton));
    EXPECT_FALSE(enabled(QWizard::NextButton)) << "Back alone";
    // The new set replaces the one from OnSetActive and is remembered for this page.
    wizard.SetWizardButtons(items, kWizardBack | kWizardNext);
    EXPECT_TRUE(enabled(QWizard::NextButton)) << "a page may change them while shown";
    wizard.next();
    EXPECT_TRUE(shown(QWizard::NextButton));
    EXPECT_FALSE(shown(QWizard::FinishButton));
    // Finish alone takes the place of Next and, with the Back bit missing, disables Back.
    wizard.SetWizardButtons(finish, kWizardFinish);
    wizard.CancelToClose();
    EXPECT_FALSE(enabled(QWizard::BackButton));
    EXPECT_FALSE(shown(QWizard::NextButton));
    EXPECT_TRUE(shown(QWizard::FinishButton));
    EXPECT_TRUE(enabled(QWizard::FinishButton));
    EXPECT_EQ(wizard.buttonText(QWizard::CancelButton), "Close");
    // Disabling the Back button does not stop a call to back().
    wizard.back();
    // Items set Back alone in OnSetActive, so an enabled Next shows that the remembered set, Back
    // and Next, is applied again.
    EXPECT_TRUE(enabled(QWizard::NextButton)) << "the page shown again by Back gets its own buttons back";
    EXPECT_FALSE(shown(QWizard::FinishButton));
}
