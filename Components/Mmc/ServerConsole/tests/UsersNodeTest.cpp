// The Users node and its lines under the console host, over a configuration store of their
// own (seeded with the base configuration) and the toolkit, with the user directory, the
// user properties database and the user-management dispatcher as fakes: the list and its
// columns, users imported through "Import Users...", a user renamed in the configuration and
// listed again, Set PIN, and deletion from the line and of a selection, which takes the
// users out of the configuration and their accounts out of the users group, never out of
// the directory.
#ifdef KELVO_SETTINGS_STORE_MODULE
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/tests/SuiteIdentities.h"
#include "Components/Common/PinHash/PinHash.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Mmc/ServerConsole/MultiDelete.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/Users/UserDialogs.h"
#include "Components/Mmc/ServerConsole/Users/ChoosePhoneDialog.h"
#include "Components/Mmc/ServerConsole/Users/RoamingPage.h"
#include "Components/Mmc/ServerConsole/Users/SecurityPage.h"
#include "Components/Mmc/ServerConsole/Users/UserSecurity.h"
#include "Components/Mmc/ServerConsole/Users/UserLine.h"
#include "Components/Mmc/ServerConsole/Users/UserPages.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Testing/BaseConfiguration.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/ErrorText.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"
#include "Testing/ToolkitFakes/FakePropertyManager.h"
#include "Testing/ToolkitFakes/FakeUserManager.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace KELvo::ServerConsole {
namespace {

// Runs the snap-in in a console host with scripted answers and compares three places after a step:
// the rows and status shown, the users read back from the store, and the tables of the fakes. The
// fixture edits through a connection of its own beside the console, so a test commits its changes
// before the console can read them and refreshes before it reads what the console wrote. Dialogs
// and questions are answered from the prompter's queues, filled before the step that opens them.
// The offscreen application starts here, during static initialization, because the tests create
// widgets.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;

// Creator function for the class factory that SetUp registers. Aggregation is refused; otherwise
// the caller gets the reference that QueryInterface adds for the interface asked for, or its error
// code.
HRESULT CreateKit(Platform::IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    return CSettingsKit::Make()->QueryInterface(riid, ppv);
}

// Esc is held from the nth question on.
class CEscapeFrom final : public IKeyState {
public:
    explicit CEscapeFrom(int n) : n_(n) {}
    // The question is counted before it is compared: with n = 4 the calls 1, 2 and 3 answer false
    // and call 4 and later ones true. The count stays in the object, so a second run needs a new
    // instance.
    bool EscapeDown() override { return ++asked_ >= n_; }
    bool ShiftDown() override { return false; }

private:
    int n_;
    int asked_ = 0;
};

// Holds Shift for as long as it is installed with SetKeyState. The tests install a local object by
// address, so it has to outlive every step that may ask for the keys.
class CShiftHeld final : public IKeyState {
public:
    bool EscapeDown() override { return false; }
    bool ShiftDown() override { return true; }
};

// Googletest builds one fixture per test, so users, fakes and prompter queues do not carry over
// from one test to the next. A test usually makes its users, then calls ShowUsers, then acts
// through the console driver and checks the store and the fakes.
class ServerConsoleUsersNodeTest : public ::testing::Test {
protected:
    // The order matters: the store is made and seeded before anything connects to it, and both
    // classes are registered before a test adds the snap-in. After a fatal failure here googletest
    // skips the test body but still runs TearDown.
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
        // An ASSERT inside a called function only leaves that function. The wrapper stops SetUp as
        // well, so no connection is opened on a half-seeded store.
        ASSERT_NO_FATAL_FAILURE(Testing::SeedBaseConfiguration(KELVO_SETTINGS_STORE_MODULE, KELVO_FAKE_EVENT_REGISTRAR,
                                                               KELVO_BASE_CONFIGURATION));
        ASSERT_NO_FATAL_FAILURE(SettingsStore::Tests::WriteSuiteIdentities());
        for (int i = 1; i <= 10; ++i) {
            const std::u16string n = Utf8ToUtf16(std::to_string(i));
            accounts_.Table().Add({u"acc-" + n, u"S-1-5-21-1-2-3-" + n, u"User " + n, u"LAB\\user" + n});
        }
        // Registering the class object in this process lets code that creates the kit by its class
        // id get it without an installed server. Multiple use keeps the one registration good for
        // repeated creations; the cookie is what TearDown needs to revoke it.
        ASSERT_EQ(CoRegisterClassObject(CLSID_SettingsKit, MakeClassFactory(CreateKit, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &kitCookie_),
                  S_OK);
        // ShowUsers adds the snap-in by this class id, so the registration has to stand before the
        // first call of it.
        ASSERT_EQ(CoRegisterClassObject(CLSID_ServerConsole,
                                        MakeClassFactory(CreateServerConsole, FactoryKind::Normal).Get(),
                                        CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &snapinCookie_),
                  S_OK);
        // The tests' own connection comes straight from a new kit. It is opened for writing
        // because the tests add, rename and assign users through it.
        ASSERT_EQ(CSettingsKit::Make()->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
        ASSERT_EQ(connection_->get_Users(users_.Put()), S_OK) << Testing::ErrorDescription();
    }
    // Goes backwards through the setup. The host closes first, while the classes and the store are
    // still there; the key state is reset because it may point to a local of the finished test;
    // the toolkit pointers are released before the member destructors take the store away.
    void TearDown() override
    {
        host.Close();
        SetKeyState(nullptr);
        users_ = nullptr;
        connection_ = nullptr;
        CoRevokeClassObject(snapinCookie_);
        CoRevokeClassObject(kitCookie_);
    }

    // Users made beside the console, as another administrator would, each a member of the
    // users group as an import leaves it.
    void MakeUsers(int from, int to)
    {
        // Brings this connection up to date first, since the console may have committed changes
        // since it last read.
        ASSERT_EQ(connection_->Refresh(), S_OK);
        for (int i = from; i <= to; ++i) {
            const std::u16string id = u"acc-" + Utf8ToUtf16(std::to_string(i));
            ComPtr<ICtkUser> user;
            ASSERT_EQ(users_->AddNew(UT_NORMAL_USER, Bstr(id), user.Put()), S_OK) << Testing::ErrorDescription();
            // Adding a user through the toolkit goes round the console's import, so the group
            // membership is set by hand. Without it the checks that a deletion removes the member
            // would prove nothing.
            accounts_.Table().AddMember(id);
        }
        // One commit covers the whole range. The console shows the new users only when it reads
        // the list afterwards.
        ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    }
    // Refreshes and then looks the user up, so the result reflects what the console has committed.
    // The lookup's result code is ignored on purpose of use: a user that is gone gives a null
    // pointer, which the deletion tests expect. Changes put through the returned object wait for
    // CommitTransaction; several users may be fetched and changed before one commit, as the
    // renaming loops do.
    ComPtr<ICtkUser> StoredUser(const char16_t* id)
    {
        EXPECT_EQ(connection_->Refresh(), S_OK);
        ComPtr<ICtkUser> user;
        users_->get_Item(Variant(Bstr(id)), user.Put());
        return user;
    }
    // Tests compare this with a count taken earlier, not with a fixed number, so users that the
    // base configuration may bring do not matter. Starting from -1 keeps a failed call from
    // passing as an empty list.
    std::int32_t StoredUserCount()
    {
        EXPECT_EQ(connection_->Refresh(), S_OK);
        std::int32_t count = -1;
        EXPECT_EQ(users_->get_Count(&count), S_OK);
        return count;
    }
    // Adds the snap-in and selects the Users node. The list is read at that point, so users made
    // later appear only after a refresh. Call it inside ASSERT_NO_FATAL_FAILURE, or the test runs
    // on after a failure here.
    void ShowUsers()
    {
        ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
        ASSERT_EQ(console.Expand({u"Resources"}), S_OK);
        // Names and order are both compared, so a node added below Resources, or moved, fails
        // every test that calls ShowUsers.
        ASSERT_EQ(console.Children({u"Resources"}), (QStringList{"Users", "Current Calls", "Pickup Groups", "Access control", "SIP phones"}));
        ASSERT_EQ(console.Select({u"Resources", u"Users"}), S_OK);
    }
    // Gives the zero-based row, or -1 when the name is not shown. Rows move up after a deletion,
    // so a number fetched before one may mean another user afterwards.
    int RowOf(const QString& name) { return static_cast<int>(console.RowNames().indexOf(name)); }

    // Made in SetUp, not with the fixture. As the first member it is destroyed last, after the
    // fakes, the host and the driver.
    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    Testing::ScopedFakeAccountBook accounts_;
    Testing::ScopedFakePropertyManager properties_;
    Testing::ScopedFakeUserManager userManager_;
    ComPtr<ICtkConnection> connection_;
    ComPtr<ICtkUsers> users_;
    DWORD kitCookie_ = 0, snapinCookie_ = 0;
    // Works in both directions: tests push replies into dialogs and answers, and read what was
    // shown from messages and dialogTitles. Messages pile up over a test unless it clears them, so
    // a count of them covers all steps since the last clear.
    Testing::ScriptedPrompter prompter;
    CConsoleHost host;
    // Bound to host by its initializer, so it must stay declared after it.
    Testing::ConsoleDriver console{host};
};

TEST_F(ServerConsoleUsersNodeTest, TheListShowsTheUsersAndFollowsARenameOnRefresh)
{
    MakeUsers(1, 2);
    ASSERT_NO_FATAL_FAILURE(ShowUsers());
    ASSERT_EQ(console.View().Columns().size(), 6u);
    QStringList titles;
    for (const auto& column : console.View().Columns()) titles << QString::fromStdU16String(column.title);
    EXPECT_EQ(titles, QStringList({"Name", "Phone Numbers", "Roaming", "Description", "Redirection", "Voice mail"}));
    EXPECT_EQ(console.RowNames(), QStringList({"User 1", "User 2"}));
    EXPECT_EQ(console.Status(), "Users");

    // Renamed and a third user added beside the console: a refresh shows both.
    ComPtr<ICtkUser> second = StoredUser(u"acc-2");
    ASSERT_TRUE(second);
    ASSERT_EQ(second->put_DisplayName(Bstr(u"Second desk")), S_OK);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    // MakeUsers refreshes the connection before it adds the user, so the rename above is committed
    // before this call.
    MakeUsers(3, 3);
    EXPECT_EQ(console.RowNames(), QStringList({"User 1", "User 2"})) << "read once, until refreshed";
    ASSERT_EQ(console.Verb(MMC_VERB_REFRESH), S_OK);
    // The renamed user keeps its place between the two others: sorted by name, "Second desk" would
    // stand first.
    EXPECT_EQ(console.RowNames(), QStringList({"User 1", "Second desk", "User 3"}));
    // The streamed text is evaluated only when the expectation fails, that is when there is a
    // first message. That is why indexing an empty list here does no harm, and the same holds for
    // this line in the other tests.
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
}

TEST_F(ServerConsoleUsersNodeTest, ImportMakesUsersOfTheChosenAccountsAndPutsThemInTheGroup)
{
    MakeUsers(1, 1);
    ASSERT_NO_FATAL_FAILURE(ShowUsers());
    // Nothing chosen: nothing happens, not even a status text.
    ASSERT_EQ(console.RunMenu("Import Users..."), S_OK);
    EXPECT_EQ(console.Status(), "Users");

    // One chosen account, acc-1, is a user already; the two others are new.
    accounts_.Table().SetChoice({u"acc-1", u"acc-4", u"acc-5"});
    ASSERT_EQ(console.RunMenu("Import Users..."), S_OK);
    // The count is that of the chosen accounts, 3, though only two rows are added.
    EXPECT_EQ(console.Status(), "Done||3 imported");
    // The user that existed is listed once and keeps its row; the new ones follow in the order
    // chosen.
    EXPECT_EQ(console.RowNames(), QStringList({"User 1", "User 4", "User 5"}));
    EXPECT_TRUE(StoredUser(u"acc-4"));
    EXPECT_TRUE(accounts_.Table().IsMember(u"acc-4"));
    EXPECT_TRUE(accounts_.Table().IsMember(u"acc-5"));
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
}

TEST_F(ServerConsoleUsersNodeTest, SetPinStoresThePinThroughTheToolkit)
{
    MakeUsers(1, 1);
    ASSERT_NO_FATAL_FAILURE(ShowUsers());
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    EXPECT_EQ(console.Status(), "Users||1 selected");
    ASSERT_TRUE(console.MenuNames(0).contains("Set PIN"));
    // Builds a script for the dialog: it fills both boxes and presses OK. The edits are found by
    // their control id, which is their object name. The captured pointers refer to string
    // literals, so the script may run after this call has returned.
    const auto type = [](const char* pin, const char* confirmation) {
        return [pin, confirmation](QDialog& dialog) {
            dialog.findChild<QLineEdit*>(QString::number(CSetPinDialog::kNewPinId))->setText(pin);
            dialog.findChild<QLineEdit*>(QString::number(CSetPinDialog::kConfirmPinId))->setText(confirmation);
            dialog.accept();
            // A dialog that refuses its input stays open after accept(). Rejecting it then ends
            // it, or the menu command would wait for an answer that does not come.
            if (dialog.result() != QDialog::Accepted) dialog.reject();
        };
    };
    // Differing boxes are refused in the dialog: nothing is stored.
    prompter.dialogs.push_back(type("1234", "1235"));
    ASSERT_EQ(console.RunMenu("Set PIN", 0), S_OK);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "PIN was not confirmed successfully");
    Bstr hash;
    ASSERT_EQ(StoredUser(u"acc-1")->get_PinHash(&hash), S_OK);
    // Hashes are compared, as the PIN itself is not what the store returns. The value must not be
    // the hash of what was typed in the first box.
    EXPECT_NE(std::u16string(hash.View()), HashPin(u"1234"));

