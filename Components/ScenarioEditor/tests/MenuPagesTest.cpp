// The menu's general, key and prompts pages offscreen with the configurator stand-in.
#include "Components/ScenarioEditor/FlowStep/MenuState.h"
#include "Components/ScenarioEditor/FlowStep/MenuPages.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/FakePromptVaultBrowser.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

std::string ValidationOf(CAAMenu* state, std::int32_t n)
{
    Bstr text;
    state->Validate(n, &text);
    return text.Utf8();
}

std::vector<std::u16string> Strings(const StringList& list) { return {list.begin(), list.end()}; }

class MenuState : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected names and messages are English literals, so the language is fixed before a
        // test asks for them.
        Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), Platform::EventLog::LANG_ENGLISH_US);
        state->Advise(editor.Get());
    }
    void TearDown() override { Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), 0); }

    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CAAMenu> state = CAAMenu::Make();
};

TEST_F(MenuState, ValidationBeforeAndAfterThePromptsPageWasLoaded)
{
    Testing::ScriptedPrompter prompter;
    Testing::RegisteredPromptVaultBrowser browser;
    EXPECT_EQ(ValidationOf(state.Get(), -1), "First prompt is not specified.");
    {
        // The inner scope destroys the sheet before the state is checked again, so the later
        // checks rest on the state alone.
        CPropertySheet sheet("Menu");
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        ASSERT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        ASSERT_EQ(sheet.PageCount(), 2);
        EXPECT_EQ(sheet.Page(1)->windowTitle(), "Prompts");
    }
    // Creating the pages is enough to leave two entries here, although nothing was applied.
    // Validate then no longer reports the first prompt and goes on to the keys.
    EXPECT_EQ(state->legacyPrompts.size(), 2u);
    EXPECT_EQ(ValidationOf(state.Get(), -1), "Menu keys are not specified.");
    state->AddChildItem();
    // The greeting is still empty: the prompts page, not Validate, refuses that.
    EXPECT_EQ(ValidationOf(state.Get(), -1), "");
}

class MenuPages : public MenuState {
protected:
    template <class Page>
    Page* Open(std::int32_t shown, int index = 0)
    {
        // The number passed on is the shown transition, with -1 for the menu itself. The cast at
        // the end gives null when the page at this index is of another type, so the tests assert
        // on the pointer before using it. A failed creation is only recorded, because ASSERT
        // cannot be used in a function that returns a value.
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), shown), Platform::S_OK);
        sheet.show();
        return dynamic_cast<Page*>(sheet.Page(index));
    }
    // Checks the caption and icon of each message while collecting, so that the cases need to
    // compare only the texts.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        for (const auto& m : prompter.messages) {
            EXPECT_EQ(m.caption, "Kelvo Auto-Attendant");
            EXPECT_EQ(m.icon, Platform::Ui::MessageIcon::Exclamation);
            out.push_back(m.text.toStdString());
        }
        return out;
    }

    Testing::ScriptedPrompter prompter;
    Testing::RegisteredPromptVaultBrowser browser;
    // Declared last and therefore destroyed first, while the browser, the prompter and the base
    // fixture's state still exist.
    CPropertySheet sheet{"Menu"};
};

