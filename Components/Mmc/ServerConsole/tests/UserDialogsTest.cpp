// The users' dialogs offscreen: Set PIN's answers to its boxes, Delete User's question, and
// their pictures in English and Russian; the phone chooser's list, layout and placement.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/AccountChooserDialog.h"
#include "Components/Mmc/ServerConsole/Users/ChoosePhoneDialog.h"
#include "Components/Mmc/ServerConsole/Users/SecurityPage.h"
#include "Components/Mmc/ServerConsole/tests/ToolkitStandIns.h"
#include "Components/Mmc/ServerConsole/Users/Roaming.h"
#include "Platform/Registry/Key.h"
#include "Components/Mmc/ServerConsole/Users/UserDialogs.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace KELvo::ServerConsole {
namespace {

// Set up before any test body runs, because each test here builds widgets.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using Platform::Ui::MessageIcon;

TEST(ServerConsoleUsersTest, SetPinKeepsOnlyAConfirmedPinOfDigits)
{
    // One row of the table: what is typed in the two boxes, and either acceptance or the warning
    // with the box that must be focused afterwards.
    struct Case {
        QString pin, confirmation;
        const char* warning; // null: accepted
        int focus;           // the box that gets the focus after a warning
    };
    // An empty pair is accepted and gives an empty PIN. The ten digits fill the box to its limit
    // and keep their leading zero, since the PIN is handled as text. 1234 against 1235 sends the
    // user to the confirmation box, while 12a4, confirmed correctly, sends them back to the first
    // box.
    const Case cases[] = {
        {"", "", nullptr, 0},
        {"0123456789", "0123456789", nullptr, 0},
        {"1234", "1235", "PIN was not confirmed successfully", CSetPinDialog::kConfirmPinId},
        {"12a4", "12a4", "PIN must contain only digits", CSetPinDialog::kNewPinId},
    };
    for (const Case& c : cases) {
        // A new prompter for each case, so the message count starts at zero and a warning from one
        // case cannot satisfy the next.
        Testing::ScriptedPrompter prompter;
        CSetPinDialog dialog;
        // Controls carry their numeric id, written in decimal, as the object name.
        auto* pin = dialog.findChild<QLineEdit*>(QString::number(CSetPinDialog::kNewPinId));
        auto* confirmation = dialog.findChild<QLineEdit*>(QString::number(CSetPinDialog::kConfirmPinId));
        ASSERT_TRUE(pin && confirmation);
        EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
        EXPECT_EQ(pin->maxLength(), 10);
        // Shown before it is accepted, because a refused PIN is recognised by the dialog still
        // being visible, which a dialog that was never shown could not tell.
        dialog.show();
        pin->setText(c.pin);
        confirmation->setText(c.confirmation);
        dialog.accept();
        if (!c.warning) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.pin.toStdString();
            EXPECT_EQ(dialog.Pin(), c.pin.toStdU16String());
            EXPECT_TRUE(prompter.messages.empty());
            continue;
        }
        EXPECT_TRUE(dialog.isVisible()) << c.pin.toStdString();
        // Exactly one message: a rejected PIN is reported for one reason, and the checks do not go
        // on to a second warning.
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, c.warning);
        EXPECT_EQ(prompter.messages[0].caption, "Kelvo Call Center Server Management");
        EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Exclamation);
        // Guards the next line, which would otherwise dereference a null pointer if no box had the
        // focus.
        ASSERT_NE(dialog.focusWidget(), nullptr);
        EXPECT_EQ(dialog.focusWidget()->objectName(), QString::number(c.focus));
    }
}

TEST(ServerConsoleUsersTest, DeleteUserAsksWithOkAndCancel)
{
    CDeleteUserDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Delete User");
    auto* question = dialog.findChild<QLabel*>("question");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), "Do you really want to delete selected user(s) from Kelvo Call Center Server?");
    auto* ok = dialog.findChild<QPushButton*>("ok");
    auto* cancel = dialog.findChild<QPushButton*>("cancel");
    ASSERT_TRUE(ok && cancel);
    // The default button is the one the Enter key presses, so Enter confirms the deletion.
    EXPECT_TRUE(ok->isDefault());
    cancel->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The same dialog is answered twice without being run modally; the second answer replaces the
    // first, so each button is seen to set its own result.
    ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// A listing with two accounts of the target computer, one domain account that also has a principal