    prompter.dialogs.push_back(type("4711", "4711"));
    ASSERT_EQ(console.RunMenu("Set PIN", 0), S_OK);
    ASSERT_EQ(StoredUser(u"acc-1")->get_PinHash(&hash), S_OK);
    EXPECT_EQ(std::u16string(hash.View()), HashPin(u"4711"));
    // Still the one message of the refused attempt: the matching entry raised none.
    EXPECT_EQ(prompter.messages.size(), 1u);
}

TEST_F(ServerConsoleUsersNodeTest, DeletingAUserKeepsTheAccountAndTakesItOutOfTheGroup)
{
    MakeUsers(1, 2);
    ASSERT_NO_FATAL_FAILURE(ShowUsers());
    // Taken before the cancelled attempt too, so the later "before - 1" also shows that cancelling
    // removed nothing.
    const int before = StoredUserCount();
    const int row = RowOf("User 2");
    ASSERT_EQ(console.SelectRows({row}), S_OK);
    // Cancel in "Delete User": the user stays.
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, row), S_FALSE);
    // No reply was queued, so the prompter cancelled the dialog, but it recorded the title all the
    // same.
    ASSERT_EQ(prompter.dialogTitles, std::vector<QString>{"Delete User"});
    EXPECT_EQ(console.RowNames(), QStringList({"User 1", "User 2"}));

    prompter.dialogs.push_back(Testing::ScriptedPrompter::Accept);
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, row), S_OK);
    EXPECT_EQ(console.RowNames(), QStringList{"User 1"});
    EXPECT_EQ(StoredUserCount(), before - 1);
    EXPECT_FALSE(StoredUser(u"acc-2"));
    // Find needs somewhere to put the account; only whether it is found counts here.
    Testing::FakeAccount account;
    EXPECT_TRUE(accounts_.Table().Find(u"acc-2", &account)) << "the account stays in the directory";
    EXPECT_FALSE(accounts_.Table().IsMember(u"acc-2"));
    // The neighbour's membership is checked as well, so that emptying the whole group would not
    // pass.
    EXPECT_TRUE(accounts_.Table().IsMember(u"acc-1"));
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
}

