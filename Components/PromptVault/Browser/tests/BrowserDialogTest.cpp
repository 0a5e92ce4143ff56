// The browser dialog offscreen over the real prompt store on SQLite: which commands it
// offers as a table, the service choice hidden and shown, playback enabling Stop until it
// ends, Select switched off, the keys that start a command and those that do not, the
// minimum size, and Invoke running it through the browser object.
#include "Components/PromptVault/Browser/BrowserDialog.h"

#include "Components/PromptVault/Browser/BrowserObject.h"
#include "Components/PromptVault/Browser/ItemListView.h"
#include "Components/PromptVault/Browser/tests/BrowserFixture.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolBar>

#include <gtest/gtest.h>

namespace KELvo::PromptBrowser {
namespace {

using namespace Platform;

class BrowserDialogTest : public Tests::BrowserCase {
protected:
    void SetUp() override
    {
        BrowserCase::SetUp();
        Seed(u"anna", u"mine", 1033, u"Mine", &tone_);
        Seed(u"System", u"shipped", 1033, u"Shipped", &tone_);
    }
    BrowserDialog& Open(std::u16string_view item = u"")
    {
        session_.SetItemName(Bstr(item));
        dialog_.emplace(session_);
        dialog_->show();
        QApplication::processEvents();
        return *dialog_;
    }
    bool Enabled(int command) const { return dialog_->ToolAction(command)->isEnabled(); }
    // A key pressed on the list, as the user types it; the commands it posts run after.
    void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(dialog_->List(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(dialog_->List(), &release);
        QApplication::processEvents();
    }

    std::optional<BrowserDialog> dialog_;
};

TEST_F(BrowserDialogTest, TheCommandsOfferedFollowTheSelectionTheSwitchesAndTheDevice)
{
    const struct Case {
        const char* name;
        const char16_t* item; // selected row, none when empty
        bool select, create, remove, device;
        // New, Delete, Properties, Play, Stop, Select
        bool want[6];
    } cases[] = {
        {"nothing selected", u"", true, true, true, true, {true, false, false, false, false, false}},
        {"the user's item", u"mine", true, true, true, true, {true, true, true, true, false, true}},
        {"a system item", u"shipped", true, true, true, true, {true, false, true, true, false, true}},
        {"switched off", u"mine", false, false, false, true, {false, false, true, true, false, false}},
        {"no output device", u"mine", true, true, true, false, {true, true, true, false, false, true}},
    };
    for (const Case& c : cases) {
        session_.enableSelectButton = c.select;
        session_.enableNewButton = c.create;
        session_.enableDeleteButton = c.remove;
        prompter_.audioOutput = c.device;
        BrowserDialog& dialog = Open(c.item);
        const bool got[6] = {Enabled(kCmdNew),  Enabled(kCmdDelete), Enabled(kCmdProperties),
                             Enabled(kCmdPlay), Enabled(kCmdStop),   dialog.SelectButton()->isEnabled()};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.want[i]) << c.name << ", control " << i;
        EXPECT_EQ(dialog.HasPlaybackDevice(), c.device) << c.name;
    }
}

TEST_F(BrowserDialogTest, WithoutServiceSelectionTheToolbarTakesTheServicesPlaceWithTexts)
{
    session_.allowServiceSelection = true;
    const int labelLeft = Open().findChild<QLabel*>("206")->x();
    session_.allowServiceSelection = false;
    BrowserDialog& dialog = Open();
    EXPECT_TRUE(dialog.findChild<QLabel*>("206")->isHidden());
    EXPECT_TRUE(dialog.Services()->isHidden());
    EXPECT_EQ(dialog.Toolbar()->x(), labelLeft);
    EXPECT_EQ(dialog.Toolbar()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    std::vector<QString> texts, tips;
    for (QAction* a : dialog.Toolbar()->actions())
        if (!a->isSeparator()) texts.push_back(a->text()), tips.push_back(a->toolTip());
    EXPECT_EQ(texts, (std::vector<QString>{"New", "Delete", "Properties", "Play", "Stop"}));
    EXPECT_EQ(tips[0], "Add new Zuvud Uzodaruzev Item [Insert]");
    EXPECT_EQ(tips[4], "Stop playing zuvud uzodaruzev item [Ctrl+T]");
    dialog.resize(dialog.width() + 200, dialog.height());
    QApplication::processEvents();
    EXPECT_EQ(dialog.Toolbar()->x(), labelLeft) << "still there when widened";
    EXPECT_EQ(dialog.List()->topLevelItemCount(), 2) << "the service stays the caller's";
    // Built and kept hidden.
    for (const char* hidden : {"204", "1000", "205", "1001"})
        EXPECT_TRUE(dialog.findChild<QWidget*>(hidden)->isHidden()) << hidden;
    EXPECT_EQ(dialog.Languages()->count(), 74);
    EXPECT_EQ(dialog.Languages()->itemText(0), "All Languages");
    // What is chosen there is the DefaultLanguage the caller reads back.
    dialog.Languages()->setCurrentIndex(dialog.Languages()->findText("German"));
    dialog.OnLanguageChanged();
    EXPECT_EQ(session_.Language(), 1031);
    EXPECT_EQ(dialog.List()->topLevelItemCount(), 2);
}

TEST_F(BrowserDialogTest, WithServiceSelectionAnUnlistedServiceIsAddedAndChosen)
{
    ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Greetings"), 1033, Bstr(u"Greetings shown"), Bstr(u"")), S_OK);
    ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Voice"), 1033, Bstr(u"A voice menu"), Bstr(u"")), S_OK);
    ASSERT_EQ(vault_->SetServiceProperties(Bstr(u"Short"), 1033, Bstr(u"S"), Bstr(u"")), S_OK);
    auto entries = [&](const BrowserDialog& d) {
        std::vector<std::string> out;
        for (int i = 0; i < d.Services()->count(); ++i)
            out.push_back(d.Services()->itemText(i).toStdString() + "=" + d.Services()->itemData(i).toString().toStdString());
        return out;
    };
    session_.SetService(Bstr(u"Greetings"));
    BrowserDialog& listed = Open();
    EXPECT_EQ(entries(listed), (std::vector<std::string>{"A voice menu=Voice", "Greetings shown=Greetings"}))
        << "a one-character display name is left out";
    EXPECT_EQ(listed.Services()->currentText(), "Greetings shown");
    EXPECT_EQ(listed.List()->topLevelItemCount(), 2);

    session_.SetService(Bstr(u"Archive"));
    BrowserDialog& unlisted = Open();
    EXPECT_EQ(entries(unlisted),
              (std::vector<std::string>{"A voice menu=Voice", "Archive=Archive", "Greetings shown=Greetings"}));
    EXPECT_EQ(unlisted.Services()->currentText(), "Archive");
    Bstr service;
    session_.GetService(&service);
    EXPECT_EQ(service.Utf8(), "Archive");
    EXPECT_EQ(unlisted.List()->topLevelItemCount(), 0);

    // Choosing another service lists its items.
    unlisted.Services()->setCurrentIndex(2);
    unlisted.OnServiceChanged();
    session_.GetService(&service);
    EXPECT_EQ(service.Utf8(), "Greetings");
    EXPECT_EQ(unlisted.List()->topLevelItemCount(), 2);

    session_.SetService(Bstr(u"x"));
    EXPECT_EQ(Open().Services()->currentIndex(), 0) << "a setting too short to name a service";
}

TEST_F(BrowserDialogTest, AfterPlayStopStaysEnabledUntilThePlaybackEnds)
{
    BrowserDialog& dialog = Open(u"mine");
    ASSERT_TRUE(Enabled(kCmdPlay));
    dialog.RunCommand(kCmdPlay);
    EXPECT_FALSE(Enabled(kCmdPlay));
    EXPECT_TRUE(Enabled(kCmdStop));
    EXPECT_FALSE(Enabled(kCmdNew));
    EXPECT_FALSE(Enabled(kCmdProperties));
    EXPECT_TRUE(Settle([&] { return Enabled(kCmdPlay); })) << "the end of the sound";
    EXPECT_FALSE(Enabled(kCmdStop));
    EXPECT_TRUE(Enabled(kCmdNew));
    EXPECT_FALSE(session_.playing);
    EXPECT_TRUE(prompter_.messages.empty());

    // Stopped by the user: the same, at once.
    const std::string long_ = PromptEditing::Tests::ToneWave(5000);
    Seed(u"anna", u"long", 1033, u"Long", &long_);
    dialog.List()->Refresh();
    ASSERT_TRUE(dialog.List()->SelectByItemName(u"long"));
    dialog.RunCommand(kCmdPlay);
    ASSERT_TRUE(Enabled(kCmdStop));
    dialog.RunCommand(kCmdStop);
    EXPECT_TRUE(Settle([&] { return Enabled(kCmdPlay) && !Enabled(kCmdStop); }));
}

TEST_F(BrowserDialogTest, WithoutSelectADoubleClickAndCtrlEnterOpenTheProperties)
{
    session_.enableSelectButton = false;
    BrowserDialog& dialog = Open(u"mine");
    EXPECT_FALSE(dialog.SelectButton()->isEnabled());
    EXPECT_TRUE(dialog.OnDoubleClick());
    ASSERT_EQ(prompter_.dialogTitles.size(), 1u);
    EXPECT_EQ(prompter_.dialogTitles[0], "Mine Properties");
    Press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(prompter_.dialogTitles.size(), 2u);
    EXPECT_TRUE(dialog.isVisible());

    // With Select, a double click chooses the row and ends the dialog.
    session_.enableSelectButton = true;
    BrowserDialog& choosing = Open(u"");
    ASSERT_TRUE(choosing.List()->SelectByItemName(u"shipped"));
    EXPECT_TRUE(choosing.OnDoubleClick());
    EXPECT_EQ(choosing.result(), QDialog::Accepted);
    EXPECT_EQ(ItemName(), "shipped");
    choosing.List()->clearSelection();
    EXPECT_FALSE(choosing.OnDoubleClick()) << "no row, nothing done";
}

TEST_F(BrowserDialogTest, OnlyCtrlKeysStartCommands)
{
    // Long enough to be still playing when Stop is pressed.
    const std::string long_ = PromptEditing::Tests::ToneWave(5000);
    Seed(u"anna", u"long", 1033, u"Long", &long_);
    BrowserDialog& dialog = Open(u"long");
    for (auto [key, modifiers] : {std::pair{Qt::Key_Insert, Qt::KeyboardModifiers(Qt::NoModifier)},
                                  std::pair{Qt::Key_Delete, Qt::KeyboardModifiers(Qt::NoModifier)},
                                  std::pair{Qt::Key_Return, Qt::KeyboardModifiers(Qt::NoModifier)},
                                  std::pair{Qt::Key_Return, Qt::KeyboardModifiers(Qt::AltModifier)},
                                  std::pair{Qt::Key_Return, Qt::KeyboardModifiers(Qt::ControlModifier)},
                                  std::pair{Qt::Key_N, Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)}})
        Press(key, modifiers);
    EXPECT_TRUE(prompter_.messages.empty());
    EXPECT_TRUE(prompter_.dialogTitles.empty()) << "Ctrl+Enter only opens the properties without Select";
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.List()->topLevelItemCount(), 3);

