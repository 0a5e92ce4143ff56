// The menu's prompts page offscreen: the older layout taken over on Apply, the greeting and
// reminder lists' commands, and the page's leave check, with the browser stand-in.
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/MenuPromptsPage.h"
#include "Components/ScenarioEditor/FlowStep/MenuState.h"
#include "Components/ScenarioEditor/FlowStep/MenuPages.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PlayerPages.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/FakePromptVaultBrowser.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QAction>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;
using Command = CListViewPrompt::Command;

std::vector<std::u16string> Strings(const StringList& list) { return {list.begin(), list.end()}; }

// The stored texts, service and item joined by a backslash. Comparing them as well as the shown
// names catches a row whose text and label have parted.
std::vector<std::u16string> Texts(const CListViewPrompt* list)
{
    std::vector<std::u16string> out;
    for (const Bstr& t : list->Texts()) out.emplace_back(t.View());
    return out;
}

// The first column as the user sees it: display names from the browser, such as "Prompt a" for the
// stored "S\a".
std::vector<QString> Shown(const CListViewPrompt* list)
{
    std::vector<QString> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(0));
    return out;
}

// The toolbar's actions carry their command number as object name. findChild gives null for a
// number that is not on the bar, so the id passed must be one of its commands.
bool Enabled(QToolBar* bar, unsigned id) { return bar->findChild<QAction*>(QString::number(id))->isEnabled(); }

class MenuPromptsPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), Platform::EventLog::LANG_ENGLISH_US);
        state->Advise(editor.Get());
        // Only these items get a display name. "unknown" is left out on purpose of this list, and
        // the refused New further down depends on that.
        for (const char16_t* item : {u"a", u"b", u"c", u"d", u"g", u"r", u"bad"})
            browser.Script().displayNames[{u"S", item}] = Bstr(u"Prompt " + std::u16string(item));
    }
    void TearDown() override { Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), 0); }

    // Opens the menu's own sheet and brings its second page to the front. Fill the state before
    // calling this; a test that changes the state afterwards has to reload the page with
    // StateMessage.
    CMenuPromptsPage* Open()
    {
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        sheet.SetActivePage(1);
        return dynamic_cast<CMenuPromptsPage*>(sheet.Page(1));
    }
    void Greeting(std::initializer_list<const char16_t*> texts)
    {
        for (const char16_t* t : texts) state->greeting.push_back(t);
    }

    Testing::ScriptedPrompter prompter;
    Testing::RegisteredPromptVaultBrowser browser;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CAAMenu> state = CAAMenu::Make();
    // Last member, so it is destroyed before the state, the editor and the browser that its pages
    // work with.
    CPropertySheet sheet{"Menu"};
};

