// The SIP phone wizard offscreen over a fake machine and a state root of its own: the users
// offered and the users page with none left, the number, alias and MAC pages with their
// messages, the MAC box following the model, the summaries, Finish after a number changed
// on the way back, every text in the console's language, and every page and the alias
// dialog pictured in English and Russian.
#include "Components/Configurator/FirstRunConsole/PhoneWizard.h"
#include "Components/Configurator/FirstRunConsole/tests/FakePhoneServices.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "WizardPageTexts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Initialising this at namespace scope makes the call before main() runs any test. Qt widgets
// can't be constructed without an application object, so it can't wait for a test body.
static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FirstRun;
using KELvo::FirstRun::Tests::FakePhoneServices;

// The wizards are locals of the test bodies, so they are destroyed before services_ and prompter_,
// which they work with.
class PhoneWizardTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        // One user for each case: Alice's 7101 is not among the extensions, so she is offered;
        // Nobody has no number; Bob's 7102 is taken by the next line. Only Alice is left for the
        // users page.
        services_.users = {{u"Alice Smith", u"7101"}, {u"Nobody", u""}, {u"Bob Jones", u"7102"}};
        // 7300 belongs to none of the users. It is there for the number page, which must refuse it
        // as already in use.
        services_.extensions = {u"7102", u"7300"};
        services_.configuredMacs = {u"0004f2aabbcc"};
        // The MACs are given in descending order, c4 before c3, so a box that opens on c3 proves
        // the sorting.
        services_.detected = {{u"base", {u"0004f2a1b2c4", u"0004f2a1b2c3"}}};  // listed sorted
    }

    // Reads the rows from top to bottom, so a single comparison checks the texts, their order and
    // their count. An empty list gives an empty QStringList.
    QStringList Column(QTreeWidget* list, int column)
    {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts << list->topLevelItem(i)->text(column);
        return texts;
    }

    // Adds an alias the way a user would. The dialog opens inside click(), so the handler that
    // fills it has to be queued first. The typed text must be one the dialog accepts, because
    // clicking a disabled Ok does nothing.
    void AddAlias(CWizardCreatePhone& wizard, const QString& typed)
    {
        // The cast is unchecked: the handler has to meet the alias dialog, so handlers must be
        // queued in the order the dialogs open.
        prompter_.dialogs.push_back([typed](QDialog& dialog) {
            auto& alias = static_cast<CCreateAliasDlg&>(dialog);
            alias.Alias()->setText(typed);
            alias.Ok()->click();
        });
        wizard.AddAlias()->click();
    }

    // Opens the configuration root again on each call and counts the phone records there, so the
    // number comes from the store and not from the wizard's own state.
    std::size_t Phones()
    {
        return msc::list<msc::schema::sip_phones_tag>(msc::sip_phones_directory(msc::open_configuration_root())).size();
    }

    FakePhoneServices services_;
    Testing::ScriptedPrompter prompter_;
};

TEST_F(PhoneWizardTest, OffersUsersWithoutAPhoneAndOnlyBackWhenNoneIsLeft)
{
    CWizardCreatePhone wizard(services_);
    wizard.show();
    // The second page chooses the branch. With Roaming left unchecked the next page is the users
    // page; the tests that check it land on the number page instead.
    wizard.next();
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kPhoneUsers);
    EXPECT_EQ(Column(wizard.Users(), 0), QStringList{"Alice Smith"});
    EXPECT_EQ(Column(wizard.Users(), 1), QStringList{"7101"});
    EXPECT_TRUE(wizard.button(QWizard::NextButton)->isVisible());
    EXPECT_TRUE(wizard.button(QWizard::BackButton)->isEnabled());

    // With 7101 taken as well, Alice drops out and no user remains. A second wizard is built after
    // the change, so the check doesn't depend on the first one refreshing its list.
    services_.extensions.push_back(u"7101");
    CWizardCreatePhone none(services_);
    none.show();
    none.next();
    none.next();
    ASSERT_EQ(none.currentId(), kPhoneUsers);
    EXPECT_EQ(none.Users()->topLevelItemCount(), 0);
    // isVisible() is false for every widget in a window that was not shown, so this check means
    // something only because of none.show() above.
    EXPECT_FALSE(none.button(QWizard::NextButton)->isVisible());
    EXPECT_TRUE(none.button(QWizard::BackButton)->isEnabled());
}

