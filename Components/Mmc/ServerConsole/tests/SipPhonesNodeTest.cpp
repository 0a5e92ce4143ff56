// The "SIP phones" node under the console host over a provisioning installation and a
// media-server configuration of its own: the stored phones listed from their line 1, a
// cancelled "Create Phone Account..." adding nothing and an accepted one adding its row,
// "Modify" opening the editor under its caption, a deleted phone taking its record along, and
// a user's saved page reading the list again on the next tick.
#include "Components/MediaServer/msc/store.h"
#include "Components/Mmc/ServerConsole/Phones/EditValueDialog.h"
#include "Components/Mmc/ServerConsole/Phones/SipPhonesNode.h"
#include "Components/Mmc/ServerConsole/ServerConsole.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/tests/PhoneServicesFake.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"
#include "Testing/Ui/ConsoleDriver.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace KELvo::ServerConsole {
namespace {

// Runs before any test body, so that the application is there before the fixture builds its
// console host.
[[maybe_unused]] static const bool g_app = ::Testing::UseOffscreenApplication();

using namespace Platform;
using namespace Platform::Ui;

constexpr const char* kPhones = R"(<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <line type="configurable">
    <group name="Line $" description="Settings of line $">
      <param id="{extension.$}" name="Extension $" description=""><value type="string" default=""/></param>
      <param id="{auth_name.$}" name="Name $" description=""><value type="string" default=""/></param>
      <param id="{auth_password.$}" name="Password $" description=""><value type="string" default=""/></param>
      <param id="{registration_id.$}" name="Registration $" description="" visible="false"><value type="string" default=""/></param>
      <param id="{workstation_name.$}" name="Workstations $" description=""><value type="string" default=""/></param>
      <param id="{kelvo_user_name.$}" name="User $" description=""><value type="action" default="">select_user_name</value></param>
    </group>
  </line>
  <model id="desk" name="Desk phone" enable="true" lines="1:configurable">
    <group name="General" description="">
      <param id="{mac}" name="MAC" description=""><value type="string" default=""/></param>
      <param id="{number_lines}" name="Lines" description=""><value type="int" default="1"/></param>
    </group>
  </model>
</configuration>
)";