TEST_F(MenuPromptsPage, OlderLayoutTakenOverOnApply)
{
    // Legacy prompts "g" and "r" in service "S", no greeting, an invalid-key prompt without a
    // backslash.
    ASSERT_EQ(state->put_Data(Bstr(u"2|4|Data|0|36|2|1|g|1|r|1|1|1|3|bad|0|7000|3|5000||11|ServiceName|0|1|S|")),
              Platform::S_OK);
    CMenuPromptsPage* page = Open();
    ASSERT_NE(page, nullptr);
    // The first older prompt is taken as the greeting and the second as the reminder, each with
    // the common service name put in front: "g" in service "S" is listed as "S\g".
    EXPECT_EQ(Texts(page->GreetingList()), (std::vector<std::u16string>{u"S\\g"}));
    EXPECT_EQ(Shown(page->GreetingList()), (std::vector<QString>{"Prompt g"}));
    EXPECT_EQ(Texts(page->ReminderList()), (std::vector<std::u16string>{u"S\\r"}));
    ASSERT_EQ(page->Others()->lines.size(), 1u);
    EXPECT_EQ(page->Others()->lines[0].service, Bstr(u"S"));
    EXPECT_EQ(page->Others()->lines[0].item, Bstr(u"bad"));
    EXPECT_EQ(page->Others()->List()->topLevelItem(0)->text(0), "Invalid key");
    EXPECT_EQ(page->Others()->List()->topLevelItem(0)->text(1), "Prompt bad");
    // Converting the older layout while loading does not count as a change by the user.
    EXPECT_FALSE(page->IsModified());

    // A browse cancelled on a prompt that is set re-chooses it: the page is modified.
    page->GreetingList()->SelectOnly(0);
    EXPECT_TRUE(page->GreetingList()->Perform(Command::Browse));
    EXPECT_TRUE(page->IsModified());
    ASSERT_TRUE(sheet.Apply());
    EXPECT_EQ(Strings(state->greeting), (std::vector<std::u16string>{u"S\\g"}));
    EXPECT_EQ(Strings(state->reminder), (std::vector<std::u16string>{u"S\\r"}));
    // The two older entries are emptied, not removed, once their prompts have moved to the
    // greeting and reminder lists.
    EXPECT_EQ(Strings(state->legacyPrompts), (std::vector<std::u16string>{u"", u""}));
    EXPECT_TRUE(state->serviceName.Empty());
    EXPECT_EQ(state->invalidKeyPrompt, u"S\\bad");
    Bstr data;
    state->get_Data(&data);
    // The service was read as 1|S, a text of length 1, and is written back as 0| with nothing
    // after it, since each prompt now carries its own service.
    EXPECT_NE(data.Utf8().find("11|ServiceName|0|0||"), std::string::npos) << data.Utf8();
}

TEST_F(MenuPromptsPage, DeletingSeveralSelectedPrompts)
{
    Greeting({u"S\\a", u"S\\b", u"S\\c", u"S\\d"});
    CMenuPromptsPage* page = Open();
    ASSERT_NE(page, nullptr);
    CListViewPrompt* list = page->GreetingList();
    list->SelectOnly(1);
    // SelectOnly picks a single row, so the second one is added by hand. Rows 1 and 2 are "b" and
    // "c", and one press of Delete has to take both, which moves "d" up to row 1.
    list->topLevelItem(2)->setSelected(true);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(Texts(list), (std::vector<std::u16string>{u"S\\a", u"S\\d"}));
    EXPECT_EQ(list->FocusedSelected(), 1);  // the prompt that took the first one's place
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_TRUE(page->IsModified());
    // Deleting the last one selects the one before it.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(Texts(list), (std::vector<std::u16string>{u"S\\a"}));
    EXPECT_EQ(list->FocusedSelected(), 0);
}