TEST_F(ServerConsoleUsersNodeTest, TenUsersDeletedWithEscAfterTheThird)
{
    MakeUsers(1, 10);
    ASSERT_NO_FATAL_FAILURE(ShowUsers());
    const int before = StoredUserCount();
    std::vector<int> all;
    for (int i = 0; i < 10; ++i) all.push_back(i);
    // The selection first holds one row and then all ten, so the status has to follow the change
    // and not keep "1 selected".
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    ASSERT_EQ(console.SelectRows(all), S_OK);
    EXPECT_EQ(console.Status(), "Users||10 selected");
    // The first three questions answer no and three users go; the fourth reports Esc and brings up
    // the confirmation. With 10 users that leaves 10 - 3 = 7. The object must live until the key
    // state is reset further down.
    CEscapeFrom escape(4);
    SetKeyState(&escape);
    prompter.dialogs.push_back(Testing::ScriptedPrompter::Accept);
    // Yes confirms the cancellation, so the users not yet reached stay.
    prompter.answers.push_back(MessageAnswer::Yes);
    // Row 0 only names where the verb is invoked: it acts on the whole selection. The result is
    // S_OK even though the run is broken off.
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    ASSERT_EQ(prompter.dialogTitles, std::vector<QString>{"Delete User"}) << "one question for the selection";
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "You are about to break users deletion...\nDo you want to cancel operation?");
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Question);
    EXPECT_EQ(console.RowNames().size(), 7);
    EXPECT_EQ(StoredUserCount(), before - 3);
    EXPECT_EQ(console.Status(), "Operation canceled||7 selected");
    for (const char16_t* gone : {u"acc-1", u"acc-2", u"acc-3"}) {
        EXPECT_FALSE(StoredUser(gone));
        EXPECT_FALSE(accounts_.Table().IsMember(gone));
    }
    // The first user that was not reached keeps its membership, so a user is taken out of the
    // group as it is deleted, not the selection as a whole beforehand.
    EXPECT_TRUE(accounts_.Table().IsMember(u"acc-4"));

    // Without Esc the rest go, and the status says so.
    SetKeyState(nullptr);
    ASSERT_EQ(console.SelectRows({0, 1, 2, 3, 4, 5, 6}), S_OK);
    // The earlier reply was used up by the first run, and the new run asks its own question.
    prompter.dialogs.push_back(Testing::ScriptedPrompter::Accept);
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    EXPECT_TRUE(console.RowNames().isEmpty());
    // The count dates from before the first run: 3 users went then and 7 now.
    EXPECT_EQ(StoredUserCount(), before - 10);
    // No row is left, so the status has no selection part.
    EXPECT_EQ(console.Status(), "Done");
}

