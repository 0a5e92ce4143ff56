// The phone account editor offscreen over the provisioning library and a media-server
// configuration of its own: a new account saved from the dialog, a refused save shown and
// completed by OK again with nothing written before, Cancel giving back the stored values,
// the model chooser, and the lines beyond {number_lines} read-only.
#include "Components/Mmc/ServerConsole/Phones/PhoneAccountEditor.h"

#include "Components/MediaServer/msc/store.h"
#include "Components/Mmc/ServerConsole/Phones/EditValueDialog.h"
#include "Components/Mmc/ServerConsole/tests/PhoneServicesFake.h"
#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/Screenshots.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace KELvo::ServerConsole {
namespace {

// Runs during static initialisation, before any test, because Qt needs its application object
// before the first widget is built. Nothing reads the variable, hence the attribute.
[[maybe_unused]] static const bool g_app = ::Testing::UseOffscreenApplication();

// A desk phone of up to four lines and a wall phone of one.
constexpr const char* kPhones = R"(<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <line type="configurable">
    <group name="Line $" description="Settings of line $">
      <param id="{extension.$}" name="Extension $" description="Extension of line $"><value type="string" default=""/></param>
      <param id="{auth_name.$}" name="Name $" description="Authentication name of line $"><value type="string" default=""/></param>
      <param id="{auth_password.$}" name="Password $" description="Password of line $"><value type="string" default=""/></param>
      <param id="{registration_id.$}" name="Registration $" description="Record of line $" visible="false"><value type="string" default=""/></param>
      <param id="{workstation_name.$}" name="Workstations $" description="Workstations of line $"><value type="action" default="">select_workstation_name</value></param>
      <param id="{kelvo_user_name.$}" name="User $" description="User of line $"><value type="action" default="">select_user_name</value></param>
    </group>
  </line>
  <model id="desk" name="Desk phone" enable="true" lines="4:configurable">
    <group name="General" description="General settings">
      <param id="{number_lines}" name="Lines" description="Number of lines"><value type="int" default="1"/></param>
    </group>
  </model>
  <model id="wall" name="Wall phone" enable="true" lines="1:configurable">
    <group name="General" description="General settings">
      <param id="{number_lines}" name="Lines" description="Number of lines"><value type="int" default="1"/></param>
    </group>
  </model>
</configuration>
)";

// The editors under test are modal and block until their dialog ends, so the cases drive them from
// inside the dialog's own event loop: a step is queued on a zero timer, the editor is called, and
// the step then finds the dialog as the active modal widget.
class ServerConsolePhoneEditorTest : public KELvo::Tests::ProvisioningTest {
protected:
    void SetUp() override
    {
        KELvo::Tests::ProvisioningTest::SetUp();
        Start(kPhones);
    }

    // Runs the editor, answering its dialog with each step in turn (a step answers true when
    // it ended the dialog).
    bool Edit(CSipPhoneEditor& device, bool newAccount, std::vector<std::function<void(CEditValueDialog&)>> steps)
    {
        // Has to be queued before the editor is called, since that call does not return while the
        // dialog is open. The last step must close the dialog, or the call would go on waiting.
        // The steps are captured by value, so the queued call has its own copy.
        QTimer::singleShot(0, [this, steps] { Answer(steps, 0); });
        return EditPhoneAccount(device, newAccount);
    }

    // Runs one step and queues the next, so the dialog's event loop gets a turn between them. The
    // dialog is looked up again each time rather than kept.
    void Answer(std::vector<std::function<void(CEditValueDialog&)>> steps, std::size_t at)
    {
        auto* dialog = qobject_cast<CEditValueDialog*>(QApplication::activeModalWidget());
        // A fatal assertion returns from the function it stands in, which is why Answer returns
        // void; the step is not run without a dialog.
        ASSERT_NE(dialog, nullptr);
        steps[at](*dialog);
        if (at + 1 < steps.size()) QTimer::singleShot(0, [this, steps, at] { Answer(steps, at + 1); });
    }

