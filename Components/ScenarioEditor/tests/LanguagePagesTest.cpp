// The language switcher's language table as the page names it, and its general page,
// offscreen.
#include "Components/ScenarioEditor/FlowStep/LanguageState.h"
#include "Components/ScenarioEditor/FlowStep/LanguagePages.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Checks the language table directly, then the page that offers it in a sorted combo box. The
// state stores just the numeric identifier, and the page finds the name to select from it, so two
// languages with one identifier can't be told apart after saving. The page tests share a fixture
// that connects a state to a fake editor and opens its page on a property sheet; data to be shown
// is put into the state before Open.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

Bstr DataOf(CAALanguage* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(LanguageState, TheTableHas72RowsAndFindsTheFirstOfAnIdentifier)
{
    EXPECT_EQ(LanguageCount(), 72u);
    EXPECT_EQ(LanguageAt(0), 1024);
    EXPECT_EQ(LanguageAt(57), 1115);
    EXPECT_EQ(LanguageAt(71), 1066);
    // Valid indexes are 0 to 71; the first one past the end gives 0xFFFF.
    EXPECT_EQ(LanguageAt(72), 0xFFFF);
    EXPECT_EQ(LanguageNameId(1115), 22072u);
    EXPECT_EQ(LanguageNameId(1051), 22058u);  // Slovak follows Sinhala
    // Croatian and Serbian share 1050, and the lookup returns the first row that matches.
    EXPECT_EQ(LanguageName(1050), "Croatian");
    EXPECT_EQ(LanguageName(1033), "English");
    // An identifier that isn't in the table gives a placeholder name and the name id 0.
    EXPECT_EQ(LanguageName(2057), "Unknown language");
    EXPECT_EQ(LanguageNameId(2057), 0u);
}

struct LanguagePage : ::testing::Test {
    CLanguageGeneralPage* Open()
    {
        auto callback = Platform::Ui::MakeSheetCallback(sheet.get());
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet->show();
        return dynamic_cast<CLanguageGeneralPage*>(sheet->Page(0));
    }
    Testing::ScriptedPrompter prompter;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CAALanguage> state = CAALanguage::Make();
    // Held by pointer so that a test can replace it and open the same state again. Declared after
    // the state, it is destroyed first.
    std::unique_ptr<CPropertySheet> sheet = std::make_unique<CPropertySheet>("Language");
    LanguagePage() { state->Advise(editor.Get()); }
};

TEST_F(LanguagePage, ANewActionShowsEnglishAndTheListIsSorted)
{
    CLanguageGeneralPage* page = Open();
    EXPECT_EQ(page->Languages()->currentText(), "English");
    EXPECT_EQ(page->Languages()->count(), 72);
    // Sorted by name, so the order differs from the table's, whose first row is 1024.
    EXPECT_EQ(page->Languages()->itemText(0), "Afrikaans");
    EXPECT_EQ(page->Languages()->itemText(71), "Vietnamese");
}

TEST_F(LanguagePage, AnUnknownLanguageSelectsNothingAndTheLeaveIsRefused)
{
    state->put_Data(Bstr(u"1|8|Language|1|2057|"));
    CLanguageGeneralPage* page = Open();
    EXPECT_EQ(page->Languages()->currentIndex(), -1);
    page->SetModified(true);
    QTest::mouseClick(sheet->OkButton(), Qt::LeftButton);
    // The refused leave keeps the sheet open, and the stored 2057 is left as it was.
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "Please choose a language from the combobox.");
    EXPECT_EQ(prompter.messages[0].caption, "Kelvo Auto-Attendant");
    EXPECT_EQ(prompter.messages[0].icon, Platform::Ui::MessageIcon::Exclamation);
    EXPECT_EQ(state->language, 2057);
}

TEST_F(LanguagePage, SerbianIsStoredAs1050AndShownAsCroatianNextTime)
{
    CLanguageGeneralPage* page = Open();
    page->Languages()->setCurrentIndex(page->Languages()->findText("Serbian"));
    // Qt sends activated only for a user's choice, not for setCurrentIndex, so the test emits it
    // to have the page notice the change.
    emit page->Languages()->activated(page->Languages()->currentIndex());
    EXPECT_TRUE(sheet->ApplyButton()->isEnabled());
    QTest::mouseClick(sheet->OkButton(), Qt::LeftButton);
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"1|8|Language|1|1050|"));
    EXPECT_EQ(editor->Changes().back(), "PagesApplied -1");
    // A new sheet makes the state create its page again, so the selection comes from the stored
    // 1050 and not from the old combo box.
    sheet = std::make_unique<CPropertySheet>("Language");
    EXPECT_EQ(Open()->Languages()->currentText(), "Croatian");
}

} // namespace