TEST_F(ServerConsoleUsersNodeTest, DeletingAUserReadsAgainTheLinesOfTheUsersOnItsPhone)
{
    MakeUsers(1, 3);
    ASSERT_EQ(connection_->Refresh(), S_OK);
    ComPtr<ICtkTerminals> terminals;
    ASSERT_EQ(connection_->get_Terminals(terminals.Put()), S_OK);
    ComPtr<ICtkTerminal> desk;
    // The phone is not committed yet when the users are assigned to it below: the new terminal and
    // both assignments go into the store with one commit.
    ASSERT_EQ(terminals->AddNew(Bstr(u"Phone"), Bstr(u"201"), Bstr(u"Desk"), Bstr(u""), Bstr(u""), desk.Put()), S_OK)
        << Testing::ErrorDescription();
    // Only the first two users share the phone; acc-3 stays without one and serves as the control.
    for (const char16_t* id : {u"acc-1", u"acc-2"}) {
        ComPtr<ICtkUser> user;
        ASSERT_EQ(users_->get_Item(Variant(Bstr(id)), user.Put()), S_OK);
        ASSERT_EQ(user->put_Terminal(desk.Get()), S_OK) << Testing::ErrorDescription();
    }
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    ASSERT_NO_FATAL_FAILURE(ShowUsers());
    ASSERT_EQ(console.Rows().size(), 3u);
    // Column 2 is Roaming, which shows the address of the user's phone and is empty for a user
    // without one.
    EXPECT_EQ(console.Rows()[0][2], "201");
    EXPECT_EQ(console.Rows()[1][2], "201");
    EXPECT_EQ(console.Rows()[2][2], "");
    // The account's description comes from the directory (the fake keeps an empty one).
    EXPECT_EQ(console.Rows()[0][3], "");

    // The two others renamed beside the console: only the one on the deleted user's phone
    // is read again.
    for (const auto& [id, name] : {std::pair{u"acc-2", u"Second desk"}, std::pair{u"acc-3", u"Third desk"}})
        ASSERT_EQ(StoredUser(id)->put_DisplayName(Bstr(name)), S_OK);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    // Row 0 is acc-1, whose phone acc-2 shares.
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    prompter.dialogs.push_back(Testing::ScriptedPrompter::Accept);
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    // The line of acc-2 shows its new name because it was read again. The line of acc-3 still says
    // "User 3" although the store already holds "Third desk", which shows that the list as a whole
    // was not read again.
    EXPECT_EQ(console.RowNames(), QStringList({"Second desk", "User 3"}));
    EXPECT_FALSE(StoredUser(u"acc-1"));

    // A user without a phone refreshes nobody.
    ASSERT_EQ(console.SelectRows({1}), S_OK);
    // Row 1 is now acc-3, which has no phone. The rename of acc-2 is there to be missed: had its
    // line been read again, it would show the new name.
    ASSERT_EQ(StoredUser(u"acc-2")->put_DisplayName(Bstr(u"Renamed again")), S_OK);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    prompter.dialogs.push_back(Testing::ScriptedPrompter::Accept);
    EXPECT_EQ(console.Verb(MMC_VERB_DELETE, 1), S_OK);
    // The old name is the expected result here, while the store says "Renamed again".
    EXPECT_EQ(console.RowNames(), QStringList({"Second desk"}));
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
}