    // Finds a row by its shown name, such as "Extension 1", and gives nullptr for a row that is
    // not in the grid. The cast lets a step set values through the entry. Steps look a row up anew
    // for each use, as the grid may have been filled again in between.
    static GridEntry* Row(CEditValueDialog& dialog, const std::u16string& name)
    {
        for (const GridEntry& entry : dialog.Grid()->Entries())
            if (entry.name == name) return const_cast<GridEntry*>(&entry);
        return nullptr;
    }

    // Finds the button by its object name, which does not depend on the language of the interface.
    // click() runs the connected handlers before it returns, so a step can check the outcome on
    // its next line.
    static void Ok(CEditValueDialog& dialog) { dialog.findChild<QPushButton*>("ok")->click(); }

    static std::vector<std::string> RecordKeys()
    {
        std::vector<std::string> keys;
        msc::list_subkeys(msc::sip_phones_directory(msc::open_configuration_root()), keys);
        return keys;
    }

    static bool DeviceStored(const std::string& key)
    {
        ProvDeviceRecord record;
        record.key = key;
        // An account that was never saved may still have an empty key; that counts as not stored,
        // and the store is not asked.
        return !key.empty() && CProvisioning::GetInstance()->Store().ReadDeviceRecord(record);
    }

    static std::string Value(const CProvDevice& device, const char* id)
    {
        std::string text;
        device.Model().GetParamText(id, ParamWhat::Text, text);
        return text;
    }

    PhoneFakes::FakePhoneServices services;
};

