// The Prompt action's general page with the browser stand-in, offscreen.
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PlayerPages.h"
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"
#include "Testing/FakePromptVaultBrowser.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Set up before any test body here builds a widget.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;
using Testing::FakeTransitionConfigurator;

// Returns the state's data in its text form, so a test can compare every field and its order at
// once.
Bstr DataOf(CAAPlayer* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

struct PlayerPage : ::testing::Test {
    CPlayerGeneralPage* Open()
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        return dynamic_cast<CPlayerGeneralPage*>(sheet.Page(0));
    }
    QString Shown(CPlayerGeneralPage* page) { return page->Prompts()->List()->topLevelItem(0)->text(1); }

    Testing::ScriptedPrompter prompter;
    ComPtr<FakeTransitionConfigurator> editor = FakeTransitionConfigurator::Make();
    ComPtr<CAAPlayer> state = CAAPlayer::Make();
    CPropertySheet sheet{"Prompt"};
};

TEST_F(PlayerPage, WithoutTheBrowserThePageOpensAndSaysSoOnce)
{
    state->put_Data(Bstr(u"3|6|Prompt|0|5|hello|7|Service|0|5|Sales|11|IsStoppable|1|1|"));
    CPlayerGeneralPage* page = Open();
    // The message comes while the page opens. The count is checked again at the end, after a line
    // was selected, to show that it isn't repeated.
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Auto-Attendant");
    EXPECT_EQ(prompter.messages[0].icon, Platform::Ui::MessageIcon::Exclamation);
    // With no browser to ask for a display name, the row falls back to the item's own name.
    EXPECT_EQ(Shown(page), "hello");
    page->Prompts()->Select(0);
    // Browsing and playing go through the browser and are off without it; deleting only changes
    // the line and stays available.
    EXPECT_FALSE(page->Prompts()->BrowseAction()->isEnabled());
    EXPECT_FALSE(page->Prompts()->PlayAction()->isEnabled());
    EXPECT_TRUE(page->Prompts()->DeleteAction()->isEnabled());
    // The box follows IsStoppable, which is 1 in the data above.
    EXPECT_TRUE(page->findChild<QCheckBox*>("dtmfCheck")->isChecked());
    EXPECT_EQ(prompter.messages.size(), 1u);
}

TEST_F(PlayerPage, BrowsingPlayingAndDeletingTheLine)
{
    Testing::RegisteredPromptVaultBrowser browser;
    browser.Script().displayNames[{u"Sales", u"hello"}] = Bstr(u"Hello there");
    browser.Script().displayNames[{u"Voice", u"menu"}] = Bstr(u"Main menu");
    state->put_Data(Bstr(u"3|6|Prompt|0|5|hello|7|Service|0|5|Sales|11|IsStoppable|1|0|"));
    CPlayerGeneralPage* page = Open();
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(Shown(page), "Hello there");
    CPromptList* list = page->Prompts();
    list->Select(0);
    EXPECT_TRUE(list->PlayAction()->isEnabled());
    // Playing also needs an audio output. The action changes only when the toolbar is updated, so
    // the output is restored and the toolbar updated again before P is pressed further down.
    prompter.audioOutput = false;
    list->UpdateToolbar();
    EXPECT_FALSE(list->PlayAction()->isEnabled());
    prompter.audioOutput = true;
    list->UpdateToolbar();

    // A cancelled browse changes nothing; a choice takes the item and its service.
    browser.Script().calls.clear();
    QTest::keyClick(list->List(), Qt::Key_F2);
    EXPECT_EQ(Shown(page), "Hello there");
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
    EXPECT_EQ(browser.Script().calls,
              (std::vector<std::string>{"put_User System", "put_Service Sales", "put_ItemName hello",
                                        "put_AllowServiceSelection -1", "Invoke"}));
    browser.Script().invokeResult = Platform::S_OK;
    browser.Script().chosenService = Bstr(u"Voice");
    browser.Script().chosenItem = Bstr(u"menu");
    // Return browses just as F2 does, this time with a scripted choice.
    QTest::keyClick(list->List(), Qt::Key_Return);
    EXPECT_EQ(Shown(page), "Main menu");
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());

    browser.Script().calls.clear();
    QTest::keyClick(list->List(), Qt::Key_P);
    // Playing already uses the new service and item, though the change hasn't been applied yet.
    EXPECT_EQ(browser.Script().calls, (std::vector<std::string>{"put_User System", "put_Service Voice",
                                                                "put_ItemName menu", "Play -1"}));

    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    // Applying writes four fields where three were loaded: ClearDigitsBuffer is now stored as
    // well, with 17 as the length of its name. The lengths follow the new texts, 4 for menu and 5
    // for Voice.
    EXPECT_EQ(DataOf(state.Get()),
              Bstr(u"4|6|Prompt|0|4|menu|7|Service|0|5|Voice|11|IsStoppable|1|0|17|ClearDigitsBuffer|1|0|"));
    // -1 is the index the pages were opened with.
    EXPECT_EQ(editor->Changes().back(), "PagesApplied -1");

    // A name the repository cannot give shows why.
    browser.Script().displayNames.clear();
    // Reload asks for the name again. The failure is shown in the row itself and not as a message,
    // so the message counted below is the first of this test.
    list->Reload();
    EXPECT_EQ(Shown(page), "Error: cannot retrieve prompt name for id menu! Prompt may be deleted.");

    // Deleted, the page cannot be left: the message, and the line selected.
    QTest::keyClick(list->List(), Qt::Key_Delete);
    // The row stays and is merely emptied, so there is still a line to select when the page
    // refuses to close.
    EXPECT_EQ(Shown(page), "");
    EXPECT_FALSE(list->DeleteAction()->isEnabled());
    // OK checks the page first: the sheet stays open, and the selection leads the user to the line
    // that needs a prompt.
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet.isVisible());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "A necessary prompt isn't configured. Please, configure.");
    EXPECT_EQ(list->Selected(), 0);
}

} // namespace
