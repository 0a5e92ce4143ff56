// The "Select Server" dialog offscreen, run by the manager's SelectServer through the
// scripted prompter: what it offers, a name that does not resolve refused with its text
// while the dialog stays open, and what it stores once confirmed.
#include "Components/ClientServer/ConnectionManager/ConnectionManager.h"
#include "Components/ClientServer/ConnectionManager/SelectServerDialog.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <map>

static const bool g_app = Testing::UseOffscreenApplication();

namespace {

using namespace KELvo::Connections;
using Platform::VARIANT_BOOL;

void PressOk(QDialog& dialog)
{
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

class SelectServerDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Registry::Key::Root(Platform::Registry::RootKey::CurrentUser)
            .DeleteTree(KELvo::SuiteKeyPath(kSettingsSubKey));
        InstallSelectServerDialog();
    }
    void TearDown() override { SetServerChooser(nullptr); }

    Testing::ScriptedPrompter prompter;
    Platform::ComPtr<CClientConnectionManager> manager = CClientConnectionManager::Make();
};

TEST_F(SelectServerDialog, RefusesANameThatDoesNotResolveAndStoresTheConfirmedServer)
{
    bool refusedWhileOpen = false;
    prompter.dialogs.push_back([&](QDialog& dialog) {
        // Nothing stored yet: this computer, with the port the caller offered.
        EXPECT_TRUE(dialog.findChild<QLineEdit*>("computer")->text().isEmpty());
        EXPECT_EQ(dialog.findChild<QSpinBox*>("port")->value(), 12330);
        dialog.findChild<QLineEdit*>("computer")->setText("no-such-host.invalid");
        PressOk(dialog);
        refusedWhileOpen = dialog.isVisible() && dialog.result() != QDialog::Accepted;
        dialog.findChild<QLineEdit*>("computer")->setText(" 192.0.2.7 ");
        dialog.findChild<QSpinBox*>("port")->setValue(12400);
        PressOk(dialog);
    });
    VARIANT_BOOL confirmed = Platform::VARIANT_FALSE;
    ASSERT_EQ(manager->SelectServer(0, 12330, &confirmed), Platform::S_OK);
    EXPECT_EQ(confirmed, Platform::VARIANT_TRUE);
    EXPECT_TRUE(refusedWhileOpen);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text.toStdString(), HostNotFoundText());
    EXPECT_EQ(prompter.messages[0].caption, "Select Server");
    EXPECT_TRUE(prompter.messages[0].owned);
    ASSERT_EQ(prompter.dialogTitles.size(), 1u);
    EXPECT_EQ(prompter.dialogTitles[0], "Select Server");
    auto stored = LoadServerSettings();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->computer, "192.0.2.7");
    EXPECT_EQ(stored->port, 12400);
    EXPECT_EQ(stored->Principal(), "host@192.0.2.7");

    // Shown again, it offers what is stored; cancelled, it changes nothing.
    prompter.dialogs.push_back([&](QDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QLineEdit*>("computer")->text(), "192.0.2.7");
        EXPECT_EQ(dialog.findChild<QSpinBox*>("port")->value(), 12400);
        dialog.findChild<QLineEdit*>("computer")->setText("localhost");
        Testing::ScriptedPrompter::Cancel(dialog);
    });
    ASSERT_EQ(manager->SelectServer(0, 12330, &confirmed), Platform::S_OK);
    EXPECT_EQ(confirmed, Platform::VARIANT_FALSE);
    EXPECT_EQ(LoadServerSettings()->computer, "192.0.2.7");

    // This computer needs no name to resolve.
    prompter.dialogs.push_back([&](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("computer")->clear();
        dialog.findChild<QLineEdit*>("servicePrincipal")->setText("kelvo@cc.example");
        PressOk(dialog);
    });
    ASSERT_EQ(manager->SelectServer(0, 12330, &confirmed), Platform::S_OK);
    EXPECT_EQ(confirmed, Platform::VARIANT_TRUE);
    EXPECT_EQ(LoadServerSettings()->computer, "");
    EXPECT_EQ(LoadServerSettings()->Principal(), "kelvo@cc.example");
    Platform::ComPtr<IClientConnection> connection;
    EXPECT_EQ(manager->GetConnection(0, connection.Put()), c_hrThisComputer);
    EXPECT_EQ(prompter.messages.size(), 1u);
}

// The dialog's texts come from the module's string table in its language, written to
// <build>/screenshots/ConnectionManager/select-server-<language>.png for review.
TEST(SelectServerDialogTexts, AreTheStringTablesInEnglishAndRussian)
{
    namespace Log = Platform::EventLog;
    const QString folder = Testing::ScreenshotFolder("ConnectionManager");
    std::map<std::string, std::pair<QString, QString>> seen;
    Testing::ForEachUiLanguage({Log::ThisModule()}, [&](const char* suffix) {
        CSelectServerDialog dialog(std::nullopt, 12330);
        auto* form = dialog.findChild<QFormLayout*>();
        ASSERT_TRUE(form);
        const auto* label = qobject_cast<QLabel*>(form->labelForField(dialog.findChild<QLineEdit*>("computer")));
        ASSERT_TRUE(label);
        seen[suffix] = {dialog.windowTitle(), label->text()};
        EXPECT_EQ(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text(),
                  std::string(suffix) == "ru" ? "Отмена" : "Cancel");
        EXPECT_FALSE(dialog.findChild<QLineEdit*>("computer")->placeholderText().isEmpty()) << suffix;
        dialog.show();
        EXPECT_TRUE(dialog.grab().save(QString("%1/select-server-%2.png").arg(folder, suffix)));
    });
    EXPECT_EQ(seen["en"], (std::pair<QString, QString>{"Select Server", "&Computer:"}));
    EXPECT_EQ(seen["ru"], (std::pair<QString, QString>{"Выбор сервера", "&Компьютер:"}));
}

} // namespace

#ifdef KELVO_CONNECTION_MANAGER_MODULE
// The consoles create the manager by its class; the module serves it with its dialog.
TEST(ClientConnectionManagerModule, ServesTheManagerWithItsDialog)
{
    Testing::ScriptedPrompter prompter;
    ASSERT_EQ(Platform::RegisterModule(KELVO_CONNECTION_MANAGER_MODULE), Platform::S_OK);
    Platform::CLSID byName{};
    ASSERT_EQ(Platform::CLSIDFromProgID(u"KELvo.ClientConnectionManager", &byName), Platform::S_OK);
    EXPECT_EQ(byName, CLSID_ClientConnectionManager);
    {
        Platform::ComPtr<IClientConnectionManager> manager;
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_ClientConnectionManager, nullptr, Platform::CLSCTX_ALL,
                                             IClientConnectionManager::iid, manager.PutVoid()),
                  Platform::S_OK);
        // SelectServer runs the module's dialog (cancelled: no step is scripted).
        VARIANT_BOOL confirmed = Platform::VARIANT_TRUE;
        EXPECT_EQ(manager->SelectServer(0, 12330, &confirmed), Platform::S_OK);
        EXPECT_EQ(confirmed, Platform::VARIANT_FALSE);
        ASSERT_EQ(prompter.dialogTitles.size(), 1u);
        EXPECT_EQ(prompter.dialogTitles[0], "Select Server");
    }
    EXPECT_EQ(Platform::UnregisterModule(KELVO_CONNECTION_MANAGER_MODULE), Platform::S_OK);
}
#endif