class ServerConsoleSipPhonesNodeTest : public KELvo::Tests::ProvisioningTest {
protected:
    // The base fixture goes first, then the configuration file is written, because both the tests
    // and the snap-in load provisioning from it later.
    void SetUp() override
    {
        KELvo::Tests::ProvisioningTest::SetUp();
        KELvo::Tests::WriteFile(XmlPath(), kPhones);
        // Registers the snap-in's factory for this process, so that AddSnapin can create it by its
        // class id with nothing installed. The cookie is what TearDown needs to revoke the
        // registration.
        CoRegisterClassObject(CLSID_ServerConsole, MakeClassFactory(CreateServerConsole, FactoryKind::Normal).Get(),
                              CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    }
    // Undoes SetUp in reverse order: the host is closed while the class is still registered and
    // the installation still exists, and only then are those taken away.
    void TearDown() override
    {
        host.Close();
        CoRevokeClassObject(cookie_);
        KELvo::Tests::ProvisioningTest::TearDown();
    }

    // A phone stored as the console's editor would store it.
    void StorePhone(const std::string& extension)
    {
        // Provisioning must be loaded before this point, which is why tests that store a phone
        // before showing the node call Initialize first. The model pointer is filled in by
        // FindModel and is used only after the assertion has passed.
        const CProvModel* desk = nullptr;
        ASSERT_TRUE(CProvisioning::GetInstance()->FindModel("desk", desk));
        SipPhoneAccount account(services);
        account.SetModel(*desk);
        // The extension completes the address: "0a1b2c3d" and "7101" give the twelve digits
        // 0a1b2c3d7101. Different four-digit extensions therefore give different phones.
        account.Model().SetParamValue("{mac}", 1, "0a1b2c3d" + extension);
        account.Model().SetParamValue("{extension.1}", 1, extension);
        account.Model().SetParamValue("{auth_name.1}", 1, extension);
        account.Model().SetParamValue("{auth_password.1}", 1, "secret");
        ASSERT_TRUE(account.Save());
    }

    void ShowPhones()
    {
        // The first snap-in added gets index 0, and the tests rely on that when they ask the host
        // for its component data. An assertion that fails here returns from this helper only.
        ASSERT_EQ(console.AddSnapin(CLSID_ServerConsole), 0);
        ASSERT_EQ(console.Expand({u"Resources"}), S_OK);
        // The node is the fifth child. value(4) gives an empty string when there are fewer
        // children, so a missing node fails the comparison instead of reading past the end.
        ASSERT_EQ(console.Children({u"Resources"}).value(4), "SIP phones");
        ASSERT_EQ(console.Select({u"Resources", u"SIP phones"}), S_OK);
    }

    // Answers the editor once it is open.
    static void OnEditor(std::function<void(CEditValueDialog&)> answer)
    {
        // Must be queued before the menu command that opens the editor, because that command does
        // not return until the editor closes. The answer is captured by copy, since this function
        // has returned by the time the timer fires.
        QTimer::singleShot(0, [answer] {
            auto* dialog = qobject_cast<CEditValueDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            answer(*dialog);
        });
    }

    // Finds an entry by its displayed name and gives null when no name matches. The cast is there
    // because the grid hands its entries out as const while the tests set values through them.
    static GridEntry* Row(CEditValueDialog& dialog, const std::u16string& name)
    {
        for (const GridEntry& entry : dialog.Grid()->Entries())
            if (entry.name == name) return const_cast<GridEntry*>(&entry);
        return nullptr;
    }

    // Column 1 holds the extension. The result is sorted, so the tests compare which phones are
    // listed without depending on the order of the rows.
    QStringList Extensions()
    {
        QStringList extensions;
        for (const QStringList& row : console.Rows()) extensions << row.value(1);
        extensions.sort();
        return extensions;
    }

    // Reads the keys from the configuration store and not from the console, so a deletion can be
    // checked where the phone is kept as well as in the list.
    static std::vector<std::string> RecordKeys()
    {
        std::vector<std::string> keys;
        msc::list_subkeys(msc::sip_phones_directory(msc::open_configuration_root()), keys);
        return keys;
    }

    PhoneFakes::FakePhoneServices services;
    ::Testing::ScriptedPrompter prompter;
    // Declared ahead of the driver, which holds a reference to it: members are destroyed in
    // reverse order, so the driver goes first. The prompter is declared earlier still and outlives
    // both.
    CConsoleHost host;
    ::Testing::ConsoleDriver console{host};
    DWORD cookie_ = 0;
};

TEST_F(ServerConsoleSipPhonesNodeTest, TheStoredPhonesAreListedAndCreateAddsOnlyWhenAccepted)
{
    // Initialize and Terminate enclose the storing alone. Provisioning is shut down again before
    // the console opens, so the node has to load the configuration itself, as it would in a fresh
    // process.
    CProvisioning::Initialize();
    StorePhone("7101");
    CProvisioning::Terminate();
    ShowPhones();
    EXPECT_TRUE(prompter.messages.empty()); // the configuration loaded
    const std::vector<QStringList> rows = console.Rows();
    // Stops the test before rows[0] is read from an empty list.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(0), "c");
    EXPECT_EQ(rows[0].value(1), "7101");
    EXPECT_EQ(rows[0].value(4), "Desk phone");
    EXPECT_EQ(rows[0].value(5), "0a1b2c3d7101");
    EXPECT_EQ(rows[0].value(8), ""); // never registered
    EXPECT_TRUE(console.MenuNames().contains("Create Phone Account..."));
    EXPECT_TRUE(console.MenuNames().contains("Modify Default Settings"));

    // Cancelling comes first, while the list holds one phone, so a row added by mistake would show
    // up as a second extension.
    OnEditor([](CEditValueDialog& dialog) { dialog.reject(); });
    ASSERT_EQ(console.RunMenu("Create Phone Account..."), S_OK);
    EXPECT_EQ(Extensions(), QStringList{"7101"});

    OnEditor([](CEditValueDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Create new phone account");
        // The fields are addressed by caption, with the line's number already filled in. These are
        // the same four values that StorePhone sets through parameter ids, here entered through
        // the editor's grid.
        Row(dialog, u"MAC")->AsString()->Set(u"0a1b2c3d7102");
        Row(dialog, u"Extension 1")->AsString()->Set(u"7102");
        Row(dialog, u"Name 1")->AsString()->Set(u"7102");
        Row(dialog, u"Password 1")->AsString()->Set(u"secret");
        dialog.findChild<QPushButton*>("ok")->click();
    });
    ASSERT_EQ(console.RunMenu("Create Phone Account..."), S_OK);
    // The accepted account is looked for only after the console has settled, so the comparison
    // does not run ahead of an update that is still queued.
    console.Settle();
    EXPECT_EQ(Extensions(), (QStringList{"7101", "7102"}));
}

TEST_F(ServerConsoleSipPhonesNodeTest, ModifyOpensTheEditorAndDeleteTakesThePhonesRecord)
{
    CProvisioning::Initialize();
    StorePhone("7101");
    CProvisioning::Terminate();
    ShowPhones();
    ASSERT_EQ(console.ItemCount(), 1);
    QString caption;
    // Capturing the caption by reference works because RunMenu returns only after the editor has
    // closed. The comparison stands outside the callback on purpose: if no editor opened, the
    // caption would stay empty and the test would fail.
    OnEditor([&caption](CEditValueDialog& dialog) {
        caption = dialog.windowTitle();
        dialog.reject();
    });
    ASSERT_EQ(console.RunMenu("Modify", 0), S_OK);
    EXPECT_EQ(caption, "Modify params of phone account");

    // The key is the phone's address, a hyphen and its extension: 0a1b2c3d7101 and 7101. Checking
    // it before the deletion makes the later check for an empty store meaningful.
    ASSERT_EQ(RecordKeys(), std::vector<std::string>{"0a1b2c3d7101-7101"});
    ASSERT_EQ(console.SelectRows({0}), S_OK);
    // The answer has to be waiting before the verb runs, because the question is put while Verb is
    // still executing.
    prompter.answers.push_back(MessageAnswer::Yes);
    ASSERT_EQ(console.Verb(MMC_VERB_DELETE, 0), S_OK);
    EXPECT_EQ(console.ItemCount(), 0);
    EXPECT_TRUE(RecordKeys().empty());
}

TEST_F(ServerConsoleSipPhonesNodeTest, TheDeferredRefreshMarkReadsTheListAgainOnTheNextTickOnce)
{
    ShowPhones();
    EXPECT_EQ(console.ItemCount(), 0);
    // The timer and the refresh mark belong to the snap-in's own class, so the interface the host
    // returns is cast back to it. The cast gives null for another object, and the assertion
    // catches that.
    auto* owner = dynamic_cast<CServerConsole*>(host.ComponentData(0).Get());
    ASSERT_NE(owner, nullptr);
    // No Initialize is called in this test; the node has already been shown by this point, and
    // StorePhone works with the provisioning that is then loaded.
    StorePhone("7103"); // stored behind the console's back
    owner->Timer().Tick(1);
    EXPECT_EQ(console.ItemCount(), 0); // no mark: not read again
    owner->MarkDeferredRefresh(kDeferredPhonesRefresh);
    // The timer is driven by hand, so the test waits for no real second. The tick before this one
    // had no mark and left the list at 0 rows; this one finds the mark and reads 7103.
    owner->Timer().Tick(2);
    console.Settle();
    EXPECT_EQ(Extensions(), QStringList{"7103"});
    // Taking the mark reports whether it was set. False here means the tick consumed it, so later
    // ticks will not read the list again for the same request.
    EXPECT_FALSE(owner->TakeDeferredRefresh(kDeferredPhonesRefresh)); // cleared by the tick
}

TEST_F(ServerConsoleSipPhonesNodeTest, PicturesOfTheSipPhonesList)
{
    CProvisioning::Initialize();
    StorePhone("7101");
    StorePhone("7102");
    CProvisioning::Terminate();
    const QString folder = ::Testing::ScreenshotFolder("ServerConsole");
    ::Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        // Each language gets a host, a window and a driver of its own instead of the fixture's, so
        // no node name or column title is carried over from the language before.
        CConsoleHost shown;
        CConsoleWindow window(shown, 0);
        shown.SetMainWindow(&window);
        ::Testing::ConsoleDriver driver(shown);
        ASSERT_EQ(driver.AddSnapin(CLSID_ServerConsole), 0);
        window.resize(1100, 360);
        window.show();
        // Node names are translated, so the path is built from what the console shows and not from
        // English literals. The position of the phones node, index 4, is the same in both
        // languages.
        const std::u16string root = driver.Children({}).value(0).toStdU16String();
        ASSERT_EQ(driver.Expand({root}), S_OK);
        const std::u16string phones = driver.Children({root}).value(4).toStdU16String();
        EXPECT_EQ(phones, QString(suffix) == "en" ? u"SIP phones" : u"SIP-телефоны");
        ASSERT_EQ(driver.Select({root, phones}), S_OK) << suffix;
        ASSERT_EQ(driver.ItemCount(), 2);
        ::Testing::ConsoleDriver::Settle();
        const QString file = QString("%1/sip-phones-%2.png").arg(folder, suffix);
        EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
        // Closed while its window and driver still exist; all three leave scope afterwards, before
        // the next language begins.
        shown.Close();
    });
}

} // namespace
} // namespace KELvo::ServerConsole