TEST_F(PhoneWizardTest, TheNumberPageRefusesWithItsMessages)
{
    CWizardCreatePhone wizard(services_);
    wizard.show();
    wizard.next();
    // Must be set before next(), which picks the following page from it.
    wizard.Roaming()->setChecked(true);
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kPhoneNumber);
    // The first three rows fail on form: nothing typed, a letter, a space inside. 7300 is well
    // formed, so it gets as far as the comparison with the extensions in use.
    const std::pair<const char*, const char*> refused[] = {
        {"", "Phone number can't be empty"},
        {"72a0", "Phone number is incorrect"},
        {"72 0", "Phone number is incorrect"},
        {"7300", "This phone number is already in use"},
    };
    // A refusal leaves the wizard on the page, so each round simply overwrites the text and tries
    // again.
    for (const auto& [number, message] : refused) {
        wizard.Number()->setText(number);
        wizard.next();
        EXPECT_EQ(wizard.currentId(), kPhoneNumber) << number;
        // An assertion that stops the test, because back() on an empty vector is undefined.
        ASSERT_FALSE(prompter_.messages.empty());
        EXPECT_EQ(prompter_.messages.back().text, message);
        EXPECT_EQ(prompter_.messages.back().caption, "Add SIP phone account");
        EXPECT_EQ(prompter_.messages.back().icon, Platform::Ui::MessageIcon::Information);
    }
    // Leading zeros are allowed: 0072 is all digits and not in use, so the page lets it through.
    wizard.Number()->setText("0072");
    wizard.next();
    EXPECT_EQ(wizard.currentId(), kPhoneWorkstations);
    // Four refusals gave four messages; the accepted number added none.
    EXPECT_EQ(prompter_.messages.size(), 4u);
}

TEST_F(PhoneWizardTest, AliasesAreTrimmedAndJoinedAndTheDialogRefusesSemicolonsAndBlanks)
{
    CCreateAliasDlg dialog;
    EXPECT_FALSE(dialog.Ok()->isEnabled());
    // A semicolon separates the aliases in the stored text, so "a;b" would read back as two
    // aliases.
    for (const char* refused : {"   ", "a;b", ";"}) {
        dialog.Alias()->setText(refused);
        EXPECT_FALSE(dialog.Ok()->isEnabled()) << refused;
    }
    dialog.Alias()->setText("  desk-12 ");
    EXPECT_TRUE(dialog.Ok()->isEnabled());
    EXPECT_EQ(dialog.Text(), "desk-12");

    CWizardCreatePhone wizard(services_);
    wizard.show();
    wizard.next();
    wizard.Roaming()->setChecked(true);
    wizard.next();
    wizard.Number()->setText("7200");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kPhoneWorkstations);
    EXPECT_FALSE(wizard.RemoveAlias()->isEnabled());
    AddAlias(wizard, "  desk-12 ");
    AddAlias(wizard, "10.0.0.5");
    EXPECT_EQ(Column(wizard.Aliases(), 0), (QStringList{"desk-12", "10.0.0.5"}));
    EXPECT_TRUE(wizard.RemoveAlias()->isEnabled());
    // Passes the parameters page with its default model, which asks for no MAC, and arrives at the
    // summary.
    wizard.next();
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kPhoneFinish);
    EXPECT_EQ(wizard.Data().aliases, u"desk-12;10.0.0.5");
    EXPECT_EQ(wizard.Summary()->toPlainText(),
              "Phone number: 7200\nWorkstation assigned to phone: desk-12;10.0.0.5\n\nPhone model: Other model\n"
              "MAC address: ");
    // Back twice: Params, then the workstations page.
    wizard.back();
    wizard.back();
    ASSERT_EQ(wizard.currentId(), kPhoneWorkstations);
    // Row 1 is 10.0.0.5. Removal works on the current row, so it has to be selected first.
    wizard.Aliases()->setCurrentItem(wizard.Aliases()->topLevelItem(1));
    wizard.RemoveAlias()->click();
    EXPECT_EQ(Column(wizard.Aliases(), 0), QStringList{"desk-12"});
    // One alias remains, so there is still something to remove.
    EXPECT_TRUE(wizard.RemoveAlias()->isEnabled());
}