// The General page of one user: its fields from the toolkit and the directory, the
// extensions checked against the numbering scheme, voice mail needing a box only when mail
// boxes live on a mail server, and Shift keeping the name.
TEST_F(ServerConsoleUsersNodeTest, TheGeneralPageChecksAndStoresTheExtensionsAndVoiceMail)
{
    MakeUsers(1, 2);
    for (const auto& [id, number] : {std::pair{u"acc-1", u"7101"}, std::pair{u"acc-2", u"7102"}})
        ASSERT_EQ(StoredUser(id)->put_UserDialableAddresses(Bstr(number)), S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    ASSERT_NO_FATAL_FAILURE(ShowUsers());
    ASSERT_EQ(console.Rows().size(), 2u);
    // The numbers are taken as the list shows them, not repeated from above, so the cases below
    // feed the page the same form that it displays.
    const QString own = console.Rows()[0][1], other = console.Rows()[1][1];
    ASSERT_FALSE(own.isEmpty());
    ASSERT_NE(own, other);
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    Ui::CPropertySheet* sheet = console.OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    // Captures the variable, not the sheet it holds now. The test closes and reopens the sheet
    // further down, and the lambda then searches the current one.
    const auto edit = [&sheet](int id) { return sheet->findChild<QLineEdit*>(QString::number(id)); };
    ASSERT_TRUE(edit(CUserGeneralPage::kExtensionId) && edit(CUserGeneralPage::kNameId));
    EXPECT_EQ(sheet->Tabs()->tabText(0), "&General");
    EXPECT_EQ(edit(CUserGeneralPage::kNameId)->text(), "User 1");
    EXPECT_EQ(edit(CUserGeneralPage::kExtensionId)->text(), own);
    auto* voiceMail = sheet->findChild<QCheckBox*>(QString::number(CUserGeneralPage::kVoiceMailId));
    ASSERT_NE(voiceMail, nullptr);

    struct Case {
        QString extension;
        const char* refusal; // null: stored
    };
    // The cases run on one open page, so their order counts. With 7101 as own number and 7102 as
    // the other's: 7102 is taken, 7101,7101 repeats itself, and 7101 alone passes because a user's
    // own number is not a conflict. 7201 comes last, since the checks after the loop expect it in
    // the store.
    const Case cases[] = {
        {"", "Please provide the value"},
        {other, "This address is already used"},
        {own + "," + own, "Duplicate address"},
        {own, nullptr},
        {"7201", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension.toStdString());
        // Clearing per case makes the expected count of one message refer to this case alone.
        prompter.messages.clear();
        edit(CUserGeneralPage::kExtensionId)->setText(c.extension);
        // Apply returns false on a refusal and leaves the sheet open, so the next case can go on
        // with the same edits.
        EXPECT_EQ(sheet->Apply(), c.refusal == nullptr);
        if (c.refusal) {
            ASSERT_EQ(prompter.messages.size(), 1u);
            EXPECT_EQ(prompter.messages[0].text, c.refusal);
        } else {
            EXPECT_TRUE(prompter.messages.empty());
        }
    }
    Bstr stored;
    ASSERT_EQ(StoredUser(u"acc-1")->get_UserDialableAddresses(&stored), S_OK);
    EXPECT_EQ(stored, Bstr(u"7201"));
    EXPECT_EQ(console.Rows()[0][1], "7201") << "the line is read again after the save";

    // Voice mail without a box: accepted unless boxes live on a mail server.
    namespace Reg = Platform::Registry;
    // The setting is read from the local machine's registry hive, so the test creates the key and
    // writes the value in the two states that it needs.
    Reg::Key messaging;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Messaging"), messaging), 0);
    ASSERT_EQ(messaging.SetDword("UsingExchangeServer", 1), 0);
    prompter.messages.clear();
    sheet->close();
    // Reopened so that the page starts with the changed setting.
    sheet = console.OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    // The earlier pointer belonged to the closed sheet, so the box is looked up again after each
    // reopening.
    voiceMail = sheet->findChild<QCheckBox*>(QString::number(CUserGeneralPage::kVoiceMailId));
    // Brings the box to a known state: unchecked here, so the click below switches voice mail on
    // whatever the user had stored before.
    if (voiceMail->isChecked()) voiceMail->click();
    edit(CUserGeneralPage::kMailboxId)->clear();
    voiceMail->click();
    // Voice mail on, no box and the setting at 1: the page refuses, with the same text as for a
    // missing extension.
    EXPECT_FALSE(sheet->Apply());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Please provide the value");
    ASSERT_EQ(messaging.SetDword("UsingExchangeServer", 0), 0);
    sheet->close();
    sheet = console.OpenProperties(0);
    voiceMail = sheet->findChild<QCheckBox*>(QString::number(CUserGeneralPage::kVoiceMailId));
    // Here the box has to end up checked, so it is clicked only if it is not.
    if (!voiceMail->isChecked()) voiceMail->click();
    edit(CUserGeneralPage::kMailboxId)->clear();
    EXPECT_TRUE(sheet->Apply());
    VARIANT_BOOL on = VARIANT_FALSE;
    ASSERT_EQ(StoredUser(u"acc-1")->get_EnableVoiceMail(&on), S_OK);
    // A VARIANT_BOOL that is true holds -1, not 1, so the comparison is with VARIANT_FALSE.
    EXPECT_NE(on, VARIANT_FALSE);

    // Shift held: the extensions are stored, the new name is not.
    CShiftHeld shift;
    // Installed with the sheet already open; the Apply below must notice it.
    SetKeyState(&shift);
    edit(CUserGeneralPage::kNameId)->setText("Renamed");
    edit(CUserGeneralPage::kExtensionId)->setText("7202");
    prompter.messages.clear();
    // Apply succeeds though it leaves the name out, so Shift is no refusal and brings no message.
    EXPECT_TRUE(sheet->Apply());
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
    Bstr name;
    ASSERT_EQ(StoredUser(u"acc-1")->get_DisplayName(&name), S_OK);
    EXPECT_EQ(name, Bstr(u"User 1"));
    ASSERT_EQ(StoredUser(u"acc-1")->get_UserDialableAddresses(&stored), S_OK);
    EXPECT_EQ(stored, Bstr(u"7202"));
    // Without it both the user and its account take the new name, the account the new
    // description too.
    SetKeyState(nullptr);
    edit(CUserGeneralPage::kNameId)->setText("Front desk");
    edit(CUserGeneralPage::kDescriptionId)->setText("Reception");
    EXPECT_TRUE(sheet->Ok());
    ASSERT_EQ(StoredUser(u"acc-1")->get_DisplayName(&name), S_OK);
    EXPECT_EQ(name, Bstr(u"Front desk"));
    Testing::FakeAccount account;
    ASSERT_TRUE(accounts_.Table().Find(u"acc-1", &account));
    EXPECT_EQ(account.displayName, u"Front desk");
    EXPECT_EQ(accounts_.Table().Description(u"acc-1"), u"Reception");
    // The row follows the save without a refresh of the list.
    EXPECT_EQ(console.Rows()[0][0], "Front desk");
}

// The Advanced page of one user: the right to intervene and the forwarding, read from the
// toolkit and the user properties database and written back, the address only with the
// forwarding on.
TEST_F(ServerConsoleUsersNodeTest, TheAdvancedPageStoresTheForwardingInTheUsersProperties)
{
    MakeUsers(1, 1);
    // The General page is left only with an extension.
    ASSERT_EQ(StoredUser(u"acc-1")->put_UserDialableAddresses(Bstr(u"7101")), S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    ASSERT_NO_FATAL_FAILURE(ShowUsers());
    Bstr sid;
    ASSERT_EQ(StoredUser(u"acc-1")->get_SID(&sid), S_OK);
    // The properties database keeps a user's values under a group named by the SID, not under the
    // account id. The lookups below need this text.
    const std::u16string group(sid.View());
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    Ui::CPropertySheet* sheet = console.OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->PageCount(), 4) << "General, Advanced, Roaming and Security";
    EXPECT_EQ(sheet->Tabs()->tabText(1), "Advanced");
    EXPECT_EQ(sheet->Tabs()->tabText(2), "Roaming");
    // Looks in the sheet that the variable holds when it is called.
    const auto box = [&sheet](int id) { return sheet->findChild<QCheckBox*>(QString::number(id)); };
    auto* address = sheet->findChild<QLineEdit*>(QString::number(CUserAdvancedPage::kAddressId));
    ASSERT_TRUE(box(CUserAdvancedPage::kForwardId) && box(CUserAdvancedPage::kInterveneId) && address);
    EXPECT_FALSE(box(CUserAdvancedPage::kForwardId)->isChecked());
    EXPECT_FALSE(box(CUserAdvancedPage::kForwardId)->isTristate()) << "one user: two states";
    EXPECT_FALSE(address->isEnabled()) << "the address follows the forward box";

    box(CUserAdvancedPage::kForwardId)->click();
    EXPECT_TRUE(address->isEnabled());
    address->setText("7300");
    // Ticking "no notification" is stored as ForwardNotificationOff = 1: the box and the value
    // have the same sense.
    box(CUserAdvancedPage::kNoNotificationId)->click();
    box(CUserAdvancedPage::kInterveneId)->click();
    ASSERT_TRUE(sheet->Apply()) << (prompter.messages.empty() ? "" : prompter.messages[0].text.toStdString());
    EXPECT_EQ(properties_.Store().Value(group, u"", u"ForwardMode").I4(), 1);
    EXPECT_EQ(properties_.Store().Value(group, u"", u"ForwardAddress").Str(), Bstr(u"7300"));
    // The address is written twice, as ForwardAddress and RawForwardAddress; for a plain number
    // like 7300 the two are equal.
    EXPECT_EQ(properties_.Store().Value(group, u"", u"RawForwardAddress").Str(), Bstr(u"7300"));
    EXPECT_EQ(properties_.Store().Value(group, u"", u"ForwardNotificationOff").I4(), 1);
    VARIANT_BOOL intervene = VARIANT_FALSE;
    ASSERT_EQ(StoredUser(u"acc-1")->get_AccessRight(Bstr(AccessRight_CanInterveneAnyCall), &intervene), S_OK);
    EXPECT_NE(intervene, VARIANT_FALSE);

    // Off: ForwardMode 0 only, the address and the notification keep their values.
    box(CUserAdvancedPage::kForwardId)->click();
    // setText works on a disabled edit too, so this puts an address on the page that must not be
    // stored while forwarding is off: the store keeps 7300.
    address->setText("7400");
    EXPECT_TRUE(sheet->Ok());
    EXPECT_EQ(properties_.Store().Value(group, u"", u"ForwardMode").I4(), 0);
    EXPECT_EQ(properties_.Store().Value(group, u"", u"ForwardAddress").Str(), Bstr(u"7300"));
    EXPECT_EQ(properties_.Store().Value(group, u"", u"ForwardNotificationOff").I4(), 1);
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
}

// Properties of several users: the summary page and one Advanced page over all of them,
// where a box they differ in starts indeterminate and "*" stands for their addresses; left
// so they write nothing, an address typed is written except where it is the user's already.
TEST_F(ServerConsoleUsersNodeTest, SeveralUsersShareOneAdvancedPage)
{
    MakeUsers(1, 2);
    // SID texts of the two users, the names of their groups in the properties database.
    std::u16string groups[2];
    for (int i = 0; i < 2; ++i) {
        Bstr sid;
        ASSERT_EQ(StoredUser(i == 0 ? u"acc-1" : u"acc-2")->get_SID(&sid), S_OK);
        groups[i] = std::u16string(sid.View());
    }
    // The users start out different in both respects, the first forwarding to 7300 and the second
    // with forwarding off and 7301 kept. The values are written before the sheet opens, because
    // the page builds its starting state from them. RawForwardAddress is left out on purpose of
    // the last check.
    properties_.Store().Write(groups[0], u"", u"ForwardMode", Variant(std::int32_t{1}));
    properties_.Store().Write(groups[0], u"", u"ForwardAddress", Variant(Bstr(u"7300")));
    properties_.Store().Write(groups[1], u"", u"ForwardMode", Variant(std::int32_t{0}));
    properties_.Store().Write(groups[1], u"", u"ForwardAddress", Variant(Bstr(u"7301")));
    ASSERT_NO_FATAL_FAILURE(ShowUsers());
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    ASSERT_EQ(console.SelectRows({0, 1}), S_OK);
    EXPECT_EQ(console.Status(), "Users||2 selected");
    Ui::CPropertySheet* sheet = console.OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    // Roaming is missing for several users, so Security moves from index 3 to 2, while Advanced
    // stays at 1.
    ASSERT_EQ(sheet->PageCount(), 3) << "General, Advanced and Security";
    EXPECT_EQ(sheet->Tabs()->tabText(0), "General");
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QString::number(CUserGeneralPage::kNameId))->text(), "<multiple selection>");
    const auto box = [&sheet](int id) { return sheet->findChild<QCheckBox*>(QString::number(id)); };
    auto* address = sheet->findChild<QLineEdit*>(QString::number(CUserAdvancedPage::kAddressId));
    ASSERT_TRUE(box(CUserAdvancedPage::kForwardId) && address);
    EXPECT_TRUE(box(CUserAdvancedPage::kForwardId)->isTristate());
    // Mode 1 and mode 0 differ, so the box stands in between.
    EXPECT_EQ(box(CUserAdvancedPage::kForwardId)->checkState(), Qt::PartiallyChecked);
    EXPECT_FALSE(box(CUserAdvancedPage::kInterveneId)->isTristate()) << "the users agree";
    EXPECT_EQ(address->text(), "*");

    // Only the right changed: no forwarding property is written for either user.
    box(CUserAdvancedPage::kInterveneId)->click();
    ASSERT_TRUE(sheet->Apply()) << (prompter.messages.empty() ? "" : prompter.messages[0].text.toStdString());
    for (const char16_t* id : {u"acc-1", u"acc-2"}) {
        VARIANT_BOOL intervene = VARIANT_FALSE;
        ASSERT_EQ(StoredUser(id)->get_AccessRight(Bstr(AccessRight_CanInterveneAnyCall), &intervene), S_OK);
        EXPECT_NE(intervene, VARIANT_FALSE);
    }
    // The second user would show a stray write: the first page state to leak would turn its 0 or
    // its 7301 into something else.
    EXPECT_EQ(properties_.Store().Value(groups[1], u"", u"ForwardMode").I4(), 0);
    EXPECT_EQ(properties_.Store().Value(groups[1], u"", u"ForwardAddress").Str(), Bstr(u"7301"));

    // Forwarding on to 7300: both forward, the second gets the address, the first has it.
    while (box(CUserAdvancedPage::kForwardId)->checkState() != Qt::Checked) box(CUserAdvancedPage::kForwardId)->click();
    // Replaces the "*", so the page now has one address for both users.
    address->setText("7300");
    ASSERT_TRUE(sheet->Ok());
    for (const std::u16string& group : groups) EXPECT_EQ(properties_.Store().Value(group, u"", u"ForwardMode").I4(), 1);
    // Changed from 7301, since the second user had another address.
    EXPECT_EQ(properties_.Store().Value(groups[1], u"", u"ForwardAddress").Str(), Bstr(u"7300"));
    EXPECT_EQ(properties_.Store().Value(groups[1], u"", u"RawForwardAddress").Str(), Bstr(u"7300"));
    // The setup wrote no RawForwardAddress for the first user. Still empty, it shows that an
    // address equal to the stored one is skipped, while ForwardMode is written for both.
    EXPECT_TRUE(properties_.Store().Value(groups[0], u"", u"RawForwardAddress").IsEmpty()) << "its own address already";
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
}