TEST_F(MenuPages, GeneralPageDelayLimitsAndTimeout)
{
    auto* page = Open<CMenuGeneralPage>(-1);
    ASSERT_NE(page, nullptr);
    // The page shows seconds while the state holds milliseconds: 7000 is shown as 7, and the 9
    // entered below is stored as 9000.
    EXPECT_EQ(page->Reminder()->Edit()->text(), "7");
    EXPECT_EQ(page->DigitDelay()->Edit()->text(), "5");
    EXPECT_FALSE(page->TimeoutCheck()->isChecked());
    const std::string pause = "Pause value must be between 1 and 999! Please enter the correct value.";
    const std::string delay = "Delay value must be between 1 and 99! Please enter the correct value.";
    struct Case {
        const char* reminder;
        const char* digits;
        std::string message;  // empty: accepted
    };
    // Each refused row breaks one limit by one: 0 and 1000 for the pause, 0 and 100 for the delay.
    // The last two rows stand exactly on the upper and lower limits.
    const Case cases[] = {
        {"0", "5", pause}, {"1000", "5", pause}, {"7", "0", delay}, {"7", "100", delay}, {"999", "99", ""}, {"1", "1", ""},
    };
    for (const Case& c : cases) {
        // The prompter keeps its messages between cases, so a refusal left from the case before
        // would be counted again.
        prompter.messages.clear();
        // The edits hold at most 3 and 2 characters: the longer values are set past the limit.
        page->Reminder()->Edit()->setMaxLength(4);
        page->DigitDelay()->Edit()->setMaxLength(3);
        page->Reminder()->Edit()->setText(c.reminder);
        page->DigitDelay()->Edit()->setText(c.digits);
        EXPECT_EQ(page->OnKillActive(), c.message.empty()) << c.reminder << " " << c.digits;
        EXPECT_EQ(Messages(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
    page->Reminder()->Edit()->setText("9");
    page->DigitDelay()->Edit()->setText("4");
    page->TimeoutCheck()->click();
    // Cleared after the click, so the insertion found below comes from Apply and not from ticking
    // the box.
    editor->calls.clear();
    ASSERT_TRUE(sheet.Apply());
    EXPECT_EQ(state->reminderDelay, 9000);
    EXPECT_EQ(state->interDigitDelay, 4000);
    // No time was entered for the timeout: 30000 is what ticking the box gives a menu that had
    // none.
    EXPECT_EQ(state->timeout, 30000);
    const auto changes = editor->Changes();
    EXPECT_NE(std::find(changes.begin(), changes.end(), "InsertTransition 1 null null -1"), changes.end());
}

TEST_F(MenuPages, KeyPageChecks)
{
    // The 29 characters of the nested text hold no older prompts, then two keys, each as length
    // and text (1|1 and 1|3), an empty invalid-key prompt and a timeout of 0. Without a timeout,
    // shown 1 is the key "1" and shown 2 the key "3".
    ASSERT_EQ(state->put_Data(Bstr(u"1|4|Data|0|29|0|2|1|1|1|3|0||0|7000|3|5000|")), Platform::S_OK);
    auto* page = Open<CMenuKeyGeneralPage>(1);  // the page of "1"
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->KeyField()->currentText(), "1");
    EXPECT_EQ(page->BufferEdit()->text(), "1");  // an empty buffer shows the key
    EXPECT_FALSE(page->BufferEdit()->isEnabled());
    const std::string unknownAtEnd = "Unknown digit (\"?\") can be only one and must be at the end of the key sequence.\n"
                                     "Please, enter valid key sequence.";
    const std::string unknownInBuffer = "Unknown digit (\"?\") can present in the buffer only if the key sequence contains it!\n"
                                        "Please enter correct buffer.";
    struct Case {
        const char* key;
        bool store;
        const char* buffer;
        std::string message;  // empty: accepted
    };
    // The buffer is judged only while its box is ticked: "2?" with the key "12" is refused when
    // ticked and accepted when not. With "1?" it passes because the key has a "?" too. "3" belongs
    // to the menu's other key, so it counts as used.
    const Case cases[] = {
        {"1?", false, "", ""},
        {"?1", false, "", unknownAtEnd},
        {"1??", false, "", unknownAtEnd},
        {"12", true, "2?", unknownInBuffer},
        {"12", false, "2?", ""},
        {"1?", true, "2?", ""},
        {"", false, "", "Assigned key is empty! Please reassign key."},
        {"3", false, "", "This key sequence has already been used! Please choose another key sequence."},
        {"1", false, "", ""},  // its own key
    };
    for (const Case& c : cases) {
        prompter.messages.clear();
        page->KeyField()->setEditText(c.key);
        page->BufferCheck()->setChecked(c.store);
        page->BufferEdit()->setText(c.buffer);
        EXPECT_EQ(page->OnKillActive(), c.message.empty()) << c.key;
        EXPECT_EQ(Messages(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message})
            << c.key;
    }
}

TEST_F(MenuPages, KeyPageFollowsTheKeyAndStoresTheBuffer)
{
    ASSERT_EQ(state->put_Data(Bstr(u"1|4|Data|0|29|0|2|1|1|1|3|0||0|7000|3|5000|")), Platform::S_OK);
    // The editor's name for shown 2 quotes the key, and the name field has to follow each change
    // of it.
    editor->names[2] = Bstr(u"On \"3\" then");
    auto* page = Open<CMenuKeyGeneralPage>(2);  // the page of "3"
    ASSERT_NE(page, nullptr);
    // A character chosen in the key's list replaces the key.
    EXPECT_EQ(page->KeyField()->count(), 13);
    EXPECT_EQ(page->KeyField()->itemText(0), "#");
    // Qt emits this signal for a user's choice and not for a text set by code, so the test raises
    // it itself.
    emit page->KeyField()->textActivated("*");
    EXPECT_EQ(page->KeyField()->currentText(), "*");
    EXPECT_EQ(page->findChild<QLineEdit*>("201")->text(), "On \"*\" then");
    EXPECT_EQ(page->BufferEdit()->text(), "*");
    QLineEdit* key = page->KeyField()->lineEdit();
    // With all text selected, the "4" replaces the "*" instead of being added to it.
    key->selectAll();
    QTest::keyClicks(key, "4a#");
    EXPECT_EQ(page->KeyField()->currentText(), "4#");  // the filter dropped "a"
    EXPECT_EQ(prompter.beeps, 1);
    EXPECT_EQ(page->findChild<QLineEdit*>("201")->text(), "On \"4#\" then");
    EXPECT_EQ(page->BufferEdit()->text(), "4#");
    QTest::mouseClick(page->BufferCheck(), Qt::LeftButton);
    EXPECT_TRUE(page->BufferEdit()->isEnabled());
    // The field still holds "4#", copied from the key; without emptying it the typed text would be
    // added to that.
    page->BufferEdit()->setText("");
    QTest::keyClicks(page->BufferEdit(), "77");
    ASSERT_TRUE(sheet.Apply());
    EXPECT_EQ(Strings(state->keys), (std::vector<std::u16string>{u"1", u"4#"}));
    // The lists run in parallel, one entry per key, so only the second entry changes and the first
    // key keeps its empty buffer.
    EXPECT_EQ(Strings(state->sequencesToStore), (std::vector<std::u16string>{u"", u"77"}));
    EXPECT_EQ(editor->names[2], Bstr(u"On \"4#\" then"));
}

TEST(MenuKeyNames, TheQuotedKeyFollows)
{
    Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), Platform::EventLog::LANG_ENGLISH_US);
    const QString allowed = "?0123456789*#";
    struct Case {
        const char* name;
        const char* renamed;
    };
    // The quoted key is replaced when text stands before it. A name that begins with the quote,
    // has no quotes or lacks the closing one stays as it is. In the fourth name "x" is not an
    // allowed character, so it stays and the "1" after it becomes "5"; empty quotes are filled.
    for (const Case& c : {Case{"On \"1\"", "On \"5\""}, Case{"\"1\" pressed", "\"1\" pressed"},
                          Case{"Sales", "Sales"}, Case{"On \"x\" or \"1\"", "On \"x\" or \"5\""},
                          Case{"On \"\"", "On \"5\""}, Case{"On \"1", "On \"1"}})
        EXPECT_EQ(CMenuKeyGeneralPage::NameFollowingKey(c.name, "5", allowed), c.renamed) << c.name;
    Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), 0);
}

} // namespace