TEST_F(PhoneWizardTest, TheMacFollowsTheModelAndIsChecked)
{
    CWizardCreatePhone wizard(services_);
    wizard.show();
    wizard.next();
    wizard.next();
    // No user is picked by hand on the users page; the summary further down shows that Alice was
    // taken.
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kPhoneParams);
    // "Other model" first, with no MAC to choose.
    EXPECT_EQ(wizard.Model()->currentText(), "Other model");
    EXPECT_FALSE(wizard.Mac()->isEnabled());
    // Setting the text from code works on a disabled box too. "anything" is no MAC, yet the page
    // passes and the data holds an empty MAC, so text left in the box is neither checked nor kept
    // for this model.
    wizard.Mac()->setEditText("anything");
    wizard.next();
    EXPECT_EQ(wizard.currentId(), kPhoneFinish);
    EXPECT_EQ(wizard.Data().mac, u"");
    wizard.back();

    // The box is enabled and filled while the index changes, so the checks can follow at once.
    wizard.Model()->setCurrentIndex(wizard.Model()->findText("Base phone"));
    EXPECT_TRUE(wizard.Mac()->isEnabled());
    ASSERT_EQ(wizard.Mac()->count(), 2);
    EXPECT_EQ(wizard.Mac()->currentText(), "0004f2a1b2c3");
    // Separators are refused, and so are eleven digits instead of twelve. The last row is a
    // well-formed MAC that SetUp() lists as configured, so it gets the other message.
    const std::pair<const char*, const char*> refused[] = {
        {"00-04-f2-a1-b2-c3", "MAC Address is not valid"},
        {"0004f2a1b2c", "MAC Address is not valid"},
        {"0004f2aabbcc", "Phone with that MAC Address already configured"},
    };
    for (const auto& [mac, message] : refused) {
        wizard.Mac()->setEditText(mac);
        wizard.next();
        EXPECT_EQ(wizard.currentId(), kPhoneParams) << mac;
        ASSERT_FALSE(prompter_.messages.empty());
        EXPECT_EQ(prompter_.messages.back().text, message);
    }
    // This MAC is not among the detected ones, so the box takes typed entries as well. Upper case
    // is accepted and reaches the summary and the device unchanged.
    wizard.Mac()->setEditText("0004F2A1B2C5");
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kPhoneFinish);
    EXPECT_EQ(wizard.Summary()->toPlainText(),
              "User assigned with phone: Alice Smith\nExtension number: 7101\n\nPhone model: Base phone\n"
              "MAC address: 0004F2A1B2C5");
    // Calls directly what QWizard runs before it accepts the last page. The setup is done inside
    // this call.
    ASSERT_TRUE(wizard.validateCurrentPage());
    ASSERT_EQ(services_.devices.size(), 1u);
    EXPECT_EQ(services_.devices[0].mac, u"0004F2A1B2C5");
    EXPECT_EQ(services_.devices[0].userOrAliases, u"Alice Smith");
    // A phone assigned to a user gets no terminal; the roaming phone in the next test does.
    EXPECT_TRUE(services_.terminals.empty());
    EXPECT_EQ(Phones(), 1u);
}