// Who may call a user is the security text of the user's personal-attendant line (every
// normal user has one: its numbers are kept on it). One user's page stores into its line;
// three users whose texts differ get the notice, keep their texts when the page is left
// alone, and all get the page's text once it is changed.
TEST_F(ServerConsoleUsersNodeTest, TheSecurityPageIsThatOfTheUsersPersonalAttendantLines)
{
    MakeUsers(1, 3);
    const char16_t* const ids[] = {u"acc-1", u"acc-2", u"acc-3"};
    // Reads the text from the store anew on each call. A missing line is reported as a failure and
    // then read as an empty text, so a null pointer is not followed.
    const auto stored = [&](const char16_t* id) {
        Bstr text;
        ComPtr<ICtkSwitchboardGenericLine> line = PersonalAttendantLine(StoredUser(id).Get());
        EXPECT_TRUE(line);
        if (line) EXPECT_EQ(line->get_SecurityDescriptor(&text), S_OK);
        return std::u16string(text.View());
    };
    {
        int n = 7100;
        for (const char16_t* id : ids) {
            ComPtr<ICtkUser> user = StoredUser(id);
            // The counter is raised before use, so the users get 7101, 7102 and 7103. An extension
            // is needed because the General page does not let go of a user without one.
            ASSERT_EQ(user->put_UserDialableAddresses(Bstr(Utf8ToUtf16(std::to_string(++n)))), S_OK);
            ComPtr<ICtkSwitchboardGenericLine> line = PersonalAttendantLine(user.Get());
            ASSERT_TRUE(line);
            // Only acc-2 gets a second entry. That gives its own page two items to work on and
            // makes the three texts differ later.
            ASSERT_EQ(line->put_SecurityDescriptor(Bstr(std::u16string_view(id) == u"acc-2" ? u"KelvoUsers, Guest" : u"KelvoUsers")),
                      S_OK)
                << Testing::ErrorDescription();
        }
        ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    }
    ASSERT_NO_FATAL_FAILURE(ShowUsers());
    const int row = RowOf("User 2");
    ASSERT_GE(row, 0) << console.RowNames().join(",").toStdString();
    ASSERT_EQ(console.SelectRows({row}), S_OK);
    Ui::CPropertySheet* sheet = console.OpenProperties(row);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->PageCount(), 4);
    EXPECT_EQ(sheet->Tabs()->tabText(3), "Security");
    sheet->Tabs()->setCurrentIndex(3);
    auto* list = sheet->findChild<QTreeWidget*>(QString::number(CSecurityPage::kListId));
    ASSERT_NE(list, nullptr);
    // One item for each name in the comma-separated text "KelvoUsers, Guest".
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // Item 1 is Guest. Denying it puts an exclamation mark before the name, which gives "!Guest"
    // in the stored text.
    list->setCurrentItem(list->topLevelItem(1));
    sheet->findChild<QRadioButton*>("deny")->click();
    // Add through the directory's picker: nothing chosen adds nothing; a chosen account is
    // named as string ACLs name it.
    auto* add = sheet->findChild<QPushButton*>(QString::number(CSecurityPage::kAddId));
    ASSERT_TRUE(add && add->isEnabled());
    // No choice has been set in the fake directory yet, so the picker returns nothing.
    add->click();
    EXPECT_EQ(list->topLevelItemCount(), 2);
    accounts_.Table().SetChoice({u"acc-5"});
    add->click();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // The name is taken from the list, since how the account is written is up to the page. The
    // stored text must end with exactly this.
    const std::u16string added = list->topLevelItem(2)->text(0).toStdU16String();
    EXPECT_FALSE(added.empty());
    ASSERT_TRUE(sheet->Ok()) << (prompter.messages.empty() ? "" : prompter.messages[0].text.toStdString());
    EXPECT_EQ(stored(u"acc-2"), u"KelvoUsers, !Guest, " + added);
    // The sheet of one user leaves the lines of the others alone.
    EXPECT_EQ(stored(u"acc-1"), u"KelvoUsers");

    // The three differ: the notice, and nothing changes while the page is left alone.
    ASSERT_EQ(console.SelectRows({0, 1, 2}), S_OK);
    sheet = console.OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    // Without the Roaming page Security has index 2 here, not 3 as for one user.
    ASSERT_EQ(sheet->PageCount(), 3);
    EXPECT_EQ(sheet->Tabs()->tabText(2), "Security");
    sheet->Tabs()->setCurrentIndex(2);
    // The notice comes up when the page is shown, before anything is changed on it.
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].caption, "Resources");
    ASSERT_TRUE(sheet->Ok());
    // OK on an untouched page keeps the longer text of acc-2, although it differs from the two
    // others.
    EXPECT_EQ(stored(u"acc-2"), u"KelvoUsers, !Guest, " + added);
    EXPECT_EQ(stored(u"acc-3"), u"KelvoUsers");

    // Changed, the page's text goes into every line.
    sheet = console.OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    sheet->Tabs()->setCurrentIndex(2);
    list = sheet->findChild<QTreeWidget*>(QString::number(CSecurityPage::kListId));
    // The page does not merge the three texts: it starts with a single entry, which the result
    // below shows to be Everyone.
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0));
    sheet->findChild<QRadioButton*>("deny")->click();
    ASSERT_TRUE(sheet->Ok());
    // The old entries are replaced, not added to: the three entries of acc-2 are gone as well.
    for (const char16_t* id : ids) EXPECT_EQ(stored(id), u"!Everyone") << Utf16ToUtf8(id);
    // One notice for each of the two times that the page was shown over differing texts; the page
    // of the single user gave none.
    EXPECT_EQ(prompter.messages.size(), 2u);
}