// name, and one scope that could not be read. The pictures and the chooser's own test share it.
AccountBookClient::UserPickerListing Listing()
{
    using namespace AccountBookClient;
    UserPickerListing listing;
    listing.mode = UD_DIRECTORY_MODE_DOMAIN;
    listing.targetComputer = u"PBX1";
    listing.users = {{u"ann", u"WinNT://PBX1/ann", u"user", u"", kScopeTargetComputer},
                     {u"bob", u"WinNT://PBX1/bob", u"user", u"", kScopeTargetComputer},
                     {u"Carol Doe", u"LDAP://<SID=S-1-5-21-1-2-3-1105>", u"user", u"carol@corp.example",
                      kScopeUplevelJoinedDomain}};
    // The scope's failure travels in the listing beside the accounts that were found, so one
    // unreachable source does not empty the list.
    listing.unavailable = {{kScopeGlobalCatalog, Platform::E_FAIL, u"The global catalog cannot be reached"}};
    return listing;
}

// <build>/screenshots/ServerConsole/SetPin-<language>.png, DeleteUser-<language>.png,
// SelectPhone-<language>.png, SecurityPage-<language>.png and AccountChooser-<language>.png.
TEST(ServerConsoleUsersTest, UserDialogsArePhotographedInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    // getenv gives null when the variable is not set; the pictures then go below the current
    // directory.
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/ServerConsole";
    // mkpath also succeeds when the folder already exists, so running the test again is no
    // failure.
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const auto& [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        // The language is switched before any dialog of this round is built, since the dialogs
        // take their texts as they are constructed.
        Log::SetModuleLanguage(Log::ThisModule(), language);
        CSetPinDialog dialog;
        dialog.findChild<QLineEdit*>(QString::number(CSetPinDialog::kNewPinId))->setText("1234");
        dialog.show();
        const QString file = dir + QString("/SetPin-%1.png").arg(suffix);
        EXPECT_TRUE(dialog.grab().save(file)) << file.toStdString();
        CDeleteUserDialog question;
        question.show();
        const QString other = dir + QString("/DeleteUser-%1.png").arg(suffix);
        EXPECT_TRUE(question.grab().save(other)) << other.toStdString();
        // The first phone has two users, kept in one cell and separated by a semicolon.
        CChoosePhoneDialog chooser({{u"7201", u"Ann;Bob", u"WS1"}, {u"7202", u"Bob", u"WS2"}});
        chooser.show();
        const QString phones = dir + QString("/SelectPhone-%1.png").arg(suffix);
        EXPECT_TRUE(chooser.grab().save(phones)) << phones.toStdString();
        // The page gets the current text, a target to store into and a function that chooses
        // accounts. No button is pressed for the picture, so the function simply reports a
        // cancelled choice.
        CSecurityPage security(CSecurityPageModel({u"KelvoUsers, !Guest"}, false),
                               std::make_unique<Tests::CSecurityTargets>(1), IDS_ALLOW_CALLS_TO_USER,
                               [](QWidget*) { return std::optional<std::vector<std::u16string>>(); });
        security.resize(360, 320);
        security.show();
        const QString page = dir + QString("/SecurityPage-%1.png").arg(suffix);
        EXPECT_TRUE(security.grab().save(page)) << page.toStdString();
        const AccountBookClient::UserPickerListing listing = Listing();
        CAccountChooserDialog accounts(listing);
        accounts.show();
        const QString choose = dir + QString("/AccountChooser-%1.png").arg(suffix);
        EXPECT_TRUE(accounts.grab().save(choose)) << choose.toStdString();
    }
    // The language is set for the whole module and would outlast this test. Other tests compare
    // English texts, so it is put back, and the check on the next line proves that English is in
    // force again.
    Log::SetModuleLanguage(Log::ThisModule(), 0);
    EXPECT_EQ(Text(IDS_SET_PIN_TITLE), u"Set PIN");
}