TEST_F(PhoneWizardTest, ANumberChangedAfterBackReachesRecordTerminalAndDevice)
{
    CWizardCreatePhone wizard(services_);
    wizard.show();
    wizard.next();
    wizard.Roaming()->setChecked(true);
    wizard.next();
    wizard.Number()->setText("7200");
    wizard.next();
    wizard.next();
    wizard.Model()->setCurrentIndex(wizard.Model()->findText("Base phone"));
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kPhoneFinish);
    // Walks back to the number page however many pages lie between. It relies on the roaming
    // branch having passed through that page.
    while (wizard.currentId() != kPhoneNumber)
        wizard.back();
    wizard.Number()->setText("7201");
    wizard.next();
    wizard.next();
    wizard.next();
    ASSERT_EQ(wizard.currentId(), kPhoneFinish);
    EXPECT_NE(wizard.Summary()->toPlainText().indexOf("Phone number: 7201\n"), -1);
    // The first attempt fails at the device, the second succeeds. The fake keeps the calls of
    // both, so below index 0 is the failed attempt and index 1 the repeated one.
    services_.deviceResult = Platform::E_FAIL;
    EXPECT_FALSE(wizard.validateCurrentPage());  // stays, with what was done kept
    services_.deviceResult = Platform::S_OK;
    ASSERT_TRUE(wizard.validateCurrentPage());
    ASSERT_EQ(services_.terminals.size(), 2u);
    EXPECT_EQ(services_.terminals[1].displayName, u"terminal_w_7201");
    ASSERT_EQ(services_.devices.size(), 2u);
    EXPECT_EQ(services_.devices[1].number, u"7201");
    EXPECT_EQ(services_.devices[1].authName, u"7201");
    // The password stays the same across attempts of one wizard, so a retry doesn't give the
    // device a new one.
    EXPECT_EQ(services_.devices[1].password, services_.devices[0].password);
    // The record made by the failed attempt stays in the store beside the one from the retry.
    EXPECT_EQ(Phones(), 2u);
}

TEST_F(PhoneWizardTest, EveryPageAndTheAliasDialogReadInTheConsoleLanguage)
{
    std::map<std::string, std::map<int, QStringList>> texts;
    std::map<std::string, QStringList> dialog;
    // The wizard and the dialog are built inside the callback so that their texts are made under
    // the language being visited. The suffix, "en" or "ru", is the key for the comparison
    // afterwards.
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        CWizardCreatePhone wizard(services_);
        texts[suffix] = Tests::WizardTexts(wizard);
        CCreateAliasDlg alias;
        dialog[suffix] = QStringList{alias.windowTitle()} << alias.findChild<QLabel*>()->text();
    });
    Tests::ExpectEveryTextTranslated(texts["en"], texts["ru"]);
    EXPECT_EQ(dialog["en"], (QStringList{"New Alias", "Alias Name:"}));
    EXPECT_EQ(dialog["ru"], (QStringList{"Новый псевдоним", "Псевдоним:"}));
}

TEST_F(PhoneWizardTest, Screenshots)
{
    const QString folder = Testing::ScreenshotFolder("FirstRunConsole");
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        // The two branches show different pages, so each one is walked from the start with a new
        // wizard.
        for (const bool roaming : {false, true}) {
            CWizardCreatePhone wizard(services_);
            wizard.resize(600, 460);
            wizard.show();
            const char* kind = roaming ? "roaming" : "assigned";
            while (true) {
                // Kept from before next(), to name the picture and to notice a page that doesn't
                // advance.
                const int id = wizard.currentId();
                if (id == kPhoneType)
                    wizard.Roaming()->setChecked(roaming);
                if (id == kPhoneNumber)
                    wizard.Number()->setText("7200");
                if (id == kPhoneWorkstations && wizard.Aliases()->topLevelItemCount() == 0)
                    AddAlias(wizard, "desk-12");
                if (id == kPhoneParams)
                    wizard.Model()->setCurrentIndex(wizard.Model()->findText("Base phone"));
                // Both branches share some pages, so the name carries the branch as well as the
                // page id and language.
                EXPECT_TRUE(wizard.grab().save(folder + "/phone-" + kind + "-" + QString::number(id) + "-" + suffix + ".png"));
                if (id == kPhoneFinish)
                    break;
                wizard.next();
                // Stops a refused page from being pictured forever. ASSERT_NE returns from the
                // lambda alone, not from the whole test.
                ASSERT_NE(wizard.currentId(), id);
            }
        }
        CCreateAliasDlg alias;
        alias.Alias()->setText("desk-12");
        alias.show();
        EXPECT_TRUE(alias.grab().save(folder + "/phone-alias-dialog-" + suffix + ".png"));
    });
}

} // namespace