// The Roaming page: roaming off, on with the user unavailable, on with the calls to the own
// numbers, and a phone chosen in "Select phone" among the configuration's terminals, one of
// them registered to two users.
TEST_F(ServerConsoleUsersNodeTest, TheRoamingPageStoresTheTypeAndThePhoneChosen)
{
    MakeUsers(1, 3);
    ASSERT_EQ(StoredUser(u"acc-1")->put_UserDialableAddresses(Bstr(u"7101")), S_OK) << Testing::ErrorDescription();
    ComPtr<ICtkTerminals> terminals;
    ASSERT_EQ(connection_->get_Terminals(terminals.Put()), S_OK);
    ComPtr<ICtkTerminal> desk, hall;
    // The fourth argument, "desk-1", is what the chooser shows in its last column. The second
    // phone has none, so its cell stays empty.
    ASSERT_EQ(terminals->AddNew(Bstr(u"Phone"), Bstr(u"201"), Bstr(u"Desk"), Bstr(u"desk-1"), Bstr(u""), desk.Put()), S_OK)
        << Testing::ErrorDescription();
    ASSERT_EQ(terminals->AddNew(Bstr(u"Phone"), Bstr(u"202"), Bstr(u"Hall"), Bstr(u""), Bstr(u""), hall.Put()), S_OK);
    // Two users on one phone check that the chooser lists the phone once with both names.
    for (const char16_t* id : {u"acc-2", u"acc-3"}) ASSERT_EQ(StoredUser(id)->put_Terminal(desk.Get()), S_OK);
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    ASSERT_NO_FATAL_FAILURE(ShowUsers());
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    Ui::CPropertySheet* sheet = console.OpenProperties(0);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->PageCount(), 4) << "General, Advanced, Roaming and Security";
    sheet->Tabs()->setCurrentIndex(2);
    // QAbstractButton covers check boxes, radio buttons and push buttons alike, so one lookup
    // serves all controls of the page.
    const auto button = [&sheet](int id) { return sheet->findChild<QAbstractButton*>(QString::number(id)); };
    ASSERT_TRUE(button(CUserRoamingPage::kEnableId) && button(CUserRoamingPage::kAssignId));
    EXPECT_EQ(button(CUserRoamingPage::kForwardedId)->text(), "Calls are forwarded to the phone number - 7101");
    EXPECT_FALSE(button(CUserRoamingPage::kEnableId)->isChecked());
    EXPECT_FALSE(button(CUserRoamingPage::kAssignId)->isEnabled()) << "roaming off";

    // Returns the roaming type and the phone's address together, both read from the store. The
    // address is empty when no phone is assigned.
    const auto stored = [this] {
        std::int32_t type = 0;
        EXPECT_EQ(StoredUser(u"acc-1")->get_TerminalType(&type), S_OK);
        return std::pair{type, TerminalAddress(StoredUser(u"acc-1").Get())};
    };
    button(CUserRoamingPage::kEnableId)->click();
    EXPECT_TRUE(button(CUserRoamingPage::kAssignId)->isEnabled());
    QStringList shownRows;
    // The rows are collected before one is chosen, and the first is then accepted. The list is
    // captured by reference, which works because the click below runs the dialog while shownRows
    // is still in scope.
    prompter.dialogs.push_back([&shownRows](QDialog& dialog) {
        auto* list = dialog.findChild<QTreeWidget*>(QString::number(CChoosePhoneDialog::kListId));
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            shownRows << list->topLevelItem(i)->text(0) + "|" + list->topLevelItem(i)->text(1) + "|" +
                             list->topLevelItem(i)->text(2);
        list->setCurrentItem(list->topLevelItem(0));
        dialog.accept();
    });
    button(CUserRoamingPage::kAssignId)->click();
    // Each row reads address, users, name: two users are joined by a semicolon, and the unassigned
    // phone has both other cells empty.
    EXPECT_EQ(shownRows, QStringList({"201|User 2;User 3|desk-1", "202||"}));
    ASSERT_TRUE(sheet->Apply()) << (prompter.messages.empty() ? "" : prompter.messages[0].text.toStdString());
    // Type 3 is stored together with phone 201, the first row of the chooser.
    EXPECT_EQ(stored(), std::pair(3, std::u16string(u"201"))) << "calls to the own numbers while none is assigned";
    EXPECT_EQ(console.Rows()[0][2], "201") << "the line is read again";

    button(CUserRoamingPage::kUnavailableId)->click();
    ASSERT_TRUE(sheet->Apply());
    // Only the type changes, from 3 to 2; the phone chosen before stays.
    EXPECT_EQ(stored(), std::pair(2, std::u16string(u"201")));

    // Shift held: nothing is stored.
    CShiftHeld shift;
    SetKeyState(&shift);
    // Switches roaming off on the page. Apply then succeeds, yet the store keeps type 2 and the
    // phone.
    button(CUserRoamingPage::kEnableId)->click();
    ASSERT_TRUE(sheet->Apply());
    EXPECT_EQ(stored(), std::pair(2, std::u16string(u"201")));
    SetKeyState(nullptr);
    // Off: type 1 and no phone.
    button(CUserRoamingPage::kEnableId)->click();
    // Roaming was off on the page after the click under Shift. The click before this one turned it
    // on and this one turns it off again, so the page ends in the wanted state after a change made
    // without Shift.
    button(CUserRoamingPage::kEnableId)->click();
    ASSERT_FALSE(button(CUserRoamingPage::kEnableId)->isChecked());
    ASSERT_TRUE(sheet->Ok());
    EXPECT_EQ(stored(), std::pair(1, std::u16string()));
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
}