TEST(ServerConsolePagesTest, TheChooserListsSortsStretchesAndKeepsItsPlacement)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    // The placement is kept below the current user's key, so it outlives a dialog and also a test
    // run. The value is deleted first, since one left behind would change the size the dialog
    // opens with.
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::CurrentUser).Create(SuiteKeyPath("MainSnapIn"), key), Reg::ERROR_SUCCESS);
    key.DeleteValue(CChoosePhoneDialog::kPlacementValue);
    // Given in descending order, so finding 7201 in the first row shows that the dialog sorted
    // them.
    const std::vector<PhoneRow> rows{{u"7202", u"Bob", u"WS2"}, {u"7201", u"Ann;Bob", u"WS1"}};
    // Reads the placement afresh on each call. It gives nothing when the value is absent or not
    // binary, or when its bytes cannot be decoded.
    const auto stored = [&] {
        std::vector<std::uint8_t> bytes;
        return key.QueryBinary(CChoosePhoneDialog::kPlacementValue, bytes) == Reg::ERROR_SUCCESS ? DecodePlacement(bytes)
                                                                                               : std::nullopt;
    };
    QRect chosenAt;
    {
        CChoosePhoneDialog dialog(rows);
        dialog.show();
        auto* list = dialog.findChild<QTreeWidget*>("287");
        auto* ok = dialog.findChild<QPushButton*>("1");
        ASSERT_TRUE(list && ok);
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(0), "7201");
        EXPECT_EQ(list->topLevelItem(0)->text(1), "Ann;Bob");
        EXPECT_EQ(list->topLevelItem(0)->text(2), "WS1");
        EXPECT_FALSE(list->topLevelItem(1)->icon(0).isNull()) << "the phone picture of the snap-in's strip";
        EXPECT_EQ(list->headerItem()->text(1), "Registered userd");
        // OK stays disabled until a row is selected, so an empty answer cannot be given through
        // the button.
        EXPECT_FALSE(ok->isEnabled());
        // Grown: the list stretches, OK and Cancel keep their size in the corner.
        dialog.setGeometry(100, 50, 600, 400);
        // With a margin of 8 on both sides the list is 600 - 16 = 584 wide. It ends at 8 + 352 =
        // 360, and after a gap of 8 the buttons start at 368 and end at 392, which leaves 8 below
        // them.
        EXPECT_EQ(list->geometry(), QRect(8, 8, 584, 352));
        // Counted from the right edge: Cancel ends at 517 + 75 = 592, 8 short of 600, and OK ends
        // at 432 + 75 = 507, 10 before Cancel. The grip, 16 by 8, ends exactly in the corner at
        // 600, 400.
        EXPECT_EQ(ok->geometry(), QRect(432, 368, 75, 24));
        EXPECT_EQ(dialog.findChild<QPushButton*>("2")->geometry(), QRect(517, 368, 75, 24));
        EXPECT_EQ(dialog.findChild<QWidget*>("2328")->geometry(), QRect(584, 392, 16, 8));
        // Nothing selected: nothing chosen, the placement not kept.
        dialog.accept();
        EXPECT_TRUE(dialog.Chosen().empty());
        // The call to accept with no row selected must not write a placement; only a real choice
        // stores one.
        EXPECT_FALSE(stored());
        list->setCurrentItem(list->topLevelItem(0));
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Chosen(), u"7201");
        chosenAt = dialog.geometry();
        // Must hold before the optional is dereferenced on the next line.
        ASSERT_TRUE(stored());
        // The stored right and bottom lie just outside the window, while a QRect made from two
        // points includes both corners, hence the - 1. A window at 100, 50 of 600 by 400 is stored
        // with right 700 and bottom 450, and its last corner is 699, 449.
        EXPECT_EQ(QRect(QPoint(stored()->left, stored()->top), QPoint(stored()->right - 1, stored()->bottom - 1)), chosenAt);
    }
    {
        CChoosePhoneDialog dialog(rows);
        dialog.show();
        // A second dialog object, so the position can only have come from the stored value.
        EXPECT_EQ(dialog.geometry(), chosenAt) << "opened where it was left";
        dialog.reject();
    }
    // A placement the window cannot take is ignored.
    WindowPlacement bad;
    bad.left = 0;
    bad.top = 10;
    bad.right = 300;
    bad.bottom = 200;
    // Encoded properly, so it is the numbers that are turned down and not the format: a window of
    // 300 by 190 starting at the left edge 0. The dialog then opens at its default 400 by 240.
    const auto badBytes = EncodePlacement(bad);
    key.SetBinary(CChoosePhoneDialog::kPlacementValue, badBytes);
    {
        CChoosePhoneDialog dialog(rows);
        dialog.show();
        EXPECT_EQ(dialog.size(), QSize(400, 240));
    }
    // Replaces the value with one of another type under the same name. Its text reads like a
    // placement, but only binary data is accepted, so the default size applies again.
    key.SetString(CChoosePhoneDialog::kPlacementValue, "100 50 600 400");
    {
        CChoosePhoneDialog dialog(rows);
        dialog.show();
        EXPECT_EQ(dialog.size(), QSize(400, 240)) << "not a binary value";
    }
    // Leaves no placement behind for whatever opens the dialog next.
    key.DeleteValue(CChoosePhoneDialog::kPlacementValue);
}