TEST_F(ServerConsolePhoneEditorTest, ARefusedSaveIsShownAndOkAgainCompletesTheNewAccount)
{
    ::Testing::ScriptedPrompter prompter;
    CSipPhoneEditor device(services, {});
    // Both steps act on the same open dialog: the first is refused, the second corrects one value
    // and finishes.
    const bool saved = Edit(device, true, {
        [](CEditValueDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Create new phone account");
            // The two models of kPhones, desk and wall, in that order.
            EXPECT_EQ(dialog.Selector()->count(), 2);
            EXPECT_EQ(dialog.Selector()->currentText(), "Desk phone");
            EXPECT_EQ(dialog.Grid()->columnCount(), 3);
            ASSERT_NE(Row(dialog, u"Extension 1"), nullptr);
            EXPECT_EQ(Row(dialog, u"Extension 2"), nullptr); // one line in use
            // The letter makes this the one bad value; the name and password are valid, so the
            // refusal can only be about the extension.
            Row(dialog, u"Extension 1")->AsString()->Set(u"71a");
            Row(dialog, u"Name 1")->AsString()->Set(u"7101");
            Row(dialog, u"Password 1")->AsString()->Set(u"secret");
            Ok(dialog);
            EXPECT_TRUE(dialog.isVisible()); // kept open with the values
        },
        [&](CEditValueDialog& dialog) {
            // The first OK must have shown exactly one message before this step ran.
            ASSERT_EQ(prompter.messages.size(), 1u);
            EXPECT_EQ(prompter.messages[0].text,
                      "The phone account was not saved: the extension of line 1 is not a valid number pattern.");
            EXPECT_EQ(prompter.messages[0].caption, "SIP phones");
            EXPECT_TRUE(RecordKeys().empty()); // nothing written
            EXPECT_FALSE(DeviceStored(device.GetDeviceKey()));
            // The name typed in the first step has survived the refusal, so correcting the
            // extension is enough.
            EXPECT_EQ(Row(dialog, u"Name 1")->AsString()->Get(), u"7101");
            Row(dialog, u"Extension 1")->AsString()->Set(u"7101");
            Ok(dialog);
        },
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(RecordKeys(), std::vector<std::string>{"hardphone-7101"});
    EXPECT_TRUE(DeviceStored(device.GetDeviceKey()));
    // The single reload belongs to the second OK; the refused one caused none.
    EXPECT_EQ(services.reloads, 1);
}

TEST_F(ServerConsolePhoneEditorTest, CancelAddsNothingAndGivesAStoredAccountItsValuesBack)
{
    CSipPhoneEditor created(services, {});
    EXPECT_FALSE(Edit(created, true, {[](CEditValueDialog& dialog) {
        Row(dialog, u"Extension 1")->AsString()->Set(u"7102");
        dialog.reject();
    }}));
    EXPECT_TRUE(RecordKeys().empty());
    EXPECT_FALSE(DeviceStored(created.GetDeviceKey()));

    // The same editor object is used again, so the cancelled run must leave it fit to create an
    // account.
    ASSERT_TRUE(Edit(created, true, {[](CEditValueDialog& dialog) {
        Row(dialog, u"Extension 1")->AsString()->Set(u"7102");
        Row(dialog, u"Name 1")->AsString()->Set(u"7102");
        Row(dialog, u"Password 1")->AsString()->Set(u"secret");
        Ok(dialog);
    }}));
    CSipPhoneEditor stored(services, {});
    // Just the key is given, without a model; the editor has to find the model from the stored
    // account, which the chooser's text below confirms.
    stored.SetDeviceKey(created.GetDeviceKey());
    EXPECT_FALSE(Edit(stored, false, {[](CEditValueDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Modify params of phone account");
        EXPECT_EQ(dialog.Selector()->currentText(), "Desk phone");
        EXPECT_EQ(Row(dialog, u"Extension 1")->AsString()->Get(), u"7102");
        Row(dialog, u"Password 1")->AsString()->Set(u"changed");
        dialog.reject();
    }}));
    // Read from the editor's own model rather than from the store: after Cancel the object itself
    // must hold "secret" again, not the typed "changed".
    EXPECT_EQ(Value(stored, "{auth_password.1}"), "secret");
}

TEST_F(ServerConsolePhoneEditorTest, TheChooserPutsTheModelInPlaceAndLinesBeyondTheCountAreReadOnly)
{
    CSipPhoneEditor device(services, {});
    EXPECT_FALSE(Edit(device, true, {[&](CEditValueDialog& dialog) {
        // Four lines defined, one in use: only line 1 shown; the others read-only.
        device.Model().SetParamValue("{number_lines}", 1, "1");
        // The count was set in the model directly, past the grid, so Refresh is needed to bring
        // the read-only marks in line with it.
        device.Refresh();
        const CProvModel& model = device.Model();
        // Lines() holds all lines the model defines, whatever the count in use, so index 3 is
        // valid even with one active line.
        ASSERT_EQ(model.Lines().size(), 4u);
        EXPECT_FALSE(model.Lines()[0].Groups()[0].Params()[0].Value()->IsExempt());
        EXPECT_TRUE(model.Lines()[3].Groups()[0].Params()[0].Value()->IsExempt());
        // Above four: every line and no more.
        device.Model().SetParamValue("{number_lines}", 1, "6");
        device.Refresh();
        EXPECT_EQ(device.ActiveLineCount(), 4);
        EXPECT_FALSE(device.Model().Lines()[3].Groups()[0].Params()[0].Value()->IsExempt());
        // The wall phone chosen: the grid shows its single line.
        dialog.Selector()->setCurrentIndex(1);
        // Qt sends activated only when the user picks an entry, not when setCurrentIndex is called
        // from code, so the choice has to be signalled by hand.
        emit dialog.Selector()->activated(1);
        EXPECT_EQ(device.GetModelId(), "wall");
        EXPECT_NE(Row(dialog, u"Extension 1"), nullptr);
        dialog.reject();
    }}));
}

TEST_F(ServerConsolePhoneEditorTest, TheDefaultEditorGreysTheUserRowsLeavesTheChecksOffAndSavesOnOk)
{
    // Does for the default editor what Edit does for an account, with a single step. It is
    // separate because EditDefaultSettings takes no device.
    const auto open = [](std::function<void(CEditValueDialog&)> step) {
        QTimer::singleShot(0, [step] {
            auto* dialog = qobject_cast<CEditValueDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            step(*dialog);
        });
        return EditDefaultSettings();
    };
    EXPECT_TRUE(open([](CEditValueDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Default Settings");
        EXPECT_EQ(dialog.Grid()->columnCount(), 2);
        EXPECT_EQ(dialog.Selector()->currentText(), "Desk phone");
        // The checks are off just while this dialog is open; they must be on again after both OK
        // and Cancel, as tested below. The switch sits in the one library instance, so leaving it
        // off would also affect accounts edited later.
        EXPECT_TRUE(CProvisioning::GetInstance()->UniquenessChecksOff());
        EXPECT_TRUE(Row(dialog, u"User 1")->proxy->ReadOnly());
        EXPECT_TRUE(Row(dialog, u"Workstations 1")->proxy->ReadOnly());
        EXPECT_FALSE(Row(dialog, u"Name 1")->proxy->ReadOnly());
        Row(dialog, u"Name 1")->AsString()->Set(u"desk-default");
        Ok(dialog); // the empty extension is no other phone's here
    }));
    EXPECT_FALSE(CProvisioning::GetInstance()->UniquenessChecksOff());
    EXPECT_EQ(CProvisioning::GetInstance()->GetCurrentModelId(), "desk");
    // A new account takes the saved default.
    CSipPhoneEditor device(services, {});
    EXPECT_FALSE(Edit(device, true, {[](CEditValueDialog& dialog) {
        EXPECT_EQ(Row(dialog, u"Name 1")->AsString()->Get(), u"desk-default");
        // The text comes from the model's default and is not a value set on the account, so the
        // row still counts as following its default.
        EXPECT_TRUE(Row(dialog, u"Name 1")->proxy->IsDefault());
        dialog.reject();
    }}));
    // Cancel leaves the stored defaults.
    EXPECT_FALSE(open([](CEditValueDialog& dialog) {
        Row(dialog, u"Name 1")->AsString()->Set(u"typed");
        dialog.reject();
    }));
    EXPECT_FALSE(CProvisioning::GetInstance()->UniquenessChecksOff());
    std::string text;
    // Models()[0] is the library's own desk model, the first in kPhones. It must keep
    // "desk-default" from the earlier OK, not the cancelled "typed".
    ASSERT_TRUE(CProvisioning::GetInstance()->Models()[0].GetParamText("{auth_name.1}", ParamWhat::Text, text));
    EXPECT_EQ(text, "desk-default");
}

TEST_F(ServerConsolePhoneEditorTest, PicturesOfTheAccountAndDefaultEditors)
{
    // Stores one account first, because the picture of the modifying dialog needs an existing one
    // to open.
    CSipPhoneEditor stored(services, {});
    ASSERT_TRUE(Edit(stored, true, {[](CEditValueDialog& dialog) {
        Row(dialog, u"Extension 1")->AsString()->Set(u"7103");
        Row(dialog, u"Name 1")->AsString()->Set(u"7103");
        Row(dialog, u"Password 1")->AsString()->Set(u"secret");
        Ok(dialog);
    }}));
    const QString folder = ::Testing::ScreenshotFolder("ServerConsole");
    // Builds a step that checks the title, saves a picture and cancels. The inner lambda copies
    // its captures because it runs later from a timer, when the parameters of this call may be
    // gone.
    const auto picture = [&](const QString& name, const char* suffix, const QString& title) {
        return [=](CEditValueDialog& dialog) {
            // A fixed size gives the pictures the same dimensions in every language.
            dialog.resize(480, 440);
            EXPECT_EQ(dialog.windowTitle(), title);
            // For the suffix "en" the first dialog goes to create-phone-account-en.png in the
            // folder.
            const QString file = QString("%1/%2-%3.png").arg(folder, name, suffix);
            EXPECT_TRUE(dialog.grab().save(file)) << file.toStdString();
            dialog.reject();
        };
    };
    ::Testing::ForEachUiLanguage({Platform::EventLog::ThisModule()}, [&](const char* suffix) {
        // Picks the expected titles: English for the suffix "en", Russian for any other.
        const bool en = QString(suffix) == "en";
        CSipPhoneEditor created(services, {});
        Edit(created, true, {picture("create-phone-account", suffix,
                                     en ? "Create new phone account" : "Создание учётной записи телефона")});
        CSipPhoneEditor modified(services, {});
        modified.SetDeviceKey(stored.GetDeviceKey());
        Edit(modified, false, {picture("modify-phone-account", suffix,
                                       en ? "Modify params of phone account"
                                          : "Изменение параметров учётной записи телефона")});
        // Capturing by reference works here because EditDefaultSettings below runs the timer's
        // call before this scope ends, so en and suffix are still alive.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CEditValueDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            picture("default-settings", suffix, en ? "Default Settings" : "Параметры по умолчанию")(*dialog);
        });
        EditDefaultSettings();
    });
}

} // namespace
} // namespace KELvo::ServerConsole
