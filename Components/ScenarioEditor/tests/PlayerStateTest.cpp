// The Prompt action: its Data, its validation and its general page with the browser
// stand-in, offscreen.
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

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;
using Testing::FakeTransitionConfigurator;

Bstr DataOf(CAAPlayer* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(PlayerState, ReadsItsValuesByPositionAndWritesThemBackExactly)
{
    auto state = CAAPlayer::Make();
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"4|6|Prompt|0|0||7|Service|0|0||11|IsStoppable|1|0|17|ClearDigitsBuffer|1|0|"));

    const Bstr stored(u"4|6|Prompt|0|5|hello|7|Service|0|5|Sales|11|IsStoppable|1|1|17|ClearDigitsBuffer|1|0|");
    ASSERT_EQ(state->put_Data(stored), Platform::S_OK);
    EXPECT_EQ(state->prompt, Bstr(u"hello"));
    EXPECT_EQ(state->service, Bstr(u"Sales"));
    EXPECT_EQ(state->isStoppable, 1);
    EXPECT_EQ(DataOf(state.Get()), stored);

    struct Case {
        const char16_t* data;
        const char16_t* prompt;
        const char16_t* service;
        std::int32_t stoppable;
    };
    // From hello / Sales / 1 each time.
    const Case cases[] = {
        // Other names in the same positions; the fourth value is not read.
        {u"4|1|a|0|3|bye|1|b|0|4|Help|1|c|1|0|1|d|1|9|", u"bye", u"Help", 0},
        // Fewer values: the positions missing keep their settings.
        {u"1|6|Prompt|0|3|bye|", u"bye", u"Sales", 1},
        // A value of the wrong type keeps its setting.
        {u"3|6|Prompt|1|5|7|Service|0|4|Help|11|IsStoppable|0|1|0|", u"hello", u"Help", 1},
        // Nothing at all changes nothing.
        {u"", u"hello", u"Sales", 1},
    };
    for (const Case& c : cases) {
        state->put_Data(stored);
        state->put_Data(Bstr(c.data));
        EXPECT_EQ(state->prompt, Bstr(c.prompt)) << Bstr(c.data).Utf8();
        EXPECT_EQ(state->service, Bstr(c.service)) << Bstr(c.data).Utf8();
        EXPECT_EQ(state->isStoppable, c.stoppable) << Bstr(c.data).Utf8();
    }
}

TEST(PlayerState, ValidatesThePromptAndAsksTheRepositoryOnlyWithAService)
{
    auto state = CAAPlayer::Make();
    Bstr text;
    EXPECT_EQ(state->Validate(-1, &text), Platform::S_FALSE);
    EXPECT_EQ(text, Bstr(u"Prompt is not specified."));
    EXPECT_EQ(state->Validate(0, &text), Platform::S_OK);
    // No repository is registered in this program: asking it would fail the call.
    state->prompt = Bstr(u"hello");
    EXPECT_EQ(state->Validate(-1, &text), Platform::S_OK);
    EXPECT_TRUE(text.IsNull());
    state->service = Bstr(u"Sales");
    const Platform::HRESULT hr = state->Validate(-1, &text);
    EXPECT_TRUE(Platform::FAILED(hr)) << std::hex << hr;
    // The check made the module's pool; it goes with the test.
    SetPromptVaultConnectionPool(nullptr);
    Bstr name;
    state->get_HardDisplayName(-1, &name);
    EXPECT_EQ(name, Bstr(u"Prompt"));
    state->get_HardDisplayName(0, &name);
    EXPECT_EQ(name, Bstr(u"After playback"));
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
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Auto-Attendant");
    EXPECT_EQ(prompter.messages[0].icon, Platform::Ui::MessageIcon::Exclamation);
    EXPECT_EQ(Shown(page), "hello");
    page->Prompts()->Select(0);
    EXPECT_FALSE(page->Prompts()->BrowseAction()->isEnabled());
    EXPECT_FALSE(page->Prompts()->PlayAction()->isEnabled());
    EXPECT_TRUE(page->Prompts()->DeleteAction()->isEnabled());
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
    QTest::keyClick(list->List(), Qt::Key_Return);
    EXPECT_EQ(Shown(page), "Main menu");
    EXPECT_TRUE(sheet.ApplyButton()->isEnabled());

    browser.Script().calls.clear();
    QTest::keyClick(list->List(), Qt::Key_P);
    EXPECT_EQ(browser.Script().calls, (std::vector<std::string>{"put_User System", "put_Service Voice",
                                                                "put_ItemName menu", "Play -1"}));

    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(DataOf(state.Get()),
              Bstr(u"4|6|Prompt|0|4|menu|7|Service|0|5|Voice|11|IsStoppable|1|0|17|ClearDigitsBuffer|1|0|"));
    EXPECT_EQ(editor->Changes().back(), "PagesApplied -1");

    // A name the repository cannot give shows why.
    browser.Script().displayNames.clear();
    list->Reload();
    EXPECT_EQ(Shown(page), "Error: cannot retrieve prompt name for id menu! Prompt may be deleted.");

    // Deleted, the page cannot be left: the message, and the line selected.
    QTest::keyClick(list->List(), Qt::Key_Delete);
    EXPECT_EQ(Shown(page), "");
    EXPECT_FALSE(list->DeleteAction()->isEnabled());
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet.isVisible());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "A necessary prompt isn't configured. Please, configure.");
    EXPECT_EQ(list->Selected(), 0);
}

} // namespace