// The access-control page of a line: Add through the chooser (a cancelled choice and an
// account already listed change nothing), Allow and Deny of the selected entry, Remove down
// to an empty list, a refused store kept modified with the error shown.
TEST(ServerConsolePagesTest, TheSecurityPageEditsTheListAndStoresItsText)
{
    Testing::ScriptedPrompter prompter;
    // What the chooser will answer; empty means cancelled. The page's function captures it by
    // reference, so assigning it before a click on Add decides that click.
    std::optional<std::vector<std::u16string>> choice;
    auto targets = std::make_unique<Tests::CSecurityTargets>(1);
    // Taken before the pointer is moved into the page. The page owns the object from then on, so
    // this reference holds only as long as the page exists.
    Tests::CSecurityTargets& stored = *targets;
    CSecurityPage page(CSecurityPageModel({u"KelvoUsers"}, false), std::move(targets), IDS_ALLOW_CALLS_TO_USER,
                       [&](QWidget*) { return choice; });
    page.show();
    auto* list = page.findChild<QTreeWidget*>(QString::number(CSecurityPage::kListId));
    auto* add = page.findChild<QPushButton*>(QString::number(CSecurityPage::kAddId));
    auto* remove = page.findChild<QPushButton*>(QString::number(CSecurityPage::kRemoveId));
    auto* allow = page.findChild<QRadioButton*>("allow");
    auto* deny = page.findChild<QRadioButton*>("deny");
    auto* inherit = page.findChild<QCheckBox*>(QString::number(CSecurityPage::kInheritId));
    ASSERT_TRUE(list && add && remove && allow && deny && inherit);
    EXPECT_EQ(page.findChild<QLabel*>(QString::number(CSecurityPage::kRightsId))->text(), "Allow calls to this user");
    // A line is not nested: no switch.
    EXPECT_FALSE(inherit->isVisible());
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // The only entry is already the current one when the page opens, and the two buttons show its
    // state.
    EXPECT_TRUE(allow->isChecked());

    add->click();
    // Differs from the listed KelvoUsers in case alone. It counts as the same account, so nothing
    // is added and the page does not become modified.
    choice = std::vector<std::u16string>{u"kelvousers"};
    add->click();
    EXPECT_EQ(list->topLevelItemCount(), 1);
    EXPECT_FALSE(page.IsModified());
    choice = std::vector<std::u16string>{u"Guest", u"Operators"};
    add->click();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // After several accounts are added, the first of them becomes current, not the last. The click
    // on Deny that follows therefore applies to Guest.
    EXPECT_EQ(list->currentItem()->text(0), "Guest");
    EXPECT_TRUE(allow->isChecked());
    deny->click();
    EXPECT_TRUE(page.IsModified());
    ASSERT_TRUE(page.OnApply());
    // The entries are joined with a comma and a space in list order, and a denied one gets an
    // exclamation mark in front.
    EXPECT_EQ(stored.texts, std::vector<std::u16string>{u"KelvoUsers, !Guest, Operators"});
    EXPECT_FALSE(page.IsModified());

    // The store refused: the error is shown and nothing is lost.
    list->setCurrentItem(list->topLevelItem(0));
    // Three clicks with no new selection between them: after each removal a remaining entry
    // becomes current, until the list is empty.
    remove->click();
    remove->click();
    remove->click();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_FALSE(remove->isEnabled());
    // With no entry left there is nothing to allow or deny, so the buttons are disabled and
    // neither stays checked.
    EXPECT_FALSE(allow->isEnabled() || allow->isChecked() || deny->isChecked());
    // Makes the write to the only object throw. The page must catch that, show its description and
    // return false, and since Commit is not reached the stored text is unchanged.
    stored.refuse = 0;
    EXPECT_FALSE(page.OnApply());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_NE(prompter.messages[0].text.indexOf("The line is locked"), -1) << prompter.messages[0].text.toStdString();
    EXPECT_TRUE(page.IsModified());
    EXPECT_EQ(stored.texts, std::vector<std::u16string>{u"KelvoUsers, !Guest, Operators"});
    stored.refuse = 99;
    // Applied again with no edit in between, which works only because the refused attempt left the
    // page modified with its empty list.
    ASSERT_TRUE(page.OnApply());
    // An empty list is stored as a denial of everyone, not as an empty text: with nobody allowed,
    // nobody gets in. The page then shows that stored form, so the list has one row again.
    EXPECT_EQ(stored.texts, std::vector<std::u16string>{u"!Everyone"});
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Everyone");
}