TEST_F(MenuPromptsPage, MovingPromptsAndTheToolbar)
{
    Greeting({u"S\\a", u"S\\b", u"S\\c"});
    CMenuPromptsPage* page = Open();
    ASSERT_NE(page, nullptr);
    CListViewPrompt* list = page->GreetingList();
    QToolBar* bar = page->GreetingToolbar();
    // No row has been selected yet: New works without one, Delete does not.
    EXPECT_TRUE(Enabled(bar, ID_NEW));
    EXPECT_FALSE(Enabled(bar, ID_DELETE));
    // The first up and the last down: nothing moves and the page stays unmodified.
    list->SelectOnly(0);
    EXPECT_FALSE(Enabled(bar, ID_UP));
    EXPECT_TRUE(Enabled(bar, ID_DOWN));
    // The return value tells whether the command changed the list. The other end of the list is
    // tried by key, so both ways in are covered.
    EXPECT_FALSE(list->Perform(Command::Up));
    list->SelectOnly(2);
    EXPECT_TRUE(Enabled(bar, ID_UP));
    EXPECT_FALSE(Enabled(bar, ID_DOWN));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(Texts(list), (std::vector<std::u16string>{u"S\\a", u"S\\b", u"S\\c"}));
    EXPECT_FALSE(page->IsModified());

    // "c" goes from row 2 to row 1 and stays selected, so pressing the keys again would move the
    // same prompt on.
    QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(Texts(list), (std::vector<std::u16string>{u"S\\a", u"S\\c", u"S\\b"}));
    EXPECT_EQ(Shown(list), (std::vector<QString>{"Prompt a", "Prompt c", "Prompt b"}));
    EXPECT_EQ(list->FocusedSelected(), 1);
    EXPECT_TRUE(page->IsModified());

    // New appends what the browser chose, in the service last used.
    browser.Script().invokeResult = Platform::S_OK;
    browser.Script().chosenService = Bstr(u"S");
    browser.Script().chosenItem = Bstr(u"d");
    // Names were looked up while the list was filled, so the log is emptied to leave just the
    // calls that New makes.
    browser.Script().calls.clear();
    bar->findChild<QAction*>(QString::number(ID_NEW))->trigger();
    EXPECT_EQ(Texts(list).back(), u"S\\d");
    EXPECT_EQ(list->FocusedSelected(), 3);
    // The order matters: the user, service, item and selection right are set before Invoke opens
    // the browser. The item is empty because a new prompt has none yet, and -1 is COM's true.
    EXPECT_EQ(browser.Script().calls,
              (std::vector<std::string>{"put_User System", "put_Service S", "put_ItemName ", "put_AllowServiceSelection -1",
                                        "Invoke"}));
    // A choice without a display name is not added.
    browser.Script().chosenItem = Bstr(u"unknown");
    EXPECT_FALSE(list->Perform(Command::New));
    EXPECT_EQ(list->topLevelItemCount(), 4);

    // Play never modifies; Apply stores the list in its order.
    page->SetModified(false);
    browser.Script().calls.clear();
    QTest::keyClick(list, Qt::Key_P);
    EXPECT_EQ(browser.Script().calls.back(), "Play -1");
    // The move and New had already marked the page, so the flag was cleared beforehand; otherwise
    // this check would say nothing about Play.
    EXPECT_FALSE(page->IsModified());
    page->SetModified(true);
    // The leave check wants an invalid-key prompt besides the greeting. It goes into the state
    // before the reload, so that the page picks it up.
    state->invalidKeyPrompt = u"S\\bad";
    page->StateMessage(0, -1);  // a reload discards the changes
    // Nothing was applied so far, so the state still has the first order, and both the move of "c"
    // and the added "d" are gone.
    EXPECT_EQ(Texts(list), (std::vector<std::u16string>{u"S\\a", u"S\\b", u"S\\c"}));
    list->SelectOnly(2);
    QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
    ASSERT_TRUE(sheet.Apply());
    EXPECT_EQ(Strings(state->greeting), (std::vector<std::u16string>{u"S\\a", u"S\\c", u"S\\b"}));
}

TEST_F(MenuPromptsPage, LeavingNeedsAGreetingAndAnInvalidKeyPrompt)
{
    CMenuPromptsPage* page = Open();
    ASSERT_NE(page, nullptr);
    struct Step {
        std::function<void()> change;
        const char* message;  // null: accepted
    };
    // The steps build on one another and must keep their order: the second adds the greeting and
    // then meets the next refusal, and the third adds the invalid-key prompt to that same state.
    // The greeting is checked first, so the first step, with both missing, reports only that one.
    const Step steps[] = {
        {[] {}, "A necessary prompt (\"Greeting\") isn't configured. Please, configure."},
        {[&] {
             state->greeting.push_back(u"S\\a");
             page->StateMessage(0, -1);
         },
         "A necessary prompt (\"Invalid key\") isn't configured. Please, configure."},
        {[&] {
             state->invalidKeyPrompt = u"S\\bad";
             page->StateMessage(0, -1);
         },
         nullptr},
    };
    for (const Step& step : steps) {
        step.change();
        prompter.messages.clear();
        EXPECT_EQ(page->OnKillActive(), step.message == nullptr);
        if (!step.message) {
            EXPECT_TRUE(prompter.messages.empty());
            continue;
        }
        // Stops the test here when there is no message, since the next lines read the first one.
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, step.message);
        EXPECT_EQ(prompter.messages[0].caption, "Kelvo Auto-Attendant");
    }
}

} // namespace