// Pictures of the Users list in the console window, of a user's General, Advanced, Roaming
// and Security pages and of the summary and Advanced pages of three users, in English and
// Russian, written to <build>/screenshots/ServerConsole.
TEST_F(ServerConsoleUsersNodeTest, TheUsersListAndPagesArePhotographedInEnglishAndRussian)
{
    MakeUsers(1, 3);
    ASSERT_EQ(StoredUser(u"acc-1")->put_UserDialableAddresses(Bstr(u"7101")), S_OK) << Testing::ErrorDescription();
    ASSERT_EQ(connection_->CommitTransaction(), S_OK) << Testing::ErrorDescription();
    const QString folder = Testing::ScreenshotFolder("ServerConsole");
    // The body runs once for each language, and the suffix keeps the files apart. A new host and
    // window in each pass build the console's texts anew.
    Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        // The pictures need a window, so this test uses a host of its own and leaves the fixture's
        // one alone.
        CConsoleHost shown;
        CConsoleWindow window(shown, 0);
        shown.SetMainWindow(&window);
        Testing::ConsoleDriver driver(shown);
        ASSERT_EQ(driver.AddSnapin(CLSID_ServerConsole), 0);
        window.resize(900, 420);
        window.show();
        // For the name "UsersList" the file is UsersList, a hyphen, the language suffix and .png.
        // A picture that cannot be saved fails the test but does not stop the others.
        const auto save = [&](QWidget& shot, const char* name) {
            const QString file = QString("%1/%2-%3.png").arg(folder, name, suffix);
            EXPECT_TRUE(shot.grab().save(file)) << file.toStdString();
        };
        // Node names depend on the language, so the path is found by position: the first child of
        // the root and then its first child. With no child, value(0) gives an empty name and the
        // Select below fails instead of an index running out of range.
        const std::u16string root = driver.Children({}).value(0).toStdU16String();
        const std::u16string users = driver.Children({root}).value(0).toStdU16String();
        // An ASSERT in this lambda ends only the pass for the current language.
        ASSERT_EQ(driver.Select({root, users}), S_OK) << suffix;
        ASSERT_EQ(driver.SelectRows({0}), S_OK);
        // Lets the window settle before it is grabbed; this is repeated after each page change
        // below.
        Testing::ConsoleDriver::Settle();
        save(window, "UsersList");
        Ui::CPropertySheet* sheet = driver.OpenProperties(0);
        ASSERT_NE(sheet, nullptr) << suffix;
        Testing::ConsoleDriver::Settle();
        save(*sheet, "UserGeneralPage");
        sheet->Tabs()->setCurrentIndex(1);
        Testing::ConsoleDriver::Settle();
        save(*sheet, "UserAdvancedPage");
        sheet->Tabs()->setCurrentIndex(2);
        Testing::ConsoleDriver::Settle();
        save(*sheet, "UserRoamingPage");
        sheet->Tabs()->setCurrentIndex(3);
        Testing::ConsoleDriver::Settle();
        save(*sheet, "UserSecurityPage");
        // Cancel writes nothing, so the next language is photographed with the same data.
        sheet->Cancel();
        // Several users: the summary page and the Advanced page they share.
        ASSERT_EQ(driver.SelectRows({0, 1, 2}), S_OK);
        sheet = driver.OpenProperties(0);
        ASSERT_NE(sheet, nullptr) << suffix;
        Testing::ConsoleDriver::Settle();
        save(*sheet, "UsersSummaryPage");
        // For several users index 1 is still Advanced; only the pages after it move.
        sheet->Tabs()->setCurrentIndex(1);
        Testing::ConsoleDriver::Settle();
        save(*sheet, "UsersAdvancedPage");
        sheet->Cancel();
        // Closed by hand while the window, declared after the host and so destroyed before it,
        // still exists.
        shown.Close();
    });
    EXPECT_TRUE(prompter.messages.empty()) << prompter.messages[0].text.toStdString();
}

} // namespace
} // namespace KELvo::ServerConsole
#endif