// A nested object taking its rights from above has its list locked until the switch makes
// the list its own; several objects that differ show the notice once and, left alone, keep
// their texts.
TEST(ServerConsolePagesTest, TheSecurityPageLocksAnInheritedListAndLeavesDifferingTextsAlone)
{
    Testing::ScriptedPrompter prompter;
    auto nestedTargets = std::make_unique<Tests::CSecurityTargets>(1);
    Tests::CSecurityTargets& nestedStored = *nestedTargets;
    // For a nested object an empty text means that the rights come from above. The true passed to
    // the model is what marks the object as nested.
    nestedStored.texts = {u""};
    CSecurityPage nested(CSecurityPageModel({u""}, true), std::move(nestedTargets), IDS_ALLOW_CALLS_TO_USER,
                         [](QWidget*) { return std::optional(std::vector<std::u16string>{u"Guest"}); });
    nested.show();
    auto* inherit = nested.findChild<QCheckBox*>(QString::number(CSecurityPage::kInheritId));
    auto* add = nested.findChild<QPushButton*>(QString::number(CSecurityPage::kAddId));
    auto* list = nested.findChild<QTreeWidget*>(QString::number(CSecurityPage::kListId));
    ASSERT_TRUE(inherit && add && list);
    EXPECT_TRUE(inherit->isVisible());
    EXPECT_TRUE(inherit->isChecked());
    // While the rights are inherited, both the list and Add are locked, so there is no way to edit
    // entries the object does not own.
    EXPECT_FALSE(add->isEnabled() || list->isEnabled());
    // Unchecking the switch gives the object a list of its own. It does not start empty: Everyone
    // is in it, and adding Guest gives "Everyone, Guest".
    inherit->click();
    EXPECT_TRUE(add->isEnabled() && list->isEnabled());
    add->click();
    ASSERT_TRUE(nested.OnApply());
    EXPECT_EQ(nestedStored.texts, std::vector<std::u16string>{u"Everyone, Guest"});

    auto severalTargets = std::make_unique<Tests::CSecurityTargets>(2);
    Tests::CSecurityTargets& severalStored = *severalTargets;
    // Set before the model is built, which takes its starting texts from here. Because the two
    // texts differ, there is no common list that the page could show.
    severalStored.texts = {u"KelvoUsers", u"!Guest, Everyone"};
    CSecurityPage several(CSecurityPageModel(severalStored.texts, false), std::move(severalTargets),
                          IDS_ALLOW_CALLS_TO_USER, nullptr);
    // Shown, hidden and shown again: the notice belongs to the first showing, and the second must
    // not repeat it.
    several.show();
    several.hide();
    several.show();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text.left(60), QString("Security settings can not be displayed because they are diff"));
    EXPECT_EQ(prompter.messages[0].caption, "Resources");
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Information);
    EXPECT_TRUE(prompter.messages[0].owned);
    // Applying succeeds without storing anything. The count of 0 commits proves that no write took
    // place, where equal texts alone could also come from writing the same values back.
    ASSERT_TRUE(several.OnApply());
    EXPECT_EQ(severalStored.commits, 0);
    EXPECT_EQ(severalStored.texts, (std::vector<std::u16string>{u"KelvoUsers", u"!Guest, Everyone"}));
}