    Press(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].caption, "Confirm Zuvud Uzodaruzev Item Delete");
    Press(Qt::Key_N, Qt::ControlModifier);
    Press(Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(prompter_.dialogTitles.size(), 2u);
    Press(Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(Enabled(kCmdStop));
    Press(Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(Settle([&] { return !Enabled(kCmdStop); }));
}

TEST_F(BrowserDialogTest, TheDialogIsNeverSmallerThanItOpened)
{
    BrowserDialog& dialog = Open();
    const QSize opened = dialog.size();
    EXPECT_EQ(dialog.minimumSize(), opened);
    dialog.resize(opened.width() / 2, opened.height() / 2);
    QApplication::processEvents();
    EXPECT_EQ(dialog.size(), opened);
    EXPECT_EQ(dialog.windowTitle(), "Razad Iduzizadod Eruzeri");
}

TEST_F(BrowserDialogTest, InvokeRunsTheDialogAndSelectChoosesTheRow)
{
    SetDialogRunner(RunBrowserDialog);
    ComPtr<CPromptVaultBrowser> browser = CPromptVaultBrowser::Make();
    browser->put_User(Bstr(u"anna"));
    browser->put_Service(Bstr(u"Greetings"));
    browser->put_AllowServiceSelection(VARIANT_FALSE);
    prompter_.dialogs.push_back([](QDialog& d) {
        auto& dialog = static_cast<BrowserDialog&>(d);
        ASSERT_TRUE(dialog.List()->SelectByItemName(u"shipped"));
        dialog.SelectButton()->click();
    });
    prompter_.dialogs.push_back(Testing::ScriptedPrompter::Cancel);
    EXPECT_EQ(browser->Invoke(0), S_OK);
    Bstr item;
    browser->get_ItemName(&item);
    EXPECT_EQ(item.Utf8(), "shipped");
    EXPECT_EQ(browser->Invoke(0), S_FALSE);
    EXPECT_EQ(prompter_.dialogTitles, (std::vector<QString>{"Razad Iduzizadod Eruzeri", "Razad Iduzizadod Eruzeri"}));
    SetDialogRunner(nullptr);
}

} // namespace
} // namespace KELvo::PromptBrowser