// The chooser lists every account with where it comes from, names the scopes it could not
// list, and answers the selected rows in the listing's order.
TEST(ServerConsolePagesTest, TheAccountChooserListsScopesAndChoosesSeveral)
{
    AccountBookClient::UserPickerListing listing = Listing();
    {
        CAccountChooserDialog dialog(listing);
        dialog.show();
        auto* list = dialog.findChild<QTreeWidget*>(QString::number(CAccountChooserDialog::kListId));
        auto* ok = dialog.findChild<QPushButton*>("1");
        auto* note = dialog.findChild<QLabel*>(QString::number(CAccountChooserDialog::kUnavailableId));
        ASSERT_TRUE(list && ok && note);
        // The note is put together from the descriptions of the scopes that failed, here the
        // single one in the listing.
        EXPECT_EQ(note->text(), "Some accounts are not listed: The global catalog cannot be reached");
        ASSERT_EQ(list->topLevelItemCount(), 3);
        EXPECT_EQ(list->topLevelItem(0)->text(1), "PBX1");
        EXPECT_EQ(list->topLevelItem(2)->text(0), "Carol Doe");
        EXPECT_EQ(list->topLevelItem(2)->text(1), "corp.example");
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_FALSE(ok->isEnabled());
        // Accepting with nothing selected is ignored, even when it does not come through the
        // disabled OK button, and the dialog stays open.
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        // Selected in reverse, the third row before the first, so that the order of the answer can
        // be told apart from the order of the selection.
        list->topLevelItem(2)->setSelected(true);
        list->topLevelItem(0)->setSelected(true);
        ASSERT_TRUE(ok->isEnabled());
        ok->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The answer holds the accounts' paths and not the names shown: the first row's path comes
        // first, then the third's.
        EXPECT_EQ(dialog.Chosen(), (std::vector<std::u16string>{u"WinNT://PBX1/ann", u"LDAP://<SID=S-1-5-21-1-2-3-1105>"}));
    }
    // The same listing limited to one account and with no failed scope. The dialog reads both when
    // it is built, so a new one is made.
    listing.multiSelect = false;
    listing.unavailable.clear();
    CAccountChooserDialog single(listing);
    EXPECT_EQ(single.findChild<QTreeWidget*>(QString::number(CAccountChooserDialog::kListId))->selectionMode(),
              QAbstractItemView::SingleSelection);
    // With nothing to report the label is not created at all, so code that looks it up has to
    // expect null.
    EXPECT_EQ(single.findChild<QLabel*>(QString::number(CAccountChooserDialog::kUnavailableId)), nullptr);
}

} // namespace
} // namespace KELvo::ServerConsole
